#pragma once
// Evaluation of a polynomial at variable values, and the admissibility test of one value.
// A value outside its variable's domain is never an error: it draws the warning
// "Substituting variable {} with {} is out of bounds." and is used.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "tessra/poly/poly.hpp"
#include "tessra/variable/allocator.hpp"

namespace tessra {

/// Whether x is admissible for the variable of the record (Binary and Ising near their two
/// values, Integer integral within 1e-10 and within its bounds, Real within its bounds).
bool VariableValueCheck(const VariableRecord& record, double x) noexcept;

/// The value of p. A variable takes values[i] unless i is beyond the vector or the entry is
/// NaN; then the default when present; else its type default (Binary 0, Ising -1, Integer and
/// Real 0 or a bound). Inadmissible values warn once per variable and are used.
double EvaluatePoly(const Poly& p, const std::vector<double>& values, const std::optional<double>& default_value);
/// The same over a span of values.
double EvaluatePoly(const Poly& p, std::span<const double> values, const std::optional<double>& default_value);

namespace detail {

/// The variables already reported during one evaluation.
using WarnedSet = boost::unordered_flat_set<IndexType>;

/// "Substituting variable {} with {} is out of bounds." with the variable's name and value.
std::string OutOfBoundsMessage(const VariableAllocator& allocator, IndexType index, double value);
/// Reports index once per warned set through Warn (generic category).
void WarnSubstitutionOutOfBounds(WarnedSet& warned, const Poly& p, IndexType index, double value);
void WarnSubstitutionOutOfBounds(WarnedSet& warned, const VariableAllocator& allocator, IndexType index, double value);

/// The type default of a variable without value (Binary 0, Ising -1, Integer/Real 0 or a bound).
double TypeDefaultValue(const VariableRecord& record) noexcept;

/// The value of variable `index` by the value rule, checked and reported as EvaluatePoly does.
double VariableValueOrDefault(std::span<const double> values, const Poly& p,
                              const std::optional<double>& default_value, WarnedSet& warned, IndexType index);

}  // namespace detail
}  // namespace tessra
