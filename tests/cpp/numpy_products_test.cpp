/*
 * Checks that matrix and dot products between polynomials and plain numbers agree with the same
 * products taken after turning the numbers into constant polynomials. MakeNumbers fills a buffer
 * and describes it, Numbers loads that description as a typed view or a variant, and the tests
 * pass either to MatMulPolyArray or DotPolyArray. A typed sweep covers element types and shapes
 * against that reference. The remaining tests pin down widening and zero rules, strided views,
 * thread limits, allocator mismatches and error texts. Views refer to buffers owned by the test,
 * so a buffer has to outlive the products that read it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "array_test_support.hpp"
#include "tessra/numeric/num_products.hpp"

namespace tessra {
namespace {

using namespace tessra::testing;

// ---- fixtures ----------------------------------------------------------------------------

// A number array of element type T that owns its buffer, handed to the products as the
// intake hands a NumPy buffer (LoadNumArray of a description).
template <class T>
struct Numbers {
  // The description's data pointer refers to this vector's storage. Moving a Numbers carries the
  // storage along and keeps the pointer valid, whereas a copy would still describe the source's
  // buffer and dangle once the source is gone.
  std::vector<StoredNumber<T>> buffer;
  NumArrayDescription description;

  // std::get throws std::bad_variant_access unless the loaded alternative is exactly NumArray<T>,
  // so each call also checks that kind and bits lead back to the right element type.
  NumArray<T> View() const { return std::get<NumArray<T>>(LoadNumArray(description)); }
  NumArrayVariant Variant() const { return LoadNumArray(description); }
};

// Strides count elements, not bytes: a later test reads an int16 buffer transposed with strides
// (1, 4). The data is only pointed to, so the caller keeps it alive.
template <class T>
NumArrayDescription Describe(const void* data, ArrayShape shape, ArrayStrides strides) {
  NumArrayDescription d;
  d.data = data;
  // The order of these tests matters. bool is neither floating nor signed and would end up as
  // UInt, and std::is_signed_v is true for float and double, so they must be caught before the Int
  // branch.
  d.kind = std::is_same_v<T, bool>          ? NumKind::Bool
           : std::is_floating_point_v<T>    ? NumKind::Float
           : std::is_signed_v<T>            ? NumKind::Int
                                            : NumKind::UInt;
  d.bits = static_cast<std::uint32_t>(sizeof(T) * 8);
  d.shape = std::move(shape);
  d.strides = std::move(strides);
  return d;
}

// Row-major numbers of `shape` from a list of values (repeated cyclically).
template <class T>
Numbers<T> MakeNumbers(const ArrayShape& shape, const std::vector<StoredNumber<T>>& values) {
  // The value list needs at least one entry whenever the shape has elements, because the index is
  // taken modulo its size. An extent of zero, as in (0, 2), gives count 0 and leaves the buffer
  // empty without reading the list.
  Numbers<T> n;
  const std::size_t count = ShapeProduct(shape);
  for (std::size_t k = 0; k < count; ++k) n.buffer.push_back(values[k % values.size()]);
  // The address is taken only after the buffer is full, since push_back may reallocate and would
  // leave an earlier pointer dangling.
  n.description = Describe<T>(n.buffer.data(), shape, RowMajorStrides(shape));
  return n;
}

// Small values of T with zeros among them (0 and 1 for bool, a byte 2 included).
template <class T>
std::vector<StoredNumber<T>> SampleValues() {
  // The lists hold five or seven values, which no row length of 2, 3 or 4 divides, so the zeros
  // shift from row to row. Seven signed values in rows of four give 3, 0, -2, 1 and then 0, 5, -7,
  // 3. The floating 1e-11 is nonzero in storage but counts as zero for the products.
  if constexpr (std::is_same_v<T, bool>)
    return {BoolByte{1}, BoolByte{0}, BoolByte{2}, BoolByte{1}, BoolByte{0}};
  else if constexpr (std::is_floating_point_v<T>)
    return {T(1.5), T(0), T(-2.25), T(3), T(1e-11), T(0.5), T(-1)};
  else if constexpr (std::is_signed_v<T>)
    return {T(3), T(0), T(-2), T(1), T(0), T(5), T(-7)};
  else
    return {T(3), T(0), T(2), T(1), T(0), T(5), T(7)};
}

// The oracle: the same product with the numbers as constant polynomials.
template <class T>
PolyArray AsConstants(const Numbers<T>& n) {
  return NumArrayToPolyArray(n.Variant());
}

// ASSERT_* returns from this helper only, so a caller goes on with its next comparison after a
// mismatch.
void ExpectSameResult(const MatMulResult& got, const MatMulResult& expected) {
  // Equal indices make the std::get calls on the expected result valid: both sides are then a
  // single Poly, as for an inner product, or both are a PolyArray.
  ASSERT_EQ(got.index(), expected.index());
  if (const Poly* p = std::get_if<Poly>(&got)) {
    EXPECT_TRUE(*p == std::get<Poly>(expected));
    return;
  }
  const PolyArray& x = std::get<PolyArray>(got);
  const PolyArray& y = std::get<PolyArray>(expected);
  // Equal shapes imply equal sizes, which keeps the flat loop below within both arrays.
  ASSERT_EQ(ArrayShape(x.shape().begin(), x.shape().end()), ArrayShape(y.shape().begin(), y.shape().end()));
  for (std::size_t k = 0; k < x.size(); ++k) EXPECT_TRUE(x.data()[k] == y.data()[k]) << "element " << k;
}

// ---- every element type, both sides, every shape case -----------------------------------

template <class T>
class NumberProductTest : public ::testing::Test {};
using NumberTypes = ::testing::Types<std::int64_t, std::int32_t, std::int16_t, std::int8_t, std::uint64_t,
                                     std::uint32_t, std::uint16_t, std::uint8_t, bool, double, float>;
// Instantiates each TYPED_TEST of this suite once per listed type. A new element type has to be
// added to the list and must also suit a branch of SampleValues and Describe.
TYPED_TEST_SUITE(NumberProductTest, NumberTypes);

// The first shape is the left operand in both directions of the check; only the kind of operand
// changes. For (2, 3) and (3, 4) that is polynomials (2, 3) by numbers (3, 4), then numbers (2, 3)
// by polynomials (3, 4), so the inner extents fit both times.
struct ShapeCase {
  ArrayShape poly, numbers;
};

// Shapes with the polynomial operand first; the left-side products use them mirrored.
const ShapeCase kMatMulCases[] = {
    {{3}, {3}},          {{2, 3}, {3}},      {{3}, {3, 4}},       {{2, 3}, {3, 4}},
    {{2, 1, 2, 3}, {5, 3, 2}}, {{3, 2, 3}, {3, 2}}, {{4}, {2, 4, 3}}, {{2, 0}, {0, 3}},
};
// Unlike matmul, dot accepts 0-d operands, which scale the other side, and it does not broadcast
// leading axes: (2, 3) by (5, 3, 4) pairs the 3s and gives (2, 5, 4).
const ShapeCase kDotCases[] = {
    {{}, {}},         {{}, {2, 3}},        {{2, 3}, {}},        {{3}, {3}},
    {{2, 3}, {3}},    {{3}, {3, 4}},       {{2, 3}, {5, 3, 4}}, {{2, 2, 3}, {3, 2}},
};

TYPED_TEST(NumberProductTest, AgreesWithTheProductOfConstantPolynomials) {
  using T = TypeParam;
  auto al = MakeAllocator(400, VariableType::Integer);
  // An overloaded function name cannot be passed to a generic parameter, so these lambdas wrap the
  // calls and leave overload resolution to each pair of operand types.
  auto matmul = [](const auto& a, const auto& b) { return MatMulPolyArray(a, b); };
  auto dot = [](const auto& a, const auto& b) { return DotPolyArray(a, b); };
  // Single-variable elements and random polynomials are both run because the products have
  // separate linear and general bodies, and a fault in one would not show in the other.
  for (const bool linear : {true, false}) {
    auto polys = [&](const ArrayShape& s) { return linear ? Variables(al, s) : RandomPolys(al, s, 17, 400); };
    // The numbers on the right, then on the left with the shapes exchanged.
    auto check = [&](const ShapeCase& c, auto product) {
      const PolyArray p = polys(c.poly);
      const Numbers<T> right = MakeNumbers<T>(c.numbers, SampleValues<T>());
      ExpectSameResult(product(p, right.View()), product(p, AsConstants(right)));
      const PolyArray q = polys(c.numbers);
      const Numbers<T> left = MakeNumbers<T>(c.poly, SampleValues<T>());
      ExpectSameResult(product(left.View(), q), product(AsConstants(left), q));
    };
    for (const ShapeCase& c : kMatMulCases) check(c, matmul);
    for (const ShapeCase& c : kDotCases) check(c, dot);
  }
}

TYPED_TEST(NumberProductTest, VariantDispatchRunsTheInstanceOfTheElementType) {
  using T = TypeParam;
  auto al = MakeAllocator(10);
  const PolyArray x = Variables(al, {2});
  const Numbers<T> n = MakeNumbers<T>({2}, SampleValues<T>());
  const MatMulResult r = MatMulPolyArray(x, n.Variant());
  ASSERT_TRUE(std::holds_alternative<Poly>(r));
  // The second sample value is zero for each element type, so only the first term remains. With
  // int32 the result is 3 times the first variable, with double 1.5 times it.
  EXPECT_TRUE(std::get<Poly>(r) == x.data()[0] * NumberRead<StoredNumber<T>>::Value(n.buffer[0]));
  EXPECT_TRUE(std::get<Poly>(DotPolyArray(n.Variant(), x)) == std::get<Poly>(r));
}

// ---- read rules ----------------------------------------------------------------------------

TEST(NumberReadTest, WideningAndZeroTests) {
  using R64 = NumberRead<std::int64_t>;
  // A double has 53 significant bits, so 2^53 + 1 lies halfway between two doubles and rounds to
  // the even one, 2^53. In the same way the largest uint64, 2^64 - 1, becomes 2^64 below.
  EXPECT_EQ(R64::Value((std::int64_t{1} << 53) + 1), 9007199254740992.0);
  EXPECT_EQ(R64::Value(std::numeric_limits<std::int64_t>::min()), -9223372036854775808.0);
  EXPECT_EQ(NumberRead<std::uint64_t>::Value(std::uint64_t{1} << 63), 9223372036854775808.0);
  EXPECT_EQ(NumberRead<std::uint64_t>::Value(~std::uint64_t{0}), 18446744073709551616.0);
  EXPECT_EQ(NumberRead<std::int16_t>::Value(-32768), -32768.0);
  EXPECT_EQ(NumberRead<std::uint8_t>::Value(255), 255.0);
  EXPECT_TRUE(R64::IsZero(0));
  EXPECT_FALSE(R64::IsZero(1));
  using RD = NumberRead<double>;
  // The zero test includes its limit: a magnitude of exactly 1e-10 still counts as zero, and
  // 1.0000001e-10 no longer does. NaN has to come out as nonzero, so that it is not dropped from a
  // product.
  for (double z : {0.0, -0.0, 1e-10, -1e-10, 1e-11}) EXPECT_TRUE(RD::IsZero(z)) << z;
  for (double v : {1.0000001e-10, std::nan(""), std::numeric_limits<double>::infinity()}) EXPECT_FALSE(RD::IsZero(v));
  // float32: the test is made on the widened value against the double 1e-10.
  const float nearest = 1e-10f;
  // The float nearest to 1e-10 lies slightly above the double 1e-10 and is therefore kept.
  // Comparing in float precision would make the two equal and turn this number into a zero.
  EXPECT_EQ(NumberRead<float>::Value(nearest), 1.000000013351432e-10);
  EXPECT_FALSE(NumberRead<float>::IsZero(nearest));
  EXPECT_TRUE(NumberRead<float>::IsZero(std::nextafter(nearest, 0.0f)));
  EXPECT_EQ(NumberRead<float>::Value(0.1f), 0.10000000149011612);
  // A bool is its byte: any byte other than 0 is true.
  for (std::uint8_t b : {1, 2, 255}) {
    EXPECT_EQ(NumberRead<BoolByte>::Value(BoolByte{b}), 1.0);
    EXPECT_FALSE(NumberRead<BoolByte>::IsZero(BoolByte{b}));
  }
  EXPECT_TRUE(NumberRead<BoolByte>::IsZero(BoolByte{0}));
}

TEST(NumberReadTest, BoolBytesAreTrueOnEveryPath) {
  auto al = MakeAllocator(20);
  // Bytes 2 and 255 must act as the factor 1 and byte 0 as 0, so a row x0, x1, x2 times these
  // gives x0 + x2. Using the raw bytes would give 2 x0 + 255 x2.
  const std::vector<BoolByte> bytes = {BoolByte{2}, BoolByte{0}, BoolByte{255}};
  const Numbers<bool> v = MakeNumbers<bool>({3}, bytes);
  const Numbers<bool> m = MakeNumbers<bool>({3, 1}, bytes);
  const Numbers<bool> s = MakeNumbers<bool>({}, {BoolByte{7}});
  const PolyArray x = Variables(al, {3});
  PolyArray g = Variables(al, {1, 3});
  // Adding a constant gives the first element two terms, so the array no longer consists of single
  // variables and takes the other body.
  g.data()[0] += 1.0;  // the general body
  const Poly x0 = x.data()[0], x2 = x.data()[2];
  EXPECT_TRUE(std::get<Poly>(MatMulPolyArray(x, v.View())) == x0 + x2);                             // inner product
  EXPECT_TRUE(At(std::get<PolyArray>(MatMulPolyArray(Variables(al, {1, 3}), m.View())), {0, 0}) == x0 + x2);  // linear
  EXPECT_TRUE(At(std::get<PolyArray>(MatMulPolyArray(g, m.View())), {0, 0}) == x0 + 1.0 + x2);      // general
  EXPECT_TRUE(At(std::get<PolyArray>(DotPolyArray(s.View(), x)), {1}) == x.data()[1]);              // 0-d
  EXPECT_TRUE(At(std::get<PolyArray>(DotPolyArray(x, s.View())), {2}) == x2);
  EXPECT_TRUE(At(std::get<PolyArray>(MatMulPolyArray(m.View(), Variables(al, {1, 2}))), {2, 1}) == x.data()[1]);
}

TEST(NumberReadTest, SpecialNumbersInProducts) {
  auto al = MakeAllocator(4);
  const PolyArray x = Variables(al, {2});
  // NaN is never zero; a tiny float32 is zero only below the double 1e-10.
  const Numbers<double> nan = MakeNumbers<double>({2}, {std::nan(""), 0.0});
  const Poly n = std::get<Poly>(MatMulPolyArray(x, nan.View()));
  // The coefficient is inspected directly because NaN compares unequal to itself, so no expected
  // polynomial could match it. The assertion also guards the dereference of begin().
  ASSERT_EQ(n.TermCount(), 1u);
  EXPECT_TRUE(std::isnan((*n.begin()).second));
  const Numbers<float> tiny = MakeNumbers<float>({2}, {1e-10f, std::nextafter(1e-10f, 0.0f)});
  const Poly t = std::get<Poly>(MatMulPolyArray(x, tiny.View()));
  EXPECT_TRUE(t == x.data()[0] * 1.000000013351432e-10);
  const Numbers<std::int64_t> big = MakeNumbers<std::int64_t>({2}, {(std::int64_t{1} << 53) + 1, 0});
  EXPECT_TRUE(std::get<Poly>(DotPolyArray(big.View(), x)) == x.data()[0] * 9007199254740992.0);
  // The top bit is set, so reading these bytes as a signed integer would give -2^63 instead of
  // 2^63.
  const Numbers<std::uint64_t> high = MakeNumbers<std::uint64_t>({1, 1}, {std::uint64_t{1} << 63});
  const PolyArray h = std::get<PolyArray>(MatMulPolyArray(high.View(), Variables(al, {1, 1})));
  EXPECT_TRUE(At(h, {0, 0}) == x.data()[0] * 9223372036854775808.0);
}

// ---- paths, allocators and messages ----------------------------------------------------------

TEST(NumberProductPathTest, ZeroNumbersKeepTheAllocator) {
  auto al = MakeAllocator(6);
  const Numbers<std::int32_t> zeros = MakeNumbers<std::int32_t>({3}, {0});
  const Numbers<std::int32_t> zero = MakeNumbers<std::int32_t>({}, {0});
  const Numbers<std::int32_t> zero_matrix = MakeNumbers<std::int32_t>({3, 2}, {0});
  const PolyArray x = Variables(al, {3});
  // One result for each route by which a zero can drop out: inner product from either side,
  // scaling by a 0-d number, and matrix products with linear and with general elements. Each must
  // have no terms yet still carry the allocator of its operand.
  std::vector<Poly> results = {std::get<Poly>(MatMulPolyArray(x, zeros.View())),
                               std::get<Poly>(DotPolyArray(zeros.View(), x)),
                               std::get<PolyArray>(DotPolyArray(x, zero.View())).data()[1],
                               std::get<PolyArray>(MatMulPolyArray(x, zero_matrix.View())).data()[1],
                               std::get<PolyArray>(MatMulPolyArray(RandomPolys(al, {2, 3}, 3, 6), zero_matrix.View())).data()[0]};
  for (const Poly& p : results) {
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(p.Allocator(), al);
  }
  // No polynomial element at all: no allocator.
  const Numbers<std::int32_t> empty = MakeNumbers<std::int32_t>({0, 2}, {1});
  // A (3, 0) by (0, 2) product has shape (3, 2), and its elements are empty sums with no operand
  // to take an allocator from.
  const PolyArray c = std::get<PolyArray>(MatMulPolyArray(NewPolyArray(ArrayShape{3, 0}), empty.View()));
  EXPECT_EQ(c.data()[0].Allocator(), nullptr);
}

TEST(NumberProductPathTest, LinearBodyCancelsAndComesOutCompressedForLongRows) {
  auto al = MakeAllocator(100);
  // [2x, 3x] @ [1, 1]^T = 5x and [x, -x] @ [1, 1]^T has no term.
  const PolyArray a = Filled({2, 2}, [&](std::size_t k) {
    return k == 0 ? Var(al, 0) * 2.0 : k == 1 ? Var(al, 0) * 3.0 : k == 2 ? Var(al, 1) : Var(al, 1) * -1.0;
  });
  const Numbers<std::int8_t> ones = MakeNumbers<std::int8_t>({2, 1}, {1});
  const PolyArray r = std::get<PolyArray>(MatMulPolyArray(a, ones.View()));
  EXPECT_TRUE(At(r, {0, 0}) == Var(al, 0) * 5.0);
  // Cancelled terms have to be removed, not kept with coefficient 0, or the polynomial would not
  // be empty.
  EXPECT_TRUE(At(r, {1, 0}).empty());
  // k = 400 >= 4V: the elements are built in the compressed form, on both sides.
  const PolyArray row = Filled({1, 400}, [&](std::size_t k) { return Var(al, static_cast<IndexType>(k % 100)); });
  // The three values repeat over rows of two, so column 0 reads 0.5, 0, 2, 0.5 and so on. Variable
  // 0 occurs in rows 0, 100, 200 and 300 and collects 0.5 + 0 + 2 + 0.5 = 3.
  const Numbers<float> col = MakeNumbers<float>({400, 2}, {0.5f, 2.0f, 0.0f});
  const PolyArray rc = std::get<PolyArray>(MatMulPolyArray(row, col.View()));
  EXPECT_TRUE(At(rc, {0, 0}).IsSparse());
  EXPECT_TRUE(At(rc, {0, 0}) == std::get<PolyArray>(MatMulPolyArray(row, AsConstants(col))).data()[0]);
  const Numbers<float> lrow = MakeNumbers<float>({2, 400}, {0.5f, 2.0f, 0.0f});
  const PolyArray column = Filled({400, 1}, [&](std::size_t k) { return Var(al, static_cast<IndexType>(k % 100)); });
  EXPECT_TRUE(At(std::get<PolyArray>(MatMulPolyArray(lrow.View(), column)), {1, 0}).IsSparse());
}

TEST(NumberProductPathTest, StridedAndReversedNumberViews) {
  auto al = MakeAllocator(50);
  // A (3, 4) buffer read transposed as (4, 3), and a vector read backwards.
  std::vector<std::int16_t> buffer(12);
  // The values run from -10 to 23 in steps of 3 and skip 0, so each position read contributes a
  // term and a wrong stride shows up in the result.
  for (std::size_t k = 0; k < 12; ++k) buffer[k] = static_cast<std::int16_t>(k * 3 - 10);
  const NumArray<std::int16_t> t =
      std::get<NumArray<std::int16_t>>(LoadNumArray(Describe<std::int16_t>(buffer.data(), {4, 3}, {1, 4})));
  // The data pointer names the first logical element, here the last of the buffer, and stride -1
  // walks down from it: element h is buffer[11 - h], reading indices 11 to 8.
  const NumArray<std::int16_t> rev =
      std::get<NumArray<std::int16_t>>(LoadNumArray(Describe<std::int16_t>(buffer.data() + 11, {4}, {-1})));
  const PolyArray x = Variables(al, {2, 4});
  const PolyArray r = std::get<PolyArray>(MatMulPolyArray(x, t));
  const PolyArray d = std::get<PolyArray>(DotPolyArray(x, rev));
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      Poly expected;
      for (std::size_t h = 0; h < 4; ++h) expected += At(x, {i, h}) * static_cast<double>(buffer[h + 4 * j]);
      EXPECT_TRUE(At(r, {i, j}) == expected);
    }
    Poly expected;
    for (std::size_t h = 0; h < 4; ++h) expected += At(x, {i, h}) * static_cast<double>(buffer[11 - h]);
    EXPECT_TRUE(At(d, {i}) == expected);
  }
}

TEST(NumberProductPathTest, ResultsAreIdenticalForAnyThreadLimit) {
  auto al = MakeAllocator(2000);
  const PolyArray x = Variables(al, {40, 50});
  const PolyArray g = RandomPolys(al, {3, 40, 50}, 5, 2000);
  const Numbers<double> w = MakeNumbers<double>({50, 30}, {0.5, -1.0, 0.0, 2.0, 3.0});
  const Numbers<double> wl = MakeNumbers<double>({30, 40}, {0.5, -1.0, 0.0, 2.0, 3.0});
  auto run = [&](std::uint32_t threads) {
    // The limit lives until the returned vector has been built, so all five products run under it.
    ScopedThreads limit(threads);
    return std::vector<MatMulResult>{MatMulPolyArray(x, w.View()), MatMulPolyArray(g, w.View()),
                                     MatMulPolyArray(wl.View(), x), DotPolyArray(g, w.View()),
                                     DotPolyArray(wl.View(), g)};
  };
  const std::vector<MatMulResult> one = run(1), eight = run(8);
  for (std::size_t k = 0; k < one.size(); ++k) ExpectSameResult(one[k], eight[k]);
  // The indices follow the order in run: 1 is the matmul and 3 the dot of the same operands, both
  // of shape (3, 40, 30). Reordering that list would break this comparison.
  ExpectSameResult(one[1], one[3]);  // for a 2-D number array matmul and dot agree
}

TEST(NumberProductPathTest, EveryProductRefusesTwoAllocators) {
  auto a1 = MakeAllocator(10), a2 = MakeAllocator(10);
  PolyArray mixed = Variables(a1, {2, 3});
  // Flat index 5 is the last element, (1, 2), so a check that looked only at the first row or
  // first element would miss the foreign allocator.
  mixed.data()[5] = Var(a2, 0);
  PolyArray vec = Variables(a1, {3});
  vec.data()[2] = Var(a2, 1);
  // The mismatch counts even where the number is 0.
  const Numbers<std::uint16_t> zeros = MakeNumbers<std::uint16_t>({3}, {0});
  const Numbers<std::uint16_t> m = MakeNumbers<std::uint16_t>({3, 2}, {1});
  const Numbers<std::uint16_t> s = MakeNumbers<std::uint16_t>({}, {1});
  const std::string message = kAllocatorMismatchMessage;
  EXPECT_EQ(MessageOf([&] { MatMulPolyArray(vec, zeros.View()); }), message);
  EXPECT_EQ(MessageOf([&] { MatMulPolyArray(zeros.View(), vec); }), message);
  EXPECT_EQ(MessageOf([&] { MatMulPolyArray(mixed, m.View()); }), message);
  // The control case: operands sharing one allocator must pass, which shows that the messages
  // around it come from the mixed arrays.
  EXPECT_EQ(MessageOf([&] { MatMulPolyArray(m.View(), Variables(a1, {2, 2})); }), "(no exception)");
  EXPECT_EQ(MessageOf([&] { DotPolyArray(mixed, zeros.View()); }), message);
  EXPECT_EQ(MessageOf([&] { DotPolyArray(zeros.View(), vec); }), message);
  EXPECT_EQ(MessageOf([&] { DotPolyArray(mixed, s.View()); }), message);
  EXPECT_EQ(MessageOf([&] { DotPolyArray(s.View(), mixed); }), message);
}

TEST(NumberProductPathTest, ShapeMessagesOnBothSides) {
  auto al = MakeAllocator(100);
  // The right operand's extent comes first: a left (3) and a right (2) give core(2, 3).
  auto core = [](std::size_t a, std::size_t b) { return FormatCoreDimMismatch(kCoreDimMismatchMessage, a, b); };
  // Shapes are listed by operand position, and numbers_left only decides which side holds the
  // numbers. Core extents are checked before batch extents: (2, 2, 3) by (3, 4, 5) fails on both
  // but reports 4 against 3, while (2, 2, 3) by (3, 3, 4) has matching cores and reports the batch
  // shapes. For dot, a right (4) after a matrix is printed as (4, 1).
  struct Case {
    ArrayShape left, right;
    bool numbers_left;
    bool dot;
    std::string message;
  } cases[] = {
      {{}, {}, false, false, kMatMulOperand0Message},
      {{}, {3}, true, false, kMatMulOperand0Message},
      {{3}, {}, true, false, kMatMulOperand1Message},
      {{3}, {2}, false, false, core(2, 3)},
      {{2, 3}, {2, 5}, true, false, core(2, 3)},
      {{4, 3}, {2}, false, false, core(2, 3)},
      {{5, 4, 3}, {6, 2, 7}, true, false, core(2, 3)},
      {{2, 2, 3}, {3, 3, 4}, false, false, kInvalidOperandShapesMessage},
      {{2, 2, 3}, {3, 4, 5}, true, false, core(4, 3)},
      {{3}, {4}, true, true, core(4, 3)},
      {{2, 3}, {4}, true, true, "shapes (2, 3) and (4, 1) not aligned: 4 (dim 0) != 3 (dim 1)"},
      {{2, 3}, {4, 5}, false, true, "shapes (2, 3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 1)"},
      {{3}, {4, 5}, true, true, "shapes (3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 0)"},
      {{2, 3}, {6, 4, 5}, false, true, "shapes (2, 3) and (6, 4, 5) not aligned: 4 (dim 1) != 3 (dim 1)"},
  };
  for (const Case& c : cases) {
    const Numbers<double> n = MakeNumbers<double>(c.numbers_left ? c.left : c.right, {1.0});
    const PolyArray p = Variables(al, c.numbers_left ? c.right : c.left);
    const std::string got = MessageOf([&] {
      if (c.dot)
        c.numbers_left ? DotPolyArray(n.View(), p) : DotPolyArray(p, n.View());
      else
        c.numbers_left ? MatMulPolyArray(n.View(), p) : MatMulPolyArray(p, n.View());
    });
    EXPECT_EQ(got, c.message) << JoinExtents(c.left) << " by " << JoinExtents(c.right);
  }
}

}  // namespace
}  // namespace tessra
