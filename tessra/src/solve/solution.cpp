/*
 * Gives the solutions of several solves one flat order without moving them. SolutionListView sorts
 * and filters index pairs that point into its solution lists, and Best keeps its pick until a sort
 * or a filter change clears it.
 */
#include "tessra/solve/solution.hpp"

#include <algorithm>
#include <cmath>

namespace tessra {

std::size_t NormalizeFlatIndex(std::int64_t key, std::size_t n) {
  const auto size = static_cast<std::int64_t>(n);
  // For n = 5, key -1 gives 4 and -5 gives 0, while 5 and -6 throw; with n = 0 every key throws.
  if (key < -size || key >= size) throw std::out_of_range("list index out of range");
  return static_cast<std::size_t>(key < 0 ? key + size : key);
}

bool SolutionPrecedes(const Solution& a, const Solution& b) noexcept {
  if (a.feasible != b.feasible) return a.feasible;
  // NaN goes after every number, and two NaN count as equal. A bare < would break the strict weak
  // ordering that std::stable_sort requires.
  const bool a_nan = std::isnan(a.objective), b_nan = std::isnan(b.objective);
  if (a_nan || b_nan) return !a_nan && b_nan;
  return a.objective < b.objective;
}

SolutionListView::SolutionListView(SolutionLists lists, bool filter, bool sort)
    : lists_(std::move(lists)), filter_(filter), sorted_(false), index_(BuildFlatIndex(lists_)) {
  feasible_index_ = BuildFeasible(index_);
  if (sort) Sort();
}

FlatIndex SolutionListView::BuildFeasible(const FlatIndex& from) const {
  FlatIndex out;
  out.reserve(from.size());
  for (const IndexPair& p : from)
    if (At(p).feasible) out.push_back(p);
  return out;
}

void SolutionListView::Sort() {
  if (sorted_) return;
  // Stable, so equal solutions keep their solve order and the result is deterministic.
  std::stable_sort(index_.begin(), index_.end(),
                   [this](const IndexPair& a, const IndexPair& b) { return SolutionPrecedes(At(a), At(b)); });
  // Rebuilt from the sorted index, since BuildFeasible keeps the order it is given.
  feasible_index_ = BuildFeasible(index_);
  sorted_ = true;
  best_.reset();
}

void SolutionListView::SetFilter(bool filter) {
  if (filter == filter_) return;
  filter_ = filter;
  best_.reset();
}

IndexPair SolutionListView::Best() {
  const FlatIndex& active = ActiveIndex();
  if (active.empty())
    throw std::runtime_error(index_.empty() ? "result has no solution" : "result has no feasible solution");
  if (best_) return *best_;
  IndexPair pick = active.front();
  // A sorted index has its best entry in front. Otherwise the strict comparison keeps the earliest
  // of equal solutions, the same one a stable sort would put first.
  if (!sorted_)
    for (std::size_t k = 1; k < active.size(); ++k)
      if (SolutionPrecedes(At(active[k]), At(pick))) pick = active[k];
  best_ = pick;
  return pick;
}

SolutionListView SolutionListView::Split(std::size_t i) const {
  if (i >= lists_.size()) throw std::out_of_range("Index out of range");
  return SolutionListView(SolutionLists{lists_[i]}, filter_, sorted_);
}

}  // namespace tessra
