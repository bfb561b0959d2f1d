// Element-wise comparisons of polynomial arrays into owned boolean arrays.
#include "tessra/array/compare.hpp"

#include <cstddef>
#include <span>
#include <variant>

#include "elementwise_frame.hpp"

namespace tessra {

namespace {

using detail::ShapeOf;
using detail::StridesOf;

// A stored truth: Equal as it is, NotEqual negated.
template <CompareOp Op>
bool Stored(bool equal) noexcept {
  // Both operators come from the same equality result, so at each position NotEqual is the exact
  // opposite of Equal, whatever the operands hold.
  return Op == CompareOp::Equal ? equal : !equal;
}

// The result of the broadcast of two operands: equal(i, j) at every position in row-major order.
template <CompareOp Op, class Equal>
OwnedNumArray<bool> CompareEach(std::span<const std::size_t> sa, std::span<const std::ptrdiff_t> ta,
                                std::span<const std::size_t> sb, std::span<const std::ptrdiff_t> tb, Equal&& equal) {
  // The walk is built before the result is allocated because it supplies the result's shape.
  const detail::BroadcastWalk walk(sa, ta, sb, tb);
  OwnedNumArray<bool> result = OwnedNumArray<bool>::from_shape(walk.shape);
  bool* out = result.data();
  // Offsets i and j follow the operands' strides while out simply moves forward, so the truths
  // land in the order the walk visits the positions.
  walk.Run([&](std::ptrdiff_t i, std::ptrdiff_t j) { *out++ = Stored<Op>(equal(i, j)); });
  return result;
}

// The result of a's shape: equal(element) for every element in row-major order.
template <CompareOp Op, class Equal>
OwnedNumArray<bool> CompareEach(const PolyArray& a, Equal&& equal) {
  // No broadcasting is needed against a single value, so the result takes a's shape directly and
  // one pass over a fills it.
  OwnedNumArray<bool> result = OwnedNumArray<bool>::from_shape(a.shape());
  bool* out = result.data();
  ForEachElement(a, [&](const Poly& e) { *out++ = Stored<Op>(equal(e)); });
  return result;
}

}  // namespace

// The typed kernel behind the variant overload. Its operands may differ in shape as long as they
// broadcast together.
template <class T, CompareOp Op>
OwnedNumArray<bool> ComparePolyArrayNumArray(const PolyArray& a, const NumArray<T>& v) {
  const Poly* pa = a.data();
  const T* pv = v.data();
  // The number is compared as a double, so a 64-bit integer beyond 2^53 may be rounded first:
  // 9007199254740993 is compared as 9007199254740992.
  return CompareEach<Op>(ShapeOf(a), StridesOf(a), ShapeOf(v), StridesOf(v),
                         [&](std::ptrdiff_t i, std::ptrdiff_t j) { return pa[i] == detail::NumberAt(pv, j); });
}

template <CompareOp Op>
OwnedNumArray<bool> ComparePolyArray(const PolyArray& a, const NumArrayVariant& v) {
  // The template parameter on the lambda recovers T from the held alternative, which the kernel
  // needs spelled out because T comes before Op in its parameter list.
  return std::visit([&]<class T>(const NumArray<T>& n) { return ComparePolyArrayNumArray<T, Op>(a, n); }, v);
}

// Both arrays are only read and the truths go to separate storage, so a and b may be the same
// array or overlapping views.
template <CompareOp Op>
OwnedNumArray<bool> ComparePolyArray(const PolyArray& a, const PolyArray& b) {
  const Poly* pa = a.data();
  const Poly* pb = b.data();
  return CompareEach<Op>(ShapeOf(a), StridesOf(a), ShapeOf(b), StridesOf(b),
                         [&](std::ptrdiff_t i, std::ptrdiff_t j) { return pa[i] == pb[j]; });
}

// p is held by reference during the loop; nothing here writes to a, so p may be one of its
// elements.
template <CompareOp Op>
OwnedNumArray<bool> ComparePolyArray(const PolyArray& a, const Poly& p) {
  return CompareEach<Op>(a, [&](const Poly& e) { return e == p; });
}

// Compares each element with the number directly, without first building a polynomial from x.
template <CompareOp Op>
OwnedNumArray<bool> ComparePolyArray(const PolyArray& a, double x) {
  return CompareEach<Op>(a, [x](const Poly& e) { return e == x; });
}

// Writes the Equal and NotEqual kernels for one element type, 22 in all for the eleven types
// below. Other units can link only to the types listed, since the kernel's body is in this one.
#define TESSRA_COMPARE_KERNEL(T)                                                                         \
  template OwnedNumArray<bool> ComparePolyArrayNumArray<T, CompareOp::Equal>(const PolyArray&, const NumArray<T>&); \
  template OwnedNumArray<bool> ComparePolyArrayNumArray<T, CompareOp::NotEqual>(const PolyArray&, const NumArray<T>&);
TESSRA_COMPARE_KERNEL(std::int64_t)
TESSRA_COMPARE_KERNEL(std::int32_t)
TESSRA_COMPARE_KERNEL(std::int16_t)
TESSRA_COMPARE_KERNEL(std::int8_t)
TESSRA_COMPARE_KERNEL(std::uint64_t)
TESSRA_COMPARE_KERNEL(std::uint32_t)
TESSRA_COMPARE_KERNEL(std::uint16_t)
TESSRA_COMPARE_KERNEL(std::uint8_t)
TESSRA_COMPARE_KERNEL(bool)
TESSRA_COMPARE_KERNEL(double)
TESSRA_COMPARE_KERNEL(float)
#undef TESSRA_COMPARE_KERNEL

#define TESSRA_COMPARE_INSTANCES(OP)                                                           \
  template OwnedNumArray<bool> ComparePolyArray<OP>(const PolyArray&, const NumArrayVariant&); \
  template OwnedNumArray<bool> ComparePolyArray<OP>(const PolyArray&, const PolyArray&);       \
  template OwnedNumArray<bool> ComparePolyArray<OP>(const PolyArray&, const Poly&);            \
  template OwnedNumArray<bool> ComparePolyArray<OP>(const PolyArray&, double);
TESSRA_COMPARE_INSTANCES(CompareOp::Equal)
TESSRA_COMPARE_INSTANCES(CompareOp::NotEqual)
#undef TESSRA_COMPARE_INSTANCES

}  // namespace tessra
