#pragma once
// Element-wise equality and inequality of a polynomial array with another array, a polynomial, a
// number or a numeric view, under NumPy broadcasting, answered with an owned boolean array.
//
// Each element is Poly::operator== (monomials exact, coefficients within 1e-10; a number equals
// a constant within 1e-10, the empty polynomial counting as 0); NotEqual is Equal with every
// element negated. One pass over the result on the calling thread; operands are only read, so
// an array may be compared with itself.

#include <cstdint>

#include <xtensor/xarray.hpp>

#include "tessra/array/num_array.hpp"
#include "tessra/array/poly_array.hpp"

namespace tessra {

/// The two comparisons.
enum class CompareOp : std::uint8_t { Equal, NotEqual };

/// An owned row-major array (strides in elements, 0 on every axis of extent 1); 0-d holds one
/// element.
template <class T>
using OwnedNumArray = xt::xarray<T>;

/// a[i] op v[j] over the broadcast of a and the view, v's elements as doubles (int64 and uint64
/// to the nearest double, a bool byte as 1.0 when non-zero). xt::broadcast_error before anything
/// is compared. Instances for the eleven element types.
template <class T, CompareOp Op>
OwnedNumArray<bool> ComparePolyArrayNumArray(const PolyArray& a, const NumArray<T>& v);

/// The same, dispatched on the view's element type.
template <CompareOp Op>
OwnedNumArray<bool> ComparePolyArray(const PolyArray& a, const NumArrayVariant& v);
/// a[i] op b[j] over the broadcast of two arrays. Different variable allocators (both present)
/// throw std::invalid_argument at the first such pair in row-major order.
template <CompareOp Op>
OwnedNumArray<bool> ComparePolyArray(const PolyArray& a, const PolyArray& b);
/// a[i] op p for every element (a's shape); the allocator rule as above.
template <CompareOp Op>
OwnedNumArray<bool> ComparePolyArray(const PolyArray& a, const Poly& p);
/// a[i] op x for every element (a's shape).
template <CompareOp Op>
OwnedNumArray<bool> ComparePolyArray(const PolyArray& a, double x);

}  // namespace tessra
