#pragma once
// Helpers shared by the polynomial conversions: the partition of a term's indices by variable
// type, key normalisation, and the expansion of a term whose factors are replaced by
// polynomials.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "tessra/poly/builder.hpp"
#include "tessra/poly/conversion_mapping.hpp"
#include "tessra/poly/poly.hpp"

namespace tessra::detail {

using SmallIndexList = boost::container::small_vector<IndexType, 8>;

/// Moves the indices of which `is_factor` holds to the back by the two-sided exchange (scan
/// from the front for a factor, from the back for a non-factor, swap, until the scans meet);
/// returns the number of non-factor indices in front. The factor order that results is the
/// order in which the expansions take the factors.
template <class IsFactor>
std::size_t PartitionFactors(SmallIndexList& list, IsFactor is_factor) {
  std::ptrdiff_t i = 0, j = static_cast<std::ptrdiff_t>(list.size()) - 1;
  while (true) {
    while (i <= j && !is_factor(list[static_cast<std::size_t>(i)])) ++i;
    while (j >= i && is_factor(list[static_cast<std::size_t>(j)])) --j;
    if (i >= j) break;
    std::swap(list[static_cast<std::size_t>(i)], list[static_cast<std::size_t>(j)]);
    ++i;
    --j;
  }
  return static_cast<std::size_t>(i);
}

/// The key of the indices, sorted and with powers folded by the variable types (Binary x·x = x,
/// Ising s·s = 1, Integer and Real keep the power).
inline Symbols NormalizedKey(SmallIndexList& indices, const VariableAllocator& types) {
  std::sort(indices.begin(), indices.end());
  Symbols key(indices.data(), indices.data() + indices.size());
  if (std::adjacent_find(indices.begin(), indices.end()) == indices.end()) return key;
  return MultiplySymbols(key, Symbols(), types);
}

/// a·b, saturating at the largest 64-bit value (a sizing hint only).
inline std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b) noexcept {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

inline std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

/// The terms of p in term order.
inline std::vector<Poly::Term> TermsInOrder(const Poly& p) {
  std::vector<Poly::Term> terms;
  terms.reserve(p.TermCount());
  for (const auto& t : p) terms.push_back(t);
  return terms;
}

/// Adds c · (fixed indices) · Π factors to the builder: every choice of one term per factor,
/// the first factor running fastest; each key is the fixed indices and the chosen terms'
/// indices, normalised; each coefficient c times the chosen coefficients, first to last. A
/// factor without terms makes the product vanish.
inline void AddExpandedProduct(PolyBuilder& builder, std::span<const IndexType> fixed,
                               std::span<const std::span<const Poly::Term>> factors, double c,
                               const VariableAllocator& types) {
  for (const auto& f : factors)
    if (f.empty()) return;
  boost::container::small_vector<std::size_t, 8> choice(factors.size(), 0);
  SmallIndexList indices;
  while (true) {
    indices.assign(fixed.begin(), fixed.end());
    double coefficient = c;
    for (std::size_t i = 0; i < factors.size(); ++i) {
      const Poly::Term& t = factors[i][choice[i]];
      for (IndexType x : t.first) indices.push_back(x);
      coefficient *= t.second;
    }
    // Products of degree two or less go to the builder without building a key (it folds a
    // repeated variable by its type as the key normalisation does).
    switch (indices.size()) {
      case 0: builder.AddConstant(coefficient); break;
      case 1: builder.AddLinearTerm(indices[0], coefficient); break;
      case 2: builder.AddQuadraticTerm(indices[0], indices[1], coefficient); break;
      default: builder.AddSingleTerm(NormalizedKey(indices, types), coefficient);
    }
    std::size_t k = 0;
    for (; k < factors.size(); ++k) {
      if (++choice[k] < factors[k].size()) break;
      choice[k] = 0;
    }
    if (k == factors.size()) return;
  }
}

/// A routine's result in the type its input asks for.
template <class PolyType>
PolyConvertType<PolyType> AsResult(Poly&& p) {
  if constexpr (std::is_same_v<std::remove_cvref_t<PolyType>, PolyValRefVariant>)
    return PolyValRefVariant(std::in_place_index<0>, std::move(p));
  else
    return std::move(p);
}

}  // namespace tessra::detail
