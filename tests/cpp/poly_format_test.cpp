/*
 * Pins the exact text that fmt produces for a polynomial in its plain, repr and LaTeX forms. Cases
 * build a polynomial from a list of index keys and coefficients, format it and compare strings,
 * covering signs, term order, powers, names, precision, shortening of long sums and rejected
 * specifiers. Limits and precision come from the global print options, which the tests change
 * directly, so the fixture restores the defaults around each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "poly_test_support.hpp"
#include "tessra/poly/format.hpp"
#include "tessra/runtime/settings.hpp"

namespace tessra {
namespace {

using testing::Alloc;
using testing::CompressedPoly;
using testing::MakeAllocator;
using testing::MapPoly;
using testing::TermList;

// Every case starts from the default print options and leaves them so.
class PolyFormatTest : public ::testing::Test {
 protected:
  // Resetting on both sides protects each test from options left by other code and protects later
  // tests from this one. GoogleTest runs TearDown even when an assertion ends the test body early.
  void SetUp() override { GlobalPrintOptions = PrintOptions{}; }
  void TearDown() override { GlobalPrintOptions = PrintOptions{}; }
};

// n terms c_k q_k (k = 0 .. n-1) with alternating signs from the second on.
TermList Linear(std::size_t n) {
  // Keys are single ascending indices, which is already the printed order, and coefficients of
  // magnitude 1 are not written. Three terms therefore print as q_0 - q_1 + q_2.
  TermList t;
  for (std::size_t k = 0; k < n; ++k) t.push_back({{static_cast<IndexType>(k)}, k % 2 ? -1.0 : 1.0});
  return t;
}

TEST_F(PolyFormatTest, TextReprAndLatexForms) {
  const Alloc a = MakeAllocator(4);               // q_0 .. q_3
  // Integer variables keep repeated indices as powers, which the n_0^3 case needs.
  const Alloc n = MakeAllocator(1, VariableType::Integer);  // n_0
  // The unit rows bracket the tolerance: a coefficient off by 5e-11 is dropped as 1, one off by
  // 2e-10 is written out. A constant is written even when it is 1, since no variable would stand
  // in its place. 1e15 turns to exponent form because it needs 16 digits and the default precision
  // is 15.
  struct Case {
    const char* name;
    Alloc alloc;
    TermList terms;
    const char* text;
    const char* repr;
  } cases[] = {
      {"no terms", a, {}, "0", "Poly(0)"},
      {"negative constant keeps its sign", a, {{{}, -3.0}}, "-3", "Poly(-3)"},
      {"fractional constant", a, {{{}, 2.5}}, "2.5", "Poly(2.5)"},
      {"leading minus without blank before it", a, {{{0}, -1.0}}, "- q_0", "Poly(- q_0)"},
      {"constant last", a, {{{}, 1.0}, {{0}, -1.0}}, "- q_0 + 1", "Poly(- q_0 + 1)"},
      {"negative constant after terms", a, {{{}, -3.0}, {{1}, 2.0}}, "2 q_1 - 3", "Poly(2 q_1 - 3)"},
      {"quadratic before linear", a, {{{2}, -3.0}, {{}, 1.0}, {{0, 1}, 2.0}}, "2 q_0 q_1 - 3 q_2 + 1",
       "Poly(2 q_0 q_1 - 3 q_2 + 1)"},
      {"powers", n, {{{0, 0}, -1.0}, {{0, 0, 0}, 0.5}}, "0.5 n_0^3 - n_0^2", "Poly(0.5 n_0^3 - n_0^2)"},
      {"unit within tolerance is omitted", a, {{{0}, 1.00000000005}}, "q_0", "Poly(q_0)"},
      {"unit beyond tolerance is written", a, {{{0}, 1.0000000002}}, "1.0000000002 q_0", "Poly(1.0000000002 q_0)"},
      {"constant one is written", a, {{{}, -1.0}, {{3}, 1.0}}, "q_3 - 1", "Poly(q_3 - 1)"},
      {"nan takes the negative separator", a, {{{0}, std::nan("")}}, "- nan q_0", "Poly(- nan q_0)"},
      {"infinity after a term", a,
       {{{0}, 1.0}, {{1}, std::numeric_limits<double>::infinity()}}, "q_0 + inf q_1", "Poly(q_0 + inf q_1)"},
      {"integral coefficient without point", a, {{{0}, 2.0}, {{1}, 1e15}}, "2 q_0 + 1e+15 q_1",
       "Poly(2 q_0 + 1e+15 q_1)"},
  };
  for (const Case& c : cases) {
    const Poly p = MapPoly(c.alloc, c.terms);
    EXPECT_EQ(fmt::format("{}", p), c.text) << c.name;
    EXPECT_EQ(fmt::format("{:r}", p), c.repr) << c.name;
    EXPECT_EQ(fmt::format("{:l}", p), c.text) << c.name;  // short forms: LaTeX is the text form
  }
}

TEST_F(PolyFormatTest, TermOrder) {
  const Alloc n = MakeAllocator(3, VariableType::Integer);
  // Inserted in a scrambled order; printed by degree, then by index sequence, constant last.
  const Poly p = MapPoly(n, {{{2}, 1.0}, {{}, 7.0}, {{1, 2}, 1.0}, {{0}, 1.0}, {{0, 0, 0}, 1.0}, {{0, 1}, 1.0},
                             {{0, 0}, 1.0}});
  // The cube comes first, then the quadratic keys (0,0), (0,1), (1,2), then the linear ones and
  // the constant.
  EXPECT_EQ(fmt::format("{}", p), "n_0^3 + n_0^2 + n_0 n_1 + n_1 n_2 + n_0 + n_2 + 7");
  const Alloc q = MakeAllocator(4);
  EXPECT_EQ(fmt::format("{}", MapPoly(q, {{{1, 2}, 1.0}, {{0, 3}, 1.0}})), "q_0 q_3 + q_1 q_2");

  const PolyTermOrder order;
  const Poly::Term cube{testing::Key({0, 0, 0}), 1.0}, square{testing::Key({0, 0}), 1.0},
      pair{testing::Key({0, 1}), 1.0}, single{testing::Key({2}), 1.0}, constant{Symbols(), 1.0};
  EXPECT_TRUE(order(cube, square));
  EXPECT_TRUE(order(square, pair));
  EXPECT_TRUE(order(single, constant));
  EXPECT_FALSE(order(constant, single));
  // A term must not come before itself; sorting algorithms require such a strict order.
  EXPECT_FALSE(order(pair, pair));
}

TEST_F(PolyFormatTest, ManyIndicesAndNames) {
  const Alloc n = MakeAllocator(2, VariableType::Integer);
  TermList t{{std::vector<IndexType>(12, 1), 1.0}};
  // Inserting at the front keeps the key sorted, so the twelve equal indices stay adjacent and
  // collapse into a single power.
  t[0].first.insert(t[0].first.begin(), 0);  // key (0, 1 x 12)
  EXPECT_EQ(fmt::format("{}", MapPoly(n, t)), "n_0 n_1^12");

  n->SetName(0, "cost");
  // Braces are special in fmt format strings, so the name has to be written as data; treated as
  // part of a format string, {1,2} would be rejected.
  n->SetName(1, "x_{1,2}");
  const Poly p = MapPoly(n, {{{0, 1}, -2.0}});
  EXPECT_EQ(fmt::format("{}", p), "- 2 cost x_{1,2}");
  EXPECT_EQ(fmt::format("{:l}", p), "- 2 cost x_{1,2}");
}

TEST_F(PolyFormatTest, CompressedFormPrintsLikeTheTermMap) {
  const Alloc a = MakeAllocator(3);
  const TermList terms{{{1, 2}, 1.5}, {{0, 1}, -2.0}, {{0}, 3.0}, {{2}, -1.0}, {{}, 4.0}};
  const Poly sparse = CompressedPoly(a, terms);
  // Without this the comparison could pass trivially, with two polynomials in the same form.
  ASSERT_TRUE(sparse.IsSparse());
  EXPECT_EQ(fmt::format("{}", sparse), fmt::format("{}", MapPoly(a, terms)));
  // The literal catches an error that both forms share, which the comparison above cannot see.
  EXPECT_EQ(fmt::format("{}", sparse), "- 2 q_0 q_1 + 1.5 q_1 q_2 + 3 q_0 - q_2 + 4");
}

TEST_F(PolyFormatTest, Elision) {
  const Alloc a = MakeAllocator(1100);
  struct Case {
    const char* name;
    // A sum longer than its limit shows half the limit, rounded down, on each side, but at least
    // one term. With limit 5, six terms show two and two; with limit 0, two terms are still
    // printed whole because one on each side covers them. Text and repr use this limit, LaTeX the
    // next one.
    std::uint32_t poly_threshold;
    std::uint32_t latex_threshold;
    bool full_print;
    std::size_t terms;
    std::size_t text_shown;   // terms shown on each side of " + ..."; 0: printed whole
    std::size_t latex_shown;  // the same for " + \cdots"
  } cases[] = {
      {"default limit prints 1000 whole", 1000, 10, false, 1000, 0, 5},
      {"default limit elides 1001", 1000, 10, false, 1001, 500, 5},
      {"latex limit is its own", 1000, 10, false, 11, 0, 5},
      {"latex limit prints 10 whole", 1000, 10, false, 10, 0, 0},
      {"limit 3 prints three whole", 3, 3, false, 3, 0, 0},
      {"limit 3 elides four to one and one", 3, 3, false, 4, 1, 1},
      {"odd limit shows one fewer", 5, 5, false, 6, 2, 2},
      {"limit 0 keeps two", 0, 0, false, 2, 0, 0},
      {"limit 1 elides three", 1, 1, false, 3, 1, 1},
      {"limit 2 elides three", 2, 2, false, 3, 1, 1},
      {"full print lifts every limit", 3, 3, true, 1001, 0, 0},
  };
  for (const Case& c : cases) {
    // All three options are set in each round, so no row depends on the one before it.
    GlobalPrintOptions.poly_threshold = c.poly_threshold;
    GlobalPrintOptions.poly_latex_threshold = c.latex_threshold;
    GlobalPrintOptions.full_print = c.full_print;
    const TermList terms = Linear(c.terms);
    const Poly p = MapPoly(a, terms);
    // The expected text from the sorted terms (they are already in printed order).
    auto expected = [&](std::size_t shown, const char* ellipsis) {
      std::string s;
      auto term = [&](std::size_t k, bool first) {
        s += terms[k].second < 0 ? (first ? "- " : " - ") : (first ? "" : " + ");
        s += a->GetName(static_cast<IndexType>(k));
      };
      if (shown == 0) {
        for (std::size_t k = 0; k < terms.size(); ++k) term(k, k == 0);
        return s;
      }
      for (std::size_t k = 0; k < shown; ++k) term(k, k == 0);
      s += ellipsis;
      // Terms after the ellipsis are never first, so they carry a full separator: four terms at
      // limit 3 give q_0 + ... - q_3.
      for (std::size_t k = terms.size() - shown; k < terms.size(); ++k) term(k, false);
      return s;
    };
    EXPECT_EQ(fmt::format("{}", p), expected(c.text_shown, " + ...")) << c.name;
    EXPECT_EQ(fmt::format("{:r}", p), "Poly(" + expected(c.text_shown, " + ...") + ")") << c.name;
    EXPECT_EQ(fmt::format("{:l}", p), expected(c.latex_shown, " + \\cdots")) << c.name;
  }
}

TEST_F(PolyFormatTest, EllipsisKeepsItsPlusBeforeANegativeTerm) {
  const Alloc a = MakeAllocator(10);
  GlobalPrintOptions.poly_threshold = 4;
  GlobalPrintOptions.poly_latex_threshold = 4;
  // Five terms against a limit of 4 hide only q_2. The constant counts as one of the two closing
  // terms.
  const Poly p = MapPoly(a, {{{0}, 1.0}, {{1}, 1.0}, {{2}, 1.0}, {{9}, -1.0}, {{}, 1.0}});
  EXPECT_EQ(fmt::format("{}", p), "q_0 + q_1 + ... - q_9 + 1");
  EXPECT_EQ(fmt::format("{:r}", p), "Poly(q_0 + q_1 + ... - q_9 + 1)");
  EXPECT_EQ(fmt::format("{:l}", p), "q_0 + q_1 + \\cdots - q_9 + 1");
}

TEST_F(PolyFormatTest, Precision) {
  const Alloc a = MakeAllocator(2);
  const Poly p = MapPoly(a, {{{0}, 1.0 / 3}, {{1}, 1234.5}, {{}, 0.1}});
  EXPECT_EQ(fmt::format("{}", p), "0.333333333333333 q_0 + 1234.5 q_1 + 0.1");
  GlobalPrintOptions.precision = 3;
  // Precision counts significant digits, not decimals: at 3, 1234.5 needs an exponent and becomes
  // 1.23e+03, while 0.1 gains no trailing zeros.
  EXPECT_EQ(fmt::format("{}", p), "0.333 q_0 + 1.23e+03 q_1 + 0.1");
  GlobalPrintOptions.precision = 0;  // one significant digit
  EXPECT_EQ(fmt::format("{}", p), "0.3 q_0 + 1e+03 q_1 + 0.1");
  // Precisions beyond what a double holds print every digit, without failing.
  GlobalPrintOptions.precision = 4294967295u;
  EXPECT_EQ(fmt::format("{}", MapPoly(a, {{{}, 0.5}})), "0.5");
  EXPECT_EQ(fmt::format("{}", MapPoly(a, {{{}, 0.1}})), "0.1000000000000000055511151231257827021181583404541015625");
}

TEST_F(PolyFormatTest, Specifiers) {
  const Alloc a = MakeAllocator(1);
  const Poly p = MapPoly(a, {{{0}, 1.0}});
  // Covers an unknown letter, a repeated one, a trailing blank, two modes at once and a standard
  // alignment. fmt::runtime defers parsing to run time, as a literal format string could be
  // rejected during compilation.
  for (const char* format : {"{:x}", "{:rr}", "{:r }", "{:lr}", "{:>5}"}) {
    try {
      (void)fmt::format(fmt::runtime(format), p);
      ADD_FAILURE() << format << " was accepted";
    } catch (const fmt::format_error& e) {
      EXPECT_STREQ(e.what(), "invalid format") << format;
    }
  }
  // Declared outside the try block so that it can be inspected afterwards: a refused mode must
  // leave the caller's string untouched.
  std::string out;
  try {
    AppendPoly(out, p, static_cast<PolyFormatMode>(2));
    ADD_FAILURE() << "mode 2 was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid format specifier");
  }
  EXPECT_TRUE(out.empty());
  // Other printers render with a mode they parsed themselves.
  std::string rendered;
  // Render takes the mode as an argument and writes through an output iterator, so no format
  // string is parsed here.
  fmt::formatter<Poly>::Render(PolyFormatMode::Repr, p, std::back_inserter(rendered));
  EXPECT_EQ(rendered, "Poly(q_0)");
}

}  // namespace
}  // namespace tessra
