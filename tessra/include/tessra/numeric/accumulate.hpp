#pragma once
// Term-by-term accumulation into a PolyBuilder: the product of two polynomials, lists of terms,
// and the size hints the products and einsum give their builders.

#include <cstdint>
#include <memory>
#include <span>

#include "tessra/poly/builder.hpp"
#include "tessra/poly/poly.hpp"

namespace tessra {

/// Adds every product of a term of a with a term of b (a's terms outer) to the builder by its
/// single-term rule; powers fold by variable type. Either operand may be in the compressed form
/// and stays in it. Neither zero tests nor allocator checks: a and b belong to the builder's
/// allocator or have no variables. O(terms(a) · terms(b)).
void AccumulateProduct(PolyBuilder& builder, const Poly& a, const Poly& b);

/// Adds every term of p with its coefficient multiplied by x (no zero test of x here).
void AccumulateScaled(PolyBuilder& builder, const Poly& p, double x);

/// Adds a list of terms by the builder's single-term rule: the whole list into the current
/// buffer (started when the builder is buffered), else term by term into the result.
void AddTermList(PolyBuilder& builder, std::span<const Poly::Term> terms,
                 const std::shared_ptr<VariableAllocator>& list_allocator);

/// The most terms a size hint ever asks a builder to reserve up front (16 MiB of staged terms,
/// with up to 16 builders alive at once); larger results grow their storage as terms arrive.
/// Far above every threshold the builder plans by, so the cap changes no plan.
inline constexpr std::uint64_t kMaxTermHint = std::uint64_t{1} << 20;
/// The most staged keys a buffer reserves from a bound on its positions (4 GiB of address space).
inline constexpr std::uint64_t kMaxStagingHint = std::uint64_t{1} << 28;

/// The number of distinct monomials of degree at most two over n variables, saturating.
std::uint64_t QuadraticTermCapacity(std::uint64_t n) noexcept;

/// A hint no larger than what a result can hold: at most kMaxTermHint, and at most the
/// quadratic capacity of the allocator's variables when the result is known to have degree
/// at most two (a result without allocator holds at most the constant).
std::uint64_t CapTermHint(std::uint64_t hint, const std::shared_ptr<VariableAllocator>& allocator,
                          bool degree_at_most_two) noexcept;

/// a · b, or the largest 64-bit value when that overflows.
constexpr std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? ~std::uint64_t{0} : r;
}
/// a + b, or the largest 64-bit value when that overflows.
constexpr std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? ~std::uint64_t{0} : r;
}

}  // namespace tessra
