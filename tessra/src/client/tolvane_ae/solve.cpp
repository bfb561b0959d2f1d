/*
 * Connects TolvaneAEClient to the generic solve frame. Step builds the request text from the
 * model, hands it to SendRequest and copies both times out of the returned record. Decode then
 * turns that record into equally wide rows, with one time stamp per row at the same index.
 */
#include "tessra/client/tolvane_ae/solve.hpp"

#include <limits>
#include <stdexcept>

#include "tessra/runtime/format.hpp"

namespace tessra {

ClientStep<TolvaneAEClientResult> ClientTraits<TolvaneAEClient>::Step(const TolvaneAEClient& client, Input model) {
  const ClientEndpointSettings& s = client.settings;
  const JsonText body = client.BuildRequest(s.solver, s.objective_format, *model->objective, model->constraints, true);
  ClientStep<TolvaneAEClientResult> step{client.SendRequest(body)};
  step.response_time = step.record.response_time;
  step.execution_time = step.record.execution_time_ms;
  return step;
}

void ClientTraits<TolvaneAEClient>::DryStep(const TolvaneAEClient& client, Input model) {
  client.DryRunRequest(*model->objective, model->constraints, true);
}

DecodedSolve ClientTraits<TolvaneAEClient>::Decode(TolvaneAEClientResult& record, std::size_t width, Input) {
  DecodedSolve decoded;
  decoded.rows.reserve(record.solutions.size());
  decoded.solution_times.reserve(record.solutions.size());
  for (const TolvaneAEClientResultSolution& s : record.solutions) {
    if (s.values.size() > width)
      throw std::runtime_error(Format("the length of values array in response too large; expected length is <= {}, "
                                      "actual {}",
                                      width, s.values.size()));
    // The row starts at full width as NaN, so a shorter reply leaves a marked tail: width 4 with
    // values {1, 0} gives {1, 0, NaN, NaN}.
    std::vector<double>& row = decoded.rows.emplace_back(width, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t j = 0; j < s.values.size(); ++j) row[j] = s.values[j];
    decoded.solution_times.push_back(s.time_stamp_ms);
  }
  return decoded;
}

}  // namespace tessra
