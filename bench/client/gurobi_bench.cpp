// The Gurobi client against the fake library, each with its ratio to a baseline measured in the
// same run (x_baseline = best time / baseline time):
// - building a model of 100,000 variables, 1,000,000 quadratic and 100,000 linear objective
//   terms and 10,000 constraints of 10 terms, against filling the same arrays from the same
//   polynomials in a bare loop (target: at most 2x), with the fake dropping what it is sent so
//   that the client side is measured (x_with_fake: the fake storing it);
// - collecting 100,000 variables with 10 pool solutions, against copying the same arrays
//   (target: at most 2x);
// - the improvement callback over 10^7 calls, against an empty callback called by the same
//   loop of the fake through a function pointer (target: at most 10x).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_gurobi.h"
#include "bench_timing.hpp"
#include "tessra/client/gurobi/client.hpp"
#include "tessra/constraint/conditional.hpp"
#include "tessra/poly/builder.hpp"

namespace {

using namespace tessra;
using gurobi::Entry;

constexpr const char* kFakePath = FAKE_GUROBI_DIR "/libfake_gurobi.so";

using bench::Baseline;
using bench::RunTimedWithBaseline;

// The fake's switches and counters, through our own handle on the file the client loads.
struct Fake {
  void* handle = dlopen(kFakePath, RTLD_NOW | RTLD_LOCAL);
  template <class F>
  F Get(const char* name) const {
    void* p = dlsym(handle, name);
    if (p == nullptr) throw std::runtime_error(name);
    return reinterpret_cast<F>(p);
  }
  void Reset() const {
    Get<void (*)()>("fakegrb_reset")();
    Set("log", "0");
  }
  void Set(const char* key, const char* value) const { Get<void (*)(const char*, const char*)>("fakegrb_set")(key, value); }
  long Count(const char* function) const { return Get<long (*)(const char*)>("fakegrb_count")(function); }
};

const Fake& TheFake() {
  static Fake fake;
  return fake;
}

GurobiClient FakeClient() {
  GurobiClient c;
  c.SetLibraryPath(kFakePath);
  c.parameters.values.seed = 1;
  return c;
}

// ---- building -------------------------------------------------------------------------------

constexpr std::uint32_t kVariables = 100'000;

struct BigModel {
  std::shared_ptr<VariableAllocator> allocator = std::make_shared<VariableAllocator>();
  Poly objective;
  std::vector<std::shared_ptr<Constraint>> constraints;

  BigModel() {
    allocator->AddVariables(VariableType::Binary, kVariables - 10'000);
    for (int i = 0; i < 10'000; ++i) allocator->AddVariable(VariableType::Integer, 0.0, 7.0);
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> coefficient(0.5, 1.5);
    PolyBuilder b(allocator, 1'100'000);
    for (std::uint32_t i = 0; i < kVariables; ++i) {
      for (std::uint32_t k = 1; k <= 10; ++k) b.AddQuadraticTerm(i, (i + k) % kVariables, coefficient(rng));
      b.AddLinearTerm(i, coefficient(rng));
    }
    objective = b.Finish();
    constraints.reserve(10'000);
    for (std::uint32_t c = 0; c < 10'000; ++c) {
      Poly lhs(allocator, 0.0);
      for (std::uint32_t k = 0; k < 10; ++k) lhs += Poly(allocator, Symbols((c * 10 + k * 7) % kVariables));
      constraints.push_back(std::make_shared<Constraint>(Conditional(std::move(lhs), Conditional::Operator::LE, 0, 5),
                                                         nullptr, "", PenaltyFormulation::Default));
    }
  }
};

const BigModel& TheBigModel() {
  static BigModel m;
  return m;
}

// The arrays a build fills, filled from the same polynomials without any library call.
void FillArraysBareLoop(const BigModel& m) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> lb, ub, lval, qval, cval;
  std::vector<char> vtype;
  std::vector<int> lind, qrow, qcol, cind;
  lb.reserve(kVariables), ub.reserve(kVariables), vtype.reserve(kVariables);
  for (const VariableRecord& r : m.allocator->records) {
    lb.push_back(r.lower.value_or(-kInf));
    ub.push_back(r.upper.value_or(kInf));
    vtype.push_back(r.type == VariableType::Integer ? 'I' : 'B');
  }
  const std::size_t n = m.objective.TermCount();
  qrow.reserve(n), qcol.reserve(n), qval.reserve(n);
  // The objective is in the compressed form, as large results are: walked row by row.
  const detail::QuadCsr& form = *m.objective.SparseForm();
  for (std::size_t r = 0; r < form.RowCount(); ++r)
    for (std::uint64_t k = form.offsets[r]; k < form.offsets[r + 1]; ++k) {
      if (form.rows[r] != form.sentinel) {
        qrow.push_back(static_cast<int>(form.rows[r]));
        qcol.push_back(static_cast<int>(form.columns[k]));
        qval.push_back(form.coefficients[k]);
      } else if (form.columns[k] != form.sentinel) {
        lind.push_back(static_cast<int>(form.columns[k]));
        lval.push_back(form.coefficients[k]);
      }
    }
  for (const auto& constraint : m.constraints) {
    cind.clear(), cval.clear();
    for (const auto& [key, c] : constraint->Condition().lhs) {
      cind.push_back(static_cast<int>(key[0]));
      cval.push_back(c);
    }
    benchmark::DoNotOptimize(cind.data());
  }
  benchmark::DoNotOptimize(qrow.data());
  benchmark::DoNotOptimize(lb.data());
}

void BM_BuildModel(benchmark::State& state) {
  const BigModel& m = TheBigModel();
  TheFake().Reset();
  GurobiClient client = FakeClient();
  const auto build = [&] { client.DryRunSolve(m.objective, m.constraints, true); };
  const auto bare = [&] { FillArraysBareLoop(m); };
  const double stored = Baseline("build with the fake storing", build) / Baseline("bare loop", bare);
  TheFake().Set("discard", "1");
  RunTimedWithBaseline(state, bare, build);
  state.counters["x_with_fake"] = stored;
  const long builds = TheFake().Count("GRBnewmodel");
  state.counters["addvars_per_build"] = static_cast<double>(TheFake().Count("GRBaddvars")) / builds;
  state.counters["addqpterms_per_build"] = static_cast<double>(TheFake().Count("GRBaddqpterms")) / builds;
  state.counters["version_per_build"] = static_cast<double>(TheFake().Count("GRBversion")) / builds;
}
BENCHMARK(BM_BuildModel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- collection -----------------------------------------------------------------------------

void BM_CollectResult(benchmark::State& state) {
  TheFake().Reset();
  TheFake().Set("synthetic", "10");
  auto allocator = std::make_shared<VariableAllocator>();
  allocator->AddVariables(VariableType::Binary, kVariables);
  PolyBuilder b(allocator, kVariables);
  for (std::uint32_t i = 0; i < kVariables; ++i) b.AddLinearTerm(i, 1.0 + i % 3);
  GurobiClient client = FakeClient();
  LoadGurobiLibrary(client);
  gurobi::Model model = client.build_model_impl(b.Finish());
  model.Library()->Call<Entry::GRBoptimize>(model.get());

  // The same arrays, copied: the solution, the ten pool solutions, the names and the types.
  std::vector<std::vector<double>> sources(11, std::vector<double>(kVariables, 1.0));
  std::vector<std::string> name_store;
  for (std::uint32_t i = 0; i < kVariables; ++i) name_store.push_back("C" + std::to_string(i));
  std::vector<const char*> names;
  for (const auto& s : name_store) names.push_back(s.c_str());
  const std::vector<char> types(kVariables, 'B');
  const auto copy = [&] {
    std::vector<std::vector<double>> copies;
    copies.reserve(sources.size());
    for (const auto& s : sources) copies.emplace_back(s.begin(), s.end());
    std::vector<std::string> copied_names;
    copied_names.reserve(names.size());
    for (const char* s : names) copied_names.emplace_back(s);
    std::vector<char> copied_types(types);
    benchmark::DoNotOptimize(copies.data());
    benchmark::DoNotOptimize(copied_names.data());
    benchmark::DoNotOptimize(copied_types.data());
  };
  std::size_t pool = 0;
  RunTimedWithBaseline(state, copy, [&] {
    GurobiClientResult r = CollectGurobiResult(model, 0.0, {});
    pool = r.xn ? r.xn->size() : 0;
    benchmark::DoNotOptimize(r);
  });
  state.counters["pool"] = static_cast<double>(pool);
}
BENCHMARK(BM_CollectResult)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- the callback ---------------------------------------------------------------------------

int EmptyCallback(gurobi::GRBmodel*, void*, int, void*) { return 0; }

void BM_Callback(benchmark::State& state) {
  constexpr long kCalls = 10'000'000;
  TheFake().Reset();
  TheFake().Set("callback_calls", std::to_string(kCalls).c_str());
  TheFake().Set("report_incumbents", "0");
  auto allocator = std::make_shared<VariableAllocator>();
  allocator->AddVariables(VariableType::Binary, 1);
  GurobiClient client = FakeClient();
  const auto lib = LoadGurobiLibrary(client);
  gurobi::Model model = client.build_model_impl(Poly(allocator, Symbols(0)));
  const auto optimize = [&](gurobi::GRBcallback cb, void* data) {
    lib->Call<Entry::GRBsetcallbackfunc>(model.get(), cb, data);
    lib->Call<Entry::GRBoptimize>(model.get());
  };
  GurobiCallbackData data;
  data.lib = lib;
  data.cbget = lib->Get<Entry::GRBcbget>();
  RunTimedWithBaseline(state, [&] { optimize(&EmptyCallback, nullptr); }, [&] {
    data.improvements.clear();
    optimize(&GurobiCallback, &data);
  });
  state.counters["ns_per_call"] = state.counters["best_ms"] * 1e6 / kCalls;
}
BENCHMARK(BM_Callback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
