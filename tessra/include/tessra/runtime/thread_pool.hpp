#pragma once
// The process-wide worker pool and the parallel loop every data-parallel operation uses.
// Rules: one operation uses at most WorkerBudget() threads (the caller included), and code that
// already runs on a pool worker never submits work.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessra {

/// A move-only callable without arguments (std::function cannot hold move-only lambdas).
class Task {
 public:
  Task() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
  Task(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  void operator()() { impl_->Call(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void Call() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    void Call() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

/// Hook run by a worker with its index (start: before its first task; exit: when it leaves).
using WorkerHook = std::function<void(std::size_t)>;

class ThreadPool {
 public:
  /// Starts n workers (0: the hardware thread count). Throws std::system_error when a thread
  /// cannot start; the counts then reflect the threads that did start.
  explicit ThreadPool(std::size_t n, WorkerHook start_hook = {});
  /// Waits until no task is queued or running, then stops and joins every worker.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// Replaces the workers; the pool must be idle.
  void Reset(std::size_t n, WorkerHook start_hook = {});
  /// Waits until the pool is idle, then Reset. Refused (std::logic_error) on a pool worker.
  void WaitAndReset(std::size_t n, WorkerHook start_hook = {});
  /// Appends tasks to the queue in order (all or none) and wakes one worker per task.
  void SubmitTasks(std::vector<Task>& tasks);

  /// One future per callable, in order. O(callables) under one lock.
  template <class Range>
  auto SubmitAll(Range&& callables);
  /// Cuts [begin, end) into at most c contiguous chunks (0: the worker count); the first
  /// (d mod m) chunks are one longer. One copy of body is shared by every chunk.
  template <class Body>
  std::vector<std::future<int>> SubmitRange(std::size_t begin, std::size_t end, Body body,
                                            std::size_t c);

  std::size_t WorkerCount() const { return worker_count_; }
  /// Number of tasks queued (for tests and diagnostics).
  std::size_t QueuedTasks();

 private:
  friend struct PoolForkHandler;
  void StartWorkers(std::size_t n);
  void WorkerLoop(std::stop_token stop, std::size_t index);
  bool SpinForWork(const std::stop_token& stop);  // true when tasks are queued
  void StopAndJoin();
  void WaitIdle(std::unique_lock<std::mutex>& lock);
  void ReinitialiseAfterFork();

  std::mutex mutex_;
  std::condition_variable task_signal_;
  std::condition_variable idle_signal_;
  WorkerHook exit_hook_;
  WorkerHook start_hook_;
  std::deque<Task> tasks_;
  std::size_t running_ = 0;
  std::size_t worker_count_ = 0;
  std::unique_ptr<std::jthread[]> threads_;
  bool waiting_ = false;
  std::atomic<std::size_t> queued_{0};    // tasks_.size(), readable without the mutex
  std::atomic<std::size_t> spinning_{0};  // workers looking for work before they sleep
};

/// The hardware thread count, at least 1.
extern const std::size_t HardwareConcurrency;
/// The process-wide pool, HardwareConcurrency workers at load.
extern ThreadPool GlobalThreadPool;
/// The largest number of threads one operation uses; 1..HardwareConcurrency, set by
/// set_num_threads.
extern std::size_t ThreadLimit;

/// min(ThreadLimit, the global pool's worker count, 16).
std::size_t WorkerBudget();
/// Whether the calling thread is a worker of GlobalThreadPool.
bool IsPoolWorker();
/// The fewest cheap items (a term counted, copied, scattered or merged: a few nanoseconds each)
/// that one pool piece carries. Handing a piece to a worker costs tens of microseconds, far more
/// on a loaded or virtual machine, so a piece must hold enough of them to pay for itself.
inline constexpr std::uint64_t kCheapItemsPerPiece = 65536;
/// The pieces a loop over `count` items splits into, each at least `per_piece` items, within
/// WorkerBudget(); 1 on a pool worker, whose work stays on its own thread.
std::size_t PoolPieces(std::uint64_t count, std::uint64_t per_piece);
/// The calling thread's worker index in its pool, when it is a worker.
std::optional<std::size_t> CurrentWorkerIndex();

/// Waits on each future in order; rethrows nothing.
template <class R>
void WaitAll(std::vector<std::future<R>>& futures) {
  for (auto& f : futures) {
    if (!f.valid()) throw std::future_error(std::future_errc::no_state);
    f.wait();
  }
}

/// Takes every value in order. When one rethrows, waits for the ones after it first.
template <class R>
std::vector<R> GetAll(std::vector<std::future<R>>& futures) {
  std::vector<R> out;
  out.reserve(futures.size());
  for (std::size_t i = 0; i < futures.size(); ++i) {
    if (!futures[i].valid()) throw std::future_error(std::future_errc::no_state);
    try {
      out.push_back(futures[i].get());
    } catch (...) {
      for (std::size_t j = i + 1; j < futures.size(); ++j)
        if (futures[j].valid()) futures[j].wait();
      throw;
    }
  }
  return out;
}

/// Runs body(b, e) over sub-ranges covering [begin, end) once each: pieces - 1 chunks over the
/// front (cut as SubmitRange cuts) and the last ceil(n / pieces) elements, which the calling
/// thread runs first. Pool tasks and then the calling thread claim the front chunks in order, so
/// that workers slow to wake (a loaded machine) cost only the chunks they took. Serial for an
/// empty range, pieces < 2 or on a pool worker. Rethrows only after every chunk has finished:
/// the calling thread's own share's exception first, else the first chunk's in chunk order.
template <class Body>
void ParallelFor(std::size_t begin, std::size_t end, std::size_t pieces, Body&& body);

namespace detail {

/// The chunks of one ParallelFor, shared by the calling thread and its helper tasks.
class LoopChunks {
 public:
  using Runner = void (*)(void* body, std::size_t b, std::size_t e);
  /// pieces - 1 chunks over [begin, split) and the calling thread's [split, end).
  LoopChunks(std::size_t begin, std::size_t split, std::size_t end, std::size_t pieces, Runner run, void* body);
  /// Submits `helpers` tasks that claim chunks; none when the queue refuses them (the calling
  /// thread then claims every chunk itself).
  static void StartHelpers(const std::shared_ptr<LoopChunks>& chunks, std::size_t helpers);
  /// Runs chunk k, recording its failure.
  void Run(std::size_t k) noexcept;
  /// Claims and runs front chunks until none is left.
  void RunClaimed() noexcept;
  /// Waits until every chunk has finished.
  void Wait() noexcept;
  /// Takes the failure to raise (the calling thread's share's, else the first in chunk order)
  /// and drops the others, so that no exception is left for a helper to release.
  std::exception_ptr TakeFailure() noexcept;
  /// The calling thread's chunk (the last).
  std::size_t OwnChunk() const noexcept { return bounds_.size() - 2; }

 private:
  std::vector<std::size_t> bounds_;  // chunk k covers [bounds_[k], bounds_[k + 1])
  std::vector<std::exception_ptr> failures_;
  Runner run_;
  void* body_;
  std::atomic<std::size_t> next_{0};    // the next front chunk to claim
  std::atomic<std::uint32_t> pending_;  // chunks not finished
};

template <class B>
void RunLoopBody(void* body, std::size_t b, std::size_t e) {
  (*static_cast<B*>(body))(b, e);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------

template <class Range>
auto ThreadPool::SubmitAll(Range&& callables) {
  using Callable = std::decay_t<decltype(*std::begin(callables))>;
  using R = std::invoke_result_t<Callable&>;
  std::vector<std::future<R>> futures;
  const auto count = static_cast<std::size_t>(std::distance(std::begin(callables), std::end(callables)));
  if (count == 0) return futures;
  futures.reserve(count);
  std::vector<Task> tasks;
  tasks.reserve(count);
  // Callables of an rvalue range are moved into the tasks, those of an lvalue range copied.
  constexpr bool kMove = !std::is_lvalue_reference_v<Range>;
  for (auto&& c : callables) {
    std::promise<R> promise;
    futures.push_back(promise.get_future());
    Callable fn = kMove ? Callable(std::move(c)) : Callable(c);
    tasks.emplace_back([fn = std::move(fn), p = std::move(promise)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          p.set_value();
        } else {
          p.set_value(fn());
        }
      } catch (...) {
        try {
          p.set_exception(std::current_exception());
        } catch (...) {
        }
      }
    });
  }
  SubmitTasks(tasks);
  return futures;
}

template <class Body>
std::vector<std::future<int>> ThreadPool::SubmitRange(std::size_t begin, std::size_t end, Body body,
                                                      std::size_t c) {
  if (begin >= end) return {};
  auto shared = std::make_shared<Body>(std::move(body));
  if (c == 0) c = worker_count_ == 0 ? 1 : worker_count_;
  const std::size_t d = end - begin;
  const std::size_t m = std::min(c, d);
  const std::size_t f = d / m, r = d % m;
  struct Chunk {
    std::shared_ptr<Body> body;
    std::size_t b, e;
    int operator()() const {
      (*body)(b, e);
      return 1;
    }
  };
  std::vector<Chunk> chunks;
  chunks.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t b = begin + f * i + std::min(i, r);
    const std::size_t e = i + 1 == m ? end : begin + f * (i + 1) + std::min(i + 1, r);
    chunks.push_back(Chunk{shared, b, e});
  }
  return SubmitAll(std::move(chunks));
}

template <class Body>
void ParallelFor(std::size_t begin, std::size_t end, std::size_t pieces, Body&& body) {
  if (begin >= end || pieces < 2 || IsPoolWorker()) {
    body(begin, end);
    return;
  }
  const std::size_t n = end - begin;
  pieces = std::min(pieces, n);
  if (pieces == 1) {
    body(begin, end);
    return;
  }
  const std::size_t split =
      begin + static_cast<std::size_t>(static_cast<std::uint64_t>(n) * (pieces - 1) / pieces);
  // The chunks call the body through a pointer, so it is neither copied nor required to be
  // copyable; it outlives every call, since Wait returns only when every chunk has finished.
  using B = std::remove_reference_t<Body>;
  auto chunks = std::make_shared<detail::LoopChunks>(
      begin, split, end, pieces, &detail::RunLoopBody<B>,
      const_cast<void*>(static_cast<const void*>(std::addressof(body))));
  detail::LoopChunks::StartHelpers(chunks, pieces - 1);
  chunks->Run(chunks->OwnChunk());
  chunks->RunClaimed();
  chunks->Wait();
  if (std::exception_ptr failure = chunks->TakeFailure()) std::rethrow_exception(failure);
}

}  // namespace tessra
