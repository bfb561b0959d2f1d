#include "tessra/solve/make_solution.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "tessra/poly/evaluate.hpp"

namespace tessra {

Solution MakeSolution(const Values& intermediate, double time, const IntermediateMapping& mapping, const Model& model,
                      std::uint32_t num_variables) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double>& from = intermediate.RawValues();
  std::vector<double> values(num_variables, kNaN);
  const auto& tables = mapping.tables;
  // An intermediate variable without value stays NaN inside the expression, which then gives NaN.
  for (const auto& [v, expression] : tables.expressions)
    if (v < num_variables) values[v] = EvaluatePoly(expression, from, kNaN);
  // A variable with an expression is not also read as a pass-through (the mapping's own rule).
  tables.ForEachPassThrough([&](IndexType v, IndexType w) {
    if (v < num_variables && tables.expressions.find(v) == tables.expressions.end())
      values[v] = w < from.size() ? from[w] : kNaN;
  });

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

}  // namespace tessra
