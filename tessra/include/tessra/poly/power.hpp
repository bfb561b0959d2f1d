#pragma once
// Integer powers and the square of a polynomial.

#include <cstddef>

#include "tessra/poly/builder.hpp"
#include "tessra/poly/poly.hpp"

namespace tessra {

/// p^n: 0 gives the constant 1 without allocator, 1 a copy, 2 Square(p), n >= 3 repeated
/// in-place products (no repeated squaring).
Poly Power(const Poly& p, std::size_t n);

/// p·p from each unordered pair of terms once (off-diagonal coefficients doubled); the pairs
/// are split over the pool in chunks of nearly equal pair counts above 4,096 pairs.
Poly Square(const Poly& p);

namespace detail {

/// Adds the pairs (i, j), i <= j, of rows [first, last) of the term list to the target: a
/// PolyBuilder (by its single-term rule) or a PolyBuilder::Buffer. p lends its allocator.
template <class Target>
void SquareRows(Target& target, const Poly::Term* terms, std::size_t n, const Poly& p, std::size_t first,
                std::size_t last);

extern template void SquareRows<PolyBuilder>(PolyBuilder&, const Poly::Term*, std::size_t, const Poly&,
                                             std::size_t, std::size_t);
extern template void SquareRows<PolyBuilder::Buffer>(PolyBuilder::Buffer&, const Poly::Term*, std::size_t,
                                                     const Poly&, std::size_t, std::size_t);

}  // namespace detail
}  // namespace tessra
