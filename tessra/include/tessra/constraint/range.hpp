#pragma once
// The estimated interval of values a polynomial takes over its variables' domains, and the
// degree table by variable type it rests on. Both are pure functions of the polynomial and its
// allocator's records; the estimate may warn once about high-order terms it cannot bound.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "tessra/poly/poly.hpp"

namespace tessra {

/// (min, max) of a left-hand side; may hold infinities, never NaN.
using ValueRange = std::pair<double, double>;

/// Highest degree (capped at 5, Degree::HighOrder) of any term holding a variable of each
/// type, indexed by VariableType; 0 where none does. O(terms); on a compressed form it stops
/// once every type present in the allocator has reached 2.
using DegreeTable = std::array<std::int32_t, 4>;
DegreeTable MaxDegreeByVariableType(const Poly& p);

/// The range of p: linear binary by one pass, binary by a beam search of width 10, Ising-only
/// by the sum of magnitudes, anything else term by term from the variable domains. No range
/// (after one warning) for terms of three or more factors outside the binary and Ising cases,
/// and none when a NaN arises.
std::optional<ValueRange> EstimateRange(const Poly& p);

/// One pass over a linear polynomial of Binary variables; none when a coefficient is not finite.
std::optional<ValueRange> EstimateLinearBinaryRange(const Poly& p);

enum class BoundDirection : std::uint8_t { Minimum, Maximum };

/// A bound of a polynomial of Binary variables by a beam search over selections of terms that
/// keeps the `width` best selection values: exact when an accepted selection exists, else still
/// a valid bound; NaN when a non-finite coefficient makes the value unknowable.
/// O(terms · width · selection size).
double EstimateBinaryBound(const Poly& p, std::size_t width, BoundDirection direction);

}  // namespace tessra
