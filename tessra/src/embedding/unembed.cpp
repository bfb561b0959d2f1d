#include "tessra/embedding/unembed.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tessra {

namespace {

constexpr double kTol = 1e-10;
constexpr std::uint64_t kOneBits = std::bit_cast<std::uint64_t>(1.0);
constexpr std::uint64_t kMinusOneBits = std::bit_cast<std::uint64_t>(-1.0);

struct Votes {
  std::size_t ones = 0, others = 0;
  double other = 1.0;
};

/// The vote rule node by node: a one; else the current other value; else a new other value.
Votes CountVotes(std::span<const double> sample, const std::vector<std::uint32_t>& chain) {
  Votes votes;
  for (std::uint32_t v : chain) {
    const double x = sample[v];
    if (std::abs(x - 1.0) <= kTol) {
      ++votes.ones;
    } else if (std::abs(x - votes.other) <= kTol) {
      ++votes.others;
    } else if (std::abs(x) <= kTol || std::abs(x + 1.0) <= kTol) {
      ++votes.others;
      votes.other = x;
    }
  }
  return votes;
}

}  // namespace

UnembeddedSample UnembedByMajorityVote(std::span<const double> sample,
                                       const std::vector<std::vector<std::uint32_t>>& chains) {
  UnembeddedSample out;
  out.values.assign(chains.size(), std::numeric_limits<double>::quiet_NaN());
  std::size_t broken = 0;
  const double* data = sample.data();
  for (std::size_t i = 0; i < chains.size(); ++i) {
    const auto& chain = chains[i];
    if (chain.empty()) continue;
    // Hardware values are exactly 1 and 0 or -1 nearly always: those are counted without a
    // branch on the value (samples are as often 1 as not, so branches would be mispredicted half
    // the time). A chain holding any other value takes the rule node by node.
    std::size_t ones = 0, others = 0;
    unsigned inexact = 0, other_class = 0;  // 2: 0.0, 3: -1.0
    for (std::uint32_t v : chain) {
      if (v >= sample.size()) throw std::invalid_argument("invalid embedding map");
      std::uint64_t bits;
      std::memcpy(&bits, data + v, sizeof bits);
      const unsigned one = bits == kOneBits, zero = bits == 0, minus = bits == kMinusOneBits;
      ones += one;
      others += zero | minus;
      inexact |= !(one | zero | minus);
      const unsigned cls = zero * 2 + minus * 3;
      other_class = cls != 0 ? cls : other_class;
    }
    double other = other_class == 3 ? -1.0 : 0.0;
    if (inexact) {
      const Votes votes = CountVotes(sample, chain);
      ones = votes.ones;
      others = votes.others;
      other = votes.other;
      if (ones + others == 0) continue;  // no vote: no value
    }
    out.values[i] = ones < others ? other : 1.0;
    broken += (ones > 0) & (others > 0);
  }
  out.chain_break_fraction = chains.empty() ? 0.0 : static_cast<double>(broken) / static_cast<double>(chains.size());
  return out;
}

}  // namespace tessra
