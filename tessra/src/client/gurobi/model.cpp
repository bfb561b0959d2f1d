// Building a Gurobi model: parameters, variables, constraints and the objective.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string_view>

#include "tessra/client/gurobi/client.hpp"
#include "tessra/constraint/conditional.hpp"
#include "tessra/model/model.hpp"
#include "tessra/poly/quad_csr.hpp"
#include "tessra/variable/allocator.hpp"

namespace gurobi {
namespace {

/// The library takes counts as int.
int LibraryCount(std::size_t n, const char* what) {
  // A count of 2147483648 would turn negative in the cast, so it is refused first.
  if (n > static_cast<std::size_t>(INT_MAX))
    throw std::length_error(tessra::Format("too many {} for the Gurobi library: {}", what, n));
  return static_cast<int>(n);
}

/// The terms of a polynomial by degree, the compressed form walked directly. `constant`,
/// `linear` and `quadratic` receive the coefficient (and indices); a higher degree calls `high`.
template <class Constant, class Linear, class Quadratic, class High>
void SplitTerms(const tessra::Poly& p, Constant&& constant, Linear&& linear, Quadratic&& quadratic, High&& high) {
  // In the compressed form each entry has a row and a column, and the sentinel index marks "no
  // variable". With sentinel S, (0, 2) is a quadratic term, (S, 1) is linear in variable 1 and (S,
  // S) is the constant. An entry holds two indices at most, so `high` is not reached on this path.
  if (const auto& form = p.SparseForm()) {
    const std::uint32_t sentinel = form->sentinel;
    for (std::size_t r = 0; r < form->RowCount(); ++r) {
      const std::uint32_t row = form->rows[r];
      // Entries of row r lie in the half-open range between two neighbouring offsets, so offsets
      // has one element more than there are rows.
      for (std::uint64_t k = form->offsets[r]; k < form->offsets[r + 1]; ++k) {
        const std::uint32_t column = form->columns[k];
        const double c = form->coefficients[k];
        if (row != sentinel)
          quadratic(row, column, c);
        else if (column != sentinel)
          linear(column, c);
        else
          constant(c);
      }
    }
    return;
  }
  // In the map form the key lists the term's variable indices, and its length is the degree.
  for (const auto& [key, c] : p.TermMap()) {
    switch (key.size()) {
      case 0: constant(c); break;
      case 1: linear(key[0], c); break;
      case 2: quadratic(key[0], key[1], c); break;
      default: high();
    }
  }
}

}  // namespace

// Major, minor and technical number, in that order; AddConstraint looks at the first two.
std::array<int, 3> LibraryVersion(const LibGurobi& lib) {
  std::array<int, 3> v{0, 0, 0};
  lib.Call<Entry::GRBversion>(&v[0], &v[1], &v[2]);
  return v;
}

// Record i of the allocator becomes column i of an empty model. SetObjective and AddConstraint
// rely on this when they pass polynomial indices as column numbers, so no record may be skipped or
// reordered.
void Model::AddVariables(const std::shared_ptr<tessra::VariableAllocator>& allocator, std::uint32_t count) {
  if (count == 0) return;
  // Records beyond the allocator's end cannot be read: count 10 with 7 variables gives 7.
  count = static_cast<std::uint32_t>(std::min<std::size_t>(count, allocator->VariableCount()));
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> lb, ub;
  std::vector<char> vtype;
  lb.reserve(count), ub.reserve(count), vtype.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const tessra::VariableRecord& r = allocator->Record(i);
    // A missing lower bound must be given as minus infinity, because the library's own default is
    // 0.
    lb.push_back(r.lower.value_or(-kInf));
    ub.push_back(r.upper.value_or(kInf));
    switch (r.type) {
      case tessra::VariableType::Integer: vtype.push_back('I'); break;
      case tessra::VariableType::Real: vtype.push_back('C'); break;
      default: vtype.push_back('B');  // Binary and Ising
    }
  }
  // Called for its check alone; AddVars does the cast to int itself, and a 32-bit unsigned count
  // can exceed INT_MAX.
  LibraryCount(vtype.size(), "variables");
  AddVars(lb, ub, vtype);
}

// Constant and linear coefficients are written one by one as attributes, while quadratic terms are
// collected and added in one call. The columns must exist already. Run it once per model:
// attributes are overwritten, but quadratic terms would pile up. The sense is not set here, so the
// library's default, minimisation, applies to a new model.
void Model::SetObjective(const tessra::Poly& objective) {
  std::vector<int> qrow, qcol;
  std::vector<double> qval;
  // The term count is an upper limit for the quadratic terms, so the arrays do not reallocate.
  const std::size_t n = objective.TermCount();
  qrow.reserve(n), qcol.reserve(n), qval.reserve(n);
  const auto setdblattr = lib_->Get<Entry::GRBsetdblattr>();
  const auto setelement = lib_->Get<Entry::GRBsetdblattrelement>();
  SplitTerms(
      objective,
      [&](double value) {
        CheckGurobiCall(setdblattr(get(), "ObjCon", value), "GRBsetdblattr(model_.get(), \"ObjCon\", value)", true);
      },
      [&](std::uint32_t i, double value) {
        const int idx = static_cast<int>(i);
        // One call per linear term: the test of its code stays inline.
        if (const int code = setelement(get(), "Obj", idx, value))
          CheckGurobiCall(code, "GRBsetdblattrelement(model_.get(), \"Obj\", idx, value)", true);
      },
      [&](std::uint32_t a, std::uint32_t b, double value) {
        qrow.push_back(static_cast<int>(a));
        qcol.push_back(static_cast<int>(b));
        qval.push_back(value);
      },
      [] { throw std::out_of_range("Poly must be quadratic"); });
  // The size check has to come before qrow is moved away.
  if (!qrow.empty()) {
    LibraryCount(qrow.size(), "quadratic terms");
    AddQPTerms(std::move(qrow), qcol, qval);
  }
}

// Sends one condition as one or two library constraints. The library wants variable terms on the
// left and a number on the right, so the constant of the left side is moved over: x0 + 3 <= 5
// gives s = -3 and is sent as x0 <= 2.
void Model::AddConstraint(const tessra::Constraint& constraint, const std::array<int, 3>& version) {
  using Op = tessra::Conditional::Operator;
  const tessra::Conditional& condition = constraint.Condition();
  // Stays 0 when the left side has no constant term.
  double s = 0.0;
  std::vector<int> cind, qrow, qcol;
  std::vector<double> cval, qval;
  const std::size_t n = condition.lhs.TermCount();
  cind.reserve(n), cval.reserve(n);
  SplitTerms(
      condition.lhs, [&](double c) { s = -c; },
      [&](std::uint32_t i, double c) {
        cind.push_back(static_cast<int>(i));
        cval.push_back(c);
      },
      [&](std::uint32_t a, std::uint32_t b, double c) {
        qrow.push_back(static_cast<int>(a));
        qcol.push_back(static_cast<int>(b));
        qval.push_back(c);
      },
      [] { throw std::invalid_argument("constraint must be quadratic"); });
  // Both counts are checked here because the lambda below casts them to int unchecked.
  LibraryCount(cind.size(), "constraint terms");
  LibraryCount(qrow.size(), "constraint terms");
  std::string constrname;
  std::vector<int>& lind = cind;
  std::vector<double>& lval = cval;
  // Without quadratic terms the plain linear call is used, otherwise the quadratic one. The arrays
  // are left as they are, so the lambda can run twice for a condition that needs two constraints.
  const auto add = [&](char sense, double rhs) {
    if (qrow.empty())
      CheckGurobiCall(lib_->Call<Entry::GRBaddconstr>(get(), static_cast<int>(cind.size()), cind.data(), cval.data(),
                                                      static_cast<char>(sense), rhs, constrname.data()),
                      "GRBaddconstr(model_.get(), static_cast<int>(cind.size()), cind.data(), cval.data(), "
                      "static_cast<char>(sense), rhs, constrname.data())",
                      true);
    else
      CheckGurobiCall(
          lib_->Call<Entry::GRBaddqconstr>(get(), static_cast<int>(lind.size()), lind.data(), lval.data(),
                                           static_cast<int>(qrow.size()), qrow.data(), qcol.data(), qval.data(),
                                           static_cast<char>(sense), rhs, constrname.data()),
          "GRBaddqconstr(model_.get(), static_cast<int>(lind.size()), lind.data(), lval.data(), "
          "static_cast<int>(qrow.size()), qrow.data(), qcol.data(), qval.data(), static_cast<char>(sense), rhs, "
          "constrname.data())",
          true);
  };
  const double r = condition.right + s;
  // True for versions below 9.5: 9.1 splits, while 9.5 and 10.0 do not.
  const bool split_equality = version[0] < 9 || (version[0] == 9 && version[1] < 5);
  switch (condition.op) {
    case Op::EQ:
      // A quadratic equality becomes the pair "<= r" and ">= r", which together allow the same
      // points. Linear equalities go out whole in any version.
      if (!qrow.empty() && split_equality) {
        add('<', r);
        add('>', r);
      } else {
        add('=', r);
      }
      break;
    case Op::LE: add('<', r); break;
    case Op::GE: add('>', r); break;
    // The library has no strict senses, so the side is shifted by 1e-10 and sent as non-strict: x0
    // < 5 becomes x0 <= 5 - 1e-10.
    case Op::LT: add('<', r - 1e-10); break;
    case Op::GT: add('>', r + 1e-10); break;
    // A range takes two constraints, both corrected by the same constant: 2 <= x0 + 1 <= 5 has s =
    // -1 and gives x0 <= 4 and x0 >= 1.
    case Op::BW:
      add('<', condition.right + s);
      add('>', condition.leftmost + s);
      break;
  }
}

}  // namespace gurobi

namespace tessra {
namespace {

/// One more than the highest variable index in p (0 without variables).
std::uint32_t VariableBound(const Poly& p) {
  // For x0*x3 + x1 the result is 4, the number of columns needed so that index 3 exists.
  std::uint32_t bound = 0;
  if (const auto& form = p.SparseForm()) {
    const std::uint32_t sentinel = form->sentinel;
    // The sentinel is a marker and not an index; counting it would spoil the maximum.
    for (std::uint32_t row : form->rows)
      if (row != sentinel) bound = std::max(bound, row + 1);
    for (std::uint32_t column : form->columns)
      if (column != sentinel) bound = std::max(bound, column + 1);
    return bound;
  }
  for (const auto& [key, c] : p.TermMap())
    if (!key.empty()) bound = std::max(bound, key[key.size() - 1] + 1);  // keys ascend
  return bound;
}

// In this and the overloads below, an empty optional sends nothing, so the library's default stays
// in force. The type of the optional selects the setter.
void ApplyParameter(gurobi::Model& m, const char* name, const std::optional<bool>& v) {
  if (v) m.SetIntParam(name, *v ? 1 : 0);
}
void ApplyParameter(gurobi::Model& m, const char* name, const std::optional<std::int32_t>& v) {
  if (v) m.SetIntParam(name, *v);
}
void ApplyParameter(gurobi::Model& m, const char* name, const std::optional<double>& v) {
  if (v) m.SetDblParam(name, *v);
}
void ApplyParameter(gurobi::Model& m, const char* name, const std::optional<std::string>& v) {
  if (v) m.SetStrParam(name, *v);
}
void ApplyParameter(gurobi::Model& m, const char* name, const std::optional<std::filesystem::path>& v) {
  if (v) m.SetStrParam(name, v->string());
}
// The duration counts in seconds, fractions included: 2500 milliseconds arrive as 2.5.
void ApplyParameter(gurobi::Model& m, const char* name, const std::optional<std::chrono::duration<double>>& v) {
  if (v) m.SetDblParam(name, v->count());
}

}  // namespace

// These limits and the test in WithinGurobiDegrees state the same rule in two forms, so change
// them together.
AcceptableDegrees GurobiAcceptableDegrees() {
  const DegreeRow row{Degree::Quadratic, Degree::Zero, Degree::Quadratic, Degree::Quadratic};
  return AcceptableDegrees{row, row, row};
}

// Quadratic is the limit for three of the variable types; the second type must not occur at all.
bool WithinGurobiDegrees(const Poly& p) {
  const DegreeTable d = MaxDegreeByVariableType(p);
  return d[0] <= 2 && d[1] == 0 && d[2] <= 2 && d[3] <= 2;
}

// Acts on the model's own environment, so a model has to come from NewModel first.
void SetGurobiParameter(const GurobiClient& client, gurobi::Model& model) {
  const GurobiClientParameters::Values& v = client.parameters.values;
  // Sent even when unset, because the library prints to the console by default. It goes first so
  // that the parameter changes after it follow this setting.
  model.SetIntParam("LogToConsole", v.log_to_console.value_or(false) ? 1 : 0);
#define TESSRA_GUROBI_APPLY(name, lib, kind)                                  \
  if constexpr (std::string_view(#name) == "seed") {                         \
    if (v.seed) {                                                             \
      model.SetIntParam(lib, *v.seed);                                        \
    } else {                                                                  \
      thread_local std::random_device device;                                 \
      model.SetIntParam(lib, DrawGurobiSeed(device));                         \
    }                                                                         \
  } else if constexpr (std::string_view(#name) != "log_to_console") {        \
    ApplyParameter(model, lib, v.name);                                       \
  }
  // Expands to one block per entry of the parameter list. An unset seed is drawn at random, so
  // runs differ unless the client fixes one; the random device is per thread, so parallel jobs do
  // not share it. log_to_console is left out as it was sent above. This function is no template,
  // so the branches not taken must still compile for each parameter.
  TESSRA_GUROBI_PARAMETERS(TESSRA_GUROBI_APPLY)
#undef TESSRA_GUROBI_APPLY
}

// Constraints within the library's degrees are sent as real constraints, and the others join the
// objective as weighted penalties. With converted set, the degree checks on the objective and
// penalties are skipped, and a term above degree two is then refused by SetObjective.
void BuildGurobiModel(const GurobiClient& client, gurobi::Model& model, const Poly& objective,
                      const std::vector<std::shared_ptr<Constraint>>& constraints, bool converted) {
  if (!converted && !WithinGurobiDegrees(objective))
    throw std::invalid_argument("the degree of the objective polynomial is too high to solve");
  std::shared_ptr<VariableAllocator> allocator = CommonAllocator(objective, constraints);
  // The penalties join the objective before the variables are counted, so that variables a
  // penalty issued exist in the model.
  Poly goal(objective);
  // Borrowed pointers, valid because the caller's constraints outlive this call.
  std::vector<const Constraint*> sent;
  sent.reserve(constraints.size());
  for (const auto& c : constraints) {
    if (WithinGurobiDegrees(c->Condition().lhs)) {
      sent.push_back(c.get());
      continue;
    }
    const Poly& penalty = c->WeightedPenalty();
    if (!converted && !WithinGurobiDegrees(penalty))
      throw std::invalid_argument("the degree of the penalty polynomial is too high to solve");
    goal += penalty;
  }
  // Objective and constraints may bring no allocator, in which case one that came in with a
  // penalty is used.
  if (allocator == nullptr) allocator = goal.Allocator();
  std::uint32_t count = 0;
  if (allocator != nullptr) {
    if (converted) {
      // A converted problem gets a column for each variable of the allocator, used or not.
      count = static_cast<std::uint32_t>(allocator->VariableCount());
    } else {
      // Otherwise columns go up to the highest index in use: with x0 and x5 there are 6, including
      // the unused ones between, since an index must equal its column.
      count = VariableBound(goal);
      for (const Constraint* c : sent) count = std::max(count, VariableBound(c->Condition().lhs));
    }
  }

  // This object ends with the function; the model keeps the environment alive through its own
  // share.
  gurobi::Gurobi env(client.library_cache);
  env.InitEnv();
  // Built in a local: a failure frees the partial model (then its environment) on the way out.
  gurobi::Model built = env.NewModel();
  SetGurobiParameter(client, built);
  // Comes before constraints and objective, which refer to columns by number.
  if (allocator != nullptr) built.AddVariables(allocator, count);
  if (!sent.empty()) {
    // One version read per build.
    const std::array<int, 3> version = gurobi::LibraryVersion(*built.Library());
    for (const Constraint* c : sent) built.AddConstraint(*c, version);
  }
  // Takes goal and not objective, as the penalties are in goal alone.
  built.SetObjective(goal);
  // The caller's model is replaced only here, so a throw at an earlier step leaves it untouched.
  model = std::move(built);
}

}  // namespace tessra
