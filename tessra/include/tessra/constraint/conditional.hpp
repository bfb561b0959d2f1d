#pragma once
// The condition of a constraint over a left-hand-side polynomial f: f == c, f <= c, f >= c,
// f < c, f > c, or l <= f <= u. Immutable once built; constraints share it by pointer.

#include <cstdint>
#include <optional>
#include <string>

#include "tessra/poly/poly.hpp"

namespace tessra {

struct Conditional {
  /// The operator kind; the codes and names are part of the Python surface.
  enum class Operator : std::uint8_t { EQ = 0, LE = 1, GE = 2, LT = 3, GT = 4, BW = 5 };

  Poly lhs;                   ///< the left-hand side f
  Operator op = Operator::EQ;
  double leftmost = 0.0;      ///< the lower value of BW; 0.0 for every other kind
  double right = 0.0;         ///< the right-hand value, or the upper value of BW

  Conditional() = default;
  /// Stores the four fields; BW with leftmost > right throws std::invalid_argument (a NaN
  /// bound passes, the comparison being false).
  Conditional(const Poly& lhs, Operator op, double leftmost, double right);
  Conditional(Poly&& lhs, Operator op, double leftmost, double right);

  /// Whether the value x of f meets the condition, with the tolerance 1e-10 (strict operators
  /// demand that margin). A NaN x meets nothing.
  bool IsSatisfiedBy(double x) const noexcept;
};

/// "EQ", "LE", "GE", "LT", "GT", "BW"; empty for a code outside 0..5.
std::string_view OperatorName(Conditional::Operator op) noexcept;

/// The condition of a pair of optional bounds: upper only LE, lower only GE, bounds within
/// 1e-10 of each other EQ (at the lower value), else BW. No bound: std::invalid_argument.
Conditional MakeBoundsConditional(const Poly& lhs, std::optional<double> lower, std::optional<double> upper);

}  // namespace tessra
