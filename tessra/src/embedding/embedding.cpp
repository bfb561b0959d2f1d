/*
 * Finds chains for a problem graph with a clique construction, a minor search or both, and
 * rewrites the polynomial on them. EmbedGraph wraps the two methods as steps and
 * EmbedGraphDispatch decides their order. CliqueEmbeddingError and MinorEmbeddingError say that a
 * method found nothing, which lets the other one count; different exceptions reach the caller. In
 * the parallel case the minor step is shared between a pool worker and the calling thread, and an
 * atomic flag ensures that it runs at most once.
 */
#include "tessra/embedding/embedding.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "tessra/embedding/chains.hpp"
#include "tessra/embedding/clique_embedding.hpp"
#include "tessra/embedding/embed_poly.hpp"
#include "tessra/embedding/minor_embedding.hpp"

namespace tessra {

namespace {
constexpr const char* kMinorFailed =
    "minor embedding failed: the problem size may be too large to embed in the target graph";
constexpr const char* kCliqueFailed =
    "clique embedding failed: the problem size may be too large to embed in the target graph";
constexpr const char* kBothFailed =
    "both clique and minor embeddings failed: the problem size may be too large to embed in the target graph";
}  // namespace

GraphEdges PolyToEdges(const Poly& p) {
  GraphEdges edges;
  edges.reserve(p.TermCount());
  for (const auto& [key, c] : p) {
    switch (key.size()) {
      case 0:
        break;
      case 1:
        // A linear term becomes a self-edge, so a variable without any product still appears in
        // the problem graph and gets a chain.
        edges.emplace_back(key[0], key[0]);
        break;
      case 2:
        edges.emplace_back(key[0], key[1]);
        break;
      default:
        throw std::invalid_argument("high-order polynomial cannot be converted to graph edges");
    }
  }
  return edges;
}

Chains MinorEmbedder::operator()() const {
  const std::vector<std::vector<int>> found = MinorEmbedding(*edges, graph.edges, timeout);
  Chains chains(num_variables);
  // A problem without edges needs no chain at all (variables outside the objective have none).
  if (edges->empty()) return chains;
  // An empty answer for a problem with edges means that the search failed.
  if (found.empty()) throw MinorEmbeddingError(kMinorFailed);
  // Variables beyond the end of the answer keep an empty chain.
  for (std::size_t i = 0; i < chains.size() && i < found.size(); ++i)
    chains[i].assign(found[i].begin(), found[i].end());
  return chains;
}

Chains CliqueEmbedder::operator()() const {
  Chains chains;
  switch (static_cast<GraphType>(graph.type)) {
    case GraphType::Kings:
      chains = CliqueEmbedKings(num_variables, graph);
      break;
    case GraphType::Chimera:
      chains = CliqueEmbedChimera(num_variables, graph);
      break;
    case GraphType::Pegasus:
      chains = CliqueEmbedPegasus(num_variables, graph);
      break;
    case GraphType::Zephyr:
      chains = CliqueEmbedZephyr(num_variables, graph);
      break;
    default:
      // Not a CliqueEmbeddingError, so the Default method does not fall back on the minor search
      // for an unknown graph type.
      throw std::runtime_error("not supported graph type for embedding");
  }
  if (chains.empty()) throw CliqueEmbeddingError(kCliqueFailed);
  return chains;
}

// Owned jointly by the task handle and the queued pool task. Whoever turns claimed from false to
// true may call Run, and nobody else, because a promise can be fulfilled just once. An exception
// from step is stored in the promise and comes out of the future's get().
struct EmbeddingTask::State {
  std::atomic<bool> claimed{false};
  std::function<Chains()> step;
  std::promise<Chains> promise;

  void Run() {
    try {
      promise.set_value(step());
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  }
};

EmbeddingTask::EmbeddingTask(std::function<Chains()> step) : state_(std::make_shared<State>()) {
  state_->step = std::move(step);
}

// May be called once per task: a promise gives out a single future.
std::future<Chains> EmbeddingTask::Future() { return state_->promise.get_future(); }

Task EmbeddingTask::PoolTask() const {
  // The copied pointer keeps the state alive for a task that is dequeued after the caller has
  // left; it then finds claimed set and does nothing.
  return Task([state = state_] {
    if (!state->claimed.exchange(true)) state->Run();
  });
}

bool EmbeddingTask::RunIfUnclaimed() const {
  if (state_->claimed.exchange(true)) return false;
  state_->Run();
  return true;
}

// Claims the step without running it. True means that it will not run, so its future must not be
// waited for; false means that someone has started it and the caller has to wait for the end.
bool EmbeddingTask::Withdraw() const { return !state_->claimed.exchange(true); }

EmbeddingTask SubmitEmbeddingTask(std::function<Chains()> minor) {
  EmbeddingTask task(std::move(minor));
  // A pool worker never hands work to the pool: its caller may be waiting for it, and the
  // waiting thread runs the step itself anyway.
  if (!IsPoolWorker() && GlobalThreadPool.WorkerCount() > 0) {
    std::vector<Task> tasks;
    tasks.push_back(task.PoolTask());
    try {
      GlobalThreadPool.SubmitTasks(tasks);
    } catch (const std::exception&) {
      // Not queued: the caller runs the step when the clique step is done.
    }
  }
  return task;
}

namespace {

Chains ParallelDispatch(const EmbeddingSteps& steps) {
  EmbeddingTask task = SubmitEmbeddingTask(steps.minor);
  std::future<Chains> minor_future = task.Future();
  std::optional<Chains> clique;
  try {
    // The clique runs on this thread while a worker may already be busy with the minor search.
    clique = steps.clique();
  } catch (const CliqueEmbeddingError&) {
  } catch (...) {
    // The task may read what the caller owns: it ends before the error leaves.
    if (!task.Withdraw()) minor_future.wait();
    throw;
  }
  // If no worker has started, the step runs here, so the get() below cannot wait for a task stuck
  // in the queue.
  task.RunIfUnclaimed();
  std::optional<Chains> minor;
  try {
    minor = minor_future.get();
  } catch (const MinorEmbeddingError&) {
  }
  // The shorter total wins, and a tie goes to the minor embedding: 12 against 12 returns minor.
  if (clique && minor)
    return TotalChainLength(*clique) < TotalChainLength(*minor) ? std::move(*clique) : std::move(*minor);
  if (clique) return std::move(*clique);
  if (minor) return std::move(*minor);
  throw std::runtime_error(kBothFailed);
}

}  // namespace

Chains EmbedGraphDispatch(EmbeddingMethod method, const EmbeddingSteps& steps) {
  switch (method) {
    case EmbeddingMethod::Minor:
      return steps.minor();
    case EmbeddingMethod::Clique:
      return steps.clique();
    case EmbeddingMethod::Parallel:
      return ParallelDispatch(steps);
    default:
      break;
  }
  // The Default method: the minor search starts only after the clique has failed.
  try {
    return steps.clique();
  } catch (const CliqueEmbeddingError&) {
  }
  try {
    return steps.minor();
  } catch (const MinorEmbeddingError&) {
    throw std::runtime_error(kBothFailed);
  }
}

Chains EmbedGraph(const GraphEdges& edges, std::uint32_t num_variables, const PhysicalGraphView& graph,
                  EmbeddingMethod method, std::chrono::duration<double> timeout) {
  if (num_variables == 0) return {};
  EmbeddingSteps steps;
  // Capturing by reference is enough, because the clique step runs on this thread before
  // EmbedGraph returns.
  steps.clique = [&] { return CliqueEmbedder{graph, num_variables}(); };
  if (method == EmbeddingMethod::Parallel) {
    // The pool task owns what it reads (the view's storage outlives every request).
    auto own = std::make_shared<const GraphEdges>(edges);
    // The queued task, and with it this closure, can outlast the call, so it captures by value and
    // shares ownership of the copied edges.
    steps.minor = [own, graph, num_variables, timeout] {
      return MinorEmbedder{own.get(), graph, num_variables, timeout}();
    };
  } else {
    steps.minor = [&] { return MinorEmbedder{&edges, graph, num_variables, timeout}(); };
  }
  return EmbedGraphDispatch(method, steps);
}

namespace {
constexpr double kMinimumChainStrength = 1.0;
}  // namespace

EmbeddedModel EmbedPolyOnGraph(const Poly& poly, const PhysicalGraphView& graph, const EmbeddingOptions& options) {
  EmbeddedModel out;
  out.edges = PolyToEdges(poly);
  std::uint32_t n = 0;
  // The number of variables is the largest index plus one: edges (0, 3) and (5, 5) give 6. Unused
  // indices in between count too, which enlarges the clique that is asked for.
  for (const auto& [a, b] : out.edges) n = std::max(n, std::max(a, b) + 1);
  out.chains = EmbedGraph(out.edges, n, graph, options.method, std::chrono::duration<double>(options.timeout_seconds));
  out.poly = EmbedPoly(poly, graph, out.chains, options.chain_strength, kMinimumChainStrength);
  return out;
}

// Differs from EmbedPolyOnGraph in taking the number of variables from the caller, so variables
// that do not occur in the objective are counted. The number must exceed the largest index used,
// or EmbedPoly finds no chain for it.
EmbeddedModel EmbedModelOnGraph(const Poly& objective, std::uint32_t num_variables, const PhysicalGraphView& graph,
                                const EmbeddingOptions& options) {
  EmbeddedModel out;
  out.edges = PolyToEdges(objective);
  out.chains = EmbedGraph(out.edges, num_variables, graph, options.method,
                          std::chrono::duration<double>(options.timeout_seconds));
  out.poly = EmbedPoly(objective, graph, out.chains, options.chain_strength, kMinimumChainStrength);
  return out;
}

}  // namespace tessra
