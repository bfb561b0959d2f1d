// The element-wise arithmetic that makes new arrays, and the broadcasting frame it shares with
// the in-place forms.
#include "tessra/array/arithmetic.hpp"

#include <array>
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

// Extents that cannot be combined come back as an empty optional and become xt::broadcast_error
// here, so a caller either gets a usable shape or goes no further.
ArrayShape BroadcastPair(std::span<const std::size_t> a, std::span<const std::size_t> b) {
  const std::span<const std::size_t> both[] = {a, b};
  std::optional<ArrayShape> shape = BroadcastShapes(both);
  if (!shape) throw xt::broadcast_error("operands could not be broadcast together");
  // *shape is an lvalue, so the explicit move is what hands the extents out without a copy.
  return std::move(*shape);
}

// Aligns the operand's axes with the last axes of target and leaves stride 0 on added and extent-1
// axes, so a walk over target reads the same element again along them. Shape (3, 1) with strides
// (1, 0) against target (2, 3, 4) has lead 1 and gives (0, 1, 0). target must have at least as
// many axes as shape, otherwise the unsigned lead wraps around.
ArrayStrides BroadcastReadStrides(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                                  std::span<const std::size_t> target) {
  ArrayStrides out(target.size(), 0);
  const std::size_t lead = target.size() - shape.size();
  for (std::size_t i = 0; i < shape.size(); ++i) out[lead + i] = shape[i] == 1 ? 0 : strides[i];
  return out;
}

namespace detail {

/// A new row-major array of the broadcast shape of two operands, each element make(i, j) with i
/// and j the operands' element offsets at that position. The shapes are combined (and refused)
/// before anything is allocated.
template <class Make>
PolyArray BroadcastEach(std::span<const std::size_t> sa, std::span<const std::ptrdiff_t> ta,
                        std::span<const std::size_t> sb, std::span<const std::ptrdiff_t> tb, Make&& make) {
  const ArrayShape shape = BroadcastPair(sa, sb);
  const ArrayStrides ra = BroadcastReadStrides(sa, ta, shape);
  const ArrayStrides rb = BroadcastReadStrides(sb, tb, shape);
  PolyArray result = NewPolyArray(shape);
  Poly* out = result.data();
  // out moves one element per visit and has no offset of its own, so this relies on the walk
  // running in row-major order over a contiguous result.
  ForEachStridedOffsets<2>(std::span<const std::size_t>(shape), {ra, rb},
                           [&](const std::array<std::ptrdiff_t, 2>& at) { *out++ = make(at[0], at[1]); });
  return result;
}

// The first offset indexes the polynomials and the second the numbers, following the order in
// which the operands are passed to BroadcastEach. NumberAt turns each number into a double, so one
// polynomial-by-double operation serves every element type.
template <ArithmeticOp Op, class T>
PolyArray ArrayWithNumbers(const PolyArray& a, const NumArray<T>& v) {
  const Poly* pa = a.data();
  const T* pv = v.data();
  return BroadcastEach(ShapeOf(a), StridesOf(a), std::span<const std::size_t>(v.shape()),
                       std::span<const std::ptrdiff_t>(v.strides()),
                       [&](std::ptrdiff_t i, std::ptrdiff_t j) { return ArithmeticElement<Op>::Of(pa[i], NumberAt(pv, j)); });
}

// Instances for the in-place unit, which takes the temporary path through them.
#define TESSRA_ARRAY_WITH_NUMBERS(OP, T) template PolyArray ArrayWithNumbers<OP, T>(const PolyArray&, const NumArray<T>&);
// Eleven element types by four operations make 44 instances. The template's body is visible only
// in this unit, so a type dropped from this list would leave the in-place unit with an unresolved
// symbol.
#define TESSRA_ARRAY_WITH_NUMBERS_ALL_TYPES(OP)   \
  TESSRA_ARRAY_WITH_NUMBERS(OP, std::int64_t)     \
  TESSRA_ARRAY_WITH_NUMBERS(OP, std::int32_t)     \
  TESSRA_ARRAY_WITH_NUMBERS(OP, std::int16_t)     \
  TESSRA_ARRAY_WITH_NUMBERS(OP, std::int8_t)      \
  TESSRA_ARRAY_WITH_NUMBERS(OP, std::uint64_t)    \
  TESSRA_ARRAY_WITH_NUMBERS(OP, std::uint32_t)    \
  TESSRA_ARRAY_WITH_NUMBERS(OP, std::uint16_t)    \
  TESSRA_ARRAY_WITH_NUMBERS(OP, std::uint8_t)     \
  TESSRA_ARRAY_WITH_NUMBERS(OP, bool)             \
  TESSRA_ARRAY_WITH_NUMBERS(OP, double)           \
  TESSRA_ARRAY_WITH_NUMBERS(OP, float)
TESSRA_ARITHMETIC_ALL(TESSRA_ARRAY_WITH_NUMBERS_ALL_TYPES)
#undef TESSRA_ARRAY_WITH_NUMBERS_ALL_TYPES
#undef TESSRA_ARRAY_WITH_NUMBERS

}  // namespace detail

// Both operands are only read and the result has storage of its own, so a and b may overlap or be
// the same array. The in-place form depends on this when the shapes differ or when updating self
// would change what b still has to supply.
template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const PolyArray& a, const PolyArray& b) {
  const Poly* pa = a.data();
  const Poly* pb = b.data();
  return detail::BroadcastEach(ShapeOf(a), StridesOf(a), ShapeOf(b), StridesOf(b),
                               [&](std::ptrdiff_t i, std::ptrdiff_t j) { return ArithmeticElement<Op>::Of(pa[i], pb[j]); });
}

template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const PolyArray& a, const Poly& p) {
  return MapPolyArray(a, [&](const Poly& s) { return ArithmeticElement<Op>::Of(s, p); });
}

// p stays the left operand, which matters for Subtract: each element is p - s, not s - p.
template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const Poly& p, const PolyArray& a) {
  return MapPolyArray(a, [&](const Poly& s) { return ArithmeticElement<Op>::Of(p, s); });
}

template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const PolyArray& a, double x) {
  return MapPolyArray(a, [x](const Poly& s) { return ArithmeticElement<Op>::Of(s, x); });
}

// Subtract gives x - s. There is no element operation with a number on the left for Divide, so
// this overload cannot be instantiated with it.
template <ArithmeticOp Op>
PolyArray ArrayArithmetic(double x, const PolyArray& a) {
  return MapPolyArray(a, [x](const Poly& s) { return ArithmeticElement<Op>::Of(x, s); });
}

// The visit settles the element type once for the whole array, so the loop inside works on a typed
// pointer.
template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const PolyArray& a, const NumArrayVariant& v) {
  return std::visit([&](const auto& n) { return detail::ArrayWithNumbers<Op>(a, n); }, v);
}

// ArrayWithNumbers cannot serve here because it keeps the polynomial on the left. The numbers are
// the first operand of BroadcastEach, so the first offset j belongs to them and i to a.
template <ArithmeticOp Op>
PolyArray ArrayArithmetic(const NumArrayVariant& v, const PolyArray& a) {
  return std::visit(
      [&](const auto& n) {
        const Poly* pa = a.data();
        const auto* pv = n.data();
        return detail::BroadcastEach(std::span<const std::size_t>(n.shape()), std::span<const std::ptrdiff_t>(n.strides()),
                                     ShapeOf(a), StridesOf(a), [&](std::ptrdiff_t j, std::ptrdiff_t i) {
                                       return ArithmeticElement<Op>::Of(NumberAt(pv, j), pa[i]);
                                     });
      },
      v);
}

// These forms have a polynomial on the right, so they are written for Add, Subtract and Multiply
// only; the two forms with a number on the right also take Divide.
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
