// Element-wise arithmetic on 1000 x 1000 arrays of binary variables. Items are array elements, so
// the items/s figure is the per-element cost; BM_CopyBaseline (a plain copy of every element) is
// the floor that every operation which makes a new array pays.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "tessra/array/arithmetic.hpp"
#include "tessra/variable/allocator.hpp"

namespace {

using tessra::ArithmeticOp;
using tessra::PolyArray;

constexpr std::size_t kSide = 1000;

// Holds the operands that the benchmarks share: one allocator with the variables and one grid of
// weights. Members are initialised in declaration order, so weights has to stay above w, whose
// description takes weights.data().
struct Fixture {
  std::shared_ptr<tessra::VariableAllocator> allocator = std::make_shared<tessra::VariableAllocator>();
  std::vector<double> weights = RandomWeights();
  tessra::NumArrayVariant w = tessra::LoadNumArray(
      tessra::NumArrayDescription{weights.data(), tessra::NumKind::Float, 64, 1, true, {kSide, kSide},
                                  {static_cast<std::ptrdiff_t>(kSide), 1}});

  // Makes two blocks of 1,000,000 variables, 0 to 999,999 and 1,000,000 to 1,999,999, so that two
  // arrays can be built with no variable in common.
  Fixture() { allocator->AddVariables(tessra::VariableType::Binary, 2 * kSide * kSide); }

  static std::vector<double> RandomWeights() {
    // The fixed seed gives the same weights in every run, which keeps timings comparable.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(kSide * kSide);
    for (double& x : v) x = dist(rng);
    return v;
  }

  // Binary variables first + k, row-major.
  PolyArray Variables(tessra::IndexType first) const {
    PolyArray a = tessra::NewPolyArray(tessra::ArrayShape{kSide, kSide});
    // With first = 1,000,000, element (2, 3) is k = 2003 and holds variable 1,002,003. A first
    // above 1,000,000 would run past the variables the constructor added.
    for (std::size_t k = 0; k < a.size(); ++k)
      a.data()[k] = tessra::Poly(allocator, tessra::Symbols(static_cast<tessra::IndexType>(first + k)));
    return a;
  }
};

const Fixture& Shared() {
  // Built on the first call and reused after that. Each benchmark calls Shared() before its timed
  // loop, so the construction is not measured.
  static const Fixture f;
  return f;
}

template <class F>
void RunNew(benchmark::State& state, F&& f) {
  for (auto _ : state) {
    // The result is destroyed at the end of each pass, so its release is timed along with its
    // creation.
    PolyArray r = f();
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSide * kSide));
}

void BM_CopyBaseline(benchmark::State& state) {
  const PolyArray a = Shared().Variables(0);
  RunNew(state, [&] { return tessra::CopyPolyArray(a, false); });
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);

void BM_TimesFloat(benchmark::State& state) {
  const PolyArray a = Shared().Variables(0);
  RunNew(state, [&] { return tessra::ArrayArithmetic<ArithmeticOp::Multiply>(a, 2.5); });
}
BENCHMARK(BM_TimesFloat)->Unit(benchmark::kMillisecond);

void BM_DivideFloat(benchmark::State& state) {
  const PolyArray a = Shared().Variables(0);
  RunNew(state, [&] { return tessra::ArrayArithmetic<ArithmeticOp::Divide>(a, 3.0); });
}
BENCHMARK(BM_DivideFloat)->Unit(benchmark::kMillisecond);

void BM_TimesFloatArray(benchmark::State& state) {
  const PolyArray a = Shared().Variables(0);
  RunNew(state, [&] { return tessra::ArrayArithmetic<ArithmeticOp::Multiply>(a, Shared().w); });
}
BENCHMARK(BM_TimesFloatArray)->Unit(benchmark::kMillisecond);

void BM_TimesArray(benchmark::State& state) {
  const PolyArray a = Shared().Variables(0);
  // Starts at the second block, so element k multiplies variable k by variable 1,000,000 + k and
  // no product is a square.
  const PolyArray b = Shared().Variables(kSide * kSide);
  RunNew(state, [&] { return tessra::ArrayArithmetic<ArithmeticOp::Multiply>(a, b); });
}
BENCHMARK(BM_TimesArray)->Unit(benchmark::kMillisecond);

void BM_PlusTransposed(benchmark::State& state) {
  const PolyArray a = Shared().Variables(0);
  const tessra::ArrayShape shape{kSide, kSide};
  // Swapped strides: element (2, 3) of the view is at offset 2 + 3 * 1000 = 3002, which is a's
  // element (3, 2). On the diagonal both operands hold the same variable, elsewhere two different
  // ones.
  const tessra::ArrayStrides transposed{1, static_cast<std::ptrdiff_t>(kSide)};
  const PolyArray t = tessra::CreatePolyArrayView(a, 0, shape, transposed);
  RunNew(state, [&] { return tessra::ArrayArithmetic<ArithmeticOp::Add>(a, t); });
}
BENCHMARK(BM_PlusTransposed)->Unit(benchmark::kMillisecond);

void BM_InPlaceTimesFloat(benchmark::State& state) {
  PolyArray a = Shared().Variables(0);
  for (auto _ : state) {
    // Works on the previous pass's result, as a is not rebuilt: ten passes scale it by 1024.
    tessra::ArrayArithmeticInPlace<ArithmeticOp::Multiply>(a, 2.0);
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSide * kSide));
}
BENCHMARK(BM_InPlaceTimesFloat)->Unit(benchmark::kMillisecond);

void BM_InPlaceMinusFloatArray(benchmark::State& state) {
  PolyArray a = Shared().Variables(0);
  // The first pass creates every constant term; the timed passes update them.
  tessra::ArrayArithmeticInPlace<ArithmeticOp::Subtract>(a, Shared().w);
  for (auto _ : state) {
    // The constants keep growing: a weight of 0.5 leaves -2.0 after the untimed pass and three
    // timed ones.
    tessra::ArrayArithmeticInPlace<ArithmeticOp::Subtract>(a, Shared().w);
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSide * kSide));
}
BENCHMARK(BM_InPlaceMinusFloatArray)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
