#include "tessra/array/reduce.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "tessra/array/shape.hpp"
#include "tessra/poly/term_map.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {

namespace {

// An axis extent and its stride in the input.
struct AxisStep {
  std::size_t extent;
  std::ptrdiff_t stride;
};

[[noreturn]] void ThrowAxisOutOfRange(std::int32_t axis, std::size_t ndim) {
  throw std::out_of_range(FormatRuntime(kAxisOutOfBoundsMessage, axis, ndim));
}

// Sums result elements [begin, end): each from its summands in row-major order over the reduced
// axes (the last fastest), starting at the offset its kept indices give.
void SumResultRange(const Poly* in, Poly* out, std::span<const AxisStep> kept, std::span<const AxisStep> reduced,
                    std::size_t summands, std::size_t begin, std::size_t end) {
  std::vector<std::size_t> counter(reduced.size(), 0);
  for (std::size_t i = begin; i < end; ++i) {
    std::ptrdiff_t offset = 0;
    std::size_t rest = i;
    for (std::size_t k = kept.size(); k-- > 0;) {
      offset += static_cast<std::ptrdiff_t>(rest % kept[k].extent) * kept[k].stride;
      rest /= kept[k].extent;
    }
    Poly& target = out[i];
    if (summands > 7) target.Expression().reserve(summands);
    std::fill(counter.begin(), counter.end(), std::size_t{0});
    for (std::size_t m = 0; m < summands; ++m) {
      target += in[offset];
      // The odometer over the reduced axes.
      for (std::size_t k = reduced.size(); k-- > 0;) {
        offset += reduced[k].stride;
        if (++counter[k] < reduced[k].extent) break;
        offset -= static_cast<std::ptrdiff_t>(reduced[k].extent) * reduced[k].stride;
        counter[k] = 0;
      }
    }
  }
}

// The threads a sum over `elements` input elements runs on.
std::size_t SumWorkers(std::size_t elements) { return PoolPieces(elements, detail::kAxisSumElementsPerWorker); }

// The result of summing `a` over the sorted axes: the other axes, in order.
PolyArray NewAxisSumResult(const PolyArray& a, std::span<const std::int32_t> sorted_axes) {
  ArrayShape shape;
  for (std::size_t k = 0; k < a.dimension(); ++k)
    if (!std::binary_search(sorted_axes.begin(), sorted_axes.end(), static_cast<std::int32_t>(k)))
      shape.push_back(a.shape()[k]);
  return NewPolyArray(shape);
}

}  // namespace

Poly SumPolys(std::shared_ptr<VariableAllocator> allocator, const PolyArray& polys) {
  detail::MiVector<const Poly*> list;  // written in place by the pool: no zero-fill first
  std::size_t expected = 0;
  if (IsRowMajorContiguous(polys)) {
    // A pass over many elements is bound by memory reads: it runs on the pool.
    const Poly* p = polys.data();
    list.resize(polys.size());
    std::atomic<std::size_t> terms{0};
    ParallelFor(0, list.size(), SumWorkers(list.size()), [&](std::size_t b, std::size_t e) {
      std::size_t t = 0;
      for (std::size_t i = b; i < e; ++i) {
        list[i] = p + i;
        t += p[i].TermCount();
      }
      terms.fetch_add(t, std::memory_order_relaxed);
    });
    expected = terms.load(std::memory_order_relaxed);
  } else {
    list.reserve(polys.size());
    ForEachElement(polys, [&](const Poly& p) {
      list.push_back(&p);
      expected += p.TermCount();
    });
  }
  PolyBuilder builder(std::move(allocator), expected);
  builder.AddPolys(list);
  return builder.Finish();
}

Poly SumPolyArray(const PolyArray& a) {
  std::shared_ptr<VariableAllocator> allocator;
  const Poly* p = a.data();
  // The first element (row-major) with an allocator; a contiguous array is searched directly.
  if (IsRowMajorContiguous(a)) {
    for (std::size_t i = 0, n = a.size(); i < n && !allocator; ++i) allocator = p[i].Allocator();
  } else {
    ForEachElement(a, [&](const Poly& e) {
      if (!allocator) allocator = e.Allocator();
    });
  }
  return SumPolys(std::move(allocator), a);
}

PolyArray SumAlongAxis(const PolyArray& a, std::int32_t axis) {
  std::vector<std::int32_t> axes{axis};
  return SumAlongAxes(a, axes);
}

PolyArray SumAlongAxes(const PolyArray& a, std::vector<std::int32_t>& axes) {
  const std::size_t n = a.dimension();
  if (n == 0 && (axes.empty() || (axes.size() == 1 && (axes[0] == 0 || axes[0] == -1)))) return CopyPolyArray(a, false);
  for (std::int32_t& axis : axes) {
    const std::int64_t k = axis < 0 ? std::int64_t{axis} + static_cast<std::int64_t>(n) : axis;
    if (k < 0 || k >= static_cast<std::int64_t>(n)) ThrowAxisOutOfRange(axis, n);
    axis = static_cast<std::int32_t>(k);
  }
  std::sort(axes.begin(), axes.end());
  if (std::adjacent_find(axes.begin(), axes.end()) != axes.end()) throw std::invalid_argument(kDuplicateAxisMessage);
  PolyArray result = NewAxisSumResult(a, axes);
  if (a.size() != 0) detail::AxisSumStrided(a, result, axes);
  return result;
}

namespace detail {

bool AxisSumStrided(const PolyArray& a, PolyArray& r, std::span<const std::int32_t> axes) {
  std::vector<AxisStep> kept, reduced;
  for (std::size_t k = 0; k < a.dimension(); ++k) {
    const AxisStep step{a.shape()[k], a.strides()[k]};
    if (std::binary_search(axes.begin(), axes.end(), static_cast<std::int32_t>(k)))
      reduced.push_back(step);
    else
      kept.push_back(step);
  }
  const std::size_t input_size = a.size(), result_size = r.size();
  const std::size_t summands = input_size / (result_size == 0 ? 1 : result_size);
  const std::size_t workers = std::min(SumWorkers(input_size), result_size);
  const Poly* in = a.data();
  Poly* out = r.data();
  ParallelFor(0, result_size, workers, [&](std::size_t begin, std::size_t end) {
    SumResultRange(in, out, kept, reduced, summands, begin, end);
  });
  return true;
}

}  // namespace detail
}  // namespace tessra
