#pragma once
// Chain lists and the one validity test of an embedding: every source vertex has a non-empty,
// connected chain of working target nodes, chains are disjoint, and every source edge joins two
// chains with a coupler between them.

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessra/embedding/physical_graph.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

/// The sum of the chain lengths.
template <class ChainList>
std::uint64_t TotalChainLength(const ChainList& chains) {
  std::uint64_t total = 0;
  for (const auto& c : chains) total += c.size();
  return total;
}

/// Why `chains` is not a valid embedding of the source graph (vertices 0 .. vertex_count - 1 and
/// `source_edges`, self-loops only naming a vertex) in the target whose node v has the
/// neighbours neighbours(v) for v < node_count, or none when it is. Nodes without a neighbour
/// count as missing. O(chain nodes * degree + source edges).
template <class ChainList, class Neighbours>
std::optional<std::string> CheckEmbedding(std::uint32_t vertex_count, std::span<const NodePair> source_edges,
                                          const ChainList& chains, std::size_t node_count, Neighbours&& neighbours) {
  constexpr std::uint32_t kFree = 0xFFFFFFFFu;
  if (chains.size() != vertex_count) return Format("{} chains for {} vertices", chains.size(), vertex_count);
  std::vector<std::uint32_t> owner(node_count, kFree);
  for (std::uint32_t i = 0; i < vertex_count; ++i) {
    if (chains[i].empty()) return Format("chain {} is empty", i);
    for (auto node : chains[i]) {
      bool negative = false;
      if constexpr (std::is_signed_v<decltype(node)>) negative = node < 0;
      const auto v = static_cast<std::uint64_t>(node);
      if (negative || v >= node_count || std::empty(neighbours(static_cast<std::uint32_t>(v))))
        return Format("chain {} holds the missing node {}", i, node);
      if (owner[v] != kFree) return Format("node {} is in chains {} and {}", node, owner[v], i);
      owner[v] = i;
    }
  }
  // Connectivity: a walk inside each chain from its first node reaches all of it.
  std::vector<std::uint32_t> stack;
  std::vector<char> seen(node_count, 0);
  for (std::uint32_t i = 0; i < vertex_count; ++i) {
    std::size_t reached = 0;
    stack.assign(1, static_cast<std::uint32_t>(chains[i][0]));
    seen[stack[0]] = 1;
    while (!stack.empty()) {
      const std::uint32_t v = stack.back();
      stack.pop_back();
      ++reached;
      for (std::uint32_t u : neighbours(v))
        if (u < node_count && owner[u] == i && !seen[u]) {
          seen[u] = 1;
          stack.push_back(u);
        }
    }
    if (reached != chains[i].size()) return Format("chain {} is not connected", i);
  }
  boost::unordered_flat_set<std::uint64_t> touching;
  for (std::uint32_t i = 0; i < vertex_count; ++i)
    for (auto node : chains[i])
      for (std::uint32_t u : neighbours(static_cast<std::uint32_t>(node)))
        if (u < node_count && owner[u] != kFree && owner[u] != i)
          touching.insert((static_cast<std::uint64_t>(i) << 32) | owner[u]);
  for (const auto& [a, b] : source_edges) {
    if (a == b) continue;
    if (a >= vertex_count || b >= vertex_count) return Format("edge ({}, {}) names a vertex without chain", a, b);
    if (!touching.contains((static_cast<std::uint64_t>(a) << 32) | b))
      return Format("chains {} and {} do not touch", a, b);
  }
  return std::nullopt;
}

/// The same against a hardware graph's adjacency.
template <class ChainList>
std::optional<std::string> CheckEmbedding(std::uint32_t vertex_count, std::span<const NodePair> source_edges,
                                          const ChainList& chains, const PhysicalGraphView& graph) {
  return CheckEmbedding(vertex_count, source_edges, chains, graph.adjacency.size(),
                        [&](std::uint32_t v) { return graph.adjacency[v]; });
}

}  // namespace tessra
