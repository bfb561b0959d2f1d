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
// port, so credentials never leave the target. An HTTPS target behind a proxy is reached through
// a tunnel that this client opens itself: the proxy sees its own credentials only.
//
// Every reply, the proxy's answer to a tunnel included, is read within bounds (kMaxReply*): past
// one the request ends at once with a final std::runtime_error naming the bound, and nothing of
// the reply is handed on. A reply cut short (by the connection, or by the cancel mark) is never
// handed on as if it were whole.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessra {

namespace detail {
class ReplyRead;
}  // namespace detail

/// The most a reply body may hold, counted as received and again after gzip decoding: 4 GiB. It
/// is also the budget of the whole process: the bodies of every reply held at one time (being
/// read, or returned and not yet let go) share it, so replies read side by side cannot multiply
/// it. A reply is charged for the bytes it holds as they arrive, never for a length it announces,
/// so a reply that stalls holds no more than it has sent. The largest legitimate replies,
/// Digital Annealer results of 1,024 solutions over 100,000 bits, are about 1.5 GB of JSON.
inline constexpr std::uint64_t kMaxReplyBodyBytes = std::uint64_t{4} << 30;
/// The most the status line and the header section of a reply may hold, in all: 64 KiB.
inline constexpr std::size_t kMaxReplyHeaderBytes = std::size_t{64} << 10;
/// The most header fields a reply may have.
inline constexpr std::size_t kMaxReplyHeaderFields = 100;
/// The longest status line: 4 KiB. The library matches it with a regular expression whose stack
/// use grows with its length (a line of 30,000 bytes overflows an 8 MiB thread stack).
inline constexpr std::size_t kMaxReplyStatusLineBytes = std::size_t{4} << 10;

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

namespace detail {

/// The bytes of a reply as they arrive, in pages of their own that grow in place (mremap): no
/// byte is moved to make room, and only the pages written to are resident, so a reply costs its
/// size and no more however it is framed. Move-only.
class ReplyText {
 public:
  ReplyText() = default;
  ReplyText(ReplyText&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  ReplyText& operator=(ReplyText&& o) noexcept;
  ReplyText(const ReplyText&) = delete;
  ReplyText& operator=(const ReplyText&) = delete;
  ~ReplyText();

  /// Appends `n` bytes; std::bad_alloc when the pages cannot grow. Amortised O(n).
  void Append(const char* data, std::size_t n);
  std::string_view View() const noexcept { return {data_, size_}; }
  std::size_t size() const noexcept { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  ///< bytes mapped
};

}  // namespace detail

/// The body of a reply and its share of the process's reply budget (kMaxReplyBodyBytes), which
/// comes back when the reply goes: keep it until the reply is decoded, then let it go.
class ReplyBody {
 public:
  ReplyBody() = default;
  /// A text that holds no share (a status handler's result, a test's reply).
  explicit ReplyBody(std::string_view text);
  ReplyBody(ReplyBody&& o) noexcept : text_(std::move(o.text_)), share_(std::exchange(o.share_, 0)) {}
  ReplyBody& operator=(ReplyBody&& o) noexcept;
  ReplyBody(const ReplyBody&) = delete;
  ReplyBody& operator=(const ReplyBody&) = delete;
  ~ReplyBody();

  std::string_view View() const noexcept { return text_.View(); }
  operator std::string_view() const noexcept { return text_.View(); }  // NOLINT: a reply reads as its text
  bool empty() const noexcept { return text_.size() == 0; }
  std::size_t size() const noexcept { return text_.size(); }
  /// A copy of the text, the reply and its share let go: for a short reply that is kept (a job
  /// id, a version).
  std::string Release() &&;

  friend bool operator==(const ReplyBody& a, std::string_view b) noexcept { return a.View() == b; }

 private:
  friend class detail::ReplyRead;
  ReplyBody(detail::ReplyText text, std::uint64_t share) noexcept : text_(std::move(text)), share_(share) {}

  detail::ReplyText text_;
  std::uint64_t share_ = 0;  ///< bytes of the budget this reply holds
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

  /// GET prefix + `path` with retries; the body of the first 2xx reply (or the status handler's
  /// text). A path holding a
  /// control character or a blank throws std::invalid_argument before anything is sent, and
  /// so does a token or header text holding CR, LF or NUL ("Invalid request header: {}" with
  /// the header's name).
  ReplyBody GetRequest(std::string_view path, const RequestOptions& options = {});
  /// POST of `body` with `content_type`, likewise.
  ReplyBody PostRequest(std::string_view path, RequestBody body, std::string_view content_type,
                        const RequestOptions& options = {});
  /// DELETE, likewise.
  ReplyBody DeleteRequest(std::string_view path, const RequestOptions& options = {});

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

/// "{}: {}" (status, reason) when the body is empty or blank, else "{}: {}\n  {}" with the body:
/// its first line is marked as the lines after its line breaks are (kQuotedLineMark).
std::string StatusTextWithBody(int status, std::string_view reason, std::string_view body);

/// The standard reason phrase of a status ("Gateway Time-out" for 504); empty when unknown.
std::string_view ReasonPhrase(int status) noexcept;

/// The most characters of a reply that a message quotes.
inline constexpr std::size_t kQuotedReplyCharacters = 1024;
/// The most bytes that those characters may take: 1,024 four-byte characters would pass it.
inline constexpr std::size_t kQuotedReplyBytes = 3072;

/// How much of a service's text one quote writes at most.
struct QuoteBound {
  std::size_t characters = kQuotedReplyCharacters;
  std::size_t bytes = kQuotedReplyBytes;
};
/// The bound of a short text of a service (a job id, a time, a path holding an id) that a
/// message quotes beside another one: two quotes and the message's own words stay under 4 KiB.
inline constexpr QuoteBound kQuotedNameBound{128, 384};

/// What begins every line that follows a line break in a quote of a service's text, so that no
/// such line can read as a record of the module's log (each of those begins with its time).
inline constexpr std::string_view kQuotedLineMark = "  ";

/// A reply's bytes as an exception or log text may quote them (a reply can be gigabytes, and it
/// may hold terminal controls): its first characters until `bound.characters` have been written
/// or the next would take the written bytes past `bound.bytes`, followed, when cut, by
/// "... ({} bytes in all)" with the reply's size. Valid UTF-8: a byte that is no part of a
/// UTF-8 sequence becomes U+FFFD. A control character other than line feed and tab (C0, DEL, C1)
/// is written as a visible escape, which counts as the characters it writes: CR as "\r", any
/// other as "\x" and two lower-case hex digits ("\x1b", "\x00", "\x9b"); so is a character
/// that reorders or splits a line (U+202A to U+202E, U+2066 to U+2069, U+2028, U+2029), as "\u"
/// and four ("\u202e"). A line feed, or a CR LF pair, is one character, written as a line feed
/// followed by kQuotedLineMark (whose bytes count towards `bound.bytes`); those at the very end
/// of the text are left out, and are no text left out. So no quote of a service moves a
/// terminal, starts a line of a log record, ends in a line of blanks or ends a C string early
/// (as Python's exceptions read theirs). A text without those quotes as it is. O(bound).
std::string ReplyTextForMessage(std::string_view reply, QuoteBound bound = {});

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

/// The reply bounds in force.
struct ReplyLimits {
  std::uint64_t body_bytes = kMaxReplyBodyBytes;
  std::size_t header_bytes = kMaxReplyHeaderBytes;
  std::size_t header_fields = kMaxReplyHeaderFields;
  std::size_t status_line_bytes = kMaxReplyStatusLineBytes;
};

/// The bounds that requests starting now observe: the constants above unless a test lowered them.
ReplyLimits CurrentReplyLimits() noexcept;

/// Takes `n` bytes of the process's reply budget (the body bound in force); false, taking
/// nothing, when they would take the total held past it. Lock-free.
bool TakeReplyBudget(std::uint64_t n) noexcept;
/// Gives back `n` bytes that TakeReplyBudget took.
void GiveReplyBudget(std::uint64_t n) noexcept;
/// The bytes of the budget held now, by every reply of the process.
std::uint64_t ReplyBudgetHeld() noexcept;

/// The test hook of the bounds: each is lowered to the given value, never raised above its
/// constant (a larger value restores it). Nothing outside the tests calls it.
void SetReplyLimitsForTests(const ReplyLimits& limits) noexcept;

/// The message of a reply past a bound: "the reply body exceeds 4 GiB", "the reply headers
/// exceed 64 KiB", "the reply headers exceed 100 fields", "the reply status line exceeds 4 KiB",
/// "the reply chunk-size line exceeds 4 KiB" (with the bound in force: a lowered one shows as
/// "1 MiB", "1000 bytes", ...); and of a reply refused because the replies held together reached
/// the process's budget: "the replies held at once exceed 4 GiB".
std::string ReplyBodyTooLarge(std::uint64_t bound);
std::string ReplyHeadersTooLarge(std::size_t bound);
std::string ReplyHeadersTooMany(std::size_t bound);
std::string ReplyStatusLineTooLong(std::size_t bound);
std::string ReplyChunkLineTooLong(std::size_t bound);
std::string RepliesHeldTooLarge(std::uint64_t bound);

}  // namespace detail
}  // namespace tessra
