#include "tessra/numeric/accumulate.hpp"

#include <algorithm>

#include "../poly/product_kernel.hpp"

namespace tessra {

namespace {

// Calls f(term) for every term of p in term order, without materialising a term list: a
// compressed form is decoded entry by entry, a map's keys are referenced in place.
template <class F>
void ForEachProductTerm(const Poly& p, F&& f) {
  if (p.IsSparse()) {
    const detail::QuadCsr& q = *p.SparseForm();
    for (std::size_t r = 0; r < q.RowCount(); ++r) {
      const std::uint32_t row = q.rows[r];
      for (std::uint64_t k = q.offsets[r]; k < q.offsets[r + 1]; ++k) {
        const std::uint32_t col = q.columns[k];
        if (row != q.sentinel)
          f(detail::ProductTerm{nullptr, 2, std::min(row, col), std::max(row, col), q.coefficients[k]});
        else if (col != q.sentinel)
          f(detail::ProductTerm{nullptr, 1, col, 0, q.coefficients[k]});
        else
          f(detail::ProductTerm{nullptr, 0, 0, 0, q.coefficients[k]});
      }
    }
    return;
  }
  for (const auto& [key, c] : p.TermMap().values_container()) {
    const std::uint32_t n = key.size();
    f(detail::ProductTerm{&key, n, n > 0 ? key[0] : 0, n > 1 ? key[1] : 0, c});
  }
}

// Stands in for the allocator of two constant operands, whose product reads no variable type.
const VariableAllocator kNoVariables;

}  // namespace

void AccumulateProduct(PolyBuilder& builder, const Poly& a, const Poly& b) {
  if (a.empty() || b.empty()) return;
  const VariableAllocator& types = a.Allocator()   ? *a.Allocator()
                                   : b.Allocator() ? *b.Allocator()
                                                   : kNoVariables;
  ForEachProductTerm(a, [&](const detail::ProductTerm& l) {
    ForEachProductTerm(b, [&](const detail::ProductTerm& r) { detail::AddProductToBuilder(builder, l, r, l.c * r.c, types); });
  });
}

void AccumulateScaled(PolyBuilder& builder, const Poly& p, double x) {
  for (const auto& [key, c] : p) builder.AddSingleTerm(Symbols(key), c * x);
}

void AddTermList(PolyBuilder& builder, std::span<const Poly::Term> terms,
                 const std::shared_ptr<VariableAllocator>& list_allocator) {
  if (terms.empty()) return;
  if (builder.HasCurrentBuffer() || builder.IsBuffered()) {
    if (!builder.HasCurrentBuffer()) builder.StartBuffer();
    builder.CurrentBuffer().AddTerms(terms, list_allocator);
    return;
  }
  for (const Poly::Term& t : terms) builder.AddTerm(t.first, t.second);
}

std::uint64_t QuadraticTermCapacity(std::uint64_t n) noexcept {
  // 1 + n + n (n + 1) / 2: the constant, the linear terms, the squares and the pairs.
  const std::uint64_t pairs = n % 2 == 0 ? SaturatingMultiply(n / 2, n + 1) : SaturatingMultiply(n, (n + 1) / 2);
  return SaturatingAdd(SaturatingAdd(pairs, n), 1);
}

std::uint64_t CapTermHint(std::uint64_t hint, const std::shared_ptr<VariableAllocator>& allocator,
                          bool degree_at_most_two) noexcept {
  hint = std::min(hint, kMaxTermHint);
  if (degree_at_most_two) hint = std::min(hint, QuadraticTermCapacity(allocator ? allocator->VariableCount() : 0));
  return hint;
}

}  // namespace tessra
