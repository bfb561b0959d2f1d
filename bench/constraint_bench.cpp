// Penalty generation and range estimates at the sizes models reach: the first penalty read of a
// one-hot and of a less-equal constraint over 3,000 binary variables (about 4.5 million
// quadratic terms each), the range estimate of a 200,000-term binary quadratic, and one one-hot
// constraint per row of a 1000 x 1000 array of binary variables.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "tessra/constraint/array_factories.hpp"
#include "tessra/constraint/factories.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/poly/builder.hpp"

namespace {

using tessra::Poly;

// The sum of n fresh binary variables.
Poly BinarySum(std::size_t n) {
  auto alloc = std::make_shared<tessra::VariableAllocator>();
  const auto first = alloc->AddVariables(tessra::VariableType::Binary, n);
  tessra::PolyBuilder b(alloc, n);
  for (std::size_t i = 0; i < n; ++i) b.AddLinearTerm(static_cast<tessra::IndexType>(first + i), 1.0);
  return b.Finish();
}

void BM_OneHotFirstPenalty(benchmark::State& state) {
  const Poly sum = BinarySum(static_cast<std::size_t>(state.range(0)));
  std::size_t terms = 0;
  for (auto _ : state) {
    tessra::Constraint k = tessra::EqualTo(sum, 1.0, "");
    terms = k.WeightedPenalty().TermCount();
    benchmark::DoNotOptimize(terms);
  }
  state.counters["terms"] = static_cast<double>(terms);
}
BENCHMARK(BM_OneHotFirstPenalty)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LessEqualFirstPenalty(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::size_t terms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Poly sum = BinarySum(n);  // a fresh allocator each time: the penalty issues a variable
    state.ResumeTiming();
    tessra::Constraint k = tessra::LessEqual(sum, static_cast<double>(n / 2), "", tessra::PenaltyFormulation::Default);
    terms = k.WeightedPenalty().TermCount();
    benchmark::DoNotOptimize(terms);
  }
  state.counters["terms"] = static_cast<double>(terms);
}
BENCHMARK(BM_LessEqualFirstPenalty)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RangeOfBinaryQuadratic(benchmark::State& state) {
  const auto terms = static_cast<std::size_t>(state.range(0));
  const std::size_t n = 2000;
  auto alloc = std::make_shared<tessra::VariableAllocator>();
  alloc->AddVariables(tessra::VariableType::Binary, n);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<tessra::IndexType> var(0, n - 1);
  std::uniform_real_distribution<double> coef(-1.0, 1.0);
  Poly p;
  {
    tessra::PolyBuilder b(alloc, terms);
    for (std::size_t t = 0; t < terms; ++t) b.AddQuadraticTerm(var(rng), var(rng), coef(rng));
    p = b.Finish();
  }
  for (auto _ : state) benchmark::DoNotOptimize(tessra::EstimateRange(p));
  state.counters["terms"] = static_cast<double>(p.TermCount());
}
BENCHMARK(BM_RangeOfBinaryQuadratic)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneHotPerRow(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto alloc = std::make_shared<tessra::VariableAllocator>();
  const auto first = alloc->AddVariables(tessra::VariableType::Binary, n * n);
  tessra::PolyArray x = tessra::NewPolyArray(tessra::ArrayShape{n, n});
  for (std::size_t k = 0; k < n * n; ++k) x.data()[k] = Poly(alloc, tessra::Symbols(static_cast<tessra::IndexType>(first + k)));
  const tessra::ElementFactory one_hot = [](Poly&& p, const std::string& label) {
    return tessra::EqualTo(std::move(p), 1.0, label);
  };
  for (auto _ : state) {
    auto rows = tessra::ConstrainElements(tessra::SumByAxisArgument(x, std::int32_t{1}), "", one_hot);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_OneHotPerRow)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
