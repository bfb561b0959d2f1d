// Model conversion and the unconstrained objective at the sizes that matter: a pass-through of a
// large QUBO (which must re-seat, not copy, its terms), Ising -> binary of a large Ising model,
// integer encoding of a dense integer objective, and penalties of many one-hot constraints at
// one thread and at the full pool.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>

#include "tessra/constraint/factories.hpp"
#include "tessra/model/conversion.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/runtime/settings.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace {

using namespace tessra;
using Clock = std::chrono::steady_clock;

AcceptableDegrees QuadraticRows(VariableType type) {
  DegreeRow row{};
  row[static_cast<std::size_t>(type)] = Degree::Quadratic;
  return AcceptableDegrees{row, row, row};
}

// A quadratic polynomial of n * width distinct pairs over n variables of one type (each variable
// with its next `width` neighbours, cyclically), random coefficients, built into the compressed
// form as large results are.
Poly Banded(VariableType type, std::uint32_t n, std::uint32_t width) {
  auto a = std::make_shared<VariableAllocator>();
  a->AddVariables(type, n);
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> coefficient(0.5, 1.5);
  PolyBuilder b(a, std::size_t{n} * width);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t k = 1; k <= width; ++k) b.AddQuadraticTerm(i, (i + k) % n, coefficient(rng));
  return b.Finish();
}

void TimeConversion(benchmark::State& state, const Model& model, const AcceptableDegrees& degrees) {
  std::size_t terms = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto result = ConvertToIntermediateModel(model, degrees, {});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    terms = result.first.objective->TermCount();
    benchmark::DoNotOptimize(result);
  }
  state.counters["terms_out"] = static_cast<double>(terms);
}

void BM_PassThroughQubo(benchmark::State& state) {
  const Model model(std::make_shared<Poly>(Banded(VariableType::Binary, 10000, 500)));
  state.counters["terms_in"] = static_cast<double>(model.objective->TermCount());
  auto [out, mapping] = ConvertToIntermediateModel(model, QuadraticRows(VariableType::Binary), {});
  state.counters["shares_form"] = out.objective->SparseForm() == model.objective->SparseForm() ? 1 : 0;
  TimeConversion(state, model, QuadraticRows(VariableType::Binary));
}

void BM_IsingToBinary(benchmark::State& state) {
  const Model model(std::make_shared<Poly>(Banded(VariableType::Ising, 10000, 200)));
  state.counters["terms_in"] = static_cast<double>(model.objective->TermCount());
  TimeConversion(state, model, QuadraticRows(VariableType::Binary));
}

void BM_IntegerEncoding(benchmark::State& state) {
  auto a = std::make_shared<VariableAllocator>();
  const std::uint32_t n = 300;
  for (std::uint32_t i = 0; i < n; ++i) a->AddVariable(VariableType::Integer, 0, 1000);
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> coefficient(-1, 1);
  PolyBuilder b(a, n * (n - 1) / 2);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = i + 1; j < n; ++j) b.AddQuadraticTerm(i, j, coefficient(rng));
  const Model model(std::make_shared<Poly>(b.Finish()));
  state.counters["terms_in"] = static_cast<double>(model.objective->TermCount());
  TimeConversion(state, model, QuadraticRows(VariableType::Binary));
}

// 2,000 one-hot constraints of 50 variables each; fresh constraints every iteration, since a
// constraint keeps its penalty once built.
void BM_UnconstrainedOneHot(benchmark::State& state) {
  const auto threads = static_cast<std::uint32_t>(state.range(0));
  SetNumThreads(threads);
  auto a = std::make_shared<VariableAllocator>();
  a->AddVariables(VariableType::Binary, 100000);
  std::vector<Poly> sums;
  for (IndexType g = 0; g < 2000; ++g) {
    Poly s(a, 0.0);
    for (IndexType i = 0; i < 50; ++i) s += Poly(a, Symbols(g * 50 + i));
    sums.push_back(std::move(s));
  }
  std::size_t terms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Model model;
    for (const Poly& s : sums) model += std::make_shared<Constraint>(EqualTo(s, 1, ""));
    state.ResumeTiming();
    const auto t0 = Clock::now();
    const Poly u = model.CalcUnconstrainedObjectivePoly();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    terms = u.TermCount();
  }
  state.counters["terms_out"] = static_cast<double>(terms);
  state.counters["threads"] = static_cast<double>(WorkerBudget());
  SetNumThreads(0);
}

BENCHMARK(BM_PassThroughQubo)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_IsingToBinary)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_IntegerEncoding)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_UnconstrainedOneHot)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
