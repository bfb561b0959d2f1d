// The job flow of one Digital Annealer solve and the decoding of its result; the bare submission
// and the cancellation of a job, which the binding offers besides.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <boost/unordered/unordered_flat_map.hpp>

#include "tessra/client/common/data_file.hpp"
#include "tessra/client/da/client.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/client/common/url.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/solve/timing.hpp"

namespace tessra {

namespace {

// ---- jobs that a solve of this process polls ----

struct PolledJobs {
  std::mutex mutex;
  boost::unordered_flat_map<std::string, std::size_t> count;  // one id may be polled twice
};

PolledJobs& Polled() {
  static PolledJobs* jobs = new PolledJobs();  // never destroyed: a worker may outlive the statics
  return *jobs;
}

// ---- submission ----

/// The submission's reply and the job id it holds (empty when it has none).
struct Submission {
  ReplyBody reply;
  std::string job_id;
};

/// One interruptible submission: the health check while `health_check`, then the POST.
Submission SubmitJob(bool health_check, const FujitsuDA4Connection& connection, std::shared_ptr<HttpClient> http,
                     std::shared_ptr<const JsonText> body) {
  return RunInterruptible([connection, http = std::move(http), body = std::move(body), health_check] {
    if (health_check) connection.HealthCheck();
    const std::string path = connection.RequestPath("/async/qubo/solve");
    Submission s;
    s.reply = http->PostRequest(path, RequestBody(body, body->data(), body->size()), "application/json",
                                connection.Options("POST", path, false));
    s.job_id = ParseFujitsuDA4Reply<FujitsuDA4ClientJobID>(s.reply).job_id;
    return s;
  });
}

/// Submits and meets the request limit: with `retry_after_delete` the oldest finished job that
/// no solve of this process polls has its result deleted (with none, or when the deletion fails,
/// 10 s are waited) and the job is submitted again, with no bound on the repetitions.
Submission HandleRequestLimit(const FujitsuDA4Client& client, const FujitsuDA4Connection& connection,
                              const std::shared_ptr<HttpClient>& http, const std::shared_ptr<const JsonText>& body,
                              bool retry_after_delete) {
  bool first_attempt = true;
  for (;;) {
    try {
      return SubmitJob(first_attempt, connection, http, body);
    } catch (const FujitsuDA4Client::ExceedNumRequestsError& e) {
      if (!retry_after_delete) throw;
      // The service's texts in log lines are quoted (ReplyTextForMessage); beside another one, a
      // name takes a short quote, so that no line passes 4 KiB.
      const std::string time = ReplyTextForMessage(e.service_message.time);
      if (first_attempt) {
        Log(LogLevel::Warning, Format("exceed limit of number of requests at {}", time));
        first_attempt = false;
      }
      const auto jobs = client.GetJobs();
      const auto finished = std::find_if(jobs.begin(), jobs.end(), [](const FujitsuDA4ClientJobStatusInfo& j) {
        return !IsUnfinished(j.job_status) && !IsFujitsuDA4JobPolled(j.job_id);
      });
      if (finished == jobs.end()) {
        Log(LogLevel::Warning, Format("no finished job found at {}. Wait 10 seconds.", time));
        InterruptibleSleep(10'000);
        continue;
      }
      Log(LogLevel::Warning,
          Format("try to delete finished result: {}", ReplyTextForMessage(FujitsuDA4JobStatusInfoText(*finished))));
      try {
        client.DeleteJobResult(false, finished->job_id, http);
      } catch (const KeyboardInterrupt&) {
        throw;
      } catch (const std::runtime_error& d) {
        // No room was made: wait as when there is nothing to delete, so that a deletion that
        // keeps failing cannot turn the loop into a stream of requests.
        Log(LogLevel::Warning,
            Format("failed to delete finished result {}: {}. Wait 10 seconds.",
                   ReplyTextForMessage(finished->job_id, kQuotedNameBound), ReplyTextForMessage(d.what())));
        InterruptibleSleep(10'000);
      }
    }
  }
}

/// Whole seconds (truncated) since `since`.
std::int64_t WholeSecondsSince(SteadyTime since) {
  return std::chrono::duration_cast<std::chrono::seconds>(Now() - since).count();
}

void WaitSeconds(std::int64_t seconds) { InterruptibleSleep(static_cast<double>(seconds) * 1000.0); }

/// What a solve and a bare submission share up to the job id: the request built (checks unless
/// `skip_checks`) and dumped before anything is sent, the HTTP client of the job, the instant
/// before the submission, and the submission with the request-limit handling.
struct SubmittedJob {
  FujitsuDA4Connection connection;
  std::shared_ptr<HttpClient> http;
  SteadyTime start;
  Submission submission;
};

SubmittedJob SubmitRequest(const FujitsuDA4Client& client, const Poly& objective, const ConstraintList& constraints,
                           bool skip_checks, bool retry_after_delete) {
  const auto body = std::make_shared<const JsonText>(
      WriteFujitsuDA4Request(BuildFujitsuDA4Problem(client, objective, constraints, skip_checks)));
  if (IsDataFileSet(client.write_request_data)) WriteJsonDataFile(*client.write_request_data, *body);
  SubmittedJob job{client.Connection(), nullptr, {}, {}};
  job.http = job.connection.MakeHttpClient();
  job.start = Now();
  job.submission = HandleRequestLimit(client, job.connection, job.http, body, retry_after_delete);
  return job;
}

}  // namespace

FujitsuDA4PolledJob::FujitsuDA4PolledJob(std::string job_id) : job_id_(std::move(job_id)) {
  std::lock_guard lock(Polled().mutex);
  ++Polled().count[job_id_];
}

FujitsuDA4PolledJob::~FujitsuDA4PolledJob() {
  std::lock_guard lock(Polled().mutex);
  auto it = Polled().count.find(job_id_);
  if (--it->second == 0) Polled().count.erase(it);
}

bool IsFujitsuDA4JobPolled(std::string_view job_id) {
  std::lock_guard lock(Polled().mutex);
  return Polled().count.contains(std::string(job_id));
}

FujitsuDA4ClientResult PollFujitsuDA4Job(const FujitsuDA4Client& client, const Poly& objective,
                                         const ConstraintList& constraints, bool skip_checks,
                                         bool retry_after_delete, bool delete_after_solve) {
  SubmittedJob submitted = SubmitRequest(client, objective, constraints, skip_checks, retry_after_delete);
  // The submission's reply is read: it goes before the polls, whose replies would share the
  // reply budget with it meanwhile.
  submitted.submission.reply = ReplyBody();
  const std::shared_ptr<HttpClient>& http = submitted.http;
  const SteadyTime start = submitted.start;
  const std::string& job_id = submitted.submission.job_id;
  if (job_id.empty()) throw std::invalid_argument("job_id is empty");
  // How the job id shows in messages: alone, and beside the service's message.
  const std::string shown = ReplyTextForMessage(job_id);
  const std::string named = ReplyTextForMessage(job_id, kQuotedNameBound);
  // Until the loop ends, no request-limit handling of this process deletes this job's result.
  const FujitsuDA4PolledJob polled(job_id);

  const std::int64_t base_wait = client.parameters.time_limit_sec ? *client.parameters.time_limit_sec + 2 : 12;
  WaitSeconds(base_wait);
  SteadyTime reference = start;
  for (;;) {
    const ReplyBody reply = delete_after_solve ? client.DeleteJobResult(false, job_id, http)
                                                 : client.GetJobResult(false, job_id, http);
    FujitsuDA4ClientQuboResponse response = ParseFujitsuDA4Reply<FujitsuDA4ClientQuboResponse>(reply);
    switch (response.status) {
      case FujitsuDA4ClientJobStatusEnum::Done:
        if (delete_after_solve)
          Log(LogLevel::Warning, Format("jobid {} completed but not deleted for unknown reason", shown));
        [[fallthrough]];
      case FujitsuDA4ClientJobStatusEnum::Deleted: {
        if (!response.qubo_solution.result_status)
          throw std::runtime_error(Format("jobid: {} failed: {}", named, ReplyTextForMessage(response.message)));
        FujitsuDA4ClientResult result(std::move(response), MillisecondsSince(start));
        // After a DELETE poll the result exists nowhere else.
        WriteResponseDataFile(client.write_response_data, reply);
        return result;
      }
      case FujitsuDA4ClientJobStatusEnum::Running: {
        const std::int64_t remaining = base_wait - WholeSecondsSince(reference);
        Log(LogLevel::Debug, Format("jobid {} is running and estimated remaining time is {} seconds", shown,
                                    remaining < 2 ? 1 : remaining));
        const std::int64_t tenth = remaining / 10;
        WaitSeconds(tenth < 2 ? 1 : tenth);
        break;
      }
      case FujitsuDA4ClientJobStatusEnum::Waiting:
        Log(LogLevel::Debug, Format("jobid {} is waiting to run", shown));
        reference = Now();
        WaitSeconds(base_wait);
        break;
      case FujitsuDA4ClientJobStatusEnum::Canceled:
        throw std::runtime_error(Format("jobid: {} failed: canceled", shown));
      case FujitsuDA4ClientJobStatusEnum::Error:
        throw std::runtime_error(Format("jobid: {} failed: {}", named, ReplyTextForMessage(response.message)));
      default: throw std::runtime_error(Format("jobid: {} failed: unknown status", shown));
    }
  }
}

std::string SubmitFujitsuDA4Job(const FujitsuDA4Client& client, const Poly& objective,
                                const ConstraintList& constraints, bool skip_checks) {
  const SubmittedJob submitted = SubmitRequest(client, objective, constraints, skip_checks, false);
  WriteResponseDataFile(client.write_response_data, submitted.submission.reply);
  if (submitted.submission.job_id.empty()) throw std::invalid_argument("job_id is empty");
  return submitted.submission.job_id;
}

FujitsuDA4ClientJobStatusEnum FujitsuDA4Client::CancelJob(const std::string& job_id) const {
  if (job_id.empty()) throw std::invalid_argument("job_id is empty");
  if (HoldsControlCharacter(job_id)) throw std::invalid_argument("job_id holds a control character");
  JsonWriter w(job_id.size() + 16);
  w.BeginObject();
  w.Member("job_id", job_id);
  w.EndObject();
  const auto body = std::make_shared<const JsonText>(w.Finish());
  const ReplyBody reply = RunInterruptible([connection = Connection(), body] {
    connection.HealthCheck();
    const std::string path = connection.RequestPath("/async/jobs/cancel");
    // The request-limit test is off: a 429 is waited out like any other.
    return connection.MakeHttpClient()->PostRequest(path, RequestBody(body, body->data(), body->size()),
                                                    "application/json", connection.Options("POST", path, true));
  });
  const FujitsuDA4ClientJobStatusEnum status = ParseFujitsuDA4Reply<FujitsuDA4ClientJobStatus>(reply).status;
  WriteResponseDataFile(write_response_data, reply);
  return status;
}

// ---- decoding ----

DecodedSolve DecodeFujitsuDA4Result(const FujitsuDA4ClientResult& result, std::size_t width) {
  const FujitsuDA4ClientQuboSolutionList& list = result.qubo_solution;
  DecodedSolve out;
  out.rows.reserve(list.solutions.size());
  out.solution_times.reserve(list.solutions.size());
  const auto near = [](double a, double b) { return a + kZeroTolerance >= b && b + kZeroTolerance >= a; };
  double time = list.timing.solve_time;
  for (const FujitsuDA4ClientQuboSolution& s : list.solutions) {
    std::vector<double>& row = out.rows.emplace_back(width, std::numeric_limits<double>::quiet_NaN());
    for (const auto& [key, value] : s.configuration) {
      std::uint64_t index = 0;
      const char* first = key.data();
      const auto [end, error] = std::from_chars(first, first + key.size(), index);
      if (end == first || (error != std::errc() && error != std::errc::result_out_of_range))
        throw std::runtime_error(Format("invalid variable index: {}", ReplyTextForMessage(key)));
      if (error == std::errc::result_out_of_range)
        throw std::runtime_error(Format("variable index out of range: {}", ReplyTextForMessage(key)));
      if (index < width) row[index] = value ? 1.0 : 0.0;
    }
    for (const FujitsuDA4ClientProgress& p : list.progress)
      if (near(p.energy, s.energy) && near(p.penalty_energy, s.penalty_energy)) {
        time = p.time * 1000.0;
        break;
      }
    out.solution_times.push_back(time);
  }
  return out;
}

}  // namespace tessra
