#pragma once
// Timing helpers of the C++ benchmarks that report a ratio to a baseline run in the same process,
// and the peak memory an operation adds.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <fstream>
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
/// and the best of each is kept, so that a load change on the machine meets both alike. Without
/// `warm_up` (an operation of many seconds) the first iteration runs on fresh memory.
inline void RunTimedWithBaseline(benchmark::State& state, const std::function<void()>& baseline,
                                 const std::function<void()>& op, bool warm_up = true) {
  if (warm_up) {
    baseline();
    op();
  }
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

/// Kilobytes of a line of /proc/self/status ("VmHWM:", "VmRSS:"); 0 when it has none.
inline double StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size()));
  return 0;
}

/// The peak resident memory that f adds, in bytes: the peak is reset to the current size first.
inline double ExtraPeakBytes(const std::function<void()>& f) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const double before = StatusKb("VmRSS:");
  f();
  return (StatusKb("VmHWM:") - before) * 1024.0;
}

/// The extra peak memory of op and of a baseline, each run once after the freed memory of the
/// process has gone back to the system (so that neither reuses what the other left), as the
/// counters peak_MB and base_peak_MB and their ratios to `size` bytes, peak_x_size and
/// base_peak_x_size.
inline void ReportPeaks(benchmark::State& state, double size, const std::function<void()>& op,
                        const std::function<void()>& baseline) {
  malloc_trim(0);
  const double ours = ExtraPeakBytes(op);
  malloc_trim(0);
  const double base = ExtraPeakBytes(baseline);
  state.counters["peak_MB"] = ours / 1e6;
  state.counters["base_peak_MB"] = base / 1e6;
  state.counters["peak_x_size"] = ours / size;
  state.counters["base_peak_x_size"] = base / size;
}

}  // namespace bench
