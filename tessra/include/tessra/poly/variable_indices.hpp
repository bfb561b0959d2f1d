#pragma once
// The distinct variables that occur in a polynomial.

#include <vector>

#include "tessra/poly/poly.hpp"

namespace tessra {

/// Each variable of p once, in order of first occurrence in term order. A polynomial without
/// variables gives an empty list and never touches the allocator. O(index occurrences).
std::vector<IndexType> VariableIndices(const Poly& p);

}  // namespace tessra
