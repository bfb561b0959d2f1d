#pragma once
// The Gurobi client in the run loops of solve and parallel_solve (kind 7): each solve optimises
// the converted model as it is, and its result becomes rows of intermediate values (the best
// solution, then the pool) with one solution time per row.

#include "tessra/client/gurobi/client.hpp"
#include "tessra/model/model.hpp"
#include "tessra/solve/run_loop.hpp"

namespace tessra {

/// Rows and times of one Gurobi result over `width` intermediate variables.
DecodedSolve DecodeGurobiResult(const GurobiClientResult& record, std::size_t width);

template <>
struct ClientTraits<GurobiClient> {
  static constexpr ClientKind kKind = ClientKind::Gurobi;
  using Input = const Model*;

  static Input Prepare(const Model& intermediate, const GurobiClient&, const GraphEmbeddingParameters&) {
    return &intermediate;
  }
  static bool IsTrivial(Input, const Model& intermediate) { return IsTrivialModel(intermediate); }
  /// Response time: the client's own measurement; execution time: the library's run time.
  static ClientStep<GurobiClientResult> Step(const GurobiClient& client, Input model) {
    ClientStep<GurobiClientResult> step;
    step.record = client.Solve(*model->objective, model->constraints, true);
    step.response_time = step.record.elapsed_ms;
    step.execution_time = step.record.runtime * 1000.0;
    return step;
  }
  static void DryStep(const GurobiClient& client, Input model) {
    client.DryRunSolve(*model->objective, model->constraints, true);
  }
  static DecodedSolve Decode(GurobiClientResult& record, std::size_t width, Input) {
    return DecodeGurobiResult(record, width);
  }
  static AcceptableDegrees Degrees(const GurobiClient&) { return GurobiAcceptableDegrees(); }
};

}  // namespace tessra
