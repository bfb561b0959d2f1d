#pragma once
// The element operations behind the array arithmetic, one specialisation per operation, and the
// typed reading of numeric views. Private to the arithmetic units.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "tessra/array/arithmetic.hpp"

namespace tessra::detail {

/// Whether += / -= of the two may proceed: an allocator is missing on a side, or both agree.
inline bool AdditiveCompatible(const Poly& s, const Poly& r) noexcept {
  return !s.Allocator() || !r.Allocator() || s.Allocator() == r.Allocator();
}

/// Whether s *= r may proceed: a zero or constant side scales, otherwise the allocators agree.
inline bool MultiplicativeCompatible(const Poly& s, const Poly& r) noexcept {
  return r.IsZeroOrConstant() || s.IsZeroOrConstant() || s.Allocator() == r.Allocator();
}

/// Of(l, r): a new element l op r. Into(s, r): s op= r. Compatible(s, r): whether Into would
/// pass the allocator rule (checked for a whole array before an in-place loop starts).
template <ArithmeticOp Op>
struct ArithmeticElement;

template <>
struct ArithmeticElement<ArithmeticOp::Add> {
  static Poly Of(const Poly& l, const Poly& r) { return l + r; }
  static Poly Of(const Poly& l, double r) { return l + r; }
  static Poly Of(double l, const Poly& r) { return r + l; }
  static void Into(Poly& s, const Poly& r) { s += r; }
  static void Into(Poly& s, double r) { s += r; }
  static bool Compatible(const Poly& s, const Poly& r) noexcept { return AdditiveCompatible(s, r); }
  static bool AlwaysCompatible(const Poly& r) noexcept { return !r.Allocator(); }
};

template <>
struct ArithmeticElement<ArithmeticOp::Subtract> {
  static Poly Of(const Poly& l, const Poly& r) { return l - r; }
  // A copy of l plus -r: the number is converted first and negated after.
  static Poly Of(const Poly& l, double r) { return l - r; }
  static Poly Of(double l, const Poly& r) { return l - r; }
  static void Into(Poly& s, const Poly& r) { s -= r; }
  static void Into(Poly& s, double r) { s += -r; }
  static bool Compatible(const Poly& s, const Poly& r) noexcept { return AdditiveCompatible(s, r); }
  static bool AlwaysCompatible(const Poly& r) noexcept { return !r.Allocator(); }
};

template <>
struct ArithmeticElement<ArithmeticOp::Multiply> {
  static Poly Of(const Poly& l, const Poly& r) { return l * r; }
  static Poly Of(const Poly& l, double r) { return l * r; }
  static Poly Of(double l, const Poly& r) { return r * l; }
  static void Into(Poly& s, const Poly& r) { s *= r; }
  static void Into(Poly& s, double r) { s *= r; }
  static bool Compatible(const Poly& s, const Poly& r) noexcept { return MultiplicativeCompatible(s, r); }
  static bool AlwaysCompatible(const Poly& r) noexcept { return r.IsZeroOrConstant(); }
};

// Division takes numbers only: there is no polynomial divisor and no number divided by a
// polynomial.
template <>
struct ArithmeticElement<ArithmeticOp::Divide> {
  static Poly Of(const Poly& l, double r) { return l / r; }
  static void Into(Poly& s, double r) { s /= r; }
};

/// The element of a numeric view at an offset, as a double. Bool elements are read as bytes
/// (any non-zero byte is 1), so a malformed byte is never undefined behaviour.
template <class T>
double NumberAt(const T* data, std::ptrdiff_t at) noexcept {
  if constexpr (std::is_same_v<T, bool>) {
    return reinterpret_cast<const std::uint8_t*>(data)[at] != 0 ? 1.0 : 0.0;
  } else {
    return static_cast<double>(data[at]);
  }
}

/// The strides of an array as a span.
inline std::span<const std::ptrdiff_t> StridesOf(const PolyArray& a) noexcept {
  return std::span<const std::ptrdiff_t>(a.strides());
}
inline std::span<const std::size_t> ShapeOf(const PolyArray& a) noexcept {
  return std::span<const std::size_t>(a.shape());
}

/// A new array of the broadcast shape of a and v: a[i] op v[j] (instances for every operation
/// and element type in arithmetic.cpp).
template <ArithmeticOp Op, class T>
PolyArray ArrayWithNumbers(const PolyArray& a, const NumArray<T>& v);

}  // namespace tessra::detail

// Writes the explicit instances of one member template for the operations that take it.
#define TESSRA_ARITHMETIC_ADDITIVE_AND_PRODUCT(M) \
  M(ArithmeticOp::Add)                            \
  M(ArithmeticOp::Subtract)                       \
  M(ArithmeticOp::Multiply)
#define TESSRA_ARITHMETIC_ALL(M)           \
  TESSRA_ARITHMETIC_ADDITIVE_AND_PRODUCT(M) \
  M(ArithmeticOp::Divide)
