// Polynomial arrays from numbers, and the printer: a NumPy-like float64 buffer of 1000 x 1000
// into constant polynomials against the bare cost of making those polynomials in one loop, a
// strided (transposed) source, and the text of a 1000 x 1000 array of variables.
#include <benchmark/benchmark.h>

#include <vector>

#include "tessra/array/format.hpp"
#include "tessra/array/generate.hpp"
#include "tessra/array/num_array.hpp"
#include "tessra/array/poly_array.hpp"

namespace {

constexpr std::size_t kSide = 1000;

std::vector<double> Values() {
  std::vector<double> v(kSide * kSide);
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<double>(k % 97) + 0.5;
  return v;
}

tessra::NumArrayVariant View(const std::vector<double>& v, bool transposed) {
  tessra::NumArrayDescription d;
  d.data = v.data();
  d.kind = tessra::NumKind::Float;
  d.bits = 64;
  d.shape = {kSide, kSide};
  d.strides = transposed ? std::vector<std::ptrdiff_t>{1, kSide} : std::vector<std::ptrdiff_t>{kSide, 1};
  return tessra::LoadNumArray(d);
}

// The floor: one block of default polynomials and one constant added to each, in order.
void BM_ConstantPolysBaseline(benchmark::State& state) {
  const std::vector<double> v = Values();
  for (auto _ : state) {
    tessra::PolyArray a = tessra::NewPolyArray(tessra::ArrayShape{kSide, kSide});
    tessra::Poly* out = a.data();
    for (double x : v) *out++ += x;
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}
BENCHMARK(BM_ConstantPolysBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NumArrayToPolyArray(benchmark::State& state) {
  const std::vector<double> v = Values();
  const tessra::NumArrayVariant view = View(v, state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(tessra::NumArrayToPolyArray(view));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}
BENCHMARK(BM_NumArrayToPolyArray)->ArgName("transposed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextOfVariableArray(benchmark::State& state) {
  tessra::VariableGenerator g;
  const tessra::PolyArray x = tessra::GenerateArray(g, tessra::VariableType::Binary, {kSide, kSide});
  for (auto _ : state) benchmark::DoNotOptimize(tessra::FormatPolyArray(x, tessra::PolyFormatMode::Text));
}
BENCHMARK(BM_TextOfVariableArray)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
