/*
 * Exercises the runtime layer: parallel loops and the thread pool, delivery of logs and warnings,
 * switches read from settings and the environment, random numbers and number formatting. The loop
 * tests record the ranges handed to their callbacks under a mutex and sort them, since pieces may
 * finish in varying order. The channel tests replace the process-wide sinks with ones that can
 * decline a message, which makes queuing and flushing visible, and put the old sinks back
 * afterwards. Tests that alter global settings restore them before they end, because later tests
 * share the same process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/runtime/settings.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {
namespace {

using Range = std::pair<std::size_t, std::size_t>;

// Returns the ranges ParallelFor produced, ordered by their start. The callback can run on several
// threads at once, so both vectors are filled under the lock. `threads` may be null.
std::vector<Range> SortedPieces(std::size_t begin, std::size_t end, std::size_t pieces,
                                std::vector<std::thread::id>* threads = nullptr) {
  std::mutex m;
  std::vector<Range> seen;
  ParallelFor(begin, end, pieces, [&](std::size_t b, std::size_t e) {
    std::lock_guard lock(m);
    seen.emplace_back(b, e);
    if (threads) threads->push_back(std::this_thread::get_id());
  });
  std::sort(seen.begin(), seen.end());
  return seen;
}

TEST(ParallelForTest, SplitsAsDocumented) {
  // Ten indices in four pieces give sizes 3, 2, 2, 3. Asking for more pieces than there are
  // indices gives one piece per index, so 3 indices in 8 pieces make three calls.
  struct Case {
    std::size_t begin, end, pieces;
    std::vector<Range> expected;
  } cases[] = {
      {0, 10, 4, {{0, 3}, {3, 5}, {5, 7}, {7, 10}}},
      {100, 103, 8, {{100, 101}, {101, 102}, {102, 103}}},
      {0, 10, 1, {{0, 10}}},
      {5, 5, 4, {{5, 5}}},  // an empty range is still one call
      {0, 1, 4, {{0, 1}}},
  };
  for (const auto& c : cases) {
    // The split cases assume at least two pool workers and are skipped otherwise; the single-piece
    // case runs regardless.
    if (GlobalThreadPool.WorkerCount() < 2 && c.pieces > 1) continue;
    EXPECT_EQ(SortedPieces(c.begin, c.end, c.pieces), c.expected) << c.begin << ".." << c.end << " / " << c.pieces;
  }
}

TEST(ParallelForTest, CallerRunsTheLastShare) {
  std::vector<std::thread::id> ids;
  std::mutex m;
  std::thread::id last_owner;
  ParallelFor(0, 100, 4, [&](std::size_t b, std::size_t) {
    std::lock_guard lock(m);
    // 100 indices in 4 pieces put the last share at 75, and that share must run on the calling
    // thread.
    if (b == 75) last_owner = std::this_thread::get_id();
  });
  EXPECT_EQ(last_owner, std::this_thread::get_id());
}

TEST(ParallelForTest, SerialOnAPoolWorker) {
  std::promise<std::vector<Range>> result;
  auto fut = result.get_future();
  std::vector<std::function<int()>> one{[&] {
    // Eight pieces are requested from inside a pool task, but the loop notices the worker thread
    // and makes one call over the whole range.
    result.set_value(SortedPieces(0, 100, 8));
    return 0;
  }};
  auto futures = GlobalThreadPool.SubmitAll(one);
  GetAll(futures);
  EXPECT_EQ(fut.get(), (std::vector<Range>{{0, 100}}));
}

TEST(ParallelForTest, RethrowsFirstFailureAfterEveryPieceFinished) {
  std::atomic<int> finished{0};
  try {
    ParallelFor(0, 8, 8, [&](std::size_t b, std::size_t) {
      if (b == 1) throw std::runtime_error("piece 1");
      if (b == 3) throw std::runtime_error("piece 3");
      // The delay exposes an early return: if ParallelFor rethrew before the slower pieces were
      // done, the count read after the catch would be below 6.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++finished;
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "piece 1");
  }
  EXPECT_EQ(finished.load(), 6);
}

TEST(ParallelForTest, CallersOwnExceptionWins) {
  try {
    ParallelFor(0, 4, 4, [&](std::size_t b, std::size_t) {
      // Index 3 is the caller's own share. Its logic_error must win over the runtime_errors of the
      // other three, which this catch would not accept.
      if (b == 3) throw std::logic_error("caller");
      throw std::runtime_error("task");
    });
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "caller");
  }
}

TEST(ThreadPoolTest, SubmitRangeChunks) {
  ThreadPool pool(3);
  std::mutex m;
  std::vector<Range> seen;
  auto futures = pool.SubmitRange(
      0, 10,
      [&](std::size_t b, std::size_t e) {
        std::lock_guard lock(m);
        seen.emplace_back(b, e);
      },
      3);
  auto values = GetAll(futures);
  std::sort(seen.begin(), seen.end());
  // Ten items in three chunks: the remainder goes to the first chunk, giving sizes 4, 3, 3. Each
  // chunk's future yields 1.
  EXPECT_EQ(seen, (std::vector<Range>{{0, 4}, {4, 7}, {7, 10}}));
  EXPECT_EQ(values, (std::vector<int>{1, 1, 1}));
}

TEST(ThreadPoolTest, BusyPoolRunsBatchesInSubmissionOrder) {
  ThreadPool pool(1);
  std::mutex m;
  std::vector<int> order;
  std::promise<void> gate;
  // std::function needs a copyable callable. A shared_future can be captured by copy, a plain
  // future cannot.
  auto gate_future = gate.get_future().share();
  std::vector<std::function<int()>> first{[gate_future] {
    gate_future.wait();
    return 0;
  }};
  auto f1 = pool.SubmitAll(first);
  while (pool.QueuedTasks() != 0) std::this_thread::yield();  // the worker holds the gate task
  std::vector<std::function<int()>> batch;
  for (int i = 0; i < 5; ++i)
    batch.push_back([&, i] {
      std::lock_guard lock(m);
      order.push_back(i);
      return i;
    });
  auto f2 = pool.SubmitAll(batch);
  // The only worker is held at the gate, so all five tasks must still be queued. The count would
  // be unreliable once the gate opens.
  EXPECT_EQ(pool.QueuedTasks(), 5u);
  gate.set_value();
  GetAll(f1);
  EXPECT_EQ(GetAll(f2), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ThreadPoolTest, GetAllRethrowsInSubmissionOrder) {
  ThreadPool pool(4);
  std::vector<std::function<int()>> fns{
      [] { return 1; }, [] () -> int { throw std::runtime_error("second"); },
      [] () -> int { throw std::runtime_error("third"); }};
  auto futures = pool.SubmitAll(fns);
  EXPECT_THROW(
      {
        try {
          GetAll(futures);
        } catch (const std::runtime_error& e) {
          // The second task's error is reported even if the third one failed earlier in time,
          // because the futures are read in submission order.
          EXPECT_STREQ(e.what(), "second");
          throw;
        }
      },
      std::runtime_error);
  // A default-constructed future has no shared state, and WaitAll must report that as an error.
  std::vector<std::future<int>> empty(1);
  EXPECT_THROW(WaitAll(empty), std::future_error);
}

TEST(ThreadPoolTest, WaitAndResetChangesWorkerCount) {
  ThreadPool pool(2);
  pool.WaitAndReset(5);
  EXPECT_EQ(pool.WorkerCount(), 5u);
  std::vector<std::function<int()>> fns(20, [] { return 2; });
  auto futures = pool.SubmitAll(fns);
  EXPECT_EQ(GetAll(futures).size(), 20u);
}

TEST(WorkerBudgetTest, FollowsTheThreadLimit) {
  const std::size_t saved = ThreadLimit;
  ThreadLimit = 1;
  EXPECT_EQ(WorkerBudget(), 1u);
  ThreadLimit = 1000;
  // A limit of 1000 is too high to matter, so the pool size or the fixed ceiling of 16 decides.
  EXPECT_EQ(WorkerBudget(), std::min<std::size_t>(GlobalThreadPool.WorkerCount(), 16));
  ThreadLimit = saved;
  EXPECT_FALSE(IsPoolWorker());
}

// ---------------------------------------------------------------------------------------------

struct ChannelFixture : ::testing::Test {
  // Saved when the fixture is constructed, which is before SetUp installs the recording sinks.
  LogSink saved_log = LoggingOutput;
  WarnSink saved_warn = WarningOutput;
  std::vector<std::string> delivered;
  // While false, both sinks return false, which tells the channel that the message was not taken
  // and has to stay queued.
  bool willing = true;

  void SetUp() override {
    LoggingOutput = [this](LogLevel l, std::string m) {
      if (!willing) return false;
      delivered.push_back(std::to_string(static_cast<int>(l)) + ":" + m);
      return true;
    };
    WarningOutput = [this](WarnCategory c, std::string m) {
      if (!willing) return false;
      delivered.push_back("w" + std::to_string(static_cast<int>(c)) + ":" + m);
      return true;
    };
  }
  void TearDown() override {
    willing = true;
    // Drains leftovers into this fixture's sinks while they are still installed, so that queued
    // text does not reach the restored sinks or a later test.
    FlushPendingMessages();
    LoggingOutput = saved_log;
    WarningOutput = saved_warn;
  }
};

TEST_F(ChannelFixture, QueuesWhileDeclinedAndFlushesInOrder) {
  willing = false;
  EXPECT_FALSE(Log(LogLevel::Info, "a"));
  EXPECT_FALSE(Log(LogLevel::Error, "b"));
  EXPECT_FALSE(Warn("c"));
  EXPECT_FALSE(FlushPendingMessages());
  EXPECT_TRUE(delivered.empty());
  willing = true;
  // Delivering "d" first sends the waiting "a" and "b". The warning "c" stays behind because logs
  // and warnings have separate queues; the next warning releases it.
  EXPECT_TRUE(Log(LogLevel::Warning, "d"));
  EXPECT_EQ(delivered, (std::vector<std::string>{"1:a", "3:b", "2:d"}));
  EXPECT_TRUE(WarnDeprecation("e"));
  EXPECT_EQ(delivered.back(), "w1:e");
  EXPECT_EQ(delivered[delivered.size() - 2], "w0:c");
  EXPECT_TRUE(FlushPendingMessages());
}

TEST_F(ChannelFixture, MessagesFromOtherThreadsArriveInEmissionOrder) {
  willing = false;
  std::thread t([] {
    for (int i = 0; i < 3; ++i) WarnFuture("t" + std::to_string(i));
  });
  t.join();
  willing = true;
  EXPECT_TRUE(FlushPendingMessages());
  EXPECT_EQ(delivered, (std::vector<std::string>{"w2:t0", "w2:t1", "w2:t2"}));
}

TEST_F(ChannelFixture, ASinkThatEmitsIntoItsOwnChannelDoesNotDeadlock) {
  LoggingOutput = [this](LogLevel, std::string m) {
    delivered.push_back(m);
    // Only "outer" triggers the nested call, which keeps the sink from calling itself without end.
    if (m == "outer") Log(LogLevel::Info, "nested");
    return true;
  };
  EXPECT_TRUE(Log(LogLevel::Info, "outer"));
  EXPECT_TRUE(Log(LogLevel::Info, "next"));
  EXPECT_EQ(delivered, (std::vector<std::string>{"outer", "nested", "next"}));
}

TEST(ConsoleSinkTest, PrintsFromWarningUp) {
  testing::internal::CaptureStdout();
  // The message counts as accepted although nothing is printed, so it will not be queued for a
  // retry.
  EXPECT_TRUE(PrintLogToConsole(LogLevel::Info, "quiet"));
  EXPECT_TRUE(PrintLogToConsole(LogLevel::Warning, "loud"));
  EXPECT_TRUE(PrintLogToConsole(LogLevel::Critical, "louder"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[WARNING]: loud\n[CRITICAL]: louder\n");
  testing::internal::CaptureStderr();
  PrintWarningToConsole(WarnCategory::PendingDeprecation, "p");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PendingDeprecationWarning: p\n");
}

TEST(TraceSwitchTest, ReadsTheEnvironment) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"00", true}, {"false", true}};
  for (const auto& c : cases) {
    if (c.value) setenv("TOLVANE_TRACE_POLY", c.value, 1);
    else unsetenv("TOLVANE_TRACE_POLY");
    // The variable is read afresh on each call. Its text is not parsed as a number or a boolean:
    // "0" is off, while "00" and "false" are on.
    EXPECT_EQ(detail::IsPolyTraceEnabled(), c.on) << (c.value ? c.value : "(unset)");
  }
  unsetenv("TOLVANE_TRACE_POLY");
}

// ---------------------------------------------------------------------------------------------

TEST(Pcg32Test, MatchesThePublishedReferenceSequence) {
  // The reference generator's demo: seed 42 on stream 54 (increment 109).
  Pcg32 g;
  g.increment = (54u << 1) | 1u;
  g.state = 0;
  // Seeding by hand: one step from state zero, then the seed is added, then another step before
  // the first output is drawn.
  g.state = g.state * Pcg32::kMultiplier + g.increment;
  g.state += 42;
  g.state = g.state * Pcg32::kMultiplier + g.increment;
  const std::uint32_t expected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
  for (auto e : expected) EXPECT_EQ(g(), e);
}

TEST(Pcg32Test, SeedingUsesTheDefaultStream) {
  Pcg32 g;
  g.Seed(0);
  EXPECT_EQ(g.state, 0x1A08EE1184BA6D32ULL);
  Pcg32 a, b;
  a.Seed(7);
  b.Seed(7);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a(), b());
}

TEST(SettingsTest, ArrayThresholdIsASignedCount) {
  // The unsigned input does not fit a signed 32-bit count, so it is capped at 2147483647.
  // full_print below gives that same maximum whatever threshold is passed.
  EXPECT_EQ(ArrayPrintThreshold(4294967295u), 2147483647);
  EXPECT_EQ(ArrayPrintThreshold(12), 12);
  GlobalPrintOptions.full_print = true;
  EXPECT_EQ(ArrayPrintThreshold(12), 2147483647);
  GlobalPrintOptions.full_print = false;
}

TEST(FormatTest, DoublesUseTheShortestRoundTripForm) {
  // The shorter spelling wins: 100000 takes six characters and 1e+05 five, while 1234 is shorter
  // as it stands.
  struct Case {
    double v;
    const char* text;
  } cases[] = {{100000.0, "1e+05"}, {1e15, "1e+15"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {3.0, "3"}, {1234.0, "1234"}};
  for (const auto& c : cases) EXPECT_EQ(Format("{}", c.v), c.text);
  EXPECT_EQ(Format("{:.3g}", 2.0 / 3.0), "0.667");
  EXPECT_EQ(Format("{} and {}", 1, "x"), "1 and x");
}

}  // namespace
}  // namespace tessra
