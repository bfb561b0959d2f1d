/*
 * Delivers log messages and warnings to replaceable sinks; each of the two channels has its own
 * mutex, pending queue and per-thread flag that is set while its sink runs. A new message first
 * flushes the older queued ones, then goes to the sink itself. If the sink refuses either, the
 * message is queued and the call returns false, so a later call on that channel tries again. What
 * a sink emits into its own channel is queued without locking.
 */
#include "tessra/runtime/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tessra/runtime/format.hpp"

namespace tessra {
namespace detail {
namespace {

// A sink that emits into its own channel while it runs would lock the mutex it already holds;
// such nested messages are queued instead (the holder is this thread, so the queue is ours).
thread_local bool InLogSink = false;
thread_local bool InWarnSink = false;

struct SinkScope {
  explicit SinkScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~SinkScope() { flag_ = false; }
  bool& flag_;
};

void PlainLock(std::mutex& m) { m.lock(); }

constexpr const char* kLogPrefix[] = {"[DEBUG]: ", "[INFO]: ", "[WARNING]: ", "[ERROR]: ", "[CRITICAL]: "};
constexpr const char* kWarnPrefix[] = {"WARNING: ", "DeprecationWarning: ", "FutureWarning: ",
                                       "PendingDeprecationWarning: "};

// Returns true once the queue is empty, or false at the first refusal, which leaves that message
// in front for the next attempt. The caller must hold the channel's mutex.
template <class Queue, class Sink>
bool FlushQueue(Queue& queue, Sink& sink, bool& in_sink) {
  while (!queue.empty()) {
    // The sink may append nested messages while it runs; pushing to the back of a deque leaves
    // this reference valid.
    auto& front = queue.front();
    bool taken;
    {
      SinkScope scope(in_sink);
      if constexpr (std::is_same_v<typename Queue::value_type, PendingLog>)
        taken = sink(front.level, front.message);
      else
        taken = sink(front.category, front.message);
    }
    if (!taken) return false;
    queue.pop_front();
  }
  return true;
}

}  // namespace

void (*ContendedLockHook)(std::mutex&) = PlainLock;

// The hook runs only when try_lock fails, and must return with the mutex locked, as PlainLock
// does.
ChannelLock::ChannelLock(std::mutex& m) : mutex_(m) {
  if (!mutex_.try_lock()) ContendedLockHook(mutex_);
}

bool FlushPendingLogs() { return FlushQueue(PendingLogs, LoggingOutput, InLogSink); }
bool FlushPendingWarnings() { return FlushQueue(PendingWarnings, WarningOutput, InWarnSink); }

// Unset, empty and exactly "0" mean off; other text, even "00", turns tracing on.
bool IsPolyTraceEnabled() {
  const char* v = std::getenv("TOLVANE_TRACE_POLY");
  if (v == nullptr || *v == '\0') return false;
  return std::strcmp(v, "0") != 0;
}

}  // namespace detail

bool Log(LogLevel level, std::string message) {
  using namespace detail;
  if (InLogSink) {  // the mutex is held by this very thread
    PendingLogs.push_back({level, std::move(message)});
    return false;
  }
  ChannelLock lock(LogMutex);
  if (FlushPendingLogs()) {
    bool taken;
    {
      SinkScope scope(InLogSink);
      taken = LoggingOutput(level, message);
    }
    if (taken) return true;
  }
  PendingLogs.push_back({level, std::move(message)});
  return false;
}

// Takes no lock itself: the caller must hold WarnMutex and not be inside the warning sink, as
// WarnLocked ensures.
bool WarnWithCategory(WarnCategory category, std::string message) {
  using namespace detail;
  if (FlushPendingWarnings()) {
    bool taken;
    {
      SinkScope scope(InWarnSink);
      taken = WarningOutput(category, message);
    }
    if (taken) return true;
  }
  PendingWarnings.push_back({category, std::move(message)});
  return false;
}

namespace {
bool WarnLocked(WarnCategory category, std::string message) {
  using namespace detail;
  if (InWarnSink) {
    PendingWarnings.push_back({category, std::move(message)});
    return false;
  }
  ChannelLock lock(WarnMutex);
  return WarnWithCategory(category, std::move(message));
}
}  // namespace

bool Warn(std::string message) { return WarnLocked(WarnCategory::Generic, std::move(message)); }
bool WarnDeprecation(std::string message) { return WarnLocked(WarnCategory::Deprecation, std::move(message)); }
bool WarnFuture(std::string message) { return WarnLocked(WarnCategory::Future, std::move(message)); }

bool FlushPendingMessages() {
  using namespace detail;
  bool logs = true, warnings = true;
  // Inside its own sink a channel cannot be locked again, so its result only tells whether the
  // queue is empty.
  if (!InLogSink) {
    ChannelLock lock(LogMutex);
    logs = FlushPendingLogs();
  } else {
    logs = PendingLogs.empty();
  }
  if (!InWarnSink) {
    ChannelLock lock(WarnMutex);
    warnings = FlushPendingWarnings();
  } else {
    warnings = PendingWarnings.empty();
  }
  return logs && warnings;
}

bool PrintLogToConsole(LogLevel level, const std::string& message) {
  // A filtered message counts as taken; otherwise it would be queued and hold up the later ones.
  if (level < detail::ConsoleLogLevel) return true;
  const auto i = static_cast<int>(level);
  std::string line = (i >= 0 && i <= 4) ? detail::kLogPrefix[i] : detail::kLogPrefix[0];
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return true;
}

bool PrintWarningToConsole(WarnCategory category, const std::string& message) {
  const auto i = static_cast<int>(category);
  std::string line = (i >= 0 && i <= 3) ? detail::kWarnPrefix[i] : detail::kWarnPrefix[0];
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  return true;
}

}  // namespace tessra
