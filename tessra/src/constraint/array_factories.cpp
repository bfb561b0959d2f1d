/*
 * Sums arrays of polynomials over chosen axes and turns results or slices into one constraint or a
 * list. SumByAxisArgument picks the form of the axis argument, and SumOverAxes splits the
 * dimensions into kept and summed ones, then adds the elements behind each output through a
 * builder. ConstrainElements consumes such a result and hands its polynomials to the caller's
 * factory. Elements are reached by pointer through shape and strides, so the source array must
 * outlive the summing.
 */
#include "tessra/constraint/array_factories.hpp"

#include <algorithm>
#include <stdexcept>

#include "tessra/poly/builder.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {
namespace {

// Below this many summed elements the outputs are summed on the calling thread.
constexpr std::size_t kParallelElements = 1 << 16;

Poly SumOf(std::span<const Poly* const> polys) {
  PolyBuilder builder(nullptr);
  builder.AddPolys(polys);
  return builder.Finish();
}

std::vector<const Poly*> ElementPointers(const Poly* first, std::span<const std::size_t> shape,
                                         std::span<const std::ptrdiff_t> strides) {
  std::vector<const Poly*> out;
  ForEachStrided(first, shape, strides, [&](const Poly& p) { out.push_back(&p); });
  return out;
}

// The axes, adjusted and checked, in ascending order.
std::vector<std::size_t> NormalizeAxes(const std::vector<std::int32_t>& axes, std::size_t ndim) {
  std::vector<std::size_t> out;
  out.reserve(axes.size());
  for (std::int32_t a : axes) {
    const std::int64_t adjusted = a < 0 ? std::int64_t{a} + static_cast<std::int64_t>(ndim) : a;
    if (adjusted < 0 || adjusted >= static_cast<std::int64_t>(ndim))
      throw std::out_of_range(Format("axis {} is out of bounds for array of dimension {}", adjusted, ndim));
    out.push_back(static_cast<std::size_t>(adjusted));
  }
  // Sorting after the adjustment puts equal axes side by side, so 1 and -1 on a two-dimensional
  // array are caught as duplicates. SumOverAxes also needs ascending order for its single forward
  // walk.
  std::sort(out.begin(), out.end());
  if (std::adjacent_find(out.begin(), out.end()) != out.end())
    throw std::invalid_argument("duplicate value in 'axis'");
  return out;
}

PolyOrArray SumOverAxes(const PolyArray& array, const std::vector<std::int32_t>& axes) {
  const std::size_t ndim = array.dimension();
  // A zero-dimensional array accepts no axes, 0 or -1 and yields a copy of its one element; other
  // axes go on to NormalizeAxes, which throws.
  if (ndim == 0 && (axes.empty() || (axes.size() == 1 && (axes[0] == 0 || axes[0] == -1))))
    return Poly(*array.data());
  const std::vector<std::size_t> reduced_axes = NormalizeAxes(axes, ndim);
  ArrayShape kept_shape, reduced_shape;
  ArrayStrides kept_strides, reduced_strides;
  // For shape (2, 3) and axes {-1}, the kept shape is (2) and the summed shape (3). The bases are
  // then elements (0,0) and (1,0), and each output adds three elements from its base along the
  // summed stride.
  for (std::size_t d = 0, r = 0; d < ndim; ++d) {
    const bool reduced = r < reduced_axes.size() && reduced_axes[r] == d;
    (reduced ? reduced_shape : kept_shape).push_back(array.shape()[d]);
    (reduced ? reduced_strides : kept_strides).push_back(array.strides()[d]);
    if (reduced) ++r;
  }
  if (kept_shape.empty())
    return SumOf(ElementPointers(array.data(), reduced_shape, reduced_strides));

  // The first summed element of every output, in row-major order of the kept axes.
  std::vector<const Poly*> bases = ElementPointers(array.data(), kept_shape, kept_strides);
  PolyArray result = NewPolyArray(kept_shape);
  Poly* out = result.data();
  // An index writes just its own slot of the result and otherwise reads shared data, so separate
  // ranges can run on several threads without a lock.
  const auto sum_range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = SumOf(ElementPointers(bases[i], reduced_shape, reduced_strides));
  };
  const std::size_t total = array.size();
  ParallelFor(0, bases.size(), total >= kParallelElements ? WorkerBudget() : 1, sum_range);
  return result;
}

}  // namespace

PolyOrArray SumByAxisArgument(const PolyArray& array, const AxisArgument& axis) {
  if (std::holds_alternative<std::monostate>(axis))
    return SumOf(ElementPointers(array.data(), array.shape(), array.strides()));
  if (const auto* one = std::get_if<std::int32_t>(&axis)) return SumOverAxes(array, {*one});
  return SumOverAxes(array, std::get<std::vector<std::int32_t>>(axis));
}

// A lone polynomial gets the label unchanged, while array elements get it with a running index.
// The polynomials are moved out, so the caller must not read them afterwards.
ConstraintOrList ConstrainElements(PolyOrArray&& reduced, const std::string& label, const ElementFactory& make) {
  if (auto* p = std::get_if<Poly>(&reduced)) return make(std::move(*p), label);
  PolyArray& array = std::get<PolyArray>(reduced);
  ConstraintList list;
  list.reserve(array.size());
  std::size_t k = 0;
  ForEachElement(array, [&](Poly& p) { list.push_back(std::make_shared<Constraint>(make(std::move(p), IndexedLabel(label, k++)))); });
  return list;
}

ConstraintOrList DomainWall(const PolyArray& array, const std::string& label, bool ascending) {
  // The last axis is the chain: shape (2, 3) gives two constraints over three variables each. One
  // dimension gives a single constraint, and zero dimensions pass length 0, which the span
  // overload refuses.
  const std::size_t ndim = array.dimension();
  if (ndim <= 1) {
    const std::size_t n = ndim == 0 ? 0 : array.shape()[0];
    const std::ptrdiff_t stride = ndim == 0 ? 1 : array.strides()[0];
    return DomainWall(StridedPolySpan{array.data(), n, stride}, label, ascending);
  }
  const std::span<const std::size_t> shape(array.shape());
  const std::span<const std::ptrdiff_t> strides(array.strides());
  const std::size_t length = shape[ndim - 1];
  const std::ptrdiff_t stride = strides[ndim - 1];
  ConstraintList list;
  std::size_t k = 0;
  ForEachStrided(array.data(), shape.first(ndim - 1), strides.first(ndim - 1), [&](const Poly& first) {
    list.push_back(
        std::make_shared<Constraint>(DomainWall(StridedPolySpan{&first, length, stride}, IndexedLabel(label, k++), ascending)));
  });
  return list;
}

}  // namespace tessra
