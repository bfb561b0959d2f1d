/*
 * Spreads the arguments of a parallel solve over its jobs and sizes the global thread pool for the
 * run. BroadcastParallelArguments turns lists of length one or n into n complete jobs. PoolSizing
 * remembers the worker count at construction, may resize the pool, and goes back to the old count
 * in Restore. ParallelSolve passes its arguments on with the same client kinds as a single solve.
 */
#include "tessra/solve/parallel.hpp"

#include <algorithm>
#include <system_error>

namespace tessra {

namespace detail {
void FlushPendingMessagesQuietly() noexcept {
  // Swallows exceptions because one that left a noexcept function would end the program.
  try {
    FlushPendingMessages();
  } catch (...) {
  }
}
}  // namespace detail

namespace {

template <class E>
std::vector<E> ResolveNames(std::vector<EnumOrNameValue<E>>& values) {
  std::vector<E> out;
  out.reserve(values.size());
  for (auto& v : values) {
    if (auto* s = std::get_if<std::string>(&v))
      out.push_back(EnumFromString<E>(*s));
    else
      out.push_back(std::get<E>(v));
  }
  return out;
}

// A list of one is repeated to n entries; any other length than n is refused. `name` null:
// the model and client message, else the option's.
template <class T>
void Broadcast(std::vector<T>& values, std::size_t n, const char* name) {
  if (values.size() == n) return;
  if (values.size() != 1)
    throw std::invalid_argument(name == nullptr
                                    ? std::string("model and client must have the same length")
                                    : Format("{} must have the same length as that of the model or client", name));
  // The temporary copy keeps the value apart from the vector's own storage, which assign
  // overwrites.
  values.assign(n, T(values.front()));
}

}  // namespace

std::vector<ParallelJob> BroadcastParallelArguments(ParallelSolveArguments&& a) {
  if (a.concurrency < 0) throw std::invalid_argument("concurrency must be greater than or equal to 0");
  std::vector<IntegerEncodingMethod> integer = ResolveNames(a.integer_encoding_method);
  std::vector<RealEncodingMethod> real = ResolveNames(a.real_encoding_method);
  std::vector<QuadratizationMethod> quadratization = ResolveNames(a.quadratization_method);
  std::vector<EmbeddingMethod> embedding = ResolveNames(a.embedding_method);

  // Three models and one client give n = 3 and the client is repeated; two models and three
  // clients are refused, as is an empty list beside a filled one.
  const std::size_t n = std::max(a.models.size(), a.clients.size());
  if (n == 0) throw std::invalid_argument("at least one of model, client must be specified");
  Broadcast(a.models, n, nullptr);
  Broadcast(a.clients, n, nullptr);
  Broadcast(integer, n, "integer_encoding_method");
  Broadcast(real, n, "real_encoding_method");
  Broadcast(quadratization, n, "quadratization_method");
  Broadcast(a.substitution_multiplier, n, "substitution_multiplier");
  Broadcast(embedding, n, "embedding_method");
  Broadcast(a.embedding_timeout, n, "embedding_timeout");
  Broadcast(a.chain_strength, n, "chain_strength");
  Broadcast(a.dry_run, n, "dry_run");
  Broadcast(a.num_solves, n, "num_solves");
  Broadcast(a.filter_solution, n, "filter_solution");
  Broadcast(a.sort_solution, n, "sort_solution");
  for (std::int64_t s : a.num_solves)
    if (s < 0) throw std::invalid_argument("num_solves must be greater than or equal to 0");

  std::vector<ParallelJob> jobs(n);
  for (std::size_t j = 0; j < n; ++j) {
    ParallelJob& job = jobs[j];
    job.model = a.models[j];
    job.client = a.clients[j];
    JobParameters& p = job.params;
    p.conversion.integer_encoding_method = integer[j];
    p.conversion.real_encoding_method = real[j];
    p.conversion.quadratization_method = quadratization[j];
    p.conversion.substitution_multiplier = a.substitution_multiplier[j];
    p.embedding.method = embedding[j];
    p.embedding.timeout_seconds = a.embedding_timeout[j];
    p.embedding.chain_strength = a.chain_strength[j];
    p.dry_run = a.dry_run[j] != 0;
    p.num_solves = a.num_solves[j];
    p.filter_solution = a.filter_solution[j] != 0;
    p.sort_solution = a.sort_solution[j] != 0;
  }
  return jobs;
}

std::size_t PoolSizing::Cap() noexcept { return 4 * HardwareConcurrency; }

namespace {
// A resize that leaves the pool without any worker (threads failed to start) is undone.
void ResizePool(std::size_t n, std::size_t fallback) noexcept {
  // If the reset throws but workers remain, the pool stays as it is. The fallback size is tried
  // only when none are left, and a second failure is swallowed too.
  try {
    GlobalThreadPool.WaitAndReset(n);
    return;
  } catch (...) {
  }
  if (GlobalThreadPool.WorkerCount() > 0) return;
  try {
    GlobalThreadPool.WaitAndReset(fallback);
  } catch (...) {
  }
}
}  // namespace

PoolSizing::PoolSizing(std::size_t pool_jobs, std::int32_t concurrency) : previous_(GlobalThreadPool.WorkerCount()) {
  if (pool_jobs == 0) return;
  // Concurrency 0 can grow the pool but not shrink it: with 8 workers and a cap of 64, 20 jobs
  // give 20 workers and 3 jobs keep 8. A positive value sets the size outright, up to the cap, and
  // so may shrink the pool.
  std::size_t target = previous_;
  if (concurrency == 0)
    target = std::max(previous_, std::min(pool_jobs, Cap()));
  else
    target = std::min(static_cast<std::size_t>(concurrency), Cap());
  if (target == previous_) return;
  // Set before the resize, so Restore also acts when the resize ended at some other size.
  changed_ = true;
  ResizePool(target, previous_);
}

void PoolSizing::Restore() noexcept {
  if (!changed_) return;
  // Cleared first, so that a second call does nothing. The pool is left alone if it already has
  // its old size, for example after a failed resize fell back to it.
  changed_ = false;
  if (GlobalThreadPool.WorkerCount() != previous_) ResizePool(previous_, previous_);
}

bool PoolSizing::PoolUsable() const noexcept { return GlobalThreadPool.WorkerCount() > 0; }

std::vector<std::optional<ResultVariant>> ParallelSolve(ParallelSolveArguments args) {
  return ParallelSolveWith(ClientKinds(), std::move(args));
}

}  // namespace tessra
