// Element-wise logical operators of polynomial arrays, on the shared element-wise frame.
#include "tessra/array/logical.hpp"

#include <variant>

#include "elementwise_frame.hpp"

namespace tessra {

namespace detail {

/// The element policies of the frame. A truth value read from a view arrives as 0.0 or 1.0.
template <LogicalOp Op>
struct LogicalElement;

// OR and XOR in place (a + (1 - a) b, a + (1 - 2a) b) scale by a zero or constant b; otherwise
// their final sum applies the additive allocator rule.
inline bool OrXorCompatible(const Poly& s, const Poly& r) noexcept {
  // A constant s that has an allocator is not exempt here, unlike in MultiplicativeCompatible:
  // with a non-constant r from another allocator it is refused.
  return r.IsZeroOrConstant() || AdditiveCompatible(s, r);
}

template <>
struct LogicalElement<LogicalOp::And> {
  static Poly Of(const Poly& l, const Poly& r) { return l & r; }
  static Poly Of(const Poly& l, bool t) { return l & t; }
  static Poly Of(const Poly& l, double t) { return l & (t != 0.0); }
  static void Into(Poly& s, const Poly& r) { s &= r; }
  static void Into(Poly& s, bool t) { s &= t; }
  static void Into(Poly& s, double t) { s &= (t != 0.0); }
  static bool Compatible(const Poly& s, const Poly& r) noexcept { return MultiplicativeCompatible(s, r); }
  // When this holds, InPlaceWithPoly skips its checking pass over self. It can look only at r, so
  // a constant s is left to Compatible.
  static bool AlwaysCompatible(const Poly& r) noexcept { return r.IsZeroOrConstant(); }
};

// Only a zero or constant r is exempt from the allocator comparison, since s also appears as a
// term of the final sum.
template <>
struct LogicalElement<LogicalOp::Or> {
  static Poly Of(const Poly& l, const Poly& r) { return l | r; }
  static Poly Of(const Poly& l, bool t) { return l | t; }
  static Poly Of(const Poly& l, double t) { return l | (t != 0.0); }
  static void Into(Poly& s, const Poly& r) { s |= r; }
  static void Into(Poly& s, bool t) { s |= t; }
  static void Into(Poly& s, double t) { s |= (t != 0.0); }
  static bool Compatible(const Poly& s, const Poly& r) noexcept { return OrXorCompatible(s, r); }
  static bool AlwaysCompatible(const Poly& r) noexcept { return r.IsZeroOrConstant(); }
};

// Follows the same allocator rule as OR. With a = 1 and b = 1 the in-place form gives 1 + (1 - 2)
// * 1 = 0, where OR gives 1 + (1 - 1) * 1 = 1.
template <>
struct LogicalElement<LogicalOp::Xor> {
  static Poly Of(const Poly& l, const Poly& r) { return l ^ r; }
  static Poly Of(const Poly& l, bool t) { return l ^ t; }
  static Poly Of(const Poly& l, double t) { return l ^ (t != 0.0); }
  static void Into(Poly& s, const Poly& r) { s ^= r; }
  static void Into(Poly& s, bool t) { s ^= t; }
  static void Into(Poly& s, double t) { s ^= (t != 0.0); }
  static bool Compatible(const Poly& s, const Poly& r) noexcept { return OrXorCompatible(s, r); }
  static bool AlwaysCompatible(const Poly& r) noexcept { return r.IsZeroOrConstant(); }
};

}  // namespace detail

using detail::LogicalElement;

template <LogicalOp Op>
PolyArray ArrayLogical(const PolyArray& a, const Poly& p) {
  return MapPolyArray(a, [&](const Poly& e) { return LogicalElement<Op>::Of(e, p); });
}

// Passes p as the left operand, so the operands reach the operator in the order they were written.
template <LogicalOp Op>
PolyArray ArrayLogical(const Poly& p, const PolyArray& a) {
  return MapPolyArray(a, [&](const Poly& e) { return LogicalElement<Op>::Of(p, e); });
}

template <LogicalOp Op>
PolyArray ArrayLogical(const PolyArray& a, bool t) {
  return MapPolyArray(a, [t](const Poly& e) { return LogicalElement<Op>::Of(e, t); });
}

// The shapes broadcast together: {3, 1} with {4} gives {3, 4}. Shapes that do not fit are refused
// before the result is allocated.
template <LogicalOp Op>
PolyArray ArrayLogical(const PolyArray& a, const NumArray<bool>& t) {
  return detail::ArrayWithNumbers<LogicalElement<Op>>(a, t);
}

// No checking pass is needed as in the in-place form, because the results go to a new array and an
// exception leaves a and b as they were.
template <LogicalOp Op>
PolyArray ArrayLogical(const PolyArray& a, const PolyArray& b) {
  return detail::ArrayWithArray<LogicalElement<Op>>(a, b);
}

// An allocator mismatch at any element throws before the first element changes.
template <LogicalOp Op>
void ArrayLogicalInPlace(PolyArray& self, const Poly& p) {
  detail::InPlaceWithPoly<LogicalElement<Op>>(self, p);
}

// A bool carries no allocator, so the elements are updated directly without a check.
template <LogicalOp Op>
void ArrayLogicalInPlace(PolyArray& self, bool t) {
  ForEachElement(self, [t](Poly& e) { LogicalElement<Op>::Into(e, t); });
}

// The broadcast may not change the element count: a self of shape {3} takes shape {1, 3} from such
// an operand, but an operand of shape {2, 3} throws.
template <LogicalOp Op>
void ArrayLogicalInPlace(PolyArray& self, const NumArray<bool>& t) {
  detail::InPlaceWithNumbers<LogicalElement<Op>>(self, t);
}

// b may overlap self. If b is a reversed view of self, updating in place would overwrite elements
// still to be read, so the frame computes all results first.
template <LogicalOp Op>
void ArrayLogicalInPlace(PolyArray& self, const PolyArray& b) {
  detail::InPlaceWithArray<LogicalElement<Op>>(self, b);
}

// The view does not own its data, so the buffer must outlive it. Strides count elements, not
// bytes.
NumArray<bool> TruthView(const void* data, const ArrayShape& shape, const ArrayStrides& strides) {
  // The fixed 8 bits, one lane and CPU flag lead LoadNumArray to its bool view, so std::get finds
  // the alternative it asks for.
  return std::get<NumArray<bool>>(LoadNumArray(NumArrayDescription{data, NumKind::Bool, 8, 1, true, shape, strides}));
}

// The templates are defined in this source file, so other units can link only to the instances
// listed here. A new overload needs its own line, and a new operator its own use of the macro.
#define TESSRA_LOGICAL_INSTANCES(OP)                                          \
  template PolyArray ArrayLogical<OP>(const PolyArray&, const Poly&);        \
  template PolyArray ArrayLogical<OP>(const Poly&, const PolyArray&);        \
  template PolyArray ArrayLogical<OP>(const PolyArray&, bool);               \
  template PolyArray ArrayLogical<OP>(const PolyArray&, const NumArray<bool>&); \
  template PolyArray ArrayLogical<OP>(const PolyArray&, const PolyArray&);   \
  template void ArrayLogicalInPlace<OP>(PolyArray&, const Poly&);            \
  template void ArrayLogicalInPlace<OP>(PolyArray&, bool);                   \
  template void ArrayLogicalInPlace<OP>(PolyArray&, const NumArray<bool>&);  \
  template void ArrayLogicalInPlace<OP>(PolyArray&, const PolyArray&);
TESSRA_LOGICAL_INSTANCES(LogicalOp::And)
TESSRA_LOGICAL_INSTANCES(LogicalOp::Or)
TESSRA_LOGICAL_INSTANCES(LogicalOp::Xor)
#undef TESSRA_LOGICAL_INSTANCES

}  // namespace tessra
