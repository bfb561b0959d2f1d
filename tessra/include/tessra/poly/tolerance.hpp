#pragma once
// The one zero test of the polynomial core and the tolerance constants of the value checks.

namespace tessra {

/// Magnitudes up to and including this count as zero.
inline constexpr double kZeroTolerance = 1e-10;
/// 1 + 1e-10 and -1 + 1e-10, written out so that no rounding of a run-time sum enters.
inline constexpr double kOnePlusTolerance = 1.0000000001;
inline constexpr double kMinusOnePlusTolerance = -0.9999999999;

/// v counts as zero when v <= 1e-10 and v + 1e-10 >= 0 (inclusive); a NaN never does.
constexpr bool CountsAsZero(double v) noexcept { return v <= kZeroTolerance && v + kZeroTolerance >= 0; }

}  // namespace tessra
