#pragma once
// Evaluation of a polynomial at variable values, and the admissibility test of one value.
// A value outside its variable's domain is never an error: it draws the warning
// "Substituting variable {} with {} is out of bounds." and is used.

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "tessra/poly/poly.hpp"
#include "tessra/poly/tolerance.hpp"
#include "tessra/variable/allocator.hpp"

namespace tessra {

/// Whether x is admissible for the variable of the record (Binary and Ising near their two
/// values, Integer integral within 1e-10 and within its bounds, Real within its bounds).
inline bool VariableValueCheck(const VariableRecord& record, double x) noexcept;

/// The value of p. A variable takes values[i] unless i is beyond the vector or the entry is
/// NaN; then the default when present; else its type default (Binary 0, Ising -1, Integer and
/// Real 0 or a bound). Inadmissible values warn once per variable and are used.
double EvaluatePoly(const Poly& p, const std::vector<double>& values, const std::optional<double>& default_value);
/// The same over a span of values.
double EvaluatePoly(const Poly& p, std::span<const double> values, const std::optional<double>& default_value);
/// EvaluatePoly without the warnings: the same value; `would_warn` is set where EvaluatePoly
/// would warn (and left as it is otherwise). Safe on any thread.
double EvaluatePolyUnwarned(const Poly& p, std::span<const double> values, const std::optional<double>& default_value,
                            bool& would_warn);

/// The number of value sets EvaluatePolyBlock evaluates at once.
inline constexpr std::size_t kEvaluationBlock = 8;
/// The values of p at kEvaluationBlock value sets in one pass over its terms. `table` holds,
/// for every variable index i of p, the values of the sets at [i * kEvaluationBlock, (i + 1) *
/// kEvaluationBlock), already chosen by the value rule (nothing is defaulted or checked here).
/// Each set's value goes through the operations of EvaluatePoly in the same order, so it is
/// the same to the bit. O(terms x sets), each term read once.
void EvaluatePolyBlock(const Poly& p, std::span<const double> table, std::span<double, kEvaluationBlock> out);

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

/// The value of variable `index` by the value rule (values[index] unless beyond the vector or
/// NaN, then the default, then the type default), unchecked.
double ValueByRule(std::span<const double> values, const VariableRecord& record,
                   const std::optional<double>& default_value, IndexType index) noexcept;
/// The value of variable `index` by the value rule, checked and reported as EvaluatePoly does.
double VariableValueOrDefault(std::span<const double> values, const Poly& p,
                              const std::optional<double>& default_value, WarnedSet& warned, IndexType index);

}  // namespace detail

// ---------------------------------------------------------------------------------------------

inline bool VariableValueCheck(const VariableRecord& record, double x) noexcept {
  switch (record.type) {
    case VariableType::Binary:
      return (x <= kZeroTolerance && x + kZeroTolerance >= 0) || (x + kZeroTolerance >= 1 && x <= kOnePlusTolerance);
    case VariableType::Ising:
      return (x <= kMinusOnePlusTolerance && x + kZeroTolerance >= -1) ||
             (x + kZeroTolerance >= 1 && x <= kOnePlusTolerance);
    case VariableType::Integer: {
      const double f = std::floor(x);
      const bool integral = x <= f + kZeroTolerance || x + kZeroTolerance >= f + 1;
      return integral && (!record.lower || x >= *record.lower) && (!record.upper || x <= *record.upper);
    }
    case VariableType::Real:
      return (!record.lower || x + kZeroTolerance >= *record.lower) && (!record.upper || x <= *record.upper + kZeroTolerance);
  }
  return false;
}

}  // namespace tessra
