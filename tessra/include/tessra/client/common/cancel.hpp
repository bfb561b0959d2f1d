#pragma once
// How a blocking call of the web clients is cancelled. The worker thread of an interruptible
// call carries a CancelMark: the waiting caller sets it on the interrupt key or the run loop's
// cancel flag and walks away, and the worker, which owns everything it touches, notices the mark
// before each exchange, inside every wait and when a socket opens, and ends without a word.
// Every wait of the client foundation goes through one replaceable hook.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tessra/runtime/log.hpp"

namespace tessra {

/// Durations of the waits, in milliseconds.
using Milliseconds = std::chrono::duration<double, std::milli>;

/// The cancellation state that one interruptible call shares with its worker.
class CancelMark {
 public:
  CancelMark() = default;
  CancelMark(const CancelMark&) = delete;
  CancelMark& operator=(const CancelMark&) = delete;

  /// Whether the call was cancelled; lock-free.
  bool IsSet() const noexcept { return set_.load(std::memory_order_acquire); }
  /// Marks the call cancelled, wakes its waits and runs the stop actions of the exchanges in
  /// flight on a thread of their own (a stop may block while a connection is being made), so
  /// the caller never waits for I/O; the latest registered runs first. Idempotent.
  void Set() noexcept;
  /// Waits until the mark is set or `duration` has passed; true when it is set.
  bool WaitFor(Milliseconds duration);
  /// Throws KeyboardInterrupt when the mark is set: how a cancelled worker ends (unseen).
  void ThrowIfSet() const;
  /// ThrowIfSet, and on the worker of an interruptible call also when the interrupt key has
  /// been pressed: checked before each request goes out, so that nothing new is sent after the
  /// key even before the caller's next step.
  void ThrowBeforeSending() const;
  /// Logs unless the mark is set; checked under the mark's lock, so nothing is logged once the
  /// caller has walked away. True when logged.
  bool LogUnlessSet(LogLevel level, std::string message);

  /// Keeps a stop action registered for its lifetime: setting the mark runs it once. The
  /// action must own what it touches (it may run after the registration has ended).
  class StopAction {
   public:
    StopAction(CancelMark& mark, std::function<void()> action);
    ~StopAction();
    StopAction(const StopAction&) = delete;
    StopAction& operator=(const StopAction&) = delete;

   private:
    CancelMark& mark_;
    std::uint64_t id_;
  };

 private:
  std::atomic<bool> set_{false};
  std::mutex mutex_;
  std::condition_variable woken_;
  std::uint64_t next_id_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> stops_;
};

/// The mark of the interruptible call whose worker runs on this thread; on any other thread a
/// process-wide mark that is never set.
CancelMark& CurrentCancelMark() noexcept;

/// Logs unless this thread's call has been cancelled (CancelMark::LogUnlessSet); what the
/// workers of the clients log goes through it. True when logged.
bool LogUnlessCancelled(LogLevel level, std::string message);

/// Waits `duration` through the wait hook on this thread's mark; throws KeyboardInterrupt when
/// the call is cancelled before or during the wait. Every retry wait, back-off, sleep and poll
/// interval of the web clients goes through it.
void CancellableWait(Milliseconds duration);

/// While alive, the interruptible calls made on this thread also end (with KeyboardInterrupt)
/// when `flag` is raised: the run loops set it to the parallel driver's cancel flag. A null
/// flag leaves the enclosing scope's in force.
class ScopedRunCancelFlag {
 public:
  explicit ScopedRunCancelFlag(const std::atomic<bool>* flag) noexcept;
  ~ScopedRunCancelFlag();
  ScopedRunCancelFlag(const ScopedRunCancelFlag&) = delete;
  ScopedRunCancelFlag& operator=(const ScopedRunCancelFlag&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

/// The flag of the innermost ScopedRunCancelFlag on this thread, or null.
const std::atomic<bool>* CurrentRunCancelFlag() noexcept;

namespace detail {

using WaitFunction = void (*)(Milliseconds duration, CancelMark& mark);

/// The one hook through which every wait of the client foundation goes; WaitOnMark unless a
/// C++ test installs a recorder. Nothing outside the tests replaces it.
extern std::atomic<WaitFunction> WaitHook;

/// The installed wait: blocks until `duration` has passed or the mark is set.
void WaitOnMark(Milliseconds duration, CancelMark& mark);

/// Sets the mark of this thread (the worker of an interruptible call) for the thread's life.
void SetCurrentCancelMark(CancelMark* mark) noexcept;

}  // namespace detail
}  // namespace tessra
