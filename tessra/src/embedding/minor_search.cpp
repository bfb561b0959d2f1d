// The rip-up-and-reroute minor search. One try works in a region of the target: the nodes a
// breadth-first walk from a random seed node reached, numbered in the order reached, so that
// growing the region appends nodes and keeps every chain's numbers. A try
//   1. places the vertices in breadth-first order of the source, each as the cheapest root plus
//      node-weighted shortest paths to its placed neighbours' chains (overlaps allowed). A node
//      on which c chains already lie costs base^c * (1 + history); the root's weight counts once
//      per neighbour, and a node a neighbour's chain shares with another chain is no contact
//      with it (the paths must reach the neighbour's own nodes). The walks from the neighbours
//      advance together and end once no node they have not reached can be the cheapest root;
//   2. re-places every vertex, in random order, round after round, raising the base and adding
//      to the history of every node left overfilled, until no node holds two chains; when rounds
//      stop reducing the overlap the region doubles, and the try fails once it is the whole
//      target;
//   3. then shortens: re-places each vertex on free nodes only (unit weights, breadth-first,
//      no farther than a chain worth keeping can reach), growing the best few roots into trees,
//      keeps the new chain when it is not longer, and trims from its neighbours' chains the
//      leaves they no longer need; then re-places each vertex together with a few of its
//      neighbours, keeping the group's new chains when the chains it touched are not longer in
//      total and none outgrows the try's longest chain; until rounds stop shortening the total
//      (or, at an equal total, the longest chain).
// When the source is a clique and the target a King's grid that holds its layout ((V - 1)^2
// nodes), a try starts from that layout, turned and moved at random, in place of stages 1 and 2.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tessra/embedding/chains.hpp"
#include "tessra/embedding/clique_embedding.hpp"
#include "tessra/embedding/graph_generators.hpp"
#include "tessra/embedding/minor_embedding.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {

void CppInteractions::DisplayOutput(int, const std::string& message) { Log(LogLevel::Info, message); }
void CppInteractions::DisplayError(int, const std::string& message) { Log(LogLevel::Error, message); }
bool CppInteractions::TimedOut(SearchClock::time_point stop) const { return SearchClock::now() >= stop; }

std::uint32_t DefaultMinorSearchThreads() {
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, std::min<std::size_t>(WorkerBudget(), 8)));
}

std::optional<SearchClock::time_point> SearchStopTime(SearchClock::time_point start,
                                                      std::chrono::duration<double> timeout) {
  const double s = timeout.count();
  if (!(s > 0.0)) throw std::invalid_argument("timeout must be positive");
  // What lies beyond the clock's range from now on is no limit; the comparison is made in
  // doubles so that no conversion can overflow.
  const auto room = SearchClock::time_point::max() - start;
  if (s >= std::chrono::duration<double>(room).count() * 0.5) return std::nullopt;
  return start + std::chrono::duration_cast<SearchClock::duration>(timeout);
}

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr double kInf = std::numeric_limits<double>::infinity();
// The cost of a node already holding one chain, at first, and its growth per round.
constexpr double kInitialBase = 2.0;
constexpr double kBaseGrowth = 1.2;
// Roots tried as whole trees when a chain is re-placed on free nodes.
constexpr std::size_t kRootCandidates = 64;
// Neighbours re-placed together with a vertex in a group move.
constexpr std::size_t kGroupNeighbours = 3;
// What a round ending overfilled adds to a node's history, per chain too many.
constexpr double kHistoryStep = 0.3;

std::uint64_t SplitMix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

/// xoshiro256**: fast, and the same sequence on every platform (no library distribution).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    for (auto& w : s_) w = SplitMix64(seed);
  }
  std::uint64_t Next() {
    const std::uint64_t r = Rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return r;
  }
  /// Uniform in [0, n), n > 0.
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(((Next() >> 32) * n) >> 32); }
  template <class T>
  void Shuffle(std::vector<T>& v) {
    for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[Below(static_cast<std::uint32_t>(i))]);
  }

 private:
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

/// A simple undirected graph in compressed rows: self-loops dropped, parallel edges merged.
struct Csr {
  std::vector<std::uint32_t> offsets{0};
  std::vector<std::uint32_t> targets;
  std::uint64_t edge_count = 0;  ///< distinct edges
  std::uint32_t usable = 0;      ///< vertices with at least one neighbour

  std::uint32_t Size() const { return static_cast<std::uint32_t>(offsets.size() - 1); }
  std::uint32_t Degree(std::uint32_t v) const { return offsets[v + 1] - offsets[v]; }
  std::span<const std::uint32_t> Neighbours(std::uint32_t v) const {
    return {targets.data() + offsets[v], targets.data() + offsets[v + 1]};
  }
};

template <class ChainList>
std::size_t LongestChain(const ChainList& chains) {
  std::size_t m = 0;
  for (const auto& c : chains) m = std::max(m, c.size());
  return m;
}

/// Vertex count 1 + the largest endpoint (self-loops included).
Csr BuildCsr(std::span<const NodePair> edges) {
  std::uint64_t n = 0;
  for (const auto& [a, b] : edges) n = std::max<std::uint64_t>(n, std::uint64_t{std::max(a, b)} + 1);
  Csr g;
  std::vector<std::uint32_t> start(n + 1, 0);
  for (const auto& [a, b] : edges)
    if (a != b) {
      ++start[a + 1];
      ++start[b + 1];
    }
  for (std::uint64_t v = 0; v < n; ++v) start[v + 1] += start[v];
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  std::vector<std::uint32_t> targets(start[n]);
  for (const auto& [a, b] : edges)
    if (a != b) {
      targets[fill[a]++] = b;
      targets[fill[b]++] = a;
    }
  // Sort each list and drop repeats, compacting in place.
  g.offsets.assign(n + 1, 0);
  std::uint32_t out = 0;
  for (std::uint64_t v = 0; v < n; ++v) {
    auto* first = targets.data() + start[v];
    auto* last = targets.data() + start[v + 1];
    std::sort(first, last);
    last = std::unique(first, last);
    const auto len = static_cast<std::uint32_t>(last - first);
    std::copy(first, last, targets.data() + out);
    out += len;
    g.offsets[v + 1] = out;
    if (len > 0) ++g.usable;
  }
  targets.resize(out);
  g.targets = std::move(targets);
  g.edge_count = out / 2;
  return g;
}

/// The row width of a target whose every edge joins King's-grid neighbours of that width (node
/// y * width + x), or none. Such a grid's edges differ by 1, width - 1, width and width + 1; the
/// smallest difference above 1 gives the width. O(edges).
std::optional<std::uint32_t> KingsGridWidth(const Csr& target) {
  std::uint32_t w = 0;
  for (std::uint32_t v = 0; v < target.Size(); ++v)
    for (std::uint32_t u : target.Neighbours(v))
      if (u > v + 1 && (w == 0 || u - v + 1 < w)) w = u - v + 1;
  if (w < 3) return std::nullopt;
  for (std::uint32_t v = 0; v < target.Size(); ++v)
    for (std::uint32_t u : target.Neighbours(v)) {
      const std::uint32_t d = u > v ? u - v : v - u;
      const std::uint32_t ux = u % w, vx = v % w;
      if ((d != 1 && d + 1 != w && d != w && d != w + 1) || (ux > vx ? ux - vx : vx - ux) > 1) return std::nullopt;
    }
  return w;
}

/// The King's clique layout as a start: the layout's cells (row, column) for each chain and the
/// grid it may be laid into.
struct CliqueLayout {
  std::uint32_t width = 0, rows = 0, side = 0;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> cells;
};

struct SearchSettings {
  std::uint32_t patience = 10;
  std::optional<CliqueLayout> layout;  ///< when the source is a clique the target's grid can hold
  SearchClock::time_point start;
  std::optional<SearchClock::time_point> stop;
  LocalInteraction* io = nullptr;
  int verbose = 0;
  std::vector<NodePair> source_edges;  ///< each distinct edge once
};

/// One independent try. Chains hold region numbers until the result is mapped back.
class Try {
 public:
  Try(const Csr& source, const Csr& target, const SearchSettings& settings, std::uint64_t seed, std::uint32_t index)
      : source_(source), target_(target), settings_(settings), rng_(seed), index_(index) {}

  /// The shortest valid chains found (target numbers), or empty.
  std::vector<std::vector<std::uint32_t>> Run();

 private:
  // ---- region ----
  std::uint32_t R() const { return static_cast<std::uint32_t>(global_of_.size()); }
  /// A region of about `size` nodes grown from `seed` (kNone: a random node).
  void StartRegion(std::size_t size, std::uint32_t seed = kNone);
  /// Grows the region to about `size` nodes; false when it already holds every usable node.
  bool GrowRegion(std::size_t size);
  void RebuildLocalAdjacency();
  std::span<const std::uint32_t> Local(std::uint32_t l) const {
    return {local_targets_.data() + local_offsets_[l], local_targets_.data() + local_offsets_[l + 1]};
  }

  // ---- chains ----
  bool Stop();
  /// A node's overlap weight from its chain count and history, into weight_.
  void Reweigh(std::uint32_t l) {
    weight_[l] = powers_[std::min<std::size_t>(count_[l], powers_.size() - 1)] * (1.0 + history_[l]);
  }
  void SetBase(double base);
  void Remove(std::uint32_t x);
  void Restore(std::uint32_t x, const std::vector<std::uint32_t>& chain);
  /// Places x's chain (x has none); false when no root reaches all placed neighbours.
  bool Place(std::uint32_t x, bool strict);
  bool PlaceAlone(std::uint32_t x, bool strict);
  void Commit(std::uint32_t x, bool strict);
  /// Distances (overlap weights) from each of the k placed neighbours' chains into the rows of
  /// dists_ and parents_, the walks taking turns by distance and ending once no node they have
  /// not reached can be a root as cheap as the best; the cheapest root, or kNone.
  std::uint32_t Dijkstras(std::size_t k);
  /// Levels over free nodes from each of the k placed neighbours' chains (the free nodes on the
  /// way, the node itself not counted), as far as the free-node bound, into the rows of dists_
  /// and parents_; summed into total_ over the free nodes reached, hits_ counting the walks. Up
  /// to 64 walks go level by level together, a bit per walk on each node, so that a node's
  /// neighbours are scanned once per level it gains walks at rather than once per walk.
  void FreeWalks(std::size_t k);
  /// Walk bits `bits` (of the block from walk `first`) reach free node g at level `level` from
  /// node `from`.
  void Reach(std::uint32_t g, std::uint64_t bits, std::size_t first, double level, std::uint32_t from);
  /// Place's free-node form: the smallest of the trees grown from the best few roots.
  bool PlaceOnFreeNodes(std::uint32_t x, std::size_t k);
  /// The root and the paths to the k placed neighbours (distances and parents of Place).
  void BuildTree(std::uint32_t root, std::size_t k, std::vector<std::uint32_t>& chain);
  /// Drops leaves of y's chain that no neighbour needs (free-node stage only).
  void Trim(std::uint32_t y);
  std::uint64_t Overlap() const;
  std::uint64_t Total() const { return TotalChainLength(chains_); }
  bool Valid();

  // ---- stages ----
  /// Lays the clique layout, turned and moved at random, into a complete block of the grid
  /// (the region grown around it); false when none of a few random places is complete.
  bool PlaceLayout();
  bool InitialPlacement();
  bool RemoveOverlaps();
  void Shorten();
  /// Re-places x and a few of its neighbours together on free nodes, in a random order; keeps
  /// the result when the chains it touched are not longer in total. True when shorter.
  bool Relocate(std::uint32_t x);
  std::vector<std::vector<std::uint32_t>> ToTarget(const std::vector<std::vector<std::uint32_t>>& chains) const;
  void Report(std::uint64_t total);

  const Csr& source_;
  const Csr& target_;
  const SearchSettings& settings_;
  Rng rng_;
  std::uint32_t index_;
  bool stopped_ = false;

  std::vector<std::uint32_t> local_of_;   // target node -> region number, kNone outside
  std::vector<std::uint32_t> global_of_;  // region number -> target node (the walk's queue)
  std::size_t expanded_ = 0;              // region numbers below this have had their neighbours walked
  std::uint32_t scan_ = 0;                // next target node to try as a new seed
  std::uint32_t scanned_ = 0;             // how many target nodes the seed scan has passed
  std::vector<std::uint32_t> local_offsets_;
  std::vector<std::uint32_t> local_targets_;

  std::vector<std::vector<std::uint32_t>> chains_;
  std::vector<std::uint32_t> count_;  // chains on each region node
  std::vector<std::uint32_t> owner_;  // the one chain on a node, in the free-node stage
  std::vector<double> powers_;
  std::vector<double> history_;  // rounds a node ended overfilled, weighted by the excess
  std::vector<double> weight_;   // the overlap weight of each node, kept current in that stage

  std::vector<double> total_;
  std::vector<std::uint32_t> parents_;
  std::vector<double> dists_;  // per placed neighbour, like parents_
  std::vector<std::uint32_t> pending_;
  std::vector<std::pair<double, std::uint32_t>> candidates_;
  std::vector<std::uint32_t> tree_, best_tree_;
  std::vector<std::uint32_t> mark_;
  std::uint32_t stamp_ = 0;
  std::vector<std::vector<std::pair<double, std::uint32_t>>> heaps_;  // one per overlap walk
  std::vector<std::size_t> written_;  // entries of dists_ the overlap walks set
  std::vector<double> near_;          // tree building: per neighbour, the nearest chain node's distance
  std::vector<std::uint32_t> near_node_;
  std::vector<std::uint32_t> placed_neighbours_;
  std::vector<std::uint32_t> touch_;        // per source vertex: nodes of the trimmed chain touching it
  std::vector<std::uint32_t> source_mark_;  // per source vertex: == trim stamp for neighbours
  std::uint32_t source_stamp_ = 0;
  std::vector<std::uint32_t> group_, affected_;         // a group move's vertices, and all it may change
  std::vector<std::vector<std::uint32_t>> saved_;       // the affected chains before the move
  std::vector<std::uint32_t> touched_, hits_;  // nodes the walks reached, and how many walks did
  std::vector<std::uint64_t> reached_, fresh_;  // free-node walks: the walks at a node, those new this level
  std::vector<std::uint32_t> frontier_, next_;  // free-node walks: the nodes that gained walks
  std::vector<double> complete_;               // free-node walks: level sums of the nodes all reached
  std::uint32_t walks_ = 0;                    // how many free-node walks run
  double free_bound_ = kInf;                            // the farthest level a kept chain can reach
  bool strict_stage_ = false;
  std::uint64_t reported_ = std::numeric_limits<std::uint64_t>::max();
};

bool Try::Stop() {
  if (stopped_) return true;
  if (settings_.io->Cancelled() || (settings_.stop && settings_.io->TimedOut(*settings_.stop))) stopped_ = true;
  return stopped_;
}

void Try::StartRegion(std::size_t size, std::uint32_t seed) {
  local_of_.assign(target_.Size(), kNone);
  global_of_.clear();
  expanded_ = 0;
  scan_ = seed != kNone ? seed : rng_.Below(target_.Size());
  scanned_ = 0;
  // Per-node state follows the region's numbering: a new region starts it afresh.
  count_.clear();
  owner_.clear();
  history_.clear();
  hits_.clear();
  reached_.clear();
  fresh_.clear();
  weight_.clear();
  mark_.clear();
  GrowRegion(size);
}

bool Try::GrowRegion(std::size_t size) {
  const std::size_t before = global_of_.size();
  size = std::min<std::size_t>(size, target_.usable);
  while (global_of_.size() < size) {
    if (expanded_ < global_of_.size()) {
      for (std::uint32_t g : target_.Neighbours(global_of_[expanded_]))
        if (local_of_[g] == kNone) {
          local_of_[g] = R();
          global_of_.push_back(g);
        }
      ++expanded_;
      continue;
    }
    // The walk has covered its component: start a new one at the next usable node.
    while (scanned_ < target_.Size() && (target_.Degree(scan_) == 0 || local_of_[scan_] != kNone)) {
      scan_ = scan_ + 1 == target_.Size() ? 0 : scan_ + 1;
      ++scanned_;
    }
    if (scanned_ >= target_.Size()) break;
    local_of_[scan_] = R();
    global_of_.push_back(scan_);
  }
  if (global_of_.size() == before) return false;
  RebuildLocalAdjacency();
  count_.resize(R(), 0);
  owner_.resize(R(), kNone);
  total_.resize(R());
  hits_.resize(R(), 0);
  reached_.resize(R(), 0);
  fresh_.resize(R(), 0);
  mark_.resize(R(), 0);
  history_.resize(R(), 0.0);
  weight_.resize(R());
  if (!powers_.empty())
    for (std::uint32_t l = before; l < R(); ++l) Reweigh(l);
  // Rows are laid out by the region's size, and every entry at rest is unreached.
  std::fill(dists_.begin(), dists_.end(), kInf);
  return true;
}

void Try::RebuildLocalAdjacency() {
  local_offsets_.assign(R() + 1, 0);
  local_targets_.clear();
  for (std::uint32_t l = 0; l < R(); ++l) {
    for (std::uint32_t g : target_.Neighbours(global_of_[l]))
      if (local_of_[g] != kNone) local_targets_.push_back(local_of_[g]);
    local_offsets_[l + 1] = static_cast<std::uint32_t>(local_targets_.size());
  }
}

void Try::SetBase(double base) {
  // base^k for k chains already on a node, capped where it stops mattering.
  powers_.assign(1, 1.0);
  double p = 1.0;
  while (powers_.size() < 64 && p < 1e200) powers_.push_back(p *= base);
  for (std::uint32_t l = 0; l < R(); ++l) Reweigh(l);
}

void Try::Remove(std::uint32_t x) {
  for (std::uint32_t l : chains_[x]) {
    --count_[l];
    if (strict_stage_) owner_[l] = kNone;
    else Reweigh(l);
  }
  chains_[x].clear();
}

void Try::Commit(std::uint32_t x, bool strict) {
  for (std::uint32_t l : chains_[x]) {
    ++count_[l];
    if (strict) owner_[l] = x;
    else Reweigh(l);
  }
}

void Try::Restore(std::uint32_t x, const std::vector<std::uint32_t>& chain) {
  Remove(x);
  chains_[x] = chain;
  Commit(x, strict_stage_);
}

std::uint32_t Try::Dijkstras(std::size_t k) {
  const auto cmp = [](const auto& a, const auto& b) { return a.first > b.first; };
  if (heaps_.size() < k) heaps_.resize(k);
  written_.clear();
  touched_.clear();
  for (std::size_t i = 0; i < k; ++i) {
    const std::uint32_t y = placed_neighbours_[i];
    double* dist = dists_.data() + i * R();
    std::uint32_t* parent = parents_.data() + i * R();
    auto& heap = heaps_[i];
    heap.clear();
    // A node the chain shares with another is no contact: the paths must reach its own nodes
    // (all of them when it owns none alone).
    bool alone = false;
    for (std::uint32_t s : chains_[y]) alone |= count_[s] == 1;
    for (std::uint32_t s : chains_[y]) {
      if (alone && count_[s] != 1) continue;
      dist[s] = 0.0;
      parent[s] = kNone;
      written_.push_back(i * R() + s);
      heap.emplace_back(0.0, s);
    }
  }
  // The walks advance together, in turns that each take one walk's nodes up to a level that
  // rises by at least 1 per turn, so each reaches its nodes in order. Every weight is at least 1
  // and the root's counts k times, so a node costs at least k + its distances from the walks
  // that reached it + the next distance of each walk that has not: once no node can cost as
  // little as the best root so far, the walks end (ties included). The roots are then exact,
  // and a tree node that a walk did not reach is just not joined to that neighbour.
  const double kd = static_cast<double>(k);
  double best = kInf, level = 0.0;
  double low = kInf;
  const auto done = [&] {
    double sum = 0.0;
    low = kInf;
    for (std::size_t i = 0; i < k; ++i) {
      const double next = heaps_[i].empty() ? kInf : heaps_[i].front().first;
      low = std::min(low, next);
      sum += next;
    }
    if (low + kd > best) return true;
    if (best == kInf || sum + kd <= best) return false;
    for (std::uint32_t l : touched_)
      if (hits_[l] < k && total_[l] + static_cast<double>(k - hits_[l]) * low + kd * weight_[l] <= best) return false;
    return true;
  };
  while (!done()) {
    level = std::max(level + 1.0, low);
    for (std::size_t i = 0; i < k; ++i) {
      auto& heap = heaps_[i];
      double* dist = dists_.data() + i * R();
      std::uint32_t* parent = parents_.data() + i * R();
      while (!heap.empty() && heap.front().first <= level && heap.front().first + kd <= best) {
        std::pop_heap(heap.begin(), heap.end(), cmp);
        const auto [d, h] = heap.back();
        heap.pop_back();
        if (d > dist[h]) continue;
        if (hits_[h]++ == 0) {
          total_[h] = d;
          touched_.push_back(h);
        } else {
          total_[h] += d;
        }
        // The root lies on every path: its weight counts once per neighbour, which makes a root
        // shared with other chains as dear as the detours around them.
        if (hits_[h] == k) best = std::min(best, total_[h] + kd * weight_[h]);
        // Sources cost nothing: distance 0 and no parent, as no other node can have.
        const double nd = d + (d == 0.0 && parent[h] == kNone ? 0.0 : weight_[h]);
        for (std::uint32_t g : Local(h))
          if (nd < dist[g]) {
            if (dist[g] == kInf) written_.push_back(i * R() + g);
            dist[g] = nd;
            parent[g] = h;
            heap.emplace_back(nd, g);
            std::push_heap(heap.begin(), heap.end(), cmp);
          }
      }
    }
  }
  std::uint32_t pick = kNone, ties = 0;
  for (std::uint32_t l : touched_) {
    if (hits_[l] == k && total_[l] + kd * weight_[l] == best && rng_.Below(++ties) == 0) pick = l;
    hits_[l] = 0;
  }
  return pick;
}

void Try::Reach(std::uint32_t g, std::uint64_t bits, std::size_t first, double level, std::uint32_t from) {
  if (hits_[g] == 0) {
    total_[g] = 0.0;
    touched_.push_back(g);
  }
  reached_[g] |= bits;
  if (fresh_[g] == 0) next_.push_back(g);
  fresh_[g] |= bits;
  const int n = std::popcount(bits);
  hits_[g] += static_cast<std::uint32_t>(n);
  total_[g] += level * n;
  if (hits_[g] == walks_) complete_.push_back(total_[g]);
  for (; bits != 0; bits &= bits - 1) {
    const std::size_t at = (first + static_cast<std::size_t>(std::countr_zero(bits))) * R() + g;
    dists_[at] = level;
    parents_[at] = from;
    written_.push_back(at);
  }
}

void Try::FreeWalks(std::size_t k) {
  written_.clear();
  touched_.clear();
  complete_.clear();
  walks_ = static_cast<std::uint32_t>(k);
  const std::uint32_t* count = count_.data();
  for (std::size_t first = 0; first < k; first += 64) {
    const std::size_t width = std::min<std::size_t>(64, k - first);
    next_.clear();
    // A chain's own nodes cost nothing: its free neighbours are level 0.
    for (std::size_t b = 0; b < width; ++b) {
      const std::size_t i = first + b;
      for (std::uint32_t s : chains_[placed_neighbours_[i]]) {
        dists_[i * R() + s] = 0.0;
        parents_[i * R() + s] = kNone;
        written_.push_back(i * R() + s);
      }
    }
    for (std::size_t b = 0; b < width; ++b)
      for (std::uint32_t s : chains_[placed_neighbours_[first + b]])
        for (std::uint32_t g : Local(s))
          if (count[g] == 0 && !(reached_[g] >> b & 1)) Reach(g, std::uint64_t{1} << b, first, 0.0, s);
    // Nodes beyond the bound cannot be on a chain short enough to keep. A node that a walk has
    // not reached by the end of a level lies beyond it for that walk, so its sum of levels is
    // larger: once the roots tried are all found at no more than the level, the walks may end.
    const auto enough = [&](double level) {
      if (k > 64) return false;
      std::size_t found = 0;
      for (double sum : complete_) found += sum <= level;
      return found >= kRootCandidates;
    };
    for (double level = 1.0; !next_.empty() && level <= free_bound_ && !enough(level - 1.0); level += 1.0) {
      frontier_.swap(next_);
      next_.clear();
      for (std::uint32_t h : frontier_) {
        const std::uint64_t bits = fresh_[h];
        fresh_[h] = 0;
        for (std::uint32_t g : Local(h))
          if (count[g] == 0)
            if (const std::uint64_t gained = bits & ~reached_[g]) Reach(g, gained, first, level, h);
      }
    }
    for (std::uint32_t h : next_) fresh_[h] = 0;
    for (std::uint32_t l : touched_) reached_[l] = 0;
  }
}

bool Try::PlaceAlone(std::uint32_t x, bool strict) {
  // The very first vertex goes to the seed node; any other a free node chosen at random, else
  // (overlap stage) one of the least covered nodes.
  std::uint32_t pick = kNone;
  if (count_[0] == 0 && Total() == 0) {
    pick = 0;
  } else {
    std::uint32_t ties = 0, least = kNone, least_count = kNone, least_ties = 0;
    for (std::uint32_t l = 0; l < R(); ++l) {
      if (count_[l] == 0) {
        if (rng_.Below(++ties) == 0) pick = l;
      } else if (count_[l] < least_count) {
        least = l;
        least_count = count_[l];
        least_ties = 1;
      } else if (count_[l] == least_count && rng_.Below(++least_ties) == 0) {
        least = l;
      }
    }
    if (pick == kNone) {
      if (strict) return false;
      pick = least;
    }
  }
  chains_[x].assign(1, pick);
  Commit(x, strict);
  return true;
}

bool Try::Place(std::uint32_t x, bool strict) {
  placed_neighbours_.clear();
  for (std::uint32_t y : source_.Neighbours(x))
    if (!chains_[y].empty()) placed_neighbours_.push_back(y);
  if (placed_neighbours_.empty()) return PlaceAlone(x, strict);
  const std::size_t k = placed_neighbours_.size();
  if (parents_.size() < k * R()) {
    parents_.resize(k * R());
    dists_.resize(k * R(), kInf);
  }
  if (strict) return PlaceOnFreeNodes(x, k);
  const std::uint32_t pick = Dijkstras(k);
  if (pick != kNone) {
    BuildTree(pick, k, chains_[x]);
    Commit(x, false);
  }
  for (std::size_t j : written_) dists_[j] = kInf;
  return pick != kNone;
}

bool Try::PlaceOnFreeNodes(std::uint32_t x, std::size_t k) {
  FreeWalks(k);
  // Roots are the free nodes every neighbour reached within the bound.
  candidates_.clear();
  for (std::uint32_t l : touched_) {
    if (hits_[l] == k) candidates_.emplace_back(total_[l], l);
    hits_[l] = 0;
  }
  const bool found = !candidates_.empty();
  if (found) {
    // The estimate counts shared path prefixes once per neighbour: grow the best few roots into
    // their trees and keep the smallest.
    const std::size_t c = std::min(kRootCandidates, candidates_.size());
    std::partial_sort(candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(c), candidates_.end());
    std::size_t best_size = std::numeric_limits<std::size_t>::max();
    std::uint32_t size_ties = 0;
    for (std::size_t j = 0; j < c; ++j) {
      BuildTree(candidates_[j].second, k, tree_);
      if (tree_.size() < best_size) {
        best_size = tree_.size();
        best_tree_.swap(tree_);
        size_ties = 1;
      } else if (tree_.size() == best_size && rng_.Below(++size_ties) == 0) {
        best_tree_.swap(tree_);
      }
    }
    chains_[x].swap(best_tree_);
    Commit(x, true);
  }
  // Unreached entries read as infinite: put back what the walks wrote.
  for (std::size_t j : written_) dists_[j] = kInf;
  return found;
}

void Try::BuildTree(std::uint32_t root, std::size_t k, std::vector<std::uint32_t>& chain) {
  // Each neighbour is joined from the chain node nearest to it, nearest neighbour first: the
  // chain grows as a tree towards its neighbours instead of a star of paths from the root. Each
  // neighbour's nearest chain node is kept as the chain grows (the earliest of equals).
  ++stamp_;
  chain.assign(1, root);
  mark_[root] = stamp_;
  pending_.resize(k);
  near_.resize(k);
  near_node_.resize(k);
  for (std::size_t i = 0; i < k; ++i) {
    pending_[i] = static_cast<std::uint32_t>(i);
    near_[i] = dists_[i * R() + root];
    near_node_[i] = root;
  }
  while (!pending_.empty()) {
    std::size_t best_i = 0;
    for (std::size_t j = 1; j < pending_.size(); ++j)
      if (near_[pending_[j]] < near_[pending_[best_i]]) best_i = j;
    const std::uint32_t joined = pending_[best_i];
    pending_[best_i] = pending_.back();
    pending_.pop_back();
    const std::uint32_t* parent = parents_.data() + std::size_t{joined} * R();
    for (std::uint32_t p = parent[near_node_[joined]]; p != kNone && parent[p] != kNone; p = parent[p])
      if (mark_[p] != stamp_) {
        mark_[p] = stamp_;
        chain.push_back(p);
        for (std::uint32_t j : pending_)
          if (const double d = dists_[std::size_t{j} * R() + p]; d < near_[j]) {
            near_[j] = d;
            near_node_[j] = p;
          }
      }
  }
}

void Try::Trim(std::uint32_t y) {
  auto& chain = chains_[y];
  if (chain.size() <= 1) return;
  ++source_stamp_;
  for (std::uint32_t z : source_.Neighbours(y)) {
    source_mark_[z] = source_stamp_;
    touch_[z] = 0;
  }
  // The neighbour chains one node touches, each once.
  std::vector<std::uint32_t> touched;
  auto touched_by = [&](std::uint32_t l) {
    touched.clear();
    for (std::uint32_t m : Local(l)) {
      const std::uint32_t o = owner_[m];
      if (o != kNone && o != y && source_mark_[o] == source_stamp_ &&
          std::find(touched.begin(), touched.end(), o) == touched.end())
        touched.push_back(o);
    }
  };
  for (std::uint32_t l : chain) {
    touched_by(l);
    for (std::uint32_t o : touched) ++touch_[o];
  }
  bool changed = true;
  while (changed && chain.size() > 1) {
    changed = false;
    for (std::size_t i = 0; i < chain.size() && chain.size() > 1; ++i) {
      const std::uint32_t l = chain[i];
      std::uint32_t inner = 0;
      for (std::uint32_t m : Local(l)) inner += owner_[m] == y;
      if (inner > 1) continue;
      touched_by(l);
      bool needed = false;
      for (std::uint32_t o : touched) needed |= touch_[o] < 2;
      if (needed) continue;
      for (std::uint32_t o : touched) --touch_[o];
      owner_[l] = kNone;
      --count_[l];
      chain[i] = chain.back();
      chain.pop_back();
      --i;
      changed = true;
    }
  }
}

std::uint64_t Try::Overlap() const {
  std::uint64_t over = 0;
  for (std::uint32_t c : count_) over += c > 1 ? c - 1 : 0;
  return over;
}

bool Try::Valid() {
  if (Overlap() != 0) return false;
  for (const auto& c : chains_)
    if (c.empty()) return false;
  // The full test as well: a result is only ever an embedding that passed it.
  return !CheckEmbedding(source_.Size(), settings_.source_edges, chains_, R(),
                         [&](std::uint32_t l) { return Local(l); });
}

void Try::Report(std::uint64_t total) {
  if (total >= reported_) return;
  reported_ = total;
  settings_.io->FoundEmbedding(index_, total,
                               std::chrono::duration<double>(SearchClock::now() - settings_.start).count());
}

bool Try::PlaceLayout() {
  const CliqueLayout& layout = *settings_.layout;
  const std::uint32_t m = layout.side, w = layout.width;
  const auto complete = [&](std::uint32_t oy, std::uint32_t ox) {
    for (std::uint32_t y = oy; y < oy + m; ++y)
      for (std::uint32_t x = ox; x < ox + m; ++x) {
        const std::uint64_t v = std::uint64_t{y} * w + x;
        if (v >= target_.Size()) return false;
        const std::uint32_t inside = ((x > ox) + 1 + (x + 1 < ox + m)) * ((y > oy) + 1 + (y + 1 < oy + m)) - 1;
        std::uint32_t found = 0;
        for (std::uint32_t u : target_.Neighbours(static_cast<std::uint32_t>(v)))
          found += u / w >= oy && u / w < oy + m && u % w >= ox && u % w < ox + m;
        if (found != inside) return false;
      }
    return true;
  };
  constexpr int kPlaces = 16;
  std::uint32_t oy = 0, ox = 0;
  bool found = false;
  for (int attempt = 0; attempt < kPlaces && !found; ++attempt) {
    oy = rng_.Below(layout.rows - m + 1);
    ox = rng_.Below(w - m + 1);
    found = complete(oy, ox);
  }
  if (!found) return false;
  // One of the square's eight symmetries, and the chains given to the vertices in random order.
  const std::uint32_t turn = rng_.Below(8);
  std::vector<std::uint32_t> vertex(source_.Size());
  for (std::uint32_t i = 0; i < vertex.size(); ++i) vertex[i] = i;
  rng_.Shuffle(vertex);
  const auto node = [&](std::uint32_t a, std::uint32_t b) {
    if (turn & 1) a = m - 1 - a;
    if (turn & 2) b = m - 1 - b;
    if (turn & 4) std::swap(a, b);
    return (oy + a) * w + ox + b;
  };
  const std::uint32_t centre = node(m / 2, m / 2);
  StartRegion(std::max<std::size_t>(16, 4 * (source_.Size() + source_.edge_count)), centre);
  for (;;) {
    bool inside = true;
    for (const auto& cells : layout.cells)
      for (const auto& [a, b] : cells) inside &= local_of_[node(a, b)] != kNone;
    if (inside || !GrowRegion(2 * static_cast<std::size_t>(R()))) break;
  }
  SetBase(kInitialBase);
  for (std::uint32_t i = 0; i < layout.cells.size(); ++i) {
    auto& chain = chains_[vertex[i]];
    for (const auto& [a, b] : layout.cells[i]) chain.push_back(local_of_[node(a, b)]);
    Commit(vertex[i], false);
  }
  return Valid();
}

bool Try::InitialPlacement() {
  // Breadth-first over the source, from a random vertex, so that every vertex after the first
  // of its component has a placed neighbour.
  const std::uint32_t n = source_.Size();
  std::vector<char> seen(n, 0);
  std::vector<std::uint32_t> order;
  order.reserve(n);
  const std::uint32_t first = rng_.Below(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t s = (first + i) % n;
    if (seen[s]) continue;
    seen[s] = 1;
    order.push_back(s);
    for (std::size_t head = order.size() - 1; head < order.size(); ++head)
      for (std::uint32_t t : source_.Neighbours(order[head]))
        if (!seen[t]) {
          seen[t] = 1;
          order.push_back(t);
        }
  }
  for (std::uint32_t x : order) {
    if (Stop()) return false;
    if (!Place(x, false)) PlaceAlone(x, false);
  }
  return true;
}

bool Try::RemoveOverlaps() {
  double base = kInitialBase;
  std::uint64_t best_overlap = Overlap(), best_total = Total();
  std::uint32_t stall = 0;
  std::vector<std::uint32_t> order(source_.Size());
  std::vector<std::uint32_t> old;
  for (;;) {
    if (Valid()) return true;
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    rng_.Shuffle(order);
    for (std::uint32_t x : order) {
      if (Stop()) return false;
      old = chains_[x];
      Remove(x);
      if (!Place(x, false)) Restore(x, old);
    }
    const std::uint64_t over = Overlap(), total = Total();
    // A node that stays overfilled gets dearer than the nodes around it, so that the chains
    // on it are pushed to route through their neighbours' nodes instead, which then move.
    for (std::uint32_t l = 0; l < R(); ++l)
      if (count_[l] > 1) history_[l] += kHistoryStep * (count_[l] - 1);
    // (SetBase below reweighs every node.)
    if (over < best_overlap || (over == best_overlap && total < best_total)) {
      best_overlap = over;
      best_total = total;
      stall = 0;
    } else if (++stall >= std::max<std::uint32_t>(3, settings_.patience / 2)) {
      // A crowded region: twice the room (or give up when it already is the whole target).
      if (!GrowRegion(2 * static_cast<std::size_t>(R()))) return Valid();
      stall = 0;
    }
    base = std::min(base * kBaseGrowth, 1e6);
    SetBase(base);
  }
}

bool Try::Relocate(std::uint32_t x) {
  // The group: x and up to kGroupNeighbours of its neighbours, drawn at random.
  group_.assign(1, x);
  for (std::uint32_t y : source_.Neighbours(x)) group_.push_back(y);
  const std::size_t size = std::min<std::size_t>(group_.size(), 1 + kGroupNeighbours);
  for (std::size_t i = 1; i < size; ++i)
    std::swap(group_[i], group_[i + rng_.Below(static_cast<std::uint32_t>(group_.size() - i))]);
  group_.resize(size);
  // Every chain the move may change: the group's and, through trimming, their neighbours'.
  ++source_stamp_;
  affected_.clear();
  const auto affect = [&](std::uint32_t z) {
    if (source_mark_[z] == source_stamp_) return;
    source_mark_[z] = source_stamp_;
    affected_.push_back(z);
  };
  for (std::uint32_t y : group_) {
    affect(y);
    for (std::uint32_t z : source_.Neighbours(y)) affect(z);
  }
  saved_.resize(std::max(saved_.size(), affected_.size()));
  std::uint64_t before = 0;
  std::size_t before_longest = 0;
  const std::size_t longest = LongestChain(chains_);
  for (std::size_t i = 0; i < affected_.size(); ++i) {
    saved_[i] = chains_[affected_[i]];
    before += saved_[i].size();
    before_longest = std::max(before_longest, saved_[i].size());
  }
  std::size_t group_total = 0;
  for (std::uint32_t y : group_) {
    group_total += chains_[y].size();
    Remove(y);
  }
  // The group's new chains may take no more nodes than its old ones: each member gets what the
  // members before it left, less one for each member after it, and no more than the try's
  // longest chain (a longer one would be undone).
  rng_.Shuffle(group_);
  bool placed = true;
  std::size_t left = group_total;
  for (std::size_t i = 0; placed && i < group_.size(); ++i) {
    const std::size_t after = group_.size() - 1 - i;
    placed = left > after;
    if (!placed) break;
    free_bound_ = static_cast<double>(std::min(left - after, longest) - 1);
    placed = Place(group_[i], true);
    if (placed) left -= std::min(left, chains_[group_[i]].size());
  }
  if (placed) {
    for (std::uint32_t y : affected_) Trim(y);
    std::uint64_t after = 0;
    std::size_t after_longest = 0;
    for (std::uint32_t y : affected_) {
      after += chains_[y].size();
      after_longest = std::max(after_longest, chains_[y].size());
    }
    // Equal totals are kept too: the chains move, and later moves may find room. No chain may
    // outgrow the try's longest, so that never grows (single moves never lengthen a chain).
    if (after <= before && after_longest <= longest)
      return after < before || after_longest < before_longest;
  }
  for (std::uint32_t y : affected_) Remove(y);
  for (std::size_t i = 0; i < affected_.size(); ++i) {
    chains_[affected_[i]] = saved_[i];
    Commit(affected_[i], true);
  }
  return false;
}

void Try::Shorten() {
  strict_stage_ = true;
  std::fill(owner_.begin(), owner_.end(), kNone);
  for (std::uint32_t x = 0; x < chains_.size(); ++x)
    for (std::uint32_t l : chains_[x]) owner_[l] = x;
  touch_.assign(source_.Size(), 0);
  source_mark_.assign(source_.Size(), 0);
  std::fill(dists_.begin(), dists_.end(), kInf);
  hits_.assign(R(), 0);
  for (std::uint32_t x = 0; x < chains_.size(); ++x) Trim(x);
  std::vector<std::vector<std::uint32_t>> best = chains_;
  std::uint64_t best_total = Total();
  std::size_t best_longest = LongestChain(chains_);
  Report(best_total);
  std::uint32_t stall = 0;
  std::vector<std::uint32_t> order(source_.Size());
  std::vector<std::uint32_t> old;
  while (stall < settings_.patience && !Stop()) {
    // One chain at a time first, then small groups, each vertex in a random order.
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    rng_.Shuffle(order);
    for (std::uint32_t x : order) {
      if (source_.Degree(x) == 0) continue;
      if (Stop()) break;
      old = chains_[x];
      Remove(x);
      free_bound_ = static_cast<double>(old.size() - 1);
      if (Place(x, true)) {
        Trim(x);
        if (chains_[x].size() <= old.size()) {
          for (std::uint32_t y : source_.Neighbours(x)) Trim(y);
          continue;
        }
      }
      Restore(x, old);
    }
    rng_.Shuffle(order);
    for (std::uint32_t x : order) {
      if (source_.Degree(x) == 0) continue;
      if (Stop()) break;
      Relocate(x);
    }
    // Progress is a shorter total, or the same total with a shorter longest chain.
    const std::uint64_t total = Total();
    const std::size_t longest = LongestChain(chains_);
    if (total < best_total || (total == best_total && longest < best_longest)) {
      Report(total);
      best_total = total;
      best_longest = longest;
      best = chains_;
      stall = 0;
    } else {
      ++stall;
    }
  }
  chains_ = std::move(best);
}

std::vector<std::vector<std::uint32_t>> Try::ToTarget(const std::vector<std::vector<std::uint32_t>>& chains) const {
  std::vector<std::vector<std::uint32_t>> out(chains.size());
  for (std::size_t i = 0; i < chains.size(); ++i) {
    out[i].reserve(chains[i].size());
    for (std::uint32_t l : chains[i]) out[i].push_back(global_of_[l]);
  }
  return out;
}

std::vector<std::vector<std::uint32_t>> Try::Run() {
  const std::uint64_t v = source_.Size();
  chains_.assign(source_.Size(), {});
  bool laid = false;
  if (settings_.layout) {
    laid = PlaceLayout();
    if (!laid) chains_.assign(source_.Size(), {});
  }
  if (!laid) {
    // Room for chains of a few nodes each and the paths between them.
    StartRegion(static_cast<std::size_t>(std::max<std::uint64_t>(16, 4 * (v + source_.edge_count))));
    SetBase(kInitialBase);
  }
  if (!laid && (!InitialPlacement() || !RemoveOverlaps())) {
    if (settings_.verbose > 0)
      settings_.io->DisplayOutput(1, Format("try {}: no embedding in a region of {} nodes", index_, R()));
    return {};
  }
  Shorten();
  if (settings_.verbose > 0)
    settings_.io->DisplayOutput(1,
                                Format("try {}: total chain length {} in a region of {} nodes", index_, Total(), R()));
  return ToTarget(chains_);
}

}  // namespace

std::vector<std::vector<int>> FindMinorEmbedding(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& source_edges,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> target_edges, const MinorEmbeddingParameters& params) {
  SearchSettings settings;
  settings.start = SearchClock::now();
  settings.stop = SearchStopTime(settings.start, params.timeout);
  if (source_edges.empty()) return {};
  const Csr source = BuildCsr(source_edges);
  const Csr target = BuildCsr(target_edges);
  if (source.Size() > target.usable || source.edge_count > target.edge_count) return {};
  for (std::uint32_t a = 0; a < source.Size(); ++a)
    for (std::uint32_t b : source.Neighbours(a))
      if (a < b) settings.source_edges.emplace_back(a, b);

  std::shared_ptr<LocalInteraction> io = params.interactions;
  if (!io) io = std::make_shared<CppInteractions>();
  settings.io = io.get();
  settings.patience = std::max<std::uint32_t>(1, params.max_no_improvement);
  // A clique the King's layout holds can start from it: (V - 1)^2 nodes, which the search
  // alone reaches only for small cliques.
  if (const std::uint32_t n = source.Size(); n >= 3 && source.edge_count == std::uint64_t{n} * (n - 1) / 2)
    if (const auto w = KingsGridWidth(target); w && n - 1 <= *w && n - 1 <= (target.Size() + *w - 1) / *w) {
      CliqueLayout layout;
      layout.width = *w;
      layout.rows = (target.Size() + *w - 1) / *w;
      layout.side = n - 1;
      const PhysicalGraph block = MakeKingsGraph(n - 1);
      for (const auto& chain : CliqueEmbedKings(n, block.View())) {
        auto& cells = layout.cells.emplace_back();
        for (std::uint32_t c : chain) cells.emplace_back(c / (n - 1), c % (n - 1));
      }
      if (layout.cells.size() == n) settings.layout = std::move(layout);
    }
  settings.verbose = params.verbose;
  std::uint64_t base_seed = 0;
  if (params.seed) {
    base_seed = *params.seed;
  } else {
    std::random_device device;
    base_seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }

  const std::uint32_t tries = std::max<std::uint32_t>(1, params.tries);
  const std::uint32_t threads = std::clamp<std::uint32_t>(params.threads, 1, tries);
  std::vector<std::vector<std::vector<std::uint32_t>>> results(tries);
  std::atomic<std::uint32_t> next{0};
  std::mutex error_mutex;
  std::exception_ptr error;
  auto work = [&] {
    for (std::uint32_t i; (i = next.fetch_add(1)) < tries;) {
      try {
        std::uint64_t mixed = base_seed;
        std::uint64_t seed = SplitMix64(mixed) ^ (0x9E3779B97F4A7C15ull * (i + 1));
        results[i] = Try(source, target, settings, SplitMix64(seed), i).Run();
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
        next = tries;  // no further tries start
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    try {
      for (std::uint32_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than asked: the ones that started, and this one, share the tries.
    }
    work();
  }
  if (error) std::rethrow_exception(error);

  // The shortest total, then the shortest longest chain, then the lowest try.
  std::size_t best = tries;
  for (std::size_t i = 0; i < tries; ++i) {
    if (results[i].empty()) continue;
    if (best == tries) {
      best = i;
      continue;
    }
    const auto a = TotalChainLength(results[i]), b = TotalChainLength(results[best]);
    if (a < b || (a == b && LongestChain(results[i]) < LongestChain(results[best]))) best = i;
  }
  if (best == tries) return {};
  std::vector<std::vector<int>> out(results[best].size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i].assign(results[best][i].begin(), results[best][i].end());
  return out;
}

std::vector<std::vector<int>> MinorEmbedding(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& source_edges,
                                             std::span<const std::pair<std::uint32_t, std::uint32_t>> target_edges,
                                             std::chrono::duration<double> timeout) {
  MinorEmbeddingParameters params;
  params.timeout = timeout;
  params.threads = DefaultMinorSearchThreads();
  params.interactions = std::make_shared<CppInteractions>();
  return FindMinorEmbedding(source_edges, target_edges, params);
}

}  // namespace tessra
