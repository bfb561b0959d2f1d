// The products with a number array on one side. The number array is read once into constant
// polynomials, so these products share every rule of the polynomial-array products; instances
// that read the numbers in place (PairRule<Poly, T> and PairRule<T, Poly>) replace this reading
// element type by element type.

#include "tessra/numeric/matmul.hpp"

namespace tessra {

MatMulResult MatMulPolyArray(const PolyArray& left, const NumArrayVariant& right) {
  return MatMulPolyArray(left, NumArrayToPolyArray(right));
}

MatMulResult MatMulPolyArray(const NumArrayVariant& left, const PolyArray& right) {
  return MatMulPolyArray(NumArrayToPolyArray(left), right);
}

MatMulResult DotPolyArray(const PolyArray& left, const NumArrayVariant& right) {
  return DotPolyArray(left, NumArrayToPolyArray(right));
}

MatMulResult DotPolyArray(const NumArrayVariant& left, const PolyArray& right) {
  return DotPolyArray(NumArrayToPolyArray(left), right);
}

}  // namespace tessra
