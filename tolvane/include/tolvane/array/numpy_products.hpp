#pragma once
// The number-array operands of the matrix and dot products at the Python boundary. A product
// reads its operand's buffer in place, through the buffer protocol only: an object without a
// numeric buffer (a list, a Python number, None) is no operand, and a buffer that the shared
// intake would first have to copy (one in a foreign byte order, or whose data is not aligned to
// its item size) is refused, as is one whose byte strides are not multiples of its item size.

#include <pybind11/pybind11.h>

#include "tolvane/array/numpy_intake.hpp"

namespace tolvane {

/// "incompatible with tensor whose data is unaligned or not in native byte order"
inline constexpr const char* kCopiedBufferMessage =
    "incompatible with tensor whose data is unaligned or not in native byte order";

/// Reads `src` as a product's number array. False (no Python error pending) when it has no
/// numeric buffer; std::invalid_argument for the refused buffers above.
bool LoadProductNumbers(pybind11::handle src, NumpyArray& out);

/// A product's number-array argument ("ndarray"), read by LoadProductNumbers.
struct ProductNumbers {
  NumpyArray numbers;
};

}  // namespace tolvane

namespace pybind11::detail {
template <>
struct type_caster<tolvane::ProductNumbers> {
  PYBIND11_TYPE_CASTER(tolvane::ProductNumbers, const_name("ndarray"));
  bool load(handle src, bool) { return tolvane::LoadProductNumbers(src, value.numbers); }
};
}  // namespace pybind11::detail
