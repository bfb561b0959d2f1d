#pragma once
// Views that permute the axes of a polynomial array: the same elements, the same first element,
// the shape and strides reordered. Each costs O(ndim); no element is visited. A view co-owns the
// storage of the array it was taken from, so writes through either are seen by the other.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tessra/array/poly_array.hpp"

namespace tessra {

/// "axis {} is out of bounds for self of dimension {}"
inline constexpr const char* kTransposeAxisMessage = "axis {} is out of bounds for self of dimension {}";
/// "Wrong permutation"
inline constexpr const char* kWrongPermutationMessage = "Wrong permutation";
/// "axis1: axis {} is out of bounds for array of dimension {}"
inline constexpr const char* kAxis1OutOfBoundsMessage = "axis1: axis {} is out of bounds for array of dimension {}";
/// "axis2: axis {} is out of bounds for array of dimension {}"
inline constexpr const char* kAxis2OutOfBoundsMessage = "axis2: axis {} is out of bounds for array of dimension {}";

/// The view whose axis k is axis perm[k] of `a` (perm a permutation of 0 .. ndim - 1).
PolyArray PermuteAxes(const PolyArray& a, std::span<const std::size_t> perm);
/// The view with the axes in reverse order (`T`, transpose()).
PolyArray TransposePolyArray(const PolyArray& a);
/// The view with the axes in the order given (negative axes count from the end).
/// std::invalid_argument kTransposeAxisMessage for the first axis out of range (as passed),
/// then kWrongPermutationMessage for a wrong count or a repeated axis.
PolyArray TransposePolyArray(const PolyArray& a, std::span<const std::int64_t> axes);
/// The view with two axes exchanged. std::invalid_argument kAxis1OutOfBoundsMessage, then
/// kAxis2OutOfBoundsMessage, each with the axis as passed.
PolyArray SwapAxesPolyArray(const PolyArray& a, std::int64_t axis1, std::int64_t axis2);

}  // namespace tessra
