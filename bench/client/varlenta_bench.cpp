// The legacy engine client's request and reply at their large sizes, each against a baseline
// timed back to back in the same iteration:
// - the sparse request of 1,000,000 quadratic terms over 10,000 variables against Boost.JSON's
//   serialize of the same values (ratio target <= 1);
// - the dense request of n = 4,000 (8,002,000 reals) against the sparse request of the same
//   polynomial, whose text is about as long (ratio target <= 1.5);
// - a reply of 1,000 spin rows of 4,000 variables parsed, read and decoded against Boost.JSON's
//   parse of the same text alone (ratio target <= 1.5);
// - a reply of 1,000,000 spins (250 rows of 4,000) read from its text against the document road
//   (ParseJson, then the descriptor tables), alone and with an extra member of 1,000,000 numbers
//   that nothing reads (target x_baseline <= 1), with the extra peak memory of both against the
//   reply's size (target peak_x_size <= 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include <boost/json.hpp>

#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/varlenta/client.hpp"
#include "tessra/client/varlenta/solve.hpp"
#include "tessra/poly/builder.hpp"
#include "reply_roads.hpp"

namespace {

using namespace tessra;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Each of n binary variables with its next `width` neighbours (cyclically), random reals, in the
// compressed form as large results are.
Poly Banded(std::uint32_t n, std::uint32_t width) {
  auto a = std::make_shared<VariableAllocator>();
  a->AddVariables(VariableType::Binary, n);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> coefficient(-10.0, 10.0);
  PolyBuilder b(a, std::size_t{n} * width);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t k = 1; k <= width; ++k) b.AddQuadraticTerm(i, (i + k) % n, coefficient(rng));
  return b.Finish();
}

// The machines are shared: each side counts its best time.
void Report(benchmark::State& state, double ours, double theirs, std::size_t bytes) {
  state.counters["ratio"] = ours / theirs;
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["best_ms"] = 1e3 * ours;
  state.counters["baseline_ms"] = 1e3 * theirs;
}

void BM_SparseRequest(benchmark::State& state) {
  const Poly p = Banded(10000, 100);
  VarlentaClient client;
  SetValidatedProperty(client.objective_format, ObjectiveFormat::Sparse);
  // The same values as a Boost.JSON document, in the same order.
  boost::json::array terms;
  terms.reserve(p.TermCount());
  for (const auto& [key, c] : p) terms.emplace_back(boost::json::array{key[0], key[1], c});
  boost::json::object root;
  root["outputs"] = boost::json::object();
  root["polynomial"] = std::move(terms);
  const boost::json::value baseline(std::move(root));
  double ours = 1e30, theirs = 1e30;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const JsonText text = client.BuildRequest(p, {}, true);
    ours = std::min(ours, Seconds(t0));
    t0 = Clock::now();
    const std::string reference = boost::json::serialize(baseline);
    theirs = std::min(theirs, Seconds(t0));
    bytes = text.size();
    benchmark::DoNotOptimize(reference.data());
    state.SetIterationTime(Seconds(t0));
  }
  state.counters["terms"] = static_cast<double>(p.TermCount());
  Report(state, ours, theirs, bytes);
}

void BM_DenseRequest(benchmark::State& state) {
  const Poly p = Banded(4000, 1000);
  VarlentaClient dense, sparse;
  SetValidatedProperty(dense.objective_format, ObjectiveFormat::Dense);
  SetValidatedProperty(sparse.objective_format, ObjectiveFormat::Sparse);
  double ours = 1e30, theirs = 1e30;
  std::size_t bytes = 0, sparse_bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const JsonText text = dense.BuildRequest(p, {}, true);
    ours = std::min(ours, Seconds(t0));
    t0 = Clock::now();
    const JsonText reference = sparse.BuildRequest(p, {}, true);
    theirs = std::min(theirs, Seconds(t0));
    bytes = text.size();
    sparse_bytes = reference.size();
    state.SetIterationTime(Seconds(t0));
  }
  state.counters["terms"] = static_cast<double>(p.TermCount());
  state.counters["sparse_MB"] = static_cast<double>(sparse_bytes) / 1e6;
  Report(state, ours, theirs, bytes);
}

// With `extra` numbers in a member that no record names (UnreadMember), ahead of the others.
std::string Reply(std::size_t rows, std::size_t width, std::size_t extra = 0) {
  std::mt19937_64 rng(5);
  std::string s = "{" + bench::UnreadMember(extra) +
                  R"("execution_time":{"annealing_time":1234.5,"queue_time":1.0,"cpu_time":2.0,"time_stamps":[)";
  for (std::size_t r = 0; r < rows; ++r) s += (r ? "," : "") + std::to_string(1.5 * static_cast<double>(r));
  s += R"(]},"energies":[)";
  for (std::size_t r = 0; r < rows; ++r) s += (r ? "," : "") + std::to_string(-0.25 * static_cast<double>(r));
  s += R"(],"spins":[)";
  for (std::size_t r = 0; r < rows; ++r) {
    s += r ? ",[" : "[";
    for (std::size_t j = 0; j < width; ++j) {
      if (j) s += ',';
      s += (rng() & 1) ? '1' : '0';
    }
    s += ']';
  }
  s += R"(],"feasibilities":[)";
  for (std::size_t r = 0; r < rows; ++r) s += r ? ",true" : "true";
  s += R"(],"execution_parameters":{"num_gpus":1,"timeout":10000,"version":"0.10.1"},"message":""})";
  return s;
}

void BM_ReadReply(benchmark::State& state) {
  constexpr std::size_t kRows = 1000, kWidth = 4000;
  const std::string text = Reply(kRows, kWidth);
  double ours = 1e30, theirs = 1e30;
  for (auto _ : state) {
    // The records and the document are released outside the timed parts.
    auto t0 = Clock::now();
    VarlentaClientResult r = ReadVarlentaClientResult(std::string_view(text));
    const DecodedSolve d = DecodeVarlentaResult(r, kWidth);
    ours = std::min(ours, Seconds(t0));
    benchmark::DoNotOptimize(d.rows.data());
    t0 = Clock::now();
    const boost::json::value reference = boost::json::parse(text);
    theirs = std::min(theirs, Seconds(t0));
    benchmark::DoNotOptimize(&reference);
    state.SetIterationTime(Seconds(t0));
  }
  Report(state, ours, theirs, text.size());
}

// Arg: the numbers of the extra member.
void BM_ReadReplyFromText(benchmark::State& state) {
  const std::string text = Reply(250, 4000, static_cast<std::size_t>(state.range(0)));
  bench::CompareReplyRoads(
      state, text, [&] { benchmark::DoNotOptimize(ReadVarlentaClientResult(std::string_view(text))); },
      [&] { benchmark::DoNotOptimize(ReadVarlentaClientResult(ParseJson(text))); });
}

BENCHMARK(BM_SparseRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DenseRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadReply)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadReplyFromText)->Arg(0)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
