#pragma once
// Element assignment: writing a polynomial, a number or a broadcast array into the element or
// the region a parsed key names. Every refusal comes before the first write, and a value that
// shares memory with the region is read as a snapshot taken before the first write.

#include <cstddef>
#include <span>

#include "tessra/array/index.hpp"
#include "tessra/array/poly_array.hpp"

namespace tessra {

/// "setting an array element with a sequence."
inline constexpr const char* kElementSequenceMessage = "setting an array element with a sequence.";

/// Whether a value of shape `value` broadcasts into a region of shape `region` (no more axes;
/// trailing extents equal or 1).
bool IsBroadcastable(std::span<const std::size_t> value, std::span<const std::size_t> region) noexcept;

/// Sets one element to the constant v: its terms go, its allocator stays.
void SetElementConstant(Poly& element, double v);

/// The region of `array` that a slice list selects (a view sharing the array's elements).
inline PolyArray AssignmentRegion(const PolyArray& array, const SliceList& slices) {
  return IndexedView(array, slices);
}

/// Every element of the region becomes a copy of p.
void FillRegion(PolyArray& region, const Poly& p);
/// Every element of the region becomes a copy of the constant v (no allocator).
void FillRegionConstant(PolyArray& region, double v);
/// Broadcasts `value` into the region. std::invalid_argument "could not broadcast input array
/// from shape ({}) into shape ({})" when the shapes do not fit; a value overlapping the region
/// is copied first.
void AssignBroadcast(PolyArray& region, const PolyArray& value);

/// Whether two arrays' element spans in memory intersect.
bool ElementSpansOverlap(const PolyArray& a, const PolyArray& b) noexcept;

}  // namespace tessra
