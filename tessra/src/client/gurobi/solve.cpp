// Decoding a Gurobi result in the run loop.
#include "tessra/client/gurobi/solve.hpp"

namespace tessra {
namespace {

/// When the run first had an incumbent as good as f: the first improvement at most f, else the
/// whole run time (also for a NaN f).
double SolutionTime(const GurobiClientResult& record, double f) {
  for (const GurobiTimeStamp& t : record.time_stamps)
    if (f >= t.objective) return t.elapsed_ms;
  return record.runtime * 1000.0;
}

}  // namespace

DecodedSolve DecodeGurobiResult(const GurobiClientResult& record, std::size_t width) {
  DecodedSolve out;
  if (!record.x) return out;
  const auto v = static_cast<std::uint32_t>(width);
  const std::size_t n = record.sol_count && *record.sol_count >= 2 ? static_cast<std::size_t>(*record.sol_count) : 1;
  out.rows.push_back(DecodeGurobiSolution(record, v, *record.x));
  out.solution_times.push_back(record.obj_val ? SolutionTime(record, *record.obj_val) : record.runtime * 1000.0);
  // Pool rows come from the pool solutions that exist; entry 0 is the best solution again.
  for (std::size_t k = 1; k < n && record.xn && k < record.xn->size(); ++k) {
    out.rows.push_back(DecodeGurobiSolution(record, v, (*record.xn)[k]));
    const bool has_objective = record.pool_obj_val && k < record.pool_obj_val->size();
    out.solution_times.push_back(has_objective ? SolutionTime(record, (*record.pool_obj_val)[k])
                                               : record.runtime * 1000.0);
  }
  return out;
}

}  // namespace tessra
