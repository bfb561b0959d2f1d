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

#include "tessra/client/common/interruptible.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "bench_timing.hpp"

namespace {

void Report(benchmark::State& state, const std::function<void()>& op, const std::function<void()>& baseline) {
  bench::RunTimedWithBaseline(state, baseline, op);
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
