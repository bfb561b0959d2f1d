/*
 * Builds constraints from polynomials: equalities, inequalities, two-sided bounds and domain walls
 * along a chain of variables. The comparison factories funnel through Make, with the
 * const-reference overloads copying first so that the caller's polynomial survives. No penalty is
 * supplied here; a constraint generates its own when first asked. DomainWall instead writes a
 * polynomial that counts wrong steps and requires it to be zero, passing a known range in place of
 * an estimate.
 */
#include "tessra/constraint/factories.hpp"

#include <stdexcept>

#include "near.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {
namespace {

using Op = Conditional::Operator;

Constraint Make(Poly&& f, Op op, double leftmost, double right, const std::string& label,
                PenaltyFormulation formulation) {
  return Constraint(Conditional(std::move(f), op, leftmost, right), nullptr, label, formulation);
}

// Whether every element is a single variable of the type (its own allocator's record).
bool AllVariablesOfType(const StridedPolySpan& x, VariableType type) {
  for (std::size_t j = 0; j < x.size; ++j) {
    const Poly& e = x[j];
    // The single-variable test must come first, since it guarantees that the first term's key has
    // an entry to read.
    if (!e.IsVariable() || e.Allocator()->TypeOf(e.FirstTerm().first[0]) != type) return false;
  }
  return true;
}

}  // namespace

Constraint EqualTo(Poly&& f, double value, const std::string& label) {
  return Make(std::move(f), Op::EQ, 0.0, value, label, PenaltyFormulation::Default);
}
Constraint EqualTo(const Poly& f, double value, const std::string& label) { return EqualTo(Poly(f), value, label); }

Constraint LessEqual(Poly&& f, double value, const std::string& label, PenaltyFormulation formulation) {
  return Make(std::move(f), Op::LE, 0.0, value, label, formulation);
}
Constraint LessEqual(const Poly& f, double value, const std::string& label, PenaltyFormulation formulation) {
  return LessEqual(Poly(f), value, label, formulation);
}

Constraint GreaterEqual(Poly&& f, double value, const std::string& label, PenaltyFormulation formulation) {
  return Make(std::move(f), Op::GE, 0.0, value, label, formulation);
}
Constraint GreaterEqual(const Poly& f, double value, const std::string& label, PenaltyFormulation formulation) {
  return GreaterEqual(Poly(f), value, label, formulation);
}

Constraint Clamp(Poly&& f, std::optional<double> lower, std::optional<double> upper, const std::string& label,
                 PenaltyFormulation formulation) {
  if (!lower && !upper) throw std::invalid_argument("the given bounds are not valid");
  // A one-sided clamp is a plain inequality and keeps the caller's formulation.
  if (!lower) return LessEqual(std::move(f), *upper, label, formulation);
  if (!upper) return GreaterEqual(std::move(f), *lower, label, formulation);
  // Bounds that nearly coincide become an equality at the lower one, and the formulation is
  // dropped because EqualTo takes none. Reversed bounds reach the BW case and are refused by
  // Conditional.
  if (detail::WithinTolerance(*lower, *upper)) return EqualTo(std::move(f), *lower, label);
  return Make(std::move(f), Op::BW, *lower, *upper, label, formulation);
}
Constraint Clamp(const Poly& f, std::optional<double> lower, std::optional<double> upper, const std::string& label,
                 PenaltyFormulation formulation) {
  return Clamp(Poly(f), lower, upper, label, formulation);
}

Constraint DomainWall(const StridedPolySpan& x, const std::string& label, bool ascending) {
  const std::size_t n = x.size;
  if (n < 2) throw std::invalid_argument("length of polynomial array must be >= 2");
  const bool binary = AllVariablesOfType(x, VariableType::Binary);
  if (!binary && !AllVariablesOfType(x, VariableType::Ising))
    throw std::invalid_argument("domain wall constraint supports only binary or Ising variables");
  // Ids are read from each element but enter a polynomial over x_0's allocator.
  const auto& alloc = x[0].Allocator();
  for (std::size_t j = 1; j < n; ++j)
    if (x[j].Allocator() != alloc) throw std::invalid_argument(kAllocatorMismatchMessage);

  const auto id = [&x](std::size_t j) { return x[j].FirstTerm().first[0]; };
  const double sigma = ascending ? 1.0 : -1.0;
  // The capacity matches the terms added: n-1 linear and n-1 quadratic for binary, or two linear,
  // one constant and n-1 quadratic for Ising.
  PolyBuilder builder(alloc, binary ? 2 * n - 2 : n + 2);
  if (binary) {
    // Ascending sums x_j * (1 - x_{j+1}), which is 1 wherever a 1 is followed by a 0: 0,1,1 gives
    // 0 and 1,0,1 gives 1. Descending takes the linear term from x_{j+1} and so counts each 0
    // followed by a 1.
    const std::size_t d = ascending ? 0 : 1;
    for (std::size_t j = 0; j + 1 < n; ++j) {
      builder.AddLinearTerm(id(j + d), 1.0);
      builder.AddQuadraticTerm(id(j), id(j + 1), -1.0);
    }
  } else {
    builder.AddLinearTerm(id(0), sigma);
    builder.AddLinearTerm(id(n - 1), -sigma);
    builder.AddConstant(static_cast<double>(n - 1));
    for (std::size_t j = 0; j + 1 < n; ++j) builder.AddQuadraticTerm(id(j), id(j + 1), -1.0);
  }
  Poly p = builder.Finish();
  // A wrong Ising step contributes 4 before this division. Ascending 1,-1,1 gives 1 - 1 + 2 + 2 =
  // 4, hence 1, while -1,-1,1 gives -1 - 1 + 2 - 0 = 0.
  if (!binary) p /= 4.0;
  // There are n-1 neighbouring pairs and each adds at most 1, which bounds the range. A chain of
  // equal values also gives 0 and is accepted.
  return Constraint(Conditional(std::move(p), Op::EQ, 0.0, 0.0), ValueRange{0.0, static_cast<double>(n - 1)},
                    nullptr, label);
}

std::string IndexedLabel(const std::string& label, std::size_t k) {
  // Label "row" with k = 2 gives "row2", while an empty label stays empty instead of becoming a
  // bare number.
  return label.empty() ? std::string() : Format("{}{}", label, k);
}

}  // namespace tessra
