#pragma once
// How the products and einsum spread the rows of a result over the worker pool: one chunk count
// rule and the pool's one parallel loop (all tasks submitted in one batch, the caller computing
// the last share, every task finished before a failure is passed on).

#include <algorithm>
#include <cstddef>
#include <utility>

#include "tessra/runtime/thread_pool.hpp"

namespace tessra {

/// The number of row ranges for a result of n rows: 1 on a pool worker, with a worker budget
/// below 2 or fewer than 2 rows; else min(n, WorkerBudget()), at most 16.
inline std::size_t RowChunkCount(std::size_t n) {
  if (IsPoolWorker()) return 1;
  const std::size_t budget = WorkerBudget();
  if (budget < 2 || n < 2) return 1;
  return std::min(n, budget);
}

/// Runs body(first, end) over row ranges covering [begin, end) once each, in at most `chunks`
/// ranges; returns or throws only after every range has finished (the caller's own failure
/// first, else the first failed range in row order).
template <class Body>
void ParallelForRows(std::size_t begin, std::size_t end, std::size_t chunks, Body&& body) {
  ParallelFor(begin, end, chunks, std::forward<Body>(body));
}

}  // namespace tessra
