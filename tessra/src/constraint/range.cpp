/*
 * Estimates the lowest and highest value a polynomial can take from its coefficients and the
 * domains of its variables. EstimateRange reads the degree table of MaxDegreeByVariableType to
 * choose a method: sums of signed coefficients for linear binary polynomials, a beam search for
 * other binary ones, a symmetric spread for Ising ones, and term-by-term intervals for the rest.
 * NaN marks an end that could not be worked out, and EstimateRange turns it into an empty result.
 * Infinite ends are legitimate and are passed on.
 */
#include "tessra/constraint/range.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tessra/poly/tolerance.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Cap on the degrees recorded from the term map; higher ones are stored as this value.
constexpr std::int32_t kHighOrder = 5;
constexpr std::size_t kBeamWidth = 10;

constexpr std::size_t Slot(VariableType t) noexcept { return static_cast<std::size_t>(t); }

struct Domain {
  double lo, hi;
};

Domain DomainOf(const VariableRecord& r) noexcept {
  switch (r.type) {
    case VariableType::Binary: return {0.0, 1.0};
    case VariableType::Ising: return {-1.0, 1.0};
    case VariableType::Integer:
      // Bounds are rounded inwards to the whole numbers they admit: 0.5 to 3.7 becomes 1 to 3. A
      // missing bound is infinite.
      return {r.lower ? std::ceil(*r.lower) : -kInf, r.upper ? std::floor(*r.upper) : kInf};
    case VariableType::Real: return {r.lower.value_or(-kInf), r.upper.value_or(kInf)};
  }
  return {-kInf, kInf};
}

// A product with a zero factor is zero, even against an infinite bound.
constexpr double ZeroRuleProduct(double a, double b) noexcept { return (a == 0.0 || b == 0.0) ? 0.0 : a * b; }

void Raise(DegreeTable& t, VariableType type, std::int32_t d) noexcept {
  auto& e = t[Slot(type)];
  if (e < d) e = d;
}

DegreeTable DegreesOfForm(const detail::QuadCsr& form, const VariableAllocator& alloc) {
  DegreeTable t{};
  // With at least as many entries as variables, the walk may stop once every type present in
  // the allocator has reached 2: no entry can raise a type further.
  std::uint32_t present = 0;
  // Counting the types present costs a pass over the variables, so it is done just when the form
  // has at least that many entries.
  const bool may_stop = form.EntryCount() >= alloc.VariableCount();
  if (may_stop)
    for (const auto& r : alloc.records) present |= 1u << Slot(r.type);
  const auto saturated = [&] {
    for (std::size_t s = 0; s < 4; ++s)
      if ((present >> s & 1u) && t[s] < 2) return false;
    return true;
  };
  for (std::size_t r = 0; r < form.RowCount(); ++r) {
    const std::uint32_t row = form.rows[r];
    for (std::uint64_t k = form.offsets[r]; k < form.offsets[r + 1]; ++k) {
      const std::uint32_t col = form.columns[k];
      // An entry outside the sentinel row is a product of two variables. Inside it, the column
      // names the variable of a linear term, and a sentinel column marks the constant, which
      // raises nothing.
      if (row != form.sentinel) {
        Raise(t, alloc.TypeOf(row), 2);
        Raise(t, alloc.TypeOf(col), 2);
      } else if (col != form.sentinel) {
        Raise(t, alloc.TypeOf(col), 1);
      }
    }
    if (may_stop && saturated()) break;
  }
  return t;
}

// The non-constant terms of a polynomial as flat index runs, and its constant.
struct FlatTerms {
  std::vector<IndexType> indices;
  std::vector<std::uint64_t> starts{0};
  std::vector<double> coefficients;
  std::size_t size() const noexcept { return coefficients.size(); }
  const IndexType* begin(std::size_t t) const noexcept { return indices.data() + starts[t]; }
  const IndexType* end(std::size_t t) const noexcept { return indices.data() + starts[t + 1]; }
};

// One entry of the beam: the taken terms as a chain of nodes in an arena, and their sum.
struct BeamEntry {
  std::int64_t node;  // -1: the empty selection
  double value;
};
struct BeamNode {
  std::int64_t parent;
  std::uint32_t term;
};

}  // namespace

DegreeTable MaxDegreeByVariableType(const Poly& p) {
  if (p.IsSparse() && p.Allocator()) return DegreesOfForm(*p.SparseForm(), *p.Allocator());
  DegreeTable t{};
  for (const auto& [key, c] : p.TermMap()) {
    // The constant goes first: it has no variables, and a constant polynomial may have no
    // allocator to ask.
    if (key.empty()) continue;
    const auto d = std::min<std::int32_t>(static_cast<std::int32_t>(key.size()), kHighOrder);
    // Every type in a term is raised to the degree of the whole term, not to its own share: two
    // binary variables times one Ising variable record 3 for both types.
    for (IndexType i : key) Raise(t, p.Allocator()->TypeOf(i), d);
  }
  return t;
}

// Requires binary variables and degree at most 1. Each variable is then free to take its better
// value, so both ends are reached: 3 - 2x + 5y gives lo = 3 - 2 = 1 and hi = 3 + 5 = 8. An
// infinite or NaN coefficient gives no result, and EstimateRange goes on to the beam search.
std::optional<ValueRange> EstimateLinearBinaryRange(const Poly& p) {
  double lo = 0.0, hi = 0.0;
  for (const auto& [key, c] : p) {
    if (!std::isfinite(c)) return std::nullopt;
    if (key.empty()) {
      lo += c;
      hi += c;
    } else if (c < 0) {
      lo += c;
    } else {
      hi += c;
    }
  }
  return ValueRange{lo, hi};
}

// Searches over selections of terms, not over variables: each term is either taken or left, and
// the width best sums survive. Since taking terms sets variables that may switch on further terms,
// each sum is then checked against the value its variables really give. For the minimum of -2x -
// 3y + 4xy the best sum is -5 from x and y, but that sets xy too and gives -1; the next, -3 from y
// alone, holds and is returned. Pruning makes the result an estimate.
double EstimateBinaryBound(const Poly& p, std::size_t width, BoundDirection direction) {
  width = std::clamp<std::size_t>(width, 1, 32);  // one bit per entry below
  FlatTerms terms;
  double constant = 0.0;
  for (const auto& [key, c] : p) {
    if (key.empty()) {
      constant = c;
      continue;
    }
    terms.indices.insert(terms.indices.end(), key.begin(), key.end());
    terms.starts.push_back(terms.indices.size());
    terms.coefficients.push_back(c);
  }
  const bool towards_min = direction == BoundDirection::Minimum;
  const auto better = [towards_min](const BeamEntry& a, const BeamEntry& b) {
    return towards_min ? a.value < b.value : a.value > b.value;
  };

  // The entries stay sorted: the extended copies keep the order of their sources, so one merge
  // of the two runs replaces a sort after every term.
  std::vector<BeamNode> arena;
  arena.reserve(terms.size() * std::min<std::size_t>(width, terms.size() + 1));
  std::vector<BeamEntry> beam{{-1, 0.0}}, extended, merged;
  beam.reserve(2 * width);
  extended.reserve(width);
  merged.reserve(2 * width);
  for (std::uint32_t t = 0; t < terms.size(); ++t) {
    const double c = terms.coefficients[t];
    extended.clear();
    // Every entry forks: it stays in the beam without term t, and a copy with t goes to extended.
    for (const auto& e : beam) {
      arena.push_back({e.node, t});
      extended.push_back({static_cast<std::int64_t>(arena.size() - 1), e.value + c});
    }
    merged.clear();
    std::merge(beam.begin(), beam.end(), extended.begin(), extended.end(), std::back_inserter(merged), better);
    // The better sums come first, so cutting the tail drops the worst.
    if (merged.size() > width) merged.resize(width);
    beam.swap(merged);
  }

  // The variables each entry sets to 1, as one bit per entry on every variable: a single
  // backward sweep over the arena (parents always precede their children) instead of chasing
  // each chain through memory.
  std::vector<std::uint32_t> node_mask(arena.size(), 0), var_mask;
  // Bit e stands for beam entry e, set on the last node of its chain; entries may share ancestors,
  // so a node can carry several bits.
  for (std::size_t e = 0; e < beam.size(); ++e)
    if (beam[e].node >= 0) node_mask[static_cast<std::size_t>(beam[e].node)] |= 1u << e;
  for (std::size_t n = arena.size(); n-- > 0;) {
    const std::uint32_t mask = node_mask[n];
    if (mask == 0) continue;
    const auto& node = arena[n];
    if (node.parent >= 0) node_mask[static_cast<std::size_t>(node.parent)] |= mask;
    for (const IndexType* i = terms.begin(node.term); i != terms.end(node.term); ++i) {
      if (*i >= var_mask.size()) var_mask.resize(static_cast<std::size_t>(*i) + 1, 0);
      var_mask[*i] |= mask;
    }
  }
  // The value each selection really gives: every term whose variables it all sets counts.
  std::vector<double> actual(beam.size(), constant);
  std::uint32_t unknowable = 0;
  // A shift by 32 is undefined for a 32-bit value, so a full beam takes the all-ones mask
  // directly.
  const std::uint32_t all = beam.size() >= 32 ? ~0u : (1u << beam.size()) - 1;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    std::uint32_t active = all;
    // A term counts for the entries that set all its variables. Variables past the end of var_mask
    // were set by none.
    for (const IndexType* i = terms.begin(t); i != terms.end(t) && active != 0; ++i)
      active &= *i < var_mask.size() ? var_mask[*i] : 0u;
    // An infinite or NaN coefficient times 0 is NaN, so entries that leave such a term switched
    // off have no known value.
    if (!std::isfinite(terms.coefficients[t])) unknowable |= all & ~active;
    // Visits the set bits from the lowest up, clearing one per turn.
    for (std::uint32_t m = active; m != 0; m &= m - 1)
      actual[static_cast<std::size_t>(__builtin_ctz(m))] += terms.coefficients[t];
  }
  // Accept the first selection whose value is what setting its variables to 1 gives.
  double candidate = constant;
  for (std::size_t e = 0; e < beam.size(); ++e) {
    candidate = beam[e].value + constant;
    if ((unknowable >> e & 1u) || std::isnan(actual[e])) return std::numeric_limits<double>::quiet_NaN();
    if (candidate <= actual[e] + kZeroTolerance && actual[e] <= candidate + kZeroTolerance) return candidate;
  }
  // No selection held, so the sum of the last and least good entry stands.
  return candidate;
}

std::optional<ValueRange> EstimateRange(const Poly& p) {
  const DegreeTable deg = MaxDegreeByVariableType(p);
  // True when t is the one type with a degree above 0. A constant has none, so it fails for both
  // types and takes the general branch.
  const auto only = [&deg](VariableType t) {
    for (std::size_t s = 0; s < 4; ++s)
      if ((s == Slot(t)) != (deg[s] > 0)) return false;
    return true;
  };
  double lo = 0.0, hi = 0.0;
  if (only(VariableType::Binary)) {
    if (deg[Slot(VariableType::Binary)] == 1)
      if (auto r = EstimateLinearBinaryRange(p)) return r;
    lo = EstimateBinaryBound(p, kBeamWidth, BoundDirection::Minimum);
    hi = EstimateBinaryBound(p, kBeamWidth, BoundDirection::Maximum);
  } else if (only(VariableType::Ising)) {
    // A product of -1 and 1 factors is itself -1 or 1, so each term moves the sum by at most |c|.
    // For 1 + 2s - 3st the spread is 5 and the range is [-4, 6].
    double c0 = 0.0, spread = 0.0;
    for (const auto& [key, c] : p) {
      if (key.empty())
        c0 = c;
      else
        spread += std::abs(c);
    }
    lo = c0 - spread;
    hi = c0 + spread;
  } else {
    // Can be null for a constant polynomial, which is harmless because the constant's branch does
    // not read it.
    const VariableAllocator* alloc = p.Allocator().get();
    // Terms are bounded independently, so the sum encloses the true range but can be wider. For
    // x^2 - 3x with an integer x in [0, 3], the terms give [0, 9] and [-9, 0], together [-9, 9],
    // while the values reached are just 0 and -2.
    for (const auto& [key, c] : p) {
      double a, b;
      if (key.empty()) {
        a = b = c;
      } else if (key.size() == 1) {
        const Domain d = DomainOf(alloc->Record(key[0]));
        a = ZeroRuleProduct(c, d.lo);
        b = ZeroRuleProduct(c, d.hi);
      } else if (key.size() == 2 && key[0] == key[1]) {
        const Domain d = DomainOf(alloc->Record(key[0]));
        const double sqmax = std::max(d.lo * d.lo, d.hi * d.hi);
        // A domain containing 0 has 0 as its smallest square, not the square of an end: [-2, 3]
        // gives 0 to 9, but [2, 3] gives 4 to 9.
        const double sqmin = (d.lo <= 0 && 0 <= d.hi) ? 0.0 : std::min(d.lo * d.lo, d.hi * d.hi);
        a = ZeroRuleProduct(c, sqmin);
        b = ZeroRuleProduct(c, sqmax);
      } else if (key.size() == 2) {
        // A product of two independent variables has its extremes at the corners of their domains.
        // For c = 2 with [-1, 3] and [0, 4] the corners are 0, -8, 0 and 24.
        const Domain d1 = DomainOf(alloc->Record(key[0])), d2 = DomainOf(alloc->Record(key[1]));
        const double a1 = ZeroRuleProduct(c, d1.lo), a2 = ZeroRuleProduct(c, d1.hi);
        const double corners[4] = {ZeroRuleProduct(a1, d2.lo), ZeroRuleProduct(a1, d2.hi),
                                   ZeroRuleProduct(a2, d2.lo), ZeroRuleProduct(a2, d2.hi)};
        a = *std::min_element(corners, corners + 4);
        b = *std::max_element(corners, corners + 4);
        // NaN breaks the ordering that min_element and max_element rely on, so it is looked for
        // explicitly.
        if (std::any_of(corners, corners + 4, [](double v) { return std::isnan(v); }))
          a = b = std::numeric_limits<double>::quiet_NaN();
      } else {
        Warn("estimating min and max value for high-order polynomials of integer or real variables is currently "
             "NOT supported");
        return std::nullopt;
      }
      // A negative coefficient turns the interval round.
      if (a > b) std::swap(a, b);
      lo += a;
      hi += b;
    }
  }
  if (std::isnan(lo) || std::isnan(hi)) return std::nullopt;
  return ValueRange{lo, hi};
}

}  // namespace tessra
