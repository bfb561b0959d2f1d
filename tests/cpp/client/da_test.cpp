// The Digital Annealer client's pure parts: the request body and its one-hot groups, the reply
// records, the endpoint and paths, the status callback and the decoding of a result.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/container/throw_exception.hpp>

#include "poly_test_support.hpp"
#include "tessra/client/da/client.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/text_form.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/factories.hpp"

namespace tessra {
namespace {

using testing::Alloc;
using testing::CompressedPoly;
using testing::MakeAllocator;
using testing::MapPoly;
using testing::Var;
using PF = PenaltyFormulation;

// Constraint lists hold shared pointers, while the factories return constraints by value, so the
// temporary is moved onto the heap. A test that keeps the pointer can still set the weight before
// the list is built into a problem.
std::shared_ptr<Constraint> Shared(Constraint&& c) { return std::make_shared<Constraint>(std::move(c)); }

/// The sum of x_i over the given indices.
Poly Sum(const Alloc& a, std::initializer_list<IndexType> indices) {
  // The sum starts from the zero polynomial, so an empty index list yields zero. An index listed
  // twice would add up to coefficient 2, which matters to the one-hot tests because they need unit
  // coefficients.
  Poly p;
  for (IndexType i : indices) p += Var(a, i);
  return p;
}

// Runs the two steps of making a request, building the problem and then writing it as text, and
// lets an exception from either one through. The checks are skipped by default so that body tests
// see what the builder and writer do on their own; the Checks test calls the builder directly to
// compare both settings.
std::string Body(const FujitsuDA4Client& client, const Poly& objective, const ConstraintList& constraints,
                 bool skip_checks = true) {
  return WriteFujitsuDA4Request(BuildFujitsuDA4Problem(client, objective, constraints, skip_checks)).str();
}

// Turns the outcome of a call into a text that a table can compare. A normal return gives "no
// error", so success and failure share one expected column. An exception not derived from
// std::exception is not caught here and would fail the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// ---- the request body ----

TEST(FujitsuDARequestTest, ExactBodies) {
  const Alloc a = MakeAllocator(4);
  const Poly x0 = Var(a, 0), x1 = Var(a, 1), x2 = Var(a, 2);
  struct Case {
    const char* name;
    Poly objective;
    ConstraintList constraints;
    const char* body;
  };
  // The client keeps its defaults for the whole table. With them linear inequalities go out
  // natively, which is why each expected body has an "inequalities" key, empty when there are
  // none, and no penalty polynomial.
  FujitsuDA4Client client;
  // This constraint is used with weight 3.7, and the body shows lambda 3: the weight is cut to an
  // integer, not rounded to 4.
  auto le = Shared(LessEqual(x0 + x1, 1, "", PF::Default));
  le->SetWeight(3.7);
  // Built straight from a condition, with a zero penalty polynomial, to get the strict operator.
  // The bound is 1, so the sent terms are x0 + x1 - 1, the same as for "<= 1". The weight is left
  // alone and gives lambda 1.
  auto lt = Shared(Constraint(Conditional(x0 + x1, Conditional::Operator::LT, 0, 1), Poly(), ""));
  // A two-sided range has no single native form, so it becomes two entries, each meaning "at most
  // zero": x0 + x1 + x2 - 2 for the upper bound and 1 - x0 - x1 - x2 for the lower. Both carry the
  // lambda of the one constraint.
  auto bw = Shared(Clamp(x0 + x1 + x2, 1, 2, "", PF::Default));
  // A lower bound is sent with its signs turned. x0 + 2 x1 + 0.5 >= 1 becomes 1 - 0.5 - x0 - 2 x1
  // <= 0, hence coefficients -1 and -2 and the constant 0.5. The weight 1e12 is capped at
  // 1000000000.
  auto ge = Shared(GreaterEqual(x0 + 2.0 * x1 + 0.5, 1, "", PF::Default));
  ge->SetWeight(1e12);
  // A polynomial without a constant gets a closing zero constant term, even when it is entirely
  // zero. One that already has a constant keeps it where it stood and gets no second one, as the
  // second row shows with 2.0 in first place.
  const Case cases[] = {
      {"zero objective", Poly(), {},
       R"({"fujitsuDA3":{},"binary_polynomial":{"terms":[{"c":0.0,"p":[]}]},"inequalities":[]})"},
      {"constant kept in place", MapPoly(a, {{{}, 2.0}, {{0, 1}, -1.5}, {{1}, 0.25}}), {},
       R"({"fujitsuDA3":{},"binary_polynomial":{"terms":[{"c":2.0,"p":[]},{"c":-1.5,"p":[0,1]},{"c":0.25,"p":[1]}]},"inequalities":[]})"},
      {"x0 + x1 <= 1 weight 3.7", x0 * x1, {le},
       R"({"fujitsuDA3":{},"binary_polynomial":{"terms":[{"c":1.0,"p":[0,1]},{"c":0.0,"p":[]}]},)"
       R"("inequalities":[{"terms":[{"c":1.0,"p":[0]},{"c":1.0,"p":[1]},{"c":-1.0,"p":[]}],"lambda":3}]})"},
      {"strict as non-strict", Poly(), {lt},
       R"({"fujitsuDA3":{},"binary_polynomial":{"terms":[{"c":0.0,"p":[]}]},)"
       R"("inequalities":[{"terms":[{"c":1.0,"p":[0]},{"c":1.0,"p":[1]},{"c":-1.0,"p":[]}],"lambda":1}]})"},
      {"between gives two", Poly(), {bw},
       R"({"fujitsuDA3":{},"binary_polynomial":{"terms":[{"c":0.0,"p":[]}]},"inequalities":[)"
       R"({"terms":[{"c":1.0,"p":[0]},{"c":1.0,"p":[1]},{"c":1.0,"p":[2]},{"c":-2.0,"p":[]}],"lambda":1},)"
       R"({"terms":[{"c":-1.0,"p":[0]},{"c":-1.0,"p":[1]},{"c":-1.0,"p":[2]},{"c":1.0,"p":[]}],"lambda":1}]})"},
      {">= with a constant, weight 1e12", Poly(), {ge},
       R"({"fujitsuDA3":{},"binary_polynomial":{"terms":[{"c":0.0,"p":[]}]},)"
       R"("inequalities":[{"terms":[{"c":-1.0,"p":[0]},{"c":-2.0,"p":[1]},{"c":0.5,"p":[]}],"lambda":1000000000}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is on raw text, so key order, spacing and number form count as well: a whole
    // coefficient must appear as 1.0 and a lambda as 3.
    EXPECT_EQ(Body(client, c.objective, c.constraints), c.body);
  }
}

// The members are assigned in exactly the reverse of the expected order, so the body can match
// only if the writer follows its own fixed order and not the order of assignment.
TEST(FujitsuDARequestTest, ParametersInServiceOrder) {
  FujitsuDA4Client client;
  FujitsuDA4ClientParameterValues& p = client.parameters;
  p.internal_penalty = 0;
  p.one_hot_cutoff = 9;
  p.one_hot_level = 8;
  // The group sizes are not written as a plain array: the body wraps them in an object,
  // {"numbers":[4]}.
  p.two_way_one_hot_groups = std::vector<std::uint32_t>{4};
  p.fixed_config = {{{"1", false}}};
  // "b" is put before "a" on purpose. The body must keep the order of insertion, so a container
  // that sorts its keys would break this expectation.
  p.guidance_config = {{{"b", true}, {"a", false}}};
  p.max_penalty_coef = 7;
  p.penalty_inc_rate = 6;
  p.penalty_coef = 5;
  p.penalty_auto_mode = 4;
  p.gs_cutoff = 3;
  p.gs_level = 2;
  p.num_output_solution = 1;
  // Assigning a member directly runs no range test here, and -1 reaches the body as it is. The
  // range tests are the separate static Check functions called at the end of this test.
  p.num_group = -1;
  p.num_run = 16;
  p.target_energy = -2.0;
  p.time_limit_sec = 10;
  EXPECT_EQ(Body(client, Poly(), {}),
            R"({"fujitsuDA3":{"time_limit_sec":10,"target_energy":-2.0,"num_run":16,"num_group":-1,)"
            R"("num_output_solution":1,"gs_level":2,"gs_cutoff":3,"penalty_auto_mode":4,"penalty_coef":5,)"
            R"("penalty_inc_rate":6,"max_penalty_coef":7,"guidance_config":{"b":true,"a":false},)"
            R"("fixed_config":{"1":false},"two_way_one_hot_groups":{"numbers":[4]},"one_hot_level":8,)"
            R"("one_hot_cutoff":9,"internal_penalty":0},"binary_polynomial":{"terms":[{"c":0.0,"p":[]}]},)"
            R"("inequalities":[]})");
  // JSON has no number for NaN, so writing the request must throw. The text forms of replies
  // behave differently and print null for it, as the TextForms test shows.
  p.target_energy = std::nan("");
  EXPECT_THROW(Body(client, Poly(), {}), JsonWriteError);
  // 3601 is the first value above the allowed range, and 0 in the next check the first below it.
  // An unset parameter passes, since there is no value to test.
  EXPECT_EQ(ErrorOf([] { FujitsuDA4ClientParameterValues::CheckTimeLimitSec(3601); }), "time_limit_sec must be in [1, 3600]");
  EXPECT_EQ(ErrorOf([] { FujitsuDA4ClientParameterValues::CheckNumRun(0); }), "num_run must be in [1, 1024]");
  EXPECT_EQ(ErrorOf([] { FujitsuDA4ClientParameterValues::CheckNumRun(std::nullopt); }), "no error");
}

// Where each constraint goes under the two switches.
TEST(FujitsuDARequestTest, Placement) {
  // x0 and x1 appear only in constraints and x2 only in the objective, so extra terms in the
  // objective can come only from penalties.
  const Alloc a = MakeAllocator(3);
  const Poly x0 = Var(a, 0), x1 = Var(a, 1);
  const Alloc ints = std::make_shared<VariableAllocator>();
  // The first two members are the switches; the others are the expected results. The has_ flags
  // tell an absent part from an empty one, and native counts the constraints sent as inequalities.
  struct Case {
    bool inequalities, separate_penalty;
    bool has_penalty, has_inequalities, objective_has_penalty;
    std::size_t native;
  };
  // With both switches off all three constraints are folded into the objective. The separate
  // penalty switch moves those penalties into a polynomial of their own. The inequality switch
  // takes out just the linear inequality, so the count is 1, and the equality and the quadratic
  // inequality still follow the penalty switch.
  const Case cases[] = {
      {false, false, false, false, true, 0},
      {false, true, true, false, false, 0},
      {true, false, false, true, true, 1},
      {true, true, true, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.inequalities << c.separate_penalty);
    FujitsuDA4Client client;
    client.set_inequalities = c.inequalities;
    client.set_penalty_binary_polynomial = c.separate_penalty;
    // A linear equality always becomes a penalty; a quadratic inequality too.
    ConstraintList list{Shared(EqualTo(x0 + x1, 1, "")), Shared(LessEqual(x0 * x1 + x0, 1, "", PF::Default)),
                        Shared(LessEqual(x0 + x1, 1, "", PF::Default))};
    const FujitsuDA4Problem p = BuildFujitsuDA4Problem(client, Var(a, 2), list, true);
    EXPECT_EQ(p.penalty_binary_polynomial.has_value(), c.has_penalty);
    EXPECT_EQ(p.inequalities.has_value(), c.has_inequalities);
    if (p.inequalities) {
      EXPECT_EQ(p.inequalities->size(), c.native);
    }
    // The objective x2 alone is two terms (x2 and the zero constant).
    EXPECT_EQ(p.binary_polynomial.size() > 2, c.objective_has_penalty);
  }
  // Every constraint an inequality: no penalty list at all.
  FujitsuDA4Client client;
  // With no constraint left to turn into a penalty the polynomial must be absent, not present with
  // a lone zero term. The client is a fresh one, so its switches are at their defaults.
  const FujitsuDA4Problem p =
      BuildFujitsuDA4Problem(client, Poly(), {Shared(LessEqual(x0 + x1, 1, "", PF::Default))}, true);
  EXPECT_FALSE(p.penalty_binary_polynomial);
}

TEST(FujitsuDARequestTest, Lambda) {
  struct Case {
    double weight;
    std::int64_t lambda;
  };
  // The weight is cut towards zero and then held within 1 and 1000000000. Weight 0 would give 0
  // and is raised to 1, 3.7 gives 3, and 1e12 is lowered to the cap. Infinity must be caught
  // before the conversion, because converting it to an integer is undefined in C++.
  const Case cases[] = {{0, 1}, {1.9, 1}, {2.5, 2}, {3.7, 3}, {1e9, 1000000000}, {1e12, 1000000000}, {HUGE_VAL, 1000000000}};
  for (const Case& c : cases) EXPECT_EQ(FujitsuDA4Lambda(c.weight), c.lambda) << c.weight;
  // NaN compares false with both limits, so clamping alone would let it through to the integer
  // conversion. It is refused with its own exception type.
  EXPECT_THROW(FujitsuDA4Lambda(std::nan("")), std::invalid_argument);
}

TEST(FujitsuDARequestTest, TermOrderOfBothForms) {
  const Alloc a = MakeAllocator(6);
  // The terms are deliberately out of index order, with the constant in the middle, so that a
  // sorted output could be told from one that keeps the polynomial's own order.
  const testing::TermList terms{{{3}, 1.0}, {{0, 2}, -1.0}, {{1}, 2.0}, {{}, 4.0}, {{4, 5}, 0.5}};
  // The same terms are stored in two forms that may iterate differently. The expected list is
  // therefore built by iterating the polynomial under test instead of being written out once for
  // both.
  for (const Poly& p : {MapPoly(a, terms), CompressedPoly(a, terms)}) {
    // The second argument says that variables 0 to 3 belong to one-hot groups. Of these, 1 and 3
    // have a linear term, so zero terms are added for 0 and 2. The product of 0 and 2 does not
    // count as a linear term for either. The constant is already there, so none is appended.
    const auto out = ToFujitsuDA4Terms(p, 4);
    std::vector<std::pair<std::vector<std::uint64_t>, double>> got;
    for (const auto& t : out) got.emplace_back(std::vector<std::uint64_t>(t.p.begin(), t.p.end()), t.c);
    std::vector<std::pair<std::vector<std::uint64_t>, double>> want;
    for (const auto& [k, c] : p) want.emplace_back(std::vector<std::uint64_t>(k.begin(), k.end()), c);
    want.push_back({{0}, 0.0});  // the group variables without a linear term, ascending
    want.push_back({{2}, 0.0});
    EXPECT_EQ(got, want);
  }
  const Poly cubic = MapPoly(a, {{{0, 1, 2}, 1.0}});
  // A sent term has room for at most two variable indices, so a third one makes the container
  // throw. This is the last barrier against a high degree when the builder's checks are skipped.
  EXPECT_THROW(ToFujitsuDA4Terms(cubic), boost::container::bad_alloc);
}

TEST(FujitsuDARequestTest, Checks) {
  const Alloc a = MakeAllocator(3);
  // Same size and same variable type as the first allocator, so the indices look alike. What
  // differs is the allocator's identity, and the check has to rest on that.
  const Alloc other = MakeAllocator(3);
  const Alloc ising = MakeAllocator(2, VariableType::Ising);
  const Poly x0 = Var(a, 0), x1 = Var(a, 1), x2 = Var(a, 2);
  // One message covers both reasons for refusing an objective: a degree above two and variables
  // that are not binary. The Ising row is only linear and still gets it.
  const char* objective_message =
      "the degree of the objective polynomial is too high to solve. The binary quadratic polynomial or binary matrix "
      "is required.";
  struct Case {
    const char* name;
    Poly objective;
    ConstraintList constraints;
    const char* error;      // with the checks
    const char* unchecked;  // without them
  };
  // In the cubic penalty row the constraint itself is only quadratic. Its penalty squares x0 x1 +
  // x2 - 1, and the cross term 2 x0 x1 x2 has three variables, so the degree has to be checked on
  // the penalty and not on the constraint. The constant objective has no variables at all and
  // passes both ways.
  const Case cases[] = {
      {"Ising objective", Var(ising, 0), {}, objective_message, "no error"},
      // Without the checks only what cannot be sent fails: a term of three variables.
      {"cubic objective", x0 * x1 * x2, {}, objective_message, "boost::container::bad_alloc thrown"},
      {"other allocator", x0, {Shared(EqualTo(Var(other, 0), 1, ""))},
       "arithmetic operation between polynomials with different variable allocator is invalid", "no error"},
      {"cubic penalty", x0, {Shared(EqualTo(x0 * x1 + x2, 1, ""))}, "the degree of the penalty polynomial is too high to solve",
       "boost::container::bad_alloc thrown"},
      {"constant objective", Poly(a, 3.0), {}, "no error", "no error"},
  };
  FujitsuDA4Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row is built twice, with and without the checks. Skipping them trades the clear message
    // for a late container exception or for no error, so a caller who skips them must already know
    // that the input is valid.
    EXPECT_EQ(ErrorOf([&] { BuildFujitsuDA4Problem(client, c.objective, c.constraints, false); }), c.error);
    EXPECT_EQ(ErrorOf([&] { BuildFujitsuDA4Problem(client, c.objective, c.constraints, true); }), c.unchecked);
  }
}

// ---- one-hot groups ----

TEST(FujitsuDARequestTest, OneHotGroups) {
  const Alloc a = MakeAllocator(12);
  const Alloc ising = MakeAllocator(2, VariableType::Ising);
  // Makes "the sum of these variables equals value" with unit coefficients. Value 1 is the one-hot
  // form; passing 2 gives a near miss that must not be recognised.
  const auto eq = [&](std::initializer_list<IndexType> v, double value = 1.0) { return Shared(EqualTo(Sum(a, v), value, "")); };
  // The rows cover runs of neighbouring indices, 0-2, 3-5 and 6-8. The columns below step by three
  // over the same nine variables, so each variable lies in one row and one column.
  const auto rows3 = [&] { return ConstraintList{eq({0, 1, 2}), eq({3, 4, 5}), eq({6, 7, 8})}; };
  const auto columns3 = [&] { return ConstraintList{eq({0, 3, 6}), eq({1, 4, 7}), eq({2, 5, 8})}; };
  // Rows come first and columns after them, so rows have list positions 0 to 2 and columns 3 to 5,
  // which is how the expected used positions read. Without all_columns the last column, 2-5-8, is
  // dropped and the grid is no longer complete.
  const auto grid = [&](bool all_columns) {
    ConstraintList l = rows3();
    ConstraintList c = columns3();
    if (!all_columns) c.pop_back();
    l.insert(l.end(), c.begin(), c.end());
    return l;
  };
  // one_way and two_way are the switches. The sizes are the group sizes found, and used holds the
  // positions in the constraint list of the constraints that those groups took over.
  struct Case {
    const char* name;
    ConstraintList constraints;
    bool one_way, two_way;
    std::vector<std::uint32_t> one_way_sizes, two_way_sizes;
    std::vector<std::size_t> used;
  };
  // One-way groups must form an unbroken chain from variable 0. With {0,1}, {3,4} and {2} the
  // sizes come out as 2, 1, 2 in index order, while the used positions stay ascending. With {0,1}
  // and {5,6} the chain ends at 2 and the second group is left out. A constant moves to the right
  // side: x0 + x1 + 2 = 3 is a one-hot sum. A coefficient off from 1 by 5e-11 still counts as 1.
  const Case cases[] = {
      {"two groups", {eq({0, 1, 2}), eq({3, 4})}, true, false, {3, 2}, {}, {0, 1}},
      {"switches off", {eq({0, 1, 2})}, false, false, {}, {}, {}},
      {"chain must start at 0", {eq({1, 2})}, true, false, {}, {}, {}},
      {"chain in index order", {eq({0, 1}), eq({3, 4}), eq({2})}, true, false, {2, 1, 2}, {}, {0, 1, 2}},
      {"gap stops", {eq({0, 1}), eq({5, 6})}, true, false, {2}, {}, {0}},
      {"value minus constant", {Shared(EqualTo(Sum(a, {0, 1}) + 2.0, 3, ""))}, true, false, {2}, {}, {0}},
      {"sum two", {eq({0, 1}, 2)}, true, false, {}, {}, {}},
      {"coefficient two", {Shared(EqualTo(2.0 * Var(a, 0) + Var(a, 1), 1, ""))}, true, false, {}, {}, {}},
      {"coefficient near one", {Shared(EqualTo(1.00000000005 * Var(a, 0) + Var(a, 1), 1, ""))}, true, false, {2}, {}, {0}},
      {"Ising variable", {Shared(EqualTo(Var(ising, 0) + Var(ising, 1), 1, ""))}, true, false, {}, {}, {}},
      {"stride two is no row", {eq({0, 2})}, true, false, {}, {}, {}},
      {"not evenly spaced", {eq({0, 1, 3})}, true, false, {}, {}, {}},
      {"inequality is no candidate", {Shared(LessEqual(Sum(a, {0, 1}), 1, "", PF::Default))}, true, false, {}, {}, {}},
      {"two-way 3x3", grid(true), false, true, {}, {9}, {0, 1, 2, 3, 4, 5}},
      {"two-way 3x3, both switches", grid(true), true, true, {}, {9}, {0, 1, 2, 3, 4, 5}},
      {"column missing, two-way only", grid(false), false, true, {}, {}, {}},
      {"column missing, both", grid(false), true, true, {3, 3, 3}, {}, {0, 1, 2}},
      {"2x2 with stride-2 columns", {eq({0, 1}), eq({2, 3}), eq({0, 2}), eq({1, 3})}, false, true, {}, {4}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two-way search takes precedence. A complete 3x3 grid gives one group of size 9 using all
    // six constraints, and its rows are not reported again as one-way groups. With a column
    // missing it gives nothing, and the rows 3, 3, 3 are found only if the one-way switch is on
    // too.
    const FujitsuDA4OneHotGroups g = FindFujitsuDA4OneHotGroups(c.constraints, c.one_way, c.two_way);
    EXPECT_EQ(g.one_way_sizes, c.one_way_sizes);
    EXPECT_EQ(g.two_way_sizes, c.two_way_sizes);
    // A constraint missing from this list has to be handled in another way, so the positions
    // matter as much as the sizes. With a column missing and both switches on, only rows 0 to 2
    // are listed and the two columns are not.
    EXPECT_EQ(g.used, c.used);
  }
}

TEST(FujitsuDARequestTest, GroupsInTheBody) {
  const Alloc a = MakeAllocator(5);
  // Variable 2 is the only one with a linear term; 1 and 3 occur only as a product, and 0 and 4
  // not at all. This separates "occurs somewhere" from "has a linear term".
  const Poly objective = MapPoly(a, {{{1, 3}, 2.0}, {{2}, -1.0}});
  const auto body = [&](std::optional<std::int64_t> internal_penalty) {
    FujitsuDA4Client client;
    client.set_one_way_one_hot_groups = true;
    client.parameters.internal_penalty = internal_penalty;
    client.parameters.one_way_one_hot_groups = std::vector<std::uint32_t>{99};  // replaced
    const ConstraintList list{Shared(EqualTo(Sum(a, {0, 1, 2}), 1, "")), Shared(EqualTo(Sum(a, {3, 4}), 1, ""))};
    // Parsing the text again makes the comparisons below independent of the order of object keys.
    // The order of array elements, and so of the terms, still counts.
    return ParseJson(Body(client, objective, list));
  };
  // The three states are on, off and unset. Unset must behave like off, so leaving the parameter
  // out never drops the groups' penalties.
  for (const std::optional<std::int64_t> internal : {std::optional<std::int64_t>(1), std::optional<std::int64_t>(0),
                                                     std::optional<std::int64_t>()}) {
    SCOPED_TRACE(internal ? *internal : -1);
    const boost::json::value v = body(internal);
    EXPECT_EQ(v.at("fujitsuDA3").at("one_way_one_hot_groups"), ParseJson(R"({"numbers":[3,2]})"));
    // The group variables the objective lacks join it with coefficient 0, after its own terms.
    EXPECT_EQ(v.at("binary_polynomial"),
              ParseJson(R"({"terms":[{"c":2.0,"p":[1,3]},{"c":-1.0,"p":[2]},{"c":0.0,"p":[0]},)"
                                 R"({"c":0.0,"p":[1]},{"c":0.0,"p":[3]},{"c":0.0,"p":[4]},{"c":0.0,"p":[]}]})"));
    // The service adds the groups' penalties itself only with internal_penalty on.
    EXPECT_EQ(v.as_object().contains("penalty_binary_polynomial"), !(internal && *internal == 1));
  }
}

// ---- reading the replies ----

template <class R>
std::string ReadError(const char* text) {
  // The reply type must be named by the caller, since it cannot be deduced from the text. A reply
  // that reads without trouble gives "no error".
  return ErrorOf([&] { ParseFujitsuDA4Reply<R>(text); });
}

TEST(FujitsuDAReplyTest, ResultBody) {
  // One body gathers the lenient conversions: an unknown member, a status flag sent as 1, times
  // sent as texts, a bool where a number is read, a fractional count, null inside a configuration,
  // and a solution given as a bare number.
  const auto r = ParseFujitsuDA4Reply<FujitsuDA4ClientQuboResponse>(
      R"({"status":"Deleted","message":"m","x":1,"qubo_solution":{"result_status":1,"timing":)"
      R"({"solve_time":"812.5","total_elapsed_time":"7e2"},"progress":[{"energy":-1,"penalty_energy":true,"time":0.25}],)"
      R"("solutions":[{"energy":-1,"frequency":3.9,"configuration":{"0":true,"1":false,"2":1,"3":null,"7":true,"7":false}},)"
      R"(5]},"message":"last"})");
  EXPECT_EQ(r.status, FujitsuDA4ClientJobStatusEnum::Deleted);
  EXPECT_EQ(r.message, "last");  // a repeated key keeps its last value
  const auto& q = r.qubo_solution;
  // The integer 1 is taken as true. Only 0 and 1 are accepted for a bool; the error table shows 2
  // refused as an overflow.
  EXPECT_TRUE(q.result_status);
  EXPECT_EQ(q.timing.solve_time, 812.5);
  EXPECT_EQ(q.timing.total_elapsed_time, 700.0);
  ASSERT_EQ(q.progress.size(), 1u);
  EXPECT_EQ(q.progress[0].penalty_energy, 1.0);
  ASSERT_EQ(q.solutions.size(), 2u);
  // The count 3.9 loses its fraction and becomes 3. A fraction is no error, but a value beyond the
  // range of int is.
  EXPECT_EQ(q.solutions[0].frequency, 3);
  // The 1 under "2" reads as true and the null under "3" as false. Both keys are present, which
  // matters in decoding, where a missing key and a false one give different values.
  const FujitsuDA4ClientConfiguration configuration{{"0", true}, {"1", false}, {"2", true}, {"3", false}, {"7", true}};
  EXPECT_EQ(q.solutions[0].configuration, configuration);  // inside configuration the first value stays
  EXPECT_EQ(q.solutions[1].energy, 5.0);                    // a bare number is the energy
  EXPECT_TRUE(q.solutions[1].configuration.empty());

  // An empty object is accepted and leaves each member at its default, so the status reads Done
  // although no solution came. The status alone does not show that a result is present.
  const auto empty = ParseFujitsuDA4Reply<FujitsuDA4ClientQuboResponse>("{}");
  EXPECT_EQ(empty.status, FujitsuDA4ClientJobStatusEnum::Done);
  EXPECT_FALSE(empty.qubo_solution.result_status);
  EXPECT_TRUE(empty.qubo_solution.solutions.empty() && empty.message.empty());
}

TEST(FujitsuDAReplyTest, ResultBodyErrors) {
  using Q = FujitsuDA4ClientQuboResponse;
  struct Case {
    const char* body;
    const char* error;
  };
  // The errors name the type that was being read and the kind of JSON value found. Status names
  // are case-sensitive, so "done" is refused. 2147483648 is one above the largest 32-bit int. The
  // times must be texts, so a plain 12 fails with the bare "bad optional access".
  const Case cases[] = {
      {"[]", "tessra::FujitsuDA4ClientQuboResponse is not constructible from JSON array"},
      {"null", "tessra::FujitsuDA4ClientQuboResponse is not constructible from JSON null"},
      {R"({"qubo_solution":true})", "tessra::FujitsuDA4ClientQuboSolutionList is not constructible from JSON bool"},
      {R"({"status":"done"})", "JSON string, done, is not convertible to FujitsuDA4ClientJobStatusEnum"},
      {R"({"status":1})", "std::basic_string_view<char> is not constructible from JSON integer"},
      {R"({"message":2.5})", "std::basic_string<char> is not constructible from JSON number"},
      // A sequence takes an array only, not a count of default entries.
      {R"({"qubo_solution":{"progress":3}})", "std::vector<tessra::FujitsuDA4ClientProgress> is not constructible from JSON integer"},
      {R"({"qubo_solution":{"solutions":true}})", "std::vector<tessra::FujitsuDA4ClientQuboSolution> is not constructible from JSON bool"},
      {R"({"qubo_solution":{"solutions":{}}})", "std::vector<tessra::FujitsuDA4ClientQuboSolution> is not constructible from JSON object"},
      {R"({"qubo_solution":{"solutions":["x"]}})", "tessra::FujitsuDA4ClientQuboSolution is not constructible from JSON string"},
      {R"({"qubo_solution":{"solutions":[{"frequency":2147483648}]}})",
       "overflow detected: int is not constructible from JSON integer 2147483648"},
      {R"({"qubo_solution":{"solutions":[{"configuration":{"0":2}}]}})",
       "overflow detected: bool is not constructible from JSON integer 2"},
      // A text is refused where a bool is read: the text "false" is no true value.
      {R"({"qubo_solution":{"result_status":"false"}})", "bool is not constructible from JSON string"},
      {R"({"qubo_solution":{"solutions":[{"configuration":{"0":"false"}}]}})", "bool is not constructible from JSON string"},
      {R"({"qubo_solution":{"solutions":[{"configuration":[]}]}})",
       "std::unordered_map<std::basic_string<char>, bool> is not constructible from JSON array"},
      {R"({"qubo_solution":{"timing":[]}})", "FujitsuDA4ClientSolverTiming is not constructible from JSON"},
      {R"({"qubo_solution":{"timing":{"solve_time":12}}})", "bad optional access"},
      {"<html>", "read JSON error: syntax error"},
  };
  // The body is streamed into the failure message because the loop sets no trace; without it a
  // failing row could not be told from the others.
  for (const Case& c : cases) EXPECT_EQ(ReadError<Q>(c.body), c.error) << c.body;
}

// The result reply is read in one pass; reading its parsed document is the reference for every
// rule: repeated keys, refused types and nesting.
TEST(FujitsuDAReplyTest, OnePassAgreesWithTheDocument) {
  using Q = FujitsuDA4ClientQuboResponse;
  // Flattens a record into one line: status number, message, result flag and solve time, then "|p"
  // with energy and time for each progress entry and "|s" with energy, count and configuration for
  // each solution. std::to_string prints six decimals for the doubles, hence 0.000000 in the
  // expected texts.
  const auto describe = [](const Q& r) {
    std::string s = std::to_string(static_cast<int>(r.status)) + "|" + r.message + "|" +
                    std::to_string(r.qubo_solution.result_status) + "|" + std::to_string(r.qubo_solution.timing.solve_time);
    for (const auto& p : r.qubo_solution.progress) s += "|p" + std::to_string(p.energy) + "," + std::to_string(p.time);
    for (const auto& x : r.qubo_solution.solutions) {
      s += "|s" + std::to_string(x.energy) + "," + std::to_string(x.frequency) + ":";
      // Entries are added in the container's own iteration order. The expected "1=0;0=1;"
      // therefore also requires that both ways of reading keep the keys in the order of the reply.
      for (const auto& [key, value] : x.configuration) s += key + "=" + std::to_string(value) + ";";
    }
    return s;
  };
  struct Case {
    const char* body;
    const char* error;  // "" when it reads, into `record`
    const char* record = "";
  };
  // In the second row the refused message is replaced by "ok", so only the bad status is left to
  // report. In the third nothing replaces it, and the message is named because its key came first.
  // In the first row status 1 is refused, then "Running" replaces it and the record begins with
  // Running's number, which is also 1.
  const Case cases[] = {
      // A later value of a record's key replaces a refused one; of refused members the one whose
      // key came first is named.
      {R"({"status":1,"message":"a","status":"Running"})", "", "1|a|0|0.000000"},
      {R"({"message":1,"status":"Bad","message":"ok"})", "JSON string, Bad, is not convertible to FujitsuDA4ClientJobStatusEnum"},
      {R"({"message":1,"status":"Bad"})", "std::basic_string<char> is not constructible from JSON integer"},
      // Inside configuration the first of repeated keys stays and a later value is not read.
      {R"({"qubo_solution":{"solutions":[{"configuration":{"1":null,"0":true,"1":"x","0":[{}]}}]}})", "",
       "0||0|0.000000|s0.000000,0:1=0;0=1;"},
      {R"({"qubo_solution":{"solutions":[{"configuration":{"0":"x","0":true}}]}})", "bool is not constructible from JSON string"},
      // A repeated configuration member is a repeated key of its solution: the last one stays.
      {R"({"qubo_solution":{"solutions":[{"configuration":{"0":2},"frequency":2,"configuration":{"1":1}}]}})", "",
       "0||0|0.000000|s0.000000,2:1=1;"},
      // Nesting: a refusal deep in a value that a later key replaces is forgiven; an array's first
      // refused element is named.
      {R"({"qubo_solution":{"solutions":[{"frequency":"x"}]},"qubo_solution":{"result_status":true,"progress":[2]}})", "",
       "0||1|0.000000|p2.000000,0.000000"},
      {R"({"qubo_solution":{"progress":[{"energy":"e"},"x"],"solutions":7}})", "double is not constructible from JSON string"},
      {R"({"qubo_solution":{"timing":{"solve_time":1,"solve_time":"2.5"}}})", "", "0||0|2.500000"},
      {R"({"qubo_solution":{"timing":{"solve_time":[]}}})", "bad optional access"},
      // An unknown member is never read, whatever it holds.
      {R"({"x":{"configuration":{"0":"y"}},"qubo_solution":{"other":[1,{"a":null}]},"message":"m"})", "", "0|m|0|0.000000"},
      // A refusal waits for the end of the text: text that is no JSON reports the parse error.
      {R"({"status":1,"message":)", "read JSON error: incomplete JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Q document;
    // The reference path parses the whole text first. Its parser keeps the first of repeated keys
    // inside members named configuration and the last elsewhere, the same split that the one-pass
    // reader has to make while reading.
    const std::string document_error =
        ErrorOf([&] { ReadFujitsuDA4Reply(ParseJsonFirstDuplicateWins(c.body, {"configuration"}), document); });
    Q one_pass;
    const std::string error = *c.error == '\0' ? "no error" : c.error;
    // Both readers must give the very same error text, not merely fail together, since the text
    // tells which of several refused members was chosen.
    EXPECT_EQ(ErrorOf([&] { one_pass = ParseFujitsuDA4Reply<Q>(c.body); }), error);
    EXPECT_EQ(document_error, error);
    // Records are compared only when reading succeeds. After an error the one-pass record was
    // never assigned, so its content says nothing.
    if (*c.error == '\0') {
      EXPECT_EQ(describe(one_pass), c.record);
      EXPECT_EQ(describe(document), c.record);
    }
  }
}

TEST(FujitsuDAReplyTest, TimingTexts) {
  struct Case {
    const char* text;
    double value;
  };
  // The longest number at the start of the text is taken and the rest is ignored: "12ms" gives 12,
  // and "-0.5e1x" gives -5. A leading space or plus sign is not skipped, so those texts give 0, as
  // does a number too large for a double.
  const Case cases[] = {{"812.5", 812.5}, {"7e2", 700}, {"12ms", 12}, {"", 0}, {"abc", 0}, {"+5", 0},
                        {" 5", 0},        {"-3", -3},   {"1e999", 0}, {"-0.5e1x", -5}};
  for (const Case& c : cases) EXPECT_EQ(ReadTimingText(c.text), c.value) << c.text;
  // The words for infinity and NaN are accepted as numbers, so a time can be non-finite. Code that
  // prints or computes with it has to allow for that.
  EXPECT_TRUE(std::isinf(ReadTimingText("inf")));
  EXPECT_TRUE(std::isnan(ReadTimingText("nan")));
}

TEST(FujitsuDAReplyTest, OtherBodies) {
  EXPECT_EQ(ParseFujitsuDA4Reply<FujitsuDA4ClientJobID>(R"({"job_id":"a"})").job_id, "a");
  EXPECT_EQ(ParseFujitsuDA4Reply<FujitsuDA4ClientJobID>(R"({})").job_id, "");
  // A job id may come as an object member or as a bare JSON string. A missing member gives an
  // empty id and no error, while a number is refused.
  EXPECT_EQ(ParseFujitsuDA4Reply<FujitsuDA4ClientJobID>(R"("bare")").job_id, "bare");
  EXPECT_EQ(ReadError<FujitsuDA4ClientJobID>("7"), "tessra::FujitsuDA4ClientJobID is not constructible from JSON integer");

  // Entries may be objects or bare texts, and a bare text fills the message member. The unknown
  // member is skipped.
  const auto m = ParseFujitsuDA4Reply<FujitsuDA4ClientMessage>(
      R"({"message":[{"message":"Exceed","method":"POST","time":"t","detail":"d","other":0},"second"]})");
  ASSERT_EQ(m.message.size(), 2u);
  EXPECT_EQ(m.message[0].time, "t");
  EXPECT_EQ(m.message[1].message, "second");
  EXPECT_TRUE(ParseFujitsuDA4Reply<FujitsuDA4ClientMessage>(R"({"message":[]})").message.empty());

  const auto e = ParseFujitsuDA4Reply<FujitsuDA4ClientCommonError>(R"({"error":{"code":404}})");
  EXPECT_EQ(e.error.code, 404);
  EXPECT_TRUE(e.error.title.empty() && e.error.message.empty());
  // A bare number in place of the error object is read as its code, cut to an integer, so 7.9
  // gives 7. A bare text there is refused, as the health check test shows.
  EXPECT_EQ(ParseFujitsuDA4Reply<FujitsuDA4ClientCommonError>(R"({"error":7.9})").error.code, 7);

  const auto list = ParseFujitsuDA4Reply<FujitsuDA4ClientJobStatusList>(
      R"({"job_status_list":[{"job_id":"a","start_time":"s"},{"job_id":"b","job_status":"Running"}]})");
  ASSERT_EQ(list.job_status_list.size(), 2u);
  EXPECT_EQ(list.job_status_list[0].job_status, FujitsuDA4ClientJobStatusEnum::Done);  // absent: Done
  EXPECT_EQ(list.job_status_list[1].job_status, FujitsuDA4ClientJobStatusEnum::Running);
  // An absent list, an empty one and an object with only unknown members all read as no jobs. A
  // top-level array is not taken as the list itself, and the check below requires an error for it.
  for (const char* empty : {"{}", R"({"job_status_list":[]})", R"({"other":1})"})
    EXPECT_TRUE(ParseFujitsuDA4Reply<FujitsuDA4ClientJobStatusList>(empty).job_status_list.empty()) << empty;
  EXPECT_EQ(ReadError<FujitsuDA4ClientJobStatusList>("[]"),
            "tessra::FujitsuDA4ClientJobStatusList is not constructible from JSON array");
}

TEST(FujitsuDAReplyTest, JobEntryText) {
  // The quotation mark in the id checks that the text is properly escaped and not just pasted
  // between quotes.
  FujitsuDA4ClientJobStatusInfo job{"j\"1", FujitsuDA4ClientJobStatusEnum::Canceled, "2026-05-01T10:00:00+0000"};
  EXPECT_EQ(FujitsuDA4JobStatusInfoText(job),
            R"({"job_id":"j\"1","job_status":"Canceled","start_time":"2026-05-01T10:00:00+0000"})");
  // A number outside the named states prints as an empty text and does not throw, so an entry can
  // be shown even with an unexpected state.
  job.job_status = static_cast<FujitsuDA4ClientJobStatusEnum>(9);
  EXPECT_EQ(FujitsuDA4JobStatusInfoText(job), R"({"job_id":"j\"1","job_status":"","start_time":"2026-05-01T10:00:00+0000"})");
}

TEST(FujitsuDAReplyTest, CancelReply) {
  EXPECT_EQ(ParseFujitsuDA4Reply<FujitsuDA4ClientJobStatus>(R"({"status":"Canceled","x":1})").status,
            FujitsuDA4ClientJobStatusEnum::Canceled);
  EXPECT_EQ(ParseFujitsuDA4Reply<FujitsuDA4ClientJobStatus>("{}").status, FujitsuDA4ClientJobStatusEnum::Done);
  EXPECT_EQ(ReadError<FujitsuDA4ClientJobStatus>(R"({"status":"canceled"})"),
            "JSON string, canceled, is not convertible to FujitsuDA4ClientJobStatusEnum");
  // Unlike a job id, a cancel reply has no bare-text form, even when the text is a valid state
  // name.
  EXPECT_EQ(ReadError<FujitsuDA4ClientJobStatus>(R"("Canceled")"),
            "tessra::FujitsuDA4ClientJobStatus is not constructible from JSON string");
}

TEST(FujitsuDAReplyTest, HealthCheckReply) {
  struct Case {
    const char* reply;
    std::optional<FujitsuDA4ClientCommonError::Error> error;  // none: no record
  };
  using E = FujitsuDA4ClientCommonError::Error;
  // A blank text and an empty object mean that there is no error record. Anything else that parses
  // gives one, with default members if it holds no "error". An array is tolerated here, although
  // reading it directly as a common error would throw.
  const Case cases[] = {
      {"", std::nullopt},
      {" \r\n\t", std::nullopt},
      {"{}", std::nullopt},
      {" { } ", std::nullopt},
      {R"({"error":{"code":503,"title":"Unavailable","message":"down"}})", E{503, "Unavailable", "down"}},
      {R"({"error":{"code":7}})", E{7, "", ""}},
      {R"({"status":"ok"})", E{}},  // a non-empty object: a record, whatever it holds
      {"[1]", E{}},                 // no object: the members keep their defaults
      {"true", E{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto read = ReadFujitsuDA4HealthCheckReply(c.reply);
    // This has to be an assertion that stops the test, because the lines below dereference the
    // optional. Rows that expect no record then leave through the continue.
    ASSERT_EQ(read.has_value(), c.error.has_value());
    if (!read) continue;
    EXPECT_EQ(read->error.code, c.error->code);
    EXPECT_EQ(read->error.title, c.error->title);
    EXPECT_EQ(read->error.message, c.error->message);
  }
  // A reply that is not JSON throws; it is not taken as "no record". A plain "OK" is therefore an
  // error to the caller, while an empty reply is not.
  EXPECT_EQ(ErrorOf([] { ReadFujitsuDA4HealthCheckReply("OK"); }), "read JSON error: syntax error");
  EXPECT_EQ(ErrorOf([] { ReadFujitsuDA4HealthCheckReply(R"({"error":"down"})"); }),
            "tessra::FujitsuDA4ClientCommonError::Error is not constructible from JSON string");
}

TEST(FujitsuDAReplyTest, TextForms) {
  const auto r = ParseFujitsuDA4Reply<FujitsuDA4ClientQuboResponse>(
      R"({"status":"Deleted","message":"fine","qubo_solution":{"result_status":true,)"
      R"("timing":{"solve_time":"812.5","total_elapsed_time":"nan"},"progress":[{"energy":-1,"time":0.25}],)"
      R"("solutions":[{"energy":-1,"penalty_energy":0.5,"frequency":2,"configuration":{"3":true,"1":false}}]}})");
  const auto& q = r.qubo_solution;
  // The reply left out penalty_energy, so it prints as its default 0.0. The integers of the reply
  // print as -1.0 because the members are doubles.
  const std::string progress = R"({"energy":-1.0,"penalty_energy":0.0,"time":0.25})";
  const std::string timing = R"({"solve_time":812.5,"total_elapsed_time":null})";  // nan is no JSON number
  const std::string solution =
      R"({"energy":-1.0,"penalty_energy":0.5,"frequency":2,"configuration":{"3":true,"1":false}})";
  // The text has its own fixed key order, with progress first and timing last, whatever order the
  // reply used. The same piece is used again inside the expected text of the whole result.
  const std::string list =
      R"({"progress":[)" + progress + R"(],"result_status":true,"solutions":[)" + solution + R"(],"timing":)" + timing + "}";
  struct Case {
    const char* name;
    boost::json::object object;
    std::string text;
  };
  FujitsuDA4ClientCommonError error;
  error.error = {404, "Not Found", "job \"j\" not found"};
  // The result row is built from a copy of the response, since q refers into r and is used again
  // below. The 12.5 passed with it appears nowhere in the expected text, so a result prints
  // exactly as the response it holds.
  const Case cases[] = {
      {"progress", ToJsonObject(q.progress[0]), progress},
      {"timing", ToJsonObject(q.timing), timing},
      {"solution", ToJsonObject(q.solutions[0]), solution},
      {"solution list", ToJsonObject(q), list},
      {"result", ToJsonObject(FujitsuDA4ClientResult(FujitsuDA4ClientQuboResponse(r), 12.5)),
       R"({"qubo_solution":)" + list + R"(,"status":"Deleted","message":"fine"})"},
      {"empty result", ToJsonObject(FujitsuDA4ClientQuboResponse{}),
       R"({"qubo_solution":{"progress":[],"result_status":false,"solutions":[],"timing":)"
       R"({"solve_time":0.0,"total_elapsed_time":0.0}},"status":"Done","message":""})"},
      {"job", ToJsonObject(FujitsuDA4ClientJobStatusInfo{"j", FujitsuDA4ClientJobStatusEnum::Running, "s"}),
       R"({"job_id":"j","job_status":"Running","start_time":"s"})"},
      {"error", ToJsonObject(error.error), R"({"code":404,"title":"Not Found","message":"job \"j\" not found"})"},
      {"common error", ToJsonObject(error),
       R"({"error":{"code":404,"title":"Not Found","message":"job \"j\" not found"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonTextForm(c.object, ""), c.text) << c.name;
  // An empty format gives compact text on one line; "p" gives the indented form, with four spaces
  // a level.
  EXPECT_EQ(JsonTextForm(ToJsonObject(q.timing), "p"),
            "{\n    \"solve_time\": 812.5,\n    \"total_elapsed_time\": null\n}");
}

// ---- endpoint, paths and the status callback ----

TEST(FujitsuDAClientTest, EndpointAndPaths) {
  // A relay token is the marker followed by 32 characters. The table also tries one character more
  // and one less, and both must fall back to the vendor endpoint, so the length is part of the
  // test.
  const std::string relay_token = std::string(kFujitsuDARelayTokenMarker) + std::string(32, 'x');
  struct Case {
    const char* name;
    bool v3c;
    std::string token, url;
    std::optional<std::string> type_id;
    std::string endpoint, submit, health;
  };
  const std::string vendor(kFujitsuDAVendorUrl), relay(kFujitsuDARelayUrl);
  // A given url wins over the choice made by the token. A non-empty type id replaces the version
  // part of the path for both clients, while an empty one counts as none. Without a type id the
  // health check stays under /v1, whichever version the submit path uses. In the last row the type
  // id leaves the endpoint alone, since switching the url is the work of SetTypeId.
  const Case cases[] = {
      {"vendor", false, "", "", std::nullopt, vendor, "/v4/async/qubo/solve", "/v1/healthcheck"},
      {"relay token", false, relay_token, "", std::nullopt, relay, "/v4/async/qubo/solve", "/v1/healthcheck"},
      {"one character more", false, relay_token + "x", "", std::nullopt, vendor, "/v4/async/qubo/solve", "/v1/healthcheck"},
      {"one character less", false, relay_token.substr(1), "", std::nullopt, vendor, "/v4/async/qubo/solve", "/v1/healthcheck"},
      {"url wins", false, relay_token, "http://127.0.0.1:1/x", "T", "http://127.0.0.1:1/x", "/v1/T/async/qubo/solve",
       "/v1/T/healthcheck"},
      {"empty type id", false, "", "", "", vendor, "/v4/async/qubo/solve", "/v1/healthcheck"},
      {"v3c", true, "", "", std::nullopt, vendor, "/v3c/async/qubo/solve", "/v1/healthcheck"},
      {"type id escaped", true, "", "", "a/b c", vendor, "/v1/a%2Fb%20c/async/qubo/solve", "/v1/a%2Fb%20c/healthcheck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FujitsuDA4Client> client;
    // Both kinds are held by the base pointer, so the calls below also prove that the v3c path
    // survives use through the base class.
    if (c.v3c)
      client = std::make_unique<FujitsuDA3cClient>(c.token, c.type_id, c.url, std::nullopt);
    else
      client = std::make_unique<FujitsuDA4Client>(c.token, c.type_id, c.url, std::nullopt);
    // The endpoint is settled here and not when the url is stored: the client may hold an empty
    // url, and the connection still names a real endpoint.
    const FujitsuDA4Connection k = client->Connection();
    EXPECT_EQ(k.endpoint, c.endpoint);
    EXPECT_EQ(k.RequestPath("/async/qubo/solve"), c.submit);
    EXPECT_EQ(k.HealthCheckPath(), c.health);
  }
  // Letters, digits and the marks - _ . ~ stay as they are. In the next line the slash, question
  // mark, hash and percent sign are escaped, so an id such as "../x?y" stays one path segment and
  // cannot change the path or start a query.
  EXPECT_EQ(EncodePathSegment("job-1_A.b~9"), "job-1_A.b~9");
  EXPECT_EQ(EncodePathSegment("../x?y#%"), "..%2Fx%3Fy%23%25");
}

TEST(FujitsuDAClientTest, TypeIdSwitchesTheVendorUrl) {
  FujitsuDA4Client client;
  const std::string da(kFujitsuDAVendorUrl), dai(kFujitsuDAVendorTypeIdUrl);
  struct Step {
    std::string url_before;
    std::optional<std::string> type_id;
    std::string url_after;
  };
  // SetTypeId swaps the url only when it is exactly one of the two vendor addresses: setting an id
  // goes from the first to the second, and clearing it goes back. An empty url or a custom address
  // is left untouched.
  const Step steps[] = {{da, "T", dai}, {dai, std::nullopt, da}, {dai, "", da}, {dai, "U", dai},
                        {da, "", da},   {"", "T", ""},           {"http://other/da", "T", "http://other/da"}};
  for (const Step& s : steps) {
    client.url = s.url_before;
    client.SetTypeId(s.type_id);
    EXPECT_EQ(client.url, s.url_after) << s.url_before;
    // The id is stored as it was given, so an empty text stays an empty text and does not turn
    // into "unset", although both choose the same url.
    EXPECT_EQ(client.type_id, s.type_id);
  }
  // The validated setter refuses an empty url, while the plain assignments in the loop do not. The
  // url checked afterwards is the one from the last step, which shows that a refused value leaves
  // the old one in place.
  EXPECT_EQ(ErrorOf([&] { SetValidatedProperty(client.url_property, std::string()); }), "url is empty");
  EXPECT_EQ(client.url, "http://other/da");
}

TEST(FujitsuDAClientTest, StatusCallback) {
  // The limit is recognised by this text alone, at the start of the first message entry. A longer
  // message still matches; a shorter one, or the same text in the second entry, does not.
  const std::string limit = "Exceed limit of number of request";
  struct Case {
    const char* name;
    int status;
    bool ignore_limit;
    std::string body;
    const char* outcome;  // "retry", "limit: {text}" or the error text
  };
  // A 429 that is not the limit asks for another try. A 400 takes its detail from the first
  // message entry, then from the error member, and otherwise leaves it empty. The other statuses
  // read the error member only. A body of the wrong form raises its own parse error, which then
  // hides the status and path.
  const Case cases[] = {
      {"limit", 429, false, R"({"message":[{"message":")" + limit + R"(","time":"t1"}]})",
       "limit: POST /p failed: 429: Too Many Requests, Exceed limit of number of request"},
      {"limit, longer", 429, false, R"({"message":[{"message":")" + limit + R"(s now"}]})",
       "limit: POST /p failed: 429: Too Many Requests, Exceed limit of number of requests now"},
      {"shorter beginning", 429, false, R"({"message":[{"message":"Exceed limit"}]})", "retry"},
      {"limit in the second entry", 429, false, R"({"message":[{"message":"x"},{"message":")" + limit + R"("}]})", "retry"},
      {"empty list", 429, false, R"({"message":[]})", "retry"},
      {"limit test off", 429, true, R"({"message":[{"message":")" + limit + R"("}]})", "retry"},
      {"429 not JSON", 429, false, "busy", "read JSON error: syntax error"},
      {"400 message list", 400, true, R"({"message":[{"message":"bad term"}],"error":{"message":"e"}})",
       "POST /p failed: 400: Bad Request, bad term"},
      {"400 empty list", 400, true, R"({"message":[],"error":{"message":"e"}})", "POST /p failed: 400: Bad Request, e"},
      {"400 without error", 400, true, R"({"message":[]})", "POST /p failed: 400: Bad Request, "},
      {"400 not an object", 400, true, "[1]", "bad optional access"},
      {"404", 404, true, R"({"error":{"code":404,"message":"no job"}})", "POST /p failed: 404: Not Found, no job"},
      {"502 HTML", 502, true, "<html>bad gateway</html>", "read JSON error: syntax error"},
      {"500 array", 500, true, "[]", "tessra::FujitsuDA4ClientCommonError is not constructible from JSON array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The method and path are fixed when the handler is made and serve only to build the error
    // text, so a handler belongs to one request.
    const StatusHandler handler = FujitsuDA4Client::GetThrowErrorFunc("POST", "/p", c.ignore_limit);
    std::string outcome;
    try {
      // A false return asks for a retry and a true one accepts the reply. No row expects "answer",
      // so a handler that accepted any of these failures would be caught.
      outcome = handler(c.status, ReasonPhrase(c.status), c.body) ? "answer" : "retry";
    } catch (const FujitsuDA4Client::ExceedNumRequestsError& e) {
      // The prefix records that the limit's own exception type was thrown; its text alone could
      // not be told from an ordinary error.
      outcome = std::string("limit: ") + e.what();
      EXPECT_EQ(e.service_message.message.substr(0, limit.size()), limit);
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// ---- decoding ----

TEST(FujitsuDADecodeTest, RowsAndTimes) {
  FujitsuDA4ClientResult r;
  auto& q = r.qubo_solution;
  q.timing.solve_time = 812.5;
  // The entries are energy, penalty energy and time in seconds. Their energies, -3 and -1, are
  // what the solutions below are matched against.
  q.progress = {{-3, 0, 0.1}, {-1, 0.5, 0.25}};
  // The first solution matches energy -1 at 0.25 s and gets 250 ms. The second, -2, matches
  // nothing and keeps 250. The third is off from -3 by 5e-11, which is within the tolerance, and
  // gets 100. The order of the solutions therefore affects their times.
  q.solutions = {{-1, 0.5, 1, {{"0", true}, {"2", false}, {"7", true}}},
                 {-2, 0, 1, {{"1a", true}}},
                 {-3 + 5e-11, 0, 1, {}}};
  const DecodedSolve d = DecodeFujitsuDA4Result(r, 3);
  ASSERT_EQ(d.rows.size(), 3u);
  EXPECT_EQ(d.rows[0][0], 1.0);
  // Variable 1 has no key in the first configuration, so its place holds NaN and not 0: a missing
  // value stays distinct from false. Key "7" lies beyond the three variables and is dropped
  // without an error.
  EXPECT_TRUE(std::isnan(d.rows[0][1]));
  EXPECT_EQ(d.rows[0][2], 0.0);
  EXPECT_EQ(d.rows[1][1], 1.0);  // characters after the digits are ignored
  // A matched time carries over to the next solution without a match.
  EXPECT_EQ(d.solution_times, (std::vector<double>{250.0, 250.0, 100.0}));

  // With no progress entries there is nothing to match, so each solution gets the total solve time
  // unchanged, already in milliseconds.
  q.progress.clear();
  EXPECT_EQ(DecodeFujitsuDA4Result(r, 3).solution_times, (std::vector<double>{812.5, 812.5, 812.5}));
  // A key must start with a digit, so the empty text, a sign and a leading space are all invalid.
  // Twenty nines are digits but exceed the largest 64-bit value, about 1.8e19, and get a message
  // of their own. This differs from an index that is merely beyond the variable count, which is
  // ignored.
  for (const auto& [key, error] : std::vector<std::pair<std::string, std::string>>{
           {"", "invalid variable index: "},
           {"-1", "invalid variable index: -1"},
           {" 1", "invalid variable index:  1"},
           {std::string(20, '9'), "variable index out of range: 99999999999999999999"}}) {
    q.solutions = {{0, 0, 1, {{key, true}}}};
    EXPECT_EQ(ErrorOf([&] { DecodeFujitsuDA4Result(r, 3); }), error);
  }
}

TEST(FujitsuDAClientTest, DegreesFollowTheInequalitySwitch) {
  FujitsuDA4Client client;
  const auto d = client.Degrees();
  EXPECT_EQ(d.objective, (DegreeRow{Degree::Quadratic, Degree::Zero, Degree::Zero, Degree::Zero}));
  // An all-default row means that no equality is taken natively; equalities reach the service as
  // penalties or as one-hot groups.
  EXPECT_EQ(d.equality_constraints, DegreeRow{});
  EXPECT_EQ(d.inequality_constraints, (DegreeRow{Degree::Linear, Degree::Zero, Degree::Zero, Degree::Zero}));
  // The degrees are worked out from the switch at each call, so they have to be asked for again
  // after a change. The row fetched earlier still describes the old setting.
  client.set_inequalities = false;
  EXPECT_EQ(client.Degrees().inequality_constraints, DegreeRow{});
}

}  // namespace
}  // namespace tessra
