/*
 * Renders arrays of polynomials or numbers as nested bracketed text and rewrites such text as
 * LaTeX matrices. A walk over the shown positions collects one text per element, last axis
 * fastest; Layout then takes the texts in the same order while it writes brackets, commas and line
 * breaks. The walk and Layout each work out the shown items from the shape and the limits, so both
 * must be given the same ones, or the texts no longer match their places.
 */
#include "tessra/array/print.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ios>
#include <sstream>

#include "tessra/runtime/settings.hpp"

namespace tessra {

namespace {

constexpr std::size_t kLineWidth = 75;
constexpr std::size_t kMaxAlignedWidth = 20;

// Whether an axis of extent m shows only its edges, and how many items it shows.
std::size_t ShownCount(std::size_t m, std::size_t edge) { return edge != 0 && m > 2 * edge ? 2 * edge : m; }

// Recurses one axis per level, adding up the offset. Rank 0 is a leaf at once, so f then runs once
// with the starting offset.
void VisitShown(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, std::size_t edge,
                std::size_t axis, std::ptrdiff_t offset, const std::function<void(std::ptrdiff_t)>& f) {
  if (axis == shape.size()) {
    f(offset);
    return;
  }
  const std::size_t m = shape[axis];
  const std::size_t shown = ShownCount(m, edge);
  for (std::size_t j = 0; j < shown; ++j) {
    // With m = 10 and edge = 3 six items are shown: j = 0..2 stay as they are and j = 3..5 map to
    // 10 - 6 + j = 7..9.
    const std::size_t i = shown < m && j >= edge ? m - shown + j : j;
    VisitShown(shape, strides, edge, axis + 1, offset + static_cast<std::ptrdiff_t>(i) * strides[axis], f);
  }
}

// Holds only spans, so shape and texts must outlive it. Write works once per object because it
// moves the text out, and the shape needs at least one axis, since Axis reads an extent first.
class Layout {
 public:
  Layout(std::span<const std::size_t> shape, std::span<const std::string> texts, std::size_t width, std::size_t edge)
      : shape_(shape), texts_(texts), per_line_(kLineWidth / (width + 2)), edge_(edge) {}

  std::string Write() {
    Axis(0, 1);
    return std::move(out_);
  }

 private:
  // level is the number of brackets open once this one is written, so an indentation of that many
  // spaces puts a continued line under the first item.
  void Axis(std::size_t axis, std::size_t level) {
    const std::size_t m = shape_[axis];
    const std::size_t shown = ShownCount(m, edge_);
    const bool summarised = shown < m;
    const std::string indent(level, ' ');
    out_ += '[';
    if (axis + 1 == shape_.size()) {
      std::size_t on_line = 0;
      for (std::size_t j = 0; j < shown; ++j) {
        if (per_line_ != 0 && on_line >= per_line_) {
          out_ += '\n';
          out_ += indent;
          on_line = 0;
        }
        out_ += texts_[next_++];
        ++on_line;
        if (j + 1 == shown) break;
        out_ += ',';
        const bool full = per_line_ != 0 && on_line >= per_line_;
        if (!full) out_ += ' ';
        if (summarised && j + 1 == edge_) {
          if (!full) {
            out_ += "..., ";
          } else {
            // The ellipsis still goes on the full line and breaks it here; clearing on_line keeps
            // the next item from breaking it again.
            out_ += " ...,\n";
            out_ += indent;
            on_line = 0;
          }
        }
      }
    } else {
      for (std::size_t j = 0; j < shown; ++j) {
        Axis(axis + 1, level + 1);
        if (j + 1 == shown) break;
        out_ += ",\n";
        out_ += indent;
        if (summarised && j + 1 == edge_) {
          out_ += "...,\n";
          out_ += indent;
        }
      }
    }
    out_ += ']';
  }

  std::span<const std::size_t> shape_;
  std::span<const std::string> texts_;
  std::size_t per_line_;
  std::size_t edge_;
  std::size_t next_ = 0;
  std::string out_;
};

// Edge 0 means that nothing is left out. The compare is strict, so an array of exactly threshold
// elements is shown whole.
std::size_t EdgeFor(std::span<const std::size_t> shape, const ArrayPrintLimits& limits) {
  std::size_t size = 1;
  for (std::size_t e : shape) size *= e;
  return size > limits.threshold ? limits.edge_items : 0;
}

}  // namespace

ArrayPrintLimits ArrayLimitsFor(std::uint32_t threshold_option) {
  const auto t = static_cast<std::size_t>(ArrayPrintThreshold(threshold_option));
  // At least one edge item is kept, since edge 0 would switch summarising off: t = 7 gives 3 edge
  // items and t = 1 gives 1.
  return ArrayPrintLimits{t == 0 ? kDefaultArrayPrintLimits.threshold : t, std::max<std::size_t>(t / 2, 1)};
}

void ForEachShownElement(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                         const ArrayPrintLimits& limits, const std::function<void(std::ptrdiff_t)>& f) {
  for (std::size_t e : shape)
    if (e == 0) return;
  VisitShown(shape, strides, EdgeFor(shape, limits), 0, 0, f);
}

std::string LayoutArrayText(std::span<const std::size_t> shape, std::span<const std::string> texts,
                            std::size_t element_width, const ArrayPrintLimits& limits) {
  for (std::size_t e : shape)
    if (e == 0) return "[]";
  if (shape.empty()) return texts.empty() ? std::string() : texts[0];
  return Layout(shape, texts, element_width, EdgeFor(shape, limits)).Write();
}

// Pads on the left. When the widest text exceeds kMaxAlignedWidth nothing is padded, and the
// returned 0 makes Layout wrap after 75 / 2 = 37 items.
std::size_t AlignElementTexts(std::vector<std::string>& texts) {
  std::size_t width = 0;
  for (const auto& t : texts) width = std::max(width, t.size());
  if (width > kMaxAlignedWidth) return 0;
  for (auto& t : texts)
    if (t.size() < width) t.insert(0, width - t.size(), ' ');
  return width;
}

std::string PolyArrayText(const PolyArray& a, const ArrayPrintLimits& limits,
                          const std::function<std::string(const Poly&)>& element_text) {
  const std::span<const std::size_t> shape(a.shape());
  std::vector<std::string> texts;
  ForEachShownElement(shape, std::span<const std::ptrdiff_t>(a.strides()), limits,
                      [&](std::ptrdiff_t offset) { texts.push_back(element_text(a.data()[offset])); });
  const std::size_t width = AlignElementTexts(texts);
  return LayoutArrayText(shape, texts, width, limits);
}

// The number printer: every value shares one width; fixed notation with the fewest decimals (up
// to the precision) that show every value exactly, or exponent notation when a magnitude is
// below 1e-4 or at least 1e7.
NumberTexts FormatNumbers(std::span<const double> values, std::streamsize precision) {
  bool scientific = false, large_exponent = false;
  std::streamsize required = 0;
  double max = 0;
  for (double v : values) {
    if (v == 0 || std::isinf(v) || std::isnan(v)) continue;
    if (!scientific || !large_exponent) {
      // For values from 1 up this is the number of digits before the dot: 9999999 gives 1 + 6 = 7
      // and stays fixed, 10000000 gives 8 and turns scientific on.
      const int exponent = 1 + static_cast<int>(std::log10(std::abs(v)));
      if (exponent <= -5 || exponent > 7) {
        scientific = true;
        required = precision;
        if (exponent <= -100 || exponent >= 100) large_exponent = true;
      }
    }
    max = std::max(max, std::abs(v));
    // 1.25 needs 2 decimals: 1.25 and 12.5 are not whole, 125 is. The search may run past
    // precision; the min below cuts it back.
    if (required < precision)
      while (std::floor(v * std::pow(10, required)) != v * std::pow(10, required)) ++required;
  }
  precision = std::min(required, precision);
  std::streamsize width;
  if (scientific) {
    width = precision + 7 + (large_exponent ? 1 : 0);  // sign, digit, dot, "e+00"
  } else {
    std::streamsize decimals = 1;
    if (std::floor(max) != 0) decimals += static_cast<std::streamsize>(std::log10(std::floor(max)));
    width = 2 + decimals + precision;  // sign and dot
  }
  // Without decimals the stream writes no dot, so its field is one narrower; the fixed branch
  // appends the dot afterwards.
  if (required == 0) --width;

  NumberTexts out;
  out.width = static_cast<std::size_t>(std::max<std::streamsize>(width, 0));
  out.texts.reserve(values.size());
  for (double v : values) {
    std::ostringstream buf;
    buf.width(width);
    buf.precision(precision);
    if (!scientific) {
      buf << std::fixed << v;
      if (required == 0 && !std::isinf(v) && !std::isnan(v)) buf << '.';
      std::string s = buf.str();
      // Trailing zeros become blanks so that the dots stay in line: "1.50" turns into "1.5 ". The
      // dot stops the loop before it reaches the digits of the whole part.
      for (auto it = s.rbegin(); it != s.rend() && *it == '0'; ++it) *it = ' ';
      out.texts.push_back(std::move(s));
    } else {
      buf << std::scientific << v;
      std::string s = buf.str();
      // Under a three-digit exponent every exponent gets three digits.
      if (large_exponent && s.size() >= 4 && s[s.size() - 4] == 'e') {
        // large_exponent widened the field by one, so the character removed is padding and the
        // length stays the same: " 1.0e+05" becomes "1.0e+005".
        s.erase(0, 1);
        s.insert(s.size() - 2, "0");
      }
      out.texts.push_back(std::move(s));
    }
  }
  return out;
}

std::string NumberArrayLayout(const double* data, std::span<const std::size_t> shape,
                              std::span<const std::ptrdiff_t> strides, const ArrayPrintLimits& limits,
                              int precision) {
  std::vector<double> shown;
  ForEachShownElement(shape, strides, limits, [&](std::ptrdiff_t offset) { shown.push_back(data[offset]); });
  const NumberTexts texts = FormatNumbers(shown, precision == -1 ? 6 : precision);
  return LayoutArrayText(shape, texts.texts, texts.width, limits);
}

std::string RegexReplaceWithCallback(const std::string& text, const std::regex& pattern,
                                     const std::function<std::string(const std::smatch&)>& callback) {
  std::string out;
  out.reserve(text.size());
  auto tail = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    const std::smatch& m = *it;
    out.append(tail, m[0].first);
    out += callback(m);
    tail = m[0].second;
  }
  out.append(tail, text.cend());
  return out;
}

// Text that does not start with a bracket, such as a scalar, comes back unchanged. Brackets or ",
// " inside an element text would be rewritten like those of the layout, so the elements must have
// none.
std::string LatexPostProcess(const std::string& text) {
  if (text.empty() || text.front() != '[') return text;
  static const std::regex kOpen(R"( *(\[+))");
  static const std::regex kClose(R"((\]+)(,?\n?))");
  // The ellipsis line between sub-arrays as the layout writes it: "...," then the line break.
  static const std::regex kEllipsis(R"(( *)(\.\.\.,\n))");
  static const std::regex kSeparator(", ");
  const std::size_t depth = text.find_first_not_of('[') == std::string::npos ? text.size() : text.find_first_not_of('[');
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string r;
    for (std::size_t i = 0; i < n; ++i) r += s;
    return r;
  };
  // A single bracket starts a row of a matrix that is already open. A longer run opens a new
  // matrix with depth - n invisible and n - 1 visible delimiters, depth - 1 in total.
  std::string s = RegexReplaceWithCallback(text, kOpen, [&](const std::smatch& m) -> std::string {
    const std::size_t n = static_cast<std::size_t>(m[1].length());
    if (depth == 1) return "&\\left[\\begin{matrix}";
    if (n == 1) return "";
    return "&" + repeat("\\phantom{[}\\left.", depth - n) + repeat("\\left[", n - 1) + "\\begin{matrix}";
  });
  // The right delimiters also add up to depth - 1, so a matrix stays balanced even where it opens
  // and closes with runs of different length.
  s = RegexReplaceWithCallback(s, kClose, [&](const std::smatch& m) -> std::string {
    const std::size_t n = static_cast<std::size_t>(m[1].length());
    if (depth == 1) return "\\end{matrix}\\right]";
    if (n == 1) return "\\\\";
    return "\\end{matrix}" + repeat("\\right]", n - 1) + repeat("\\right.", depth - n) +
           (m[2].length() != 0 ? "\\\\" : "");
  });
  s = RegexReplaceWithCallback(s, kEllipsis, [&](const std::smatch& m) -> std::string {
    const std::size_t b = static_cast<std::size_t>(m[1].length());
    // Indented by depth - 1, the ellipsis stands for rows inside an open matrix; with less
    // indentation it stands for whole matrices.
    if (b + 1 == depth) return "..., \\\\";
    return "&" + repeat("\\phantom{[}", depth - 1) + "..., \\\\";
  });
  // Runs last, so the "..., " written by the pass above becomes "...& " as well.
  return RegexReplaceWithCallback(s, kSeparator, [](const std::smatch&) -> std::string { return "& "; });
}

}  // namespace tessra
