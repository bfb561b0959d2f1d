#include "tessra/runtime/thread_pool.hpp"

#include <pthread.h>

#include <chrono>
#include <new>
#include <stdexcept>
#include <system_error>

namespace tessra {
namespace {
thread_local ThreadPool* CurrentPool = nullptr;
thread_local std::optional<std::size_t> WorkerIndex;

std::size_t HardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
}  // namespace

ThreadPool::ThreadPool(std::size_t n, WorkerHook start_hook) {
  exit_hook_ = [](std::size_t) {};
  start_hook_ = [](std::size_t) {};
  Reset(n, std::move(start_hook));
}

ThreadPool::~ThreadPool() {
  {
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
  }
  StopAndJoin();
}

void ThreadPool::WaitIdle(std::unique_lock<std::mutex>& lock) {
  waiting_ = true;
  idle_signal_.wait(lock, [&] { return tasks_.empty() && running_ == 0; });
  waiting_ = false;
}

void ThreadPool::StopAndJoin() {
  // Destroying a jthread requests its stop and joins it; a running task finishes first.
  threads_.reset();
}

void ThreadPool::Reset(std::size_t n, WorkerHook start_hook) {
  start_hook_ = start_hook ? std::move(start_hook) : WorkerHook([](std::size_t) {});
  if (n == 0) n = HardwareThreads();
  auto fresh = std::make_unique<std::jthread[]>(n);
  threads_.swap(fresh);
  fresh.reset();  // stops and joins the old workers
  worker_count_ = 0;
  StartWorkers(n);
}

void ThreadPool::StartWorkers(std::size_t n) {
  {
    std::lock_guard lock(mutex_);
    running_ = n;
  }
  std::size_t started = 0;
  try {
    for (; started < n; ++started)
      threads_[started] = std::jthread([this, started](std::stop_token st) { WorkerLoop(st, started); });
  } catch (...) {
    // Count only the threads that exist, so that no later wait for idleness hangs.
    {
      std::lock_guard lock(mutex_);
      running_ -= n - started;
      worker_count_ = started;
      if (waiting_ && running_ == 0 && tasks_.empty()) idle_signal_.notify_all();
    }
    throw;
  }
  worker_count_ = n;
}

void ThreadPool::WaitAndReset(std::size_t n, WorkerHook start_hook) {
  if (CurrentPool == this) throw std::logic_error("a pool worker cannot wait for its own pool");
  {
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
  }
  Reset(n, std::move(start_hook));
}

void ThreadPool::SubmitTasks(std::vector<Task>& tasks) {
  if (tasks.empty()) return;
  std::size_t spinning;
  {
    std::lock_guard lock(mutex_);
    // Read before the tasks become visible: a worker leaves its spin only once it sees them.
    spinning = spinning_.load(std::memory_order_seq_cst);
    const std::size_t before = tasks_.size();
    try {
      for (auto& t : tasks) tasks_.push_back(std::move(t));
      queued_.store(tasks_.size(), std::memory_order_relaxed);
    } catch (...) {
      // All or nothing: a batch whose callers will not wait for it must not run half.
      for (std::size_t i = tasks_.size(); i > before; --i) {
        tasks[i - before - 1] = std::move(tasks_.back());
        tasks_.pop_back();
      }
      throw;
    }
  }
  // Workers still looking for work take the tasks without a wake-up; otherwise one broadcast
  // wakes the sleepers (a single system call, where waking them one by one costs one each).
  if (tasks.size() > spinning) task_signal_.notify_all();
}

std::size_t ThreadPool::QueuedTasks() {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

bool ThreadPool::SpinForWork(const std::stop_token& stop) {
  // Waking a sleeping thread costs tens of microseconds (far more on virtual machines), and
  // parallel operations come in quick succession: look for work briefly before sleeping.
  spinning_.fetch_add(1, std::memory_order_seq_cst);
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (queued_.load(std::memory_order_relaxed) == 0 && !stop.stop_requested()) {
    std::this_thread::yield();  // never keep a runnable caller off its processor
    if (std::chrono::steady_clock::now() >= until) break;
  }
  spinning_.fetch_sub(1, std::memory_order_seq_cst);
  return queued_.load(std::memory_order_relaxed) != 0;
}

void ThreadPool::WorkerLoop(std::stop_token stop, std::size_t index) {
  CurrentPool = this;
  WorkerIndex = index;
  // A stop request wakes this worker if it sleeps.
  std::stop_callback wake(stop, [this] {
    std::lock_guard lock(mutex_);
    task_signal_.notify_all();
  });
  start_hook_(index);
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_, std::defer_lock);
      if (SpinForWork(stop)) {
        // Work is there: take the lock without sleeping on it, so that the submitter's unlock
        // does not have to wake this thread (the holders keep it only for queue operations).
        while (!lock.try_lock()) std::this_thread::yield();
      } else {
        lock.lock();
      }
      --running_;
      if (waiting_ && running_ == 0 && tasks_.empty()) idle_signal_.notify_all();
      task_signal_.wait(lock, [&] { return !tasks_.empty() || stop.stop_requested(); });
      if (stop.stop_requested()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      queued_.store(tasks_.size(), std::memory_order_relaxed);
      ++running_;
    }
    try {
      task();
    } catch (...) {
    }
  }
  exit_hook_(index);
  CurrentPool = nullptr;
  WorkerIndex.reset();
}

void ThreadPool::ReinitialiseAfterFork() {
  // The child has none of the parent's threads and its locks may be held by threads that no
  // longer exist: rebuild the primitives in place, forget the old thread objects (joining them
  // is impossible) and start fresh workers.
  new (&mutex_) std::mutex();
  new (&task_signal_) std::condition_variable();
  new (&idle_signal_) std::condition_variable();
  tasks_.clear();
  queued_.store(0);
  waiting_ = false;
  (void)threads_.release();
  const std::size_t n = worker_count_ == 0 ? 1 : worker_count_;
  threads_ = std::make_unique<std::jthread[]>(n);
  worker_count_ = 0;
  try {
    StartWorkers(n);
  } catch (...) {
    // A pool without workers runs everything on the caller (WorkerBudget() is then 0).
  }
}

struct PoolForkHandler {
  static void Child() { GlobalThreadPool.ReinitialiseAfterFork(); }
  PoolForkHandler() { pthread_atfork(nullptr, nullptr, &PoolForkHandler::Child); }
};

std::size_t WorkerBudget() {
  return std::min({ThreadLimit, GlobalThreadPool.WorkerCount(), static_cast<std::size_t>(16)});
}

bool IsPoolWorker() { return CurrentPool == &GlobalThreadPool; }

std::size_t PoolPieces(std::uint64_t count, std::uint64_t per_piece) {
  if (IsPoolWorker()) return 1;
  const std::size_t B = WorkerBudget();
  if (B < 2 || count <= per_piece) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(count / per_piece, B));
}

std::optional<std::size_t> CurrentWorkerIndex() { return WorkerIndex; }

namespace detail {

LoopChunks::LoopChunks(std::size_t begin, std::size_t split, std::size_t end, std::size_t pieces, Runner run,
                       void* body)
    : failures_(pieces), run_(run), body_(body), pending_(static_cast<std::uint32_t>(pieces)) {
  // The front cut as SubmitRange cuts it: pieces - 1 chunks, the first (d mod m) one longer.
  const std::size_t m = pieces - 1, d = split - begin, f = d / m, r = d % m;
  bounds_.reserve(pieces + 1);
  for (std::size_t i = 0; i < m; ++i) bounds_.push_back(begin + f * i + std::min(i, r));
  bounds_.push_back(split);
  bounds_.push_back(end);
}

void LoopChunks::StartHelpers(const std::shared_ptr<LoopChunks>& chunks, std::size_t helpers) {
  try {
    std::vector<Task> tasks;
    tasks.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) tasks.emplace_back([chunks] { chunks->RunClaimed(); });
    GlobalThreadPool.SubmitTasks(tasks);
  } catch (const std::bad_alloc&) {
    // Nothing was queued: the calling thread claims every chunk.
  }
}

void LoopChunks::Run(std::size_t k) noexcept {
  try {
    run_(body_, bounds_[k], bounds_[k + 1]);
  } catch (...) {
    failures_[k] = std::current_exception();
  }
  if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_all();
}

void LoopChunks::RunClaimed() noexcept {
  const std::size_t front = OwnChunk();
  for (;;) {
    const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
    if (k >= front) return;
    Run(k);
  }
}

void LoopChunks::Wait() noexcept {
  // The chunks still running are the workers' last ones: usually done within microseconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (pending_.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  for (std::uint32_t left; (left = pending_.load(std::memory_order_acquire)) != 0;) pending_.wait(left);
}

std::exception_ptr LoopChunks::TakeFailure() noexcept {
  std::exception_ptr failure = std::move(failures_[OwnChunk()]);
  for (std::exception_ptr& f : failures_) {
    if (!failure) failure = std::move(f);
    f = nullptr;
  }
  return failure;
}

}  // namespace detail

namespace detail {
std::size_t ComputeHardwareConcurrency() { return HardwareThreads(); }
void RegisterPoolForkHandler() { static PoolForkHandler handler; }
}  // namespace detail

}  // namespace tessra
