#pragma once
// Tolerance comparisons shared by the constraint units.

#include "tessra/poly/tolerance.hpp"

namespace tessra::detail {

/// a and b differ by at most 1e-10 (false when either is NaN).
constexpr bool WithinTolerance(double a, double b) noexcept {
  return a <= b + kZeroTolerance && b <= a + kZeroTolerance;
}

}  // namespace tessra::detail
