/*
 * Renders conditions, constraints and constraint lists as plain text, a representation string or
 * LaTeX, appending to a buffer the caller owns. A list formats its elements through the constraint
 * format specifiers, and a constraint formats its condition the same way. Precision and list
 * length limits come from the global print options, read at each call.
 */
#include "tessra/constraint/format.hpp"

#include <algorithm>
#include <climits>
#include <iterator>

#include "tessra/poly/format.hpp"
#include "tessra/runtime/settings.hpp"

namespace tessra {
namespace {

struct ListLayout {
  std::string_view opening, separator, ellipsis, closing, element;
};

// Indexed by the numeric value of TextKind, so the rows must keep the order of that enumeration.
// The last field is the format string applied to each element.
constexpr ListLayout kListLayouts[] = {
    {"[", ",\n ", "...", "]", "{}"},
    {"ConstraintList([", ",\n                ", "...", "])", "{:r}"},
    {"\\begin{array}{l}", "\\\\", "\\vdots", "\\end{array}", "{:l}"},
};

}  // namespace

int PrintPrecision() noexcept {
  // The option is unsigned, so it is capped before the cast to keep the precision from turning
  // negative.
  return static_cast<int>(std::min<std::uint32_t>(GlobalPrintOptions.precision, INT_MAX));
}

void FormatConditional(const Conditional& c, TextKind kind, fmt::memory_buffer& out) {
  using Op = Conditional::Operator;
  // Both tables are indexed by the operator's numeric value and must follow the enumeration's
  // order. BW has no entry, because it is written and returned before the lookup.
  static constexpr std::string_view kText[] = {"==", "<=", ">=", "<", ">"};
  static constexpr std::string_view kLatex[] = {"=", "\\le", "\\ge", "\\lt", "\\gt"};
  const int precision = PrintPrecision();
  auto it = std::back_inserter(out);
  const bool latex = kind == TextKind::Latex;
  if (c.op == Op::BW) {
    if (latex)
      fmt::format_to(it, "{:.{}} {} {:l} {} {:.{}}", c.leftmost, precision, "\\le", c.lhs, "\\le", c.right, precision);
    else
      fmt::format_to(it, "{:.{}} {} {} {} {:.{}}", c.leftmost, precision, "<=", c.lhs, "<=", c.right, precision);
    return;
  }
  const auto code = static_cast<std::size_t>(c.op);
  if (code >= std::size(kText)) return;  // no such operator: nothing is written
  if (latex)
    fmt::format_to(it, "{:l} {} {:.{}}", c.lhs, kLatex[code], c.right, precision);
  else
    fmt::format_to(it, "{} {} {:.{}}", c.lhs, kText[code], c.right, precision);
}

std::string EscapeLatexText(std::string_view text) {
  // The backslash has to come first: after '#', its pass would also replace the backslash in an
  // inserted "\#". The replacements contain no braces, so the last two passes touch just the
  // braces of the input.
  static constexpr std::pair<char, std::string_view> kPasses[] = {
      {'\\', "\\textbackslash"}, {'#', "\\#"}, {'$', "\\$"},  {'%', "\\%"},
      {'&', "\\&"},              {'~', "\\textasciitilde"}, {'_', "\\_"},
      {'^', "\\textasciicircum"}, {'{', "\\{"}, {'}', "\\}"},
  };
  std::string s(text);
  // One pass per character; each pass resumes after the text it inserted, so the backslashes
  // that later passes insert are never escaped again.
  for (const auto& [ch, replacement] : kPasses) {
    for (std::size_t pos = s.find(ch); pos != std::string::npos; pos = s.find(ch, pos)) {
      s.replace(pos, 1, replacement);
      pos += replacement.size();
    }
  }
  return s;
}

void FormatConstraint(const Constraint& k, TextKind kind, fmt::memory_buffer& out) {
  const int precision = PrintPrecision();
  auto it = std::back_inserter(out);
  switch (kind) {
    case TextKind::Text:
      // The colon appears only with a label. The precision follows its number in the arguments,
      // because the nested braces take the next one.
      fmt::format_to(it, "{}{}{} (weight: {:.{}})", k.Label(), k.Label().empty() ? "" : ": ", k.Condition(),
                     k.Weight(), precision);
      break;
    case TextKind::Repr:
      fmt::format_to(it, "Constraint({{conditional: {}, weight: {:.{}}, label: \"{}\"}})", k.Condition(), k.Weight(),
                     precision, k.Label());
      break;
    case TextKind::Latex:
      if (!k.Label().empty()) fmt::format_to(it, "\\text{{{}}}\\colon\\ ", EscapeLatexText(k.Label()));
      fmt::format_to(it, "{:l}\\ (\\text{{weight}}\\colon\\ {:.{}})", k.Condition(), k.Weight(), precision);
      break;
  }
}

void FormatConstraintList(const ConstraintList& list, TextKind kind, fmt::memory_buffer& out) {
  const ListLayout& layout = kListLayouts[static_cast<std::size_t>(kind)];
  const auto& options = GlobalPrintOptions;
  const std::uint64_t limit =
      options.full_print ? UINT64_MAX
                         : (kind == TextKind::Latex ? options.constraintlist_latex_threshold
                                                    : options.constraintlist_threshold);
  // At least one element is shown at each end, even for a limit of 0 or 1.
  const std::uint64_t half = std::max<std::uint64_t>(limit / 2, 1);
  const std::uint64_t n = list.size();
  auto it = std::back_inserter(out);
  // The iterator and out.append write to the same buffer, so elements and separators come out in
  // call order.
  const auto element = [&](std::size_t i) { fmt::format_to(it, fmt::runtime(layout.element), *list[i]); };
  const auto separator = [&] { out.append(layout.separator); };

  out.append(layout.opening);
  // The second test keeps head and tail from overlapping. Limit 5 with six entries shows 0, 1, the
  // ellipsis, 4 and 5; limit 1 with two entries has half = 1 and prints both in full.
  if (n > limit && n > 2 * half) {
    for (std::size_t i = 0; i < half; ++i) {
      if (i > 0) separator();
      element(i);
    }
    separator();
    out.append(layout.ellipsis);
    for (std::size_t i = n - half; i < n; ++i) {
      separator();
      element(i);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) separator();
      element(i);
    }
  }
  out.append(layout.closing);
}

}  // namespace tessra
