#pragma once
// Whole-array conversions over the polynomial core: the constants of an array, evaluation at
// variable values, partial evaluation and substitution, each element visited in row-major order
// of the array's logical index (a view through its own strides).

#include <optional>
#include <span>

#include <xtensor/xarray.hpp>

#include "tessra/array/poly_array.hpp"
#include "tessra/poly/substitute.hpp"
#include "tessra/variable/allocator.hpp"

namespace tessra {

/// The constant of every element (0 for the zero polynomial); tessra::BadCast at the first
/// element that is not a constant.
xt::xarray<double> ArrayConstants(const PolyArray& a);

/// EvaluatePoly of every element for the values (indexed by variable index) and the default.
/// An element over another allocator than `values_allocator` (when both are present) throws
/// std::invalid_argument (kAllocatorMismatchMessage); nothing is returned then.
xt::xarray<double> EvaluateArray(const PolyArray& a, std::span<const double> values,
                                 const VariableAllocator* values_allocator, const std::optional<double>& default_value);

/// Every element with the variables that have a (non-NaN) value replaced by it; the same
/// allocator check.
PolyArray SubstituteArrayValues(const PolyArray& a, std::span<const double> values,
                                const VariableAllocator* values_allocator);

/// Every element with the mapped variables replaced by numbers; the allocator check against the
/// mapping's allocator.
PolyArray SubstituteArray(const PolyArray& a, const detail::ParsedValueMapping& mapping);
/// Every element with the mapped variables replaced by polynomials; the same check.
PolyArray SubstituteArray(const PolyArray& a, const detail::ParsedPolyMapping& mapping);

}  // namespace tessra
