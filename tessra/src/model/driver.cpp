// The conversion driver and the steps it runs over a ConversionPlan.
#include <algorithm>
#include <stdexcept>

#include "tessra/constraint/range.hpp"
#include "tessra/model/conversion.hpp"
#include "tessra/poly/conversion.hpp"

namespace tessra {

namespace {

// These are positions in a DegreeVector and must agree with the VariableType values, since
// RunStepFrame indexes the same vectors by the cast enumerators.
constexpr std::size_t kBinary = 0, kIsing = 1;

// The step frame: rewrites the selected polynomials of the plan (objective, then each entry's
// lhs and penalty) with one expression table and composes that table into the plan's tables.
template <class Select, class Routine>
void RunStepFrame(ConversionPlan& plan, VariableType source, VariableType target, Select select, Routine routine,
                  const std::shared_ptr<VariableAllocator>& allocator) {
  // One table serves all polynomials of the step, so a variable replaced in the objective can get
  // the same expression in every constraint.
  SubstitutionMap table;
  const auto s = static_cast<std::size_t>(source), t = static_cast<std::size_t>(target);
  const auto visit = [&](PolyValRefVariant& p, DegreeVector& d) {
    if (!select(d)) return;
    p = routine(p, table);
    // The degree is carried over, not measured again: binary 1 and integer 3 become binary 3 and
    // integer 0. Later steps choose their polynomials by these numbers, so they must be updated
    // together with the polynomial.
    d[t] = std::max(d[t], d[s]);
    d[s] = 0;
  };
  visit(plan.objective, plan.objective_degrees);
  for (ConversionEntry& e : plan.entries) {
    visit(e.lhs, e.lhs_degrees);
    visit(e.penalty, e.penalty_degrees);
  }
  // With no substitutions recorded there is no mapping to add, and the plan's tables stay as they
  // are.
  if (table.empty()) return;
  IntermediateMapping::Tables step;
  step.expressions = std::move(table);
  plan.tables = ComposeTables(std::move(plan.tables), std::move(step), allocator, std::nullopt);
}

}  // namespace

// Allocators are compared by identity, so two with equal contents still do not match. Polynomials
// without an allocator are passed over, and the result is null when none has one.
std::shared_ptr<VariableAllocator> ConversionReferenceAllocator(const Model& model, const ConversionPlan& plan) {
  std::shared_ptr<VariableAllocator> reference = model.objective->Allocator();
  const auto check = [&](const std::shared_ptr<VariableAllocator>& a) {
    if (!a) return;
    if (!reference)
      reference = a;
    else if (a != reference)
      throw std::invalid_argument(kAllocatorMismatchMessage);
  };
  for (const auto& c : model.constraints) check(c->Condition().lhs.Allocator());
  // A given penalty of another allocator would be renumbered against the wrong variables.
  for (const ConversionEntry& e : plan.entries)
    if (e.disposition == ConstraintDisposition::Penalize) check(PolyOf(e.penalty).Allocator());
  return reference;
}

void RunIntegerEncodingStep(ConversionPlan& plan, IntegerEncodingMethod method,
                            const std::shared_ptr<VariableAllocator>& allocator) {
  // The literal 2 must be the value of VariableType::Integer, because the frame clears the degree
  // under that enumerator; the 3 in the real step is tied to VariableType::Real in the same way.
  RunStepFrame(
      plan, VariableType::Integer, VariableType::Binary, [](const DegreeVector& d) { return d[2] > 0; },
      [&](const PolyValRefVariant& p, SubstitutionMap& table) { return detail::IntegerToBinaryImpl(p, method, table); },
      allocator);
}

void RunRealEncodingStep(ConversionPlan& plan, RealEncodingMethod method,
                         const std::shared_ptr<VariableAllocator>& allocator) {
  RunStepFrame(
      plan, VariableType::Real, VariableType::Binary, [](const DegreeVector& d) { return d[3] > 0; },
      [&](const PolyValRefVariant& p, SubstitutionMap& table) { return detail::RealToBinaryImpl(p, method, table); },
      allocator);
}

void RunIsingToBinaryStep(ConversionPlan& plan, bool mixed_only, const std::shared_ptr<VariableAllocator>& allocator) {
  // With mixed_only, a polynomial of binary degree 0 and Ising degree 3 is left alone, while one
  // of degrees 1 and 3 becomes purely binary with degree 3.
  RunStepFrame(
      plan, VariableType::Ising, VariableType::Binary,
      [&](const DegreeVector& d) { return d[kIsing] > 0 && (!mixed_only || d[kBinary] > 0); },
      [&](const PolyValRefVariant& p, SubstitutionMap& table) {
        return detail::IsingToBinaryImpl(p, plan.images, table);
      },
      allocator);
}

void RunBinaryToIsingStep(ConversionPlan& plan, const std::shared_ptr<VariableAllocator>& allocator) {
  RunStepFrame(
      plan, VariableType::Binary, VariableType::Ising, [](const DegreeVector& d) { return d[kBinary] > 0; },
      [&](const PolyValRefVariant& p, SubstitutionMap& table) {
        return detail::BinaryToIsingImpl(p, plan.images, table);
      },
      allocator);
}

// Only the objective and the penalties are made quadratic; the left-hand sides keep their degree.
// The degrees are capped afterwards, so binary 4 becomes 2 and a lower degree stays. No table is
// composed here.
void RunQuadratizationStep(ConversionPlan& plan) {
  const auto visit = [](PolyValRefVariant& p, DegreeVector& d) {
    if (d[kBinary] <= 2 && d[kIsing] <= 2) return;
    p = QuadratizeIshikawaKZFD(p);
    d[kBinary] = std::min(d[kBinary], 2);
    d[kIsing] = std::min(d[kIsing], 2);
  };
  visit(plan.objective, plan.objective_degrees);
  for (ConversionEntry& e : plan.entries) visit(e.penalty, e.penalty_degrees);
}

std::vector<Constraint> RunSubstitutionStep(ConversionPlan& plan, Degree d_obj, Degree d_eq, Degree d_ineq,
                                            double multiplier, bool quadratic_equality,
                                            const std::shared_ptr<VariableAllocator>& allocator) {
  // A single manager sees the whole plan. All pairs are counted before the first reduction, so the
  // choice of pairs can rest on the full counts and a pair met in several polynomials can share
  // one variable.
  detail::SubstitutionManager manager;
  const auto lhs_target = [&](const ConversionEntry& e) {
    if (!e.reduce_as_constraint) return Degree::HighOrder;
    return e.is_equality ? d_eq : d_ineq;
  };
  // Looking at the binary degree alone is enough because the driver turns all Ising variables into
  // binary ones before this step.
  const auto below = [](Degree target, const DegreeVector& d) { return DegreeValue(target) < d[kBinary]; };
  manager.CountPairs(plan.objective, d_obj);
  for (const ConversionEntry& e : plan.entries) manager.CountPairs(e.lhs, lhs_target(e));
  for (const ConversionEntry& e : plan.entries)
    if (below(d_obj, e.penalty_degrees)) manager.CountPairs(e.penalty, d_obj);

  // Polynomials already within their target are left untouched. The objective is reduced with
  // weight 1, a penalty with its constraint's weight and a left-hand side with weight 0; the
  // resulting sub.weight goes into the constraint built for the pair below.
  if (below(d_obj, plan.objective_degrees)) {
    plan.objective = manager.ReduceDegree(plan.objective, d_obj, 1.0, false);
    plan.objective_degrees[kBinary] = DegreeValue(d_obj);
  }
  for (ConversionEntry& e : plan.entries) {
    if (!below(d_obj, e.penalty_degrees)) continue;
    e.penalty = manager.ReduceDegree(e.penalty, d_obj, e.weight, false);
    e.penalty_degrees[kBinary] = DegreeValue(d_obj);
  }
  for (ConversionEntry& e : plan.entries) {
    const Degree t = lhs_target(e);
    if (!below(t, e.lhs_degrees)) continue;
    e.lhs = manager.ReduceDegree(e.lhs, t, 0.0, true);
    e.lhs_degrees[kBinary] = DegreeValue(t);
  }

  std::vector<Constraint> constraints;
  constraints.reserve(manager.Substitutions().size());
  // The key packs the two variable indices of the pair, one in the upper and one in the lower 32
  // bits: the pair 3 and 5 is 3 * 2^32 + 5.
  for (const auto& [key, sub] : manager.Substitutions())
    constraints.push_back(detail::MakeSubstitutionConstraint(allocator, multiplier, quadratic_equality,
                                                             static_cast<IndexType>(key >> 32),
                                                             static_cast<IndexType>(key & 0xFFFFFFFFu), sub.variable,
                                                             sub.weight));
  return constraints;
}

void AddSubstitutionConstraints(ConversionPlan& plan, std::vector<Constraint>&& constraints) {
  plan.entries.reserve(plan.entries.size() + constraints.size());
  for (Constraint& c : constraints) {
    // The new entry refers to polynomials owned by the stored constraint, so the elements of
    // added_constraints must stay in place for as long as the entries are read. Each entry goes
    // behind the input's entries, in the order in which BuildIntermediateModel looks it up.
    Constraint& k = plan.added_constraints.emplace_back(std::move(c));
    const Poly& lhs = k.Condition().lhs;
    const Poly& penalty = *k.Penalty();
    ConversionEntry& e = plan.entries.emplace_back();
    e.weight = k.Weight();
    e.lhs = std::cref(lhs);
    e.penalty = std::cref(penalty);
    // A constant penalty puts no pressure on any variable, so such a constraint is kept as a
    // constraint only.
    e.disposition = penalty.IsZeroOrConstant() ? ConstraintDisposition::Keep : ConstraintDisposition::Penalize;
    // The degrees are needed because a following binary to Ising step selects polynomials by them.
    e.lhs_degrees = MaxDegreeByVariableType(lhs);
    e.penalty_degrees = MaxDegreeByVariableType(penalty);
  }
}

std::pair<Model, IntermediateMapping> ConvertToIntermediateModel(const Model& model, const AcceptableDegrees& degrees,
                                                                 const ConversionOptions& options) {
  ConversionPlan plan = PlanModelConversion(model, degrees, options);
  const std::shared_ptr<VariableAllocator> allocator = ConversionReferenceAllocator(model, plan);
  // n is taken before any step runs, so variables that the steps may add to the allocator are not
  // part of it.
  const std::uint64_t n = allocator ? allocator->VariableCount() : 0;
  const ConversionSteps steps = plan.steps;
  // The order matters: integers and reals become binary first, so that the degree reduction sees
  // the degrees they lead to, and the final change between binary and Ising comes after it.
  if (steps.integer_to_binary) RunIntegerEncodingStep(plan, options.integer_encoding_method, allocator);
  if (steps.real_to_binary) RunRealEncodingStep(plan, options.real_encoding_method, allocator);
  if (steps.reduce_degree) {
    if (options.quadratization_method != QuadratizationMethod::IshikawaKZFD) {
      RunIsingToBinaryStep(plan, false, allocator);
      // Binary and Ising variables are affine images of each other, so changing between them does
      // not raise the degree, and the larger of the two limits can serve as the target. Binary 1
      // and Ising 2 give a target of 2.
      const auto limit = [](const DegreeRow& row) {
        return std::max(RowDegree(row, VariableType::Binary), RowDegree(row, VariableType::Ising));
      };
      // A kept substitution constraint must suit the form the intermediate model ends in.
      const Degree equality_limit = RowDegree(degrees.equality_constraints, steps.binary_to_ising
                                                                                ? VariableType::Ising
                                                                                : VariableType::Binary);
      const bool quadratic_equality = DegreeValue(equality_limit) >= 2;
      AddSubstitutionConstraints(
          plan, RunSubstitutionStep(plan, limit(degrees.objective), limit(degrees.equality_constraints),
                                    limit(degrees.inequality_constraints), options.substitution_multiplier,
                                    quadratic_equality, allocator));
    } else {
      // Polynomials of one kind can go straight to the quadratization, so only mixed ones are
      // converted.
      RunIsingToBinaryStep(plan, true, allocator);
      RunQuadratizationStep(plan);
    }
  }
  if (steps.binary_to_ising) RunBinaryToIsingStep(plan, allocator);
  if (steps.ising_to_binary) RunIsingToBinaryStep(plan, false, allocator);
  // Compaction has to come last, when the polynomials are final; only then is it known which
  // variables are still in use.
  CompactVariables(plan, allocator, n);
  auto [intermediate, tables] = BuildIntermediateModel(plan, model.constraints);
  IntermediateMapping mapping;
  mapping.source_allocator = allocator;
  mapping.tables = std::move(tables);
  return {std::move(intermediate), std::move(mapping)};
}

}  // namespace tessra
