#pragma once
// The text forms of a polynomial, used by every printer of the system:
//   "{}"   text   2 q_0 q_1 - 3 q_2 + 1
//   "{:r}" repr   Poly(2 q_0 q_1 - 3 q_2 + 1)
//   "{:l}" LaTeX  the text form with " + \cdots" as its ellipsis
// Terms print by descending degree, then by ascending indices, the constant last. Coefficients
// within 1e-10 of +-1 are left out of variable terms; numbers use `precision` significant
// digits. More terms than `poly_threshold` (`poly_latex_threshold` for LaTeX) print as the first
// and last half of the limit around the ellipsis, unless `full_print` is set. The print options
// are read afresh at every call.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tessra/poly/poly.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/variable/variable.hpp"

namespace tessra {

/// The form a polynomial printer writes; other printers parse the same specifiers into it.
enum class PolyFormatMode : std::uint8_t { Text = 0, Repr = 1, Latex = 3 };

/// The printed order of two terms: more indices first; equal counts by their index sequences,
/// compared lexicographically. Total over the distinct keys of one polynomial.
struct PolyTermOrder {
  bool operator()(const Poly::Term& a, const Poly::Term& b) const noexcept;
};

/// Appends the form of p. A mode other than Text, Repr and Latex throws std::runtime_error
/// "invalid format specifier". O(terms log terms) for the sort, O(shown terms) for the text.
void AppendPoly(std::string& out, const Poly& p, PolyFormatMode mode);

/// The form of p as a string.
std::string FormatPoly(const Poly& p, PolyFormatMode mode);

namespace detail {
/// Parses "" (Text), "r" (Repr) or "l" (Latex); anything else fails with "invalid format".
constexpr PolyFormatMode ParsePolyFormatMode(fmt::format_parse_context& ctx) {
  switch (ParseFormatLetter(ctx, "rl")) {
    case 'r': return PolyFormatMode::Repr;
    case 'l': return PolyFormatMode::Latex;
    default: return PolyFormatMode::Text;
  }
}
}  // namespace detail

}  // namespace tessra

template <>
struct fmt::formatter<tessra::Poly> {
  tessra::PolyFormatMode mode = tessra::PolyFormatMode::Text;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    mode = tessra::detail::ParsePolyFormatMode(ctx);
    return ctx.begin();
  }

  /// Writes p in the given mode; printers that parsed their own specifier call this directly.
  template <class OutputIt>
  static OutputIt Render(tessra::PolyFormatMode mode, const tessra::Poly& p, OutputIt out) {
    std::string s;
    tessra::AppendPoly(s, p, mode);
    return std::copy(s.begin(), s.end(), out);
  }

  template <class Ctx>
  auto format(const tessra::Poly& p, Ctx& ctx) const {
    return Render(mode, p, ctx.out());
  }
};
