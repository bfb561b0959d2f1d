#pragma once
// Questions about a polynomial that the Python surface asks: its variables and its degree class.

#include <vector>

#include "tessra/poly/poly.hpp"

namespace tessra {

/// Each variable of p once, in order of first occurrence in term order. A polynomial without
/// variables gives an empty list and never touches the allocator. O(index occurrences).
std::vector<IndexType> VariableIndices(const Poly& p);

/// No term of degree above 1 (a compressed form: it has only the row of the linear terms).
bool IsLinear(const Poly& p) noexcept;
/// No term of degree above 2 (always true for a compressed form).
bool IsQuadratic(const Poly& p) noexcept;

}  // namespace tessra
