#pragma once
// The compressed quadratic form: a polynomial of degree at most two as compressed sparse rows.
// Quadratic entries (row <= column) by ascending row, then the sentinel row holding the linear
// terms by column and, last, the constant (column == sentinel). Immutable once built and shared
// read-only between polynomials and pool tasks.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tessra/poly/symbols.hpp"
#include "tessra/poly/term_map.hpp"

namespace tessra::detail {

/// Packed staging key: row variable in the high 32 bits, column variable in the low 32 bits.
constexpr std::uint64_t PackKey(std::uint32_t row, std::uint32_t column) noexcept {
  return (std::uint64_t{row} << 32) | column;
}
constexpr std::uint32_t PackedRow(std::uint64_t key) noexcept { return static_cast<std::uint32_t>(key >> 32); }
constexpr std::uint32_t PackedColumn(std::uint64_t key) noexcept { return static_cast<std::uint32_t>(key); }

/// The term that an entry (row, column) of a form with this sentinel stands for.
inline Symbols DecodeEntryKey(std::uint32_t row, std::uint32_t column, std::uint32_t sentinel) noexcept {
  if (row != sentinel) return Symbols(row, column);
  if (column != sentinel) return Symbols(column);
  return Symbols();
}

struct QuadCsr {
  MiVector<std::uint32_t> rows;          ///< row variable of each row, strictly ascending
  MiVector<std::uint64_t> offsets;       ///< rows + 1 offsets; row r owns [offsets[r], offsets[r+1])
  MiVector<std::uint32_t> columns;       ///< column variable of each entry
  MiVector<double> coefficients;         ///< coefficient of each entry
  std::uint32_t sentinel = 0;            ///< above every variable index; "no variable"

  /// The form of no terms: only the (empty) sentinel row.
  static QuadCsr Empty(std::uint32_t sentinel);

  /// Number of entries (the polynomial's number of terms).
  std::size_t EntryCount() const noexcept { return columns.size(); }
  /// Number of rows, the sentinel row included.
  std::size_t RowCount() const noexcept { return rows.size(); }

  /// A copy with every coefficient negated; empty when some coefficient counts as zero. O(entries).
  std::optional<QuadCsr> Negated() const;
  /// A copy with every coefficient multiplied by x; empty at the first product that counts as zero.
  std::optional<QuadCsr> Scaled(double x) const;
  /// A copy with every coefficient divided by x; empty at the first quotient that counts as zero.
  std::optional<QuadCsr> Divided(double x) const;

  /// Walks the entries in term order as (key, coefficient) pairs.
  class const_iterator {
   public:
    using value_type = std::pair<Symbols, double>;
    using reference = const value_type&;
    using pointer = const value_type*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    /// Positioned at entry k (0: the first entry; EntryCount(): the end).
    const_iterator(const QuadCsr* form, std::uint64_t k) noexcept;
    reference operator*() const noexcept { return term_; }
    pointer operator->() const noexcept { return &term_; }
    const_iterator& operator++() noexcept;
    const_iterator operator++(int) noexcept {
      auto t = *this;
      ++*this;
      return t;
    }
    bool operator==(const const_iterator& o) const noexcept { return k_ == o.k_; }
    /// Decodes the current entry into the pair held by the iterator.
    void Load() noexcept;
    std::uint64_t Entry() const noexcept { return k_; }
    std::uint64_t Row() const noexcept { return row_; }

   private:
    const QuadCsr* form_ = nullptr;
    std::uint64_t k_ = 0;
    std::uint64_t row_ = 0;
    value_type term_;
  };
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator end() const noexcept { return const_iterator(this, EntryCount()); }
};

/// A set of indices 0..n-1 with rank queries: a bitset with per-word prefix counts, or the
/// set of all indices (rank(i) = i, nothing stored).
class RankedIndexSet {
 public:
  enum class Mode : std::uint8_t { Bitset, AllMembers };

  RankedIndexSet() = default;
  /// An empty bitset over [0, universe), or all of it.
  RankedIndexSet(std::uint32_t universe, Mode mode);
  /// Adds i; safe from several threads at once (test, then atomic OR).
  void Mark(std::uint32_t i) noexcept {
    if (mode_ == Mode::AllMembers) return;
    const std::uint64_t bit = std::uint64_t{1} << (i & 63);
    std::uint64_t& w = words_[i >> 6];
    if ((std::atomic_ref<std::uint64_t>(w).load(std::memory_order_relaxed) & bit) == 0)
      std::atomic_ref<std::uint64_t>(w).fetch_or(bit, std::memory_order_relaxed);
  }
  /// Fills the prefix counts and the member count after marking. O(n / 64).
  void Finalize();
  /// The number of members below member i: one look-up and one population count.
  std::uint32_t Rank(std::uint32_t i) const noexcept {
    if (mode_ == Mode::AllMembers) return i;
    const std::uint64_t below = words_[i >> 6] & ((std::uint64_t{1} << (i & 63)) - 1);
    return prefix_[i >> 6] + static_cast<std::uint32_t>(__builtin_popcountll(below));
  }
  /// Whether i is a member.
  bool Contains(std::uint32_t i) const noexcept {
    return mode_ == Mode::AllMembers ? i < universe_ : ((words_[i >> 6] >> (i & 63)) & 1) != 0;
  }
  /// Member count (after Finalize), universe size and mode.
  std::uint32_t Count() const noexcept { return count_; }
  std::uint32_t Universe() const noexcept { return universe_; }
  Mode GetMode() const noexcept { return mode_; }
  /// The members in ascending order.
  std::vector<std::uint32_t> Members() const;

 private:
  std::vector<std::uint64_t> words_;
  std::vector<std::uint32_t> prefix_;
  std::uint32_t universe_ = 0;
  std::uint32_t count_ = 0;
  Mode mode_ = Mode::AllMembers;
};

/// A bitset with summary levels (one bit per word of the level below) that lists and clears
/// its set bits in ascending order, visiting only words that hold set bits.
class HierarchicalBitset {
 public:
  /// All clear, over [0, bits).
  explicit HierarchicalBitset(std::uint32_t bits);
  /// Sets bit q and the summary bits above it.
  void Set(std::uint32_t q) noexcept {
    std::size_t level = 0;
    for (;;) {
      std::uint64_t& w = words_[level_starts_[level] + (q >> 6)];
      const bool was_zero = w == 0;
      w |= std::uint64_t{1} << (q & 63);
      if (!was_zero || level + 2 >= level_starts_.size()) return;
      q >>= 6;
      ++level;
    }
  }
  /// Calls f(q) for every set bit q in ascending order and clears all of them.
  template <class F>
  void Drain(F&& f) {
    Visit(level_starts_.size() - 2, 0, f);
  }

 private:
  template <class F>
  void Visit(std::size_t level, std::uint64_t w, F& f) {
    std::uint64_t& ref = words_[level_starts_[level] + w];
    std::uint64_t bits = ref;
    ref = 0;
    while (bits != 0) {
      const auto b = static_cast<std::uint64_t>(__builtin_ctzll(bits));
      bits &= bits - 1;
      if (level == 0)
        f(static_cast<std::uint32_t>(64 * w + b));
      else
        Visit(level - 1, 64 * w + b, f);
    }
  }
  std::vector<std::uint64_t> words_;
  std::vector<std::uint32_t> level_starts_;  // one more than there are levels
};

/// One input block of BuildQuadCsr: packed keys and their coefficients, of equal length.
struct QuadTermBlock {
  std::span<const std::uint64_t> keys;
  std::span<const double> coefficients;
};

/// Builds the compressed form of the staged terms of `blocks` (in order) with sentinel S:
/// equal keys summed in input order, sums that count as zero dropped, empty rows removed (the
/// sentinel row stays). Runs on the pool from 2 kCheapItemsPerPiece terms; identical result for
/// any task count.
QuadCsr BuildQuadCsr(std::span<const QuadTermBlock> blocks, std::uint32_t sentinel);

/// Merges forms (in this order) into one with sentinel S (at least every input's sentinel);
/// an input's own sentinel reads as S. Runs on the pool from 2 kCheapItemsPerPiece entries;
/// deterministic.
QuadCsr MergeQuadCsrMany(std::span<const QuadCsr* const> inputs, std::uint32_t sentinel);

}  // namespace tessra::detail
