// The request side of the HTTP client over cpp-httplib (compiled with its pkg-config flags); the
// reading of replies is http_transport's.
#include "tessra/client/common/http_client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "http_transport.hpp"
#include "tessra/client/common/cancel.hpp"
#include "tessra/client/common/gzip.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/url.hpp"
#include "tessra/loader/file_io.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {

namespace {

constexpr int kMaxAttempts = 4;
constexpr int kMaxRedirects = 10;
// Bytes handed to the socket per content-provider call; the cancel mark is read between them.
constexpr std::size_t kBodyChunk = 1 << 16;

enum class Method { Get, Post, Delete };

const char* MethodName(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

// One exchange as the retry loop sees it: a reply, or a library error code.
struct Outcome {
  bool has_response = false;
  int status = 0;
  ReplyBody body;
  int error = 0;
};

// Called with every socket before it connects, on the thread that sends.
void SetTcpKeepAlive(int sock) {
  const int on = 1;
  const int idle_seconds = 60;
  const int interval_seconds = 60;
  setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
  setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds);
}

bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

[[noreturn]] void ThrowBadPath(std::string_view path) {
  throw std::invalid_argument(Format("Invalid request path: {}", path));
}

// A header text holding a line break would end its field there and begin another; the value
// (a token, say) is not shown.
void CheckHeaderText(std::string_view name, std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw std::invalid_argument(Format("Invalid request header: {}", name));
}

void CheckOptions(const RequestOptions& options) {
  CheckHeaderText("Authorization", options.token);
  for (const auto& [name, value] : options.headers) {
    CheckHeaderText(name, name);
    CheckHeaderText(name, value);
  }
}

}  // namespace

class HttpClient::Impl {
 public:
  ServiceUrl url;
  std::string base_address;
  std::shared_ptr<httplib::ClientImpl> client;  // a detail::TlsClient for https, else a detail::PlainClient

  // The path a redirect leads to, when it stays on this target (scheme, host and port);
  // nothing for any other place or an unusable Location.
  std::optional<std::string> RedirectPath(std::string_view current, const httplib::Response& r) const;
  Outcome Exchange(Method method, std::string path, const RequestBody* body, std::string_view content_type,
                   const RequestOptions& options);
};

std::optional<std::string> HttpClient::Impl::RedirectPath(std::string_view current, const httplib::Response& r) const {
  if (!r.has_header("Location")) return std::nullopt;
  std::string location = r.get_header_value("Location");
  location.erase(std::min(location.find('#'), location.size()));
  std::string_view rest = location;
  std::optional<std::string_view> scheme;
  const std::size_t colon = rest.find("://");
  if (colon != std::string_view::npos && rest.find_first_of("/?") > colon) {
    scheme = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);  // leaves "//authority..."
  }
  std::string path;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find_first_of("/?"), rest.size());
    const std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;  // credentials of another party
    const std::string_view target_scheme = scheme.value_or(url.scheme);
    if (!EqualsIgnoringCase(target_scheme, url.scheme)) return std::nullopt;
    const std::size_t port_at = authority.rfind(':');
    const std::string_view host = authority.substr(0, port_at);
    std::string port_text(port_at == std::string_view::npos ? std::string_view() : authority.substr(port_at + 1));
    if (port_text.empty()) port_text = url.scheme == "https" ? "443" : "80";
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    if (!EqualsIgnoringCase(host, url.host) || std::stoi(port_text) != url.PortNumber()) return std::nullopt;
    path.assign(rest.substr(end));
    if (path.empty() || path.front() == '?') path.insert(0, "/");
  } else if (scheme) {
    return std::nullopt;
  } else if (!rest.empty() && rest.front() == '/') {
    path.assign(rest);
  } else {
    // A relative reference: against the directory of the current path (its query dropped).
    const std::string_view base = current.substr(0, current.find('?'));
    if (!rest.empty() && rest.front() == '?')
      path.assign(base).append(rest);
    else
      path.assign(base.substr(0, base.rfind('/') + 1)).append(rest);
  }
  if (!detail::IsSendablePath(path)) return std::nullopt;
  return path;
}

Outcome HttpClient::Impl::Exchange(Method method, std::string path, const RequestBody* body,
                                   std::string_view content_type, const RequestOptions& options) {
  CancelMark& mark = CurrentCancelMark();
  httplib::ClientImpl& cli = *client;
  cli.set_decompress(options.decompress);
  cli.set_bearer_token_auth(options.token);
  httplib::Headers headers;
  for (const auto& [name, value] : options.headers) headers.emplace(name, value);
  if (options.decompress) headers.emplace("Accept-Encoding", "gzip");

  for (int hops = 0;; ++hops) {
    mark.ThrowBeforeSending();
    httplib::Request req;
    req.method = MethodName(method);
    req.path = path;
    req.headers = headers;
    if (method == Method::Post) {
      if (!content_type.empty()) req.headers.emplace("Content-Type", std::string(content_type));
      // A body to compress arrives compressed (PostRequest); either way it is streamed in place.
      if (options.compress) req.headers.emplace("Content-Encoding", "gzip");
      const std::string_view bytes = body->View();
      req.content_length_ = bytes.size();
      req.content_provider_ = [bytes, &mark](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (mark.IsSet()) return false;
        return sink.write(bytes.data() + offset, std::min(length, kBodyChunk));
      };
    }
    detail::ReplyRead read(mark);
    req.response_handler = [&read](const httplib::Response& r) { return read.OnHead(r); };
    req.content_receiver = [&read](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
      return read.OnBody(data, n);
    };
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    bool received = false;
    {
      // A stop shuts every socket of the exchange from its creation on (the library's own stop
      // would wait for a connect, a TLS handshake or a tunnel while it holds the connection's
      // lock); co-owned, so a stop that runs late finds it still.
      const auto sockets = std::make_shared<detail::SocketStop>();
      cli.set_socket_options([sockets](socket_t sock) {
        if (sock < 0) return;
        SetTcpKeepAlive(sock);
        sockets->Use(sock);
      });
      const CancelMark::StopAction stop(mark, [sockets] { sockets->Shut(); });
      const detail::ScopedReplyRead reading(read);
      received = cli.send(req, res, error);
      sockets->Release();
    }
    // A reply ended by the stop is none, and nothing of a reply past a bound is handed on.
    mark.ThrowIfSet();
    read.ThrowIfRefused();
    if (received && read.ChunksCutShort()) {
      received = false;
      error = httplib::Error::Read;
    }
    if (!received) return Outcome{false, 0, {}, static_cast<int>(error)};
    if (IsRedirect(res.status)) {
      if (std::optional<std::string> next = RedirectPath(path, res)) {
        if (hops == kMaxRedirects) return Outcome{false, 0, {}, static_cast<int>(httplib::Error::ExceedRedirectCount)};
        path = std::move(*next);
        if (res.status != 307 && res.status != 308) method = Method::Get;
        continue;
      }
    }
    return Outcome{true, res.status, read.TakeBody(), 0};
  }
}

namespace {

// At most four exchanges; see StatusHandler and OnErrorNoResponse for who decides what.
template <class ExchangeFn>
ReplyBody RequestWithRetry(ExchangeFn&& exchange, const StatusHandler& handler, OnErrorNoResponse policy) {
  CancelMark& mark = CurrentCancelMark();
  for (int n = 0;; ++n) {
    Outcome o = exchange();
    mark.ThrowIfSet();  // nothing, not even a whole reply, comes back from a cancelled call
    if (o.has_response && o.status >= 200 && o.status <= 299) return std::move(o.body);
    std::string outcome;
    std::string_view reason;
    if (o.has_response) {
      reason = ReasonPhrase(o.status);
      std::optional<std::string> text = handler ? handler(o.status, reason, o.body.View())
                                                : HttpClient::DefaultStatusHandler(o.status, reason, o.body.View());
      if (text) return ReplyBody(std::move(*text));
      outcome = Format("{}: {}", o.status, reason);
    } else {
      outcome = detail::DescribeTransportError(o.error).text;
    }
    if (n == kMaxAttempts - 1) throw std::runtime_error(Format("maximum retries exceeded: {}", outcome));
    if (!o.has_response && !policy.retry_all && detail::DescribeTransportError(o.error).final)
      throw std::runtime_error(outcome);
    Milliseconds wait(1000.0);
    std::string message;
    if (o.has_response && o.status == 429) {
      // One thread always adds the same jitter, so concurrent workers spread their retries.
      const int jitter = static_cast<int>(std::hash<std::thread::id>{}(std::this_thread::get_id()) & 7);
      const int seconds = 10 * (n + 1) + jitter;
      wait = Milliseconds(1000.0 * seconds);
      message = Format("{}: retrying after sleep for {} seconds ({}/{})", reason, seconds, n + 1, kMaxAttempts - 1);
    } else {
      message = Format("{}, retrying after sleep 1 second ({}/{})", outcome, n + 1, kMaxAttempts - 1);
    }
    if (!mark.LogUnlessSet(LogLevel::Warning, std::move(message))) mark.ThrowIfSet();
    CancellableWait(wait);
  }
}

std::string FullPath(const std::string& prefix, std::string_view path, const RequestOptions& options) {
  std::string full = prefix;
  full.append(path);
  if (!detail::IsSendablePath(full)) ThrowBadPath(full);
  CheckOptions(options);
  return full;
}

}  // namespace

HttpClient::HttpClient(std::string_view url, std::string_view proxy) : impl_(std::make_shared<Impl>()) {
  Impl& m = *impl_;
  m.url = ParseServiceUrl(url);
  std::optional<ServiceUrl> proxy_url;
  if (!proxy.empty()) proxy_url = ParseServiceUrl(proxy);
  const int port = m.url.PortNumber();
  m.base_address = Format("{}://{}:{}", m.url.scheme, m.url.host, port);
  if (m.url.scheme == "https") {
    auto tls = std::make_shared<detail::TlsClient>(m.url.host, port);
    if (SSL_CTX* ctx = tls->ssl_context(); ctx != nullptr) SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Certificates are checked against OpenSSL's default store and the host name by the library.
    tls->enable_server_certificate_verification(true);
    if (proxy_url) {
      std::string authorization;
      if (!proxy_url->user.empty() && !proxy_url->password.empty())
        authorization = httplib::make_basic_authentication_header(proxy_url->user, proxy_url->password, true).second;
      tls->SetTunnel(proxy_url->host, proxy_url->PortNumber(), std::move(authorization));
    }
    m.client = std::move(tls);
  } else {
    m.client = std::make_shared<detail::PlainClient>(m.url.host, port);
    if (proxy_url) {
      m.client->set_proxy(proxy_url->host, proxy_url->PortNumber());
      if (!proxy_url->user.empty() && !proxy_url->password.empty())
        m.client->set_proxy_basic_auth(proxy_url->user, proxy_url->password);
    }
  }
  httplib::ClientImpl& cli = *m.client;
  cli.set_tcp_nodelay(true);
  cli.set_default_headers({{"User-Agent", detail::kUserAgent}});
  if (!m.url.user.empty() && !m.url.password.empty()) cli.set_basic_auth(m.url.user, m.url.password);
  cli.set_connection_timeout(1, 0);
  cli.set_read_timeout(86400, 0);
  cli.set_write_timeout(3600, 0);
  cli.set_keep_alive(false);
  cli.set_follow_location(false);  // followed here, within the target only
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const std::string& HttpClient::BaseAddress() const noexcept { return impl_->base_address; }
const std::string& HttpClient::PathPrefix() const noexcept { return impl_->url.path; }

ReplyBody HttpClient::GetRequest(std::string_view path, const RequestOptions& options) {
  std::string full = FullPath(impl_->url.path, path, options);
  return RequestWithRetry([&] { return impl_->Exchange(Method::Get, full, nullptr, {}, options); },
                          options.status_handler, options.on_error_no_response);
}

ReplyBody HttpClient::PostRequest(std::string_view path, RequestBody body, std::string_view content_type,
                                  const RequestOptions& options) {
  std::string full = FullPath(impl_->url.path, path, options);
  // Compressed once for every attempt and redirect, in blocks on the pool; a failure of zlib is
  // the library's compression error, final.
  if (options.compress) {
    try {
      body = RequestBody(std::make_shared<const std::string>(GzipCompress(body.View(), &CurrentCancelMark())));
    } catch (const GzipError&) {
      throw std::runtime_error(detail::DescribeTransportError(static_cast<int>(httplib::Error::Compression)).text);
    }
  }
  return RequestWithRetry([&] { return impl_->Exchange(Method::Post, full, &body, content_type, options); },
                          options.status_handler, options.on_error_no_response);
}

ReplyBody HttpClient::DeleteRequest(std::string_view path, const RequestOptions& options) {
  std::string full = FullPath(impl_->url.path, path, options);
  return RequestWithRetry([&] { return impl_->Exchange(Method::Delete, full, nullptr, {}, options); },
                          options.status_handler, options.on_error_no_response);
}

std::optional<std::string> HttpClient::DefaultStatusHandler(int status, std::string_view reason,
                                                            std::string_view body) {
  if (status == 429) return std::nullopt;
  if (status == 404) throw std::runtime_error(Format("{}: {}", status, reason));
  throw std::runtime_error(Format("{}: {}, {}", status, reason, ReplyTextForMessage(body)));
}

std::optional<std::string> EngineStatusHandler(int status, std::string_view reason, std::string_view body) {
  if (status == 429) return std::nullopt;
  throw std::runtime_error(error_from_json_body(status, reason, body));
}

std::string error_from_json_body(int status, std::string_view reason, std::string_view body) {
  const FirstMember error = FindFirstMember(body, "error");
  if (error.kind == FirstMember::Kind::String) return Format("{}: {}, {}", status, reason, ReplyTextForMessage(error.text));
  return StatusTextWithBody(status, reason, body);
}

std::string StatusTextWithBody(int status, std::string_view reason, std::string_view body) {
  if (body.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos) return Format("{}: {}", status, reason);
  // The page's first line is marked as its others are: no line of it begins a line of its own.
  return Format("{}: {}\n{}{}", status, reason, kQuotedLineMark, ReplyTextForMessage(body));
}

namespace {

// One step of a quote: what it writes, the characters that counts as, the reply bytes it takes.
struct QuotePiece {
  QuotePiece() = default;
  QuotePiece(const QuotePiece&) = delete;  // `text` may point into `escape`
  QuotePiece& operator=(const QuotePiece&) = delete;

  std::string_view text;
  std::size_t characters = 1;
  std::size_t taken = 1;
  char escape[6] = {};

  // "\x" and two lower-case hex digits, or "\u" and four.
  void Hex(char kind, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    escape[0] = '\\';
    escape[1] = kind;
    for (int d = 0; d < digits; ++d) escape[2 + d] = kHex[(value >> (4 * (digits - 1 - d))) & 0xF];
    text = std::string_view(escape, 2 + static_cast<std::size_t>(digits));
    characters = text.size();
  }
};

// The line break of a quote: the line after it begins with the mark.
constexpr std::string_view kQuotedLineBreak = "\n  ";
static_assert(kQuotedLineBreak.substr(1) == kQuotedLineMark);

// Characters that reorder the rest of a line (bidi embeddings, overrides and isolates) or break
// it where a reader of the log may (line and paragraph separators).
bool ReordersOrSplitsALine(char32_t c) noexcept {
  return (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void NextQuotePiece(std::string_view reply, std::size_t i, QuotePiece& p) {
  const auto c = static_cast<unsigned char>(reply[i]);
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(reply[i + k]); };
  if (c == '\n' || (c == '\r' && i + 1 < reply.size() && reply[i + 1] == '\n')) {
    p.text = kQuotedLineBreak;  // one character of the text: its mark takes bytes, not characters
    p.taken = c == '\r' ? 2 : 1;
  } else if (c == '\r') {
    p.text = "\\r";
    p.characters = 2;
  } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
    p.Hex('x', c, 2);
  } else if (const std::size_t n = loader::Utf8SequenceLength(reply, i); n == 0) {
    p.text = "\xEF\xBF\xBD";
  } else if (n == 2 && c == 0xC2 && at(1) <= 0x9F) {  // C1: U+0080 to U+009F
    p.Hex('x', at(1), 2);
    p.taken = 2;
  } else if (const char32_t u = n == 3 ? (c & 0x0Fu) << 12 | (at(1) & 0x3Fu) << 6 | (at(2) & 0x3Fu) : 0;
             ReordersOrSplitsALine(u)) {
    p.Hex('u', u, 4);
    p.taken = 3;
  } else {
    p.text = reply.substr(i, n);
    p.taken = n;
  }
}

// Where a text ends once the line breaks at its very end are left out.
std::size_t EndBeforeTrailingLineBreaks(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '\n') {
    --end;
    if (end > 0 && text[end - 1] == '\r') --end;
  }
  return end;
}

}  // namespace

std::string ReplyTextForMessage(std::string_view reply, QuoteBound bound) {
  // A page's closing line breaks would end the quote in a line of blanks; they are no text left out.
  const std::size_t end = EndBeforeTrailingLineBreaks(reply);
  std::string out;
  out.reserve(std::min(end, bound.bytes) + 48);
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < end) {
    QuotePiece p;
    NextQuotePiece(reply, i, p);
    if (characters + p.characters > bound.characters || out.size() + p.text.size() > bound.bytes) break;
    out.append(p.text);
    characters += p.characters;
    i += p.taken;
  }
  if (i < end) out.append(Format("... ({} bytes in all)", reply.size()));
  return out;
}

RequestBody::RequestBody(std::shared_ptr<const std::string> text) {
  if (text == nullptr) return;
  data_ = text->data();
  size_ = text->size();
  owner_ = std::move(text);
}

RequestBody RequestBody::Copy(std::string_view text) {
  return RequestBody(std::make_shared<const std::string>(text));
}

std::string_view ReasonPhrase(int status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Time-out";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

namespace detail {

TransportFailure DescribeTransportError(int code) noexcept {
  using httplib::Error;
  switch (static_cast<Error>(code)) {
    case Error::Success:  // no reply, yet no error
    case Error::Unknown: return {"Unknown error", false};
    case Error::Connection: return {"Connection failed", false};
    case Error::BindIPAddress: return {"Socket bind error", false};
    case Error::Read: return {"Response error", false};
    case Error::Write: return {"Request error", false};
    case Error::ExceedRedirectCount: return {"Redirect count exceeded", true};
    case Error::Canceled: return {"Request canceled", false};
    case Error::SSLConnection: return {"SSL connection failed", false};
    case Error::SSLLoadingCerts: return {"SSL certificate error", true};
    // The library reports a wrong host name with this code too.
    case Error::SSLServerVerification: return {"SSL server verification failed", true};
    case Error::UnsupportedMultipartBoundaryChars: return {"Unsupported multipart/form-data", true};
    case Error::Compression: return {"Compression error", true};
    case Error::ConnectionTimeout: return {"Connection timeout", false};
  }
  return {"Unknown error", false};
}

bool IsSendablePath(std::string_view path) noexcept {
  if (path.empty()) return false;
  return std::none_of(path.begin(), path.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

}  // namespace detail
}  // namespace tessra
