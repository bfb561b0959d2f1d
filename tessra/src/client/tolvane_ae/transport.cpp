// TolvaneAEClient: the synchronous and the polled road, and the engine version.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tessra/client/common/data_file.hpp"
#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/tolvane_ae/client.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/solve/timing.hpp"

namespace tessra {

namespace {

// What the worker of one exchange owns: everything it touches outlives a caller that was
// interrupted and has gone.
struct Exchange {
  std::shared_ptr<HttpClient> http;
  RequestOptions options;  ///< the token; engine POSTs also the status handler and compression
};

// An unset proxy becomes an empty string. The options hold only the token, which is what the GET
// requests here use; POSTs take theirs from EnginePostOptions.
Exchange MakeExchange(const ClientEndpointSettings& s) {
  Exchange e{std::make_shared<HttpClient>(s.url, s.proxy.value_or(std::string())), {}};
  e.options.token = s.token;
  return e;
}

RequestOptions EnginePostOptions(const ClientEndpointSettings& s) {
  RequestOptions o;
  o.token = s.token;
  o.compress = s.compression;
  o.status_handler = &EngineStatusHandler;
  return o;
}

// The body shared with the worker without a copy.
RequestBody ShareBody(const JsonText& body) { return RequestBody(body.Owner(), body.data(), body.size()); }

// Quoted: a warning is the service's text, of any size and content; the result keeps it whole.
void LogWarnings(const TolvaneAEClientResult& result) {
  for (const std::string& w : result.warnings) Log(LogLevel::Warning, ReplyTextForMessage(w));
}

// Unordered comparisons (NaN) count as not greater.
bool SendsAsync(const std::optional<double>& time_limit, const std::optional<double>& threshold) {
  // Both values must be set, and equality stays synchronous: a limit of 10000 against a threshold
  // of 10000 is not sent as a job, 10001 is.
  return time_limit && threshold && *time_limit > *threshold;
}

// The remaining estimate as the log shows it: truncated toward zero into 32 bits.
std::int32_t TruncatedMilliseconds(double ms) {
  // Only NaN differs from itself. It would pass through trunc and clamp unchanged, and converting
  // it to an integer is undefined.
  if (!(ms == ms)) return 0;
  // The clamp comes before the cast because converting an out-of-range double is undefined: 1234.9
  // gives 1234, -0.7 gives 0 and 3e9 gives 2147483647.
  return static_cast<std::int32_t>(std::clamp(std::trunc(ms), -2147483648.0, 2147483647.0));
}

}  // namespace

// The request file is written before the road is chosen, so it is there even when the exchange
// fails.
TolvaneAEClientResult TolvaneAEClient::SendRequest(const JsonText& body) const {
  if (IsDataFileSet(settings.write_request_data)) WriteJsonDataFile(*settings.write_request_data, body);
  if (SendsAsync(parameters.values.time_limit_ms, settings.async_threshold_ms)) return SolveAsyncImpl(body);
  return SolveSyncImpl(body);
}

TolvaneAEClientResult TolvaneAEClient::SolveSyncImpl(const JsonText& body) const {
  Exchange e = MakeExchange(settings);
  const SteadyTime t0 = Now();
  ReplyBody reply = RunInterruptible(
      [http = e.http, health = std::move(e.options), post = EnginePostOptions(settings), body = ShareBody(body)] {
        // The health reply is dropped; the call matters because an exception from it keeps the
        // solve from being posted. Both calls fall within the measured response time.
        http->GetRequest("/v1/health", health);
        return http->PostRequest("/v1/sync/solve", body, "application/json", post);
      });
  const double response_time = MillisecondsSince(t0);
  // Saved before parsing, so a reply that cannot be read is still on disk for inspection.
  if (IsDataFileSet(settings.write_response_data)) WriteTextDataFile(*settings.write_response_data, reply);
  TolvaneAEClientResult result;
  try {
    result = ReadTolvaneAEClientResult(reply);
    result.response_time = response_time;
    LogWarnings(result);
  } catch (const std::runtime_error&) {
    throw std::runtime_error(ParseFailureMessage(reply));
  }
  return result;
}

// Posts the job, then polls its location until a reply ends the loop by a return or a throw. The
// calling thread keeps the clock marks, while the worker lambda owns its own copies.
TolvaneAEClientResult TolvaneAEClient::SolveAsyncImpl(const JsonText& body) const {
  Exchange e = MakeExchange(settings);
  const SteadyTime start = Now();
  // The options are copied here, not moved as on the synchronous road, because every poll below
  // uses them again.
  std::string location = RunInterruptible(
      [http = e.http, health = e.options, post = EnginePostOptions(settings), body = ShareBody(body)] {
        http->GetRequest("/v1/health", health);
        ReplyBody reply = http->PostRequest("/v1/async/solve", body, "application/json", post);
        std::optional<std::string> location;
        try {
          // A reply that cannot be read leaves location empty, so it ends in the same error as a
          // missing or unacceptable path.
          location = ReadTolvaneAEClientJob(reply).location;
        } catch (const std::exception&) {
        }
        // Only a path of this service is polled; anything else would change what is requested.
        if (!location || !IsJobLocationPath(*location)) throw std::runtime_error(ParseFailureMessage(reply));
        return std::move(*location);
      });

  const double time_limit = parameters.values.time_limit_ms.value_or(10000.0);
  // A short limit shortens the wait too: 300 ms waits 300, 5000 ms waits 1000. The same wait is
  // used between polls while the job is queued.
  const double first_wait = std::min(time_limit, 1000.0);
  SteadyTime running_start = start;
  TolvaneAEClientResult result;
  InterruptibleSleep(first_wait);
  for (;;) {
    JobStatusReply reply = RunInterruptibleGet(e.http, location, e.options, start);
    const TolvaneAEClientJobStatus status = ReadJobStatusField(reply.status);
    switch (status) {
      case TolvaneAEClientJobStatus::Submitted:
      case TolvaneAEClientJobStatus::Waiting:
        Log(LogLevel::Debug, "async job is waiting to run");
        // Moved forward at each waiting reply, so time spent in the queue is not charged against
        // the time limit.
        running_start = Now();
        InterruptibleSleep(first_wait);
        continue;
      case TolvaneAEClientJobStatus::InProgress: {
        // Can be negative: with a limit of 5000 and the last waiting reply 5200 ms ago, it is
        // -200.
        const double remaining = time_limit - MillisecondsSince(running_start);
        Log(LogLevel::Debug, Format("async job is running and estimated remaining time is {} ms",
                                    TruncatedMilliseconds(remaining)));
        InterruptibleRunningWait(remaining, time_limit);
        continue;
      }
      case TolvaneAEClientJobStatus::Error:
        WriteJobReplyDataFile(settings.write_response_data, reply.text);
        throw std::runtime_error(ReadJobErrorText(reply.text));
      case TolvaneAEClientJobStatus::Completed:
        WriteJobReplyDataFile(settings.write_response_data, reply.text);
        try {
          result = ReadTolvaneAEClientResult(reply.text);
        } catch (const std::exception&) {
          throw std::runtime_error(ParseFailureMessage(CompactJsonText(reply.text).view()));
        }
        // Taken from the poll's own elapsed time, so writing the file and parsing the reply do not
        // add to it.
        result.response_time = reply.elapsed_ms;
        LogWarnings(result);
        return result;
    }
    // Reached only by a status that matches no case, since each case above continues the loop,
    // throws or returns.
    WriteJobReplyDataFile(settings.write_response_data, reply.text);
    throw std::runtime_error(Format("Unknown job status: {}", status));
  }
}

std::string TolvaneAEClient::FetchVersion() const {
  Exchange e = MakeExchange(settings);
  ReplyBody reply = RunInterruptible(
      [http = std::move(e.http), options = std::move(e.options)] { return http->GetRequest("/v1/health", options); });
  try {
    return ReadTolvaneAEClientHealth(reply).version;
  } catch (const std::runtime_error&) {
    throw std::runtime_error(ParseFailureMessage(reply));
  }
}

// The cache holds one entry, matched on both url and token, so changing either fetches again. The
// lock is not held during the request: threads that miss together each fetch, and the last to
// finish leaves its entry.
std::string TolvaneAEClient::GetVersion() const {
  VersionCacheEntry key{settings.url, settings.token, {}};
  {
    std::lock_guard lock(version_cache_->mutex);
    const auto& entry = version_cache_->entry;
    if (entry && entry->url == key.url && entry->token == key.token) return entry->version;
  }
  key.version = FetchVersion();
  // Copied out before the key is moved into the cache; afterwards key.version could no longer be
  // relied on.
  std::string version = key.version;
  std::lock_guard lock(version_cache_->mutex);
  version_cache_->entry = std::move(key);
  return version;
}

}  // namespace tessra
