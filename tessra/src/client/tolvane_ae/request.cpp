// TolvaneAEClient: the request body.
#include <algorithm>
#include <span>
#include <stdexcept>

#include "tessra/client/common/data_file.hpp"
#include "tessra/client/tolvane_ae/client.hpp"
#include "tessra/client/common/version.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/model/model.hpp"
#include "tessra/poly/tolerance.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/solve/run_loop.hpp"

namespace tessra {

namespace {

using ConstraintVector = std::vector<std::shared_ptr<Constraint>>;

constexpr const char* kTrivialRequestMessage =
    "No variable appears in the objective function or in the constraints. Give TolvaneAEClient a model that has a "
    "variable with a coefficient that is not 0";
constexpr const char* kObjectiveDegreeMessage = "the degree of the objective polynomial is too high to solve.";
constexpr const char* kPenaltyDegreeMessage = "the degree of the penalty polynomial is too high to solve";

// Binary terms up to `limit` factors, nothing of another type.
bool WithinDegreeLimit(const Poly& p, std::int32_t limit) {
  // A product of three binary variables passes a limit of 4 and fails a limit of 2. A variable of
  // another type fails even at degree 1.
  const DegreeTable d = MaxDegreeByVariableType(p);
  return d[static_cast<std::size_t>(VariableType::Binary)] <= limit && d[1] == 0 && d[2] == 0 && d[3] == 0;
}

// Checks the degree of the objective only. The constraints and penalties are checked one by one as
// they are written, so a degree error there comes later, from the writers.
void CheckModel(const Poly& objective, const ConstraintVector& constraints, std::int32_t limit) {
  if (IsTrivialModel(objective, constraints)) throw TrivialModelError(kTrivialRequestMessage);
  if (!WithinDegreeLimit(objective, limit)) throw std::invalid_argument(kObjectiveDegreeMessage);
  CommonAllocator(objective, constraints);
}

// Room for most bodies up front: a quadratic term takes about 36 characters (its brackets, a
// shortest-form real, two indices). Pages the text never reaches are never touched, and a
// larger body grows its buffer in place (a large realloc remaps, it does not copy).
std::size_t EstimateTermListSize(const Poly& p) { return 16 + p.TermCount() * 36; }

// Counts both the left-hand side and the penalty, although a body carries only one of them. A
// penalty that is not stored counts as 0 instead of being requested for an estimate. Ten objective
// terms and one constraint of three terms without a stored penalty give 256 + 376 + 96 + 124 =
// 852.
std::size_t EstimateBodySize(const Poly& objective, const ConstraintVector& constraints) {
  std::size_t n = 256 + EstimateTermListSize(objective);
  for (const auto& c : constraints) {
    const auto& penalty = c->StoredPenalty();
    n += 96 + EstimateTermListSize(c->Condition().lhs) + (penalty ? EstimateTermListSize(*penalty) : 0);
  }
  return n;
}

// The engine takes a dense objective from version 1.1 on.
bool AcceptsDenseObjective(const VersionNumbers& v) { return v.major >= 2 || (v.major == 1 && v.minor >= 1); }

void WriteDenseObjective(JsonWriter& w, const Poly& objective, std::uint64_t n) {
  DenseUpperTriangle dense = DenseUpperTriangle::Zeros(n);
  ToDenseUpperTriangle(objective, dense);
  w.BeginObject("dense_objective");
  w.BeginArray("matrix");
  // Row i starts at the diagonal and holds n - i values, so n = 3 gives rows of 3, 2 and 1. The
  // span relies on each row being contiguous in `values`.
  for (std::uint64_t i = 0; i < n; ++i)
    w.RealArray(std::span<const double>(dense.values.data() + dense.Index(i, i), n - i));
  w.EndArray();
  w.Member("constant", dense.constant);
  w.EndObject();
}

// A NaN weight fails both comparisons and so counts as not 1.
bool WeightIsOne(double w) { return w <= 1.0 + kZeroTolerance && w + kZeroTolerance >= 1.0; }

void WriteConstraints(JsonWriter& w, const ConstraintVector& constraints, std::int32_t limit, bool skip_checks) {
  // One warning covers the whole list, however many weights differ from 1. The weight itself is
  // not written below.
  if (std::any_of(constraints.begin(), constraints.end(), [](const auto& c) { return !WeightIsOne(c->Weight()); }))
    Warn("Tolvane AE adjusts the weight of each constraint by itself, so the Constraint solver ignores the weight "
         "that you set");
  w.BeginArray("constraints");
  for (const auto& c : constraints) {
    const Conditional& k = c->Condition();
    if (!skip_checks && !WithinDegreeLimit(k.lhs, limit)) throw std::invalid_argument(kPenaltyDegreeMessage);
    w.BeginObject();
    WriteJsonTerms(w, "expression", k.lhs);
    using Op = Conditional::Operator;
    // EQ sends its value as both bounds, so 5 becomes lower 5 and upper 5. A one-sided operator
    // writes its own bound and leaves out the other key.
    switch (k.op) {
      case Op::EQ:
        w.Member("lower", k.right);
        w.Member("upper", k.right);
        break;
      case Op::LE:
      case Op::LT: w.Member("upper", k.right); break;
      case Op::GE:
      case Op::GT: w.Member("lower", k.right); break;
      case Op::BW:
        w.Member("lower", k.leftmost);
        w.Member("upper", k.right);
        break;
    }
    w.EndObject();
  }
  w.EndArray();
}

void WritePenalties(JsonWriter& w, const ConstraintVector& constraints, std::int32_t limit, bool skip_checks) {
  w.BeginArray("penalties");
  for (const auto& c : constraints) {
    const Poly& penalty = *c->Penalty();
    // A throw here drops the half-written body, because BuildRequest hands out text only after the
    // last term.
    if (!skip_checks && !WithinDegreeLimit(penalty, limit)) throw std::invalid_argument(kPenaltyDegreeMessage);
    w.BeginObject();
    WriteJsonTerms(w, "expression", penalty);
    w.Member("threshold", c->Threshold());
    w.Member("weight", c->Weight());
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

// Each term is one flat array, the coefficient first and then the variable indices: 3 times
// variables 0 and 2 gives 3, 0, 2. A term without symbols is its coefficient alone.
void WriteJsonTerms(JsonWriter& w, std::string_view key, const Poly& p) {
  w.BeginArray(key);
  for (const auto& [symbols, c] : p) {
    w.BeginArray();
    w.Real(c);
    for (std::uint32_t k = 0; k < symbols.size(); ++k) w.Uint(symbols[k]);
    w.EndArray();
  }
  w.EndArray();
}

// The solver and format come from the arguments, not from the settings. skip_checks turns off the
// model and degree checks, but the choice of format and the warnings remain.
JsonText TolvaneAEClient::BuildRequest(TolvaneAEClientSolver solver_kind, ObjectiveFormat format, const Poly& objective,
                                       const ConstraintVector& constraints, bool skip_checks) const {
  const std::int32_t limit = solver_kind == TolvaneAEClientSolver::Qubo ? 2 : 4;
  if (!skip_checks) CheckModel(objective, constraints, limit);

  JsonWriter w(EstimateBodySize(objective, constraints));
  w.BeginObject();
  parameters.WriteJson(w);
  // Defined by exclusion, so a value outside the enum counts as the Constraint solver, as it does
  // in GetAcceptableDegrees.
  const bool constraint_solver = solver_kind != TolvaneAEClientSolver::Pubo && solver_kind != TolvaneAEClientSolver::Qubo;
  if (constraint_solver && parameters.values.penalty_weight_calibration)
    Warn("Only PUBO or QUBO solvers support penalty_weight_calibration. Ignored.");

  // The left-hand sides set the least dimension, for Pubo and Qubo too.
  std::uint64_t m = 0;
  // The index is widened before 1 is added, so the largest 32-bit index does not wrap to 0. A
  // highest index of 7 gives m = 8; without any variable in the constraints m stays 0.
  for (const auto& c : constraints)
    if (const auto top = MaxVariableIndex(c->Condition().lhs)) m = std::max<std::uint64_t>(m, std::uint64_t{*top} + 1);
  DenseFormatSupport support;
  support.num_variables = m;
  support.dense_preferred = PrefersDenseFormat(objective, m);
  bool dense = ChooseObjectiveFormat(format, objective, support);
  // The version is asked for only once dense has been chosen, so sparse requests never need it
  // here. The fallback to sparse is silent unless the caller asked for Dense explicitly.
  if (dense && !AcceptsDenseObjective(ParseVersion(GetVersion()))) {
    dense = false;
    if (format == ObjectiveFormat::Dense)
      Warn("the objective function is sent in a sparse format because this version of Tolvane AE does not accept a "
           "dense objective function.");
  }
  if (dense)
    WriteDenseObjective(w, objective, DenseDimension(objective, m));
  else
    WriteJsonTerms(w, "sparse_objective", objective);

  if (constraint_solver)
    WriteConstraints(w, constraints, limit, skip_checks);
  else
    WritePenalties(w, constraints, limit, skip_checks);
  w.EndObject();
  return w.Finish();
}

// Builds the body from the current settings, with the same errors and warnings as any BuildRequest
// call, and then keeps it only if a request data file is set.
void TolvaneAEClient::DryRunRequest(const Poly& objective, const ConstraintVector& constraints, bool skip_checks) const {
  const JsonText body = BuildRequest(settings.solver, settings.objective_format, objective, constraints, skip_checks);
  if (IsDataFileSet(settings.write_request_data)) WriteJsonDataFile(*settings.write_request_data, body);
}

}  // namespace tessra
