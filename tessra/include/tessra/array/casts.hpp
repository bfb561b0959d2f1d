#pragma once
// Scalar casts of polynomial arrays: an array of exactly one element holding a constant stands
// in for a number or a truth value. TryToBool is the constant-0-or-1 test that the bool casts
// of polynomials and arrays share.

#include <optional>

#include "tessra/array/poly_array.hpp"

namespace tessra {

/// "only size-1 arrays with constants can be converted to Python scalars"
inline constexpr const char* kScalarCastMessage = "only size-1 arrays with constants can be converted to Python scalars";
/// "only size-1 arrays with constants of 0 or 1 can be converted to bool"
inline constexpr const char* kBoolCastMessage = "only size-1 arrays with constants of 0 or 1 can be converted to bool";

/// Whether p is the constant 0 (no terms) or the constant 1 within 1e-10.
bool TryToBool(const Poly& p);

/// The array's one element (for a view, the viewed one), or null unless the array holds
/// exactly one element (no axes, or every extent 1).
const Poly* SingleElement(const PolyArray& a) noexcept;

/// The constant value of the one element, or nothing (not one element, or not a constant).
std::optional<double> ArrayConstant(const PolyArray& a);
/// The truth value of the one element, or nothing (not one element, or not 0 or 1).
std::optional<bool> ArrayTruth(const PolyArray& a);

}  // namespace tessra
