#pragma once
// The constraint factories behind equal_to, one_hot, less_equal, greater_equal, clamp and
// domain_wall. Each builds the condition from the polynomial (copied, or moved by the by-value
// forms), estimates its range and warns when the condition can never hold on it.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/constraint_list.hpp"
#include "tessra/constraint/penalty_formulation.hpp"
#include "tessra/poly/poly.hpp"

namespace tessra {

/// f == value, formulation Default.
Constraint EqualTo(const Poly& f, double value, const std::string& label);
Constraint EqualTo(Poly&& f, double value, const std::string& label);
/// f <= value.
Constraint LessEqual(const Poly& f, double value, const std::string& label, PenaltyFormulation formulation);
Constraint LessEqual(Poly&& f, double value, const std::string& label, PenaltyFormulation formulation);
/// f >= value.
Constraint GreaterEqual(const Poly& f, double value, const std::string& label, PenaltyFormulation formulation);
Constraint GreaterEqual(Poly&& f, double value, const std::string& label, PenaltyFormulation formulation);
/// lower <= f <= upper: one bound gives LessEqual / GreaterEqual (formulation Default, so the
/// given one only applies when both bounds are given), bounds within 1e-10 EqualTo, no bound
/// std::invalid_argument "the given bounds are not valid".
Constraint Clamp(const Poly& f, std::optional<double> lower, std::optional<double> upper, const std::string& label,
                 PenaltyFormulation formulation);
Constraint Clamp(Poly&& f, std::optional<double> lower, std::optional<double> upper, const std::string& label,
                 PenaltyFormulation formulation);

/// One constraint, or one per slice, as the array forms give them back.
using ConstraintOrList = std::variant<Constraint, ConstraintList>;

/// A read-only strided sequence of polynomials in place: element j is first[j * stride].
struct StridedPolySpan {
  const Poly* first = nullptr;
  std::size_t size = 0;
  std::ptrdiff_t stride = 1;
  const Poly& operator[](std::size_t j) const noexcept { return first[static_cast<std::ptrdiff_t>(j) * stride]; }
};

/// The domain-wall constraint over x_0..x_{n-1}, all single Binary or all single Ising
/// variables: P == 0 with the range (0, n - 1) given. Ascending: the sequence may step once
/// from 0 (-1) to 1; descending, once from 1 to 0 (-1). n < 2 and other elements throw
/// std::invalid_argument; elements of another allocator than x_0's throw the allocator error.
Constraint DomainWall(const StridedPolySpan& x, const std::string& label, bool ascending);

/// The label of the k-th of several constraints made in one call: label followed by k in
/// decimal, or empty when label is empty.
std::string IndexedLabel(const std::string& label, std::size_t k);

}  // namespace tessra
