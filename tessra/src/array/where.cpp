/*
 * Picks each result element from one of two operands according to a condition, after broadcasting
 * all three to a common shape. The shape is found first, each operand's strides are then rewritten
 * to fit it, and a single walk over the offsets fills a new array. Operands hold polynomials or
 * doubles, and a double becomes a polynomial only when its element is chosen.
 */
#include "tessra/array/where.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

// "(2,3)", "(3,)", "()" as NumPy writes shapes in this message.
std::string TupleText(std::span<const std::size_t> shape) {
  if (shape.size() == 1) return fmt::format("({},)", shape[0]);
  return fmt::format("({})", fmt::join(shape.begin(), shape.end(), ","));
}

std::span<const std::size_t> ShapeOf(const WhereValue& v) {
  return std::visit([](const auto& a) { return std::span<const std::size_t>(a.shape().data(), a.dimension()); }, v);
}

// The strides that read an operand of `shape` with `strides` as an array of `target`.
ArrayStrides BroadcastStrides(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                              std::span<const std::size_t> target) {
  ArrayStrides out(target.size(), 0);
  // The target must have at least as many axes as the operand, or this unsigned difference wraps.
  // BroadcastShapes ensures that by taking the largest axis count.
  const std::size_t lead = target.size() - shape.size();
  // A zero stride rereads the same element along a stretched or added axis: shape (3,1) with
  // strides (1,0), read as (2,3,4), gets (0,1,0).
  for (std::size_t i = 0; i < shape.size(); ++i) out[lead + i] = shape[i] == 1 ? 0 : strides[i];
  return out;
}

ArrayStrides StridesOf(const WhereValue& v) {
  return std::visit([](const auto& a) { return ArrayStrides(a.strides().begin(), a.strides().end()); }, v);
}

// The element of an operand at an offset, as a polynomial.
Poly ElementAt(const WhereValue& v, std::ptrdiff_t offset) {
  if (const auto* p = std::get_if<PolyArray>(&v)) return p->data()[offset];
  Poly c;
  c += std::get<xt::xarray<double>>(v).data()[offset];
  return c;
}

}  // namespace

std::optional<ArrayShape> BroadcastShapes(std::span<const std::span<const std::size_t>> shapes) {
  std::size_t n = 0;
  for (auto s : shapes) n = std::max(n, s.size());
  ArrayShape out(n, 1);
  for (auto s : shapes) {
    // Shapes are aligned at their last axes: (2,1) and (3) combine to (2,3).
    const std::size_t lead = n - s.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
      std::size_t& o = out[lead + i];
      // An extent of 1 yields to any other, including 0, so 1 with 0 gives 0, while 3 with 0 is a
      // mismatch.
      if (s[i] == o || s[i] == 1) continue;
      if (o != 1) return std::nullopt;
      o = s[i];
    }
  }
  return out;
}

PolyArray BroadcastTernary(const BoolView& condition, const WhereValue& x, const WhereValue& y) {
  const std::span<const std::size_t> cs(condition.shape), xs = ShapeOf(x), ys = ShapeOf(y);
  const std::span<const std::size_t> all[] = {cs, xs, ys};
  const std::optional<ArrayShape> shape = BroadcastShapes(all);
  if (!shape)
    throw std::invalid_argument(Format("operands could not be broadcast together with shapes {} {} {} ",
                                       TupleText(cs), TupleText(xs), TupleText(ys)));
  PolyArray result = NewPolyArray(*shape);
  const ArrayStrides rs = RowMajorStrides(*shape);
  const ArrayStrides c = BroadcastStrides(cs, condition.strides, *shape);
  const ArrayStrides xb = BroadcastStrides(xs, StridesOf(x), *shape);
  const ArrayStrides yb = BroadcastStrides(ys, StridesOf(y), *shape);
  Poly* out = result.data();
  // The order of the strides here fixes the meaning of `at`: result, condition, x, y. All four
  // offsets advance together, but only the chosen operand is read.
  ForEachStridedOffsets<4>(*shape, {rs, c, xb, yb}, [&](const std::array<std::ptrdiff_t, 4>& at) {
    out[at[0]] = condition.data[at[1]] != 0 ? ElementAt(x, at[2]) : ElementAt(y, at[3]);
  });
  return result;
}

}  // namespace tessra
