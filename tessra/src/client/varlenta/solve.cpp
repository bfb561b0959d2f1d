/*
 * Connects VarlentaClient to the generic solve frame. Step builds the request with the model
 * checks skipped, runs SolveImpl and copies the times out of the record. DryStep stops after
 * building and optionally dumping the request. Decoding pads the spins to the model's width and
 * pairs each row with a time stamp.
 */
#include "tessra/client/varlenta/solve.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "tessra/runtime/format.hpp"

namespace tessra {

ClientStep<VarlentaClientResult> ClientTraits<VarlentaClient>::Step(const VarlentaClient& client, Input model) {
  ClientStep<VarlentaClientResult> step;
  step.record = client.SolveImpl(client.BuildRequest(*model->objective, model->constraints, true));
  step.response_time = step.record.response_time;
  step.execution_time = step.record.execution_time.annealing_time;
  return step;
}

void ClientTraits<VarlentaClient>::DryStep(const VarlentaClient& client, Input model) {
  client.DumpRequest(*model->objective, model->constraints, true);
}

DecodedSolve ClientTraits<VarlentaClient>::Decode(VarlentaClientResult& record, std::size_t width, Input) {
  return DecodeVarlentaResult(record, width);
}

DecodedSolve DecodeVarlentaResult(const VarlentaClientResult& record, std::size_t width) {
  DecodedSolve out;
  const std::size_t rows = record.spins.size();
  out.rows.reserve(rows);
  for (const auto& spins : record.spins) {
    if (spins.size() > width)
      throw std::runtime_error(Format("the length of values array in response too large; expected length is <= {}, actual {}",
                                      width, spins.size()));
    std::vector<double> row;
    row.reserve(width);
    row.assign(spins.begin(), spins.end());
    // Missing trailing values become NaN: width 4 with spins {1, 0} gives {1, 0, NaN, NaN}.
    row.resize(width, std::numeric_limits<double>::quiet_NaN());
    out.rows.push_back(std::move(row));
  }
  // The reply's last stamps belong to its solutions; a row without one gets the frame's 0.0.
  const std::vector<double>& stamps = record.execution_time.time_stamps;
  const std::size_t m = std::min(rows, stamps.size());
  out.solution_times.reserve(rows);
  // Sorted replies take the stamps backwards, so the first row gets the latest. With stamps {10,
  // 20, 30} and two rows, sorted gives {30, 20}, otherwise {20, 30}.
  if (record.sorted)
    out.solution_times.assign(stamps.rbegin(), stamps.rbegin() + static_cast<std::ptrdiff_t>(m));
  else
    out.solution_times.assign(stamps.end() - static_cast<std::ptrdiff_t>(m), stamps.end());
  out.solution_times.resize(rows, 0.0);
  return out;
}

}  // namespace tessra
