#pragma once
// Reading the JSON replies of the web services: standard JSON (no comments, no trailing
// commas, valid UTF-8) into a Boost.JSON value, a scan that finds the FIRST member of a name in
// the root object (Boost.JSON's document keeps the last of duplicate members), and a reply
// written back as compact text without its document.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "tessra/client/common/json_writer.hpp"

namespace tessra {

/// A reply that is not JSON: "read JSON error: {}" with the reason.
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// What the root object of a document holds first under one key.
struct FirstMember {
  enum class Kind : std::uint8_t {
    NotJson,      ///< the text is no JSON document
    NotAnObject,  ///< the root is no object
    Missing,      ///< the root object has no member of that name
    String,       ///< the first such member is a string: `text` holds it decoded
    Other,        ///< the first such member is another kind: `text` shows it (a scalar as written, "{...}", "[...]")
  };
  Kind kind = Kind::NotJson;
  std::string text;
};

/// Parses a reply into a value on the default memory resource; O(length), as fast as
/// boost::json::parse but for a second conversion of each real. A real reads as the nearest double of its text (one too small for a
/// subnormal as a zero of its sign). A number outside the range of a double, invalid JSON or
/// nesting deeper than 256 levels throws JsonReadError.
boost::json::value ParseJson(std::string_view text);
/// The same, noting in `first` the first root member named `key` during the one pass.
boost::json::value ParseJson(std::string_view text, std::string_view key, FirstMember& first);
/// Finds the first root member named `key` without building a document; never throws for bad
/// input (kind NotJson). O(length).
FirstMember FindFirstMember(std::string_view text, std::string_view key);
/// The document of `text` written back as compact JSON text: what WriteJsonText(ParseJson(text),
/// JsonStyle::Compact) gives, written from the parse events. Only a text whose objects repeat a
/// key (the document holds one member of those, where the key first occurred) builds the
/// document. JsonReadError for text that is no JSON. O(length).
JsonText CompactJsonText(std::string_view text);

}  // namespace tessra
