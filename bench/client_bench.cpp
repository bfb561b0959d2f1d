// The client foundation's fixed costs: a no-op interruptible call (target: under 0.2 ms) against
// a bare thread start and join, and the reading of a 40 MB reply against Boost.JSON's own parse
// of the same text (x_baseline = time / baseline time, both measured in this run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "tessra/client/interruptible.hpp"
#include "tessra/client/json_parse.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Each iteration runs the operation and then the baseline; the best of each counts (the machine
// is shared: the best run is the least disturbed one, and interleaving spreads the noise).
void Report(benchmark::State& state, const std::function<void()>& op, const std::function<void()>& baseline) {
  op();
  baseline();
  double best = 1e30;
  double base = 1e30;
  for (auto _ : state) {
    const double t = Seconds(op);
    state.SetIterationTime(t);
    best = std::min(best, t);
    base = std::min(base, Seconds(baseline));
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["base_ms"] = base * 1e3;
  state.counters["x_baseline"] = best / base;
}

void BM_RunInterruptibleNoop(benchmark::State& state) {
  Report(
      state, [] { benchmark::DoNotOptimize(tessra::RunInterruptible([] { return 1; })); },
      [] { std::thread([] {}).join(); });
}
BENCHMARK(BM_RunInterruptibleNoop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// An engine-like reply: a status and many solutions of 0/1 values and an energy each.
const std::string& LargeReply() {
  static const std::string text = [] {
    std::string s = R"({"status":"Completed","result":{"solutions":[)";
    for (int k = 0; k < 10000; ++k) {
      if (k > 0) s += ',';
      s += R"({"energy":-)" + std::to_string(k) + R"(.25,"values":[)";
      for (int i = 0; i < 2000; ++i) s += i == 0 ? (k + i) % 2 ? "1" : "0" : (k + i) % 2 ? ",1" : ",0";
      s += "]}";
    }
    return s + "]}}";
  }();
  return text;
}

void BM_ParseLargeReply(benchmark::State& state) {
  const std::string& text = LargeReply();
  Report(
      state,
      [&] {
        tessra::FirstMember status;
        benchmark::DoNotOptimize(tessra::ParseJson(text, "status", status));
      },
      [&] { benchmark::DoNotOptimize(boost::json::parse(text)); });
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseLargeReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_FirstMemberScanLargeReply(benchmark::State& state) {
  const std::string& text = LargeReply();
  Report(
      state, [&] { benchmark::DoNotOptimize(tessra::FindFirstMember(text, "status")); },
      [&] { benchmark::DoNotOptimize(boost::json::parse(text)); });
}
BENCHMARK(BM_FirstMemberScanLargeReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
