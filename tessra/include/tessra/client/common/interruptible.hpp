#pragma once
// Interruptible blocking calls: the operation runs on a worker thread of its own while the
// calling thread (the interpreter's, or a pool worker under parallel_solve) waits in 16 ms
// steps, delivers the queued log and warning messages and watches the interrupt key and the
// run loop's cancel flag. Nothing is killed: a call that is interrupted marks its worker
// cancelled, stops its I/O and leaves it to end by itself.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "tessra/client/common/cancel.hpp"

namespace tessra {

/// How often the waiting caller looks at the interrupt key and delivers queued messages.
inline constexpr std::chrono::milliseconds kInterruptStep{16};

/// Keeps the program's SIGINT handler in place while alive: the first guard of the process
/// installs it (sigaction, saving the whole previous action); every guard, once the handler is
/// in place, takes over a SIGINT that the interpreter holds pending as a pressed key (through
/// detail::PendingInterruptHook). The last one clears the interrupt flag, restores that action
/// and hands a key that no call turned into KeyboardInterrupt on to it, as if it came then. A
/// failed installation leaves calls uninterruptible.
class SigintGuard {
 public:
  SigintGuard() noexcept;
  ~SigintGuard();
  SigintGuard(const SigintGuard&) = delete;
  SigintGuard& operator=(const SigintGuard&) = delete;
};

/// Whether the interrupt key was pressed since the first live guard was made; lock-free.
bool InterruptRequested() noexcept;

/// Throws KeyboardInterrupt when InterruptRequested(); off the pool's workers the key then counts
/// as delivered, so the last guard does not hand it on.
void ThrowIfInterruptRequested();

/// Runs `operation` (a callable without arguments, moved to the worker, which owns it) on a
/// worker thread and returns its value, or rethrows its exception, on the calling thread.
/// Throws KeyboardInterrupt within one step of the interrupt key or of the run loop's cancel
/// flag, without starting the worker when either is raised already (a key pressed before the
/// call, one pending in the interpreter included), and std::system_error
/// (resource_unavailable_try_again) when no thread can be started.
/// The operation must not point into the caller's frame: after an interrupt it runs on alone.
/// HTTP exchanges and CancellableWait end by themselves once cancelled; any other long
/// operation (a solver library's run) polls CurrentCancelMark().IsSet() and stops.
/// Costs one thread start and two signal-action changes when no other call is active.
template <class F>
std::invoke_result_t<F&> RunInterruptible(F operation);

/// RunInterruptible of a wait of `milliseconds` (none when 0 or less); gives 1.
int InterruptibleSleep(double milliseconds);

/// The wait between two polls of a running job, in whole milliseconds: max(floor, remaining),
/// both truncated toward zero; the floor is 100 below a 10 s limit, 1000 from 100.1 s, and
/// limit / 100 between.
std::int32_t RunningWaitMilliseconds(double remaining_ms, double time_limit_ms) noexcept;

/// RunInterruptible of the running wait above.
void InterruptibleRunningWait(double remaining_ms, double time_limit_ms);

/// Waits up to `limit` for every worker thread the foundation started (those that cancelled
/// calls left behind among them) to end; true when none is left. Process teardown runs it with
/// a bound of a few seconds.
bool WaitForDetachedWorkers(Milliseconds limit);

/// The worker threads alive now (calls in progress and cancelled ones still ending).
std::size_t LiveWorkerCount() noexcept;

namespace detail {

using PendingInterruptFunction = bool (*)() noexcept;

/// Installed by the binding: reports, and consumes, a SIGINT that the interpreter holds pending
/// (one that came while its own handler was in place); it answers only where the interpreter
/// lets it look, and says no elsewhere. Null (the C++ tests): nothing is taken over.
extern std::atomic<PendingInterruptFunction> PendingInterruptHook;

/// What the caller and the worker of one call share; the worker's reference keeps it alive
/// after an interrupted caller has gone.
class InterruptibleCall {
 public:
  virtual ~InterruptibleCall() = default;
  /// Runs the operation and stores its value or exception; never throws.
  virtual void Run() noexcept = 0;

  CancelMark mark;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr error;
};

template <class T, class F>
class TypedCall final : public InterruptibleCall {
 public:
  explicit TypedCall(F&& operation) : operation_(std::move(operation)) {}

  void Run() noexcept override {
    try {
      if constexpr (std::is_void_v<T>)
        operation_();
      else
        value.emplace(operation_());
    } catch (...) {
      error = std::current_exception();
    }
  }

  std::optional<std::conditional_t<std::is_void_v<T>, char, T>> value;

 private:
  F operation_;
};

/// Starts a worker, waits for it as RunInterruptible says, and returns once the operation has
/// ended without an exception.
void WaitForCall(const std::shared_ptr<InterruptibleCall>& call);

/// The stack of every worker thread. A thread's default stack is the process's stack limit,
/// which a user may have lowered; the HTTP library matches a reply's status line with a regular
/// expression that takes about 300 bytes of stack per byte of the line, 1.3 MiB for one at the
/// 4 KiB bound.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{8} << 20;

/// A thread made by StartWorkerThread, joined or detached as a std::thread is (one that is
/// still joinable when destroyed ends the process, as a std::thread's does).
class WorkerThread {
 public:
  WorkerThread() noexcept = default;
  WorkerThread(WorkerThread&& other) noexcept;
  WorkerThread& operator=(WorkerThread&&) = delete;
  ~WorkerThread();

  bool joinable() const noexcept { return joinable_; }
  void join();
  void detach();

 private:
  friend WorkerThread StartWorkerThread(std::function<void()> body);
  pthread_t id_{};
  bool joinable_ = false;
};

/// Starts a thread that the teardown wait counts, on a stack of kWorkerStackBytes, with the
/// asynchronous signals blocked (the interrupt key is the waiting caller's business). Throws
/// std::system_error when no thread can be made.
WorkerThread StartWorkerThread(std::function<void()> body);

}  // namespace detail

template <class F>
std::invoke_result_t<F&> RunInterruptible(F operation) {
  using T = std::invoke_result_t<F&>;
  auto call = std::make_shared<detail::TypedCall<T, F>>(std::move(operation));
  detail::WaitForCall(call);
  if constexpr (!std::is_void_v<T>) return std::move(*call->value);
}

}  // namespace tessra
