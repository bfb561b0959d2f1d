#include "tessra/array/poly_array.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

// xtensor keeps the owner handle of a buffer private and offers no accessor, yet views and
// element handles must co-own the block. The handle is read through the one path the language
// leaves open for this: a member pointer named in an explicit instantiation, where access is
// not checked.
using OwnerBase = xt::detail::xbuffer_smart_pointer<Poly*, PolyArrayStorage>;
struct OwnerMemberTag {
  using type = PolyArrayStorage OwnerBase::*;
  friend type OwnerMember(OwnerMemberTag);
};
template <OwnerMemberTag::type Member>
struct OwnerMemberAccess {
  friend OwnerMemberTag::type OwnerMember(OwnerMemberTag) { return Member; }
};
template struct OwnerMemberAccess<&OwnerBase::m_destruct>;

PolyArrayStorage AllocateElements(std::size_t n) {
  if (n > std::numeric_limits<std::size_t>::max() / (2 * sizeof(Poly))) throw std::bad_alloc();
  return std::make_shared<Poly[]>(n);
}

}  // namespace

std::string JoinExtents(std::span<const std::size_t> shape, std::string_view separator) {
  return fmt::format("{}", fmt::join(shape.begin(), shape.end(), separator));
}

std::string FormatShapeOverflow(std::string_view message, std::span<const std::size_t> shape, std::uint64_t max) {
  return FormatRuntime(message, JoinExtents(shape), max);
}

std::size_t ShapeProduct(std::span<const std::size_t> shape) {
  std::size_t product = 1;
  for (std::size_t d : shape) {
    if (d == 0) {
      product = 0;
      continue;
    }
    if (product > std::numeric_limits<std::size_t>::max() / d)
      throw std::overflow_error(
          FormatShapeOverflow(kArraySizeOverflowMessage, shape, std::numeric_limits<std::size_t>::max()));
    product *= d;
  }
  return product;
}

ArrayStrides RowMajorStrides(std::span<const std::size_t> shape) {
  ArrayStrides strides(shape.size(), 0);
  std::ptrdiff_t step = 1;
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = shape[i] == 1 ? 0 : step;
    step *= static_cast<std::ptrdiff_t>(shape[i]);
  }
  return strides;
}

const PolyArrayStorage& StorageOwner(const PolyArray& array) noexcept {
  // The buffer derives privately from OwnerBase; the C-style cast is the permitted way there.
  const auto& base = (const OwnerBase&)array.storage();
  return base.*OwnerMember(OwnerMemberTag{});
}

std::shared_ptr<Poly> ElementHandle(const PolyArray& array, Poly& element) noexcept {
  return std::shared_ptr<Poly>(StorageOwner(array), &element);
}

namespace {
// Whether the row-major strides of the shape, or their backstrides, leave the signed range. Only
// an empty array can have such a shape (0 x 2^40 x 2^40); larger ones are refused before.
bool StridesOverflow(std::span<const std::size_t> shape) noexcept {
  std::ptrdiff_t stride = 1;
  for (std::size_t d = shape.size(); d-- > 0;) {
    const auto extent = static_cast<std::ptrdiff_t>(shape[d]);
    std::ptrdiff_t back = 0;
    if (extent < 0 || (extent > 0 && __builtin_mul_overflow(stride, extent - 1, &back))) return true;
    if (__builtin_mul_overflow(stride, std::max<std::ptrdiff_t>(extent, 1), &stride)) return true;
  }
  return false;
}
}  // namespace

PolyArray MakePolyArray(PolyArrayStorage storage, std::span<const std::size_t> shape) {
  const std::size_t n = ShapeProduct(shape);
  Poly* first = storage.get();
  // The strides of such an empty array would overflow; it has no element to reach with them.
  if (n == 0 && StridesOverflow(shape))
    return PolyArray(PolyArrayBuffer(first, n, std::move(storage)), ArrayShape(shape.begin(), shape.end()),
                     ArrayStrides(shape.size(), 0));
  return PolyArray(PolyArrayBuffer(first, n, std::move(storage)), ArrayShape(shape.begin(), shape.end()),
                   xt::layout_type::row_major);
}

PolyArray NewPolyArray(std::span<const std::size_t> shape) {
  const std::size_t n = ShapeProduct(shape);
  return MakePolyArray(AllocateElements(n), shape);
}

PolyArray CreatePolyArrayView(const PolyArray& base, std::ptrdiff_t offset, std::span<const std::size_t> shape,
                              std::span<const std::ptrdiff_t> strides) {
  const std::size_t n = ShapeProduct(shape);
  Poly* first = const_cast<Poly*>(base.data()) + offset;
  PolyArrayStorage alias(StorageOwner(base), first);
  return PolyArray(PolyArrayBuffer(first, n, std::move(alias)), ArrayShape(shape.begin(), shape.end()),
                   ArrayStrides(strides.begin(), strides.end()));
}

PolyArray CreatePolyArrayView(const PolyArray& base) {
  return CreatePolyArrayView(base, 0, std::span<const std::size_t>(base.shape()),
                             std::span<const std::ptrdiff_t>(base.strides()));
}

PolyArray PolyArrayFromPoly(const Poly& p) {
  PolyArray a = NewPolyArray(ArrayShape{});
  a.data()[0] = p;
  return a;
}

PolyArray NewScalarPolyArray(Poly&& p) {
  PolyArray a = NewPolyArray(ArrayShape{});
  a.data()[0] = std::move(p);
  return a;
}

PolyArray CopyPolyArray(const PolyArray& source, bool flatten) {
  const std::size_t n = source.size();
  PolyArrayStorage storage = AllocateElements(n);
  Poly* out = storage.get();
  ForEachElement(source, [&](const Poly& p) { *out++ = p; });
  if (flatten) {
    const ArrayShape flat{n};
    return MakePolyArray(std::move(storage), flat);
  }
  return MakePolyArray(std::move(storage), std::span<const std::size_t>(source.shape()));
}

bool IsRowMajorContiguous(const PolyArray& a) noexcept {
  const auto& shape = a.shape();
  const auto& strides = a.strides();
  std::ptrdiff_t step = 1;
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (shape[i] != 1 && strides[i] != step) return a.size() == 0;
    step *= static_cast<std::ptrdiff_t>(shape[i]);
  }
  return true;
}

}  // namespace tessra
