#pragma once
// Timing helpers of the C++ benchmarks that report a ratio to a baseline run in the same process.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace bench {

/// Seconds that one call of f takes.
inline double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// The fastest of a few runs of a baseline, computed once per name.
inline double Baseline(const std::string& name, const std::function<void()>& f) {
  static std::map<std::string, double> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  double best = 1e30;
  for (int k = 0; k < 3; ++k) best = std::min(best, Seconds(f));
  return cache[name] = best;
}

/// Times op once per iteration after a warm-up (the allocator's first use of fresh memory is not
/// the operation's cost), reporting manual times, the best run (best_ms: the machine is shared,
/// the best run is the least disturbed one), the baseline and the ratio of the two (x_baseline).
inline void RunTimed(benchmark::State& state, double baseline, const std::function<void()>& op) {
  op();
  double best = 1e30;
  for (auto _ : state) {
    const double t = Seconds(op);
    state.SetIterationTime(t);
    best = std::min(best, t);
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["base_ms"] = baseline * 1e3;
  state.counters["x_baseline"] = best / baseline;
}

/// The same with the baseline timed alongside: each iteration runs the baseline and then op,
/// and the best of each is kept, so that a load change on the machine meets both alike.
inline void RunTimedWithBaseline(benchmark::State& state, const std::function<void()>& baseline,
                                 const std::function<void()>& op) {
  baseline();
  op();
  double best = 1e30, best_base = 1e30;
  for (auto _ : state) {
    best_base = std::min(best_base, Seconds(baseline));
    const double t = Seconds(op);
    state.SetIterationTime(t);
    best = std::min(best, t);
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["base_ms"] = best_base * 1e3;
  state.counters["x_baseline"] = best / best_base;
}

}  // namespace bench
