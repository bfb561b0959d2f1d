#pragma once
// Per-solve lists seen as one flat sequence. Each solve contributes one list, produced once,
// shared by shared pointer and never reordered; what a user sees is an index of (solve, item)
// pairs over them. Filtering and sorting replace the index, never the lists, so copies of a
// container share the items and keep their own order.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tessra {

/// (solve index, position within that solve's list).
using IndexPair = std::pair<std::uint64_t, std::uint64_t>;
using FlatIndex = std::vector<IndexPair>;

/// The position of key in -n..n-1 (negative from the end); std::out_of_range
/// "list index out of range" otherwise.
std::size_t NormalizeFlatIndex(std::int64_t key, std::size_t n);

/// Every (s, j) of the lists, in solve order and then position order.
template <class E>
FlatIndex BuildFlatIndex(const std::vector<std::shared_ptr<std::vector<E>>>& lists) {
  FlatIndex index;
  std::size_t total = 0;
  for (const auto& l : lists) total += l ? l->size() : 0;
  index.reserve(total);
  for (std::uint64_t s = 0; s < lists.size(); ++s)
    if (lists[s])
      for (std::uint64_t j = 0; j < lists[s]->size(); ++j) index.emplace_back(s, j);
  return index;
}

class SolutionListView;

/// Per-solve lists of E with a flat index and, once attached to a result, an override index
/// that follows the result's visible solutions. The active index is the override when present.
template <class E>
class FlattenableList {
 public:
  using List = std::vector<E>;
  using Lists = std::vector<std::shared_ptr<List>>;

  FlattenableList() = default;
  /// Takes the lists over and builds the flat index; no override.
  explicit FlattenableList(Lists lists) : lists_(std::move(lists)), index_(BuildFlatIndex(lists_)) {}

  const Lists& PerSolveLists() const noexcept { return lists_; }
  std::size_t NumSolves() const noexcept { return lists_.size(); }
  const FlatIndex& FlatIndexPairs() const noexcept { return index_; }
  const std::optional<FlatIndex>& OverrideIndex() const noexcept { return override_; }
  /// The override when present, else the flat index.
  const FlatIndex& ActiveIndex() const noexcept { return override_ ? *override_ : index_; }

  std::size_t size() const noexcept { return ActiveIndex().size(); }
  bool empty() const noexcept { return ActiveIndex().empty(); }
  /// Element k of the active index (unchecked).
  const E& operator[](std::size_t k) const {
    const IndexPair& p = ActiveIndex()[k];
    return (*lists_[p.first])[p.second];
  }
  /// Element `key` of the active index, negative from the end; IndexError text otherwise.
  const E& At(std::int64_t key) const { return (*this)[NormalizeFlatIndex(key, size())]; }

  /// Adopts the solutions' active index; "number solves mismatch" or "solutions size mismatch"
  /// (std::runtime_error) when the per-solve counts differ, and then nothing changes.
  void MatchSolutions(const SolutionListView& solutions);
  /// Installs (a copy of) an index as the override; the caller vouches for its pairs.
  void SetOverride(FlatIndex index) { override_ = std::move(index); }

  /// The list of solve i alone, sharing its items; std::out_of_range "Index out of range".
  FlattenableList Split(std::size_t i) const {
    if (i >= lists_.size()) throw std::out_of_range("Index out of range");
    return FlattenableList(Lists{lists_[i]});
  }

 private:
  Lists lists_;
  FlatIndex index_;
  std::optional<FlatIndex> override_;
};

}  // namespace tessra
