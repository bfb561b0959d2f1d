// Encoding Integer and Real variables into Binary variables.
#include <bit>
#include <cmath>
#include <stdexcept>

#include <boost/unordered/unordered_flat_map.hpp>

#include "conversion_expand.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/poly/conversion.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/settings.hpp"

namespace tessra {
namespace {

// Two to the power 64: a non-negative double below it converts to an unsigned 64-bit integer
// without overflow.
constexpr double kTwoTo64 = 18446744073709551616.0;

[[noreturn]] void ThrowRangeTooWide(double d) {
  throw std::overflow_error(Format(
      "The range {} of the integer variable is too wide to encode. Narrow its bounds so that the difference is less "
      "than {:.0f}",
      d, kTwoTo64));
}

// The smallest n with n(n+1)/2 >= d: first in double precision, then corrected in exact
// arithmetic where rounding put it one off (a count that is one too large would make the
// trimmed coefficient non-positive).
std::uint64_t LinearCount(std::uint64_t d) {
  // For d = 7 the root gives about 3.27, rounded up to 4: 4 * 5 / 2 = 10 reaches 7, while 3 * 4 /
  // 2 = 6 does not. For d = 0 the result is 0.
  auto n = static_cast<std::uint64_t>(std::ceil(std::sqrt(2.0 * static_cast<double>(d) + 0.25) - 0.5));
  // The product k(k + 1) is about 2d, which can exceed 64 bits for large d, so it is formed in 128
  // bits.
  const auto triangle = [](std::uint64_t k) { return static_cast<detail::Uint128>(k) * (k + 1) / 2; };
  while (triangle(n) < d) ++n;
  while (n > 0 && triangle(n - 1) >= d) --n;
  return n;
}

// The width of the range as an integer, with any fraction cut off. An infinite width fails the
// first test; the negated comparison in the second rejects NaN as well as a negative width.
std::uint64_t RangeOf(double lower, double upper) {
  const double d = upper - lower;
  if (d >= kTwoTo64) ThrowRangeTooWide(d);
  if (!(d >= 0)) throw std::invalid_argument("The integer variable has no whole number between its bounds");
  return static_cast<std::uint64_t>(d);
}

// One random weight in 1..10000 from the process-wide engine (rejection keeps it uniform).
std::uint64_t DrawWeight() {
  while (true) {
    const std::uint64_t m = static_cast<std::uint64_t>(GlobalPcg32()) * 10000u;
    // 7296 is the remainder of 2^32 divided by 10000. Rejecting those low parts leaves each weight
    // exactly 429496 of the possible draws.
    if (static_cast<std::uint32_t>(m) < 7296u) continue;
    return (m >> 32) + 1;
  }
}

// Replaces every variable of `type` by its encoding, encoding each at its first occurrence
// (terms in stored order, indices in key order) through `encode(index, record)`.
template <class Encode>
Poly ReplaceByEncodings(const Poly& p, VariableType type, SubstitutionMap& table, Encode encode) {
  // Without an allocator there are no variables to replace, so the input is returned as it is.
  const auto& allocator = p.Allocator();
  if (!allocator) return p;
  // First pass: encode what is new and count the terms of the expansion.
  std::uint64_t expected = 0;
  for (const auto& [key, c] : p) {
    std::uint64_t product = 1;
    for (IndexType i : key) {
      if (allocator->TypeOf(i) != type) continue;
      // A variable already in the table keeps its encoding, so several polynomials converted with
      // one table share the same binary variables.
      auto it = table.find(i);
      if (it == table.end()) it = table.emplace(i, encode(i, allocator->Record(i))).first;
      // Counts terms before any merging: a product of two variables with encodings of 4 and 3
      // terms counts 12. Saturation keeps huge products from wrapping to a small number.
      product = detail::SaturatingMultiply(product, it->second.TermCount());
    }
    expected = detail::SaturatingAdd(expected, product);
  }
  // Second pass: substitute. The encodings' terms are read once per variable.
  boost::unordered_flat_map<IndexType, std::vector<Poly::Term>> terms_of;
  // Created only after the first pass, because the builder takes its sentinel from the variable
  // count and the encodings have just added variables.
  PolyBuilder builder(allocator, static_cast<std::size_t>(std::min<std::uint64_t>(expected, SIZE_MAX)));
  detail::SmallIndexList list;
  std::vector<std::span<const Poly::Term>> factors;
  for (const auto& [key, c] : p) {
    list.assign(key.begin(), key.end());
    // Moves the variables to be replaced behind the others: the list keeps the unaffected indices
    // before front and the factors to expand from front on.
    const std::size_t front =
        detail::PartitionFactors(list, [&](IndexType i) { return allocator->TypeOf(i) == type; });
    if (front == list.size()) {
      builder.AddSingleTerm(Symbols(key), c);
      continue;
    }
    factors.clear();
    for (std::size_t k = front; k < list.size(); ++k) {
      auto it = terms_of.find(list[k]);
      if (it == terms_of.end()) it = terms_of.emplace(list[k], detail::TermsInOrder(table.at(list[k]))).first;
      // The span points into the vector's heap storage. That storage stays put when the map grows
      // and moves its vectors, so earlier spans remain valid.
      factors.emplace_back(it->second);
    }
    detail::AddExpandedProduct(builder, std::span<const IndexType>(list.data(), front), factors, c, *allocator);
  }
  return builder.Finish();
}

}  // namespace

// For a range of 7 this gives 7 variables for Unary, 4 for Linear and 3 for Binary. Default has to
// be resolved beforehand, as it ends in the exception.
std::uint64_t IntegerEncodingVariableCount(double lower, double upper, IntegerEncodingMethod method) {
  const std::uint64_t d = RangeOf(lower, upper);
  switch (method) {
    case IntegerEncodingMethod::Unary: return d;
    case IntegerEncodingMethod::Linear: return LinearCount(d);
    case IntegerEncodingMethod::Binary: return static_cast<std::uint64_t>(std::bit_width(d));
    default: throw std::logic_error("Unknown IntegerEncodingMethod");
  }
}

namespace detail {

// Picks the method with the fewest variables and, on a tie, the one with the smaller coefficients:
// range 2 gives Unary, range 3 Linear (2 variables for both Linear and Binary), and range 7
// Binary.
IntegerEncodingMethod ResolveIntegerEncodingMethod(std::uint64_t d, IntegerEncodingMethod method) {
  if (method != IntegerEncodingMethod::Default) return method;
  const auto b = static_cast<std::uint64_t>(std::bit_width(d));
  const std::uint64_t m = LinearCount(d);
  if (b < std::min(m, d)) return IntegerEncodingMethod::Binary;
  if (m < d) return IntegerEncodingMethod::Linear;
  return IntegerEncodingMethod::Unary;
}

// Returns lower plus a weighted sum of new binary variables whose weights add up to the range, so
// all zeros give lower and all ones give upper.
Poly EncodeInteger(double lower, double upper, IntegerEncodingMethod method,
                   const std::shared_ptr<VariableAllocator>& allocator) {
  const std::uint64_t d = RangeOf(lower, upper);
  method = ResolveIntegerEncodingMethod(d, method);
  const std::uint64_t n = IntegerEncodingVariableCount(lower, upper, method);
  // A range of zero leaves one possible value, so a constant is enough and no variable is issued.
  if (n == 0) return Poly(allocator, lower);
  // Checked before AddVariables, so a refused encoding leaves the allocator unchanged.
  if (n > kMaxIntegerEncodingVariables)
    throw std::overflow_error(Format(
        "Integer encoding by {} requires {} binary variables, which exceeds the maximum number {}. Give "
        "IntegerEncodingMethod.Binary, or narrow the bounds of the variable",
        EnumName(method), n, kMaxIntegerEncodingVariables));
  const IndexType first = allocator->AddVariables(VariableType::Binary, n);
  PolyBuilder builder(allocator, static_cast<std::size_t>(n + 1));
  builder.AddConstant(lower);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Unary keeps weight 1 throughout. The other methods trim the last weight so that the sum is
    // exactly d: Linear with d = 7 uses 1, 2, 3, 1, and Binary with d = 5 uses 1, 2, 2.
    double c = 1.0;
    if (method == IntegerEncodingMethod::Linear)
      c = i + 1 < n ? static_cast<double>(i + 1) : static_cast<double>(d - n * (n - 1) / 2);
    else if (method == IntegerEncodingMethod::Binary)
      c = i + 1 < n ? static_cast<double>(std::uint64_t{1} << i)
                    : static_cast<double>(d - (std::uint64_t{1} << (n - 1)) + 1);
    builder.AddLinearTerm(static_cast<IndexType>(first + i), c);
  }
  return builder.Finish();
}

// Approximates the range by lower plus n weighted binary variables. The low byte of the method is
// n, and the higher bits choose how the weights are formed.
Poly EncodeReal(double lower, double upper, RealEncodingMethod method,
                const std::shared_ptr<VariableAllocator>& allocator) {
  const double d = upper - lower;
  // A range that counts as zero becomes a constant before the method's bits are even looked at.
  if (CountsAsZero(d)) return Poly(allocator, lower);
  const auto bits = static_cast<std::uint32_t>(method);
  const std::uint32_t n = bits & 0xFFu;
  // A value that cannot span the range is refused before any variable is issued.
  if ((bits & 0x700u) != 0 && n == 0)
    throw std::invalid_argument(Format("RealEncodingMethod {:#x} encodes with no binary variable", bits));
  // Applies only when neither 0x100 nor 0x200 is set, since those branches come first below and do
  // not shift by n.
  if ((bits & 0x300u) == 0 && (bits & 0x400u) != 0 && n > 63)
    throw std::invalid_argument(Format("RealEncodingMethod {:#x} needs weights beyond 2^63", bits));
  const IndexType first = allocator->AddVariables(VariableType::Binary, n);
  std::vector<double> a(n);
  if (bits & 0x100u) {
    std::vector<std::uint64_t> w(n);
    double sum = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) w[i] = DrawWeight();
    for (std::uint32_t i = 0; i < n; ++i) sum += static_cast<double>(w[i]);
    // Random weights scaled to sum to d: weights 1 and 3 over a range of 8 become 2 and 6.
    for (std::uint32_t i = 0; i < n; ++i) a[i] = (static_cast<double>(w[i]) * d) / sum;
  } else if (bits & 0x200u) {
    // Equal weights: a range of 6 with 4 variables gives 1.5 each, so just 5 distinct levels can
    // be reached.
    for (std::uint32_t i = 0; i < n; ++i) a[i] = d / static_cast<double>(n);
  } else if (bits & 0x400u) {
    // Doubling weights: with n = 3 the denominator is 7, and a range of 14 gives 2, 4 and 8, which
    // reach 8 evenly spaced levels.
    const auto denominator = static_cast<double>((std::uint64_t{1} << n) - 1);
    for (std::uint32_t i = 0; i < n; ++i) a[i] = (static_cast<double>(std::uint64_t{1} << i) * d) / denominator;
  } else {
    throw std::logic_error("Unknown RealEncodingMethodType");
  }
  PolyBuilder builder(allocator, std::size_t{n} + 1);
  builder.AddConstant(lower);
  for (std::uint32_t i = 0; i < n; ++i) builder.AddLinearTerm(first + i, a[i]);
  return builder.Finish();
}

template <class PolyType>
PolyConvertType<PolyType> IntegerToBinaryImpl(const PolyType& input, IntegerEncodingMethod method,
                                               SubstitutionMap& table) {
  const Poly& p = InputPoly(input);
  return detail::AsResult<PolyType>(ReplaceByEncodings(
      p, VariableType::Integer, table, [&](IndexType, const VariableRecord& r) {
        // Missing bounds and infinite ones are refused alike, since a finite number of binary
        // variables has to span the range.
        if (!r.lower || !r.upper || !std::isfinite(*r.lower) || !std::isfinite(*r.upper))
          throw std::invalid_argument(
              "The conversion from Integer variables to Binary variables does not support infinite bounds");
        // Rounds inwards to whole numbers: bounds 0.5 and 3.7 become 1 and 3, while 0.2 and 0.8
        // become 1 and 0 and are rejected.
        const double lo = std::ceil(*r.lower), hi = std::floor(*r.upper);
        if (lo > hi)
          throw std::invalid_argument(Format("The integer variable {} has no whole number between its bounds {} and {}",
                                             p.Allocator()->GetName(r.id), *r.lower, *r.upper));
        return EncodeInteger(lo, hi, method, p.Allocator());
      }));
}

template <class PolyType>
PolyConvertType<PolyType> RealToBinaryImpl(const PolyType& input, RealEncodingMethod method, SubstitutionMap& table) {
  const Poly& p = InputPoly(input);
  return detail::AsResult<PolyType>(
      ReplaceByEncodings(p, VariableType::Real, table, [&](IndexType, const VariableRecord& r) {
        if (!r.lower || !r.upper || !std::isfinite(*r.lower) || !std::isfinite(*r.upper))
          throw std::invalid_argument(
              "The conversion from Real variables to Binary variables does not support infinite bounds");
        // The bounds are used unrounded, as every value between them is allowed.
        return EncodeReal(*r.lower, *r.upper, method, p.Allocator());
      }));
}

// The template bodies are defined in this source file, so the input types that other units may use
// are instantiated here.
template Poly IntegerToBinaryImpl<Poly>(const Poly&, IntegerEncodingMethod, SubstitutionMap&);
template PolyValRefVariant IntegerToBinaryImpl<PolyValRefVariant>(const PolyValRefVariant&, IntegerEncodingMethod,
                                                                  SubstitutionMap&);
template Poly RealToBinaryImpl<Poly>(const Poly&, RealEncodingMethod, SubstitutionMap&);
template PolyValRefVariant RealToBinaryImpl<PolyValRefVariant>(const PolyValRefVariant&, RealEncodingMethod,
                                                               SubstitutionMap&);

}  // namespace detail
}  // namespace tessra
