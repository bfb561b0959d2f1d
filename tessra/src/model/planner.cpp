// The conversion planner: which steps run, which form the intermediate model takes, and what
// becomes of each constraint.
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "tessra/constraint/penalty.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/model/conversion.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

using Op = Conditional::Operator;

constexpr std::string_view kConversionDocsPage = "https://tolvane.dev/docs/tolvane/v1/model_conversion.html";

FormStatus Max(FormStatus a, FormStatus b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

int RowValue(const DegreeRow& row, VariableType t) { return DegreeValue(RowDegree(row, t)); }

// Whether the range estimate decides the condition in advance (always or never true).
bool DecidedInAdvance(const Conditional& c, const ValueRange& range) {
  const auto [mn, mx] = range;
  const double v = c.right, lo = c.leftmost, hi = c.right;
  switch (c.op) {
    case Op::EQ: return (CountsAsZero(mn - v) && CountsAsZero(mx - v)) || v < mn || v > mx;
    case Op::LE: return v >= mx || v < mn;
    case Op::GE: return v <= mn || v > mx;
    case Op::LT: return v > mx || v <= mn;
    case Op::GT: return v < mn || v >= mx;
    case Op::BW: return (mn >= lo && hi >= mx) || lo > mx || hi < mn;
  }
  return false;
}

void Merge(ConversionPlan& plan, const DegreeCheckResult& r) {
  plan.steps.integer_to_binary |= r.integer_to_binary;
  plan.steps.real_to_binary |= r.real_to_binary;
  plan.steps.reduce_degree |= r.reduce_degree;
  plan.binary_form = Max(plan.binary_form, r.binary_form);
  plan.ising_form = Max(plan.ising_form, r.ising_form);
}

}  // namespace

std::string WrapConversionMessage(std::string_view inner) {
  return Format("Model conversion failed: {}. For details of model conversion, please see {}", inner,
                kConversionDocsPage);
}

QuadratizationMethod ToQuadratizationMethod(EnumOrNameValue<QuadratizationMethod>&& value) {
  if (auto* s = std::get_if<std::string>(&value)) return QuadratizationMethodFromString(*s);
  return std::get<QuadratizationMethod>(value);
}

DegreeCheckResult CheckDegreesForConversion(const DegreeVector& degrees, const DegreeRow& row,
                                            QuadratizationMethod method, bool is_objective) {
  DegreeCheckResult r;
  int b = degrees[0], s = degrees[1];
  const int n = degrees[2], x = degrees[3];
  const int rb = RowValue(row, VariableType::Binary), rs = RowValue(row, VariableType::Ising);
  if (x > RowValue(row, VariableType::Real)) {
    r.real_to_binary = true;
    b = std::max(b, x);
  }
  if (n > RowValue(row, VariableType::Integer)) {
    r.integer_to_binary = true;
    b = std::max(b, n);
  }
  const int limit = std::max(rb, rs);
  if (std::max(b, s) > limit) {
    r.reduce_degree = true;
    if (limit <= 1) {
      r.error = WrapConversionMessage("degree reduction to less than quadratic is not supported");
      return r;
    }
    if (method == QuadratizationMethod::IshikawaKZFD) {
      if (!is_objective) {
        r.error = WrapConversionMessage("degree reduction of constraints using IshikawaKZFD is not supported");
        return r;
      }
      // A polynomial without binary variables stays Ising and is quadratized in Ising form.
      if (b > 0)
        b = 2, s = 0;
      else
        b = 0, s = 2;
    } else {
      // Substitution works in binary variables and reaches the row's limit.
      b = limit;
      s = 0;
    }
  }
  const int m = std::max(b, s);
  r.binary_form = m > rb ? FormStatus::Forbidden : s > 0 ? FormStatus::Convertible : FormStatus::Satisfied;
  r.ising_form = m > rs ? FormStatus::Forbidden : b > 0 ? FormStatus::Convertible : FormStatus::Satisfied;
  return r;
}

namespace {

// What the plan makes of one constraint before any penalty is asked for.
struct ConstraintVerdict {
  bool decided = false;   // the range decides the condition: a Drop entry
  bool keep = false;      // the constraint row takes the left-hand side
  DegreeVector lhs_degrees{};
  DegreeCheckResult kept;
};

// The penalties that the plan asks for, with their degrees, built before it walks the
// constraints: the constraints that become penalties, each object once, in up to the worker
// budget's tasks (a whole penalty per task, since one penalty is usually too small to share).
// Penalties that may issue a variable are left to the walk, which builds them on this thread in
// list order. A failure is kept until the walk reaches its constraint, so the plan fails as it
// would one constraint after another.
class PenaltyPrefetch {
 public:
  PenaltyPrefetch(const Model& model, const std::vector<ConstraintVerdict>& verdicts) {
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
      Constraint* c = model.constraints[i].get();
      if (verdicts[i].decided || verdicts[i].keep || c->StoredPenalty() || c->MayIssueVariable()) continue;
      if (index_.try_emplace(c, constraints_.size()).second) constraints_.push_back(c);
    }
    built_.resize(constraints_.size());
    RunPenaltyPass(constraints_, [&](std::size_t i) {
      Built& b = built_[i];
      try {
        b.penalty = constraints_[i]->Penalty().get();
        b.degrees = MaxDegreeByVariableType(*b.penalty);
      } catch (...) {
        b.failure = std::current_exception();
      }
    });
  }

  // The penalty of a constraint that becomes one and its degrees: the stored failure, the
  // prefetched result, or Constraint::Penalty now.
  std::pair<const Poly&, DegreeVector> Penalty(Constraint& c) const {
    if (const auto it = index_.find(&c); it != index_.end()) {
      const Built& b = built_[it->second];
      if (b.failure) std::rethrow_exception(b.failure);
      return {*b.penalty, b.degrees};
    }
    const Poly& p = *c.Penalty();
    return {p, MaxDegreeByVariableType(p)};
  }

 private:
  struct Built {
    const Poly* penalty = nullptr;
    DegreeVector degrees{};
    std::exception_ptr failure;
  };
  std::vector<Constraint*> constraints_;
  std::vector<Built> built_;
  boost::unordered_flat_map<const Constraint*, std::size_t> index_;
};

ConversionPlan PlanOnce(const Model& model, const AcceptableDegrees& degrees, const ConversionOptions& options) {
  const QuadratizationMethod method = options.quadratization_method;
  ConversionPlan plan;
  plan.objective = std::cref(*model.objective);
  plan.objective_degrees = MaxDegreeByVariableType(*model.objective);
  const DegreeCheckResult objective = CheckDegreesForConversion(plan.objective_degrees, degrees.objective, method, true);
  if (objective.error) throw std::invalid_argument(*objective.error);
  Merge(plan, objective);

  std::vector<ConstraintVerdict> verdicts(model.constraints.size());
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const Constraint& constraint = *model.constraints[i];
    ConstraintVerdict& v = verdicts[i];
    const Conditional& c = constraint.Condition();
    if (const auto& range = constraint.LeftMinMax(); range && DecidedInAdvance(c, *range)) {
      v.decided = true;
      continue;
    }
    v.lhs_degrees = MaxDegreeByVariableType(c.lhs);
    const DegreeRow& row = c.op == Op::EQ ? degrees.equality_constraints : degrees.inequality_constraints;
    v.kept = CheckDegreesForConversion(v.lhs_degrees, row, method, false);
    v.keep = !v.kept.error;
  }
  const PenaltyPrefetch penalties(model, verdicts);

  plan.entries.reserve(model.constraints.size());
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    Constraint& constraint = *model.constraints[i];
    const ConstraintVerdict& v = verdicts[i];
    ConversionEntry& e = plan.entries.emplace_back();
    e.weight = constraint.Weight();
    if (v.decided) continue;
    const Conditional& c = constraint.Condition();
    if (v.keep) {
      e.disposition = ConstraintDisposition::Keep;
      e.is_equality = c.op == Op::EQ;
      e.reduce_as_constraint = true;
      e.lhs = std::cref(c.lhs);
      e.lhs_degrees = v.lhs_degrees;
      Merge(plan, v.kept);
      continue;
    }
    const auto [penalty, penalty_degrees] = penalties.Penalty(constraint);
    if (penalty.IsZeroOrConstant()) continue;
    const DegreeCheckResult penalised = CheckDegreesForConversion(penalty_degrees, degrees.objective, method, true);
    if (penalised.error) throw std::invalid_argument(*penalised.error);
    e.disposition = ConstraintDisposition::Penalize;
    e.lhs = std::cref(c.lhs);
    e.penalty = std::cref(penalty);
    e.lhs_degrees = v.lhs_degrees;
    e.penalty_degrees = penalty_degrees;
    Merge(plan, penalised);
  }

  FormStatus fb = plan.binary_form, fs = plan.ising_form;
  bool refusal = true;
  if (plan.steps.reduce_degree && method != QuadratizationMethod::IshikawaKZFD) {
    // Substitution leaves quadratic binary terms in the objective.
    const bool binary_short = RowValue(degrees.objective, VariableType::Binary) < 2;
    const bool ising_short = RowValue(degrees.objective, VariableType::Ising) < 2;
    if (binary_short) fb = FormStatus::Forbidden;
    if (ising_short) fs = FormStatus::Forbidden;
    if (!binary_short && !ising_short && fs == FormStatus::Satisfied) {
      fs = FormStatus::Convertible;
      refusal = false;
    }
  }
  if (refusal && fb == FormStatus::Forbidden && fs == FormStatus::Forbidden)
    throw std::invalid_argument(
        WrapConversionMessage("the required degrees allow neither a binary-only nor an Ising-only model"));
  plan.binary_form = fb;
  plan.ising_form = fs;
  if (fb != FormStatus::Satisfied && fs != FormStatus::Satisfied) {
    if (fb == FormStatus::Convertible)
      plan.steps.ising_to_binary = true;
    else
      plan.steps.binary_to_ising = true;
  }
  return plan;
}

// Makes `type` acceptable in no row; false when no row accepted it.
bool RefuseEverywhere(AcceptableDegrees& d, VariableType type) {
  bool changed = false;
  for (DegreeRow* row : {&d.objective, &d.equality_constraints, &d.inequality_constraints}) {
    Degree& entry = (*row)[static_cast<std::size_t>(type)];
    changed |= entry != Degree::Zero;
    entry = Degree::Zero;
  }
  return changed;
}

}  // namespace

ConversionPlan PlanModelConversion(const Model& model, const AcceptableDegrees& degrees,
                                   const ConversionOptions& options) {
  ConversionPlan plan = PlanOnce(model, degrees, options);
  // An encoding replaces its type in every polynomial, also where a row accepts that type; a
  // verdict made on the unencoded degrees could hand the client what it cannot take. Plan
  // again with the encoded types accepted nowhere, until no further encoding is asked for.
  AcceptableDegrees encoded = degrees;
  while (true) {
    bool changed = false;
    if (plan.steps.integer_to_binary) changed |= RefuseEverywhere(encoded, VariableType::Integer);
    if (plan.steps.real_to_binary) changed |= RefuseEverywhere(encoded, VariableType::Real);
    if (!changed) return plan;
    plan = PlanOnce(model, encoded, options);
  }
}

}  // namespace tessra
