#include "tessra/poly/evaluate.hpp"

#include <cmath>
#include <cstring>
#include <vector>

#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {

namespace {
// Below this many terms the per-term look-ups cost less than setting up a value table.
constexpr std::size_t kEvaluationTableTerms = 256;
}  // namespace

namespace detail {

std::string OutOfBoundsMessage(const VariableAllocator& allocator, IndexType index, double value) {
  return Format("Substituting variable {} with {} is out of bounds.", allocator.GetName(index), value);
}

void WarnSubstitutionOutOfBounds(WarnedSet& warned, const VariableAllocator& allocator, IndexType index, double value) {
  if (!warned.insert(index).second) return;
  Warn(OutOfBoundsMessage(allocator, index, value));
}

void WarnSubstitutionOutOfBounds(WarnedSet& warned, const Poly& p, IndexType index, double value) {
  WarnSubstitutionOutOfBounds(warned, *p.Allocator(), index, value);
}

double TypeDefaultValue(const VariableRecord& r) noexcept {
  switch (r.type) {
    case VariableType::Binary: return 0.0;
    case VariableType::Ising: return -1.0;
    case VariableType::Integer:
      if (r.lower && *r.lower > 0) return r.upper ? *r.upper : *r.lower;
      if (r.upper && *r.upper < 0) return *r.upper;
      return 0.0;
    case VariableType::Real:
      if (r.lower && *r.lower > kZeroTolerance) return r.upper ? *r.upper : *r.lower;
      if (r.upper && *r.upper + kZeroTolerance < 0) return *r.upper;
      return 0.0;
  }
  return 0.0;
}

double ValueByRule(std::span<const double> values, const VariableRecord& record,
                   const std::optional<double>& default_value, IndexType index) noexcept {
  if (index < values.size() && !std::isnan(values[index])) return values[index];
  return default_value ? *default_value : TypeDefaultValue(record);
}

double VariableValueOrDefault(std::span<const double> values, const Poly& p, const std::optional<double>& default_value,
                              WarnedSet& warned, IndexType index) {
  const VariableRecord& record = p.Allocator()->Record(index);
  const double v = ValueByRule(values, record, default_value, index);
  if (!VariableValueCheck(record, v)) WarnSubstitutionOutOfBounds(warned, *p.Allocator(), index, v);
  return v;
}

}  // namespace detail

namespace {

// The one evaluation walk of both entries: `value(i)` gives variable i's value by the rule and
// reports it when inadmissible. Every path multiplies a term's coefficient by its factors from
// left to right and adds the products in term order, as the block evaluation does too.
template <class Value>
double EvaluateWith(const Poly& p, Value&& value) {
  double sum = 0;
  auto add_term_by = [&](const Symbols& key, double c, const auto& read) {
    double prod = c;
    for (IndexType i : key) prod *= read(i);
    sum += prod;
  };
  auto add_term = [&](const Symbols& key, double c) { add_term_by(key, c, value); };
  if (!p.IsSparse()) {
    const auto& terms = p.TermMap().values_container();
    const std::size_t n = p.Allocator() ? p.Allocator()->VariableCount() : 0;
    if (terms.size() < kEvaluationTableTerms || n > 4 * terms.size()) {
      for (const auto& [key, c] : terms) add_term(key, c);
      return sum;
    }
    // A large polynomial reads each variable once: the table fills in the order of first use, so
    // the values and the out-of-bounds warnings are those of the plain walk.
    std::vector<double> table(n);
    std::vector<unsigned char> known(n, 0);
    auto cached = [&](IndexType i) {
      if (!known[i]) {
        table[i] = value(i);
        known[i] = 1;
      }
      return table[i];
    };
    for (const auto& [key, c] : terms) add_term_by(key, c, cached);
    return sum;
  }
  const detail::QuadCsr& f = *p.SparseForm();
  const std::uint32_t S = f.sentinel;
  if (f.EntryCount() <= S) {
    for (const auto& [key, c] : f) add_term(key, c);
    return sum;
  }
  // One value look-up per occurring variable, then two table reads per entry.
  std::vector<unsigned char> flags(std::size_t{S} + 1, 0);
  for (std::size_t r = 0; r < f.RowCount(); ++r)
    if (f.offsets[r + 1] > f.offsets[r]) flags[f.rows[r]] = 1;
  for (std::uint32_t c : f.columns) flags[c] = 1;
  flags[S] = 0;
  std::vector<double> table(std::size_t{S} + 1, 0.0);
  for (std::uint32_t i = 0; i < S; ++i)
    if (flags[i]) table[i] = value(i);
  table[S] = 1.0;
  for (std::size_t r = 0; r < f.RowCount(); ++r) {
    const double row_value = table[f.rows[r]];
    for (std::uint64_t k = f.offsets[r]; k < f.offsets[r + 1]; ++k)
      sum += f.coefficients[k] * row_value * table[f.columns[k]];
  }
  return sum;
}

}  // namespace

double EvaluatePoly(const Poly& p, const std::vector<double>& values, const std::optional<double>& default_value) {
  return EvaluatePoly(p, std::span<const double>(values), default_value);
}

double EvaluatePoly(const Poly& p, std::span<const double> values, const std::optional<double>& default_value) {
  detail::WarnedSet warned;
  return EvaluateWith(
      p, [&](IndexType i) { return detail::VariableValueOrDefault(values, p, default_value, warned, i); });
}

double EvaluatePolyUnwarned(const Poly& p, std::span<const double> values, const std::optional<double>& default_value,
                            bool& would_warn) {
  return EvaluateWith(p, [&](IndexType i) {
    const VariableRecord& record = p.Allocator()->Record(i);
    const double v = detail::ValueByRule(values, record, default_value, i);
    if (!VariableValueCheck(record, v)) would_warn = true;
    return v;
  });
}

namespace {
// One lane per value set, in four pairs of the processor's two-double registers: element-wise
// IEEE products and sums, so each lane computes exactly what the scalar walk computes for its
// set. Written out pair by pair so that the sums stay in registers.
using Pair = double __attribute__((vector_size(2 * sizeof(double))));
static_assert(kEvaluationBlock == 8);

struct Lanes {
  Pair a, b, c, d;
};

inline Pair LoadPair(const double* x) noexcept {
  Pair v;
  std::memcpy(&v, x, sizeof v);
  return v;
}

inline Lanes Load(const double* x) noexcept {
  return {LoadPair(x), LoadPair(x + 2), LoadPair(x + 4), LoadPair(x + 6)};
}
}  // namespace

void EvaluatePolyBlock(const Poly& p, std::span<const double> table, std::span<double, kEvaluationBlock> out) {
  constexpr std::size_t W = kEvaluationBlock;
  static constexpr double kOnes[W] = {1, 1, 1, 1, 1, 1, 1, 1};
  Pair s0{}, s1{}, s2{}, s3{};
  if (!p.IsSparse()) {
    for (const auto& [key, c] : p.TermMap().values_container()) {
      Pair p0 = {c, c}, p1 = p0, p2 = p0, p3 = p0;
      for (IndexType i : key) {
        const Lanes v = Load(table.data() + std::size_t{i} * W);
        p0 *= v.a;
        p1 *= v.b;
        p2 *= v.c;
        p3 *= v.d;
      }
      s0 += p0;
      s1 += p1;
      s2 += p2;
      s3 += p3;
    }
  } else {
    // The sentinel, as row or column, reads as 1 (the scalar walk's table entry for it).
    const detail::QuadCsr& f = *p.SparseForm();
    const std::uint32_t S = f.sentinel;
    const auto at = [&](std::uint32_t i) { return i == S ? kOnes : table.data() + std::size_t{i} * W; };
    const std::uint32_t* columns = f.columns.data();
    const double* coefficients = f.coefficients.data();
    for (std::size_t r = 0; r < f.RowCount(); ++r) {
      const Lanes row = Load(at(f.rows[r]));
      for (std::uint64_t k = f.offsets[r], end = f.offsets[r + 1]; k < end; ++k) {
        const Pair c = {coefficients[k], coefficients[k]};
        const Lanes v = Load(at(columns[k]));
        s0 += c * row.a * v.a;
        s1 += c * row.b * v.b;
        s2 += c * row.c * v.c;
        s3 += c * row.d * v.d;
      }
    }
  }
  const Lanes sum{s0, s1, s2, s3};
  std::memcpy(out.data(), &sum, sizeof sum);
}

}  // namespace tessra
