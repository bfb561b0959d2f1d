#pragma once
// Element-wise selection from two operands by a condition, with NumPy broadcasting of all three.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include <xtensor/xarray.hpp>

#include "tessra/array/poly_array.hpp"

namespace tessra {

/// A read-only strided view of truth values stored one per byte (0 is false).
struct BoolView {
  const std::uint8_t* data = nullptr;
  ArrayShape shape;
  ArrayStrides strides;
};

/// A value operand of `where`: an array of polynomials, or of numbers that become constants.
using WhereValue = std::variant<PolyArray, xt::xarray<double>>;

/// The NumPy broadcast of shapes (trailing axes aligned, extent 1 stretches), or nothing.
std::optional<ArrayShape> BroadcastShapes(std::span<const std::span<const std::size_t>> shapes);

/// A new array of the broadcast shape holding x's element where the condition holds and y's
/// elsewhere (numbers as constants without allocator). std::invalid_argument "operands could
/// not be broadcast together with shapes {} {} {} " when the shapes do not broadcast.
PolyArray BroadcastTernary(const BoolView& condition, const WhereValue& x, const WhereValue& y);

}  // namespace tessra
