#pragma once
// Clique embeddings: chains for n variables such that every pair of chains touches, whatever
// couplings the problem has. The King's-graph layout is computed here; Chimera, Pegasus and
// Zephyr go to the vendor's Python packages through a hook the binding layer installs.
// An empty result (no entries at all) means that no clique embedding was found.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tessra/embedding/physical_graph.hpp"

namespace tessra {

using CliqueChains = std::vector<std::vector<std::uint32_t>>;

/// The King's-graph layout in rows and columns 0 .. n - 2 of the grid (node y * shape[1] + x):
/// chain 0 is row 0, every other chain zig-zags down the rows, (n - 1)^2 nodes in all. Empty
/// when the shape has not two entries, when n - 1 exceeds either entry, or when a node or
/// coupler of that block is missing from the graph. O(n^2).
CliqueChains CliqueEmbedKings(std::uint32_t n, const PhysicalGraphView& graph);
/// The vendor's searches: empty (no clique) when the shape is too short (3, 1 and 2 entries).
/// The graph is rebuilt in Python from shape, nodes and edges on every call; needs the
/// interpreter lock.
CliqueChains CliqueEmbedChimera(std::uint32_t n, const PhysicalGraphView& graph);
CliqueChains CliqueEmbedPegasus(std::uint32_t n, const PhysicalGraphView& graph);
CliqueChains CliqueEmbedZephyr(std::uint32_t n, const PhysicalGraphView& graph);

namespace detail {
/// The Python-backed search, installed by the binding layer: the graph constructor of the
/// vendor's graph package ("chimera_graph", "pegasus_graph", "zephyr_graph"), how many shape
/// entries it takes, n and the graph. Without it the three searches throw std::runtime_error.
extern CliqueChains (*VendorCliqueSearch)(std::string_view constructor, std::size_t shape_entries, std::uint32_t n,
                                          const PhysicalGraphView& graph);
}  // namespace detail

}  // namespace tessra
