/*
 * Runs a model on the Hitachi annealer by embedding it in the machine's lattice and voting the
 * returned spins back to the model's variables. Prepare builds the HitachiSolveInput that the
 * later steps share: the graph, the embedded polynomial with its chains, and the hardware width.
 * Step sends the embedded polynomial and Decode turns the reply into rows, using the same chains
 * and width. MakeGraphConversion moves the edges and chains out of the input, so it has to come
 * after all decoding.
 */
#include "tessra/client/hitachi/solve.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

#include "tessra/embedding/graph_generators.hpp"
#include "tessra/embedding/unembed.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

// Marks a variable for which there is no value, in hardware rows and in decoded rows alike.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// One hardware row's vote, appended to the decoded solve (the intermediate row fitted to width).
void AppendVote(std::vector<double>&& hardware, const Chains& chains, std::size_t width, DecodedSolve& out) {
  // The vote reads the hardware row, so it must be taken before the row is moved away at the end.
  UnembeddedSample vote = UnembedByMajorityVote(hardware, chains);
  // Cuts or pads to the width: a vote of 3 values at width 5 gains two NaN entries.
  vote.values.resize(width, kNan);
  out.rows.push_back(std::move(vote.values));
  out.chain_break_fractions.push_back(vote.chain_break_fraction);
  out.hardware_rows.push_back(std::move(hardware));
}

}  // namespace

// The limits lookup throws for an unsupported type before the cache is touched. Type 5, with side
// 384, gets the key "hitachi_solver_384".
PhysicalGraphView HitachiClient::GetGraph() const {
  const std::uint32_t side = HitachiLimits(MachineType()).side;
  // Keyed by the side: types 3 and 4 share one graph. Built once, under the cache's lock.
  return GlobalHardwareGraphCache().FindOrBuild(Format("hitachi_solver_{}", side),
                                                [side] { return MakeKingsGraph(side); });
}

HitachiSolveInput ClientTraits<HitachiClient>::Prepare(const Model& intermediate, const HitachiClient& client,
                                                       const GraphEmbeddingParameters& embedding) {
  const Poly unconstrained = intermediate.CalcUnconstrainedObjectivePoly();
  const auto n = static_cast<std::uint32_t>(detail::IntermediateAllocator(intermediate).second);
  HitachiSolveInput input;
  input.graph = client.GetGraph();
  input.embedded = EmbedModelOnGraph(unconstrained, n, input.graph, embedding);
  const auto& allocator = input.embedded.poly.Allocator();
  // Without an allocator the width is 0, and decoding then refuses any reply that lists a spin.
  input.hardware_width = allocator ? static_cast<std::uint32_t>(allocator->VariableCount()) : 0;
  return input;
}

ClientStep<HitachiClientResult> ClientTraits<HitachiClient>::Step(const HitachiClient& client, Input& input) {
  ClientStep<HitachiClientResult> step;
  // The checks of the objective are skipped here, so BuildRequest does not throw for an embedded
  // polynomial without variables.
  step.record = client.SolveImpl(client.BuildRequest(input.embedded.poly, true));
  step.response_time = step.record.response_time;
  // Nanoseconds to milliseconds: 2500000 becomes 2.5.
  step.execution_time = static_cast<double>(step.record.result.execution_time.count()) / 1e6;
  return step;
}

void ClientTraits<HitachiClient>::DryStep(const HitachiClient& client, Input& input) {
  client.DryRunSolve(input.embedded.poly, true);
}

DecodedSolve ClientTraits<HitachiClient>::Decode(HitachiClientResult& record, std::size_t width, const Input& input) {
  return DecodeHitachiResult(record, width, input);
}

void ClientTraits<HitachiClient>::DecodeTrivial(std::size_t width, const Input& input, DecodedSolve& decoded) {
  // The frame has entered the row and the time 0.0; the row becomes the vote of a row without values.
  decoded.rows.clear();
  AppendVote(std::vector<double>(input.hardware_width, kNan), input.embedded.chains, width, decoded);
}

// The edges and chains are moved, while the graph and the polynomial are copied and stay valid in
// the input.
GraphConversion ClientTraits<HitachiClient>::MakeGraphConversion(Input&& input, ValuesList::Lists hardware,
                                                                 FractionList::Lists fractions) {
  return GraphConversion(std::move(input.embedded.edges), std::make_shared<const PhysicalGraphView>(input.graph),
                         std::move(input.embedded.chains), input.embedded.poly, std::move(hardware),
                         std::move(fractions));
}

DecodedSolve DecodeHitachiResult(const HitachiClientResult& record, std::size_t width, const HitachiSolveInput& input) {
  const auto type = static_cast<std::int32_t>(record.type);
  if (type < 3 || type > 5) throw std::invalid_argument(Format("type {} is not supported.", type));
  const std::uint32_t side = HitachiLimits(record.type).side;
  const std::uint32_t v = input.hardware_width;
  // The reply has one execution time for the whole job, so every sample gets the same solution
  // time.
  const double time = static_cast<double>(record.result.execution_time.count()) / 1e6;
  DecodedSolve out;
  const std::size_t samples = record.result.spins.size();
  out.rows.reserve(samples);
  out.hardware_rows.reserve(samples);
  out.chain_break_fractions.reserve(samples);
  for (const auto& spins : record.result.spins) {
    if (spins.size() > v)
      throw std::runtime_error(Format(
          "the length of spin array in response too large; expected length is <= {}, actual {}", v, spins.size()));
    // Variables the reply does not mention stay NaN.
    std::vector<double> row(v, kNan);
    for (const HitachiSpin& s : spins) {
      // Each coordinate is checked by itself, because x = 512, y = 0 on side 512 would otherwise
      // pass for x = 0, y = 1.
      if (s.x >= side || s.y >= side)
        throw std::runtime_error(Format(
            "one of the spin exceeded client limit; expected spin is 0 <= x < {}, 0 <= y < {}, actual x: {} y: {}",
            side, side, s.x, s.y));
      // The inverse of the split in WriteHitachiModel: on side 512, x = 3 and y = 2 give 1027, and
      // 1027 was sent as 1027 % 512 = 3 and 1027 / 512 = 2. The largest index is 262143, so 32
      // bits suffice.
      const std::uint32_t index = s.y * side + s.x;
      // A cell can lie on the lattice and still be beyond the variables of the embedded model;
      // writing it would run past the row.
      if (index >= v)
        throw std::runtime_error(
            Format("converted index is out of range;expected range : 0<= index < {}, actual {}", v, index));
      row[index] = static_cast<double>(s.spin);
    }
    AppendVote(std::move(row), input.embedded.chains, width, out);
  }
  out.solution_times.assign(samples, time);
  return out;
}

}  // namespace tessra
