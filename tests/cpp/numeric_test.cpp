/*
 * Checks polynomial-array products (matmul, dot, einsum), the accumulation of a product into a
 * builder, and sums over integer ranges. Expected values come from two sources: the same sums
 * written out with the polynomial operators, and small literal tables of terms, shapes or
 * messages. Operands are usually arrays of distinct variables cut from one allocator at chosen
 * offsets, so an element can be traced by its flat index. Separate tests compare runs under one
 * and eight threads and on pool workers. The trace switch is set while namespace-scope objects are
 * initialized, and the test that reads builder traces depends on that happening before the first
 * builder runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "array_test_support.hpp"
#include "tessra/numeric/accumulate.hpp"
#include "tessra/numeric/einsum.hpp"
#include "tessra/numeric/matmul.hpp"
#include "tessra/numeric/sum.hpp"

namespace tessra {
namespace {

using namespace tessra::testing;

// The builder's traces are read once per process: switch them on before any builder runs.
[[maybe_unused]] const bool kTraceOn = (setenv("TOLVANE_TRACE_POLY", "1", 1), true);

// ---- fixtures ----------------------------------------------------------------------------

// Σ_h a(i, h)·b(h, j) by the polynomial operators, the reference of every 2-D product.
Poly ReferenceElement(const PolyArray& a, const PolyArray& b, std::size_t i, std::size_t j) {
  // Takes the contraction length from a alone, so both operands must be 2-D and b needs as many
  // rows as a has columns. With zero columns the loop is skipped and a default polynomial comes
  // back.
  Poly sum;
  for (std::size_t h = 0; h < a.shape()[1]; ++h) sum += At(a, {i, h}) * At(b, {h, j});
  return sum;
}

// std::get throws when the variant holds a Poly, so this is for products whose result keeps at
// least one axis; two vectors give a Poly and must be unpacked directly.
PolyArray AsArray(MatMulResult r) { return std::get<PolyArray>(std::move(r)); }

// Elements are paired by flat position in data(), which is meaningful only when both arrays have
// the same contiguous layout. Do not pass strided views.
void ExpectSameArray(const PolyArray& x, const PolyArray& y) {
  // The shapes are compared first because the loop indexes y by the size of x. A failed ASSERT
  // leaves only this helper, not the test that called it.
  ASSERT_EQ(ArrayShape(x.shape().begin(), x.shape().end()), ArrayShape(y.shape().begin(), y.shape().end()));
  for (std::size_t k = 0; k < x.size(); ++k) EXPECT_TRUE(x.data()[k] == y.data()[k]) << "element " << k;
}

// ---- product accumulation ----------------------------------------------------------------

TEST(AccumulateProductTest, FoldsRepeatedVariablesByType) {
  // One allocator per variable type, because the type decides what a repeated variable becomes: it
  // stays single for Binary, vanishes in pairs for Ising and remains a power for Integer.
  auto b = MakeAllocator(2, VariableType::Binary);
  auto s = MakeAllocator(2, VariableType::Ising);
  auto n = MakeAllocator(1, VariableType::Integer);
  struct Case {
    Alloc al;
    TermList a, b, expected;
  } cases[] = {
      {b, {{{0}, 2}}, {{{0}, 3}}, {{{0}, 6}}},                  // 2x·3x = 6x
      {s, {{{0}, 1}}, {{{0}, 1}}, {{{}, 1}}},                   // s·s = 1
      {n, {{{0}, 1}}, {{{0}, 1}}, {{{0, 0}, 1}}},               // n·n = n²
      {s, {{{0, 1}, 1}}, {{{0}, 1}}, {{{1}, 1}}},               // st·s = t
      {b, {{{0, 1}, 1}}, {{{0}, 1}}, {{{0, 1}, 1}}},            // xy·x = xy
      {b, {{{}, 2}}, {{{0}, 1}, {{1}, 3}}, {{{0}, 2}, {{1}, 6}}},  // a constant scales
      {b, {{{}, 2}}, {{{}, 4}}, {{{}, 8}}},
      {b, {}, {{{0}, 1}}, {}},
  };
  // Each case runs four times, over two operand storage forms and two term hints, and must give
  // the same polynomial each time.
  for (const Case& c : cases)
    for (bool compressed : {false, true}) {
      // Both storage forms of the operands, and builders that stage or insert directly.
      const Poly pa = compressed && !c.a.empty() ? CompressedPoly(c.al, c.a) : MapPoly(c.al, c.a);
      // An empty term list is built as a map in both rounds, so the last case varies only the
      // storage of its right operand.
      const Poly pb = compressed && !c.b.empty() ? CompressedPoly(c.al, c.b) : MapPoly(c.al, c.b);
      for (std::size_t expected : {std::size_t{1}, std::size_t{5000}}) {
        PolyBuilder builder(c.al, expected);
        AccumulateProduct(builder, pa, pb);
        // The expected side is built as a map in every round, so the comparison must hold
        // whichever storage form Finish() chooses.
        EXPECT_TRUE(builder.Finish() == MapPoly(c.al, c.expected));
      }
    }
}

TEST(AccumulateProductTest, EmptyOperandStartsNoBuffer) {
  auto al = MakeAllocator(4);
  PolyBuilder builder(al, 100000);
  // The empty left factor yields no terms, so even with a hint of 100000 the builder must not have
  // opened a buffer.
  AccumulateProduct(builder, Poly(), Var(al, 0));
  EXPECT_FALSE(builder.HasCurrentBuffer());
}

TEST(TermHintTest, CapsByWhatTheResultCanHold) {
  // The capacity for V variables is 1 + V + V(V+1)/2. For V = 3 that is 1 + 3 + 6 = 10, and for V
  // = 0 only the constant remains.
  EXPECT_EQ(QuadraticTermCapacity(0), 1u);
  EXPECT_EQ(QuadraticTermCapacity(3), 10u);  // 1, x0..x2, 6 squares and pairs
  // The formula would overflow here, so the capacity must saturate at the largest 64-bit value
  // instead of wrapping to a small cap.
  EXPECT_EQ(QuadraticTermCapacity(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());
  // With the flag set, the hint is cut to the quadratic capacity of the allocator's 3 variables.
  // Without it, the same hint passes unchanged.
  EXPECT_EQ(CapTermHint(1'000'000, MakeAllocator(3), true), 10u);
  EXPECT_EQ(CapTermHint(1'000'000, MakeAllocator(3), false), 1'000'000u);
  // A null allocator is accepted. Without the flag only the general ceiling applies; with it, the
  // allocator counts as having no variables, which leaves room for one constant term.
  EXPECT_EQ(CapTermHint(~std::uint64_t{0}, nullptr, false), kMaxTermHint);
  EXPECT_EQ(CapTermHint(5, nullptr, true), 1u);
}

// ---- matmul ------------------------------------------------------------------------------

TEST(MatMulTest, ResultShapes) {
  auto al = MakeAllocator(10000);
  // A 1-D operand loses its axis in the result, and leading axes broadcast. For (2,1,3,4) and
  // (5,4,6), the batch axes (2,1) and (5) give (2,5), and the cores 3x4 and 4x6 give 3x6. A
  // contraction of length zero still keeps the outer shape, as in (3,0) by (0,2).
  struct Case {
    ArrayShape a, b, result;
  } cases[] = {
      {{3}, {3, 4}, {4}},
      {{2, 3}, {3}, {2}},
      {{3}, {5, 3, 4}, {5, 4}},
      {{5, 2, 3}, {3}, {5, 2}},
      {{2, 3}, {3, 4}, {2, 4}},
      {{2, 1, 3, 4}, {5, 4, 6}, {2, 5, 3, 6}},
      {{3, 0}, {0, 2}, {3, 2}},
      {{0, 3, 4}, {4, 5}, {0, 3, 5}},
      {{2, 0}, {0}, {2}},
  };
  for (const Case& c : cases) {
    const PolyArray r = AsArray(MatMulPolyArray(Variables(al, c.a), Variables(al, c.b)));
    EXPECT_EQ(ArrayShape(r.shape().begin(), r.shape().end()), c.result);
  }
  // Two vectors leave no axis, so the result is a Poly and not a rank-0 array. This also holds for
  // length zero, where no element exists to supply an allocator.
  const MatMulResult v = MatMulPolyArray(Variables(al, {3}), Variables(al, {3}));
  ASSERT_TRUE(std::holds_alternative<Poly>(v));
  const Poly empty = std::get<Poly>(MatMulPolyArray(NewPolyArray(ArrayShape{0}), NewPolyArray(ArrayShape{0})));
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.Allocator(), nullptr);
}

TEST(MatMulTest, ShapeErrors) {
  auto al = MakeAllocator(1000);
  // The first placeholder takes the size found in operand 1 and the second the size in operand 0,
  // so shapes (3) and (2) read "size 2 is different from 3".
  const std::string core =
      "matmul: Input operand 1 has a mismatch in its core dimension 0, with gufunc signature (n?,k),(k,m?)->(n?,m?) "
      "(size {} is different from {})";
  auto fill = [&](std::size_t a, std::size_t b) {
    return FormatCoreDimMismatch(core, a, b);
  };
  // The core size of the right operand is its second-to-last axis, or its only axis when it is a
  // vector. That is why (3) against (2,4,5) reports 4 and not 2.
  struct Case {
    ArrayShape a, b;
    std::string message;
  } cases[] = {
      {{}, {}, kMatMulOperand0Message},
      {{3}, {}, kMatMulOperand1Message},
      {{3}, {2}, fill(2, 3)},
      {{2, 3}, {4, 5}, fill(4, 3)},
      {{3}, {2, 4, 5}, fill(4, 3)},
      {{2, 3, 4}, {5}, fill(5, 4)},
      {{2, 3, 4}, {3, 4, 5}, "Invalid operand shapes"},
      {{2, 3, 4}, {3, 5, 6}, fill(5, 4)},  // the core check wins over the batch check
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageOf([&] { MatMulPolyArray(Variables(al, c.a), Variables(al, c.b)); }), c.message);
  // The loop takes its expected text from FormatCoreDimMismatch, so this literal pins the finished
  // wording independently of that function.
  EXPECT_EQ(fill(2, 3), "matmul: Input operand 1 has a mismatch in its core dimension 0, with gufunc signature "
                        "(n?,k),(k,m?)->(n?,m?) (size 2 is different from 3)");
}

TEST(MatMulTest, LinearAndGeneralBodiesAgreeWithTheReference) {
  // The operands use separate index ranges: x takes 0 to 19, y takes 20 to 34 and z takes 40 to
  // 59. Integer variables keep squares as separate terms, so no product is folded away.
  auto al = MakeAllocator(60, VariableType::Integer);
  const PolyArray x = Variables(al, {4, 5});
  const PolyArray y = Variables(al, {5, 3}, 20);
  const PolyArray z = Variables(al, {5, 4}, 40);
  // Scaled variables stay linear; one element with a constant forces the general body.
  const PolyArray x2 = Filled({4, 5}, [&](std::size_t k) { return Var(al, static_cast<IndexType>(k)) * 2.0; });
  PolyArray g = Filled({5, 3}, [&](std::size_t k) { return Var(al, static_cast<IndexType>(20 + k)) * -3.0; });
  // Flat index 7 is element (2, 1). One constant term in one element is enough to stop the whole
  // operand from being linear.
  g.data()[7] += 1.0;
  const PolyArray r = RandomPolys(al, {4, 5}, 7, 60);
  using Pair = std::pair<const PolyArray*, const PolyArray*>;
  // The pairs put a non-linear operand on neither side, on the right, and random polynomials on
  // the left. The last pair has a 4x4 result where the others have 4x3.
  for (const auto& [a, b] : {Pair{&x, &y}, Pair{&x2, &g}, Pair{&r, &y}, Pair{&x, &z}}) {
    const PolyArray c = AsArray(MatMulPolyArray(*a, *b));
    for (std::size_t i = 0; i < c.shape()[0]; ++i)
      for (std::size_t j = 0; j < c.shape()[1]; ++j) EXPECT_TRUE(At(c, {i, j}) == ReferenceElement(*a, *b, i, j));
  }
}

TEST(MatMulTest, LinearPairsCancelAndFoldByType) {
  // 2x·3y + 1y·(-6x) cancels; equal variables fold by their type.
  for (VariableType t : {VariableType::Binary, VariableType::Ising, VariableType::Integer}) {
    auto al = MakeAllocator(2, t);
    const PolyArray a = Filled({1, 2}, [&](std::size_t k) { return k == 0 ? Var(al, 0) * 2.0 : Var(al, 1); });
    const PolyArray b = Filled({2, 1}, [&](std::size_t k) { return k == 0 ? Var(al, 1) * 3.0 : Var(al, 0) * -6.0; });
    // The row is (2x, y) and the column (3y, -6x), so the sum is 6xy - 6xy. The term must
    // disappear, not stay with coefficient 0.
    EXPECT_TRUE(At(AsArray(MatMulPolyArray(a, b)), {0, 0}).empty());
    const PolyArray xx = AsArray(MatMulPolyArray(Filled({1, 1}, [&](std::size_t) { return Var(al, 0) * 2.0; }),
                                                 Filled({1, 1}, [&](std::size_t) { return Var(al, 0) * 3.0; })));
    // Here 2x·3x has coefficient 6 for all three types and only the key differs: x for Binary, the
    // constant for Ising, x² for Integer.
    const TermList expected = t == VariableType::Binary  ? TermList{{{0}, 6}}
                              : t == VariableType::Ising ? TermList{{{}, 6}}
                                                         : TermList{{{0, 0}, 6}};
    EXPECT_TRUE(At(xx, {0, 0}) == MapPoly(al, expected));
  }
}

TEST(MatMulTest, EmptyContractionGivesEmptyPolynomialsWithoutAllocator) {
  // The outer shape is 3x2, so six elements must exist although no products are formed. Neither
  // operand has an element from which an allocator could be taken.
  const PolyArray c = AsArray(MatMulPolyArray(NewPolyArray(ArrayShape{3, 0}), NewPolyArray(ArrayShape{0, 2})));
  for (std::size_t k = 0; k < c.size(); ++k) {
    EXPECT_TRUE(c.data()[k].empty());
    EXPECT_EQ(c.data()[k].Allocator(), nullptr);
  }
}

TEST(MatMulTest, LargeContractionsComeOutCompressed) {
  // With k >= min(4V, 2048) the linear body's builders plan the compressed form.
  auto al = MakeAllocator(100);
  const PolyArray a = Filled({2, 400}, [&](std::size_t k) { return Var(al, static_cast<IndexType>(k % 50)); });
  // Indices start at 50, so left and right variables never coincide. In element (0, 0) the pairs
  // repeat every 50 steps, so the 400 products fold into 50 terms of coefficient 8.
  const PolyArray b = Filled({400, 2}, [&](std::size_t k) { return Var(al, static_cast<IndexType>(50 + k % 50)); });
  const PolyArray c = AsArray(MatMulPolyArray(a, b));
  EXPECT_TRUE(At(c, {0, 0}).IsSparse());
  EXPECT_TRUE(At(c, {1, 1}) == ReferenceElement(a, b, 1, 1));
  // A contraction of length 3 under the same allocator is far below the threshold, so the result
  // must stay uncompressed.
  const PolyArray small = AsArray(MatMulPolyArray(Variables(al, {2, 3}), Variables(al, {3, 2}, 10)));
  EXPECT_FALSE(At(small, {0, 0}).IsSparse());
}

TEST(MatMulTest, BatchedSlicesBroadcastAndChooseTheirOwnBody) {
  auto al = MakeAllocator(200);
  // Left (2, 1, 2, 3): batch 1 of the broadcast is general (a constant), batch 0 linear.
  PolyArray a = Variables(al, {2, 1, 2, 3});
  // Each matrix slice holds 6 elements, so flat index 7 is batch 1, row 0, column 1. Batch 0 is
  // untouched and remains linear.
  a.data()[7] = Poly(al, 5.0);
  const PolyArray b = Variables(al, {4, 3, 2}, 100);
  const PolyArray c = AsArray(MatMulPolyArray(a, b));
  // The left batch axes (2, 1) broadcast against the right batch axis (4) to (2, 4), followed by
  // the 2x2 core.
  ASSERT_EQ(ArrayShape(c.shape().begin(), c.shape().end()), (ArrayShape{2, 4, 2, 2}));
  for (std::size_t p = 0; p < 2; ++p)
    for (std::size_t q = 0; q < 4; ++q)
      for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < 2; ++j) {
          Poly expected;
          // The left operand is read at index 0 of its size-1 axis for each q, so all four right
          // slices meet the same left slice.
          for (std::size_t h = 0; h < 3; ++h) expected += At(a, {p, 0, i, h}) * At(b, {q, h, j});
          EXPECT_TRUE(At(c, {p, q, i, j}) == expected);
        }
}

TEST(MatMulTest, VectorOperandsAndStridedViews) {
  auto al = MakeAllocator(100);
  const PolyArray base = Variables(al, {4, 3});
  // The transposed view (3, 4) and a column taken with a stride.
  const ArrayShape t_shape{3, 4};
  // base stores element (r, c) at 3r + c. Swapping the strides makes t(i, h) read 3h + i, which is
  // base(h, i), without copying.
  const ArrayStrides t_strides{1, 3};
  const PolyArray t = CreatePolyArrayView(base, 0, t_shape, t_strides);
  const ArrayShape v_shape{4};
  const ArrayStrides v_strides{3};
  // Offset 2 with stride 3 reads flat positions 2, 5, 8 and 11, the last column of base. Code that
  // ignored the stride would read 2, 3, 4 and 5.
  const PolyArray column = CreatePolyArrayView(base, 2, v_shape, v_strides);
  const PolyArray w = Variables(al, {4}, 50);
  const PolyArray r = AsArray(MatMulPolyArray(t, w));  // (3, 4) @ (4) -> (3)
  for (std::size_t i = 0; i < 3; ++i) {
    Poly expected;
    for (std::size_t h = 0; h < 4; ++h) expected += At(base, {h, i}) * At(w, {h});
    EXPECT_TRUE(At(r, {i}) == expected);
  }
  const PolyArray l = AsArray(MatMulPolyArray(column, base));  // (4) @ (4, 3) -> (3)
  // The column is part of base, so for j = 2 it is multiplied by itself and squared variables are
  // covered as well.
  for (std::size_t j = 0; j < 3; ++j) {
    Poly expected;
    for (std::size_t h = 0; h < 4; ++h) expected += At(base, {h, 2}) * At(base, {h, j});
    EXPECT_TRUE(At(l, {j}) == expected);
  }
}

TEST(MatMulTest, EveryProductRefusesTwoAllocatorsBeforeAnyWork) {
  auto a1 = MakeAllocator(20), a2 = MakeAllocator(20);
  const PolyArray x = Variables(a1, {2, 3});
  PolyArray mixed = Variables(a1, {3, 2});
  // The foreign variable sits in the last element, here and in the batch below, so a check that
  // looks only at the first element or the first slice would miss it.
  mixed.data()[5] = Var(a2, 0);
  PolyArray batch = Variables(a1, {2, 3, 2});
  batch.data()[11] = Var(a2, 3);
  PolyArray vec = Variables(a1, {3});
  vec.data()[2] = Poly(a2, 1.0);  // a constant of another generator counts too
  const std::string message = kAllocatorMismatchMessage;
  EXPECT_EQ(MessageOf([&] { MatMulPolyArray(x, mixed); }), message);
  EXPECT_EQ(MessageOf([&] { MatMulPolyArray(x, batch); }), message);
  EXPECT_EQ(MessageOf([&] { MatMulPolyArray(x, vec); }), message);
  // Two vectors, and the dot calls after them, enter through other shapes and must report the same
  // message.
  EXPECT_EQ(MessageOf([&] { MatMulPolyArray(Variables(a1, {3}), vec); }), message);
  EXPECT_EQ(MessageOf([&] { DotPolyArray(x, mixed); }), message);
  EXPECT_EQ(MessageOf([&] { DotPolyArray(x, vec); }), message);
}

TEST(MatMulTest, ResultsAreIdenticalForAnyThreadLimit) {
  auto al = MakeAllocator(3000);
  const PolyArray a = Variables(al, {40, 30});
  const PolyArray b = Variables(al, {30, 25}, 1200);
  const PolyArray g = RandomPolys(al, {3, 40, 30}, 11, 3000);
  auto run = [&](std::uint32_t threads) {
    // The limit lasts until the lambda returns. The result vector is built before that, so all
    // three products run under it.
    ScopedThreads limit(threads);
    return std::vector<PolyArray>{AsArray(MatMulPolyArray(a, b)), AsArray(MatMulPolyArray(g, b)),
                                  AsArray(DotPolyArray(g, b))};
  };
  const std::vector<PolyArray> one = run(1), eight = run(8);
  for (std::size_t k = 0; k < one.size(); ++k) ExpectSameArray(one[k], eight[k]);
  const PolyArray &g1 = one[1], &d1 = one[2];
  // The left operand has a batch axis, but dot and matmul differ only when the right operand has
  // more than two axes. Both give shape (3, 40, 25) here.
  ExpectSameArray(g1, d1);  // for a 2-D right operand matmul and dot agree
}

// The function text of the builder traces ("... from <file>:<line> in <function>").
std::vector<std::string> TraceFunctions(const CaptureMessages& c) {
  std::vector<std::string> out;
  // Only messages that begin with "PolyBuilder " count. The function text starts after the first "
  // in ", and the 4 skips that separator itself.
  for (const std::string& m : c.logs)
    if (m.rfind("PolyBuilder ", 0) == 0) out.push_back(m.substr(m.find(" in ") + 4));
  return out;
}

TEST(MatMulTest, TracesNameTheRowBodyOfEachInstance) {
  auto al = MakeAllocator(1000);
  auto traced = [&](const PolyArray& a, const PolyArray& b) {
    // The capture must exist before the product runs, and its messages are copied out before it is
    // destroyed.
    CaptureMessages capture;
    MatMulPolyArray(a, b);
    return TraceFunctions(capture);
  };
  const auto plain = traced(Variables(al, {2, 3}), Variables(al, {3, 2}, 10));
  const auto batched = traced(Variables(al, {2, 2, 3}), Variables(al, {3, 2}, 10));
  const auto promoted = traced(Variables(al, {3}), Variables(al, {3, 2}, 10));
  // front() needs a non-empty list. With tracing off no builder message would arrive, and the test
  // stops here instead of reading past the end.
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(batched.empty());
  ASSERT_FALSE(promoted.empty());
  EXPECT_NE(plain.front().find("MatMulImpl2D"), std::string::npos);
  // Two 2-D operands, a batched left operand and a promoted vector must each report a different
  // function text from the next, so a trace shows which kind of product built the row.
  EXPECT_NE(plain.front(), batched.front());
  EXPECT_NE(batched.front(), promoted.front());
  // The element builder of the general body names one function for every instance.
  PolyArray general = Variables(al, {2, 3});
  // The added constant makes the operand non-linear, which moves the product from the row body to
  // the element builder.
  general.data()[0] += 1.0;
  PolyArray general_batch = Variables(al, {2, 2, 3});
  general_batch.data()[0] += 1.0;
  const auto g_plain = traced(general, Variables(al, {3, 2}, 10));
  const auto g_batched = traced(general_batch, Variables(al, {3, 2}, 10));
  ASSERT_FALSE(g_plain.empty());
  ASSERT_FALSE(g_batched.empty());
  EXPECT_NE(g_plain.front().find("BuildMatMulElement"), std::string::npos);
  EXPECT_EQ(g_plain.front(), g_batched.front());
}

// ---- dot ---------------------------------------------------------------------------------

TEST(DotTest, ResultShapes) {
  auto al = MakeAllocator(10000);
  // The result has the axes of a without its last, then those of b without its second-to-last. So
  // (5,2,3) with (7,3,4) gives (5,2,7,4), where matmul would try to broadcast 5 against 7. A
  // rank-0 operand scales the other and keeps its shape.
  struct Case {
    ArrayShape a, b, result;
  } cases[] = {
      {{2, 3}, {3}, {2}},         {{3}, {3, 4}, {4}},         {{3}, {2, 3, 4}, {2, 4}},
      {{2, 3}, {5, 3, 4}, {2, 5, 4}}, {{5, 2, 3}, {7, 3, 4}, {5, 2, 7, 4}}, {{2, 2}, {}, {2, 2}},
      {{}, {2, 2}, {2, 2}},      {{2, 0}, {0, 3}, {2, 3}},   {{0, 3}, {3, 4}, {0, 4}},
      {{2, 3}, {3, 0}, {2, 0}},
  };
  for (const Case& c : cases) {
    const PolyArray r = AsArray(DotPolyArray(Variables(al, c.a), Variables(al, c.b, 5000)));
    EXPECT_EQ(ArrayShape(r.shape().begin(), r.shape().end()), c.result);
  }
  EXPECT_TRUE(std::holds_alternative<Poly>(DotPolyArray(Variables(al, {3}), Variables(al, {3}))));
  // Two rank-0 operands also collapse to a Poly, as two vectors do.
  EXPECT_TRUE(std::holds_alternative<Poly>(DotPolyArray(Variables(al, {}), Variables(al, {}))));
}

TEST(DotTest, AlignmentMessages) {
  auto al = MakeAllocator(1000);
  const std::string core =
      "matmul: Input operand 1 has a mismatch in its core dimension 0, with gufunc signature (n?,k),(k,m?)->(n?,m?) "
      "(size 4 is different from 3)";
  // Only two vectors use the matmul wording. Otherwise the message names the shapes and the two
  // axes that clash. A vector on the right of a matrix is printed as (4, 1), while one on the left
  // stays (3).
  struct Case {
    ArrayShape a, b;
    std::string message;
  } cases[] = {
      {{3}, {4}, core},
      {{2, 3}, {4}, "shapes (2, 3) and (4, 1) not aligned: 4 (dim 0) != 3 (dim 1)"},
      {{2, 3}, {4, 5}, "shapes (2, 3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 1)"},
      {{2, 3}, {6, 4, 5}, "shapes (2, 3) and (6, 4, 5) not aligned: 4 (dim 1) != 3 (dim 1)"},
      {{3}, {4, 5}, "shapes (3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 0)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageOf([&] { DotPolyArray(Variables(al, c.a), Variables(al, c.b)); }), c.message);
}

TEST(DotTest, ElementsFollowNumpyDot) {
  auto al = MakeAllocator(500, VariableType::Integer);
  const PolyArray a = RandomPolys(al, {2, 2, 3}, 3, 500);
  const PolyArray b = RandomPolys(al, {4, 3, 2}, 5, 500);
  const PolyArray r = AsArray(DotPolyArray(a, b));
  for (std::size_t i0 = 0; i0 < 2; ++i0)
    for (std::size_t i1 = 0; i1 < 2; ++i1)
      for (std::size_t j = 0; j < 4; ++j)
        for (std::size_t e = 0; e < 2; ++e) {
          Poly expected;
          // The sum runs over the last axis of a and the middle axis of b. The free axes of b
          // follow those of a in the result, so the index is (i0, i1, j, e).
          for (std::size_t t = 0; t < 3; ++t) expected += At(a, {i0, i1, t}) * At(b, {j, t, e});
          EXPECT_TRUE(At(r, {i0, i1, j, e}) == expected);
        }
  const PolyArray s = Variables(al, {});
  // A rank-0 left operand contracts nothing; it multiplies each element of b and leaves the shape
  // (4, 3, 2).
  const PolyArray scaled = AsArray(DotPolyArray(s, b));
  EXPECT_TRUE(At(scaled, {1, 2, 0}) == At(s, {}) * At(b, {1, 2, 0}));
}

TEST(DotTest, AllocatorComesFromTheRightWhenTheLeftHasNone) {
  auto al = MakeAllocator(10);
  const PolyArray constants = Filled({2, 2}, [](std::size_t) { return Poly(nullptr, 2.0); });
  PolyArray vars = Variables(al, {2, 2});
  // Column 0 of vars becomes -x2 over x2. Both constants are 2, so the element is -2·x2 + 2·x2 and
  // has no terms, yet it must still carry the allocator found in the right operand.
  vars.data()[0] = Var(al, 2) * -1.0;  // column 0 of the result cancels to nothing
  const PolyArray r = AsArray(DotPolyArray(constants, vars));
  EXPECT_TRUE(At(r, {0, 0}).empty());
  EXPECT_EQ(At(r, {0, 0}).Allocator(), al);
  const PolyArray c = AsArray(DotPolyArray(constants, constants));
  // With no allocator on either side the product still works on constants: 2·2 + 2·2 = 8.
  EXPECT_EQ(At(c, {0, 0}).Allocator(), nullptr);
  EXPECT_TRUE(At(c, {0, 0}) == 8.0);
}

// ---- number operands ---------------------------------------------------------------------

TEST(NumberOperandTest, ZerosAddNothingAndNaNIsKept) {
  auto al = MakeAllocator(10);
  const PolyArray x = Variables(al, {1, 3});
  PolyArray g = Variables(al, {1, 3});
  g.data()[0] += 1.0;  // the general body
  // The number array below is a view that does not own its memory, so this vector must outlive
  // each product that reads it.
  const std::vector<double> wv{1e-11, std::nan(""), 2.0};
  const NumArrayVariant w = NumArray<double>(
      xt::xbuffer_adaptor<const double*, xt::no_ownership, std::allocator<double>>(wv.data(), wv.size()),
      std::vector<std::size_t>{3, 1}, std::vector<std::ptrdiff_t>{1, 0});
  // The cast gives both list entries the type const PolyArray*, which the deduction of the
  // initializer list needs because g is not const.
  for (const PolyArray* a : {&x, static_cast<const PolyArray*>(&g)}) {
    const Poly r = At(AsArray(MatMulPolyArray(*a, w)), {0, 0});
    EXPECT_EQ(r.TermCount(), 2u);  // x1·NaN and 2·x2; the 1e-11 factor adds nothing
    bool nan = false;
    // NaN does not compare equal to itself, so the term is looked for with isnan and not by
    // comparison with an expected polynomial.
    for (const auto& [key, c] : r) nan = nan || std::isnan(c);
    EXPECT_TRUE(nan);
  }
  // A zero factor keeps the polynomial's allocator on the element-wise paths of dot.
  const std::vector<double> zero{0.0};
  const NumArrayVariant z = NumArray<double>(
      xt::xbuffer_adaptor<const double*, xt::no_ownership, std::allocator<double>>(zero.data(), 1),
      std::vector<std::size_t>{}, std::vector<std::ptrdiff_t>{});
  // The polynomial is on the left here and the number on the right; the next call swaps them. In
  // both, the result is empty but must keep the allocator.
  const Poly scaled = std::get<Poly>(DotPolyArray(Variables(al, {}), z));
  EXPECT_TRUE(scaled.empty());
  EXPECT_EQ(scaled.Allocator(), al);
  const PolyArray left = AsArray(DotPolyArray(z, Variables(al, {2})));
  EXPECT_TRUE(left.data()[1].empty());
  EXPECT_EQ(left.data()[1].Allocator(), al);
}

// ---- einsum ------------------------------------------------------------------------------

EinsumPlan Plan(const std::string& s, std::vector<ArrayShape> shapes) {
  // The spans point into the by-value copy of the shapes, which lives until PlanEinsum has
  // returned.
  std::vector<std::span<const std::size_t>> spans(shapes.begin(), shapes.end());
  return PlanEinsum(s, spans);
}

TEST(EinsumPlanTest, Messages) {
  // This wording is for dots on the input side. A stray dot in the output part uses a text that
  // differs by one space before the parenthesis, so the two must not be merged.
  const std::string dot = "einstein sum subscripts string contains a '.' that is not part of an ellipsis('...')";
  // Invalid bytes are quoted as whole UTF-8 characters: the two bytes \xc3\xa9 appear together in
  // the message.
  struct Case {
    std::string subscripts;
    std::vector<ArrayShape> shapes;
    std::string message;
  } cases[] = {
      {"i j", {{2}}, "invalid subscript ' ' in einstein sum subscripts string, subscripts must be letters"},
      {"i\xc3\xa9", {{2}}, "invalid subscript '\xc3\xa9' in einstein sum subscripts string, subscripts must be letters"},
      {"i.j", {{2}}, dot},
      {"i..j", {{2}}, dot},
      {"....", {{2}}, dot},
      {"i..", {{2}}, dot},
      {"...i...", {{2}}, dot},
      {"...i->......", {{2}}, "einstein sum subscripts string contains a '.' that is not part of an ellipsis ('...')"},
      {"i->i,j", {{2}}, "invalid subscript ',' in einstein sum subscripts string, subscripts must be letters"},
      {"i->j", {{2}}, "einstein sum subscripts string included output subscript 'j' which never appeared in an input"},
      {"i->ii", {{2}}, "einstein sum subscripts string includes output subscript 'i' multiple times"},
      {"...i->i", {{2}},
       "output has more dimensions than subscripts given in einstein sum, but no '...' ellipsis provided to broadcast "
       "the extra dimensions."},
      {"i", {{2}, {2}}, "more operands provided to einstein sum function than specified in the subscripts string"},
      {"i,j", {{2}}, "fewer operands provided to einstein sum function than specified in the subscripts string"},
      {"ij", {{2}}, "einstein sum subscripts string contains too many subscripts for operand 0"},
      {"ij...", {{2}}, "einstein sum subscripts string contains too many subscripts for operand 0"},
      {"i,ij", {{2}, {2}}, "einstein sum subscripts string contains too many subscripts for operand 1"},
      {"i", {{2, 2}},
       "operand has more dimensions than subscripts given in einstein sum, but no '...' ellipsis provided to broadcast "
       "the extra dimensions."},
      {"i,i", {{2}, {3}}, "operands could not be broadcast together with remapped shapes"},
      {"...,...", {{2}, {3}}, "operands could not be broadcast together with remapped shapes"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf([&] { Plan(c.subscripts, c.shapes); }), c.message) << c.subscripts;
  // An ellipsis over 64 axes of size 1 must be refused. Only the exception type is checked, not
  // the text.
  EXPECT_THROW(Plan("...", {ArrayShape(64, 1)}), std::runtime_error);
}

TEST(EinsumPlanTest, OutputsAndBroadcasting) {
  // Without "->" the output holds the labels that occur once, sorted with upper case first. For
  // "ba" on (2, 3), b is 2 and a is 3, so the output "ab" has shape (3, 2). A label that occurs
  // twice, as in "ii", is summed away. Size 1 stretches to the other size, even to 0.
  struct Case {
    std::string subscripts;
    std::vector<ArrayShape> shapes;
    ArrayShape output;
  } cases[] = {
      {"ij,jk->ik", {{2, 3}, {3, 4}}, {2, 4}},
      {"ij,jk", {{2, 3}, {3, 4}}, {2, 4}},
      {"ii", {{3, 3}}, {}},
      {"ii->i", {{3, 3}}, {3}},
      {"ba", {{2, 3}}, {3, 2}},  // the implicit output is "ab"
      {"bA", {{2, 3}}, {3, 2}},  // upper case first
      {"i,i", {{1}, {3}}, {}},
      {"...i,...i->...i", {{1, 3}, {4, 3}}, {4, 3}},
      {"...i,...i->...i", {{2, 1, 3}, {5, 3}}, {2, 5, 3}},
      {"...,...", {{1}, {0}}, {0}},
      {",", {{}, {}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Plan(c.subscripts, c.shapes).output_shape, c.output) << c.subscripts;
  const EinsumPlan p = Plan("...i,...i->...i", {{2, 1, 3}, {5, 3}});
  // The string is built with an explicit length because its first byte is zero and would otherwise
  // end it.
  EXPECT_EQ(p.labels[0], std::string("\x00\x7fi", 3));  // the size-1 axis under 5 reads index 0
}

std::variant<Poly, PolyArray> Einsum(const std::string& s, std::vector<EinsumOperand> ops) {
  // Operands are passed as addresses, so the arrays named in the braces must live until the call
  // returns.
  return EinSumPolyArray(s, ops);
}

// A float64 view over a vector of numbers.
NumArray<double> Numbers(const std::vector<double>& values, const ArrayShape& shape) {
  // The result views the caller's values and does not copy them. The vector must outlive it and
  // hold one value per element of the shape; a rank-0 shape takes one value.
  const auto strides = RowMajorStrides(shape);
  return NumArray<double>(xt::xbuffer_adaptor<const double*, xt::no_ownership, std::allocator<double>>(values.data(), values.size()),
                          shape, std::vector<std::ptrdiff_t>(strides.begin(), strides.end()));
}

TEST(EinsumTest, FastPathsAndGeneralPathAgree) {
  auto al = MakeAllocator(40, VariableType::Integer);
  PolyArray x = Variables(al, {3, 4});
  PolyArray y = Variables(al, {4, 2}, 20);
  // Laid out as 4x2, so the weight (j, k) is wv[j * 2 + k]. Row 1 holds 0 and 1e-12, which tests
  // both a zero and a negligible weight.
  const std::vector<double> wv{1, -2, 0, 1e-12, 3, 4, 5, 6};
  NumArray<double> w = Numbers(wv, {4, 2});
  // x·w (one polynomial operand), x·y (two), and x·y·w (bilinear with a weight).
  const PolyArray xw = std::get<PolyArray>(Einsum("ij,jk->ik", {&x, &w}));
  const PolyArray xy = std::get<PolyArray>(Einsum("ij,jk->ik", {&x, &y}));
  const Poly xyw = std::get<Poly>(Einsum("ij,jk,jk->", {&x, &y, &w}));
  Poly expected_xyw;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t k = 0; k < 2; ++k) {
      Poly e1, e2;
      for (std::size_t j = 0; j < 4; ++j) {
        e1 += At(x, {i, j}) * wv[j * 2 + k];
        e2 += At(x, {i, j}) * At(y, {j, k});
        expected_xyw += At(x, {i, j}) * At(y, {j, k}) * wv[j * 2 + k];
      }
      EXPECT_TRUE(At(xw, {i, k}) == e1);
      EXPECT_TRUE(At(xy, {i, k}) == e2);
    }
  EXPECT_TRUE(xyw == expected_xyw);
  // The same sums through the general path: one element is no longer a single term.
  PolyArray xgc = CopyPolyArray(x, false);
  xgc.data()[0] = Var(al, 0) + Poly(al, 0.5);
  const Poly general = std::get<Poly>(Einsum("ij,jk,jk->", {&xgc, &y, &w}));
  Poly expected_general = expected_xyw;
  // Adding 0.5 to x(0, 0) adds 0.5·y(0, k)·w(0, k) for each k and nothing else, and row 0 of the
  // weights is wv[0] and wv[1].
  for (std::size_t k = 0; k < 2; ++k) expected_general += At(y, {0, k}) * (0.5 * wv[k]);
  EXPECT_TRUE(general == expected_general);
  // A weight of 1e-12 adds nothing on the fast path.
  const Poly xwsum = std::get<Poly>(Einsum("ij,jk->", {&x, &w}));
  for (const auto& [key, c] : xwsum) EXPECT_GT(std::abs(c), 1e-10);
}

TEST(EinsumTest, SquaresFoldAndRankZeroOperands) {
  auto b = MakeAllocator(3, VariableType::Binary);
  auto s = MakeAllocator(3, VariableType::Ising);
  PolyArray xb = Variables(b, {3});
  PolyArray xs = Variables(s, {3});
  EXPECT_TRUE(std::get<Poly>(Einsum("i,i", {&xb, &xb})) == Var(b, 0) + Var(b, 1) + Var(b, 2));
  // Each squared Ising variable is 1, so the three products add up to the constant 3, where Binary
  // variables leave their sum.
  EXPECT_TRUE(std::get<Poly>(Einsum("i,i", {&xs, &xs})) == 3.0);
  PolyArray p0 = Variables(b, {}, 0), p1 = Variables(b, {}, 1);
  EXPECT_TRUE(std::get<Poly>(Einsum(",", {&p0, &p1})) == Var(b, 0) * Var(b, 1));
  const std::vector<double> zero{0.0};
  NumArray<double> z = Numbers(zero, {});
  EXPECT_TRUE(std::get<Poly>(Einsum(",", {&p0, &z})).empty());
}

TEST(EinsumTest, NumbersOnlyAndEmptyOperands) {
  const std::vector<double> av{1, 2, 3}, bv{4, 5, 6};
  NumArray<double> a = Numbers(av, {3}), bn = Numbers(bv, {3});
  // Even without a polynomial operand the result is a Poly, holding the constant 4 + 10 + 18 = 32.
  EXPECT_TRUE(std::get<Poly>(Einsum("i,i", {&a, &bn})) == 32.0);
  NumArray<double> m = Numbers(av, {1, 3});
  const PolyArray t = std::get<PolyArray>(Einsum("ij->ji", {&m}));
  EXPECT_TRUE(At(t, {2, 0}) == 3.0);
  PolyArray empty = NewPolyArray(ArrayShape{0, 2});
  // There are no rows to add up, so the scalar result is empty. With j kept below, the array still
  // has its two elements, each an empty sum.
  const Poly e = std::get<Poly>(Einsum("ij->", {&empty}));
  EXPECT_TRUE(e.empty());
  EXPECT_EQ(e.Allocator(), nullptr);
  const PolyArray ea = std::get<PolyArray>(Einsum("ij->j", {&empty}));
  EXPECT_EQ(ea.size(), 2u);
  EXPECT_TRUE(ea.data()[1].empty());
}

TEST(EinsumTest, RefusesTwoAllocators) {
  auto a1 = MakeAllocator(3), a2 = MakeAllocator(3);
  PolyArray x = Variables(a1, {3}), y = Variables(a2, {3});
  EXPECT_EQ(MessageOf([&] { Einsum("i,i", {&x, &y}); }), kAllocatorMismatchMessage);
  // Rank-0 operands have no index to sum over, and the allocator check must apply to them too.
  PolyArray p0 = Variables(a1, {}), p1 = Variables(a2, {});
  EXPECT_EQ(MessageOf([&] { Einsum(",", {&p0, &p1}); }), kAllocatorMismatchMessage);
}

// The travelling-salesperson objective: Σ d[i,j] q[k,i] q[k+1,j].
TEST(EinsumTest, TravellingSalespersonObjectiveIsIdenticalForAnyThreadLimit) {
  const std::size_t n = 40;
  auto al = MakeAllocator(n * n);
  const PolyArray q = Variables(al, {n, n});
  const ArrayShape view_shape{n - 1, n};
  // Both views keep the strides of q and have one row less. head covers rows 0 to 38, and tail
  // starts n elements later and covers rows 1 to 39, so row k of tail is row k + 1 of q.
  const ArrayStrides view_strides(q.strides().begin(), q.strides().end());
  PolyArray head = CreatePolyArrayView(q, 0, view_shape, view_strides);
  PolyArray tail = CreatePolyArrayView(q, static_cast<std::ptrdiff_t>(n), view_shape, view_strides);
  std::vector<double> dv(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) dv[i * n + j] = i == j ? 0.0 : 1.0 + static_cast<double>((i * 7 + j * 3) % 11);
  NumArray<double> d = Numbers(dv, {n, n});
  Poly one, eight;
  {
    ScopedThreads t(1);
    one = std::get<Poly>(Einsum("ij,ki,kj->", {&d, &head, &tail}));
  }
  {
    ScopedThreads t(8);
    eight = std::get<Poly>(Einsum("ij,ki,kj->", {&d, &head, &tail}));
  }
  ASSERT_TRUE(one.IsSparse());
  ExpectSameArray(PolyArrayFromPoly(one), PolyArrayFromPoly(eight));
  // There are 39 row pairs, 40 choices of i and 39 of j different from i, so 60840 terms, none of
  // which coincide.
  EXPECT_EQ(one.TermCount(), (n - 1) * n * (n - 1));
  // Compares the coefficient bytes in stored order, so a different term order or a rounding
  // difference in the last bit also fails.
  EXPECT_TRUE(std::memcmp(one.SparseForm()->coefficients.data(), eight.SparseForm()->coefficients.data(),
                          one.TermCount() * sizeof(double)) == 0);
  // Spot check one term: q[3,5]·q[4,9] has coefficient d[5,9].
  bool found = false;
  // The key joins the variables 3·40 + 5 = 125 and 4·40 + 9 = 169. Its coefficient must be d[5, 9]
  // = 1 + (35 + 27) % 11 = 8.
  for (const auto& [key, c] : one)
    if (key == Symbols(3 * n + 5, 4 * n + 9)) found = c == dv[5 * n + 9];
  EXPECT_TRUE(found);
}

TEST(EinsumTest, ArrayResultsAreIdenticalForAnyThreadLimit) {
  auto al = MakeAllocator(2000);
  PolyArray x = Variables(al, {32, 20});
  PolyArray g = RandomPolys(al, {20, 6}, 9, 2000);
  std::variant<Poly, PolyArray> one, eight;
  {
    ScopedThreads t(1);
    one = Einsum("ij,jk->ik", {&x, &g});
  }
  {
    ScopedThreads t(8);
    eight = Einsum("ij,jk->ik", {&x, &g});
  }
  ExpectSameArray(std::get<PolyArray>(one), std::get<PolyArray>(eight));
  // The same contraction through matmul must give the same elements, which ties the two
  // implementations together.
  const PolyArray mm = AsArray(MatMulPolyArray(x, g));
  ExpectSameArray(std::get<PolyArray>(one), mm);
}

// Every worker runs products and einsums large enough to split on the caller: on a worker they
// must run serially (a nested submission would wait for a pool whose workers all wait) and give
// the caller's results.
TEST(NestedProductTest, ProductsOnEveryPoolWorkerRunSeriallyWithTheCallersResults) {
  auto al = MakeAllocator(3000);
  const PolyArray a = Variables(al, {40, 30});
  const PolyArray b = Variables(al, {30, 25}, 1200);
  const PolyArray g = RandomPolys(al, {40, 30}, 5, 3000);
  std::vector<double> wv(30 * 30);
  // The weights cycle through -3 to 3, so about one in seven is zero.
  for (std::size_t k = 0; k < wv.size(); ++k) wv[k] = static_cast<double>(k % 7) - 3.0;
  NumArray<double> w = Numbers(wv, {30, 30});
  auto products = [&] {
    // Einsum receives this local object by address; it lives until the whole result vector has
    // been built.
    PolyArray head = a;
    return std::vector<std::variant<Poly, PolyArray>>{
        AsArray(MatMulPolyArray(a, b)), AsArray(MatMulPolyArray(g, b)), AsArray(DotPolyArray(g, b)),
        Einsum("ij,jk->ik", {&head, &w}), Einsum("ij,jk,ik->", {&head, &w, &head})};
  };
  // Runs on the calling thread before any task is submitted, so these results serve as the
  // reference for the workers.
  const auto expected = products();
  // Submits one task per worker to occupy the whole pool, but at least two so that small pools
  // still get several tasks.
  const std::size_t workers = std::max<std::size_t>(GlobalThreadPool.WorkerCount(), 2);
  std::vector<std::function<std::vector<std::variant<Poly, PolyArray>>()>> tasks(workers, products);
  auto futures = GlobalThreadPool.SubmitAll(tasks);
  for (auto& f : futures) {
    const auto got = f.get();
    ASSERT_EQ(got.size(), expected.size());
    // The last result is a scalar Poly. The loop stops before it, and it is compared separately
    // below.
    for (std::size_t k = 0; k + 1 < got.size(); ++k)
      ExpectSameArray(std::get<PolyArray>(got[k]), std::get<PolyArray>(expected[k]));
    EXPECT_TRUE(std::get<Poly>(got.back()) == std::get<Poly>(expected.back()));
  }
}

// ---- sum ---------------------------------------------------------------------------------

TEST(SumRangeTest, CountsLikePythonRangeWithoutOverflow) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // From the smallest to the largest value with step 1, the count is 2^64 - 1, which fits only an
  // unsigned type. With step kMax, the values are kMin, -1 and kMax - 1, so 3. A step whose sign
  // points away from stop gives 0.
  struct Case {
    std::int64_t start, stop, step;
    std::uint64_t count;
  } cases[] = {
      {0, 3, 1, 3},       {2, 5, 1, 3},     {4, 4, 1, 0},     {0, 10, 3, 4},   {10, 0, -3, 4},
      {0, -5, 1, 0},      {5, 0, 1, 0},     {0, 10, -1, 0},   {kMin, kMax, 1, ~std::uint64_t{0}},
      {kMax, kMin, -1, ~std::uint64_t{0}}, {kMin, kMax, kMax, 3}, {kMax, kMin, kMin, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeSumRange(c.start, c.stop, c.step).count, c.count) << c.start << " " << c.stop;
  const SumRange r = MakeSumRange(kMax, kMin, kMin);
  EXPECT_EQ(r.At(0), kMax);
  // kMax + kMin is -1. The next step would fall below kMin, which is why the range has just two
  // values.
  EXPECT_EQ(r.At(1), -1);
  EXPECT_EQ(MessageOf([] { MakeSumRange(0, 10, 0); }), "'step' must not be zero");
}

TEST(SumRangeTest, MapSumRangeAddsInOrder) {
  auto al = MakeAllocator(20);
  std::vector<std::int64_t> seen;
  // Recording the arguments checks the order of the calls, which the resulting polynomial alone
  // may not show. The stop value 0 is excluded, so 10, 7, 4 and 1 remain.
  const Poly p = MapSumRange(MakeSumRange(10, 0, -3), Poly(), [&](std::int64_t v) {
    seen.push_back(v);
    return Var(al, static_cast<IndexType>(v));
  });
  EXPECT_EQ(seen, (std::vector<std::int64_t>{10, 7, 4, 1}));
  EXPECT_TRUE(p == Var(al, 10) + Var(al, 7) + Var(al, 4) + Var(al, 1));
  // The callback throws, so the test fails if an empty range calls it even once; the empty start
  // value must come back.
  const Poly none = MapSumRange(MakeSumRange(4, 4, 1), Poly(), [&](std::int64_t) -> Poly { throw std::logic_error("called"); });
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tessra
