/*
 * Detects models whose objective is constant and whose constraints hold over their whole estimated
 * range, logs failed solves, and finds the allocator and variable count of an intermediate model.
 */
#include "tessra/solve/run_loop.hpp"

#include "tessra/poly/tolerance.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

bool IsTrivialPoly(const Poly& p) {
  const std::size_t n = p.TermCount();
  return n == 0 || (n == 1 && p.FirstTerm().first.size() == 0);
}

namespace {
// The condition holds for every value of the left-hand side's estimated range.
bool AlwaysHolds(const Constraint& c) {
  const auto& range = c.LeftMinMax();
  // Without an estimated range nothing can be proved, so the constraint does not count as always
  // holding.
  if (!range) return false;
  const auto [lo, hi] = *range;
  const Conditional& k = c.Condition();
  const double v = k.right;
  using Op = Conditional::Operator;
  switch (k.op) {
    // Both ends must equal v within the tolerance: with v = 3, the range 3 to 3 passes and 2 to 3
    // fails. The inequalities below use no tolerance.
    case Op::EQ:
      return v + kZeroTolerance >= lo && lo + kZeroTolerance >= v && v + kZeroTolerance >= hi &&
             hi + kZeroTolerance >= v;
    case Op::LE: return v >= hi;
    case Op::GE: return lo >= v;
    case Op::LT: return v > hi;
    case Op::GT: return lo > v;
    case Op::BW: return lo >= k.leftmost && k.right >= hi;
  }
  return false;
}
}  // namespace

// Dereferences the objective, which must therefore not be null.
bool IsTrivialModel(const Model& model) { return IsTrivialModel(*model.objective, model.constraints); }

bool IsTrivialModel(const Poly& objective, std::span<const std::shared_ptr<Constraint>> constraints) {
  if (!IsTrivialPoly(objective)) return false;
  for (const auto& c : constraints)
    if (!AlwaysHolds(*c)) return false;
  return true;
}

void LogSolveRuntimeError(std::uint64_t solve, const char* what) {
  Log(LogLevel::Error, Format("solve {}: RuntimeError: {}", solve, what));
}

namespace detail {
namespace {
bool NoBindingErrors(const std::exception&) noexcept { return false; }
}  // namespace

// A replaceable hook: until another function is assigned, no exception counts as a binding error.
bool (*IsBindingError)(const std::exception&) noexcept = &NoBindingErrors;

std::pair<std::shared_ptr<VariableAllocator>, std::size_t> IntermediateAllocator(const Model& model) {
  auto allocator = ModelAllocator(model);
  // Read before the return statement moves the allocator away.
  const std::size_t width = allocator ? allocator->VariableCount() : 0;
  return {std::move(allocator), width};
}
}  // namespace detail

}  // namespace tessra
