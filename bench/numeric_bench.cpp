// Products and einsum at the sizes real formulations reach, at one thread and at the full pool
// (the second argument: 1, or 0 for the hardware thread count).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "tessra/array/num_array.hpp"
#include "tessra/numeric/einsum.hpp"
#include "tessra/numeric/matmul.hpp"
#include "tessra/runtime/settings.hpp"

namespace tessra {
namespace {

// The allocator comes back shared because the polynomials built over it are given it too. Callers
// ask for as many variables as the indices they later use.
std::shared_ptr<VariableAllocator> Binaries(std::size_t n) {
  auto a = std::make_shared<VariableAllocator>();
  a->AddVariables(VariableType::Binary, n);
  return a;
}

// Element k in row-major order becomes the single variable first + k, so the allocator must
// already hold first + size variables.
PolyArray VariableArray(const std::shared_ptr<VariableAllocator>& al, const ArrayShape& shape, IndexType first) {
  PolyArray a = NewPolyArray(shape);
  for (std::size_t k = 0; k < a.size(); ++k) a.data()[k] = Poly(al, Symbols(first + static_cast<IndexType>(k)));
  return a;
}

// Wraps the vector's memory with no_ownership, so nothing is copied: the vector must outlive the
// view and must not be resized while the view is in use.
NumArray<double> View(const std::vector<double>& values, const ArrayShape& shape) {
  const ArrayStrides strides = RowMajorStrides(shape);
  return NumArray<double>(xt::xbuffer_adaptor<const double*, xt::no_ownership, std::allocator<double>>(values.data(), values.size()),
                          shape, std::vector<std::ptrdiff_t>(strides.begin(), strides.end()));
}

// The limit outlives the benchmark that sets it, which is why each benchmark here ends with
// SetNumThreads(0).
void SetThreads(const benchmark::State& state) { SetNumThreads(static_cast<std::uint32_t>(state.range(1))); }

// einsum("ij,ki,kj->", d, q[:-1], q[1:]) for n cities: n²(n - 1) quadratic terms.
void BM_TravellingSalespersonEinsum(benchmark::State& state) {
  SetThreads(state);
  const auto n = static_cast<std::size_t>(state.range(0));
  auto al = Binaries(n * n);
  const PolyArray q = VariableArray(al, {n, n}, 0);
  // Both views have n - 1 rows, because row k of head is paired with row k + 1 of tail.
  const ArrayShape shape{n - 1, n};
  const ArrayStrides strides(q.strides().begin(), q.strides().end());
  PolyArray head = CreatePolyArrayView(q, 0, shape, strides);
  // An offset of n elements skips one row of q. For n = 50, tail(k, j) is variable 50(k + 1) + j.
  // Both views use q's strides and its elements.
  PolyArray tail = CreatePolyArrayView(q, static_cast<std::ptrdiff_t>(n), shape, strides);
  std::vector<double> dv(n * n);
  // The diagonal is 0 and the other entries lie in 1..97. They are not symmetric: d(1, 2) = 1 + 59
  // = 60, but d(2, 1) = 1 + 85 = 86.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) dv[i * n + j] = i == j ? 0.0 : 1.0 + static_cast<double>((i * 37 + j * 11) % 97);
  NumArray<double> d = View(dv, {n, n});
  std::size_t terms = 0;
  for (auto _ : state) {
    Poly p = std::get<Poly>(EinSumPolyArray("ij,ki,kj->", {&d, &head, &tail}));
    terms = p.TermCount();
    benchmark::DoNotOptimize(p);
  }
  state.counters["terms"] = static_cast<double>(terms);
  SetNumThreads(0);
}
// Real time is measured because the CPU time of the calling thread would leave out work done on
// pool threads.
BENCHMARK(BM_TravellingSalespersonEinsum)
    ->ArgsProduct({{50, 100, 200}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// x @ Q @ x for 2000 binary variables and a dense 2000×2000 float64 array.
void BM_QuadraticForm(benchmark::State& state) {
  SetThreads(state);
  const auto n = static_cast<std::size_t>(state.range(0));
  auto al = Binaries(n);
  const PolyArray x = VariableArray(al, {n}, 0);
  std::vector<double> qv(n * n);
  // Values run from 1 to 13 and are never zero, so no product vanishes and the positive sums for
  // x_i x_j and x_j x_i cannot cancel.
  for (std::size_t k = 0; k < qv.size(); ++k) qv[k] = 1.0 + static_cast<double>(k % 13);
  const NumArrayVariant Q = View(qv, {n, n});
  std::size_t terms = 0;
  for (auto _ : state) {
    // The first product gives n linear polynomials and the second folds them into one quadratic;
    // both are timed.
    const PolyArray xq = std::get<PolyArray>(MatMulPolyArray(x, Q));
    Poly p = std::get<Poly>(MatMulPolyArray(xq, x));
    terms = p.TermCount();
    benchmark::DoNotOptimize(p);
  }
  state.counters["terms"] = static_cast<double>(terms);
  SetNumThreads(0);
}
BENCHMARK(BM_QuadraticForm)->ArgsProduct({{2000}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// A @ B for two 200×200 arrays of binary variables: 40,000 elements of 200 quadratic terms.
void BM_BinaryMatMul(benchmark::State& state) {
  SetThreads(state);
  const auto n = static_cast<std::size_t>(state.range(0));
  auto al = Binaries(2 * n * n);
  const PolyArray a = VariableArray(al, {n, n}, 0);
  // b starts at variable n², just past a's last one. With no variable in common, the n products
  // summed into an element are all different and none merge.
  const PolyArray b = VariableArray(al, {n, n}, static_cast<IndexType>(n * n));
  for (auto _ : state) {
    PolyArray c = std::get<PolyArray>(MatMulPolyArray(a, b));
    benchmark::DoNotOptimize(c);
  }
  SetNumThreads(0);
}
BENCHMARK(BM_BinaryMatMul)->ArgsProduct({{200}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tessra

BENCHMARK_MAIN();
