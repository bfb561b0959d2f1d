#pragma once
// One solution of a solve and the container of a result's solutions: per-solve lists shared by
// reference counting, an index of (solve, position) pairs over them, the filter that hides
// infeasible solutions, the sort by feasibility and objective and the cached best solution.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tessra/solve/flattenable_list.hpp"
#include "tessra/solve/values.hpp"

namespace tessra {

struct Solution {
  Values values;           ///< the input variables' values, mapped back
  double objective = 0.0;  ///< the objective at `values`
  bool feasible = false;   ///< every constraint holds at `values`
  double time = 0.0;       ///< when the solver found it, in milliseconds
};

using SolutionList = std::vector<Solution>;
using SolutionLists = std::vector<std::shared_ptr<SolutionList>>;

/// The solution order: feasible first; within a feasibility group ascending objective, NaN
/// objectives after every number. A strict weak order.
bool SolutionPrecedes(const Solution& a, const Solution& b) noexcept;

class SolutionListView {
 public:
  /// No solves; filter on, not sorted.
  SolutionListView() = default;
  /// Builds the full and feasible indexes; with `sort` the full index is put in solution order
  /// (a stable sort) and the feasible index rebuilt from it.
  SolutionListView(SolutionLists lists, bool filter, bool sort);

  const SolutionLists& PerSolveLists() const noexcept { return lists_; }
  std::size_t NumSolves() const noexcept { return lists_.size(); }
  bool Filter() const noexcept { return filter_; }
  bool Sorted() const noexcept { return sorted_; }
  const FlatIndex& FullIndex() const noexcept { return index_; }
  const FlatIndex& FeasibleIndex() const noexcept { return feasible_index_; }
  /// The feasible index with the filter on, else the full index.
  const FlatIndex& ActiveIndex() const noexcept { return filter_ ? feasible_index_ : index_; }
  const std::optional<IndexPair>& CachedBest() const noexcept { return best_; }

  std::size_t size() const noexcept { return ActiveIndex().size(); }
  bool empty() const noexcept { return ActiveIndex().empty(); }
  const Solution& At(const IndexPair& p) const { return (*lists_[p.first])[p.second]; }
  /// Visible solution k (unchecked).
  const Solution& operator[](std::size_t k) const { return At(ActiveIndex()[k]); }
  /// Visible solution `key`, negative from the end; std::out_of_range "list index out of range".
  const Solution& Get(std::int64_t key) const { return (*this)[NormalizeFlatIndex(key, size())]; }

  /// Puts the full index in solution order once; later calls change nothing.
  void Sort();
  /// Switches the active index; the same value changes nothing.
  void SetFilter(bool filter);
  /// The best visible solution's pair: std::runtime_error "result has no solution" (no solution
  /// at all) or "result has no feasible solution" (none visible). Cached until the active
  /// index changes.
  IndexPair Best();
  /// The view of solve i alone with this view's flags; std::out_of_range "Index out of range".
  SolutionListView Split(std::size_t i) const;

 private:
  FlatIndex BuildFeasible(const FlatIndex& from) const;

  SolutionLists lists_;
  bool filter_ = true;
  bool sorted_ = false;
  FlatIndex index_;
  FlatIndex feasible_index_;
  std::optional<IndexPair> best_;
};

template <class E>
void FlattenableList<E>::MatchSolutions(const SolutionListView& solutions) {
  const SolutionLists& solution_lists = solutions.PerSolveLists();
  if (lists_.size() != solution_lists.size()) throw std::runtime_error("number solves mismatch");
  for (std::size_t s = 0; s < lists_.size(); ++s) {
    const std::size_t mine = lists_[s] ? lists_[s]->size() : 0;
    const std::size_t theirs = solution_lists[s] ? solution_lists[s]->size() : 0;
    if (mine != theirs) throw std::runtime_error("solutions size mismatch");
  }
  override_ = solutions.ActiveIndex();
}

}  // namespace tessra
