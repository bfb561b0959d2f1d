// Decoding a Leap solve's sample set: 1,000 x 5,600 int8 samples read into rows of intermediate
// values (the run loop's decode of one solve), against NumPy's astype(float64) plus one scatter
// into a NaN array of the same shape, timed in the same embedded interpreter. Target: within 3x.
#include <benchmark/benchmark.h>

#include <pybind11/embed.h>

#include "bench_timing.hpp"
#include "tessra/solve/values.hpp"
#include "tolvane/client/dwave.hpp"

namespace py = pybind11;

namespace {

struct Fixture {
  py::scoped_interpreter interpreter;
  py::dict scope;
  Fixture() {
    py::module_::import("sys").attr("path").attr("insert")(0, TOLVANE_FIXTURES_DIR "/client/dwave/vendor");
    py::exec(R"py(
import numpy as np
from dimod.sampleset import SampleSet
samples = np.random.default_rng(3).integers(0, 2, size=(1000, 5600), dtype=np.int8)
labels = list(range(5600))
index = np.asarray(labels)
sample_set = SampleSet(samples, labels, np.zeros(1000), {"run_time": 1000})
def numpy_decode():
    out = np.full((1000, 5600), np.nan)
    out[:, index] = samples.astype(np.float64)
    return out
)py",
             scope);
  }
};

Fixture& Get() {
  static Fixture f;
  return f;
}

void BM_DecodeSampleSet(benchmark::State& state) {
  Fixture& f = Get();
  const py::object sample_set = f.scope["sample_set"];
  const py::object numpy_decode = f.scope["numpy_decode"];
  const double baseline = bench::Baseline("numpy", [&] { numpy_decode(); });
  auto allocator = std::make_shared<tessra::VariableAllocator>();
  bench::RunTimed(state, baseline, [&] {
    auto rows = tolvane::dwave::DecodeSampleRows(sample_set, 5600);
    std::vector<tessra::Values> values;
    values.reserve(rows.size());
    for (auto& row : rows) values.emplace_back(allocator, std::move(row));
    benchmark::DoNotOptimize(values.data());
  });
}

}  // namespace

BENCHMARK(BM_DecodeSampleSet)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK_MAIN();
