#pragma once
// Process-wide log and warning channels. Each hands a complete message to a replaceable sink;
// a sink that cannot deliver now (no interpreter lock) declines and the channel queues the
// message, in order, for the next emission or flush that finds the sink willing.

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace tessra {

enum class LogLevel : int { Debug = 0, Info = 1, Warning = 2, Error = 3, Critical = 4 };
enum class WarnCategory : int { Generic = 0, Deprecation = 1, Future = 2, PendingDeprecation = 3 };

/// A sink returns true when it took the message (delivered or dropped by its own rule) and false
/// when the channel must keep it.
using LogSink = std::function<bool(LogLevel, std::string)>;
using WarnSink = std::function<bool(WarnCategory, std::string)>;

extern LogSink LoggingOutput;   ///< the console sink until the module body installs Python's
extern WarnSink WarningOutput;  ///< likewise for warnings

/// Emits a log message; true when the sink took it at once, false when it was queued.
bool Log(LogLevel level, std::string message);
/// Emits a warning of the generic category.
bool Warn(std::string message);
bool WarnDeprecation(std::string message);
bool WarnFuture(std::string message);
/// The warning core; the caller holds the warning mutex (see detail::ChannelLock).
bool WarnWithCategory(WarnCategory category, std::string message);
/// Delivers what both queues hold while the sinks are willing; true when both are empty after.
/// Takes each channel's mutex in turn, never both.
bool FlushPendingMessages();

/// The console sinks (the initial ones; never decline).
bool PrintLogToConsole(LogLevel level, const std::string& message);
bool PrintWarningToConsole(WarnCategory category, const std::string& message);

namespace detail {

struct PendingLog {
  LogLevel level;
  std::string message;
};
struct PendingWarning {
  WarnCategory category;
  std::string message;
};

extern std::deque<PendingLog> PendingLogs;
extern std::deque<PendingWarning> PendingWarnings;
extern std::mutex LogMutex;
extern std::mutex WarnMutex;
inline constexpr LogLevel ConsoleLogLevel = LogLevel::Warning;

/// Called when a channel mutex is contended. The binding layer installs one that releases the
/// interpreter lock while it blocks, so that a sink which itself waits for that lock can finish.
extern void (*ContendedLockHook)(std::mutex&);

/// RAII lock of a channel mutex that never blocks while holding a lock the holder may need.
class ChannelLock {
 public:
  explicit ChannelLock(std::mutex& m);
  ~ChannelLock() { mutex_.unlock(); }
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;

 private:
  std::mutex& mutex_;
};

/// Caller holds the channel's mutex.
bool FlushPendingLogs();
bool FlushPendingWarnings();

/// Whether TOLVANE_TRACE_POLY asks for the polynomial debug traces; reads the environment on
/// every call (tracing sites cache the answer in a function-local static).
bool IsPolyTraceEnabled();

}  // namespace detail
}  // namespace tessra
