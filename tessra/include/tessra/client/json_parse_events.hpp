#pragma once
// The event-driven entry of the reply parse (json_parse.hpp): one pass over a reply text by the
// rules of ParseJson whose events go to a reader of the caller's, for replies taken apart
// without building a document. It brings in the parser's implementation, so only the units that
// read this way include it.
//
//   struct Counter {
//     std::size_t numbers = 0;
//     bool on_double(double, boost::json::string_view, boost::json::error_code&) { ++numbers; return true; }
//   };
//   Counter c;
//   ParseJsonEvents(reply, c);  // JsonReadError when the reply is no JSON

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/json/basic_parser_impl.hpp>

#include "tessra/client/json_parse.hpp"

namespace tessra {

/// Parses `text` as ParseJson does (standard JSON only, 256 levels at most, one document and
/// nothing after it) and hands every event to `events`. Events has those member functions of a
/// Boost.JSON parser handler that it wants; a missing one takes its event and goes on:
///   on_document_begin(ec), on_document_end(ec), on_object_begin(ec), on_object_end(n, ec),
///   on_array_begin(ec), on_array_end(n, ec), on_key_part(s, n, ec), on_key(s, n, ec),
///   on_string_part(s, n, ec), on_string(s, n, ec), on_number_part(s, ec), on_int64(i, s, ec),
///   on_uint64(u, s, ec), on_double(d, s, ec), on_bool(b, ec), on_null(ec)
/// (s a boost::json::string_view, ec a boost::json::error_code&). One that returns false ends
/// the parse with the error it set. A number beyond the range of a double never reaches
/// on_double: the parse ends there. Throws JsonReadError "read JSON error: {}" for text that is
/// no JSON document ("number out of range" for such a number). O(length).
template <class Events>
void ParseJsonEvents(std::string_view text, Events& events);

// ---------------------------------------------------------------------------------------------

namespace detail {

/// The options of every reply parse: no comments, no trailing commas, valid UTF-8 only, 256
/// levels at most (replies nest a few; the limit keeps a hostile reply from exhausting the
/// stack when a document is destroyed).
boost::json::parse_options StrictJsonParseOptions() noexcept;
/// JsonReadError "read JSON error: {}": "number out of range" when a number overflowed, else
/// the parser's message of `ec`.
[[noreturn]] void ThrowJsonReadError(const boost::json::error_code& ec, bool number_overflow);

/// The parser's handler around the caller's events: the size limits, the overflow check of
/// reals, and the events the caller leaves out.
template <class Events>
class StrictJsonHandler {
 public:
  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit StrictJsonHandler(Events& events) noexcept : e_(events) {}
  bool Overflowed() const noexcept { return overflow_; }

  bool on_document_begin(error_code& ec) {
    if constexpr (requires { e_.on_document_begin(ec); }) return e_.on_document_begin(ec);
    return true;
  }
  bool on_document_end(error_code& ec) {
    if constexpr (requires { e_.on_document_end(ec); }) return e_.on_document_end(ec);
    return true;
  }
  bool on_object_begin(error_code& ec) {
    if constexpr (requires { e_.on_object_begin(ec); }) return e_.on_object_begin(ec);
    return true;
  }
  bool on_object_end(std::size_t n, error_code& ec) {
    if constexpr (requires { e_.on_object_end(n, ec); }) return e_.on_object_end(n, ec);
    return true;
  }
  bool on_array_begin(error_code& ec) {
    if constexpr (requires { e_.on_array_begin(ec); }) return e_.on_array_begin(ec);
    return true;
  }
  bool on_array_end(std::size_t n, error_code& ec) {
    if constexpr (requires { e_.on_array_end(n, ec); }) return e_.on_array_end(n, ec);
    return true;
  }
  bool on_key_part(string_view s, std::size_t n, error_code& ec) {
    if constexpr (requires { e_.on_key_part(s, n, ec); }) return e_.on_key_part(s, n, ec);
    return true;
  }
  bool on_key(string_view s, std::size_t n, error_code& ec) {
    if constexpr (requires { e_.on_key(s, n, ec); }) return e_.on_key(s, n, ec);
    return true;
  }
  bool on_string_part(string_view s, std::size_t n, error_code& ec) {
    if constexpr (requires { e_.on_string_part(s, n, ec); }) return e_.on_string_part(s, n, ec);
    return true;
  }
  bool on_string(string_view s, std::size_t n, error_code& ec) {
    if constexpr (requires { e_.on_string(s, n, ec); }) return e_.on_string(s, n, ec);
    return true;
  }
  bool on_number_part(string_view s, error_code& ec) {
    if constexpr (requires { e_.on_number_part(s, ec); }) return e_.on_number_part(s, ec);
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code& ec) {
    if constexpr (requires { e_.on_int64(i, s, ec); }) return e_.on_int64(i, s, ec);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view s, error_code& ec) {
    if constexpr (requires { e_.on_uint64(u, s, ec); }) return e_.on_uint64(u, s, ec);
    return true;
  }
  bool on_double(double d, string_view s, error_code& ec) {
    // The parser reads a real beyond the range as infinity.
    if (!std::isfinite(d)) {
      overflow_ = true;
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    // The parser's own conversion may miss the nearest double by a unit in the last place
    // (long mantissas, large or small exponents): the number's text is read again exactly.
    // The whole text goes to the parser in one piece, so `s` is the whole number.
    double exact = 0.0;
    const auto [end, bad] = std::from_chars(s.data(), s.data() + s.size(), exact);
    if (bad == std::errc() && end == s.data() + s.size()) d = exact;
    if constexpr (requires { e_.on_double(d, s, ec); }) return e_.on_double(d, s, ec);
    return true;
  }
  bool on_bool(bool b, error_code& ec) {
    if constexpr (requires { e_.on_bool(b, ec); }) return e_.on_bool(b, ec);
    return true;
  }
  bool on_null(error_code& ec) {
    if constexpr (requires { e_.on_null(ec); }) return e_.on_null(ec);
    return true;
  }
  // Comments are refused by the options before they reach a handler.
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  Events& e_;
  bool overflow_ = false;
};

}  // namespace detail

template <class Events>
void ParseJsonEvents(std::string_view text, Events& events) {
  boost::json::basic_parser<detail::StrictJsonHandler<Events>> p(detail::StrictJsonParseOptions(), events);
  boost::json::error_code ec;
  const std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && n < text.size()) ec = boost::json::error::extra_data;
  if (ec) detail::ThrowJsonReadError(ec, p.handler().Overflowed());
}

}  // namespace tessra
