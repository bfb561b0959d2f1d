// Shape changes, views, rearranging copies, selection and sums of polynomial arrays.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "poly_test_support.hpp"
#include "tessra/array/poly_array.hpp"
#include "tessra/array/rearrange.hpp"
#include "tessra/array/reduce.hpp"
#include "tessra/array/select.hpp"
#include "tessra/array/shape.hpp"
#include "tessra/array/views.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {
namespace {

using testing::Alloc;
using testing::CaptureMessages;
using testing::MakeAllocator;
using testing::Var;

// An element as text: "0", a constant, or its terms as "x<i>"/"x<i>x<j>" joined by "+"
// (a coefficient other than 1 in front).
std::string Label(const Poly& p) {
  // A polynomial with no terms would pass through the loop and give an empty string, so zero gets
  // its own text.
  if (p.empty()) return "0";
  std::string out;
  for (const auto& [key, c] : p) {
    if (!out.empty()) out += "+";
    // The coefficient is printed for a constant even when it is 1, since a constant has no
    // variable names to stand for it. So 2 times variable 3 reads "2x3", variable 3 alone reads
    // "x3", and the constant 7 reads "7".
    if (key.size() == 0 || c != 1.0) out += fmt::format("{}", c);
    for (IndexType i : key) out += "x" + std::to_string(i);
  }
  return out;
}

std::vector<std::string> Labels(const PolyArray& a) {
  std::vector<std::string> out;
  // The labels come in the array's logical row-major order, not in memory order: a transposed 2 x
  // 3 array reads x0, x3, x1, x4, x2, x5. The tests rely on this to tell views and copies with
  // different strides apart.
  ForEachElement(a, [&](const Poly& p) { out.push_back(Label(p)); });
  return out;
}

using L = std::vector<std::string>;

// An array of `shape` whose k-th element (row-major) is variable k of `alloc`.
PolyArray Variables(const Alloc& alloc, const ArrayShape& shape) {
  PolyArray a = NewPolyArray(shape);
  // Indexing data() directly by k is valid here because a new array is contiguous. The allocator
  // must have at least as many variables as the shape has elements.
  for (std::size_t k = 0; k < a.size(); ++k) a.data()[k] = Var(alloc, static_cast<IndexType>(k));
  return a;
}

// The shape is copied into a value that does not depend on the array, which is often a temporary
// in the checks below. StridesOf does the same.
ArrayShape ShapeOf(const PolyArray& a) { return ArrayShape(a.shape().begin(), a.shape().end()); }
ArrayStrides StridesOf(const PolyArray& a) { return ArrayStrides(a.strides().begin(), a.strides().end()); }

// Runs f, discards its result and returns the message of the exception it throws. When f returns
// normally the text is "no error", so a missing exception shows up as a plain string mismatch. The
// exception's type is not compared, which is why some tests use EXPECT_THROW instead.
template <class F>
std::string ErrorText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

class ArrayShapeTest : public ::testing::Test {
 protected:
  // A new fixture object is built for each test, so variables are not shared between tests. 64
  // covers the largest array made from it, 2 x 3 x 4 = 24 elements; the big sum tests make their
  // own allocators.
  Alloc alloc = MakeAllocator(64);
};

// ---- shape resolution and reshape ----

TEST(ResolveShape, InfersTheNegativeEntryOrNamesTheEntriesAsGiven) {
  // Any negative entry marks the unknown dimension, not just -1: {-5, 2} with 6 elements gives 6 /
  // 2 = 3. Error texts repeat the entries as given. {0, -1} is refused for size 0 because every
  // value of the unknown would fit.
  struct Case {
    std::vector<std::int32_t> entries;
    std::size_t size;
    ArrayShape shape;  // empty with a message: an error
    std::string error;
  } cases[] = {
      {{2, -1}, 6, {2, 3}, ""},
      {{-5, 2}, 6, {3, 2}, ""},
      {{-1}, 6, {6}, ""},
      {{}, 1, {}, ""},
      {{-1}, 1, {1}, ""},
      {{-1, -1}, 6, {}, "can only specify one unknown dimension"},
      {{4, -1}, 6, {}, "cannot reshape array of size 6 into shape (4, -1)"},
      {{4}, 6, {}, "cannot reshape array of size 6 into shape (4)"},
      {{}, 6, {}, "cannot reshape array of size 6 into shape ()"},
      {{0, -1}, 0, {}, "cannot reshape array of size 0 into shape (0, -1)"},
  };
  for (const Case& c : cases) {
    // The message decides which check applies, not the shape: an empty shape is also the valid
    // result for no entries and size 1.
    if (c.error.empty()) {
      EXPECT_EQ(ResolveShape(c.entries, c.size), c.shape);
    } else {
      EXPECT_EQ(ErrorText([&] { ResolveShape(c.entries, c.size); }), c.error);
    }
  }
}

// Strides count elements. Column step 2 visits offsets 0, 2, 4 up to 14, so one stride of 2
// describes the flat result. Row step 2 visits 0 to 3 and then 8 to 11, and the jump from 3 to 8
// fits no single stride, so it must be copied. With one element the strides have no effect, and
// even zero strides allow a view.
TEST_F(ArrayShapeTest, ReshapeIsAViewWhenTheStridesAllowIt) {
  PolyArray a = Variables(alloc, {4, 4});
  CaptureMessages messages;
  struct Case {
    const char* name;
    PolyArray source;
    bool view;
  } cases[] = {
      {"contiguous", CreatePolyArrayView(a), true},
      {"columns step 2", CreatePolyArrayView(a, 0, ArrayShape{4, 2}, ArrayStrides{4, 2}), true},
      {"rows step 2", CreatePolyArrayView(a, 0, ArrayShape{2, 4}, ArrayStrides{8, 1}), false},
      {"transposed", TransposePolyArray(a), false},
      {"one element", CreatePolyArrayView(a, 5, ArrayShape{1, 1}, ArrayStrides{0, 0}), true},
  };
  for (const Case& c : cases) {
    const std::size_t n = c.source.size();
    const ArrayShape flat{n};
    PolyArray r = ReshapePolyArray(c.source, std::span<const std::size_t>(flat), true);
    EXPECT_EQ(Labels(r), Labels(c.source)) << c.name;
    // An equal data pointer means the result shares the source's elements; a copy has a buffer of
    // its own.
    EXPECT_EQ(r.data() == c.source.data(), c.view) << c.name;
  }
  // Two of the five copied, each logging once.
  EXPECT_EQ(messages.logs, (L{kReshapeCopyMessage, kReshapeCopyMessage}));
  const ArrayShape two_by_two{2, 2};
  PolyArray step2 = ReshapePolyArray(cases[1].source, std::span<const std::size_t>(two_by_two), true);
  EXPECT_EQ(StridesOf(step2), (ArrayStrides{4, 2}));
}

TEST_F(ArrayShapeTest, ReshapeViewWritesThroughAndCopyDoesNot) {
  PolyArray a = Variables(alloc, {2, 3});
  const std::int32_t six[] = {6};
  PolyArray view = ReshapePolyArray(a, std::span<const std::int32_t>(six), true);
  // Element 4 is written through the flat view and must be seen in the 2 x 3 array, where it is
  // [1, 1].
  view.data()[4] = Poly(alloc, 7.0);
  EXPECT_EQ(Label(a.data()[4]), "7");

  CaptureMessages messages;
  PolyArray t = TransposePolyArray(a);
  PolyArray copy = ReshapePolyArray(t, std::span<const std::int32_t>(six), true);
  // The copy holds the elements in the transposed order, so the 7 written to element 4 comes
  // fourth. Clearing the copy's first element then leaves the base as it was.
  EXPECT_EQ(Labels(copy), (L{"x0", "x3", "x1", "7", "x2", "x5"}));
  copy.data()[0] = Poly();
  EXPECT_EQ(Label(a.data()[0]), "x0");
}

TEST_F(ArrayShapeTest, ReshapeRefusesAnOverflowingShape) {
  PolyArray a = NewPolyArray(ArrayShape{0});
  // The product 2^40 * 2^40 = 2^80 wraps to 0 in 64 bits, and the last entry makes the full
  // product 0 anyway, which equals the source's size. Comparing sizes alone would therefore accept
  // this shape, so the overflow has to be detected on its own.
  const ArrayShape huge{std::size_t{1} << 40, std::size_t{1} << 40, 0};
  EXPECT_THROW(ReshapePolyArray(a, std::span<const std::size_t>(huge), true), std::overflow_error);
}

TEST_F(ArrayShapeTest, ShapeSetterReshapesOnlyItsArrayAndNeverCopies) {
  PolyArray a = Variables(alloc, {2, 3});
  // This view shares the elements of a but keeps its own shape, so it shows that the setter
  // changes one array object and not the others on the same buffer.
  PolyArray before = CreatePolyArrayView(a);
  const std::int32_t six[] = {6};
  SetPolyArrayShape(a, six);
  EXPECT_EQ(ShapeOf(a), ArrayShape{6});
  EXPECT_EQ(ShapeOf(before), (ArrayShape{2, 3}));
  a.data()[1] = Poly(alloc, 2.0);
  EXPECT_EQ(Label(before.data()[1]), "2");

  PolyArray t = TransposePolyArray(before);
  // Flattening a transposed array would need a copy, which the setter refuses. The failed call
  // must leave the shape at (3, 2).
  EXPECT_EQ(ErrorText([&] { SetPolyArrayShape(t, six); }), kInPlaceReshapeMessage);
  EXPECT_EQ(ShapeOf(t), (ArrayShape{3, 2}));
  const std::int32_t bad[] = {4};
  EXPECT_THROW(SetPolyArrayShape(t, bad), std::invalid_argument);
}

TEST_F(ArrayShapeTest, ViewOutlivesItsBase) {
  // The optional lets the view be built inside the inner scope and read after it. By then the base
  // array object is gone, so the view itself has to keep the elements alive.
  std::optional<PolyArray> view;
  {
    PolyArray a = Variables(alloc, {2, 2});
    view.emplace(TransposePolyArray(a));
  }
  EXPECT_EQ(Labels(*view), (L{"x0", "x2", "x1", "x3"}));
}

// ---- views ----

TEST_F(ArrayShapeTest, TransposeAndSwapAxesPermuteShapeAndStrides) {
  PolyArray a = Variables(alloc, {2, 3, 4});
  EXPECT_EQ(ShapeOf(TransposePolyArray(a)), (ArrayShape{4, 3, 2}));
  // With three dimensions, -2, -3, -1 become 1, 0, 2 once 3 is added, so both lists name the same
  // permutation.
  const std::int64_t perm[] = {1, 0, 2}, negative[] = {-2, -3, -1};
  EXPECT_EQ(Labels(TransposePolyArray(a, perm)), Labels(TransposePolyArray(a, negative)));
  EXPECT_EQ(ShapeOf(TransposePolyArray(a, perm)), (ArrayShape{3, 2, 4}));
  // The strides of a 2 x 3 x 4 array are 12, 4, 1; swapping the last and first axes turns them
  // into 1, 4, 12 without moving any element.
  EXPECT_EQ(StridesOf(SwapAxesPolyArray(a, -1, 0)), (ArrayStrides{1, 4, 12}));
  EXPECT_EQ(Labels(SwapAxesPolyArray(a, 1, 1)), Labels(a));

  PolyArray m = Variables(alloc, {2, 3});
  PolyArray t = TransposePolyArray(m);
  EXPECT_EQ(StridesOf(t), (ArrayStrides{1, 3}));
  t.data()[1 * t.strides()[0]] = Poly(alloc, 5.0);  // t[1, 0] is m[0, 1]
  EXPECT_EQ(Label(m.data()[1]), "5");
}

TEST_F(ArrayShapeTest, AxisPermutationErrors) {
  PolyArray m = Variables(alloc, {2, 3});
  PolyArray s = NewPolyArray(ArrayShape{});
  struct Case {
    const PolyArray* array;
    std::vector<std::int64_t> axes;
    std::string error;
  } cases[] = {
      {&m, {0, 0}, "Wrong permutation"},
      {&m, {1}, "Wrong permutation"},
      {&m, {0, 2}, "axis 2 is out of bounds for self of dimension 2"},
      {&m, {-3, 0}, "axis -3 is out of bounds for self of dimension 2"},
      {&s, {0}, "axis 0 is out of bounds for self of dimension 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText([&] { TransposePolyArray(*c.array, c.axes); }), c.error);
  // Both axes are out of range here, and the first one is reported.
  EXPECT_EQ(ErrorText([&] { SwapAxesPolyArray(m, 2, 5); }), "axis1: axis 2 is out of bounds for array of dimension 2");
  EXPECT_EQ(ErrorText([&] { SwapAxesPolyArray(m, 0, -3); }), "axis2: axis -3 is out of bounds for array of dimension 2");
  EXPECT_EQ(ErrorText([&] { SwapAxesPolyArray(s, 0, 0); }), "axis1: axis 0 is out of bounds for array of dimension 0");
  // An empty list is the one valid permutation of a zero-dimensional array.
  EXPECT_EQ(ShapeOf(TransposePolyArray(s, std::span<const std::int64_t>())), ArrayShape{});
}

// ---- diagonal, fill ----

TEST_F(ArrayShapeTest, DiagonalFollowsOffsetAndAxes) {
  // In this 3 x 4 array, one step down the diagonal adds 4 + 1 = 5. Offset 1 starts at x1 and
  // gives x1, x6, x11; offset -1 starts at x4 and gives x4, x9. Offsets 4 and -3 start past the
  // edge and give an empty result, not an error. Swapping the axes turns the meaning of the offset
  // round, so offset 1 with axes 1, 0 again gives x4, x9.
  PolyArray m = Variables(alloc, {3, 4});
  struct Case {
    std::int32_t offset, axis1, axis2;
    L labels;
  } cases[] = {
      {0, 0, 1, {"x0", "x5", "x10"}}, {1, 0, 1, {"x1", "x6", "x11"}}, {-1, 0, 1, {"x4", "x9"}},
      {4, 0, 1, {}},                  {-3, 0, 1, {}},                 {0, -1, -2, {"x0", "x5", "x10"}},
      {1, 1, 0, {"x4", "x9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Labels(DiagonalPolyArray(m, c.offset, c.axis1, c.axis2)), c.labels);

  PolyArray cube = Variables(alloc, {2, 3, 4});
  PolyArray d = DiagonalPolyArray(cube, 0, 0, 2);
  // The axis that is left comes first and the diagonal becomes the last axis, with length min(2,
  // 4) = 2. Element (1, 1) is cube[1, 1, 1], which is 12 + 4 + 1 = 17.
  EXPECT_EQ(ShapeOf(d), (ArrayShape{3, 2}));
  // Element (j, i) is cube[i, j, i].
  EXPECT_EQ(Labels(d), (L{"x0", "x13", "x4", "x17", "x8", "x21"}));
  EXPECT_EQ(Labels(DiagonalPolyArray(TransposePolyArray(m), 0, 0, 1)), (L{"x0", "x5", "x10"}));

  EXPECT_EQ(ErrorText([&] { DiagonalPolyArray(m, 0, -5, 1); }), "axis1: axis -5 is out of bounds for array of dimension 2");
  // Axis -1 is axis 1 of a two-dimensional array, so the axes must be compared after negative
  // values are resolved.
  EXPECT_EQ(ErrorText([&] { DiagonalPolyArray(m, 0, 1, -1); }), "axis1 and axis2 cannot be the same");
  PolyArray v = Variables(alloc, {3});
  EXPECT_EQ(ErrorText([&] { DiagonalPolyArray(v, 0, 0, 1); }), "axis2: axis 1 is out of bounds for array of dimension 1");
  PolyArray s = NewPolyArray(ArrayShape{});
  EXPECT_EQ(ErrorText([&] { DiagonalPolyArray(s, 0, 0, 1); }), "axis1: axis 0 is out of bounds for array of dimension 0");

  // The diagonal is a copy, unlike a transpose: clearing its first element leaves the source
  // unchanged.
  PolyArray copy = DiagonalPolyArray(m, 0, 0, 1);
  copy.data()[0] = Poly();
  EXPECT_EQ(Label(m.data()[0]), "x0");
  EXPECT_EQ(ShapeOf(DiagonalPolyArray(NewPolyArray(ArrayShape{0, 5}), 0, 0, 1)), ArrayShape{0});
}

TEST_F(ArrayShapeTest, FillThroughAViewChangesTheCoveredBaseElements) {
  PolyArray m = Variables(alloc, {2, 3});
  // Start 1 and stride 3 cover elements 1 and 4, the middle column; the fill must step over the
  // elements between them.
  PolyArray column = CreatePolyArrayView(m, 1, ArrayShape{2}, ArrayStrides{3});
  FillPolyArray(column, Poly(alloc, 2.0));
  EXPECT_EQ(Labels(m), (L{"x0", "2", "x2", "x3", "2", "x5"}));
  PolyArray empty = NewPolyArray(ArrayShape{0, 2});
  // Filling an array without elements must simply return; there is nothing to compare afterwards.
  FillPolyArray(empty, Var(alloc, 0));
}

// ---- roll ----

TEST_F(ArrayShapeTest, RollShiftsCyclically) {
  PolyArray v = Variables(alloc, {4});
  PolyArray m = Variables(alloc, {2, 3});
  struct Case {
    const PolyArray* array;
    std::int32_t shift;
    // Without an axis the array is rolled as one flat row-major sequence; with one, each line
    // along that axis is rolled by itself. An element at i moves to (i + shift) modulo the length,
    // so shift 5 on length 4 acts like 1, and shift 4 on an axis of length 3 acts like 1 as well.
    std::optional<std::int32_t> axis;
    L labels;
  } cases[] = {
      {&v, 1, {}, {"x3", "x0", "x1", "x2"}},          {&v, -1, {}, {"x1", "x2", "x3", "x0"}},
      {&v, 5, {}, {"x3", "x0", "x1", "x2"}},          {&v, 4, {}, {"x0", "x1", "x2", "x3"}},
      {&m, 1, {}, {"x5", "x0", "x1", "x2", "x3", "x4"}}, {&m, 1, 0, {"x3", "x4", "x5", "x0", "x1", "x2"}},
      {&m, 1, 1, {"x2", "x0", "x1", "x5", "x3", "x4"}},  {&m, -1, 1, {"x1", "x2", "x0", "x4", "x5", "x3"}},
      {&m, 4, -1, {"x2", "x0", "x1", "x5", "x3", "x4"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Labels(RollPolyArray(*c.array, c.shift, c.axis)), c.labels);
  // The flat order is the logical one of the transposed array, x0, x3, x1, x4, x2, x5, whose last
  // element moves to the front.
  EXPECT_EQ(Labels(RollPolyArray(TransposePolyArray(m), 1, {})), (L{"x5", "x0", "x3", "x1", "x4", "x2"}));

  EXPECT_EQ(ErrorText([&] { RollPolyArray(m, 1, 2); }), "*axis: *axis 2 is out of bounds for array of dimension 2");
  EXPECT_EQ(ErrorText([&] { RollPolyArray(m, 1, -3); }), "*axis: *axis -3 is out of bounds for array of dimension 2");
  PolyArray s = PolyArrayFromPoly(Var(alloc, 9));
  EXPECT_EQ(Labels(RollPolyArray(s, 7, {})), L{"x9"});
  // A zero-dimensional array can be rolled flat as a single element, but it has no axis to name,
  // even for shift 0.
  EXPECT_THROW(RollPolyArray(s, 0, 0), std::invalid_argument);
  PolyArray empty = NewPolyArray(ArrayShape{0, 3});
  EXPECT_EQ(ShapeOf(RollPolyArray(empty, 5, 1)), (ArrayShape{0, 3}));
  // The axis is still checked when the array is empty and nothing would move.
  EXPECT_THROW(RollPolyArray(empty, 5, 2), std::invalid_argument);
}

// ---- repeat ----

TEST_F(ArrayShapeTest, RepeatByCountsAlongAnAxisOrFlattened) {
  PolyArray v = Variables(alloc, {3});
  PolyArray m = Variables(alloc, {2, 2});
  using Counts = std::vector<std::uint64_t>;
  // Each count belongs to the element at the same position: 0 drops x0, 1 keeps x1 once and 2
  // doubles x2.
  EXPECT_EQ(Labels(RepeatPolyArray(v, Counts{0, 1, 2}, {})), (L{"x1", "x2", "x2"}));
  EXPECT_EQ(Labels(RepeatPolyArray(v, Counts{2, 0, 1}, {})), (L{"x0", "x0", "x2"}));
  EXPECT_EQ(Labels(RepeatPolyArray(v, 2, {})), (L{"x0", "x0", "x1", "x1", "x2", "x2"}));
  EXPECT_EQ(ShapeOf(RepeatPolyArray(v, Counts{0, 0, 0}, {})), ArrayShape{0});
  EXPECT_EQ(Labels(RepeatPolyArray(m, 2, {})), (L{"x0", "x0", "x1", "x1", "x2", "x2", "x3", "x3"}));
  // Along axis 0 whole rows repeat, so row x2, x3 appears twice; along axis 1 in the next check,
  // the count 0 drops the first column and 2 doubles the second.
  EXPECT_EQ(Labels(RepeatPolyArray(m, Counts{1, 2}, 0)), (L{"x0", "x1", "x2", "x3", "x2", "x3"}));
  EXPECT_EQ(Labels(RepeatPolyArray(m, Counts{0, 2}, 1)), (L{"x1", "x1", "x3", "x3"}));
  EXPECT_EQ(Labels(RepeatPolyArray(m, 2, -1)), (L{"x0", "x0", "x1", "x1", "x2", "x2", "x3", "x3"}));
  EXPECT_EQ(ShapeOf(RepeatPolyArray(Variables(alloc, {2, 3}), 0, 1)), (ArrayShape{2, 0}));
  EXPECT_EQ(ShapeOf(RepeatPolyArray(Variables(alloc, {1, 4}), Counts{2}, 0)), (ArrayShape{2, 4}));
  PolyArray s = PolyArrayFromPoly(Var(alloc, 7));
  EXPECT_EQ(Labels(RepeatPolyArray(s, Counts{3}, {})), (L{"x7", "x7", "x7"}));

  CaptureMessages messages;
  // Without an axis the source is flattened by a reshape first. A transposed array cannot be
  // flattened as a view, so one copy message is logged even though the count is 1.
  EXPECT_EQ(Labels(RepeatPolyArray(TransposePolyArray(m), 1, {})), (L{"x0", "x2", "x1", "x3"}));
  EXPECT_EQ(messages.logs, L{kReshapeCopyMessage});
}

TEST_F(ArrayShapeTest, RepeatErrors) {
  PolyArray v = Variables(alloc, {3});
  PolyArray m = Variables(alloc, {2, 2});
  using Counts = std::vector<std::uint64_t>;
  // A list with one count is not stretched over a longer axis, unlike the plain number form; its
  // length must equal the axis length.
  EXPECT_EQ(ErrorText([&] { RepeatPolyArray(v, Counts{2}, 0); }),
            "operands could not be broadcast together with shape (3,) (1,)");
  EXPECT_EQ(ErrorText([&] { RepeatPolyArray(PolyArrayFromPoly(Poly()), Counts{2, 2}, {}); }),
            "operands could not be broadcast together with shape (1,) (2,)");
  EXPECT_EQ(ErrorText([&] { RepeatPolyArray(m, 1, 2); }), "axis 2 is out of bounds for array of dimension 2");
  EXPECT_EQ(ErrorText([&] { RepeatPolyArray(m, Counts{1}, -3); }), "axis -3 is out of bounds for array of dimension 2");
  EXPECT_EQ(ErrorText([&] { CheckedRepeatCount(-1); }), "negative dimensions are not allowed");
  // 3 * 2^63 does not fit in 64 bits. In the next check the counts 2^63 + 2^63 + 1 would wrap to
  // 1, a plausible length, so the sum has to be checked as it is built.
  EXPECT_THROW(RepeatPolyArray(v, std::uint64_t{1} << 63, 0), std::overflow_error);
  EXPECT_THROW(RepeatPolyArray(v, Counts{std::uint64_t{1} << 63, std::uint64_t{1} << 63, 1}, 0), std::overflow_error);
}

// ---- take ----

TEST_F(ArrayShapeTest, TakeCopiesBySelection) {
  PolyArray m = Variables(alloc, {2, 3});
  using I = std::vector<std::int64_t>;
  EXPECT_EQ(Label(TakeFlat(m, -1)), "x5");
  // Negative indices count from the end: -6 + 6 = 0, so x0 is taken twice, and duplicates are
  // allowed.
  EXPECT_EQ(Labels(TakeFlat(m, I{5, 0, -6})), (L{"x5", "x0", "x0"}));
  EXPECT_EQ(Labels(TakeFlat(TransposePolyArray(m), I{1})), L{"x3"});
  EXPECT_EQ(ShapeOf(TakeFlat(NewPolyArray(ArrayShape{0}), I{})), ArrayShape{0});

  // A single index removes the axis, so the result is either an array or, for a one-dimensional
  // source, a bare polynomial; std::get picks the expected alternative. A list keeps the axis, so
  // {1} gives shape (2, 1).
  PolyArray along = std::get<PolyArray>(TakeAlongAxis(m, 1, 1));
  EXPECT_EQ(Labels(along), (L{"x1", "x4"}));
  EXPECT_EQ(ShapeOf(TakeAlongAxis(m, I{1}, 1)), (ArrayShape{2, 1}));
  EXPECT_EQ(Labels(TakeAlongAxis(m, I{2, 0, 2}, -1)), (L{"x2", "x0", "x2", "x5", "x3", "x5"}));
  EXPECT_EQ(ShapeOf(TakeAlongAxis(m, I{}, 0)), (ArrayShape{0, 3}));
  PolyArray v = Variables(alloc, {3});
  EXPECT_EQ(Label(std::get<Poly>(TakeAlongAxis(v, -1, 0))), "x2");
  PolyArray empty = NewPolyArray(ArrayShape{0, 3});
  // Index 1 is valid because axis 1 has length 3, even though the array holds no elements.
  EXPECT_EQ(ShapeOf(TakeAlongAxis(empty, I{1}, 1)), (ArrayShape{0, 1}));
  EXPECT_EQ(ShapeOf(std::get<PolyArray>(TakeAlongAxis(empty, 1, 1))), ArrayShape{0});
  PolyArray s = PolyArrayFromPoly(Var(alloc, 4));
  EXPECT_EQ(Labels(TakeFlat(s, I{0, -1, 0})), (L{"x4", "x4", "x4"}));

  along.data()[0] = Poly();
  EXPECT_EQ(Label(m.data()[1]), "x1");
}

TEST_F(ArrayShapeTest, TakeErrors) {
  PolyArray m = Variables(alloc, {2, 3});
  using I = std::vector<std::int64_t>;
  EXPECT_EQ(ErrorText([&] { TakeFlat(m, 7); }), "index 7 is out of bounds for axis 0 with size 6");
  EXPECT_EQ(ErrorText([&] { TakeFlat(m, I{0, -7}); }), "index -7 is out of bounds for axis 0 with size 6");
  // The message names the resolved axis, 1 for -1, but an index is printed as given, as with -7
  // above. An axis that is itself out of range is also printed as given.
  EXPECT_EQ(ErrorText([&] { TakeAlongAxis(m, I{5}, -1); }), "index 5 is out of bounds for axis 1 with size 3");
  EXPECT_EQ(ErrorText([&] { TakeAlongAxis(m, 0, -3); }), "axis -3 is out of bounds for array of dimension 2");
  EXPECT_EQ(ErrorText([&] { TakeAlongAxis(NewPolyArray(ArrayShape{2, 0}), 0, 1); }),
            "index 0 is out of bounds for axis 1 with size 0");
  EXPECT_EQ(ErrorText([&] { TakeAlongAxis(PolyArrayFromPoly(Poly()), 0, 0); }),
            "axis 0 is out of bounds for array of dimension 0");
  EXPECT_THROW(TakeFlat(m, I{9}), std::out_of_range);
}

// ---- nonzero ----

TEST_F(ArrayShapeTest, NonzeroListsIndicesPerAxisInRowMajorOrder) {
  using U = std::vector<std::vector<std::uint64_t>>;
  PolyArray m = NewPolyArray(ArrayShape{2, 2});
  m.data()[1] = Var(alloc, 0);
  m.data()[3] = Poly(alloc, 2.0);
  // There is one list per axis, and position n across the lists is the n-th nonzero element. Here
  // these are (0, 1) and (1, 1), so the lists are {0, 1} and {1, 1}.
  EXPECT_EQ(NonzeroIndices(m), (U{{0, 1}, {1, 1}}));
  EXPECT_EQ(NonzeroIndices(TransposePolyArray(m)), (U{{1, 1}, {0, 1}}));
  Poly cancelled = Var(alloc, 1);
  // Subtracting the variable from itself must count as zero, while the constant 1e-9 counts as
  // nonzero: no tolerance is applied. The nonzero elements are now (0, 0) and (1, 1).
  cancelled -= Var(alloc, 1);
  m.data()[1] = cancelled;
  m.data()[0] = Poly(alloc, 1e-9);
  EXPECT_EQ(NonzeroIndices(m), (U{{0, 1}, {0, 1}}));
  // A zero-dimensional array is reported as if it had one axis of length 1, so there is one list,
  // which is empty when the element is zero.
  EXPECT_EQ(NonzeroIndices(PolyArrayFromPoly(Poly(alloc, 3.0))), U{{0}});
  EXPECT_EQ(NonzeroIndices(PolyArrayFromPoly(Poly())), U{{}});
  EXPECT_EQ(NonzeroIndices(NewPolyArray(ArrayShape{0, 3})), (U{{}, {}}));
}

// ---- sums ----

TEST_F(ArrayShapeTest, SumOfAllElements) {
  PolyArray m = Variables(alloc, {2, 3});
  m.data()[2] = Poly();
  EXPECT_EQ(Label(SumPolyArray(m)), "x0+x1+x3+x4+x5");
  // Terms keep the order in which the elements are visited, so the transposed sum has x3 before
  // x1.
  EXPECT_EQ(Label(SumPolyArray(TransposePolyArray(m))), "x0+x3+x1+x4+x5");

  Poly empty = SumPolyArray(NewPolyArray(ArrayShape{3, 0}));
  EXPECT_TRUE(empty.empty());
  // Neither an empty sum nor a sum of plain constants has an allocator, since no element brings
  // one in.
  EXPECT_EQ(empty.Allocator(), nullptr);
  PolyArray numbers = NewPolyArray(ArrayShape{2});
  numbers.data()[0] += 1.5;
  numbers.data()[1] += 2.0;
  Poly constant = SumPolyArray(numbers);
  EXPECT_EQ(Label(constant), "3.5");
  EXPECT_EQ(constant.Allocator(), nullptr);

  PolyArray mixed = Variables(alloc, {2});
  // This variable belongs to another allocator, and its index means nothing in the first one, so
  // the sum must refuse to mix them.
  mixed.data()[1] = Var(MakeAllocator(2), 0);
  EXPECT_EQ(ErrorText([&] { SumPolyArray(mixed); }), kAllocatorMismatchMessage);
}

TEST_F(ArrayShapeTest, SumKeepsEveryTermWhenACubicElementEndsTheSparseWay) {
  // Enough terms for the builder to plan the compressed form, and one cubic element.
  Alloc a = MakeAllocator(8);
  PolyArray arr = NewPolyArray(ArrayShape{3000});
  for (std::size_t k = 0; k < arr.size(); ++k) arr.data()[k] = Var(a, static_cast<IndexType>(k % 8));
  Poly cubic = Var(a, 0);
  cubic *= Var(a, 1);
  cubic *= Var(a, 2);
  // The cubic element replaces one of the 3000 variables, and each element has the single
  // coefficient 1. The coefficients must therefore still add up to exactly 3000; terms lost or
  // counted twice on leaving the sparse form would change the total.
  arr.data()[1500] = cubic;
  Poly sum = SumPolyArray(arr);
  EXPECT_FALSE(sum.IsSparse());
  double total = 0;
  for (const auto& [key, c] : sum) total += c;
  EXPECT_EQ(total, 3000.0);
  EXPECT_EQ(sum.Degree(), 3);
}

TEST_F(ArrayShapeTest, SumIsTheSameSerialAndOnThePool) {
  // 40,000 elements: four gather chunks and two axis-sum workers when the pool may be used.
  Alloc a = MakeAllocator(40000);
  PolyArray arr = Variables(a, {40000});
  PolyArray grid = Variables(a, {4, 10000});
  // The limit is shared by the whole process, so the old value is kept and put back before the
  // pooled sums, which also leaves it unchanged for later tests.
  const std::size_t old = ThreadLimit;
  ThreadLimit = 1;
  Poly serial = SumPolyArray(arr);
  PolyArray serial_axis = SumAlongAxis(grid, 0);
  ThreadLimit = old;
  Poly pooled = SumPolyArray(arr);
  PolyArray pooled_axis = SumAlongAxis(grid, 0);
  EXPECT_TRUE(serial == pooled);
  EXPECT_EQ(serial.TermCount(), 40000u);
  // Comparing labels also checks the order of terms inside each of the 10,000 column sums.
  EXPECT_EQ(Labels(serial_axis), Labels(pooled_axis));
}

TEST_F(ArrayShapeTest, SumOfLargeArraysIsTermForTermTheSameAtEveryThreadLimit) {
  // 60,000 elements: the gather, the staging and the compressed build all run in pieces on the
  // pool. Coefficients whose sums round differently in another order expose any reordering.
  constexpr std::size_t kElements = 60000;
  Alloc a = MakeAllocator(kElements);
  auto x = [&](std::size_t i) { return Var(a, static_cast<IndexType>(i)); };
  auto mixed = [&](std::size_t k) {
    switch (k % 6) {
      case 0: return 0.1 * x(k % 997);
      case 1: return 0.7 + x(k % 13);
      case 2: return 0.3 * x(k % 89) * x(k % 13);
      case 3: return -0.1 * x((k - 3) % 997);  // cancels case 0 of k - 3
      case 4: return x(k % 89) * x(k % 89 + 1) - 0.2;
      // These indices run down from 59999 to 55000, far from the low ones used by the other cases,
      // so new variables arrive in descending order.
      default: return x(kElements - 1 - k % 5000);
    }
  };
  struct Case {
    const char* name;
    std::function<Poly(std::size_t)> element;
    bool cubic;       // one element of degree three: the result leaves the compressed form
    bool transposed;  // summed through a transposed view of a 300 x 200 array
  };
  const Case cases[] = {
      {"distinct variables in order", x, false, false},
      {"distinct products out of column order", [&](std::size_t k) { return x(k / 600) * x(kElements - 1 - k % 600); },
       false, false},
      {"repeats, constants, cancelling terms, mixed degrees", mixed, false, false},
      {"the same with a cubic element", mixed, true, false},
      {"the same through a transposed view", mixed, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolyArray arr = NewPolyArray(c.transposed ? ArrayShape{300, 200} : ArrayShape{kElements});
    for (std::size_t k = 0; k < kElements; ++k) arr.data()[k] = c.element(k);
    // Placed in the middle, the cubic element has ordinary elements both before and after it.
    if (c.cubic) arr.data()[kElements / 2] = x(1) * x(2) * x(3);
    const PolyArray summed = c.transposed ? TransposePolyArray(arr) : arr;
    Poly reference(a, 0.0);
    // The reference adds the elements one by one in logical order, with no gathering or staging.
    ForEachElement(summed, [&](const Poly& p) { reference += p; });
    std::vector<Poly> sums;
    for (std::uint32_t threads : {1u, 2u, 8u, 16u}) {
      // The limit holds for one pass of the loop, so each sum runs under its own. The first sum,
      // with one thread, is the one the others are compared with.
      testing::ScopedThreads scope(threads);
      sums.push_back(SumPolyArray(summed));
    }
    EXPECT_TRUE(sums[0] == reference);
    EXPECT_EQ(sums[0].IsSparse(), !c.cubic);
    for (const Poly& s : sums) {
      EXPECT_EQ(s.IsSparse(), sums[0].IsSparse());
      EXPECT_EQ(testing::TermsOf(s), testing::TermsOf(sums[0]));
    }
  }
}

TEST_F(ArrayShapeTest, SumAlongAxesShapesAndOrder) {
  PolyArray m = Variables(alloc, {2, 3});
  EXPECT_EQ(Labels(SumAlongAxis(m, 0)), (L{"x0+x3", "x1+x4", "x2+x5"}));
  EXPECT_EQ(Labels(SumAlongAxis(m, -1)), (L{"x0+x1+x2", "x3+x4+x5"}));
  EXPECT_EQ(Labels(SumAlongAxis(TransposePolyArray(m), 1)), (L{"x0+x3", "x1+x4", "x2+x5"}));

  PolyArray cube = Variables(alloc, {2, 3, 4});
  std::vector<std::int32_t> axes{2, 0};
  PolyArray r = SumAlongAxes(cube, axes);
  // The call changes the caller's list: the axes are resolved and sorted in place, so {2, 0} comes
  // back as {0, 2}.
  EXPECT_EQ(axes, (std::vector<std::int32_t>{0, 2}));
  ASSERT_EQ(ShapeOf(r), ArrayShape{3});
  // Element 1 adds cube[i, 1, k], at 12i + 4 + k: 4 to 7 for i = 0, then 16 to 19 for i = 1.
  EXPECT_EQ(Label(r.data()[1]), "x4+x5+x6+x7+x16+x17+x18+x19");

  std::vector<std::int32_t> none;
  PolyArray same = SumAlongAxes(m, none);
  EXPECT_EQ(Labels(same), Labels(m));
  // With no axes to sum, the result is a copy of the array and not a view of it.
  EXPECT_NE(same.data(), m.data());

  // -2 is axis 0 of a two-dimensional array, so duplicates are found only after negative axes are
  // resolved.
  std::vector<std::int32_t> dup{0, -2};
  EXPECT_EQ(ErrorText([&] { SumAlongAxes(m, dup); }), kDuplicateAxisMessage);
  std::vector<std::int32_t> bad{0, 5};
  EXPECT_THROW(SumAlongAxes(m, bad), std::out_of_range);
  EXPECT_EQ(ErrorText([&] { SumAlongAxis(m, -3); }), "axis -3 is out of bounds for array of dimension 2");

  PolyArray s = PolyArrayFromPoly(Var(alloc, 3));
  // A zero-dimensional array accepts axis -1 and returns its element, but a list {0, 0} is refused
  // as out of bounds, not as a duplicate.
  EXPECT_EQ(Labels(SumAlongAxis(s, -1)), L{"x3"});
  EXPECT_EQ(ErrorText([&] { SumAlongAxis(s, 1); }), "axis 1 is out of bounds for array of dimension 0");
  std::vector<std::int32_t> twice{0, 0};
  EXPECT_EQ(ErrorText([&] { SumAlongAxes(s, twice); }), "axis 0 is out of bounds for array of dimension 0");

  // Summing over zero rows leaves one zero polynomial for each of the three columns; with zero
  // columns the result itself is empty.
  EXPECT_EQ(Labels(SumAlongAxis(NewPolyArray(ArrayShape{0, 3}), 0)), (L{"0", "0", "0"}));
  EXPECT_EQ(ShapeOf(SumAlongAxis(NewPolyArray(ArrayShape{3, 0}), 0)), ArrayShape{0});
}

}  // namespace
}  // namespace tessra
