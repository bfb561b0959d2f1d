#include "tessra/solve/make_solution.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "tessra/poly/evaluate.hpp"
#include "tessra/poly/term_map.hpp"
#include "tessra/runtime/thread_pool.hpp"
#include "tessra/solve/conversion_records.hpp"

namespace tessra {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t W = kEvaluationBlock;

// The input values of one set by the mapping; evaluate(expression, from) gives an expression's
// value. Pass-throughs are written first and expressions after them: a variable with an
// expression is not read as a pass-through (the mapping's own rule), so the expression's value
// is the one that stays. An intermediate variable without value stays NaN inside the
// expression, which then gives NaN.
template <class Evaluate>
void MapValuesBack(const std::vector<double>& from, const IntermediateMapping& mapping, std::uint32_t num_variables,
                   std::vector<double>& values, Evaluate&& evaluate) {
  values.assign(num_variables, kNaN);
  const auto& tables = mapping.tables;
  if (tables.PassesByPrefix()) {
    // The identity: a copy of the covered prefix.
    const std::size_t n = std::min<std::uint64_t>({tables.identity_prefix, num_variables, from.size()});
    std::copy_n(from.begin(), n, values.begin());
  } else {
    for (const auto& [v, w] : tables.remap)
      if (v < num_variables) values[v] = w < from.size() ? from[w] : kNaN;
  }
  for (const auto& [v, expression] : tables.expressions)
    if (v < num_variables) values[v] = evaluate(expression, from);
}

// The same without warnings; true where MakeSolution would warn.
bool MapValuesBackUnwarned(const std::vector<double>& from, const IntermediateMapping& mapping,
                           std::uint32_t num_variables, std::vector<double>& values) {
  bool would_warn = false;
  MapValuesBack(from, mapping, num_variables, values, [&](const Poly& expression, const std::vector<double>& x) {
    return EvaluatePolyUnwarned(expression, x, kNaN, would_warn);
  });
  return would_warn;
}

// What the blocks read of the model: its polynomials and the variables whose values they take.
struct ModelReader {
  const Model& model;
  std::shared_ptr<VariableAllocator> allocator;
  std::vector<IndexType> variables;  // every variable some polynomial may read, ascending
  std::uint64_t terms = 0;           // of the objective and of every left-hand side

  explicit ModelReader(const Model& m) : model(m), allocator(ModelAllocator(m)) {
    const auto count_terms = [&](const Poly& p) { terms += p.TermCount(); };
    count_terms(*model.objective);
    for (const auto& c : model.constraints) count_terms(c->Condition().lhs);
    const std::size_t n = allocator ? allocator->VariableCount() : 0;
    if (n <= terms) {
      // Listing the variables that occur costs a pass over the terms; all of them cost no more
      // per set than the terms do.
      variables.resize(n);
      for (std::size_t i = 0; i < n; ++i) variables[i] = static_cast<IndexType>(i);
      return;
    }
    std::vector<unsigned char> occurs(n, 0);
    const auto mark = [&](const Poly& p) { detail::ForEachVariableIndex(p, [&](IndexType i) { occurs[i] = 1; }); };
    mark(*model.objective);
    for (const auto& c : model.constraints) mark(c->Condition().lhs);
    for (std::size_t i = 0; i < n; ++i)
      if (occurs[i]) variables.push_back(static_cast<IndexType>(i));
  }
  std::size_t TableSize() const { return allocator ? allocator->VariableCount() * W : 0; }
};

// Sets [first, first + count) (count <= W) as one block: mapping back, the value table, one pass
// over the objective's terms and one over each left-hand side's until every set of the block
// has failed a constraint. Flags the sets for which MakeSolution would warn.
void SolveBlock(std::span<const Values* const> sets, std::span<const double> times, std::size_t first,
                std::size_t count, const IntermediateMapping& mapping, const ModelReader& reader,
                std::uint32_t num_variables, std::span<double> table, std::span<Solution> out,
                std::span<unsigned char> would_warn) {
  std::array<std::vector<double>, W> values;
  std::array<bool, W> warn{};
  for (std::size_t l = 0; l < count; ++l)
    warn[l] = MapValuesBackUnwarned(sets[first + l]->RawValues(), mapping, num_variables, values[l]);
  // The value rule of EvaluatePoly without a caller default: the type default where NaN.
  for (IndexType i : reader.variables) {
    const VariableRecord& record = reader.allocator->Record(i);
    const double substitute = detail::TypeDefaultValue(record);
    const bool substitute_admissible = VariableValueCheck(record, substitute);
    double* row = table.data() + std::size_t{i} * W;
    for (std::size_t l = 0; l < count; ++l) {
      const double x = i < values[l].size() ? values[l][i] : kNaN;
      if (std::isnan(x)) {
        row[l] = substitute;
        warn[l] = warn[l] || !substitute_admissible;
      } else {
        row[l] = x;
        warn[l] = warn[l] || !VariableValueCheck(record, x);
      }
    }
    // The lanes of a short last block are evaluated too, and ignored.
    std::fill(row + count, row + W, 0.0);
  }

  std::array<double, W> objective{};
  EvaluatePolyBlock(*reader.model.objective, table, objective);
  std::array<bool, W> feasible{};
  std::fill_n(feasible.begin(), count, true);
  std::array<double, W> h{};
  for (const auto& c : reader.model.constraints) {
    if (std::none_of(feasible.begin(), feasible.end(), [](bool f) { return f; })) break;
    const Conditional& condition = c->Condition();
    EvaluatePolyBlock(condition.lhs, table, h);
    for (std::size_t l = 0; l < count; ++l)
      if (feasible[l] && !condition.IsSatisfiedBy(h[l])) feasible[l] = false;
  }
  for (std::size_t l = 0; l < count; ++l) {
    Solution& s = out[first + l];
    s.objective = objective[l];
    s.feasible = feasible[l];
    s.time = times[first + l];
    s.values = Values(mapping.source_allocator, std::move(values[l]));
    would_warn[first + l] = warn[l];
  }
}

}  // namespace

Solution MakeSolution(const Values& intermediate, double time, const IntermediateMapping& mapping, const Model& model,
                      std::uint32_t num_variables) {
  std::vector<double> values;
  MapValuesBack(intermediate.RawValues(), mapping, num_variables, values,
                [](const Poly& expression, const std::vector<double>& x) { return EvaluatePoly(expression, x, kNaN); });

  Solution s;
  s.objective = EvaluatePoly(*model.objective, values, std::nullopt);
  s.feasible = true;
  for (const auto& c : model.constraints) {
    const Conditional& condition = c->Condition();
    if (!condition.IsSatisfiedBy(EvaluatePoly(condition.lhs, values, std::nullopt))) {
      s.feasible = false;
      break;
    }
  }
  s.time = time;
  s.values = Values(mapping.source_allocator, std::move(values));
  return s;
}

std::vector<Solution> MakeSolutions(std::span<const Values* const> sets, std::span<const double> times,
                                    const IntermediateMapping& mapping, const Model& model,
                                    std::uint32_t num_variables) {
  std::vector<Solution> out(sets.size());
  if (sets.empty()) return out;
  const ModelReader reader(model);
  std::uint64_t expression_terms = 0;
  for (const auto& [v, expression] : mapping.tables.expressions) expression_terms += expression.TermCount();
  const std::size_t blocks = (sets.size() + W - 1) / W;
  // A set costs about a cheap item per term and per variable: one piece carries enough sets for
  // the pool to pay.
  const std::uint64_t per_set = reader.terms + expression_terms + num_variables + 1;
  const std::size_t pieces = std::min(blocks, PoolPieces(per_set * sets.size(), kCheapItemsPerPiece * W));
  std::vector<unsigned char> would_warn(sets.size(), 0);
  ParallelFor(0, blocks, pieces, [&](std::size_t b, std::size_t e) {
    // A block writes every entry it reads; the heap keeps a thread's tables for its next call.
    detail::MiVector<double> table;
    table.resize(reader.TableSize());
    for (std::size_t k = b; k < e; ++k) {
      const std::size_t first = k * W;
      SolveBlock(sets, times, first, std::min(W, sets.size() - first), mapping, reader, num_variables, table, out,
                 would_warn);
    }
  });
  // The sets that draw warnings are made again one by one, in order, on the calling thread: the
  // same values, and the warnings of each as MakeSolution gives them.
  for (std::size_t k = 0; k < sets.size(); ++k)
    if (would_warn[k]) out[k] = MakeSolution(*sets[k], times[k], mapping, model, num_variables);
  return out;
}

}  // namespace tessra
