#pragma once
// Penalty generation: from a constraint's condition, the estimated range of its left-hand side
// and its formulation, a polynomial over the left-hand side's allocator that is zero where the
// condition holds and positive elsewhere (the relaxations: a normalised linear or quadratic
// approximation). Some formulations add an Integer or Real auxiliary variable to the allocator,
// without a lock (see Constraint::MayIssueVariable).

#include <cstddef>
#include <span>

#include "tessra/constraint/constraint.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/runtime/thread_pool.hpp"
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

/// The pieces of a pass that builds the penalties of these distinct constraints, a whole
/// constraint per task at a time: 1 up to 16,384 units of work (the summed squares of the
/// left-hand sides' term counts) or on a pool worker, else one per 16,384 units within the worker
/// budget and at most one per constraint. Penalties this small are built serially inside.
std::size_t PenaltyPassPieces(std::span<Constraint* const> constraints);

/// Runs build(i) for every index of the distinct constraints in PenaltyPassPieces pieces (each
/// object in exactly one task), then delivers the warnings the workers queued. Constraints that
/// may issue a variable must be built before, on the calling thread, in order.
template <class Build>
void RunPenaltyPass(std::span<Constraint* const> constraints, Build&& build) {
  const std::size_t pieces = PenaltyPassPieces(constraints);
  ParallelFor(0, constraints.size(), pieces, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) build(i);
  });
  // Warnings given on the workers wait in the channel's queue; deliver them within the call that
  // caused them, rather than at whatever message comes next (or never).
  if (pieces > 1) FlushPendingMessages();
}

}  // namespace tessra
