// Overhead of the worker pool: one batch of empty tasks, and ParallelFor over a trivial body.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "tessra/runtime/thread_pool.hpp"

namespace {

void BM_SubmitAllEmptyTasks(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // Built once, outside the loop, so creating the callables is not timed; the same list is
  // submitted in every iteration.
  std::vector<std::function<int()>> fns(n, [] { return 0; });
  for (auto _ : state) {
    auto futures = tessra::GlobalThreadPool.SubmitAll(fns);
    // Collecting all results before the next iteration makes the time cover the full round trip,
    // not just queueing.
    benchmark::DoNotOptimize(tessra::GetAll(futures));
  }
  // Counts tasks rather than batches, so rates for different n compare directly.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_SubmitAllEmptyTasks)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

void BM_ParallelForTrivialBody(benchmark::State& state) {
  const auto pieces = static_cast<std::size_t>(state.range(0));
  std::vector<double> data(1 << 16, 1.0);
  for (auto _ : state) {
    tessra::ParallelFor(0, data.size(), pieces, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) data[i] *= 1.0000001;
    });
    // Makes the compiler treat the writes to data as observed, so it cannot drop them.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ParallelForTrivialBody)->Arg(1)->Arg(2)->Arg(8)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
