/*
 * Builds chains that embed a complete graph of n variables into a hardware graph. On a King's grid
 * they come from a direct construction, after a check that the needed corner block is complete.
 * For the other three graph types the work goes through a replaceable function pointer. An empty
 * result means that no clique was found.
 */
#include "tessra/embedding/clique_embedding.hpp"

#include <algorithm>
#include <stdexcept>

namespace tessra {

namespace detail {
// Must be set before a clique on one of the three vendor graph types is requested; VendorClique
// throws while it is null.
CliqueChains (*VendorCliqueSearch)(std::string_view, std::size_t, std::uint32_t, const PhysicalGraphView&) = nullptr;
}  // namespace detail

namespace {

// A node without neighbours counts as absent, which is how gaps in the hardware show up.
bool HasNode(const PhysicalGraphView& g, std::uint64_t v) { return v < g.adjacency.size() && !g.adjacency[v].empty(); }

bool Adjacent(const PhysicalGraphView& g, std::uint32_t a, std::uint32_t b) {
  if (!HasNode(g, a)) return false;
  const auto list = g.adjacency[a];
  return std::find(list.begin(), list.end(), b) != list.end();
}

/// Whether rows and columns 0 .. side - 1 of a grid of row width w form a complete King's grid
/// in the graph: every cell present with all its King neighbours inside the block.
bool CompleteKingsBlock(const PhysicalGraphView& g, std::uint32_t side, std::uint32_t w) {
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::uint64_t v = std::uint64_t{y} * w + x;
      if (!HasNode(g, v)) return false;
      const std::uint32_t spanx = (x > 0) + 1 + (x + 1 < side), spany = (y > 0) + 1 + (y + 1 < side);
      std::uint32_t found = 0;
      for (std::uint32_t u : g.adjacency[v]) {
        const std::uint32_t ux = u % w, uy = u / w;
        // Writing ux + 1 >= x avoids x - 1, which would wrap round at column 0.
        if (u != v && ux < side && uy < side && ux + 1 >= x && ux <= x + 1 && uy + 1 >= y && uy <= y + 1) ++found;
      }
      // A corner needs 3 neighbours, an edge cell 5 and an inner cell 8. The count relies on a
      // neighbour being listed once.
      if (found != spanx * spany - 1) return false;
    }
  return true;
}

CliqueChains VendorClique(std::string_view constructor, std::size_t shape_entries, std::uint32_t n,
                          const PhysicalGraphView& graph) {
  // A shape too short to name the topology is no clique: the Default method goes on to the
  // minor search, and nothing reads past the span.
  if (graph.shape.size() < shape_entries) return {};
  // This is an error and not an empty result, so the Default method ends here instead of going on
  // to the minor search.
  if (detail::VendorCliqueSearch == nullptr)
    throw std::runtime_error("the clique search of this graph type needs the vendor's Python packages");
  return detail::VendorCliqueSearch(constructor, shape_entries, n, graph);
}

}  // namespace

CliqueChains CliqueEmbedKings(std::uint32_t n, const PhysicalGraphView& graph) {
  if (n == 0 || graph.shape.size() != 2) return {};
  const std::uint32_t rows = graph.shape[0], w = graph.shape[1];
  // Three or more variables need a square block of side n - 1 in the corner at node 0.
  if (n - 1 > std::min(rows, w)) return {};
  if (n == 1) return HasNode(graph, 0) ? CliqueChains{{0}} : CliqueChains{};
  if (n == 2) return w >= 2 && Adjacent(graph, 0, 1) ? CliqueChains{{0}, {1}} : CliqueChains{};
  const std::uint32_t side = n - 1;
  if (!CompleteKingsBlock(graph, side, w)) return {};
  CliqueChains chains(n);
  chains[0].reserve(side);
  // Chain 0 is the whole top row, so it touches the start of every other chain in row 1.
  for (std::uint32_t x = 0; x < side; ++x) chains[0].push_back(x);
  const std::int64_t last = side - 1;
  for (std::uint32_t g = 1; g < n; ++g) {
    auto& chain = chains[g];
    chain.reserve(side - 1);
    // The other chains start side by side in row 1 and zigzag down, odd ones first to the right
    // and even ones to the left. Neighbours swap columns diagonally, so a row holds each chain
    // once and the chains meet pairwise. For n = 4 and w = 3 the chains are {0, 1, 2}, {3, 7}, {4,
    // 6} and {5, 8}.
    std::int64_t p = g - 1, d = (g % 2 == 1) ? 1 : -1;
    for (std::uint32_t y = 1; y < side; ++y) {
      chain.push_back(static_cast<std::uint32_t>(y * w + static_cast<std::uint32_t>(p)));
      if (p + d >= 0 && p + d <= last)
        p += d;
      else
        d = -d;
    }
  }
  return chains;
}

CliqueChains CliqueEmbedChimera(std::uint32_t n, const PhysicalGraphView& graph) {
  return VendorClique("chimera_graph", 3, n, graph);
}
CliqueChains CliqueEmbedPegasus(std::uint32_t n, const PhysicalGraphView& graph) {
  return VendorClique("pegasus_graph", 1, n, graph);
}
CliqueChains CliqueEmbedZephyr(std::uint32_t n, const PhysicalGraphView& graph) {
  return VendorClique("zephyr_graph", 2, n, graph);
}

}  // namespace tessra
