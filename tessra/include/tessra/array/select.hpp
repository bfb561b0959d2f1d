#pragma once
// Selection from polynomial arrays by integer positions: `take` along one axis or over the
// row-major order of the whole array (always copies), and the positions of the elements that
// are not the zero polynomial (`nonzero`). Views are read through their own strides, in their
// own logical order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "tessra/array/poly_array.hpp"

namespace tessra {

/// "index {} is out of bounds for axis {} with size {}"
inline constexpr const char* kTakeIndexMessage = "index {} is out of bounds for axis {} with size {}";

/// The element at row-major position `position` (below size()) of the array's logical order,
/// reached through its strides. O(ndim).
const Poly& RowMajorElement(const PolyArray& a, std::size_t position) noexcept;

/// A copy of the element at row-major position `index` (negative: counted from the end).
/// std::out_of_range kTakeIndexMessage (axis 0, the element count) outside [-size, size).
Poly TakeFlat(const PolyArray& a, std::int64_t index);
/// A one-dimensional array of copies of the elements at the row-major positions given, in that
/// order; every position is checked, in order, before anything is allocated.
PolyArray TakeFlat(const PolyArray& a, std::span<const std::int64_t> indices);

/// Copies of the slice `index` along `axis` (both counted from the end when negative): the axis
/// is removed; along the only axis of a one-dimensional array the result is one polynomial.
/// std::invalid_argument for the axis, then std::out_of_range kTakeIndexMessage (the index as
/// passed, the normalised axis, its extent).
std::variant<Poly, PolyArray> TakeAlongAxis(const PolyArray& a, std::int64_t index, std::int64_t axis);
/// Copies of the slices given along `axis`, which keeps the length of the list; the same checks,
/// the indices in list order.
PolyArray TakeAlongAxis(const PolyArray& a, std::span<const std::int64_t> indices, std::int64_t axis);

/// For every axis (one for a 0-dimensional array), the index along it of every element that
/// has terms, in row-major order of the elements. One pass, no element copied.
std::vector<std::vector<std::uint64_t>> NonzeroIndices(const PolyArray& a);

}  // namespace tessra
