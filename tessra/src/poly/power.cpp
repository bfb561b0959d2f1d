/*
 * Raises a polynomial to a power by repeated multiplication, and squares one by multiplying each
 * unordered pair of terms once. Square reads the terms into a flat array and walks the rows of its
 * upper triangle, where row i pairs term i with itself and every later term. Small squares go
 * straight into the builder; larger ones are cut into row chunks that fill separate buffers in
 * parallel, and the builder then takes those buffers in chunk order. SquareRows offers the same
 * row loop for a raw array of terms.
 */
#include "tessra/poly/power.hpp"

#include <cmath>
#include <optional>

#include "product_kernel.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {

Poly Power(const Poly& p, std::size_t n) {
  // The zeroth power is the constant 1 without an allocator, even when p has one.
  if (n == 0) return Poly(nullptr, 1.0);
  if (n == 1) return p;
  if (n == 2) return Square(p);
  Poly r(p);
  for (std::size_t k = 1; k < n; ++k) r *= p;
  return r;
}

namespace detail {

namespace {

// Rows [first, last) of the pair triangle of `terms` into a builder (single-term rule) or a buffer.
template <class Target>
void SquareRowsOf(Target& target, const std::vector<ProductTerm>& terms, const VariableAllocator* allocator,
                  std::size_t first, std::size_t last) {
  const std::size_t n = terms.size();
  auto add = [&](const ProductTerm& a, const ProductTerm& b, double c) {
    if constexpr (std::is_same_v<Target, PolyBuilder>) {
      if (allocator != nullptr)
        AddProductToBuilder(target, a, b, c, *allocator);
      else
        target.AddSingleTerm(Symbols(), c);  // without allocator every term is the constant
    } else {
      if (allocator != nullptr)
        AddProductToBuffer(target, a, b, c, *allocator);
      else
        target.AddTerm(Symbols(), c);
    }
  };
  for (std::size_t i = first; i < last; ++i) {
    const ProductTerm& ti = terms[i];
    add(ti, ti, ti.c * ti.c);
    // An off-diagonal pair stands for both a*b and b*a, hence the doubling: 2x + 3y gives 4 for
    // x*x, 12 for x*y and 9 for y*y.
    const double twice = ti.c * 2;
    for (std::size_t j = i + 1; j < n; ++j) add(ti, terms[j], twice * terms[j].c);
  }
}

std::vector<ProductTerm> ProductTermsOf(const Poly::Term* terms, std::size_t n) {
  std::vector<ProductTerm> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Symbols& key = terms[i].first;
    const std::uint32_t k = key.size();
    // The key pointer refers into the input array, which must therefore outlive the result.
    out.push_back({&key, k, k > 0 ? key[0] : 0, k > 1 ? key[1] : 0, terms[i].second});
  }
  return out;
}

}  // namespace

template <class Target>
void SquareRows(Target& target, const Poly::Term* terms, std::size_t n, const Poly& p, std::size_t first,
                std::size_t last) {
  SquareRowsOf(target, ProductTermsOf(terms, n), p.Allocator().get(), first, last);
}

template void SquareRows<PolyBuilder>(PolyBuilder&, const Poly::Term*, std::size_t, const Poly&, std::size_t,
                                      std::size_t);
template void SquareRows<PolyBuilder::Buffer>(PolyBuilder::Buffer&, const Poly::Term*, std::size_t, const Poly&,
                                              std::size_t, std::size_t);

}  // namespace detail

Poly Square(const Poly& p) {
  const std::vector<detail::ProductTerm> terms = detail::ReadProductTerms(p);
  const std::uint64_t n = terms.size();
  const std::uint64_t pairs = n * (n + 1) / 2;
  PolyBuilder builder(p.Allocator(), pairs, std::source_location::current());
  const std::int32_t d = p.Degree();
  const VariableAllocator* allocator = p.Allocator().get();

  std::size_t m = PoolPieces(n * (n + 1), 8192);
  if (d >= 2) m = std::min(m, detail::TermMapPieceCap());
  // A chunk needs at least one row to be useful; with no terms m becomes 0 and the serial path
  // below handles it.
  m = static_cast<std::size_t>(std::min<std::uint64_t>(m, n));
  if (m <= 1) {
    detail::SquareRowsOf(builder, terms, allocator, 0, static_cast<std::size_t>(n));
    return builder.Finish();
  }

  // Chunk boundaries that give the chunks nearly equal numbers of pairs (row i holds n - i).
  std::vector<std::size_t> bounds(m + 1);
  bounds[0] = 0;
  bounds[m] = static_cast<std::size_t>(n);
  const double N = static_cast<double>(n), R = 2 * N + 1, P = ((N + 1) * N) * 0.5;
  for (std::size_t k = 1; k < m; ++k) {
    // The first s rows hold s*n - s(s-1)/2 pairs; setting that to k*P/m and solving for s gives
    // this root. With n = 100 and m = 2, D is 20201 and s is 29, so the chunks hold 2494 and 2556
    // pairs.
    const double D = ((static_cast<double>(k) * P) / static_cast<double>(m)) * (-8) + R * R;
    const auto E = static_cast<std::uint64_t>((R - std::sqrt(std::max(D, 0.0))) * 0.5);
    bounds[k] = E > n ? static_cast<std::size_t>(n) : std::max(static_cast<std::size_t>(E), bounds[k - 1]);
  }
  auto pair_count = [n](std::uint64_t s, std::uint64_t e) -> std::uint64_t {
    return s >= e ? 0 : n * (e - s) - (s + e - 1) * (e - s) / 2;
  };
  const PolyBuilder::SparsePlan plan = builder.Plan();
  const std::shared_ptr<VariableAllocator>& shared = p.Allocator();
  auto chunk = [&](std::size_t k) {
    PolyBuilder::Buffer buffer(shared, plan, pair_count(bounds[k], bounds[k + 1]));
    detail::SquareRowsOf(buffer, terms, allocator, bounds[k], bounds[k + 1]);
    return buffer;
  };
  // One chunk per loop index: the calling thread squares the last one, free threads the others.
  std::vector<std::optional<PolyBuilder::Buffer>> buffers(m);
  ParallelFor(0, m, m, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) buffers[k].emplace(chunk(k));
  });
  builder.ReserveBuffers(m);
  // Adding in chunk order, not in order of completion, keeps the result independent of thread
  // timing.
  for (std::optional<PolyBuilder::Buffer>& b : buffers) builder.AddBuffer(std::move(*b));
  return builder.Finish();
}

}  // namespace tessra
