#pragma once
// The minor-embedding search: one chain of target nodes per source vertex such that chains are
// disjoint and connected and every source edge joins two chains that touch. Our implementation
// of the rip-up-and-reroute heuristic: each vertex's chain is re-placed as node-weighted
// shortest paths from a root to its neighbours' chains, a node costing more the more chains
// already lie on it (exponentially), overlaps being allowed at first and driven out round by
// round; once valid, rounds that re-place chains one at a time and in small groups of
// neighbours, and trim them, shorten them while that helps, never letting the longest chain
// grow. A clique that the King's clique layout of a King's-grid target holds starts from that
// layout instead, so its total is at most (V - 1)^2.
//
// Guarantees: a returned embedding is valid (non-empty chains for vertices 0 .. V - 1, V being
// 1 + the largest source endpoint; target nodes without an edge are never used); the result is
// empty when no valid embedding was found before the search gave up or timed out, and at once
// when the source has more vertices than the target has nodes with an edge, or more distinct
// edges. The search runs in a region of the target grown from a seed node as needed, so its cost
// follows the source, not the target. Tries are independent restarts on threads of their own;
// with a seed and no time-out reached the result is the same on every run.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessra {

using SearchClock = std::chrono::steady_clock;

/// What the search tells its caller and asks of it. Called from the search threads as well as
/// the calling thread: implementations must be thread-safe.
class LocalInteraction {
 public:
  virtual ~LocalInteraction() = default;
  /// A progress message (only when the parameters' verbosity asks for them).
  virtual void DisplayOutput(int level, const std::string& message) = 0;
  /// An error message.
  virtual void DisplayError(int level, const std::string& message) = 0;
  /// Whether the search must stop now, given its stop time.
  virtual bool TimedOut(SearchClock::time_point stop) const = 0;
  /// Whether the caller asks the search to stop.
  virtual bool Cancelled() const = 0;
  /// A try holds a valid embedding for the first time, or a shorter one than it held before;
  /// `seconds` since the search began.
  virtual void FoundEmbedding(std::uint32_t /*try_index*/, std::uint64_t /*total_chain_length*/, double /*seconds*/) {}
};

/// The system's interaction: messages to the log (info and error), the steady clock against the
/// stop time, and a cancellation flag that is never set.
class CppInteractions : public LocalInteraction {
 public:
  void DisplayOutput(int level, const std::string& message) override;
  void DisplayError(int level, const std::string& message) override;
  bool TimedOut(SearchClock::time_point stop) const override;
  bool Cancelled() const override { return false; }
};

struct MinorEmbeddingParameters {
  /// A bound, not a budget: the search ends earlier when its rounds stop helping. Must be
  /// positive (NaN is not); +inf, or beyond the clock's range, means no limit.
  std::chrono::duration<double> timeout{10.0};
  /// Threads of its own for the tries (at least 1, the calling thread among them).
  std::uint32_t threads = 1;
  /// Null: a CppInteractions.
  std::shared_ptr<LocalInteraction> interactions;
  /// Unset: the random device.
  std::optional<std::uint64_t> seed;
  /// Independent restarts; the best valid result wins (shortest total, then the shortest
  /// longest chain, then the lowest try).
  std::uint32_t tries = 8;
  /// Rounds without progress after which a stage ends (or the search region grows).
  std::uint32_t max_no_improvement = 10;
  /// 0: no messages; 1: one line per try.
  int verbose = 0;
};

/// The thread count of a search started by the system: max(1, min(WorkerBudget(), 8)).
std::uint32_t DefaultMinorSearchThreads();

/// The system's entry: the parameters above with `timeout`, DefaultMinorSearchThreads() and a new
/// CppInteractions. One chain of target node numbers per source vertex, or empty.
/// std::invalid_argument "timeout must be positive" for a time-out that is not positive.
std::vector<std::vector<int>> MinorEmbedding(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& source_edges,
                                             std::span<const std::pair<std::uint32_t, std::uint32_t>> target_edges,
                                             std::chrono::duration<double> timeout);

/// The search with a full parameter block (the time-out is tested as above).
std::vector<std::vector<int>> FindMinorEmbedding(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& source_edges,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> target_edges, const MinorEmbeddingParameters& params);

/// The stop time `timeout` after `start`, or none for no limit; std::invalid_argument
/// "timeout must be positive" unless timeout > 0.
std::optional<SearchClock::time_point> SearchStopTime(SearchClock::time_point start,
                                                      std::chrono::duration<double> timeout);

}  // namespace tessra
