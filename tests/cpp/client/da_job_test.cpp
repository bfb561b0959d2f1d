// The Digital Annealer job flow against a service on 127.0.0.1: the waits between polls (recorded
// through the wait hook, never slept), the final states, the request limit with its deletions,
// the job list and the dumps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "poly_test_support.hpp"
#include "tessra/client/da/client.hpp"
#include "tessra/runtime/errors.hpp"

namespace tessra {
namespace {

using test::LogCapture;
using test::LoopbackServer;
using test::WaitRecorder;

struct Reply {
  int status = 200;
  std::string body = "{}";
};

constexpr const char* kSubmitted = R"({"job_id":"j"})";
constexpr const char* kLimitBody =
    R"({"message":[{"message":"Exceed limit of number of request","method":"POST","time":"t0","detail":""}]})";

std::string Final(const char* status, bool result_status = true, const char* message = "") {
  return std::string(R"({"status":")") + status + R"(","message":")" + message +
         R"(","qubo_solution":{"result_status":)" + (result_status ? "true" : "false") +
         R"(,"solutions":[{"energy":1,"configuration":{"0":true}}],"timing":{"solve_time":"5"}}})";
}
std::string State(const char* status) { return std::string(R"({"status":")") + status + R"("})"; }

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const KeyboardInterrupt&) {
    return "KeyboardInterrupt";
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

/// A DA service that answers each "METHOD path" from a queue of replies (the last repeats).
/// The health check answers {} unless scripted; anything else unscripted is a 404.
class DaService {
 public:
  DaService() {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply{404, R"({"error":{"message":"no route"}})"};
      std::function<void()> hook;
      {
        std::lock_guard lock(mutex_);
        const std::string key = req.method + " " + req.path;
        auto it = script_.find(key);
        if (it != script_.end()) {
          reply = it->second.front();
          if (it->second.size() > 1) it->second.pop_front();
        } else if (req.path.ends_with("/healthcheck")) {
          reply = {};
        }
        auto h = hooks_.find(key);
        if (h != hooks_.end()) hook = h->second;
      }
      if (hook) hook();
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Delete(".*", handle);
    server_.Start();
  }

  void Script(const std::string& key, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    script_[key] = std::deque<Reply>(replies.begin(), replies.end());
  }
  void Script(const std::string& key, const std::vector<std::string>& bodies) {
    std::vector<Reply> replies;
    for (const auto& b : bodies) replies.push_back({200, b});
    Script(key, std::move(replies));
  }
  /// Runs `hook` on the server's thread when the request arrives, before it is answered.
  void OnRequest(const std::string& key, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_[key] = std::move(hook);
  }
  /// Holds the calling handler until the service ends (a reply that never comes).
  void Hold() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return released_flag_; });
  }
  ~DaService() {
    {
      std::lock_guard lock(mutex_);
      released_flag_ = true;
    }
    released_.notify_all();
  }
  std::string Url() const { return server_.Url(); }
  /// "METHOD path" of every request, in order.
  std::vector<std::string> Seen() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Seen()) out.push_back(r.method + " " + r.path);
    return out;
  }
  std::vector<test::SeenRequest> Requests() const { return server_.Seen(); }

 private:
  LoopbackServer server_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Reply>> script_;
  std::map<std::string, std::function<void()>> hooks_;
  std::condition_variable released_;
  bool released_flag_ = false;
};

class DaJobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  FujitsuDA4ClientResult Solve(bool retry_after_delete = true, bool delete_after_solve = true) {
    return PollFujitsuDA4Job(client_, objective_, {}, false, retry_after_delete, delete_after_solve);
  }
  std::vector<std::string> Logged(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& m : log_.Messages())
      if (m.starts_with(prefix)) out.push_back(m);
    return out;
  }

  DaService service_;
  WaitRecorder waits_;
  LogCapture log_;
  FujitsuDA4Client client_{"secret-token", std::nullopt, service_.Url() + "/da", std::nullopt};
  testing::Alloc allocator_ = testing::MakeAllocator(2);
  Poly objective_ = testing::Var(allocator_, 0);
};

constexpr const char* kSubmit = "POST /da/v4/async/qubo/solve";
constexpr const char* kResult = "DELETE /da/v4/async/jobs/result/j";
constexpr const char* kGetResult = "GET /da/v4/async/jobs/result/j";
constexpr const char* kHealth = "GET /da/v1/healthcheck";
constexpr const char* kJobs = "GET /da/v4/async/jobs";

TEST_F(DaJobTest, WaitsBetweenPolls) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> time_limit;
    std::vector<std::string> replies;
    std::vector<double> waits;
    std::vector<std::string> debug;
  };
  const std::string running = "jobid j is running and estimated remaining time is ";
  const Case cases[] = {
      {"no time limit", std::nullopt, {State("Running"), Final("Deleted")}, {12000, 1000}, {running + "12 seconds"}},
      {"time limit 1", 1, {Final("Deleted")}, {3000}, {}},
      {"time limit 3600", 3600, {Final("Deleted")}, {3602000}, {}},
      {"estimate 35", 33, {State("Running"), Final("Deleted")}, {35000, 3000}, {running + "35 seconds"}},
      {"estimate 19", 17, {State("Running"), Final("Deleted")}, {19000, 1000}, {running + "19 seconds"}},
      {"waiting restarts the estimate", 98, {State("Waiting"), State("Running"), State("Running"), Final("Deleted")},
       {100000, 100000, 10000, 10000}, {"jobid j is waiting to run", running + "100 seconds", running + "100 seconds"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitRecorder waits;
    LogCapture log;
    client_.parameters.time_limit_sec = c.time_limit;
    service_.Script(kSubmit, std::vector<std::string>{kSubmitted});
    service_.Script(kResult, c.replies);
    const FujitsuDA4ClientResult r = Solve();
    EXPECT_EQ(waits.Waits(), c.waits);
    std::vector<std::string> debug;
    for (const auto& m : log.Messages())
      if (m.starts_with("jobid")) debug.push_back(m);
    EXPECT_EQ(debug, c.debug);
    EXPECT_TRUE(r.qubo_solution.result_status);
    EXPECT_GT(r.response_time_ms, 0.0);
  }
}

TEST_F(DaJobTest, FinalStates) {
  struct Case {
    const char* name;
    std::string reply;
    bool delete_after_solve;
    const char* error;    // "no error" on success
    bool warned;          // "completed but not deleted"
  };
  const Case cases[] = {
      {"deleted", Final("Deleted"), true, "no error", false},
      {"done after a delete", Final("Done"), true, "no error", true},
      {"done after a get", Final("Done"), false, "no error", false},
      {"no result status", R"({"status":"Deleted","message":"why"})", true, "jobid: j failed: why", false},
      {"result status false", Final("Deleted", false, "bad"), true, "jobid: j failed: bad", false},
      {"error", Final("Error", true, "boom"), true, "jobid: j failed: boom", false},
      {"canceled", Final("Canceled"), true, "jobid: j failed: canceled", false},
      {"unknown state", State("Lost"), true, "JSON string, Lost, is not convertible to FujitsuDA4ClientJobStatusEnum", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    service_.Script(kSubmit, std::vector<std::string>{kSubmitted});
    service_.Script(c.delete_after_solve ? kResult : kGetResult, std::vector<std::string>{c.reply});
    EXPECT_EQ(ErrorOf([&] { Solve(true, c.delete_after_solve); }), c.error);
    const auto messages = log.Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "jobid j completed but not deleted for unknown reason"),
              c.warned ? 1 : 0);
  }
}

TEST_F(DaJobTest, EveryRequestCarriesTheTwoHeadersOnly) {
  service_.Script(kSubmit, std::vector<std::string>{kSubmitted});
  service_.Script(kResult, std::vector<std::string>{Final("Deleted")});
  Solve();
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 3u);  // health check, submission, one poll
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method + " " + r.path);
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_EQ(r.Header("X-Api-Key"), "secret-token");
    EXPECT_FALSE(r.HasHeader("Authorization"));
    EXPECT_FALSE(r.HasHeader("Accept-Encoding"));
    EXPECT_FALSE(r.HasHeader("Content-Encoding"));
  }
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body,
            R"({"fujitsuDA3":{},"binary_polynomial":{"terms":[{"c":1.0,"p":[0]},{"c":0.0,"p":[]}]},"inequalities":[]})");
}

TEST_F(DaJobTest, EmptyJobIdFailsRightAfterTheSubmission) {
  service_.Script(kSubmit, std::vector<std::string>{"{}"});
  EXPECT_EQ(ErrorOf([&] { Solve(); }), "job_id is empty");
  EXPECT_TRUE(waits_.Waits().empty());
  EXPECT_EQ(service_.Seen(), (std::vector<std::string>{kHealth, kSubmit}));
}

TEST_F(DaJobTest, RequestLimitWithoutRetryIsRaised) {
  service_.Script(kSubmit, std::vector<Reply>{{429, kLimitBody}});
  try {
    Solve(false);
    FAIL();
  } catch (const FujitsuDA4Client::ExceedNumRequestsError& e) {
    EXPECT_STREQ(e.what(), "POST /v4/async/qubo/solve failed: 429: Too Many Requests, Exceed limit of number of request");
    EXPECT_EQ(e.service_message.time, "t0");
  }
  EXPECT_EQ(service_.Seen(), (std::vector<std::string>{kHealth, kSubmit}));
}

// The oldest finished job that no solve of this process polls has its result deleted.
TEST_F(DaJobTest, RequestLimitDeletesTheOldestFinishedJob) {
  const FujitsuDA4PolledJob polled("mine");  // another solve's job: never deleted
  service_.Script(kSubmit, std::vector<Reply>{{429, kLimitBody}, {429, kLimitBody}, {200, kSubmitted}});
  service_.Script(kJobs, std::vector<std::string>{
                             R"({"job_status_list":[{"job_id":"run","job_status":"Running","start_time":"2026-04-01T00:00:00+0000"},)"
                             R"({"job_id":"new","job_status":"Error","start_time":"2026-05-01T10:00:00+0000"},)"
                             R"({"job_id":"old","job_status":"Done","start_time":"2026-04-30T23:59:59+0000"},)"
                             R"({"job_id":"mine","job_status":"Done","start_time":"2026-01-01T00:00:00+0000"}]})"});
  // The deletions fail: each is followed by the 10-second wait, then the next submission.
  service_.Script("DELETE /da/v4/async/jobs/result/old", std::vector<Reply>{{404, R"({"error":{"message":"gone"}})"}});
  service_.Script(kResult, std::vector<std::string>{Final("Deleted")});
  Solve();
  EXPECT_EQ(service_.Seen(),
            (std::vector<std::string>{kHealth, kSubmit, kHealth, kJobs, "DELETE /da/v4/async/jobs/result/old", kSubmit,
                                      kHealth, kJobs, "DELETE /da/v4/async/jobs/result/old", kSubmit, kResult}));
  EXPECT_EQ(Logged("exceed limit"), std::vector<std::string>{"exceed limit of number of requests at t0"});
  const std::string entry =
      R"(try to delete finished result: {"job_id":"old","job_status":"Done","start_time":"2026-04-30T23:59:59+0000"})";
  EXPECT_EQ(Logged("try to delete"), (std::vector<std::string>{entry, entry}));
  EXPECT_EQ(Logged("failed to delete"),
            (std::vector<std::string>(2, "failed to delete finished result old: DELETE /v4/async/jobs/result/old "
                                         "failed: 404: Not Found, gone. Wait 10 seconds.")));
  EXPECT_EQ(waits_.Waits(), (std::vector<double>{10000, 10000, 12000}));
}

TEST_F(DaJobTest, RequestLimitWaitsTenSecondsWithoutAFinishedJob) {
  service_.Script(kSubmit, std::vector<Reply>{{429, kLimitBody}, {429, kLimitBody}, {200, kSubmitted}});
  service_.Script(kJobs, std::vector<std::string>{
                             R"({"job_status_list":[{"job_id":"a","job_status":"Waiting"},{"job_id":"b","job_status":"Running"}]})"});
  service_.Script(kResult, std::vector<std::string>{Final("Deleted")});
  Solve();
  EXPECT_EQ(waits_.Waits(), (std::vector<double>{10000, 10000, 12000}));
  EXPECT_EQ(Logged("no finished job"), (std::vector<std::string>(2, "no finished job found at t0. Wait 10 seconds.")));
  EXPECT_EQ(Logged("exceed limit").size(), 1u);
}

// The service's texts in log lines and errors are quoted: excerpts with their controls escaped,
// a job id short beside the service's message, no line of 4 KiB or more.
TEST_F(DaJobTest, ServiceTextsInMessagesAreQuoted) {
  const std::string id = "\x1b]0;t\x07" + std::string(300, 'i');
  const std::string shown_id = "\\x1b]0;t\\x07" + std::string(300, 'i');
  const std::string named_id = "\\x1b]0;t\\x07" + std::string(116, 'i') + "... (306 bytes in all)";
  const std::string hostile = "\x1b[2J\xc2\x9b" "31mred\r\nERROR forged\rline";
  const std::string shown = "\\x1b[2J\\x9b31mred\n  ERROR forged\\rline";
  const std::string result = "DELETE /da/v4/async/jobs/result/" + id;
  service_.Script(kSubmit, std::vector<std::string>{R"({"job_id":"\u001b]0;t\u0007)" + std::string(300, 'i') + R"("})"});
  service_.Script(result, std::vector<std::string>{State("Waiting"), State("Running"),
                                                   Final("Error", true, R"(\u001b[2J\u009b31mred\r\nERROR forged\rline)")});
  EXPECT_EQ(ErrorOf([&] { Solve(); }), "jobid: " + named_id + " failed: " + shown);
  EXPECT_EQ(Logged("jobid"), (std::vector<std::string>{"jobid " + shown_id + " is waiting to run",
                                                      "jobid " + shown_id + " is running and estimated remaining time is 12 seconds"}));

  // The request limit: the limit's time, a job that holds every text at its longest, and a
  // deletion refused with a long message.
  const std::string junk(5000, 'j');
  service_.Script(kSubmit, std::vector<Reply>{{429, R"({"message":[{"message":"Exceed limit of number of request","time":"\u001b)" +
                                                        junk + R"("}]})"},
                                             {200, kSubmitted}});
  service_.Script(kJobs, std::vector<std::string>{R"({"job_status_list":[{"job_id":"\u001b)" + junk +
                                                  R"(","job_status":"Done","start_time":"\u009b)" + junk + R"("}]})"});
  service_.Script("DELETE /da/v4/async/jobs/result/\x1b" + junk,
                  std::vector<Reply>{{404, R"({"error":{"message":"\r)" + junk + R"("}})"}});
  service_.Script(kResult, std::vector<std::string>{Final("Deleted")});
  Solve();
  EXPECT_EQ(Logged("exceed limit"),
            std::vector<std::string>{"exceed limit of number of requests at \\x1b" + junk.substr(0, 1020) + "... (5001 bytes in all)"});
  const auto deleted = Logged("try to delete finished result: ");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_TRUE(deleted[0].starts_with(R"(try to delete finished result: {"job_id":"\u001b)") && deleted[0].ends_with(" bytes in all)"))
      << deleted[0].substr(0, 80);
  const auto failed = Logged("failed to delete finished result \\x1b");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].ends_with(" bytes in all). Wait 10 seconds.")) << failed[0].substr(0, 80);
  for (const std::string& m : log_.Messages()) {
    EXPECT_LT(m.size(), 4096u) << m.substr(0, 80);
    EXPECT_EQ(m.find_first_of("\x1b\r\x07"), std::string::npos) << m.substr(0, 80);
    EXPECT_EQ(m.find("\xc2\x9b"), std::string::npos) << m.substr(0, 80);
  }
}

TEST_F(DaJobTest, InterruptDuringTheDeletionPropagates) {
  std::atomic<bool> cancel{false};
  const ScopedRunCancelFlag scope(&cancel);
  service_.Script(kSubmit, std::vector<Reply>{{429, kLimitBody}, {200, kSubmitted}});
  service_.Script(kJobs, std::vector<std::string>{R"({"job_status_list":[{"job_id":"old"}]})"});
  service_.OnRequest("DELETE /da/v4/async/jobs/result/old", [this, &cancel] {
    cancel = true;
    service_.Hold();
  });
  EXPECT_EQ(ErrorOf([&] { Solve(); }), "KeyboardInterrupt");
  // Nothing was submitted after the interrupt.
  const auto seen = service_.Seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(kSubmit)), 1);
}

TEST_F(DaJobTest, Dumps) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("da_dump_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string final_reply = Final("Deleted");
  client_.write_request_data = dir / "request.json";
  client_.write_response_data = dir / "response.json";
  service_.Script(kSubmit, std::vector<std::string>{kSubmitted});
  service_.Script(kResult, std::vector<std::string>{State("Running"), final_reply});
  Solve();
  EXPECT_EQ(read(dir / "request.json"), service_.Requests()[1].body);
  EXPECT_EQ(read(dir / "response.json"), final_reply);  // the final poll's reply only, as received

  // A response dump that cannot be written leaves a warning and the result.
  client_.write_response_data = dir / "missing" / "response.json";
  const FujitsuDA4ClientResult r = Solve();
  EXPECT_TRUE(r.qubo_solution.result_status);
  EXPECT_EQ(Logged("failed to write response data to " + (dir / "missing" / "response.json").string()).size(), 1u);

  // A request dump that cannot be written ends the solve before anything is sent.
  client_.write_request_data = dir / "missing" / "request.json";
  const std::size_t before = service_.Seen().size();
  EXPECT_EQ(ErrorOf([&] { Solve(); }), "ios_base::failbit set");
  EXPECT_EQ(service_.Seen().size(), before);
  std::filesystem::remove_all(dir);
}

TEST_F(DaJobTest, JobListIsSortedByStartTime) {
  service_.Script(kJobs, std::vector<std::string>{
                             R"({"job_status_list":[{"job_id":"may","start_time":"2026-05-01T10:00:00+0000"},)"
                             R"({"job_id":"april","start_time":"2026-04-30T23:59:59+0000"},{"job_id":"none"}]})"});
  std::vector<std::string> ids;
  for (const auto& j : client_.GetJobs()) ids.push_back(j.job_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"none", "april", "may"}));
  EXPECT_EQ(service_.Seen(), (std::vector<std::string>{kHealth, kJobs}));
}

TEST_F(DaJobTest, ResultRequests) {
  // Health check first when asked; its failure sends nothing else.
  service_.Script(kHealth, std::vector<Reply>{{503, R"({"error":{"message":"down"}})"}});
  EXPECT_EQ(ErrorOf([&] { client_.GetJobResult(true, "j"); }), "GET /v1/healthcheck failed: 503: Service Unavailable, down");
  EXPECT_EQ(service_.Seen(), std::vector<std::string>{kHealth});
  EXPECT_EQ(ErrorOf([&] { client_.DeleteJobResult(true, ""); }), "job_id is empty");
  // Escaped or not, a dot segment names another path: refused, nothing is sent.
  EXPECT_EQ(ErrorOf([&] { client_.DeleteJobResult(false, ".."); }), "job_id .. is not a valid path segment");
  EXPECT_EQ(ErrorOf([&] { client_.GetJobResult(false, "."); }), "job_id . is not a valid path segment");
  EXPECT_EQ(service_.Seen(), std::vector<std::string>{kHealth});
  // An unknown id fails at once; a 429 is waited out three times.
  EXPECT_EQ(ErrorOf([&] { client_.DeleteJobResult(false, "nope"); }),
            "DELETE /v4/async/jobs/result/nope failed: 404: Not Found, no route");
  service_.Script(kGetResult, std::vector<Reply>{{429, kLimitBody}});
  EXPECT_EQ(ErrorOf([&] { client_.GetJobResult(false, "j"); }), "maximum retries exceeded: 429: Too Many Requests");
  const auto w = waits_.Waits();
  ASSERT_EQ(w.size(), 3u);
  const double jitter = w[0] - 10000;
  EXPECT_TRUE(jitter >= 0 && jitter <= 7000);
  EXPECT_EQ(w, (std::vector<double>{10000 + jitter, 20000 + jitter, 30000 + jitter}));
}

// ---- the binding's job operations: a bare submission, the cancellation, the health check ----

constexpr const char* kCancel = "POST /da/v4/async/jobs/cancel";

TEST_F(DaJobTest, BareSubmissionReturnsTheIdWithoutWaiting) {
  service_.Script(kSubmit, std::vector<std::string>{kSubmitted});
  EXPECT_EQ(SubmitFujitsuDA4Job(client_, objective_, {}, false), "j");
  EXPECT_TRUE(waits_.Waits().empty());
  EXPECT_FALSE(IsFujitsuDA4JobPolled("j"));
  EXPECT_EQ(service_.Seen(), (std::vector<std::string>{kHealth, kSubmit}));
  // The body of a solve.
  EXPECT_EQ(service_.Requests()[1].body,
            R"({"fujitsuDA3":{},"binary_polynomial":{"terms":[{"c":1.0,"p":[0]},{"c":0.0,"p":[]}]},"inequalities":[]})");

  // The request limit is the caller's: no listing, no deletion, no second submission.
  const std::size_t before = service_.Seen().size();
  service_.Script(kSubmit, std::vector<Reply>{{429, kLimitBody}});
  EXPECT_EQ(ErrorOf([&] { SubmitFujitsuDA4Job(client_, objective_, {}, false); }),
            "POST /v4/async/qubo/solve failed: 429: Too Many Requests, Exceed limit of number of request");
  const auto seen = service_.Seen();
  EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()),
            (std::vector<std::string>{kHealth, kSubmit}));
  EXPECT_TRUE(waits_.Waits().empty());

  service_.Script(kSubmit, std::vector<std::string>{"{}"});
  EXPECT_EQ(ErrorOf([&] { SubmitFujitsuDA4Job(client_, objective_, {}, false); }), "job_id is empty");
  // The checks of the client's own solve run before anything is sent.
  const std::size_t sent = service_.Seen().size();
  const testing::Alloc three = testing::MakeAllocator(3);
  const Poly cubic = testing::Var(three, 0) * testing::Var(three, 1) * testing::Var(three, 2);
  EXPECT_EQ(ErrorOf([&] { SubmitFujitsuDA4Job(client_, cubic, {}, false); }),
            "the degree of the objective polynomial is too high to solve. The binary quadratic polynomial or binary "
            "matrix is required.");
  EXPECT_EQ(service_.Seen().size(), sent);
}

TEST_F(DaJobTest, CancelWaitsOutA429) {
  // Even a body that names the request limit is only waited out.
  service_.Script(kCancel, std::vector<Reply>{{429, kLimitBody}, {200, State("Canceled")}});
  EXPECT_EQ(client_.CancelJob("a b/\"c"), FujitsuDA4ClientJobStatusEnum::Canceled);
  EXPECT_EQ(service_.Seen(), (std::vector<std::string>{kHealth, kCancel, kCancel}));
  const auto w = waits_.Waits();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0] >= 10000 && w[0] <= 17000);
  const auto requests = service_.Requests();
  EXPECT_EQ(requests[1].body, R"({"job_id":"a b/\"c"})");  // in the body, not the path
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].Header("X-Api-Key"), "secret-token");
  EXPECT_FALSE(requests[1].HasHeader("Accept-Encoding"));

  service_.Script(kCancel, std::vector<Reply>{{404, R"({"error":{"message":"job x not found"}})"}});
  EXPECT_EQ(ErrorOf([&] { client_.CancelJob("x"); }), "POST /v4/async/jobs/cancel failed: 404: Not Found, job x not found");
  service_.Script(kCancel, std::vector<std::string>{"[]"});
  EXPECT_EQ(ErrorOf([&] { client_.CancelJob("x"); }),
            "tessra::FujitsuDA4ClientJobStatus is not constructible from JSON array");

  // Refused before anything is sent.
  const std::size_t sent = service_.Seen().size();
  const struct {
    std::string id;
    const char* error;
  } refused[] = {{"", "job_id is empty"},
                 {"a\nb", "job_id holds a control character"},
                 {std::string("a\0b", 3), "job_id holds a control character"},
                 {"a\x7f", "job_id holds a control character"},
                 {"\xc2\x85", "job_id holds a control character"}};
  for (const auto& r : refused) EXPECT_EQ(ErrorOf([&] { client_.CancelJob(r.id); }), r.error) << r.id;
  EXPECT_EQ(service_.Seen().size(), sent);
  // Other characters beyond ASCII are no controls.
  service_.Script(kCancel, std::vector<std::string>{State("Waiting")});
  EXPECT_EQ(client_.CancelJob("\xc2\xa0\xe2\x82\xac"), FujitsuDA4ClientJobStatusEnum::Waiting);
}

TEST_F(DaJobTest, CancelPathsAndDump) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("da_cancel_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  FujitsuDA4Client typed("t", std::string("T"), service_.Url() + "/da", std::nullopt);
  typed.write_response_data = dir / "response.json";
  service_.Script("POST /da/v1/T/async/jobs/cancel", std::vector<std::string>{State("Running")});
  EXPECT_EQ(typed.CancelJob("j"), FujitsuDA4ClientJobStatusEnum::Running);
  EXPECT_EQ(service_.Seen(), (std::vector<std::string>{"GET /da/v1/T/healthcheck", "POST /da/v1/T/async/jobs/cancel"}));
  std::ifstream in(dir / "response.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), State("Running"));
  // A dump that cannot be written is a warning: the job was canceled all the same.
  typed.write_response_data = dir / "missing" / "response.json";
  EXPECT_EQ(typed.CancelJob("j"), FujitsuDA4ClientJobStatusEnum::Running);
  EXPECT_EQ(Logged("failed to write response data to").size(), 1u);
  std::filesystem::remove_all(dir);
}

TEST_F(DaJobTest, HealthCheckError) {
  EXPECT_FALSE(client_.HealthCheckError().has_value());
  service_.Script(kHealth, std::vector<std::string>{R"({"error":{"code":1,"title":"t","message":"busy"}})"});
  const auto e = client_.HealthCheckError();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->error.message, "busy");
  service_.Script(kHealth, std::vector<Reply>{{503, R"({"error":{"message":"down"}})"}});
  EXPECT_EQ(ErrorOf([&] { client_.HealthCheckError(); }), "GET /v1/healthcheck failed: 503: Service Unavailable, down");
  // A 429 is waited out: three times, then the retries are exhausted.
  service_.Script(kHealth, std::vector<Reply>{{429, kLimitBody}});
  EXPECT_EQ(ErrorOf([&] { client_.HealthCheckError(); }), "maximum retries exceeded: 429: Too Many Requests");
  EXPECT_EQ(waits_.Waits().size(), 3u);
  EXPECT_EQ(service_.Seen(), std::vector<std::string>(7, kHealth));
}

TEST_F(DaJobTest, TheJobOperationsAreInterruptible) {
  struct Case {
    const char* name;
    const char* held;  // the request whose reply never comes
    std::function<void()> call;
  };
  const Case cases[] = {
      {"health check", kHealth, [this] { client_.HealthCheckError(); }},
      {"submission", kSubmit, [this] { SubmitFujitsuDA4Job(client_, objective_, {}, false); }},
      {"cancellation", kCancel, [this] { client_.CancelJob("j"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancel{false};
    const ScopedRunCancelFlag scope(&cancel);
    service_.OnRequest(c.held, [this, &cancel] {
      cancel = true;
      service_.Hold();
    });
    EXPECT_EQ(ErrorOf(c.call), "KeyboardInterrupt");
    service_.OnRequest(c.held, {});
  }
}

}  // namespace
}  // namespace tessra
