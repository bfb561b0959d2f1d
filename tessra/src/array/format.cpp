/*
 * Writes a polynomial array as plain text, as a repr or as LaTeX. PolyArrayText first lays out the
 * whole array, and the mode then decides how that text is wrapped.
 */
#include "tessra/array/format.hpp"

#include "tessra/array/print.hpp"
#include "tessra/runtime/settings.hpp"

namespace tessra {

namespace {

// Continuation lines of the repr stand under the first line's text, after "PolyArray(".
constexpr std::string_view kReprIndent = "\n          ";

}  // namespace

void AppendPolyArray(std::string& out, const PolyArray& a, PolyFormatMode mode) {
  const PrintOptions& options = GlobalPrintOptions;
  const std::uint32_t threshold = mode == PolyFormatMode::Latex ? options.array_latex_threshold : options.array_threshold;
  // Elements are formatted as Text even for LaTeX, because LatexPostProcess converts the finished
  // layout as a whole.
  const std::string text = PolyArrayText(a, ArrayLimitsFor(threshold),
                                         [](const Poly& p) { return FormatPoly(p, PolyFormatMode::Text); });
  if (mode == PolyFormatMode::Repr) {
    out += "PolyArray(";
    for (char c : text) {
      if (c == '\n')
        out += kReprIndent;
      else
        out += c;
    }
    // Closes the repr after the last character, so the bracket follows the text without a line
    // break.
    out += ')';
  } else if (mode == PolyFormatMode::Latex && a.dimension() >= 2) {
    out += "\\begin{aligned}";
    out += LatexPostProcess(text);
    out += "\\end{aligned}";
  } else {
    out += text;
  }
}

std::string FormatPolyArray(const PolyArray& a, PolyFormatMode mode) {
  std::string s;
  AppendPolyArray(s, a, mode);
  return s;
}

}  // namespace tessra
