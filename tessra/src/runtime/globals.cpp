// The process-wide runtime objects, defined in one unit so that they are constructed in this
// order (and destroyed in the reverse order at exit).
#include <pthread.h>

#include <new>
#include <random>

#include "tessra/runtime/log.hpp"
#include "tessra/runtime/memory.hpp"
#include "tessra/runtime/settings.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {
namespace {
// Large polynomial operations allocate and free big blocks in quick succession; giving freed
// memory back to the system after mimalloc's default 25 ms makes the next operation pay for
// page faults again (on virtual machines they dominate). Keep it half a second; the
// environment (MIMALLOC_DECOMMIT_DELAY) still overrides this default.
const bool DecommitDelaySet = [] {
  detail::SetHeapReturnDelay(500);
  return true;
}();
}  // namespace

namespace detail {
std::size_t ComputeHardwareConcurrency();
void RegisterPoolForkHandler();

std::mutex LogMutex;
std::mutex WarnMutex;
}  // namespace detail

LogSink LoggingOutput = [](LogLevel level, std::string message) { return PrintLogToConsole(level, message); };
WarnSink WarningOutput = [](WarnCategory category, std::string message) {
  return PrintWarningToConsole(category, message);
};

namespace detail {
std::deque<PendingLog> PendingLogs;
std::deque<PendingWarning> PendingWarnings;
}  // namespace detail

const std::size_t HardwareConcurrency = detail::ComputeHardwareConcurrency();
ThreadPool GlobalThreadPool(HardwareConcurrency);
std::size_t ThreadLimit = HardwareConcurrency;

namespace {
Pcg32 SeededFromDevice() {
  Pcg32 engine;
  std::random_device device;
  engine.Seed(static_cast<std::uint32_t>(device()));
  return engine;
}

struct ForkHandlers {
  static void Child() {
    // A thread of the parent may have held a channel lock when it forked.
    new (&detail::LogMutex) std::mutex();
    new (&detail::WarnMutex) std::mutex();
  }
  ForkHandlers() {
    detail::RegisterPoolForkHandler();
    pthread_atfork(nullptr, nullptr, &ForkHandlers::Child);
  }
};
const ForkHandlers InstallForkHandlers;
}  // namespace

Pcg32 GlobalPcg32 = SeededFromDevice();
constinit PrintOptions GlobalPrintOptions{};

}  // namespace tessra
