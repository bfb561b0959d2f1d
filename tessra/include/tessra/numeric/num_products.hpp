#pragma once
// Matrix and dot products of polynomial arrays with number arrays (NumPy buffers of the eleven
// element types) on either side. They are instances of the product templates of matmul.hpp: a
// number array takes part as an ArrayRef of its stored element type, read in place through its
// strides, and PairRule<Poly, T> / PairRule<T, Poly> say what a polynomial and a number add to a
// product element. Shapes, messages, the allocator check, the row-range engine, the linear-form
// body and the element builder are those of the polynomial-array products; the one thing that
// differs between element types is the read rule NumberRead<T>.
//
// Instances: MatMul and Dot over (Poly, T) and (T, Poly) for every T of
// TESSRA_FOR_EACH_NUMBER_TYPE, compiled in tessra/src/numeric/num_matmul_*.cpp (one half of the
// types each) and num_dot_*.cpp.

#include <cstdint>
#include <type_traits>

#include "tessra/array/num_array.hpp"
#include "tessra/numeric/matmul.hpp"
#include "tessra/poly/tolerance.hpp"

namespace tessra {

/// The element types of number arrays, in the order of NumArrayVariant: the one instance list,
/// written in two halves so that the heavier instance units can take one half each.
#define TESSRA_NUMBER_TYPES_FIRST_HALF(X) \
  X(std::int64_t) X(std::int32_t) X(std::int16_t) X(std::int8_t) X(std::uint64_t) X(std::uint32_t)
#define TESSRA_NUMBER_TYPES_SECOND_HALF(X) X(std::uint16_t) X(std::uint8_t) X(bool) X(double) X(float)
#define TESSRA_FOR_EACH_NUMBER_TYPE(X) TESSRA_NUMBER_TYPES_FIRST_HALF(X) TESSRA_NUMBER_TYPES_SECOND_HALF(X)

/// A bool element as NumPy stores it: one byte, true when it is not 0. Read as a byte, so that a
/// byte other than 0 and 1 (which would be undefined as a C++ bool) reads as true.
struct BoolByte {
  std::uint8_t byte;
};
static_assert(sizeof(BoolByte) == 1 && alignof(BoolByte) == 1);

/// The type a number array of element type T is read as: T itself, BoolByte for bool.
template <class T>
using StoredNumber = std::conditional_t<std::is_same_v<T, bool>, BoolByte, T>;

/// A stored number type of a number array.
template <class T>
concept NumberElement = std::is_same_v<T, BoolByte> || (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);

/// The read rule of a stored number: its value as a double (integers by value, 64-bit ones
/// rounded to nearest beyond 2^53; float32 widened exactly) and whether it counts as zero in a
/// product (integers when 0; floats when |x| ≤ 1e-10, NaN never).
template <NumberElement T>
struct NumberRead {
  static double Value(const T& x) noexcept { return static_cast<double>(x); }
  static bool IsZero(const T& x) noexcept {
    if constexpr (std::is_floating_point_v<T>)
      return CountsAsZero(static_cast<double>(x));
    else
      return x == 0;
  }
};
template <>
struct NumberRead<BoolByte> {
  static double Value(const BoolByte& x) noexcept { return x.byte != 0 ? 1.0 : 0.0; }
  static bool IsZero(const BoolByte& x) noexcept { return x.byte == 0; }
};

/// A polynomial on the left, a number on the right: the number scales every term of the
/// polynomial (the coefficient first); a zero number adds nothing, not even to a builder's
/// buffer, but still counts its polynomial's terms in the size hint.
template <NumberElement T>
struct PairRule<Poly, T> {
  using Read = NumberRead<T>;
  static std::uint64_t Terms(const Poly& a, const T&) noexcept { return a.TermCount(); }
  static void Accumulate(PolyBuilder& builder, const Poly& a, const T& x) {
    if (!Read::IsZero(x)) AccumulateScaled(builder, a, Read::Value(x));
  }
  static void AddLinear(PolyBuilder& builder, const LinearTerm& a, const T& x) {
    if (!Read::IsZero(x)) builder.AddLinearTerm(a.var, a.coef * Read::Value(x));
  }
  /// A copy of a scaled by the number (no terms, but a's allocator, for a zero number).
  static Poly Multiply(const Poly& a, const T& x) {
    Poly r(a);
    r *= Read::Value(x);
    return r;
  }
};

/// A number on the left, a polynomial on the right: the mirror of PairRule<Poly, T> (a product
/// of two doubles does not depend on their order).
template <NumberElement T>
struct PairRule<T, Poly> {
  using Mirror = PairRule<Poly, T>;
  static std::uint64_t Terms(const T& x, const Poly& b) noexcept { return Mirror::Terms(b, x); }
  static void Accumulate(PolyBuilder& builder, const T& x, const Poly& b) { Mirror::Accumulate(builder, b, x); }
  static void AddLinear(PolyBuilder& builder, const T& x, const LinearTerm& b) { Mirror::AddLinear(builder, b, x); }
  static Poly Multiply(const T& x, const Poly& b) { return Mirror::Multiply(b, x); }
};

/// The number array as an operand of the product templates: its stored elements in place.
template <class T>
ArrayRef<StoredNumber<T>> MakeNumberRef(const NumArray<T>& a) noexcept {
  return ArrayRef<StoredNumber<T>>{reinterpret_cast<const StoredNumber<T>*>(a.data()),
                                   std::span<const std::size_t>(a.shape()),
                                   std::span<const std::ptrdiff_t>(a.strides())};
}

/// left @ right and numpy.dot(left, right) with a number array of element type T on one side:
/// the rules, messages and result kinds of the polynomial-array products (a Poly for two
/// vectors, and for dot two 0-d operands; else a new PolyArray). Every polynomial element must
/// share one allocator. Instances exist for the types of TESSRA_FOR_EACH_NUMBER_TYPE.
template <class T>
MatMulResult MatMulPolyArray(const PolyArray& left, const NumArray<T>& right);
template <class T>
MatMulResult MatMulPolyArray(const NumArray<T>& left, const PolyArray& right);
template <class T>
MatMulResult DotPolyArray(const PolyArray& left, const NumArray<T>& right);
template <class T>
MatMulResult DotPolyArray(const NumArray<T>& left, const PolyArray& right);

// The same products for the element type of a NumArrayVariant's active alternative are declared
// in matmul.hpp and dispatched in num_products.cpp.

}  // namespace tessra
