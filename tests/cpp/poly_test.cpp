/*
 * Tests polynomial arithmetic, logic, evaluation and substitution against hand-written term lists
 * or a slower route to the same result. Polynomials are built as term maps or in the compressed
 * row form, operated on, then read back with TermsOf, whose order is part of what is checked.
 * Copies can share a compressed form, so pointer comparisons show whether an operation reused or
 * replaced it. Calling Expression() on a non-const polynomial moves it to the term map, which is
 * how the tests force the other code path. Operands are tied to allocators by identity, and
 * several tests pin down which mixes throw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "poly_test_support.hpp"
#include "tessra/poly/evaluate.hpp"
#include "tessra/poly/power.hpp"
#include "tessra/poly/substitute.hpp"
#include "tessra/runtime/errors.hpp"

namespace tessra {
namespace {

using namespace tessra::testing;
// Serves two roles below: a coefficient or result that must not be mistaken for zero, and, inside
// a vector of values, the mark for a variable that has no value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- keys, hash, zero test ----

TEST(SymbolsTest, StorageAndOrder) {
  // Four indices still fit in the object itself; the fifth forces separate storage, allocated with
  // a capacity of exactly five, and a copy gets that same capacity.
  const Symbols four = Key({1, 2, 3, 4});
  EXPECT_TRUE(four.IsInline());
  const Symbols five = Key({1, 2, 3, 4, 5});
  EXPECT_FALSE(five.IsInline());
  EXPECT_EQ(five.capacity(), 5u);
  const Symbols copy(five);
  EXPECT_EQ(copy.capacity(), 5u);
  EXPECT_EQ(copy, five);
  Symbols moved(std::move(const_cast<Symbols&>(copy)));
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_TRUE(copy.IsInline());
  EXPECT_EQ(moved, five);

  // The two-index constructor sorts its arguments, while Key keeps the order it is given. Equality
  // compares position by position, so an unsorted key would be a different term from its sorted
  // twin.
  EXPECT_EQ(Symbols(5, 2), Key({2, 5}));
  EXPECT_FALSE(Key({5, 2}) == Key({2, 5}));
  EXPECT_EQ(Symbols(7u), Key({7}));
}

TEST(SymbolsTest, Hash) {
  const SymbolsHash h;
  // Indices are packed in pairs into 64-bit words, the first in the low half: {3, 7} gives 3 +
  // 7·2^32. The empty key hashes to 0 and a single word is just mixed.
  EXPECT_EQ(h(Symbols()), 0u);
  EXPECT_EQ(h(Key({9})), detail::MixHash(9));
  EXPECT_EQ(h(Key({3, 7})), detail::MixHash(3 + (std::uint64_t{7} << 32)));
  // Three indices make two words, {1, 2} and {3}. The mixed first word is the running hash, and
  // the second is folded in with shifts, so the order of words matters.
  std::uint64_t w0 = detail::MixHash(1 + (std::uint64_t{2} << 32));
  std::uint64_t expected = w0 ^ ((w0 << 6) + (w0 >> 2) + 0x517cc1b727220a95ull + detail::MixHash(3));
  EXPECT_EQ(h(Key({1, 2, 3})), expected);
}

// The limit 1e-10 is itself zero on both sides. NaN and infinity are not, so such coefficients
// stay in a polynomial instead of being dropped silently.
TEST(ZeroTest, Boundaries) {
  struct Case {
    double v;
    bool zero;
  } cases[] = {{1e-10, true}, {-1e-10, true}, {0.0, true}, {1.0000001e-10, false}, {-1.0000001e-10, false},
               {kNaN, false}, {kInf, false}};
  for (const Case& c : cases) EXPECT_EQ(CountsAsZero(c.v), c.zero) << c.v;
}

// ---- term order and the additive rules ----

TEST(PolyAddTest, EraseMovesTheLastTermIntoTheGap) {
  auto a = MakeAllocator(4);
  Poly p = MapPoly(a, {{{0}, 1}, {{1}, 2}, {{2}, 3}});
  // The sum for x0 is 1 - 1 = 0, so its term is erased and the last one, x2, takes slot 0. The
  // order becomes x2, x1 rather than x1, x2.
  p += Poly(a, Poly::Term(Key({0}), -1));
  EXPECT_EQ(TermsOf(p), (TermList{{{2}, 3}, {{1}, 2}}));

  Poly q = MapPoly(a, {{{}, 5}, {{1}, 2}, {{2}, 3}});
  // Erasing the constant follows the same rule as a variable term. When 1.5 is added afterwards,
  // the constant is a new term and goes to the back, not to its old place in front.
  q += -5.0;
  EXPECT_EQ(TermsOf(q), (TermList{{{2}, 3}, {{1}, 2}}));
  q += 1.5;
  EXPECT_EQ(TermsOf(q).back(), (std::pair<std::vector<IndexType>, double>{{}, 1.5}));
  const auto before = TermsOf(q);
  // Addends that count as zero must leave the coefficients and the term order exactly as they
  // were.
  q += 1e-10;
  q += -1e-10;
  EXPECT_EQ(TermsOf(q), before);
}

// Term order reveals which map was kept, because the receiving map's terms come first. The sizes
// sit right at the limits where the choice flips, and the variable ranges are disjoint so that no
// terms merge.
TEST(PolyAddTest, SizeRuleDecidesWhichMapReceives) {
  auto a = MakeAllocator(40);
  auto run = [&](IndexType first, IndexType count) {
    TermList t;
    for (IndexType i = 0; i < count; ++i) t.push_back({{first + i}, 1.0});
    return MapPoly(a, t);
  };
  Poly r8 = run(0, 8), r7 = run(0, 7), o9 = run(20, 9);
  r8 += o9;  // 9 <= 8 + 1: appended to the receiver
  EXPECT_EQ(TermsOf(r8).front().first, std::vector<IndexType>{0});
  r7 += o9;  // 9 > 7 + 1: the other's copy receives
  EXPECT_EQ(TermsOf(r7).front().first, std::vector<IndexType>{20});
  // The nine terms 20 to 28 fill positions 0 to 8, so the first of the original seven lands at
  // position 9.
  EXPECT_EQ(TermsOf(r7)[9].first, std::vector<IndexType>{0});

  Poly a3 = run(0, 3), b3 = run(10, 3);
  EXPECT_EQ(TermsOf(a3 + b3).front().first, std::vector<IndexType>{0});  // equal counts: a first
  // Binary addition has no allowance of one: with 2 against 3 terms the larger right side
  // receives, although 3 <= 2 + 1 would have kept the left side under copying +=.
  EXPECT_EQ(TermsOf(run(0, 2) + b3).front().first, std::vector<IndexType>{10});

  // Moving addition: equal counts insert into the receiver, a larger temporary receives.
  Poly m3 = run(0, 3);
  m3 += run(10, 3);
  EXPECT_EQ(TermsOf(m3).front().first, std::vector<IndexType>{0});
  // A temporary is judged without the allowance too: its three terms outnumber two, so its own map
  // becomes the result.
  Poly m2 = run(0, 2);
  m2 += run(10, 3);
  EXPECT_EQ(TermsOf(m2).front().first, std::vector<IndexType>{10});
}

TEST(PolyAddTest, SelfAdditionAndAllocatorRule) {
  auto a = MakeAllocator(3), b = MakeAllocator(3);
  Poly p = MapPoly(a, {{{0}, 1}, {{1, 2}, -2}});
  // Receiver and addend are one object here, so the walk over the addend must not be upset by
  // writes to the receiver. Subtracting it from itself removes the terms but keeps the allocator.
  p += p;
  EXPECT_EQ(TermsOf(p), (TermList{{{0}, 2}, {{1, 2}, -4}}));
  p -= p;
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.Allocator(), a);

  // Both allocators hold the same variables, yet they are different objects, and identity is what
  // counts. The failed calls must leave both operands as they were, which the two term lists
  // confirm.
  Poly x = Var(a, 0), y = Var(b, 0);
  EXPECT_THROW(x += y, std::invalid_argument);
  EXPECT_THROW(x -= y, std::invalid_argument);
  EXPECT_EQ(TermsOf(x), (TermList{{{0}, 1}}));
  EXPECT_EQ(TermsOf(y), (TermList{{{0}, 1}}));

  // A null allocator is compatible with every other one: the constant takes over the allocator of
  // the addend, and adding such a constant does not clear the one already held.
  Poly c(nullptr, 2.0);
  c += x;
  EXPECT_EQ(c.Allocator(), a);
  Poly x2 = x;
  x2 += Poly(nullptr, 3.0);
  EXPECT_EQ(x2.Allocator(), a);
  Poly zero;
  zero += Poly(b, 0.0);  // no terms, but the allocator is adopted
  EXPECT_EQ(zero.Allocator(), b);

  // A moved-from polynomial is empty and has no allocator, so it can be assigned a polynomial from
  // a different allocator without a conflict.
  Poly moved = std::move(x2);
  EXPECT_TRUE(x2.empty());
  EXPECT_EQ(x2.Allocator(), nullptr);
  x2 = Var(b, 1);
  EXPECT_EQ(x2.Allocator(), b);
}

TEST(PolyAddTest, Negation) {
  auto a = MakeAllocator(3);
  Poly p = MapPoly(a, {{{2}, 1}, {{0, 1}, -3}, {{}, 4}});
  EXPECT_EQ(TermsOf(-p), (TermList{{{2}, -1}, {{0, 1}, 3}, {{}, -4}}));
  Poly c = CompressedPoly(a, {{{0, 1}, 2}, {{2}, 1}});
  // The form may be shared with other polynomials, so negation has to build a new one. Changing
  // signs in place would also alter c, which is read again below.
  Poly n = -c;
  EXPECT_TRUE(n.IsSparse());
  EXPECT_NE(n.SparseForm(), c.SparseForm());
  EXPECT_EQ(TermsOf(n), (TermList{{{0, 1}, -2}, {{2}, -1}}));
  EXPECT_EQ(TermsOf(c), (TermList{{{0, 1}, 2}, {{2}, 1}}));

  // Subtracting a temporary negates its own storage and leaves it empty.
  Poly t = Var(a, 1);
  Poly r = Var(a, 0);
  r -= std::move(t);
  EXPECT_EQ(TermsOf(r), (TermList{{{0}, 1}, {{1}, -1}}));
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.Allocator(), nullptr);
  Poly u = Var(a, 2);
  // The term order shows how this is done: the negated storage of u is the starting point and the
  // constant 1 is appended to it.
  Poly v = 1.0 - std::move(u);
  EXPECT_EQ(TermsOf(v), (TermList{{{2}, -1}, {{}, 1}}));
  EXPECT_EQ(u.Allocator(), nullptr);
}

// ---- the compressed form ----

TEST(CompressedFormTest, SharingAndLeaving) {
  auto a = MakeAllocator(3);
  Poly p = CompressedPoly(a, {{{1, 2}, 4}, {{}, 5}, {{0, 2}, 3}, {{1}, -2}});
  Poly copy = p;
  EXPECT_EQ(copy.SparseForm(), p.SparseForm());
  // Asking for the term map of a non-const polynomial makes it leave the compressed form. The copy
  // converts alone; p goes on holding the form they shared.
  copy.Expression();
  EXPECT_FALSE(copy.IsSparse());
  EXPECT_TRUE(p.IsSparse());
  // Conversion follows the order of the form, not of the input list: quadratic terms by row and
  // column, then linear terms, then the constant.
  EXPECT_EQ(TermsOf(copy), (TermList{{{0, 2}, 3}, {{1, 2}, 4}, {{1}, -2}, {{}, 5}}));
  EXPECT_EQ(TermsOf(copy), TermsOf(p));

  Poly q = p;
  // Adding a number goes through the term map, so the compressed form is given up and the constant
  // becomes 5 + 1 = 6.
  q += 1.0;
  EXPECT_FALSE(q.IsSparse());
  EXPECT_EQ(q.ConstantTerm(), 6.0);
}

TEST(CompressedFormTest, TryAddSparseCases) {
  auto a = MakeAllocator(4);
  const Poly p = CompressedPoly(a, {{{0, 1}, 1.5}, {{2}, -1}, {{}, 2}});

  // Two compressed operands are merged without leaving the compressed form, even when both hold
  // the very same one; every coefficient doubles.
  Poly twice = p;
  twice += p;
  EXPECT_TRUE(twice.IsSparse());
  EXPECT_EQ(TermsOf(twice), (TermList{{{0, 1}, 3}, {{2}, -2}, {{}, 4}}));

  Poly cancel = p;
  // Full cancellation leaves a form with no entries, not a missing form. Its one remaining row is
  // the sentinel row, so the row structure stays valid for later merges.
  cancel += -p;
  EXPECT_TRUE(cancel.IsSparse());
  EXPECT_TRUE(cancel.empty());
  EXPECT_EQ(cancel.SparseForm()->RowCount(), 1u);
  EXPECT_EQ(cancel.SparseForm()->rows[0], cancel.SparseForm()->sentinel);

  // With no terms of its own, the receiver can share the other form instead of merging; the equal
  // pointers prove that nothing was copied.
  Poly empty(a, 0.0);
  empty += p;
  EXPECT_EQ(empty.SparseForm(), p.SparseForm());
  Poly receiver = p;
  receiver += cancel;  // an addend whose form holds no entries changes nothing
  EXPECT_EQ(receiver.SparseForm(), p.SparseForm());
  Poly holder = cancel;
  holder += p;  // a receiver with an empty form takes the other's form
  EXPECT_EQ(holder.SparseForm(), p.SparseForm());

  Poly mapped = Var(a, 3);
  // A receiver with terms in its map refuses the compressed path, and += then falls back to the
  // map: x3 plus the three terms of p makes 4.
  EXPECT_FALSE(mapped.TryAddSparse(p));
  mapped += p;
  EXPECT_FALSE(mapped.IsSparse());
  EXPECT_EQ(mapped.TermCount(), 4u);
}

// The sentinel index stands for "no variable": linear terms and the constant live in the sentinel
// row, and the constant in the sentinel column as well. Inputs may use different sentinels, so the
// merge has to translate them before comparing rows or columns.
TEST(CompressedFormTest, MergeMapsEachInputsSentinel) {
  detail::QuadCsr f10, f20;
  f10.sentinel = 10;
  f10.rows = {3, 10};
  f10.offsets = {0, 1, 3};
  f10.columns = {10 - 5, 4, 10};  // x3·x5, x4, constant
  // In this form 10 is the sentinel, so row 10 holds x4 and the constant. In f20 below, row 10 is
  // the real variable x10. Joining both rows by number would turn x4 into x4·x10.
  f10.coefficients = {1, 2, 3};
  f20.sentinel = 20;
  f20.rows = {10, 20};
  f20.offsets = {0, 1, 2};
  f20.columns = {12, 10};  // x10·x12, x10
  f20.coefficients = {4, 5};
  const detail::QuadCsr* inputs[] = {&f10, &f20};
  const detail::QuadCsr m = detail::MergeQuadCsrMany(inputs, 20);
  EXPECT_EQ(m.sentinel, 20u);
  // Row 10 now comes from f20 alone, and row 20 collects the rest: x4 with 2, x10 with 5 and the
  // constant with 3, whose column 10 was rewritten to 20.
  EXPECT_EQ(std::vector<std::uint32_t>(m.rows.begin(), m.rows.end()), (std::vector<std::uint32_t>{3, 10, 20}));
  EXPECT_EQ(std::vector<std::uint32_t>(m.columns.begin(), m.columns.end()),
            (std::vector<std::uint32_t>{5, 12, 4, 10, 20}));
  EXPECT_EQ(std::vector<double>(m.coefficients.begin(), m.coefficients.end()),
            (std::vector<double>{1, 4, 2, 5, 3}));
}

// A random form over n variables with the given share of quadratic terms.
Poly RandomCompressed(const Alloc& a, std::size_t n, std::size_t terms, std::mt19937& rng) {
  std::uniform_int_distribution<IndexType> var(0, static_cast<IndexType>(n - 1));
  std::uniform_real_distribution<double> coef(-2, 2);
  TermList t;
  for (std::size_t k = 0; k < terms; ++k) {
    // Entries go in turn to the constant, a linear and a quadratic term, a third each. Constants
    // all share one key and variables may recur, so the list contains duplicates.
    switch (k % 3) {
      case 0: t.push_back({{}, coef(rng)}); break;
      case 1: t.push_back({{var(rng)}, coef(rng)}); break;
      default: {
        IndexType i = var(rng), j = var(rng);
        // Keys are kept in ascending order, so the pair is sorted; i == j is allowed and gives a
        // square.
        if (i > j) std::swap(i, j);
        t.push_back({{i, j}, coef(rng)});
      }
    }
  }
  return CompressedPoly(a, t);
}

TEST(CompressedFormTest, MergeOfManySourcesMatchesTheMapSum) {
  // Rows with 3, 7, 8 and 12 sources take the scanning merge, some switching to the heap.
  auto a = MakeAllocator(200);
  // A fixed seed makes every run merge the same data, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (std::size_t k : {3u, 7u, 8u, 12u}) {
    std::vector<Poly> parts;
    for (std::size_t i = 0; i < k; ++i) parts.push_back(RandomCompressed(a, 200, 3000, rng));
    std::vector<const detail::QuadCsr*> inputs;
    // These are borrowed pointers; the polynomials in parts own the forms and must outlive the
    // merge.
    for (const Poly& p : parts) inputs.push_back(p.SparseForm().get());
    Poly merged(a, std::make_shared<const detail::QuadCsr>(detail::MergeQuadCsrMany(inputs, 200)));
    Poly reference(a, 0.0);
    for (const Poly& p : parts) {
      Poly m = p;
      // Without this conversion the sum would be built by compressed merges as well, and the
      // reference would no longer be independent of what is being tested.
      m.Expression();
      reference += m;
    }
    EXPECT_TRUE(merged == reference) << k;
    // Equality allows for small differences in coefficients, so the number of terms is compared
    // separately.
    EXPECT_EQ(merged.TermCount(), reference.TermCount());
  }
}

// ---- products, powers and scaling ----

TEST(PolyProductTest, PowerFoldingByVariableType) {
  // One variable of each type, since the type decides how powers fold: Binary x² is x, Ising x² is
  // 1, Integer and Real keep the power. Hence (q + 1)(q - 1) is q - 1, while (s + 1)(s - 1)
  // cancels to nothing.
  auto a = std::make_shared<VariableAllocator>();
  const IndexType qi = a->AddVariable(VariableType::Binary);
  const IndexType si = a->AddVariable(VariableType::Ising);
  const IndexType ni = a->AddVariable(VariableType::Integer);
  const IndexType ri = a->AddVariable(VariableType::Real);
  const Poly q = Var(a, qi), s = Var(a, si), n = Var(a, ni), r = Var(a, ri);
  struct Case {
    Poly value;
    TermList expected;
  } cases[] = {
      {q * q, {{{qi}, 1}}},
      {q * q * q, {{{qi}, 1}}},
      {s * s, {{{}, 1}}},
      {s * s * s, {{{si}, 1}}},
      {Power(s, 4), {{{}, 1}}},
      {n * n, {{{ni, ni}, 1}}},
      {Power(r, 3), {{{ri, ri, ri}, 1}}},
      {(q + 1.0) * (q - 1.0), {{{qi}, 1}, {{}, -1}}},
      {(s + 1.0) * (s - 1.0), {}},
      {Square(q), {{{qi}, 1}}},
      {Square(s), {{{}, 1}}},
      {Square(n), {{{ni, ni}, 1}}},
      {Square(2.0 * r + 1.0), {{{ri, ri}, 4}, {{ri}, 4}, {{}, 1}}},
      {Square(Poly(nullptr, 3.0)), {{{}, 9}}},
      {Square(Poly()), {}},
      {Power(q, 0), {{{}, 1}}},
      {s * n * s, {{{ni}, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(TermsOf(c.value), c.expected);
  // The zeroth power is a plain constant 1 with no tie to an allocator; from the first power on,
  // the base's allocator is kept.
  EXPECT_EQ(Power(q, 0).Allocator(), nullptr);
  EXPECT_EQ(Power(q, 1).Allocator(), a);

  auto b = MakeAllocator(2);
  const Poly x = Var(b, 0), y = Var(b, 1);
  // For Binary x and y the squares fold, so (x + y)² is x + y + 2xy.
  EXPECT_TRUE(Square(x + y) == x + y + 2.0 * x * y);
  EXPECT_TRUE(Power(x + y + 1.0, 3) == (x + y + 1.0) * (x + y + 1.0) * (x + y + 1.0));
}

// Folding is per variable: in {0, 4, 7} times {0, 4, 7, 9} the Binary 0 collapses to one, the
// Ising pair 4 cancels, and the Integer 7 stays twice, giving {0, 7, 7, 9}.
TEST(PolyProductTest, MultiplySymbolsMatchesTheFastPath) {
  // The staged products of short keys agree with MultiplySymbols for every type mix.
  auto a = std::make_shared<VariableAllocator>();
  for (VariableType t : {VariableType::Binary, VariableType::Ising, VariableType::Integer, VariableType::Real})
    a->AddVariables(t, 3);
  std::vector<Symbols> keys{Symbols()};
  for (IndexType i = 0; i < 12; ++i) {
    keys.push_back(Symbols(i));
    // Stored keys never repeat a Binary or Ising index (indices 0-5).
    for (IndexType j = i < 6 ? i + 1 : i; j < 12; ++j) keys.push_back(Key({i, j}));
  }
  Poly p(a, 0.0);
  // Coefficients 1, 2 and 3 follow the key length, so products of different shapes carry different
  // weights and a misplaced term shows up in the sum.
  for (const Symbols& k : keys) p += Poly(a, Poly::Term(k, 1.0 + k.size()));
  const Poly sq = p * p;         // planned: staged products
  Poly reference(a, 0.0);        // MultiplySymbols term by term into the map
  for (const auto& [ka, ca] : p.TermMap())
    for (const auto& [kb, cb] : p.TermMap())
      reference += Poly(a, Poly::Term(detail::MultiplySymbols(ka, kb, p), ca * cb));
  EXPECT_TRUE(sq == reference);
  // Indices 0-2 Binary, 3-5 Ising, 6-8 Integer, 9-11 Real.
  EXPECT_EQ(detail::MultiplySymbols(Key({0, 4, 7}), Key({0, 4, 7, 9}), p), Key({0, 7, 7, 9}));
  EXPECT_EQ(detail::MultiplySymbols(Key({3, 3}), Key({3}), p), Key({3}));  // Ising x^3
  EXPECT_EQ(detail::MultiplySymbols(Key({6}), Key({6, 6}), p), Key({6, 6, 6}));
}

TEST(PolyProductTest, ZeroConstantAndAllocatorCases) {
  auto a = MakeAllocator(2), b = MakeAllocator(2);
  const Poly x = Var(a, 0), y = Var(b, 0);
  // A product without terms still belongs to the allocator of its factors, so later operations are
  // checked against the right one.
  Poly empty_product = (x + 1.0) * Poly();
  EXPECT_TRUE(empty_product.empty());
  EXPECT_EQ(empty_product.Allocator(), a);
  Poly scaled = Poly(nullptr, 3.0) * (x + 1.0);
  EXPECT_EQ(TermsOf(scaled), (TermList{{{0}, 3}, {{}, 3}}));
  EXPECT_EQ(scaled.Allocator(), a);
  EXPECT_THROW(x * y, std::invalid_argument);

  // A constant never causes an allocator conflict in a product: 2 from a times y from b gives 2y
  // in b. The result takes the allocator of the factor that has variables, whichever side it is
  // on.
  struct Case {
    Poly left, right;
    TermList expected;
    Alloc allocator;
  } cases[] = {
      {x, Poly(), {}, a},
      {Poly(), x, {}, a},
      {Poly(nullptr, 3.0), x + 1.0, {{{0}, 3}, {{}, 3}}, a},
      {x, Poly(nullptr, 2.5), {{{0}, 2.5}}, a},
      {Poly(a, 2.0), y, {{{0}, 2}}, b},
      {x, Poly(b, 2.0), {{{0}, 2}}, a},
  };
  for (Case& c : cases) {
    c.left *= c.right;
    EXPECT_EQ(TermsOf(c.left), c.expected);
    EXPECT_EQ(c.left.Allocator(), c.allocator);
  }
  Poly xa = x;
  EXPECT_THROW(xa *= y, std::invalid_argument);
  EXPECT_EQ(TermsOf(xa), (TermList{{{0}, 1}}));
  Poly self = x + 1.0;
  // The factors alias, so both must be read before the receiver is overwritten. With Binary x, (x
  // + 1)² = x + 2x + 1 = 3x + 1.
  self *= self;
  EXPECT_TRUE(self == 3.0 * x + 1.0);
  Poly c3(nullptr, 3.0);
  c3 *= c3;
  EXPECT_TRUE(c3 == 9.0);
}

TEST(PolyScaleTest, ScalingAndDivision) {
  auto a = MakeAllocator(3);
  Poly p = MapPoly(a, {{{0}, 1}, {{1}, 1e-5}, {{2}, 2}});
  // The factor itself is tested first. Term by term, 2 · 1e-10 = 2e-10 would survive, but a factor
  // that counts as zero empties the whole polynomial.
  EXPECT_TRUE((p * 1e-10).empty());
  EXPECT_EQ((p * 1e-10).Allocator(), a);
  // Just above the limit the products are tested one by one: about 1e-10 and 2e-10 stay, and 1e-15
  // for x1 is erased.
  EXPECT_EQ((p * 1.0000001e-10).TermCount(), 2u);
  EXPECT_EQ(TermsOf(p * 1.0000001e-10).back().first, std::vector<IndexType>{2});

  const Poly c = CompressedPoly(a, {{{0, 1}, 1}, {{2}, 2}});
  const Poly old = c;
  Poly c2 = c * 2.0;
  EXPECT_TRUE(c2.IsSparse());
  // Scaling writes a new form because the old one is shared with another polynomial, whose
  // coefficients must not change.
  EXPECT_NE(c2.SparseForm(), old.SparseForm());
  EXPECT_EQ(TermsOf(old), (TermList{{{0, 1}, 1}, {{2}, 2}}));

  const Poly small = CompressedPoly(a, {{{0, 1}, 1}, {{2}, 1e-5}});
  Poly s = small * 1e-6;  // 1e-11 counts as zero: the form is declined and the term erased
  EXPECT_FALSE(s.IsSparse());
  EXPECT_EQ(TermsOf(s), (TermList{{{0, 1}, 1e-6}}));

  // Division by zero is not intercepted; it follows floating-point rules, and the infinite
  // coefficients are kept as terms.
  Poly inf = p / 0.0;
  for (const auto& [k, v] : inf) EXPECT_TRUE(std::isinf(v));
  Poly divided = c;
  divided /= 1e20;
  EXPECT_TRUE(divided.empty());
  EXPECT_TRUE((c / 2.0).IsSparse());
  EXPECT_TRUE(c / 2.0 == 0.5 * c);
}

TEST(PolyQueryTest, DegreeConstantsAndCasts) {
  auto a = MakeAllocator(3);
  const Poly x = Var(a, 0), y = Var(a, 1), z = Var(a, 2);
  // The degree of a polynomial with no terms is -1, which tells it apart from a constant, at 0.
  // IsVariable needs a single linear term with a coefficient of 1, where 1 + 1e-10 is still close
  // enough.
  struct Case {
    Poly p;
    int degree;
    bool has_constant;
    double constant;
    bool is_variable;
  } cases[] = {
      {Poly(), -1, false, 0, false},
      {Poly(nullptr, 2.0), 0, true, 2, false},
      {x + 2.0, 1, true, 2, false},
      {x, 1, false, 0, true},
      {2.0 * x, 1, false, 0, false},
      {x * y * z, 3, false, 0, false},
      {CompressedPoly(a, {{{0, 1}, 1}, {{}, 4}}), 2, true, 4, false},
      {CompressedPoly(a, {{{1}, 1}}), 1, false, 0, true},
      {CompressedPoly(a, {{{}, 7}}), 0, true, 7, false},
      {x * (1.0 + 1e-10), 1, false, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.p.Degree(), c.degree);
    EXPECT_EQ(c.p.HasConstantTerm(), c.has_constant);
    EXPECT_EQ(c.p.ConstantTerm(), c.constant);
    EXPECT_EQ(c.p.IsVariable(), c.is_variable);
  }
  EXPECT_EQ(Poly().AsConstant(), 0.0);
  EXPECT_EQ(Poly(a, 3.0).AsConstant(), 3.0);
  // Written out rather than with EXPECT_THROW because the message text is checked as well as the
  // type; FAIL is reached if no exception comes.
  try {
    (void)x.AsConstant();
    FAIL();
  } catch (const std::bad_cast& e) {
    EXPECT_STREQ(e.what(), "bad cast");
  }
  EXPECT_EQ(CompressedPoly(a, {{{1, 2}, 5}}).FirstTerm(), (Poly::Term(Key({1, 2}), 5)));
}

// ---- equality and logic ----

TEST(PolyEqualityTest, Cases) {
  auto a = MakeAllocator(2), b = MakeAllocator(2);
  const Poly x = Var(a, 0), y = Var(a, 1);
  EXPECT_TRUE(Poly() == Poly());
  // Different allocators are an error even when neither side has terms, but a polynomial without
  // an allocator can be compared with one from any allocator.
  EXPECT_THROW((void)(Poly(a, 0.0) == Poly(b, 0.0)), std::invalid_argument);
  EXPECT_NO_THROW((void)(Poly(nullptr, 1.0) == Var(b, 0)));
  // Coefficients are compared with a tolerance: constants 5e-11 apart are equal, 2e-10 apart are
  // not.
  EXPECT_TRUE(2.0 * x + 1.0 == 2.0 * x + 1.00000000005);
  EXPECT_FALSE(2.0 * x + 1.0 == 2.0 * x + 1.0000000002);
  EXPECT_FALSE(x == y);
  const Poly c = CompressedPoly(a, {{{0, 1}, 2}, {{1}, -1}, {{}, 3}});
  Poly m = c;
  m.Expression();
  // The same terms must compare equal across storage forms, whichever of the two is on the left.
  EXPECT_TRUE(c == m);
  EXPECT_TRUE(m == c);
  // NaN is unequal to itself, so comparing an object with itself must give false; a shortcut on
  // identical addresses would break this.
  const Poly nan = x * kNaN;
  EXPECT_FALSE(nan == nan);

  // Against a number, a leftover variable term makes the result false whatever the constant is: x
  // + 1 does not equal 1.
  struct Case {
    Poly p;
    double x;
    bool equal;
  } cases[] = {{Poly(), 0, true},        {Poly(), 1e-10, true},  {Poly(), -1e-10, true},
               {Poly(), 2e-10, false},   {Poly(), kNaN, false},  {Poly(nullptr, 5.0), 5.00000000001, true},
               {x, 0, false},            {x, 1, false},          {x + 1.0, 1, false}};
  for (const Case& k : cases) EXPECT_EQ(k.p == k.x, k.equal) << k.x;
}

TEST(PolyLogicTest, TruthValuesAndPolynomials) {
  auto a = MakeAllocator(2), b = MakeAllocator(1);
  auto n = std::make_shared<VariableAllocator>();
  n->AddVariable(VariableType::Integer);
  const Poly x = Var(a, 0), y = Var(a, 1), m = Var(n, 0);
  // The operators are polynomials, x | y = x + y - xy and x ^ y = x + y - 2xy, and apply to
  // non-Binary variables too. Binary x | x folds back to x, while for the Integer m the square
  // remains: 2m - m².
  struct Case {
    Poly value;
    Poly expected;
  } cases[] = {
      {x & false, Poly()},      {x & true, x},
      {x | true, Poly(a, 1.0)}, {x | false, x},
      {x ^ true, 1.0 - x},      {true ^ x, 1.0 - x},
      {x ^ false, x},           {x | x, x},
      {x & x, x},               {x ^ x, Poly()},
      {x | y, x + y - x * y},   {x ^ y, x + y - 2.0 * x * y},
      {m | m, 2.0 * m - m * m}, {m ^ m, 2.0 * m - 2.0 * m * m},
      {Poly(nullptr, 1.0) ^ x, 1.0 - x},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.value == c.expected) << TermsOf(c.value).size();
  EXPECT_EQ((x & false).Allocator(), a);
  EXPECT_EQ((x ^ x).Allocator(), a);
  EXPECT_EQ((Poly(nullptr, 1.0) ^ x).Allocator(), a);
  EXPECT_EQ(TermsOf(x ^ true), (TermList{{{0}, -1}, {{}, 1}}));
  EXPECT_TRUE((Poly(nullptr, 1.0) ^ true).empty());

  // As a product, & accepts a constant from another allocator, and the result stays with x. The
  // sums in | and ^ reject that same constant.
  const Poly z = Var(b, 0), cb(b, 2.0);
  EXPECT_THROW(x | z, std::invalid_argument);
  EXPECT_THROW(x ^ z, std::invalid_argument);
  EXPECT_THROW(x & z, std::invalid_argument);
  EXPECT_EQ((x & cb).Allocator(), a);
  EXPECT_THROW(x | cb, std::invalid_argument);
  EXPECT_THROW(x ^ cb, std::invalid_argument);
  Poly t = x;
  // Unlike |, the compound form takes the foreign constant: x + (1 - x)·2 = 2 - x. Likewise ^=
  // gives x + (1 - 2x)·2 = 2 - 3x.
  t |= cb;
  EXPECT_TRUE(t == x + (1.0 - x) * 2.0);
  Poly u = x;
  u ^= cb;
  EXPECT_TRUE(u == x + (1.0 - 2.0 * x) * 2.0);
  Poly v = x;
  // With variables on both sides the allocators do conflict, and the receiver must keep its value
  // after the throw.
  EXPECT_THROW(v |= z, std::invalid_argument);
  EXPECT_TRUE(v == x);

  Poly w = x;
  w &= false;
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(w.Allocator(), a);
  w = x;
  w |= true;
  EXPECT_TRUE(w == 1.0);
  w = x;
  w ^= true;
  EXPECT_FALSE(w.IsSparse());
  EXPECT_TRUE(w == 1.0 - x);
}

// ---- evaluation ----

TEST(EvaluateTest, ValueRuleAndWarnings) {
  auto a = std::make_shared<VariableAllocator>();
  const IndexType q = a->AddVariable(VariableType::Binary);
  const IndexType s = a->AddVariable(VariableType::Ising);
  // The bounds are chosen for the fallback used when neither a value nor a default is given. Zero
  // is taken if it fits, as for [-3, 4] and a lower bound of 5e-11. Otherwise [2, 5] gives 5, [-5,
  // -2] gives -2, and a lone lower bound 2 gives 2. Ising gives -1.
  const IndexType n25 = a->AddVariable(VariableType::Integer, 2, 5);
  const IndexType n2 = a->AddVariable(VariableType::Integer, 2);
  const IndexType nn = a->AddVariable(VariableType::Integer, -5, -2);
  const IndexType n34 = a->AddVariable(VariableType::Integer, -3, 4);
  const IndexType r = a->AddVariable(VariableType::Real, 5e-11);
  const IndexType free_real = a->AddVariable(VariableType::Real);
  auto v = [&](IndexType i) { return Var(a, i); };
  struct Case {
    Poly p;
    std::vector<double> values;
    std::optional<double> default_value;
    double expected;
    std::vector<std::string> warnings;
  } cases[] = {
      {Poly(), {}, std::nullopt, 0, {}},
      {Poly(nullptr, 4.0), {}, std::nullopt, 4, {}},
      {v(s), {}, std::nullopt, -1, {}},
      {v(n25), {}, std::nullopt, 5, {}},
      {v(n2), {}, std::nullopt, 2, {}},
      {v(nn), {}, std::nullopt, -2, {}},
      {v(n34), {}, std::nullopt, 0, {}},
      {v(r), {}, std::nullopt, 0, {}},
      {v(q) + 2.0 * v(q) * v(s), {0.5, 1}, std::nullopt, 1.5,
       {"Substituting variable q_0 with 0.5 is out of bounds."}},
      {v(q), {1.0000000001}, std::nullopt, 1.0000000001, {}},
      {v(q), {1.0000000003}, std::nullopt, 1.0000000003,
       {"Substituting variable q_0 with 1.0000000003 is out of bounds."}},
      {v(q) + v(s), {kNaN}, 0.5, 1.0,
       {"Substituting variable q_0 with 0.5 is out of bounds.", "Substituting variable s_0 with 0.5 is out of bounds."}},
      {v(n2), {0, 0, 0, 1.99999999995}, std::nullopt, 1.99999999995,
       {"Substituting variable n_1 with 1.99999999995 is out of bounds."}},
  };
  // An out-of-bounds value is reported but still used, once per variable however often it occurs:
  // q = 0.5 and s = 1 give 0.5 + 2 · 0.5 · 1 = 1.5 with one warning. NaN and positions past the
  // end of the values both take the default.
  for (const Case& c : cases) {
    CaptureMessages capture;
    EXPECT_DOUBLE_EQ(EvaluatePoly(c.p, c.values, c.default_value), c.expected);
    EXPECT_EQ(capture.warnings, c.warnings);
  }
  // A NaN default is reported except for an unbounded real variable, and makes the sum NaN.
  CaptureMessages capture;
  EXPECT_TRUE(std::isnan(EvaluatePoly(v(q) + v(free_real), std::vector<double>{}, kNaN)));
  EXPECT_EQ(capture.warnings, (std::vector<std::string>{"Substituting variable q_0 with nan is out of bounds."}));
  VariableRecord real_lb{0, VariableType::Real, 2.0, std::nullopt};
  // A Real variable tolerates a value 5e-11 under its bound, whereas the same number is reported
  // for the Integer with bound 2 in the table above.
  EXPECT_TRUE(VariableValueCheck(real_lb, 1.99999999995));
  EXPECT_TRUE(VariableValueCheck(VariableRecord{0, VariableType::Real, std::nullopt, std::nullopt}, kNaN));
  EXPECT_TRUE(VariableValueCheck(VariableRecord{0, VariableType::Integer, std::nullopt, std::nullopt}, kInf));
}

TEST(EvaluateTest, CompressedTableMatchesTheTermWalk) {
  auto a = MakeAllocator(50, VariableType::Real);
  std::mt19937 rng(3);
  const Poly c = RandomCompressed(a, 50, 900, rng);
  // The draw contains duplicates, so the test first makes sure that enough distinct terms are left
  // to outnumber the sentinel.
  ASSERT_GT(c.TermCount(), c.SparseForm()->sentinel);
  Poly m = c;
  m.Expression();
  std::vector<double> values(50);
  for (std::size_t i = 0; i < 50; ++i) values[i] = 0.1 * static_cast<double>(i) - 2;
  // The two walks may add the same products in different orders, so the last bits can differ and a
  // small margin is needed.
  EXPECT_NEAR(EvaluatePoly(c, values, std::nullopt), EvaluatePoly(m, values, std::nullopt), 1e-9);
}

TEST(EvaluateTest, BlockLanesAreTheScalarWalkToTheBit) {
  // Coefficients and values of like magnitudes with random last bits, so that any other order of
  // the products or the sums shows in the result; every path of the scalar walk once.
  auto a = MakeAllocator(60, VariableType::Real);
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-3, 3);
  std::uniform_int_distribution<IndexType> var(0, 59);
  const auto number = [&] { return std::ldexp(mantissa(rng), exponent(rng)); };
  const auto term_map = [&](std::size_t terms) {
    TermList t{{{}, number()}};
    for (std::size_t k = 1; k < terms; ++k) {
      // Key lengths cycle through 0 to 3, so constants, linear, quadratic and cubic terms are all
      // covered.
      std::vector<IndexType> key(k % 4);
      for (IndexType& i : key) i = var(rng);
      std::sort(key.begin(), key.end());
      t.push_back({key, number()});
    }
    return MapPoly(a, t);
  };
  struct Case {
    const char* name;
    Poly p;
  } cases[] = {
      {"small term map", term_map(40)},
      {"term map read through a table", term_map(700)},
      {"compressed, term walk", RandomCompressed(a, 60, 40, rng)},
      {"compressed, table", RandomCompressed(a, 60, 3000, rng)},
      {"no terms", Poly(a, 0.0)},
  };
  constexpr std::size_t W = kEvaluationBlock;
  // The same numbers are stored twice: one plain vector per lane for the scalar calls, and one
  // table where the W lanes of a variable lie side by side, at i · W + l, for the block call.
  std::vector<std::vector<double>> sets(W, std::vector<double>(60));
  std::vector<double> table(60 * W);
  for (std::size_t l = 0; l < W; ++l)
    for (std::size_t i = 0; i < 60; ++i) table[i * W + l] = sets[l][i] = number();
  for (const Case& c : cases) {
    std::array<double, W> lanes{};
    EvaluatePolyBlock(c.p, table, lanes);
    // Comparing bit patterns is stricter than ==, which would accept 0.0 for -0.0.
    for (std::size_t l = 0; l < W; ++l)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(lanes[l]),
                std::bit_cast<std::uint64_t>(EvaluatePoly(c.p, sets[l], std::nullopt)))
          << c.name << ", lane " << l;
  }
}

TEST(EvaluateTest, LargeTermMapReadsEachVariableOnceInFirstUseOrder) {
  auto a = MakeAllocator(40);
  a->AddVariables(VariableType::Ising, 10);  // s_0..s_9 are indices 40..49
  auto v = [&](IndexType i) { return Var(a, i); };
  std::mt19937 rng(5);
  std::uniform_int_distribution<IndexType> pick(0, 49);
  // The first term uses s_2 (index 42) before any term uses q_5, so the warnings come in that
  // order and not in index order; indices 45..49 lie beyond the values and take the default.
  Poly p = 3.0 * v(10) * v(11) * v(42);
  std::vector<Poly> terms{p};
  while (p.TermCount() < 600) {
    IndexType i = pick(rng), j = pick(rng), k = pick(rng);
    // Index 5 is held back so that its first use is in the very last term, after s_2 was already
    // read in the first.
    if (i == 5 || j == 5 || k == 5) continue;
    Poly t = (1.0 + static_cast<double>(terms.size() % 7)) * v(i) * v(j) * v(k);
    // The addends are also kept singly, so the expected sum can be formed from small polynomials
    // that are evaluated one at a time.
    terms.push_back(t);
    p += t;
  }
  p += -2.0 * v(5) * v(20) * v(47);
  terms.push_back(-2.0 * v(5) * v(20) * v(47));
  ASSERT_FALSE(p.IsSparse());
  std::vector<double> values(45, 1.0);
  values[5] = 0.5;
  values[20] = kNaN;  // no value: the default
  values[42] = 0.5;
  for (std::size_t i = 40; i < 45; ++i)
    if (i != 42) values[i] = -1.0;
  for (const std::optional<double>& default_value : {std::optional<double>{}, std::optional<double>{1.0}}) {
    double expected = 0;
    {
      // Evaluated singly, the terms repeat the warning for every use of s_2; this inner capture
      // keeps those out of the list checked below.
      CaptureMessages quiet;
      for (const Poly& t : terms) expected += EvaluatePoly(t, values, default_value);
    }
    CaptureMessages capture;
    EXPECT_NEAR(EvaluatePoly(p, values, default_value), expected, 1e-9);
    // Many terms may use s_2, yet it is listed once. The default raises no warning, because 1 is a
    // permitted value for both Binary and Ising.
    std::vector<std::string> warnings{"Substituting variable s_2 with 0.5 is out of bounds.",
                                      "Substituting variable q_5 with 0.5 is out of bounds."};
    EXPECT_EQ(capture.warnings, warnings);
  }
}

// ---- substitution ----

TEST(SubstituteTest, MapsAndVectors) {
  auto a = std::make_shared<VariableAllocator>();
  const IndexType xi = a->AddVariable(VariableType::Integer), yi = a->AddVariable(VariableType::Integer);
  const Poly x = Var(a, xi), y = Var(a, yi);
  auto by_map = [&](const Poly& p, std::initializer_list<std::pair<IndexType, Poly>> items) {
    SubstitutionMap m;
    for (const auto& [i, r] : items) m.insert_or_assign(i, r);
    return detail::SubstituteByMap(p, m, nullptr);
  };
  EXPECT_TRUE(by_map(x * y + x, {{xi, Poly(nullptr, 1.0)}}) == y + 1.0);
  EXPECT_TRUE(by_map(x * y + x, {{xi, y}}) == y * y + y);
  // Replacements happen at the same time. One after the other, x -> y would turn x - y into y - y
  // and lose the swap.
  EXPECT_TRUE(by_map(x - y, {{xi, y}, {yi, x}}) == y - x);

  auto b = MakeAllocator(2);
  // Substitution can bring equal variables together, and the type's folding applies again: x0·x0
  // is x0 for Binary and 1 for Ising.
  EXPECT_TRUE(by_map(Var(b, 0) * Var(b, 1), {{1, Var(b, 0)}}) == Var(b, 0));
  auto s = MakeAllocator(2, VariableType::Ising);
  EXPECT_TRUE(by_map(Var(s, 0) * Var(s, 1), {{1, Var(s, 0)}}) == 1.0);
  EXPECT_THROW(by_map(Var(b, 0), {{0, Var(s, 0)}}), std::invalid_argument);

  ValueMap zero;
  zero[xi] = 0;
  EXPECT_TRUE((x * y + y).Substitute(zero) == y);
  const std::vector<double> v0{0};
  EXPECT_TRUE((x * y + y).Substitute(v0) == y);
  // Positions in the vector are variable indices. NaN leaves its variable in place, as does an
  // index past the end of the vector, so xy with x = 2 becomes 2y.
  const std::vector<double> keep_y{2, kNaN};
  EXPECT_TRUE((x * y).Substitute(keep_y) == 2.0 * y);

  const Poly c = CompressedPoly(b, {{{0, 1}, 1}});
  // With nothing to replace, the result shares the input's form instead of rebuilding it, for all
  // three kinds of substitution.
  EXPECT_EQ(c.Substitute(std::span<const double>()).SparseForm(), c.SparseForm());
  EXPECT_EQ(c.Substitute(ValueMap()).SparseForm(), c.SparseForm());
  EXPECT_EQ(detail::SubstituteByMap(c, SubstitutionMap(), nullptr).SparseForm(), c.SparseForm());

  // The running product is tested per factor for vectors, only at the end for maps.
  auto r = MakeAllocator(2, VariableType::Real);
  const Poly t = 1e-6 * Var(r, 0) * Var(r, 1);
  // For the vector, 1e-6 · 1e-5 = 1e-11 already counts as zero and the term is dropped before the
  // factor 1e6 is reached. The map multiplies through to 1e-5, so the term survives.
  const std::vector<double> small{1e-5, 1e6};
  EXPECT_TRUE(t.Substitute(small).empty());
  ValueMap vm;
  vm[0] = 1e-5;
  vm[1] = 1e6;
  EXPECT_NEAR(t.Substitute(vm).AsConstant(), 1e-5, 1e-20);
}

// In contrast to EvaluatePoly, which warns once per variable, substitution warns at every
// occurrence: x is in both xy and x, hence two messages. The value 0.5 is applied all the same.
TEST(SubstituteTest, OutOfBoundsWarnsAtEveryOccurrence) {
  auto a = MakeAllocator(2);
  const Poly x = Var(a, 0), y = Var(a, 1);
  CaptureMessages capture;
  ValueMap vm;
  vm[0] = 0.5;
  const Poly r = (x * y + x).Substitute(vm);
  EXPECT_TRUE(r == 0.5 * y + 0.5);
  EXPECT_EQ(capture.warnings, (std::vector<std::string>(2, "Substituting variable q_0 with 0.5 is out of bounds.")));
  capture.warnings.clear();
  const std::vector<double> values{0.5};
  (void)(x * y + x).Substitute(values);
  EXPECT_EQ(capture.warnings.size(), 2u);
}

TEST(SubstituteTest, LargeSubstitutionIsCompressed) {
  // x_i -> 1 - y_i over a compressed square: the counting pass plans the compressed form.
  auto a = MakeAllocator(400);
  Poly s(a, 0.0);
  for (IndexType i = 0; i < 200; ++i) s += (1.0 + i) * Var(a, i);
  const Poly sq = s * s;
  // A premise, not the result under test: if the square were not compressed, the substitution
  // below would start from the wrong form.
  ASSERT_TRUE(sq.IsSparse());
  SubstitutionMap m;
  for (IndexType i = 0; i < 200; ++i) m.insert_or_assign(i, 1.0 - Var(a, 200 + i));
  const Poly r = detail::SubstituteByMap(sq, m, nullptr);
  EXPECT_TRUE(r.IsSparse());
  // The reference substitutes before squaring instead of after. Both agree although the square has
  // folded x_i² to x_i, since (1 - y)² = 1 - y for Binary y.
  Poly s2(a, 0.0);
  for (IndexType i = 0; i < 200; ++i) s2 += (1.0 + i) * (1.0 - Var(a, 200 + i));
  EXPECT_TRUE(r == s2 * s2);
}

}  // namespace
}  // namespace tessra
