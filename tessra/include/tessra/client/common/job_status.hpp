#pragma once
// What the job-polling loops of the annealing-engine clients share: the interruptible GET of a
// job-status reply and the reading of the job's status from it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/solve/timing.hpp"

namespace tessra {

/// The status of an engine job.
enum class TolvaneAEClientJobStatus : std::int32_t { Submitted = 0, Waiting = 1, InProgress = 2, Error = 3, Completed = 4 };

/// The status named exactly (case-sensitive) by `text`, if any.
std::optional<TolvaneAEClientJobStatus> JobStatusFromString(std::string_view text) noexcept;

/// A "status" member that names no job status: "Unknown job status: {}" with the value.
class UnknownJobStatus : public std::bad_optional_access {
 public:
  explicit UnknownJobStatus(std::string_view shown);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

/// The status from the first root member "status": its text must name a status (else
/// UnknownJobStatus); a document without one, or whose root is no object, is Completed.
TolvaneAEClientJobStatus ReadJobStatusField(const FirstMember& status);
/// The same, scanning a reply text.
TolvaneAEClientJobStatus ReadJobStatusField(std::string_view reply);

/// A job-status reply: its text (a JSON object; the readers take what they need from it) with
/// its share of the reply budget, its first "status" member and the milliseconds from the
/// caller's start to the end of the GET.
struct JobStatusReply {
  ReplyBody text;
  FirstMember status;
  double elapsed_ms = 0.0;
};

/// One interruptible GET of `path` with retries (RunInterruptible; the worker owns the client,
/// the path and the options), checked in one pass of the parser that builds nothing. A body that
/// is no JSON object throws std::runtime_error "Failed to parse JSON response: {}" with the
/// body; errors of the GET pass unchanged.
JobStatusReply RunInterruptibleGet(std::shared_ptr<HttpClient> client, std::string path, RequestOptions options,
                                   SteadyTime start);

}  // namespace tessra
