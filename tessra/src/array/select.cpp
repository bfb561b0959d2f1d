/*
 * Copies chosen elements out of an array, by flat row-major position or along one axis, and lists
 * the indices of its nonempty polynomials. Requested indices are checked before a result is
 * allocated, because the lookups that follow do no check of their own. The results hold copies and
 * do not share elements with the source.
 */
#include "tessra/array/select.hpp"

#include <stdexcept>

#include "tessra/array/rearrange.hpp"
#include "tessra/array/shape.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

// `index` counted from the end when negative, checked against `extent`.
std::size_t CheckedIndex(std::int64_t index, std::size_t axis, std::size_t extent) {
  const auto n = static_cast<std::int64_t>(extent);
  // With extent 5, -5 gives 0 and -1 gives 4, while -6 and 5 throw; with extent 0 every index
  // throws.
  if (index < -n || index >= n) throw std::out_of_range(FormatRuntime(kTakeIndexMessage, index, axis, extent));
  return static_cast<std::size_t>(index < 0 ? index + n : index);
}

}  // namespace

// Splits position into indices, last axis first: for shape 2 x 3, position 4 gives 4 % 3 = 1, then
// 1 % 2 = 1. The position must be below the size, and the array not empty, as an extent of 0 would
// divide by zero.
const Poly& RowMajorElement(const PolyArray& a, std::size_t position) noexcept {
  const auto& shape = a.shape();
  const auto& strides = a.strides();
  std::ptrdiff_t offset = 0;
  for (std::size_t k = shape.size(); k-- > 0;) {
    offset += static_cast<std::ptrdiff_t>(position % shape[k]) * strides[k];
    position /= shape[k];
  }
  return a.data()[offset];
}

Poly TakeFlat(const PolyArray& a, std::int64_t index) {
  return RowMajorElement(a, CheckedIndex(index, 0, a.size()));
}

PolyArray TakeFlat(const PolyArray& a, std::span<const std::int64_t> indices) {
  std::vector<std::size_t> positions;
  positions.reserve(indices.size());
  for (std::int64_t i : indices) positions.push_back(CheckedIndex(i, 0, a.size()));
  const ArrayShape shape{positions.size()};
  PolyArray result = NewPolyArray(shape);
  Poly* out = result.data();
  for (std::size_t p : positions) *out++ = RowMajorElement(a, p);
  return result;
}

std::variant<Poly, PolyArray> TakeAlongAxis(const PolyArray& a, std::int64_t index, std::int64_t axis) {
  const std::size_t n = a.dimension();
  const std::size_t k = NormalizeAxisOrThrow(axis, n);
  const std::size_t i = CheckedIndex(index, k, a.shape()[k]);
  // Taking from the only axis leaves no axis, so the result is a single Poly and not an array.
  if (n == 1) return a.data()[static_cast<std::ptrdiff_t>(i) * a.strides()[0]];
  ArrayShape shape;
  ArrayStrides strides;
  for (std::size_t j = 0; j < n; ++j) {
    if (j == k) continue;
    shape.push_back(a.shape()[j]);
    strides.push_back(a.strides()[j]);
  }
  // The slice as a view of `a`, then its copy (a copy of nothing when it is empty).
  if (ShapeProduct(shape) == 0) return NewPolyArray(shape);
  const PolyArray slice = CreatePolyArrayView(a, static_cast<std::ptrdiff_t>(i) * a.strides()[k], shape, strides);
  return CopyPolyArray(slice, false);
}

PolyArray TakeAlongAxis(const PolyArray& a, std::span<const std::int64_t> indices, std::int64_t axis) {
  const std::size_t k = NormalizeAxisOrThrow(axis, a.dimension());
  std::vector<std::size_t> positions;
  positions.reserve(indices.size());
  for (std::int64_t i : indices) positions.push_back(CheckedIndex(i, k, a.shape()[k]));
  return GatherAlongAxis(a, k, positions);
}

std::vector<std::vector<std::uint64_t>> NonzeroIndices(const PolyArray& a) {
  const std::size_t n = a.dimension();
  // Rank 0 has no axis but still gets one list, which receives a 0 if the element is nonempty.
  std::vector<std::vector<std::uint64_t>> lists(n == 0 ? 1 : n);
  if (n == 0) {
    if (!a.data()[0].empty()) lists[0].push_back(0);
    return lists;
  }
  // The loop below reads an element before it tests an extent, so it must not start on an empty
  // array.
  if (a.size() == 0) return lists;
  const auto& shape = a.shape();
  const auto& strides = a.strides();
  std::vector<std::size_t> index(n, 0);
  const Poly* p = a.data();
  for (;;) {
    if (!p->empty())
      for (std::size_t k = 0; k < n; ++k) lists[k].push_back(index[k]);
    std::size_t k = n;
    for (;;) {
      if (k == 0) return lists;
      --k;
      // Steps the last axis first. An axis that reaches its extent goes back to its start and
      // carries into the axis before it; a carry out of axis 0 ends the walk.
      p += strides[k];
      if (++index[k] < shape[k]) break;
      p -= static_cast<std::ptrdiff_t>(shape[k]) * strides[k];
      index[k] = 0;
    }
  }
}

}  // namespace tessra
