#pragma once
// tessra::PolyArray: the N-dimensional array of polynomials. xtensor's adaptor over a buffer of
// tessra::Poly whose owner is a shared handle of the element block: copies of an array share
// its elements, and a view's handle co-owns the block of the array it was taken from. Strides
// are counted in elements; every axis of extent 1 has stride 0.
//
// Every array of the system is made by one of NewPolyArray (fresh elements), MakePolyArray
// (adopted storage), CreatePolyArrayView (a view of another array's elements) and
// PolyArrayFromPoly (one polynomial); CopyPolyArray is the only way to get an array whose
// elements are its own copies of another array's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <xtensor/xarray.hpp>
#include <xtensor/xbuffer_adaptor.hpp>

#include "tessra/poly/poly.hpp"

namespace tessra {

/// The owner of an array's element block (for a view: an alias that co-owns its base's block).
using PolyArrayStorage = std::shared_ptr<Poly[]>;
/// The non-owning buffer over the elements, with the owner handle beside it.
using PolyArrayBuffer = xt::xbuffer_adaptor<Poly*, xt::no_ownership, PolyArrayStorage>;
using PolyArray = xt::xarray_adaptor<PolyArrayBuffer, xt::layout_type::dynamic, std::vector<std::size_t>>;
using ArrayShape = std::vector<std::size_t>;
using ArrayStrides = std::vector<std::ptrdiff_t>;

/// "array size overflow: the product of the shape {} exceeds the maximum size {}"
inline constexpr const char* kArraySizeOverflowMessage =
    "array size overflow: the product of the shape {} exceeds the maximum size {}";

/// The message above filled with the extents joined by ", " and the maximum.
std::string FormatShapeOverflow(std::string_view message, std::span<const std::size_t> shape, std::uint64_t max);

/// The element count of a shape (1 for no axes), multiplying from the first extent on;
/// std::overflow_error with the message above once a non-zero extent overflows 64 bits.
std::size_t ShapeProduct(std::span<const std::size_t> shape);

/// A row-major array of `shape` holding fresh zero polynomials in one allocation.
/// Overflow of the shape product: std::overflow_error; a block that cannot be had: std::bad_alloc.
PolyArray NewPolyArray(std::span<const std::size_t> shape);
inline PolyArray NewPolyArray(const ArrayShape& shape) { return NewPolyArray(std::span<const std::size_t>(shape)); }

/// A row-major array over the first ShapeProduct(shape) elements of `storage` (which must hold
/// that many). No element is touched.
PolyArray MakePolyArray(PolyArrayStorage storage, std::span<const std::size_t> shape);
inline PolyArray MakePolyArray(PolyArrayStorage storage, const ArrayShape& shape) {
  return MakePolyArray(std::move(storage), std::span<const std::size_t>(shape));
}

/// A view of `base`'s elements: the element at index 0 lies `offset` elements from base.data(),
/// with its own shape and strides (in elements; extent-1 strides become 0), dynamic layout.
/// The view's handle co-owns base's block; writes through either are seen by the other.
PolyArray CreatePolyArrayView(const PolyArray& base, std::ptrdiff_t offset, std::span<const std::size_t> shape,
                              std::span<const std::ptrdiff_t> strides);
/// An alias of the whole array with its own copies of the shape and strides.
PolyArray CreatePolyArrayView(const PolyArray& base);
/// A view with the shape, strides and offset of an xtensor strided view over `base`.
template <class StridedView>
  requires requires(const StridedView& v) {
    v.data_offset();
    v.shape();
    v.strides();
  }
PolyArray CreatePolyArrayView(const PolyArray& base, const StridedView& view) {
  const ArrayShape shape(view.shape().begin(), view.shape().end());
  const ArrayStrides strides(view.strides().begin(), view.strides().end());
  return CreatePolyArrayView(base, static_cast<std::ptrdiff_t>(view.data_offset()), shape, strides);
}

/// The array of shape () whose element is a copy of p.
PolyArray PolyArrayFromPoly(const Poly& p);
/// The array of shape () into whose element p is moved.
PolyArray NewScalarPolyArray(Poly&& p);

/// A new contiguous row-major array holding a copy of every element of `source` (views
/// included) in row-major order of its shape; one axis of source.size() when `flatten`.
PolyArray CopyPolyArray(const PolyArray& source, bool flatten);

/// The owner handle of the array's block (the alias of a view co-owns its base's block).
const PolyArrayStorage& StorageOwner(const PolyArray& array) noexcept;
/// A shared pointer to one element that co-owns the array's block.
std::shared_ptr<Poly> ElementHandle(const PolyArray& array, Poly& element) noexcept;

/// Row-major strides of a shape, 0 for every extent-1 axis.
ArrayStrides RowMajorStrides(std::span<const std::size_t> shape);

/// Walks N strided blocks of one shape together in row-major order of the logical index:
/// f(offsets) with each block's element offset (in elements) at every position, stepping by
/// the strides (never unravelling flat indices). A stride of 0 repeats along its axis.
template <std::size_t N, class F>
void ForEachStridedOffsets(std::span<const std::size_t> shape, const std::array<std::span<const std::ptrdiff_t>, N>& strides,
                           F&& f) {
  const std::size_t n = shape.size();
  for (std::size_t extent : shape)
    if (extent == 0) return;
  std::array<std::ptrdiff_t, N> row{};
  if (n == 0) {
    f(row);
    return;
  }
  // The innermost axis runs as a plain loop; the outer axes advance like an odometer.
  const std::size_t inner = shape[n - 1];
  std::array<std::ptrdiff_t, N> step;
  for (std::size_t k = 0; k < N; ++k) step[k] = strides[k][n - 1];
  std::vector<std::size_t> index(n, 0);
  for (;;) {
    std::array<std::ptrdiff_t, N> at = row;
    for (std::size_t i = 0; i < inner; ++i) {
      f(at);
      for (std::size_t k = 0; k < N; ++k) at[k] += step[k];
    }
    std::size_t axis = n - 1;
    for (;;) {
      if (axis == 0) return;
      --axis;
      for (std::size_t k = 0; k < N; ++k) row[k] += strides[k][axis];
      if (++index[axis] < shape[axis]) break;
      for (std::size_t k = 0; k < N; ++k) row[k] -= static_cast<std::ptrdiff_t>(shape[axis]) * strides[k][axis];
      index[axis] = 0;
    }
  }
}

/// Walks two strided blocks of one shape together: f(a_element, b_element) at each position.
template <class A, class B, class F>
void ForEachStridedPair(A* a, std::span<const std::ptrdiff_t> a_strides, B* b, std::span<const std::ptrdiff_t> b_strides,
                        std::span<const std::size_t> shape, F&& f) {
  ForEachStridedOffsets<2>(shape, {a_strides, b_strides},
                           [&](const std::array<std::ptrdiff_t, 2>& at) { f(a[at[0]], b[at[1]]); });
}

/// Walks the elements of a strided block in row-major order of the logical index: f(element).
template <class T, class F>
void ForEachStrided(T* data, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, F&& f) {
  ForEachStridedOffsets<1>(shape, {strides}, [&](const std::array<std::ptrdiff_t, 1>& at) { f(data[at[0]]); });
}

/// f(element) for every element of the array in row-major order of its logical index.
template <class F>
void ForEachElement(const PolyArray& a, F&& f) {
  ForEachStrided(static_cast<const Poly*>(a.data()), std::span<const std::size_t>(a.shape()),
                 std::span<const std::ptrdiff_t>(a.strides()), std::forward<F>(f));
}
template <class F>
void ForEachElement(PolyArray& a, F&& f) {
  ForEachStrided(a.data(), std::span<const std::size_t>(a.shape()), std::span<const std::ptrdiff_t>(a.strides()),
                 std::forward<F>(f));
}

/// A new row-major array of a's shape whose k-th element is op(k-th element of a), row-major.
template <class Op>
PolyArray MapPolyArray(const PolyArray& a, Op&& op) {
  PolyArray result = NewPolyArray(std::span<const std::size_t>(a.shape()));
  Poly* out = result.data();
  ForEachElement(a, [&](const Poly& p) { *out++ = op(p); });
  return result;
}

/// Whether the array is contiguous in row-major order (its elements are data()[0 .. size)).
bool IsRowMajorContiguous(const PolyArray& a) noexcept;

/// Typing markers of the Python surface, without state: one axis in the type argument of a
/// polynomial array, and a number of axes that the type checker cannot know.
struct Axis {};
struct Dim {};

/// The shape of an array as written in messages: the extents joined by ", ".
std::string JoinExtents(std::span<const std::size_t> shape, std::string_view separator = ", ");

}  // namespace tessra
