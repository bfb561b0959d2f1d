#pragma once
// Hardware graphs a formula gives: the King's graph (the Hitachi machines' lattice) and, for
// tests and benchmarks, Chimera graphs; and a copy of a graph with some nodes removed.

#include <cstdint>
#include <span>
#include <vector>

#include "tessra/embedding/physical_graph.hpp"

namespace tessra {

/// The King's graph of rows x cols cells, type Kings, shape [rows, cols], node y * cols + x for
/// column x and row y, nodes 0 to rows * cols - 1. Per node in increasing order and per forward
/// offset (dx, dy) in the order (0, -1), (1, -1), (1, 0), (1, 1) that stays on the grid, the edge
/// (i, j) is appended, j to the list of i and then i to the list of j. rows * cols must fit in
/// 32 bits (std::length_error). O(cells).
PhysicalGraph MakeKingsGraph(std::uint32_t rows, std::uint32_t cols);
/// The square King's graph of side x side cells.
inline PhysicalGraph MakeKingsGraph(std::uint32_t side) { return MakeKingsGraph(side, side); }

/// The Chimera graph C(m, n, t), type Chimera, shape [m, n, t]: cell (i, j) of m rows and n
/// columns holds 2t nodes ((i * n + j) * 2 + u) * t + k, u = 0 vertical and u = 1 horizontal;
/// in a cell every vertical node meets every horizontal one, vertical nodes meet the same k
/// in the cell below and horizontal nodes the same k in the cell to the right. Edges (a, b)
/// with a < b, ascending; adjacency lists ascending.
PhysicalGraph MakeChimeraGraph(std::uint32_t m, std::uint32_t n, std::uint32_t t);

/// The edges (i, j), i < j, of the complete graph on n vertices (tests and benchmarks).
std::vector<NodePair> CompleteGraphEdges(std::uint32_t n);
/// A random simple 3-regular graph on n vertices, n even (the pairing model, redrawn until
/// simple; tests and benchmarks).
std::vector<NodePair> RandomCubicGraphEdges(std::uint32_t n, std::uint64_t seed);

/// A copy of `graph` without the given nodes: they leave the node list, every edge at them is
/// dropped and their adjacency lists are empty (the index range stays). Ids beyond the range
/// are ignored.
PhysicalGraph RemoveNodes(const PhysicalGraphView& graph, std::span<const std::uint32_t> removed);

}  // namespace tessra
