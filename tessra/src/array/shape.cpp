/*
 * Reshapes arrays, sharing the existing elements where the layout permits. A signed request is
 * first resolved against the element count; the resulting extents are then tried as a view, and
 * elements are copied only if the source's strides cannot express them and the caller allows it.
 * Setting a shape goes through the same path with copying forbidden, and flattening is a reshape
 * to one axis. The axis helpers at the end stand apart and turn possibly negative axis numbers
 * into indices.
 */
#include "tessra/array/shape.hpp"

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {

namespace {

[[noreturn]] void ThrowSizeMismatch(std::span<const std::int32_t> entries, std::size_t size) {
  throw std::invalid_argument(
      FormatRuntime(kReshapeSizeMessage, size, fmt::format("{}", fmt::join(entries.begin(), entries.end(), ", "))));
}

// The strides of the view that shows `source` under `extents`, or nothing when its non-unit
// axes do not form one uniformly stepped row-major block.
std::optional<ArrayStrides> ViewStrides(const PolyArray& source, std::span<const std::size_t> extents) {
  const auto& shape = source.shape();
  const auto& strides = source.strides();
  bool any = false;
  std::ptrdiff_t last_stride = 0;
  std::size_t prev = 0;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] == 1) continue;
    // Each non-unit axis must step over exactly one full run of the next. Shape (2,3) with strides
    // (3,1) passes as 3 == 1*3; its transpose, (3,2) with (1,3), fails as 1 != 3*2.
    if (any && strides[prev] != strides[k] * static_cast<std::ptrdiff_t>(shape[k])) return std::nullopt;
    any = true;
    prev = k;
    last_stride = strides[k];
  }
  // With unit axes only, or none, there is no source stride to inherit.
  if (!any) return RowMajorStrides(extents);
  ArrayStrides out(extents.size(), 0);
  // The innermost step need not be 1: six elements at stride 2, shown as (2,3), get strides (6,2).
  std::ptrdiff_t step = last_stride;
  for (std::size_t k = extents.size(); k-- > 0;) {
    out[k] = extents[k] == 1 ? 0 : step;
    step *= static_cast<std::ptrdiff_t>(extents[k]);
  }
  return out;
}

}  // namespace

// Any negative entry, not just -1, marks the unknown extent. Entries (2,-1) for size 6 give known
// = 2 and the shape (2,3). An empty request has the product 1, so it fits only a single element.
ArrayShape ResolveShape(std::span<const std::int32_t> entries, std::size_t size) {
  std::size_t negatives = 0, unknown = 0;
  std::uint64_t known = 1;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (entries[k] < 0) {
      ++negatives;
      unknown = k;
    } else {
      known *= static_cast<std::uint64_t>(entries[k]);
    }
  }
  if (negatives >= 2) throw std::invalid_argument(kOneUnknownDimensionMessage);
  ArrayShape out(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k)
    out[k] = entries[k] < 0 ? 0 : static_cast<std::size_t>(entries[k]);
  if (negatives == 1) {
    // The zero test must come first: it prevents a modulo by zero, and beside a zero extent no
    // value of the unknown one is determined.
    if (known == 0 || size % known != 0) ThrowSizeMismatch(entries, size);
    out[unknown] = size / known;
  } else if (known != size) {
    ThrowSizeMismatch(entries, size);
  }
  return out;
}

PolyArray ReshapePolyArray(const PolyArray& source, std::span<const std::size_t> extents, bool allow_copy) {
  ShapeProduct(extents);
  // ViewStrides relies on extents whose product equals the source's element count, without
  // comparing them itself.
  if (std::optional<ArrayStrides> strides = ViewStrides(source, extents))
    return CreatePolyArrayView(source, 0, extents, *strides);
  if (!allow_copy) throw std::runtime_error(kInPlaceReshapeMessage);
  PolyArray copy = CopyPolyArray(source, true);
  PolyArray result = MakePolyArray(StorageOwner(copy), extents);
  // Logged last, so a copy that throws leaves no warning behind.
  Log(LogLevel::Warning, kReshapeCopyMessage);
  return result;
}

PolyArray ReshapePolyArray(const PolyArray& source, std::span<const std::int32_t> entries, bool allow_copy) {
  const ArrayShape extents = ResolveShape(entries, source.size());
  return ReshapePolyArray(source, std::span<const std::size_t>(extents), allow_copy);
}

void SetPolyArrayShape(PolyArray& array, std::span<const std::int32_t> entries) {
  // Built apart from `array`, so a request that throws leaves the old shape in place.
  PolyArray reshaped = ReshapePolyArray(array, entries, false);
  array = std::move(reshaped);
}

PolyArray RavelPolyArray(const PolyArray& array) {
  const std::size_t extent[] = {array.size()};
  return ReshapePolyArray(array, std::span<const std::size_t>(extent), true);
}

std::optional<std::size_t> NormalizeAxis(std::int64_t axis, std::size_t ndim) noexcept {
  const auto n = static_cast<std::int64_t>(ndim);
  // Accepts -ndim to ndim-1: with three axes, -1 becomes 2 while 3 is rejected. With no axes
  // everything is rejected.
  if (axis < -n || axis >= n) return std::nullopt;
  return static_cast<std::size_t>(axis < 0 ? axis + n : axis);
}

std::size_t NormalizeAxisOrThrow(std::int64_t axis, std::size_t ndim, const char* message) {
  if (std::optional<std::size_t> k = NormalizeAxis(axis, ndim)) return *k;
  throw std::invalid_argument(FormatRuntime(message, axis, ndim));
}

}  // namespace tessra
