// Reading and decoding a large Digital Annealer result (32 solutions x 20,000 variables, 10,000
// progress entries), step by step: the plain parse and the parser's pass alone (for scale), the
// parse that keeps the first of repeated configuration keys and the reading of that document into
// the record (the document road, BM_ReadByDocument both together), the one-pass read the client
// uses (BM_ReadRecord), and the decoding of the record into rows of values. bench/client/da.py
// sets the whole against json.loads.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "tessra/client/da/client.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/json_parse_events.hpp"
#include "tessra/client/common/json_read.hpp"
#include "tessra/client/common/json_writer.hpp"

namespace {

constexpr int kSolutions = 32;
constexpr int kVariables = 20'000;
constexpr int kProgress = 10'000;

const std::string& ReplyText() {
  static const std::string text = [] {
    std::mt19937 rng(3);
    tessra::JsonWriter w;
    w.BeginObject();
    w.Member("status", "Deleted");
    w.Member("message", "");
    w.BeginObject("qubo_solution");
    w.Member("result_status", true);
    w.BeginArray("progress");
    for (int k = 0; k < kProgress; ++k) {
      w.BeginObject();
      w.Member("energy", -static_cast<double>(k));
      w.Member("penalty_energy", 0.0);
      w.Member("time", k / 1000.0);
      w.EndObject();
    }
    w.EndArray();
    w.BeginArray("solutions");
    for (int s = 0; s < kSolutions; ++s) {
      w.BeginObject();
      w.Member("energy", -static_cast<double>(s));
      w.Member("penalty_energy", 0.0);
      w.Member("frequency", 1);
      w.BeginObject("configuration");
      for (int v = 0; v < kVariables; ++v) w.Member(std::to_string(v), (rng() & 1) != 0);
      w.EndObject();
      w.EndObject();
    }
    w.EndArray();
    w.BeginObject("timing");
    w.Member("solve_time", "1000");
    w.Member("total_elapsed_time", "1200");
    w.EndObject();
    w.EndObject();
    w.EndObject();
    return w.Finish().str();
  }();
  return text;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(ReplyText().size()));
}

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tessra::ParseJson(ReplyText()));
  SetBytes(state);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// The parser's pass alone, its events dropped: the floor of a one-pass read.
void BM_ParseEvents(benchmark::State& state) {
  struct Nothing {};
  for (auto _ : state) {
    Nothing events;
    tessra::ParseJsonEvents(ReplyText(), events);
  }
  SetBytes(state);
}
BENCHMARK(BM_ParseEvents)->Unit(benchmark::kMillisecond);

void BM_ParseFirstWins(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tessra::ParseJsonFirstDuplicateWins(ReplyText(), {"configuration"}));
  SetBytes(state);
}
BENCHMARK(BM_ParseFirstWins)->Unit(benchmark::kMillisecond);

void BM_ReadRecord(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tessra::ParseFujitsuDA4Reply<tessra::FujitsuDA4ClientQuboResponse>(ReplyText()));
  SetBytes(state);
}
BENCHMARK(BM_ReadRecord)->Unit(benchmark::kMillisecond);

void BM_ReadByDocument(benchmark::State& state) {
  for (auto _ : state) {
    tessra::FujitsuDA4ClientQuboResponse r;
    tessra::ReadFujitsuDA4Reply(tessra::ParseJsonFirstDuplicateWins(ReplyText(), {"configuration"}), r);
    benchmark::DoNotOptimize(r);
  }
  SetBytes(state);
}
BENCHMARK(BM_ReadByDocument)->Unit(benchmark::kMillisecond);

void BM_ReadOnly(benchmark::State& state) {
  const boost::json::value doc = tessra::ParseJsonFirstDuplicateWins(ReplyText(), {"configuration"});
  for (auto _ : state) {
    tessra::FujitsuDA4ClientQuboResponse r;
    tessra::ReadFujitsuDA4Reply(doc, r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  const tessra::FujitsuDA4ClientResult record(
      tessra::ParseFujitsuDA4Reply<tessra::FujitsuDA4ClientQuboResponse>(ReplyText()));
  for (auto _ : state) benchmark::DoNotOptimize(tessra::DecodeFujitsuDA4Result(record, kVariables));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
