/*
 * Multiplies two polynomials by pairing every term of the left one with every term of the right
 * one. The number of pairs decides between one serial pass into the builder and a split of the
 * left terms into ranges, each multiplied into its own buffer and then handed to the builder in
 * range order.
 */
#include <algorithm>
#include <optional>

#include "product_kernel.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra::detail {

namespace {

constexpr std::uint64_t kPairsPerPiece = 4096;

// Pieces of a product of P term pairs and degrees da + db under the worker budget.
std::size_t ProductPieces(std::uint64_t P, std::int32_t degree_sum) {
  const std::size_t t = PoolPieces(P, kPairsPerPiece);
  return degree_sum > 2 ? std::min(t, TermMapPieceCap()) : t;
}

}  // namespace

Poly MultiplyPolys(const Poly& a, const Poly& b) {
  const std::uint64_t na = a.TermCount(), nb = b.TermCount();
  const std::uint64_t P = na * nb;
  PolyBuilder builder(a.Allocator(), P, std::source_location::current());
  const std::size_t t = ProductPieces(P, a.Degree() + b.Degree());
  // A piece is a range of left terms, so there are never more pieces than left terms; an empty
  // left side takes the serial path.
  const std::size_t T = static_cast<std::size_t>(std::min<std::uint64_t>(t, na));
  // The terms read here may point at keys inside a and b, so both must stay unchanged until the
  // last product is formed.
  const std::vector<ProductTerm> left = ReadProductTerms(a);
  const std::vector<ProductTerm> right = ReadProductTerms(b);
  const VariableAllocator& allocator = *a.Allocator();

  if (T <= 1) {
    for (const ProductTerm& l : left)
      for (const ProductTerm& r : right) AddProductToBuilder(builder, l, r, l.c * r.c, allocator);
    return builder.Finish();
  }

  const PolyBuilder::SparsePlan plan = builder.Plan();
  const std::shared_ptr<VariableAllocator>& shared = a.Allocator();
  auto range_task = [&](std::size_t first, std::size_t last) {
    PolyBuilder::Buffer buffer(shared, plan, static_cast<std::uint64_t>(last - first) * nb);
    for (std::size_t i = first; i < last; ++i) {
      const ProductTerm& l = left[i];
      for (const ProductTerm& r : right) AddProductToBuffer(buffer, l, r, l.c * r.c, allocator);
    }
    return buffer;
  };
  // The calling thread takes the last share; the front is cut into T - 1 equal chunks, the first
  // ones one longer, which free threads claim.
  const std::size_t n = left.size();
  // With n = 10 and T = 4, split is 7, base 2 and extra 1, which gives the bounds 0, 3, 5, 7, 10.
  const std::size_t split = n * (T - 1) / T;
  const std::size_t tasks = T - 1, base = split / tasks, extra = split % tasks;
  std::vector<std::size_t> bounds{0};
  for (std::size_t k = 0; k < tasks; ++k) bounds.push_back(bounds.back() + base + (k < extra ? 1 : 0));
  bounds.push_back(n);
  std::vector<std::optional<PolyBuilder::Buffer>> buffers(T);
  ParallelFor(0, T, T, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) buffers[k].emplace(range_task(bounds[k], bounds[k + 1]));
  });
  builder.ReserveBuffers(T);
  // Every slot was filled by exactly one task, so the dereference is valid once ParallelFor has
  // returned.
  for (std::optional<PolyBuilder::Buffer>& buffer : buffers) builder.AddBuffer(std::move(*buffer));
  return builder.Finish();
}

}  // namespace tessra::detail
