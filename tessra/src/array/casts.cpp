/*
 * Reads single polynomials and one-element arrays as numbers or truth values, within a tolerance
 * around one.
 */
#include "tessra/array/casts.hpp"

#include "tessra/poly/tolerance.hpp"

namespace tessra {

namespace {
bool IsNearOne(double c) noexcept { return c + kZeroTolerance >= 1 && c <= kOnePlusTolerance; }
}  // namespace

// Tells whether p has a truth value, not what it is: the zero polynomial also returns true.
bool TryToBool(const Poly& p) {
  const std::size_t n = p.TermCount();
  if (n == 0) return true;
  if (n > 1) return false;
  const Poly::Term t = p.FirstTerm();
  return t.first.empty() && IsNearOne(t.second);
}

const Poly* SingleElement(const PolyArray& a) noexcept { return a.size() == 1 ? a.data() : nullptr; }

std::optional<double> ArrayConstant(const PolyArray& a) {
  const Poly* p = SingleElement(a);
  if (p == nullptr || !p->IsZeroOrConstant()) return std::nullopt;
  return p->AsConstant();
}

// A constant 2, or an array of two elements, gives nullopt.
std::optional<bool> ArrayTruth(const PolyArray& a) {
  const Poly* p = SingleElement(a);
  if (p == nullptr || !TryToBool(*p)) return std::nullopt;
  return IsNearOne(p->AsConstant());
}

}  // namespace tessra
