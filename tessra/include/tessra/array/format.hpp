#pragma once
// The text forms of a polynomial array, under the process-wide print options:
//   "{}"   text   [[q_0, q_1],
//                  [q_2, q_3]]
//   "{:r}" repr   the text inside "PolyArray(...)", continuation lines indented under it
//   "{:l}" LaTeX  arrays of two or more axes as aligned matrix rows; others as the text
// Every element is written in the polynomial text form, whatever the array's form.

#include <string>

#include <fmt/format.h>

#include "tessra/array/poly_array.hpp"
#include "tessra/poly/format.hpp"

namespace tessra {

/// Appends the form of a. Only the shown elements are formatted.
void AppendPolyArray(std::string& out, const PolyArray& a, PolyFormatMode mode);
/// The form of a as a string.
std::string FormatPolyArray(const PolyArray& a, PolyFormatMode mode);

}  // namespace tessra

namespace tessra::detail {
/// A formatter of the polynomial specifiers ("", "r", "l") over Append(out, value, mode).
template <class T, void (*Append)(std::string&, const T&, PolyFormatMode)>
struct PolyModeFormatter {
  PolyFormatMode mode = PolyFormatMode::Text;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    mode = ParsePolyFormatMode(ctx);
    return ctx.begin();
  }
  template <class Ctx>
  auto format(const T& value, Ctx& ctx) const {
    std::string s;
    Append(s, value, mode);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};
}  // namespace tessra::detail

template <>
struct fmt::formatter<tessra::PolyArray>
    : tessra::detail::PolyModeFormatter<tessra::PolyArray, tessra::AppendPolyArray> {};
