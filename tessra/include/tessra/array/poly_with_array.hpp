#pragma once
// One polynomial combined with every element of a numeric or truth array: p + a, a + p, p - a,
// a - p, p * a, a * p, p / a and p & a, p | a, p ^ a (either order). The result has the array's
// shape, row-major, over storage of its own; p and the array are only read.
//
// p takes part as a zero-dimensional operand of the array operations, read where it lies (it is
// not copied as a whole first), so each element is made exactly as the array operations make
// theirs: a copy of p with the number added or scaled in, or the negation of p with the number
// added for a - p; truth values choose a copy of p, a constant bound to p's allocator, or 1 - p.
// Serial on the calling thread; nothing here checks allocators (there is only one polynomial).

#include "tessra/array/arithmetic.hpp"
#include "tessra/array/logical.hpp"
#include "tessra/array/num_array.hpp"
#include "tessra/array/poly_array.hpp"

namespace tessra {

/// A zero-dimensional array over p itself: no copy and no ownership. Only for operands that are
/// read during one call while p lives.
PolyArray BorrowedScalarArray(const Poly& p);

/// p op v[j] for every element of v (Add, Subtract, Multiply, Divide).
template <ArithmeticOp Op>
PolyArray PolyWithNumbers(const Poly& p, const NumArrayVariant& v) {
  return ArrayArithmetic<Op>(BorrowedScalarArray(p), v);
}
/// v[j] op p for every element of v (Add, Subtract, Multiply).
template <ArithmeticOp Op>
PolyArray NumbersWithPoly(const NumArrayVariant& v, const Poly& p) {
  return ArrayArithmetic<Op>(v, BorrowedScalarArray(p));
}
/// p op t[j] for every element of t; t op p gives the same arrays.
template <LogicalOp Op>
PolyArray PolyWithTruths(const Poly& p, const NumArray<bool>& t) {
  return ArrayLogical<Op>(BorrowedScalarArray(p), t);
}

}  // namespace tessra
