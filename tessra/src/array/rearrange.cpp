/*
 * Builds new arrays by copying elements of a source in another order: picks along an axis,
 * diagonals, rolls and repeats. Work along one axis goes through Gather, which takes a table of
 * source positions and walks the result in row-major order. Without an axis, repeat flattens the
 * source first and roll moves the elements in flat order. FillPolyArray alone writes into the
 * array it is given.
 */
#include "tessra/array/rearrange.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tessra/array/shape.hpp"
#include "tessra/array/views.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

// The gather core: allocates the result (its extent along `axis` is `extent`) before the
// position table is built, so that an impossible size fails as an allocation, and an empty
// result never builds a table. `fill(table)` writes the source position of every result
// position along the axis.
template <class FillPositions>
PolyArray Gather(const PolyArray& a, std::size_t axis, std::size_t extent, FillPositions&& fill) {
  ArrayShape shape(a.shape().begin(), a.shape().end());
  shape[axis] = extent;
  PolyArray result = NewPolyArray(shape);
  if (result.size() == 0) return result;
  // The other axes step by a's strides; the offset along `axis` comes from the table, indexed
  // by the result position there (the offset of a block whose only stride is 1 on that axis).
  ArrayStrides others(a.strides().begin(), a.strides().end());
  const std::ptrdiff_t step = others[axis];
  others[axis] = 0;
  ArrayStrides along(shape.size(), 0);
  along[axis] = 1;
  std::vector<std::ptrdiff_t> table(extent);
  // fill must write all extent entries: one left at its initial 0 would copy source position 0.
  fill(table);
  for (std::ptrdiff_t& t : table) t *= step;
  const Poly* src = a.data();
  Poly* out = result.data();
  // For a 2 x 3 source with strides 3, 1, axis 1 and positions 2, 0: others is 3, 0, along is 0, 1
  // and table is 2, 0, so the offsets read are 2, 0, 5, 3.
  ForEachStridedOffsets<2>(shape, {std::span<const std::ptrdiff_t>(others), std::span<const std::ptrdiff_t>(along)},
                           [&](const std::array<std::ptrdiff_t, 2>& at) { *out++ = src[at[0] + table[at[1]]]; });
  return result;
}

// The 32-bit axis rule of diagonal and roll: n added once, then [0, n).
std::optional<std::size_t> NormalizeAxis32(std::int32_t axis, std::size_t ndim) {
  // With ndim = 3, axis -1 becomes 2, while -4 becomes -1 and is refused.
  const std::int64_t k = axis < 0 ? std::int64_t{axis} + static_cast<std::int64_t>(ndim) : axis;
  if (k < 0 || k >= static_cast<std::int64_t>(ndim)) return std::nullopt;
  return static_cast<std::size_t>(k);
}

std::size_t Axis32OrThrow(std::int32_t axis, std::size_t ndim, const char* message) {
  if (std::optional<std::size_t> k = NormalizeAxis32(axis, ndim)) return *k;
  throw std::invalid_argument(FormatRuntime(message, axis, ndim));
}

// The positions of a repeat by one count per position: c0 copies of 0, then c1 of 1, ...
void FillRepeatPositions(std::vector<std::ptrdiff_t>& table, std::span<const std::uint64_t> counts) {
  // Counts 2, 0, 1 write 0, 0, 2. The table must have as many entries as the counts add up to.
  std::size_t j = 0;
  for (std::size_t i = 0; i < counts.size(); ++i)
    for (std::uint64_t c = 0; c < counts[i]; ++c) table[j++] = static_cast<std::ptrdiff_t>(i);
}

// The total may have wrapped, so the flag is tested before the total is used.
std::size_t RepeatedExtent(std::uint64_t total_overflowed, bool overflow) {
  if (overflow)
    throw std::overflow_error(FormatRuntime("array size overflow: the repeated extent exceeds the maximum size {}",
                                            std::numeric_limits<std::size_t>::max()));
  return static_cast<std::size_t>(total_overflowed);
}

}  // namespace

// The positions may repeat and come in any order, but neither they nor axis are checked here; the
// caller must keep them in range.
PolyArray GatherAlongAxis(const PolyArray& a, std::size_t axis, std::span<const std::size_t> positions) {
  return Gather(a, axis, positions.size(), [&](std::vector<std::ptrdiff_t>& table) {
    for (std::size_t j = 0; j < positions.size(); ++j) table[j] = static_cast<std::ptrdiff_t>(positions[j]);
  });
}

PolyArray DiagonalPolyArray(const PolyArray& a, std::int32_t offset, std::int32_t axis1, std::int32_t axis2) {
  const std::size_t n = a.dimension();
  const std::size_t a1 = Axis32OrThrow(axis1, n, kAxis1OutOfBoundsMessage);
  const std::size_t a2 = Axis32OrThrow(axis2, n, kAxis2OutOfBoundsMessage);
  if (a1 == a2) throw std::invalid_argument(kSameAxesMessage);
  const std::size_t d1 = a.shape()[a1], d2 = a.shape()[a2];
  // The diagonal starts `shift1` positions into axis1 and `shift2` into axis2.
  const std::uint64_t shift2 = offset > 0 ? static_cast<std::uint64_t>(offset) : 0;
  // Widened before the sign change, since the negated 32-bit minimum does not fit in 32 bits.
  const std::uint64_t shift1 = offset < 0 ? static_cast<std::uint64_t>(-std::int64_t{offset}) : 0;
  ArrayShape shape;
  ArrayStrides strides;
  for (std::size_t k = 0; k < n; ++k) {
    if (k == a1 || k == a2) continue;
    shape.push_back(a.shape()[k]);
    strides.push_back(a.strides()[k]);
  }
  // Tested first because the unsigned subtractions below would wrap once a shift passes its
  // extent.
  const bool empty = shift2 >= d2 || shift1 >= d1;
  shape.push_back(empty ? 0 : std::min(d1 - shift1, d2 - shift2));
  // One step moves along both axes at once: a 3 x 4 source with strides 4, 1 and offset 1 starts
  // at 1 and steps by 5, reading 1, 6, 11.
  strides.push_back(a.strides()[a1] + a.strides()[a2]);
  PolyArray result = NewPolyArray(shape);
  if (result.size() == 0) return result;
  const Poly* first = a.data() + static_cast<std::ptrdiff_t>(shift1) * a.strides()[a1] +
                      static_cast<std::ptrdiff_t>(shift2) * a.strides()[a2];
  Poly* out = result.data();
  ForEachStrided(first, std::span<const std::size_t>(shape), std::span<const std::ptrdiff_t>(strides),
                 [&](const Poly& p) { *out++ = p; });
  return result;
}

// Writes into the existing storage, so views over the same elements see the new value.
void FillPolyArray(PolyArray& a, const Poly& value) {
  ForEachElement(a, [&](Poly& p) { p = value; });
}

PolyArray RollPolyArray(const PolyArray& a, std::int32_t shift, std::optional<std::int32_t> axis) {
  const std::size_t n = a.dimension();
  std::optional<std::size_t> k;
  // Comes before the empty case, so a bad axis throws for an empty array too.
  if (axis) k = Axis32OrThrow(*axis, n, kRollAxisMessage);
  // Leaving here also keeps reduce from taking a remainder by zero.
  if (n >= 1 && a.size() == 0) return CopyPolyArray(a, false);
  const auto reduce = [shift](std::size_t d) {
    const auto m = static_cast<std::int64_t>(d);
    // The remainder keeps the sign of shift, so m is added: with m = 5, shift -1 gives -1 + 5 = 4,
    // and shift 2 gives 7, which the last remainder brings back to 2.
    return static_cast<std::size_t>(((std::int64_t{shift} % m) + m) % m);
  };
  if (k) {
    const std::size_t d = a.shape()[*k];
    const std::size_t r = reduce(d);
    return Gather(a, *k, d, [&](std::vector<std::ptrdiff_t>& table) {
      // Adding d first keeps the unsigned difference from wrapping: with d = 5 and r = 2, position
      // 0 takes source 3.
      for (std::size_t j = 0; j < d; ++j) table[j] = static_cast<std::ptrdiff_t>((j + d - r) % d);
    });
  }
  const std::size_t size = a.size();
  const std::size_t r = reduce(size);
  PolyArray result = NewPolyArray(std::span<const std::size_t>(a.shape()));
  Poly* out = result.data();
  // Source element i lands at (i + r) mod size.
  std::size_t at = r;
  ForEachElement(a, [&](const Poly& p) {
    out[at] = p;
    if (++at == size) at = 0;
  });
  return result;
}

// Without this test a negative count would turn into a huge unsigned one.
std::uint64_t CheckedRepeatCount(std::int64_t count) {
  if (count < 0) throw std::invalid_argument(kNegativeRepeatMessage);
  return static_cast<std::uint64_t>(count);
}

PolyArray RepeatPolyArray(const PolyArray& a, std::uint64_t count, std::optional<std::int64_t> axis) {
  if (!axis) return RepeatPolyArray(RavelPolyArray(a), count, std::int64_t{0});
  const std::size_t k = NormalizeAxisOrThrow(*axis, a.dimension());
  const std::size_t d = a.shape()[k];
  // The test of d also guards the division. The product below may wrap, but RepeatedExtent then
  // throws instead of using it.
  const bool overflow = d != 0 && count > std::numeric_limits<std::size_t>::max() / d;
  const std::size_t extent = RepeatedExtent(count * d, overflow);
  return Gather(a, k, extent, [&](std::vector<std::ptrdiff_t>& table) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < d; ++i)
      for (std::uint64_t c = 0; c < count; ++c) table[j++] = static_cast<std::ptrdiff_t>(i);
  });
}

PolyArray RepeatPolyArray(const PolyArray& a, std::span<const std::uint64_t> counts, std::optional<std::int64_t> axis) {
  if (!axis) {
    if (counts.size() != a.size()) throw std::invalid_argument(FormatRuntime(kRepeatLengthMessage, a.size(), counts.size()));
    return RepeatPolyArray(RavelPolyArray(a), counts, std::int64_t{0});
  }
  const std::size_t k = NormalizeAxisOrThrow(*axis, a.dimension());
  const std::size_t d = a.shape()[k];
  if (counts.size() != d) throw std::invalid_argument(FormatRuntime(kRepeatLengthMessage, d, counts.size()));
  std::uint64_t total = 0;
  bool overflow = false;
  for (std::uint64_t c : counts) {
    // Tested before the addition and never cleared, because a wrapped total can look like a small
    // valid one.
    overflow = overflow || c > std::numeric_limits<std::uint64_t>::max() - total;
    total += c;
  }
  return Gather(a, k, RepeatedExtent(total, overflow),
                [&](std::vector<std::ptrdiff_t>& table) { FillRepeatPositions(table, counts); });
}

}  // namespace tessra
