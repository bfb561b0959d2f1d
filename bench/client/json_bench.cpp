// The JSON of the web clients against Boost.JSON in the same run: writing a 5-million-term
// sparse list (ratio: our writer's time over Boost.JSON's serialize of the same values, target
// <= 1) and reading a 40 MB reply (ratio: parse plus record conversion over Boost.JSON's parse
// alone, target <= 1.3). Each iteration times both sides back to back; the best time of each
// side counts (the machine is shared: the best run is the least disturbed one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/json_read.hpp"
#include "tessra/client/common/json_writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Term {
  std::uint32_t i, j;
  double c;
};

std::vector<Term> SparseTerms(std::size_t n) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint32_t> var(0, 99999);
  std::uniform_real_distribution<double> coef(-10.0, 10.0);
  std::vector<Term> terms(n);
  for (auto& t : terms) {
    t.i = var(rng);
    t.j = var(rng);
    // Half full-precision reals, half short ones, as models hold both.
    t.c = (rng() & 1) ? coef(rng) : static_cast<double>(static_cast<int>(coef(rng) * 4)) / 4;
  }
  return terms;
}

void BM_WriteSparseTerms(benchmark::State& state) {
  const auto terms = SparseTerms(5'000'000);
  boost::json::array baseline;
  baseline.reserve(terms.size());
  for (const Term& t : terms) baseline.emplace_back(boost::json::array{t.i, t.j, t.c});
  const boost::json::value baseline_value(std::move(baseline));
  double ours = 1e30, theirs = 1e30;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    tessra::JsonWriter w(terms.size() * 32);
    w.BeginObject();
    w.BeginArray("polynomial");
    for (const Term& t : terms) {
      w.BeginArray();
      w.Uint(t.i);
      w.Uint(t.j);
      w.Real(t.c);
      w.EndArray();
    }
    w.EndArray();
    w.EndObject();
    const tessra::JsonText text = w.Finish();
    const double s = Seconds(t0);
    ours = std::min(ours, s);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());

    t0 = Clock::now();
    const std::string other = boost::json::serialize(baseline_value);
    theirs = std::min(theirs, Seconds(t0));
    benchmark::DoNotOptimize(other.data());
    state.SetIterationTime(s);
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["best_ms"] = ours * 1e3;
  state.counters["boost_ms"] = theirs * 1e3;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_WriteSparseTerms)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A reply of the annealing-engine kind: solutions with int8 values, energies and counts.
struct Solution {
  std::vector<std::int8_t> values;
  double energy = 0;
  std::int32_t frequency = 0;
  std::vector<double> times;
};
struct Reply {
  std::vector<Solution> solutions;
  std::string status;
  double execution_time = 0;
};

}  // namespace

template <>
struct tessra::JsonRecord<Solution> {
  static constexpr std::string_view name = "Solution";
  static constexpr auto fields =
      std::to_array({JsonMember<&Solution::values>("values"), JsonMember<&Solution::energy>("energy"),
                     JsonMember<&Solution::frequency>("frequency"), JsonMember<&Solution::times>("times")});
};
template <>
struct tessra::JsonRecord<Reply> {
  static constexpr std::string_view name = "Reply";
  static constexpr auto fields =
      std::to_array({JsonMember<&Reply::solutions>("solutions"), JsonMember<&Reply::status>("status"),
                     JsonMember<&Reply::execution_time>("execution_time")});
};

namespace {

std::string ReplyText(std::size_t target_bytes) {
  std::mt19937_64 rng(11);
  tessra::JsonWriter w(target_bytes + 65536);
  w.BeginObject();
  w.Member("status", "Completed");
  w.Member("execution_time", 1234.5);
  w.BeginArray("solutions");
  while (w.Size() < target_bytes) {
    w.BeginObject();
    w.BeginArray("values");
    for (int k = 0; k < 10000; ++k) w.Int((rng() & 1) ? 1 : -1);
    w.EndArray();
    w.Member("energy", -static_cast<double>(rng() % 100000) / 7.0);
    w.Member("frequency", static_cast<std::int32_t>(rng() % 10));
    w.BeginArray("times");
    for (int k = 0; k < 4; ++k) w.Real(static_cast<double>(rng() % 1000) / 3.0);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Finish().str();
}

void BM_ReadReply(benchmark::State& state) {
  const std::string text = ReplyText(40'000'000);
  double ours = 1e30, theirs = 1e30, convert = 1e30;
  std::size_t solutions = 0;
  for (auto _ : state) {
    // Both sides include freeing their document, which every reply needs.
    auto t0 = Clock::now();
    Reply r;
    {
      const boost::json::value doc = tessra::ParseJson(text);
      const auto t1 = Clock::now();
      r = tessra::ReadJson<Reply>(doc);
      convert = std::min(convert, Seconds(t1));
    }
    const double s = Seconds(t0);
    ours = std::min(ours, s);
    solutions = r.solutions.size();
    benchmark::DoNotOptimize(r.solutions.data());

    t0 = Clock::now();
    {
      const boost::json::value v = boost::json::parse(text);
      benchmark::DoNotOptimize(v.is_object());
    }
    theirs = std::min(theirs, Seconds(t0));
    state.SetIterationTime(s);
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["solutions"] = static_cast<double>(solutions);
  state.counters["best_ms"] = ours * 1e3;
  state.counters["convert_ms"] = convert * 1e3;
  state.counters["boost_parse_ms"] = theirs * 1e3;
  // The whole road (ParseJson, conversion) over Boost.JSON's parse; and the conversion's own
  // share, as if it followed Boost.JSON's parse.
  state.counters["ratio"] = ours / theirs;
  state.counters["ratio_convert"] = (theirs + convert) / theirs;
}
BENCHMARK(BM_ReadReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
