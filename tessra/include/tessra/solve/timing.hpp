#pragma once
// The timing record of a result and the steady-clock readings every duration of the solve path
// is made of. All durations are milliseconds held as doubles.

#include <chrono>
#include <numeric>
#include <vector>

namespace tessra {

struct Timing {
  /// The whole solve call (one job of parallel_solve): conversion, solves and mapping back.
  double total_time = 0.0;
  /// Per solve, as the client's run reports them.
  std::vector<double> response_times;
  std::vector<double> execution_times;
  /// Per solve: its own solve, decoding and mapping time plus everything of total_time that
  /// lies outside the solve phase. Becomes the total of that solve's one-solve result.
  std::vector<double> solve_total_times;

  /// Sums from 0.0 in solve order.
  double ExecutionTime() const noexcept { return std::accumulate(execution_times.begin(), execution_times.end(), 0.0); }
  double ResponseTime() const noexcept { return std::accumulate(response_times.begin(), response_times.end(), 0.0); }
};

using SteadyTime = std::chrono::steady_clock::time_point;

inline SteadyTime Now() noexcept { return std::chrono::steady_clock::now(); }

/// Milliseconds from `from` to `to` (nanosecond difference divided by 1e6).
inline double MillisecondsBetween(SteadyTime from, SteadyTime to) noexcept {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count()) / 1e6;
}
inline double MillisecondsSince(SteadyTime from) noexcept { return MillisecondsBetween(from, Now()); }

}  // namespace tessra
