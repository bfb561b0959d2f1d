// Graph embedding: the minor search into Chimera C(16, 16, 4) and King's 64 x 64 and 512 x 512
// graphs (five seeds each; medians over the seeds that succeeded, the failed ones counted apart:
// time to the first valid embedding, whole time, process CPU time, total and longest chain,
// the total against its target), the same with the tries on one thread, the region bound (K12
// into King's 512 against King's 64), the King's clique layout, the embedded polynomial of a K64
// and the majority vote over 262,144 nodes against one plain pass over the same samples.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "tessra/embedding/chains.hpp"
#include "tessra/embedding/clique_embedding.hpp"
#include "tessra/embedding/embed_poly.hpp"
#include "tessra/embedding/graph_generators.hpp"
#include "tessra/embedding/minor_embedding.hpp"
#include "tessra/embedding/unembed.hpp"
#include "tessra/variable/allocator.hpp"

namespace {

using namespace tessra;
using Edges = std::vector<NodePair>;

const PhysicalGraph& Kings(std::uint32_t side) {
  static const PhysicalGraph k512 = MakeKingsGraph(512);
  static const PhysicalGraph k64 = MakeKingsGraph(64);
  return side == 512 ? k512 : k64;
}
const PhysicalGraph& Chimera() {
  static const PhysicalGraph c = MakeChimeraGraph(16, 16, 4);
  return c;
}

struct FirstValid : LocalInteraction {
  std::atomic<double> seconds{-1.0};
  void DisplayOutput(int, const std::string&) override {}
  void DisplayError(int, const std::string&) override {}
  bool TimedOut(SearchClock::time_point stop) const override { return SearchClock::now() >= stop; }
  bool Cancelled() const override { return false; }
  void FoundEmbedding(std::uint32_t, std::uint64_t, double s) override {
    double none = -1.0;
    seconds.compare_exchange_strong(none, s);
  }
};

/// The median, NaN for no value (every seed failed).
double Median(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// Five seeded searches with the system's 10 s time-out on `threads` threads (0: the system's
/// count). A seed whose result is empty or fails the checker counts as failed and adds nothing to
/// the medians.
void RunMinor(benchmark::State& state, const Edges& source, const PhysicalGraph& target, double chain_target,
              std::uint32_t threads = 0) {
  std::uint32_t vertices = 0;
  for (const auto& [a, b] : source) vertices = std::max(vertices, std::max(a, b) + 1);
  for (auto _ : state) {
    std::vector<double> first, whole, cpu, totals, longest;
    int failed = 0;
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      auto io = std::make_shared<FirstValid>();
      MinorEmbeddingParameters p;
      p.seed = seed;
      p.threads = threads == 0 ? DefaultMinorSearchThreads() : threads;
      p.interactions = io;
      const double c0 = ProcessCpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      const auto chains = FindMinorEmbedding(source, target.Edges(), p);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const double cpu_seconds = ProcessCpuSeconds() - c0;
      if (chains.empty() || CheckEmbedding(vertices, source, chains, target.View())) {
        ++failed;
        continue;
      }
      whole.push_back(seconds);
      cpu.push_back(cpu_seconds);
      first.push_back(io->seconds.load());
      totals.push_back(static_cast<double>(TotalChainLength(chains)));
      std::size_t m = 0;
      for (const auto& c : chains) m = std::max(m, c.size());
      longest.push_back(static_cast<double>(m));
    }
    state.counters["first_valid_s"] = Median(first);
    state.counters["total_s"] = Median(whole);
    state.counters["cpu_s"] = Median(cpu);
    state.counters["chain_total"] = Median(totals);
    state.counters["max_chain"] = Median(longest);
    state.counters["target_total"] = chain_target;
    state.counters["ratio_to_target"] = Median(totals) / chain_target;
    state.counters["failed"] = failed;
  }
}

double ChimeraCliqueTotal(std::uint32_t n) { return 1.25 * n * (std::ceil((n - 1) / 4.0) + 1); }
double KingsCliqueTotal(std::uint32_t n) { return static_cast<double>(n - 1) * (n - 1); }
/// A random 3-regular graph of 100 vertices; its target is three nodes per vertex.
Edges Cubic(std::int64_t seed) { return RandomCubicGraphEdges(100, static_cast<std::uint64_t>(seed)); }

void BM_MinorCliqueChimera(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  RunMinor(state, CompleteGraphEdges(n), Chimera(), ChimeraCliqueTotal(n));
}
BENCHMARK(BM_MinorCliqueChimera)->DenseRange(8, 24, 4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinorCliqueKings64(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  RunMinor(state, CompleteGraphEdges(n), Kings(64), KingsCliqueTotal(n));
}
BENCHMARK(BM_MinorCliqueKings64)->DenseRange(8, 24, 4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinorCliqueKings512(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  RunMinor(state, CompleteGraphEdges(n), Kings(512), KingsCliqueTotal(n));
}
BENCHMARK(BM_MinorCliqueKings512)->DenseRange(8, 24, 4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinorCubic100Chimera(benchmark::State& state) { RunMinor(state, Cubic(state.range(0)), Chimera(), 300.0); }
BENCHMARK(BM_MinorCubic100Chimera)->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinorCubic100Kings64(benchmark::State& state) { RunMinor(state, Cubic(state.range(0)), Kings(64), 300.0); }
BENCHMARK(BM_MinorCubic100Kings64)->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinorCubic100Kings512(benchmark::State& state) { RunMinor(state, Cubic(state.range(0)), Kings(512), 300.0); }
BENCHMARK(BM_MinorCubic100Kings512)->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Every try on the calling thread: cpu_s is the search's whole cost.
void BM_MinorOneThreadCliqueChimera(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  RunMinor(state, CompleteGraphEdges(n), Chimera(), ChimeraCliqueTotal(n), 1);
}
BENCHMARK(BM_MinorOneThreadCliqueChimera)->DenseRange(16, 24, 4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinorOneThreadCubic100Chimera(benchmark::State& state) {
  RunMinor(state, Cubic(state.range(0)), Chimera(), 300.0, 1);
}
BENCHMARK(BM_MinorOneThreadCubic100Chimera)->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// K12 into King's 512 against King's 64 in the same run: the search region keeps the cost of
/// the larger target near that of the smaller one (target: ratio <= 2).
void BM_MinorRegionBound(benchmark::State& state) {
  const Edges k12 = CompleteGraphEdges(12);
  for (auto _ : state) {
    double seconds[2] = {0, 0};
    for (int t = 0; t < 2; ++t) {
      const PhysicalGraph& g = Kings(t == 0 ? 64 : 512);
      for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        MinorEmbeddingParameters p;
        p.seed = seed;
        p.threads = DefaultMinorSearchThreads();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(FindMinorEmbedding(k12, g.Edges(), p));
        seconds[t] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      }
    }
    state.counters["kings64_s"] = seconds[0] / 5;
    state.counters["kings512_s"] = seconds[1] / 5;
    state.counters["ratio_512_to_64"] = seconds[1] / seconds[0];
  }
}
BENCHMARK(BM_MinorRegionBound)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KingsCliqueLayout513(benchmark::State& state) {
  const PhysicalGraphView g = Kings(512).View();
  for (auto _ : state) benchmark::DoNotOptimize(CliqueEmbedKings(513, g));
  state.counters["chain_total"] = static_cast<double>(TotalChainLength(CliqueEmbedKings(513, g)));
}
BENCHMARK(BM_KingsCliqueLayout513)->Unit(benchmark::kMillisecond);

void BM_EmbedPolyK64(benchmark::State& state) {
  const PhysicalGraphView g = Kings(512).View();
  const CliqueChains chains = CliqueEmbedKings(64, g);
  auto a = std::make_shared<VariableAllocator>();
  a->AddVariables(VariableType::Ising, 64);
  Poly p(a, 0.0);
  auto& terms = p.Expression();
  for (std::uint32_t i = 0; i < 64; ++i) {
    terms.try_emplace(Symbols(i), 0.5 + i);
    for (std::uint32_t j = i + 1; j < 64; ++j) terms.try_emplace(Symbols(i, j), 1.0 + (i * 7 + j) % 5);
  }
  for (auto _ : state) benchmark::DoNotOptimize(EmbedPoly(p, g, chains, 1.0, 1.0));
  state.counters["terms_out"] = static_cast<double>(EmbedPoly(p, g, chains, 1.0, 1.0).TermCount());
}
BENCHMARK(BM_EmbedPolyK64)->Unit(benchmark::kMillisecond);

/// 1,000 samples over 262,144 nodes, chains of four nodes covering them all; the baseline is one
/// plain pass summing the same samples.
struct VoteData {
  std::vector<std::vector<double>> samples;
  std::vector<std::vector<std::uint32_t>> chains;
  VoteData() {
    std::mt19937_64 rng(3);
    samples.assign(1000, std::vector<double>(262144));
    for (auto& s : samples)
      for (auto& v : s) v = (rng() & 1) ? 1.0 : -1.0;
    for (std::uint32_t c = 0; c < 262144 / 4; ++c) chains.push_back({4 * c, 4 * c + 1, 4 * c + 2, 4 * c + 3});
  }
};
const VoteData& Votes() {
  static const VoteData d;
  return d;
}

void BM_MajorityVote1000x262144(benchmark::State& state) {
  const VoteData& d = Votes();
  double baseline = 0, vote = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    double sum = 0;
    for (const auto& s : d.samples)
      for (double v : s) sum += v;
    benchmark::DoNotOptimize(sum);
    auto t1 = std::chrono::steady_clock::now();
    for (const auto& s : d.samples) benchmark::DoNotOptimize(UnembedByMajorityVote(s, d.chains));
    auto t2 = std::chrono::steady_clock::now();
    baseline += std::chrono::duration<double>(t1 - t0).count();
    vote += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio_to_one_pass"] = vote / baseline;
}
BENCHMARK(BM_MajorityVote1000x262144)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
