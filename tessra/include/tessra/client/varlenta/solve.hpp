#pragma once
// The legacy engine client as client kind 1 of the run loop (solve and parallel_solve): the
// model is the solve input, each solve builds the request with the checks skipped (conversion
// has made the model acceptable) and sends it; each spin row becomes one row of intermediate
// values by position.

#include <cstddef>

#include "tessra/client/varlenta/client.hpp"
#include "tessra/solve/run_loop.hpp"

namespace tessra {

template <>
struct ClientTraits<VarlentaClient> {
  static constexpr ClientKind kKind = ClientKind::Varlenta;
  using Input = const Model*;

  static Input Prepare(const Model& intermediate, const VarlentaClient&, const GraphEmbeddingParameters&) {
    return &intermediate;
  }
  static bool IsTrivial(Input, const Model& intermediate) { return IsTrivialModel(intermediate); }
  /// BuildRequest (checks skipped), then SolveImpl; the measured response time and the reply's
  /// annealing_time.
  static ClientStep<VarlentaClientResult> Step(const VarlentaClient& client, Input model);
  /// DumpRequest with the checks skipped.
  static void DryStep(const VarlentaClient& client, Input model);
  /// Decodes one reply: DecodeVarlentaResult.
  static DecodedSolve Decode(VarlentaClientResult& record, std::size_t width, Input);
  static AcceptableDegrees Degrees(const VarlentaClient&) { return VarlentaClient::Degrees(); }
};

/// One row of `width` values per spin row (NaN beyond its entries); a longer row throws
/// std::runtime_error "the length of values array in response too large; expected length is
/// <= {}, actual {}". Exactly one time per row: the last min(rows, stamps) time stamps (the last
/// first when the reply is sorted), then 0.0 for rows left without one. O(spins).
DecodedSolve DecodeVarlentaResult(const VarlentaClientResult& record, std::size_t width);

}  // namespace tessra
