// Sums of polynomial arrays and the cost of shape changes:
// - the sum of 4,194,304 binary variables at one thread and at the full pool (the ratio of the
//   two is printed as the counter "speedup" of the pool run);
// - sums along axis 0 and axis 1 of a 1000 x 1000 array of variables, and along axis 0 of its
//   transposed view;
// - reshape and transpose views of 10^3 and 10^6 elements, which must cost the same (O(ndim)).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "tessra/array/poly_array.hpp"
#include "tessra/array/reduce.hpp"
#include "tessra/array/shape.hpp"
#include "tessra/array/views.hpp"
#include "tessra/runtime/thread_pool.hpp"
#include "tessra/variable/allocator.hpp"

namespace {

using tessra::ArrayShape;
using tessra::PolyArray;

// An array of `shape` whose k-th element is variable k of a fresh binary allocator.
PolyArray Variables(const ArrayShape& shape) {
  auto alloc = std::make_shared<tessra::VariableAllocator>();
  PolyArray a = tessra::NewPolyArray(shape);
  alloc->AddVariables(tessra::VariableType::Binary, a.size());
  for (std::size_t k = 0; k < a.size(); ++k) a.data()[k] = tessra::Poly(alloc, tessra::Symbols(static_cast<tessra::IndexType>(k)));
  return a;
}

// Runs `body` under a thread limit (0: the hardware thread count).
class ThreadLimitScope {
 public:
  explicit ThreadLimitScope(std::size_t limit) : old_(tessra::ThreadLimit) {
    tessra::ThreadLimit = limit == 0 ? tessra::HardwareConcurrency : limit;
  }
  ~ThreadLimitScope() { tessra::ThreadLimit = old_; }

 private:
  std::size_t old_;
};

constexpr std::size_t kSumElements = std::size_t{1} << 22;

double SecondsPerSum(const PolyArray& x, int repeats) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) benchmark::DoNotOptimize(tessra::SumPolyArray(x));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

void BM_SumAllElements(benchmark::State& state) {
  static const PolyArray x = Variables(ArrayShape{kSumElements});
  const auto limit = static_cast<std::size_t>(state.range(0));
  double serial = 0;
  if (limit != 1) {
    ThreadLimitScope one(1);
    serial = SecondsPerSum(x, 3);
  }
  ThreadLimitScope scope(limit);
  for (auto _ : state) benchmark::DoNotOptimize(tessra::SumPolyArray(x));
  state.counters["threads"] = static_cast<double>(tessra::WorkerBudget());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSumElements));
  if (limit != 1) state.counters["speedup"] = serial / SecondsPerSum(x, 3);
}
BENCHMARK(BM_SumAllElements)->ArgName("limit")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

const PolyArray& Grid() {
  static const PolyArray a = Variables(ArrayShape{1000, 1000});
  return a;
}

void BM_SumAxis(benchmark::State& state) {
  const PolyArray t = tessra::TransposePolyArray(Grid());
  const PolyArray& a = state.range(1) != 0 ? t : Grid();
  const auto axis = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tessra::SumAlongAxis(a, axis));
  state.SetLabel(state.range(1) != 0 ? "A.T" : "A");
  state.counters["threads"] = static_cast<double>(tessra::WorkerBudget());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * a.size()));
}
BENCHMARK(BM_SumAxis)
    ->ArgNames({"axis", "transposed"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReshapeView(benchmark::State& state) {
  const PolyArray a = tessra::NewPolyArray(ArrayShape{static_cast<std::size_t>(state.range(0)), 1000});
  const std::int32_t entries[] = {-1, 10, 100};
  for (auto _ : state) benchmark::DoNotOptimize(tessra::ReshapePolyArray(a, std::span<const std::int32_t>(entries), true));
}
BENCHMARK(BM_ReshapeView)->ArgName("rows")->Arg(1)->Arg(1000);

void BM_TransposeView(benchmark::State& state) {
  const PolyArray a = tessra::NewPolyArray(ArrayShape{static_cast<std::size_t>(state.range(0)), 1000});
  for (auto _ : state) benchmark::DoNotOptimize(tessra::TransposePolyArray(a));
}
BENCHMARK(BM_TransposeView)->ArgName("rows")->Arg(1)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
