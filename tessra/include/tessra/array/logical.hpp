#pragma once
// Element-wise AND, OR and XOR of polynomial arrays with a polynomial, a truth value, an array of
// truth values or another polynomial array, with the array on either side and in place, under
// NumPy broadcasting. The element results are the logical operations of tessra::Poly (AND the
// product, OR a + b - ab, XOR a + b - 2ab); nothing checks that the polynomials are 0/1-valued.
//
// Results are new row-major arrays over storage of their own; operands are only read. Element
// loops run serially on the calling thread in row-major order of the result. A truth value never
// costs a polynomial product or sum. Truth arrays are NumArray<bool> views, any non-zero byte
// being true.
//
// In place, every precondition (shapes, element count, variable allocators) is checked before
// the first element changes, so a failure leaves the array as it was, and an operand that shares
// elements with the array is read as it was before.

#include <cstdint>

#include "tessra/array/num_array.hpp"
#include "tessra/array/poly_array.hpp"

namespace tessra {

/// The three logical operations.
enum class LogicalOp : std::uint8_t { And, Or, Xor };

// ---- new arrays ------------------------------------------------------------------------------
// Polynomials of different allocators throw std::invalid_argument at the first position where
// the element operation refuses them (AND only when neither side is zero or a lone constant; OR
// and XOR whenever both have allocators), and the partial result is released. Array operands
// broadcast (xt::broadcast_error before anything is allocated).

/// a[i] op p for every element (a's element the left operand).
template <LogicalOp Op>
PolyArray ArrayLogical(const PolyArray& a, const Poly& p);
/// p op a[i] for every element (p the left operand), the reflected form.
template <LogicalOp Op>
PolyArray ArrayLogical(const Poly& p, const PolyArray& a);
/// a[i] op t for every element: copies and constants bound to each element's allocator.
/// t op a[i] gives the same arrays.
template <LogicalOp Op>
PolyArray ArrayLogical(const PolyArray& a, bool t);
/// a[i] op t[j] over the broadcast of a and the truth array; t op a gives the same arrays.
template <LogicalOp Op>
PolyArray ArrayLogical(const PolyArray& a, const NumArray<bool>& t);
/// a[i] op b[j] over the broadcast of two arrays (a's element the left operand).
template <LogicalOp Op>
PolyArray ArrayLogical(const PolyArray& a, const PolyArray& b);

// ---- in place: self op= other ----------------------------------------------------------------
// The routes, shape rules and messages of ArrayArithmeticInPlace (tessra/array/arithmetic.hpp):
// element by element for a scalar or a same-shape operand, else through a temporary of the
// broadcast shape that self then takes.

/// self op= p (p may be an element of self: it is copied first).
template <LogicalOp Op>
void ArrayLogicalInPlace(PolyArray& self, const Poly& p);
/// self op= t; never fails.
template <LogicalOp Op>
void ArrayLogicalInPlace(PolyArray& self, bool t);
/// self op= t[j].
template <LogicalOp Op>
void ArrayLogicalInPlace(PolyArray& self, const NumArray<bool>& t);
/// self op= b; b may share elements with self (then the temporary path reads b unchanged).
template <LogicalOp Op>
void ArrayLogicalInPlace(PolyArray& self, const PolyArray& b);

/// The truth array of one byte per element at `data` with a shape and strides in elements (the
/// stride of an axis of extent 1 must be 0). Nothing is copied; the caller keeps the bytes alive.
NumArray<bool> TruthView(const void* data, const ArrayShape& shape, const ArrayStrides& strides);

}  // namespace tessra
