/*
 * Holds a polynomial together with a comparison operator and its bounds, and tests plain numbers
 * against them. The bounds are checked on construction, and MakeBoundsConditional picks the
 * operator from whichever bounds are present.
 */
#include "tessra/constraint/conditional.hpp"

#include <cmath>
#include <stdexcept>

#include "tessra/poly/tolerance.hpp"

namespace tessra {
namespace {

// Equal bounds are allowed, and a NaN bound passes because the comparison is then false.
void CheckBetween(Conditional::Operator op, double leftmost, double right) {
  if (op == Conditional::Operator::BW && leftmost > right)
    throw std::invalid_argument("invalid bounds for operator BW; leftmost must be smaller than or equal to right");
}

}  // namespace

Conditional::Conditional(const Poly& l, Operator o, double a, double b) : lhs(l), op(o), leftmost(a), right(b) {
  CheckBetween(o, a, b);
}

Conditional::Conditional(Poly&& l, Operator o, double a, double b) : op(o), leftmost(a), right(b) {
  CheckBetween(o, a, b);  // before the move, so that a refusal leaves the caller's polynomial
  lhs = std::move(l);
}

bool Conditional::IsSatisfiedBy(double x) const noexcept {
  // The tolerance widens the inclusive operators and narrows the strict ones: with right = 3, x =
  // 3 meets LE and GE but neither LT nor GT. A NaN x fails in all cases.
  switch (op) {
    case Operator::EQ: return std::abs(x - right) <= kZeroTolerance;
    case Operator::LE: return x <= right + kZeroTolerance;
    case Operator::GE: return x >= right - kZeroTolerance;
    case Operator::LT: return x < right - kZeroTolerance;
    case Operator::GT: return x > right + kZeroTolerance;
    case Operator::BW: return leftmost - kZeroTolerance <= x && x <= right + kZeroTolerance;
  }
  return false;
}

std::string_view OperatorName(Conditional::Operator op) noexcept {
  switch (op) {
    case Conditional::Operator::EQ: return "EQ";
    case Conditional::Operator::LE: return "LE";
    case Conditional::Operator::GE: return "GE";
    case Conditional::Operator::LT: return "LT";
    case Conditional::Operator::GT: return "GT";
    case Conditional::Operator::BW: return "BW";
  }
  return {};
}

Conditional MakeBoundsConditional(const Poly& lhs, std::optional<double> lower, std::optional<double> upper) {
  using Op = Conditional::Operator;
  if (!lower && !upper) throw std::invalid_argument("at least one of lower or upper must not be None");
  // The 0.0 fills leftmost, which IsSatisfiedBy reads for BW alone.
  if (!lower) return Conditional(lhs, Op::LE, 0.0, *upper);
  if (!upper) return Conditional(lhs, Op::GE, 0.0, *lower);
  // Bounds 2 and 2 become EQ 2. Bounds 5 and 3 fail the second half of this test, reach BW and are
  // refused by the constructor.
  if (*lower + kZeroTolerance >= *upper && *upper + kZeroTolerance >= *lower)
    return Conditional(lhs, Op::EQ, 0.0, *lower);
  return Conditional(lhs, Op::BW, *lower, *upper);
}

}  // namespace tessra
