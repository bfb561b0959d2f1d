#pragma once
// Sums of polynomial arrays: of all elements into one polynomial (through the polynomial
// builder, whose gather of term-map addends runs on the worker pool above 8,192 terms), and
// along axes into a new array (each result element summed by one task over the input's own
// strides, on the pool from 32,768 input elements). Inputs are never copied or changed; views
// are summed in row-major order of their logical index.

#include <concepts>
#include <cstdint>
#include <memory>
#include <ranges>
#include <source_location>
#include <span>
#include <type_traits>
#include <vector>

#include "tessra/array/poly_array.hpp"
#include "tessra/poly/builder.hpp"

namespace tessra {

/// "duplicate value in 'axis'"
inline constexpr const char* kDuplicateAxisMessage = "duplicate value in 'axis'";

/// A range whose elements are polynomials held by the range (not made on the fly).
template <class R>
concept PolyRange = std::ranges::input_range<R> && std::is_lvalue_reference_v<std::ranges::range_reference_t<R>> &&
                    std::is_convertible_v<std::ranges::range_reference_t<R>, const Poly&>;

/// The sum of every element of `polys`, built by one builder planned for their total term
/// count. std::invalid_argument (kAllocatorMismatchMessage) when two elements have different
/// allocators, before anything is summed.
Poly SumPolys(std::shared_ptr<VariableAllocator> allocator, const PolyArray& polys);
template <PolyRange R>
Poly SumPolys(std::shared_ptr<VariableAllocator> allocator, R&& polys,
              std::source_location location = std::source_location::current());

/// The sum of all elements; its allocator is that of the first element (row-major) that has
/// one. An empty array, or one of constants only, gives a polynomial without allocator.
Poly SumPolyArray(const PolyArray& a);

/// The sum along one axis (negative: counted from the end): a new array of the other axes.
/// A 0-dimensional array summed over axis 0 or -1 gives its copy. std::out_of_range
/// kAxisOutOfBoundsMessage (the axis as passed) outside [-n, n).
PolyArray SumAlongAxis(const PolyArray& a, std::int32_t axis);
/// The sum along several axes, normalised and sorted in place; the result keeps the other axes
/// in order (an empty list keeps all: a copy). std::out_of_range for the first axis out of
/// range (as passed), then std::invalid_argument kDuplicateAxisMessage.
PolyArray SumAlongAxes(const PolyArray& a, std::vector<std::int32_t>& axes);

namespace detail {

/// Input elements per worker of an axis sum: the pool is used from twice this many on.
inline constexpr std::size_t kAxisSumElementsPerWorker = 16384;

/// Sums `a` over the sorted, normalised axes into the row-major array `r` of the other axes
/// (its elements start empty). Result elements are split over min(budget, size(a) / 16,384,
/// size(r)) threads; one with more than 7 summands has its term map reserved first.
bool AxisSumStrided(const PolyArray& a, PolyArray& r, std::span<const std::int32_t> axes);

}  // namespace detail

// ---------------------------------------------------------------------------------------------

template <PolyRange R>
Poly SumPolys(std::shared_ptr<VariableAllocator> allocator, R&& polys, std::source_location location) {
  std::vector<const Poly*> list;
  if constexpr (std::ranges::sized_range<R>) list.reserve(std::ranges::size(polys));
  std::size_t expected = 0;
  for (const Poly& p : polys) {
    list.push_back(&p);
    expected += p.TermCount();
  }
  PolyBuilder builder(std::move(allocator), expected, location);
  builder.AddPolys(list);
  return builder.Finish();
}

}  // namespace tessra
