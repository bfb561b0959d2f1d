#pragma once
// Unembedding: one hardware sample (a value per physical node) back to one value per logical
// variable by a vote over each chain, and the fraction of chains the sample broke.

#include <cstdint>
#include <span>
#include <vector>

namespace tessra {

struct UnembeddedSample {
  /// One value per chain; NaN for an empty chain and for a chain without any vote.
  std::vector<double> values;
  /// Broken chains (votes of both kinds) over all chains; 0 without chains.
  double chain_break_fraction = 0.0;
};

/// Per chain: a node within 1e-10 of 1 votes for 1; one within 1e-10 of 0 or -1 votes for the
/// other value (that value, the last seen); anything else, NaN included, casts no vote. The value
/// is the other value when its votes are strictly more, else 1.0; NaN when no node voted (so a
/// sample that holds no values for a chain invents none). std::invalid_argument "invalid
/// embedding map" for a node at or beyond the sample's length. O(chain nodes).
UnembeddedSample UnembedByMajorityVote(std::span<const double> sample,
                                       const std::vector<std::vector<std::uint32_t>>& chains);

}  // namespace tessra
