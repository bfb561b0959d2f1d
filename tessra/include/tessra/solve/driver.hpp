#pragma once
// The solve drivers' common parts and the serial driver behind the Python function solve: the
// converted client argument, the solve options, the per-kind operations table through which the
// drivers reach each kind's run loop, mapping the solutions back and assembling the Result.
//
// The drivers are templates over the result variant so that a test can run them over kinds of
// its own; the module uses ResultVariant and the table ClientKinds(), into which each client's
// unit registers its kind (RegisterClientKind) when its binding is set up.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/model/conversion.hpp"
#include "tessra/model/model.hpp"
#include "tessra/poly/conversion_enums.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/solve/graph_embedding.hpp"
#include "tessra/solve/make_solution.hpp"
#include "tessra/solve/result_variant.hpp"
#include "tessra/solve/run_loop.hpp"

namespace tessra {

/// The converted client argument: a non-owning pointer to the client object and its kind.
struct ClientVariant {
  const void* client = nullptr;
  std::uint8_t kind = 0;
};

/// The options of solve as the binding hands them over (names not yet resolved).
struct SolveOptions {
  bool dry_run = false;
  EnumOrNameValue<IntegerEncodingMethod> integer_encoding_method = IntegerEncodingMethod::Default;
  EnumOrNameValue<RealEncodingMethod> real_encoding_method = RealEncodingMethod::Random16;
  EnumOrNameValue<QuadratizationMethod> quadratization_method = QuadratizationMethod::Substitute;
  double substitution_multiplier = 1.0;
  EnumOrNameValue<EmbeddingMethod> embedding_method = EmbeddingMethod::Default;
  /// Seconds; empty counts as an option that holds nothing.
  std::optional<double> embedding_timeout = 10.0;
  double chain_strength = 1.0;
  std::int64_t num_solves = 1;
  bool filter_solution = true;
  bool sort_solution = true;
};

/// The resolved options of one job.
struct JobParameters {
  ConversionOptions conversion;
  GraphEmbeddingParameters embedding;
  bool dry_run = false;
  std::int64_t num_solves = 1;
  bool filter_solution = true;
  bool sort_solution = true;
};

/// One job after its conversion, ready for its kind's run loop.
struct PreparedJob {
  const Model* model = nullptr;  ///< the caller's model, which the solutions are mapped onto
  std::uint32_t num_variables = 0;
  Model intermediate;
  IntermediateMapping mapping;
  JobParameters params;
  SteadyTime start{};  ///< before the allocator check
};

template <class Variant>
class SolveTask;

/// What the drivers reach of one client kind.
template <class Variant>
struct ClientKindOps {
  bool available = false;
  bool runs_on_pool = true;
  AcceptableDegrees (*degrees)(const void* client) = nullptr;
  /// The serial driver's run loop, mapping back and result.
  Variant (*solve)(const void* client, PreparedJob&& job) = nullptr;
  /// The parallel driver's task: queued on the pool when `on_pool`, else deferred.
  std::unique_ptr<SolveTask<Variant>> (*start)(const void* client, PreparedJob&& job, const CancelFlag* cancel,
                                               bool on_pool) = nullptr;
};

template <class Variant>
using ClientKindTable = std::array<ClientKindOps<Variant>, Variant::kAlternatives>;

/// The module's table of the ten kinds; a kind's unit fills its entry.
ClientKindTable<ResultVariant>& ClientKinds();

/// The objective and every constraint over one allocator; its variable count (0 without one).
std::uint32_t CheckModelAllocator(const Model& model);
/// num_solves check ("num_solves must be greater than or equal to 0"), then the names in the
/// order embedding method, timeout, integer, real and quadratization method.
JobParameters ResolveSolveOptions(SolveOptions&& options);

// ---- shared by both drivers ----

/// Maps every value set of every kept solve back onto `model` (all solves' sets in one pass,
/// MakeSolutions), adding each solve its share of the mapping time by its number of sets, and
/// the whole to loop_time. One solution list per solve.
template <class Client>
SolutionLists MapSolutionsBack(SolveTaskOutput<Client>& out, const Model& model, std::uint32_t num_variables) {
  const auto& lists = out.model_conversion.ValuesListOf().PerSolveLists();
  const IntermediateMapping& mapping = *out.model_conversion.SharedMapping();
  const SteadyTime t_map = Now();
  std::vector<const Values*> sets;
  std::vector<double> times;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const std::vector<double>* solve_times = i < out.solution_times.size() ? &out.solution_times[i] : nullptr;
    for (std::size_t j = 0; j < lists[i]->size(); ++j) {
      sets.push_back(&(*lists[i])[j]);
      times.push_back(solve_times != nullptr && j < solve_times->size() ? (*solve_times)[j] : 0.0);
    }
  }
  std::vector<Solution> made = MakeSolutions(sets, times, mapping, model, num_variables);
  SolutionLists solutions;
  solutions.reserve(lists.size());
  auto next = std::make_move_iterator(made.begin());
  for (const auto& list : lists) {
    solutions.push_back(std::make_shared<SolutionList>(next, next + static_cast<std::ptrdiff_t>(list->size())));
    next += static_cast<std::ptrdiff_t>(list->size());
  }
  const double elapsed = MillisecondsSince(t_map);
  for (std::size_t i = 0; i < lists.size() && i < out.solve_durations.size(); ++i)
    out.solve_durations[i] += sets.empty() ? 0.0 : elapsed * static_cast<double>(lists[i]->size()) / sets.size();
  out.loop_time += elapsed;
  return solutions;
}

/// Fills solve_total_times from timing.total_time (set by the caller) and builds the Result.
template <class Client>
Result<Client> AssembleResult(SolveTaskOutput<Client>&& out, SolutionLists&& solutions, bool filter, bool sort) {
  Timing& timing = out.timing;
  timing.solve_total_times.clear();
  for (double d : out.solve_durations) timing.solve_total_times.push_back(d + (timing.total_time - out.loop_time));
  return Result<Client>(std::move(solutions), std::move(out.model_conversion), std::move(out.graph_conversion),
                        std::move(out.client_results), std::move(timing), filter, sort);
}

/// The run loop of the job's kind, dry or normal.
template <class Client>
SolveTaskOutput<Client> RunJobLoop(const Client& client, PreparedJob&& job, bool rethrow, const CancelFlag* cancel) {
  const auto n = static_cast<std::uint64_t>(job.params.num_solves);
  if (job.params.dry_run)
    return DryRunClientSolves(std::move(job.intermediate), std::move(job.mapping), client, n, job.params.embedding,
                              rethrow, cancel);
  return RunClientSolves(std::move(job.intermediate), std::move(job.mapping), client, n, job.params.embedding, rethrow,
                         cancel);
}

// ---- the serial driver ----

/// Steps 10 to 16 of the serial driver for one kind: the run loop (rethrowing a solve's runtime
/// error when there is one solve), the failure count, mapping back, timing and the Result.
template <class Client, class Variant, std::size_t I>
Variant SolveSerialJob(const void* client, PreparedJob&& job) {
  const Model& model = *job.model;
  const std::uint32_t num_variables = job.num_variables;
  const std::int64_t n = job.params.num_solves;
  const bool filter = job.params.filter_solution, sort = job.params.sort_solution;
  const SteadyTime start = job.start;
  SolveTaskOutput<Client> out = RunJobLoop(*static_cast<const Client*>(client), std::move(job), n == 1, nullptr);
  const auto kept = static_cast<std::int64_t>(out.model_conversion.ValuesListOf().NumSolves());
  if (n != 0 && kept == 0) throw std::runtime_error("all solves failed");
  if (n != kept) Log(LogLevel::Error, Format("{} cases out of {} solves failed", n - kept, n));
  SolutionLists solutions = MapSolutionsBack(out, model, num_variables);
  out.timing.total_time = MillisecondsSince(start);
  Variant v;
  v.template EmplaceResult<I>(AssembleResult(std::move(out), std::move(solutions), filter, sort));
  return v;
}

/// The serial driver: checks and resolves the options, checks the allocators, asks the kind for
/// its degrees, converts the model and runs the kind's solves on the calling thread.
template <class Variant>
Variant SolveWith(const ClientKindTable<Variant>& kinds, const Model& model, ClientVariant client,
                  SolveOptions&& options) {
  if (options.num_solves < 0) throw std::invalid_argument("num_solves must be greater than or equal to 0");
  if (client.kind >= kinds.size()) throw BadVariantAccess();
  const ClientKindOps<Variant>& ops = kinds[client.kind];
  if (!ops.available) throw std::runtime_error(Format("client kind {} is not available", client.kind));
  PreparedJob job;
  job.params = ResolveSolveOptions(std::move(options));
  job.model = &model;
  job.start = Now();
  job.num_variables = CheckModelAllocator(model);
  const AcceptableDegrees degrees = ops.degrees(client.client);
  std::tie(job.intermediate, job.mapping) = ConvertToIntermediateModel(model, degrees, job.params.conversion);
  return ops.solve(client.client, std::move(job));
}

/// tessra::Solve over the module's kinds.
ResultVariant Solve(const Model& model, ClientVariant client, SolveOptions options);

}  // namespace tessra
