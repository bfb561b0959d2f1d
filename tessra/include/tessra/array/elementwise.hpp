#pragma once
// Element-wise unary operations of polynomial arrays: integer powers, the complement 1 - x and
// the negation. Results are new contiguous row-major arrays of the operand's shape; the
// elements are processed on the calling thread (only the products inside a power may use the
// worker pool).

#include <cstdint>

#include "tessra/array/poly_array.hpp"

namespace tessra {

/// "exponent value must be greater than or equal to 0"
inline constexpr const char* kNegativeExponentMessage = "exponent value must be greater than or equal to 0";

/// Every element raised to `exponent` (tessra::Power). std::invalid_argument for a negative
/// exponent, before anything is allocated.
PolyArray PowerArray(const PolyArray& a, std::int64_t exponent);
/// The same in place: the powers are computed into a temporary block and then moved into the
/// elements, so a failure leaves the array unchanged. Arrays sharing the storage see the change.
void PowerArrayInPlace(PolyArray& a, std::int64_t exponent);
/// 1 - x for every element (no type check; results are held as term maps).
PolyArray InvertArray(const PolyArray& a);
/// -x for every element.
PolyArray NegateArray(const PolyArray& a);

}  // namespace tessra
