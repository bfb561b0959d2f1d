/*
 * Exercises the constraint layer of the library with GoogleTest, from range estimates and
 * conditions through generated penalties to factories, lists and printed text. Most tests walk a
 * table of cases: a fresh Vars issues variables, a polynomial is built from them, and the result
 * is compared with a hand-worked value. Penalties are generated on first request and may issue an
 * auxiliary variable, so tests read the allocator's count before asking and look at its newest
 * variable afterwards. The warning sink and the print options are global state, which
 * WarningCapture and TextFormOptions save and put back. Where a table loop expects no warning from
 * building its input, the capture starts after that input exists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessra/constraint/array_factories.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/constraint_list.hpp"
#include "tessra/constraint/factories.hpp"
#include "tessra/constraint/format.hpp"
#include "tessra/constraint/penalty.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/poly/format.hpp"
#include "tessra/poly/power.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/runtime/settings.hpp"

namespace tessra {
namespace {

// Stands for "no bound" when a variable is added, and for the open ends of an expected range.
constexpr double kInf = std::numeric_limits<double>::infinity();
using Op = Conditional::Operator;
using PF = PenaltyFormulation;

// Collects the generic warnings emitted while it lives.
class WarningCapture {
 public:
  // The installed lambda holds this object's address, so a capture has to stay where it was built.
  // It replaces the global sink, so while it lives warnings land in messages and not in the
  // previous sink.
  WarningCapture() : saved_(WarningOutput) {
    WarningOutput = [this](WarnCategory, std::string m) {
      messages.push_back(std::move(m));
      return true;
    };
  }
  // Puts back the sink found at construction. Captures may nest, as long as the inner one is
  // destroyed first, which block scope gives; otherwise a sink pointing at a dead object would
  // come back.
  ~WarningCapture() { WarningOutput = saved_; }
  std::vector<std::string> messages;

 private:
  WarnSink saved_;
};

// A fresh allocator and variables issued from it.
struct Vars {
  // A new allocator numbers its variables from 0 in the order they are added. Tests that name
  // indices, such as Record(2) for the third variable, depend on that order.
  std::shared_ptr<VariableAllocator> alloc = std::make_shared<VariableAllocator>();
  Poly Add(VariableType t, double lo = -kInf, double hi = kInf) {
    return Poly(alloc, Symbols(alloc->AddVariable(t, lo, hi)));
  }
  Poly B() { return Add(VariableType::Binary); }
  Poly S() { return Add(VariableType::Ising); }
  Poly N(double lo = -kInf, double hi = kInf) { return Add(VariableType::Integer, lo, hi); }
  Poly X(double lo = -kInf, double hi = kInf) { return Add(VariableType::Real, lo, hi); }
  // The most recently issued variable as a polynomial. It needs at least one variable, since the
  // count minus 1 would wrap at zero, and the count is read at the call: to get an auxiliary
  // variable, call it after the penalty was generated.
  Poly Last() const { return Poly(alloc, Symbols(static_cast<IndexType>(alloc->VariableCount() - 1))); }
};

// A constant that belongs to no allocator, so it tests polynomials without variables.
Poly C(double c) { return Poly(nullptr, c); }

// An empty polynomial alone is not enough: the missing allocator tells the plain zero penalty from
// a sum over real variables that happened to cancel.
bool IsZeroPenalty(const Poly& p) { return p.empty() && !p.Allocator(); }

// ---- range estimate -------------------------------------------------------------------------

TEST(EstimateRangeTest, ByVariableKinds) {
  // Some ranges show that terms can't be bounded one by one. For x*y - x - y the four assignments
  // give 0, -1, -1 and -1, so the range is [-1, 0], while adding up separate term ranges would
  // give [-2, 1]. Integer bounds 0.5 and 3.7 leave 1 to 3, hence [2, 6] after doubling. A square
  // is one quantity: x in [-1, 2] gives x*x in [0, 4]. For the real times integer case the corner
  // products are 3, -1, -6 and 2, hence [-6, 3].
  struct Case {
    const char* name;
    std::function<Poly(Vars&)> make;
    // nullopt means that no range could be found, which differs from the known but unbounded range
    // (-inf, inf).
    std::optional<ValueRange> expected;
    bool warns;
  } cases[] = {
      {"empty", [](Vars&) { return Poly(); }, ValueRange{0, 0}, false},
      {"constant", [](Vars&) { return C(5); }, ValueRange{5, 5}, false},
      {"linear binary", [](Vars& v) { auto x = v.B(), y = v.B(), z = v.B(); return 2.0 * x + 3.0 * y - z; },
       ValueRange{-1, 5}, false},
      {"binary beam rejects activated terms",
       [](Vars& v) { auto x = v.B(), y = v.B(); return x * y - x - y; }, ValueRange{-1, 0}, false},
      {"binary cubic", [](Vars& v) { auto x = v.B(), y = v.B(), z = v.B(); return x * y * z; }, ValueRange{0, 1},
       false},
      {"binary cubic with linear", [](Vars& v) { auto x = v.B(), y = v.B(), z = v.B(); return x - x * y * z; },
       ValueRange{0, 1}, false},
      {"ising any degree", [](Vars& v) { auto a = v.S(), b = v.S(); return a * b + 2.0 * a + 1.0; },
       ValueRange{-2, 4}, false},
      {"integer bounds rounded inwards", [](Vars& v) { return 2.0 * v.N(0.5, 3.7); }, ValueRange{2, 6}, false},
      {"unbounded real", [](Vars& v) { return 3.0 * v.X(); }, ValueRange{-kInf, kInf}, false},
      {"negative square across zero", [](Vars& v) { auto x = v.X(-1, 2); return -(x * x); }, ValueRange{-4, 0},
       false},
      {"square away from zero", [](Vars& v) { auto x = v.X(1, 3); return x * x; }, ValueRange{1, 9}, false},
      {"real times integer", [](Vars& v) { auto x = v.X(-1, 2), y = v.N(-3, 1); return x * y; },
       ValueRange{-6, 3}, false},
      {"zero rule", [](Vars& v) { auto x = v.B(), y = v.X(); return x * y; }, ValueRange{-kInf, kInf}, false},
      {"integer cube", [](Vars& v) { auto n = v.N(0, 3); return n * n * n; }, std::nullopt, true},
      {"integer triple", [](Vars& v) { auto a = v.N(), b = v.N(), c = v.N(); return a * b * c; }, std::nullopt,
       true},
      {"binary and ising mixed", [](Vars& v) { auto x = v.B(), y = v.B(), s = v.S(); return x * y * s; },
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Each case gets its own allocator, so the variables of one case can't affect the next.
    Vars v;
    const Poly p = c.make(v);
    // Starts after the polynomial is built, so the count covers the estimate alone.
    WarningCapture w;
    const auto r = EstimateRange(p);
    EXPECT_EQ(r, c.expected) << c.name;
    // Asserted, not just expected, because messages[0] is read next and would be out of range on
    // an empty vector.
    ASSERT_EQ(w.messages.size(), c.warns ? 1u : 0u) << c.name;
    if (c.warns) {
      EXPECT_EQ(w.messages[0],
                "estimating min and max value for high-order polynomials of integer or real variables is currently "
                "NOT supported");
    }
  }
}

// A NaN on a linear term and one on a product must both end as nullopt. A range holding NaN would
// be harmful, as comparisons against it are false and a caller would take a wrong branch.
TEST(EstimateRangeTest, NonFiniteCoefficientsGiveNoRange) {
  Vars v;
  auto x = v.B(), y = v.B();
  EXPECT_EQ(EstimateRange(x * std::numeric_limits<double>::quiet_NaN() + y), std::nullopt);
  EXPECT_EQ(EstimateRange(x * y * std::numeric_limits<double>::quiet_NaN() + y), std::nullopt);
  // An infinite linear coefficient falls back to the bound search, which still bounds it.
  EXPECT_EQ(EstimateRange(x * kInf + y), std::nullopt);
}

TEST(EstimateRangeTest, CompressedQuadraticForm) {
  Vars v;
  Poly sum;
  // Starts from a default polynomial with no allocator; the first addition brings one in. With 100
  // binary variables the sum reaches 100, so the upper end of its square is 100 * 100 = 10000.
  for (int i = 0; i < 100; ++i) sum += v.B();
  const Poly sq = Square(sum);  // sum x_i + 2 sum_{i<j} x_i x_j, large enough to be compressed
  // Guards the purpose of the test: if the square were stored in the ordinary form, the checks
  // below would pass without touching the compressed one.
  ASSERT_TRUE(sq.IsSparse());
  EXPECT_EQ(MaxDegreeByVariableType(sq), (DegreeTable{2, 0, 0, 0}));
  EXPECT_FALSE(IsAtMostLinear(sq));
  EXPECT_EQ(EstimateRange(sq), (ValueRange{0, 10000}));
}

TEST(MaxDegreeTest, PowersCountWithMultiplicity) {
  Vars v;
  auto x = v.B(), s = v.S(), n = v.N(), m = v.N(), r = v.X();
  // The slots stand for Binary, Ising, Integer and Real in that order. The binary 1 comes from 2x
  // and the integer 3 from n*n*m, where the repeated n counts twice.
  EXPECT_EQ(MaxDegreeByVariableType(n * n * m + 2.0 * x + 7.0), (DegreeTable{1, 0, 3, 0}));
  EXPECT_EQ(MaxDegreeByVariableType(Power(n * r, 3)), (DegreeTable{0, 0, 5, 5}));
  // Both slots read 2, the degree of s * r as a whole, not the single factor that each type
  // contributes.
  EXPECT_EQ(MaxDegreeByVariableType(Power(s, 3) * r), (DegreeTable{0, 2, 0, 2}));  // s^3 folds to s
  EXPECT_EQ(MaxDegreeByVariableType(C(3)), (DegreeTable{0, 0, 0, 0}));
}

// ---- conditions ---------------------------------------------------------------------------

TEST(ConditionalTest, BoundsForm) {
  // leftmost is meaningful for BW alone and stays 0 in the other forms. Bounds 1 and 1 + 1e-11 are
  // closer than the tolerance, so they collapse to an equality, and the exact comparison shows
  // that the lower bound, 1, becomes its target.
  struct Case {
    std::optional<double> lo, hi;
    Op op;
    double leftmost, right;
  } cases[] = {
      {std::nullopt, 3, Op::LE, 0, 3}, {2, std::nullopt, Op::GE, 0, 2}, {1, 1 + 1e-11, Op::EQ, 0, 1},
      {1, 2, Op::BW, 1, 2},
  };
  for (const auto& c : cases) {
    const auto k = MakeBoundsConditional(C(1), c.lo, c.hi);
    EXPECT_EQ(k.op, c.op);
    EXPECT_EQ(k.leftmost, c.leftmost);
    EXPECT_EQ(k.right, c.right);
  }
  // EXPECT_THROW sees just the exception type, so the inner handler checks the message and then
  // rethrows to let the outer check see it too.
  EXPECT_THROW(
      {
        try {
          MakeBoundsConditional(C(1), 2, 1);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "invalid bounds for operator BW; leftmost must be smaller than or equal to right");
          throw;
        }
      },
      std::invalid_argument);
  // With neither bound there is no operator to choose, so the call is refused instead of making a
  // condition that always holds.
  EXPECT_THROW(MakeBoundsConditional(C(1), std::nullopt, std::nullopt), std::invalid_argument);
}

// The tolerance of 1e-10 widens the closed operators and narrows the strict ones. With right = 1,
// LE takes 1 + 0.5e-10, but LT refuses 1 - 0.5e-10 and needs something like 1 - 2e-10. A NaN
// fails, because comparisons with it are false.
TEST(ConditionalTest, SatisfactionTolerance) {
  struct Case {
    Op op;
    double l, r, x;
    bool ok;
  } cases[] = {
      {Op::EQ, 0, 1, 1 + 1e-11, true},   {Op::EQ, 0, 1, 1 + 1e-9, false},    {Op::LE, 0, 1, 1 + 0.5e-10, true},
      {Op::LT, 0, 1, 1 - 0.5e-10, false}, {Op::LT, 0, 1, 1 - 2e-10, true},   {Op::GE, 0, 1, 1 - 0.5e-10, true},
      {Op::GT, 0, 1, 1 + 0.5e-10, false}, {Op::BW, 0, 2, -1e-10, true},      {Op::BW, 0, 2, 2 + 1e-10, true},
      {Op::BW, 0, 2, 2 + 1e-9, false},    {Op::LE, 0, 1, std::nan(""), false},
  };
  for (const auto& c : cases) {
    // The fields are set directly on a default condition: the check takes the value as an
    // argument, so no left-hand side is needed.
    Conditional k;
    k.op = c.op;
    k.leftmost = c.l;
    k.right = c.r;
    EXPECT_EQ(k.IsSatisfiedBy(c.x), c.ok) << OperatorName(c.op) << " " << c.x;
  }
}

// ---- constraint record --------------------------------------------------------------------

TEST(ConstraintTest, InfeasibilityWarning) {
  // The left-hand side x + y lies in [0, 2], and a warning is due when that range and the
  // condition don't meet. Strictness decides at the ends: < 0 and > 2 are infeasible, while <= 0
  // and >= 2 are not. BW 1 to 1.5 overlaps the range and stays silent, whereas 3 to 4 and -2 to -1
  // lie outside it.
  struct Case {
    Op op;
    double l, r;
    bool warns;
  } cases[] = {
      {Op::LE, 0, -1, true}, {Op::LE, 0, 0, false}, {Op::LT, 0, 0, true},    {Op::GT, 0, 2, true},
      {Op::GE, 0, 2, false}, {Op::EQ, 0, 2.5, true}, {Op::BW, 3, 4, true},   {Op::BW, -2, -1, true},
      {Op::BW, 1, 1.5, false},
  };
  for (const auto& c : cases) {
    Vars v;
    auto x = v.B(), y = v.B();
    // Must be in place before the constraint is built, because the constructor itself estimates
    // the range and warns; no penalty is requested here.
    WarningCapture w;
    Constraint k(Conditional(x + y, c.op, c.l, c.r), nullptr, "", PF::Default);
    ASSERT_EQ(w.messages.size(), c.warns ? 1u : 0u) << OperatorName(c.op) << " " << c.r;
    if (c.warns) {
      EXPECT_TRUE(w.messages[0].starts_with("infeasible constraint ") &&
                  w.messages[0].ends_with(": The possible left-hand-side value is 0 <= LHS <= 2, and the penalty "
                                          "function will be 0 if generated"))
          << w.messages[0];
    }
  }
  // A range that is unknown or unbounded never warns.
  Vars v;
  auto n = v.N(), r = v.X();
  WarningCapture w;
  LessEqual(r, -1e300, "", PF::Default);
  EXPECT_TRUE(w.messages.empty());
  EqualTo(n * n * n, 0.5, "");
  EXPECT_EQ(w.messages.size(), 1u);  // the high-order warning only
}

// The threshold follows the formulation. Relaxed penalties are scaled to reach 1 at the edge of
// the allowed interval, as f / 2 does at f = 2 for f <= 2, so 1 is their limit; the exact forms
// reach 0 when satisfied. An explicit threshold overrides the default.
TEST(ConstraintTest, ThresholdDefaultsByFormulation) {
  Vars v;
  auto f = v.B() + v.B();
  EXPECT_EQ(LessEqual(f, 1, "", PF::Default).Threshold(), 0.0);
  EXPECT_EQ(LessEqual(f, 1, "", PF::IntegerVariable).Threshold(), 0.0);
  for (PF pf : {PF::Relaxation, PF::LinearRelaxation, PF::QuadraticRelaxation})
    EXPECT_EQ(LessEqual(f, 1, "", pf).Threshold(), 1.0);
  EXPECT_EQ(Constraint(Conditional(f, Op::LE, 0, 1), Poly(), "").Threshold(), 0.0);
  EXPECT_EQ(Constraint(Conditional(f, Op::LE, 0, 1), Poly(), "", 0.25).Threshold(), 0.25);
}

TEST(ConstraintTest, WeightRule) {
  Vars v;
  Constraint k = LessEqual(v.B() + v.B(), 1, "k", PF::Default);
  // Asking for the weighted penalty generates the penalty as well. The address comparison below
  // proves that weight 1 makes no second polynomial.
  const Poly& wp = k.WeightedPenalty();
  EXPECT_EQ(&wp, k.Penalty().get());  // weight 1: the penalty object itself

  // Scaling returns a copy and leaves k at weight 1. The copy shares the condition and, since it
  // was generated before the copy, the penalty; just the weight and the product derived from it
  // are its own.
  Constraint doubled = k * 2;
  EXPECT_EQ(k.Weight(), 1.0);
  EXPECT_EQ(doubled.Weight(), 2.0);
  EXPECT_EQ(doubled.SharedConditional(), k.SharedConditional());
  EXPECT_EQ(doubled.Penalty(), k.Penalty());
  EXPECT_FALSE(doubled == k);
  EXPECT_TRUE(doubled.WeightedPenalty() == *k.Penalty() * 2.0);

  // Kept to show by pointer identity that a change within the tolerance, and a refused change,
  // leave the cached product in place.
  const auto cache = k.StoredWeightedPenalty();
  k *= 1.00000000001;  // within 1e-10: nothing changes
  EXPECT_EQ(k.Weight(), 1.0);
  EXPECT_EQ(k.StoredWeightedPenalty(), cache);

  // A refused factor must leave the object untouched, so weight and cache are checked after each
  // failure. The messages tell negative from non-finite: NaN isn't less than zero and so needs its
  // own test.
  struct Bad {
    double factor;
    const char* message;
  } refused[] = {
      {-1, "penalty weight cannot be set to a negative value"},
      {kInf, "penalty weight cannot be set to a non-finite value"},
      {std::nan(""), "penalty weight cannot be set to a non-finite value"},
  };
  for (const auto& b : refused) {
    try {
      k *= b.factor;
      ADD_FAILURE() << b.factor;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
    EXPECT_EQ(k.Weight(), 1.0);
    EXPECT_EQ(k.StoredWeightedPenalty(), cache);
  }
  EXPECT_THROW(k / 0.0, std::invalid_argument);  // would store +inf

  // Zero is a legal weight and yields an empty product. The penalty itself is kept, which is why
  // returning to weight 1 further down hands out the penalty object again.
  k *= 0;
  EXPECT_EQ(k.Weight(), 0.0);
  EXPECT_TRUE(k.WeightedPenalty().empty());
  k.SetWeight(-0.0);  // not negative
  k.SetWeight(1);
  EXPECT_EQ(&k.WeightedPenalty(), k.Penalty().get());
}

TEST(ConstraintTest, CopiesAndEquality) {
  Vars v;
  // Three variables with the limit 2 leave the allowed values 0, 1 and 2, which calls for an
  // integer slack. Generation therefore issues one variable, and the counts below reveal how often
  // it ran.
  auto f = v.B() + v.B() + v.B();
  Constraint k = LessEqual(f, 2, "k", PF::Default);
  // Copied before any penalty exists, so there is nothing to share yet but the condition.
  Constraint early = k;
  EXPECT_TRUE(early == k);
  // The condition is compared by identity: the same polynomial, operator, bound and label still
  // make an unequal constraint.
  EXPECT_FALSE(LessEqual(f, 2, "k", PF::Default) == k);  // a separate condition object

  const auto before = v.alloc->VariableCount();
  k.Penalty();
  // Merely asking k for its penalty changes its state, and equality covers that state, so the two
  // copies stop being equal.
  EXPECT_FALSE(early == k);
  EXPECT_EQ(v.alloc->VariableCount(), before + 1);
  // Copied after generation, so it shares the penalty and asking it issues no further variable.
  Constraint late = k;
  EXPECT_EQ(late.Penalty(), k.Penalty());
  EXPECT_EQ(v.alloc->VariableCount(), before + 1);
  early.Penalty();  // made before generation: generates its own
  EXPECT_NE(early.Penalty(), k.Penalty());
  EXPECT_EQ(v.alloc->VariableCount(), before + 2);

  Constraint labelled = late;
  labelled.SetLabel("other");
  EXPECT_FALSE(labelled == late);
  Constraint summed = late;
  // Computing the binary sum form stores it in the constraint, and that stored result takes part
  // in equality just as the penalty does.
  summed.GetBinarySumForm();
  EXPECT_FALSE(summed == late);
}

TEST(ConstraintTest, BinarySumForm) {
  Vars v;
  auto x = v.B(), y = v.B(), s = v.S();
  // The form holds the constant, the variable indices and a flag that it applies. The indices come
  // out as 0, 1 although y was written first.
  EXPECT_EQ(MakeBinarySumForm(y + x + 2.0), (BinarySumForm{2.0, {0, 1}, true}));
  // A coefficient other than 1, a non-binary variable, or no variable at all gives the default
  // form, which signals that the shortcut doesn't apply.
  EXPECT_EQ(MakeBinarySumForm(x + 2.0 * y), BinarySumForm{});
  EXPECT_EQ(MakeBinarySumForm(x + s), BinarySumForm{});
  EXPECT_EQ(MakeBinarySumForm(C(3)), BinarySumForm{});
}

// ---- penalties ----------------------------------------------------------------------------

// f = q0 + q1 + q2 over Binary variables; each case gives the expected penalty in terms of f
// and of the auxiliary variable it added, if any.
TEST(PenaltyTest, ByOperatorAndFormulation) {
  // The variable that penalty generation is expected to issue; a case without one demands that the
  // allocator's count stays the same.
  struct Added {
    VariableType type;
    std::optional<double> lower, upper;
  };
  // f takes the values 0 to 3. Two neighbouring allowed values need no slack: for f <= 1, 0.5 * f
  // * (f - 1) is 0 at 0 and 1, then 1 at 2 and 3 at 3. Three allowed values do, so f <= 2 gets n
  // in [0, 2] and f > 0 gets n in [1, 3]. The quadratic relaxation centres on the interval and
  // divides by the squared half-width: for 1 <= f <= 2 that is (f - 1.5)^2 / 0.25, which is 1 at
  // both ends and 9 at f = 0.
  struct Case {
    const char* name;
    Op op;
    double l, r;
    PF pf;
    // Left null in the cases marked zero, so it must be called in the other branch alone. Without
    // an added variable, aux is simply the last variable of f, and those cases ignore it.
    std::function<Poly(const Poly& f, const Poly& aux)> expected;  // aux: the last variable
    std::optional<Added> added;
    bool zero = false;
    const char* warning = nullptr;
  } cases[] = {
      {"== 1", Op::EQ, 0, 1, PF::Default, [](auto& f, auto&) { return Square(f - 1.0); }},
      {"== 0 at the minimum", Op::EQ, 0, 0, PF::Default, [](auto& f, auto&) { return f; }},
      {"== 3 at the maximum", Op::EQ, 0, 3, PF::Default, [](auto& f, auto&) { return 3.0 - f; }},
      {">= 3", Op::GE, 0, 3, PF::Default, [](auto& f, auto&) { return 3.0 - f; }},
      {"<= 0", Op::LE, 0, 0, PF::Default, [](auto& f, auto&) { return f; }},
      {"<= 1 two values", Op::LE, 0, 1, PF::Default, [](auto& f, auto&) { return 0.5 * f * (f - 1.0); }},
      {"< 2 as <= 1", Op::LT, 0, 2, PF::Default, [](auto& f, auto&) { return 0.5 * f * (f - 1.0); }},
      {"> 1 two values", Op::GT, 0, 1, PF::Default, [](auto& f, auto&) { return 0.5 * (f - 2.0) * (f - 3.0); }},
      {"< 1", Op::LT, 0, 1, PF::Default, [](auto& f, auto&) { return f; }},
      {"<= 2 integer slack", Op::LE, 0, 2, PF::Default, [](auto& f, auto& n) { return Square(f - n); },
       Added{VariableType::Integer, 0, 2}},
      {"> 0 integer slack", Op::GT, 0, 0, PF::Default, [](auto& f, auto& n) { return Square(f - n); },
       Added{VariableType::Integer, 1, 3}},
      {"<= 2 real slack", Op::LE, 0, 2, PF::RealVariable, [](auto& f, auto& x) { return Square(f - x); },
       Added{VariableType::Real, 0, 2}},
      {"<= 2 linear relaxation", Op::LE, 0, 2, PF::LinearRelaxation, [](auto& f, auto&) { return f / 2.0; }},
      {"<= 2 relaxation of a linear f", Op::LE, 0, 2, PF::Relaxation, [](auto& f, auto&) { return Square(f - 1.0); }},
      {"<= 2 quadratic relaxation", Op::LE, 0, 2, PF::QuadraticRelaxation,
       [](auto& f, auto&) { return Square(f - 1.0); }},
      {"BW linear relaxation falls back", Op::BW, 1, 2, PF::LinearRelaxation,
       [](auto& f, auto&) { return Square(f - 1.5) / 0.25; }, std::nullopt, false,
       "the linear relaxation method cannot be used in the penalty creation. The quadratic relaxation method will "
       "be used instead"},
      {"== 1 never relaxed", Op::EQ, 0, 1, PF::QuadraticRelaxation, [](auto& f, auto&) { return Square(f - 1.0); }},
      {"<= 3 trivial", Op::LE, 0, 3, PF::Default, nullptr, std::nullopt, true},
      {">= 0 trivial", Op::GE, 0, 0, PF::Default, nullptr, std::nullopt, true},
      {"<= -1 infeasible", Op::LE, 0, -1, PF::Default, nullptr, std::nullopt, true},
      {"== 4 infeasible", Op::EQ, 0, 4, PF::Default, nullptr, std::nullopt, true},
      {"BW covering the range", Op::BW, -1, 5, PF::Default, nullptr, std::nullopt, true},
  };
  for (const auto& c : cases) {
    Vars v;
    const Poly f = v.B() + v.B() + v.B();
    // Built before the capture starts: the infeasible cases warn in the constructor, and that
    // message isn't part of what generation is checked for.
    Constraint k(Conditional(f, c.op, c.l, c.r), nullptr, "", c.pf);
    // Read before the penalty exists, so it serves both as the old count and as the index of the
    // variable that generation may add.
    const auto before = v.alloc->VariableCount();
    WarningCapture w;
    const Poly p = *k.Penalty();
    ASSERT_EQ(v.alloc->VariableCount(), before + (c.added ? 1 : 0)) << c.name;
    if (c.added) {
      const auto& rec = v.alloc->Record(static_cast<IndexType>(before));
      EXPECT_EQ(rec.type, c.added->type) << c.name;
      EXPECT_EQ(rec.lower, c.added->lower) << c.name;
      EXPECT_EQ(rec.upper, c.added->upper) << c.name;
      if (rec.lower) {
        // Plain equality can't see this, since -0.0 == 0.0. A negative zero would arise from
        // flipping the sign of a bound and would then show up in printed bounds.
        EXPECT_FALSE(std::signbit(*rec.lower)) << c.name << ": a zero bound shows as -0";
      }
    }
    if (c.zero) {
      EXPECT_TRUE(IsZeroPenalty(p)) << c.name;
    } else {
      // v.Last() is evaluated here, after generation, and therefore names the slack and not the
      // last variable of f.
      EXPECT_TRUE(p == c.expected(f, v.Last())) << c.name;
    }
    ASSERT_EQ(w.messages.size(), c.warning ? 1u : 0u) << c.name;
    if (c.warning) {
      EXPECT_EQ(w.messages[0], c.warning);
    }
    // Generated once: asking again issues nothing and returns the same object.
    const auto* first = k.Penalty().get();
    EXPECT_EQ(k.Penalty().get(), first);
    EXPECT_EQ(v.alloc->VariableCount(), before + (c.added ? 1 : 0)) << c.name;
  }
}

TEST(PenaltyTest, NonIntegerLeftHandSides) {
  Vars v;
  const Poly q0 = v.B(), q1 = v.B();
  // g takes the values 0, 0.5 and 1. As its coefficients aren't whole, the default formulation has
  // to use a real slack, not an integer one.
  const Poly g = 0.5 * q0 + 0.5 * q1;  // range [0, 1]
  {
    Constraint k = LessEqual(g, 0.5, "", PF::Default);
    const Poly p = *k.Penalty();  // before Last(): generation issues the variable
    EXPECT_TRUE(p == Square(g - v.Last()));
    // q0 and q1 hold indices 0 and 1, so the slack is 2. Its bounds are the part of g's range that
    // the condition allows, [0, 0.5].
    const auto& rec = v.alloc->Record(2);
    EXPECT_EQ(rec.type, VariableType::Real);
    EXPECT_EQ(rec.lower, 0.0);
    EXPECT_EQ(rec.upper, 0.5);
  }
  {
    WarningCapture w;
    Constraint k = LessEqual(g, 0.5, "", PF::IntegerVariable);  // rounds to the point 0
    // With a single allowed value at the minimum of the range, g itself is zero exactly there, so
    // no slack is called for.
    EXPECT_TRUE(*k.Penalty() == g);
    EXPECT_TRUE(w.messages.empty());
  }
  {
    WarningCapture w;
    Constraint k = EqualTo(g, 0.5, "");
    EXPECT_TRUE(*k.Penalty() == Square(g - 0.5));
    // Under the integer formulation the target 0.5 contains no whole number, so the penalty
    // becomes zero with one warning. The count below also proves that the default equality above
    // gave none.
    Constraint i(Conditional(g, Op::EQ, 0, 0.5), nullptr, "", PF::IntegerVariable);
    EXPECT_TRUE(IsZeroPenalty(*i.Penalty()));
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0],
              "the range of the value which LHS of the constraint can take is not large enough and cannot handled "
              "by `PenaltyFormulation.IntegerVariable. The penalty will be 0");
  }
  {
    // The two q1 terms merge to 1.5 * q1, so h takes the values 0, 1, 1.5 and 2.5. An integer
    // slack can't match 1.5: the nearest choices, 1 and 2, both leave a square of 0.25 although
    // 1.5 <= 2 holds.
    const Poly h = q0 + 0.5 * q1 + q1;  // range [0, 2.5], not integer-valued
    WarningCapture w;
    Constraint k = LessEqual(h, 2, "", PF::IntegerVariable);
    const auto n = v.alloc->VariableCount();
    const Poly p = *k.Penalty();
    EXPECT_TRUE(p == Square(h - v.Last()));
    EXPECT_EQ(v.alloc->VariableCount(), n + 1);
    EXPECT_EQ(v.alloc->Record(static_cast<IndexType>(n)).type, VariableType::Integer);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_TRUE(w.messages[0].starts_with("Inequality constraints for real coefficients polynomials"));
  }
}

TEST(PenaltyTest, IntegerValuedTargetWithoutWholeValue) {
  Vars v;
  const Poly f = v.B() + v.B() + v.B();
  WarningCapture w;
  // The target 1.5 lies inside the range [0, 3], so the range check in the constructor has nothing
  // to report. The one warning comes from f being whole-valued.
  Constraint k = EqualTo(f, 1.5, "");
  EXPECT_TRUE(IsZeroPenalty(*k.Penalty()));
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_TRUE(w.messages[0].starts_with("infeasible constraint ") &&
              w.messages[0].ends_with(": The LHS always takes an integer value, but the constraint requires to take "
                                      "a non-integer value. The penalty function will be 0"))
      << w.messages[0];
}

TEST(PenaltyTest, QuadraticLeftHandSideUnderRelaxation) {
  Vars v;
  auto a = v.B(), b = v.B(), c = v.B();
  // g has the range [0, 3], and the allowed part [0, 1] has width 1, so the linear form g / 1 is g
  // itself. A linear left-hand side under the same formulation is squared instead; squaring g
  // would give degree four.
  const Poly g = a * b + b * c + a * c;
  Constraint k = LessEqual(g, 1, "", PF::Relaxation);
  EXPECT_TRUE(*k.Penalty() == g);  // linear form: the target starts at the range minimum 0
}

TEST(PenaltyTest, UnboundedAndUnknownRanges) {
  Vars v;
  const Poly x = v.X();
  {
    Constraint k = LessEqual(x, 2, "", PF::Default);
    const Poly p = *k.Penalty();
    EXPECT_TRUE(p == Square(x - v.Last()));
    // x is variable 0, so the slack is 1. It keeps the upper limit 2 but has no lower bound,
    // because x has none.
    const auto& rec = v.alloc->Record(1);
    EXPECT_EQ(rec.type, VariableType::Real);
    EXPECT_EQ(rec.lower, std::nullopt);
    EXPECT_EQ(rec.upper, 2.0);
  }
  EXPECT_TRUE(*EqualTo(x, 2, "").Penalty() == Square(x - 2.0));
  {
    WarningCapture w;
    EXPECT_TRUE(*LessEqual(x, 2, "", PF::Relaxation).Penalty() == x);
    // The sign flips so that larger values of x cost less, as >= asks. No finite range is
    // available for scaling, hence the plain x and -x and a warning for each of the two calls.
    EXPECT_TRUE(*GreaterEqual(x, 2, "", PF::Relaxation).Penalty() == -x);
    ASSERT_EQ(w.messages.size(), 2u);
    EXPECT_EQ(w.messages[0],
              "penalty function will be generated using relaxation method, but the penalty function will probably "
              "be inaccurate");
  }
  auto a = v.N(), b = v.N(), d = v.N();
  const Poly abd = a * b * d;
  // The product of three integer variables has no estimated range. This capture also keeps the
  // high-order warnings, which aren't checked here, out of the normal sink.
  WarningCapture w;
  // An equality needs no range: the squared distance to the target is enough.
  EXPECT_TRUE(*EqualTo(abd, 4, "").Penalty() == Square(abd - 4.0));
  Constraint le = LessEqual(abd, 4, "", PF::Default);
  // Tried twice to show that a failure isn't remembered as a result: the second request fails in
  // the same way, and no half-made penalty is stored.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      le.Penalty();
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   "failed to generate penalty: cannot estimate the range of possible values for the LHS of the "
                   "condition");
    }
    EXPECT_EQ(le.StoredPenalty(), nullptr);
  }
  // Both bounds are given, so the quadratic relaxation can do without a range: the midpoint is 2
  // and the half-width 1, which leaves (abd - 2)^2.
  EXPECT_TRUE(*Clamp(abd, 1, 3, "", PF::Relaxation).Penalty() == Square(abd - 2.0));
}

TEST(PenaltyTest, GivenPenaltyIsKept) {
  Vars v;
  // The given penalty is unrelated to f on purpose, so a regenerated one couldn't be mistaken for
  // it.
  const Poly f = v.B() + v.B(), p = 7.0 * v.B();
  const auto before = v.alloc->VariableCount();
  Constraint k(Conditional(f, Op::LE, 0, 1), p, "");
  EXPECT_TRUE(*k.Penalty() == p);
  EXPECT_EQ(v.alloc->VariableCount(), before);
  EXPECT_FALSE(k.MayIssueVariable());
}

TEST(PenaltyTest, HelperPredicates) {
  Vars v;
  auto x = v.B(), y = v.B();
  EXPECT_TRUE(HasIntegerCoefficients(Poly()));
  // The product's coefficient 1e-11 is within the tolerance of 0 and so counts as whole. The same
  // goes for 1 - 1e-11 on the next line, while the constant term is checked too, which makes x +
  // 0.5 fail.
  EXPECT_TRUE(HasIntegerCoefficients(2.0 * x - 3.0 * y + 4.0 + 1e-11 * x * y));
  EXPECT_TRUE(HasIntegerCoefficients(x * (1 - 1e-11)));
  EXPECT_FALSE(HasIntegerCoefficients(x + 0.5));
  EXPECT_TRUE(IsAtMostLinear(x + y + 1.0));
  EXPECT_FALSE(IsAtMostLinear(x * y));
  Vars w;
  auto n = w.N();
  // One variable multiplied by itself is of degree two, so counting distinct variables would be
  // the wrong test. Binary variables can't show this, as x * x folds to x.
  EXPECT_FALSE(IsAtMostLinear(n * n));
}

// ---- satisfaction -------------------------------------------------------------------------

TEST(SatisfactionTest, ValuesAndMappings) {
  Vars v;
  auto q0 = v.B(), q1 = v.B();
  // Named so that the exact text of the missing-variable message can be compared further down.
  v.alloc->SetName(1, "q1");
  const Constraint k = EqualTo(q0 + q1, 1, "");
  const double nan = std::nan("");
  {
    // A value list is lenient: a NaN entry or a missing tail stands for the default 0 without a
    // warning. A value 1e-11 off passes both the bound and the equality, whereas 1e-9 breaks both,
    // giving one warning and a false result.
    WarningCapture w;
    EXPECT_TRUE(k.IsSatisfied(v.alloc, std::vector<double>{1, 0}));
    EXPECT_TRUE(k.IsSatisfied(v.alloc, std::vector<double>{1, 1e-11}));
    EXPECT_TRUE(k.IsSatisfied(v.alloc, std::vector<double>{1, nan}));  // q1 defaults to 0
    EXPECT_TRUE(k.IsSatisfied(v.alloc, std::vector<double>{1}));
    EXPECT_TRUE(w.messages.empty());
    EXPECT_FALSE(k.IsSatisfied(v.alloc, std::vector<double>{1, 1e-9}));
    EXPECT_EQ(w.messages.size(), 1u);
  }
  // A map is strict where the list is lenient: a missing variable and a NaN value both throw.
  ValueMap m;
  m[0] = 1;
  EXPECT_THROW(
      {
        try {
          k.IsSatisfied(v.alloc, m);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "Variable q1 is not found in the map");
          throw;
        }
      },
      std::invalid_argument);
  m[1] = nan;
  EXPECT_THROW(k.IsSatisfied(v.alloc, m), std::invalid_argument);
  m[1] = 0;
  EXPECT_TRUE(k.IsSatisfied(v.alloc, m));

  // One warning per variable, however often it occurs; the value is used.
  const Constraint sq = EqualTo(q0 * q1 + q0, 6, "");
  ValueMap two;
  two[0] = 2;
  two[1] = 2;
  WarningCapture w;
  EXPECT_TRUE(sq.IsSatisfied(v.alloc, two));
  EXPECT_EQ(w.messages.size(), 2u);

  Vars other;
  // The other allocator gets a variable 0 of its own, so the refusals below come from the foreign
  // allocator and not from an unknown index.
  auto z = other.B();
  EXPECT_THROW(k.IsSatisfied(other.alloc, std::vector<double>{1}), std::invalid_argument);
  EXPECT_THROW(k.IsSatisfied(other.alloc, m), std::invalid_argument);
  // A constant condition has no variables to look up, so a foreign allocator and an empty list are
  // accepted.
  EXPECT_TRUE(EqualTo(C(1), 1, "").IsSatisfied(other.alloc, std::vector<double>{}));
  (void)z;
}

TEST(SatisfactionTest, CompressedFormGathersEachVariableOnce) {
  Vars v;
  Poly sum;
  for (int i = 0; i < 60; ++i) sum += v.B();
  const Poly sq = Square(sum);
  ASSERT_TRUE(sq.IsSparse());
  ValueMap m;
  // Three variables are 1 and the rest 0, so the square of the sum is 9.
  for (IndexType i = 0; i < 60; ++i) m[i] = i < 3 ? 1.0 : 0.0;
  EXPECT_DOUBLE_EQ(EvaluatePolyWithMapping(sq, m), 9.0);
  m[59] = 3;  // out of bounds: one warning, used
  WarningCapture w;
  // The earlier three give 9, x59 adds 3 as a linear term, and its products with them add 2 * 3 *
  // 3 = 18, together 30. Squaring the plain sum would give 36, because folding holds just for 0
  // and 1.
  EXPECT_DOUBLE_EQ(EvaluatePolyWithMapping(sq, m), 30.0);  // x59 * x59 folded to x59
  EXPECT_EQ(w.messages.size(), 1u);
}

// ---- factories ----------------------------------------------------------------------------

TEST(FactoryTest, ClampForms) {
  struct Case {
    std::optional<double> lo, hi;
    PF pf;
    Op op;
    double leftmost, right;
    // Differs from pf in the equality case: bounds that collapse to one target drop the requested
    // relaxation and store Default.
    PF stored;
  } cases[] = {
      {std::nullopt, 3, PF::QuadraticRelaxation, Op::LE, 0, 3, PF::QuadraticRelaxation},
      {1, std::nullopt, PF::Relaxation, Op::GE, 0, 1, PF::Relaxation},
      {1, 1 + 1e-11, PF::Relaxation, Op::EQ, 0, 1, PF::Default},
      {1, 2, PF::LinearRelaxation, Op::BW, 1, 2, PF::LinearRelaxation},
  };
  Vars v;
  const Poly f = v.B() + v.B();
  for (const auto& c : cases) {
    const Constraint k = Clamp(f, c.lo, c.hi, "c", c.pf);
    EXPECT_EQ(k.Condition().op, c.op);
    EXPECT_EQ(k.Condition().leftmost, c.leftmost);
    EXPECT_EQ(k.Condition().right, c.right);
    EXPECT_EQ(k.Formulation(), c.stored);
    EXPECT_EQ(k.Label(), "c");
  }
  EXPECT_THROW(Clamp(f, 2, 1, "", PF::Default), std::invalid_argument);
  EXPECT_THROW(Clamp(f, std::nullopt, std::nullopt, "", PF::Default), std::invalid_argument);
}

TEST(FactoryTest, CopiesOrMovesThePolynomial) {
  Vars v;
  Poly f = v.B() + v.B();
  const Constraint copied = EqualTo(f, 1, "");
  // Changes f after the constraint took its copy; the check below recovers the old polynomial by
  // subtracting the 5 again.
  f += 5.0;
  EXPECT_TRUE(copied.Condition().lhs == f - 5.0);
  const Constraint moved = GreaterEqual(std::move(f), 1, "", PF::Default);
  // Two variables and the constant 5 make three terms, so the polynomial arrived whole. f has been
  // moved from and must not be read after this.
  EXPECT_EQ(moved.Condition().lhs.TermCount(), 3u);
  EXPECT_EQ(moved.Condition().op, Op::GE);
}

TEST(FactoryTest, FormulationNames) {
  struct Case {
    const char* text;
    std::optional<PF> expected;
  } cases[] = {
      {"Default", PF::Default},         {"relaxation", PF::Relaxation},  {"RELAXATION", PF::Relaxation},
      {"quadraticrelaxation", PF::QuadraticRelaxation},                {"Relaxation ", std::nullopt},
      {"linear_relaxation", std::nullopt}, {"", std::nullopt},
  };
  // Letter case is ignored, but spaces and underscores are not: the trailing blank in "Relaxation
  // " makes it unknown.
  for (const auto& c : cases) EXPECT_EQ(ParsePenaltyFormulation(c.text), c.expected) << c.text;
  try {
    // The throwing variant, for callers that need a value; the rejected text is repeated in the
    // message.
    PenaltyFormulationFromString("linear");
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "conversion from string linear to enum type PenaltyFormulation failed");
  }
  EXPECT_EQ(IndexedLabel("c", 10), "c10");
  // An empty label stays empty and gets no index, so unnamed constraints don't turn into "3".
  EXPECT_EQ(IndexedLabel("", 3), "");
}

// ---- domain wall --------------------------------------------------------------------------

StridedPolySpan Span(const std::vector<Poly>& xs) { return {xs.data(), xs.size(), 1}; }

// The polynomial adds one term for each neighbouring pair in the wrong order. Ascending, a 1
// followed by a 0 costs x0 * (1 - x1) = x0 - x0 * x1. For Ising variables that is (1 + s0) * (1 -
// s1) / 4, where the constant 0.25 comes from. In the descending case of three, the linear parts
// of the middle variable cancel, which is why x[1] appears in products alone.
TEST(DomainWallTest, Forms) {
  struct Case {
    const char* name;
    VariableType type;
    std::size_t n;
    bool ascending;
    std::function<Poly(const std::vector<Poly>&)> expected;
  } cases[] = {
      {"binary 2 up", VariableType::Binary, 2, true, [](auto& x) { return x[0] - x[0] * x[1]; }},
      {"binary 2 down", VariableType::Binary, 2, false, [](auto& x) { return x[1] - x[0] * x[1]; }},
      {"binary 3 up", VariableType::Binary, 3, true,
       [](auto& x) { return x[0] + x[1] - x[0] * x[1] - x[1] * x[2]; }},
      {"ising 2 up", VariableType::Ising, 2, true,
       [](auto& x) { return 0.25 + 0.25 * x[0] - 0.25 * x[1] - 0.25 * x[0] * x[1]; }},
      {"ising 3 down", VariableType::Ising, 3, false,
       [](auto& x) { return 0.5 - 0.25 * x[0] + 0.25 * x[2] - 0.25 * x[0] * x[1] - 0.25 * x[1] * x[2]; }},
  };
  for (const auto& c : cases) {
    Vars v;
    std::vector<Poly> x;
    for (std::size_t j = 0; j < c.n; ++j) x.push_back(v.Add(c.type));
    WarningCapture w;
    Constraint k = DomainWall(Span(x), "w", c.ascending);
    EXPECT_TRUE(k.Condition().lhs == c.expected(x)) << c.name;
    EXPECT_EQ(k.Condition().op, Op::EQ);
    EXPECT_EQ(k.Condition().right, 0.0);
    // One unit per pair gives n - 1 as the upper end. It is a bound and need not be reached: with
    // three ascending binaries, at most one of the two pairs can step down.
    EXPECT_EQ(k.LeftMinMax(), (ValueRange{0, static_cast<double>(c.n - 1)}));
    EXPECT_EQ(k.Weight(), 1.0);
    EXPECT_EQ(k.Threshold(), 0.0);
    EXPECT_EQ(k.Label(), "w");
    // The count is at least 0 and the target is 0, so the left-hand side serves as its own penalty
    // without squaring or slack.
    EXPECT_TRUE(*k.Penalty() == k.Condition().lhs) << c.name;
    EXPECT_TRUE(w.messages.empty());
  }
}

TEST(DomainWallTest, CountsSteps) {
  Vars v;
  std::vector<Poly> x;
  for (int j = 0; j < 4; ++j) x.push_back(v.B());
  const Constraint k = DomainWall(Span(x), "", true);
  // Both constant rows cost 0, so a wall at either end counts as valid. In 1, 0, 1, 0 two pairs
  // fall, which gives 2.
  struct Case {
    std::vector<double> values;
    double steps;
  } cases[] = {{{0, 0, 1, 1}, 0}, {{0, 1, 1, 1}, 0}, {{0, 0, 0, 0}, 0}, {{1, 1, 1, 1}, 0},
               {{1, 0, 1, 1}, 1}, {{1, 0, 0, 0}, 1}, {{1, 0, 1, 0}, 2}};
  for (const auto& c : cases) {
    ValueMap m;
    for (IndexType i = 0; i < 4; ++i) m[i] = c.values[i];
    EXPECT_DOUBLE_EQ(EvaluatePolyWithMapping(k.Condition().lhs, m), c.steps);
  }
  // Strided in place: every second element.
  const Constraint strided = DomainWall({x.data(), 2, 2}, "", true);
  EXPECT_TRUE(strided.Condition().lhs == x[0] - x[0] * x[2]);
}

TEST(DomainWallTest, Refusals) {
  Vars v;
  auto a = v.B(), b = v.B(), s = v.S(), n = v.N();
  Vars w;
  auto other = w.B();
  // An element has to be a lone variable with coefficient 1, which rules out 2b, a + b and a
  // constant. The elements of one wall must also share a type, binary or Ising, and an allocator.
  struct Case {
    std::vector<Poly> x;
    const char* message;
  } cases[] = {
      {{a}, "length of polynomial array must be >= 2"},
      {{}, "length of polynomial array must be >= 2"},
      {{a, 2.0 * b}, "domain wall constraint supports only binary or Ising variables"},
      {{a, a + b}, "domain wall constraint supports only binary or Ising variables"},
      {{a, C(1)}, "domain wall constraint supports only binary or Ising variables"},
      {{n, n}, "domain wall constraint supports only binary or Ising variables"},
      {{a, s}, "domain wall constraint supports only binary or Ising variables"},
      {{a, other}, "arithmetic operation between polynomials with different variable allocator is invalid"},
  };
  for (const auto& c : cases) {
    try {
      DomainWall(Span(c.x), "", true);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// ---- factories over array axes --------------------------------------------------------------

// An array of fresh variables of one type, element k being variable k.
PolyArray VariableArray(Vars& v, const ArrayShape& shape, VariableType type = VariableType::Binary) {
  // The numbering in the comment above holds for an unused allocator; on a used one the indices
  // continue from its count, as with the cube below that starts at 6.
  PolyArray a = NewPolyArray(shape);
  for (std::size_t k = 0; k < a.size(); ++k) a.data()[k] = v.Add(type);
  return a;
}

// The constraints of a result, as a list (a single constraint becomes a list of one).
std::vector<Constraint> Constraints(const ConstraintOrList& r) {
  // Returns copies, so tests can index a result in the same way whether it was a single constraint
  // or a list.
  if (const auto* k = std::get_if<Constraint>(&r)) return {*k};
  std::vector<Constraint> out;
  for (const auto& k : std::get<ConstraintList>(r)) out.push_back(*k);
  return out;
}

Poly VarSum(const Vars& v, std::initializer_list<IndexType> ids) {
  // An empty list of indices yields the default, empty polynomial.
  Poly s;
  for (IndexType i : ids) s += Poly(v.alloc, Symbols(i));
  return s;
}

TEST(ArrayFactoryTest, SumsOverAxes) {
  Vars v;
  const PolyArray a = VariableArray(v, {3, 4});
  const ElementFactory one_hot = [](Poly&& p, const std::string& l) { return EqualTo(std::move(p), 1.0, l); };
  // Elements are stored row by row, so (i, j) is variable 4i + j. Axis 0 sums columns, such as 0,
  // 4, 8, and axis -1 sums rows. Naming both axes, in either order, leaves one sum and hence a
  // single constraint instead of a list.
  struct Case {
    AxisArgument axis;
    bool is_list;
    std::vector<Poly> lhs;
  } cases[] = {
      {std::monostate{}, false, {VarSum(v, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})}},
      {std::int32_t{0}, true, {VarSum(v, {0, 4, 8}), VarSum(v, {1, 5, 9}), VarSum(v, {2, 6, 10}), VarSum(v, {3, 7, 11})}},
      {std::int32_t{-1}, true, {VarSum(v, {0, 1, 2, 3}), VarSum(v, {4, 5, 6, 7}), VarSum(v, {8, 9, 10, 11})}},
      {std::vector<std::int32_t>{1, 0}, false, {VarSum(v, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})}},
      {std::vector<std::int32_t>{}, true, {}},
  };
  for (auto& c : cases) {
    const auto r = ConstrainElements(SumByAxisArgument(a, c.axis), "c", one_hot);
    EXPECT_EQ(std::holds_alternative<ConstraintList>(r), c.is_list);
    const auto ks = Constraints(r);
    // Marks the empty tuple, whose 12 expected sides would be tedious to list in the table.
    if (c.lhs.empty()) {
      ASSERT_EQ(ks.size(), 12u);  // the empty tuple sums nothing: one constraint per element
      EXPECT_TRUE(ks[5].Condition().lhs == a.data()[5]);
      EXPECT_EQ(ks[11].Label(), "c11");
      continue;
    }
    ASSERT_EQ(ks.size(), c.lhs.size());
    for (std::size_t k = 0; k < ks.size(); ++k) {
      EXPECT_TRUE(ks[k].Condition().lhs == c.lhs[k]) << k;
      // A single constraint keeps the label as given; list members get their position appended.
      EXPECT_EQ(ks[k].Label(), c.is_list ? IndexedLabel("c", k) : "c");
    }
  }
  EXPECT_EQ(Constraints(ConstrainElements(SumByAxisArgument(a, std::int32_t{1}), "", one_hot))[2].Label(), "");
}

TEST(ArrayFactoryTest, ViewsAndEdgeShapes) {
  Vars v;
  const PolyArray a = VariableArray(v, {2, 3});
  // The transpose: shape (3, 2) over the same elements.
  const ArrayShape tshape{3, 2};
  // Strides count elements, so t[i, j] is element i + 3j of a. Row 1 is therefore variables 1 and
  // 4, and a reduction that ignored strides would give 2 and 3.
  const ArrayStrides tstrides{1, 3};
  const PolyArray t = CreatePolyArrayView(a, 0, tshape, tstrides);
  const auto rows = std::get<PolyArray>(SumByAxisArgument(t, std::int32_t{1}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows.data()[1] == VarSum(v, {1, 4}));

  const PolyArray cube = VariableArray(v, {2, 3, 4});
  const auto mid = std::get<PolyArray>(SumByAxisArgument(cube, std::int32_t{1}));
  // Dropping the middle axis leaves shape (2, 4), and k = 5 is position (1, 1). In the cube those
  // are offsets 12 + 4j + 1, that is 13, 17 and 21, each shifted by the six variables of a.
  ASSERT_EQ(mid.size(), 8u);
  EXPECT_TRUE(mid.data()[5] == VarSum(v, {6 + 13, 6 + 17, 6 + 21}));  // k = 5: cube[1, j, 1]

  // A summed axis of length 0 still yields one result per row, each an empty sum. With no rows at
  // all, as in the next array, the result has no elements.
  const PolyArray empty_rows = NewPolyArray(ArrayShape{3, 0});
  const auto zeros = std::get<PolyArray>(SumByAxisArgument(empty_rows, std::int32_t{1}));
  EXPECT_EQ(zeros.size(), 3u);
  EXPECT_TRUE(zeros.data()[0].empty());
  const PolyArray no_rows = NewPolyArray(ArrayShape{0, 3});
  EXPECT_EQ(std::get<PolyArray>(SumByAxisArgument(no_rows, std::int32_t{1})).size(), 0u);

  // An array without dimensions accepts axis 0, -1 and the empty tuple, and hands back its element
  // as a polynomial rather than an array.
  const PolyArray scalar = PolyArrayFromPoly(a.data()[0]);
  for (const AxisArgument& axis : {AxisArgument{std::int32_t{0}}, AxisArgument{std::int32_t{-1}},
                                   AxisArgument{std::vector<std::int32_t>{}}})
    EXPECT_TRUE(std::get<Poly>(SumByAxisArgument(scalar, axis)) == a.data()[0]);

  // The message reports the axis after the dimension has been added: -3 + 2 = -1. Duplicates are
  // found after that step as well, since 0 and -2 both mean the first axis here.
  struct Bad {
    AxisArgument axis;
    const char* message;
  } bad[] = {
      {std::int32_t{2}, "axis 2 is out of bounds for array of dimension 2"},
      {std::int32_t{-3}, "axis -1 is out of bounds for array of dimension 2"},
      {std::vector<std::int32_t>{0, -2}, "duplicate value in 'axis'"},
  };
  for (const auto& b : bad) {
    try {
      SumByAxisArgument(a, b.axis);
      ADD_FAILURE() << b.message;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
  EXPECT_THROW(SumByAxisArgument(scalar, std::int32_t{1}), std::out_of_range);

  Vars w;
  PolyArray mixed = VariableArray(v, {2});
  // One element from a foreign allocator is enough to make the whole sum fail.
  mixed.data()[1] = w.B();
  EXPECT_THROW(SumByAxisArgument(mixed, std::monostate{}), std::invalid_argument);
}

TEST(ArrayFactoryTest, LargeReductionsMatchTheSerialSum) {
  Vars v;
  const PolyArray a = VariableArray(v, {300, 300});
  const auto rows = std::get<PolyArray>(SumByAxisArgument(a, std::int32_t{1}));
  ASSERT_EQ(rows.size(), 300u);
  // Samples the first, an inner and the last row, so mistakes at the edges of a split would show.
  // The expected value is added up one element after another.
  for (std::size_t i : {0u, 151u, 299u}) {
    Poly expected;
    for (std::size_t j = 0; j < 300; ++j) expected += a.data()[i * 300 + j];
    EXPECT_TRUE(rows.data()[i] == expected) << i;
  }
}

TEST(ArrayFactoryTest, DomainWallOverSlices) {
  Vars v;
  const PolyArray a = VariableArray(v, {3, 4});
  // The last axis is the direction of the wall, so shape (3, 4) gives three walls of length four,
  // labelled w0 to w2.
  const auto ks = Constraints(DomainWall(a, "w", true));
  ASSERT_EQ(ks.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(ks[k].Label(), IndexedLabel("w", k));
    std::vector<Poly> row(a.data() + 4 * k, a.data() + 4 * k + 4);
    EXPECT_TRUE(ks[k].Condition().lhs == DomainWall(Span(row), "", true).Condition().lhs) << k;
  }
  const PolyArray one_row = VariableArray(v, {1, 5});
  // The number of dimensions decides the kind of result, not the number of walls: one row of a
  // two-dimensional array still comes back as a list.
  EXPECT_EQ(std::get<ConstraintList>(DomainWall(one_row, "", true)).size(), 1u);
  EXPECT_TRUE(std::get<ConstraintList>(DomainWall(NewPolyArray(ArrayShape{0, 5}), "", true)).empty());
  // With no slices there is no wall to check, so the length 1 goes unnoticed here, while four
  // slices of length 1 throw below.
  EXPECT_TRUE(std::get<ConstraintList>(DomainWall(NewPolyArray(ArrayShape{0, 1}), "", true)).empty());
  EXPECT_THROW(DomainWall(VariableArray(v, {4, 1}), "", true), std::invalid_argument);
  EXPECT_THROW(DomainWall(PolyArrayFromPoly(a.data()[0]), "", true), std::invalid_argument);
  const auto line = DomainWall(VariableArray(v, {3}), "w", false);
  ASSERT_TRUE(std::holds_alternative<Constraint>(line));
  EXPECT_EQ(std::get<Constraint>(line).Label(), "w");

  // The transpose gives the constraints of the columns.
  const ArrayShape tshape{4, 3};
  const ArrayStrides tstrides{1, 4};
  const auto cols = Constraints(DomainWall(CreatePolyArrayView(a, 0, tshape, tstrides), "", true));
  ASSERT_EQ(cols.size(), 4u);
  std::vector<Poly> col{a.data()[1], a.data()[5], a.data()[9]};
  EXPECT_TRUE(cols[1].Condition().lhs == DomainWall(Span(col), "", true).Condition().lhs);

  // Rows of different types in one array.
  PolyArray mixed = NewPolyArray(ArrayShape{2, 2});
  mixed.data()[0] = v.B();
  mixed.data()[1] = v.B();
  mixed.data()[2] = v.S();
  mixed.data()[3] = v.S();
  const auto both = Constraints(DomainWall(mixed, "", true));
  EXPECT_TRUE(both[1].Condition().lhs.HasConstantTerm());  // the Ising form
  EXPECT_FALSE(both[0].Condition().lhs.HasConstantTerm());
}

// ---- lists --------------------------------------------------------------------------------

TEST(ConstraintListTest, SharingAndIdentity) {
  Vars v;
  const Poly f = v.B() + v.B();
  auto k1 = std::make_shared<Constraint>(EqualTo(f, 1, "a"));
  auto k2 = std::make_shared<Constraint>(LessEqual(f, 1, "b", PF::Default));
  ConstraintList list{k1, k2};
  // Concatenation copies the pointers and not the constraints, so a later weight change through k1
  // is visible in both lists.
  ConstraintList joined = Concatenate(list, list);
  ASSERT_EQ(joined.size(), 4u);
  EXPECT_EQ(joined[2], k1);
  // Source and target are the same list. Growing it while reading to its moving end would not
  // stop, so the size must be fixed first for the result to be exactly four.
  AppendList(list, list);  // doubles
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3], k2);

  k1->SetWeight(3);
  EXPECT_EQ(joined[0]->Weight(), 3.0);
  // Makes new constraints: 3 * 2 = 6 in the copy, while k1 keeps its 3.
  ConstraintList scaled = MultipliedWeights(list, 2);
  EXPECT_EQ(scaled[0]->Weight(), 6.0);
  EXPECT_EQ(k1->Weight(), 3.0);
  EXPECT_NE(scaled[0], k1);
  EXPECT_FALSE(ListsEqual(scaled, list));
  // A factor of 1 still makes separate objects, and the lists are equal because their entries
  // compare equal, not because the pointers match. The identity functions below work the other way
  // round.
  EXPECT_TRUE(ListsEqual(MultipliedWeights(list, 1), list));
  EXPECT_TRUE(ListsEqual(CopyConstraints(list), list));

  EXPECT_EQ(CountByIdentity(list, k1.get()), 2u);
  EXPECT_EQ(CountByIdentity(scaled, k1.get()), 0u);
  EXPECT_EQ(IndexByIdentity(list, *k2), 1u);
  // The search starts at 2 but the answer, 3, counts from the front of the list. A start of -5
  // reaches before the front and is clamped to 0, and an empty interval such as 2 to 1 throws as
  // not found.
  EXPECT_EQ(IndexByIdentity(list, *k2, 2), 3u);
  EXPECT_EQ(IndexByIdentity(list, *k1, -5), 0u);
  EXPECT_THROW(IndexByIdentity(list, *k1, 2, 1), std::invalid_argument);
  EXPECT_THROW(RemoveByIdentity(scaled, k1.get()), std::invalid_argument);

  // Removes the first match alone, which leaves k2, k1, k2.
  RemoveByIdentity(list, k1.get());
  EXPECT_EQ(list[0], k2);
  // The position is clamped to the list, so -1 means the front and 100 the end. After both calls
  // the list reads k1, k2, k1, k2, k1.
  InsertClamped(list, -1, k1);
  EXPECT_EQ(list[0], k1);
  InsertClamped(list, 100, k1);
  EXPECT_EQ(list.back(), k1);
  // Negative indices count from the end here, and anything outside -5 to 4 throws; no clamping
  // takes place.
  EXPECT_EQ(NormalizeListIndex(list, -1), list.size() - 1);
  EXPECT_THROW(NormalizeListIndex(list, static_cast<std::int64_t>(list.size())), std::out_of_range);
  EXPECT_THROW(NormalizeListIndex(list, -static_cast<std::int64_t>(list.size()) - 1), std::out_of_range);
  // Unlike the function above, this one takes no negative index. No index at all removes the last
  // entry.
  EXPECT_THROW(PopEntry(list, -1), std::out_of_range);
  EXPECT_EQ(PopEntry(list, std::nullopt), k1);
  EXPECT_EQ(PopEntry(list, 0), k1);
  ConstraintList empty;
  EXPECT_THROW(PopEntry(empty, std::nullopt), std::out_of_range);
}

TEST(ConstraintListTest, ScalingRefusalsStopInOrder) {
  Vars v;
  const Poly f = v.B() + v.B();
  auto zero = std::make_shared<Constraint>(EqualTo(f, 1, ""));
  zero->SetWeight(0);
  auto one = std::make_shared<Constraint>(EqualTo(f, 1, ""));
  auto two = std::make_shared<Constraint>(EqualTo(f, 1, ""));
  ConstraintList list{zero, one, two};
  // Zero times -1 is -0.0, which isn't negative and passes, so the refusal comes at the second
  // entry. The weight of one stays 1 because this form scales copies.
  EXPECT_THROW(MultipliedWeights(list, -1), std::invalid_argument);
  EXPECT_EQ(one->Weight(), 1.0);
  // Works on the list in place, which is why it matters that the first entry already stops it: the
  // later ones keep their weights.
  EXPECT_THROW(DivideWeights(list, 0), std::invalid_argument);  // 0/0 is NaN: refused at once
  EXPECT_EQ(one->Weight(), 1.0);
  ConstraintList tail{one, two};
  MultiplyWeights(tail, 4);
  EXPECT_EQ(two->Weight(), 4.0);
}

// ---- text forms ---------------------------------------------------------------------------

TEST(TextFormTest, LatexEscapes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a_b", "a\\_b"},
      {"\\x", "\\textbackslashx"},
      {"{}", "\\{\\}"},
      {"~^", "\\textasciitilde\\textasciicircum"},
      {"#$%&", "\\#\\$\\%\\&"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLatexText(c.in), c.out) << c.in;
}

// The condition and constraint forms with a label-free left-hand side whose text is known.
class TextFormOptions : public ::testing::Test {
 protected:
  // The tests below change global print options, so they are saved here and restored afterwards to
  // keep results independent of test order.
  void SetUp() override { saved_ = GlobalPrintOptions; }
  void TearDown() override { GlobalPrintOptions = saved_; }
  PrintOptions saved_;
};

TEST_F(TextFormOptions, Conditions) {
  Vars v;
  const Poly x = v.B();
  // The polynomial's own text is taken from its formatter, so these tests pin down just what
  // conditions and constraints add around it.
  const std::string fx = fmt::format("{}", x), lx = fmt::format("{:l}", x);
  EXPECT_EQ(fmt::format("{}", Conditional(x, Op::LE, 0, 3)), fx + " <= 3");
  EXPECT_EQ(fmt::format("{}", Conditional(x, Op::BW, 1, 2.5)), "1 <= " + fx + " <= 2.5");
  EXPECT_EQ(fmt::format("{:l}", Conditional(x, Op::EQ, 0, 0.5)), lx + " = 0.5");
  EXPECT_EQ(fmt::format("{:l}", Conditional(x, Op::BW, 1, 2)), "1 \\le " + lx + " \\le 2");
  EXPECT_EQ(fmt::format("{:rl}", Conditional(x, Op::GT, 0, 1)), lx + " \\gt 1");
  // 1/3 shows 15 significant digits, which fits a default precision of 15.
  EXPECT_EQ(fmt::format("{}", Conditional(x, Op::LT, 0, 1.0 / 3)), fx + " < 0.333333333333333");
  // fmt::runtime skips the compile-time check of the format string, so the bad specifier reaches
  // the parser at run time and can be tested as an exception.
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), Conditional(x, Op::LE, 0, 3)), fmt::format_error);
  GlobalPrintOptions.precision = 3000000000u;  // beyond int: clamped, never an error
  EXPECT_EQ(fmt::format("{}", Conditional(x, Op::LE, 0, 3)), fx + " <= 3");
}

TEST_F(TextFormOptions, ConstraintsAndLists) {
  Vars v;
  const Poly x = v.B();
  const std::string fx = fmt::format("{}", x), lx = fmt::format("{:l}", x);
  Constraint k = LessEqual(x, 1, "", PF::Default);
  EXPECT_EQ(fmt::format("{}", k), fx + " <= 1 (weight: 1)");
  EXPECT_EQ(fmt::format("{:r}", k), "Constraint({conditional: " + fx + " <= 1, weight: 1, label: \"\"})");
  EXPECT_EQ(fmt::format("{:l}", k), lx + " \\le 1\\ (\\text{weight}\\colon\\ 1)");
  k.SetLabel("a_\"b");
  // Six decimals against a precision of 3, so that rounding to 0.123 proves the option reaches the
  // weight.
  k.SetWeight(0.123456);
  GlobalPrintOptions.precision = 3;
  EXPECT_EQ(fmt::format("{}", k), "a_\"b: " + fx + " <= 1 (weight: 0.123)");
  EXPECT_EQ(fmt::format("{:r}", k), "Constraint({conditional: " + fx + " <= 1, weight: 0.123, label: \"a_\"b\"})");
  EXPECT_EQ(fmt::format("{:l}", k), "\\text{a\\_\"b}\\colon\\ " + lx + " \\le 1\\ (\\text{weight}\\colon\\ 0.123)");
  GlobalPrintOptions.precision = 15;
  // General notation turns to an exponent below 1e-4 or once the exponent reaches the precision:
  // 1e15 has exponent 15, equal to the precision, and switches, while 0.0001 stays plain.
  for (auto [w, text] : {std::pair{1e-5, "1e-05"}, {1e15, "1e+15"}, {0.0001, "0.0001"}}) {
    k.SetWeight(w);
    EXPECT_TRUE(fmt::format("{}", k).ends_with(std::string("(weight: ") + text + ")")) << text;
  }
  // Conditions accept the two letters together, constraints don't.
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:rl}"), k), fmt::format_error);

  ConstraintList empty;
  EXPECT_EQ(fmt::format("{}", empty), "[]");
  EXPECT_EQ(fmt::format("{:r}", empty), "ConstraintList([])");
  EXPECT_EQ(fmt::format("{:l}", empty), "\\begin{array}{l}\\end{array}");

  auto a = std::make_shared<Constraint>(EqualTo(x, 1, "a"));
  auto b = std::make_shared<Constraint>(EqualTo(x, 0, "b"));
  const std::string ta = fmt::format("{}", *a), tb = fmt::format("{}", *b);
  EXPECT_EQ(fmt::format("{}", ConstraintList{a, b}), "[" + ta + ",\n " + tb + "]");
  // Later entries are indented by the 16 characters of "ConstraintList([", so they line up under
  // the first; the plain form needs one blank for its "[".
  EXPECT_EQ(fmt::format("{:r}", ConstraintList{a, b}),
            "ConstraintList([" + fmt::format("{:r}", *a) + ",\n                " + fmt::format("{:r}", *b) + "])");
  EXPECT_EQ(fmt::format("{:l}", ConstraintList{a, b}),
            "\\begin{array}{l}" + fmt::format("{:l}", *a) + "\\\\" + fmt::format("{:l}", *b) + "\\end{array}");
}

TEST_F(TextFormOptions, ListElision) {
  Vars v;
  const Poly x = v.B();
  const auto list_of = [&](std::size_t n) {
    ConstraintList l;
    for (std::size_t i = 0; i < n; ++i) l.push_back(std::make_shared<Constraint>(EqualTo(x, 1, IndexedLabel("c", i))));
    return l;
  };
  // The labels shown, in order, with "..." for the ellipsis.
  const auto shown = [](const std::string& text) {
    std::vector<std::string> out;
    // Jumps to the next label or ellipsis, whichever comes first. This relies on the plain form:
    // one entry per line and nothing before a label but a bracket or a blank.
    for (std::size_t p = 0; (p = text.find_first_of("c.", p)) != std::string::npos;) {
      if (text[p] == '.') {
        out.push_back("...");
        p += 3;
        continue;
      }
      const auto colon = text.find(':', p);
      out.push_back(text.substr(p, colon - p));
      // Skips the rest of the entry, since its polynomial or weight text could hold a "c" or a "."
      // that would be mistaken for a label or an ellipsis.
      p = text.find('\n', p);
      if (p == std::string::npos) break;
    }
    return out;
  };
  using L = std::vector<std::string>;
  // A threshold of 0 switches shortening off, and a list no longer than the threshold is shown
  // whole. Beyond that, half the threshold rounded down remains at each end, but at least one: 5
  // keeps two and two, and 1 keeps one and one.
  struct Case {
    std::uint32_t threshold;
    std::size_t n;
    L expected;
  } cases[] = {
      {0, 2, {"c0", "c1"}},           {1, 3, {"c0", "...", "c2"}},           {2, 2, {"c0", "c1"}},
      {5, 6, {"c0", "c1", "...", "c4", "c5"}}, {5, 5, {"c0", "c1", "c2", "c3", "c4"}},
  };
  for (const auto& c : cases) {
    GlobalPrintOptions.constraintlist_threshold = c.threshold;
    EXPECT_EQ(shown(fmt::format("{}", list_of(c.n))), c.expected) << c.threshold << " " << c.n;
  }
  GlobalPrintOptions.constraintlist_threshold = 100;
  EXPECT_EQ(shown(fmt::format("{}", list_of(100))).size(), 100u);
  EXPECT_EQ(shown(fmt::format("{}", list_of(101))).size(), 101u);  // 50, "...", 50
  // Eleven entries are below the threshold of 100 and are shortened even so, which shows that the
  // LaTeX form has a lower limit of its own.
  const std::string latex = fmt::format("{:l}", list_of(11));
  EXPECT_NE(latex.find("\\vdots"), std::string::npos);
  GlobalPrintOptions.full_print = true;
  // The size is 101 with and without shortening, since 50 + 1 + 50 is also 101. The search for
  // "..." on the next line is what proves that full printing overrides the threshold.
  EXPECT_EQ(shown(fmt::format("{}", list_of(101))).size(), 101u);
  EXPECT_EQ(fmt::format("{}", list_of(101)).find("..."), std::string::npos);
}

}  // namespace
}  // namespace tessra
