/*
 * Turns a constraint into a polynomial to be minimised so that the condition is favoured.
 * GeneratePenalty narrows the known range [m, M] of the left-hand side f to a target interval [lo,
 * hi], then picks a shape that suits the target and the formulation: f measured from one end, a
 * square, a product of two factors, or a squared gap to a new variable. Without a range, or when a
 * relaxation meets an infinite target, it hands over to GeneratePenaltyUnknownRange. Conditions
 * that the range already settles, met or impossible, both give an empty polynomial.
 */
#include "tessra/constraint/penalty.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "near.hpp"
#include "tessra/constraint/format.hpp"
#include "tessra/poly/power.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {
namespace {

using Op = Conditional::Operator;
using F = PenaltyFormulation;
using detail::WithinTolerance;

// f - a and a - f for a number a.
Poly Minus(const Poly& f, double a) {
  Poly r = f;
  r += -a;
  return r;
}
Poly MinusFrom(double a, const Poly& f) {
  Poly r = -f;
  r += a;
  return r;
}

// (f - v)^2 for a fresh auxiliary variable v over [lo, hi].
Poly SquaredGapToAuxiliary(const Poly& f, VariableType type, double lo, double hi) {
  // f itself stays unchanged, but its allocator gains a variable on each call, so building the
  // same penalty twice leaves two auxiliary variables behind.
  Poly gap = f;
  gap -= NewAuxiliaryVariable(f, type, lo, hi);
  return Square(gap);
}

// True both when the whole of [m, M] meets the condition and when none of it does. With [0, 5], LE
// is trivial for c = 5 (met everywhere) and c = -1 (met nowhere), but not for c = 0, which still
// allows f = 0. LT with c = 0 is trivial, because the bound itself is excluded.
bool IsTrivial(const Conditional& k, double m, double M) noexcept {
  const double c = k.right;
  switch (k.op) {
    case Op::EQ: return c < m || c > M || (WithinTolerance(c, m) && WithinTolerance(c, M));
    case Op::LE: return c >= M || c < m;
    case Op::GE: return c <= m || c > M;
    case Op::LT: return c > M || c <= m;
    case Op::GT: return c < m || c >= M;
    case Op::BW: return (k.leftmost <= m && k.right >= M) || k.leftmost > M || k.right < m;
  }
  return false;
}

// Rounds the target to whole numbers; the strict operators exclude their bound. Adding 0.0
// turns the -0 that ceil gives just below zero into 0, so a variable bounded by it shows 0.
void RoundTarget(const Conditional& k, double& lo, double& hi) noexcept {
  lo = std::ceil(lo - kZeroTolerance) + 0.0;
  hi = std::floor(hi + kZeroTolerance) + 0.0;
  // Worked out from k.right again, because the strict bound arrives shifted by just one tolerance,
  // which the rounding above takes back. For f < 3 the floor gives 3, while this gives ceil(3 -
  // 1e-10) - 1 = 2; f < 2.5 gives 2 as well.
  if (k.op == Op::LT) hi = std::ceil(k.right - kZeroTolerance) - 1;
  if (k.op == Op::GT) lo = std::floor(k.right + kZeroTolerance) + 1;
}

}  // namespace

bool HasIntegerCoefficients(const Poly& p) noexcept {
  for (const auto& [key, a] : p) {
    const double f = std::floor(a);
    // Close to the whole number below or above is enough. The negated form makes NaN, for which
    // both comparisons are false, count as not whole.
    if (!(a <= f + kZeroTolerance || f + 1 <= a + kZeroTolerance)) return false;
  }
  return true;
}

bool IsAtMostLinear(const Poly& p) noexcept {
  // Linear terms share the sentinel row, so a second row means a product of variables.
  if (p.IsSparse()) return p.SparseForm()->RowCount() == 1;
  for (const auto& [key, c] : p.TermMap())
    if (key.size() >= 2) return false;
  return true;
}

Poly NewAuxiliaryVariable(const Poly& f, VariableType type, double lo, double hi) {
  const auto& alloc = f.Allocator();
  if (!alloc) throw std::invalid_argument("an auxiliary variable needs a left-hand side with variables");
  // Issued by f's own allocator, so that the new variable can be combined with f in one
  // polynomial.
  const IndexType id = alloc->AddVariable(type, lo, hi);
  return Poly(alloc, Symbols(id));
}

namespace {
// A unit (one product of two left-hand-side terms into a penalty) costs tens of nanoseconds: a
// piece of fewer units than this costs more to hand to a worker than it saves.
constexpr std::uint64_t kPenaltyUnitsPerPiece = 16384;
}  // namespace

std::size_t PenaltyPassPieces(std::span<Constraint* const> constraints) {
  std::uint64_t work = 0;
  for (const Constraint* c : constraints) {
    const std::uint64_t t = c->Condition().lhs.TermCount();
    // Squaring t terms takes t * t products: 200 terms count as 40000 units.
    work += t * t;
  }
  // A constraint is the smallest share of work, hence the cap; an empty span still gives one
  // piece.
  return std::max<std::size_t>(1, std::min(PoolPieces(work, kPenaltyUnitsPerPiece), constraints.size()));
}

Poly GeneratePenalty(const Constraint& constraint) {
  if (!constraint.LeftMinMax()) return GeneratePenaltyUnknownRange(constraint);
  const Conditional& k = constraint.Condition();
  const Poly& f = k.lhs;
  const F form = constraint.Formulation();
  auto [m, M] = *constraint.LeftMinMax();
  const double c = k.right;

  // Tested before the NaN check: a NaN end makes its own comparisons false, so a case settled by
  // the other end still returns here.
  if (IsTrivial(k, m, M)) return Poly();
  if (std::isnan(m) || std::isnan(M)) throw std::invalid_argument("NaN cannot be set to left_min_max");

  double lo = 0, hi = 0;
  switch (k.op) {
    case Op::EQ: lo = hi = c; break;
    case Op::LE: lo = m, hi = c; break;
    case Op::GE: lo = c, hi = M; break;
    case Op::LT: lo = m, hi = c - kZeroTolerance; break;
    case Op::GT: lo = c + kZeroTolerance, hi = M; break;
    case Op::BW: lo = std::max(m, k.leftmost), hi = std::min(M, k.right); break;
  }

  bool integer_valued = false;
  if (form == F::Default || form == F::IntegerVariable) {
    if (HasIntegerCoefficients(f) && MaxDegreeByVariableType(f)[static_cast<std::size_t>(VariableType::Real)] == 0) {
      RoundTarget(k, lo, hi);
      // The range is rounded along with the target, so that comparing lo with m and hi with M
      // below still works. For f == 2.5 the target becomes lo = 3, hi = 2, which is the infeasible
      // case.
      m = std::ceil(m - kZeroTolerance);
      M = std::floor(M + kZeroTolerance);
      if (lo > hi + kZeroTolerance) {
        Warn(Format("infeasible constraint {}: The LHS always takes an integer value, but the constraint requires to "
                    "take a non-integer value. The penalty function will be 0",
                    fmt::format("{}", k)));
        return Poly();
      }
      integer_valued = true;
    } else if (form == F::IntegerVariable) {
      RoundTarget(k, lo, hi);
      if (lo > hi + kZeroTolerance) {
        Warn("the range of the value which LHS of the constraint can take is not large enough and cannot handled by "
             "`PenaltyFormulation.IntegerVariable. The penalty will be 0");
        return Poly();
      }
    }
  }

  // The target is a single value. At an end of the range f cannot pass it, so a linear penalty
  // will do: over [0, 3], f == 0 gives f and f == 3 gives 3 - f. Inside the range both sides must
  // cost, so f == 1 gives (f - 1)^2. Returning here also keeps hi - lo from being zero in the
  // divisions below.
  if (WithinTolerance(lo, hi)) {
    if (WithinTolerance(lo, m)) return Minus(f, m);
    if (WithinTolerance(hi, M)) return MinusFrom(M, f);
    return Square(Minus(f, lo));
  }

  if (IsRelaxation(form)) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return GeneratePenaltyUnknownRange(constraint);
    if (form == F::LinearRelaxation || (form == F::Relaxation && !IsAtMostLinear(f))) {
      // The slope is scaled to give 0 at the range's end and 1 at the target's other end. For f <=
      // 4 over [0, 10] this is f / 4: allowed values cost up to 1 and f = 10 costs 2.5.
      if (WithinTolerance(lo, m)) {
        Poly r = Minus(f, lo);
        r /= hi - lo;
        return r;
      }
      if (WithinTolerance(hi, M)) {
        Poly r = MinusFrom(hi, f);
        r /= hi - lo;
        return r;
      }
    }
    if (form == F::LinearRelaxation)
      Warn("the linear relaxation method cannot be used in the penalty creation. The quadratic relaxation method "
           "will be used instead");
    // The square of the distance from the centre in half widths: 0 in the middle, 1 at both ends.
    // For [2, 6] it is (f - 4)^2 / 4, so f = 8 costs 4. Halving before adding keeps the sum of two
    // huge ends from overflowing.
    Poly r = Square(Minus(f, 0.5 * lo + 0.5 * hi));
    r /= ((hi - lo) * (hi - lo)) * 0.25;
    return r;
  }

  if (form == F::IntegerVariable && !integer_valued)
    Warn("Inequality constraints for real coefficients polynomials or for real value may not be accurately "
         "represented by integer. Relaxation methods or real value encoding may be useful.");
  if (integer_valued || form == F::IntegerVariable) {
    // Two neighbouring whole numbers need no auxiliary variable. For lo = 2 and hi = 3 the product
    // is 0 at both, and the factor 0.5 makes one step outside cost 1: f = 1 gives (-1)(-2) / 2. A
    // whole-number f cannot fall between the roots, where the product is negative.
    if (WithinTolerance(hi - lo, 1.0)) {
      Poly r = Minus(f, lo);
      r *= Minus(f, hi);
      r *= 0.5;
      return r;
    }
    return SquaredGapToAuxiliary(f, VariableType::Integer, lo, hi);
  }
  return SquaredGapToAuxiliary(f, VariableType::Real, lo, hi);
}

Poly GeneratePenaltyUnknownRange(const Constraint& constraint) {
  const Conditional& k = constraint.Condition();
  const Poly& f = k.lhs;
  // Equality needs no range, so it is served for every formulation and without the warning below.
  if (k.op == Op::EQ) return Square(Minus(f, k.right));
  const F form = constraint.Formulation();
  if (form == F::Default || form == F::IntegerVariable || form == F::RealVariable)
    throw std::runtime_error(
        "failed to generate penalty: cannot estimate the range of possible values for the LHS of the condition");
  Warn("penalty function will be generated using relaxation method, but the penalty function will probably be "
       "inaccurate");
  switch (k.op) {
    case Op::LE:
    // Without a range there is no zero point or scale, so f itself is the penalty: it favours
    // small values but does not vanish where the condition holds.
    case Op::LT: return f;
    case Op::GE:
    case Op::GT: return -f;
    default: {
      Poly shifted = f;
      shifted += (k.right + k.leftmost) * -0.5;
      return Square(shifted);
    }
  }
}

}  // namespace tessra
