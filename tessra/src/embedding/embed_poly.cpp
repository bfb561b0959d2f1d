/*
 * Rewrites a quadratic polynomial over logical variables as one over the nodes of a hardware
 * graph, where chain i stands for variable i. BuildCouplerMap collects the hardware edges between
 * and inside chains. EmbedPoly spreads each coefficient evenly over the nodes or edges that
 * represent it, then adds terms that reward the nodes of a chain for agreeing. ChainStrength sets
 * the size of that reward from the quadratic coefficients.
 */
#include "tessra/embedding/embed_poly.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "../poly/map_prefetch.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/variable/variable_type.hpp"

namespace tessra {

namespace {
constexpr const char* kQuadraticOnlyMessage = "poly must be a quadratic polynomial only in binary or Ising variables";
constexpr const char* kNoMappingMessage = "map does not have a valid mapping for the input polynomial";
}  // namespace

// Chains must not share nodes, because owner keeps one chain per node and a later one replaces an
// earlier one. The entry (i, i) holds the edges inside chain i; neighbours that belong to no chain
// are skipped.
CouplerMap BuildCouplerMap(const std::vector<std::vector<std::uint32_t>>& chains, const PhysicalGraphView& graph) {
  boost::unordered_flat_map<std::uint32_t, std::uint32_t> owner;
  std::size_t nodes = 0;
  for (const auto& c : chains) nodes += c.size();
  owner.reserve(nodes);
  for (std::uint32_t g = 0; g < chains.size(); ++g)
    for (std::uint32_t v : chains[g]) owner[v] = g;
  CouplerMap map;
  for (std::uint32_t h = 0; h < chains.size(); ++h)
    for (std::uint32_t v : chains[h]) {
      if (v >= graph.adjacency.size()) throw std::invalid_argument(kNoMappingMessage);
      for (std::uint32_t u : graph.adjacency[v]) {
        if (u == v) continue;  // a self-loop in a neighbour list couples nothing
        const auto it = owner.find(u);
        if (it != owner.end()) map[NodePair{h, it->second}].emplace_back(v, u);
      }
    }
  return map;
}

// start lets a caller carry on a sum from an earlier polynomial.
double SumSquaredQuadraticCoefficients(const Poly& p, double start) {
  double s = start;
  for (const auto& [key, c] : p)
    if (key.size() == 2) s += c * c;
  return s;
}

double ChainStrength(const Poly& p, std::size_t chain_count, double factor, double minimum) {
  // Avoids a division by zero; minimum is not applied here.
  if (chain_count == 0) return 1.0;
  const double s = SumSquaredQuadraticCoefficients(p, 0.0);
  // The root of the summed squares per chain, times factor. For 3xy + 4yz, four chains and factor
  // 2 it is 2 * sqrt(25 / 4) = 5. Linear terms have no influence.
  const double v = factor * std::sqrt(s / static_cast<double>(chain_count));
  return v > minimum ? v : minimum;  // a NaN factor falls to the minimum too
}

Poly EmbedPoly(const Poly& poly, const PhysicalGraphView& graph, const std::vector<std::vector<std::uint32_t>>& chains,
               double chain_strength_factor, double minimum_chain_strength) {
  const DegreeTable degrees = MaxDegreeByVariableType(poly);
  const bool ising = degrees[static_cast<std::size_t>(VariableType::Ising)] > 0;
  // The limits admit degree 2 in one type and nothing in the others, so mixing binary and Ising
  // variables is rejected. A constant polynomial is treated as binary.
  const DegreeTable limits = ising ? DegreeTable{0, 2, 0, 0} : DegreeTable{2, 0, 0, 0};
  for (std::size_t t = 0; t < degrees.size(); ++t)
    if (degrees[t] > limits[t]) throw std::invalid_argument(kQuadraticOnlyMessage);

  // Node numbers are checked before any variable is issued: a huge one must not allocate.
  std::uint64_t m = 0;
  for (const auto& chain : chains)
    for (std::uint32_t v : chain) {
      if (v >= graph.adjacency.size()) throw std::invalid_argument(kNoMappingMessage);
      m = std::max<std::uint64_t>(m, std::uint64_t{v} + 1);
    }

  const VariableType type = ising ? VariableType::Ising : VariableType::Binary;
  auto allocator = std::make_shared<VariableAllocator>();
  // Variables are issued for every node number up to the largest one used, including unused nodes,
  // so that a variable's index equals its node number and Symbols(v) below can take v directly.
  if (m > 0) allocator->Allocate(type, allocator->TakeNamePrefix(type), {static_cast<std::size_t>(m)});
  Poly out(allocator, 0.0);
  const CouplerMap couplers = BuildCouplerMap(chains, graph);
  const std::size_t n = chains.size();
  auto& terms = out.Expression();

  for (const auto& [key, w] : poly) {
    if (key.size() == 0) {
      detail::AddIntoMap(terms, Symbols(), w);
    } else if (key.size() == 1) {
      const std::uint32_t i = key[0];
      if (i >= n || chains[i].empty()) throw std::invalid_argument(kNoMappingMessage);
      // When the nodes of a chain agree, the shares add up to w again: 6 over three nodes is 2
      // each.
      const double s = w / static_cast<double>(chains[i].size());
      if (CountsAsZero(s)) continue;
      for (std::uint32_t v : chains[i]) detail::AddIntoMap(terms, Symbols(v), s);
    } else {
      const auto it = couplers.find(NodePair{key[0], key[1]});
      // Two variables that are multiplied need at least one hardware edge between their chains.
      if (it == couplers.end() || it->second.empty()) throw std::invalid_argument(kNoMappingMessage);
      const double s = w / static_cast<double>(it->second.size());
      if (CountsAsZero(s)) continue;
      for (const auto& [a, b] : it->second) detail::AddIntoMap(terms, Symbols(a, b), s);
    }
  }

  const double strength = ChainStrength(poly, n, chain_strength_factor, minimum_chain_strength);
  for (std::uint32_t i = 0; i < n; ++i) {
    // A chain of one node has no inner edge and needs no agreement term.
    const auto it = couplers.find(NodePair{i, i});
    if (it == couplers.end()) continue;
    for (const auto& [a, b] : it->second) {
      if (ising) {
        // Agreeing ends give -0.5 * strength and differing ends +0.5 * strength, a gap of strength
        // per entry. An edge listed from both of its ends appears twice here, and the two entries
        // add up to -strength * a * b.
        detail::AddIntoMap(terms, Symbols(a, b), -0.5 * strength);
      } else {
        // Together the three terms are strength * (a - b)^2 for 0/1 values: 0 when the ends agree
        // and strength when they differ, the same gap as in the Ising case.
        detail::AddIntoMap(terms, Symbols(a), strength);
        detail::AddIntoMap(terms, Symbols(b), strength);
        detail::AddIntoMap(terms, Symbols(a, b), -2.0 * strength);
      }
    }
  }
  return out;
}

}  // namespace tessra
