// The client foundation's fixed costs: a no-op interruptible call (target: under 0.2 ms) against
// a bare thread start and join, the reading of a 40 MB reply against Boost.JSON's own parse of
// the same text, and a 256 MB reply received over loopback in each framing against the same
// bytes read from the socket into a buffer made for them (x_baseline = time / baseline time,
// both measured in this run; peak_x_size = the extra peak memory over the body's size).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "bench_timing.hpp"

namespace {

void Report(benchmark::State& state, const std::function<void()>& op, const std::function<void()>& baseline) {
  bench::RunTimedWithBaseline(state, baseline, op);
}

void BM_RunInterruptibleNoop(benchmark::State& state) {
  Report(
      state, [] { benchmark::DoNotOptimize(tessra::RunInterruptible([] { return 1; })); },
      [] { std::thread([] {}).join(); });
}
BENCHMARK(BM_RunInterruptibleNoop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// An engine-like reply: a status and many solutions of 0/1 values and an energy each.
const std::string& LargeReply() {
  static const std::string text = [] {
    std::string s = R"({"status":"Completed","result":{"solutions":[)";
    for (int k = 0; k < 10000; ++k) {
      if (k > 0) s += ',';
      s += R"({"energy":-)" + std::to_string(k) + R"(.25,"values":[)";
      for (int i = 0; i < 2000; ++i) s += i == 0 ? (k + i) % 2 ? "1" : "0" : (k + i) % 2 ? ",1" : ",0";
      s += "]}";
    }
    return s + "]}}";
  }();
  return text;
}

void BM_ParseLargeReply(benchmark::State& state) {
  const std::string& text = LargeReply();
  Report(
      state,
      [&] {
        tessra::FirstMember status;
        benchmark::DoNotOptimize(tessra::ParseJson(text, "status", status));
      },
      [&] { benchmark::DoNotOptimize(boost::json::parse(text)); });
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseLargeReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_FirstMemberScanLargeReply(benchmark::State& state) {
  const std::string& text = LargeReply();
  Report(
      state, [&] { benchmark::DoNotOptimize(tessra::FindFirstMember(text, "status")); },
      [&] { benchmark::DoNotOptimize(boost::json::parse(text)); });
}
BENCHMARK(BM_FirstMemberScanLargeReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);


// A loopback server that answers every connection with `reply` once its request head has come.
class ReplyServer {
 public:
  explicit ReplyServer(std::string reply) : reply_(std::move(reply)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (int fd; (fd = ::accept(listen_, nullptr, nullptr)) >= 0; ::close(fd)) {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head.push_back(c);
        for (std::size_t sent = 0; sent < reply_.size();) {
          const ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
      }
    });
  }
  ~ReplyServer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

 private:
  std::string reply_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

constexpr std::size_t kReceivedBytes = std::size_t{256} << 20;

// The framings of one body: 0 announced, 1 chunked (1 MiB chunks), 2 to the close.
std::string ReplyOfFraming(int framing) {
  const std::string body(kReceivedBytes, 'r');
  if (framing == 0) return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (framing == 2) return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  for (std::size_t at = 0; at < body.size(); at += kChunk) out += "100000\r\n" + body.substr(at, kChunk) + "\r\n";
  return out + "0\r\n\r\n";
}

// The bytes of one reply read from the socket into a buffer of their size: what any reading
// of it has to do.
void ReadRaw(int port, std::size_t size) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string buffer(size + 4096, '\0');
  std::size_t got = 0;
  for (ssize_t n; got < buffer.size() && (n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0)) > 0;)
    got += static_cast<std::size_t>(n);
  benchmark::DoNotOptimize(buffer.data());
  ::close(fd);
}

void BM_ReceiveLargeReply(benchmark::State& state) {
  const std::string reply = ReplyOfFraming(static_cast<int>(state.range(0)));
  ReplyServer server(reply);
  const auto receive = [&] {
    tessra::ReplyBody body = tessra::HttpClient(server.Url(), "").GetRequest("/x");
    benchmark::DoNotOptimize(body.View().data());
  };
  const auto raw = [&] { ReadRaw(server.Port(), reply.size()); };
  Report(state, receive, raw);
  bench::ReportPeaks(state, static_cast<double>(kReceivedBytes), receive, raw);
}
BENCHMARK(BM_ReceiveLargeReply)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
