#pragma once
// Read-only views of numeric arrays handed in from outside (NumPy buffers): NumArray<T> over one
// of eleven element types, the NumArrayVariant of them, LoadNumArray which checks a buffer
// description and picks the alternative, and NumArrayToPolyArray. A view owns nothing and keeps
// no reference to the array it reads; its caller keeps that array alive while it is used.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include <xtensor/xarray.hpp>
#include <xtensor/xbuffer_adaptor.hpp>

#include "tessra/array/poly_array.hpp"

namespace tessra {

/// A read-only strided view of numbers of type T (strides in elements, possibly negative).
template <class T>
using NumArray = xt::xarray_adaptor<xt::xbuffer_adaptor<const T*, xt::no_ownership, std::allocator<T>>,
                                    xt::layout_type::dynamic, std::vector<std::size_t>>;

/// The eleven element types in their fixed order; dispatching code relies on it.
using NumArrayVariant =
    std::variant<NumArray<std::int64_t>, NumArray<std::int32_t>, NumArray<std::int16_t>, NumArray<std::int8_t>,
                 NumArray<std::uint64_t>, NumArray<std::uint32_t>, NumArray<std::uint16_t>, NumArray<std::uint8_t>,
                 NumArray<bool>, NumArray<double>, NumArray<float>>;

/// The kind of an element type, by the DLPack type codes.
enum class NumKind : std::uint8_t { Int = 0, UInt = 1, Float = 2, Complex = 5, Bool = 6 };

/// What LoadNumArray reads of a foreign array: where element (0, ..., 0) lies, its element type
/// as a kind and a width, and the shape and strides counted in elements.
struct NumArrayDescription {
  const void* data = nullptr;
  NumKind kind = NumKind::Float;
  std::uint32_t bits = 64;
  std::uint32_t lanes = 1;
  bool cpu = true;
  std::vector<std::size_t> shape;
  std::vector<std::ptrdiff_t> strides;
};

/// The view of the description as the alternative its kind and width select.
/// std::invalid_argument: "incompatible with tensor of vectorized types or not cpu types",
/// "incompatible with int{} tensor" (uint, float likewise, with the width) or
/// "incompatible with dtype code {} tensor".
NumArrayVariant LoadNumArray(const NumArrayDescription& description);

/// A new row-major PolyArray of the view's shape: the constant polynomial of each element's
/// value as a double (the zero polynomial for magnitudes up to 1e-10), without allocator. One
/// pass over the source.
PolyArray NumArrayToPolyArray(const NumArrayVariant& array);

/// An owned row-major float64 array of the view's shape holding every element as a double.
xt::xarray<double> NumArrayToDoubles(const NumArrayVariant& array);

/// The shape of the active alternative.
const std::vector<std::size_t>& NumArrayShape(const NumArrayVariant& array) noexcept;

/// f(value) for every element of a view in row-major order of its logical index.
/// Bool bytes are read as bytes, so a byte other than 0 and 1 reads as true instead of being
/// undefined.
template <class T, class F>
void ForEachNumber(const NumArray<T>& a, F&& f) {
  const std::span<const std::size_t> shape(a.shape());
  const std::span<const std::ptrdiff_t> strides(a.strides());
  if constexpr (std::is_same_v<T, bool>) {
    ForEachStrided(reinterpret_cast<const std::uint8_t*>(a.data()), shape, strides,
                   [&](std::uint8_t byte) { f(byte != 0); });
  } else {
    ForEachStrided(a.data(), shape, strides, std::forward<F>(f));
  }
}

/// f(value as double) for every element of the active alternative, in row-major order.
template <class F>
void ForEachNumberAsDouble(const NumArrayVariant& array, F&& f) {
  std::visit([&](const auto& a) { ForEachNumber(a, [&](auto v) { f(static_cast<double>(v)); }); }, array);
}

}  // namespace tessra
