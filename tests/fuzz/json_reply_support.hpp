#pragma once
// What the fuzz targets of the services' JSON replies share: the test that a step refuses a
// reply only in the way its caller expects, and the reading of a job poll.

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

/// A job poll as the polling loops read it: its document (an object) and first "status" member;
/// empty for a reply that they report unreadable.
struct PollDocument {
  boost::json::value document;
  FirstMember status;
};
inline std::optional<PollDocument> ReadPollDocument(std::string_view reply) {
  PollDocument poll;
  if (!Succeeds<JsonReadError>("poll", [&] { poll.document = ParseJson(reply, "status", poll.status); }) ||
      !poll.document.is_object())
    return std::nullopt;
  return poll;
}

}  // namespace tessra::fuzz
