/*
 * Builds hardware-shaped graphs (King's grids and Chimera lattices), produces edge lists for
 * complete and random cubic graphs, and cuts nodes out of an existing graph. The grid builders
 * number nodes from 0 by position and hand PhysicalGraph the nodes, the edges and a neighbour list
 * per node, which must agree with each other. Each undirected edge is stored once in the edge list
 * but appears in both endpoints' neighbour lists. The functions share no state, so they can be
 * called in any order.
 */
#include "tessra/embedding/graph_generators.hpp"

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

namespace tessra {

PhysicalGraph MakeKingsGraph(std::uint32_t rows, std::uint32_t cols) {
  // Widening before the multiplication keeps the product exact: 65536 x 65536 gives 2^32 and is
  // refused, where 32-bit arithmetic would wrap to 0.
  const std::uint64_t cells = static_cast<std::uint64_t>(rows) * cols;
  if (cells > 0xFFFFFFFFull) throw std::length_error("King's graph too large");
  const auto count = static_cast<std::uint32_t>(cells);
  std::vector<std::uint32_t> nodes(count);
  std::iota(nodes.begin(), nodes.end(), 0u);
  // 4 rc - 3 (r + c) + 2 edges, each in two lists: the reserves are exact, so the spans taken
  // into the neighbour array while it fills stay valid.
  const std::size_t edge_count =
      cells == 0 ? 0 : static_cast<std::size_t>(4 * cells - 3 * (std::uint64_t{rows} + cols) + 2);
  std::vector<NodePair> edges;
  edges.reserve(edge_count);
  std::vector<std::uint32_t> neighbours;
  neighbours.reserve(2 * edge_count);
  std::vector<std::span<const std::uint32_t>> adjacency;
  adjacency.reserve(count);
  const std::uint32_t* base = neighbours.data();
  // Node by node, the lists come out as appending j to i's list and then i to j's list per
  // edge (i, j) in edge order gives them: the neighbours (x-1, y-1), (x-1, y) whose edges came
  // earlier, the forward ones (x, y-1), (x+1, y-1), (x+1, y), (x+1, y+1) of this node's own
  // edges, then (x-1, y+1) and (x, y+1) whose edges come later.
  for (std::uint32_t y = 0; y < rows; ++y) {
    const bool up = y > 0, down = y + 1 < rows;
    for (std::uint32_t x = 0; x < cols; ++x) {
      const std::uint32_t v = y * cols + x;
      // These flags keep ids from wrapping into another row: with cols = 3, node 2 is the end of
      // row 0, and v + 1 = 3 would be the start of row 1.
      const bool left = x > 0, right = x + 1 < cols;
      const std::size_t start = neighbours.size();
      if (left) {
        if (up) neighbours.push_back(v - cols - 1);
        neighbours.push_back(v - 1);
      }
      if (up) {
        neighbours.push_back(v - cols);
        edges.emplace_back(v, v - cols);
        if (right) {
          neighbours.push_back(v - cols + 1);
          edges.emplace_back(v, v - cols + 1);
        }
      }
      if (right) {
        neighbours.push_back(v + 1);
        edges.emplace_back(v, v + 1);
        if (down) {
          neighbours.push_back(v + cols + 1);
          edges.emplace_back(v, v + cols + 1);
        }
      }
      if (down) {
        if (left) neighbours.push_back(v + cols - 1);
        neighbours.push_back(v + cols);
      }
      adjacency.emplace_back(base + start, neighbours.size() - start);
    }
  }
  // The spans in adjacency point into the buffer of neighbours, so that vector is moved: a copy
  // would have a different buffer from the one they refer to.
  return PhysicalGraph(static_cast<std::int32_t>(GraphType::Kings), {rows, cols}, std::move(nodes), std::move(edges),
                       std::move(neighbours), std::move(adjacency));
}

PhysicalGraph MakeChimeraGraph(std::uint32_t m, std::uint32_t n, std::uint32_t t) {
  const std::uint64_t total = std::uint64_t{m} * n * 2 * t;
  if (total > 0xFFFFFFFFull) throw std::length_error("Chimera graph too large");
  const auto count = static_cast<std::uint32_t>(total);
  // k varies fastest, then side u, then column j, then row i. With n = 2 and t = 4, (i, j, u, k) =
  // (1, 0, 1, 2) gives ((1 * 2 + 0) * 2 + 1) * 4 + 2 = 22.
  auto id = [&](std::uint32_t i, std::uint32_t j, std::uint32_t u, std::uint32_t k) {
    return ((i * n + j) * 2 + u) * t + k;
  };
  std::vector<NodePair> edges;
  for (std::uint32_t i = 0; i < m; ++i)
    for (std::uint32_t j = 0; j < n; ++j)
      for (std::uint32_t k = 0; k < t; ++k) {
        // Within a cell each side-0 node meets each side-1 node. Between cells, side 0 links along
        // i and side 1 along j, from the lower cell only, so an edge arises once, smaller id
        // first.
        for (std::uint32_t l = 0; l < t; ++l) edges.emplace_back(id(i, j, 0, k), id(i, j, 1, l));
        if (i + 1 < m) edges.emplace_back(id(i, j, 0, k), id(i + 1, j, 0, k));
        if (j + 1 < n) edges.emplace_back(id(i, j, 1, k), id(i, j + 1, 1, k));
      }
  std::sort(edges.begin(), edges.end());
  std::vector<std::vector<std::uint32_t>> adjacency(count);
  for (const auto& [a, b] : edges) {
    adjacency[a].push_back(b);
    adjacency[b].push_back(a);
  }
  for (auto& list : adjacency) std::sort(list.begin(), list.end());
  std::vector<std::uint32_t> nodes(count);
  for (std::uint32_t v = 0; v < count; ++v) nodes[v] = v;
  return PhysicalGraph(static_cast<std::int32_t>(GraphType::Chimera), {m, n, t}, std::move(nodes), std::move(edges),
                       adjacency);
}

// Gives n(n - 1) / 2 pairs with the smaller vertex first, in lexicographic order; n of 0 or 1
// gives an empty list.
std::vector<NodePair> CompleteGraphEdges(std::uint32_t n) {
  std::vector<NodePair> e;
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = i + 1; j < n; ++j) e.emplace_back(i, j);
  return e;
}

// Gives each vertex three points, shuffles them and joins consecutive points. A draw with a
// self-loop or repeated edge is discarded whole, since patching single pairs would skew the choice
// among simple graphs. An even n of 4 or more yields a cubic graph.
std::vector<NodePair> RandomCubicGraphEdges(std::uint32_t n, std::uint64_t seed) {
  // Seeded once, outside the loop: reseeding per attempt would repeat the same rejected draw
  // forever.
  std::mt19937_64 rng(seed);
  for (;;) {
    std::vector<std::uint32_t> points;
    for (std::uint32_t i = 0; i < n; ++i) points.insert(points.end(), 3, i);
    std::shuffle(points.begin(), points.end(), rng);
    std::vector<NodePair> e;
    bool simple = true;
    for (std::size_t i = 0; simple && i + 1 < points.size(); i += 2) {
      const auto a = std::min(points[i], points[i + 1]), b = std::max(points[i], points[i + 1]);
      // Ordering the ends first makes (5, 2) and (2, 5) compare equal, so a repeated edge is found
      // whichever way it was drawn.
      simple = a != b && std::find(e.begin(), e.end(), NodePair{a, b}) == e.end();
      e.emplace_back(a, b);
    }
    if (simple) return e;
  }
}

// Survivors keep their ids. Removing node 4 from a 3 x 3 King's grid leaves 8 nodes, 12 of 20
// edges and still 9 adjacency rows, with row 4 empty.
PhysicalGraph RemoveNodes(const PhysicalGraphView& graph, std::span<const std::uint32_t> removed) {
  std::vector<char> gone(graph.adjacency.size(), 0);
  for (std::uint32_t v : removed)
    if (v < gone.size()) gone[v] = 1;
  auto kept = [&](std::uint32_t v) { return v >= gone.size() || gone[v] == 0; };
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t v : graph.nodes)
    if (kept(v)) nodes.push_back(v);
  std::vector<NodePair> edges;
  for (const auto& e : graph.edges)
    if (kept(e.first) && kept(e.second)) edges.push_back(e);
  std::vector<std::vector<std::uint32_t>> adjacency(graph.adjacency.size());
  for (std::size_t v = 0; v < adjacency.size(); ++v) {
    if (gone[v]) continue;
    for (std::uint32_t u : graph.adjacency[v])
      if (kept(u)) adjacency[v].push_back(u);
  }
  return PhysicalGraph(graph.type, {graph.shape.begin(), graph.shape.end()}, std::move(nodes), std::move(edges),
                       adjacency);
}

}  // namespace tessra
