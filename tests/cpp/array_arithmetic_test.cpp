// Element-wise arithmetic of polynomial arrays: broadcasting, element values per operation and
// operand side, numeric views, the allocator rule, and the in-place forms with their shape rules
// and aliasing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <xtensor/xexception.hpp>

#include "poly_test_support.hpp"
#include "tessra/array/arithmetic.hpp"

namespace tessra {
namespace {

using testing::Alloc;
using testing::MakeAllocator;
using testing::Var;
using Op = ArithmeticOp;

// An array of `shape` whose k-th element (row-major) is x_k + (k + 1): every element has a
// variable and a constant term.
PolyArray Affine(const Alloc& a, const ArrayShape& shape) {
  // For shape {2, 3} the element at [1, 2] has k = 5 and is x5 + 6. The ids run from 0 to size -
  // 1, so each test makes its allocator at least that large.
  PolyArray r = NewPolyArray(shape);
  for (std::size_t k = 0; k < r.size(); ++k) r.data()[k] = Var(a, static_cast<IndexType>(k)) + double(k + 1);
  return r;
}

// Starting from a default polynomial and adding only a number leaves the result without an
// allocator. The allocator tests rely on this, as opposed to Poly(other, c), which is a constant
// that does carry one.
Poly Constant(double c) {
  Poly p;
  p += c;
  return p;
}

// A numeric view over `data` (row-major unless strides are given).
template <class T>
NumArrayVariant Numbers(const std::vector<T>& data, ArrayShape shape, NumKind kind, ArrayStrides strides = {}) {
  // The description takes the vector's own pointer, so callers keep the vector in a local that
  // outlives the view.
  NumArrayDescription d;
  d.data = data.data();
  d.kind = kind;
  d.bits = sizeof(T) * 8;
  d.shape = shape;
  // Strides count elements, not bytes. An empty list selects the row-major default, so a 0-d
  // shape, whose stride list is empty anyway, also goes through that branch.
  d.strides = strides.empty() ? RowMajorStrides(shape) : strides;
  return LoadNumArray(d);
}

// Copies each polynomial, so the list keeps its values when the array is changed afterwards.
std::vector<Poly> Elements(const PolyArray& a) {
  std::vector<Poly> out;
  ForEachElement(a, [&](const Poly& p) { out.push_back(p); });
  return out;
}

// The shapes are asserted first because the loop indexes both lists by the size of the first. A
// failed assertion leaves only this helper, and the calling test goes on; SCOPED_TRACE in the
// callers names the case.
void ExpectSameElements(const PolyArray& got, const PolyArray& want) {
  ASSERT_EQ(ArrayShape(got.shape().begin(), got.shape().end()), ArrayShape(want.shape().begin(), want.shape().end()));
  const auto g = Elements(got), w = Elements(want);
  for (std::size_t k = 0; k < g.size(); ++k) EXPECT_TRUE(g[k] == w[k]) << "element " << k;
}

ArrayShape ShapeOf(const PolyArray& a) { return ArrayShape(a.shape().begin(), a.shape().end()); }

// Shapes are aligned at their last axis, a missing leading axis counts as 1, and only extent 1
// stretches. So {2, 1} with {3} gives {2, 3}, and {1} with {0} shrinks to {0}.
TEST(ArrayArithmeticTest, BroadcastPairFollowsNumPy) {
  struct Case {
    ArrayShape a, b, want;
  } cases[] = {
      {{2, 1}, {3}, {2, 3}}, {{3}, {2, 1}, {2, 3}}, {{1}, {0}, {0}}, {{}, {2}, {2}}, {{2, 3}, {2, 3}, {2, 3}},
      {{1, 4}, {2, 1}, {2, 4}}, {{}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(BroadcastPair(c.a, c.b), c.want);
  // {2, 3} with {2} fails because the last axes are 3 and 2, although the first extent would
  // match. {2} with {0} fails because an extent of 2 does not stretch, not even to zero.
  const ArrayShape refused[][2] = {{{2, 3}, {2}}, {{2}, {0}}, {{3}, {4}}};
  for (const auto& r : refused) EXPECT_THROW(BroadcastPair(r[0], r[1]), xt::broadcast_error);
}

// Each operation and operand side with a number: the element the engine's own operation gives.
TEST(ArrayArithmeticTest, NumberOperandsPerOperationAndSide) {
  const Alloc al = MakeAllocator(6);
  const PolyArray a = Affine(al, {2, 3});
  // Each row pairs the array call with the scalar expression for one element. Subtraction needs
  // separate expectations per side, while addition and multiplication share one for both. Division
  // appears only with the number on the right.
  struct Case {
    const char* name;
    std::function<PolyArray(double)> run;
    std::function<Poly(const Poly&, double)> element;
  } cases[] = {
      {"a+x", [&](double x) { return ArrayArithmetic<Op::Add>(a, x); }, [](const Poly& s, double x) { return s + x; }},
      {"x+a", [&](double x) { return ArrayArithmetic<Op::Add>(x, a); }, [](const Poly& s, double x) { return s + x; }},
      {"a-x", [&](double x) { return ArrayArithmetic<Op::Subtract>(a, x); },
       [](const Poly& s, double x) { return s - x; }},
      {"x-a", [&](double x) { return ArrayArithmetic<Op::Subtract>(x, a); },
       [](const Poly& s, double x) { return x - s; }},
      {"a*x", [&](double x) { return ArrayArithmetic<Op::Multiply>(a, x); },
       [](const Poly& s, double x) { return s * x; }},
      {"x*a", [&](double x) { return ArrayArithmetic<Op::Multiply>(x, a); },
       [](const Poly& s, double x) { return s * x; }},
      {"a/x", [&](double x) { return ArrayArithmetic<Op::Divide>(a, x); }, [](const Poly& s, double x) { return s / x; }},
  };
  // 1e-11 is included because it is small enough to be dropped as a term, so the array path has to
  // drop it exactly where the scalar operators do.
  for (const auto& c : cases)
    for (double x : {2.5, -3.0, 1e-11}) {
      const PolyArray r = c.run(x);
      ASSERT_EQ(ShapeOf(r), ShapeOf(a)) << c.name;
      for (std::size_t k = 0; k < r.size(); ++k)
        EXPECT_TRUE(r.data()[k] == c.element(a.data()[k], x)) << c.name << " " << x << " element " << k;
    }
  // Small numbers change nothing additively; scaling by them empties but keeps the allocator.
  ExpectSameElements(ArrayArithmetic<Op::Add>(a, 1e-11), a);
  const PolyArray zero = ArrayArithmetic<Op::Multiply>(a, 0.0);
  for (const Poly& p : Elements(zero)) {
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(p.Allocator(), al);
  }
  // The constant cancels: a - 1 on x0 + 1 leaves x0 alone.
  EXPECT_FALSE(ArrayArithmetic<Op::Subtract>(a, 1.0).data()[0].HasConstantTerm());
  // 0 - a is -a; division by zero gives infinities of each coefficient's sign.
  ExpectSameElements(ArrayArithmetic<Op::Subtract>(0.0, a), ArrayArithmetic<Op::Multiply>(a, -1.0));
  // Element 0 is x0 + 1, so both coefficients are positive and dividing them by negative zero
  // gives negative infinity for each.
  const Poly inf = ArrayArithmetic<Op::Divide>(a, -0.0).data()[0];
  for (const auto& [key, c] : inf) EXPECT_EQ(c, -std::numeric_limits<double>::infinity());
  // Dividing x0 + 1 by 1e20 leaves coefficients of 1e-20, which are too small to be kept, so no
  // term remains.
  EXPECT_TRUE(ArrayArithmetic<Op::Divide>(a, 1e20).data()[0].empty());
}

// Variables of two allocators must not meet in one polynomial. The test first checks a polynomial
// operand on both sides against the scalar operators, then tries operands that belong to a second
// allocator.
TEST(ArrayArithmeticTest, PolyOperandsAndTheAllocatorRule) {
  const Alloc al = MakeAllocator(8), other = MakeAllocator(2);
  const PolyArray a = Affine(al, {3});
  // Id 7 lies outside the ids 0 to 2 used by the array, so the variable terms of p and of an
  // element stay distinct and a swapped operand order shows in the signs.
  const Poly p = Var(al, 7) + 2.0;
  for (std::size_t k = 0; k < 3; ++k) {
    const Poly& s = a.data()[k];
    EXPECT_TRUE(ArrayArithmetic<Op::Add>(a, p).data()[k] == s + p);
    EXPECT_TRUE(ArrayArithmetic<Op::Subtract>(a, p).data()[k] == s - p);
    EXPECT_TRUE(ArrayArithmetic<Op::Subtract>(p, a).data()[k] == p - s);
    EXPECT_TRUE(ArrayArithmetic<Op::Multiply>(a, p).data()[k] == s * p);
    EXPECT_TRUE(ArrayArithmetic<Op::Multiply>(p, a).data()[k] == p * s);
  }
  // This is id 0 of the other allocator, the same id that a's first element uses. The calls below
  // still have to throw, so the rule depends on the allocator and not on the id.
  const Poly foreign = Var(other, 0);
  EXPECT_THROW(ArrayArithmetic<Op::Add>(a, foreign), std::invalid_argument);
  EXPECT_THROW(ArrayArithmetic<Op::Multiply>(foreign, a), std::invalid_argument);
  // A constant factor of another allocator only scales.
  EXPECT_NO_THROW(ArrayArithmetic<Op::Multiply>(a, Poly(other, 3.0)));
  // Elements without allocator take the operand's.
  PolyArray constants = NewPolyArray(ArrayShape{2});
  // Element 1 stays as NewPolyArray made it, so the loop covers both a constant and an empty
  // polynomial, and each must come out with the operand's allocator.
  constants.data()[0] = Constant(1.0);
  for (const Poly& e : Elements(ArrayArithmetic<Op::Subtract>(constants, foreign))) EXPECT_EQ(e.Allocator(), other);
}

TEST(ArrayArithmeticTest, ArrayOperandsBroadcastWithTheWrittenOrder) {
  const Alloc al = MakeAllocator(8);
  // The column holds x0 + 1 and x1 + 2, and the row holds 2 x4, 2 x5 and 2 x6. The ids do not
  // overlap, so every result position has its own value: d[0][2], for example, is x0 + 1 - 2 x6.
  const PolyArray col = Affine(al, {2, 1});
  PolyArray row = NewPolyArray(ArrayShape{3});
  for (std::size_t j = 0; j < 3; ++j) row.data()[j] = Var(al, static_cast<IndexType>(4 + j)) * 2.0;
  const PolyArray d = ArrayArithmetic<Op::Subtract>(col, row);
  const PolyArray r = ArrayArithmetic<Op::Subtract>(row, col);
  const PolyArray m = ArrayArithmetic<Op::Multiply>(col, row);
  ASSERT_EQ(ShapeOf(d), (ArrayShape{2, 3}));
  ASSERT_EQ(ShapeOf(r), (ArrayShape{2, 3}));
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      // The result is row-major with three columns, so position i * 3 + j combines column element
      // i with row element j.
      EXPECT_TRUE(d.data()[i * 3 + j] == col.data()[i] - row.data()[j]);
      EXPECT_TRUE(r.data()[i * 3 + j] == row.data()[j] - col.data()[i]);
      EXPECT_TRUE(m.data()[i * 3 + j] == col.data()[i] * row.data()[j]);
    }
  // A transposed view reads like its contiguous copy.
  const PolyArray base = Affine(al, {2, 3});
  const ArrayShape tshape{3, 2};
  // Swapping the strides {3, 1} of the {2, 3} base along with its shape gives the transpose
  // without moving an element. Index [2, 1] reads offset 2 * 1 + 1 * 3 = 5, which is base[1, 2].
  const ArrayStrides tstrides{1, 3};
  const PolyArray t = CreatePolyArrayView(base, 0, tshape, tstrides);
  ExpectSameElements(ArrayArithmetic<Op::Add>(t, 1.0), ArrayArithmetic<Op::Add>(CopyPolyArray(t, false), 1.0));
  ExpectSameElements(ArrayArithmetic<Op::Add>(t, t), ArrayArithmetic<Op::Multiply>(t, 2.0));
  // x - x is zero everywhere; the result shares nothing with the operands.
  PolyArray z = ArrayArithmetic<Op::Subtract>(base, base);
  for (const Poly& e : Elements(z)) EXPECT_TRUE(e.empty());
  z.data()[0] += 5.0;
  EXPECT_FALSE(base.data()[0] == Var(al, 0) + 6.0);
  EXPECT_THROW(ArrayArithmetic<Op::Add>(base, Affine(al, {2})), xt::broadcast_error);
  // Shapes, ids and allocator size all match here; only the allocator object differs, and that is
  // enough for a refusal.
  EXPECT_THROW(ArrayArithmetic<Op::Add>(base, Affine(MakeAllocator(6), {2, 3})), std::invalid_argument);
}

// Each element type has to be converted to double before the polynomial operation. The first
// values are picked so that a wrong conversion path gives a visibly different number.
TEST(ArrayArithmeticTest, NumericViewsEnterAsDoubles) {
  const Alloc al = MakeAllocator(2);
  const PolyArray a = Affine(al, {2});  // x0 + 1, x1 + 2
  // 2^63 does not fit into a signed 64-bit integer, so a detour through one would turn it
  // negative.
  const std::vector<std::uint64_t> u{std::uint64_t{1} << 63, 0};
  // 2^53 + 1 has no exact double and rounds to the even neighbour 2^53, hence the expected
  // 9007199254740992.
  const std::vector<std::int64_t> i{(std::int64_t{1} << 53) + 1, -5};
  const std::vector<std::uint8_t> b{1, 0};
  // 0.1f widened to double is not the double 0.1, so the table expects the widened value.
  const std::vector<float> f{0.1f, 2.0f};
  struct Case {
    NumArrayVariant v;
    double first;
  } cases[] = {
      {Numbers(u, {2}, NumKind::UInt), 9223372036854775808.0},
      {Numbers(i, {2}, NumKind::Int), 9007199254740992.0},
      {Numbers(b, {2}, NumKind::Bool), 1.0},
      {Numbers(f, {2}, NumKind::Float), static_cast<double>(0.1f)},
  };
  for (const auto& c : cases) {
    // Element 0 of a is x0 + 1, so its constant term after adding is 1 plus the converted value;
    // the Bool row gives 1 + 1 = 2.
    EXPECT_DOUBLE_EQ(ArrayArithmetic<Op::Add>(a, c.v).data()[0].ConstantTerm(), 1.0 + c.first);
    EXPECT_TRUE(ArrayArithmetic<Op::Subtract>(c.v, a).data()[0] == c.first - a.data()[0]);
    EXPECT_TRUE(ArrayArithmetic<Op::Multiply>(a, c.v).data()[0] == a.data()[0] * c.first);
  }
  // False scales to the empty polynomial; a negative-stride view broadcasts along its own order.
  EXPECT_TRUE(ArrayArithmetic<Op::Multiply>(a, cases[2].v).data()[1].empty());
  const std::vector<double> w{10.0, 20.0, 30.0};
  // The pointer starts at the last element and the stride is -1, so the view reads 30, 20, 10.
  NumArrayDescription d{w.data() + 2, NumKind::Float, 64, 1, true, {3}, {-1}};
  const PolyArray q = ArrayArithmetic<Op::Divide>(Affine(al, {2, 1}), LoadNumArray(d));
  ASSERT_EQ(ShapeOf(q), (ArrayShape{2, 3}));
  // Position 1 is row 0, column 1, where the reversed view reads 20. Position 5 is row 1, column
  // 2, where it reads 10, the first value of w.
  EXPECT_TRUE(q.data()[1] == a.data()[0] / 20.0);
  EXPECT_TRUE(q.data()[5] == a.data()[1] / 10.0);
  // A 0-d view keeps the array's shape; a 0-d array takes the view's.
  const std::vector<double> three{3.0};
  EXPECT_EQ(ShapeOf(ArrayArithmetic<Op::Add>(a, Numbers(three, {}, NumKind::Float))), (ArrayShape{2}));
  EXPECT_EQ(ShapeOf(ArrayArithmetic<Op::Add>(PolyArrayFromPoly(Var(al, 0)), Numbers(w, {3}, NumKind::Float))),
            (ArrayShape{3}));
  // Extents 2 and 3 differ and neither is 1.
  EXPECT_THROW(ArrayArithmetic<Op::Add>(a, Numbers(w, {3}, NumKind::Float)), xt::broadcast_error);
}

// Shapes without elements must still be computed and reported, and a shape whose element count
// overflows must be refused by arithmetic on the extents alone.
TEST(ArrayArithmeticTest, EmptyAndOversizedResults) {
  const Alloc al = MakeAllocator(2);
  const PolyArray empty = NewPolyArray(ArrayShape{2, 0});
  EXPECT_EQ(ShapeOf(ArrayArithmetic<Op::Add>(empty, 1.0)), (ArrayShape{2, 0}));
  EXPECT_EQ(ShapeOf(ArrayArithmetic<Op::Add>(Affine(al, {1}), NewPolyArray(ArrayShape{0}))), (ArrayShape{0}));
  // Two stride-0 operands whose broadcast does not fit in 64 bits: refused before allocating.
  const PolyArray one = PolyArrayFromPoly(Var(al, 0));
  // With stride 0 on both axes every index reads the same element, so a view of extent 2^32 needs
  // only one stored value.
  const ArrayShape wide{1, std::size_t{1} << 32};
  const ArrayStrides zeros{0, 0};
  const PolyArray row = CreatePolyArrayView(one, 0, wide, zeros);
  const std::vector<double> v{1.0};
  const NumArrayVariant col = Numbers(v, {std::size_t{1} << 32, 1}, NumKind::Float, {0, 0});
  // The broadcast shape holds 2^32 * 2^32 = 2^64 elements, one more than a 64-bit size can
  // express. The exception is caught by hand because the text, which names the shape and the
  // limit, is checked too.
  try {
    ArrayArithmetic<Op::Add>(row, col);
    FAIL() << "no overflow";
  } catch (const std::overflow_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "array size overflow: the product of the shape 4294967296, 4294967296 exceeds the maximum size "
              "18446744073709551615");
  }
}

// ---- in place ----

TEST(ArrayArithmeticTest, InPlaceGivesTheOutOfPlaceElements) {
  const Alloc al = MakeAllocator(12);
  const std::vector<double> w{1.0, 2.0, 3.0};
  // in_place changes its argument and plain computes the same operation into a new array, which
  // serves as the expected value.
  struct Case {
    const char* name;
    std::function<void(PolyArray&)> in_place;
    std::function<PolyArray(const PolyArray&)> plain;
  } cases[] = {
      {"+= number", [](PolyArray& x) { ArrayArithmeticInPlace<Op::Add>(x, 2.0); },
       [](const PolyArray& x) { return ArrayArithmetic<Op::Add>(x, 2.0); }},
      {"/= number", [](PolyArray& x) { ArrayArithmeticInPlace<Op::Divide>(x, 4.0); },
       [](const PolyArray& x) { return ArrayArithmetic<Op::Divide>(x, 4.0); }},
      {"-= row", [&](PolyArray& x) { ArrayArithmeticInPlace<Op::Subtract>(x, Numbers(w, {3}, NumKind::Float)); },
       [&](const PolyArray& x) { return ArrayArithmetic<Op::Subtract>(x, Numbers(w, {3}, NumKind::Float)); }},
      {"*= poly", [&](PolyArray& x) { ArrayArithmeticInPlace<Op::Multiply>(x, Var(al, 11)); },
       [&](const PolyArray& x) { return ArrayArithmetic<Op::Multiply>(x, Var(al, 11)); }},
      {"*= same shape", [&](PolyArray& x) { ArrayArithmeticInPlace<Op::Multiply>(x, Affine(al, {2, 3})); },
       [&](const PolyArray& x) { return ArrayArithmetic<Op::Multiply>(x, Affine(al, {2, 3})); }},
      {"+= x", [](PolyArray& x) { ArrayArithmeticInPlace<Op::Add>(x, x); },
       [](const PolyArray& x) { return ArrayArithmetic<Op::Add>(x, x); }},
      // Operands sharing self's elements are read as they were before the operation.
      {"+= x[0]", [](PolyArray& x) { ArrayArithmeticInPlace<Op::Add>(x, CreatePolyArrayView(x, 0, ArrayShape{3}, ArrayStrides{1})); },
       [](const PolyArray& x) { return ArrayArithmetic<Op::Add>(x, CreatePolyArrayView(x, 0, ArrayShape{3}, ArrayStrides{1})); }},
      {"*= x[0, 1]", [](PolyArray& x) { ArrayArithmeticInPlace<Op::Multiply>(x, x.data()[1]); },
       [](const PolyArray& x) { return ArrayArithmetic<Op::Multiply>(x, x.data()[1]); }},
      {"-= x[0, 0]", [](PolyArray& x) { ArrayArithmeticInPlace<Op::Subtract>(x, x.data()[0]); },
       [](const PolyArray& x) { return ArrayArithmetic<Op::Subtract>(x, x.data()[0]); }},
  };
  for (const auto& c : cases) {
    PolyArray x = Affine(al, {2, 3});
    // The expected array has to be computed first, because in_place overwrites the operand.
    // Several rows also read their second operand out of x itself.
    const PolyArray want = c.plain(x);
    const Poly* storage = x.data();
    c.in_place(x);
    // An unchanged data pointer shows that the results were written into the existing elements and
    // not into a replacement array.
    EXPECT_EQ(x.data(), storage) << c.name;
    SCOPED_TRACE(c.name);
    ExpectSameElements(x, want);
  }
}

// The second operand shares storage with the target but visits it in another order, so updating
// element by element would read values that were already overwritten.
TEST(ArrayArithmeticTest, InPlaceWithATransposedViewOfItself) {
  const Alloc al = MakeAllocator(4);
  const ArrayShape shape{2, 2};
  // At [1, 0] the view reads offset 1. For += that offset has already become x1 + x2 + 5 in a
  // plain row-major walk, which would give x1 + 2 x2 + 8 at [1, 0] instead of the correct x1 + x2
  // + 5.
  const ArrayStrides transposed{1, 2};
  using Plain = PolyArray (*)(const PolyArray&, const PolyArray&);
  using InPlace = void (*)(PolyArray&, const PolyArray&);
  // The pointer types select the overload that takes two arrays, so one loop can run all three
  // operations.
  struct Case {
    Plain plain;
    InPlace in_place;
  } cases[] = {
      {&ArrayArithmetic<Op::Add>, &ArrayArithmeticInPlace<Op::Add>},
      {&ArrayArithmetic<Op::Subtract>, &ArrayArithmeticInPlace<Op::Subtract>},
      {&ArrayArithmetic<Op::Multiply>, &ArrayArithmeticInPlace<Op::Multiply>},
  };
  for (const auto& c : cases) {
    PolyArray x = Affine(al, shape);
    const PolyArray t = CreatePolyArrayView(x, 0, shape, transposed);
    // The view t follows x, so the expected result is taken while both still hold the old values.
    const PolyArray want = c.plain(x, t);
    c.in_place(x, t);
    ExpectSameElements(x, want);
  }
}

// An in-place operation may add leading axes of extent 1, because that keeps the number of
// elements. A broadcast that would need a different number is refused, and so are shapes that do
// not broadcast.
TEST(ArrayArithmeticTest, InPlaceShapeRules) {
  const Alloc al = MakeAllocator(9);
  // (3,) with (1, 3): the shape grows a leading axis of stride 0, the elements stay in place.
  PolyArray x = Affine(al, {3});
  const Poly* storage = x.data();
  ArrayArithmeticInPlace<Op::Add>(x, Affine(al, {1, 3}));
  EXPECT_EQ(ShapeOf(x), (ArrayShape{1, 3}));
  EXPECT_EQ(x.data(), storage);
  EXPECT_EQ(ArrayStrides(x.strides().begin(), x.strides().end()), (ArrayStrides{0, 1}));
  // A column view keeps its stride through the shape change and writes into its base only.
  PolyArray base = Affine(al, {3, 3});
  // An independent copy is needed here, since writing through the column view changes base.
  const PolyArray before = CopyPolyArray(base, false);
  // Stride 3 over a {3, 3} base visits offsets 0, 3 and 6, the first column.
  PolyArray column = CreatePolyArrayView(base, 0, ArrayShape{3}, ArrayStrides{3});
  const std::vector<double> ones{1.0, 1.0, 1.0};
  ArrayArithmeticInPlace<Op::Subtract>(column, Numbers(ones, {1, 3}, NumKind::Float));
  EXPECT_EQ(ArrayStrides(column.strides().begin(), column.strides().end()), (ArrayStrides{0, 3}));
  // Offsets divisible by 3 belong to the column and lose 1; the other six must be untouched.
  for (std::size_t k = 0; k < 9; ++k)
    EXPECT_TRUE(base.data()[k] == (k % 3 == 0 ? before.data()[k] - 1.0 : before.data()[k])) << k;
  // Refusals leave the array as it was.
  struct Refusal {
    // resize tells which refusal is expected. When true, the shapes broadcast but the result has
    // another element count than self, as with {3} and {2, 3}, which need 6 elements. When false,
    // the shapes do not broadcast at all, as with {3} and {0}.
    const char* name;
    ArrayShape self;
    std::function<void(PolyArray&)> run;
    bool resize;
  } refusals[] = {
      {"(3,) += (2, 3)", {3}, [&](PolyArray& s) { ArrayArithmeticInPlace<Op::Add>(s, Affine(al, {2, 3})); }, true},
      {"(1, 3) *= (2, 3)", {1, 3}, [&](PolyArray& s) { ArrayArithmeticInPlace<Op::Multiply>(s, Affine(al, {2, 3})); }, true},
      {"(1,) /= (0,)", {1}, [&](PolyArray& s) { ArrayArithmeticInPlace<Op::Divide>(s, Numbers(ones, {0}, NumKind::Float)); }, true},
      {"(2, 3) -= (2,)", {2, 3}, [&](PolyArray& s) { ArrayArithmeticInPlace<Op::Subtract>(s, Affine(al, {2})); }, false},
      {"(3,) *= (0,)", {3}, [&](PolyArray& s) { ArrayArithmeticInPlace<Op::Multiply>(s, NewPolyArray(ArrayShape{0})); }, false},
  };
  for (const auto& r : refusals) {
    PolyArray s = Affine(al, r.self);
    const PolyArray copy = CopyPolyArray(s, false);
    if (r.resize) {
      try {
        r.run(s);
        // This failure does not end the test, so the remaining refusals still run.
        ADD_FAILURE() << r.name;
      } catch (const std::runtime_error& e) {
        // The message is compared because the exception type alone is too general to identify this
        // refusal.
        EXPECT_EQ(std::string(e.what()), kNotResizeableMessage) << r.name;
      }
    } else {
      EXPECT_THROW(r.run(s), xt::broadcast_error) << r.name;
    }
    SCOPED_TRACE(r.name);
    ExpectSameElements(s, copy);
  }
  // No element on either side: only the shape changes.
  PolyArray empty = NewPolyArray(ArrayShape{0});
  ArrayArithmeticInPlace<Op::Add>(empty, NewPolyArray(ArrayShape{1, 0}));
  EXPECT_EQ(ShapeOf(empty), (ArrayShape{1, 0}));
}

// Allocators have to be checked for all elements before the first one is written. Otherwise an
// error at the last position would leave the earlier ones already changed.
TEST(ArrayArithmeticTest, InPlaceAllocatorMismatchChangesNothing) {
  const Alloc al = MakeAllocator(6), other = MakeAllocator(6);
  // The mismatch sits at the last position, after elements that would accept the operand.
  auto make = [&] {
    PolyArray x = NewPolyArray(ArrayShape{2, 3});
    // The array becomes 1, 2, 3, 4, 5, x0. The constants have no allocator and could take any
    // operand, so only index 5 conflicts.
    for (std::size_t k = 0; k + 1 < 6; ++k) x.data()[k] = Constant(double(k + 1));
    x.data()[5] = Var(al, 0);
    return x;
  };
  const Poly foreign = Var(other, 1);
  const std::function<void(PolyArray&)> runs[] = {
      [&](PolyArray& x) { ArrayArithmeticInPlace<Op::Add>(x, foreign); },
      [&](PolyArray& x) { ArrayArithmeticInPlace<Op::Multiply>(x, foreign); },
      [&](PolyArray& x) { ArrayArithmeticInPlace<Op::Subtract>(x, Affine(other, {2, 3})); },
      [&](PolyArray& x) { ArrayArithmeticInPlace<Op::Multiply>(x, Affine(other, {3})); },
  };
  // Every run gets a fresh array, so a change made by one operation cannot affect the next.
  for (const auto& run : runs) {
    PolyArray x = make();
    const PolyArray copy = CopyPolyArray(x, false);
    EXPECT_THROW(run(x), std::invalid_argument);
    ExpectSameElements(x, copy);
    // Element 0 is a constant that would have taken the foreign allocator in a partial run, so a
    // null allocator shows that it was never touched.
    EXPECT_EQ(x.data()[0].Allocator(), nullptr);
  }
  // Constants of another allocator still scale in place.
  PolyArray x = make();
  ArrayArithmeticInPlace<Op::Multiply>(x, Poly(other, 2.0));
  EXPECT_TRUE(x.data()[5] == Var(al, 0) * 2.0);
}

}  // namespace
}  // namespace tessra
