#pragma once
// ToshibaSQBM2Client as client kind 6 of the run loop (solve and parallel_solve, on the worker
// pool): the model is the solve input, each solve sends it with the checks skipped (conversion
// made it acceptable), and a reply becomes rows of intermediate values by position.

#include <cstddef>

#include "tessra/client/sqbm/client.hpp"
#include "tessra/solve/run_loop.hpp"

namespace tessra {

/// No solution at all (empty `result` and `others`): no row, one time. Otherwise the best
/// solution and then each of `others`, each row the first min(length, width) values by position
/// and NaN after them; every solution's time is `time` x 1000. O(values).
DecodedSolve DecodeToshibaSQBM2Result(const ToshibaSQBM2ClientResult& record, std::size_t width);

template <>
struct ClientTraits<ToshibaSQBM2Client> {
  static constexpr ClientKind kKind = ClientKind::ToshibaSQBM2;
  using Input = const Model*;

  static Input Prepare(const Model& intermediate, const ToshibaSQBM2Client&, const GraphEmbeddingParameters&) {
    return &intermediate;
  }
  static bool IsTrivial(Input, const Model& intermediate) { return IsTrivialModel(intermediate); }
  /// Solve with the checks skipped; the measured response time and `time` x 1000.
  static ClientStep<ToshibaSQBM2ClientResult> Step(const ToshibaSQBM2Client& client, Input model);
  /// DryRunSolve with the checks skipped.
  static void DryStep(const ToshibaSQBM2Client& client, Input model);
  static DecodedSolve Decode(ToshibaSQBM2ClientResult& record, std::size_t width, Input) {
    return DecodeToshibaSQBM2Result(record, width);
  }
  static AcceptableDegrees Degrees(const ToshibaSQBM2Client& client) { return client.Degrees(); }
};

}  // namespace tessra
