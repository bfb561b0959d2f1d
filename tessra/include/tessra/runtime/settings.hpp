#pragma once
// Process-wide settings: the random engine and the print options. Written only by the module
// functions on the interpreter thread; read without locks.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace tessra {

/// PCG32 (XSH-RR 64/32) with the default stream; a UniformRandomBitGenerator.
struct Pcg32 {
  using result_type = std::uint32_t;
  static constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
  static constexpr std::uint64_t kIncrement = 1442695040888963407ULL;

  std::uint64_t increment = kIncrement;
  std::uint64_t state = 0;

  /// The published seeding: state = (seed + inc) * mult + inc.
  void Seed(std::uint32_t seed) { state = (static_cast<std::uint64_t>(seed) + increment) * kMultiplier + increment; }

  result_type operator()() {
    const std::uint64_t old = state;
    state = old * kMultiplier + increment;
    const auto xorshifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
    const auto rot = static_cast<std::uint32_t>(old >> 59);
    return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
  }
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
};

/// Seeded from the operating system's random device at load.
extern Pcg32 GlobalPcg32;

struct PrintOptions {
  bool full_print = false;
  std::uint32_t precision = 15;
  std::uint32_t poly_threshold = 1000;
  std::uint32_t poly_latex_threshold = 10;
  std::uint32_t array_threshold = 1000;
  std::uint32_t array_latex_threshold = 10;
  std::uint32_t constraintlist_threshold = 100;
  std::uint32_t constraintlist_latex_threshold = 10;
};

extern constinit PrintOptions GlobalPrintOptions;

/// Sets the thread limit and rebuilds the pool: 0 and values above the hardware thread count
/// mean the hardware thread count. Waits until the pool is idle.
void SetNumThreads(std::uint32_t n);
/// Reseeds GlobalPcg32.
void SetSeed(std::uint32_t seed);

/// A print threshold as the array printer uses it: a signed count, INT_MAX when full_print.
int ArrayPrintThreshold(std::uint32_t value);

}  // namespace tessra
