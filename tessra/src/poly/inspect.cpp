/*
 * Answers questions about a polynomial's variables and degree by scanning its term keys, or from
 * the compressed form's shape where that suffices.
 */
#include "tessra/poly/inspect.hpp"

#include <algorithm>
#include <cstdint>

#include <boost/unordered/unordered_flat_set.hpp>

namespace tessra {

// Indices come out in order of first appearance, not sorted; the set filters repeats.
std::vector<IndexType> VariableIndices(const Poly& p) {
  std::vector<IndexType> out;
  if (p.empty()) return out;
  boost::unordered_flat_set<IndexType> seen;
  seen.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(2 * std::uint64_t{p.TermCount()}, 1ull << 32)));
  for (const auto& term : p)
    for (IndexType i : term.first)
      if (seen.insert(i).second) out.push_back(i);
  return out;
}

namespace {
bool NoKeyLongerThan(const Poly& p, std::uint32_t n) noexcept {
  return std::none_of(p.TermMap().begin(), p.TermMap().end(), [n](const auto& t) { return t.first.size() > n; });
}
}  // namespace

bool IsLinear(const Poly& p) noexcept {
  // The compressed form has a row besides the sentinel's only for terms of degree two.
  if (p.IsSparse()) return p.SparseForm()->RowCount() == 1;
  return NoKeyLongerThan(p, 1);
}

// A compressed entry holds one row and one column index, so its degree cannot exceed two.
bool IsQuadratic(const Poly& p) noexcept { return p.IsSparse() || NoKeyLongerThan(p, 2); }

}  // namespace tessra
