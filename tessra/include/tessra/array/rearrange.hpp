#pragma once
// New arrays that rearrange the elements of a polynomial array: the diagonal of two axes, roll,
// repeat and the gather along one axis behind them; and fill, which writes one polynomial into
// every element. Results own new row-major storage, allocated once at their final size, and
// share nothing with the source; each of their elements is one copy of a source element. The
// source is read through its own strides, so a view behaves like its contiguous copy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tessra/array/poly_array.hpp"

namespace tessra {

/// "axis1 and axis2 cannot be the same"
inline constexpr const char* kSameAxesMessage = "axis1 and axis2 cannot be the same";
/// The axis message of `roll`.
inline constexpr const char* kRollAxisMessage = "*axis: *axis {} is out of bounds for array of dimension {}";
/// "negative dimensions are not allowed"
inline constexpr const char* kNegativeRepeatMessage = "negative dimensions are not allowed";
/// The message of a list of counts whose length differs from the extent it repeats.
inline constexpr const char* kRepeatLengthMessage = "operands could not be broadcast together with shape ({},) ({},)";

/// A new array whose slice j along `axis` is a copy of a's slice positions[j] (every position
/// below a's extent there); the other axes as in `a`. O(result size).
PolyArray GatherAlongAxis(const PolyArray& a, std::size_t axis, std::span<const std::size_t> positions);

/// The diagonal of axes axis1 and axis2 (negative: counted from the end) with `offset`, as a
/// copy: the other axes in order, then the diagonal. std::invalid_argument for an axis out of
/// range (as passed) or equal axes, in that order.
PolyArray DiagonalPolyArray(const PolyArray& a, std::int32_t offset, std::int32_t axis1, std::int32_t axis2);

/// Assigns a copy of `value` to every element (through a view: to the base's elements).
void FillPolyArray(PolyArray& a, const Poly& value);

/// The elements shifted cyclically by `shift` (NumPy's direction), in row-major order of the
/// whole array or along one axis. std::invalid_argument kRollAxisMessage for an axis out of
/// range, before anything else. O(size); the shift is reduced first.
PolyArray RollPolyArray(const PolyArray& a, std::int32_t shift, std::optional<std::int32_t> axis);

/// A count of `repeat` as given: std::invalid_argument kNegativeRepeatMessage when negative.
std::uint64_t CheckedRepeatCount(std::int64_t count);
/// Each position along `axis` repeated `count` times; without an axis the array is first made
/// one-dimensional by the reshape core (a logged copy when its strides need one).
/// std::invalid_argument for an axis out of range; std::overflow_error when the result's size
/// does not fit in 64 bits.
PolyArray RepeatPolyArray(const PolyArray& a, std::uint64_t count, std::optional<std::int64_t> axis);
/// Position i along `axis` repeated counts[i] times; the number of counts must equal the extent
/// there (the size without an axis), else std::invalid_argument kRepeatLengthMessage. The axis
/// is checked before the length.
PolyArray RepeatPolyArray(const PolyArray& a, std::span<const std::uint64_t> counts, std::optional<std::int64_t> axis);

}  // namespace tessra
