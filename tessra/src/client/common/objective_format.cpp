/*
 * Decides whether an objective goes out as a dense upper triangle or in a sparse format, and fills
 * the triangle. ChooseObjectiveFormat weighs the wish of the caller against what the solver
 * supports and the size the polynomial needs. ToDenseUpperTriangle adds the terms into a matrix
 * that must already have its size and values, as Zeros makes it.
 */
#include "tessra/client/common/objective_format.hpp"

#include <algorithm>
#include <stdexcept>

#include "tessra/poly/inspect.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {

namespace {

// n(n+1)/2, saturated at UINT64_MAX (beyond every limit) for n of 2^32 or more.
std::uint64_t TriangleEntries(std::uint64_t n) noexcept {
  // Below 2^32 the product n(n+1) stays under 2^64, so it cannot wrap. n = 3 gives 6.
  return n >= (std::uint64_t{1} << 32) ? UINT64_MAX : n * (n + 1) / 2;
}

bool HasTwoFactorTerm(const Poly& p) noexcept {
  // A compressed form's rows other than the last (the linear row) each hold a two-variable term.
  if (p.IsSparse()) return p.SparseForm()->RowCount() >= 2;
  for (const auto& [key, c] : p.TermMap())
    if (key.size() == 2) return true;
  return false;
}

}  // namespace

DenseUpperTriangle DenseUpperTriangle::Zeros(std::uint64_t n) {
  DenseUpperTriangle d;
  d.size = n;
  d.values.assign(static_cast<std::size_t>(TriangleEntries(n)), 0.0);
  return d;
}

std::uint64_t DenseEntryLimit(std::size_t term_count) noexcept {
  const std::uint64_t by_terms =
      term_count > (UINT64_MAX / 8) ? UINT64_MAX : static_cast<std::uint64_t>(term_count) * 8;
  // At least 2^24 entries are allowed whatever the term count, which admits n up to 5792. Above
  // that the limit is 8 entries a term: 3,000,000 terms allow 24,000,000.
  return std::max<std::uint64_t>(std::uint64_t{1} << 24, by_terms);
}

std::optional<IndexType> MaxVariableIndex(const Poly& p) {
  std::optional<IndexType> best;
  if (p.IsSparse()) {
    // Quadratic entries have row <= column, so the columns hold every index of the form.
    const auto& form = *p.SparseForm();
    for (const IndexType c : form.columns)
      if (c != form.sentinel && (!best || c > *best)) best = c;
    return best;
  }
  for (const auto& [key, c] : p.TermMap())
    if (key.size() != 0) {
      // Takes the last index as the largest, which holds as long as a key keeps its indices in
      // ascending order. The constant term has an empty key and is passed over.
      const IndexType last = key[key.size() - 1];
      if (!best || last > *best) best = last;
    }
  return best;
}

std::uint64_t DenseDimension(const Poly& p, std::uint64_t num_variables) {
  const auto top = MaxVariableIndex(p);
  // The index is widened before 1 is added, so the largest IndexType value does not wrap. A top
  // index of 7 with 5 stated variables gives 8.
  return top ? std::max<std::uint64_t>(num_variables, std::uint64_t{*top} + 1) : num_variables;
}

bool PrefersDenseFormat(const Poly& objective, std::uint64_t num_variables) {
  const std::uint64_t n = DenseDimension(objective, num_variables);
  if (n == 0 || !IsQuadratic(objective)) return false;
  const double entries = static_cast<double>(TriangleEntries(n));
  // Dense pays from 30% filling on: n = 4 has 10 entries, so 2 terms fall short and 4 are enough.
  return static_cast<double>(objective.TermCount()) >= 0.3 * entries;
}

// A request for Sparse is final. A request for Dense falls back to sparse with a warning that
// names the first obstacle found. Any other format gives dense when it is possible, the solver
// prefers it and some term joins two variables. A maximum of 0 variables means no limit.
bool ChooseObjectiveFormat(ObjectiveFormat format, const Poly& objective, const DenseFormatSupport& support) {
  if (format == ObjectiveFormat::Sparse) return false;
  const std::uint64_t n = DenseDimension(objective, support.num_variables);
  const bool fits = (support.max_num_variables == 0 || n <= support.max_num_variables) &&
                    TriangleEntries(n) <= DenseEntryLimit(objective.TermCount());
  const bool quadratic = n > 0 && IsQuadratic(objective);
  const bool possible = support.supported && fits && quadratic;
  if (format == ObjectiveFormat::Dense) {
    if (possible) return true;
    const std::string_view reason = !support.supported ? support.unsupported_reason
                                    : !fits ? std::string_view("the dense format exceeds the size that the solver accepts")
                                            : std::string_view("the dense format holds quadratic terms only");
    Warn(Format("the objective function is sent in a sparse format because {}.", reason));
    return false;
  }
  return possible && support.dense_preferred && HasTwoFactorTerm(objective);
}

void ToDenseUpperTriangle(const Poly& p, DenseUpperTriangle& dense) {
  const std::uint64_t n = dense.size;
  if (TriangleEntries(n) != dense.values.size())
    throw std::invalid_argument("a dense matrix of size n holds n(n+1)/2 values");
  const auto check = [n](IndexType i) {
    if (i >= n)
      throw std::out_of_range(Format("variable index {} is out of range of a dense matrix of size {}", i, n));
  };
  // Values are added to what the matrix holds, so repeated entries sum up. A throw midway leaves
  // the earlier terms in place.
  for (const auto& [key, c] : p) {
    switch (key.size()) {
      case 0: dense.constant += c; break;
      case 1:
        check(key[0]);
        dense.values[dense.Index(key[0], key[0])] += c;
        break;
      case 2:
        // Checking the second index covers both, given that the first is not larger.
        check(key[1]);
        dense.values[dense.Index(key[0], key[1])] += c;
        break;
      default:
        throw std::invalid_argument("the degree of the objective polynomial is too high to send as a dense matrix");
    }
  }
}

}  // namespace tessra
