#pragma once
// What the client tests share: an HTTP(S) server on 127.0.0.1 serving on threads of its own, a
// server of raw replies (for replies no well-behaved server sends), a recorder in place of the
// foundation's wait hook (no test sleeps through a back-off), a log sink that keeps what it
// is given, and the outcome of a reply reader (to hold two roads of reading side by side).

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "tessra/client/common/cancel.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra::test {

/// The text of what `f` throws (KeyboardInterrupt's is "KeyboardInterrupt"), or "(no error)".
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

/// What the server saw of one request (before it answered).
struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;

  std::string Header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool HasHeader(const char* name) const { return headers.count(name) > 0; }
};

class LoopbackServer {
 public:
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {
    // Counted on arrival; recorded, body included, once handled and before the reply leaves.
    server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      std::lock_guard lock(mutex_);
      ++count_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.path, req.headers, req.body});
    });
  }
  ~LoopbackServer() {
    OpenGate();
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  httplib::Server& operator*() { return *server_; }
  httplib::Server* operator->() { return server_.get(); }

  /// Binds a free port and serves; connections succeed from the return on.
  void Start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the accept loop runs would be lost.
    while (!server_->is_running()) std::this_thread::yield();
  }
  int Port() const { return port_; }
  std::string Url(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

  /// The requests answered so far, in order.
  std::vector<SeenRequest> Seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  /// Requests that arrived, answered or not.
  std::size_t SeenCount() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

  /// GET `pattern`: announces its arrival, then holds the reply until the gate opens.
  void Blocking(const std::string& pattern) {
    server_->Get(pattern, [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++arrived_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      res.set_content("late", "text/plain");
    });
  }
  void WaitForArrivals(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= n; });
  }
  void OpenGate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenRequest> seen_;
  std::size_t count_ = 0;
  std::size_t arrived_ = 0;
  bool open_ = false;
};

/// One connection of a RawServer, as its writer sees it.
class RawConnection {
 public:
  RawConnection(int fd, std::string request, const std::atomic<bool>& stopping)
      : fd_(fd), request_(std::move(request)), stopping_(stopping) {}
  int Fd() const { return fd_; }
  /// The request head (and body) as it arrived.
  const std::string& Request() const { return request_; }
  /// Sends all of `bytes`; false once the client has gone (or the server stops).
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      if (stopping_) return false;
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      sent_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }
  /// Waits until the client closes its side (or the server stops).
  void AwaitClose() {
    char c;
    while (!stopping_ && ::recv(fd_, &c, 1, 0) > 0) {
    }
  }
  std::uint64_t Sent() const { return sent_; }

 private:
  int fd_;
  std::string request_;
  const std::atomic<bool>& stopping_;
  std::uint64_t sent_ = 0;
};

/// A server on 127.0.0.1 that reads each request (its head, and a body of Content-Length) and
/// hands the connection to `writer`, which answers with raw bytes; one thread per connection.
/// The connection closes when the writer returns.
class RawServer {
 public:
  using Writer = std::function<void(RawConnection&)>;

  explicit RawServer(Writer writer) : writer_(std::move(writer)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    accepter_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : connections_) t.join();
    ::close(listen_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  /// The requests that arrived, in order.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t Count() const { return Requests().size(); }
  /// The bytes the writers sent, in all.
  std::uint64_t Sent() const { return sent_; }
  /// The connections accepted, and those closed (by either side), so far.
  std::size_t Accepted() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  std::size_t Closed() const {
    std::lock_guard lock(mutex_);
    return done_;
  }
  /// Waits until `n` writers have returned.
  void WaitForDone(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ >= n; });
  }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    std::string request;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      head_end = request.find("\r\n\r\n");
    }
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      const std::size_t at = request.find("Content-Length: ");
      if (at != std::string::npos && at < head_end) length = std::stoul(request.substr(at + 16));
      while (request.size() < head_end + 4 + length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      RawConnection connection(fd, request, stopping_);
      writer_(connection);
      sent_ += connection.Sent();
    }
    {
      std::lock_guard lock(mutex_);
      open_.erase(std::find(open_.begin(), open_.end(), fd));
      ::close(fd);
      ++done_;
    }
    changed_.notify_all();
  }

  Writer writer_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread accepter_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> connections_;
  std::vector<int> open_;
  std::vector<std::string> requests_;
  std::size_t done_ = 0;
};

/// Takes the place of the wait hook while alive: records every wait and returns at once, or,
/// when blocking, announces it and waits until the call is cancelled.
class WaitRecorder {
 public:
  explicit WaitRecorder(bool blocking = false) {
    State& s = state();
    {
      std::lock_guard lock(s.mutex);
      s.waits.clear();
      s.blocking = blocking;
    }
    previous_ = detail::WaitHook.exchange(&Record);
  }
  ~WaitRecorder() { detail::WaitHook.store(previous_); }

  std::vector<double> Waits() const {
    std::lock_guard lock(state().mutex);
    return state().waits;
  }
  void WaitForWaits(std::size_t n) const {
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.waits.size() >= n; });
  }

 private:
  // Never destroyed: a worker left behind by an earlier test may still wait.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> waits;
    bool blocking = false;
  };
  static State& state() {
    static State* s = new State();
    return *s;
  }
  static void Record(Milliseconds duration, CancelMark& mark) {
    State& s = state();
    bool blocking;
    {
      std::lock_guard lock(s.mutex);
      s.waits.push_back(duration.count());
      blocking = s.blocking;
    }
    s.changed.notify_all();
    if (blocking) mark.WaitFor(Milliseconds(1e9));
  }

  detail::WaitFunction previous_;
};

/// Keeps the log messages while alive; with `main_thread_only` it declines on other threads,
/// as the interpreter's sink does, so that they queue until a flush.
class LogCapture {
 public:
  explicit LogCapture(bool main_thread_only = false) : previous_(LoggingOutput) {
    const std::thread::id main = std::this_thread::get_id();
    LoggingOutput = [this, main_thread_only, main](LogLevel level, std::string message) {
      if (main_thread_only && std::this_thread::get_id() != main) return false;
      std::lock_guard lock(mutex_);
      messages_.emplace_back(level, std::move(message));
      return true;
    };
  }
  ~LogCapture() {
    FlushPendingMessages();
    LoggingOutput = previous_;
  }
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : messages_) out.push_back(m.second);
    return out;
  }

 private:
  LogSink previous_;
  mutable std::mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> messages_;
};

/// A directory of this test process under the system's temporary directory, made on first use
/// and removed at exit: the test binaries of several checkouts run at once on one machine, so
/// fixed file names directly in the temporary directory would collide.
inline const std::filesystem::path& ScratchDir() {
  struct Dir {
    std::filesystem::path path;
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Dir dir{[] {
    auto d = std::filesystem::temp_directory_path() / ("tolvane-client-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }()};
  return dir.path;
}

/// What a reader made of a reply: "= " and the record as `read` shows it, or "! ", the
/// exception's type and its text. Two roads of reading agree when these do.
inline std::string ReadOutcome(const std::function<std::string()>& read) {
  try {
    return "= " + read();
  } catch (const std::exception& e) {
    return std::string("! ") + typeid(e).name() + ": " + e.what();
  }
}

/// The reply fixtures of a client family (tests/fixtures/client/<family>/replies), in name order.
inline std::vector<std::string> ReplyFixtures(std::string_view family) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TOLVANE_FIXTURES_DIR) / "client" /
                                                               family / "replies"))
    paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> texts;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return texts;
}

}  // namespace tessra::test
