/*
 * Supplies the non-template pieces around the matrix product templates: error texts, batch shape
 * and stride arithmetic, the allocator check, and entry points for two polynomial arrays. The
 * entry points wrap their operands in array refs and hand them to MatMul or Dot. Shapes are
 * aligned at their trailing dimensions throughout the batch helpers, and a dimension of size 1
 * stretches to match the other operand.
 */
#include "tessra/numeric/matmul.hpp"

#include <algorithm>

#include "tessra/runtime/format.hpp"

namespace tessra {

std::string FormatCoreDimMismatch(std::string_view format, const std::size_t& first, const std::size_t& second) {
  return FormatRuntime(format, first, second);
}

// The arguments reach the format as both shapes, then the right operand's size and axis, then the
// left's; the format text has to follow that order.
std::string FormatNotAlignedForVector(std::string_view format, std::span<const std::size_t> left_shape,
                                      const std::array<std::size_t, 2>& right_pair, std::size_t right_size,
                                      std::size_t right_axis, std::size_t left_size, std::size_t left_axis) {
  return FormatRuntime(format, JoinExtents(left_shape), JoinExtents(right_pair), right_size, right_axis, left_size,
                       left_axis);
}

std::string FormatNotAlignedForArray(std::string_view format, std::span<const std::size_t> left_shape,
                                     std::span<const std::size_t> right_shape, std::size_t right_size,
                                     std::size_t right_axis, std::size_t left_size, std::size_t left_axis) {
  return FormatRuntime(format, JoinExtents(left_shape), JoinExtents(right_shape), right_size, right_axis, left_size,
                       left_axis);
}

namespace detail {

// Lists one offset per position of the shape, in the order the strided walk visits them, so that
// callers can index positions directly instead of repeating the walk.
std::vector<std::ptrdiff_t> PositionOffsets(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides) {
  std::vector<std::ptrdiff_t> offsets;
  offsets.reserve(ShapeProduct(shape));
  ForEachStridedOffsets<1>(shape, {strides}, [&](const std::array<std::ptrdiff_t, 1>& at) { offsets.push_back(at[0]); });
  return offsets;
}

// Dimensions the operand lacks or has with size 1 keep stride 0, so stepping along them rereads
// the same data. Shape {1,3} with strides {12,4} and a batch rank of 3 gives {0,0,4}. The
// operand's batch rank must not exceed batch_rank, or the unsigned lead wraps.
std::vector<std::ptrdiff_t> AlignedBatchStrides(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                                                std::size_t operand_batch_rank, std::size_t batch_rank) {
  std::vector<std::ptrdiff_t> out(batch_rank, 0);
  const std::size_t lead = batch_rank - operand_batch_rank;
  for (std::size_t q = 0; q < operand_batch_rank; ++q)
    if (shape[q] != 1) out[lead + q] = strides[q];
  return out;
}

// For example, {5,1} and {4,1,3} give {4,5,3}.
std::vector<std::size_t> BroadcastBatchShapes(std::span<const std::size_t> a, std::span<const std::size_t> b) {
  const std::size_t n = std::max(a.size(), b.size());
  std::vector<std::size_t> out(n);
  for (std::size_t p = 0; p < n; ++p) {
    // Aligned at their ends: position p of the result is a's p - (n - |a|).
    const bool in_a = p + a.size() >= n, in_b = p + b.size() >= n;
    const std::size_t x = in_a ? a[p + a.size() - n] : 1, y = in_b ? b[p + b.size() - n] : 1;
    if (in_a && in_b && x != y && x != 1 && y != 1) throw std::invalid_argument(kInvalidOperandShapesMessage);
    // Taking y when x is 1 also lets a size of 0 win over 1, so an empty batch stays empty.
    out[p] = x == 1 ? y : x;
  }
  return out;
}

// The result accumulates in found: passing the same variable for each operand demands one
// allocator across all of them. Elements without an allocator are skipped, so found stays as it
// was if no element has one. The first allocator met is adopted when found is null, and a
// different one afterwards throws.
void UnifyOperandAllocator(const ArrayRef<Poly>& x, std::shared_ptr<VariableAllocator>& found) {
  ForEachStrided(x.data, x.shape, x.strides, [&](const Poly& p) {
    const auto& a = p.Allocator();
    if (!a || a == found) return;
    if (found) throw std::invalid_argument(kAllocatorMismatchMessage);
    found = a;
  });
}

}  // namespace detail

MatMulResult MatMulPolyArray(const PolyArray& left, const PolyArray& right) {
  return MatMul(MakeArrayRef(left), MakeArrayRef(right));
}

MatMulResult DotPolyArray(const PolyArray& left, const PolyArray& right) {
  return Dot(MakeArrayRef(left), MakeArrayRef(right));
}

}  // namespace tessra
