#pragma once
// The summation forms of the module function `sum` that need no Python objects: the integer
// ranges of the deprecated forms and the mapped sum over them.

#include <cstdint>
#include <functional>

#include "tessra/poly/poly.hpp"

namespace tessra {

/// "'step' must not be zero"
inline constexpr const char* kZeroStepMessage = "'step' must not be zero";

/// The values offset, offset + step, ... (count of them), counted with 64-bit arithmetic.
struct SumRange {
  std::uint64_t count = 0;
  std::int64_t offset = 0;
  std::int64_t step = 1;

  /// Value number i (i < count), exact even where offset + i·step passes through an overflow.
  std::int64_t At(std::uint64_t i) const noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) + i * static_cast<std::uint64_t>(step));
  }
};

/// The values of Python's range(start, stop, step); an empty range has count 0. A step of 0
/// throws std::invalid_argument "'step' must not be zero". Never overflows.
SumRange MakeSumRange(std::int64_t start, std::int64_t stop, std::int64_t step);

/// accumulator + func(v) for every value v of the range in order (Poly::operator+=(Poly&&));
/// a range without values returns the accumulator without calling func.
Poly MapSumRange(const SumRange& range, Poly accumulator, const std::function<Poly(std::int64_t)>& func);

}  // namespace tessra
