#pragma once
// One embedding road for `embed` and the graph-bound clients: a polynomial's logical edges, the
// chains found by the chosen method (EmbeddingMethod), and the embedded polynomial.
//
// A client's run loop (ClientTraits<Client>::Prepare) does, once per run:
//   const PhysicalGraphView graph = ...;  // from KnownHardwareGraphs() or GlobalHardwareGraphCache()
//   EmbeddedModel e = EmbedModelOnGraph(unconstrained_objective, variable_count, graph, embedding);
// sends e.poly (variables = node numbers of the graph), maps each returned hardware row back with
// UnembedByMajorityVote(row, e.chains), and records
//   GraphConversion(std::move(e.edges), std::make_shared<const PhysicalGraphView>(graph),
//                   std::move(e.chains), e.poly, hardware_lists, fraction_lists).

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "tessra/embedding/physical_graph.hpp"
#include "tessra/embedding/unembed.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/runtime/thread_pool.hpp"
#include "tessra/solve/conversion_records.hpp"
#include "tessra/solve/graph_embedding.hpp"

namespace tessra {

/// The embedding options: method, time-out in seconds, chain strength factor.
using EmbeddingOptions = GraphEmbeddingParameters;

/// The method named by `text` (ASCII case ignored, whole text), or none.
inline std::optional<EmbeddingMethod> ParseEmbeddingMethodName(std::string_view text) {
  return ParseEnumName<EmbeddingMethod>(text);
}

/// No clique embedding exists for the request ("clique embedding failed: ...").
class CliqueEmbeddingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
/// The minor search found nothing ("minor embedding failed: ...").
class MinorEmbeddingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One pair per non-constant term in term order: (i, j) for a quadratic term, (i, i) for a
/// linear one or a squared variable. std::invalid_argument "high-order polynomial cannot be
/// converted to graph edges" for a term of three or more indices.
GraphEdges PolyToEdges(const Poly& p);

/// The minor step: tessra::MinorEmbedding over the graph's edge list, brought to exactly
/// `num_variables` chains (padded with empty chains or cut). MinorEmbeddingError when it finds
/// nothing; std::invalid_argument "timeout must be positive" for a time-out that is not.
struct MinorEmbedder {
  const GraphEdges* edges = nullptr;
  PhysicalGraphView graph;
  std::uint32_t num_variables = 0;
  std::chrono::duration<double> timeout{10.0};
  Chains operator()() const;
};

/// The clique step by graph type (Kings, Chimera, Pegasus, Zephyr); std::runtime_error "not
/// supported graph type for embedding" for any other type, CliqueEmbeddingError for no clique.
struct CliqueEmbedder {
  PhysicalGraphView graph;
  std::uint32_t num_variables = 0;
  Chains operator()() const;
};

/// The two searches of one request; each throws its own error class when it finds nothing.
struct EmbeddingSteps {
  std::function<Chains()> minor;
  std::function<Chains()> clique;
};

/// By method: Minor or Clique alone; Default (and any other value) the clique step, then the
/// minor step only after a CliqueEmbeddingError; Parallel both at once, the minor step as a pool
/// task (run by the calling thread when no worker has taken it by the end of the clique step,
/// and always on a pool worker), the clique result winning only with a strictly smaller total.
/// The pool task is always finished before this returns or throws. Both failing:
/// std::runtime_error "both clique and minor embeddings failed: ...".
Chains EmbedGraphDispatch(EmbeddingMethod method, const EmbeddingSteps& steps);

/// The chains of `num_variables` logical variables with the logical edges on the graph: none for
/// 0 variables (no search), else the dispatch with the real steps. In the Parallel method the
/// minor task owns copies of the edges and the view.
Chains EmbedGraph(const GraphEdges& edges, std::uint32_t num_variables, const PhysicalGraphView& graph,
                  EmbeddingMethod method, std::chrono::duration<double> timeout);

/// A minor step that runs at most once, on whichever thread claims it first: a pool worker
/// through PoolTask(), or the caller through RunIfUnclaimed(). The step (with the copies it owns)
/// and the promise live in shared state until both the task and the caller are done with them.
class EmbeddingTask {
 public:
  explicit EmbeddingTask(std::function<Chains()> step);
  /// The future of the step's chains or exception (once).
  std::future<Chains> Future();
  /// The move-only task for the pool; a no-op when the step was claimed already.
  Task PoolTask() const;
  /// Runs the step here unless a worker has claimed it; true when this call ran it.
  bool RunIfUnclaimed() const;
  /// Claims the step without running it; true when no worker had claimed it (so nothing runs
  /// and nothing needs waiting for).
  bool Withdraw() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// The Parallel method's minor task, handed to the pool: its future and the task (already
/// submitted to GlobalThreadPool unless the caller is a pool worker).
EmbeddingTask SubmitEmbeddingTask(std::function<Chains()> minor);

/// What the embedding of one polynomial gives.
struct EmbeddedModel {
  GraphEdges edges;
  Chains chains;
  Poly poly;
};

/// The embedding behind `embed`: edges, n = 1 + the largest edge index (0 without edges), the
/// chains, and EmbedPoly with the options' chain strength factor and a minimum strength of 1.0.
EmbeddedModel EmbedPolyOnGraph(const Poly& poly, const PhysicalGraphView& graph, const EmbeddingOptions& options);

/// The graph clients' twin: n is the intermediate model's variable count (no search when 0).
EmbeddedModel EmbedModelOnGraph(const Poly& objective, std::uint32_t num_variables, const PhysicalGraphView& graph,
                                const EmbeddingOptions& options);

}  // namespace tessra
