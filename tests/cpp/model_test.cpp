// tessra::Model: sharing of its parts, arithmetic, variables, penalties and the unconstrained
// objective.
#include <gtest/gtest.h>

#include "model_test_support.hpp"
#include "tessra/model/model.hpp"

namespace tessra {
namespace {

using namespace tessra::testing;

// Model holds its objective through a shared pointer. Tests keep this pointer to see which models
// share one polynomial.
std::shared_ptr<Poly> SharedPoly(Poly p) { return std::make_shared<Poly>(std::move(p)); }

// A default model has an empty objective object and not a null one, so it can be added to at once.
TEST(ModelTest, DefaultModelAdoptsTheFirstAllocator) {
  Model m;
  ASSERT_NE(m.objective, nullptr);
  EXPECT_TRUE(m.objective->empty());
  EXPECT_EQ(m.objective->Allocator(), nullptr);
  EXPECT_TRUE(m.constraints.empty());
  auto a = MakeAllocator(2);
  m += Var(a, 0);
  EXPECT_EQ(m.objective->Allocator(), a);
  // A null objective pointer is replaced by an empty polynomial, which is why the dereference here
  // is valid.
  EXPECT_EQ(Model(std::shared_ptr<Poly>()).objective->Allocator(), nullptr);
}

// The objective counts by identity and constraints by value, so the two kinds of part behave
// differently under copying.
TEST(ModelTest, EqualityIsIdentityOfParts) {
  auto a = MakeAllocator(2);
  auto f = SharedPoly(Var(a, 0) + Var(a, 1));
  auto c = Shared(EqualTo(Var(a, 0) + Var(a, 1), 1, ""));
  EXPECT_EQ(Model(f, c), Model(f, c));
  // Equal terms are not enough: the objective is a different object.
  EXPECT_NE(Model(f), Model(SharedPoly(*f)));
  const Model m(f, c);
  EXPECT_NE(m, m.Copy());
  EXPECT_NE(Model(f, c), Model(f));
  // The list holds a new Constraint object, yet the models are equal because the objective pointer
  // is shared and the constraint compares equal.
  EXPECT_EQ(Model(f, c), Model(f, ConstraintList{std::make_shared<Constraint>(*c)}) ) << "equal constraint copies";
}

// Adding a constraint shares the objective with the source model, while adding a polynomial makes
// a new one.
TEST(ModelTest, WhoSharesWhat) {
  auto a = MakeAllocator(3);
  auto f = SharedPoly(Var(a, 0));
  auto c = Shared(EqualTo(Var(a, 1) + Var(a, 2), 1, ""));
  Model first(f);
  Model with_constraint = first + c;
  // Goes through the shared objective, so first changes too, from q0 to q0 + q1.
  with_constraint += Var(a, 1);
  EXPECT_TRUE(SameTerms(TableOf(*first.objective), {{{0}, 1}, {{1}, 1}}));
  Model with_poly = first + Var(a, 2);
  // with_poly has its own objective: q2 now has coefficient 2 there, and first stays at two terms.
  with_poly += Var(a, 2);
  EXPECT_TRUE(SameTerms(TableOf(*first.objective), {{{0}, 1}, {{1}, 1}}));
  EXPECT_TRUE(SameTerms(TableOf(*with_poly.objective), {{{0}, 1}, {{1}, 1}, {{2}, 2}}));
  Model minus = first - Var(a, 0);
  EXPECT_TRUE(SameTerms(TableOf(*minus.objective), {{{1}, 1}}));
  EXPECT_EQ(first.objective->TermCount(), 2u);
  // Copy() makes new objective and constraint objects that share the condition.
  Model copy = with_constraint.Copy();
  EXPECT_NE(copy.objective, with_constraint.objective);
  EXPECT_NE(copy.constraints[0], c);
  EXPECT_EQ(copy.constraints[0]->SharedConditional(), c->SharedConditional());
  *copy.objective += 5.0;
  // The constant was added to the copy's objective only. A shared objective would show it here.
  EXPECT_FALSE(with_constraint.objective->HasConstantTerm());
}

// The same constraint may be listed repeatedly; entries are pointers and are not merged.
TEST(ModelTest, ConstraintListsGrowAndDouble) {
  auto a = MakeAllocator(2);
  auto c = Shared(EqualTo(Var(a, 0) + Var(a, 1), 1, ""));
  Model m(c);
  m += c;
  EXPECT_EQ(m.constraints.size(), 2u);
  // The argument is the very list being extended, so appending must not be thrown off by its
  // growth: 2 entries become 4, not more.
  m += m.constraints;
  ASSERT_EQ(m.constraints.size(), 4u);
  for (const auto& k : m.constraints) EXPECT_EQ(k, c);
  Model n = m + ConstraintList{c};
  EXPECT_EQ(n.constraints.size(), 5u);
  // Adding a list leaves the objective shared, as adding a single constraint does.
  EXPECT_EQ(n.objective, m.objective);
  // Replaces the list, unlike +=, so the four entries give way to one.
  m.SetConstraints(c);
  EXPECT_EQ(m.constraints.size(), 1u);
}

// The order of calls matters: the check that no penalty exists must precede
// CalcUnconstrainedObjectivePoly, which builds one before it throws.
TEST(ModelTest, MixedAllocators) {
  auto a = MakeAllocator(2), b = MakeAllocator(2);
  Model m(SharedPoly(Var(a, 0)));
  m += Shared(EqualTo(Var(b, 0) + Var(b, 1), 1, ""));  // accepted; reported by later operations
  EXPECT_THROW(m += Var(b, 0), std::invalid_argument);
  EXPECT_THROW(m -= Var(b, 0), std::invalid_argument);
  EXPECT_THROW(m + Var(b, 0), std::invalid_argument);
  // The failed += and -= left the objective as it was.
  EXPECT_TRUE(SameTerms(TableOf(*m.objective), {{{0}, 1}}));
  EXPECT_THROW(m.GetVariables(true), std::invalid_argument);
  EXPECT_EQ(m.constraints[0]->StoredPenalty(), nullptr) << "no penalty is built before the allocator check";
  EXPECT_THROW(m.CalcUnconstrainedObjectivePoly(), std::invalid_argument);
  EXPECT_NE(m.constraints[0]->StoredPenalty(), nullptr) << "penalties are built before the allocator check";
}

// Checks that variables of the objective and of the constraints are merged in ascending order, and
// that penalties are built only when asked for.
TEST(ModelTest, VariablesInIndexOrder) {
  auto a = MakeAllocator(6);
  Model m(SharedPoly(Var(a, 4) + Var(a, 1)));
  m += Shared(LessEqual(Var(a, 3) + 2.0 * Var(a, 0), 2, "", PenaltyFormulation::Default));
  std::vector<IndexType> ids;
  for (const VariableRecord& r : m.GetVariables(false)) ids.push_back(r.id);
  // 2 and 5 are allocated but unused, so they are missing.
  EXPECT_EQ(ids, (std::vector<IndexType>{0, 1, 3, 4}));
  EXPECT_EQ(m.constraints[0]->StoredPenalty(), nullptr);
  ids.clear();
  // With true the variables of the penalties count as well, so the inequality's penalty gets built
  // here.
  for (const VariableRecord& r : m.GetVariables(true)) ids.push_back(r.id);
  const std::size_t count = a->VariableCount();
  EXPECT_GE(count, 7u) << "the inequality's penalty adds an auxiliary variable";
  // The auxiliary variable was issued last and therefore has the highest index.
  EXPECT_EQ(ids.back(), count - 1);
  EXPECT_EQ(m.GetVariables(true).size(), ids.size());
  EXPECT_EQ(a->VariableCount(), count) << "a second call builds nothing";
  // Constants only: no allocator, no variables, no penalty built.
  Model constants(SharedPoly(Poly(nullptr, 3.0)));
  EXPECT_TRUE(constants.GetVariables(true).empty());
  // The objective without allocator: the first constraint decides.
  Model lhs_only(Shared(EqualTo(Var(a, 2) + Var(a, 5), 1, "")));
  ids.clear();
  for (const VariableRecord& r : lhs_only.GetVariables(false)) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<IndexType>{2, 5}));
}

// The unconstrained objective is the objective plus each listed constraint's weighted penalty.
TEST(ModelTest, UnconstrainedObjective) {
  auto a = MakeAllocator(3);
  auto f = SharedPoly(Var(a, 0) * Var(a, 1));
  EXPECT_TRUE(SameTerms(TableOf(Model(f).CalcUnconstrainedObjectivePoly()), TableOf(*f)));
  EXPECT_EQ(Model(SharedPoly(Poly(nullptr, 2.0))).CalcUnconstrainedObjectivePoly().Allocator(), nullptr);
  auto c = Shared(EqualTo(Var(a, 1) + Var(a, 2), 1, ""));
  c->SetWeight(2.0);
  Model m(f, c);
  // The same constraint is listed twice, so its penalty has to be added twice, as in the sum built
  // by hand below.
  m += c;
  const Poly u = m.CalcUnconstrainedObjectivePoly();
  Poly want = *f;
  want += c->WeightedPenalty();
  want += c->WeightedPenalty();
  EXPECT_TRUE(SameTerms(TableOf(u), TableOf(want)));
  // For binary variables q^2 = q, so the square expands to 2 q1 q2 - q1 - q2 + 1: two linear
  // terms, one quadratic and the constant.
  EXPECT_EQ(c->StoredPenalty()->TermCount(), 4u) << "(q1 + q2 - 1)^2 is built once";
}

// Penalties built on the pool give the same unconstrained objective as one thread.
TEST(ModelTest, ParallelPenaltiesMatchSerial) {
  // Penalties are cached in their constraints, so each run needs a new model; otherwise the second
  // would merely reuse the first one's results.
  const auto build = [] {
    auto a = MakeAllocator(2000);
    Model m;
    for (IndexType g = 0; g < 40; ++g) {
      Poly s(a, 0.0);
      // Group g covers the variables g * 50 to g * 50 + 49. The groups are disjoint, so no terms
      // of different penalties merge except the constants.
      for (IndexType i = 0; i < 50; ++i) s += Var(a, g * 50 + i);
      m += Shared(EqualTo(s, 1, ""));
    }
    return m;
  };
  Poly serial, parallel;
  {
    // Limits the thread count for this block only; the second run happens outside it.
    ScopedThreads one(1);
    serial = build().CalcUnconstrainedObjectivePoly();
  }
  parallel = build().CalcUnconstrainedObjectivePoly();
  // Each group gives 50 linear terms and 1225 pairs, and the 40 constants merge into one: 40 *
  // 1275 + 1 = 51001.
  EXPECT_EQ(serial.TermCount(), 40u * (50 + 50 * 49 / 2) + 1);
  EXPECT_TRUE(SameTerms(TableOf(parallel), TableOf(serial)));
}

// Pins the exact text of the plain, {:r} and {:l} forms, spacing and line breaks included.
TEST(ModelTest, TextForms) {
  Model m;
  EXPECT_EQ(fmt::format("{}", m), "minimize:\n  0");
  EXPECT_EQ(fmt::format("{:r}", m), "Model({\n  objective: 0,\n  constraints: []\n})");
  EXPECT_EQ(fmt::format("{:l}", m), "\\begin{array}{l}\\text{minimize:}\\\\\\quad 0\\\\\\end{array}");
  auto a = MakeAllocator(2);
  const Poly x = Var(a, 0), y = Var(a, 1);
  m.SetObjective(SharedPoly(x * y + 2.0 * x));
  m += Shared(EqualTo(x + y, 1, "c"));
  // An empty label is printed without the "label: " prefix that the first constraint shows.
  m += Shared(LessEqual(x + y, 1, "", PenaltyFormulation::Default));
  EXPECT_EQ(fmt::format("{}", m),
            "minimize:\n  q_0 q_1 + 2 q_0\nsubject to:\n  c: q_0 + q_1 == 1 (weight: 1),\n  q_0 + q_1 <= 1 (weight: 1)");
  EXPECT_EQ(fmt::format("{:r}", m),
            "Model({\n  objective: q_0 q_1 + 2 q_0,\n  constraints: [c: q_0 + q_1 == 1 (weight: 1),\n"
            "                q_0 + q_1 <= 1 (weight: 1)]\n})");
  const std::string latex = fmt::format("{:l}", m);
  EXPECT_EQ(latex.rfind("\\begin{array}{l}\\text{minimize:}\\\\\\quad q_0 q_1 + 2 q_0\\\\\\text{subject to:}\\\\\\quad "
                        "\\begin{array}{l}",
                        0),
            0u);
  // 22 characters are two times the 11 of one closing tag: the inner constraint array and the
  // outer one.
  EXPECT_EQ(latex.substr(latex.size() - 22), "\\end{array}\\end{array}");
  // fmt::runtime moves the check of the specification to run time; a literal could be rejected
  // while compiling and never reach the throw.
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), m), fmt::format_error);
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:rl}"), m), fmt::format_error);
}

}  // namespace
}  // namespace tessra
