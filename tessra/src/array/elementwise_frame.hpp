#pragma once
// The frame shared by the element-wise operations of a polynomial array with a second operand
// (arithmetic, logical operators, comparisons): the broadcast walk, new arrays built along it,
// and the two routes of an in-place update. Private to the array units.
//
// An element policy E names the operation:
//   E::Of(l, r)             a new element l op r (r a Poly, or a number read from a view);
//   E::Into(s, r)           s op= r;
//   E::Compatible(s, r)     whether Into(s, r) passes the allocator rule;
//   E::AlwaysCompatible(r)  whether Into(s, r) passes it whatever s is.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "tessra/array/arithmetic.hpp"
#include "tessra/array/assign.hpp"
#include "tessra/array/num_array.hpp"
#include "tessra/array/poly_array.hpp"

namespace tessra::detail {

/// The element of a numeric view at an offset, as a double. Bool elements are read as bytes
/// (any non-zero byte is 1), so a malformed byte is never undefined behaviour.
template <class T>
double NumberAt(const T* data, std::ptrdiff_t at) noexcept {
  if constexpr (std::is_same_v<T, bool>) {
    return reinterpret_cast<const std::uint8_t*>(data)[at] != 0 ? 1.0 : 0.0;
  } else {
    return static_cast<double>(data[at]);
  }
}

/// The strides and the shape of an array as spans.
inline std::span<const std::ptrdiff_t> StridesOf(const PolyArray& a) noexcept {
  return std::span<const std::ptrdiff_t>(a.strides());
}
inline std::span<const std::size_t> ShapeOf(const PolyArray& a) noexcept {
  return std::span<const std::size_t>(a.shape());
}
template <class T>
std::span<const std::ptrdiff_t> StridesOf(const NumArray<T>& v) noexcept {
  return std::span<const std::ptrdiff_t>(v.strides());
}
template <class T>
std::span<const std::size_t> ShapeOf(const NumArray<T>& v) noexcept {
  return std::span<const std::size_t>(v.shape());
}

inline bool SameShape(std::span<const std::size_t> a, std::span<const std::size_t> b) noexcept {
  return std::ranges::equal(a, b);
}

/// Whether += / -= of the two may proceed: an allocator is missing on a side, or both agree.
inline bool AdditiveCompatible(const Poly& s, const Poly& r) noexcept {
  return !s.Allocator() || !r.Allocator() || s.Allocator() == r.Allocator();
}

/// Whether s *= r may proceed: a zero or constant side scales, otherwise the allocators agree.
inline bool MultiplicativeCompatible(const Poly& s, const Poly& r) noexcept {
  return r.IsZeroOrConstant() || s.IsZeroOrConstant() || s.Allocator() == r.Allocator();
}

[[noreturn]] inline void ThrowAllocatorMismatch() { throw std::invalid_argument(kAllocatorMismatchMessage); }

/// The broadcast of two operands: the result shape (refused with xt::broadcast_error before
/// anything else happens) and the strides that read each operand at the result's positions.
struct BroadcastWalk {
  ArrayShape shape;
  ArrayStrides left;
  ArrayStrides right;

  BroadcastWalk(std::span<const std::size_t> sa, std::span<const std::ptrdiff_t> ta, std::span<const std::size_t> sb,
                std::span<const std::ptrdiff_t> tb)
      : shape(BroadcastPair(sa, sb)), left(BroadcastReadStrides(sa, ta, shape)), right(BroadcastReadStrides(sb, tb, shape)) {}

  /// visit(i, j) at every position in row-major order, i and j the operands' element offsets.
  template <class Visit>
  void Run(Visit&& visit) const {
    ForEachStridedOffsets<2>(std::span<const std::size_t>(shape), {left, right},
                             [&](const std::array<std::ptrdiff_t, 2>& at) { visit(at[0], at[1]); });
  }
};

/// A new row-major array of the broadcast shape of two operands, each element make(i, j) with i
/// and j the operands' element offsets at that position. The shapes are combined (and refused)
/// before anything is allocated.
template <class Make>
PolyArray BroadcastEach(std::span<const std::size_t> sa, std::span<const std::ptrdiff_t> ta,
                        std::span<const std::size_t> sb, std::span<const std::ptrdiff_t> tb, Make&& make) {
  const BroadcastWalk walk(sa, ta, sb, tb);
  PolyArray result = NewPolyArray(walk.shape);
  Poly* out = result.data();
  walk.Run([&](std::ptrdiff_t i, std::ptrdiff_t j) { *out++ = make(i, j); });
  return result;
}

/// a[i] op b[j] over the broadcast of two arrays.
template <class E>
PolyArray ArrayWithArray(const PolyArray& a, const PolyArray& b) {
  const Poly* pa = a.data();
  const Poly* pb = b.data();
  return BroadcastEach(ShapeOf(a), StridesOf(a), ShapeOf(b), StridesOf(b),
                       [&](std::ptrdiff_t i, std::ptrdiff_t j) { return E::Of(pa[i], pb[j]); });
}

/// a[i] op v[j] over the broadcast of an array and a numeric view (elements as doubles).
template <class E, class T>
PolyArray ArrayWithNumbers(const PolyArray& a, const NumArray<T>& v) {
  const Poly* pa = a.data();
  const T* pv = v.data();
  return BroadcastEach(ShapeOf(a), StridesOf(a), ShapeOf(v), StridesOf(v),
                       [&](std::ptrdiff_t i, std::ptrdiff_t j) { return E::Of(pa[i], NumberAt(pv, j)); });
}

// ---- in place ------------------------------------------------------------------------------------

/// The broadcast shape of self and an operand, refused unless it holds as many elements as self
/// (self's storage cannot grow or shrink). Checked before any result is computed.
inline ArrayShape InPlaceShape(const PolyArray& self, std::span<const std::size_t> operand) {
  ArrayShape shape = BroadcastPair(ShapeOf(self), operand);
  if (ShapeProduct(shape) != self.size()) throw std::runtime_error(kNotResizeableMessage);
  return shape;
}

/// Gives self the broadcast shape (same element count, so only leading extent-1 axes are added,
/// or no element exists): existing axes keep their strides, added axes get stride 0.
inline void TakeShape(PolyArray& self, std::span<const std::size_t> shape) {
  if (SameShape(ShapeOf(self), shape)) return;
  ArrayStrides strides(shape.size(), 0);
  const std::size_t lead = shape.size() - self.dimension();
  for (std::size_t i = 0; i < self.dimension(); ++i) strides[lead + i] = self.strides()[i];
  self = CreatePolyArrayView(self, 0, shape, strides);
}

/// Moves finished results (row-major, of the broadcast shape) into self's elements.
inline void CommitResults(PolyArray& self, PolyArray&& results) {
  TakeShape(self, ShapeOf(results));
  Poly* from = results.data();
  ForEachElement(self, [&](Poly& e) { e = std::move(*from++); });
}

/// Whether b reads, at every position, either self's own element there or no element of self:
/// then an element-by-element update sees b as it was.
inline bool ReadsUnchangedInPlace(const PolyArray& self, const PolyArray& b) {
  if (self.data() == b.data() && std::ranges::equal(self.strides(), b.strides())) return true;
  return !ElementSpansOverlap(self, b);
}

/// self op= p for every element; p may be an element of self, so it is copied first, and the
/// allocator rule is checked for every element before the first one changes.
template <class E>
void InPlaceWithPoly(PolyArray& self, const Poly& p) {
  if (self.size() == 0) return;
  const Poly r = p;
  if (!E::AlwaysCompatible(r))
    ForEachElement(std::as_const(self), [&](const Poly& s) {
      if (!E::Compatible(s, r)) ThrowAllocatorMismatch();
    });
  ForEachElement(self, [&](Poly& s) { E::Into(s, r); });
}

/// self op= v: element by element when v has self's shape, else through a temporary.
template <class E, class T>
void InPlaceWithNumbers(PolyArray& self, const NumArray<T>& v) {
  const std::span<const std::size_t> shape = ShapeOf(v);
  if (SameShape(ShapeOf(self), shape)) {
    Poly* ps = self.data();
    const T* pv = v.data();
    ForEachStridedOffsets<2>(shape, {StridesOf(self), StridesOf(v)}, [&](const std::array<std::ptrdiff_t, 2>& at) {
      E::Into(ps[at[0]], NumberAt(pv, at[1]));
    });
    return;
  }
  InPlaceShape(self, shape);
  CommitResults(self, ArrayWithNumbers<E>(self, v));
}

/// self op= b: element by element when b has self's shape and cannot change under the walk
/// (allocators checked first), else every result is computed before self changes.
template <class E>
void InPlaceWithArray(PolyArray& self, const PolyArray& b) {
  if (SameShape(ShapeOf(self), ShapeOf(b)) && ReadsUnchangedInPlace(self, b)) {
    const std::span<const std::size_t> shape = ShapeOf(self);
    if (self.data() != b.data())
      ForEachStridedPair(static_cast<const Poly*>(self.data()), StridesOf(self), b.data(), StridesOf(b), shape,
                         [](const Poly& s, const Poly& r) {
                           if (!E::Compatible(s, r)) ThrowAllocatorMismatch();
                         });
    ForEachStridedPair(self.data(), StridesOf(self), b.data(), StridesOf(b), shape,
                       [](Poly& s, const Poly& r) { E::Into(s, r); });
    return;
  }
  InPlaceShape(self, ShapeOf(b));
  CommitResults(self, ArrayWithArray<E>(self, b));
}

}  // namespace tessra::detail
