#pragma once
// The real value of a JSON number as both reply parsers store it: the nearest double of its
// text. Boost.JSON 1.81 multiplies the decimal mantissa by a power of ten, which misses the
// nearest double by an ulp for about one real in five (the 17-digit texts that every writer
// of shortest round-trip digits sends among them) and can overflow to infinity near the
// largest double; std::from_chars rounds correctly.

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

namespace tessra::detail {

/// Collects the text of one number, which a parser fed in pieces may hand over in parts.
class JsonNumberText {
 public:
  void Part(std::string_view s) { parts_.append(s.data(), s.size()); }
  /// Integers end a number too: forget its parts.
  void Clear() noexcept { parts_.clear(); }
  /// Replaces `value` (the parser's own conversion of the number ending with `last`) by the
  /// nearest double of the text; false when the text lies beyond the range of a double. A
  /// text below half the smallest subnormal reads as a zero of its sign.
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
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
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

}  // namespace tessra::detail
