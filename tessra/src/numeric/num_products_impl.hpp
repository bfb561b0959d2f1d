#pragma once
// The four entries of the products with a number array, for the instance units: each unit
// expands one instance macro over the element types it compiles.

#include "tessra/numeric/num_products.hpp"

namespace tessra {

template <class T>
MatMulResult MatMulPolyArray(const PolyArray& left, const NumArray<T>& right) {
  return MatMul(MakeArrayRef(left), MakeNumberRef(right));
}

template <class T>
MatMulResult MatMulPolyArray(const NumArray<T>& left, const PolyArray& right) {
  return MatMul(MakeNumberRef(left), MakeArrayRef(right));
}

template <class T>
MatMulResult DotPolyArray(const PolyArray& left, const NumArray<T>& right) {
  return Dot(MakeArrayRef(left), MakeNumberRef(right));
}

template <class T>
MatMulResult DotPolyArray(const NumArray<T>& left, const PolyArray& right) {
  return Dot(MakeNumberRef(left), MakeArrayRef(right));
}

}  // namespace tessra

#define TESSRA_MATMUL_RIGHT_INSTANCE(T) \
  template tessra::MatMulResult tessra::MatMulPolyArray<T>(const tessra::PolyArray&, const tessra::NumArray<T>&);
#define TESSRA_MATMUL_LEFT_INSTANCE(T) \
  template tessra::MatMulResult tessra::MatMulPolyArray<T>(const tessra::NumArray<T>&, const tessra::PolyArray&);
#define TESSRA_DOT_RIGHT_INSTANCE(T) \
  template tessra::MatMulResult tessra::DotPolyArray<T>(const tessra::PolyArray&, const tessra::NumArray<T>&);
#define TESSRA_DOT_LEFT_INSTANCE(T) \
  template tessra::MatMulResult tessra::DotPolyArray<T>(const tessra::NumArray<T>&, const tessra::PolyArray&);
