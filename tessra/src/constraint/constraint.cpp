/*
 * Ties a condition to its penalty polynomial, weight and label, and evaluates the condition for
 * given variable values. Construction fixes the condition, settles the range of its left-hand side
 * and warns when that range rules the condition out. The penalty, its weighted form and the
 * binary-sum form are computed on first request and cached in the object, so those getters change
 * state and are not const. SetWeight is the path for weight changes and drops the weighted form
 * when the stored weight changes.
 */
#include "tessra/constraint/constraint.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tessra/constraint/format.hpp"
#include "tessra/constraint/penalty.hpp"
#include "tessra/poly/evaluate.hpp"
#include "tessra/poly/tolerance.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "near.hpp"

namespace tessra {
namespace {

using Op = Conditional::Operator;

using detail::WithinTolerance;

// Whether the condition can never hold on [min, max]; comparisons with NaN pass.
bool CannotHold(const Conditional& c, const ValueRange& r) noexcept {
  const auto [lo, hi] = r;
  // On the range [0, 3], LE 0 can still hold at the lower end, but LT 0 cannot, hence the
  // inclusive comparisons for the strict operators.
  switch (c.op) {
    case Op::EQ: return c.right < lo || c.right > hi;
    case Op::LE: return c.right < lo;
    case Op::GE: return c.right > hi;
    case Op::LT: return c.right <= lo;
    case Op::GT: return c.right >= hi;
    case Op::BW: return c.leftmost > hi || c.right < lo;
  }
  return false;
}

void CheckAllocators(const std::shared_ptr<VariableAllocator>& a, const std::shared_ptr<VariableAllocator>& b) {
  if (a && b && a != b) throw std::invalid_argument(kAllocatorMismatchMessage);
}

// The domain test of a mapped value: Integer bounds without tolerance, the rest within 1e-10.
bool MappedValueAdmissible(const VariableRecord& r, double d) noexcept {
  const auto near = [d](double v) { return d <= v + kZeroTolerance && d + kZeroTolerance >= v; };
  switch (r.type) {
    case VariableType::Binary: return near(0.0) || near(1.0);
    case VariableType::Ising: return near(-1.0) || near(1.0);
    case VariableType::Integer: {
      const double f = std::floor(d);
      // The value must lie within tolerance of the integer below or above it: 2.5 has floor 2 and
      // is near neither 2 nor 3, so it is refused. A missing bound is not tested.
      if (!(d <= f + kZeroTolerance || d + kZeroTolerance >= f + 1)) return false;
      return !(r.lower && d < *r.lower) && !(r.upper && d > *r.upper);
    }
    case VariableType::Real:
      return !(r.lower && !(*r.lower - kZeroTolerance <= d)) && !(r.upper && !(d <= *r.upper + kZeroTolerance));
  }
  return true;
}

}  // namespace

// Recognises a constant plus binary variables that all have coefficient 1 within tolerance: x0 +
// x2 + 3 gives variables {0, 2} and constant 3. A single other term, such as 2*x0 or x0*x1, makes
// the whole form a non-match.
BinarySumForm MakeBinarySumForm(const Poly& lhs) {
  BinarySumForm form;
  for (const auto& [key, c] : lhs) {
    if (key.empty()) {
      form.constant = c;
    } else if (key.size() == 1 && lhs.Allocator()->TypeOf(key[0]) == VariableType::Binary && c <= kOnePlusTolerance &&
               c + kZeroTolerance >= 1) {
      form.variables.push_back(key[0]);
    } else {
      return {};
    }
  }
  // A left-hand side without variables does not count as a sum, even if it has a constant.
  if (form.variables.empty()) return {};
  std::sort(form.variables.begin(), form.variables.end());
  form.matches = true;
  return form;
}

// ---- construction ----

Constraint::Constraint(Conditional&& conditional, std::shared_ptr<const Poly> penalty, std::string label,
                       PenaltyFormulation formulation, std::optional<double> threshold)
    : conditional_(std::make_shared<const Conditional>(std::move(conditional))),
      penalty_(std::move(penalty)),
      label_(std::move(label)),
      formulation_(formulation) {
  Init(threshold, true);
}

Constraint::Constraint(Conditional&& conditional, const Poly& penalty, std::string label,
                       std::optional<double> threshold)
    : Constraint(std::move(conditional), std::make_shared<const Poly>(penalty), std::move(label),
                 PenaltyFormulation::Default, threshold) {}

Constraint::Constraint(Conditional&& conditional, const Poly& penalty, std::string label,
                       PenaltyFormulation formulation, std::optional<double> threshold)
    : Constraint(std::move(conditional), std::make_shared<const Poly>(penalty), std::move(label), formulation,
                 threshold) {}

Constraint::Constraint(Conditional&& conditional, std::optional<ValueRange> range, std::shared_ptr<const Poly> penalty,
                       std::string label, std::optional<double> threshold)
    : conditional_(std::make_shared<const Conditional>(std::move(conditional))),
      left_min_max_(range),
      penalty_(std::move(penalty)),
      label_(std::move(label)) {
  // No estimate here: the caller's range stands, and an empty one leaves the range unknown, which
  // skips the infeasibility check.
  Init(threshold, false);
}

Constraint::Constraint(Conditional&& conditional, std::optional<ValueRange> range, Poly&& penalty, std::string label,
                       PenaltyFormulation formulation, std::optional<double> threshold)
    : conditional_(std::make_shared<const Conditional>(std::move(conditional))),
      left_min_max_(range),
      penalty_(std::make_shared<const Poly>(std::move(penalty))),
      label_(std::move(label)),
      formulation_(formulation) {
  Init(threshold, false);
}

// Reads the condition and the formulation, so it has to run after the members are initialised.
// Without an explicit threshold, relaxations get 1.0 and the other formulations 0.0. An infeasible
// condition produces a warning, not an exception, so the object is still built.
void Constraint::Init(std::optional<double> threshold, bool estimate) {
  if (estimate) left_min_max_ = EstimateRange(conditional_->lhs);
  threshold_ = threshold.value_or(IsRelaxation(formulation_) ? 1.0 : 0.0);
  if (left_min_max_ && CannotHold(*conditional_, *left_min_max_))
    Warn(Format("infeasible constraint {}: The possible left-hand-side value is {} <= LHS <= {}, and the penalty "
                "function will be 0 if generated",
                fmt::format("{}", *conditional_), left_min_max_->first, left_min_max_->second));
}

// ---- penalties ----

const std::shared_ptr<const Poly>& Constraint::Penalty() {
  // A penalty supplied at construction is returned as it is; generation happens just when none is
  // stored, and the result is kept for later calls.
  if (!penalty_) penalty_ = std::make_shared<const Poly>(GeneratePenalty(*this));
  return penalty_;
}

const Poly& Constraint::WeightedPenalty() {
  if (!weighted_penalty_) {
    // At weight 1 both members share one polynomial and nothing is copied. Otherwise a copy is
    // scaled, because the unweighted penalty is const and must stay available for other weights.
    if (WithinTolerance(weight_, 1.0)) {
      weighted_penalty_ = Penalty();
    } else {
      Poly scaled = *Penalty();
      scaled *= weight_;
      weighted_penalty_ = std::make_shared<const Poly>(std::move(scaled));
    }
  }
  return *weighted_penalty_;
}

bool Constraint::MayIssueVariable() const noexcept {
  // Turns false as soon as Penalty() has stored a polynomial, so ask before generating it.
  return !penalty_ && conditional_->op != Op::EQ &&
         (formulation_ == PenaltyFormulation::Default || formulation_ == PenaltyFormulation::IntegerVariable ||
          formulation_ == PenaltyFormulation::RealVariable);
}

// ---- weight ----

void Constraint::SetWeight(double weight) {
  if (weight < 0) throw std::invalid_argument("penalty weight cannot be set to a negative value");
  // A NaN or infinite weight would silently corrupt every penalised objective it enters.
  if (!std::isfinite(weight)) throw std::invalid_argument("penalty weight cannot be set to a non-finite value");
  // A change within tolerance is ignored completely: the old weight stays, and so does the cached
  // weighted penalty that matches it.
  if (WithinTolerance(weight, weight_)) return;
  weight_ = weight;
  weighted_penalty_.reset();
}

Constraint& Constraint::operator*=(double x) {
  SetWeight(x * weight_);
  return *this;
}

Constraint& Constraint::operator/=(double x) {
  // Division by zero gives an infinity or NaN, and SetWeight refuses either, leaving the weight as
  // it was.
  SetWeight(weight_ / x);
  return *this;
}

Constraint operator*(const Constraint& k, double x) {
  Constraint r = k;
  r *= x;
  return r;
}

Constraint operator*(double x, const Constraint& k) { return k * x; }

Constraint operator/(const Constraint& k, double x) {
  Constraint r = k;
  r /= x;
  return r;
}

const BinarySumForm& Constraint::GetBinarySumForm() {
  // The left-hand side is held const, so the form needs no invalidation once computed.
  if (!binary_sum_form_) binary_sum_form_ = MakeBinarySumForm(conditional_->lhs);
  return *binary_sum_form_;
}

// ---- satisfaction ----

bool Constraint::IsSatisfied(const std::shared_ptr<VariableAllocator>& allocator,
                             std::span<const double> values) const {
  // Two different allocators are refused, since variable indices have meaning only within their
  // own; a null on either side passes.
  CheckAllocators(allocator, conditional_->lhs.Allocator());
  return conditional_->IsSatisfiedBy(EvaluatePoly(conditional_->lhs, values, std::nullopt));
}

bool Constraint::IsSatisfied(const std::shared_ptr<VariableAllocator>& allocator, const ValueMap& mapping) const {
  CheckAllocators(allocator, conditional_->lhs.Allocator());
  return conditional_->IsSatisfiedBy(EvaluatePolyWithMapping(conditional_->lhs, mapping));
}

double EvaluatePolyWithMapping(const Poly& p, const ValueMap& mapping) {
  const VariableAllocator* alloc = p.Allocator().get();
  detail::WarnedSet warned;
  // A variable that is absent or mapped to NaN throws, whereas a value outside its domain just
  // brings a warning and is used unchanged.
  const auto value_of = [&](IndexType v) {
    const auto it = mapping.find(v);
    if (it == mapping.end() || std::isnan(it->second))
      throw std::invalid_argument(Format("Variable {} is not found in the map", alloc->GetName(v)));
    const double d = it->second;
    if (!MappedValueAdmissible(alloc->Record(v), d)) detail::WarnSubstitutionOutOfBounds(warned, *alloc, v, d);
    return d;
  };

  const auto& form = p.SparseForm();
  if (form && form->sentinel < form->EntryCount()) {
    // Dense enough to look every variable up once, in increasing index order.
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(form->sentinel) + 1, 0);
    // Marks the variables that occur, so the mapping need not cover the unused indices below the
    // sentinel.
    for (std::size_t r = 0; r < form->RowCount(); ++r) {
      seen[form->rows[r]] = 1;
      for (std::uint64_t k = form->offsets[r]; k < form->offsets[r + 1]; ++k) seen[form->columns[k]] = 1;
    }
    std::vector<double> table(seen.size(), 0.0);
    for (std::uint32_t v = 0; v < form->sentinel; ++v)
      if (seen[v]) table[v] = value_of(v);
    // The sentinel slot acts as a factor of 1, which lets linear and constant terms share the
    // quadratic loop. With sentinel 2, x0 = 2, x1 = 5 and entries (0,1): 3, (1,2): 2, (2,2): 4,
    // the sum is 30 + 10 + 4 = 44.
    table[form->sentinel] = 1.0;
    double sum = 0.0;
    for (std::size_t r = 0; r < form->RowCount(); ++r) {
      const double row_value = table[form->rows[r]];
      for (std::uint64_t k = form->offsets[r]; k < form->offsets[r + 1]; ++k)
        sum += form->coefficients[k] * row_value * table[form->columns[k]];
    }
    return sum;
  }
  // Here a variable is looked up again at each occurrence, and an empty key contributes its bare
  // coefficient.
  double sum = 0.0;
  for (const auto& [key, c] : p) {
    double t = c;
    for (IndexType v : key) t *= value_of(v);
    sum += t;
  }
  return sum;
}

// ---- equality ----

bool operator==(const Constraint& a, const Constraint& b) noexcept {
  const auto same_range = [](const std::optional<ValueRange>& x, const std::optional<ValueRange>& y) {
    if (!x || !y) return !x && !y;
    return x->first == y->first && x->second == y->second;
  };
  // The condition and both penalties are compared by pointer, so constraints built separately from
  // equal polynomials differ. The caches count as well: two equal copies become unequal once
  // Penalty() fills one of them. Weights are compared exactly, without tolerance.
  return a.conditional_ == b.conditional_ && same_range(a.left_min_max_, b.left_min_max_) &&
         a.penalty_ == b.penalty_ && a.weighted_penalty_ == b.weighted_penalty_ && a.weight_ == b.weight_ &&
         a.threshold_ == b.threshold_ && a.label_ == b.label_ && a.formulation_ == b.formulation_ &&
         a.binary_sum_form_ == b.binary_sum_form_;
}

}  // namespace tessra
