#include "tessra/poly/evaluate.hpp"

#include <cmath>
#include <vector>

#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {

namespace {
// Below this many terms the per-term look-ups cost less than setting up a value table.
constexpr std::size_t kEvaluationTableTerms = 256;
}  // namespace

bool VariableValueCheck(const VariableRecord& record, double x) noexcept {
  switch (record.type) {
    case VariableType::Binary:
      return (x <= kZeroTolerance && x + kZeroTolerance >= 0) || (x + kZeroTolerance >= 1 && x <= kOnePlusTolerance);
    case VariableType::Ising:
      return (x <= kMinusOnePlusTolerance && x + kZeroTolerance >= -1) ||
             (x + kZeroTolerance >= 1 && x <= kOnePlusTolerance);
    case VariableType::Integer: {
      const double f = std::floor(x);
      const bool integral = x <= f + kZeroTolerance || x + kZeroTolerance >= f + 1;
      return integral && (!record.lower || x >= *record.lower) && (!record.upper || x <= *record.upper);
    }
    case VariableType::Real:
      return (!record.lower || x + kZeroTolerance >= *record.lower) && (!record.upper || x <= *record.upper + kZeroTolerance);
  }
  return false;
}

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

double VariableValueOrDefault(std::span<const double> values, const Poly& p, const std::optional<double>& default_value,
                              WarnedSet& warned, IndexType index) {
  const VariableRecord& record = p.Allocator()->Record(index);
  double v;
  if (index < values.size() && !std::isnan(values[index]))
    v = values[index];
  else if (default_value)
    v = *default_value;
  else
    v = TypeDefaultValue(record);
  if (!VariableValueCheck(record, v)) WarnSubstitutionOutOfBounds(warned, *p.Allocator(), index, v);
  return v;
}

}  // namespace detail

double EvaluatePoly(const Poly& p, const std::vector<double>& values, const std::optional<double>& default_value) {
  return EvaluatePoly(p, std::span<const double>(values), default_value);
}

double EvaluatePoly(const Poly& p, std::span<const double> values, const std::optional<double>& default_value) {
  detail::WarnedSet warned;
  double sum = 0;
  auto value = [&](IndexType i) { return detail::VariableValueOrDefault(values, p, default_value, warned, i); };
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

}  // namespace tessra
