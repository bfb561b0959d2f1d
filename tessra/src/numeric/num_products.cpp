// The products with a number array on one side, dispatched on the array's element type.
#include "tessra/numeric/num_products.hpp"

namespace tessra {

MatMulResult MatMulPolyArray(const PolyArray& left, const NumArrayVariant& right) {
  return std::visit([&](const auto& r) { return MatMulPolyArray(left, r); }, right);
}

MatMulResult MatMulPolyArray(const NumArrayVariant& left, const PolyArray& right) {
  return std::visit([&](const auto& l) { return MatMulPolyArray(l, right); }, left);
}

MatMulResult DotPolyArray(const PolyArray& left, const NumArrayVariant& right) {
  return std::visit([&](const auto& r) { return DotPolyArray(left, r); }, right);
}

MatMulResult DotPolyArray(const NumArrayVariant& left, const PolyArray& right) {
  return std::visit([&](const auto& l) { return DotPolyArray(l, right); }, left);
}

}  // namespace tessra
