#pragma once
// What the clients of both annealing-engine versions share beyond the client foundation: the job
// status as a named enumeration, the job location check, the text of a failed job, a reply
// written back as JSON text, and the dump file of a final job reply. The dense triangle and the
// largest variable index are the foundation's (common/objective_format.hpp), the job status and its
// reading common/job_status.hpp.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "tessra/client/common/job_status.hpp"
#include "tessra/client/common/objective_format.hpp"
#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

template <>
struct EnumTraits<TolvaneAEClientJobStatus> {
  static constexpr std::string_view name = "TolvaneAEClientJobStatus";
  static constexpr std::string_view py_name = "TolvaneAEClientJobStatus";
  static constexpr std::array<EnumMember<TolvaneAEClientJobStatus>, 5> members{{
      {TolvaneAEClientJobStatus::Submitted, "Submitted"},
      {TolvaneAEClientJobStatus::Waiting, "Waiting"},
      {TolvaneAEClientJobStatus::InProgress, "InProgress"},
      {TolvaneAEClientJobStatus::Error, "Error"},
      {TolvaneAEClientJobStatus::Completed, "Completed"},
  }};
};

/// "Failed to parse JSON response: {}" with an excerpt of the reply (raw, or written back), its
/// controls escaped and its bytes that are no UTF-8 text replaced (ReplyTextForMessage).
std::string ParseFailureMessage(std::string_view reply);

/// Whether a job location from a reply may be polled as a path of the same service: it starts
/// with '/' and holds no control character, blank or DEL. Anything else (a full URL, a text
/// that would change the request line) is refused before any GET.
bool IsJobLocationPath(std::string_view location) noexcept;

/// A value written back as compact JSON text (members in document order). O(size).
std::string JsonValueToText(const boost::json::value& value);

/// The text of a failed job: its root member "error" when that is a string, quoted as messages
/// quote replies (ReplyTextForMessage: a huge one is cut); otherwise throws
/// std::runtime_error "Failed to parse JSON response: {}" with the reply written back.
std::string ReadJobErrorText(const boost::json::value& reply);
/// The same from the text of a reply that is a JSON object: of repeated "error" members the
/// last counts, as in its document; the reply is written back (CompactJsonText) only to fail.
std::string ReadJobErrorText(std::string_view reply);

/// Writes a final job reply (the text of a JSON object), written back as compact JSON text
/// (CompactJsonText), to `path` when it is set; nothing is written back otherwise.
void WriteJobReplyDataFile(const std::optional<std::filesystem::path>& path, std::string_view reply);

}  // namespace tessra
