#pragma once
// The linear reading of polynomial operands: when every element is one degree-1 term c·x_v,
// products need no polynomial multiplication (one quadratic or linear term per pair).

#include <cstddef>
#include <vector>

#include "tessra/poly/poly.hpp"

namespace tessra {

/// One degree-1 term c·x_var.
struct LinearTerm {
  IndexType var = 0;
  double coef = 0.0;
};

/// Whether p is exactly one degree-1 term (in either form); writes it to `out` when it is.
/// The zero polynomial, a constant, x·y and x² are not.
inline bool ReadLinearTerm(const Poly& p, LinearTerm& out) noexcept {
  if (p.IsSparse()) {
    const detail::QuadCsr& q = *p.SparseForm();
    if (q.EntryCount() != 1) return false;
    // The one entry lies in the first row whose range is not empty.
    std::size_t r = 0;
    while (q.offsets[r + 1] == 0) ++r;
    if (q.rows[r] != q.sentinel || q.columns[0] == q.sentinel) return false;
    out = LinearTerm{q.columns[0], q.coefficients[0]};
    return true;
  }
  const auto& terms = p.TermMap().values_container();
  if (terms.size() != 1 || terms[0].first.size() != 1) return false;
  out = LinearTerm{terms[0].first[0], terms[0].second};
  return true;
}

/// The linear reading of a 2-D block of r rows and `cols` columns: element (i, j) at i·cols + j.
struct LinearForm {
  std::vector<IndexType> var;
  std::vector<double> coef;
  std::size_t cols = 0;

  LinearTerm At(std::size_t i, std::size_t j) const noexcept {
    const std::size_t p = i * cols + j;
    return LinearTerm{var[p], coef[p]};
  }
};

}  // namespace tessra
