// The library side of the HTTP client (compiled with cpp-httplib's flags): the bounded reading
// of replies, the TLS stream and the tunnel through a proxy.
#include "http_transport.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

std::atomic<std::uint64_t> BodyLimit{kMaxReplyBodyBytes};
std::atomic<std::size_t> HeaderByteLimit{kMaxReplyHeaderBytes};
std::atomic<std::size_t> HeaderFieldLimit{kMaxReplyHeaderFields};
std::atomic<std::size_t> StatusLineLimit{kMaxReplyStatusLineBytes};

thread_local detail::ReplyRead* t_reply_read = nullptr;

// The bytes of reply bodies the process holds, against the body bound in force.
std::atomic<std::uint64_t> ReplyBytesHeld{0};

// "4 GiB", "64 KiB", "1 MiB"; "1000 bytes" for a bound that is no whole number of those.
std::string SizeText(std::uint64_t n) {
  constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  if (n >= GiB && n % GiB == 0) return Format("{} GiB", n / GiB);
  if (n >= MiB && n % MiB == 0) return Format("{} MiB", n / MiB);
  if (n >= KiB && n % KiB == 0) return Format("{} KiB", n / KiB);
  return Format("{} bytes", n);
}

// The library's reading of a reply goes through this stream: it counts every byte and ends the
// reading at a bound or at the cancel mark (a stop's shutdown would otherwise read as the end of
// a body that runs to the connection's close).
class ReplyStream final : public httplib::Stream {
 public:
  ReplyStream(httplib::Stream& inner, detail::ReplyRead& read) : inner_(inner), read_(read) {}

  bool is_readable() const override { return inner_.is_readable(); }
  bool is_writable() const override { return inner_.is_writable(); }
  ssize_t read(char* ptr, std::size_t size) override {
    if (read_.Cancelled()) return -1;
    const ssize_t n = inner_.read(ptr, size);
    if (read_.Cancelled()) return -1;
    if (n < 0) return n;
    return read_.Received(ptr, static_cast<std::size_t>(n)) ? n : -1;
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    if (read_.Cancelled()) return -1;
    return inner_.write(ptr, size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { inner_.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { inner_.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return inner_.socket(); }

 private:
  httplib::Stream& inner_;
  detail::ReplyRead& read_;
};

bool ReadThrough(httplib::Stream& stream, const std::function<bool(httplib::Stream&)>& callback) {
  if (t_reply_read == nullptr) return callback(stream);
  ReplyStream bounded(stream, *t_reply_read);
  return callback(bounded);
}

// Waits up to the time-out for `events` on the socket; EINTR does not end the wait.
bool PollFor(int sock, short events, time_t sec, time_t usec) {
  pollfd p{sock, events, 0};
  const long long ms = static_cast<long long>(sec) * 1000 + usec / 1000;
  const int timeout = static_cast<int>(std::min<long long>(ms, INT_MAX));
  for (;;) {
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

void Address(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int r = peer ? getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                     : getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (r != 0) return;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return;
  ip = host;
  port = std::atoi(service);
}

// The TLS stream over the library's connection, as the library's own behaves (it cannot be
// reached from outside the library): waits with the time-outs, retries a read or write that
// OpenSSL wants again, with the automatic retry of OpenSSL off.
class TlsStream final : public httplib::Stream {
 public:
  TlsStream(int sock, SSL* ssl, time_t read_sec, time_t read_usec, time_t write_sec, time_t write_usec)
      : sock_(sock), ssl_(ssl), read_sec_(read_sec), read_usec_(read_usec), write_sec_(write_sec), write_usec_(write_usec) {
    SSL_clear_mode(ssl, SSL_MODE_AUTO_RETRY);
  }

  bool is_readable() const override { return PollFor(sock_, POLLIN, read_sec_, read_usec_); }
  bool is_writable() const override { return PollFor(sock_, POLLOUT, write_sec_, write_usec_) && Alive(); }
  ssize_t read(char* ptr, std::size_t size) override {
    const int n = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    if (SSL_pending(ssl_) > 0) return SSL_read(ssl_, ptr, n);
    if (!is_readable()) return -1;
    int ret = SSL_read(ssl_, ptr, n);
    for (int tries = 0; ret < 0 && SSL_get_error(ssl_, ret) == SSL_ERROR_WANT_READ && tries < 1000; ++tries) {
      if (SSL_pending(ssl_) > 0) return SSL_read(ssl_, ptr, n);
      if (!is_readable()) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ret = SSL_read(ssl_, ptr, n);
    }
    return ret;
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    const int n = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    int ret = SSL_write(ssl_, ptr, n);
    for (int tries = 0; ret < 0 && SSL_get_error(ssl_, ret) == SSL_ERROR_WANT_WRITE && tries < 1000; ++tries) {
      if (!is_writable()) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ret = SSL_write(ssl_, ptr, n);
    }
    return ret;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  // A peer that closed reads as readable with nothing to peek.
  bool Alive() const {
    if (!PollFor(sock_, POLLIN, 0, 0)) return true;
    char c;
    return ::recv(sock_, &c, 1, MSG_PEEK) > 0;
  }

  int sock_;
  SSL* ssl_;
  time_t read_sec_, read_usec_, write_sec_, write_usec_;
};

// The status of a status line "HTTP/1.x NNN ...", or 0.
int StatusOf(std::string_view line) {
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ') return 0;
  int status = 0;
  for (const char c : line.substr(9, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

}  // namespace

namespace detail {

std::string ReplyBodyTooLarge(std::uint64_t bound) { return "the reply body exceeds " + SizeText(bound); }
std::string ReplyHeadersTooLarge(std::size_t bound) { return "the reply headers exceed " + SizeText(bound); }
std::string ReplyHeadersTooMany(std::size_t bound) { return Format("the reply headers exceed {} fields", bound); }
std::string ReplyStatusLineTooLong(std::size_t bound) { return "the reply status line exceeds " + SizeText(bound); }
std::string ReplyChunkLineTooLong(std::size_t bound) { return "the reply chunk-size line exceeds " + SizeText(bound); }
std::string RepliesHeldTooLarge(std::uint64_t bound) { return "the replies held at once exceed " + SizeText(bound); }

ReplyLimits CurrentReplyLimits() noexcept {
  return {BodyLimit.load(std::memory_order_relaxed), HeaderByteLimit.load(std::memory_order_relaxed),
          HeaderFieldLimit.load(std::memory_order_relaxed), StatusLineLimit.load(std::memory_order_relaxed)};
}

void SetReplyLimitsForTests(const ReplyLimits& limits) noexcept {
  BodyLimit = std::min(limits.body_bytes, kMaxReplyBodyBytes);
  HeaderByteLimit = std::min(limits.header_bytes, kMaxReplyHeaderBytes);
  HeaderFieldLimit = std::min(limits.header_fields, kMaxReplyHeaderFields);
  StatusLineLimit = std::min(limits.status_line_bytes, kMaxReplyStatusLineBytes);
}

bool TakeReplyBudget(std::uint64_t n) noexcept {
  const std::uint64_t bound = BodyLimit.load(std::memory_order_relaxed);
  std::uint64_t held = ReplyBytesHeld.load(std::memory_order_relaxed);
  do {
    if (held > bound || n > bound - held) return false;
  } while (!ReplyBytesHeld.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
  return true;
}

void GiveReplyBudget(std::uint64_t n) noexcept {
  if (n != 0) ReplyBytesHeld.fetch_sub(n, std::memory_order_relaxed);
}

std::uint64_t ReplyBudgetHeld() noexcept { return ReplyBytesHeld.load(std::memory_order_relaxed); }

void SocketStop::Use(int sock) noexcept {
  std::lock_guard lock(mutex_);
  if (copy_ >= 0) ::close(copy_);
  copy_ = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
  if (shut_ && copy_ >= 0) ::shutdown(copy_, SHUT_RDWR);
}

void SocketStop::Shut() noexcept {
  std::lock_guard lock(mutex_);
  shut_ = true;
  if (copy_ >= 0) ::shutdown(copy_, SHUT_RDWR);
}

void SocketStop::Release() noexcept {
  std::lock_guard lock(mutex_);
  if (copy_ >= 0) ::close(copy_);
  copy_ = -1;
}

bool ReplyRead::Received(const char* data, std::size_t n) {
  if (!head_done_) {
    for (std::size_t i = 0; i < n; ++i) {
      exceeded_ = head_.Add(data[i]);
      if (exceeded_ != ReplyBound::None) return false;
    }
    return true;
  }
  // Of a chunked body only the chunks' data counts: a body in small chunks is no bigger for it.
  bool framed = true;
  if (chunked_) {
    framed = framing_.Add(data, n);
    received_ = framing_.DataBytes();
  } else {
    received_ += n;
  }
  if (received_ > limits_.body_bytes) {
    exceeded_ = ReplyBound::Body;
    return false;
  }
  // Broken framing ends the read: the library would take it for a whole body, or hold a chunk
  // line of any length (that one is a bound, final as the others are).
  if (framed) return true;
  if (framing_.LineTooLong()) exceeded_ = ReplyBound::ChunkLine;
  return false;
}

bool ReplyRead::OnHead(const httplib::Response& response) {
  head_done_ = true;
  // As the library decides: chunked wins over a length.
  const std::string encoding = response.get_header_value("Transfer-Encoding");
  chunked_ = encoding.size() == 7 && strncasecmp(encoding.c_str(), "chunked", 7) == 0;
  if (chunked_ || !response.has_header("Content-Length")) return true;
  if (response.get_header_value<std::uint64_t>("Content-Length") > limits_.body_bytes) {
    exceeded_ = ReplyBound::Body;
    return false;
  }
  return true;
}

bool ReplyRead::OnBody(const char* data, std::size_t n) {
  if (mark_.IsSet()) return false;
  if (n > limits_.body_bytes - body_.size()) {
    exceeded_ = ReplyBound::Body;
    return false;
  }
  if (!TakeReplyBudget(n)) {
    exceeded_ = ReplyBound::Budget;
    return false;
  }
  try {
    body_.Append(data, n);
  } catch (const std::bad_alloc&) {
    GiveReplyBudget(n);
    out_of_memory_ = true;
    return false;
  }
  return true;
}

void ReplyRead::ThrowIfRefused() const {
  switch (exceeded_) {
    case ReplyBound::None: break;
    case ReplyBound::StatusLine: throw std::runtime_error(ReplyStatusLineTooLong(limits_.status_line_bytes));
    case ReplyBound::HeaderBytes: throw std::runtime_error(ReplyHeadersTooLarge(limits_.header_bytes));
    case ReplyBound::HeaderFields: throw std::runtime_error(ReplyHeadersTooMany(limits_.header_fields));
    case ReplyBound::Body: throw std::runtime_error(ReplyBodyTooLarge(limits_.body_bytes));
    case ReplyBound::ChunkLine: throw std::runtime_error(ReplyChunkLineTooLong(ChunkFraming::kMaxLineBytes));
    case ReplyBound::Budget: throw std::runtime_error(RepliesHeldTooLarge(limits_.body_bytes));
  }
  if (out_of_memory_) throw std::bad_alloc();
}

ScopedReplyRead::ScopedReplyRead(ReplyRead& read) noexcept : previous_(t_reply_read) { t_reply_read = &read; }
ScopedReplyRead::~ScopedReplyRead() { t_reply_read = previous_; }

// ---- the library clients ----

bool PlainClient::process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) {
  return httplib::detail::process_client_socket(
      socket.sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
      [&callback](httplib::Stream& stream) { return ReadThrough(stream, callback); });
}

void TlsClient::SetTunnel(std::string host, int port, std::string authorization) {
  tunnel_host_ = std::move(host);
  tunnel_port_ = port;
  tunnel_authorization_ = std::move(authorization);
}

bool TlsClient::process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) {
  TlsStream tls(socket.sock, socket.ssl, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_);
  return ReadThrough(tls, callback);
}

bool TlsClient::create_and_connect_socket(Socket& socket, httplib::Error& error) {
  if (!is_valid()) return false;
  if (tunnel_host_.empty()) return ClientImpl::create_and_connect_socket(socket, error);
  // The exchange's socket-options callback follows this socket too, so a stop ends the connect
  // and the wait for the proxy's answer as it ends any other.
  const socket_t sock = httplib::detail::create_client_socket(
      tunnel_host_, std::string(), tunnel_port_, address_family_, tcp_nodelay_, socket_options_,
      connection_timeout_sec_, connection_timeout_usec_, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
      write_timeout_usec_, interface_, error);
  if (sock == INVALID_SOCKET) return false;
  if (!OpenTunnel(sock, error)) {
    httplib::detail::close_socket(sock);
    return false;
  }
  socket.sock = sock;
  return true;
}

bool TlsClient::OpenTunnel(int sock, httplib::Error& error) {
  CancelMark& mark = CurrentCancelMark();
  ReplyRead* const read = t_reply_read;
  const ReplyLimits limits = read != nullptr ? read->Limits() : CurrentReplyLimits();
  bool opened = false;
  httplib::detail::process_client_socket(
      sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
      [&](httplib::Stream& stream) {
        // The proxy's own credentials only: nothing of the target's.
        std::string request = Format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\nUser-Agent: {1}\r\n", host_and_port_, kUserAgent);
        if (!tunnel_authorization_.empty()) request.append("Proxy-Authorization: ").append(tunnel_authorization_).append("\r\n");
        request.append("\r\n");
        if (mark.IsSet() || stream.write(request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
          error = httplib::Error::Write;
          return false;
        }
        HeadCounter head(limits);
        std::string status_line;
        bool first_line = true;
        for (;;) {
          char c;
          if (mark.IsSet() || stream.read(&c, 1) != 1 || mark.IsSet()) {
            error = httplib::Error::Read;
            return false;
          }
          if (const ReplyBound bound = head.Add(c); bound != ReplyBound::None) {
            if (read != nullptr) read->Refuse(bound);
            error = httplib::Error::Read;
            return false;
          }
          if (first_line) {
            status_line.push_back(c);
            first_line = c != '\n';
          }
          if (head.AtEmptyLine()) break;
        }
        const int status = StatusOf(status_line);
        opened = status >= 200 && status <= 299;
        if (!opened) error = httplib::Error::Connection;
        return opened;
      });
  return opened;
}

}  // namespace detail
}  // namespace tessra
