// Comparisons of polynomial arrays into boolean arrays, the logical operators plain, reflected and
// in place (shape rules, aliasing, the allocator rule), and one polynomial combined with numeric
// and truth arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include <xtensor/xexception.hpp>

#include "poly_test_support.hpp"
#include "tessra/array/compare.hpp"
#include "tessra/array/logical.hpp"
#include "tessra/array/poly_with_array.hpp"

namespace tessra {
namespace {

using testing::Alloc;
using testing::MakeAllocator;
using testing::TermsOf;
using testing::Var;

// The constant has no allocator. Poly(a, c) holds the same number bound to a, and ExpectIdentical
// tells the two apart.
Poly Constant(double c) {
  Poly p;
  p += c;
  return p;
}

// A row-major array holding the given elements.
PolyArray ArrayOf(const ArrayShape& shape, const std::vector<Poly>& elements) {
  // The list must not be longer than the shape's element count, because data() is indexed without
  // a bounds check. Positions without an entry stay empty polynomials.
  PolyArray a = NewPolyArray(shape);
  for (std::size_t k = 0; k < elements.size(); ++k) a.data()[k] = elements[k];
  return a;
}

// The array of shape whose k-th element (row-major) is the variable x_k.
PolyArray Variables(const Alloc& a, const ArrayShape& shape) {
  PolyArray r = NewPolyArray(shape);
  for (std::size_t k = 0; k < r.size(); ++k) r.data()[k] = Var(a, static_cast<IndexType>(k));
  return r;
}

// A numeric view over `data`, row-major.
template <class T>
NumArrayVariant Numbers(const std::vector<T>& data, ArrayShape shape, NumKind kind) {
  // The view is described by the vector's own pointer, so the vector has to live as long as the
  // view is used.
  return LoadNumArray(NumArrayDescription{data.data(), kind, sizeof(T) * 8, 1, true, shape, RowMajorStrides(shape)});
}

// Truth values are kept as bytes because std::vector<bool> packs its bits and offers no pointer to
// them.
NumArray<bool> Truths(const std::vector<std::uint8_t>& bytes, const ArrayShape& shape) {
  return TruthView(bytes.data(), shape, RowMajorStrides(shape));
}

std::vector<Poly> Elements(const PolyArray& a) {
  std::vector<Poly> out;
  ForEachElement(a, [&](const Poly& p) { out.push_back(p); });
  return out;
}

ArrayShape ShapeOf(const PolyArray& a) { return ArrayShape(a.shape().begin(), a.shape().end()); }

// Flattens the result, so the shape is not part of these comparisons and is tested separately.
std::vector<bool> Flags(const OwnedNumArray<bool>& r) { return std::vector<bool>(r.begin(), r.end()); }

// The same polynomials with the same terms in the same order.
void ExpectIdentical(const std::vector<Poly>& got, const std::vector<Poly>& want) {
  // Stricter than operator==, since term order and allocator must match too. The size assertion
  // keeps the loop inside both lists.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(TermsOf(got[k]), TermsOf(want[k])) << "element " << k;
    EXPECT_EQ(got[k].Allocator(), want[k].Allocator()) << "element " << k;
  }
}

// ---- comparisons ----

TEST(ArrayCompareTest, NumberKernelsConvertEachElementType) {
  // The constants sit where integers stop being exact as doubles. The largest unsigned value, 2^64
  // - 1, rounds up to 2^64 and so equals element 0, and 2^53 + 1 rounds to 2^53 and so equals
  // element 1.
  const PolyArray constants = ArrayOf({3}, {Constant(0x1p64), Constant(0x1p53), Constant(1.0)});
  const std::vector<std::uint64_t> u64{std::numeric_limits<std::uint64_t>::max(), 0, 1};
  const std::vector<std::int64_t> i64{0, (std::int64_t{1} << 53) + 1, 1};
  const std::vector<std::uint8_t> bytes{0, 0, 2};  // a malformed bool byte reads as true
  const std::vector<float> f32{0.0f, 0.0f, 1.0f};
  EXPECT_EQ(Flags(ComparePolyArray<CompareOp::Equal>(constants, Numbers(u64, {3}, NumKind::UInt))),
            (std::vector<bool>{true, false, true}));
  EXPECT_EQ(Flags(ComparePolyArray<CompareOp::Equal>(constants, Numbers(i64, {3}, NumKind::Int))),
            (std::vector<bool>{false, true, true}));
  EXPECT_EQ(Flags(ComparePolyArray<CompareOp::Equal>(constants, Numbers(bytes, {3}, NumKind::Bool))),
            (std::vector<bool>{false, false, true}));
  EXPECT_EQ(Flags(ComparePolyArray<CompareOp::NotEqual>(constants, Numbers(f32, {3}, NumKind::Float))),
            (std::vector<bool>{true, true, false}));
}

// Covers the values for which a plain "difference below tolerance" test is not enough, together
// with one that lies just inside the tolerance.
TEST(ArrayCompareTest, SpecialNumbersAndTolerance) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Alloc a = MakeAllocator(1);
  // In order: an empty polynomial equals 1e-11 within tolerance, nothing equals NaN, infinity
  // equals itself although inf - inf is NaN, infinity differs from 1, and x0 is not the number 0
  // because it has a variable term.
  const PolyArray polys = ArrayOf({5}, {Poly(), Poly(), Constant(inf), Constant(inf), Var(a, 0)});
  const std::vector<double> values{1e-11, nan, inf, 1.0, 0.0};
  EXPECT_EQ(Flags(ComparePolyArray<CompareOp::Equal>(polys, Numbers(values, {5}, NumKind::Float))),
            (std::vector<bool>{true, false, true, false, false}));
  // NotEqual is the exact complement in every position, so the NaN pair gives true.
  EXPECT_EQ(Flags(ComparePolyArray<CompareOp::NotEqual>(polys, Numbers(values, {5}, NumKind::Float))),
            (std::vector<bool>{false, true, false, true, true}));
}

TEST(ArrayCompareTest, BroadcastShapesAndStrides) {
  struct Case {
    ArrayShape a, b, want;
  } cases[] = {{{2, 3}, {3}, {2, 3}}, {{3, 1}, {1, 4}, {3, 4}}, {{3}, {2, 1, 3}, {2, 1, 3}},
               {{1, 3}, {0, 3}, {0, 3}}, {{}, {}, {}}};
  for (const auto& c : cases) {
    const PolyArray a = NewPolyArray(c.a);
    // The buffer is sized from the operand's shape, so {0, 3} gets no elements and {} gets one,
    // the product of no extents.
    const std::vector<double> zeros(ShapeProduct(c.b), 0.0);
    const OwnedNumArray<bool> r = ComparePolyArray<CompareOp::Equal>(a, Numbers(zeros, c.b, NumKind::Float));
    EXPECT_EQ(ArrayShape(r.shape().begin(), r.shape().end()), c.want);
    EXPECT_EQ(r.size(), ShapeProduct(c.want));
    // New arrays hold empty polynomials, which equal 0, so every flag must be true wherever the
    // broadcast reads.
    for (bool f : r) EXPECT_TRUE(f);
  }
  const std::vector<double> two(2, 0.0);
  EXPECT_THROW(ComparePolyArray<CompareOp::Equal>(NewPolyArray(ArrayShape{2, 3}), Numbers(two, {2}, NumKind::Float)),
               xt::broadcast_error);
  // A stretched axis of extent 1 reports stride 0.
  const OwnedNumArray<bool> row = ComparePolyArray<CompareOp::Equal>(NewPolyArray(ArrayShape{1, 3}), 0.0);
  EXPECT_EQ(row.strides()[0], 0);
}

// Equality is checked with an array, a strided view and a single polynomial as the operand, and
// then with a variable from a second allocator, which is an error and not simply "unequal".
TEST(ArrayCompareTest, PolynomialOperandsAndTheAllocatorRule) {
  const Alloc a = MakeAllocator(4), b = MakeAllocator(1);
  const PolyArray x = Variables(a, {2, 2});
  EXPECT_EQ(Flags(ComparePolyArray<CompareOp::Equal>(x, x)), (std::vector<bool>(4, true)));
  // A transposed view compares like its contiguous copy.
  const PolyArray xt_view = CreatePolyArrayView(x, 0, ArrayShape{2, 2}, ArrayStrides{1, 2});
  // With strides {1, 2} the view reads x0, x2, x1, x3 against x0, x1, x2, x3, so only the diagonal
  // agrees.
  EXPECT_EQ(Flags(ComparePolyArray<CompareOp::Equal>(x, xt_view)), (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(Flags(ComparePolyArray<CompareOp::Equal>(x, CopyPolyArray(xt_view, false))),
            Flags(ComparePolyArray<CompareOp::Equal>(x, xt_view)));
  // The constant has no allocator, so it may be compared with elements of any, and a lone variable
  // never equals it.
  EXPECT_EQ(Flags(ComparePolyArray<CompareOp::NotEqual>(x, Constant(1.0))), (std::vector<bool>(4, true)));
  EXPECT_THROW(ComparePolyArray<CompareOp::Equal>(x, Var(b, 0)), std::invalid_argument);
  // Nothing is compared for an empty result.
  EXPECT_EQ(ComparePolyArray<CompareOp::Equal>(NewPolyArray(ArrayShape{0}), Var(b, 0)).size(), 0u);
}

// ---- logical operators ----

TEST(ArrayLogicalTest, TruthValuesGiveCopiesAndBoundConstants) {
  const Alloc a = MakeAllocator(2);
  // The three elements are a variable with an allocator, a constant without one and an empty
  // polynomial, so each result shows which allocator the constants take.
  const PolyArray x = ArrayOf({3}, {Var(a, 0), Constant(1.0), Poly()});
  ExpectIdentical(Elements(ArrayLogical<LogicalOp::And>(x, true)), Elements(x));
  // And with false gives zero everywhere, but only element 0 keeps allocator a, because the other
  // two never had one.
  ExpectIdentical(Elements(ArrayLogical<LogicalOp::And>(x, false)), {Poly(a, 0.0), Poly(), Poly()});
  ExpectIdentical(Elements(ArrayLogical<LogicalOp::Or>(x, true)), {Poly(a, 1.0), Constant(1.0), Constant(1.0)});
  // Xor with true computes 1 - p: x0 becomes 1 - x0, the constant 1 cancels to an empty
  // polynomial, and the empty one becomes 1.
  ExpectIdentical(Elements(ArrayLogical<LogicalOp::Xor>(x, true)), {1.0 - Var(a, 0), Poly(), Constant(1.0)});
  ExpectIdentical(Elements(ArrayLogical<LogicalOp::Xor>(x, false)), Elements(x));
  // The result owns its elements.
  PolyArray copy = ArrayLogical<LogicalOp::And>(x, true);
  // And with true changes no value, so different storage is the sign that a copy was made.
  EXPECT_NE(copy.data(), x.data());
}

// The expected lists are built with the scalar operators in the same operand order, since
// ExpectIdentical also compares the order of terms.
TEST(ArrayLogicalTest, ElementsAreTheEngineOperationsInTheWrittenOrder) {
  const Alloc a = MakeAllocator(6);
  const PolyArray x = Variables(a, {2, 3});
  // Variable 5 is also the last element of x, so one position combines p with a variable it
  // already contains.
  const Poly p = Var(a, 5) + 2.0;
  const auto e = Elements(x);
  std::vector<Poly> and_p, p_or, xor_row;
  for (const Poly& v : e) and_p.push_back(v & p);
  for (const Poly& v : e) p_or.push_back(p | v);
  // The row x[0] repeats for each row of x, so position k meets element k % 3; position 4, for
  // example, is x4 ^ x1.
  for (std::size_t k = 0; k < e.size(); ++k) xor_row.push_back(e[k] ^ e[k % 3]);
  ExpectIdentical(Elements(ArrayLogical<LogicalOp::And>(x, p)), and_p);
  ExpectIdentical(Elements(ArrayLogical<LogicalOp::Or>(p, x)), p_or);
  // The view shares its three elements with x, so an operand may overlap the array when the result
  // goes elsewhere.
  const PolyArray row = CreatePolyArrayView(x, 0, ArrayShape{3}, ArrayStrides{1});
  ExpectIdentical(Elements(ArrayLogical<LogicalOp::Xor>(x, row)), xor_row);
}

TEST(ArrayLogicalTest, TruthArraysBroadcast) {
  const Alloc a = MakeAllocator(6);
  const PolyArray x = Variables(a, {2, 3});
  const std::vector<std::uint8_t> row{1, 0, 1}, column{1, 0};
  // The mask {1, 0, 1} applies to each row, so positions 1 and 4 become zero and the others keep
  // their variable.
  const PolyArray by_row = ArrayLogical<LogicalOp::And>(x, Truths(row, {3}));
  EXPECT_EQ(ShapeOf(by_row), (ArrayShape{2, 3}));
  for (std::size_t k = 0; k < 6; ++k) EXPECT_TRUE(by_row.data()[k] == (k % 3 == 1 ? Poly(a, 0.0) : x.data()[k]));
  // As a {2, 1} operand the mask applies per row: true turns positions 0 to 2 into 1, and false
  // leaves 3 to 5 as they were.
  const PolyArray by_column = ArrayLogical<LogicalOp::Or>(x, Truths(column, {2, 1}));
  for (std::size_t k = 0; k < 6; ++k) EXPECT_TRUE(by_column.data()[k] == (k < 3 ? Poly(a, 1.0) : x.data()[k]));
  EXPECT_EQ(ShapeOf(ArrayLogical<LogicalOp::Xor>(NewPolyArray(ArrayShape{1}), Truths({}, {0}))), (ArrayShape{0}));
  // Without its second axis the same mask has extent 2 against a last axis of 3, which does not
  // broadcast.
  EXPECT_THROW(ArrayLogical<LogicalOp::And>(x, Truths(column, {2})), xt::broadcast_error);
}

TEST(ArrayLogicalTest, AllocatorRuleDiffersBetweenAndAndOrXor) {
  const Alloc a = MakeAllocator(2), b = MakeAllocator(1);
  const PolyArray x = Variables(a, {2});
  // A constant that contains no variable but still carries allocator b. And accepts it as a scale
  // factor, while Or refuses it because of the allocator alone.
  const Poly bound_constant(b, 3.0);
  EXPECT_NO_THROW(ArrayLogical<LogicalOp::And>(x, bound_constant));
  EXPECT_THROW(ArrayLogical<LogicalOp::Or>(x, bound_constant), std::invalid_argument);
  EXPECT_THROW(ArrayLogical<LogicalOp::Xor>(x, Var(b, 0)), std::invalid_argument);
  // And refuses as well once the operand of the other allocator contains a variable.
  EXPECT_THROW(ArrayLogical<LogicalOp::And>(x, Variables(b, {1})), std::invalid_argument);
}

// ---- in place ----

TEST(ArrayLogicalInPlaceTest, ScalarAndSameShapeOperandsUpdateEveryElement) {
  const Alloc a = MakeAllocator(9);
  PolyArray x = Variables(a, {3, 3});
  const PolyArray before = CopyPolyArray(x, false);
  // Stride 3 selects offsets 0, 3 and 6 of x. The view shares storage with x, so the in-place And
  // below shows up in x itself.
  PolyArray column = CreatePolyArrayView(x, 0, ArrayShape{3}, ArrayStrides{3});
  const std::vector<std::uint8_t> mask{1, 0, 1};
  ArrayLogicalInPlace<LogicalOp::And>(column, Truths(mask, {3}));
  // The middle mask value is false and belongs to the column's second element, offset 3, which is
  // the only position that becomes zero.
  for (std::size_t k = 0; k < 9; ++k) EXPECT_TRUE(x.data()[k] == (k == 3 ? Poly(a, 0.0) : before.data()[k]));
  ArrayLogicalInPlace<LogicalOp::Xor>(x, true);
  // Continues from the previous step: at k = 3 the zero becomes 1, and every other x_k becomes 1 -
  // x_k.
  for (std::size_t k = 0; k < 9; ++k) EXPECT_TRUE(x.data()[k] == ((before.data()[k] & (k != 3)) ^ true));
  ArrayLogicalInPlace<LogicalOp::Or>(x, Var(a, 0));
  EXPECT_EQ(ShapeOf(x), (ArrayShape{3, 3}));
}

// Operands may be views or references into the target. The results have to match a calculation on
// separate copies, as if the operand had been read completely before the first write.
TEST(ArrayLogicalInPlaceTest, OperandsSharingSelfAreReadAsTheyWere) {
  const Alloc a = MakeAllocator(4);
  // a &= a.T and a ^= a[0] give the out-of-place results.
  PolyArray x = Variables(a, {2, 2});
  const PolyArray before = CopyPolyArray(x, false);
  const PolyArray transposed = CreatePolyArrayView(x, 0, ArrayShape{2, 2}, ArrayStrides{1, 2});
  // Both operands are copies, and they are taken before the in-place call, because the transposed
  // view would show the changed values afterwards.
  const PolyArray want = ArrayLogical<LogicalOp::And>(before, CopyPolyArray(transposed, false));
  ArrayLogicalInPlace<LogicalOp::And>(x, transposed);
  ExpectIdentical(Elements(x), Elements(want));

  PolyArray y = Variables(a, {4});
  const PolyArray y_before = CopyPolyArray(y, false);
  // The operand is a reference to the element that is overwritten first. Elements 1 to 3 still
  // have to be combined with the old x0 and not with the updated element 0.
  ArrayLogicalInPlace<LogicalOp::Xor>(y, y.data()[0]);
  const PolyArray y_want = ArrayLogical<LogicalOp::Xor>(y_before, y_before.data()[0]);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(y.data()[k] == y_want.data()[k]) << "element " << k;

  // Self with itself is walked in place.
  PolyArray z = Variables(a, {2});
  // Each position reads only the element it is about to write, so no copy is needed, and x_k | x_k
  // gives x_k again.
  ArrayLogicalInPlace<LogicalOp::Or>(z, z);
  for (std::size_t k = 0; k < 2; ++k) EXPECT_TRUE(z.data()[k] == Var(a, static_cast<IndexType>(k)));
}

TEST(ArrayLogicalInPlaceTest, BroadcastShapeRules) {
  const Alloc a = MakeAllocator(6);
  const std::vector<std::uint8_t> row{1, 0, 1}, empty{};
  // Leading axes of extent 1 are taken, with stride 0.
  PolyArray v = Variables(a, {3});
  // {3} with {1, 3} gives {1, 3}, which still has three elements, so the array can take the new
  // shape without moving anything.
  ArrayLogicalInPlace<LogicalOp::And>(v, Truths(row, {1, 3}));
  EXPECT_EQ(ShapeOf(v), (ArrayShape{1, 3}));
  EXPECT_EQ(v.strides()[0], 0);
  EXPECT_TRUE(v.data()[1] == Poly(a, 0.0));
  PolyArray none = NewPolyArray(ArrayShape{0});
  // {0} with {1, 1} gives {1, 0}, because extent 1 also stretches down to 0. The temporary byte
  // vector lives until the end of the statement, so the view is valid during the call.
  ArrayLogicalInPlace<LogicalOp::And>(none, Truths({1}, {1, 1}));
  EXPECT_EQ(ShapeOf(none), (ArrayShape{1, 0}));
  // broadcasts tells the two refusals apart. When true, the shapes combine but self has the wrong
  // element count, as with {2, 1} and {2, 3}, which need 6 elements instead of 2. When false, the
  // shapes do not combine at all.
  struct Refusal {
    ArrayShape self, operand;
    bool broadcasts;
  } refusals[] = {{{3}, {2, 3}, true}, {{2, 1}, {2, 3}, true}, {{1}, {0}, true}, {{3}, {0}, false}, {{2, 3}, {2}, false}};
  for (const auto& r : refusals) {
    PolyArray self = Variables(a, r.self);
    const PolyArray before = CopyPolyArray(self, false);
    const std::vector<std::uint8_t> ones(ShapeProduct(r.operand), 1);
    const NumArray<bool> t = Truths(ones, r.operand);
    if (r.broadcasts) EXPECT_THROW(ArrayLogicalInPlace<LogicalOp::Xor>(self, t), std::runtime_error);
    else EXPECT_THROW(ArrayLogicalInPlace<LogicalOp::Xor>(self, t), xt::broadcast_error);
    // A refused operation must not have changed the shape either, so it is checked along with the
    // elements.
    EXPECT_EQ(ShapeOf(self), r.self);
    ExpectIdentical(Elements(self), Elements(before));
  }
}

TEST(ArrayLogicalInPlaceTest, AllocatorMismatchChangesNothing) {
  const Alloc a = MakeAllocator(3), b = MakeAllocator(3);
  PolyArray x = Variables(a, {3});
  const PolyArray before = CopyPolyArray(x, false);
  PolyArray other = Variables(a, {3});
  // Only the last element belongs to the other allocator. The first two would be accepted, so a
  // check made during the walk would already have changed x[0] and x[1] before throwing.
  other.data()[2] = Var(b, 0);
  EXPECT_THROW(ArrayLogicalInPlace<LogicalOp::And>(x, other), std::invalid_argument);
  EXPECT_THROW(ArrayLogicalInPlace<LogicalOp::Or>(x, Var(b, 1)), std::invalid_argument);
  ExpectIdentical(Elements(x), Elements(before));
  // A constant bound to another allocator only scales.
  EXPECT_NO_THROW(ArrayLogicalInPlace<LogicalOp::Xor>(x, Poly(b, 1.0)));
  EXPECT_TRUE(x.data()[0] == (before.data()[0] ^ Constant(1.0)));
}

// ---- one polynomial with an array ----

TEST(PolyWithArrayTest, ElementsAreTheEngineOperations) {
  const Alloc a = MakeAllocator(2);
  const Poly p = 3.0 * Var(a, 0) + 5.0;
  // -128 is the smallest signed 8-bit value and would read as 128 if the sign were lost. The 0 in
  // the middle covers scaling to nothing and division by zero.
  const std::vector<std::int8_t> values{-128, 0, 5};
  const NumArrayVariant v = Numbers(values, {3}, NumKind::Int);
  std::vector<Poly> sum, rsub, product, quotient;
  // The expected lists use the same values as doubles, and x - p has its own list because
  // subtraction depends on the side.
  for (double x : {-128.0, 0.0, 5.0}) {
    sum.push_back(p + x);
    rsub.push_back(x - p);
    product.push_back(p * x);
    quotient.push_back(p / x);
  }
  ExpectIdentical(Elements(PolyWithNumbers<ArithmeticOp::Add>(p, v)), sum);
  ExpectIdentical(Elements(NumbersWithPoly<ArithmeticOp::Add>(v, p)), sum);
  ExpectIdentical(Elements(NumbersWithPoly<ArithmeticOp::Subtract>(v, p)), rsub);
  ExpectIdentical(Elements(NumbersWithPoly<ArithmeticOp::Multiply>(v, p)), product);
  const PolyArray q = PolyWithNumbers<ArithmeticOp::Divide>(p, v);
  ExpectIdentical(Elements(q), quotient);
  // Element 1 is p / 0, so the constant term 5 becomes infinite and no error is raised.
  EXPECT_TRUE(std::isinf(q.data()[1].ConstantTerm()));
  // A zero-dimensional array gives a zero-dimensional result; p is unchanged.
  const std::vector<double> four{4.0};
  // The empty shape still describes one value, so the result has one element and no axes.
  EXPECT_EQ(PolyWithNumbers<ArithmeticOp::Subtract>(p, Numbers(four, {}, NumKind::Float)).dimension(), 0u);
  EXPECT_TRUE(p == 3.0 * Var(a, 0) + 5.0);
}

// Each truth value selects one of two results per operator: And gives x or 0, Or gives 1 or x, and
// Xor gives 1 - x or x.
TEST(PolyWithArrayTest, TruthsChooseTheElement) {
  const Alloc a = MakeAllocator(1);
  const Poly x = Var(a, 0);
  const std::vector<std::uint8_t> mask{1, 0, 1};
  const NumArray<bool> t = Truths(mask, {3});
  // The zero carries x's allocator although it has no variable, which ExpectIdentical checks.
  ExpectIdentical(Elements(PolyWithTruths<LogicalOp::And>(x, t)), {x, Poly(a, 0.0), x});
  ExpectIdentical(Elements(PolyWithTruths<LogicalOp::Or>(x, t)), {Poly(a, 1.0), x, Poly(a, 1.0)});
  ExpectIdentical(Elements(PolyWithTruths<LogicalOp::Xor>(x, t)), {1.0 - x, x, 1.0 - x});
  // Without allocator the constants have none either.
  ExpectIdentical(Elements(PolyWithTruths<LogicalOp::Xor>(Constant(2.5), t)),
                  {Constant(-1.5), Constant(2.5), Constant(-1.5)});
}

}  // namespace
}  // namespace tessra
