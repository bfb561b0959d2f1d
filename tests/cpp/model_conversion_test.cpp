// Model conversion: the mapping tables, variable compaction, the planner, the driver and
// property tests of whole conversions.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "model_test_support.hpp"
#include "tessra/model/conversion.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/poly/conversion.hpp"
#include "tessra/runtime/settings.hpp"

namespace tessra {
namespace {

using namespace tessra::testing;
using Tables = IntermediateMapping::Tables;
// One-letter degrees keep a DegreeRow readable as a table. The first column caps the degree in
// Binary variables, the second in Ising and the third in Integer, so {Q, Z, Z, Z} takes quadratic
// binary terms and nothing else.
constexpr Degree Z = Degree::Zero, L = Degree::Linear, Q = Degree::Quadratic, C = Degree::Cubic,
                 H = Degree::HighOrder;

std::shared_ptr<Poly> SharedPoly(Poly p) { return std::make_shared<Poly>(std::move(p)); }

// The three rows govern the objective, the equality constraints and the inequality constraints, in
// that order. Tests that need a constraint kind refused write the rows out instead of calling
// this.
AcceptableDegrees Rows(DegreeRow all) { return AcceptableDegrees{all, all, all}; }

// Changes the quadratization method alone; the other options stay at their defaults.
ConversionOptions Method(QuadratizationMethod m) {
  ConversionOptions o;
  o.quadratization_method = m;
  return o;
}

// ---- mapping tables ----

TEST(IntermediateMappingTest, ComposeWithEmptyAccumulation) {
  // Composing onto an empty accumulation isolates how the restriction, the last argument, treats
  // an identity prefix.
  auto a = MakeAllocator(4);
  Tables prefix;
  prefix.identity_prefix = 4;
  prefix.target_allocator = a;
  // A copy is passed because ComposeTables takes its tables by value and the same prefix is
  // composed again below with a smaller restriction.
  Tables kept = ComposeTables(Tables{}, Tables(prefix), a, 4);
  EXPECT_EQ(kept.identity_prefix, 4u);
  EXPECT_TRUE(kept.remap.empty());
  // A prefix beyond the restriction becomes remap entries below it.
  Tables cut = ComposeTables(Tables{}, Tables(prefix), a, 2);
  // A prefix of 4 cut at 2 leaves the entries 0 -> 0 and 1 -> 1, so Contains(1) holds and
  // Contains(2) does not.
  EXPECT_EQ(cut.identity_prefix, 0u);
  ASSERT_EQ(cut.remap.size(), 2u);
  EXPECT_EQ(cut.remap.at(1), 1u);
  EXPECT_TRUE(cut.Contains(1));
  EXPECT_FALSE(cut.Contains(2));
}

// Composes a round trip, Ising to binary and back, then moves the result to another allocator. The
// second step's expressions have to be substituted into the first step's for the chain to
// collapse.
TEST(IntermediateMappingTest, ComposeFollowsExpressions) {
  auto a = MakeAllocator(0);
  a->AddVariables(VariableType::Ising, 1);   // s = 0
  a->AddVariables(VariableType::Binary, 1);  // q = 1, the image of s
  Tables to_binary;
  to_binary.expressions.emplace(0, 2.0 * Var(a, 1) - 1.0);
  Tables to_ising;
  to_ising.expressions.emplace(1, 0.5 * Var(a, 0) + 0.5);
  // Substituting q = 0.5 s + 0.5 into s = 2 q - 1 gives 2 (0.5 s + 0.5) - 1 = s, the single term
  // checked next. The entry for q is kept as well, because nullopt sets no restriction.
  Tables composed = ComposeTables(std::move(to_binary), std::move(to_ising), a, std::nullopt);
  EXPECT_TRUE(SameTerms(TableOf(composed.expressions.at(0)), {{{0}, 1}}));
  EXPECT_TRUE(SameTerms(TableOf(composed.expressions.at(1)), {{{0}, 0.5}, {{}, 0.5}}));
  // Renumbered onto a new allocator, restricted to the input variable 0.
  auto b = MakeAllocator(0, VariableType::Ising);
  b->AddVariables(VariableType::Ising, 1);
  Tables renumber;
  // The index stays 0 while the allocator changes, so only the allocator comparison below can tell
  // that the expression was really rebuilt.
  renumber.remap.emplace(0, 0);
  renumber.target_allocator = b;
  Tables finished = ComposeTables(std::move(composed), std::move(renumber), b, 1);
  // Restriction 1 admits input variable 0 only, which drops the entry for q at index 1.
  ASSERT_EQ(finished.expressions.size(), 1u);
  EXPECT_EQ(finished.expressions.at(0).Allocator(), b);
  EXPECT_TRUE(SameTerms(TableOf(finished.expressions.at(0)), {{{0}, 1}}));
  // Variable 0 is already covered by an expression, so the renumbering must not add a second entry
  // for it.
  EXPECT_TRUE(finished.remap.empty());
}

// Covers the remapping of a polynomial first, then the lookups of a mapping that mixes an
// expression with remap entries.
TEST(IntermediateMappingTest, RemapAndLookups) {
  auto a = MakeAllocator(5), b = MakeAllocator(3);
  RemapTable remap;
  remap.emplace(1, 0);
  remap.emplace(4, 2);
  // With 1 -> 0 and 4 -> 2, the term 3 q1 q4 becomes 3 q0 q2 on the new allocator.
  EXPECT_TRUE(SameTerms(TableOf(detail::RemapImpl(Poly(3.0 * Var(a, 1) * Var(a, 4)), b, remap)), {{{0, 2}, 3}}));
  // Variable 2 has no remap entry. The lookup throws rather than letting the variable pass through
  // under its old index.
  EXPECT_THROW(detail::RemapImpl(Poly(Var(a, 2) + 0.0), b, remap), std::out_of_range);

  IntermediateMapping m;
  m.source_allocator = a;
  m.tables.expressions.emplace(0, Var(b, 1) + Var(b, 2));
  m.tables.remap = remap;
  m.tables.target_allocator = b;
  // One expression and two remap entries are counted together.
  EXPECT_EQ(m.Size(), 3u);
  EXPECT_TRUE(m.Contains(4));
  EXPECT_FALSE(m.Contains(2));
  EXPECT_FALSE(m.Find(2).has_value());
  EXPECT_TRUE(SameTerms(TableOf(*m.Find(4)), {{{2}, 1}}));
  std::vector<IndexType> order;
  // The walk merges expressions and remap entries in ascending input index, whichever table holds
  // them.
  m.ForEachEntry([&](IndexType v, const Poly&) { order.push_back(v); });
  EXPECT_EQ(order, (std::vector<IndexType>{0, 1, 4}));
  // The filler -7 shows which inputs MapValues leaves alone.
  std::vector<double> input(5, -7.0);
  // Input 0 is b1 + b2 = 0 + 1 = 1, input 1 reads b0 = 1 and input 4 reads b2 = 1. Inputs 2 and 3
  // have no entry and keep the filler.
  m.MapValues(std::vector<double>{1.0, 0.0, 1.0}, input);
  EXPECT_EQ(input, (std::vector<double>{1.0, 1.0, -7.0, -7.0, 1.0}));
}

// ---- planner ----

struct PlanCase {
  // Shown by SCOPED_TRACE, so a failure names its row of the table.
  const char* name;
  // A builder instead of a finished model, since the allocator it needs is created anew for each
  // case.
  std::function<Model(const Alloc&)> model;
  AcceptableDegrees degrees;
  QuadratizationMethod method;
  // Expected steps, compared through SameSteps.
  ConversionSteps steps;
  // Expected status of the binary-only and the Ising-only form of the model.
  FormStatus fb, fs;
};

// Compares field by field. A step added to ConversionSteps has to be added here too, or a wrong
// plan for it would pass unnoticed.
bool SameSteps(const ConversionSteps& a, const ConversionSteps& b) {
  return a.integer_to_binary == b.integer_to_binary && a.real_to_binary == b.real_to_binary &&
         a.reduce_degree == b.reduce_degree && a.binary_to_ising == b.binary_to_ising &&
         a.ising_to_binary == b.ising_to_binary;
}

// Variables: q0, q1 Binary (0, 1); s0, s1, s2 Ising (2, 3, 4); n Integer in [0, 3] (5).
Alloc PlanAllocator() {
  // The index order is a contract with the lambdas below, which name variables by number:
  // inserting one here shifts what they build.
  auto a = MakeAllocator(2);
  a->AddVariables(VariableType::Ising, 3);
  a->AddVariable(VariableType::Integer, 0, 3);
  return a;
}

// Table test of the planner alone: it checks which steps are chosen and how each target form is
// rated, without running a conversion.
TEST(ConversionPlannerTest, StepsAndForms) {
  using QM = QuadratizationMethod;
  using F = FormStatus;
  // The two cubic cases differ only in method. Substitute reduces in binary and needs the way back
  // to Ising, so the Ising form is merely Convertible; IshikawaKZFD reduces without leaving Ising,
  // so it is Satisfied. When both forms are reachable, as in the mixed product, the plan goes to
  // binary.
  const PlanCase cases[] = {
      {"integer linear, binary quadratic",
       [](const Alloc& a) { return Model(SharedPoly(Var(a, 5) + Var(a, 0) * Var(a, 1))); },
       AcceptableDegrees{{Q, Z, Z, Z}, {}, {}}, QM::Substitute, {true, false, false, false, false}, F::Satisfied,
       F::Forbidden},
      {"Ising cubic, Ising quadratic, Substitute",
       [](const Alloc& a) { return Model(SharedPoly(Var(a, 2) * Var(a, 3) * Var(a, 4))); },
       AcceptableDegrees{{Z, Q, Z, Z}, {}, {}}, QM::Substitute, {false, false, true, true, false}, F::Forbidden,
       F::Convertible},
      {"Ising cubic, Ising quadratic, IshikawaKZFD",
       [](const Alloc& a) { return Model(SharedPoly(Var(a, 2) * Var(a, 3) * Var(a, 4))); },
       AcceptableDegrees{{Z, Q, Z, Z}, {}, {}}, QM::IshikawaKZFD, {false, false, true, false, false}, F::Forbidden,
       F::Satisfied},
      {"both kinds, both accepted",
       [](const Alloc& a) { return Model(SharedPoly(Var(a, 0) * Var(a, 2))); }, Rows({Q, Q, Z, Z}), QM::Substitute,
       {false, false, false, false, true}, F::Convertible, F::Convertible},
      {"empty model", [](const Alloc&) { return Model(); }, AcceptableDegrees{}, QM::Substitute, {}, F::Satisfied,
       F::Satisfied},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = PlanAllocator();
    const Model m = c.model(a);
    const ConversionPlan plan = PlanModelConversion(m, c.degrees, Method(c.method));
    EXPECT_TRUE(SameSteps(plan.steps, c.steps));
    EXPECT_EQ(plan.binary_form, c.fb);
    EXPECT_EQ(plan.ising_form, c.fs);
  }
}

// Checks the message as well as the exception type, since both refusals throw
// std::invalid_argument.
TEST(ConversionPlannerTest, Refusals) {
  auto a = PlanAllocator();
  const Model quadratic(SharedPoly(Var(a, 0) * Var(a, 1)));
  try {
    // The product q0 q1 has degree 2 while the objective row allows only linear terms, and
    // reduction stops at quadratic.
    PlanModelConversion(quadratic, AcceptableDegrees{{L, L, Z, Z}, {}, {}}, {});
    FAIL();
  } catch (const std::invalid_argument& e) {
    const std::string text = e.what();
    // Finding the text at position 0 makes this a prefix test; what follows the prefix is left
    // unchecked.
    EXPECT_EQ(text.rfind("Model conversion failed: degree reduction to less than quadratic is not supported. For "
                         "details of model conversion, please see ",
                         0),
              0u);
  }
  // A binary objective that only the binary form takes and an Ising constraint that only the
  // Ising form takes.
  Model both(SharedPoly(Var(a, 0) * Var(a, 1)));
  // Changing between binary and Ising keeps the degree of a product of two distinct variables. s0
  // s1 therefore stays quadratic in binary form, where the inequality row below allows only linear
  // terms, just as q0 q1 stays quadratic in Ising form.
  both += Shared(LessEqual(Var(a, 2) * Var(a, 3), 0, "", PenaltyFormulation::Default));
  try {
    PlanModelConversion(both, AcceptableDegrees{{Q, L, Z, Z}, {}, {L, Q, Z, Z}}, {});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("the required degrees allow neither a binary-only nor an Ising-only model"),
              std::string::npos);
  }
}

// One constraint per reason for dropping, keeping or penalizing. x + y ranges over [0, 2], which
// decides the first two without looking at any assignment.
TEST(ConversionPlannerTest, ConstraintDispositions) {
  using D = ConstraintDisposition;
  auto a = PlanAllocator();
  const Poly x = Var(a, 0), y = Var(a, 1);
  Model m;
  m += Shared(LessEqual(x + y, 5, "", PenaltyFormulation::Default));              // always true
  {
    // Scoped to this block so that only the construction of the unsatisfiable equality is
    // captured.
    CaptureMessages quiet;
    m += Shared(EqualTo(x + y, 3, ""));  // never true
  }
  m += Shared(EqualTo(Poly(a, 3.0), 3, ""));                                       // range [3, 3]
  m += Shared(LessEqual(x + y, 1, "", PenaltyFormulation::Default));              // kept
  m += Shared(EqualTo(x * y, 1, ""));                                              // quadratic equality
  m += Shared(Constraint(Conditional(x * y, Conditional::Operator::EQ, 0, 0), Poly(a, 2.0), ""));  // constant penalty
  // Both constraint rows are linear, so x + y <= 1 fits as it stands while x y == 1 does not and
  // needs its penalty.
  const AcceptableDegrees d{{Q, Z, Z, Z}, {L, Z, Z, Z}, {L, Z, Z, Z}};
  const ConversionPlan plan = PlanModelConversion(m, d, {});
  ASSERT_EQ(plan.entries.size(), 6u);
  // The order follows the constraints as added above; entries[i] belongs to constraints[i].
  const D want[] = {D::Drop, D::Drop, D::Drop, D::Keep, D::Penalize, D::Drop};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(plan.entries[i].disposition, want[i]) << i;
  // Penalties are built on demand, so a null stored penalty proves that the planner settled this
  // constraint from its range alone.
  EXPECT_EQ(m.constraints[1]->StoredPenalty(), nullptr) << "a decided constraint builds no penalty";
  EXPECT_FALSE(plan.entries[3].is_equality);
  EXPECT_TRUE(plan.entries[3].reduce_as_constraint);
  EXPECT_TRUE(PolyOf(plan.entries[3].penalty).empty());
  // Comparing addresses, not terms, is what shows that the plan refers to the constraint's own
  // polynomial. The model therefore has to outlive the plan.
  EXPECT_EQ(&PolyOf(plan.entries[4].penalty), m.constraints[4]->StoredPenalty().get()) << "referred, not copied";
  // With IshikawaKZFD a cubic left-hand side becomes a penalty, not an error.
  Model cubic;
  cubic += Shared(EqualTo(x * y * Var(a, 5), 0, ""));
  const ConversionPlan p2 = PlanModelConversion(cubic, Rows({Q, Z, H, Z}), Method(QuadratizationMethod::IshikawaKZFD));
  EXPECT_EQ(p2.entries[0].disposition, D::Penalize);
}

// ---- driver ----

TEST(ConversionDriverTest, PassThroughAndCompactionModes) {
  auto a = MakeAllocator(10);
  Poly f(a, 0.0);
  // The chain of neighbouring products touches all ten variables, so compaction has nothing to
  // remove.
  for (IndexType i = 0; i + 1 < 10; ++i) f += Var(a, i) * Var(a, i + 1);
  auto [m, map] = ConvertToIntermediateModel(Model(SharedPoly(f)), Rows({Q, Z, Z, Z}), {});
  // Even a model that needs no step gets a new allocator; the mapping keeps the input's one as its
  // source.
  EXPECT_NE(m.objective->Allocator(), a);
  EXPECT_EQ(map.source_allocator, a);
  EXPECT_TRUE(SameTerms(TableOf(*m.objective), TableOf(f)));
  EXPECT_EQ(map.tables.identity_prefix, 10u);
  EXPECT_TRUE(map.Contains(9));
  EXPECT_FALSE(map.Contains(10));
  // Only 0..6 used: a prefix of 7.
  auto b = MakeAllocator(10);
  // The two used variables become 0 and 1, hence the remap entry 6 -> 1 below.
  auto [m2, map2] = ConvertToIntermediateModel(Model(SharedPoly(Var(b, 0) * Var(b, 6))), Rows({Q, Z, Z, Z}), {});
  EXPECT_EQ(map2.tables.identity_prefix, 0u) << "0 and 6 only: renumbered";
  EXPECT_EQ(map2.tables.remap.at(6), 1u);
  EXPECT_EQ(m2.objective->Allocator()->VariableCount(), 2u);
  Poly g(b, 0.0);
  // Variables 0 to 6 are all used and 7 to 9 are not. The used ones form an unbroken run from 0,
  // so their numbers can stay and no remap table is needed.
  for (IndexType i = 0; i < 7; ++i) g += Var(b, i);
  auto [m3, map3] = ConvertToIntermediateModel(Model(SharedPoly(g)), Rows({Q, Z, Z, Z}), {});
  EXPECT_EQ(map3.tables.identity_prefix, 7u);
  EXPECT_EQ(map3.Size(), 7u);
  // Constants only: no allocator anywhere.
  auto [m4, map4] = ConvertToIntermediateModel(Model(SharedPoly(Poly(nullptr, 2.0))), AcceptableDegrees{}, {});
  EXPECT_EQ(map4.source_allocator, nullptr);
  EXPECT_EQ(map4.Size(), 0u);
  EXPECT_EQ(m4.objective->ConstantTerm(), 2.0);
}

// Follows one integer through encoding and compaction: the numbering in the input allocator
// differs from the one in the result.
TEST(ConversionDriverTest, IntegerEncodingAndRenumbering) {
  auto a = std::make_shared<VariableAllocator>();
  const Poly n = NewVar(a, VariableType::Integer, 0, 7);  // 0
  a->AddVariables(VariableType::Binary, 4);               // 1..4
  const Poly f = n + Var(a, 1) * Var(a, 2) + Var(a, 3) + Var(a, 4);
  auto [m, map] = ConvertToIntermediateModel(Model(SharedPoly(f)), AcceptableDegrees{{Q, Z, Z, Z}, {}, {}}, {});
  // Five variables plus three encoding bits, at input indices 5, 6 and 7.
  EXPECT_EQ(a->VariableCount(), 8u) << "the encoding stays in the input allocator";
  // The integer itself disappears, so everything moves down by one: the bits 5, 6, 7 become 4, 5,
  // 6, with weights 1, 2, 4 that reach the upper bound 7.
  EXPECT_TRUE(SameTerms(TableOf(map.tables.expressions.at(0)), {{{4}, 1}, {{5}, 2}, {{6}, 4}}));
  // Copied into a vector so that the order of the entries is compared along with their content.
  std::vector<std::pair<IndexType, IndexType>> remap(map.tables.remap.begin(), map.tables.remap.end());
  EXPECT_EQ(remap, (std::vector<std::pair<IndexType, IndexType>>{{1, 0}, {2, 1}, {3, 2}, {4, 3}}));
  // Four original binaries and three bits remain.
  EXPECT_EQ(m.objective->Allocator()->VariableCount(), 7u);
}

// Compaction changes indices, yet a variable has to keep the name its user knows.
TEST(ConversionDriverTest, NamesSurviveCompaction) {
  auto a = std::make_shared<VariableAllocator>();
  a->Allocate(VariableType::Binary, "q", {6});
  auto [m, map] =
      ConvertToIntermediateModel(Model(SharedPoly(Var(a, 3) * Var(a, 4))), Rows({Q, Z, Z, Z}), {});
  const auto& t = *m.objective->Allocator();
  ASSERT_EQ(t.name_ranges.size(), 1u);
  // Variables 3 and 4 are adjacent, so one range of two names starting at offset 3 describes them
  // both.
  EXPECT_EQ(t.name_ranges[0].count, 2u);
  EXPECT_EQ(t.name_ranges[0].offset, 3u);
  EXPECT_EQ(t.GetName(0), a->GetName(3));
  EXPECT_EQ(t.GetName(1), a->GetName(4));
  // Naming state carries over: a variable issued on the new allocator is named on from the old.
  auto copy = std::make_shared<VariableAllocator>(t);
  auto source = std::make_shared<VariableAllocator>(*a);
  EXPECT_EQ(copy->GetName(copy->AddVariables(VariableType::Binary, 1)),
            source->GetName(source->AddVariables(VariableType::Binary, 1)));
}

// One conversion works on one allocator. Conditions and supplied penalties are both held to that.
TEST(ConversionDriverTest, AllocatorChecks) {
  auto a = MakeAllocator(3), b = MakeAllocator(3);
  Model mixed(SharedPoly(Var(a, 0)));
  mixed += Shared(EqualTo(Var(b, 0) + Var(b, 1), 1, ""));
  try {
    ConvertToIntermediateModel(mixed, Rows({Q, Z, Z, Z}), {});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), kAllocatorMismatchMessage);
  }
  // A given penalty of another allocator is refused too.
  Model foreign(SharedPoly(Var(a, 0)));
  // The condition uses the objective's allocator and only the penalty is foreign. The empty
  // equality row refuses the quadratic condition, which is what brings the penalty into play.
  foreign += Shared(Constraint(Conditional(Var(a, 1) * Var(a, 2), Conditional::Operator::EQ, 0, 0), Poly(Var(b, 2) + 0.0), ""));
  EXPECT_THROW(ConvertToIntermediateModel(foreign, AcceptableDegrees{{Q, Z, Z, Z}, {}, {}}, {}), std::invalid_argument);
  // An objective without allocator: the first constraint is the reference.
  Model lhs_only(Shared(LessEqual(Var(b, 0) + Var(b, 2), 1, "", PenaltyFormulation::Default)));
  auto [m, map] = ConvertToIntermediateModel(lhs_only, Rows({Q, Z, Z, Z}), {});
  EXPECT_EQ(map.source_allocator, b);
  EXPECT_EQ(m.constraints.size(), 1u);
}

// Substitute works in binary, so an Ising cubic travels Ising to binary, is reduced there, and
// comes back.
TEST(ConversionDriverTest, IsingCubicThroughSubstitution) {
  auto a = MakeAllocator(3, VariableType::Ising);
  const Poly f = Var(a, 0) * Var(a, 1) * Var(a, 2) + Var(a, 0);
  auto [m, map] = ConvertToIntermediateModel(Model(SharedPoly(f)), AcceptableDegrees{{Z, Q, Z, Z}, {Z, Q, Z, Z}, {}}, {});
  const auto& t = *m.objective->Allocator();
  // No binary variable may be left over, the substitution variable included.
  for (std::size_t i = 0; i < t.VariableCount(); ++i) EXPECT_EQ(t.TypeOf(static_cast<IndexType>(i)), VariableType::Ising);
  for (IndexType s = 0; s < 3; ++s) {
    ASSERT_TRUE(map.Contains(s));
    // The two changes of variable must cancel in the composed mapping. An uncollapsed chain would
    // evaluate to the same value but fail IsVariable.
    const Poly e = *map.Find(s);
    EXPECT_TRUE(e.IsVariable()) << "s maps back onto itself, renumbered";
  }
  ASSERT_EQ(m.constraints.size(), 1u) << "one substitution constraint";
  EXPECT_TRUE(m.constraints[0]->Penalty()->empty()) << "the equality row takes quadratic Ising terms";
  EXPECT_LE(m.objective->Degree(), 2);
}

// Counterpart of the previous test: the same target row, reached without changing the variable
// type.
TEST(ConversionDriverTest, IshikawaKZFDStaysIsing) {
  auto a = MakeAllocator(4, VariableType::Ising);
  const Poly f = Var(a, 0) * Var(a, 1) * Var(a, 2) * Var(a, 3);
  auto [m, map] = ConvertToIntermediateModel(Model(SharedPoly(f)), AcceptableDegrees{{Z, Q, Z, Z}, {}, {}},
                                             Method(QuadratizationMethod::IshikawaKZFD));
  // No input variable was rewritten, so the mapping consists of plain index entries.
  EXPECT_TRUE(map.tables.expressions.empty());
  EXPECT_EQ(map.Size(), 4u);
  // Index 4 is the first one after the four inputs, an auxiliary variable added by the reduction.
  // It has to be Ising like the others.
  EXPECT_EQ(m.objective->Allocator()->TypeOf(4), VariableType::Ising);
}

// Encoding applies to the model as a whole: one row that refuses integers is enough to trigger it.
TEST(ConversionDriverTest, IntegerEncodedByConstraintRowAndMappedToIsing) {
  auto a = MakeAllocator(1);
  const Poly n = NewVar(a, VariableType::Integer, 0, 3);  // 1
  // The objective row used below would accept n q0 unchanged; the inequality row, with its zero
  // integer column, does not accept n.
  Model m(SharedPoly(n * Var(a, 0)));
  m += Shared(LessEqual(n + Var(a, 0), 2, "", PenaltyFormulation::Default));
  auto [out, map] =
      ConvertToIntermediateModel(m, AcceptableDegrees{{Q, Z, Q, Z}, {}, {L, Z, Z, Z}}, {});
  // Index 2 is the Integer column, in the order of a DegreeRow.
  EXPECT_EQ(MaxDegreeByVariableType(*out.objective)[2], 0) << "the objective's integer is encoded too";
  // Ising only: the integer becomes a polynomial in Ising variables.
  auto b = MakeAllocator(0);
  const Poly k = NewVar(b, VariableType::Integer, 0, 3);
  auto [out2, map2] = ConvertToIntermediateModel(Model(SharedPoly(k + 0.0)), AcceptableDegrees{{Z, Q, Z, Z}, {}, {}}, {});
  const Poly e = *map2.Find(0);
  // Walks the variables of the mapped expression, which are indices of the result's allocator and
  // not of b.
  for (const auto& [key, c] : e)
    for (IndexType i : key) EXPECT_EQ(out2.objective->Allocator()->TypeOf(i), VariableType::Ising);
  EXPECT_EQ(e.ConstantTerm(), 1.5);  // 0.5 (s0 + 1) + (s1 + 1)
}

// First checks what a kept and a penalized constraint carry over, then how non-finite coefficients
// are reported.
TEST(ConversionDriverTest, BuildsConstraintsAndChecksNumbers) {
  auto a = MakeAllocator(3);
  const Poly x = Var(a, 0), y = Var(a, 1), z = Var(a, 2);
  Model m(SharedPoly(x * y));
  auto kept = Shared(LessEqual(x + y + z, 2, "kept", PenaltyFormulation::Default));
  kept->SetWeight(3.0);
  m += kept;
  m += Shared(LessEqual(x + y, 5, "", PenaltyFormulation::Default));  // dropped
  auto penalised = Shared(EqualTo(x + z, 1, "p"));
  penalised->SetWeight(2.5);
  m += penalised;
  // The all-zero equality row forces x + z == 1 into a penalty, while the linear inequality row
  // lets the first constraint through.
  const AcceptableDegrees d{{Q, Z, Z, Z}, {Z, Z, Z, Z}, {L, Z, Z, Z}};
  auto [out, map] = ConvertToIntermediateModel(m, d, {});
  // Three go in and two come out; the dropped one leaves no gap, so the penalized equality sits at
  // index 1.
  ASSERT_EQ(out.constraints.size(), 2u);
  const Constraint& k = *out.constraints[0];
  EXPECT_EQ(k.Condition().op, Conditional::Operator::LE);
  EXPECT_EQ(k.Condition().right, 2.0);
  EXPECT_EQ(k.Weight(), 3.0);
  EXPECT_EQ(k.Label(), "kept");
  EXPECT_EQ(k.Threshold(), kept->Threshold());
  EXPECT_EQ(k.Formulation(), PenaltyFormulation::Default);
  // The range of the left-hand side is not carried over, unlike the weight, label, threshold and
  // formulation.
  EXPECT_FALSE(k.LeftMinMax().has_value());
  // A constraint kept as a condition carries an empty penalty, which is distinct from a null one
  // that has yet to be built.
  EXPECT_TRUE(k.StoredPenalty()->empty());
  const Constraint& p = *out.constraints[1];
  EXPECT_EQ(p.Weight(), 2.5);
  // The weight travels separately in Weight(). Multiplying it in here as well would count it
  // twice, giving 6.25 in place of 2.5.
  EXPECT_TRUE(SameTerms(TableOf(*p.StoredPenalty()), TableOf(*penalised->Penalty()))) << "not multiplied by the weight";
  EXPECT_NE(p.StoredPenalty()->Allocator(), a);

  // A NaN in the third input constraint, the second one dropped: reported at position 1.
  Model bad(SharedPoly(x * y));
  bad += kept;
  bad += Shared(LessEqual(x + y, 5, "", PenaltyFormulation::Default));
  // The NaN sits in the supplied penalty. The quadratic condition is refused by the equality row,
  // so that penalty is what reaches the result and its check.
  bad += Shared(Constraint(Conditional(x * y, Conditional::Operator::EQ, 0, 0),
                           Poly(a, Poly::Term(Key({0, 1}), std::nan(""))), ""));
  try {
    ConvertToIntermediateModel(bad, d, {});
    FAIL();
  } catch (const std::invalid_argument& e) {
    // The position is zero-based and counts surviving constraints: the kept one is 0 and this one
    // is 1.
    EXPECT_STREQ(e.what(), "The 1th constraint contains NaN or Inf, which Tolvane Model class cannot handle.");
  }
  try {
    ConvertToIntermediateModel(Model(SharedPoly(Poly(a, Poly::Term(Key({0}), INFINITY)))), d, {});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The objective function contains NaN or Inf, which Tolvane Model class cannot handle.");
  }
}

// Both cubic terms share the pair q0 q1, so a single substitution variable serves them.
TEST(ConversionDriverTest, SubstitutionConstraintsAndMultiplier) {
  auto a = MakeAllocator(4);
  const Poly f = Poly(a, Poly::Term(Key({0, 1, 2}), 1.0)) + Poly(a, Poly::Term(Key({0, 1, 3}), 2.0));
  ConversionOptions o;
  o.substitution_multiplier = 2.0;
  auto [m, map] = ConvertToIntermediateModel(Model(SharedPoly(f)), Rows({Q, Z, Z, Z}), o);
  ASSERT_EQ(m.constraints.size(), 1u);
  // 6.0 is the multiplier 2.0 times 1.0 + 2.0, the coefficients of the two terms that use the
  // substituted pair.
  EXPECT_EQ(m.constraints[0]->Weight(), 6.0);
  EXPECT_EQ(m.constraints[0]->StoredPenalty()->TermCount(), 0u) << "quadratic equalities are accepted";
  auto [m2, map2] = ConvertToIntermediateModel(Model(SharedPoly(f)), AcceptableDegrees{{Q, Z, Z, Z}, {}, {}}, o);
  // The equality row is empty this time, so the substitution needs a penalty. Four terms is the
  // size of the well-known x y - 2 x z - 2 y z + 3 z, which is zero exactly when z = x y.
  EXPECT_EQ(m2.constraints[0]->StoredPenalty()->TermCount(), 4u);
  // Four inputs plus one variable from each of the two conversions so far. This check has to stay
  // ahead of the later conversions, which share the allocator.
  EXPECT_EQ(a->VariableCount(), 6u) << "each run issues its own substitution variable";
  // Negative, NaN and infinite multipliers are refused, while zero is accepted below and yields
  // weight 0.
  for (double bad : {-1.0, std::nan(""), static_cast<double>(INFINITY)}) {
    o.substitution_multiplier = bad;
    EXPECT_THROW(ConvertToIntermediateModel(Model(SharedPoly(f)), Rows({Q, Z, Z, Z}), o), std::invalid_argument);
  }
  o.substitution_multiplier = 0.0;
  EXPECT_EQ(ConvertToIntermediateModel(Model(SharedPoly(f)), Rows({Q, Z, Z, Z}), o).first.constraints[0]->Weight(), 0.0);
  o.substitution_multiplier = -1.0;
  // The linear objective needs no substitution, and an unused multiplier is not validated.
  EXPECT_NO_THROW(ConvertToIntermediateModel(Model(SharedPoly(Var(a, 0) + 0.0)), Rows({Q, Z, Z, Z}), o));
}

// ---- properties of whole conversions ----

// A random objective over 3 Binary, 3 Ising and 2 Integer variables, terms up to degree 4.
Poly RandomObjective(const Alloc& a, std::mt19937& rng, bool integers) {
  // Relies on MixedAllocator placing its two integers last, at 6 and 7: drawing below 6 leaves
  // them out.
  const IndexType count = integers ? 8 : 6;
  std::uniform_int_distribution<IndexType> var(0, count - 1);
  std::uniform_int_distribution<int> degree(0, 4);
  std::uniform_real_distribution<double> coefficient(-3, 3);
  Poly f(a, 0.0);
  for (int t = 0; t < 10; ++t) {
    Poly term(a, coefficient(rng));
    const int d = degree(rng);
    // Variables are drawn with replacement, so a term can contain a power of an integer and not
    // only products of distinct variables.
    for (int k = 0; k < d; ++k) term *= Var(a, var(rng));
    f += term;
  }
  return f;
}

// Indices 0 to 2 are Binary, 3 to 5 Ising, 6 and 7 Integer. The range starting at -2 makes the
// encoding carry an offset as well as bits.
Alloc MixedAllocator() {
  auto a = MakeAllocator(3);
  a->AddVariables(VariableType::Ising, 3);
  a->AddVariable(VariableType::Integer, -2, 3);
  a->AddVariable(VariableType::Integer, 0, 5);
  return a;
}

// With every substitution variable set to its product, the converted objective at random
// intermediate values equals the input objective at the values the mapping gives.
void ExpectMappedValuesAgree(const Poly& f, const Model& m, const IntermediateMapping& map, std::mt19937& rng) {
  // Stands in when the converted objective is constant and has no allocator; the sample vector is
  // then empty.
  const VariableAllocator none;
  const auto& t = m.objective->Allocator() ? *m.objective->Allocator() : none;
  for (int sample = 0; sample < 20; ++sample) {
    std::vector<double> v(t.VariableCount());
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Random bits give 0 or 1 for binary variables and -1 or 1 for Ising ones. Substitution
      // variables get a random value too, corrected further down.
      const bool bit = rng() & 1u;
      v[i] = t.TypeOf(static_cast<IndexType>(i)) == VariableType::Ising ? (bit ? 1 : -1) : bit;
    }
    // Substitution constraints come in creation order: choose each one's variable (the one
    // outside its quadratic term) so that x·y - z = 0 holds.
    for (const auto& k : m.constraints) {
      // Each constraint is repaired in turn. A later product may contain an earlier substitution
      // variable, so that one must already have its final value.
      const Poly& lhs = k->Condition().lhs;
      std::set<IndexType> all, quadratic;
      for (const auto& [key, c] : lhs)
        for (IndexType i : key) (key.size() == 2 ? quadratic : all).insert(i);
      IndexType z = 0;
      for (IndexType i : all)
        if (!quadratic.count(i)) z = i;
      const double first = v[z];
      // Both variable types have two values, so flipping z is the only possible repair. With x = y
      // = 1 and z = 0 the left-hand side is 1, and z becomes 1.
      if (std::abs(ValueAt(lhs, v)) > 1e-9) v[z] = t.TypeOf(z) == VariableType::Ising ? -first : 1 - first;
      ASSERT_NEAR(ValueAt(lhs, v), 0, 1e-9);
    }
    // Sized by the source allocator, which may have grown during conversion. Inputs without a
    // mapping entry stay 0.
    std::vector<double> input(map.source_allocator->VariableCount(), 0.0);
    map.MapValues(v, input);
    ASSERT_NEAR(ValueAt(*m.objective, v), ValueAt(f, input), 1e-7);
  }
}

// Runs random mixed models through several target rows and two integer encodings. Failures are
// found by comparing values, so no particular numbering is assumed.
TEST(ConversionPropertyTest, MappedValuesReproduceTheObjective) {
  const AcceptableDegrees rows[] = {
      Rows({Q, Z, Z, Z}),
      Rows({Z, Q, Z, Z}),
      AcceptableDegrees{{H, Z, H, Z}, {}, {}},
      AcceptableDegrees{{H, H, Z, Z}, {}, {}},
      AcceptableDegrees{{C, C, Z, Z}, {Q, Q, Z, Z}, {}},
  };
  // One generator with a fixed seed runs through all the loops. Runs repeat exactly, but adding a
  // row or a trial changes every model drawn after it.
  std::mt19937 rng(7);
  for (const AcceptableDegrees& d : rows) {
    for (IntegerEncodingMethod method : {IntegerEncodingMethod::Unary, IntegerEncodingMethod::Default}) {
      for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(fmt::format("{} {} trial {}", d, method, trial));
        // A fresh allocator per trial keeps the variables added by one conversion out of the next.
        auto a = MixedAllocator();
        const Poly f = RandomObjective(a, rng, true);
        ConversionOptions o;
        o.integer_encoding_method = method;
        auto [m, map] = ConvertToIntermediateModel(Model(SharedPoly(f)), d, o);
        ExpectMappedValuesAgree(f, m, map, rng);
      }
    }
  }
}

// Large compressed inputs take the array paths of the mappings and of the renumbering.
TEST(ConversionPropertyTest, LargeCompressedModels) {
  // Together the loops cover each variable type against each target row: two conversions without a
  // change of type, and one in either direction.
  std::mt19937 rng(5);
  for (VariableType type : {VariableType::Ising, VariableType::Binary}) {
    auto a = MakeAllocator(200, type);
    PolyBuilder b(a, 20000);
    std::uniform_real_distribution<double> coefficient(-2, 2);
    for (IndexType i = 1; i < 200; ++i)  // variable 0 stays unused
      for (IndexType j = i + 1; j < 200; j += 2) b.AddQuadraticTerm(i, j, coefficient(rng));
    // Adds linear terms for a third of the variables, so quadratic and linear storage are both
    // exercised.
    for (IndexType i = 1; i < 200; i += 3) b.AddLinearTerm(i, coefficient(rng));
    b.AddConstant(1.5);
    const Poly f = b.Finish();
    // Guards the purpose of the test: a dense input would still pass the checks below without
    // reaching the sparse code.
    ASSERT_TRUE(f.IsSparse());
    for (const DegreeRow row : {DegreeRow{Q, Z, Z, Z}, DegreeRow{Z, Q, Z, Z}}) {
      auto [m, map] = ConvertToIntermediateModel(Model(SharedPoly(f)), AcceptableDegrees{row, {}, {}}, {});
      // 200 variables less the unused one. The model is already quadratic, so no auxiliary
      // variable is added.
      EXPECT_EQ(m.objective->Allocator()->VariableCount(), 199u);
      EXPECT_FALSE(map.Contains(0));
      ExpectMappedValuesAgree(f, m, map, rng);
    }
  }
}

// The planner builds the penalties it needs across constraints on the pool: the intermediate
// model (numbering of the slack variables included) is the same for every thread count, and a
// penalty that fails is reported as the one-by-one walk would report it.
TEST(ConversionPropertyTest, PenaltiesBuiltInParallelGiveTheSameModel) {
  // Variables form an n by n grid, with index t * n + i for row t and column i.
  constexpr IndexType n = 24;
  const auto build = [](bool failing) {
    // Everything is created inside the lambda with a fixed seed, so every call returns an
    // identical model on its own allocator.
    auto a = MakeAllocator(n * n);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> coefficient(0.1, 1.0);
    PolyBuilder b(a, n * n * n);
    for (IndexType t = 0; t < n; ++t)
      for (IndexType i = 0; i < n; ++i)
        for (IndexType j = 0; j < n; ++j) b.AddQuadraticTerm(t * n + i, (t + 1) % n * n + j, coefficient(rng));
    Model m(SharedPoly(b.Finish()));
    for (IndexType k = 0; k < 2 * n; ++k) {
      Poly s(a, 0.0);
      // The first n constraints sum one grid row each, the remaining n one column each: k = 0
      // covers 0..23, k = 24 covers 0, 24, 48 and so on.
      for (IndexType i = 0; i < n; ++i) s += Var(a, k < n ? k * n + i : i * n + (k - n));
      // k = 3, 10, 17, 24, 31, 38 and 45 are inequalities whose penalties add slack variables.
      // Spreading them among the equalities makes the numbering depend on the order in which
      // penalties are finished off.
      m += Shared(k % 7 == 3 ? LessEqual(s, 2, "", PenaltyFormulation::Default) : EqualTo(s, 1, ""));
      if (failing && k == n)  // not decided by its range, yet no penalty can be built from it
        m += Shared(Constraint(Conditional(Poly(s), Conditional::Operator::EQ, 0.0, 1.0),
                               ValueRange{std::nan(""), 3.0}, nullptr, ""));
    }
    return m;
  };
  // Empty constraint rows force a penalty for every constraint, which gives the pool its work.
  const AcceptableDegrees degrees{DegreeRow{Q, Z, Z, Z}, {}, {}};
  std::vector<std::pair<Model, IntermediateMapping>> results;
  for (std::uint32_t threads : {1u, 8u}) {
    ScopedThreads scope(threads);
    // The model is rebuilt for each thread count, because a conversion stores penalties in the
    // constraints and adds variables to the allocator.
    results.push_back(ConvertToIntermediateModel(build(false), degrees, {}));
    try {
      ConvertToIntermediateModel(build(true), degrees, {});
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // The same message is required with 1 and with 8 threads, so an error raised in a worker has
      // to reach the caller unchanged.
      EXPECT_STREQ(e.what(), "NaN cannot be set to left_min_max");
    }
  }
  const Model &serial = results[0].first, &parallel = results[1].first;
  // Compared first: slack variables that differ in number would make the term comparisons below
  // hard to read.
  EXPECT_EQ(parallel.objective->Allocator()->VariableCount(), serial.objective->Allocator()->VariableCount());
  EXPECT_TRUE(SameTerms(TableOf(*parallel.objective), TableOf(*serial.objective)));
  ASSERT_EQ(parallel.constraints.size(), serial.constraints.size());
  for (std::size_t k = 0; k < serial.constraints.size(); ++k)
    EXPECT_TRUE(SameTerms(TableOf(*parallel.constraints[k]->Penalty()), TableOf(*serial.constraints[k]->Penalty())))
        << k;
}

// Quadratization: over every assignment of the intermediate variables, the least objective
// value for each input assignment is the input objective there.
TEST(ConversionPropertyTest, QuadratizationMinimaReproduceTheObjective) {
  // Exhaustive where the sampling test above is random: the auxiliary variables of this method
  // have no fixed product value, so they are minimized over.
  std::mt19937 rng(11);
  for (const DegreeRow row : {DegreeRow{Q, Z, Z, Z}, DegreeRow{Z, Q, Z, Z}, DegreeRow{Q, Q, Z, Z}}) {
    for (int trial = 0; trial < 8; ++trial) {
      auto a = MixedAllocator();
      // Integers are left out to keep the number of intermediate variables small enough to
      // enumerate.
      const Poly f = RandomObjective(a, rng, false);
      auto [m, map] = ConvertToIntermediateModel(Model(SharedPoly(f)), AcceptableDegrees{row, {}, {}},
                                                 Method(QuadratizationMethod::IshikawaKZFD));
      // A constant objective can come out without an allocator, which leaves nothing to enumerate.
      if (!m.objective->Allocator()) continue;
      const auto& t = *m.objective->Allocator();
      const std::size_t n = t.VariableCount();
      // Bounds the loop below at 2^20 assignments; a reduction that adds more variables fails here
      // instead of running on.
      ASSERT_LE(n, 20u);
      // Keyed by the input assignment. Exact doubles work as keys since the mapped values are only
      // 0, 1 and -1.
      std::map<std::vector<double>, double> least;
      for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << n); ++mask) {
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i) {
          const bool bit = (mask >> i) & 1u;
          v[i] = t.TypeOf(static_cast<IndexType>(i)) == VariableType::Ising ? (bit ? 1 : -1) : bit;
        }
        // Six entries, one for each Binary and Ising variable. Those that the objective does not
        // use stay 0 in every key.
        std::vector<double> input(6, 0.0);
        map.MapValues(v, input);
        const double value = ValueAt(*m.objective, v);
        auto [it, fresh] = least.emplace(input, value);
        // Assignments that differ only in auxiliary variables map to the same input, and the
        // lowest value among them is kept.
        if (!fresh) it->second = std::min(it->second, value);
      }
      for (const auto& [input, value] : least) ASSERT_NEAR(value, ValueAt(f, input), 1e-7);
    }
  }
}

}  // namespace
}  // namespace tessra
