#pragma once
// The embedded polynomial: a quadratic binary or Ising polynomial rewritten over the physical
// nodes of a hardware graph, each logical term spread over the nodes and couplers of its
// chains, plus the chain couplings that reward the nodes of one chain for agreeing.

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <utility>
#include <vector>

#include "tessra/embedding/physical_graph.hpp"
#include "tessra/poly/poly.hpp"

namespace tessra {

/// (i, j) of logical variables to every adjacent node pair (a, b), a in chain i and b in chain j,
/// found from chain i's side in chain and adjacency order. A coupler inside chain i is listed
/// twice under (i, i), once from each end.
struct LogicalPairHash {
  std::size_t operator()(const NodePair& p) const noexcept {
    return boost::hash<std::uint64_t>{}((std::uint64_t{p.first} << 32) | p.second);
  }
};
using CouplerMap = boost::unordered_flat_map<NodePair, std::vector<NodePair>, LogicalPairHash>;

/// One pass over every chain node's adjacency. A node listed in several chains belongs to the
/// last of them. std::invalid_argument "map does not have a valid mapping for the input
/// polynomial" for a chain node beyond the adjacency.
CouplerMap BuildCouplerMap(const std::vector<std::vector<std::uint32_t>>& chains, const PhysicalGraphView& graph);

/// start + the sum of the squared coefficients of the degree-2 terms.
double SumSquaredQuadraticCoefficients(const Poly& p, double start = 0.0);

/// The chain strength: 1.0 without chains, else max(minimum, factor * sqrt(S / n)) with S the
/// squared quadratic coefficients' sum and n the chain count; a NaN or negative factor gives the
/// minimum.
double ChainStrength(const Poly& p, std::size_t chain_count, double factor, double minimum);

/// The embedded polynomial over a fresh allocator in which node v is variable v (Ising when the
/// input holds Ising variables, else Binary). std::invalid_argument "poly must be a quadratic
/// polynomial only in binary or Ising variables" for any other input, and "map does not have a
/// valid mapping for the input polynomial" for a chain node beyond the graph (checked before any
/// variable is issued), a linear term without chain, or a quadratic term whose chains share no
/// coupler.
Poly EmbedPoly(const Poly& poly, const PhysicalGraphView& graph, const std::vector<std::vector<std::uint32_t>>& chains,
               double chain_strength_factor, double minimum_chain_strength);

}  // namespace tessra
