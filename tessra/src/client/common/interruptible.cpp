#include "tessra/client/common/interruptible.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {

namespace {

// The interrupt state of the process. The flag is written by the handler and read without a
// lock; the count and the saved action only change under the mutex.
std::atomic<bool> InterruptFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// A call turned the raised flag into KeyboardInterrupt where it reaches the user: on any thread
// but a pool worker, whose exception waits in its task while the caller may run Python code
// (a parallel job written in Python) that only the interpreter can interrupt.
std::atomic<bool> InterruptDelivered{false};
std::mutex SigintMutex;
int SigintUseCount = 0;
bool SigintInstalled = false;
struct sigaction SavedSigintAction;

extern "C" void OnSigint(int) { InterruptFlag.store(true, std::memory_order_relaxed); }

[[noreturn]] void ThrowKeyboardInterrupt() {
  if (InterruptRequested() && !IsPoolWorker()) InterruptDelivered.store(true, std::memory_order_relaxed);
  throw KeyboardInterrupt();
}

// A key that no call delivered goes to the action now in place, as if it had come just now: a
// plain handler (the interpreter's) is called here, so its mark is set before we return; a
// handler that wants the signal's context gets the signal itself, and so does the default
// action (the process ends as it would have). A guard made meanwhile has put ours back in
// place: then the key is that guard's.
void HandOnSigint() {
  struct sigaction now {};
  if (sigaction(SIGINT, nullptr, &now) != 0) return;
  if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler == SIG_DFL)
    kill(getpid(), SIGINT);
  else if (now.sa_handler != SIG_IGN)
    now.sa_handler(SIGINT);
}

// Every worker thread is counted from before its start to after it has let go of its state.
struct WorkerRegistry {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t live = 0;
};

WorkerRegistry& Registry() {
  static WorkerRegistry* registry = new WorkerRegistry();  // outlives every worker
  return *registry;
}

// At exit, static destructors must not run under workers still ending.
struct TeardownWait {
  ~TeardownWait() { WaitForDetachedWorkers(Milliseconds(3000)); }
} teardown_wait;

void FlushQuietly() noexcept {
  try {
    FlushPendingMessages();
  } catch (...) {
  }
}

}  // namespace

SigintGuard::SigintGuard() noexcept {
  {
    std::lock_guard lock(SigintMutex);
    if (SigintUseCount++ == 0) {
      struct sigaction action {};
      action.sa_handler = OnSigint;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART | SA_ONSTACK;
      SigintInstalled = sigaction(SIGINT, &action, &SavedSigintAction) == 0;
    }
  }
  // From here on a key reaches the flag; one that came before waits in the interpreter. The
  // count we hold keeps the handler in place meanwhile.
  const detail::PendingInterruptFunction pending = detail::PendingInterruptHook.load(std::memory_order_acquire);
  if (pending != nullptr && pending()) InterruptFlag.store(true, std::memory_order_relaxed);
}

SigintGuard::~SigintGuard() {
  bool hand_on = false;
  {
    std::lock_guard lock(SigintMutex);
    if (--SigintUseCount > 0) return;
    if (SigintInstalled) sigaction(SIGINT, &SavedSigintAction, nullptr);
    SigintInstalled = false;
    // Read after the restoration: a key from now on goes to the restored action itself.
    const bool raised = InterruptFlag.exchange(false, std::memory_order_relaxed);
    const bool delivered = InterruptDelivered.exchange(false, std::memory_order_relaxed);
    hand_on = raised && !delivered;
  }
  if (hand_on) HandOnSigint();
}

bool InterruptRequested() noexcept { return InterruptFlag.load(std::memory_order_relaxed); }

void ThrowIfInterruptRequested() {
  if (InterruptRequested()) ThrowKeyboardInterrupt();
}

int InterruptibleSleep(double milliseconds) {
  return RunInterruptible([milliseconds] {
    if (milliseconds > 0) CancellableWait(Milliseconds(milliseconds));
    return 1;
  });
}

std::int32_t RunningWaitMilliseconds(double remaining_ms, double time_limit_ms) noexcept {
  const auto truncate = [](double v) -> std::int32_t {
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
      return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
      return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
  };
  const std::int32_t remaining = truncate(remaining_ms);
  const std::int32_t limit = truncate(time_limit_ms);
  const std::int32_t floor = limit >= 100100 ? 1000 : limit < 10000 ? 100 : limit / 100;
  return std::max(floor, remaining);
}

void InterruptibleRunningWait(double remaining_ms, double time_limit_ms) {
  const std::int32_t wait = RunningWaitMilliseconds(remaining_ms, time_limit_ms);
  RunInterruptible([wait] {
    CancellableWait(Milliseconds(wait));
    return 1;
  });
}

bool WaitForDetachedWorkers(Milliseconds limit) {
  WorkerRegistry& r = Registry();
  std::unique_lock lock(r.mutex);
  return r.ended.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(limit),
                          [&r] { return r.live == 0; });
}

std::size_t LiveWorkerCount() noexcept {
  WorkerRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  return r.live;
}

namespace detail {

WorkerThread::WorkerThread(WorkerThread&& other) noexcept
    : id_(other.id_), joinable_(std::exchange(other.joinable_, false)) {}

WorkerThread::~WorkerThread() {
  if (joinable_) std::terminate();
}

void WorkerThread::join() {
  const int rc = joinable_ ? pthread_join(id_, nullptr) : EINVAL;
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "thread::join failed");
  joinable_ = false;
}

void WorkerThread::detach() {
  const int rc = joinable_ ? pthread_detach(id_) : EINVAL;
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "thread::detach failed");
  joinable_ = false;
}

namespace {

void* RunWorkerThread(void* arg) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  try {
    (*body)();
  } catch (...) {
    std::terminate();  // as a std::thread would
  }
  return nullptr;
}

}  // namespace

WorkerThread StartWorkerThread(std::function<void()> body) {
  WorkerRegistry& r = Registry();
  const auto ended = [&r] {
    {
      std::lock_guard lock(r.mutex);
      --r.live;
    }
    r.ended.notify_all();
  };
  auto run = std::make_unique<std::function<void()>>([body = std::move(body), ended]() mutable {
    body();
    body = nullptr;  // the state goes before the thread stops counting
    ended();
  });
  {
    std::lock_guard lock(r.mutex);
    ++r.live;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);  // glibc's cannot fail
  int rc = pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  // The thread inherits the mask; faults stay deliverable.
  sigset_t blocked, previous;
  sigfillset(&blocked);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&blocked, s);
  pthread_sigmask(SIG_SETMASK, &blocked, &previous);
  WorkerThread t;
  if (rc == 0) rc = pthread_create(&t.id_, &attr, RunWorkerThread, run.get());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    ended();
    throw std::system_error(rc, std::generic_category(), "thread creation failed");
  }
  run.release();  // the thread's own now
  t.joinable_ = true;
  return t;
}

std::atomic<PendingInterruptFunction> PendingInterruptHook{nullptr};

void WaitForCall(const std::shared_ptr<InterruptibleCall>& call) {
  SigintGuard guard;
  const std::atomic<bool>* run_cancel = CurrentRunCancelFlag();
  const auto stop_asked = [run_cancel] {
    return InterruptRequested() || (run_cancel != nullptr && run_cancel->load(std::memory_order_acquire));
  };
  // A key pressed before the call (or the run cancelled) stops it before anything is sent.
  if (stop_asked()) {
    FlushQuietly();
    ThrowKeyboardInterrupt();
  }
  WorkerThread worker = StartWorkerThread([call] {
    SetCurrentCancelMark(&call->mark);
    call->Run();
    {
      std::lock_guard lock(call->mutex);
      call->done = true;
    }
    call->finished.notify_all();
    SetCurrentCancelMark(nullptr);
  });
  // However the wait ends, the worker is joined or cancelled and left to end by itself.
  struct Leave {
    WorkerThread& worker;
    InterruptibleCall& call;
    ~Leave() {
      if (!worker.joinable()) return;
      call.mark.Set();
      worker.detach();
    }
  } leave{worker, *call};

  for (;;) {
    if (stop_asked()) {
      call->mark.Set();
      worker.detach();
      FlushQuietly();
      ThrowKeyboardInterrupt();
    }
    {
      std::unique_lock lock(call->mutex);
      if (call->finished.wait_for(lock, kInterruptStep, [&call] { return call->done; })) break;
    }
    FlushPendingMessages();
  }
  worker.join();
  FlushPendingMessages();
  if (call->error) {
    try {
      std::rethrow_exception(call->error);
    } catch (const KeyboardInterrupt&) {
      ThrowKeyboardInterrupt();  // a worker that stopped itself on the key delivers it too
    }
  }
}

}  // namespace detail
}  // namespace tessra
