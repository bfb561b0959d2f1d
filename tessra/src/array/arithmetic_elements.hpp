#pragma once
// The element operations behind the array arithmetic, one specialisation per operation (the
// element policies of the shared element-wise frame). Private to the arithmetic units.

#include "elementwise_frame.hpp"
#include "tessra/array/arithmetic.hpp"

namespace tessra::detail {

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

}  // namespace tessra::detail

// Writes the explicit instances of one member template for the operations that take it.
#define TESSRA_ARITHMETIC_ADDITIVE_AND_PRODUCT(M) \
  M(ArithmeticOp::Add)                            \
  M(ArithmeticOp::Subtract)                       \
  M(ArithmeticOp::Multiply)
#define TESSRA_ARITHMETIC_ALL(M)           \
  TESSRA_ARITHMETIC_ADDITIVE_AND_PRODUCT(M) \
  M(ArithmeticOp::Divide)
