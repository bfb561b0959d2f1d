/*
 * Turns service replies into error texts, checks job location paths and dumps replies to a data
 * file. The two readers of a failed job's reply, one for a parsed value and one for raw text,
 * follow the same rule: a string under "error" is returned as message text, and a reply without
 * one is thrown as a parse failure that quotes the reply.
 */
#include "tessra/client/engine/common.hpp"

#include <algorithm>
#include <stdexcept>

#include "tessra/client/common/data_file.hpp"
#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/json_read.hpp"
#include "tessra/client/common/json_writer.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

std::string ParseFailureMessage(std::string_view reply) {
  return Format("Failed to parse JSON response: {}", ReplyTextForMessage(reply));
}

bool IsJobLocationPath(std::string_view location) noexcept {
  if (location.empty() || location.front() != '/') return false;
  return std::none_of(location.begin(), location.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test for control
    // characters and blanks. The cast lets them through.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

std::string JsonValueToText(const boost::json::value& value) { return WriteJsonText(value, JsonStyle::Compact).str(); }

std::string ReadJobErrorText(const boost::json::value& reply) {
  if (const boost::json::object* o = reply.if_object())
    if (const boost::json::value* error = o->if_contains("error"))
      if (const boost::json::string* text = error->if_string())
        return ReplyTextForMessage(std::string_view(text->data(), text->size()));
  throw std::runtime_error(ParseFailureMessage(JsonValueToText(reply)));
}

namespace {
// The "error" member of a failed job's reply; null (or absent) reads as no text, as does any
// other kind (a cast failure).
struct JobErrorReply {
  std::optional<std::string> error;
};
}  // namespace

template <>
struct JsonRecord<JobErrorReply> {
  static constexpr std::string_view name = "tessra::JobErrorReply";
  static constexpr auto fields = std::to_array({JsonMember<&JobErrorReply::error>("error")});
};

std::string ReadJobErrorText(std::string_view reply) {
  std::optional<std::string> error;
  try {
    // A cast failure leaves the text unset and so ends in the same throw as a missing member.
    // Exceptions of other types pass to the caller.
    error = ReadJsonText<JobErrorReply>(reply).error;
  } catch (const JsonCastError&) {
  }
  if (!error) throw std::runtime_error(ParseFailureMessage(CompactJsonText(reply).view()));
  return ReplyTextForMessage(*error);
}

void WriteJobReplyDataFile(const std::optional<std::filesystem::path>& path, std::string_view reply) {
  // The reply is compacted after the path check, so an unset path costs no work.
  if (IsDataFileSet(path)) WriteJsonDataFile(*path, CompactJsonText(reply));
}

}  // namespace tessra
