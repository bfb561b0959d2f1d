/*
 * Writes constants, single polynomials and whole arrays into the elements of an existing region.
 * Array assignment first checks that the value fits the region's shape, then whether the two may
 * share memory, and only then copies element by element through broadcast strides. The region's
 * shape stays fixed throughout.
 */
#include "tessra/array/assign.hpp"

#include <stdexcept>

#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

// The lowest and one-past-highest element addresses an array reaches; empty for no elements.
std::pair<const Poly*, const Poly*> ElementSpan(const PolyArray& a) noexcept {
  // Must come first: with an extent of 0, shape - 1 below would wrap around.
  if (a.size() == 0) return {nullptr, nullptr};
  const Poly* lo = a.data();
  const Poly* hi = a.data();
  for (std::size_t i = 0; i < a.dimension(); ++i) {
    // A negative stride extends the low end instead of the high one. Shape (3) with stride -2 has
    // reach -4, so the span runs from data - 4 to data + 1.
    const std::ptrdiff_t reach = a.strides()[i] * static_cast<std::ptrdiff_t>(a.shape()[i] - 1);
    if (reach < 0)
      lo += reach;
    else
      hi += reach;
  }
  return {lo, hi + 1};
}

}  // namespace

// Works one way only, since the region cannot grow: (3, 1) fits (2, 3, 4), but (2) does not fit
// (3).
bool IsBroadcastable(std::span<const std::size_t> value, std::span<const std::size_t> region) noexcept {
  if (value.size() > region.size()) return false;
  const std::size_t lead = region.size() - value.size();
  for (std::size_t i = 0; i < value.size(); ++i)
    if (value[i] != 1 && value[i] != region[lead + i]) return false;
  return true;
}

// The new constant is built with the element's present allocator, so the element stays tied to it.
void SetElementConstant(Poly& element, double v) { element = Poly(element.Allocator(), v); }

void FillRegion(PolyArray& region, const Poly& p) {
  ForEachElement(region, [&](Poly& e) { e = p; });
}

void FillRegionConstant(PolyArray& region, double v) {
  Poly c;
  c += v;
  FillRegion(region, c);
}

// Compares address ranges, not single elements, so interleaved views also count as overlapping:
// three elements at stride 2 starting at 0 and at 1 span [0, 5) and [1, 6).
bool ElementSpansOverlap(const PolyArray& a, const PolyArray& b) noexcept {
  const auto [alo, ahi] = ElementSpan(a);
  const auto [blo, bhi] = ElementSpan(b);
  if (alo == nullptr || blo == nullptr) return false;
  return alo < bhi && blo < ahi;
}

void AssignBroadcast(PolyArray& region, const PolyArray& value) {
  const std::span<const std::size_t> rs(region.shape());
  const std::span<const std::size_t> vs(value.shape());
  if (!IsBroadcastable(vs, rs))
    throw std::invalid_argument(Format("could not broadcast input array from shape ({}) into shape ({})",
                                       JoinExtents(vs), JoinExtents(rs)));
  if (region.size() == 0) return;
  if (ElementSpansOverlap(region, value)) {
    // Writing the region could change values not yet read. The recursion ends after one step
    // because the snapshot has its own storage.
    const PolyArray snapshot = CopyPolyArray(value, false);
    AssignBroadcast(region, snapshot);
    return;
  }
  // The value read with the region's shape: missing leading axes and extent-1 axes repeat.
  ArrayStrides vstrides(rs.size(), 0);
  const std::size_t lead = rs.size() - vs.size();
  for (std::size_t i = 0; i < vs.size(); ++i) vstrides[lead + i] = vs[i] == 1 ? 0 : value.strides()[i];
  ForEachStridedPair(region.data(), std::span<const std::ptrdiff_t>(region.strides()), value.data(),
                     std::span<const std::ptrdiff_t>(vstrides), rs, [](Poly& e, const Poly& v) { e = v; });
}

}  // namespace tessra
