#pragma once
// What the fuzz targets of the services' JSON replies share: the test that a step refuses a
// reply only in the way its caller expects, the test that the readers of a reply's text agree
// with the readers of its document, and the reading of a job poll.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "fuzz_support.hpp"
#include "tessra/client/common/json_parse.hpp"

namespace tessra::fuzz {

/// Runs `step`: true when it returns, false when it throws an `Expected`. Any other exception
/// is a failed check: the caller of the step would pass it on with the wrong kind or text.
template <class Expected, class Step>
bool Succeeds(std::string_view name, Step&& step) {
  try {
    step();
    return true;
  } catch (const Expected&) {
    return false;
  } catch (const std::exception& e) {
    Fail(fmt::format("{} threw {}: {}", name, typeid(e).name(), e.what()));
  }
}

/// What a reader made of a reply: "= " and the record as `read` shows it, or "! ", the
/// exception's type and its text.
template <class Read>
std::string Outcome(Read&& read) {
  try {
    return "= " + read();
  } catch (const std::exception& e) {
    return std::string("! ") + typeid(e).name() + ": " + e.what();
  }
}

/// A failed check unless the two roads of reading (each a step that shows its record as text)
/// agree: the same record, or the same exception type and text.
template <class ByText, class ByDocument>
void SameRoads(std::string_view name, ByText&& by_text, ByDocument&& by_document) {
  const std::string text = Outcome(by_text);
  const std::string document = Outcome(by_document);
  if (text != document) Fail(fmt::format("{}: from the text {}, from the document {}", name, text, document));
}

/// A job poll as the polling loops read it: its document (an object) and first "status" member;
/// empty for a reply that they report unreadable. The scan of the text that the loops make
/// instead must find the same member, and write the reply back as its document does.
struct PollDocument {
  boost::json::value document;
  FirstMember status;
};
inline std::optional<PollDocument> ReadPollDocument(std::string_view reply) {
  PollDocument poll;
  const FirstMember scanned = FindFirstMember(reply, "status");
  if (!Succeeds<JsonReadError>("poll", [&] { poll.document = ParseJson(reply, "status", poll.status); })) {
    if (scanned.kind != FirstMember::Kind::NotJson) Fail("the scan takes for JSON what the parse refuses");
    return std::nullopt;
  }
  if (scanned.kind != poll.status.kind || scanned.text != poll.status.text) Fail("the scan finds another status");
  if (CompactJsonText(reply).view() != WriteJsonText(poll.document, JsonStyle::Compact).view())
    Fail("the reply written back differs from its document's text");
  if (!poll.document.is_object()) return std::nullopt;
  return poll;
}

}  // namespace tessra::fuzz
