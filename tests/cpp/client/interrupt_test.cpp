// Interruptible calls: values and errors pass through, queued messages are delivered, and the
// interrupt key (raise(SIGINT) from a second thread) or the run loop's cancel flag ends a call
// at once, leaving a worker that stops its I/O, sends nothing more and ends by itself. A key
// that came before the call (raised already, or pending in the interpreter) stops it before its
// worker starts; one that no call turned into KeyboardInterrupt is handed on at the last release.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_support.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/client/common/job_status.hpp"
#include "tessra/runtime/errors.hpp"

namespace tessra {
namespace {

using test::LogCapture;
using test::LoopbackServer;
using test::WaitRecorder;

std::atomic<int> TestHandlerCalls{0};
extern "C" void CountingHandler(int) { ++TestHandlerCalls; }

// Installs a SIGINT action of the test's own (with a flag the program's action lacks) and tells
// whether it is back in place, whole.
class PreviousSigintAction {
 public:
  PreviousSigintAction() {
    TestHandlerCalls = 0;
    struct sigaction a {};
    a.sa_handler = CountingHandler;
    sigemptyset(&a.sa_mask);
    a.sa_flags = SA_NODEFER;
    sigaction(SIGINT, &a, &saved_);
  }
  ~PreviousSigintAction() { sigaction(SIGINT, &saved_, nullptr); }
  static bool InPlace() {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler == CountingHandler && (now.sa_flags & SA_NODEFER) != 0 && (now.sa_flags & SA_RESTART) == 0;
  }

 private:
  struct sigaction saved_ {};
};

// Every test ends with no worker left, so that none leaks into the next.
class InterruptTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(20000))); }
  PreviousSigintAction previous_;
};

TEST_F(InterruptTest, ValuesAndErrorsPassThrough) {
  EXPECT_EQ(RunInterruptible([] { return 42; }), 42);
  EXPECT_EQ(RunInterruptible([s = std::string(1000, 'x')] { return s; }).size(), 1000u);
  int touched = 0;
  RunInterruptible([p = std::make_shared<int>(7), &touched] { touched = *p; });
  EXPECT_EQ(touched, 7);
  try {
    RunInterruptible([]() -> int { throw std::invalid_argument("boom"); });
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  EXPECT_TRUE(PreviousSigintAction::InPlace());
  EXPECT_FALSE(InterruptRequested());
}

TEST_F(InterruptTest, QueuedMessagesAreDeliveredBeforeTheValue) {
  LogCapture log(/*main_thread_only=*/true);
  EXPECT_EQ(RunInterruptible([] {
              Log(LogLevel::Warning, "from the worker");
              return 1;
            }),
            1);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"from the worker"});
}

TEST_F(InterruptTest, KeyDuringABlockedRead) {
  LoopbackServer server;
  server.Blocking("/block");
  server.Start();
  auto client = std::make_shared<HttpClient>(server.Url(), "");
  std::thread presser([&] {
    server.WaitForArrivals(1);
    std::raise(SIGINT);
  });
  EXPECT_THROW(RunInterruptible([client] { return client->GetRequest("/block"); }), KeyboardInterrupt);
  presser.join();
  EXPECT_TRUE(PreviousSigintAction::InPlace());
  EXPECT_FALSE(InterruptRequested());
  EXPECT_EQ(TestHandlerCalls, 0);
  // The worker's read was stopped: it ends while the server still holds the reply, and it
  // sends nothing more.
  EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(20000)));
  EXPECT_EQ(server.SeenCount(), 1u);
}

TEST_F(InterruptTest, KeyDuringABackOff) {
  LoopbackServer server;
  server->Get("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 429; });
  server.Start();
  WaitRecorder waits(/*blocking=*/true);
  LogCapture log;
  auto client = std::make_shared<HttpClient>(server.Url(), "");
  std::thread presser([&] {
    waits.WaitForWaits(1);
    std::raise(SIGINT);
  });
  EXPECT_THROW(RunInterruptible([client] { return client->GetRequest("/busy"); }), KeyboardInterrupt);
  presser.join();
  EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(20000)));
  EXPECT_EQ(server.SeenCount(), 1u);
  EXPECT_EQ(waits.Waits().size(), 1u);
  EXPECT_EQ(log.Messages().size(), 1u);  // the first retry's warning, nothing after the key
  EXPECT_TRUE(PreviousSigintAction::InPlace());
}

TEST_F(InterruptTest, OneKeyEndsEveryActiveCall) {
  LoopbackServer server;
  server.Blocking("/block");
  server.Start();
  auto client_a = std::make_shared<HttpClient>(server.Url(), "");
  auto client_b = std::make_shared<HttpClient>(server.Url(), "");
  std::atomic<int> interrupted{0};
  const auto call = [&interrupted](std::shared_ptr<HttpClient> client) {
    try {
      RunInterruptible([client] { return client->GetRequest("/block"); });
    } catch (const KeyboardInterrupt&) {
      ++interrupted;
    }
  };
  std::thread a(call, client_a);
  std::thread b(call, client_b);
  server.WaitForArrivals(2);
  std::raise(SIGINT);
  a.join();
  b.join();
  EXPECT_EQ(interrupted, 2);
  EXPECT_TRUE(PreviousSigintAction::InPlace());
  EXPECT_FALSE(InterruptRequested());
  EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(20000)));
  EXPECT_EQ(server.SeenCount(), 2u);
}

TEST_F(InterruptTest, TheRunLoopsCancelFlagEndsTheCall) {
  LoopbackServer server;
  server.Blocking("/block");
  server.Start();
  auto client = std::make_shared<HttpClient>(server.Url(), "");
  std::atomic<bool> cancel{false};
  const ScopedRunCancelFlag scope(&cancel);
  {
    const ScopedRunCancelFlag inner(nullptr);  // a run without a flag keeps the enclosing one
    EXPECT_EQ(CurrentRunCancelFlag(), &cancel);
  }
  std::thread raiser([&] {
    server.WaitForArrivals(1);
    cancel = true;
  });
  EXPECT_THROW(RunInterruptible([client] { return client->GetRequest("/block"); }), KeyboardInterrupt);
  raiser.join();
  EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(20000)));
  EXPECT_EQ(server.SeenCount(), 1u);
  EXPECT_TRUE(PreviousSigintAction::InPlace());
}

TEST_F(InterruptTest, ACancelledCallSendsNothing) {
  LoopbackServer server;
  server.Start();
  HttpClient client(server.Url(), "");
  std::thread worker([&] {
    CancelMark mark;
    detail::SetCurrentCancelMark(&mark);
    mark.Set();
    EXPECT_THROW(client.GetRequest("/x"), KeyboardInterrupt);
    EXPECT_THROW(CancellableWait(Milliseconds(5000)), KeyboardInterrupt);
    EXPECT_FALSE(LogUnlessCancelled(LogLevel::Warning, "never"));
    detail::SetCurrentCancelMark(nullptr);
  });
  worker.join();
  EXPECT_EQ(server.SeenCount(), 0u);
}

TEST_F(InterruptTest, AKeyOrCancelRaisedBeforeTheCallStartsNoWorker) {
  struct Case {
    const char* name;
    bool key;  // else the run loop's cancel flag
  } cases[] = {{"key", true}, {"cancel flag", false}};
  for (const Case& c : cases) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> cancel{!c.key};
    const ScopedRunCancelFlag scope(&cancel);
    {
      const SigintGuard held;  // keeps a raised flag raised
      if (c.key) std::raise(SIGINT);
      const std::size_t workers = LiveWorkerCount();
      EXPECT_THROW(RunInterruptible([ran] { *ran = true; }), KeyboardInterrupt) << c.name;
      EXPECT_EQ(LiveWorkerCount(), workers) << c.name;
    }
    EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(20000)));
    EXPECT_FALSE(*ran) << c.name;
    EXPECT_FALSE(InterruptRequested());
    EXPECT_TRUE(PreviousSigintAction::InPlace());
  }
  EXPECT_EQ(TestHandlerCalls, 0);  // the key became KeyboardInterrupt: nothing is handed on
}

// Stands in for the binding's hook: one interrupt pending, and whether the program's handler
// was in place when it was asked.
std::atomic<int> PendingInInterpreter{0};
std::atomic<bool> AskedWithOurHandler{false};

bool TakeTestPending() noexcept {
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  AskedWithOurHandler = now.sa_handler != CountingHandler;
  return PendingInInterpreter.exchange(0) > 0;
}

class ScopedPendingHook {
 public:
  ScopedPendingHook() { detail::PendingInterruptHook = &TakeTestPending; }
  ~ScopedPendingHook() { detail::PendingInterruptHook = nullptr; }
};

TEST_F(InterruptTest, AnInterruptPendingInTheInterpreterIsTakenOver) {
  const ScopedPendingHook hook;
  EXPECT_EQ(RunInterruptible([] { return 7; }), 7);  // nothing pending: the call runs
  EXPECT_TRUE(AskedWithOurHandler);

  PendingInInterpreter = 1;
  auto ran = std::make_shared<std::atomic<bool>>(false);
  EXPECT_THROW(RunInterruptible([ran] { *ran = true; }), KeyboardInterrupt);
  EXPECT_EQ(PendingInInterpreter, 0);  // consumed: the interpreter raises nothing more
  EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(20000)));
  EXPECT_FALSE(*ran);
  EXPECT_FALSE(InterruptRequested());
  EXPECT_TRUE(PreviousSigintAction::InPlace());
  EXPECT_EQ(TestHandlerCalls, 0);
  EXPECT_EQ(RunInterruptible([] { return 8; }), 8);  // one stop, not a lasting one
}

std::atomic<int> InfoHandlerCalls{0};
extern "C" void CountingInfoHandler(int, siginfo_t*, void*) { ++InfoHandlerCalls; }

TEST_F(InterruptTest, AKeyNoCallTookIsHandedOnAtTheLastRelease) {
  // The interpreter's handler is a plain one: it is called at once. One that wants the signal's
  // context gets the signal; an ignored key stays ignored.
  enum class Kind { Plain, Info, Ignored };
  struct Case {
    const char* name;
    Kind kind;
    bool nested;   // a second guard released first hands nothing on
    bool deliver;  // a call turned the key into KeyboardInterrupt
    int expected;
  } cases[] = {
      {"plain handler", Kind::Plain, false, false, 1},
      {"plain handler, two guards", Kind::Plain, true, false, 1},
      {"delivered", Kind::Plain, false, true, 0},
      {"context handler", Kind::Info, false, false, 1},
      {"ignored", Kind::Ignored, false, false, 0},
  };
  for (const Case& c : cases) {
    TestHandlerCalls = 0;
    InfoHandlerCalls = 0;
    struct sigaction mine {}, kept {};
    sigemptyset(&mine.sa_mask);
    if (c.kind == Kind::Info) {
      mine.sa_sigaction = CountingInfoHandler;
      mine.sa_flags = SA_SIGINFO;
    } else {
      mine.sa_handler = c.kind == Kind::Ignored ? SIG_IGN : CountingHandler;
    }
    sigaction(SIGINT, &mine, &kept);
    {
      const SigintGuard outer;
      {
        std::optional<SigintGuard> inner;
        if (c.nested) inner.emplace();
        std::raise(SIGINT);
        if (c.deliver) {
          EXPECT_THROW(RunInterruptible([] { return 1; }), KeyboardInterrupt);
        }
      }
      EXPECT_EQ(TestHandlerCalls + InfoHandlerCalls, 0) << c.name << ": not before the last release";
      EXPECT_TRUE(InterruptRequested() || c.deliver) << c.name;
    }
    for (int i = 0; i < 500 && TestHandlerCalls + InfoHandlerCalls < c.expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a raised signal may land on another thread
    EXPECT_EQ(TestHandlerCalls + InfoHandlerCalls, c.expected) << c.name;
    EXPECT_FALSE(InterruptRequested()) << c.name;
    struct sigaction now {};
    sigaction(SIGINT, &kept, &now);
    EXPECT_EQ(reinterpret_cast<void*>(now.sa_handler), reinterpret_cast<void*>(mine.sa_handler)) << c.name;
  }
  EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(20000)));

  // The default action ends the process, as the key would have without us: in a child that
  // runs this test afresh (a fork of this process, which has threads, could not start any).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_DFL);
        {
          const SigintGuard guard;
          raise(SIGINT);
        }
        _exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
}

TEST_F(InterruptTest, SleepsAndRunningWaitsGoThroughTheHook) {
  WaitRecorder waits;
  EXPECT_EQ(InterruptibleSleep(0), 1);
  EXPECT_EQ(InterruptibleSleep(-5), 1);
  EXPECT_TRUE(waits.Waits().empty());
  EXPECT_EQ(InterruptibleSleep(250.5), 1);
  InterruptibleRunningWait(800.9, 50000);
  EXPECT_EQ(waits.Waits(), (std::vector<double>{250.5, 800.0}));

  struct Case {
    double remaining, limit;
    std::int32_t wait;
  } cases[] = {
      {20, 5000, 100},
      {20, 50000, 500},
      {800.9, 50000, 800},
      {0, 100099, 1000},
      {-300, 200000, 1000},
      {20, 9999.9, 100},
      {20, 10000, 100},
      {std::nan(""), 20000, 200},
      {1e12, 0, std::numeric_limits<std::int32_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(RunningWaitMilliseconds(c.remaining, c.limit), c.wait) << c.remaining << " " << c.limit;
}

TEST(JobStatusTest, ReadsTheFirstStatusMember) {
  using S = TolvaneAEClientJobStatus;
  const std::pair<const char*, S> cases[] = {
      {R"({"status":"InProgress"})", S::InProgress},
      {R"({"status":"Submitted","status":"Completed"})", S::Submitted},
      {R"({"status":"Waiting"})", S::Waiting},
      {R"({"status":"Error"})", S::Error},
      {R"({"location":"/v1/jobs/1"})", S::Completed},
      {R"([1,2])", S::Completed},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(ReadJobStatusField(std::string_view(text)), status) << text;
  const std::pair<const char*, const char*> refused[] = {
      {R"({"status":3})", "Unknown job status: 3"},
      {R"({"status":"Running"})", "Unknown job status: Running"},
      {R"({"status":"inprogress"})", "Unknown job status: inprogress"},
      {R"({"status":null})", "Unknown job status: null"},
  };
  for (const auto& [text, message] : refused) {
    try {
      ReadJobStatusField(std::string_view(text));
      ADD_FAILURE() << text;
    } catch (const std::bad_optional_access& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST_F(InterruptTest, JobStatusGet) {
  LoopbackServer server;
  std::string body;
  server->Get("/job", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  server.Start();
  auto client = std::make_shared<HttpClient>(server.Url(), "");
  const SteadyTime start = Now();
  body = R"({"status":"InProgress","status":"Completed","n":1})";
  JobStatusReply reply = RunInterruptibleGet(client, "/job", {.token = "t"}, start);
  EXPECT_EQ(ReadJobStatusField(reply.status), TolvaneAEClientJobStatus::InProgress);
  EXPECT_EQ(reply.text, body);  // the reply kept as it came, for the readers
  EXPECT_GE(reply.elapsed_ms, 0.0);
  EXPECT_EQ(server.Seen().back().Header("Authorization"), "Bearer t");
  for (const char* bad : {"not json", "[1]"}) {
    body = bad;
    try {
      RunInterruptibleGet(client, "/job", {}, start);
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), std::string("Failed to parse JSON response: ") + bad);
    }
  }
}

}  // namespace
}  // namespace tessra
