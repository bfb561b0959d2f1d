// Products of a vector of binary variables with number matrices read in place: x @ W and W @ x
// for a dense float64 W and for int8 and bool one-hot matrices (a permutation), at one thread
// and at the full pool (the second argument: 1, or 0 for the hardware thread count). Both take
// the linear-form body; x @ W has one result row and so runs on the calling thread.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <type_traits>
#include <vector>

#include "tessra/numeric/num_products.hpp"
#include "tessra/runtime/settings.hpp"

namespace tessra {
namespace {

PolyArray BinaryVector(std::size_t n) {
  auto al = std::make_shared<VariableAllocator>();
  al->AddVariables(VariableType::Binary, n);
  PolyArray x = NewPolyArray(ArrayShape{n});
  for (std::size_t k = 0; k < n; ++k) x.data()[k] = Poly(al, Symbols(static_cast<IndexType>(k)));
  return x;
}

// An n×n matrix of T: dense values 1..13 for float64, a random permutation's ones otherwise.
template <class T>
std::vector<StoredNumber<T>> Matrix(std::size_t n) {
  std::vector<StoredNumber<T>> m(n * n);
  if constexpr (std::is_same_v<T, double>) {
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = 1.0 + static_cast<double>(k % 13);
  } else {
    std::vector<std::size_t> perm(n);
    std::iota(perm.begin(), perm.end(), std::size_t{0});
    std::shuffle(perm.begin(), perm.end(), std::mt19937(7));
    for (std::size_t i = 0; i < n; ++i) m[i * n + perm[i]] = StoredNumber<T>{1};
  }
  return m;
}

template <class T>
NumArray<T> View(const std::vector<StoredNumber<T>>& values, std::size_t n) {
  NumArrayDescription d;
  d.data = values.data();
  d.kind = std::is_same_v<T, bool> ? NumKind::Bool : std::is_floating_point_v<T> ? NumKind::Float : NumKind::Int;
  d.bits = static_cast<std::uint32_t>(sizeof(T) * 8);
  d.shape = {n, n};
  d.strides = {static_cast<std::ptrdiff_t>(n), 1};
  return std::get<NumArray<T>>(LoadNumArray(d));
}

template <class T, bool kNumbersLeft>
void BM_VectorMatrixProduct(benchmark::State& state) {
  SetNumThreads(static_cast<std::uint32_t>(state.range(1)));
  const auto n = static_cast<std::size_t>(state.range(0));
  const PolyArray x = BinaryVector(n);
  const std::vector<StoredNumber<T>> values = Matrix<T>(n);
  const NumArray<T> w = View<T>(values, n);
  std::size_t terms = 0;
  for (auto _ : state) {
    const PolyArray r = std::get<PolyArray>(kNumbersLeft ? MatMulPolyArray(w, x) : MatMulPolyArray(x, w));
    terms = 0;
    for (std::size_t k = 0; k < r.size(); ++k) terms += r.data()[k].TermCount();
    benchmark::DoNotOptimize(r);
  }
  state.counters["terms"] = static_cast<double>(terms);
  SetNumThreads(0);
}

#define TESSRA_PRODUCT_BENCHMARK(T, LEFT) \
  BENCHMARK(BM_VectorMatrixProduct<T, LEFT>)->ArgsProduct({{2000}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime()

TESSRA_PRODUCT_BENCHMARK(double, false);
TESSRA_PRODUCT_BENCHMARK(double, true);
TESSRA_PRODUCT_BENCHMARK(std::int8_t, false);
TESSRA_PRODUCT_BENCHMARK(std::int8_t, true);
TESSRA_PRODUCT_BENCHMARK(bool, false);
TESSRA_PRODUCT_BENCHMARK(bool, true);

}  // namespace
}  // namespace tessra

BENCHMARK_MAIN();
