#pragma once
// Element-wise arithmetic of polynomial arrays: +, -, * and / of an array with another array, a
// polynomial, a number or a numeric view, with the array on either side and in place, under
// NumPy broadcasting.
//
// Results are new row-major arrays over storage of their own; operands are only read. Every
// element loop runs serially on the calling thread in row-major order of the result (a single
// large polynomial product or merge inside an element may use the worker pool). A numeric view
// is dispatched on its element type once per call; its values enter as doubles (bool as 0/1).
//
// In-place operations check every precondition (shapes, element count, variable allocators)
// before the first element changes, so a failure leaves the array as it was; an operand that
// shares elements with the array is read as it was before the operation.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tessra/array/num_array.hpp"
#include "tessra/array/poly_array.hpp"

namespace tessra {

/// The four element operations.
enum class ArithmeticOp : std::uint8_t { Add, Subtract, Multiply, Divide };

/// "xbuffer_storage not resizeable": an in-place result that would need another element count.
inline constexpr const char* kNotResizeableMessage = "xbuffer_storage not resizeable";

/// NumPy's broadcast of two shapes (trailing axes aligned, extent 1 stretches, 1 with 0 gives 0);
/// xt::broadcast_error when they do not broadcast.
ArrayShape BroadcastPair(std::span<const std::size_t> a, std::span<const std::size_t> b);

/// Strides that read an operand of `shape` and `strides` at the positions of `target` (a shape it
/// broadcasts to): 0 on the missing leading axes and on every axis of extent 1.
ArrayStrides BroadcastReadStrides(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                                  std::span<const std::size_t> target);

// ---- new arrays: a op b, element by element -------------------------------------------------
// The left operand of every element operation is the operand written on the left. Op is Add,
// Subtract or Multiply; Divide where a number (or a numeric view) is the divisor.
// Array operands broadcast (xt::broadcast_error before anything is allocated); a scalar
// operand keeps the array's shape. Polynomials of different allocators throw
// std::invalid_argument at the first such position, and the partial result is released.

/// a op b for two arrays. One temporary per element (Add copies the larger side).
template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const PolyArray& a, const PolyArray& b);
/// a op p for every element of a; p is only referenced.
template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const PolyArray& a, const Poly& p);
/// p op a for every element of a.
template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const Poly& p, const PolyArray& a);
/// a op x (Divide included). One copy of each element, updated in place.
template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const PolyArray& a, double x);
/// x op a.
template <ArithmeticOp Op>
PolyArray ArrayArithmetic(double x, const PolyArray& a);
/// a op v with v's elements as doubles (Divide included); v is read in place.
template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const PolyArray& a, const NumArrayVariant& v);
/// v op a.
template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const NumArrayVariant& v, const PolyArray& a);

// ---- in place: self op= other ----------------------------------------------------------------
// A scalar operand, or an operand of exactly self's shape, updates every element in place with no
// temporary array. Any other shape broadcasts with self's (xt::broadcast_error), the results are
// computed into a temporary first, and then: std::runtime_error kNotResizeableMessage when the
// broadcast shape holds another number of elements than self; otherwise self takes that shape
// (its strides kept, stride 0 on the added leading axes of extent 1) and its elements receive
// the results through its strides (a view writes into its base).

/// self op= p (p may be an element of self: it is copied first).
template <ArithmeticOp Op>
void ArrayArithmeticInPlace(PolyArray& self, const Poly& p);
/// self op= x (Divide included).
template <ArithmeticOp Op>
void ArrayArithmeticInPlace(PolyArray& self, double x);
/// self op= v (Divide included).
template <ArithmeticOp Op>
void ArrayArithmeticInPlace(PolyArray& self, const NumArrayVariant& v);
/// self op= b; b may share elements with self (then the temporary path reads b unchanged).
template <ArithmeticOp Op>
void ArrayArithmeticInPlace(PolyArray& self, const PolyArray& b);

// ---- the scalar products that the dot product also uses ----------------------------------------

/// a[i] * p for every element (p the right factor).
inline PolyArray EvalArrayTimesPoly(const PolyArray& a, const Poly& p) {
  return ArrayArithmetic<ArithmeticOp::Multiply>(a, p);
}
/// a[i] scaled by x.
inline PolyArray EvalArrayTimesFloat(const PolyArray& a, double x) {
  return ArrayArithmetic<ArithmeticOp::Multiply>(a, x);
}
/// a[i] scaled by k as a double.
inline PolyArray EvalArrayTimesInt(const PolyArray& a, std::int32_t k) {
  return ArrayArithmetic<ArithmeticOp::Multiply>(a, static_cast<double>(k));
}
/// p * a[i] for every element (p the left factor).
inline PolyArray EvalPolyTimesArray(const Poly& p, const PolyArray& a) {
  return ArrayArithmetic<ArithmeticOp::Multiply>(p, a);
}
/// a[i] scaled by x.
inline PolyArray EvalFloatTimesArray(double x, const PolyArray& a) {
  return ArrayArithmetic<ArithmeticOp::Multiply>(x, a);
}
/// a[i] scaled by k as a double.
inline PolyArray EvalIntTimesArray(std::int32_t k, const PolyArray& a) {
  return ArrayArithmetic<ArithmeticOp::Multiply>(static_cast<double>(k), a);
}

}  // namespace tessra
