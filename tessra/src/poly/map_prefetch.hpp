#pragma once
// Prefetching the bucket that a hash selects in a term map, and walking a source of terms with
// hashes computed 32 entries ahead. The table library keeps its bucket array private; the
// explicit instantiations below name its members, which the language permits only there.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "tessra/poly/poly.hpp"

namespace tessra::detail {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-template-friend"
template <class Tag, auto Member>
struct MemberAccess {
  friend constexpr auto Access(Tag) { return Member; }
};
#pragma GCC diagnostic pop

struct MapTableTag {
  friend constexpr auto Access(MapTableTag);
};
template struct MemberAccess<MapTableTag, &PolyMapType::Base::m_ht>;
using MapTable = std::remove_reference_t<decltype(std::declval<PolyMapType::Base&>().*Access(MapTableTag{}))>;

struct MapBucketsTag {
  friend constexpr auto Access(MapBucketsTag);
};
template struct MemberAccess<MapBucketsTag, &MapTable::m_buckets>;
struct MapMaskTag {
  friend constexpr auto Access(MapMaskTag);
};
template struct MemberAccess<MapMaskTag, &MapTable::m_hash_mask>;

/// Prefetches the bucket of `hash` (the table selects it by the low bits).
inline void PrefetchBucket(const PolyMapType& map, std::size_t hash) noexcept {
  const MapTable& table = static_cast<const PolyMapType::Base&>(map).*Access(MapTableTag{});
  const auto* buckets = table.*Access(MapBucketsTag{});
  __builtin_prefetch(buckets + (hash & (table.*Access(MapMaskTag{}))), 1, 1);
}

/// Walks the entries of a term vector.
struct TermSpanWalker {
  const Poly::Term* p;
  const Symbols& Key() const noexcept { return p->first; }
  double Coefficient() const noexcept { return p->second; }
  void Next() noexcept { ++p; }
};

/// Walks the entries of a compressed form in term order, decoding keys on the fly.
struct CsrWalker {
  const QuadCsr* form;
  std::uint64_t k = 0;
  std::uint64_t row = 0;
  explicit CsrWalker(const QuadCsr& f) noexcept : form(&f) {
    while (row < f.RowCount() && f.offsets[row + 1] == 0) ++row;
  }
  Symbols Key() const noexcept { return DecodeEntryKey(form->rows[row], form->columns[k], form->sentinel); }
  double Coefficient() const noexcept { return form->coefficients[k]; }
  void Next() noexcept {
    ++k;
    while (row < form->RowCount() && form->offsets[row + 1] <= k) ++row;
  }
};

inline constexpr std::size_t kLookahead = 32;

/// Calls insert(key, coefficient) for n entries of `walker`, hashing the entry 32 places ahead
/// and prefetching its bucket while the map holds entries.
template <class Walker, class Insert>
void WalkWithLookahead(const PolyMapType& map, Walker walker, std::size_t n, Insert&& insert) {
  Walker ahead = walker;
  const std::size_t lead = n < kLookahead ? n : kLookahead;
  for (std::size_t i = 0; i < lead; ++i) ahead.Next();
  SymbolsHash hash;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kLookahead < n) {
      if (!map.empty()) PrefetchBucket(map, hash(ahead.Key()));
      ahead.Next();
    }
    insert(walker.Key(), walker.Coefficient());
    walker.Next();
  }
}

/// Find-or-insert with summing: a zero coefficient is skipped, a zero sum erases the entry.
template <class K>
inline void AddIntoMap(PolyMapType& map, K&& key, double c) {
  if (CountsAsZero(c)) return;
  auto [it, inserted] = map.try_emplace(std::forward<K>(key), c);
  if (inserted) return;
  const double s = it->second + c;
  if (CountsAsZero(s))
    map.erase(it);
  else
    it.value() = s;
}

}  // namespace tessra::detail
