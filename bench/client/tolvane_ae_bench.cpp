// The annealing-engine client's large-data paths, each against a baseline of the same run
// (x_baseline = best time / best baseline time):
// - the body of a 5-million-term sparse objective against building a Boost.JSON document of the
//   same body and serialising it (target x_baseline <= 1/1.5 = 0.67), with its extra peak memory
//   against the text size (target peak_x_text <= 1.5); and the same with the gzip stream that the
//   HTTP library makes of a compressed body (zlib's default level), its size and peak;
// - that body (about 168 MB) gzipped as the client sends it now, in blocks on the pool, against
//   the one stream of the HTTP library (target: at most 2 s on the full pool, the size within 2 %
//   of one stream's), at one thread and at the full pool;
// - the dense body of n = 4,000 (8 million entries) against the sparse body of the same objective;
// - a reply of 1,000 solutions x 20,000 values read and decoded by the run loop against Boost.JSON's
//   parse of it alone (target x_baseline <= 1.5);
// - a reply of 1,000,000 values (50 solutions x 20,000) read from its text against the document
//   road (ParseJson, then the descriptor tables), alone and with an extra member of 1,000,000
//   numbers that nothing reads (target x_baseline <= 1), with the extra peak memory of both
//   against the reply's size (target peak_x_size <= 3).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "tessra/client/common/gzip.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/tolvane_ae/client.hpp"
#include "tessra/client/tolvane_ae/solve.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/runtime/settings.hpp"
#include "bench_timing.hpp"
#include "reply_roads.hpp"

namespace {

using tessra::ObjectiveFormat;
using tessra::TolvaneAEClient;
using tessra::TolvaneAEClientSolver;

using bench::ExtraPeakBytes;

// The bodies take seconds each: no warm-up run.
void Report(benchmark::State& state, const std::function<void()>& op, const std::function<void()>& baseline) {
  bench::RunTimedWithBaseline(state, baseline, op, false);
}

// Answers every connection with one health reply: the version lookup of a dense body.
class HealthServer {
 public:
  HealthServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0 || stop_) break;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = read(c, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<std::size_t>(n));
        }
        const std::string body = R"({"status":"ok","version":"1.1.0"})";
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        [[maybe_unused]] const ssize_t w = write(c, reply.data(), reply.size());
        close(c);
      }
    });
  }
  ~HealthServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A quadratic objective of `terms` random terms over `n` binary variables, as a model's
// conversion leaves it (the builder's compressed form at this size).
tessra::Poly RandomObjective(std::size_t n, std::size_t terms, unsigned seed) {
  auto alloc = std::make_shared<tessra::VariableAllocator>();
  alloc->AddVariables(tessra::VariableType::Binary, n);
  tessra::PolyBuilder b(alloc, terms);
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<tessra::IndexType> var(0, static_cast<tessra::IndexType>(n - 1));
  std::uniform_real_distribution<double> coef(-10.0, 10.0);
  for (std::size_t k = 0; k < terms; ++k) b.AddQuadraticTerm(var(rng), var(rng), coef(rng));
  return b.Finish();
}

std::string DomBody(const tessra::Poly& objective) {
  boost::json::object root;
  boost::json::array& terms = root["sparse_objective"].emplace_array();
  terms.reserve(objective.TermCount());
  for (const auto& [key, c] : objective) {
    boost::json::array& t = terms.emplace_back(boost::json::array()).get_array();
    t.emplace_back(c);
    for (std::uint32_t k = 0; k < key.size(); ++k) t.emplace_back(static_cast<std::uint64_t>(key[k]));
  }
  root["constraints"].emplace_array();
  return boost::json::serialize(root);
}

// The gzip stream that the HTTP library sends for a compressed body (deflate, default level).
std::size_t GzipSize(std::string_view text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  const std::size_t bound = deflateBound(&z, text.size());
  // Untouched pages of the bound stay out of the peak, as the library's growing copy does.
  std::unique_ptr<Bytef[]> out(new Bytef[bound]);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.get();
  z.avail_out = static_cast<uInt>(bound);
  deflate(&z, Z_FINISH);
  const std::size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

const tessra::Poly& FiveMillionTerms() {
  static const tessra::Poly p = RandomObjective(200000, 5000000, 1);
  return p;
}

void BM_SparseBody5M(benchmark::State& state) {
  const tessra::Poly& objective = FiveMillionTerms();
  const TolvaneAEClient client;
  std::size_t size = 0;
  const auto build = [&] {
    size = client.BuildRequest(TolvaneAEClientSolver::Constraint, ObjectiveFormat::Sparse, objective, {}, true).size();
  };
  Report(state, build, [&] { benchmark::DoNotOptimize(DomBody(objective).size()); });
  const double peak = ExtraPeakBytes(build);
  state.counters["MB"] = static_cast<double>(size) / 1e6;
  state.counters["peak_x_text"] = peak / static_cast<double>(size);
}
BENCHMARK(BM_SparseBody5M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SparseBody5MGzip(benchmark::State& state) {
  const tessra::Poly& objective = FiveMillionTerms();
  const TolvaneAEClient client;
  std::size_t size = 0, gzipped = 0;
  const auto build = [&] {
    const tessra::JsonText body =
        client.BuildRequest(TolvaneAEClientSolver::Constraint, ObjectiveFormat::Sparse, objective, {}, true);
    size = body.size();
    gzipped = GzipSize(body.view());
  };
  Report(state, build, [&] { benchmark::DoNotOptimize(DomBody(objective).size()); });
  const double peak = ExtraPeakBytes(build);
  state.counters["MB"] = static_cast<double>(size) / 1e6;
  state.counters["gzip_MB"] = static_cast<double>(gzipped) / 1e6;
  state.counters["peak_x_text"] = peak / static_cast<double>(size);
}
BENCHMARK(BM_SparseBody5MGzip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SparseBody5MGzipBlocks(benchmark::State& state) {
  const TolvaneAEClient client;
  const tessra::JsonText body =
      client.BuildRequest(TolvaneAEClientSolver::Constraint, ObjectiveFormat::Sparse, FiveMillionTerms(), {}, true);
  tessra::SetNumThreads(static_cast<std::uint32_t>(state.range(0)));
  std::size_t blocks = 0, one = 0;
  Report(
      state, [&] { blocks = tessra::GzipCompress(body.view()).size(); }, [&] { one = GzipSize(body.view()); });
  tessra::SetNumThreads(0);
  state.counters["MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["gzip_MB"] = static_cast<double>(blocks) / 1e6;
  state.counters["size_x_one_stream"] = static_cast<double>(blocks) / static_cast<double>(one);
}
// Argument: the thread limit (0: the full pool).
BENCHMARK(BM_SparseBody5MGzipBlocks)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_DenseBody4000(benchmark::State& state) {
  // 30% of the triangle filled: the fill at which Auto starts to send the dense form.
  static const tessra::Poly objective = RandomObjective(4000, 2700000, 2);
  HealthServer health;
  TolvaneAEClient client;
  client.settings.url = health.Url();
  std::size_t dense = 0, sparse = 0;
  Report(
      state,
      [&] {
        dense = client.BuildRequest(TolvaneAEClientSolver::Constraint, ObjectiveFormat::Dense, objective, {}, true)
                    .size();
      },
      [&] {
        sparse = client.BuildRequest(TolvaneAEClientSolver::Constraint, ObjectiveFormat::Sparse, objective, {}, true)
                     .size();
      });
  state.counters["terms_M"] = static_cast<double>(objective.TermCount()) / 1e6;
  state.counters["dense_MB"] = static_cast<double>(dense) / 1e6;
  state.counters["sparse_MB"] = static_cast<double>(sparse) / 1e6;
}
BENCHMARK(BM_DenseBody4000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A result of `solutions` x `values` random 0/1 values; with `extra` numbers in a member that no
// record names (UnreadMember), ahead of the solutions.
std::string ResultReply(std::size_t solutions, std::size_t values, std::size_t extra = 0) {
  std::string s = "{" + bench::UnreadMember(extra) + R"("solutions":[)";
  std::mt19937 rng(3);
  for (std::size_t k = 0; k < solutions; ++k) {
    if (k > 0) s += ',';
    s += R"({"time_stamp_ms":)" + std::to_string(k) + R"(.5,"objective":-12.25,"values":[)";
    for (std::size_t i = 0; i < values; ++i) {
      if (i > 0) s += ',';
      s += (rng() & 1) ? '1' : '0';
    }
    s += R"(],"status":"Feasible"})";
  }
  return s + R"(],"execution_time_ms":1000.0,"version":"1.1.0"})";
}

void BM_ReadAndDecodeReply(benchmark::State& state) {
  constexpr std::size_t kSolutions = 1000, kValues = 20000;
  static const std::string reply = ResultReply(kSolutions, kValues);
  const tessra::Model model;
  Report(
      state,
      [&] {
        tessra::TolvaneAEClientResult r = tessra::ReadTolvaneAEClientResult(std::string_view(reply));
        benchmark::DoNotOptimize(tessra::ClientTraits<TolvaneAEClient>::Decode(r, kValues, &model).rows.size());
      },
      [&] { benchmark::DoNotOptimize(boost::json::parse(reply)); });
  state.counters["MB"] = static_cast<double>(reply.size()) / 1e6;
}
BENCHMARK(BM_ReadAndDecodeReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Arg: the numbers of the extra member.
void BM_ReadReplyFromText(benchmark::State& state) {
  const std::string reply = ResultReply(50, 20000, static_cast<std::size_t>(state.range(0)));
  bench::CompareReplyRoads(
      state, reply, [&] { benchmark::DoNotOptimize(tessra::ReadTolvaneAEClientResult(std::string_view(reply))); },
      [&] { benchmark::DoNotOptimize(tessra::ReadTolvaneAEClientResult(tessra::ParseJson(reply))); });
}
BENCHMARK(BM_ReadReplyFromText)->Arg(0)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
