// The Hitachi client at full lattice size, each against a baseline of the same run:
// - the King's graph of side 512 (262,144 nodes, 1,045,506 edges): its build over writing the
//   same edge list into a reserved vector (target x_edges <= 2; x_edges_first sets the first runs
//   of both, on fresh memory, against each other), and a cached GetGraph over the
//   build (target build_x_cached >= 10,000);
// - the request text of a type-4 model on every node and edge (1,307,650 entries) over Boost.JSON's
//   serialize of the same values (target x_boost <= 1), with its extra peak memory against the
//   text (target peak_x_text <= 1.5);
// - reading a reply of 20 spin lists of 262,144 cells over Boost.JSON's parse of the body alone
//   (target x_boost <= 1.5), with its extra peak memory against the body (peak_x_body <= 2).
// Each side keeps its best time (the machine is shared: the best run is the least disturbed).
// The reply runs first: its peak is measured on a heap that holds no freed memory yet (the
// request text's buffer is mapped afresh whatever ran before).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>

#include <boost/json.hpp>

#include "tessra/client/hitachi/client.hpp"
#include "tessra/embedding/graph_generators.hpp"
#include "tessra/embedding/physical_graph.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/variable/allocator.hpp"
#include "bench_timing.hpp"

namespace {

using bench::ExtraPeakBytes;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kSide = 512;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The forward King moves of every cell, as the graph's edge list holds them.
template <class F>
void ForEachKingsEdge(std::uint32_t side, F&& f) {
  constexpr int kOffsets[4][2] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}};
  for (std::uint32_t i = 0; i < side * side; ++i) {
    const std::int64_t x = i % side, y = i / side;
    for (const auto& d : kOffsets) {
      const std::int64_t nx = x + d[0], ny = y + d[1];
      if (nx < 0 || nx >= side || ny < 0 || ny >= side) continue;
      f(i, static_cast<std::uint32_t>(ny * side + nx));
    }
  }
}

std::string FullReply() {
  std::mt19937_64 rng(9);
  tessra::JsonWriter w(80'000'000);
  w.BeginObject();
  w.Member("status", 0);
  w.Member("job_id", "job-1");
  w.BeginObject("result");
  w.Member("execution_time", std::int64_t{1'500'000'000});
  w.BeginArray("energies");
  for (int k = 0; k < 20; ++k) w.Real(-static_cast<double>(rng() % 1000000) / 7.0);
  w.EndArray();
  w.BeginArray("spins");
  for (int k = 0; k < 20; ++k) {
    w.BeginArray();
    for (std::uint32_t i = 0; i < kSide * kSide; ++i) {
      w.BeginArray();
      w.Uint(i % kSide);
      w.Uint(i / kSide);
      w.Int((rng() & 1) ? 1 : -1);
      w.EndArray();
    }
    w.EndArray();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  return w.Finish().str();
}

void BM_ReadReply(benchmark::State& state) {
  const std::string body = FullReply();
  malloc_trim(0);
  const double peak = ExtraPeakBytes([&] {
    const tessra::HitachiClientResult r = tessra::ReadHitachiReply(body);
    benchmark::DoNotOptimize(r.result.spins.data());
  });
  double ours = 1e30, theirs = 1e30;
  std::size_t spins = 0;
  for (auto _ : state) {
    // Both sides include freeing what they built.
    auto t0 = Clock::now();
    {
      const tessra::HitachiClientResult r = tessra::ReadHitachiReply(body);
      spins = r.result.spins.size() * r.result.spins[0].size();
      benchmark::DoNotOptimize(r.result.spins.data());
    }
    const double s = Seconds(t0);
    ours = std::min(ours, s);

    t0 = Clock::now();
    {
      const boost::json::value v = boost::json::parse(body);
      benchmark::DoNotOptimize(v.is_object());
    }
    theirs = std::min(theirs, Seconds(t0));
    state.SetIterationTime(s);
  }
  state.counters["MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["spins"] = static_cast<double>(spins);
  state.counters["best_ms"] = ours * 1e3;
  state.counters["boost_parse_ms"] = theirs * 1e3;
  state.counters["x_boost"] = ours / theirs;
  state.counters["peak_x_body"] = peak / static_cast<double>(body.size());
}
BENCHMARK(BM_ReadReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_KingsGraph(benchmark::State& state) {
  tessra::HitachiClient client;
  const auto edge_list = [] {
    std::vector<tessra::NodePair> list;
    list.reserve(std::size_t{4} * kSide * kSide);
    ForEachKingsEdge(kSide, [&](std::uint32_t i, std::uint32_t j) { list.emplace_back(i, j); });
    benchmark::DoNotOptimize(list.data());
  };
  // The first runs of both meet fresh memory: the edge list first, then the first use of the
  // process, which builds and stores the graph.
  auto t0 = Clock::now();
  edge_list();
  const double first_edges = Seconds(t0);
  t0 = Clock::now();
  const tessra::PhysicalGraphView first = client.GetGraph();
  const double first_build = Seconds(t0);
  benchmark::DoNotOptimize(first.edges.data());

  // A build is never freed (cache entries live until the process ends): neither side counts
  // freeing.
  double build = 1e30, edges = 1e30;
  for (auto _ : state) {
    t0 = Clock::now();
    std::optional<tessra::PhysicalGraph> g(tessra::MakeKingsGraph(kSide));
    const double s = Seconds(t0);
    benchmark::DoNotOptimize(g->Edges().data());
    build = std::min(build, s);

    t0 = Clock::now();
    edge_list();
    edges = std::min(edges, Seconds(t0));
    state.SetIterationTime(s);
  }

  constexpr int kLookups = 100000;
  t0 = Clock::now();
  for (int k = 0; k < kLookups; ++k) {
    const tessra::PhysicalGraphView v = client.GetGraph();
    benchmark::DoNotOptimize(v.edges.data());
  }
  const double cached = Seconds(t0) / kLookups;

  state.counters["edges"] = static_cast<double>(first.edges.size());
  state.counters["first_build_ms"] = first_build * 1e3;
  state.counters["first_edge_list_ms"] = first_edges * 1e3;
  state.counters["x_edges_first"] = first_build / first_edges;
  state.counters["build_ms"] = build * 1e3;
  state.counters["edge_list_ms"] = edges * 1e3;
  state.counters["x_edges"] = build / edges;
  state.counters["cached_us"] = cached * 1e6;
  state.counters["build_x_cached"] = build / cached;
}
BENCHMARK(BM_KingsGraph)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A type-4 model on every node and edge of the side-512 lattice, with full-precision reals.
tessra::Poly FullLatticeModel() {
  auto a = std::make_shared<tessra::VariableAllocator>();
  a->AddVariables(tessra::VariableType::Ising, std::size_t{kSide} * kSide);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> coef(-2.0, 2.0);
  tessra::PolyBuilder b(a, std::size_t{5} * kSide * kSide);
  for (std::uint32_t i = 0; i < kSide * kSide; ++i) b.AddSingleTerm(tessra::Symbols(i), coef(rng));
  ForEachKingsEdge(kSide, [&](std::uint32_t i, std::uint32_t j) { b.AddSingleTerm(tessra::Symbols(i, j), coef(rng)); });
  return b.Finish();
}

void BM_RequestText(benchmark::State& state) {
  const tessra::Poly model = FullLatticeModel();
  const tessra::HitachiClient client;
  // The same values as Boost.JSON holds them: members, then one [x, y, x, y, c] per term.
  boost::json::object baseline{{"outputs", boost::json::object()}, {"parameters", boost::json::object()}, {"type", 4}};
  boost::json::array entries;
  entries.reserve(model.TermCount());
  for (const auto& [key, c] : model) {
    const std::uint32_t i = key[0], j = key.size() > 1 ? key[1] : key[0];
    entries.emplace_back(boost::json::array{i % kSide, i / kSide, j % kSide, j / kSide, c});
  }
  baseline["model"] = std::move(entries);
  const boost::json::value baseline_value(std::move(baseline));

  // Measured first, on a heap that holds no freed memory of earlier runs.
  malloc_trim(0);
  const double peak = ExtraPeakBytes([&] {
    const tessra::JsonText text = client.BuildRequest(model, true);
    benchmark::DoNotOptimize(text.data());
  });
  double ours = 1e30, theirs = 1e30;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      const tessra::JsonText text = client.BuildRequest(model, true);
      bytes = text.size();
      benchmark::DoNotOptimize(text.data());
    }
    const double s = Seconds(t0);
    ours = std::min(ours, s);

    t0 = Clock::now();
    {
      const std::string other = boost::json::serialize(baseline_value);
      benchmark::DoNotOptimize(other.data());
    }
    theirs = std::min(theirs, Seconds(t0));
    state.SetIterationTime(s);
  }
  state.counters["entries"] = static_cast<double>(model.TermCount());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["best_ms"] = ours * 1e3;
  state.counters["boost_ms"] = theirs * 1e3;
  state.counters["x_boost"] = ours / theirs;
  state.counters["peak_x_text"] = peak / static_cast<double>(bytes);
}
BENCHMARK(BM_RequestText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
