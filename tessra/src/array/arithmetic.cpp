// The element-wise arithmetic that makes new arrays.
#include "tessra/array/arithmetic.hpp"

#include <optional>
#include <utility>
#include <variant>

#include <xtensor/xexception.hpp>

#include "arithmetic_elements.hpp"
#include "tessra/array/where.hpp"

namespace tessra {

using detail::ArithmeticElement;
using detail::NumberAt;
using detail::ShapeOf;
using detail::StridesOf;

ArrayShape BroadcastPair(std::span<const std::size_t> a, std::span<const std::size_t> b) {
  const std::span<const std::size_t> both[] = {a, b};
  std::optional<ArrayShape> shape = BroadcastShapes(both);
  if (!shape) throw xt::broadcast_error("operands could not be broadcast together");
  return std::move(*shape);
}

ArrayStrides BroadcastReadStrides(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                                  std::span<const std::size_t> target) {
  ArrayStrides out(target.size(), 0);
  const std::size_t lead = target.size() - shape.size();
  for (std::size_t i = 0; i < shape.size(); ++i) out[lead + i] = shape[i] == 1 ? 0 : strides[i];
  return out;
}

template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const PolyArray& a, const PolyArray& b) {
  return detail::ArrayWithArray<ArithmeticElement<Op>>(a, b);
}

template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const PolyArray& a, const Poly& p) {
  return MapPolyArray(a, [&](const Poly& s) { return ArithmeticElement<Op>::Of(s, p); });
}

template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const Poly& p, const PolyArray& a) {
  return MapPolyArray(a, [&](const Poly& s) { return ArithmeticElement<Op>::Of(p, s); });
}

template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const PolyArray& a, double x) {
  return MapPolyArray(a, [x](const Poly& s) { return ArithmeticElement<Op>::Of(s, x); });
}

template <ArithmeticOp Op>
PolyArray ArrayArithmetic(double x, const PolyArray& a) {
  return MapPolyArray(a, [x](const Poly& s) { return ArithmeticElement<Op>::Of(x, s); });
}

template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const PolyArray& a, const NumArrayVariant& v) {
  return std::visit([&](const auto& n) { return detail::ArrayWithNumbers<ArithmeticElement<Op>>(a, n); }, v);
}

template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const NumArrayVariant& v, const PolyArray& a) {
  return std::visit(
      [&](const auto& n) {
        const Poly* pa = a.data();
        const auto* pv = n.data();
        return detail::BroadcastEach(ShapeOf(n), StridesOf(n), ShapeOf(a), StridesOf(a),
                                     [&](std::ptrdiff_t j, std::ptrdiff_t i) {
                                       return ArithmeticElement<Op>::Of(NumberAt(pv, j), pa[i]);
                                     });
      },
      v);
}

#define TESSRA_POLY_OPERAND_INSTANCES(OP)                                            \
  template PolyArray ArrayArithmetic<OP>(const PolyArray&, const PolyArray&);       \
  template PolyArray ArrayArithmetic<OP>(const PolyArray&, const Poly&);            \
  template PolyArray ArrayArithmetic<OP>(const Poly&, const PolyArray&);            \
  template PolyArray ArrayArithmetic<OP>(double, const PolyArray&);                 \
  template PolyArray ArrayArithmetic<OP>(const NumArrayVariant&, const PolyArray&);
#define TESSRA_NUMBER_DIVISOR_INSTANCES(OP)                                \
  template PolyArray ArrayArithmetic<OP>(const PolyArray&, double); \
  template PolyArray ArrayArithmetic<OP>(const PolyArray&, const NumArrayVariant&);
TESSRA_ARITHMETIC_ADDITIVE_AND_PRODUCT(TESSRA_POLY_OPERAND_INSTANCES)
TESSRA_ARITHMETIC_ALL(TESSRA_NUMBER_DIVISOR_INSTANCES)
#undef TESSRA_POLY_OPERAND_INSTANCES
#undef TESSRA_NUMBER_DIVISOR_INSTANCES

}  // namespace tessra
