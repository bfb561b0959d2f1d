// The products with a number array on one side: the numbers are read once, as doubles in
// row-major order, and the products run the number-operand instances of the templates.

#include "tessra/numeric/einsum.hpp"
#include "tessra/numeric/matmul.hpp"

namespace tessra {

namespace {

// The numbers of a view as doubles, row-major, with the view that reads them.
struct DoubleArray {
  std::vector<double> values;
  NumArray<double> view;
  explicit DoubleArray(const NumArrayVariant& source) : view(ReadAsDoubles(source, values)) {}
};

}  // namespace

MatMulResult MatMulPolyArray(const PolyArray& left, const NumArrayVariant& right) {
  const DoubleArray numbers(right);
  return MatMul(MakeArrayRef(left), MakeArrayRef(numbers.view));
}

MatMulResult MatMulPolyArray(const NumArrayVariant& left, const PolyArray& right) {
  const DoubleArray numbers(left);
  return MatMul(MakeArrayRef(numbers.view), MakeArrayRef(right));
}

MatMulResult DotPolyArray(const PolyArray& left, const NumArrayVariant& right) {
  const DoubleArray numbers(right);
  return Dot(MakeArrayRef(left), MakeArrayRef(numbers.view));
}

MatMulResult DotPolyArray(const NumArrayVariant& left, const PolyArray& right) {
  const DoubleArray numbers(left);
  return Dot(MakeArrayRef(numbers.view), MakeArrayRef(right));
}

}  // namespace tessra
