/*
 * Exercises the polynomial-array library and the coefficient-matrix objective built on it. A
 * typical test asks an allocator for variables, lays them out in an array, runs one operation, and
 * compares the element texts in logical order, so a wrong offset or stride shows up as a wrong
 * variable name. Rules with many inputs are kept in local case tables, and refusals are checked by
 * message text as well as by exception type. Views share storage with their base, so several tests
 * write through one array and read through another. Print options are process-wide state, which
 * the printing tests save and restore around their changes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "array_test_support.hpp"
#include "tessra/array/assign.hpp"
#include "tessra/array/casts.hpp"
#include "tessra/array/convert.hpp"
#include "tessra/array/elementwise.hpp"
#include "tessra/array/format.hpp"
#include "tessra/array/generate.hpp"
#include "tessra/array/index.hpp"
#include "tessra/array/iterator.hpp"
#include "tessra/array/nested.hpp"
#include "tessra/array/num_array.hpp"
#include "tessra/array/poly_array.hpp"
#include "tessra/array/print.hpp"
#include "tessra/array/where.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/settings.hpp"
#include "tolvane/matrix.hpp"

namespace tessra {
namespace {

using testing::Alloc;
using testing::MakeAllocator;
using testing::MessageOf;
using testing::Var;

std::string Text(const Poly& p) { return FormatPoly(p, PolyFormatMode::Text); }

// Collects in the order ForEachElement visits, which follows the array's shape and strides rather
// than memory. A transposed view of a 2x3 array therefore yields q_0, q_3, q_1 and so on, although
// its storage holds q_0, q_1, q_2.
std::vector<std::string> Texts(const PolyArray& a) {
  std::vector<std::string> out;
  ForEachElement(a, [&](const Poly& p) { out.push_back(Text(p)); });
  return out;
}

// An array of the variables 0 .. n-1 of `a` in the given shape.
PolyArray Variables(const Alloc& a, const ArrayShape& shape) { return VariablePolyArray(a, 0, shape); }

// Restores the print options a test changes.
class PrintOptionsGuard {
 public:
  // Copies the whole option set, so a test may change several fields and still leave the next test
  // untouched. The destructor also runs when a fatal assertion returns early or an exception
  // unwinds the test.
  PrintOptionsGuard() : saved_(GlobalPrintOptions) {}
  ~PrintOptionsGuard() { GlobalPrintOptions = saved_; }

 private:
  PrintOptions saved_;
};

// ---- storage ----

TEST(PolyArrayStorageTest, ShapesStridesAndSizeCheck) {
  struct Case {
    ArrayShape shape;
    std::size_t size;
    // An axis of extent 1 gets stride 0, not the product of the inner extents: shape (3, 1, 4) has
    // strides 4, 0, 1. A zero extent zeroes the strides outside it, so (2, 0, 3) starts with 0.
    // The empty shape still holds one element.
    ArrayStrides strides;
  } cases[] = {
      {{}, 1, {}},
      {{2, 0, 3}, 0, {0, 3, 1}},
      {{3, 1, 4}, 12, {4, 0, 1}},
      {{5}, 5, {1}},
  };
  for (const auto& c : cases) {
    const PolyArray a = NewPolyArray(c.shape);
    EXPECT_EQ(a.size(), c.size);
    EXPECT_EQ(ArrayStrides(a.strides().begin(), a.strides().end()), c.strides);
    EXPECT_EQ(a.layout(), xt::layout_type::row_major);
  }
  const PolyArray b = NewPolyArray(ArrayShape{3, 1, 4});
  // A backstride is the stride times the extent less one, the distance from the first to the last
  // index of an axis: 4 * 2 = 8, then 0, then 1 * 3 = 3.
  EXPECT_EQ(ArrayStrides(b.backstrides().begin(), b.backstrides().end()), (ArrayStrides{8, 0, 3}));
  // A fresh element is the empty polynomial, which prints as 0; other tests rely on this for slots
  // they leave unset.
  EXPECT_TRUE(NewPolyArray(ArrayShape{}).data()[0].empty());

  // Two extents of 2^40 multiply to 2^80, beyond 64 bits, before the final 0 is reached, so the
  // shape is refused although its true product is 0. With the 0 first, the running product stays 0
  // and the same extents are accepted.
  const std::size_t big = std::size_t{1} << 40;
  EXPECT_EQ(MessageOf([&] { NewPolyArray(ArrayShape{big, big, 0}); }),
            "array size overflow: the product of the shape 1099511627776, 1099511627776, 0 exceeds the maximum size "
            "18446744073709551615");
  EXPECT_THROW(NewPolyArray(ArrayShape{big, big, 0}), std::overflow_error);
  EXPECT_EQ(NewPolyArray(ArrayShape{0, big, big}).size(), 0u);
}

TEST(PolyArrayStorageTest, CopiesShareAndViewsCoOwn) {
  const Alloc alloc = MakeAllocator(6);
  PolyArray a = Variables(alloc, {2, 3});
  PolyArray copy = a;
  // Copying a PolyArray copies the handle, not the elements: the write to slot 4 through the copy
  // is read back through the original.
  copy.data()[4] = Poly(alloc, 7.0);
  EXPECT_EQ(Text(a.data()[4]), "7");

  // A view of a view outlives both of the arrays it came from.
  SliceList row1{SliceEntry{SliceEntry::Kind::Integer, 1}};
  // Held in optionals so that both arrays can be destroyed before the last view is read. If a view
  // only pointed at its parent, the check after the resets would read freed elements. Row 1 starts
  // at offset 3, hence q_3 to q_5.
  std::optional<PolyArray> base = Variables(alloc, {2, 3});
  std::optional<PolyArray> first = IndexedView(*base, row1);
  const PolyArray second = CreatePolyArrayView(*first);
  base.reset();
  first.reset();
  EXPECT_EQ(Texts(second), (std::vector<std::string>{"q_3", "q_4", "q_5"}));

  const PolyArray scalar = PolyArrayFromPoly(Var(alloc, 2));
  EXPECT_EQ(scalar.dimension(), 0u);
  EXPECT_EQ(Text(scalar.data()[0]), "q_2");
}

TEST(PolyArrayStorageTest, CopyPolyArrayWalksTheSourceShape) {
  const Alloc alloc = MakeAllocator(6);
  const PolyArray a = Variables(alloc, {2, 3});
  const PolyArray flat = CopyPolyArray(a, true);
  EXPECT_EQ(Texts(flat), (std::vector<std::string>{"q_0", "q_1", "q_2", "q_3", "q_4", "q_5"}));
  const ArrayShape tshape{3, 2};
  // Swapping the strides of the 2x3 array transposes it without moving anything: element (i, j) of
  // the 3x2 view sits at offset i + 3j, so (0, 1) is q_3 and (1, 0) is q_1.
  const ArrayStrides tstrides{1, 3};
  const PolyArray transposed = CreatePolyArrayView(a, 0, tshape, tstrides);
  const PolyArray tcopy = CopyPolyArray(transposed, true);
  EXPECT_EQ(Texts(tcopy), (std::vector<std::string>{"q_0", "q_3", "q_1", "q_4", "q_2", "q_5"}));
  PolyArray deep = CopyPolyArray(transposed, false);
  EXPECT_EQ(deep.shape(), (ArrayShape{3, 2}));
  // The copy keeps the view's shape but not its strides. Its elements are laid out afresh in
  // row-major order, so code that walks the data pointer linearly can use it.
  EXPECT_TRUE(IsRowMajorContiguous(deep));
  // Clearing an element of the copy must not reach the source, which still holds q_0 in that slot.
  deep.data()[0] = Poly();
  EXPECT_EQ(Text(a.data()[0]), "q_0");
}

// ---- NumPy views ----

NumArrayDescription Describe(const void* data, NumKind kind, std::uint32_t bits, ArrayShape shape,
                             ArrayStrides strides) {
  NumArrayDescription d;
  // Only the pointer is stored, so the caller's buffer has to outlive the description. Strides
  // count elements, not bytes: a reversed int16 array has stride -1, not -2.
  d.data = data;
  d.kind = kind;
  d.bits = bits;
  d.shape = std::move(shape);
  d.strides = std::move(strides);
  return d;
}

TEST(NumArrayTest, AlternativeByKindAndWidth) {
  const double values[1] = {0};
  struct Case {
    NumKind kind;
    std::uint32_t bits;
    // The expected position in the variant that LoadNumArray returns. Reordering the variant's
    // alternatives changes these numbers, so this table has to change with them.
    int alternative;  // -1: refused
    const char* message;
  } cases[] = {
      {NumKind::Int, 64, 0, ""},       {NumKind::Int, 8, 3, ""},
      {NumKind::UInt, 64, 4, ""},      {NumKind::UInt, 8, 7, ""},
      {NumKind::Bool, 8, 8, ""},       {NumKind::Float, 64, 9, ""},
      {NumKind::Float, 32, 10, ""},    {NumKind::Float, 16, -1, "incompatible with float16 tensor"},
      {NumKind::Float, 128, -1, "incompatible with float128 tensor"},
      {NumKind::Int, 24, -1, "incompatible with int24 tensor"},
      {NumKind::UInt, 128, -1, "incompatible with uint128 tensor"},
      {NumKind::Complex, 128, -1, "incompatible with dtype code 5 tensor"},
      {NumKind::Bool, 16, -1, "incompatible with dtype code 6 tensor"},
  };
  for (const auto& c : cases) {
    const NumArrayDescription d = Describe(values, c.kind, c.bits, {1}, {1});
    if (c.alternative >= 0) {
      EXPECT_EQ(static_cast<int>(LoadNumArray(d).index()), c.alternative);
    } else {
      // The message and the type are checked by separate calls, since MessageOf yields just the
      // text and would not notice a different exception class.
      EXPECT_EQ(MessageOf([&] { LoadNumArray(d); }), c.message);
      EXPECT_THROW(LoadNumArray(d), std::invalid_argument);
    }
  }
  // This description is a valid float64 one apart from the lane count, so the refusal can come
  // from nothing but the 2.
  NumArrayDescription lanes = Describe(values, NumKind::Float, 64, {1}, {1});
  lanes.lanes = 2;
  EXPECT_EQ(MessageOf([&] { LoadNumArray(lanes); }), "incompatible with tensor of vectorized types or not cpu types");
}

TEST(NumArrayTest, ConversionReadsLogicalOrder) {
  // The 1e-12 is there to be dropped: a value this close to zero becomes a polynomial without
  // terms, the same as an exact 0, rather than a tiny constant. Plain numbers also come out
  // without an allocator.
  const double values[4] = {0.0, 2.5, 1e-12, -1.0};
  const PolyArray a = NumArrayToPolyArray(LoadNumArray(Describe(values, NumKind::Float, 64, {2, 2}, {2, 1})));
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"0", "2.5", "0", "-1"}));
  EXPECT_TRUE(a.data()[0].empty());
  EXPECT_TRUE(a.data()[2].empty());
  EXPECT_FALSE(a.data()[1].Allocator());

  // A reversed view (pointer at the last value, negative stride) and a 0-d array.
  const std::int16_t ints[3] = {1, 2, 3};
  const PolyArray r = NumArrayToPolyArray(LoadNumArray(Describe(ints + 2, NumKind::Int, 16, {3}, {-1})));
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"3", "2", "1"}));
  // With no axes there are no strides to follow, so the one element is read right at the pointer:
  // ints + 1 gives 2.
  const PolyArray z = NumArrayToPolyArray(LoadNumArray(Describe(ints + 1, NumKind::Int, 16, {}, {})));
  EXPECT_EQ(Texts(z), (std::vector<std::string>{"2"}));
  // Bool bytes other than 0 and 1 read as true.
  const std::uint8_t bytes[3] = {0, 1, 2};
  const PolyArray b = NumArrayToPolyArray(LoadNumArray(Describe(bytes, NumKind::Bool, 8, {3}, {1})));
  EXPECT_EQ(Texts(b), (std::vector<std::string>{"0", "1", "1"}));
}

// ---- nested sequences ----

// Replays a nesting: a vector of events (depth of a sequence and its length, or a leaf).
struct NestEvent {
  bool leaf;
  // The outermost sequence has depth 0. A leaf carries the depth of the sequence that directly
  // holds it, so the 1 in [1, [2]] has depth 0 and the 2 has depth 1. The length is ignored for
  // leaves.
  std::size_t depth;
  std::size_t length = 0;
};

// Feeds the events to one NestedShape in order and returns either the finished shape or the error
// text, so a table row needs just one expected string. The refusal may come from a recording step
// or from Finish; the result does not tell which.
std::string NestResult(const std::vector<NestEvent>& events) {
  NestedShape s;
  try {
    for (const auto& e : events) {
      if (e.leaf) {
        s.RecordLeaf(e.depth);
      } else {
        s.Enter(e.depth);
        s.RecordLength(e.depth, e.length);
      }
    }
    const ArrayShape shape = s.Finish();
    return "(" + JoinExtents(shape) + ")";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(NestedShapeTest, ShapesAndRefusals) {
  // The refused rows disagree in different ways. In [[1], [2, 3]] depth 1 reports length 1 and
  // then 2; in [1, [2]] leaves sit at depths 0 and 1; in [[], [[]]] depth 1 reports 0 and then 1,
  // with no leaf involved at all.
  constexpr const char* kRagged = "The requested array has an inhomogeneous shape";
  // Children report before their parents, as the walk does.
  const std::vector<std::pair<std::vector<NestEvent>, std::string>> cases = {
      {{{false, 0, 0}}, "(0)"},                                                   // []
      {{{false, 1, 0}, {false, 1, 0}, {false, 0, 2}}, "(2, 0)"},                  // [[], []]
      {{{false, 2, 0}, {false, 1, 1}, {false, 0, 1}}, "(1, 1, 0)"},               // [[[]]]
      {{{true, 1}, {true, 1}, {false, 1, 2}, {true, 1}, {true, 1}, {false, 1, 2}, {false, 0, 2}}, "(2, 2)"},
      {{{true, 1}, {false, 1, 1}, {true, 1}, {true, 1}, {false, 1, 2}, {false, 0, 2}}, kRagged},  // [[1], [2, 3]]
      {{{true, 0}, {true, 1}, {false, 1, 1}, {false, 0, 2}}, kRagged},                          // [1, [2]]
      {{{false, 1, 0}, {false, 2, 0}, {false, 1, 1}, {false, 0, 2}}, kRagged},                  // [[], [[]]]
  };
  for (const auto& [events, expected] : cases) EXPECT_EQ(NestResult(events), expected);

  NestedShape deep;
  // Depths count from 0, so 63 is the 64th level and the last one allowed, while 64 would open a
  // 65th.
  EXPECT_NO_THROW(deep.Enter(63));
  EXPECT_EQ(MessageOf([&] { deep.Enter(64); }),
            "maximum supported dimension for an array is 64, but the given sequence nests deeper");
}

TEST(NestedShapeTest, LeavesBecomeTheStorage) {
  auto leaves = std::make_shared<Leaves<bool>>(Leaves<bool>{true, false, true, true});
  // Taken before the move, which leaves the local pointer null. Finding the same address in the
  // array shows that the leaves were adopted as storage and not copied.
  const bool* first = leaves->data();
  const SharedArray<bool> a = MakeSharedArray<bool>(std::move(leaves), {2, 2});
  EXPECT_EQ(a.data(), first);
  // The leaves fill the 2x2 shape row by row, so (1, 0) is leaf 2 and (0, 1) is leaf 1. The two
  // differ in value, which would expose a column-major reading.
  EXPECT_EQ(a(1, 0), true);
  EXPECT_EQ(a(0, 1), false);
}

// ---- indexing ----

// A key given as items: 'N' None, 'E' Ellipsis, 'I' an integer item (converted), 'X' an item
// that does not convert, 'S' a slice (start, stop, step as Python would give them).
struct FakeItem {
  char kind;
  // Doubles as the integer of an 'I' item and the start of an 'S' item. A missing stop means the
  // slice is open on that side.
  std::int64_t value = 0;
  std::optional<std::int64_t> stop = std::nullopt;
  std::int64_t step = 1;
};

// Answers the parser's questions about a key from a plain list of items, so indexing rules can be
// tested without a Python interpreter. A key that is not a tuple is given as a list of one item.
class FakeKey final : public IndexKey {
 public:
  FakeKey(bool tuple, std::vector<FakeItem> items) : tuple_(tuple), items_(std::move(items)) {}
  bool IsTuple() const override { return tuple_; }
  std::size_t ItemCount() const override { return items_.size(); }
  Kind ItemKind(std::size_t i) const override {
    switch (items_[i].kind) {
      case 'N': return Kind::None;
      case 'E': return Kind::Ellipsis;
      case 'S': return Kind::Slice;
      // Inside a tuple an integer reports Other, the same kind as an item that does not convert.
      // The two can be told apart only through ToInteger, which returns nothing for 'X'.
      case 'I': return tuple_ ? Kind::Other : Kind::Integer;
      default: return Kind::Other;
    }
  }
  std::int64_t IntegerValue(std::size_t i) const override { return items_[i].value; }
  std::optional<std::int64_t> ToInteger(std::size_t i) const override {
    if (items_[i].kind == 'X') return std::nullopt;
    return items_[i].value;
  }
  SliceBounds AdjustSlice(std::size_t i, std::size_t extent) const override {
    // PySlice_AdjustIndices for a start given and a stop given or open.
    const auto n = static_cast<std::ptrdiff_t>(extent);
    const FakeItem& s = items_[i];
    std::ptrdiff_t start = s.value, step = s.step;
    // An open stop with a negative step has to end up one before the first element. Starting from
    // -n - 1 does that: for n = 4, -5 plus 4 is -1, which then stays -1. A plain -1 would be taken
    // as counting from the end and become 3.
    std::ptrdiff_t stop = s.stop ? *s.stop : (step > 0 ? n : -n - 1);
    // Moves a bound into the range that the direction of travel allows: 0 to n going forward, -1
    // to n - 1 going backward. For n = 4 and step 1, a start of -1 becomes 3 and a start of 5
    // becomes 4.
    auto adjust = [&](std::ptrdiff_t& v) {
      if (v < 0) {
        v += n;
        if (v < 0) v = step < 0 ? -1 : 0;
      } else if (v >= n) {
        v = step < 0 ? n - 1 : n;
      }
    };
    adjust(start);
    adjust(stop);
    std::size_t length = 0;
    // Rounds up the number of steps that fit. For start 1, stop 6, step 2 this is (6 - 1 - 1) / 2
    // + 1 = 3, the indices 1, 3 and 5. Bounds that meet or cross leave the length at 0, and so
    // does a step of 0, which enters neither branch and never divides.
    if (step > 0 && start < stop) length = static_cast<std::size_t>((stop - start - 1) / step + 1);
    if (step < 0 && stop < start) length = static_cast<std::size_t>((start - stop - 1) / (-step) + 1);
    return SliceBounds{start, stop, step, length};
  }

 private:
  bool tuple_;
  std::vector<FakeItem> items_;
};

// "element 5", "view (3) strides (1) offset 0", or the error text.
std::string IndexResult(const FakeKey& key, const ArrayShape& shape) {
  try {
    const ParsedIndex parsed = ParseIndex(key, shape);
    const ArrayStrides strides = RowMajorStrides(shape);
    if (const auto* l = std::get_if<LinearIndex>(&parsed))
      return "element " + std::to_string(static_cast<std::ptrdiff_t>(l->index) * strides[0]);
    if (const auto* e = std::get_if<ElementIndex>(&parsed)) {
      // Sums index times stride over the axes. The key (1, -1) on shape (2, 3) arrives with -1
      // already resolved to 2, giving 1 * 3 + 2 = 5. An empty index list, as for a 0-d array,
      // leaves the offset at 0.
      std::ptrdiff_t offset = 0;
      for (std::size_t a = 0; a < e->indices.size(); ++a)
        offset += static_cast<std::ptrdiff_t>(e->indices[a]) * strides[a];
      return "element " + std::to_string(offset);
    }
    const ViewGeometry g = ApplySliceList(shape, strides, std::get<SliceList>(parsed));
    std::string st;
    for (std::size_t a = 0; a < g.strides.size(); ++a) st += (a ? ", " : "") + std::to_string(g.strides[a]);
    return "view (" + JoinExtents(g.shape) + ") strides (" + st + ") offset " + std::to_string(g.offset);
  } catch (const std::out_of_range& e) {
    return std::string("IndexError: ") + e.what();
  }
}

TEST(ParseIndexTest, KeysByShape) {
  const std::string kInvalid =
      "IndexError: only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and integer or boolean "
      "arrays are valid indices";
  // The table pins the choice between element and view as well as the geometry. Two integers on a
  // (2, 3) shape give an element, but adding an ellipsis gives a 0-d view of the same place. None
  // adds an axis of extent 1 with stride 0. Too many items are reported before a bad item is, as
  // the row ending in 'X' shows, and an empty slice has offset 0 wherever it starts.
  struct Case {
    ArrayShape shape;
    bool tuple;
    std::vector<FakeItem> items;
    std::string expected;
  } cases[] = {
      {{3}, false, {{'I', -1}}, "element 2"},
      {{3}, false, {{'I', 3}}, "IndexError: index 3 is out of bounds for axis 0 with size 3"},
      {{3}, false, {{'I', -4}}, "IndexError: index -4 is out of bounds for axis 0 with size 3"},
      {{2, 3}, false, {{'I', 0}}, "view (3) strides (1) offset 0"},
      {{2, 3}, true, {{'I', 0}, {'I', 1}}, "element 1"},
      {{2, 3}, true, {{'I', 1}, {'I', -1}}, "element 5"},
      {{2, 3}, true, {{'I', 0}, {'I', 1}, {'E'}}, "view () strides () offset 1"},
      {{2, 3}, true, {{'N'}, {'I', 0}}, "view (1, 3) strides (0, 1) offset 0"},
      {{2, 3}, true, {}, "view (2, 3) strides (3, 1) offset 0"},
      {{2, 3}, true, {{'I', 1}, {'I', 5}}, "IndexError: index 5 is out of bounds for axis 1 with size 3"},
      {{2, 3}, true, {{'I', 0}, {'I', 0}, {'I', 0}},
       "IndexError: too many indices for array: array is 2-dimensional, but 3 were indexed"},
      {{2, 3}, true, {{'I', 0}, {'I', 0}, {'X'}},
       "IndexError: too many indices for array: array is 2-dimensional, but 3 were indexed"},
      {{2, 3}, true, {{'E'}, {'E'}}, "IndexError: an index can only have a single ellipsis ('...')"},
      {{2, 3}, true, {{'X'}, {'I', 0}}, kInvalid},
      {{2, 3}, true, {{'E'}, {'I', 1}}, "view (2) strides (3) offset 1"},
      {{2, 3}, true, {{'S', 0, std::nullopt, 1}, {'I', 0}}, "view (2) strides (3) offset 0"},
      {{}, true, {}, "element 0"},
      {{}, false, {{'E'}}, "view () strides () offset 0"},
      {{}, false, {{'N'}}, "view (1) strides (0) offset 0"},
      {{}, false, {{'I', 0}}, "IndexError: too many indices for array: array is 0-dimensional, but 1 were indexed"},
      {{}, false, {{'S', 0}}, "IndexError: too many indices for array: array is 0-dimensional, but 1 were indexed"},
      {{4}, false, {{'S', -1, std::nullopt, -1}}, "view (4) strides (-1) offset 3"},
      {{4}, false, {{'S', 3, 1, 1}}, "view (0) strides (1) offset 0"},
      {{4}, false, {{'S', 5}}, "view (0) strides (1) offset 0"},
      {{6}, false, {{'S', 1, std::nullopt, 2}}, "view (3) strides (2) offset 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IndexResult(FakeKey(c.tuple, c.items), c.shape), c.expected) << c.expected;
}

TEST(IndexTest, ElementsAreReferencesAndViewsShare) {
  const Alloc alloc = MakeAllocator(6);
  const PolyArray a = Variables(alloc, {2, 3});
  Poly& e = IndexedElement(a, ElementIndex{{1, 2}});
  // The result is a reference into the storage: (1, 2) is the element at 1 * 3 + 2 = 5, checked by
  // address rather than by value.
  EXPECT_EQ(&e, a.data() + 5);
  // A Range entry lists start, step and length, so this takes both rows, and the Integer entry
  // fixes column 1 and drops that axis.
  PolyArray column = IndexedView(a, SliceList{SliceEntry{SliceEntry::Kind::Range, 0, 1, 2},
                                              SliceEntry{SliceEntry::Kind::Integer, 1}});
  EXPECT_EQ(Texts(column), (std::vector<std::string>{"q_1", "q_4"}));
  // The view's data pointer already stands at its first element, q_1 at offset 1. One stride of 3
  // further is offset 4 of the base, which is where the 9 must appear.
  column.data()[column.strides()[0]] = Poly(alloc, 9.0);
  EXPECT_EQ(Text(a.data()[4]), "9");
}

// ---- assignment ----

TEST(AssignTest, BroadcastRulesAndOverlap) {
  // The source shape comes first and the target second, and axes are matched from the last one
  // backward. A source with more axes than its target is refused even when the extra extent is 1,
  // as (1, 3) into (3) shows.
  EXPECT_TRUE(IsBroadcastable(ArrayShape{3}, ArrayShape{2, 3}));
  EXPECT_TRUE(IsBroadcastable(ArrayShape{2, 1}, ArrayShape{2, 3}));
  EXPECT_TRUE(IsBroadcastable(ArrayShape{}, ArrayShape{}));
  EXPECT_FALSE(IsBroadcastable(ArrayShape{1, 3}, ArrayShape{3}));
  EXPECT_FALSE(IsBroadcastable(ArrayShape{3}, ArrayShape{2}));

  const Alloc alloc = MakeAllocator(3);
  PolyArray x = Variables(alloc, {3});
  const PolyArray head = IndexedView(x, SliceList{SliceEntry{SliceEntry::Kind::Range, 0, 1, 2}});
  PolyArray tail = IndexedView(x, SliceList{SliceEntry{SliceEntry::Kind::Range, 1, 1, 2}});
  // Source and target overlap: x[0..1] is written to x[1..2]. Copying element by element from the
  // front would overwrite x[1] with q_0 before it is read for x[2] and leave three times q_0; the
  // expected last element is the old q_1.
  AssignBroadcast(tail, head);
  EXPECT_EQ(Texts(x), (std::vector<std::string>{"q_0", "q_0", "q_1"}));

  PolyArray region = CreatePolyArrayView(x);
  const PolyArray wrong = NewPolyArray(ArrayShape{1, 3});
  EXPECT_EQ(MessageOf([&] { AssignBroadcast(region, wrong); }),
            "could not broadcast input array from shape (1, 3) into shape (3)");
  // A refused assignment must leave the target as it was, so the shape check has to come before
  // the first write.
  EXPECT_EQ(Texts(x), (std::vector<std::string>{"q_0", "q_0", "q_1"}));

  // An element keeps its allocator when a number is written into it.
  Poly& e = x.data()[1];
  SetElementConstant(e, 5);
  EXPECT_EQ(Text(e), "5");
  EXPECT_EQ(e.Allocator(), alloc);
  // A number this small is stored as no term at all, so the element becomes the empty polynomial
  // instead of a constant of 1e-11.
  SetElementConstant(e, 1e-11);
  EXPECT_TRUE(e.empty());
  // Filling a region differs from writing one element: here the elements are left without an
  // allocator, even those that held variables.
  FillRegionConstant(region, 5);
  EXPECT_FALSE(x.data()[0].Allocator());
}

// ---- powers, complement, negation ----

TEST(ElementwiseTest, PowersByVariableType) {
  // Ids run across the types in the order they are added: 0 and 1 are binary, 2 is Ising, 3 is
  // integer. Printed names count within a type, so id 3 appears as n_0.
  const Alloc alloc = std::make_shared<VariableAllocator>();
  alloc->AddVariables(VariableType::Binary, 2);
  alloc->AddVariables(VariableType::Ising, 1);
  alloc->AddVariables(VariableType::Integer, 1);
  PolyArray a = NewPolyArray(ArrayShape{5});
  a.data()[0] = Var(alloc, 0);
  a.data()[1] = Var(alloc, 2);
  a.data()[2] = Var(alloc, 3);
  a.data()[3] = Var(alloc, 0) + Var(alloc, 1);
  // Squares reduce by variable type: a binary q_0 stays q_0, an Ising variable becomes 1, and an
  // integer keeps its power. For the sum, q_0^2 + 2 q_0 q_1 + q_1^2 becomes 2 q_0 q_1 + q_0 + q_1.
  // The unset fifth element remains 0.
  const PolyArray squares = PowerArray(a, 2);
  EXPECT_EQ(Texts(squares), (std::vector<std::string>{"q_0", "1", "n_0^2", "2 q_0 q_1 + q_0 + q_1", "0"}));
  // A power of 0 gives 1 for every element, including the empty polynomial in the last slot.
  const PolyArray ones = PowerArray(a, 0);
  EXPECT_EQ(Texts(ones), (std::vector<std::string>(5, "1")));
  EXPECT_FALSE(ones.data()[0].Allocator());

  EXPECT_EQ(MessageOf([&] { PowerArray(a, -1); }), "exponent value must be greater than or equal to 0");
  // Recorded so that the refused in-place call can be shown to have changed nothing: the exponent
  // must be checked before the first element is replaced.
  const std::vector<std::string> before = Texts(a);
  EXPECT_THROW(PowerArrayInPlace(a, -1), std::invalid_argument);
  EXPECT_EQ(Texts(a), before);

  // In place on a view changes the base; the third power equals the repeated product.
  PolyArray view = IndexedView(a, SliceList{SliceEntry{SliceEntry::Kind::Range, 3, 1, 1}});
  PowerArrayInPlace(view, 3);
  const Poly sum = Var(alloc, 0) + Var(alloc, 1);
  EXPECT_TRUE(a.data()[3] == sum * sum * sum);
}

TEST(ElementwiseTest, ComplementAndNegation) {
  const Alloc alloc = std::make_shared<VariableAllocator>();
  alloc->AddVariables(VariableType::Binary, 1);
  alloc->AddVariables(VariableType::Ising, 1);
  PolyArray a = NewPolyArray(ArrayShape{2, 2});
  a.data()[0] = Poly(nullptr, 1.0);
  a.data()[2] = Var(alloc, 0) * 2.0 + 1.0;
  a.data()[3] = Var(alloc, 1);
  // The complement is 1 - p, worked out on the polynomial and not as a logical not: 2 q_0 + 1
  // gives - 2 q_0, and the slot left empty gives 1.
  EXPECT_EQ(Texts(InvertArray(a)), (std::vector<std::string>{"0", "1", "- 2 q_0", "- s_0 + 1"}));
  EXPECT_EQ(Texts(NegateArray(a)), (std::vector<std::string>{"-1", "0", "- 2 q_0 - 1", "- s_0"}));
  EXPECT_EQ(InvertArray(NewPolyArray(ArrayShape{0, 3})).shape(), (ArrayShape{0, 3}));
}

// ---- casts ----

TEST(CastTest, ConstantsAndTruthValues) {
  const Alloc alloc = MakeAllocator(1);
  struct Case {
    Poly p;
    // Says whether the polynomial can be read as a truth value, not what that value is. The empty
    // polynomial counts because 0 reads as false; 1.00000000005 counts because it is within
    // rounding distance of 1; a constant 2 does not.
    bool truth_test;
  } cases[] = {{Poly(), true}, {Poly(nullptr, 1.0), true}, {Poly(nullptr, 1.00000000005), true},
               {Poly(nullptr, 2.0), false}, {Var(alloc, 0), false}, {Var(alloc, 0) + 1.0, false}};
  for (const auto& c : cases) EXPECT_EQ(TryToBool(c.p), c.truth_test) << Text(c.p);

  // What matters is having exactly one element, whatever the number of axes. The 5 is a constant
  // but neither 0 nor 1, so it has no truth value. Arrays with two elements or none give no
  // constant, although every element they hold is a plain number.
  PolyArray one = NewPolyArray(ArrayShape{1, 1, 1});
  one.data()[0] = Poly(nullptr, 5.0);
  EXPECT_EQ(ArrayConstant(one), 5.0);
  EXPECT_EQ(ArrayTruth(one), std::nullopt);
  EXPECT_EQ(ArrayConstant(NewPolyArray(ArrayShape{2})), std::nullopt);
  EXPECT_EQ(ArrayConstant(NewPolyArray(ArrayShape{0})), std::nullopt);
  EXPECT_EQ(ArrayTruth(NewPolyArray(ArrayShape{})), false);
  // A view's one element is the viewed one.
  PolyArray pair = NewPolyArray(ArrayShape{2});
  pair.data()[1] = Poly(nullptr, 7.0);
  EXPECT_EQ(ArrayConstant(IndexedView(pair, SliceList{SliceEntry{SliceEntry::Kind::Range, 1, 1, 1}})), 7.0);
  PolyArray var = PolyArrayFromPoly(Var(alloc, 0));
  EXPECT_EQ(ArrayConstant(var), std::nullopt);
}

// ---- iteration ----

TEST(IteratorTest, ElementsAndSubArrays) {
  const Alloc alloc = MakeAllocator(6);
  PolyArray flat = Variables(alloc, {3});
  PolyArrayIterator it(flat);
  std::vector<Poly*> seen;
  while (!it.AtEnd()) seen.push_back(std::get<Poly*>(it.Next()));
  // Over a one-dimensional array the iterator hands out pointers into the storage, so addresses
  // are compared. Over more axes it hands out sub-arrays along the first axis.
  EXPECT_EQ(seen, (std::vector<Poly*>{flat.data(), flat.data() + 1, flat.data() + 2}));

  // The rows of a transpose are the columns of the array.
  const PolyArray a = Variables(alloc, {2, 3});
  const ArrayShape tshape{3, 2};
  const ArrayStrides tstrides{1, 3};
  PolyArrayIterator rows(CreatePolyArrayView(a, 0, tshape, tstrides));
  std::vector<std::vector<std::string>> got;
  while (!rows.AtEnd()) got.push_back(Texts(std::get<PolyArray>(rows.Next())));
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"q_0", "q_3"}, {"q_1", "q_4"}, {"q_2", "q_5"}}));

  // A 0-d array has no axis to walk, yet it yields once and is then at its end. A first extent of
  // 0 is at its end from the start.
  PolyArrayIterator scalar(NewPolyArray(ArrayShape{}));
  EXPECT_FALSE(scalar.AtEnd());
  scalar.Next();
  EXPECT_TRUE(scalar.AtEnd());
  EXPECT_TRUE(PolyArrayIterator(NewPolyArray(ArrayShape{0, 5})).AtEnd());
}

// ---- printing ----

TEST(PrintTest, LayoutGoldens) {
  PrintOptionsGuard guard;
  const Alloc alloc = MakeAllocator(12);
  auto text = [](const PolyArray& a) { return FormatPolyArray(a, PolyFormatMode::Text); };
  auto repr = [](const PolyArray& a) { return FormatPolyArray(a, PolyFormatMode::Repr); };
  auto latex = [](const PolyArray& a) { return FormatPolyArray(a, PolyFormatMode::Latex); };

  const PolyArray m = Variables(alloc, {2, 2});
  EXPECT_EQ(text(m), "[[q_0, q_1],\n [q_2, q_3]]");
  // Continuation rows are indented past the prefix: ten characters of "PolyArray(" and one for the
  // outer bracket make eleven blanks.
  EXPECT_EQ(repr(m), "PolyArray([[q_0, q_1],\n           [q_2, q_3]])");
  EXPECT_EQ(latex(m), "\\begin{aligned}&\\left[\\begin{matrix}q_0& q_1\\\\q_2& q_3\\end{matrix}\\right]\\end{aligned}");

  PolyArray cube = NewPolyArray(ArrayShape{2, 2, 2});
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (int k = 0; k < 8; ++k) {
    // Renaming comes after the checks on m because m uses variables 0 to 3 of the same allocator
    // and is expected to print their default names. Variables 8 to 11 are left unnamed for the
    // cases further down.
    alloc->SetName(static_cast<IndexType>(k), names[k]);
    cube.data()[k] = Var(alloc, static_cast<IndexType>(k));
  }
  EXPECT_EQ(text(cube), "[[[a, b],\n  [c, d]],\n [[e, f],\n  [g, h]]]");
  EXPECT_EQ(latex(cube),
            "\\begin{aligned}&\\left[\\left[\\begin{matrix}a& b\\\\c& d\\end{matrix}\\right]\\right.\\\\&\\phantom{[}"
            "\\left.\\left[\\begin{matrix}e& f\\\\g& h\\end{matrix}\\right]\\right]\\end{aligned}");

  EXPECT_EQ(text(NewPolyArray(ArrayShape{0})), "[]");
  EXPECT_EQ(repr(NewPolyArray(ArrayShape{0})), "PolyArray([])");
  // The LaTeX form of an empty array depends on its axes: (0, 2) still gives a matrix environment
  // with nothing in it, while (0) falls back to plain brackets.
  EXPECT_EQ(latex(NewPolyArray(ArrayShape{0, 2})), "\\begin{aligned}&\\left[\\begin{matrix}\\end{matrix}\\right]\\end{aligned}");
  EXPECT_EQ(latex(NewPolyArray(ArrayShape{0})), "[]");
  const PolyArray scalar = PolyArrayFromPoly(Var(alloc, 9) + 1.0);
  EXPECT_EQ(text(scalar), "q_9 + 1");
  EXPECT_EQ(repr(scalar), "PolyArray(q_9 + 1)");
  EXPECT_EQ(latex(scalar), "q_9 + 1");

  // Right alignment to the longest text, unless that exceeds 20 characters.
  PolyArray mixed = NewPolyArray(ArrayShape{2});
  // The first text, q_{10}, has 6 characters and the second, q_{11} + 1, has 10, so the first is
  // padded with 4 blanks.
  mixed.data()[0] = Var(alloc, 10);
  mixed.data()[1] = Var(alloc, 11) + 1.0;
  EXPECT_EQ(text(mixed), "[    q_{10}, q_{11} + 1]");
  mixed.data()[1] = Var(alloc, 11) + Var(alloc, 10) * 123456789.0;  // 21 characters
  EXPECT_EQ(text(mixed), "[q_{10}, 123456789 q_{10} + q_{11}]");

  // Other specifiers are refused while the format string is parsed.
  for (const char* format : {"{:x}", "{:rl}"})
    EXPECT_THROW((void)fmt::format(fmt::runtime(format), m), fmt::format_error) << format;
  EXPECT_EQ(fmt::format("{:r}", m), repr(m));
}

TEST(PrintTest, SummariesAndLineWraps) {
  PrintOptionsGuard guard;
  auto constants = [](ArrayShape shape) {
    PolyArray a = NewPolyArray(shape);
    // Values cycle through 0 to 9 so that each prints as a single character, which makes the line
    // lengths and positions below countable by hand.
    for (std::size_t k = 0; k < a.size(); ++k) a.data()[k] = Poly(nullptr, static_cast<double>(k % 10));
    return a;
  };
  auto text = [](const PolyArray& a) { return FormatPolyArray(a, PolyFormatMode::Text); };

  GlobalPrintOptions.array_threshold = 4;  // two edge items
  // Five elements exceed the threshold of 4, while exactly four do not, so the limit itself still
  // prints in full.
  EXPECT_EQ(text(constants({5})), "[0, 1, ..., 3, 4]");
  EXPECT_EQ(text(constants({4})), "[0, 1, 2, 3]");
  // Summarising is decided per axis: five rows are more than the two kept at each end, but a row
  // of two elements is printed whole.
  EXPECT_EQ(text(constants({5, 2})), "[[0, 1],\n [2, 3],\n ...,\n [6, 7],\n [8, 9]]");
  GlobalPrintOptions.array_threshold = 1;  // one edge item
  EXPECT_EQ(text(constants({3})), "[0, ..., 2]");
  // Full printing overrides the threshold, which is still 1 here.
  GlobalPrintOptions.full_print = true;
  EXPECT_EQ(text(constants({3})), "[0, 1, 2]");
  GlobalPrintOptions.full_print = false;
  GlobalPrintOptions.array_threshold = 0;  // the printer's threshold of 1000, one edge item
  EXPECT_EQ(text(constants({1000})).find("..."), std::string::npos);
  // The expected text has 11 characters and 12 are requested, so the match also shows that nothing
  // follows the closing bracket.
  EXPECT_EQ(text(constants({1001})).substr(0, 12), "[0, ..., 0]");
  GlobalPrintOptions.array_threshold = 1000;
  // 1200 elements exceed the threshold, but no axis is longer than the 500 items kept at each end,
  // so there is nothing to leave out.
  EXPECT_EQ(text(constants({3, 400})).find("..."), std::string::npos);
  // 500 items, then the ellipsis at the end of a full line (25 one-character items per line).
  const std::string t = text(constants({1001}));
  EXPECT_EQ(t.find("..."), t.find(" ...,\n ") + 1);
  // Counts the characters before the ellipsis: 1 for the bracket, 2 for each of the 500 items with
  // its comma, 24 blanks inside each of 20 full lines, and 2 for each of the 19 line changes, a
  // newline and a blank. The sum is 1519.
  EXPECT_EQ(t.find(" ...,\n "), 1 + 500 * 2 + 20 * 24 + 19 * 2);

  // One-character elements: 25 per line, continuation lines start with one blank.
  const std::string wrapped = text(constants({30}));
  EXPECT_EQ(wrapped, "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4,\n 5, 6, 7, 8, 9]");

  // The LaTeX threshold of 10 keeps rows 0 to 4 and 7 to 11 of a (12, 2) array.
  const std::string latex = FormatPolyArray(constants({12, 2}), PolyFormatMode::Latex);
  // Row 4 holds elements 8 and 9, and row 7 holds elements 14 and 15, printed as 4 and 5. The
  // array_threshold of 1000 set above does not keep this 24-element array from being shortened.
  EXPECT_NE(latex.find("8& 9\\\\...& \\\\4& 5"), std::string::npos) << latex;
}

TEST(PrintTest, LatexEllipsisRowsOfDeeperArrays) {
  // Ellipsis between the rows of the innermost matrices, and between the blocks.
  const std::string inner = "[[[0, 1],\n  ...,\n  [4, 5]]]";
  EXPECT_EQ(LatexPostProcess(inner),
            "&\\left[\\left[\\begin{matrix}0& 1\\\\...& \\\\4& 5\\end{matrix}\\right]\\right]");
  // Here the ellipsis stands between blocks, outside any matrix environment. It gets a line of its
  // own with two invisible brackets in front, one more than the block that follows it.
  const std::string outer = "[[[0, 1]],\n ...,\n [[4, 5]]]";
  EXPECT_EQ(LatexPostProcess(outer),
            "&\\left[\\left[\\begin{matrix}0& 1\\end{matrix}\\right]\\right.\\\\&\\phantom{[}\\phantom{[}...& "
            "\\\\&\\phantom{[}\\left.\\left[\\begin{matrix}4& 5\\end{matrix}\\right]\\right]");
  EXPECT_EQ(LatexPostProcess("x"), "x");
  EXPECT_EQ(LatexPostProcess(""), "");
}

TEST(PrintTest, NumberTexts) {
  // Texts in one array share a width and a format. The 1 next to 2.5 is padded to "1. " so the
  // points line up, and the 1 next to 1e8 is forced into exponent form too. Nonnegative numbers
  // keep a blank where a minus sign would go.
  struct Case {
    std::vector<double> values;
    int precision;
    std::string expected;
  } cases[] = {
      {{0, 0, 0}, 15, "[ 0.,  0.,  0.]"},
      {{1, 2.5}, 15, "[ 1. ,  2.5]"},
      {{1e8, 1}, 6, "[ 1.000000e+08,  1.000000e+00]"},
      {{-3, 10}, -1, "[ -3.,  10.]"},
  };
  for (const auto& c : cases) {
    const ArrayShape shape{c.values.size()};
    const ArrayStrides strides{1};
    EXPECT_EQ(NumberArrayLayout(c.values.data(), shape, strides, kDefaultArrayPrintLimits, c.precision), c.expected);
  }
}

// ---- conversions and selection ----

TEST(ConvertTest, ConstantsEvaluationAndWhere) {
  const Alloc alloc = MakeAllocator(2);
  PolyArray a = NewPolyArray(ArrayShape{2});
  a.data()[0] = Poly(nullptr, 2.5);
  // The second element has not been set and reads as 0.0. Once it holds a variable, the conversion
  // must throw instead of inventing a number.
  EXPECT_EQ(ArrayConstants(a), (xt::xarray<double>{2.5, 0.0}));
  a.data()[1] = Var(alloc, 0);
  EXPECT_THROW(ArrayConstants(a), BadCast);

  // Values are looked up by variable id. The array uses q_0 alone, so the NaN given for q_1 must
  // not affect the result.
  const std::vector<double> values{1.0, std::nan("")};
  EXPECT_EQ(EvaluateArray(a, values, alloc.get(), std::nullopt), (xt::xarray<double>{2.5, 1.0}));
  // Has the same number and type of variables as the first allocator, so the refusal shows that
  // the allocator itself is compared and not its contents.
  const Alloc other = MakeAllocator(2);
  EXPECT_THROW(EvaluateArray(a, values, other.get(), std::nullopt), std::invalid_argument);
  EXPECT_EQ(Texts(SubstituteArrayValues(a, values, alloc.get())), (std::vector<std::string>{"2.5", "1"}));

  const std::uint8_t cond[2] = {1, 0};
  const PolyArray x = Variables(alloc, {2});
  // The second choice is a 0-d array, which broadcasts to both positions. The condition picks q_0
  // where it is 1 and the number 7 where it is 0.
  const PolyArray w = BroadcastTernary(BoolView{cond, {2}, {1}}, x, xt::xarray<double>(7.0));
  EXPECT_EQ(Texts(w), (std::vector<std::string>{"q_0", "7"}));
  // Extent 4 clashes with the 3 that the other two operands agree on. The error must list all
  // three shapes, not just the clashing pair.
  const PolyArray y = NewPolyArray(ArrayShape{4});
  EXPECT_EQ(MessageOf([&] {
              std::uint8_t c6[6] = {};
              BroadcastTernary(BoolView{c6, {2, 3}, {3, 1}}, NewPolyArray(ArrayShape{3}), y);
            }),
            "operands could not be broadcast together with shapes (2,3) (3,) (4,) ");
}

// ---- generated arrays ----

TEST(GenerateTest, BlocksAndNames) {
  VariableGenerator g;
  const PolyArray a = GenerateArray(g, VariableType::Binary, {3});
  const PolyArray b = GenerateArray(g, VariableType::Binary, {2, 3});
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"q_0", "q_1", "q_2"}));
  EXPECT_EQ(Text(b.data()[5]), "q'_{1,2}");
  // A block without elements still uses up a prefix. The blocks so far took q and q', this one
  // takes q'', and so the next starts at q'''.
  const PolyArray empty = GenerateArray(g, VariableType::Binary, {0, 3});
  EXPECT_EQ(empty.size(), 0u);
  const PolyArray next = GenerateArray(g, VariableType::Binary, {1});
  EXPECT_EQ(Text(next.data()[0]), "q'''_0");
  const PolyArray named = GenerateArray(g, VariableType::Integer, {}, 0.0, 5.0, "z");
  EXPECT_EQ(Text(named.data()[0]), "z");
  EXPECT_EQ(g.allocator->records.back().upper, 5.0);
  // 2^32 times 2^32 is 2^64, one more than the largest 64-bit size, so the block is refused.
  EXPECT_THROW(GenerateArray(g, VariableType::Binary, {std::size_t{1} << 32, std::size_t{1} << 32}),
               std::overflow_error);
  EXPECT_EQ(g.allocator->base_prefixes[0], "q''''");  // the refused block took no prefix
}

}  // namespace
}  // namespace tessra

// ---- the coefficient-matrix objective ----

namespace tolvane {
namespace {

using tessra::ArrayShape;
using tessra::VariableType;
using tessra::testing::MessageOf;

// The description points into the vector and copies nothing here, so the vector must live as long
// as the result is used. The calls below pass a temporary, which lasts until the end of the full
// expression and so covers the assignment.
tessra::NumArrayVariant View(const std::vector<double>& values, const ArrayShape& shape) {
  tessra::NumArrayDescription d;
  d.data = values.data();
  d.kind = tessra::NumKind::Float;
  d.bits = 64;
  d.shape = shape;
  d.strides = tessra::RowMajorStrides(shape);
  return tessra::LoadNumArray(d);
}

std::string Text(const tessra::Poly& p) { return tessra::FormatPoly(p, tessra::PolyFormatMode::Text); }

TEST(MatrixTest, ToPolyFoldsTheDiagonalByType) {
  struct Case {
    VariableType type;
    std::string expected;
  } cases[] = {{VariableType::Binary, "2 q_0 q_1 + q_0 + 3 q_1"},
               {VariableType::Ising, "2 s_0 s_1 + 4"},
               {VariableType::Integer, "n_0^2 + 2 n_0 n_1 + 3 n_1^2"}};
  for (const auto& c : cases) {
    tessra::VariableGenerator g;
    Matrix m = GenerateMatrix(g, c.type, {2});
    // The matrix has 1 and 3 on its diagonal and 2 above it. Binary variables turn the diagonal
    // into linear terms, since x^2 = x. Ising variables turn it into the constant 1 + 3 = 4, since
    // x^2 = 1. Integer variables keep the squares.
    m.AssignQuadratic(View({1, 2, 0, 3}, {2, 2}));
    EXPECT_EQ(Text(m.ToPoly()), c.expected);
  }
  tessra::VariableGenerator g;
  Matrix m = GenerateMatrix(g, VariableType::Binary, {2});
  // Brackets the cut-off for coefficients: exactly 1e-10 is dropped, from the linear part and from
  // the constant alike, and a value just above it is kept, which leaves one term.
  m.linear.data()[0] = 1e-10;
  m.linear.data()[1] = 1.0000001e-10;
  m.constant = 1e-10;
  EXPECT_EQ(m.ToPoly().TermCount(), 1u);
}

TEST(MatrixTest, ConstructionAssignmentAndEquality) {
  tessra::VariableGenerator g;
  EXPECT_EQ(MessageOf([&] { Matrix(nullptr, 0, {1}); }), "Variable allocator must not be null");
  // The allocator has no variables yet, so a matrix needing one starting at id 0 is refused. The
  // next line starts at id 5 but has an empty shape, needs no variable, and passes.
  EXPECT_EQ(MessageOf([&] { Matrix(g.allocator, 0, {1}); }), "Invalid variable allocator");
  EXPECT_NO_THROW(Matrix(g.allocator, 5, {0, 3}));

  Matrix m = GenerateMatrix(g, VariableType::Binary, {2, 3});
  // The quadratic coefficients take the variable shape twice, one index group for each factor, so
  // a (2, 3) block needs a 4-d array.
  EXPECT_EQ(m.quadratic.shape(), (xt::svector<std::size_t>{2, 3, 2, 3}));
  EXPECT_EQ(MessageOf([&] { m.AssignLinear(View({1, 2}, {2})); }),
            "Cannot assign an array with different shape, expected shape is {2, 3}");

  // The source may be a view of the target itself: every value is read before any is written.
  Matrix s = GenerateMatrix(g, VariableType::Binary, {2});
  std::copy_n(std::vector<double>{1, 2, 3, 4}.begin(), 4, s.quadratic.data());
  tessra::NumArrayDescription t;
  t.data = s.quadratic.data();
  t.kind = tessra::NumKind::Float;
  t.bits = 64;
  t.shape = {2, 2};
  // Strides 1 and 2 read the target's own storage as its transpose. If values were written while
  // reading, offset 1 would become 3 first, and offset 2 would then pick up that 3 instead of the
  // old 2.
  t.strides = {1, 2};
  s.AssignQuadratic(tessra::LoadNumArray(t));
  EXPECT_EQ(s.quadratic, (xt::xarray<double>{{1, 3}, {2, 4}}));

  Matrix copy = s;
  EXPECT_TRUE(copy == s);
  // Equality also depends on whether the variable array has been requested: after one call on the
  // copy alone the two differ, and they match again once both have made it. The call on the copy
  // does not affect the original.
  copy.VariableArray();
  EXPECT_FALSE(copy == s);
  s.VariableArray();
  EXPECT_TRUE(copy == s);
  // NaN is unequal to itself, and the comparison keeps that rule: there is no shortcut for
  // comparing an object with itself.
  s.constant = std::nan("");
  EXPECT_FALSE(s == s);
}

TEST(MatrixTest, EvaluationDefaultsAndWarnings) {
  tessra::VariableGenerator g;
  Matrix m = GenerateMatrix(g, VariableType::Integer, {1}, 2.0, 5.0, "n");
  // With a single linear coefficient of 1 and everything else 0, the result equals the value used
  // for the variable. A NaN is replaced by the given default, or by the bound 5 when there is
  // none.
  m.linear.data()[0] = 1.0;
  const double nan = std::nan("");
  EXPECT_EQ(EvaluateMatrixForm(m, std::vector<double>{nan}, std::nullopt), 5.0);
  EXPECT_EQ(EvaluateMatrixForm(m, std::vector<double>{nan}, 3.0), 3.0);
  EXPECT_EQ(MessageOf([&] { EvaluateMatrixForm(m, std::vector<double>{}, std::nullopt); }),
            "list size must not be less than number of variables");
  // This variable comes from the same generator and has id 1, after the integer with id 0, so the
  // value list below needs two entries.
  Matrix b = GenerateMatrix(g, VariableType::Binary, {1});
  b.quadratic.data()[0] = 2.0;
  tessra::testing::CaptureMessages capture;
  // Evaluation uses the matrix form as it stands: 2 * 7 * 7 = 98. Reducing x^2 to x first, as
  // ToPoly does for binary variables, would give 14. The value outside 0 to 1 is reported as a
  // warning and still used.
  EXPECT_EQ(EvaluateMatrixForm(b, std::vector<double>{0, 7}, std::nullopt), 98.0);
  // A fatal check, because the next line reads the first warning and must not run on an empty
  // list.
  ASSERT_EQ(capture.warnings.size(), 1u);
  EXPECT_EQ(capture.warnings[0], "Substituting variable q_0 with 7 is out of bounds.");
}

TEST(MatrixTest, TextForms) {
  tessra::VariableGenerator g;
  Matrix m = GenerateMatrix(g, VariableType::Binary, {2});
  // Flat offset 1 of the 2x2 quadratic array is row 0, column 1, so the 2 must show up to the
  // right of the first zero in each form.
  m.quadratic.data()[1] = 2.0;
  EXPECT_EQ(tessra::Format("{}", m),
            "(x^T) Q x + (p^T) x + c\nwhere:\n  x = [q_0, q_1],\n  Q = [[ 0.,  2.],\n       [ 0.,  0.]],\n"
            "  p = [ 0.,  0.],\n  c = 0");
  // Later matrix rows line up under the first inner bracket, so the indentation depends on the
  // label: 14 blanks after "quadratic", but 7 after "Q =" in the plain form.
  EXPECT_EQ(tessra::Format("{:r}", m),
            "Matrix({\n  variable_array: [q_0, q_1],\n  quadratic: [[ 0.,  2.],\n              [ 0.,  0.]],\n"
            "  linear: [ 0.,  0.],\n  constant: 0\n})");
  // The LaTeX form keeps the padding of the number layout, so entries still start with the blank
  // reserved for a sign, while the variable names carry none.
  EXPECT_EQ(tessra::Format("{:l}", m),
            "\\begin{array}{l}x^\\top Qx + p^\\top x + c\\\\\\text{where:}\\\\\\quad\\begin{aligned}"
            "x=&\\left[\\begin{matrix}q_0& q_1\\end{matrix}\\right],\\\\"
            "Q=&\\left[\\begin{matrix} 0.&  2.\\\\ 0.&  0.\\end{matrix}\\right],\\\\"
            "p=&\\left[\\begin{matrix} 0.&  0.\\end{matrix}\\right],\\\\c=&\\ 0\\end{aligned}\\end{array}");
}

}  // namespace
}  // namespace tolvane
