/*
 * Reorders axes by building views, leaving the elements where they are. Each public operation
 * prepares a list of axis numbers and hands it to PermuteAxes, which picks extents and strides in
 * that order. PermuteAxes indexes with the list unchecked, so axes given by the caller are
 * normalized and validated beforehand.
 */
#include "tessra/array/views.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "tessra/array/shape.hpp"

namespace tessra {

namespace {

std::vector<std::size_t> IdentityPermutation(std::size_t n) {
  std::vector<std::size_t> perm(n);
  std::iota(perm.begin(), perm.end(), std::size_t{0});
  return perm;
}

}  // namespace

PolyArray PermuteAxes(const PolyArray& a, std::span<const std::size_t> perm) {
  ArrayShape shape(perm.size());
  ArrayStrides strides(perm.size());
  for (std::size_t k = 0; k < perm.size(); ++k) {
    // Result axis k is source axis perm[k]: shape (2,3), strides (3,1) and perm (1,0) give shape
    // (3,2), strides (1,3).
    shape[k] = a.shape()[perm[k]];
    strides[k] = a.strides()[perm[k]];
  }
  return CreatePolyArrayView(a, 0, shape, strides);
}

PolyArray TransposePolyArray(const PolyArray& a) {
  std::vector<std::size_t> perm = IdentityPermutation(a.dimension());
  std::reverse(perm.begin(), perm.end());
  return PermuteAxes(a, perm);
}

PolyArray TransposePolyArray(const PolyArray& a, std::span<const std::int64_t> axes) {
  const std::size_t n = a.dimension();
  std::vector<std::size_t> perm;
  perm.reserve(axes.size());
  for (std::int64_t axis : axes) perm.push_back(NormalizeAxisOrThrow(axis, n, kTransposeAxisMessage));
  // Checked after normalization, so an out-of-range axis is reported ahead of a wrong count.
  if (perm.size() != n) throw std::invalid_argument(kWrongPermutationMessage);
  std::vector<bool> seen(n, false);
  for (std::size_t k : perm) {
    // Repeats show only in normalized form: of three axes, -1 and 2 are the same. With n entries
    // below n and no repeats, every axis occurs once.
    if (seen[k]) throw std::invalid_argument(kWrongPermutationMessage);
    seen[k] = true;
  }
  return PermuteAxes(a, perm);
}

PolyArray SwapAxesPolyArray(const PolyArray& a, std::int64_t axis1, std::int64_t axis2) {
  const std::size_t n = a.dimension();
  const std::size_t k1 = NormalizeAxisOrThrow(axis1, n, kAxis1OutOfBoundsMessage);
  const std::size_t k2 = NormalizeAxisOrThrow(axis2, n, kAxis2OutOfBoundsMessage);
  std::vector<std::size_t> perm = IdentityPermutation(n);
  std::swap(perm[k1], perm[k2]);
  return PermuteAxes(a, perm);
}

}  // namespace tessra
