/*
 * Fetches a reply over HTTP and maps its root "status" member to a job status. The GET keeps only
 * the raw member beside the body, so an unknown status throws when ReadJobStatusField is called on
 * it, not during the fetch.
 */
#include "tessra/client/common/job_status.hpp"

#include <stdexcept>

#include "tessra/client/common/interruptible.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

// The match is exact and case-sensitive: "completed" gives nullopt.
std::optional<TolvaneAEClientJobStatus> JobStatusFromString(std::string_view text) noexcept {
  using S = TolvaneAEClientJobStatus;
  if (text == "Submitted") return S::Submitted;
  if (text == "Waiting") return S::Waiting;
  if (text == "InProgress") return S::InProgress;
  if (text == "Error") return S::Error;
  if (text == "Completed") return S::Completed;
  return std::nullopt;
}

UnknownJobStatus::UnknownJobStatus(std::string_view shown)
    : message_(Format("Unknown job status: {}", ReplyTextForMessage(shown))) {}

TolvaneAEClientJobStatus ReadJobStatusField(const FirstMember& status) {
  switch (status.kind) {
    case FirstMember::Kind::String:
      if (auto s = JobStatusFromString(status.text)) return *s;
      throw UnknownJobStatus(status.text);
    case FirstMember::Kind::Other:
      throw UnknownJobStatus(status.text);
    // An absent status counts as completed, but a present null does not: {} returns Completed,
    // while {"status": null} arrives as Other with text "null" and throws.
    case FirstMember::Kind::NotJson:
    case FirstMember::Kind::NotAnObject:
    case FirstMember::Kind::Missing:
      break;
  }
  return TolvaneAEClientJobStatus::Completed;
}

TolvaneAEClientJobStatus ReadJobStatusField(std::string_view reply) {
  return ReadJobStatusField(FindFirstMember(reply, "status"));
}

JobStatusReply RunInterruptibleGet(std::shared_ptr<HttpClient> client, std::string path, RequestOptions options,
                                   SteadyTime start) {
  // The closure owns its captures because an interrupted wait detaches the worker, which may still
  // be using them after the caller has unwound.
  return RunInterruptible([client = std::move(client), path = std::move(path), options = std::move(options), start] {
    ReplyBody body = client->GetRequest(path, options);
    JobStatusReply reply;
    // Taken before the body is parsed, so parsing time is not counted.
    reply.elapsed_ms = MillisecondsSince(start);
    reply.status = FindFirstMember(body, "status");
    if (reply.status.kind == FirstMember::Kind::NotJson || reply.status.kind == FirstMember::Kind::NotAnObject)
      throw std::runtime_error(Format("Failed to parse JSON response: {}", ReplyTextForMessage(body)));
    reply.text = std::move(body);
    return reply;
  });
}

}  // namespace tessra
