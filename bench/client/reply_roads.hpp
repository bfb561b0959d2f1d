#pragma once
// What the reply benchmarks of the web clients share: a member of many numbers that no record
// names, and a reader of the reply's text timed and measured against the document road.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <random>
#include <string>

#include "bench_timing.hpp"

namespace bench {

/// The member "diagnostics" holding `n` reals and a comma after it, to open a reply with; empty
/// for no numbers.
inline std::string UnreadMember(std::size_t n) {
  if (n == 0) return {};
  std::mt19937_64 rng(9);
  std::string s = R"("diagnostics":[)";
  for (std::size_t i = 0; i < n; ++i) s += (i > 0 ? "," : "") + std::to_string(rng() % 100000) + ".25";
  return s + "],";
}

/// The extra peak memory of each road against the size of `text` (ReportPeaks), then their
/// times, the document road as the baseline (RunTimedWithBaseline).
inline void CompareReplyRoads(benchmark::State& state, const std::string& text, const std::function<void()>& by_text,
                              const std::function<void()>& by_document) {
  ReportPeaks(state, static_cast<double>(text.size()), by_text, by_document);
  RunTimedWithBaseline(state, by_document, by_text);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

}  // namespace bench
