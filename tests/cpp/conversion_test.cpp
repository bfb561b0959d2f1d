// The polynomial conversions of model conversion: enums and their names, acceptable degrees'
// text, integer and real encodings, Ising/binary mappings, quadratization and substitution.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "model_test_support.hpp"
#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/poly/conversion.hpp"
#include "tessra/runtime/settings.hpp"

namespace tessra {
namespace {

using namespace tessra::testing;
using IEM = IntegerEncodingMethod;
using REM = RealEncodingMethod;

// ---- enums ----

TEST(ConversionEnumTest, NamesParseCaseBlindAndExactLength) {
  // Each text goes to all three parsers, and nullopt marks the ones that must refuse it. One
  // spelling can be valid for several enums: "linear" names both an integer encoding and a degree,
  // so the parser called decides the meaning.
  struct Case {
    const char* text;
    std::optional<IEM> integer;
    std::optional<REM> real;
    std::optional<Degree> degree;
  };
  const Case cases[] = {
      {"BINARY", IEM::Binary, std::nullopt, std::nullopt},
      {"binary", IEM::Binary, std::nullopt, std::nullopt},
      {" Binary", std::nullopt, std::nullopt, std::nullopt},
      {"Binary ", std::nullopt, std::nullopt, std::nullopt},
      {"Random16", std::nullopt, REM::Random16, std::nullopt},
      {"Random64", std::nullopt, std::nullopt, std::nullopt},
      {"16", std::nullopt, std::nullopt, std::nullopt},
      {"linear", IEM::Linear, std::nullopt, Degree::Linear},
      {"QUADRATIC", std::nullopt, std::nullopt, Degree::Quadratic},
      {"highorder", std::nullopt, std::nullopt, Degree::HighOrder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIntegerEncodingMethodName(c.text), c.integer);
    EXPECT_EQ(ParseRealEncodingMethodName(c.text), c.real);
    EXPECT_EQ(ParseDegreeName(c.text), c.degree);
  }
  // The numeric value carries the layout that the real encoding tests below rely on: the low byte
  // is the number of variables and the higher bits pick the weighting. Random32 is 0x100 + 32 =
  // 288.
  EXPECT_EQ(static_cast<std::uint32_t>(RealEncodingMethodFromString("random32")), 288u);
  EXPECT_EQ(QuadratizationMethodFromString("ishikawaKZFD"), QuadratizationMethod::IshikawaKZFD);
  // FAIL() leaves the test if nothing is thrown, so the message check in the handler cannot be
  // skipped silently. The message repeats the text in the caller's own spelling.
  try {
    QuadratizationMethodFromString("SUBSTITUTION");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "conversion from string SUBSTITUTION to enum type QuadratizationMethod failed");
  }
  // The FromString functions are as strict about spaces as the Parse functions, but they report a
  // mismatch by throwing instead of returning nullopt.
  EXPECT_THROW(IntegerEncodingMethodFromString("Unary "), std::invalid_argument);
  // The overloads take either a name or a value that is already an enum, and the latter passes
  // through unchanged.
  EXPECT_EQ(ToQuadratizationMethod(std::string("substitute")), QuadratizationMethod::Substitute);
  EXPECT_EQ(ToQuadratizationMethod(QuadratizationMethod::IshikawaKZFD), QuadratizationMethod::IshikawaKZFD);
}

TEST(ConversionEnumTest, TextForms) {
  EXPECT_EQ(fmt::format("{}", Degree::Quadratic), "Quadratic");
  EXPECT_EQ(fmt::format("{:r}", REM::Random8), "RealEncodingMethod.Random8");
  EXPECT_EQ(fmt::format("{:r}", IEM::Default), "IntegerEncodingMethod.Default");
  // A value outside the enum has an empty name and does not throw. The "r" form still writes the
  // type prefix, which leaves "Degree." with nothing after the dot.
  EXPECT_EQ(fmt::format("{}", static_cast<Degree>(7)), "");
  EXPECT_EQ(fmt::format("{:r}", static_cast<Degree>(7)), "Degree.");
  // fmt::runtime moves the check of the format string to run time. As a plain literal, the bad
  // specifier could be rejected by the compiler and the exception could not be observed.
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:l}"), Degree::Zero), fmt::format_error);
}

TEST(AcceptableDegreesTest, TextForms) {
  AcceptableDegrees d;
  EXPECT_EQ(fmt::format("{}", d),
            "{\"objective\": {Binary: Zero, Ising: Zero, Integer: Zero, Real: Zero}, \"equality_constraints\": "
            "{Binary: Zero, Ising: Zero, Integer: Zero, Real: Zero}, \"inequality_constraints\": {Binary: Zero, "
            "Ising: Zero, Integer: Zero, Real: Zero}}");
  // The array is indexed by variable type, with Binary at 0, so this one assignment changes just
  // the first entry of the first group.
  d.objective[0] = Degree::Quadratic;
  const std::string repr = fmt::format("{:r}", d);
  const std::string head =
      "AcceptableDegrees({\"objective\": {VariableType.Binary: Degree.Quadratic, VariableType.Ising: Degree.Zero, "
      "VariableType.Integer: Degree.Zero, VariableType.Real: Degree.Zero}, \"equality_constraints\": {";
  // Comparing only the head and the closing brackets is enough here, because the full layout was
  // already pinned above with the plain form.
  EXPECT_EQ(repr.substr(0, head.size()), head);
  EXPECT_EQ(repr.substr(repr.size() - 3), "}})");
  // 73 is the length of the objective group up to and including its closing brace. Adjust it if
  // the expected text changes length.
  EXPECT_EQ(fmt::format("{}", d).substr(0, 73), "{\"objective\": {Binary: Quadratic, Ising: Zero, Integer: Zero, Real: Zero}");
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), d), fmt::format_error);
}

// ---- integer encoding ----

// Constant and coefficients (in variable order) of an encoding over consecutive new variables.
std::pair<double, std::vector<double>> EncodingOf(const Poly& e, IndexType first) {
  // The constant starts at 0 because an encoding whose lower bound is 0 need not hold a constant
  // term at all.
  double constant = 0.0;
  std::vector<double> c;
  for (const auto& [k, v] : e) {
    if (k.empty()) {
      constant = v;
      continue;
    }
    // Apart from the constant, an encoding must be linear, with one variable per term. This is
    // EXPECT and not ASSERT because the fatal form returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(k.size(), 1u);
    // The position counts from the first new variable, so first must be the lowest index in the
    // encoding. Growing on demand accepts terms in any order, and a variable without a term below
    // the highest one shows up as a coefficient of 0.
    const std::size_t at = k[0] - first;
    if (c.size() <= at) c.resize(at + 1);
    c[at] = v;
  }
  return {constant, c};
}

// The Default rows show the choice between Linear and Binary: fewer variables win, and a tie goes
// to Linear. Width 7 needs 3 Binary variables (1, 2, 4) against 4 Linear ones, so Binary is used.
// Width 8 needs 4 either way, so the result is Linear's 1, 2, 3, 2.
TEST(IntegerEncodingTest, Coefficients) {
  struct Case {
    double lower, upper;
    IEM method;
    double constant;
    std::vector<double> coefficients;
  };
  // Linear and Binary take their series while it fits the width upper - lower, then add the
  // remainder as a last coefficient. For width 10, Binary takes 1 + 2 + 4 = 7 and adds 3. For
  // width 11, Linear takes 1 + 2 + 3 + 4 = 10 and adds 1. Without a remainder no extra variable is
  // made, as with Linear for width 10.
  const Case cases[] = {
      {0, 10, IEM::Unary, 0, std::vector<double>(10, 1.0)},
      {0, 10, IEM::Linear, 0, {1, 2, 3, 4}},
      {0, 10, IEM::Binary, 0, {1, 2, 4, 3}},
      {0, 10, IEM::Default, 0, {1, 2, 3, 4}},
      {-3, 4, IEM::Default, -3, {1, 2, 4}},
      {1, 3, IEM::Default, 1, {1, 1}},
      {0, 16, IEM::Binary, 0, {1, 2, 4, 8, 1}},
      {0, 11, IEM::Linear, 0, {1, 2, 3, 4, 1}},
      {0, 7, IEM::Default, 0, {1, 2, 4}},
      {0, 8, IEM::Default, 0, {1, 2, 3, 2}},
      {0, 1, IEM::Unary, 0, {1}},
      {0, 1, IEM::Linear, 0, {1}},
      {0, 1, IEM::Binary, 0, {1}},
      {5, 5, IEM::Binary, 5, {}},
      {0, 0, IEM::Unary, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("[{}, {}] {}", c.lower, c.upper, c.method));
    auto a = MakeAllocator(0);
    const Poly e = detail::EncodeInteger(c.lower, c.upper, c.method, a);
    // Reading the allocator catches variables that were issued but do not appear in the
    // polynomial. With equal bounds none may be issued.
    EXPECT_EQ(a->VariableCount(), c.coefficients.size());
    // The range [0, 0] gives the empty polynomial, while [5, 5] still holds its constant term 5.
    EXPECT_EQ(e.empty(), c.coefficients.empty() && c.constant == 0);
    const auto [constant, coefficients] = EncodingOf(e, 0);
    EXPECT_EQ(constant, c.constant);
    EXPECT_EQ(coefficients, c.coefficients);
  }
}

// Every method reaches exactly the whole numbers L..U: the subset sums of the coefficients.
TEST(IntegerEncodingTest, ReachesExactlyTheRange) {
  for (IEM method : {IEM::Unary, IEM::Linear, IEM::Binary, IEM::Default}) {
    for (std::int64_t d = 0; d <= 300; ++d) {
      // The lower bound cycles through -3 to 3, so negative, zero and positive offsets are covered
      // along with the widths.
      const double lower = static_cast<double>(d % 7) - 3.0;
      auto a = MakeAllocator(0);
      const Poly e = detail::EncodeInteger(lower, lower + static_cast<double>(d), method, a);
      const auto [constant, coefficients] = EncodingOf(e, 0);
      ASSERT_EQ(constant, lower);
      // reach[s] tells whether some subset of the coefficients seen so far adds up to s. Only the
      // empty subset, with sum 0, is reachable at the start.
      std::vector<char> reach(static_cast<std::size_t>(d) + 1, 0);
      reach[0] = 1;
      double total = 0;
      for (double c : coefficients) {
        ASSERT_GT(c, 0);
        ASSERT_EQ(c, std::floor(c));
        total += c;
        // Going downwards uses each coefficient at most once. Going upwards, a single coefficient
        // 1 would mark 1, then 2 from it, and so on to d. With coefficients 1 and 2, the reachable
        // set grows from {0} to {0, 1} and then to {0, 1, 2, 3}.
        for (std::int64_t s = d; s >= static_cast<std::int64_t>(c); --s)
          if (reach[static_cast<std::size_t>(s - static_cast<std::int64_t>(c))]) reach[static_cast<std::size_t>(s)] = 1;
      }
      // The reach table ends at d and cannot show sums beyond it. As the coefficients are
      // positive, a total of exactly d is what proves that no assignment exceeds the upper bound.
      ASSERT_EQ(total, static_cast<double>(d)) << "method " << EnumName(method) << " d " << d;
      ASSERT_TRUE(std::all_of(reach.begin(), reach.end(), [](char r) { return r != 0; }))
          << "method " << EnumName(method) << " d " << d;
    }
  }
}

TEST(IntegerEncodingTest, LimitsAndCounts) {
  // These powers of two are exact in a double, so the limits are tested at the precise boundary
  // and not near it.
  const double two32 = 4294967296.0, two63 = 9223372036854775808.0, two64 = 18446744073709551616.0;
  auto a = MakeAllocator(0);
  try {
    detail::EncodeInteger(0, two32, IEM::Unary, a);
    FAIL();
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(),
                 "Integer encoding by Unary requires 4294967296 binary variables, which exceeds the maximum number "
                 "4294967295. Give IntegerEncodingMethod.Binary, or narrow the bounds of the variable");
  }
  // The limit is checked before any variable is issued, so a refused encoding leaves the allocator
  // untouched.
  EXPECT_EQ(a->VariableCount(), 0u);
  try {
    detail::EncodeInteger(0, two64, IEM::Binary, a);
    FAIL();
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(),
                 "The range 18446744073709551616 of the integer variable is too wide to encode. Narrow its bounds so "
                 "that the difference is less than 18446744073709551616");
  }
  // Linear needs 4294967296 variables here, one more than the maximum. The first 2^32 - 1 whole
  // numbers add up to 2^63 - 2^31, which falls short of 2^63, so a remainder variable is needed as
  // well.
  EXPECT_THROW(detail::EncodeInteger(0, two63, IEM::Linear, a), std::overflow_error);
  // The powers 2^0 to 2^31 add up to 2^32 - 1, and the remainder 1 takes the 33rd variable.
  EXPECT_EQ(IntegerEncodingVariableCount(0, two32, IEM::Binary), 33u);
  EXPECT_EQ(IntegerEncodingVariableCount(0, two63, IEM::Linear), 4294967296u);
  // Counting needs a concrete method. Default is a choice between methods and has to be resolved
  // before this call.
  EXPECT_THROW(IntegerEncodingVariableCount(0, 4, IEM::Default), std::logic_error);
  const Poly e = detail::EncodeInteger(0, two63, IEM::Default, a);
  // Default settles on Binary, since Linear would need 2^32 variables. The count of 64 also shows
  // that the earlier refusals on this allocator issued nothing.
  EXPECT_EQ(a->VariableCount(), 64u);
  const auto [constant, c] = EncodingOf(e, 0);
  EXPECT_EQ(c.front(), 1.0);
  // The 63 powers 2^0 to 2^62 add up to 2^63 - 1, which leaves the final coefficient 1. That sum
  // has no exact double, so this case would expose a remainder computed with rounding.
  EXPECT_EQ(c[62], 4611686018427387904.0);
  EXPECT_EQ(c.back(), 1.0);
}

TEST(IntegerEncodingTest, RewritesPolynomials) {
  auto a = MakeAllocator(1);  // x = 0, Binary
  const Poly x = Var(a, 0);
  const Poly y = NewVar(a, VariableType::Integer, 0, 3);      // 1
  const Poly z = NewVar(a, VariableType::Integer, 0.5, 3.2);  // 2
  // The table is shared by the calls below and remembers the encoding of each Integer variable.
  // With a fresh table per call, the same variable would get unrelated bits in different
  // polynomials.
  SubstitutionMap table;
  // y in [0, 3] under Default: Linear, y = b0 + 2 b1 (b0, b1 = 3, 4).
  const Poly r = detail::IntegerToBinaryImpl(Poly(3.0 * x * y), IEM::Default, table);
  EXPECT_TRUE(SameTerms(TableOf(r), {{{0, 3}, 3.0}, {{0, 4}, 6.0}}));
  // (b0 + 2 b1)² = b0² + 4 b0 b1 + 4 b1², and a Binary variable equals its own square, so the
  // squares collapse to b0 and 4 b1.
  const Poly sq = detail::IntegerToBinaryImpl(Poly(y * y), IEM::Default, table);
  EXPECT_TRUE(SameTerms(TableOf(sq), {{{3}, 1.0}, {{3, 4}, 4.0}, {{4}, 4.0}}));
  EXPECT_EQ(a->VariableCount(), 5u);  // y was encoded once
  // z in [0.5, 3.2] is [1, 3]: 1 + b + b'.
  const Poly rz = detail::IntegerToBinaryImpl(Poly(z + 0.0), IEM::Default, table);
  EXPECT_TRUE(SameTerms(TableOf(rz), {{{}, 1.0}, {{5}, 1.0}, {{6}, 1.0}}));
  // The two entries belong to y and z. The Binary x is not replaced and gets none.
  EXPECT_EQ(table.size(), 2u);
  // A polynomial without Integer variables comes out equal.
  EXPECT_TRUE(SameTerms(TableOf(detail::IntegerToBinaryImpl(Poly(x + 2.0), IEM::Unary, table)), {{{0}, 1}, {{}, 2}}));
}

TEST(IntegerEncodingTest, ConstantRangesAndBadBounds) {
  auto a = MakeAllocator(1);
  const Poly x = Var(a, 0);
  const Poly five = NewVar(a, VariableType::Integer, 5, 5);
  const Poly zero = NewVar(a, VariableType::Integer, 0, 0);
  SubstitutionMap table;
  // Variables with equal bounds are replaced by their value, so x * five becomes 5 x, and the
  // product with zero leaves no term behind.
  EXPECT_TRUE(SameTerms(TableOf(detail::IntegerToBinaryImpl(Poly(x * five + x * zero), IEM::Unary, table)),
                        {{{0}, 5.0}}));
  EXPECT_EQ(a->VariableCount(), 3u);
  const Poly unbounded = NewVar(a, VariableType::Integer, 0, std::nullopt);
  try {
    detail::IntegerToBinaryImpl(unbounded, IEM::Binary, table);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The conversion from Integer variables to Binary variables does not support infinite bounds");
  }
  const Poly empty_range = NewVar(a, VariableType::Integer, 0.2, 0.8);
  // No whole number lies in [0.2, 0.8], as rounding the bounds inwards gives 1 and 0. The count is
  // saved to show that the refusal happens before any variable is issued.
  const std::size_t before = a->VariableCount();
  EXPECT_THROW(detail::IntegerToBinaryImpl(empty_range, IEM::Binary, table), std::invalid_argument);
  EXPECT_EQ(a->VariableCount(), before);
}

// ---- real encoding ----

TEST(RealEncodingTest, Weightings) {
  auto a = MakeAllocator(0);
  // 0x204 asks for 4 variables of equal weight: the width 2 - (-1) = 3 is split into 4 parts of
  // 0.75.
  const Poly equal = detail::EncodeReal(-1, 2, static_cast<REM>(0x204), a);
  EXPECT_TRUE(SameTerms(TableOf(equal), {{{}, -1}, {{0}, 0.75}, {{1}, 0.75}, {{2}, 0.75}, {{3}, 0.75}}));
  // 0x403 asks for 3 variables weighted by powers of two. The weights 1, 2 and 4 are divided by
  // their sum 7 and scaled by the width 3, so setting all bits reaches exactly the upper bound.
  const Poly powers = detail::EncodeReal(-1, 2, static_cast<REM>(0x403), a);
  EXPECT_TRUE(SameTerms(TableOf(powers), {{{}, -1}, {{4}, 3.0 / 7}, {{5}, 6.0 / 7}, {{6}, 12.0 / 7}}));
  // A low byte of 0 asks for no variables, and 0x440 asks for 64 power-of-two weights. Both are
  // refused before anything is issued, so the count stays at 4 + 3 = 7.
  EXPECT_THROW(detail::EncodeReal(0, 1, static_cast<REM>(0x200), a), std::invalid_argument);
  EXPECT_THROW(detail::EncodeReal(0, 1, static_cast<REM>(0x440), a), std::invalid_argument);
  EXPECT_EQ(a->VariableCount(), 7u);
  // The low byte gives 4 variables but no weighting bit is set. The count rises from 7 to 11
  // although the call throws.
  EXPECT_THROW(detail::EncodeReal(0, 1, static_cast<REM>(0x004), a), std::logic_error);
  EXPECT_EQ(a->VariableCount(), 11u);  // issued before the refusal
}

TEST(RealEncodingTest, RandomWeightsFollowTheSeed) {
  auto a = MakeAllocator(0);
  // The weights come from the global generator, so a test that compares them must set the seed
  // itself.
  SetSeed(42);
  const auto [c0, first] = EncodingOf(detail::EncodeReal(0, 1, REM::Random16, a), 0);
  EXPECT_EQ(first.size(), 16u);
  double sum = 0;
  for (double c : first) {
    EXPECT_GT(c, 0);
    EXPECT_LT(c, 1);
    sum += c;
  }
  // The random weights are scaled to add up to the width of the range, so all bits set gives the
  // upper bound up to rounding.
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_EQ(c0, 0.0);
  SetSeed(42);
  // The allocator is not reset by the seed, so this encoding starts at index 16 and the next one
  // at 32. Only the weights repeat.
  const auto [c1, again] = EncodingOf(detail::EncodeReal(0, 1, REM::Random16, a), 16);
  EXPECT_EQ(again, first);
  // Without a new seed the generator continues, which gives other weights.
  const auto [c2, next] = EncodingOf(detail::EncodeReal(0, 1, REM::Random16, a), 32);
  EXPECT_NE(next, first);
  // Equal bounds: a constant, no variable and no draw.
  const Pcg32 before = GlobalPcg32;
  // A width of 1e-11 counts as equal bounds, and the lower one becomes the constant.
  const Poly constant = detail::EncodeReal(2.5, 2.5 + 1e-11, REM::Random4, a);
  EXPECT_EQ(GlobalPcg32.state, before.state);
  EXPECT_TRUE(SameTerms(TableOf(constant), {{{}, 2.5}}));
  // The three random encodings issued 3 * 16 = 48 variables, and the constant one added none.
  EXPECT_EQ(a->VariableCount(), 48u);
}

TEST(RealEncodingTest, RewritesSquares) {
  auto a = MakeAllocator(0);
  const Poly r = NewVar(a, VariableType::Real, -1, 2);
  SubstitutionMap table;
  // 0x202 gives two equal weights of 3 / 2 = 1.5. In the linear terms, -3 comes from 2 * (-1) *
  // 1.5 and 2.25 from 1.5², because q² = q.
  const Poly sq = detail::RealToBinaryImpl(Poly(r * r), static_cast<REM>(0x202), table);
  // r = -1 + 1.5 q0 + 1.5 q1: r² = 1 + (−3 + 2.25)(q0 + q1) + 4.5 q0 q1.
  EXPECT_TRUE(SameTerms(TableOf(sq), {{{}, 1}, {{1}, -0.75}, {{2}, -0.75}, {{1, 2}, 4.5}}));
  const Poly open = NewVar(a, VariableType::Real, 0, std::nullopt);
  try {
    detail::RealToBinaryImpl(open, REM::Random4, table);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The conversion from Real variables to Binary variables does not support infinite bounds");
  }
}

// ---- Ising and Binary ----

TEST(FormMappingTest, IsingToBinaryTerms) {
  // The polynomial is built by a function because each case has its own allocator, and the
  // variables must come from that one.
  struct Case {
    const char* name;
    std::function<Poly(const Alloc&)> make;  // over x = 0 (Binary), s1 = 1, s2 = 2 (Ising)
    TermTable want;                          // images q1 = 3, q2 = 4 in order of need
  };
  // Each Ising variable is replaced by 2 q - 1. So s1 s2 = (2 q1 - 1)(2 q2 - 1) = 4 q1 q2 - 2 q1 -
  // 2 q2 + 1, and 3 x s1 = 6 x q1 - 3 x, with the Binary factor x left alone.
  const Case cases[] = {
      {"s1 s2", [](const Alloc& a) { return Var(a, 1) * Var(a, 2); },
       {{{3, 4}, 4}, {{3}, -2}, {{4}, -2}, {{}, 1}}},
      {"3 x s1", [](const Alloc& a) { return 3.0 * Var(a, 0) * Var(a, 1); }, {{{0, 3}, 6}, {{0}, -3}}},
      {"5 s1", [](const Alloc& a) { return 5.0 * Var(a, 1); }, {{{3}, 10}, {{}, -5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = MakeAllocator(1);
    a->AddVariables(VariableType::Ising, 2);
    VariableTypeImages images;
    SubstitutionMap table;
    EXPECT_TRUE(SameTerms(TableOf(detail::IsingToBinaryImpl(c.make(a), images, table)), c.want));
    // The table records the replacement under the index of the original variable. All cases use
    // s1, so entry 1 is always there.
    EXPECT_TRUE(SameTerms(TableOf(table.at(1)), {{{3}, 2}, {{}, -1}}));
  }
}

TEST(FormMappingTest, BinaryToIsingTerms) {
  auto a = MakeAllocator(2);                   // q1 = 0, q2 = 1
  const Poly n = NewVar(a, VariableType::Integer, 0, 5);  // 2
  VariableTypeImages images;
  SubstitutionMap table;
  // A Binary variable is replaced by (1 + s) / 2, so 4 q1 = 2 + 2 s. Indices 0 to 2 are taken,
  // which makes the image of q1 variable 3.
  EXPECT_TRUE(SameTerms(TableOf(detail::BinaryToIsingImpl(Poly(4.0 * Var(a, 0)), images, table)),
                        {{{}, 2}, {{3}, 2}}));
  EXPECT_TRUE(SameTerms(TableOf(table.at(0)), {{{3}, 0.5}, {{}, 0.5}}));
  // 8 q1 q2 = 2 (1 + s1)(1 + s2), so all four terms get 2. q1 keeps its image 3 from the call
  // above, and only q2 needs a new one, 4.
  EXPECT_TRUE(SameTerms(TableOf(detail::BinaryToIsingImpl(Poly(8.0 * Var(a, 0) * Var(a, 1)), images, table)),
                        {{{}, 2}, {{3}, 2}, {{4}, 2}, {{3, 4}, 2}}));
  // The Integer variable stays as a factor in both halves: 3 n q1 = 1.5 n + 1.5 n s1.
  EXPECT_TRUE(SameTerms(TableOf(detail::BinaryToIsingImpl(Poly(3.0 * n * Var(a, 0)), images, table)),
                        {{{2}, 1.5}, {{2, 3}, 1.5}}));
  EXPECT_TRUE(SameTerms(TableOf(detail::BinaryToIsingImpl(Poly(-1.0 * Var(a, 1) + 7.0), images, table)),
                        {{{}, 6.5}, {{4}, -0.5}}));
  EXPECT_EQ(a->VariableCount(), 5u);  // one image per Binary variable
}

TEST(FormMappingTest, ImagesMapBack) {
  auto a = MakeAllocator(0);
  a->AddVariables(VariableType::Ising, 1);  // t = 0
  // The images are shared by both directions and pair a variable with its counterpart, while each
  // direction fills its own substitution table.
  VariableTypeImages images;
  SubstitutionMap to_binary, to_ising;
  const Poly b = detail::IsingToBinaryImpl(Poly(3.0 * Var(a, 0)), images, to_binary);  // image q = 1
  // The pairing sends q back to t instead of issuing a third variable. The first step gave 6 q -
  // 3, and 6 (0.5 t + 0.5) - 3 = 3 t.
  const Poly back = detail::BinaryToIsingImpl(b, images, to_ising);
  EXPECT_TRUE(SameTerms(TableOf(back), {{{0}, 3}}));
  EXPECT_TRUE(SameTerms(TableOf(to_ising.at(1)), {{{0}, 0.5}, {{}, 0.5}}));
  EXPECT_EQ(a->VariableCount(), 2u);
  // A polynomial without the source type is unchanged and creates no image.
  SubstitutionMap none;
  EXPECT_TRUE(SameTerms(TableOf(detail::IsingToBinaryImpl(Poly(Var(a, 1) + 1.0), images, none)),
                        {{{1}, 1}, {{}, 1}}));
  EXPECT_TRUE(none.empty());
}

TEST(FormMappingTest, RefusesTermsTooLongToExpand) {
  auto a = MakeAllocator(0);
  a->AddVariables(VariableType::Ising, 64);
  std::vector<IndexType> all(64);
  for (IndexType i = 0; i < 64; ++i) all[i] = i;
  // The term is built directly from its 64 indices. Each factor 2 q - 1 doubles the number of
  // terms, so a full expansion would have 2^64 of them and has to be refused up front.
  const Poly p(a, Poly::Term(Symbols(all.data(), all.data() + all.size()), 1.0));
  VariableTypeImages images;
  SubstitutionMap table;
  EXPECT_THROW(detail::IsingToBinaryImpl(p, images, table), std::invalid_argument);
}

// ---- quadratization ----

TEST(QuadratizationTest, Examples) {
  struct Case {
    const char* name;
    VariableType type;
    std::uint32_t degree;
    double a;
    TermTable want;  // variables 0..d-1, auxiliaries from d
  };
  // Checking the first case by hand: with all three at 1, the pairs give 3 and the auxiliary w
  // adds -3 w + w, so the minimum is 3 - 2 = 1. With two at 1 it is 1 - 2 + 1 = 0. A negative
  // coefficient needs no pair terms, and in the Ising cases only the odd degree has linear terms.
  const Case cases[] = {
      {"x1x2x3", VariableType::Binary, 3, 1,
       {{{0, 1}, 1}, {{0, 2}, 1}, {{1, 2}, 1}, {{0, 3}, -1}, {{1, 3}, -1}, {{2, 3}, -1}, {{3}, 1}}},
      {"-x1x2x3", VariableType::Binary, 3, -1, {{{0, 3}, -1}, {{1, 3}, -1}, {{2, 3}, -1}, {{3}, 2}}},
      {"2x1x2x3x4", VariableType::Binary, 4, 2,
       {{{0, 1}, 2}, {{0, 2}, 2}, {{0, 3}, 2}, {{1, 2}, 2}, {{1, 3}, 2}, {{2, 3}, 2},
        {{0, 4}, -4}, {{1, 4}, -4}, {{2, 4}, -4}, {{3, 4}, -4}, {{4}, 6}}},
      {"s1s2s3", VariableType::Ising, 3, 1,
       {{{0, 1}, 1}, {{0, 2}, 1}, {{1, 2}, 1}, {{0}, 1}, {{1}, 1}, {{2}, 1},
        {{0, 3}, -2}, {{1, 3}, -2}, {{2, 3}, -2}, {{3}, -2}, {{}, 3}}},
      {"s1s2s3s4", VariableType::Ising, 4, 1,
       {{{0, 1}, 1}, {{0, 2}, 1}, {{0, 3}, 1}, {{1, 2}, 1}, {{1, 3}, 1}, {{2, 3}, 1},
        {{0, 4}, -2}, {{1, 4}, -2}, {{2, 4}, -2}, {{3, 4}, -2}, {{}, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = MakeAllocator(c.degree, c.type);
    std::vector<IndexType> idx(c.degree);
    for (IndexType i = 0; i < c.degree; ++i) idx[i] = i;
    const Poly p(a, Poly::Term(Symbols(idx.data(), idx.data() + idx.size()), c.a));
    EXPECT_TRUE(SameTerms(TableOf(QuadratizeIshikawaKZFD(p)), c.want));
  }
  // Degree 5: two auxiliaries, w0 with -2 x_j w0 and 3 w0, w1 with -x_j w1 and 3 w1.
  auto a = MakeAllocator(5);
  // With all five variables at 1, the ten pairs give 10, w0 gives 3 - 10 = -7 and w1 gives 3 - 5 =
  // -2, which adds up to the term's value 1.
  const Poly q = QuadratizeIshikawaKZFD(Poly(a, Poly::Term(Key({0, 1, 2, 3, 4}), 1.0)));
  const TermTable t = TableOf(q);
  EXPECT_EQ(t.at({5}), 3);
  EXPECT_EQ(t.at({6}), 3);
  EXPECT_EQ(t.at({2, 5}), -2);
  EXPECT_EQ(t.at({2, 6}), -1);
}

TEST(QuadratizationTest, RefusesMixedTermsAndKeepsLowDegrees) {
  auto a = MakeAllocator(2);
  a->AddVariables(VariableType::Ising, 1);
  const Poly n = NewVar(a, VariableType::Integer, 0, 3);
  try {
    QuadratizeIshikawaKZFD(Poly(Var(a, 0) * Var(a, 1) * Var(a, 2)));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Quadratization of a term other than binary-only or Ising-only is not supported");
  }
  EXPECT_THROW(QuadratizeIshikawaKZFD(Poly(Var(a, 0) * Var(a, 1) * n)), std::invalid_argument);
  // The type check applies only to terms that need reducing. This Binary and Integer product has
  // degree 2 and is kept, though the same mix was refused at degree 3.
  const Poly low = Var(a, 0) * n + Var(a, 2) + 4.0;
  EXPECT_TRUE(SameTerms(TableOf(QuadratizeIshikawaKZFD(low)), TableOf(low)));
  // The count is still the four original variables, so neither the refusals nor the low-degree
  // polynomial issued an auxiliary.
  EXPECT_EQ(a->VariableCount(), 4u);
}

// For every rule and every degree up to 7, the minimum over the auxiliaries is the term.
TEST(QuadratizationTest, MinimumOverAuxiliariesIsTheTerm) {
  for (VariableType type : {VariableType::Binary, VariableType::Ising}) {
    // Both signs are needed because positive and negative Binary terms are rewritten by different
    // rules.
    for (double a : {2.5, -1.5}) {
      for (std::uint32_t d = 3; d <= 7; ++d) {
        SCOPED_TRACE(fmt::format("{} a={} d={}", type, a, d));
        auto alloc = MakeAllocator(d, type);
        std::vector<IndexType> idx(d);
        for (IndexType i = 0; i < d; ++i) idx[i] = i;
        const Poly term(alloc, Poly::Term(Symbols(idx.data(), idx.data() + idx.size()), a));
        const Poly q = QuadratizeIshikawaKZFD(term);
        EXPECT_LE(q.Degree(), 2);
        // The number of auxiliaries varies with type, sign and degree, so it is read from the
        // allocator. They follow the original variables, starting at index d.
        const std::size_t aux = alloc->VariableCount() - d;
        const bool ising = type == VariableType::Ising;
        // The outer loop sets the original variables and the inner one tries the auxiliaries with
        // those held fixed. Equality must hold for each outer assignment, not just at the overall
        // minimum.
        ForEachAssignment(std::vector<double>(d + aux, 0.0), 0, d, ising, [&](const std::vector<double>& x) {
          double best = INFINITY;
          ForEachAssignment(x, d, aux, ising, [&](const std::vector<double>& xw) { best = std::min(best, ValueAt(q, xw)); });
          ASSERT_NEAR(best, ValueAt(term, x), 1e-9);
        });
      }
    }
  }
}

// ---- substitution ----

TEST(SubstitutionTest, WorkedExample) {
  auto a = MakeAllocator(4);  // x1..x4 = 0..3
  const Poly f = Poly(a, Poly::Term(Key({0, 1, 2}), 1.0)) + Poly(a, Poly::Term(Key({0, 1, 3}), 2.0));
  detail::SubstitutionManager m;
  // Counting comes before reducing, so that the most shared pair can be replaced first. Here x1 x2
  // occurs in both terms and the other pairs in one, so a single new variable serves both.
  m.CountPairs(PolyValRefVariant(std::cref(f)), Degree::Quadratic);
  EXPECT_EQ(m.PairCounts().at(detail::SubstitutionManager::MakePairKey(0, 1)), 2u);
  const Poly r = m.ReduceDegree(f, Degree::Quadratic, 1.0, false);
  EXPECT_TRUE(SameTerms(TableOf(r), {{{2, 4}, 1}, {{3, 4}, 2}}));
  ASSERT_EQ(m.Substitutions().size(), 1u);
  const auto& [key, sub] = *m.Substitutions().begin();
  EXPECT_EQ(key, detail::SubstitutionManager::MakePairKey(0, 1));
  EXPECT_EQ(sub.variable, 4u);
  // The weight adds up the absolute coefficients of the terms that used the substitution: |1| +
  // |2| = 3.
  EXPECT_EQ(sub.weight, 3.0);
  // The first number scales the substitution's weight, giving 1.0 * 3.0 = 3 here. The condition
  // ties the new variable w to the product through x1 x2 - w.
  Constraint c = detail::MakeSubstitutionConstraint(a, 1.0, false, 0, 1, 4, sub.weight);
  EXPECT_EQ(c.Weight(), 3.0);
  EXPECT_TRUE(SameTerms(TableOf(c.Condition().lhs), {{{0, 1}, 1}, {{4}, -1}}));
  // x1 x2 - 2 x1 w - 2 x2 w + 3 w is 0 when w = x1 x2 and at least 1 otherwise. For x1 = x2 = 1
  // and w = 0 it is 1, and for x1 = x2 = 0 and w = 1 it is 3.
  EXPECT_TRUE(SameTerms(TableOf(*c.Penalty()), {{{4}, 3}, {{0, 1}, 1}, {{0, 4}, -2}, {{1, 4}, -2}}));
  EXPECT_TRUE(c.LeftMinMax().has_value());
  // A factor of 0 is accepted and gives a constraint with no penalty terms, while a negative
  // factor is refused.
  Constraint kept = detail::MakeSubstitutionConstraint(a, 0.0, true, 0, 1, 4, sub.weight);
  EXPECT_TRUE(kept.Penalty()->empty());
  EXPECT_EQ(kept.Weight(), 0.0);
  EXPECT_THROW(detail::MakeSubstitutionConstraint(a, -1.0, true, 0, 1, 4, 1.0), std::invalid_argument);
}

TEST(SubstitutionTest, FourFactorsAndTypes) {
  auto a = MakeAllocator(4);
  detail::SubstitutionManager m;
  const Poly f(a, Poly::Term(Key({0, 1, 2, 3}), 1.0));
  m.CountPairs(PolyValRefVariant(std::cref(f)), Degree::Quadratic);
  // All six pairs occur once. The tie goes to the lowest pair, (0, 1), which becomes 4, and the
  // remaining (2, 3) becomes 5.
  EXPECT_TRUE(SameTerms(TableOf(m.ReduceDegree(f, Degree::Quadratic, 1.0, false)), {{{4, 5}, 1}}));
  EXPECT_EQ(m.Substitutions().at(detail::SubstitutionManager::MakePairKey(2, 3)).variable, 5u);
  // Under Cubic, two Integer variables stay and two Binary ones become one substitution.
  const Poly n1 = NewVar(a, VariableType::Integer, 0, 3), n2 = NewVar(a, VariableType::Integer, 0, 3),
             n3 = NewVar(a, VariableType::Integer, 0, 3);  // 6, 7, 8
  // Four factors must shrink to three. The pair (0, 2) has no substitution yet, so it gets the
  // next free index, 9.
  const Poly g = n1 * n2 * Var(a, 0) * Var(a, 2);
  const Symbols reduced = m.ReduceTerm(g.FirstTerm().first, Degree::Cubic, 1.0, 1.0, false, a);
  EXPECT_EQ(std::vector<IndexType>(reduced.begin(), reduced.end()), (std::vector<IndexType>{6, 7, 9}));
  // Only pairs of Binary variables can be replaced. A single Binary factor has no partner, so this
  // term cannot get down to three factors and is refused.
  const Poly h = n1 * n2 * n3 * Var(a, 0);
  EXPECT_THROW(m.ReduceTerm(h.FirstTerm().first, Degree::Cubic, 1.0, 1.0, false, a), std::invalid_argument);
  const Poly only_integers = n1 * n2 * n3;
  EXPECT_THROW(m.ReduceTerm(only_integers.FirstTerm().first, Degree::Quadratic, 1.0, 1.0, false, a),
               std::invalid_argument);
  // HighOrder and terms within the target are kept as they are.
  EXPECT_EQ(m.ReduceTerm(Key({0, 1, 2, 3}), Degree::HighOrder, 1.0, 1.0, false, a), Key({0, 1, 2, 3}));
  EXPECT_EQ(m.ReduceTerm(Key({0, 1}), Degree::Quadratic, 1.0, 1.0, false, a), Key({0, 1}));
}

TEST(SubstitutionTest, WeightsFromPenaltiesAndLeftHandSides) {
  auto a = MakeAllocator(3);
  const Symbols k = Key({0, 1, 2});
  // No pairs are counted in this test, and the reduction still works: it picks (0, 1) each time.
  detail::SubstitutionManager m;
  m.ReduceTerm(k, Degree::Quadratic, -2.0, 0.0, true, a);  // a left-hand side creates: |c|
  const auto key01 = detail::SubstitutionManager::MakePairKey(0, 1);
  EXPECT_EQ(m.Substitutions().at(key01).weight, 2.0);
  m.ReduceTerm(k, Degree::Quadratic, -2.0, 0.0, true, a);  // reuse by a left-hand side adds nothing
  EXPECT_EQ(m.Substitutions().at(key01).weight, 2.0);
  m.ReduceTerm(k, Degree::Quadratic, 3.0, 1.5, false, a);  // a penalty of weight 1.5 adds |1.5 c|
  // The penalty adds |1.5 * 3.0| = 4.5 to the 2 already there, which makes 6.5.
  EXPECT_EQ(m.Substitutions().at(key01).weight, 6.5);
  EXPECT_EQ(m.Substitutions().size(), 1u);
}

}  // namespace
}  // namespace tessra
