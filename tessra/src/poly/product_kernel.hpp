#pragma once
// The inner loop of products: term pairs multiplied into a builder buffer. Keys of at most two
// indices are multiplied on small arrays and staged as packed keys without making a Symbols;
// everything else goes through MultiplySymbols and Buffer::AddTerm, with the same result.

#include <cstdint>
#include <vector>

#include "tessra/poly/builder.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra::detail {

/// The most pieces a product above degree two splits into: its pieces fill term maps, and more
/// pieces mean more maps to add together at the end.
inline std::size_t TermMapPieceCap() {
  const std::size_t L = ThreadLimit;
  return L < 12 ? std::min<std::size_t>(L, 2) : L / 4;
}

/// A term read for products: its key (when it has more than two indices, or always for the
/// general path) and up to two indices inline.
struct ProductTerm {
  const Symbols* key;  ///< null for a term decoded from a compressed form
  std::uint32_t n;
  IndexType i0, i1;
  double c;
  Symbols Key() const { return key ? *key : n == 0 ? Symbols() : n == 1 ? Symbols(i0) : Symbols(i0, i1); }
};

/// The terms of p in term order.
inline std::vector<ProductTerm> ReadProductTerms(const Poly& p) {
  std::vector<ProductTerm> out;
  out.reserve(p.TermCount());
  if (p.IsSparse()) {
    const QuadCsr& f = *p.SparseForm();
    for (std::size_t r = 0; r < f.RowCount(); ++r) {
      const std::uint32_t row = f.rows[r];
      for (std::uint64_t k = f.offsets[r]; k < f.offsets[r + 1]; ++k) {
        const std::uint32_t col = f.columns[k];
        if (row != f.sentinel)
          out.push_back({nullptr, 2, row, col, f.coefficients[k]});
        else if (col != f.sentinel)
          out.push_back({nullptr, 1, col, 0, f.coefficients[k]});
        else
          out.push_back({nullptr, 0, 0, 0, f.coefficients[k]});
      }
    }
    return out;
  }
  for (const auto& [key, c] : p.TermMap().values_container()) {
    const std::uint32_t n = key.size();
    out.push_back({&key, n, n > 0 ? key[0] : 0, n > 1 ? key[1] : 0, c});
  }
  return out;
}

/// The product of two keys of at most two indices each, folded by the variable types (read
/// only for a repeated index); false when it keeps more than two indices.
inline bool SmallProduct(const ProductTerm& a, const ProductTerm& b, const VariableRecord* records,
                         ProductTerm& out) noexcept {
  out.key = nullptr;
  if (a.n == 1 && b.n == 1) {
    const IndexType i = a.i0, j = b.i0;
    if (i != j) {
      out.n = 2;
      out.i0 = i < j ? i : j;
      out.i1 = i < j ? j : i;
      return true;
    }
    switch (records[i].type) {
      case VariableType::Binary: out.n = 1, out.i0 = i; return true;
      case VariableType::Ising: out.n = 0; return true;
      default: out.n = 2, out.i0 = out.i1 = i; return true;
    }
  }
  // Merge two ascending lists of at most two indices, folding repeats.
  const IndexType ia[2] = {a.i0, a.i1}, ib[2] = {b.i0, b.i1};
  IndexType w[4];
  std::uint32_t n = 0, x = 0, y = 0;
  while (x < a.n || y < b.n) {
    const IndexType t = (y == b.n || (x < a.n && ia[x] <= ib[y])) ? ia[x] : ib[y];
    std::uint32_t m = 0;
    while (x < a.n && ia[x] == t) ++x, ++m;
    while (y < b.n && ib[y] == t) ++y, ++m;
    if (m == 1 || records[t].type == VariableType::Binary) {
      w[n++] = t;
    } else if (records[t].type == VariableType::Ising) {
      if (m % 2 == 1) w[n++] = t;
    } else {
      for (std::uint32_t r = 0; r < m; ++r) w[n++] = t;
    }
  }
  if (n > 2) return false;
  out.n = n;
  out.i0 = n > 0 ? w[0] : 0;
  out.i1 = n > 1 ? w[1] : 0;
  return true;
}

/// The packed key of a term of at most two indices below S; false otherwise.
inline bool PackTerm(const ProductTerm& t, std::uint32_t S, std::uint64_t& packed) noexcept {
  if (t.n > 2) return false;
  if (t.n == 0) {
    packed = PackKey(S, S);
    return true;
  }
  if ((t.n == 1 ? t.i0 : t.i1) >= S) return false;
  packed = t.n == 1 ? PackKey(S, t.i0) : PackKey(t.i0, t.i1);
  return true;
}

/// The product of two short keys as a packed key with sentinel S; false when it keeps more
/// than two indices or one reaches S.
inline bool PackedProduct(const ProductTerm& a, const ProductTerm& b, const VariableRecord* records, std::uint32_t S,
                          std::uint64_t& packed) noexcept {
  ProductTerm out;
  return SmallProduct(a, b, records, out) && PackTerm(out, S, packed);
}

/// The product key of two terms (the general path).
inline Symbols ProductKey(const ProductTerm& a, const ProductTerm& b, const VariableAllocator& allocator) {
  if (a.n == 0) return b.Key();
  if (b.n == 0) return a.Key();
  if (a.key && b.key) return MultiplySymbols(*a.key, *b.key, allocator);
  return MultiplySymbols(a.Key(), b.Key(), allocator);
}

/// Adds the product of a and b (coefficient c) to a buffer.
inline void AddProductToBuffer(PolyBuilder::Buffer& buffer, const ProductTerm& a, const ProductTerm& b, double c,
                               const VariableAllocator& allocator) {
  if (buffer.plan.sparse && a.n <= 2 && b.n <= 2) {
    std::uint64_t packed;
    if (PackedProduct(a, b, allocator.records.data(), buffer.plan.sentinel, packed)) {
      buffer.keys.push_back(packed);
      buffer.coefficients.push_back(c);
      return;
    }
  }
  buffer.AddTerm(ProductKey(a, b, allocator), c);
}

/// Adds the product to a builder by its single-term rule.
inline void AddProductToBuilder(PolyBuilder& builder, const ProductTerm& a, const ProductTerm& b, double c,
                                const VariableAllocator& allocator) {
  if (builder.HasCurrentBuffer() || builder.IsBuffered()) {
    if (!builder.HasCurrentBuffer()) builder.StartBuffer();
    AddProductToBuffer(builder.CurrentBuffer(), a, b, c, allocator);
    return;
  }
  builder.AddTerm(ProductKey(a, b, allocator), c);
}

}  // namespace tessra::detail
