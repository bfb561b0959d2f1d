#pragma once
// The library side of the HTTP client: library clients that read every reply through a stream of
// ours, which counts the status line, the header section and the body against the reply bounds
// and ends at the cancel mark; the TLS stream that stands in for the library's own; and the
// tunnel through a proxy to an HTTPS target, opened by us. Only the units compiled with
// cpp-httplib's flags include this header.

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessra/client/common/cancel.hpp"
#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/reply_framing.hpp"

namespace tessra::detail {

/// The only default header of every request, the tunnel's CONNECT included.
inline constexpr const char* kUserAgent = "VarlentaTolvane/1.7.3";

/// What reading one reply shares: the stream under the library counts what arrives and ends
/// at the cancel mark, the library's response handler and content receiver check the length
/// and collect the body, and the exchange reads the outcome.
class ReplyRead {
 public:
  explicit ReplyRead(CancelMark& mark) : mark_(mark), limits_(CurrentReplyLimits()), head_(limits_) {}
  ~ReplyRead() { GiveReplyBudget(body_.size()); }
  ReplyRead(const ReplyRead&) = delete;
  ReplyRead& operator=(const ReplyRead&) = delete;

  bool Cancelled() const noexcept { return mark_.IsSet(); }
  /// The stream's count of `n` bytes just read (0: the connection ended); false past a bound.
  bool Received(const char* data, std::size_t n);
  /// The library's response handler, called once the head is read: an announced length past the
  /// bound ends the reply before any of the body is read. Nothing is taken or made room for by
  /// what a reply announces, only by the bytes that come.
  bool OnHead(const httplib::Response& response);
  /// The library's content receiver: the body as decoded, charged to the budget as it comes.
  bool OnBody(const char* data, std::size_t n);

  /// Throws the error of a bound the reply went past (std::runtime_error), or std::bad_alloc
  /// when the body found no memory; nothing when neither happened.
  void ThrowIfRefused() const;
  /// Whether a chunked body ended before its last chunk (or was framed wrongly).
  bool ChunksCutShort() const noexcept { return chunked_ && !framing_.Complete(); }
  /// The body with its share of the reply budget (what the body holds).
  ReplyBody TakeBody() noexcept {
    const std::uint64_t share = body_.size();
    return ReplyBody(std::move(body_), share);
  }

  const ReplyLimits& Limits() const noexcept { return limits_; }
  void Refuse(ReplyBound bound) noexcept { exceeded_ = bound; }

 private:
  CancelMark& mark_;
  ReplyLimits limits_;
  HeadCounter head_;
  bool head_done_ = false;
  bool chunked_ = false;
  ChunkFraming framing_;
  std::uint64_t received_ = 0;  // body bytes as they came (of a chunked one, the chunks' data)
  ReplyText body_;              // as decoded; it holds its size of the process's reply budget
  ReplyBound exceeded_ = ReplyBound::None;
  bool out_of_memory_ = false;
};

/// Makes `read` the reading of the replies that the library reads on this thread while alive
/// (the library calls back on the thread that sends).
class ScopedReplyRead {
 public:
  explicit ScopedReplyRead(ReplyRead& read) noexcept;
  ~ScopedReplyRead();
  ScopedReplyRead(const ScopedReplyRead&) = delete;
  ScopedReplyRead& operator=(const ScopedReplyRead&) = delete;

 private:
  ReplyRead* previous_;
};

/// The sockets of one exchange, which a stop shuts whatever they wait on (a connect, a TLS
/// handshake, the proxy's answer to a tunnel, a read): the socket-options callback hands each
/// to Use as it is made. A duplicate descriptor is kept, so a stop that comes after the library
/// has closed its own can never shut a socket that took the number meanwhile.
class SocketStop {
 public:
  SocketStop() = default;
  SocketStop(const SocketStop&) = delete;
  SocketStop& operator=(const SocketStop&) = delete;
  ~SocketStop() { Release(); }

  /// Follows `sock` (the exchange's newest socket); shuts it at once after a stop.
  void Use(int sock) noexcept;
  /// Shuts the socket followed now and every later one.
  void Shut() noexcept;
  /// Lets go of the socket followed (the exchange is over).
  void Release() noexcept;

 private:
  std::mutex mutex_;
  int copy_ = -1;
  bool shut_ = false;
};

/// A plain HTTP target.
class PlainClient final : public httplib::ClientImpl {
 public:
  using httplib::ClientImpl::ClientImpl;

 private:
  bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override;
};

/// An HTTPS target, directly or through a tunnel of a proxy.
class TlsClient final : public httplib::SSLClient {
 public:
  using httplib::SSLClient::SSLClient;

  /// Reaches the target through `host`:`port` with CONNECT; `authorization` is the value of
  /// the proxy's "Proxy-Authorization" (empty: none). The library's own proxy settings stay
  /// unset: it would send the target's credentials to the proxy with its CONNECT, and the
  /// proxy's to the target.
  void SetTunnel(std::string host, int port, std::string authorization);

 private:
  bool create_and_connect_socket(Socket& socket, httplib::Error& error) override;
  bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override;
  // Asks for the tunnel on a socket connected to the proxy; false (and `error`) when it is refused.
  bool OpenTunnel(int sock, httplib::Error& error);

  std::string tunnel_host_;
  int tunnel_port_ = -1;
  std::string tunnel_authorization_;
};

}  // namespace tessra::detail
