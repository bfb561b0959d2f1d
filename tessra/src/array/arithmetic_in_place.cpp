// The in-place element-wise arithmetic: self op= operand.
#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>

#include "arithmetic_elements.hpp"
#include "tessra/array/arithmetic.hpp"
#include "tessra/array/assign.hpp"

namespace tessra {

using detail::ArithmeticElement;
using detail::NumberAt;
using detail::ShapeOf;
using detail::StridesOf;

namespace {

bool SameShape(std::span<const std::size_t> a, std::span<const std::size_t> b) noexcept {
  return std::ranges::equal(a, b);
}

// The broadcast shape of self and an operand, refused unless it holds as many elements as self
// (self's storage cannot grow or shrink). Checked before any result is computed.
ArrayShape InPlaceShape(const PolyArray& self, std::span<const std::size_t> operand) {
  ArrayShape shape = BroadcastPair(ShapeOf(self), operand);
  if (ShapeProduct(shape) != self.size()) throw std::runtime_error(kNotResizeableMessage);
  return shape;
}

// Gives self the broadcast shape (same element count, so only leading extent-1 axes are added,
// or no element exists): existing axes keep their strides, added axes get stride 0.
void TakeShape(PolyArray& self, std::span<const std::size_t> shape) {
  if (SameShape(ShapeOf(self), shape)) return;
  ArrayStrides strides(shape.size(), 0);
  const std::size_t lead = shape.size() - self.dimension();
  for (std::size_t i = 0; i < self.dimension(); ++i) strides[lead + i] = self.strides()[i];
  self = CreatePolyArrayView(self, 0, shape, strides);
}

// Moves finished results (row-major, of the broadcast shape) into self's elements.
void CommitResults(PolyArray& self, PolyArray&& results) {
  TakeShape(self, ShapeOf(results));
  Poly* from = results.data();
  ForEachElement(self, [&](Poly& e) { e = std::move(*from++); });
}

[[noreturn]] void ThrowAllocatorMismatch() { throw std::invalid_argument(kAllocatorMismatchMessage); }

// Whether b reads, at every position, either self's own element there or no element of self:
// then an element-by-element update sees b as it was.
bool ReadsUnchangedInPlace(const PolyArray& self, const PolyArray& b) {
  if (self.data() == b.data() && std::ranges::equal(self.strides(), b.strides())) return true;
  return !ElementSpansOverlap(self, b);
}

}  // namespace

template <ArithmeticOp Op>
void ArrayArithmeticInPlace(PolyArray& self, const Poly& p) {
  using E = ArithmeticElement<Op>;
  if (self.size() == 0) return;
  // p may be an element of self, which the loop would change under it.
  const Poly r = p;
  if (!E::AlwaysCompatible(r))
    ForEachElement(std::as_const(self), [&](const Poly& s) {
      if (!E::Compatible(s, r)) ThrowAllocatorMismatch();
    });
  ForEachElement(self, [&](Poly& s) { E::Into(s, r); });
}

template <ArithmeticOp Op>
void ArrayArithmeticInPlace(PolyArray& self, double x) {
  ForEachElement(self, [x](Poly& s) { ArithmeticElement<Op>::Into(s, x); });
}

template <ArithmeticOp Op>
void ArrayArithmeticInPlace(PolyArray& self, const NumArrayVariant& v) {
  std::visit(
      [&](const auto& n) {
        const std::span<const std::size_t> shape(n.shape());
        const auto* pv = n.data();
        if (SameShape(ShapeOf(self), shape)) {
          Poly* ps = self.data();
          ForEachStridedOffsets<2>(shape, {StridesOf(self), std::span<const std::ptrdiff_t>(n.strides())},
                                   [&](const std::array<std::ptrdiff_t, 2>& at) {
                                     ArithmeticElement<Op>::Into(ps[at[0]], NumberAt(pv, at[1]));
                                   });
          return;
        }
        InPlaceShape(self, shape);
        CommitResults(self, detail::ArrayWithNumbers<Op>(self, n));
      },
      v);
}

template <ArithmeticOp Op>
void ArrayArithmeticInPlace(PolyArray& self, const PolyArray& b) {
  using E = ArithmeticElement<Op>;
  if (SameShape(ShapeOf(self), ShapeOf(b)) && ReadsUnchangedInPlace(self, b)) {
    const std::span<const std::size_t> shape = ShapeOf(self);
    if (self.data() != b.data())
      ForEachStridedPair(static_cast<const Poly*>(self.data()), StridesOf(self), b.data(), StridesOf(b), shape,
                         [](const Poly& s, const Poly& r) {
                           if (!E::Compatible(s, r)) ThrowAllocatorMismatch();
                         });
    ForEachStridedPair(self.data(), StridesOf(self), b.data(), StridesOf(b), shape,
                       [](Poly& s, const Poly& r) { E::Into(s, r); });
    return;
  }
  // Every result is computed before self changes, which also reads an overlapping b unchanged.
  InPlaceShape(self, ShapeOf(b));
  CommitResults(self, ArrayArithmetic<Op>(self, b));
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
