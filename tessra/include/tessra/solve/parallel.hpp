#pragma once
// The parallel driver behind the Python function parallel_solve, the tasks of its jobs and the
// construction of a kind's table entry.
//
// Jobs of kinds that stay outside the interpreter run on the worker pool; the others are
// deferred and run on the calling thread when collected. Whatever way the call ends (results,
// a job's exception, an interrupt) it raises the cancel flag, waits for every task it queued,
// delivers the queued messages and gives the pool its size back before it returns or rethrows,
// so that no task outlives the clients and models it reads.
//
// The interrupt key: pool jobs make their interruptible calls on pool workers, where nothing can
// take over a key that the interpreter holds. So while pool jobs are in flight the calling
// thread holds a SigintGuard of its own, and every key reaches the flag whatever the jobs are
// doing; it waits for them in steps and stops at the step after the key. It lets the guard go
// while deferred jobs run, whose Python code the interpreter interrupts itself.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tessra/client/common/interruptible.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/runtime/thread_pool.hpp"
#include "tessra/solve/driver.hpp"

namespace tessra {

/// One job of parallel_solve between its submission and its collection.
template <class Variant>
class SolveTask {
 public:
  const Model* model = nullptr;
  std::int64_t num_solves = 0;
  std::uint32_t num_variables = 0;
  bool filter_solution = true;
  bool sort_solution = true;
  double conversion_time = 0.0;

  virtual ~SolveTask() = default;
  /// Whether the job runs on the calling thread when collected.
  virtual bool IsDeferred() const noexcept = 0;
  virtual bool IsCollected() const noexcept = 0;
  /// Waits for the output (a deferred job runs now), maps it back and builds the Result; stores
  /// it in `slot` when it holds a solve. Returns the Result's number of solves. Delivers the
  /// queued messages after taking the output and before passing on any exception.
  virtual std::size_t Collect(std::optional<Variant>& slot) = 0;
  /// Waits until a queued task has finished; a deferred job is dropped unrun. Never throws.
  virtual void Settle() noexcept = 0;
};

namespace detail {

/// FlushPendingMessages that never throws (it runs while an exception is on its way out).
void FlushPendingMessagesQuietly() noexcept;

/// Waits for a pool task in interrupt steps, delivering the queued messages between them;
/// throws KeyboardInterrupt when the key was pressed before a step. A task that ends within the
/// step of the key is taken.
template <class T>
void WaitForPoolTask(const std::future<T>& future) {
  for (;;) {
    ThrowIfInterruptRequested();
    if (future.wait_for(kInterruptStep) == std::future_status::ready) return;
    FlushPendingMessages();
  }
}

/// The task's value or exception; a job's KeyboardInterrupt that came from the key is delivered
/// from here, on the caller (a pool worker's does not count as delivered).
template <class T>
T TakeTaskOutput(std::future<T>& future) {
  try {
    return future.get();
  } catch (const KeyboardInterrupt&) {
    ThrowIfInterruptRequested();
    throw;
  }
}

template <class Client, class Variant, std::size_t I>
class KindSolveTask final : public SolveTask<Variant> {
 public:
  using Output = SolveTaskOutput<Client>;

  KindSolveTask(const Client& client, PreparedJob&& job, const CancelFlag* cancel, bool on_pool) : deferred_(!on_pool) {
    this->model = job.model;
    this->num_solves = job.params.num_solves;
    this->num_variables = job.num_variables;
    this->filter_solution = job.params.filter_solution;
    this->sort_solution = job.params.sort_solution;
    task_ = std::packaged_task<Output()>([&client, job = std::move(job), cancel]() mutable {
      return RunJobLoop(client, std::move(job), false, cancel);
    });
    future_ = task_.get_future();
    if (on_pool) {
      std::vector<Task> tasks;
      tasks.emplace_back([t = std::move(task_)]() mutable { t(); });
      GlobalThreadPool.SubmitTasks(tasks);
    }
  }

  bool IsDeferred() const noexcept override { return deferred_; }
  bool IsCollected() const noexcept override { return collected_; }

  std::size_t Collect(std::optional<Variant>& slot) override {
    try {
      if (collected_) throw std::future_error(std::future_errc::no_state);
      collected_ = true;
      // The future stays the task's until it is ready, so that an interrupted wait still settles.
      if (deferred_)
        task_();
      else
        WaitForPoolTask(future_);
      std::future<Output> future = std::move(future_);
      Output out = TakeTaskOutput(future);
      FlushPendingMessages();
      const SteadyTime t0 = Now();
      SolutionLists solutions = MapSolutionsBack(out, *this->model, this->num_variables);
      out.timing.total_time = this->conversion_time + out.elapsed + MillisecondsSince(t0);
      Result<Client> result =
          AssembleResult(std::move(out), std::move(solutions), this->filter_solution, this->sort_solution);
      const std::size_t solves = result.NumSolves();
      if (solves > 0) {
        if (slot) {
          slot->template AssignResult<I>(std::move(result));
        } else {
          slot.emplace();
          slot->Reset();
          slot->template EmplaceResult<I>(std::move(result));
        }
      }
      return solves;
    } catch (...) {
      FlushPendingMessagesQuietly();
      throw;
    }
  }

  void Settle() noexcept override {
    if (!deferred_ && future_.valid()) future_.wait();
  }

 private:
  bool deferred_;
  bool collected_ = false;
  std::packaged_task<Output()> task_;
  std::future<Output> future_;
};

}  // namespace detail

/// The table entry of a kind whose traits are ClientTraits<Client>, as alternative I of Variant.
template <class Client, class Variant, std::size_t I>
ClientKindOps<Variant> MakeClientKindOps(bool runs_on_pool) {
  ClientKindOps<Variant> ops;
  ops.available = true;
  ops.runs_on_pool = runs_on_pool;
  ops.degrees = [](const void* client) { return ClientTraits<Client>::Degrees(*static_cast<const Client*>(client)); };
  ops.solve = &SolveSerialJob<Client, Variant, I>;
  ops.start = [](const void* client, PreparedJob&& job, const CancelFlag* cancel,
                 bool on_pool) -> std::unique_ptr<SolveTask<Variant>> {
    return std::make_unique<detail::KindSolveTask<Client, Variant, I>>(*static_cast<const Client*>(client),
                                                                       std::move(job), cancel, on_pool);
  };
  return ops;
}

/// Enters the kind of ClientTraits<Client>::kKind into the module's table.
template <class Client>
void RegisterClientKind() {
  constexpr auto kind = static_cast<std::size_t>(ClientTraits<Client>::kKind);
  ClientKinds()[kind] = MakeClientKindOps<Client, ResultVariant, kind>(RunsOnPool(ClientTraits<Client>::kKind));
}

/// The arguments of parallel_solve: every per-job argument one value (a list of one) or one
/// value per job.
struct ParallelSolveArguments {
  std::vector<const Model*> models;
  std::vector<ClientVariant> clients;
  std::vector<EnumOrNameValue<IntegerEncodingMethod>> integer_encoding_method{IntegerEncodingMethod::Default};
  std::vector<EnumOrNameValue<RealEncodingMethod>> real_encoding_method{RealEncodingMethod::Random16};
  std::vector<EnumOrNameValue<QuadratizationMethod>> quadratization_method{QuadratizationMethod::Substitute};
  std::vector<double> substitution_multiplier{1.0};
  std::vector<EnumOrNameValue<EmbeddingMethod>> embedding_method{EmbeddingMethod::Default};
  std::vector<double> embedding_timeout{10.0};
  std::vector<double> chain_strength{1.0};
  std::vector<char> dry_run{false};
  std::vector<std::int64_t> num_solves{1};
  std::vector<char> filter_solution{true};
  std::vector<char> sort_solution{true};
  std::int32_t concurrency = 0;
};

/// One job's model, client and resolved options after broadcasting.
struct ParallelJob {
  const Model* model = nullptr;
  ClientVariant client;
  JobParameters params;
};

/// Steps 1 to 6: the concurrency check, the names, the job count and the lengths, negative
/// num_solves; std::invalid_argument with the drivers' texts, in that order of checks.
std::vector<ParallelJob> BroadcastParallelArguments(ParallelSolveArguments&& args);

/// The pool's size for one call and its restoration.
class PoolSizing {
 public:
  /// The most workers a call grows the pool to: four per hardware thread.
  static std::size_t Cap() noexcept;
  /// Grows the pool for `pool_jobs` jobs (concurrency 0) or sets it to `concurrency` (within the
  /// cap); nothing without pool jobs. A pool that fails to start threads is given its size back.
  PoolSizing(std::size_t pool_jobs, std::int32_t concurrency);
  /// Restores the size the pool had before; never throws.
  void Restore() noexcept;
  ~PoolSizing() { Restore(); }
  PoolSizing(const PoolSizing&) = delete;
  PoolSizing& operator=(const PoolSizing&) = delete;
  /// Whether pool jobs can run on the pool (it has a worker).
  bool PoolUsable() const noexcept;

 private:
  std::size_t previous_;
  bool changed_ = false;
};

/// The parallel driver over a kind table: one entry per job in job order, empty for a job that
/// kept no solve (logged "parallel {}: all solves failed. None will be put in the result.").
template <class Variant>
std::vector<std::optional<Variant>> ParallelSolveWith(const ClientKindTable<Variant>& kinds,
                                                      ParallelSolveArguments&& args) {
  const std::int32_t concurrency = args.concurrency;
  std::vector<ParallelJob> jobs = BroadcastParallelArguments(std::move(args));
  for (const ParallelJob& j : jobs) {
    if (j.client.kind >= kinds.size()) throw BadVariantAccess();
    if (!kinds[j.client.kind].available)
      throw std::runtime_error(Format("client kind {} is not available", j.client.kind));
  }
  std::size_t pool_jobs = 0;
  for (const ParallelJob& j : jobs) pool_jobs += kinds[j.client.kind].runs_on_pool ? 1 : 0;

  CancelFlag cancel{false};
  std::vector<std::unique_ptr<SolveTask<Variant>>> tasks;
  tasks.reserve(jobs.size());
  PoolSizing pool(pool_jobs, concurrency);
  // Held while pool jobs are in flight; let go after the tasks have settled.
  std::optional<SigintGuard> sigint;
  // Declared after the pool sizing, so it runs first: the tasks settle before the pool shrinks.
  struct Settler {
    CancelFlag& cancel;
    std::vector<std::unique_ptr<SolveTask<Variant>>>& tasks;
    ~Settler() {
      cancel.store(true);
      for (auto& t : tasks) t->Settle();
      detail::FlushPendingMessagesQuietly();
    }
  } settler{cancel, tasks};

  const bool pool_usable = pool.PoolUsable();
  const bool guarded = pool_jobs > 0 && pool_usable;
  if (guarded) sigint.emplace();
  for (ParallelJob& j : jobs) {
    // A key pressed before (one pending in the interpreter included) or during the conversions.
    if (guarded) ThrowIfInterruptRequested();
    const ClientKindOps<Variant>& ops = kinds[j.client.kind];
    PreparedJob job;
    job.model = j.model;
    job.params = j.params;
    const SteadyTime t = Now();
    job.start = t;
    job.num_variables = CheckModelAllocator(*j.model);
    const AcceptableDegrees degrees = ops.degrees(j.client.client);
    std::tie(job.intermediate, job.mapping) = ConvertToIntermediateModel(*j.model, degrees, job.params.conversion);
    tasks.push_back(ops.start(j.client.client, std::move(job), &cancel, ops.runs_on_pool && pool_usable));
    tasks.back()->conversion_time = MillisecondsSince(t);
  }

  std::vector<std::optional<Variant>> slots(tasks.size());
  std::vector<std::size_t> kept(tasks.size(), 0);
  const bool any_deferred = std::any_of(tasks.begin(), tasks.end(), [](const auto& t) { return t->IsDeferred(); });
  if (guarded && any_deferred) {
    ThrowIfInterruptRequested();
    sigint.reset();
  }
  for (std::size_t j = 0; j < tasks.size(); ++j)
    if (tasks[j]->IsDeferred()) kept[j] = tasks[j]->Collect(slots[j]);
  if (guarded && any_deferred) sigint.emplace();
  for (std::size_t j = 0; j < tasks.size(); ++j)
    if (!tasks[j]->IsCollected()) kept[j] = tasks[j]->Collect(slots[j]);

  for (std::size_t j = 0; j < tasks.size(); ++j) {
    if (slots[j]) {
      const auto failed = tasks[j]->num_solves - static_cast<std::int64_t>(kept[j]);
      if (failed > 0)
        Log(LogLevel::Error, Format("parallel {}: {} cases out of {} tries failed", j, failed, tasks[j]->num_solves));
    } else {
      Log(LogLevel::Error, Format("parallel {}: all solves failed. None will be put in the result.", j));
    }
  }
  return slots;
}

/// The parallel driver over the module's kinds.
std::vector<std::optional<ResultVariant>> ParallelSolve(ParallelSolveArguments args);

}  // namespace tessra
