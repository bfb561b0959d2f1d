// The in-place element-wise arithmetic: self op= operand.
#include <variant>

#include "arithmetic_elements.hpp"
#include "tessra/array/arithmetic.hpp"

namespace tessra {

using detail::ArithmeticElement;

template <ArithmeticOp Op>
void ArrayArithmeticInPlace(PolyArray& self, const Poly& p) {
  detail::InPlaceWithPoly<ArithmeticElement<Op>>(self, p);
}

template <ArithmeticOp Op>
void ArrayArithmeticInPlace(PolyArray& self, double x) {
  ForEachElement(self, [x](Poly& s) { ArithmeticElement<Op>::Into(s, x); });
}

template <ArithmeticOp Op>
void ArrayArithmeticInPlace(PolyArray& self, const NumArrayVariant& v) {
  std::visit([&](const auto& n) { detail::InPlaceWithNumbers<ArithmeticElement<Op>>(self, n); }, v);
}

template <ArithmeticOp Op>
void ArrayArithmeticInPlace(PolyArray& self, const PolyArray& b) {
  detail::InPlaceWithArray<ArithmeticElement<Op>>(self, b);
}

#define TESSRA_POLY_OPERAND_INSTANCES(OP)                                  \
  template void ArrayArithmeticInPlace<OP>(PolyArray&, const Poly&); \
  template void ArrayArithmeticInPlace<OP>(PolyArray&, const PolyArray&);
#define TESSRA_NUMBER_OPERAND_INSTANCES(OP)                          \
  template void ArrayArithmeticInPlace<OP>(PolyArray&, double); \
  template void ArrayArithmeticInPlace<OP>(PolyArray&, const NumArrayVariant&);
TESSRA_ARITHMETIC_ADDITIVE_AND_PRODUCT(TESSRA_POLY_OPERAND_INSTANCES)
TESSRA_ARITHMETIC_ALL(TESSRA_NUMBER_OPERAND_INSTANCES)
#undef TESSRA_POLY_OPERAND_INSTANCES
#undef TESSRA_NUMBER_OPERAND_INSTANCES

}  // namespace tessra
