// The SQBM+ client's reply of 1,000,000 values (10 solutions of 100,000, the first as the result
// and nine others) read from its text against the document road (ParseJson, then the descriptor
// tables), alone and with an extra member of 1,000,000 numbers that nothing reads (target
// x_baseline <= 1), with the extra peak memory of both against the reply's size (target
// peak_x_size <= 3).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/sqbm/client.hpp"
#include "reply_roads.hpp"

namespace {

std::string Solution(std::mt19937_64& rng, std::size_t values) {
  std::string s = R"({"value":-1234.5,"result":[)";
  for (std::size_t i = 0; i < values; ++i) s += i > 0 ? ((rng() & 1) ? ",1" : ",0") : "1";
  return s + R"(],"param":{"steps":100,"loops":1,"algo":"sa","dt":0.5},"count":1})";
}

// With `extra` numbers in a member that no record names (UnreadMember), ahead of the others.
std::string Reply(std::size_t solutions, std::size_t values, std::size_t extra) {
  std::mt19937_64 rng(7);
  std::string s = "{" + bench::UnreadMember(extra);
  const std::string first = Solution(rng, values);
  s += first.substr(1, first.size() - 2);
  s += R"(,"id":"job-1","time":1.5,"wait":0.25,"message":"","runs":10,"others":[)";
  for (std::size_t k = 1; k < solutions; ++k) s += (k > 1 ? "," : "") + Solution(rng, values);
  return s + "]}";
}

// Arg: the numbers of the extra member.
void BM_ReadReplyFromText(benchmark::State& state) {
  const std::string text = Reply(10, 100000, static_cast<std::size_t>(state.range(0)));
  bench::CompareReplyRoads(
      state, text, [&] { benchmark::DoNotOptimize(tessra::ReadToshibaSQBM2ClientResult(std::string_view(text))); },
      [&] { benchmark::DoNotOptimize(tessra::detail::ReadToshibaSQBM2ClientResult(tessra::ParseJson(text))); });
}
BENCHMARK(BM_ReadReplyFromText)->Arg(0)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
