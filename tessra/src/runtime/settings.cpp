/*
 * Applies the process-wide thread count and random seed, and computes the array print threshold.
 */
#include "tessra/runtime/settings.hpp"

#include <algorithm>
#include <climits>

#include "tessra/runtime/thread_pool.hpp"

namespace tessra {

void SetNumThreads(std::uint32_t n) {
  const std::size_t h = HardwareConcurrency;
  // Zero or a count above h selects h: with h = 8, 12 gives 8.
  const std::size_t m = (n >= 1 && n <= h) ? n : h;
  ThreadLimit = m;
  GlobalThreadPool.WaitAndReset(m);
}

void SetSeed(std::uint32_t seed) { GlobalPcg32.Seed(seed); }

int ArrayPrintThreshold(std::uint32_t value) {
  if (GlobalPrintOptions.full_print) return INT_MAX;
  return static_cast<int>(std::min<std::uint32_t>(value, INT_MAX));
}

}  // namespace tessra
