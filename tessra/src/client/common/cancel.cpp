#include "tessra/client/common/cancel.hpp"

#include <algorithm>
#include <thread>

#include "tessra/client/common/interruptible.hpp"
#include "tessra/runtime/errors.hpp"

namespace tessra {

namespace {

thread_local CancelMark* t_current_mark = nullptr;
thread_local const std::atomic<bool>* t_run_cancel = nullptr;

// The mark of threads that are no worker; nobody sets it. Never destroyed, so waits on it stay
// valid during teardown.
CancelMark& NeverSetMark() noexcept {
  static CancelMark* mark = new CancelMark();
  return *mark;
}

void RunStops(std::vector<std::function<void()>>& stops) noexcept {
  for (auto& stop : stops) {
    try {
      stop();
    } catch (...) {
    }
  }
}

}  // namespace

void CancelMark::Set() noexcept {
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(mutex_);
    if (set_.load(std::memory_order_relaxed)) return;
    set_.store(true, std::memory_order_release);
    // Innermost first: an outer stop may have to wait for what an inner one ends (the library's
    // own stop waits for a tunnel being opened while it holds the connection's lock).
    stops.reserve(stops_.size());
    for (auto it = stops_.rbegin(); it != stops_.rend(); ++it) stops.push_back(std::move(it->second));
    stops_.clear();
  }
  woken_.notify_all();
  if (stops.empty()) return;
  try {
    detail::StartWorkerThread([stops = std::move(stops)]() mutable { RunStops(stops); }).detach();
  } catch (...) {
    // No thread to be had: stop here, at the price of waiting for a connection being made.
    RunStops(stops);
  }
}

bool CancelMark::WaitFor(Milliseconds duration) {
  // NaN and negative waits are none; a year stands for any longer one (no clock overflow).
  constexpr double kLongest = 365.0 * 24 * 3600 * 1000;
  const double ms = duration.count() > 0 ? std::min(duration.count(), kLongest) : 0.0;
  std::unique_lock lock(mutex_);
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(Milliseconds(ms));
  return woken_.wait_until(lock, until, [this] { return set_.load(std::memory_order_relaxed); });
}

void CancelMark::ThrowIfSet() const {
  if (IsSet()) throw KeyboardInterrupt();
}

void CancelMark::ThrowBeforeSending() const {
  ThrowIfSet();
  if (this != &NeverSetMark() && InterruptRequested()) throw KeyboardInterrupt();
}

bool CancelMark::LogUnlessSet(LogLevel level, std::string message) {
  std::lock_guard lock(mutex_);
  if (set_.load(std::memory_order_relaxed)) return false;
  Log(level, std::move(message));
  return true;
}

CancelMark::StopAction::StopAction(CancelMark& mark, std::function<void()> action) : mark_(mark) {
  std::unique_lock lock(mark.mutex_);
  id_ = mark.next_id_++;
  if (!mark.set_.load(std::memory_order_relaxed)) {
    mark.stops_.emplace_back(id_, std::move(action));
    return;
  }
  lock.unlock();
  action();  // already cancelled: stop before anything starts
}

CancelMark::StopAction::~StopAction() {
  std::lock_guard lock(mark_.mutex_);
  auto& stops = mark_.stops_;
  stops.erase(std::remove_if(stops.begin(), stops.end(), [this](const auto& e) { return e.first == id_; }),
              stops.end());
}

CancelMark& CurrentCancelMark() noexcept { return t_current_mark != nullptr ? *t_current_mark : NeverSetMark(); }

bool LogUnlessCancelled(LogLevel level, std::string message) {
  return CurrentCancelMark().LogUnlessSet(level, std::move(message));
}

void CancellableWait(Milliseconds duration) {
  CancelMark& mark = CurrentCancelMark();
  mark.ThrowIfSet();
  detail::WaitHook.load(std::memory_order_acquire)(duration, mark);
  mark.ThrowIfSet();
}

ScopedRunCancelFlag::ScopedRunCancelFlag(const std::atomic<bool>* flag) noexcept : previous_(t_run_cancel) {
  if (flag != nullptr) t_run_cancel = flag;
}

ScopedRunCancelFlag::~ScopedRunCancelFlag() { t_run_cancel = previous_; }

const std::atomic<bool>* CurrentRunCancelFlag() noexcept { return t_run_cancel; }

namespace detail {

std::atomic<WaitFunction> WaitHook{&WaitOnMark};

void WaitOnMark(Milliseconds duration, CancelMark& mark) {
  if (duration > Milliseconds::zero()) mark.WaitFor(duration);
}

void SetCurrentCancelMark(CancelMark* mark) noexcept { t_current_mark = mark; }

}  // namespace detail
}  // namespace tessra
