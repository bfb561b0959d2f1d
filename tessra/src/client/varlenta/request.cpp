// The legacy engine's request: parameters, constraints, and the objective as a list of terms
// or as an upper-triangular matrix, written straight from the polynomials' storage.

#include <algorithm>
#include <stdexcept>

#include "tessra/client/common/data_file.hpp"
#include "tessra/client/varlenta/client.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/model/model.hpp"
#include "tessra/solve/run_loop.hpp"

namespace tessra {

namespace {

constexpr const char* kTrivialMessage =
    "No variable appears in the objective function or in the constraints. Give VarlentaClient a model that has a "
    "variable with a coefficient that is not 0";

// The engine takes binary variables only, in terms of degree two at most.
bool WithinEngineDegrees(const Poly& p) {
  const DegreeTable t = MaxDegreeByVariableType(p);
  return t[static_cast<std::size_t>(VariableType::Binary)] <= 2 && t[static_cast<std::size_t>(VariableType::Ising)] == 0 &&
         t[static_cast<std::size_t>(VariableType::Integer)] == 0 && t[static_cast<std::size_t>(VariableType::Real)] == 0;
}

void CheckModel(const Poly& objective, const ConstraintList& constraints) {
  if (IsTrivialModel(objective, constraints)) throw TrivialModelError(kTrivialMessage);
  if (!WithinEngineDegrees(objective))
    throw std::invalid_argument(
        "the degree of the objective polynomial is too high to solve. The binary quadratic polynomial or binary "
        "matrix is required.");
  CommonAllocator(objective, constraints);
}

// One term: its indices as stored, then the coefficient.
void WriteTerm(JsonWriter& w, const IndexType* indices, std::uint32_t count, double c) {
  w.BeginArray();
  for (std::uint32_t k = 0; k < count; ++k) w.Uint(indices[k]);
  w.Real(c);
  w.EndArray();
}

// The terms of p in its storage order; a compressed form is walked row by row (quadratic rows,
// then the sentinel row of linear terms ending with the constant).
void WriteTerms(JsonWriter& w, const Poly& p) {
  w.BeginArray();
  if (p.IsSparse()) {
    const detail::QuadCsr& form = *p.SparseForm();
    const IndexType s = form.sentinel;
    for (std::size_t r = 0; r < form.RowCount(); ++r) {
      const IndexType row = form.rows[r];
      const std::uint64_t end = form.offsets[r + 1];
      for (std::uint64_t k = form.offsets[r]; k < end; ++k) {
        const IndexType column = form.columns[k];
        w.BeginArray();
        if (row != s) w.Uint(row);
        if (column != s) w.Uint(column);
        w.Real(form.coefficients[k]);
        w.EndArray();
      }
    }
  } else {
    for (const auto& [key, c] : p.TermMap()) WriteTerm(w, key.data(), key.size(), c);
  }
  w.EndArray();
}

void NoteLargestIndex(std::uint64_t& m, const Poly& p) {
  if (const auto top = MaxVariableIndex(p)) m = std::max<std::uint64_t>(m, *top);
}

// One constraint entry: the penalty, the weight and the condition.
void WriteConstraintEntry(JsonWriter& w, const Poly& penalty, double weight, const Poly& left, std::string_view op,
                          double right) {
  w.BeginObject();
  w.Key("penalty");
  WriteTerms(w, penalty);
  w.Member("multiplier", weight);
  w.BeginObject("condition");
  w.Key("left");
  WriteTerms(w, left);
  w.Member("op", op);
  w.Member("right", right);
  w.EndObject();
  w.EndObject();
}

// "constraints": the constraints the engine takes; the others' weighted penalties are summed
// into `folded`. Returns the largest variable index met (0 when none).
std::uint64_t WriteConstraints(JsonWriter& w, const ConstraintList& constraints, bool skip_checks, Poly& folded) {
  using Op = Conditional::Operator;
  std::uint64_t m = 0;
  w.BeginArray("constraints");
  for (const auto& c : constraints) {
    const Conditional& k = c->Condition();
    const Poly& penalty = *c->Penalty();
    // A range constraint goes as two entries, each carrying half of the penalty.
    Poly halved;
    if (k.op == Op::BW) halved = penalty / 2.0;
    const Poly& sent_penalty = k.op == Op::BW ? halved : penalty;
    if (!skip_checks && !WithinEngineDegrees(sent_penalty))
      throw std::invalid_argument("the degree of the penalty polynomial is too high to solve");
    NoteLargestIndex(m, sent_penalty);
    if (!WithinEngineDegrees(k.lhs)) {
      folded += c->WeightedPenalty();
      continue;
    }
    NoteLargestIndex(m, k.lhs);
    const double weight = c->Weight();
    if (k.op == Op::BW) {
      WriteConstraintEntry(w, sent_penalty, weight, k.lhs, "GE", k.leftmost);
      WriteConstraintEntry(w, sent_penalty, weight, k.lhs, "LE", k.right);
    } else {
      WriteConstraintEntry(w, sent_penalty, weight, k.lhs, OperatorName(k.op), k.right);
    }
  }
  w.EndArray();
  return m;
}

// "polynomial", or "matrix" and "constant": with at least `min_size` rows when dense.
void WriteObjective(JsonWriter& w, const Poly& q, std::uint64_t min_size, ObjectiveFormat format) {
  DenseFormatSupport support;
  support.num_variables = min_size;
  support.dense_preferred = PrefersDenseFormat(q, min_size);
  if (!ChooseObjectiveFormat(format, q, support)) {
    w.Key("polynomial");
    WriteTerms(w, q);
    return;
  }
  DenseUpperTriangle dense = DenseUpperTriangle::Zeros(DenseDimension(q, min_size));
  ToDenseUpperTriangle(q, dense);
  const std::uint64_t n = dense.size;
  w.BeginArray("matrix");
  for (std::uint64_t i = 0; i < n; ++i) {
    const double* row = dense.values.data() + dense.Index(i, i);
    w.RealArray(std::span<const double>(row, static_cast<std::size_t>(n - i)));
  }
  w.EndArray();
  w.Member("constant", dense.constant);
}

}  // namespace

JsonText VarlentaClient::BuildRequest(const Poly& objective, const ConstraintList& constraints, bool skip_checks) const {
  if (!skip_checks) CheckModel(objective, constraints);
  // Up to 32 characters per quadratic term (two indices and a shortest-form real).
  JsonWriter w(256 + 32 * objective.TermCount());
  w.BeginObject();
  WriteVarlentaParameters(w, parameters);
  const ObjectiveFormat format = GetValidatedProperty(objective_format);
  if (constraints.empty()) {
    WriteObjective(w, objective, 0, format);
  } else {
    Poly folded;
    const std::uint64_t m = WriteConstraints(w, constraints, skip_checks, folded);
    if (folded.empty()) {
      WriteObjective(w, objective, m + 1, format);
    } else {
      folded += objective;
      WriteObjective(w, folded, m + 1, format);
    }
  }
  w.EndObject();
  return w.Finish();
}

JsonText VarlentaClient::DumpRequest(const Poly& objective, const ConstraintList& constraints, bool skip_checks) const {
  JsonText text = BuildRequest(objective, constraints, skip_checks);
  if (const auto& path = GetValidatedProperty(write_request_data); IsDataFileSet(path)) WriteJsonDataFile(*path, text);
  return text;
}

}  // namespace tessra
