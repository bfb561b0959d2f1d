/*
 * Renders a polynomial as text by copying its terms into a vector, putting them in descending
 * order of degree and appending signed coefficients and variable names to the caller's string.
 * AppendPoly chooses the term limit and the ellipsis for the mode, AppendBody selects and sorts
 * the terms to show, and BodyWriter writes them one at a time. The writer remembers whether a term
 * has already been written, so terms must reach it in display order.
 */
#include "tessra/poly/format.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tessra/poly/tolerance.hpp"
#include "tessra/runtime/settings.hpp"

namespace tessra {

// Longer keys come first and keys of equal length compare index by index, so {0,1} precedes {0},
// and the constant with its empty key comes last. Coefficients play no part.
bool PolyTermOrder::operator()(const Poly::Term& a, const Poly::Term& b) const noexcept {
  if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
  return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
}

namespace {

// A double has at most 767 significant decimal digits, so every precision from here on prints
// the same text; the cap keeps the formatting library within its own precision range.
constexpr std::uint32_t kMaxUsefulPrecision = 800;

struct Separators {
  std::string_view non_negative;
  std::string_view negative;
};
constexpr Separators kLeading{"", "- "};
constexpr Separators kBetween{" + ", " - "};

class BodyWriter {
 public:
  BodyWriter(std::string& out, const VariableAllocator* allocator, std::uint32_t precision)
      : out_(out), allocator_(allocator), precision_(std::min(precision, kMaxUsefulPrecision)) {}

  void Number(double a) { fmt::format_to(std::back_inserter(out_), "{:.{}}", a, precision_); }

  void Term(const Poly::Term& t) {
    const double c = t.second;
    out_ += c >= 0 ? separators_.non_negative : separators_.negative;  // NaN takes the negative one
    // From the second term on the sign stands between spaces: coefficients -2 and 3 on x and y
    // give "- 2 x + 3 y".
    separators_ = kBetween;
    const double a = std::fabs(c);
    const Symbols& key = t.first;
    if (key.empty()) {
      Number(a);
      return;
    }
    // A magnitude within tolerance of 1 is left out, giving "x" instead of "1 x". NaN fails both
    // comparisons and is therefore printed.
    const bool unit = a <= kOnePlusTolerance && a + kZeroTolerance >= 1;
    if (!unit) Number(a);
    bool first = true;
    for (std::uint32_t i = 0; i < key.size();) {
      const IndexType v = key[i];
      // Adjacent equal indices collapse into a power: the key {3,3,5} writes variable 3 with ^2,
      // then variable 5.
      std::uint32_t k = 1;
      while (i + k < key.size() && key[i + k] == v) ++k;
      if (!(first && unit)) out_ += ' ';
      first = false;
      if (allocator_ != nullptr) out_ += allocator_->GetName(v);
      if (k >= 2) fmt::format_to(std::back_inserter(out_), "^{}", k);
      i += k;
    }
  }

  void ResetSeparatorsBetween() { separators_ = kBetween; }

 private:
  std::string& out_;
  const VariableAllocator* allocator_;
  std::uint32_t precision_;
  Separators separators_ = kLeading;
};

void AppendBody(std::string& out, const Poly& p, std::uint64_t limit, std::uint32_t precision,
                std::string_view ellipsis) {
  std::vector<Poly::Term> terms;
  terms.reserve(p.TermCount());
  for (const auto& t : p) terms.push_back(t);
  const std::size_t n_terms = terms.size();
  BodyWriter w(out, p.Allocator().get(), precision);
  if (n_terms == 0) {
    out += '0';
    return;
  }
  // A lone constant bypasses Term so that its sign stays attached: "-3", not "- 3".
  if (n_terms == 1 && terms[0].first.empty()) {
    fmt::format_to(std::back_inserter(out), "{:.{}}", terms[0].second, std::min(precision, kMaxUsefulPrecision));
    return;
  }
  // At least one term is shown at each end, even for a limit of 0 or 1. An odd limit rounds down:
  // 5 shows two terms at each end.
  const std::uint64_t half = std::max<std::uint64_t>(limit / 2, 1);
  // The second condition keeps head and tail from overlapping: with limit 1 and two terms, half is
  // 1 and both terms are printed without an ellipsis.
  const bool elided = n_terms > limit && n_terms > 2 * half;
  const PolyTermOrder order;
  if (!elided) {
    std::sort(terms.begin(), terms.end(), order);
    for (const auto& t : terms) w.Term(t);
    return;
  }
  // Only the first and the last `half` terms of the sorted list are shown: select them, then
  // sort just those (the order is total, so this equals sorting the whole list).
  const auto n = static_cast<std::ptrdiff_t>(half);
  const auto head_end = terms.begin() + n;
  const auto tail_begin = terms.end() - n;
  std::nth_element(terms.begin(), head_end, terms.end(), order);
  std::sort(terms.begin(), head_end, order);
  std::nth_element(head_end, tail_begin, terms.end(), order);
  std::sort(tail_begin, terms.end(), order);
  for (auto it = terms.begin(); it != head_end; ++it) w.Term(*it);
  out += ellipsis;
  w.ResetSeparatorsBetween();
  for (auto it = tail_begin; it != terms.end(); ++it) w.Term(*it);
}

}  // namespace

void AppendPoly(std::string& out, const Poly& p, PolyFormatMode mode) {
  const PrintOptions options = GlobalPrintOptions;
  // Full printing raises the limit to the largest 64-bit value, which no term count exceeds, so
  // nothing is elided.
  const auto limit_of = [&](std::uint32_t threshold) {
    return options.full_print ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t{threshold};
  };
  switch (mode) {
    case PolyFormatMode::Text:
      AppendBody(out, p, limit_of(options.poly_threshold), options.precision, " + ...");
      return;
    case PolyFormatMode::Repr:
      out += "Poly(";
      AppendBody(out, p, limit_of(options.poly_threshold), options.precision, " + ...");
      out += ')';
      return;
    case PolyFormatMode::Latex:
      AppendBody(out, p, limit_of(options.poly_latex_threshold), options.precision, " + \\cdots");
      return;
  }
  throw std::runtime_error("invalid format specifier");
}

std::string FormatPoly(const Poly& p, PolyFormatMode mode) {
  std::string s;
  AppendPoly(s, p, mode);
  return s;
}

}  // namespace tessra
