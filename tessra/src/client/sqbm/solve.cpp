/*
 * Runs a model through the SQBM client, and turns a reply record into solution rows of one fixed
 * width with a time for each solution. The real run and the dry run pass on the same objective and
 * constraints.
 */
#include "tessra/client/sqbm/solve.hpp"

#include <algorithm>
#include <limits>

namespace tessra {

ClientStep<ToshibaSQBM2ClientResult> ClientTraits<ToshibaSQBM2Client>::Step(const ToshibaSQBM2Client& client,
                                                                            Input model) {
  ClientStep<ToshibaSQBM2ClientResult> step;
  step.record = client.Solve(*model->objective, model->constraints, true);
  step.response_time = step.record.response_time;
  step.execution_time = step.record.time * 1000.0;
  return step;
}

void ClientTraits<ToshibaSQBM2Client>::DryStep(const ToshibaSQBM2Client& client, Input model) {
  client.DryRunSolve(*model->objective, model->constraints, true);
}

DecodedSolve DecodeToshibaSQBM2Result(const ToshibaSQBM2ClientResult& record, std::size_t width) {
  DecodedSolve out;
  const std::size_t solutions = 1 + record.others.size();
  out.solution_times.assign(solutions, record.time * 1000.0);
  // The times are filled before this return, so an empty record gives one time and no rows.
  if (record.result.empty() && record.others.empty()) return out;
  out.rows.reserve(solutions);
  const auto row = [&](const std::vector<double>& values) {
    // A short result keeps NaN in its tail: two values at width 4 give two numbers, then two NaN.
    std::vector<double> r(width, std::numeric_limits<double>::quiet_NaN());
    // Values beyond the intermediate variables are dropped.
    std::copy_n(values.begin(), std::min(values.size(), width), r.begin());
    out.rows.push_back(std::move(r));
  };
  row(record.result);
  for (const auto& s : record.others) row(s.result);
  return out;
}

}  // namespace tessra
