/*
 * Lists each variable index of a polynomial once, in order of first occurrence, using a hash set
 * to drop repeats.
 */
#include "tessra/poly/variable_indices.hpp"

#include <algorithm>
#include <cstdint>

#include <boost/unordered/unordered_flat_set.hpp>

namespace tessra {

std::vector<IndexType> VariableIndices(const Poly& p) {
  std::vector<IndexType> out;
  if (p.empty()) return out;
  boost::unordered_flat_set<IndexType> seen;
  // Room for two indices per term, with the reservation capped at 2^32.
  seen.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(2 * std::uint64_t{p.TermCount()}, 1ull << 32)));
  for (const auto& [key, c] : p) {
    (void)c;
    for (IndexType i : key)
      if (seen.insert(i).second) out.push_back(i);
  }
  return out;
}

}  // namespace tessra
