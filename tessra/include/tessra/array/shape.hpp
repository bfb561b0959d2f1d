#pragma once
// Shape changes of polynomial arrays: resolving a requested shape (one extent may be inferred),
// the reshape core (a view over the same elements whenever the strides allow it, else a
// row-major copy or a refusal), the in-place shape change, and the axis checks that every
// shape operation shares.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tessra/array/poly_array.hpp"

namespace tessra {

/// "cannot reshape array of size {} into shape ({})"
inline constexpr const char* kReshapeSizeMessage = "cannot reshape array of size {} into shape ({})";
/// "can only specify one unknown dimension"
inline constexpr const char* kOneUnknownDimensionMessage = "can only specify one unknown dimension";
/// "Incompatible shape for in-place modification."
inline constexpr const char* kInPlaceReshapeMessage = "Incompatible shape for in-place modification.";
/// The log record (level warning) of a reshape that had to copy.
inline constexpr const char* kReshapeCopyMessage = "Incompatible shape for in-place modification; returning copy";
/// "axis {} is out of bounds for array of dimension {}"
inline constexpr const char* kAxisOutOfBoundsMessage = "axis {} is out of bounds for array of dimension {}";

/// The extents that a requested shape stands for on an array of `size` elements: a negative
/// entry (at most one) is inferred from the size. std::invalid_argument with
/// kOneUnknownDimensionMessage for two negative entries, with kReshapeSizeMessage (the entries
/// as given) when the size does not fit.
ArrayShape ResolveShape(std::span<const std::int32_t> entries, std::size_t size);

/// The elements of `source` in row-major order under `extents`, whose product the caller makes
/// equal to source.size(). A view sharing source's storage when the strides allow it (O(ndim));
/// otherwise, with `allow_copy`, a new row-major copy (O(size), with the log record
/// kReshapeCopyMessage), without it std::runtime_error kInPlaceReshapeMessage.
/// std::overflow_error when the product of `extents` does not fit in 64 bits.
PolyArray ReshapePolyArray(const PolyArray& source, std::span<const std::size_t> extents, bool allow_copy);
/// ResolveShape of the requested entries, then the reshape core.
PolyArray ReshapePolyArray(const PolyArray& source, std::span<const std::int32_t> entries, bool allow_copy);

/// The shape setter: `array` takes the view that the reshape core makes without copying; it
/// keeps sharing its elements with every array it shared them with. Every check precedes the
/// change, so a failure leaves the array as it was.
void SetPolyArrayShape(PolyArray& array, std::span<const std::int32_t> entries);

/// The one-axis form of size() elements (`flat`, `ravel`): a view when possible, else a copy.
PolyArray RavelPolyArray(const PolyArray& array);

/// `axis` counted from the end when negative (n added once); empty when it is outside [-n, n).
std::optional<std::size_t> NormalizeAxis(std::int64_t axis, std::size_t ndim) noexcept;
/// NormalizeAxis, or std::invalid_argument with `message` filled with the axis as passed and n.
std::size_t NormalizeAxisOrThrow(std::int64_t axis, std::size_t ndim, const char* message = kAxisOutOfBoundsMessage);

}  // namespace tessra
