#pragma once
// The annealing-engine client as client kind 0 of the run loop (solve and parallel_solve): the
// model is the solve input, each solve builds the request with the checks skipped (conversion
// has made the model acceptable) and sends it; each engine solution becomes one row of
// intermediate values by position.

#include <cstddef>

#include "tessra/client/tolvane_ae/client.hpp"
#include "tessra/solve/run_loop.hpp"

namespace tessra {

template <>
struct ClientTraits<TolvaneAEClient> {
  static constexpr ClientKind kKind = ClientKind::TolvaneAE;
  using Input = const Model*;

  static Input Prepare(const Model& intermediate, const TolvaneAEClient&, const GraphEmbeddingParameters&) {
    return &intermediate;
  }
  static bool IsTrivial(Input, const Model& intermediate) { return IsTrivialModel(intermediate); }
  /// BuildRequest (checks skipped), then SendRequest; the measured response time and the
  /// reply's execution_time_ms.
  static ClientStep<TolvaneAEClientResult> Step(const TolvaneAEClient& client, Input model);
  /// DryRunRequest with the checks skipped.
  static void DryStep(const TolvaneAEClient& client, Input model);
  /// One row of `width` values per solution (NaN beyond its values); a longer values array
  /// throws std::runtime_error "the length of values array in response too large; expected
  /// length is <= {}, actual {}". Times: each solution's time_stamp_ms. O(values).
  static DecodedSolve Decode(TolvaneAEClientResult& record, std::size_t width, Input);
  static AcceptableDegrees Degrees(const TolvaneAEClient& client) { return client.GetAcceptableDegrees(); }
};

}  // namespace tessra
