#include "tessra/numeric/sum.hpp"

#include <stdexcept>

namespace tessra {

SumRange MakeSumRange(std::int64_t start, std::int64_t stop, std::int64_t step) {
  if (step == 0) throw std::invalid_argument(kZeroStepMessage);
  SumRange range;
  range.offset = start;
  range.step = step;
  // The distance and the step's magnitude as unsigned numbers: both fit in 64 bits for every
  // pair of 64-bit bounds, so the count ceil(distance / |step|) cannot overflow.
  if (step > 0 && stop > start) {
    const std::uint64_t distance = static_cast<std::uint64_t>(stop) - static_cast<std::uint64_t>(start);
    range.count = (distance - 1) / static_cast<std::uint64_t>(step) + 1;
  } else if (step < 0 && stop < start) {
    const std::uint64_t distance = static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(stop);
    const std::uint64_t magnitude = ~static_cast<std::uint64_t>(step) + 1;
    range.count = (distance - 1) / magnitude + 1;
  }
  return range;
}

Poly MapSumRange(const SumRange& range, Poly accumulator, const std::function<Poly(std::int64_t)>& func) {
  for (std::uint64_t i = 0; i < range.count; ++i) accumulator += func(range.At(i));
  return accumulator;
}

}  // namespace tessra
