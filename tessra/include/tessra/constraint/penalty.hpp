#pragma once
// Penalty generation: from a constraint's condition, the estimated range of its left-hand side
// and its formulation, a polynomial over the left-hand side's allocator that is zero where the
// condition holds and positive elsewhere (the relaxations: a normalised linear or quadratic
// approximation). Some formulations add an Integer or Real auxiliary variable to the allocator,
// without a lock (see Constraint::MayIssueVariable).

#include "tessra/constraint/constraint.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/variable/variable_type.hpp"

namespace tessra {

/// The rules for a known range (trivial conditions give the zero penalty); hands over to
/// GeneratePenaltyUnknownRange when the range is absent.
Poly GeneratePenalty(const Constraint& constraint);
/// The rules for an absent range: (f - c)^2 for ==; for inequalities std::runtime_error under
/// Default, IntegerVariable and RealVariable, else a warned relaxation.
Poly GeneratePenaltyUnknownRange(const Constraint& constraint);

/// Whether every coefficient, the constant included, lies within 1e-10 of a whole number.
/// Stops at the first that does not.
bool HasIntegerCoefficients(const Poly& p) noexcept;
/// Whether no term has two or more variable factors (a power counts with its multiplicity).
bool IsAtMostLinear(const Poly& p) noexcept;
/// Adds one variable of the type with bounds [lo, hi] (infinite ends: no bound) to f's
/// allocator and returns 1.0 times it.
Poly NewAuxiliaryVariable(const Poly& f, VariableType type, double lo, double hi);

}  // namespace tessra
