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
#include <string>
#include <string_view>
#include <system_error>

#include <boost/json/basic_parser_impl.hpp>

#include "tessra/client/common/json_parse.hpp"

namespace tessra {

/// Parses `text` as ParseJson does (standard JSON only, 256 levels at most, one document and
/// nothing after it) and hands every event to `events`. Events has those member functions of a
/// Boost.JSON parser handler that it wants; a missing one takes its event and goes on:
///   on_document_begin(ec), on_document_end(ec), on_object_begin(ec), on_object_end(n, ec),
///   on_array_begin(ec), on_array_end(n, ec), on_key_part(s, n, ec), on_key(s, n, ec),
///   on_string_part(s, n, ec), on_string(s, n, ec), on_number_part(s, ec), on_int64(i, s, ec),
///   on_uint64(u, s, ec), on_double(d, s, ec), on_bool(b, ec), on_null(ec)
/// (s a boost::json::string_view, ec a boost::json::error_code&). One that returns false ends
/// the parse with the error it set. on_double gets the nearest double of the real's text (one
/// too small for a subnormal as a zero of its sign); a number beyond the range of a double
/// never reaches it: the parse ends there. Throws JsonReadError "read JSON error: {}" for text that is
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

/// The text of one real, which a parser fed in pieces may hand over in parts, and its nearest
/// double. Boost.JSON 1.81 multiplies the decimal mantissa by a power of ten, which misses the
/// nearest double by an ulp for about one real in five (17-digit shortest round-trip texts
/// among them) and reads 0e400 as 0 times infinity; std::from_chars rounds correctly.
class JsonRealText {
 public:
  void Part(std::string_view s) { parts_.append(s.data(), s.size()); }
  /// An integer ends a number too.
  void Clear() noexcept { parts_.clear(); }
  /// Replaces `value`, the parser's own reading of the real ending with `last`, by the nearest
  /// double of its text; false when the text lies beyond the range of a double.
  bool Nearest(std::string_view last, double& value) {
    if (parts_.empty()) return NearestOf(last, value);
    parts_.append(last.data(), last.size());
    const bool read = NearestOf(parts_, value);
    parts_.clear();
    return read;
  }

 private:
  static bool NearestOf(std::string_view text, double& value) {
    double d = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc()) {
      value = d;
      return true;
    }
    if (ec == std::errc::result_out_of_range) {
      // Overflow or underflow: the parser's own value, within a few ulps, tells which.
      if (!(std::fabs(value) < 1.0)) return false;
      value = text.front() == '-' ? -0.0 : 0.0;
      return true;
    }
    return std::isfinite(value);  // no text of the JSON grammar gets here
  }

  std::string parts_;
};

/// The parser's handler around the caller's events: the size limits, the nearest double and
/// the overflow check of reals, and the events the caller leaves out.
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
    real_.Part(std::string_view(s.data(), s.size()));
    if constexpr (requires { e_.on_number_part(s, ec); }) return e_.on_number_part(s, ec);
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code& ec) {
    real_.Clear();
    if constexpr (requires { e_.on_int64(i, s, ec); }) return e_.on_int64(i, s, ec);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view s, error_code& ec) {
    real_.Clear();
    if constexpr (requires { e_.on_uint64(u, s, ec); }) return e_.on_uint64(u, s, ec);
    return true;
  }
  bool on_double(double d, string_view s, error_code& ec) {
    if (!real_.Nearest(std::string_view(s.data(), s.size()), d)) {
      overflow_ = true;
      ec = boost::json::error::exponent_overflow;
      return false;
    }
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
  JsonRealText real_;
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
