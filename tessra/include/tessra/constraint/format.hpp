#pragma once
// Text forms of conditions, constraints and constraint lists: "{}" text, "{:r}" repr, "{:l}"
// LaTeX; any other specifier fails with "invalid format". Numbers print with the
// `precision` print option as significant digits; long lists are elided by the list thresholds.

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tessra/constraint/conditional.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/constraint_list.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

enum class TextKind : std::uint8_t { Text, Repr, Latex };

/// The condition's text ("f <= 3", "1 <= f <= 2.5") or LaTeX ("f \le 3") form; Repr is Text.
void FormatConditional(const Conditional& c, TextKind kind, fmt::memory_buffer& out);
/// "label: condition (weight: w)", "Constraint({conditional: ..., weight: w, label: \"...\"})"
/// or the LaTeX form.
void FormatConstraint(const Constraint& k, TextKind kind, fmt::memory_buffer& out);
/// "[a,\n b]", "ConstraintList([a,\n                b])" or a LaTeX array; longer lists than
/// the threshold show the first and last half of it around an ellipsis.
void FormatConstraintList(const ConstraintList& list, TextKind kind, fmt::memory_buffer& out);
/// The text escaped for LaTeX text mode (backslash, # $ % & ~ _ ^ { }).
std::string EscapeLatexText(std::string_view text);

/// The `precision` print option as the formatter's dynamic precision (clamped to INT_MAX, so
/// that printing never fails while a large precision is set).
int PrintPrecision() noexcept;

namespace detail {
/// Parses "", "r" or "l" (anything else: "invalid format").
constexpr const char* ParseTextKind(fmt::format_parse_context& ctx, TextKind& kind) {
  auto it = ctx.begin();
  kind = TextKind::Text;
  if (it != ctx.end() && *it != '}') {
    if (*it == 'r')
      kind = TextKind::Repr;
    else if (*it == 'l')
      kind = TextKind::Latex;
    else
      ThrowInvalidFormat();
    ++it;
  }
  if (it != ctx.end() && *it != '}') ThrowInvalidFormat();
  return it;
}

template <class T, void (*Write)(const T&, TextKind, fmt::memory_buffer&)>
struct TextKindFormatter {
  TextKind kind = TextKind::Text;
  constexpr auto parse(fmt::format_parse_context& ctx) { return ParseTextKind(ctx, kind); }
  template <class Ctx>
  auto format(const T& v, Ctx& ctx) const {
    fmt::memory_buffer buf;
    Write(v, kind, buf);
    return std::copy(buf.begin(), buf.end(), ctx.out());
  }
};
}  // namespace detail

}  // namespace tessra

/// The condition's formatter: each "l" selects LaTeX and each "r" text, the last one winning.
template <>
struct fmt::formatter<tessra::Conditional> {
  tessra::TextKind kind = tessra::TextKind::Text;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    for (; it != ctx.end() && *it != '}'; ++it) {
      if (*it == 'l')
        kind = tessra::TextKind::Latex;
      else if (*it == 'r')
        kind = tessra::TextKind::Text;
      else
        tessra::ThrowInvalidFormat();
    }
    return it;
  }
  template <class Ctx>
  auto format(const tessra::Conditional& c, Ctx& ctx) const {
    fmt::memory_buffer buf;
    tessra::FormatConditional(c, kind, buf);
    return std::copy(buf.begin(), buf.end(), ctx.out());
  }
};

template <>
struct fmt::formatter<tessra::Constraint>
    : tessra::detail::TextKindFormatter<tessra::Constraint, &tessra::FormatConstraint> {};

template <>
struct fmt::formatter<tessra::ConstraintList>
    : tessra::detail::TextKindFormatter<tessra::ConstraintList, &tessra::FormatConstraintList> {};

/// Formats the constraint pointed to.
template <>
struct fmt::formatter<std::shared_ptr<tessra::Constraint>> : fmt::formatter<tessra::Constraint> {
  template <class Ctx>
  auto format(const std::shared_ptr<tessra::Constraint>& p, Ctx& ctx) const {
    return fmt::formatter<tessra::Constraint>::format(*p, ctx);
  }
};
