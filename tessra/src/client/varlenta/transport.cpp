// The legacy engine's transport: the request dump, GET /health, then POST /solve, or
// POST /v0/async/solve and polls of the job's location until it completes. Every exchange and
// wait is an interruptible call whose worker owns what it touches (the shared HTTP client, the
// request text, the location); the calling thread keeps the polling state.

#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tessra/client/common/data_file.hpp"
#include "tessra/client/engine/common.hpp"
#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/client/common/job_status.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/varlenta/client.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/solve/timing.hpp"

namespace tessra {

namespace {

constexpr double kPollIntervalMs = 1000.0;

RequestOptions GetOptions(const std::string& token) {
  RequestOptions o;
  o.token = token;
  return o;
}

RequestOptions PostOptions(const std::string& token, bool compress) {
  RequestOptions o;
  o.token = token;
  o.compress = compress;
  o.status_handler = EngineStatusHandler;
  return o;
}

// The request text as a body that the worker shares (no copy).
RequestBody SharedBody(const JsonText& request) { return RequestBody(request.Owner(), request.data(), request.size()); }

// The interruptible GET of /health; its reply.
ReplyBody RunHealthCheck(const std::shared_ptr<HttpClient>& http, const std::string& token) {
  return RunInterruptible([http, options = GetOptions(token)] { return http->GetRequest("/health", options); });
}

std::int64_t WholeMillisecondsSince(SteadyTime from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Now() - from).count();
}

// What the sync and the async way do alike once the result is read.
void FinishResult(VarlentaClientResult& r, const VarlentaClientParameters& parameters, double response_time) {
  if (const auto& sort = GetValidatedProperty(parameters.outputs.sort)) r.sorted = *sort;
  r.response_time = response_time;
  // Quoted: the message is the service's text, of any size and content; the result keeps it whole.
  if (!r.message.empty()) Log(LogLevel::Warning, ReplyTextForMessage(r.message));
}

// The member of the health reply that tells whether the engine takes jobs; null reads as none.
struct HealthVersion {
  std::optional<std::string> version;
};

}  // namespace

template <>
struct JsonRecord<HealthVersion> {
  static constexpr std::string_view name = "tessra::VarlentaHealthVersion";
  static constexpr auto fields = std::to_array({JsonMember<&HealthVersion::version>("version")});
};

namespace detail {

bool VarlentaEngineTakesJobs(std::string_view health_reply) {
  std::optional<std::string> version;
  try {
    version = ReadJsonText<HealthVersion>(health_reply).version;
  } catch (const std::runtime_error&) {  // no JSON, no object, or a version that is no text
  }
  if (!version) throw std::runtime_error(ParseFailureMessage(health_reply));
  const std::string_view v(*version);
  // Jobs came with 0.9: "0.M." with M a decimal integer of at least 9 ("0.9" alone is not enough).
  if (v.size() < 3 || v.substr(0, 2) != "0.") return false;
  const std::size_t dot = v.find('.', 2);
  if (dot == std::string_view::npos) return false;
  int minor = 0;
  const auto [ptr, ec] = std::from_chars(v.data() + 2, v.data() + dot, minor);
  return ec == std::errc() && minor >= 9;
}

}  // namespace detail

std::shared_ptr<HttpClient> VarlentaClient::MakeHttpClient() const {
  const auto& p = GetValidatedProperty(proxy);
  return std::make_shared<HttpClient>(GetValidatedProperty(url), p ? std::string_view(*p) : std::string_view());
}

std::string VarlentaClient::Version() const {
  const ReplyBody reply = RunHealthCheck(MakeHttpClient(), GetValidatedProperty(token));
  try {
    return ReadVarlentaClientHealth(reply).version;
  } catch (const std::runtime_error&) {
    throw std::runtime_error(ParseFailureMessage(reply));
  }
}

VarlentaClientResult VarlentaClient::Solve(const Poly& objective, const ConstraintList& constraints) const {
  return SolveImpl(BuildRequest(objective, constraints, false));
}

VarlentaClientResult VarlentaClient::SolveImpl(const JsonText& request) const {
  const auto& dump = GetValidatedProperty(write_request_data);
  if (IsDataFileSet(dump)) WriteJsonDataFile(*dump, request);
  const std::shared_ptr<HttpClient> http = MakeHttpClient();
  bool async = false;
  {
    // The health reply is read only when the timeout asks for a job, and it goes before the
    // solve's reply comes: it would hold its share of the reply budget meanwhile.
    const ReplyBody health = RunHealthCheck(http, GetValidatedProperty(token));
    const auto& timeout = GetValidatedProperty(parameters.timeout);
    const auto& threshold = GetValidatedProperty(async_threshold);
    async = timeout && threshold && *timeout > *threshold && detail::VarlentaEngineTakesJobs(health);
  }
  return async ? SolveAsyncImpl(http, request) : SolveSyncImpl(http, request);
}

VarlentaClientResult VarlentaClient::SolveSyncImpl(const std::shared_ptr<HttpClient>& http,
                                                   const JsonText& request) const {
  const SteadyTime t0 = Now();
  const ReplyBody reply = RunInterruptible(
      [http, body = SharedBody(request), options = PostOptions(GetValidatedProperty(token), compression_)] {
        return http->PostRequest("/solve", body, "application/json", options);
      });
  const double response_time = MillisecondsSince(t0);
  const auto& dump = GetValidatedProperty(write_response_data);
  if (IsDataFileSet(dump)) WriteTextDataFile(*dump, reply);
  VarlentaClientResult r;
  try {
    r = ReadVarlentaClientResult(reply);
  } catch (const std::runtime_error&) {
    throw std::runtime_error(ParseFailureMessage(reply));
  }
  FinishResult(r, parameters, response_time);
  return r;
}

VarlentaClientResult VarlentaClient::SolveAsyncImpl(const std::shared_ptr<HttpClient>& http,
                                                    const JsonText& request) const {
  using Status = VarlentaClientJobStatus;
  const SteadyTime t0 = Now();
  const std::string& key = GetValidatedProperty(token);
  const std::string location = RunInterruptible([http, body = SharedBody(request), options = PostOptions(key, compression_)] {
    const ReplyBody reply = http->PostRequest("/v0/async/solve", body, "application/json", options);
    try {
      VarlentaClientJob job = ReadVarlentaClientJob(reply);
      if (job.location && IsJobLocationPath(*job.location)) return std::move(*job.location);
    } catch (const std::runtime_error&) {
    }
    throw std::runtime_error(ParseFailureMessage(reply));
  });

  // The polling state; the poll task hands E back with its reply.
  const std::int64_t limit = GetValidatedProperty(parameters.timeout)->count();
  SteadyTime start_mark = t0;
  std::int64_t elapsed = 0;
  InterruptibleSleep(kPollIntervalMs);
  for (;;) {
    JobStatusReply reply = RunInterruptibleGet(http, location, GetOptions(key), t0);
    elapsed = static_cast<std::int64_t>(reply.elapsed_ms);
    Status status{};
    try {
      status = static_cast<Status>(ReadJobStatusField(reply.status));
    } catch (const std::bad_optional_access&) {  // an unknown or non-text status
      throw std::runtime_error(ParseFailureMessage(CompactJsonText(reply.text).view()));
    }
    switch (status) {
      case Status::Submitted:
      case Status::Waiting:
        Log(LogLevel::Debug, "async job is waiting to run");
        start_mark = Now();
        InterruptibleSleep(kPollIntervalMs);
        continue;
      case Status::InProgress: {
        // Counted from when the job was last seen waiting; may be negative.
        const std::int64_t remaining = limit - WholeMillisecondsSince(start_mark);
        Log(LogLevel::Debug, Format("async job is running and estimated remaining time is {} ms", remaining));
        InterruptibleRunningWait(static_cast<double>(remaining), static_cast<double>(limit));
        continue;
      }
      case Status::Error: throw std::runtime_error(ReadJobErrorText(reply.text));
      case Status::Completed: break;
    }
    WriteJobReplyDataFile(GetValidatedProperty(write_response_data), reply.text);
    VarlentaClientResult r;
    try {
      r = ReadVarlentaClientResult(reply.text);
    } catch (const std::runtime_error&) {
      throw std::runtime_error(ParseFailureMessage(CompactJsonText(reply.text).view()));
    }
    FinishResult(r, parameters, static_cast<double>(elapsed));
    return r;
  }
}

}  // namespace tessra
