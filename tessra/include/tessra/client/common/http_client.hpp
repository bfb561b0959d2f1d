#pragma once
// The one HTTP(S) client of the web-service solver clients, over cpp-httplib and OpenSSL. One
// object is one connection target, built from the service URL and the proxy text right before
// the requests of one operation; every request runs the retry loop: at most four exchanges,
// waits through the foundation's wait hook, the caller's status handler deciding what a reply
// outside 200 to 299 means. Run on the worker of an interruptible call, every exchange and wait
// ends as soon as the call is cancelled.
//
// TLS is verified (OpenSSL's default trust store, so SSL_CERT_FILE works; host name checked;
// TLS 1.2 at least). Redirects are followed by this client, never to another scheme, host or
// port, so credentials never leave the target.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessra {

/// Extra headers of one request, sent besides the client's own.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// Decides what a reply whose status lies outside 200 to 299 means: a text is the request's
/// result, no text asks the loop to retry, an exception ends the request unchanged. Called
/// with the status, its reason phrase (ReasonPhrase) and the body.
using StatusHandler = std::function<std::optional<std::string>(int status, std::string_view reason, std::string_view body)>;

/// What becomes of an exchange that ends without a reply.
struct OnErrorNoResponse {
  /// false: retried or final by its error kind (TransportErrorText); true: always retried.
  bool retry_all = false;
};

/// The per-request settings; none of them stays on the client for a later request.
struct RequestOptions {
  HttpHeaders headers;
  std::string token;        ///< bearer token for "Authorization"; empty: none from it
  bool compress = false;    ///< POST: send the body gzip-compressed ("Content-Encoding: gzip"), compressed once
                            ///< per request by GzipCompress
  bool decompress = false;  ///< ask for a gzip reply ("Accept-Encoding: gzip") and inflate it
  StatusHandler status_handler;  ///< empty: HttpClient::DefaultStatusHandler
  OnErrorNoResponse on_error_no_response;
};

/// A request body that the caller and the request share (a worker left behind by a cancelled
/// call still reads it); streamed to the socket in place, never copied unless compressed.
class RequestBody {
 public:
  RequestBody() = default;
  /// A text body, e.g. a written JSON document.
  RequestBody(std::shared_ptr<const std::string> text);  // NOLINT: a body is a text
  /// Any contiguous bytes kept alive by `owner`.
  RequestBody(std::shared_ptr<const void> owner, const char* data, std::size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}
  /// A copy of `text` (for small bodies).
  static RequestBody Copy(std::string_view text);

  std::string_view View() const noexcept { return {data_, size_}; }

 private:
  std::shared_ptr<const void> owner_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

class HttpClient {
 public:
  /// Parses `url` (ParseServiceUrl) and the optional `proxy` (empty: none) and sets up the
  /// target: User-Agent "VarlentaTolvane/1.7.3" as the only default header, basic
  /// authentication from the URL's user and password, proxy (and its basic authentication),
  /// connection 1 s, read 86400 s, write 3600 s, TCP_NODELAY, TCP keep-alive 60 s / 60 s.
  /// Throws std::invalid_argument "Invalid URL: {}" (password masked). No I/O.
  HttpClient(std::string_view url, std::string_view proxy);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// scheme + "://" + host + ":" + port.
  const std::string& BaseAddress() const noexcept;
  /// The URL's path ("" or "/..." without a final '/'), put before every request path.
  const std::string& PathPrefix() const noexcept;

  /// GET prefix + `path` with retries; the body of the first 2xx reply. A path holding a
  /// control character or a blank throws std::invalid_argument before anything is sent.
  std::string GetRequest(std::string_view path, const RequestOptions& options = {});
  /// POST of `body` with `content_type`, likewise.
  std::string PostRequest(std::string_view path, RequestBody body, std::string_view content_type,
                          const RequestOptions& options = {});
  /// DELETE, likewise.
  std::string DeleteRequest(std::string_view path, const RequestOptions& options = {});

  /// 429: retry; 404: "{}: {}" (status, reason); otherwise "{}: {}, {}" with the body.
  static std::optional<std::string> DefaultStatusHandler(int status, std::string_view reason, std::string_view body);

  class Impl;  ///< the library side, defined with the HTTP sources

 private:
  std::shared_ptr<Impl> impl_;
};

/// The status handler of the annealing engines: 429 retries, anything else throws
/// std::runtime_error with error_from_json_body.
std::optional<std::string> EngineStatusHandler(int status, std::string_view reason, std::string_view body);

/// "{}: {}, {}" with the first root member "error" when the body is a JSON object whose first
/// such member is a string; otherwise StatusTextWithBody. Never throws but for memory.
std::string error_from_json_body(int status, std::string_view reason, std::string_view body);

/// "{}: {}" (status, reason) when the body is empty or blank, else "{}: {}\n{}" with the body.
std::string StatusTextWithBody(int status, std::string_view reason, std::string_view body);

/// The standard reason phrase of a status ("Gateway Time-out" for 504); empty when unknown.
std::string_view ReasonPhrase(int status) noexcept;

namespace detail {

/// The text and treatment of a failure without a reply.
struct TransportFailure {
  const char* text;
  bool final;  ///< not retried (under the by-kind policy)
};

/// The failure of the HTTP library's error code `code` (its enumerator's value).
TransportFailure DescribeTransportError(int code) noexcept;

/// Whether `path` may go on a request line: no control character, blank or DEL.
bool IsSendablePath(std::string_view path) noexcept;

}  // namespace detail
}  // namespace tessra
