// The run-loop frame, mapping solutions back, and both drivers over two kinds that exist only in
// this binary: one that runs on the worker pool and one that runs deferred on the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <csignal>
#include <chrono>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model_test_support.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/model/conversion.hpp"
#include "tessra/solve/parallel.hpp"

namespace tessra {

/// A client that answers every solve with `solutions` rows of ones (or fails, as configured).
struct FakeClient {
  // Rows each successful step reports; Decode turns every one of them into a solution.
  std::size_t solutions = 2;
  int fail_runtime_on = -1;  ///< this call (counted from 0) throws std::runtime_error
  // Every call throws std::runtime_error, with the call's number in the message.
  bool fail_all = false;
  bool throw_invalid = false;
  bool throw_interrupt = false;
  int sleep_ms = 0;
  bool wait_interruptibly = false;         ///< each step waits in an interruptible call until cancelled
  const FakeClient* wait_for = nullptr;    ///< each step starts once that client's step has begun
  // The steps receive a const client and may run on several pool threads at once, so the counters
  // are mutable and atomic.
  mutable std::atomic<int> interrupted{0};
  AcceptableDegrees degrees{{Degree::Quadratic, Degree::Zero, Degree::Zero, Degree::Zero},
                            {Degree::Linear, Degree::Zero, Degree::Zero, Degree::Zero},
                            {Degree::Linear, Degree::Zero, Degree::Zero, Degree::Zero}};
  mutable std::atomic<int> calls{0};
  mutable std::atomic<int> dry_calls{0};
  // Counted after the sleep but before the configured throws, so it equals `calls` once every
  // started step is through. A step cancelled during its interruptible wait leaves earlier and is
  // not counted.
  mutable std::atomic<int> finished{0};
  mutable std::atomic<bool> on_pool{false};
  // The worker count seen by the latest step. Tests read it after the run, when the pool already
  // has its old size again.
  mutable std::atomic<std::size_t> pool_size{0};
};
// Separate types with the same behaviour, so that each can have its own traits and its own place
// in the result variant.
struct FakePoolClient : FakeClient {};
struct FakeDeferredClient : FakeClient {};

struct FakeRecord {
  std::size_t rows = 0;
};

template <>
struct ClientResultOf<FakePoolClient> {
  using type = FakeRecord;
};
template <>
struct ClientResultOf<FakeDeferredClient> {
  using type = FakeRecord;
};

// The whole client side of a solve: Prepare passes on a pointer to the model, Step produces a
// record or throws as configured, and Decode expands the record into rows. The pointer does not
// own the model, which must stay alive until the steps are done.
template <class Client>
struct FakeTraits {
  using Input = const Model*;
  static Input Prepare(const Model& m, const Client&, const GraphEmbeddingParameters&) { return &m; }
  static bool IsTrivial(Input, const Model& m) { return IsTrivialModel(m); }
  static ClientStep<FakeRecord> Step(const Client& c, Input) {
    // Takes the number before the increment, so the first call is 0 as fail_runtime_on expects.
    // Numbering continues across runs that reuse the same client.
    const int n = c.calls++;
    while (c.wait_for != nullptr && c.wait_for->calls == 0) std::this_thread::yield();
    if (c.wait_interruptibly) {
      try {
        // A minute, unless the run is cancelled: a test that waits it out has failed.
        RunInterruptible([] { CancellableWait(Milliseconds(60000)); });
      } catch (const KeyboardInterrupt&) {
        // Counted and rethrown: the test sees that the wait was cut short, and the run still ends
        // through the exception.
        ++c.interrupted;
        throw;
      }
    }
    c.on_pool = IsPoolWorker();
    c.pool_size = GlobalThreadPool.WorkerCount();
    if (c.sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.sleep_ms));
    ++c.finished;
    if (c.throw_interrupt) throw KeyboardInterrupt();
    if (c.throw_invalid) throw std::invalid_argument("refused");
    if (c.fail_all || n == c.fail_runtime_on) throw std::runtime_error(Format("boom {}", n));
    // 1.5 arrives in the response times, so two successful solves add up to 3.0 there.
    return ClientStep<FakeRecord>{FakeRecord{c.solutions}, 1.5, 0.5};
  }
  static void DryStep(const Client& c, Input) { ++c.dry_calls; }
  // Makes r.rows rows of `width` ones, with the row number as solution time. Two rows thus have
  // the times 0 and 1.
  static DecodedSolve Decode(FakeRecord& r, std::size_t width, Input) {
    DecodedSolve d;
    for (std::size_t j = 0; j < r.rows; ++j) {
      d.rows.emplace_back(width, 1.0);
      d.solution_times.push_back(static_cast<double>(j));
    }
    return d;
  }
  static AcceptableDegrees Degrees(const Client& c) { return c.degrees; }
};
template <>
struct ClientTraits<FakePoolClient> : FakeTraits<FakePoolClient> {};
template <>
struct ClientTraits<FakeDeferredClient> : FakeTraits<FakeDeferredClient> {};

namespace {

using testing::Alloc;
using testing::CaptureMessages;
using testing::MakeAllocator;
using testing::Shared;
using testing::Var;

using TestVariant = BasicResultVariant<FakePoolClient, FakeDeferredClient>;

// The number given to each entry must match both its position here and its type's position in
// TestVariant. The flag chooses where the steps run: true for the worker pool, false for the
// calling thread. The table is built on first use and then shared.
const ClientKindTable<TestVariant>& Kinds() {
  static const ClientKindTable<TestVariant> kinds{MakeClientKindOps<FakePoolClient, TestVariant, 0>(true),
                                                  MakeClientKindOps<FakeDeferredClient, TestVariant, 1>(false)};
  return kinds;
}

// Holds the client's address and its kind number, which has to match the table above. The client
// is not owned and must outlive the solve.
ClientVariant Pool(const FakePoolClient& c) { return ClientVariant{&c, 0}; }
ClientVariant Deferred(const FakeDeferredClient& c) { return ClientVariant{&c, 1}; }

// x0 + x1 over two binary variables.
struct Fixture {
  // Declared before the model because the model's initializer uses it, and members are initialized
  // in declaration order.
  Alloc a = MakeAllocator(2);
  Model model{std::make_shared<Poly>(Var(a, 0) + Var(a, 1))};
};

// Looks for a whole message, not a part of one.
bool Contains(const std::vector<std::string>& logs, const std::string& text) {
  for (const auto& l : logs)
    if (l == text) return true;
  return false;
}

// ---- the frame ----

SolveTaskOutput<FakePoolClient> RunFake(const Model& m, const FakePoolClient& c, std::uint64_t n, bool rethrow,
                                        bool dry = false) {
  // The run functions consume the model they are given, so a copy is handed over and the caller's
  // fixture stays usable.
  Model copy = m;
  if (dry) return DryRunClientSolves(std::move(copy), IntermediateMapping{}, c, n, {}, rethrow);
  return RunClientSolves(std::move(copy), IntermediateMapping{}, c, n, {}, rethrow);
}

// Solve 1 of 3 throws. Without rethrow the run goes on, and the per-solve lists close up to two
// entries instead of keeping a gap for the failed one.
TEST(RunLoop, FailedSolveIsLoggedAndLeavesNoEntry) {
  Fixture f;
  FakePoolClient c;
  c.fail_runtime_on = 1;
  CaptureMessages capture;
  const auto out = RunFake(f.model, c, 3, false);
  EXPECT_EQ(capture.logs, (std::vector<std::string>{"solve 1: RuntimeError: boom 1"}));
  EXPECT_EQ(out.client_results.size(), 2u);
  EXPECT_EQ(out.timing.response_times, (std::vector<double>{1.5, 1.5}));
  EXPECT_EQ(out.timing.execution_times.size(), 2u);
  // The loop leaves the per-solve totals empty; a result from the serial driver does have them,
  // one per solve.
  EXPECT_TRUE(out.timing.solve_total_times.empty());
  EXPECT_EQ(out.solve_durations.size(), 2u);
  EXPECT_EQ(out.solution_times, (std::vector<std::vector<double>>{{0, 1}, {0, 1}}));
  EXPECT_EQ(out.model_conversion.ValuesListOf().NumSolves(), 2u);
  EXPECT_EQ(out.model_conversion.NumVariables(), 2u);
}

TEST(RunLoop, WhatEndsTheRun) {
  Fixture f;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*configure)(FakePoolClient&);
    bool rethrow;
  } cases[] = {
      {"runtime error with rethrow", [](FakePoolClient& c) { c.fail_runtime_on = 0; }, true},
      {"invalid argument", [](FakePoolClient& c) { c.throw_invalid = true; }, false},
      {"interrupt", [](FakePoolClient& c) { c.throw_interrupt = true; }, false},
  };
  for (const auto& k : cases) {
    FakePoolClient c;
    k.configure(c);
    EXPECT_ANY_THROW(RunFake(f.model, c, 5, k.rethrow)) << k.name;
    // Five solves were requested, so a single call shows that the exception ended the run. A
    // runtime error does so only with rethrow set, while the other two do so without it.
    EXPECT_EQ(c.calls, 1) << k.name;
  }
}

TEST(RunLoop, TrivialModelNeverCallsTheClient) {
  const Alloc a = MakeAllocator(2);
  // The objective is the constant 3 over an allocator that still holds two variables, so there is
  // nothing to optimise but the value sets must keep a width of 2.
  const Model model(std::make_shared<Poly>(Poly(a, 3.0)));
  FakePoolClient c;
  CaptureMessages capture;
  const auto out = RunFake(model, c, 3, false);
  EXPECT_EQ(c.calls, 0);
  EXPECT_EQ(capture.logs, std::vector<std::string>(3, kTrivialModelMessage));
  // Trivial solves have null records, which code reading client_results has to allow for.
  EXPECT_EQ(out.client_results, (std::vector<std::shared_ptr<FakeRecord>>(3, nullptr)));
  EXPECT_EQ(out.timing.response_times, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(out.solution_times, (std::vector<std::vector<double>>{{0.0}, {0.0}, {0.0}}));
  const auto& values = out.model_conversion.ValuesListOf();
  // Each trivial solve yields one value set with a slot per variable, left as NaN because no
  // client chose a value.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].RawValues().size(), 2u);
  EXPECT_TRUE(std::isnan(values[0].RawValues()[1]));
}

TEST(RunLoop, DryRunSharesOneEmptyList) {
  Fixture f;
  FakePoolClient c;
  const auto out = RunFake(f.model, c, 2, false, true);
  EXPECT_EQ(c.dry_calls, 2);
  EXPECT_EQ(c.calls, 0);
  const auto& lists = out.model_conversion.ValuesListOf().PerSolveLists();
  ASSERT_EQ(lists.size(), 2u);
  // Compares the shared pointers, not the contents: both dry solves refer to the same empty list.
  EXPECT_EQ(lists[0], lists[1]);
  EXPECT_TRUE(lists[0]->empty());
  EXPECT_EQ(out.solution_times, (std::vector<std::vector<double>>{{}, {}}));
  EXPECT_EQ(out.client_results, (std::vector<std::shared_ptr<FakeRecord>>(2, nullptr)));
  EXPECT_TRUE(RunFake(f.model, c, 0, false, true).client_results.empty());
}

// Zero solves must still convert the model, so the variable count is known although there are no
// records, values or log lines.
TEST(RunLoop, NoSolvesStillBuildsTheRecords) {
  Fixture f;
  FakePoolClient c;
  CaptureMessages capture;
  const auto out = RunFake(f.model, c, 0, false);
  EXPECT_EQ(c.calls, 0);
  EXPECT_TRUE(capture.logs.empty());
  EXPECT_EQ(out.model_conversion.NumVariables(), 2u);
  EXPECT_EQ(out.model_conversion.ValuesListOf().NumSolves(), 0u);
}

TEST(RunLoop, TrivialModelRule) {
  const Alloc a = MakeAllocator(1);
  const Poly x = Var(a, 0);
  // Combines a constant objective with one constraint, so the constraint alone decides the
  // outcome.
  const auto with = [&](Constraint&& c) {
    Model m(std::make_shared<Poly>(Poly(a, 1.0)));
    m.constraints.push_back(Shared(std::move(c)));
    return m;
  };
  EXPECT_TRUE(IsTrivialModel(Model(std::make_shared<Poly>(Poly(a, 1.0)))));
  // x is binary, so x <= 5 holds for both of its values and the model stays trivial. In the next
  // check x >= 1 fails at x = 0, so that model really has to be solved.
  EXPECT_TRUE(IsTrivialModel(with(LessEqual(x, 5, "", PenaltyFormulation::Default))));
  EXPECT_FALSE(IsTrivialModel(with(GreaterEqual(x, 1, "", PenaltyFormulation::Default))));
  EXPECT_FALSE(IsTrivialModel(Model(std::make_shared<Poly>(x))));
}

// ---- mapping back ----

TEST(MakeSolution, PassThroughsExpressionsAndMissingValues) {
  const Alloc input = MakeAllocator(4, VariableType::Integer);
  const Alloc inter = MakeAllocator(3);
  IntermediateMapping mapping;
  mapping.source_allocator = input;
  mapping.tables.target_allocator = inter;
  // Input 0 is rebuilt from an expression. With all three bits at 1 it becomes 1 + 2 * 1 = 3.
  mapping.tables.expressions[0] = Var(inter, 0) + Var(inter, 1) * 2.0;  // input 0 = b0 + 2 b1
  mapping.tables.remap[1] = 2;                                          // input 1 = b2
  // Target 7 lies outside the three given values, so input 3 must come out as NaN instead of
  // reading past the end. Input 2 has no entry in the mapping at all and ends up as NaN too.
  mapping.tables.remap[3] = 7;                                          // beyond the values
  const Model model(std::make_shared<Poly>(Var(input, 0) + Var(input, 1)));
  CaptureMessages capture;
  const Solution s = MakeSolution(Values(inter, {1.0, 1.0, 1.0}), 4.0, mapping, model, 4);
  EXPECT_EQ(s.values.RawValues()[0], 3.0);
  EXPECT_EQ(s.values.RawValues()[1], 1.0);
  EXPECT_TRUE(std::isnan(s.values.RawValues()[2]));  // covered by nothing
  EXPECT_TRUE(std::isnan(s.values.RawValues()[3]));
  // The objective is computed from the mapped input values, 3 + 1. It equals the time argument 4.0
  // only by coincidence.
  EXPECT_EQ(s.objective, 4.0);
  EXPECT_TRUE(s.feasible);
  EXPECT_EQ(s.time, 4.0);
  EXPECT_EQ(s.values.Allocator(), input);

  // A value set that misses an intermediate value leaves the input variable without one.
  const Solution partial = MakeSolution(Values(inter, {1.0}), 0.0, mapping, model, 4);
  // Bit 0 is present, but the expression also needs bit 1. One missing term makes the whole input
  // value NaN instead of a partial sum.
  EXPECT_TRUE(std::isnan(partial.values.RawValues()[0]));
  EXPECT_TRUE(std::isnan(partial.values.RawValues()[1]));
}

TEST(MakeSolution, FeasibilityTolerance) {
  const Alloc a = std::make_shared<VariableAllocator>();
  const Poly x = testing::NewVar(a, VariableType::Real);
  IntermediateMapping mapping;
  mapping.source_allocator = a;
  // The first variable maps to itself, so the tested value reaches the constraint unchanged.
  mapping.tables.identity_prefix = 1;
  mapping.tables.target_allocator = a;
  // The tolerance lies between 5e-11 and 2e-10: equality to 1 accepts 1 + 5e-11 and rejects 1 +
  // 2e-10. Bounds are widened by it, so the upper bound 1 admits 1 + 5e-11. A strict comparison is
  // tightened instead, so 1 - 5e-11 does not count as less than 1.
  struct Case {
    const char* name;
    Constraint constraint;
    double value;
    bool feasible;
  } cases[] = {
      {"== within", EqualTo(x, 1, ""), 1 + 5e-11, true},
      {"== beyond", EqualTo(x, 1, ""), 1 + 2e-10, false},
      {"< needs the margin", Constraint(Conditional(x, Conditional::Operator::LT, 0, 1), Poly(), ""), 1 - 5e-11, false},
      {"between at a bound", Clamp(x, 0.0, 1.0, "", PenaltyFormulation::Default), 1 + 5e-11, true},
      {"NaN fails", EqualTo(x, 1, ""), std::numeric_limits<double>::quiet_NaN(), false},
  };
  // Taken by non-const reference because the constraint is moved out of the case into the model.
  for (auto& c : cases) {
    Model model(std::make_shared<Poly>(x));
    model.constraints.push_back(Shared(std::move(c.constraint)));
    EXPECT_EQ(MakeSolution(Values(a, {c.value}), 0, mapping, model, 1).feasible, c.feasible) << c.name;
  }
}

// The model of the block test: integers (encoded), Ising (mapped onto binaries) and binaries,
// every pair in the objective, constraints of four kinds; the objective in either form.
Model MixedModel(const Alloc& a, bool compressed) {
  std::vector<Poly> x;
  // Creation order fixes the indices the terms below rely on: 0 to 29 are integers from 0 to 5, 30
  // to 59 are Ising and 60 to 89 are binary.
  for (int i = 0; i < 30; ++i) x.push_back(testing::NewVar(a, VariableType::Integer, 0, 5));
  for (int i = 0; i < 30; ++i) x.push_back(testing::NewVar(a, VariableType::Ising));
  for (int i = 0; i < 30; ++i) x.push_back(testing::NewVar(a, VariableType::Binary));
  // A fixed seed gives the same coefficients on every call, so the compressed and the term-map
  // model hold the same terms.
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> coefficient(-3, 3);
  // One constant, 90 linear terms and 90 * 89 / 2 = 4005 pairs make 4096 terms.
  testing::TermList terms{{{}, 0.25}};
  for (IndexType i = 0; i < 90; ++i) {
    terms.push_back({{i}, coefficient(rng)});
    for (IndexType j = i + 1; j < 90; ++j) terms.push_back({{i, j}, coefficient(rng)});
  }
  Model model(std::make_shared<Poly>(compressed ? testing::CompressedPoly(a, terms) : testing::MapPoly(a, terms)));
  Poly integers, spins, bits;
  for (int i = 0; i < 30; ++i) {
    integers += x[i];
    spins += x[30 + i];
    bits += x[60 + i];
  }
  model.constraints.push_back(Shared(LessEqual(integers, 70, "", PenaltyFormulation::Default)));
  model.constraints.push_back(Shared(GreaterEqual(spins, -4, "", PenaltyFormulation::Default)));
  model.constraints.push_back(Shared(Clamp(bits, 10.0, 20.0, "", PenaltyFormulation::Default)));
  // Ties an integer to a binary, so this constraint needs values that come back through different
  // parts of the mapping.
  model.constraints.push_back(Shared(EqualTo(x[0] + x[60], 1, "")));
  return model;
}

TEST(MakeSolution, BlocksOnThePoolGiveWhatOneByOneGives) {
  const AcceptableDegrees degrees{{Degree::Quadratic, Degree::Zero, Degree::Zero, Degree::Zero},
                                  {Degree::Linear, Degree::Zero, Degree::Zero, Degree::Zero},
                                  {Degree::Linear, Degree::Zero, Degree::Zero, Degree::Zero}};
  for (const bool compressed : {false, true}) {
    const Alloc a = std::make_shared<VariableAllocator>();
    const Model model = MixedModel(a, compressed);
    auto [intermediate, mapping] = ConvertToIntermediateModel(model, degrees, {});
    // Without expressions in the mapping, the test would miss the rebuilding of encoded integers.
    ASSERT_FALSE(mapping.tables.expressions.empty());
    const Alloc inter = intermediate.objective->Allocator();
    const std::size_t width = inter->VariableCount();
    // Random bits; some sets short, some with gaps, some with a value that draws warnings, one
    // without any value; 403 sets, so that the last block is partial and the pool takes part.
    std::mt19937 rng(29);
    std::vector<Values> sets;
    std::vector<double> times;
    for (std::size_t k = 0; k < 403; ++k) {
      // Sets with k % 5 == 1 stop halfway, so everything mapped from the upper half lacks a value.
      std::vector<double> row(k % 5 == 1 ? width / 2 : width);
      for (double& v : row) v = static_cast<double>(rng() % 2);
      if (k % 5 == 2)
        for (std::size_t i = k % 7; i < row.size(); i += 7) row[i] = std::numeric_limits<double>::quiet_NaN();
      // 0.5 is no legal value for a binary. It is written before the row of set 400 is cleared,
      // since the position is taken modulo the row length.
      if (k % 37 == 3) row[k % row.size()] = 0.5;
      if (k == 400) row.clear();
      sets.emplace_back(inter, std::move(row));
      times.push_back(0.5 * static_cast<double>(k));
    }
    std::vector<const Values*> pointers;
    // The pointers are collected only after `sets` is complete, because growing the vector could
    // move its elements and leave earlier pointers dangling.
    for (const Values& v : sets) pointers.push_back(&v);
    const auto n = static_cast<std::uint32_t>(a->VariableCount());

    std::vector<Solution> expected;
    CaptureMessages one_by_one;
    // The reference result: each set is mapped by itself, in order, and its warnings are captured
    // along the way.
    for (std::size_t k = 0; k < sets.size(); ++k) expected.push_back(MakeSolution(sets[k], times[k], mapping, model, n));
    ASSERT_FALSE(one_by_one.warnings.empty());
    std::size_t feasible = 0;
    for (const Solution& s : expected) feasible += s.feasible;
    // Both feasible and infeasible solutions must occur. Otherwise a block version that gave one
    // fixed answer could pass.
    ASSERT_GT(feasible, 0u);
    ASSERT_LT(feasible, expected.size());

    // 1 forces a single thread and 0 selects the hardware count, so the blocks are compared both
    // without and with parallel work.
    for (const std::uint32_t threads : {1u, 0u}) {
      testing::ScopedThreads scope(threads);
      // Takes over the sinks from the outer capture and hands them back at the end of each pass,
      // so the passes do not mix their warnings.
      CaptureMessages blocks;
      const std::vector<Solution> got = MakeSolutions(pointers, times, mapping, model, n);
      // Compares order as well as text: work spread over threads must still report its warnings in
      // the order of the sets.
      EXPECT_EQ(blocks.warnings, one_by_one.warnings);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t k = 0; k < got.size(); ++k) {
        const auto& gv = got[k].values.RawValues();
        const auto& ev = expected[k].values.RawValues();
        ASSERT_EQ(gv.size(), ev.size());
        // Compared as bytes because NaN slots would never be equal as doubles. This also demands
        // the same rounding and the same sign of zero, as does the bit comparison of the
        // objectives.
        EXPECT_EQ(std::memcmp(gv.data(), ev.data(), gv.size() * sizeof(double)), 0) << k;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k].objective), std::bit_cast<std::uint64_t>(expected[k].objective))
            << k;
        EXPECT_EQ(got[k].feasible, expected[k].feasible) << k;
        EXPECT_EQ(got[k].time, expected[k].time);
        EXPECT_EQ(got[k].values.Allocator(), a);
      }
    }
  }
}

// ---- the serial driver ----

TEST(SerialDriver, ResultOfTheKind) {
  Fixture f;
  // The fake client answers with ones, so x0 + x1 is 2 and every solution violates this
  // constraint.
  f.model.constraints.push_back(Shared(EqualTo(Var(f.a, 0) + Var(f.a, 1), 1, "one")));
  FakeDeferredClient c;
  SolveOptions o;
  o.num_solves = 2;
  TestVariant v = SolveWith(Kinds(), f.model, Deferred(c), std::move(o));
  EXPECT_EQ(v.Index(), 1u);
  const ResultCore& r = v.Core();
  EXPECT_EQ(r.NumSolves(), 2u);
  EXPECT_EQ(r.solutions.size(), 0u);  // x0 + x1 = 2 breaks the constraint; filtered out
  // Two solves with two rows each are all kept in the full index, although the filtered view is
  // empty. At() takes an index pair and still reaches the hidden solutions.
  EXPECT_EQ(r.solutions.FullIndex().size(), 4u);
  EXPECT_EQ(r.solutions.At({0, 0}).objective, 2.0);
  EXPECT_EQ(r.solutions.At({0, 1}).time, 1.0);
  const Timing& t = r.timing;
  EXPECT_GT(t.total_time, 0.0);
  ASSERT_EQ(t.solve_total_times.size(), 2u);
  EXPECT_EQ(t.ResponseTime(), 3.0);
  EXPECT_EQ(v.Get<1>().client_results.size(), 2u);
  // Every solve carries its own time plus the same overhead, within the total.
  for (double d : t.solve_total_times) EXPECT_LE(d, t.total_time + 1e-9);
}

TEST(SerialDriver, Failures) {
  Fixture f;
  const auto solve = [&](const FakeDeferredClient& c, std::int64_t n) {
    SolveOptions o;
    o.num_solves = n;
    return SolveWith(Kinds(), f.model, Deferred(c), std::move(o));
  };
  {
    FakeDeferredClient c;
    // One failure among three solves costs an entry and adds a summary line, but the call still
    // returns the other two.
    c.fail_runtime_on = 1;
    CaptureMessages capture;
    const TestVariant v = solve(c, 3);
    EXPECT_EQ(v.Core().NumSolves(), 2u);
    EXPECT_TRUE(Contains(capture.logs, "1 cases out of 3 solves failed"));
    EXPECT_EQ(v.Core().timing.execution_times.size(), 2u);
  }
  {
    FakeDeferredClient c;
    // When every one of several solves fails, the driver throws its own message, whereas a single
    // failing solve passes on the client's error. The three calls made first were 0 to 2, so the
    // single one reports "boom 3".
    c.fail_all = true;
    CaptureMessages capture;
    try {
      solve(c, 3);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "all solves failed");
    }
    try {
      solve(c, 1);  // one solve: its own error
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "boom 3");
    }
  }
  {
    FakeDeferredClient c;
    CaptureMessages capture;
    // Zero solves are a valid request and give an empty result, with no error and no call to the
    // client.
    const TestVariant v = solve(c, 0);
    EXPECT_EQ(v.Core().NumSolves(), 0u);
    EXPECT_TRUE(capture.logs.empty());
    EXPECT_EQ(c.calls, 0);
  }
}

TEST(SerialDriver, ArgumentChecksComeFirst) {
  Fixture f;
  FakeDeferredClient c;
  SolveOptions o;
  o.num_solves = -1;
  // Two arguments are wrong at once, so the message shows that num_solves is checked before the
  // encoding name is converted.
  o.integer_encoding_method = std::string("nothing");
  try {
    SolveWith(Kinds(), f.model, Deferred(c), std::move(o));
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "num_solves must be greater than or equal to 0");
  }
  SolveOptions bad_name;
  bad_name.embedding_method = std::string("Nowhere");
  try {
    SolveWith(Kinds(), f.model, Deferred(c), std::move(bad_name));
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "conversion from string Nowhere to enum type EmbeddingMethod failed");
  }
  Model mixed = f.model;
  // The constraint's variable belongs to a different allocator than the objective's, which must be
  // refused before any solve starts.
  mixed.constraints.push_back(Shared(EqualTo(Var(MakeAllocator(1), 0), 1, "")));
  try {
    SolveWith(Kinds(), mixed, Deferred(c), SolveOptions{});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), kAllocatorMismatchMessage);
  }
  // Covers all three attempts above: each was rejected before the client was reached.
  EXPECT_EQ(c.calls, 0);
}

// ---- the parallel driver ----

ParallelSolveArguments Jobs(std::vector<const Model*> models, std::vector<ClientVariant> clients) {
  // Stores pointers only, so the models and the clients behind them must live until the parallel
  // call returns.
  ParallelSolveArguments a;
  a.models = std::move(models);
  a.clients = std::move(clients);
  return a;
}

TEST(ParallelDriver, PoolAndDeferredJobsKeepTheirPlaces) {
  Fixture f;
  FakePoolClient pool;
  FakeDeferredClient deferred;
  deferred.fail_all = true;
  FakePoolClient partial;
  partial.fail_runtime_on = 1;
  // One model with three clients makes three jobs, each using that same model.
  auto args = Jobs({&f.model}, {Pool(pool), Deferred(deferred), Pool(partial)});
  args.num_solves = {1, 1, 3};
  CaptureMessages capture;
  auto slots = ParallelSolveWith(Kinds(), std::move(args));
  ASSERT_EQ(slots.size(), 3u);
  ASSERT_TRUE(slots[0]);
  EXPECT_EQ(slots[0]->Index(), 0u);
  EXPECT_TRUE(pool.on_pool);
  EXPECT_FALSE(deferred.on_pool);
  // A job whose solves all fail keeps its slot, left empty, so that slot numbers still match job
  // numbers.
  EXPECT_FALSE(slots[1]);
  ASSERT_TRUE(slots[2]);
  EXPECT_EQ(slots[2]->Core().NumSolves(), 2u);
  EXPECT_TRUE(Contains(capture.logs, "solve 0: RuntimeError: boom 0"));
  EXPECT_TRUE(Contains(capture.logs, "parallel 1: all solves failed. None will be put in the result."));
  EXPECT_TRUE(Contains(capture.logs, "parallel 2: 1 cases out of 3 tries failed"));
  // Job 2's summary closes the log, after the line about job 1.
  EXPECT_EQ(capture.logs.back(), "parallel 2: 1 cases out of 3 tries failed");
}

TEST(ParallelDriver, ArgumentChecksInTheirOrder) {
  Fixture f;
  FakePoolClient c;
  struct Case {
    const char* message;
    void (*change)(ParallelSolveArguments&);
  } cases[] = {
      {"concurrency must be greater than or equal to 0",
       [](ParallelSolveArguments& a) {
         // Three arguments are broken together to show that concurrency is checked first. The next
         // case leaves concurrency valid, and the encoding name is then reported before the
         // missing models.
         a.concurrency = -1;
         a.models.clear();
         a.integer_encoding_method = {std::string("nothing")};
       }},
      {"conversion from string nothing to enum type IntegerEncodingMethod failed",
       [](ParallelSolveArguments& a) {
         a.models.clear();
         a.integer_encoding_method = {IntegerEncodingMethod::Unary, std::string("nothing")};
       }},
      {"at least one of model, client must be specified",
       [](ParallelSolveArguments& a) {
         // Both lists are cleared, since having either one would be enough to define jobs.
         a.models.clear();
         a.clients.clear();
       }},
      {"model and client must have the same length",
       [](ParallelSolveArguments& a) { a.models.push_back(a.models.front()); }},
      {"num_solves must have the same length as that of the model or client",
       [](ParallelSolveArguments& a) {
         // Two counts for three jobs: neither a single shared value nor one per job.
         a.num_solves = {1, 2};
       }},
      {"num_solves must be greater than or equal to 0", [](ParallelSolveArguments& a) { a.num_solves = {-1}; }},
  };
  for (const auto& k : cases) {
    // One model and three clients are valid by themselves, so each failure comes from the change
    // applied next.
    auto args = Jobs({&f.model}, {Pool(c), Pool(c), Pool(c)});
    k.change(args);
    try {
      ParallelSolveWith(Kinds(), std::move(args));
      ADD_FAILURE() << k.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
  }
  EXPECT_EQ(c.calls, 0);
}

TEST(ParallelDriver, PoolGrowsForPoolJobsAndIsRestored) {
  const std::size_t before = GlobalThreadPool.WorkerCount();
  // Starts from a known size below the number of pool jobs, so growth and the return to 2 can both
  // be observed.
  GlobalThreadPool.WaitAndReset(2);
  Fixture f;
  FakePoolClient c;
  c.sleep_ms = 20;
  FakeDeferredClient d;
  auto args = Jobs({&f.model}, {Pool(c), Pool(c), Pool(c), Pool(c), Deferred(d), Deferred(d)});
  ParallelSolveWith(Kinds(), std::move(args));
  EXPECT_EQ(c.pool_size, 4u);  // one worker per pool job; the deferred jobs add none
  EXPECT_EQ(GlobalThreadPool.WorkerCount(), 2u);

  auto limited = Jobs({&f.model}, {Pool(c), Pool(c), Pool(c)});
  // An explicit concurrency overrides the one-worker-per-job rule, and can also shrink the pool
  // below its current two workers for the length of the call.
  limited.concurrency = 1;
  ParallelSolveWith(Kinds(), std::move(limited));
  EXPECT_EQ(c.pool_size, 1u);
  EXPECT_EQ(GlobalThreadPool.WorkerCount(), 2u);

  auto beyond = Jobs({&f.model}, {Pool(c)});
  // A request five above the cap must be cut to the cap, not rejected.
  beyond.concurrency = static_cast<std::int32_t>(PoolSizing::Cap() + 5);
  ParallelSolveWith(Kinds(), std::move(beyond));
  EXPECT_EQ(c.pool_size, PoolSizing::Cap());
  GlobalThreadPool.WaitAndReset(before);
}

TEST(ParallelDriver, AnErrorWaitsForTheQueuedTasks) {
  Fixture f;
  FakePoolClient slow;
  slow.sleep_ms = 5;
  FakeDeferredClient refusing;
  refusing.throw_invalid = true;
  const std::size_t before = GlobalThreadPool.WorkerCount();
  auto args = Jobs({&f.model}, {Pool(slow), Pool(slow), Deferred(refusing)});
  // The single count applies to both pool jobs, so a full run would make 400 calls. With one
  // worker sleeping 5 ms per step, most are still outstanding when the deferred client throws on
  // the calling thread.
  args.num_solves = {200};
  args.concurrency = 1;
  EXPECT_THROW(ParallelSolveWith(Kinds(), std::move(args)), std::invalid_argument);
  // Every task that started has finished, the rest stopped at the cancel flag, and the pool has
  // its size back.
  EXPECT_EQ(slow.finished, slow.calls);
  EXPECT_LT(slow.calls, 400);
  EXPECT_EQ(GlobalThreadPool.QueuedTasks(), 0u);
  EXPECT_EQ(GlobalThreadPool.WorkerCount(), before);
}

TEST(ParallelDriver, TheCancelFlagEndsARunningJobsBlockingCall) {
  Fixture f;
  FakePoolClient waiting;
  waiting.wait_interruptibly = true;
  FakeDeferredClient refusing;
  refusing.throw_invalid = true;
  // Holds the refusing step back until the pool job's step has begun, so that the error is raised
  // with a job in progress and not before it starts.
  refusing.wait_for = &waiting;
  auto args = Jobs({&f.model}, {Pool(waiting), Deferred(refusing)});
  EXPECT_THROW(ParallelSolveWith(Kinds(), std::move(args)), std::invalid_argument);
  // The error on the calling thread reached the pool job as KeyboardInterrupt inside its
  // one-minute wait, exactly once.
  EXPECT_EQ(waiting.interrupted, 1);
  // Allows up to twenty seconds for threads left behind by the interrupted call to finish, so that
  // none runs on past the test.
  EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(20000)));
}

std::atomic<int> KeysHandedOn{0};
// Does nothing but bump an atomic counter, since a signal handler may do very little. C linkage
// matches what sigaction expects.
extern "C" void CountKeyHandedOn(int) { ++KeysHandedOn; }

TEST(ParallelDriver, AKeyWhilePoolJobsComputeEndsTheCall) {
  // Between their blocking calls the jobs hold no guard; the caller's own one takes the key.
  struct sigaction counting {}, kept {};
  counting.sa_handler = CountKeyHandedOn;
  sigemptyset(&counting.sa_mask);
  // Installs the counting handler and keeps the previous one in `kept`, to be put back at the end.
  sigaction(SIGINT, &counting, &kept);
  Fixture f;
  FakePoolClient c;
  c.sleep_ms = 5;
  auto args = Jobs({&f.model}, {Pool(c), Pool(c)});
  // 4000 steps of 5 ms leave plenty of work for the signal to interrupt.
  args.num_solves = {2000};
  // Waits for the first finished step, so the signal arrives when the run, and with it the
  // caller's guard, is surely under way.
  std::thread presser([&c] {
    while (c.finished == 0) std::this_thread::yield();
    std::raise(SIGINT);
  });
  EXPECT_THROW(ParallelSolveWith(Kinds(), std::move(args)), KeyboardInterrupt);
  presser.join();
  EXPECT_LT(c.calls, 4000);
  EXPECT_EQ(c.finished, c.calls);  // the tasks settled before the call ended
  EXPECT_EQ(KeysHandedOn, 0);      // the key became KeyboardInterrupt
  EXPECT_FALSE(InterruptRequested());
  struct sigaction now {};
  // One call does two things: it reinstates the original handler and returns the one in place
  // until then. Finding the counting handler there shows that the solve had restored it.
  sigaction(SIGINT, &kept, &now);
  EXPECT_EQ(now.sa_handler, CountKeyHandedOn);
}

TEST(ParallelDriver, DryRunAndZeroSolves) {
  Fixture f;
  FakePoolClient c;
  auto args = Jobs({&f.model}, {Pool(c), Pool(c)});
  // Job 0 is a dry run with two solves and job 1 a real one with none. The dry job still returns a
  // result with two solves, made without calling Step.
  args.dry_run = {true, false};
  args.num_solves = {2, 0};
  CaptureMessages capture;
  auto slots = ParallelSolveWith(Kinds(), std::move(args));
  ASSERT_TRUE(slots[0]);
  EXPECT_EQ(slots[0]->Core().NumSolves(), 2u);
  EXPECT_EQ(c.dry_calls, 2);
  // Zero solves leave the slot empty here and log the same line as a complete failure, unlike the
  // serial driver, which returns an empty result.
  EXPECT_FALSE(slots[1]);
  EXPECT_TRUE(Contains(capture.logs, "parallel 1: all solves failed. None will be put in the result."));
}

}  // namespace
}  // namespace tessra
