// Values, the flattened per-solve indexes, the solution list (filter, sort, best, split), the
// result record with its consistency checks, copies and moves, and the result variant.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "poly_test_support.hpp"
#include "tessra/solve/custom_client.hpp"
#include "tessra/solve/result_variant.hpp"

namespace tessra {
namespace {

using testing::Alloc;
using testing::MakeAllocator;
using testing::Var;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One solution: its objective and feasibility; values over `a` (one value per variable).
struct S {
  double objective;
  bool feasible;
};

// Each inner vector becomes one shared solve list. An empty one is pushed too, so solve numbers
// stay aligned with `solves`. Every variable of a solution gets the objective as its value, and
// the solution time is 0.0.
SolutionLists MakeLists(const Alloc& a, const std::vector<std::vector<S>>& solves) {
  SolutionLists lists;
  for (const auto& solve : solves) {
    auto list = std::make_shared<SolutionList>();
    for (const S& s : solve)
      list->push_back(
          Solution{Values(a, std::vector<double>(a->VariableCount(), s.objective)), s.objective, s.feasible, 0.0});
    lists.push_back(std::move(list));
  }
  return lists;
}

// The intermediate values of every solution: one Values per solution, the objective as value.
ValuesList::Lists MakeValueLists(const Alloc& a, const std::vector<std::vector<S>>& solves) {
  ValuesList::Lists lists;
  for (const auto& solve : solves) {
    auto list = std::make_shared<std::vector<Values>>();
    // The Values holds a single number whatever the allocator's size, so RawValues()[0] tells
    // which solution an intermediate value set belongs to.
    for (const S& s : solve) list->emplace_back(a, std::vector<double>{s.objective});
    lists.push_back(std::move(list));
  }
  return lists;
}

// Reads through size() and operator[], so the result reflects the view's current filter and order
// rather than the stored order.
std::vector<double> Objectives(const SolutionListView& v) {
  std::vector<double> out;
  for (std::size_t k = 0; k < v.size(); ++k) out.push_back(v[k].objective);
  return out;
}

// Builds a result over a one-variable model from `solves`, which shapes both the solution lists
// and the value lists so that their counts agree. Solve i gets response time 1 + i, execution time
// 2 + i and solve total 10 + i. A test can therefore tell which solve a time came from, and the
// overall 100.0 cannot be mistaken for a solve's own time in these small inputs.
template <class Client = CustomClientWrapper>
Result<Client> MakeResult(const std::vector<std::vector<S>>& solves, bool filter, bool sort) {
  const Alloc a = MakeAllocator(1);
  Model model(std::make_shared<Poly>(Var(a, 0)));
  ModelConversion mc(std::move(model), IntermediateMapping{}, MakeValueLists(a, solves));
  Timing t;
  t.total_time = 100.0;
  for (std::size_t i = 0; i < solves.size(); ++i) {
    t.response_times.push_back(1.0 + static_cast<double>(i));
    t.execution_times.push_back(2.0 + static_cast<double>(i));
    t.solve_total_times.push_back(10.0 + static_cast<double>(i));
  }
  // One record per solve is required, because the constructor rejects a different count.
  typename Result<Client>::ClientResults records(solves.size());
  return Result<Client>(MakeLists(a, solves), std::move(mc), std::nullopt, std::move(records), std::move(t), filter,
                        sort);
}

// ---- Values ----

TEST(Values, PresentValuesAreTheFiniteOnesInIndexOrder) {
  const Alloc a = MakeAllocator(6);
  // Five values for six variables: index 5 has no slot at all, which must look the same to a
  // caller as a NaN or an infinity.
  const Values v(a, {kNaN, 2.0, kInf, -kInf, 0.5});
  const std::vector<Values::Entry> expected{{1, 2.0}, {4, 0.5}};
  EXPECT_EQ(v.Entries(), expected);
  EXPECT_EQ(v.Size(), 2u);
  EXPECT_FALSE(v.Contains(Var(a, 0)));  // NaN
  EXPECT_FALSE(v.Contains(Var(a, 2)));  // +inf
  EXPECT_FALSE(v.Contains(Var(a, 5)));  // beyond the vector
  EXPECT_EQ(v.Find(Var(a, 1)), 2.0);
}

TEST(Values, KeysAreSingleVariablesOfTheSameAllocator) {
  const Alloc a = MakeAllocator(2);
  const Alloc other = MakeAllocator(2);
  const Values v(a, {1.0, 0.0});
  // A key matches when it is one variable with a coefficient of 1 within a small tolerance: 1 +
  // 5e-11 passes and 2 does not. The last key has index 0 as well, so only the allocator can tell
  // it from the first.
  struct Case {
    const char* name;
    Poly key;
    bool found;
  } cases[] = {
      {"variable", Var(a, 0), true},
      {"coefficient 1 + 5e-11", Var(a, 0) * (1.0 + 5e-11), true},
      {"coefficient 2", Var(a, 0) * 2.0, false},
      {"sum with a constant", Var(a, 0) + 1.0, false},
      {"product", Var(a, 0) * Var(a, 1), false},
      {"constant", Poly(a, 1.0), false},
      {"other generator", Var(other, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(v.Find(c.key).has_value(), c.found) << c.name;
  EXPECT_FALSE(Values().Find(Var(a, 0)).has_value()) << "no allocator";
}

TEST(Values, CopyBuildsItsOwnCache) {
  const Alloc a = MakeAllocator(2);
  Values v(a, {1.0, kNaN});
  // The copy has to be taken before Entries() is called on the source. Each object then builds its
  // own entry list, which the address comparison below confirms.
  const Values copy = v;  // before the source built its cache
  EXPECT_EQ(v.Entries().size(), 1u);
  EXPECT_NE(&copy.Entries(), &v.Entries());
  EXPECT_EQ(copy.Entries(), v.Entries());
  Values moved = std::move(v);
  EXPECT_EQ(moved.Entries().size(), 1u);
}

TEST(Values, EntryText) {
  const Alloc a = MakeAllocator(3);
  const Values v(a, {1.0, kNaN, 0.5});
  std::string repr;
  AppendValuesEntries(repr, v, PolyFormatMode::Repr);
  EXPECT_EQ(repr, "Poly(q_0): 1, Poly(q_2): 0.5");
  // The doubled braces in the format string print the outer pair. The Values itself contributes no
  // text, because its only value is NaN.
  EXPECT_EQ(Format("{{{}}}", Values(a, {kNaN})), "{}");
}

// ---- indexes ----

TEST(FlatIndex, EmptySolvesCountInTheSolveIndex) {
  const Alloc a = MakeAllocator(1);
  const SolutionListView v(MakeLists(a, {{{1, true}, {2, true}, {3, true}}, {}, {{4, true}, {5, true}}}), false, false);
  // Pairs are {solve, position in solve}. The empty solve adds no pair but still uses up number 1,
  // so the third solve's pairs begin at {2, 0}.
  const FlatIndex expected{{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}};
  EXPECT_EQ(v.FullIndex(), expected);
  EXPECT_EQ(v.NumSolves(), 3u);
}

TEST(FlatIndex, FeasibleIndexKeepsTheFeasiblePairs) {
  const Alloc a = MakeAllocator(1);
  const SolutionListView v(MakeLists(a, {{{1, true}, {2, false}, {3, true}}, {{4, false}, {5, true}}}), true, false);
  const FlatIndex expected{{0, 0}, {0, 2}, {1, 1}};
  EXPECT_EQ(v.FeasibleIndex(), expected);
  // Compares addresses: with the filter on, the active index is the feasible index itself and not
  // an equal copy.
  EXPECT_EQ(&v.ActiveIndex(), &v.FeasibleIndex());
}

TEST(FlatIndex, NoSolves) {
  for (bool filter : {false, true}) {
    SolutionListView v(SolutionLists{}, filter, true);
    EXPECT_TRUE(v.ActiveIndex().empty());
    // The inner catch checks the text and rethrows, so that EXPECT_THROW can check the type as
    // well. With no solves at all the message is the same for both filter settings.
    EXPECT_THROW(
        {
          try {
            v.Best();
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "result has no solution");
            throw;
          }
        },
        std::runtime_error);
  }
}

TEST(FlatIndex, KeysCountFromTheEnd) {
  // For a length of 3 the valid keys run from -3 to 2. A negative key has the length added, so -1
  // gives 2 and -3 gives 0. The keys 3 and -4 are the first ones outside on either side.
  EXPECT_EQ(NormalizeFlatIndex(-1, 3), 2u);
  EXPECT_EQ(NormalizeFlatIndex(-3, 3), 0u);
  for (std::int64_t key : {3, -4}) {
    try {
      NormalizeFlatIndex(key, 3);
      ADD_FAILURE() << key;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "list index out of range");
    }
  }
}

// ---- order, filter, best ----

TEST(SolutionOrder, FeasibleFirstThenObjectiveWithNaNLast) {
  const Alloc a = MakeAllocator(1);
  SolutionListView v(MakeLists(a, {{{kNaN, true}, {5, true}, {1, false}, {2, true}, {kNaN, false}, {-1, false}}}),
                     false, true);
  // Compared element by element because NaN never equals itself, so comparing whole vectors would
  // fail. The expected order is 2, 5, NaN for the feasible ones, then -1, 1, NaN for the
  // infeasible ones.
  const std::vector<double> got = Objectives(v);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(got[1], 5);
  EXPECT_TRUE(std::isnan(got[2]));
  EXPECT_EQ(got[3], -1);
  EXPECT_EQ(got[4], 1);
  EXPECT_TRUE(std::isnan(got[5]));
}

TEST(SolutionOrder, EqualSolutionsKeepTheirOrder) {
  const Alloc a = MakeAllocator(1);
  SolutionListView v(MakeLists(a, {{{1, true}, {1, true}}, {{1, true}}}), false, true);
  // Ties keep solve order first and the position inside the solve second, so the index looks just
  // as it did before sorting.
  const FlatIndex expected{{0, 0}, {0, 1}, {1, 0}};
  EXPECT_EQ(v.FullIndex(), expected);
}

TEST(SolutionList, SortFilterAndBest) {
  const Alloc a = MakeAllocator(1);
  SolutionListView v(MakeLists(a, {{{5, true}, {2, true}, {1, false}}}), false, false);
  EXPECT_EQ(Objectives(v), (std::vector<double>{5, 2, 1}));
  // The infeasible 1 has the lowest objective, yet Best picks 2: feasibility counts before the
  // objective even with the filter off.
  EXPECT_EQ(v.At(v.Best()).objective, 2);
  v.Sort();
  EXPECT_EQ(Objectives(v), (std::vector<double>{2, 5, 1}));
  v.Sort();  // a second sort changes nothing
  EXPECT_EQ(Objectives(v), (std::vector<double>{2, 5, 1}));
  // Filtering after the sort keeps the sorted order and just drops the infeasible 1.
  v.SetFilter(true);
  EXPECT_EQ(Objectives(v), (std::vector<double>{2, 5}));
  EXPECT_EQ(v.At(v.Best()).objective, 2);
}

TEST(SolutionList, BestWithoutFeasibleSolutions) {
  const Alloc a = MakeAllocator(1);
  SolutionListView v(MakeLists(a, {{{3, false}, {1, false}}}), true, false);
  EXPECT_EQ(v.size(), 0u);
  // The filter hides both solutions, so there is no candidate. The message differs from that of a
  // result without solves.
  try {
    v.Best();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "result has no feasible solution");
  }
  // With the filter off and nothing feasible, Best falls back to the lowest infeasible objective,
  // here 1.
  v.SetFilter(false);
  EXPECT_EQ(v.At(v.Best()).objective, 1);
}

TEST(SolutionList, BestIsTheEarliestOfEqualCandidates) {
  const Alloc a = MakeAllocator(1);
  SolutionListView v(MakeLists(a, {{{4, true}, {1, true}, {1, true}}}), false, false);
  // Positions 1 and 2 tie at objective 1, and the earlier one wins. This call also fills the cache
  // that the following lines look at.
  EXPECT_EQ(v.Best(), (IndexPair{0, 1}));
  v.SetFilter(false);  // the same value keeps the cache
  EXPECT_TRUE(v.CachedBest().has_value());
  // A real change of the filter may change the set of candidates, so the cached best has to be
  // dropped.
  v.SetFilter(true);
  EXPECT_FALSE(v.CachedBest().has_value());
}

TEST(SolutionList, SplitSharesTheSolveList) {
  const Alloc a = MakeAllocator(1);
  const SolutionListView v(MakeLists(a, {{{1, true}, {2, true}}, {{3, true}}}), false, false);
  const SolutionListView one = v.Split(1);
  ASSERT_EQ(one.size(), 1u);
  // v[2] is the first solution of solve 1. Equal addresses show that the split refers to the same
  // stored solutions.
  EXPECT_EQ(&one[0], &v[2]);
  // Split takes a solve number, not a flat position: 2 is out of range for two solves even though
  // the view holds three solutions.
  EXPECT_THROW(v.Split(2), std::out_of_range);
}

TEST(FlattenableList, MatchSolutionsChecksTheCounts) {
  const Alloc a = MakeAllocator(1);
  const SolutionListView solutions(MakeLists(a, {{{1, true}, {2, false}}, {{3, true}}}), true, false);
  struct Case {
    const char* message;
    std::vector<std::vector<S>> values;
  } cases[] = {
      {"number solves mismatch", {{{1, true}, {2, false}}}},
      {"solutions size mismatch", {{{1, true}}, {{3, true}}}},
  };
  for (const auto& c : cases) {
    ValuesList list(MakeValueLists(a, c.values));
    try {
      list.MatchSolutions(solutions);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // A failed match must leave the list without an override index, or it would go on to follow
    // solutions it does not fit.
    EXPECT_FALSE(list.OverrideIndex().has_value());
  }
  ValuesList list(MakeValueLists(a, {{{1, true}, {2, false}}, {{3, true}}}));
  list.MatchSolutions(solutions);
  // The matched list follows the filtered solutions: the infeasible second entry disappears,
  // leaving two of three, and entry 1 is the value from the second solve.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].RawValues()[0], 3.0);
}

// ---- the result record ----

TEST(Result, PartsMustHaveOneEntryPerSolve) {
  const Alloc a = MakeAllocator(1);
  const std::vector<std::vector<S>> solves{{{1, true}}, {{2, true}}};
  // `timings` sets the length of response_times alone; the other two time vectors always have two
  // entries. Each failing case below thus breaks a single count.
  const auto make = [&](std::size_t records, std::size_t timings) {
    Timing t;
    t.response_times.assign(timings, 0.0);
    t.execution_times.assign(2, 0.0);
    t.solve_total_times.assign(2, 0.0);
    return Result<CustomClientWrapper>(
        MakeLists(a, solves), ModelConversion(Model(), IntermediateMapping{}, MakeValueLists(a, solves)), std::nullopt,
        Result<CustomClientWrapper>::ClientResults(records), t, true, true);
  };
  struct Case {
    std::size_t records, timings;
    const char* message;
  } cases[] = {{1, 2, "solutions and client_result size mismatch"}, {2, 1, "solutions and timing size mismatch"}};
  for (const auto& c : cases) {
    try {
      make(c.records, c.timings);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(make(2, 2).NumSolves(), 2u);
}

TEST(Result, ValueListsFollowTheSolutions) {
  auto r = MakeResult({{{5, true}, {1, false}}, {{2, true}}}, true, false);
  // The reference is kept across SetFilter and Sort on purpose, so each check reads the same list
  // object after the solutions were rearranged.
  const ValuesList& values = r.model_conversion.ValuesListOf();
  // MakeValueLists stores each objective as the intermediate value, so equal numbers at position k
  // mean that both lists point at the same solution.
  const auto check = [&] {
    ASSERT_EQ(values.size(), r.solutions.size());
    for (std::size_t k = 0; k < values.size(); ++k) EXPECT_EQ(values[k].RawValues()[0], r.solutions[k].objective);
  };
  check();
  r.SetFilter(false);
  check();
  r.Sort();
  check();
  EXPECT_EQ(Objectives(r.solutions), (std::vector<double>{2, 5, 1}));
}

TEST(Result, CopiesShareSolutionsAndKeepTheirOwnIndexes) {
  auto source = MakeResult({{{5, true}, {2, true}, {1, false}}}, false, false);
  {
    Result<CustomClientWrapper> copy = source;
    copy.Sort();
    copy.SetFilter(true);
    EXPECT_EQ(Objectives(copy.solutions), (std::vector<double>{2, 5}));
    // Sorting put objective 2 first in the copy, while it stays at position 1 in the source. The
    // shared address shows that only the index differs.
    EXPECT_EQ(&copy.solutions[0], &source.solutions[1]);  // the same solution objects
  }
  // The copy is gone; the source keeps its order, filter and length.
  EXPECT_EQ(Objectives(source.solutions), (std::vector<double>{5, 2, 1}));
  EXPECT_FALSE(source.solutions.Filter());

  Result<CustomClientWrapper> copy = source;
  source.SetFilter(true);  // after the copy: the copy's index stays
  EXPECT_EQ(copy.solutions.size(), 3u);

  Result<CustomClientWrapper> moved = std::move(copy);
  EXPECT_EQ(moved.solutions.size(), 3u);
  EXPECT_EQ(moved.model_conversion.ValuesListOf().size(), 3u);
  // Reads the moved-from object deliberately: a move has to leave it with no solves and a usable,
  // empty index.
  EXPECT_EQ(copy.NumSolves(), 0u);  // moved-from: empty and valid
  EXPECT_TRUE(copy.solutions.ActiveIndex().empty());
}

TEST(Result, SplitTakesOneSolve) {
  auto r = MakeResult({{{5, true}, {1, false}}, {{2, true}, {3, false}}}, true, true);
  const auto one = r.Split(1);
  EXPECT_EQ(one.NumSolves(), 1u);
  EXPECT_EQ(Objectives(one.solutions), (std::vector<double>{2}));
  EXPECT_EQ(one.model_conversion.ValuesListOf().size(), 1u);
  // The split's total is solve 1's own total, 10 + 1, and not the 100 of the whole run. Its
  // response and execution times are likewise 1 + 1 and 2 + 1.
  EXPECT_EQ(one.timing.total_time, 11.0);
  EXPECT_EQ(one.timing.response_times, (std::vector<double>{2.0}));
  EXPECT_EQ(one.timing.ExecutionTime(), 3.0);
  EXPECT_EQ(one.client_results.size(), 1u);
  EXPECT_THROW(r.Split(2), std::out_of_range);
}

TEST(Timing, SumsInSolveOrder) {
  const auto r = MakeResult({{{1, true}}, {{2, true}}}, true, true);
  // With two solves the response times add up to 1 + 2 and the execution times to 2 + 3.
  EXPECT_EQ(r.timing.ResponseTime(), 3.0);
  EXPECT_EQ(r.timing.ExecutionTime(), 5.0);
  EXPECT_EQ(Timing{}.ResponseTime(), 0.0);
}

// ---- the variant ----

TEST(ResultVariant, DefaultHoldsAnEmptyFirstKind) {
  const ResultVariant v;
  EXPECT_EQ(v.Index(), 0u);
  EXPECT_TRUE(v.Core().solutions.Filter());
  EXPECT_FALSE(v.Core().solutions.Sorted());
  EXPECT_EQ(v.Core().NumSolves(), 0u);
}

TEST(ResultVariant, CopyAssignReplacesTheKind) {
  ResultVariant custom;
  // The template index names the kind, so it must agree with the client type of the result: 9 for
  // the custom client here, 7 for Gurobi below.
  custom.EmplaceResult<9>(MakeResult({{{1, true}}}, true, true));
  ResultVariant target;
  target.AssignResult<7>(MakeResult<GurobiClient>({{{4, true}}, {{5, true}}}, true, true));
  ResultVariant::CopyAssign(target, custom);
  EXPECT_EQ(target.Index(), 9u);
  EXPECT_EQ(target.Core().NumSolves(), 1u);
  ResultVariant::CopyAssign(target, target);  // self assignment
  EXPECT_EQ(target.Core().NumSolves(), 1u);
  // Changing the filter on the target must not reach the variant it was copied from.
  target.Get<9>().SetFilter(false);
  EXPECT_TRUE(custom.Core().solutions.Filter());
}

TEST(ResultVariant, ValuelessReadsRaise) {
  ResultVariant empty;
  // Reset leaves the variant without a value. Copying that state, by assignment or by
  // construction, must carry it over, and Core() then throws while Index() just returns no value.
  empty.Reset();
  ResultVariant target;
  ResultVariant::CopyAssign(target, empty);
  EXPECT_TRUE(target.Valueless());
  EXPECT_FALSE(target.Index().has_value());
  try {
    target.Core();
    ADD_FAILURE();
  } catch (const std::bad_variant_access& e) {
    EXPECT_STREQ(e.what(), "bad variant access");
  }
  const ResultVariant copy = target;
  EXPECT_TRUE(copy.Valueless());
}

}  // namespace
}  // namespace tessra
