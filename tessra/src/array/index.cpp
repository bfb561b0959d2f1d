/*
 * Turns an index key into array geometry in two stages. ParseIndex checks the key against the
 * shape and yields a LinearIndex, an ElementIndex or a SliceList, with negative integers already
 * resolved. The first two go to IndexedElement for a reference to one polynomial; a SliceList goes
 * to IndexedView, which builds a view from the offset, shape and strides of ApplySliceList. These
 * later steps do not check bounds again, so an index must be used with the shape it was parsed
 * for.
 */
#include "tessra/array/index.hpp"

#include <stdexcept>

#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

constexpr const char* kInvalidIndexItem =
    "only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and integer or boolean arrays are valid "
    "indices";

[[noreturn]] void ThrowTooManyIndices(std::size_t dimensions, std::size_t indexed) {
  throw std::out_of_range(
      Format("too many indices for array: array is {}-dimensional, but {} were indexed", dimensions, indexed));
}

// Counts negative indices from the end. With extent 3, -1 becomes 2, while -4 becomes -1 and
// throws; the message shows the original -4.
std::size_t Normalise(std::int64_t i, std::size_t axis, std::size_t extent) {
  std::int64_t j = i;
  if (j < 0) j += static_cast<std::int64_t>(extent);
  if (j < 0 || static_cast<std::uint64_t>(j) >= extent)
    throw std::out_of_range(Format("index {} is out of bounds for axis {} with size {}", i, axis, extent));
  return static_cast<std::size_t>(j);
}

SliceEntry RangeEntry(const SliceBounds& b) {
  SliceEntry e;
  e.kind = SliceEntry::Kind::Range;
  e.step = b.step;
  e.length = b.length;
  // An empty slice starts at 0 whatever start it came with, so it adds nothing to the view's
  // offset.
  e.start = b.length == 0 ? 0 : static_cast<std::size_t>(b.start);
  return e;
}

SliceEntry IntegerEntry(std::size_t i) {
  SliceEntry e;
  e.kind = SliceEntry::Kind::Integer;
  e.start = i;
  return e;
}

SliceEntry TagEntry(SliceEntry::Kind kind) {
  SliceEntry e;
  e.kind = kind;
  return e;
}

// Handles a key that is not a tuple. None and an ellipsis work on a 0-dimensional array, but a
// slice or an integer needs a first axis, and that is checked before any conversion.
ParsedIndex ParseSingle(const IndexKey& key, std::span<const std::size_t> shape) {
  const std::size_t n = shape.size();
  switch (key.ItemKind(0)) {
    case IndexKey::Kind::None: return SliceList{TagEntry(SliceEntry::Kind::NewAxis)};
    case IndexKey::Kind::Ellipsis: return SliceList{TagEntry(SliceEntry::Kind::Ellipsis)};
    case IndexKey::Kind::Slice:
      if (n == 0) ThrowTooManyIndices(0, 1);
      return SliceList{RangeEntry(key.AdjustSlice(0, shape[0]))};
    case IndexKey::Kind::Integer:
    case IndexKey::Kind::Other: {
      if (n == 0) ThrowTooManyIndices(0, 1);
      const std::optional<std::int64_t> v =
          key.ItemKind(0) == IndexKey::Kind::Integer ? std::optional(key.IntegerValue(0)) : key.ToInteger(0);
      if (!v) throw std::out_of_range(kInvalidIndexItem);
      const std::size_t i = Normalise(*v, 0, shape[0]);
      // On a 1-dimensional array the integer names one element; with more axes it only removes the
      // first axis and leaves a view.
      if (n == 1) return LinearIndex{i};
      return SliceList{IntegerEntry(i)};
    }
  }
  return SliceList{};
}

ParsedIndex ParseTuple(const IndexKey& key, std::span<const std::size_t> shape) {
  const std::size_t n = shape.size();
  const std::size_t m = key.ItemCount();
  // First pass: counts only, nothing converted, so these errors win over any item's own.
  bool has_ellipsis = false;
  std::size_t new_axes = 0, count = 0, non_slices = 0;
  for (std::size_t t = 0; t < m; ++t) {
    switch (key.ItemKind(t)) {
      case IndexKey::Kind::Ellipsis:
        if (has_ellipsis) throw std::out_of_range("an index can only have a single ellipsis ('...')");
        has_ellipsis = true;
        break;
      case IndexKey::Kind::None: ++new_axes; break;
      case IndexKey::Kind::Slice: ++count; break;
      // Integers and items still to be converted each use up one axis, as a slice does, but only
      // they can lead to a single element.
      default:
        ++count;
        ++non_slices;
        break;
    }
  }
  if (count > n) ThrowTooManyIndices(n, count);
  // True when integers alone cover every axis. An empty tuple on a 0-dimensional array also
  // qualifies, since 0 == 0, and gives an ElementIndex with no indices.
  const bool element = !has_ellipsis && new_axes == 0 && non_slices == n;

  ElementIndex element_index;
  SliceList slices;
  if (element)
    element_index.indices.reserve(n);
  else
    slices.reserve(n + new_axes);
  std::size_t k = 0;
  for (std::size_t t = 0; t < m; ++t) {
    switch (key.ItemKind(t)) {
      case IndexKey::Kind::None: slices.push_back(TagEntry(SliceEntry::Kind::NewAxis)); break;
      case IndexKey::Kind::Ellipsis:
        slices.push_back(TagEntry(SliceEntry::Kind::Ellipsis));
        // Skips the axes the ellipsis stands for, so later items meet the right extents. For shape
        // {2, 3, 4, 5} and the key (0, ..., 1), count is 2 and k goes from 1 to 3, so the 1 is
        // checked against extent 5.
        k += n - count;
        break;
      case IndexKey::Kind::Slice:
        slices.push_back(RangeEntry(key.AdjustSlice(t, shape[k])));
        ++k;
        break;
      default: {
        const std::optional<std::int64_t> v =
            key.ItemKind(t) == IndexKey::Kind::Integer ? std::optional(key.IntegerValue(t)) : key.ToInteger(t);
        if (!v) throw std::out_of_range(kInvalidIndexItem);
        const std::size_t i = Normalise(*v, k, shape[k]);
        if (element)
          element_index.indices.push_back(i);
        else
          slices.push_back(IntegerEntry(i));
        ++k;
        break;
      }
    }
  }
  if (element) return element_index;
  return slices;
}

}  // namespace

ParsedIndex ParseIndex(const IndexKey& key, std::span<const std::size_t> shape) {
  return key.IsTuple() ? ParseTuple(key, shape) : ParseSingle(key, shape);
}

// Integers move the offset and drop their axis; ranges move the offset and scale the stride. For
// shape {4, 5} with strides {5, 1}, the integer 1 and a range with start 4, step -2 and length 2
// give offset 5 + 4 = 9, shape {2} and strides {-2}.
ViewGeometry ApplySliceList(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                            const SliceList& slices) {
  ViewGeometry g;
  // Counts the axes used by integers and ranges up front, because an ellipsis must know how many
  // axes the entries after it still need.
  std::size_t taken = 0;
  for (const SliceEntry& e : slices)
    if (e.kind == SliceEntry::Kind::Integer || e.kind == SliceEntry::Kind::Range) ++taken;
  std::size_t k = 0;
  auto keep_whole = [&](std::size_t axes) {
    for (std::size_t a = 0; a < axes; ++a, ++k) {
      g.shape.push_back(shape[k]);
      g.strides.push_back(strides[k]);
    }
  };
  for (const SliceEntry& e : slices) {
    switch (e.kind) {
      case SliceEntry::Kind::Integer:
        g.offset += static_cast<std::ptrdiff_t>(e.start) * strides[k];
        ++k;
        break;
      case SliceEntry::Kind::Range:
        g.offset += static_cast<std::ptrdiff_t>(e.start) * strides[k];
        g.shape.push_back(e.length);
        g.strides.push_back(strides[k] * e.step);
        ++k;
        break;
      case SliceEntry::Kind::NewAxis:
        g.shape.push_back(1);
        g.strides.push_back(0);
        break;
      case SliceEntry::Kind::Ellipsis: keep_whole(shape.size() - taken); break;
    }
  }
  // Axes that no entry mentions are kept whole at the end. After an ellipsis k has already reached
  // the last axis, so this adds nothing.
  keep_whole(shape.size() - k);
  // An extent-1 axis never steps, so its stride is set to 0. Views of the same elements then have
  // equal strides whichever step selected them, which matters where strides are compared to detect
  // identical views.
  for (std::size_t a = 0; a < g.shape.size(); ++a)
    if (g.shape[a] == 1) g.strides[a] = 0;
  return g;
}

// Needs a 1-dimensional array, as only the first stride is used. The const_cast makes the
// reference writable, so assigning to it changes the array's storage even through a const array.
Poly& IndexedElement(const PolyArray& array, const LinearIndex& index) noexcept {
  Poly* data = const_cast<Poly*>(array.data());
  return data[static_cast<std::ptrdiff_t>(index.index) * array.strides()[0]];
}

// With no indices the offset stays 0, which is the single element of a 0-dimensional array.
Poly& IndexedElement(const PolyArray& array, const ElementIndex& index) noexcept {
  std::ptrdiff_t offset = 0;
  for (std::size_t a = 0; a < index.indices.size(); ++a)
    offset += static_cast<std::ptrdiff_t>(index.indices[a]) * array.strides()[a];
  return const_cast<Poly*>(array.data())[offset];
}

PolyArray IndexedView(const PolyArray& array, const SliceList& slices) {
  const ViewGeometry g = ApplySliceList(std::span<const std::size_t>(array.shape()),
                                        std::span<const std::ptrdiff_t>(array.strides()), slices);
  return CreatePolyArrayView(array, g.offset, g.shape, g.strides);
}

}  // namespace tessra
