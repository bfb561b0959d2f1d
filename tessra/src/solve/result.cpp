/*
 * Ties the solutions of a result to the conversion records and timings of the same solves. The
 * value lists and chain break fractions follow the solution view, so a change of its order or
 * filter must end in MatchValueLists.
 */
#include "tessra/solve/result.hpp"

namespace tessra {

ResultCore::ResultCore(SolutionLists solution_lists, ModelConversion model_conversion,
                       std::optional<GraphConversion> graph_conversion, Timing timing, bool filter, bool sort,
                       std::size_t client_result_count)
    : solutions(std::move(solution_lists), filter, sort),
      model_conversion(std::move(model_conversion)),
      graph_conversion(std::move(graph_conversion)),
      timing(std::move(timing)) {
  MatchValueLists();
  const std::size_t s = solutions.NumSolves();
  if (client_result_count != s) throw std::runtime_error("solutions and client_result size mismatch");
  // The parameter timing hides the member and has already been moved from, so the member must be
  // named through this.
  if (this->timing.response_times.size() != s || this->timing.solve_total_times.size() != s ||
      this->timing.execution_times.size() != s)
    throw std::runtime_error("solutions and timing size mismatch");
}

ResultCore::ResultCore(const ResultCore& source, std::size_t i, int) {
  if (i >= source.NumSolves() || i >= source.timing.solve_total_times.size())
    throw std::out_of_range("Index out of range");
  // The part's total time is that solve's own total, and its timing lists have one entry each. The
  // at calls also throw out_of_range if either of the other two lists is shorter.
  timing.total_time = source.timing.solve_total_times[i];
  timing.response_times = {source.timing.response_times.at(i)};
  timing.execution_times = {source.timing.execution_times.at(i)};
  timing.solve_total_times = {source.timing.solve_total_times[i]};
  if (source.graph_conversion) graph_conversion = source.graph_conversion->Split(i);
  model_conversion = source.model_conversion.Split(i);
  solutions = source.solutions.Split(i);
  // Runs last, because it matches the split lists to solutions, which must be in place.
  MatchValueLists();
}

void ResultCore::MatchValueLists() {
  model_conversion.ValuesListOf().MatchSolutions(solutions);
  if (graph_conversion) {
    graph_conversion->ValuesListOf().MatchSolutions(solutions);
    graph_conversion->ChainBreakFractions().MatchSolutions(solutions);
  }
}

void ResultCore::Sort() {
  solutions.Sort();
  MatchValueLists();
}

void ResultCore::SetFilter(bool filter) {
  solutions.SetFilter(filter);
  MatchValueLists();
}

}  // namespace tessra
