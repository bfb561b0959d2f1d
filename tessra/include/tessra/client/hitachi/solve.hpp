#pragma once
// The Hitachi client as client kind 8 of the run loop (solve and parallel_solve): once per run
// the unconstrained objective is embedded into the King's graph of the machine type; each solve
// sends the embedded polynomial (checks skipped) and each returned spin list becomes one
// hardware row, which a majority vote over the chains turns into one row of intermediate values.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tessra/client/hitachi/client.hpp"
#include "tessra/embedding/embedding.hpp"
#include "tessra/embedding/physical_graph.hpp"
#include "tessra/solve/run_loop.hpp"

namespace tessra {

/// What every solve of one run shares.
struct HitachiSolveInput {
  PhysicalGraphView graph;
  EmbeddedModel embedded;
  /// The variable count of the embedded polynomial's allocator (one hardware value each).
  std::uint32_t hardware_width = 0;
};

template <>
struct ClientTraits<HitachiClient> {
  static constexpr ClientKind kKind = ClientKind::Hitachi;
  static constexpr bool kEmbeds = true;
  using Input = HitachiSolveInput;

  /// The unconstrained objective, the allocator check, the King's graph (GetGraph) and the
  /// embedding; their failures end the run before any solve.
  static Input Prepare(const Model& intermediate, const HitachiClient& client,
                       const GraphEmbeddingParameters& embedding);
  /// The embedded polynomial holds no term with a variable.
  static bool IsTrivial(const Input& input, const Model&) { return IsTrivialPoly(input.embedded.poly); }
  /// BuildRequest of the embedded polynomial (checks skipped: its coefficient and lattice
  /// refusals end the run), then SolveImpl; the measured response time and the reply's
  /// execution time in milliseconds.
  static ClientStep<HitachiClientResult> Step(const HitachiClient& client, Input& input);
  /// DryRunSolve of the embedded polynomial, checks skipped.
  static void DryStep(const HitachiClient& client, Input& input);
  /// DecodeHitachiResult.
  static DecodedSolve Decode(HitachiClientResult& record, std::size_t width, const Input& input);
  static AcceptableDegrees Degrees(const HitachiClient&) { return HitachiClient::Degrees(); }

  static std::shared_ptr<VariableAllocator> HardwareAllocator(const Input& input) {
    return input.embedded.poly.Allocator();
  }
  /// A trivial solve: one hardware row without values, and its vote.
  static void DecodeTrivial(std::size_t width, const Input& input, DecodedSolve& decoded);
  static GraphConversion MakeGraphConversion(Input&& input, ValuesList::Lists hardware, FractionList::Lists fractions);
};

/// One hardware row per spin list (the hardware width, NaN where no spin is given; a later
/// spin of a cell replaces an earlier one), its vote over the chains (one intermediate row of
/// `width` values and the chain-break fraction) and the reply's execution time per solution.
/// Every check ends the whole run: std::invalid_argument "type {} is not supported." for a
/// recorded type outside 3 to 5; std::runtime_error "the length of spin array in response too
/// large; expected length is <= {}, actual {}", "one of the spin exceeded client limit; expected
/// spin is 0 <= x < {}, 0 <= y < {}, actual x: {} y: {}" and "converted index is out of
/// range;expected range : 0<= index < {}, actual {}". O(spins + chain nodes per row).
DecodedSolve DecodeHitachiResult(const HitachiClientResult& record, std::size_t width, const HitachiSolveInput& input);

}  // namespace tessra
