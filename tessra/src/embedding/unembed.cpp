#include "tessra/embedding/unembed.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tessra {

UnembeddedSample UnembedByMajorityVote(std::span<const double> sample,
                                       const std::vector<std::vector<std::uint32_t>>& chains) {
  constexpr double kTol = 1e-10;
  UnembeddedSample out;
  out.values.assign(chains.size(), std::numeric_limits<double>::quiet_NaN());
  std::size_t broken = 0;
  for (std::size_t i = 0; i < chains.size(); ++i) {
    std::size_t ones = 0, others = 0;
    double other = 1.0;
    for (std::uint32_t v : chains[i]) {
      if (v >= sample.size()) throw std::invalid_argument("invalid embedding map");
      const double x = sample[v];
      if (std::abs(x - 1.0) <= kTol) {
        ++ones;
      } else if (std::abs(x - other) <= kTol) {
        ++others;
      } else if (std::abs(x) <= kTol || std::abs(x + 1.0) <= kTol) {
        ++others;
        other = x;
      }
    }
    if (ones + others == 0) continue;  // no vote: no value
    out.values[i] = ones < others ? other : 1.0;
    if (ones > 0 && others > 0) ++broken;
  }
  out.chain_break_fraction = chains.empty() ? 0.0 : static_cast<double>(broken) / static_cast<double>(chains.size());
  return out;
}

}  // namespace tessra
