#pragma once
// The run loop: the num_solves solves of one job on one converted model with one client. One
// frame for every client kind; a kind supplies its ClientTraits (how the solve input is
// prepared, what the trivial-model test looks at, the client step of one solve, its dry twin,
// how one client record becomes rows of intermediate values and solution times, and the
// acceptable degrees). A kind's unit instantiates the frame for its client; the drivers reach
// the instances through the kind table (driver.hpp), so nothing here changes when a kind lands.
//
// A ClientTraits<Client> specialisation provides:
//   using Input = ...;  // what one solve is handed
//   static Input Prepare(const Model& intermediate, const Client&, const GraphEmbeddingParameters&);
//   static bool IsTrivial(const Input&, const Model& intermediate);
//   static ClientStep<ClientResultType<Client>> Step(const Client&, Input&);  // throws on failure
//   static void DryStep(const Client&, Input&);  // builds (and dumps) the request, sends nothing
//   static DecodedSolve Decode(ClientResultType<Client>&, std::size_t width, const Input&);
//   static AcceptableDegrees Degrees(const Client&);
// and, for a kind bound to a hardware graph, also
//   static constexpr bool kEmbeds = true;
//   static std::shared_ptr<VariableAllocator> HardwareAllocator(const Input&);
//   static void DecodeTrivial(std::size_t width, const Input&, DecodedSolve&);  // hardware part
//   static GraphConversion MakeGraphConversion(Input&&, ValuesList::Lists, FractionList::Lists);

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tessra/client/common/cancel.hpp"
#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/model/model.hpp"
#include "tessra/poly/conversion_mapping.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/solve/client_kind.hpp"
#include "tessra/solve/conversion_records.hpp"
#include "tessra/solve/graph_embedding.hpp"
#include "tessra/solve/timing.hpp"

namespace tessra {

template <class Client>
struct ClientTraits;

/// What one client step gives: the record and the two durations of the solve (milliseconds).
template <class Record>
struct ClientStep {
  Record record;
  double response_time = 0.0;
  double execution_time = 0.0;
};

/// One decoded solve: rows of intermediate values (NaN: no value) and one time per solution;
/// graph kinds add the hardware rows and the chain-break fraction of each solution.
struct DecodedSolve {
  std::vector<std::vector<double>> rows;
  std::vector<double> solution_times;
  std::vector<std::vector<double>> hardware_rows;
  std::vector<double> chain_break_fractions;
};

/// What a run loop returns for one job; every per-solve field has one entry per kept solve.
template <class Client>
struct SolveTaskOutput {
  ModelConversion model_conversion;
  std::optional<GraphConversion> graph_conversion;
  std::vector<std::shared_ptr<ClientResultType<Client>>> client_results;
  /// total_time 0 and solve_total_times empty: the drivers fill them.
  Timing timing;
  double elapsed = 0.0;    ///< the whole run loop
  double loop_time = 0.0;  ///< the solve loop plus the decode loop
  std::vector<double> solve_durations;
  std::vector<std::vector<double>> solution_times;
};

/// A flag the parallel driver raises so that running jobs stop before their next solve.
using CancelFlag = std::atomic<bool>;

/// The warning logged (not raised) once per solve of a trivial model.
inline constexpr const char* kTrivialModelMessage =
    "The given model is trivial and cannot be handled by the solver. All of the solutions will be the default value "
    "and client_result will be None.";

/// The objective has no term with a variable, and every constraint has a range estimate within
/// which its condition always holds (only == has a tolerance).
bool IsTrivialModel(const Model& model);
/// The same test on an objective and a constraint list (a client's request builder).
bool IsTrivialModel(const Poly& objective, std::span<const std::shared_ptr<Constraint>> constraints);
/// No term with a variable.
bool IsTrivialPoly(const Poly& p);

/// Logs "solve {}: RuntimeError: {}" at level error.
void LogSolveRuntimeError(std::uint64_t solve, const char* what);

namespace detail {
/// Installed by the binding layer: whether a std::runtime_error is one of the binding library's
/// own (a failed cast, a Python exception raised as a C++ type). Those end the run instead of
/// skipping the solve.
extern bool (*IsBindingError)(const std::exception&) noexcept;

template <class Traits>
constexpr bool Embeds() {
  if constexpr (requires { Traits::kEmbeds; })
    return Traits::kEmbeds;
  else
    return false;
}

/// Builds the conversion records of a finished run (the embedding too for a graph kind) and
/// measures the whole run.
template <class Traits, class Output, class Input>
void FinishRun(Output& out, Model&& model, IntermediateMapping&& mapping, Input&& input, ValuesList::Lists&& values,
               ValuesList::Lists&& hardware, FractionList::Lists&& fractions, SteadyTime t0) {
  out.model_conversion = ModelConversion(std::move(model), std::move(mapping), std::move(values));
  if constexpr (Embeds<Traits>())
    out.graph_conversion = Traits::MakeGraphConversion(std::move(input), std::move(hardware), std::move(fractions));
  out.elapsed = MillisecondsSince(t0);
}

/// The reference allocator of step 8 and its variable count.
std::pair<std::shared_ptr<VariableAllocator>, std::size_t> IntermediateAllocator(const Model& model);
}  // namespace detail

/// The normal run: solves, then decoding, then the conversion records. A std::runtime_error of
/// a client step is rethrown with `rethrow`, else logged and that solve skipped; every other
/// exception (KeyboardInterrupt first of all) ends the run.
template <class Client>
SolveTaskOutput<Client> RunClientSolves(Model&& intermediate_model, IntermediateMapping&& mapping, const Client& client,
                                        std::uint64_t num_solves, const GraphEmbeddingParameters& embedding,
                                        bool rethrow, const CancelFlag* cancel = nullptr) {
  using Traits = ClientTraits<Client>;
  using Record = ClientResultType<Client>;
  constexpr bool kEmbeds = detail::Embeds<Traits>();
  // The client's blocking calls end as soon as the parallel driver raises the flag.
  const ScopedRunCancelFlag cancel_scope(cancel);
  const SteadyTime t0 = Now();
  auto input = Traits::Prepare(intermediate_model, client, embedding);
  const bool trivial = Traits::IsTrivial(input, intermediate_model);

  SolveTaskOutput<Client> out;
  // A huge num_solves must not reserve memory for solves that may never run.
  const auto reserved = static_cast<std::size_t>(std::min<std::uint64_t>(num_solves, 4096));
  out.timing.response_times.reserve(reserved);
  out.timing.execution_times.reserve(reserved);
  out.timing.solve_total_times.reserve(reserved);
  out.client_results.reserve(reserved);
  out.solve_durations.reserve(reserved);

  const SteadyTime t_loop = Now();
  for (std::uint64_t i = 0; i < num_solves; ++i) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) break;
    const SteadyTime t_i = Now();
    if (trivial) {
      Log(LogLevel::Warning, kTrivialModelMessage);
      out.client_results.push_back(nullptr);
      out.timing.response_times.push_back(0.0);
      out.timing.execution_times.push_back(0.0);
    } else {
      try {
        ClientStep<Record> step = Traits::Step(client, input);
        auto record = std::make_shared<Record>(std::move(step.record));
        out.timing.response_times.push_back(step.response_time);
        out.timing.execution_times.push_back(step.execution_time);
        out.client_results.push_back(std::move(record));
      } catch (const KeyboardInterrupt&) {
        throw;
      } catch (const TrivialModelError&) {
        throw;  // a refused request, not a failed solve
      } catch (const std::runtime_error& e) {
        // Nothing of this solve was pushed: the step threw before any list changed.
        if (rethrow || detail::IsBindingError(e)) throw;
        LogSolveRuntimeError(i, e.what());
        continue;
      }
    }
    out.solve_durations.push_back(MillisecondsSince(t_i));
  }
  out.loop_time = MillisecondsSince(t_loop);

  const auto [allocator, width] = detail::IntermediateAllocator(intermediate_model);
  const std::size_t kept = out.client_results.size();
  ValuesList::Lists values_lists;
  values_lists.reserve(kept);
  out.solution_times.reserve(kept);
  [[maybe_unused]] ValuesList::Lists hardware_lists;
  [[maybe_unused]] FractionList::Lists fraction_lists;
  const SteadyTime t_dec = Now();
  for (std::size_t p = 0; p < kept; ++p) {
    const SteadyTime t_p = Now();
    DecodedSolve decoded;
    if (out.client_results[p] == nullptr) {
      decoded.rows.emplace_back(width, std::numeric_limits<double>::quiet_NaN());
      decoded.solution_times.push_back(0.0);
      if constexpr (kEmbeds) Traits::DecodeTrivial(width, input, decoded);
    } else {
      decoded = Traits::Decode(*out.client_results[p], width, input);
    }
    auto list = std::make_shared<std::vector<Values>>();
    list->reserve(decoded.rows.size());
    for (auto& row : decoded.rows) list->emplace_back(allocator, std::move(row));
    values_lists.push_back(std::move(list));
    out.solution_times.push_back(std::move(decoded.solution_times));
    if constexpr (kEmbeds) {
      auto hardware = std::make_shared<std::vector<Values>>();
      hardware->reserve(decoded.hardware_rows.size());
      for (auto& row : decoded.hardware_rows) hardware->emplace_back(Traits::HardwareAllocator(input), std::move(row));
      hardware_lists.push_back(std::move(hardware));
      fraction_lists.push_back(std::make_shared<std::vector<double>>(std::move(decoded.chain_break_fractions)));
    }
    out.solve_durations[p] += MillisecondsSince(t_p);
  }
  out.loop_time += MillisecondsSince(t_dec);

  detail::FinishRun<Traits>(out, std::move(intermediate_model), std::move(mapping), std::move(input),
                            std::move(values_lists), std::move(hardware_lists), std::move(fraction_lists), t0);
  return out;
}

/// The dry run: prepares as the normal run does, runs the dry step once per solve (or logs the
/// trivial-model text) and answers every solve with an empty list of value sets, a null record
/// and zero times. Nothing is guarded.
template <class Client>
SolveTaskOutput<Client> DryRunClientSolves(Model&& intermediate_model, IntermediateMapping&& mapping,
                                           const Client& client, std::uint64_t num_solves,
                                           const GraphEmbeddingParameters& embedding, bool /*rethrow*/,
                                           const CancelFlag* cancel = nullptr) {
  using Traits = ClientTraits<Client>;
  constexpr bool kEmbeds = detail::Embeds<Traits>();
  const ScopedRunCancelFlag cancel_scope(cancel);
  const SteadyTime t0 = Now();
  auto input = Traits::Prepare(intermediate_model, client, embedding);
  const bool trivial = Traits::IsTrivial(input, intermediate_model);
  std::uint64_t done = 0;
  for (; done < num_solves; ++done) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) break;
    if (trivial)
      Log(LogLevel::Warning, kTrivialModelMessage);
    else
      Traits::DryStep(client, input);
  }

  SolveTaskOutput<Client> out;
  ValuesList::Lists values_lists;
  [[maybe_unused]] ValuesList::Lists hardware_lists;
  [[maybe_unused]] FractionList::Lists fraction_lists;
  if (done > 0) {
    out.client_results.assign(done, nullptr);
    out.timing.response_times.assign(done, 0.0);
    out.timing.execution_times.assign(done, 0.0);
    out.solve_durations.assign(done, 0.0);
    out.solution_times.assign(done, {});
    // Every solve shares one empty list.
    values_lists.assign(done, std::make_shared<std::vector<Values>>());
    if constexpr (kEmbeds) {
      hardware_lists.assign(done, std::make_shared<std::vector<Values>>());
      fraction_lists.assign(done, std::make_shared<std::vector<double>>());
    }
  }
  detail::FinishRun<Traits>(out, std::move(intermediate_model), std::move(mapping), std::move(input),
                            std::move(values_lists), std::move(hardware_lists), std::move(fraction_lists), t0);
  return out;
}

}  // namespace tessra
