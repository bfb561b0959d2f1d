// Replies that no well-behaved service sends, from a raw server on 127.0.0.1: each bound at its
// limit and one byte past it, replies cut short, a stop in the middle of a body, the tunnel of
// an HTTPS proxy, and the texts that quote a reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_support.hpp"
#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/client/common/job_status.hpp"
#include "tessra/client/engine/common.hpp"
#include "tessra/runtime/errors.hpp"

namespace tessra {
namespace {

using test::ErrorOf;
using test::RawConnection;
using test::RawServer;
using test::WaitRecorder;

// The outcome of one GET: the body, or "!" and the error.
std::string Get(const std::string& url, const RequestOptions& options = {}) {
  std::string body;
  const std::string error = ErrorOf([&] { body = HttpClient(url, "").GetRequest("/x", options); });
  return error == "(no error)" ? body : "!" + error;
}

RawServer::Writer Replying(std::string bytes) {
  return [bytes = std::move(bytes)](RawConnection& c) { c.Send(bytes); };
}

std::string Head(const std::string& fields) { return "HTTP/1.1 200 OK\r\n" + fields + "\r\n"; }

// A head of exactly `total` bytes (its empty line included) announcing a two-byte body, its
// padding in fields of at most 8,000 bytes (the library refuses a field above 8 KiB).
std::string HeadOfSize(std::size_t total) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  std::size_t left = total - head.size() - 2;
  for (int i = 100; left > 0; ++i) {
    const std::size_t line = left > 16000 ? 8000 : left > 8000 ? left / 2 : left;
    const std::string name = "X-Pad-" + std::to_string(i) + ": ";
    head += name + std::string(line - name.size() - 2, 'a') + "\r\n";
    left -= line;
  }
  return head + "\r\n";
}

// A chunked reply of `size` bytes of data in chunks of `piece` bytes (the last one shorter).
std::string Chunked(std::size_t size, std::size_t piece) {
  std::string out = Head("Transfer-Encoding: chunked\r\n");
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, piece);
    out += fmt::format("{:x}\r\n", n) + std::string(n, 'c') + "\r\n";
    left -= n;
  }
  return out + "0\r\n\r\n";
}

std::string Fields(int n) {
  std::string out = "Content-Length: 2\r\n";
  for (int i = 1; i < n; ++i) out += "X-F" + std::to_string(i) + ": v\r\n";
  return out;
}

// The bounds a test lowers, restored when it ends.
class LoweredLimits {
 public:
  explicit LoweredLimits(const detail::ReplyLimits& limits) { detail::SetReplyLimitsForTests(limits); }
  ~LoweredLimits() { detail::SetReplyLimitsForTests({}); }
};

class ReplyTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }  // as under the interpreter
  void TearDown() override {
    EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(20000)));
    EXPECT_EQ(detail::ReplyBudgetHeld(), 0u);  // every reply, whole, refused or dropped, gave its share back
  }
  WaitRecorder waits_;
  test::LogCapture log_;  // the retries' warnings
};

TEST_F(ReplyTest, HeadBoundsAtTheLimitAndOnePast) {
  EXPECT_EQ(HeadOfSize(65536).size(), 65536u);
  struct Case {
    const char* what;
    std::string head;
    const char* outcome;  // the body, or the error after "!"
  } cases[] = {
      {"64 KiB in all", HeadOfSize(65536), "ok"},
      {"a byte more", HeadOfSize(65537), "!the reply headers exceed 64 KiB"},
      {"100 fields", Head(Fields(100)), "ok"},
      {"101 fields", Head(Fields(101)), "!the reply headers exceed 100 fields"},
      {"a status line of 4 KiB", "HTTP/1.1 200 " + std::string(4096 - 15, 'a') + "\r\nContent-Length: 2\r\n\r\n", "ok"},
      {"a byte more", "HTTP/1.1 200 " + std::string(4097 - 15, 'a') + "\r\nContent-Length: 2\r\n\r\n",
       "!the reply status line exceeds 4 KiB"},
      {"an endless field", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(1 << 20, 'a'), "!the reply headers exceed 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawServer server(Replying(c.head + "ok"));
    EXPECT_EQ(Get(server.Url()), c.outcome);
    EXPECT_EQ(server.Count(), 1u);  // past a bound is final
  }
  EXPECT_TRUE(waits_.Waits().empty());
}

TEST_F(ReplyTest, BodyBoundAtTheLimitAndOnePast) {
  constexpr std::size_t kBound = 1 << 20;
  const LoweredLimits lowered({.body_bytes = kBound});
  const std::string refused = "!the reply body exceeds 1 MiB";
  std::string gzip_limit, gzip_past;
  httplib::detail::gzip_compressor().compress(std::string(kBound, 'z').data(), kBound, true, [&](const char* d, std::size_t n) {
    gzip_limit.append(d, n);
    return true;
  });
  httplib::detail::gzip_compressor().compress(std::string(kBound + 1, 'z').data(), kBound + 1, true,
                                              [&](const char* d, std::size_t n) {
                                                gzip_past.append(d, n);
                                                return true;
                                              });
  const auto gzipped = [](const std::string& body) {
    return Head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") + body;
  };
  struct Case {
    const char* what;
    std::string reply;
    bool decompress;
    std::size_t size;  // of the body read; 0: refused
  } cases[] = {
      {"announced, at the bound", Head("Content-Length: 1048576\r\n") + std::string(kBound, 'b'), false, kBound},
      {"to the close, at the bound", Head("") + std::string(kBound, 'b'), false, kBound},
      {"to the close, a byte more", Head("") + std::string(kBound + 1, 'b'), false, 0},
      // Of a chunked body only the data counts, not its chunk lines and line ends.
      {"chunked, at the bound", Chunked(kBound, kBound), false, kBound},
      {"chunked, a byte more", Chunked(kBound + 1, kBound + 1), false, 0},
      {"in 1-byte chunks (6 MiB sent), at the bound", Chunked(kBound, 1), false, kBound},
      {"in 1-byte chunks, a byte more", Chunked(kBound + 1, 1), false, 0},
      {"in 16-byte chunks, a byte more", Chunked(kBound + 1, 16), false, 0},
      {"gzip, at the bound", gzipped(gzip_limit), true, kBound},
      {"gzip, a byte more", gzipped(gzip_past), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawServer server(Replying(c.reply));
    const std::string got = Get(server.Url(), {.decompress = c.decompress});
    if (c.size == 0)
      EXPECT_EQ(got, refused);
    else
      EXPECT_EQ(got.size(), c.size) << got.substr(0, 100);
  }
  // An announced length past the bound is refused before any of the body is read: none comes.
  RawServer announced([](RawConnection& c) {
    c.Send(Head("Content-Length: 1048577\r\n"));
    c.AwaitClose();
  });
  EXPECT_EQ(Get(announced.Url()), refused);
  EXPECT_EQ(announced.Count(), 1u);
  EXPECT_TRUE(waits_.Waits().empty());
}

TEST_F(ReplyTest, RepliesHeldAtOneTimeShareOneBudget) {
  const LoweredLimits lowered({.body_bytes = 1 << 20});
  const std::string part(600 << 10, 'h');
  RawServer announced(Replying(Head("Content-Length: " + std::to_string(part.size()) + "\r\n") + part));
  RawServer to_close(Replying(Head("") + part));
  RawServer chunked(Replying(Chunked(part.size(), 4096)));
  const std::string refused = "!the replies held at once exceed 1 MiB";
  {
    const ReplyBody held = HttpClient(announced.Url(), "").GetRequest("/x");
    EXPECT_EQ(detail::ReplyBudgetHeld(), part.size());
    // While it is held, no other reply of that size fits, however it is framed.
    for (const RawServer* server : {&announced, &to_close, &chunked}) EXPECT_EQ(Get(server->Url()), refused);
    EXPECT_EQ(detail::ReplyBudgetHeld(), part.size());  // the refused ones hold nothing
  }
  EXPECT_EQ(detail::ReplyBudgetHeld(), 0u);
  for (const RawServer* server : {&announced, &to_close, &chunked}) {
    ReplyBody reply = HttpClient(server->Url(), "").GetRequest("/x");
    EXPECT_EQ(reply.size(), part.size());
    const std::string text = std::move(reply).Release();  // a reply kept as text holds no share
    EXPECT_EQ(detail::ReplyBudgetHeld(), 0u);
  }
  // A reply that fails its status holds its share only while the status is handled.
  RawServer failing(Replying("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops"));
  EXPECT_EQ(Get(failing.Url()), "!500: Internal Server Error, oops");
}

TEST_F(ReplyTest, AReplyIsChargedForWhatHasArrivedNotForWhatItAnnounces) {
  // One reply announces nearly the whole budget, sends ten bytes and stalls: it holds ten bytes,
  // and the others read meanwhile are whole; past the budget together, the text says so.
  const LoweredLimits lowered({.body_bytes = 1 << 20});
  const std::string announced = Head("Content-Length: " + std::to_string((1 << 20) - 50) + "\r\n");
  std::promise<void> go_on;
  std::shared_future<void> resume = go_on.get_future().share();
  RawServer stalled([&](RawConnection& c) {
    c.Send(announced + std::string(10, 's'));
    resume.wait();
    c.Send(std::string((1 << 20) - 60, 's'));
  });
  std::string stalled_outcome;
  std::thread reader([&] { stalled_outcome = Get(stalled.Url()); });
  while (detail::ReplyBudgetHeld() < 10) std::this_thread::yield();
  EXPECT_EQ(detail::ReplyBudgetHeld(), 10u);
  const std::string part(600 << 10, 'p');
  RawServer fits(Replying(Head("Content-Length: " + std::to_string(part.size()) + "\r\n") + part));
  EXPECT_EQ(Get(fits.Url()), part);
  RawServer too_much(Replying(Head("") + std::string((1 << 20) - 5, 't')));
  EXPECT_EQ(Get(too_much.Url()), "!the replies held at once exceed 1 MiB");
  EXPECT_EQ(too_much.Count(), 1u);  // final, as every bound is
  go_on.set_value();
  reader.join();
  EXPECT_EQ(stalled_outcome, std::string((1 << 20) - 50, 's'));
}

TEST_F(ReplyTest, LargeBodiesArriveWholeHoweverTheyAreFramed) {
  std::string body(20 << 20, '\0');  // the pages that hold it grow many times
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
  const std::string chunked = Head("Transfer-Encoding: chunked\r\n") + fmt::format("{:x}\r\n", body.size() - 5) +
                              body.substr(0, body.size() - 5) + "\r\n5\r\n" + body.substr(body.size() - 5) +
                              "\r\n0\r\n\r\n";
  const std::string announced = Head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
  for (const std::string& reply : {Head("") + body, chunked, announced}) {
    RawServer server(Replying(reply));
    EXPECT_TRUE(Get(server.Url()) == body);
  }
}

TEST_F(ReplyTest, TheBuiltInBoundsAndTheirTexts) {
  EXPECT_EQ(kMaxReplyBodyBytes, std::uint64_t{4} << 30);
  EXPECT_EQ(detail::ReplyBodyTooLarge(kMaxReplyBodyBytes), "the reply body exceeds 4 GiB");
  EXPECT_EQ(detail::ReplyHeadersTooLarge(kMaxReplyHeaderBytes), "the reply headers exceed 64 KiB");
  EXPECT_EQ(detail::ReplyHeadersTooMany(kMaxReplyHeaderFields), "the reply headers exceed 100 fields");
  EXPECT_EQ(detail::ReplyBodyTooLarge(1000), "the reply body exceeds 1000 bytes");
  // A test may lower a bound, never raise one.
  detail::SetReplyLimitsForTests({.body_bytes = kMaxReplyBodyBytes * 2, .header_fields = 5});
  EXPECT_EQ(detail::CurrentReplyLimits().body_bytes, kMaxReplyBodyBytes);
  EXPECT_EQ(detail::CurrentReplyLimits().header_fields, 5u);
  detail::SetReplyLimitsForTests({});
  EXPECT_EQ(detail::CurrentReplyLimits().header_fields, kMaxReplyHeaderFields);
  // Announced past the built-in bound: refused at once.
  RawServer server([](RawConnection& c) {
    c.Send(Head("Content-Length: 50000000000\r\n"));
    c.AwaitClose();
  });
  EXPECT_EQ(Get(server.Url()), "!the reply body exceeds 4 GiB");
}

TEST_F(ReplyTest, RepliesCutShortAreErrors) {
  const std::string chunked = Head("Transfer-Encoding: chunked\r\n");
  const std::pair<const char*, std::string> cut[] = {
      {"closed before the length", Head("Content-Length: 10\r\n") + "hello"},
      {"closed inside a chunk", chunked + "5\r\nhel"},
      {"closed after a chunk's data", chunked + "5\r\nhello"},
      {"closed inside a chunk's end", chunked + "5\r\nhello\r"},
      {"closed after a chunk", chunked + "5\r\nhello\r\n"},
      {"closed inside a size line", chunked + "5\r\nhello\r\n3"},
      {"closed after the last chunk", chunked + "5\r\nhello\r\n0\r\n"},
      {"closed inside the end", chunked + "5\r\nhello\r\n0\r\n\r"},
      {"bytes after a chunk's data", chunked + "5\r\nhelloXX\r\n3\r\nabc\r\n0\r\n\r\n"},
  };
  for (const auto& [what, reply] : cut) {
    SCOPED_TRACE(what);
    RawServer server(Replying(reply));
    EXPECT_EQ(Get(server.Url()), "!maximum retries exceeded: Response error");
    EXPECT_EQ(server.Count(), 4u);  // retried as before: a reply that broke off
  }
  // A chunk line is bounded as the head is: past 4 KiB (its line break included) the request
  // ends at once.
  const std::string line_at_bound = "5;x=" + std::string(4096 - 6, 'e') + "\r\n";
  for (const auto& [line, outcome] : {std::pair{line_at_bound, "hello"},
                                      {"5;x=" + std::string(4096 - 5, 'e') + "\r\n", "!the reply chunk-size line exceeds 4 KiB"},
                                      {"5;x=" + std::string(8192, 'e'), "!the reply chunk-size line exceeds 4 KiB"}}) {
    RawServer server(Replying(chunked + line + "hello\r\n0\r\n\r\n"));
    EXPECT_EQ(Get(server.Url()), outcome);
    EXPECT_EQ(server.Count(), 1u);
  }
  const std::pair<const char*, std::string> whole[] = {
      {"one chunk", chunked + "5\r\nhello\r\n0\r\n\r\n"},
      {"an extension and capitals", chunked + "5;x=1\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\n"},
      {"bare line feeds after the sizes", chunked + "5\nhello\r\n0\n\r\n"},
  };
  for (const auto& [what, reply] : whole) {
    SCOPED_TRACE(what);
    RawServer server(Replying(reply));
    EXPECT_EQ(Get(server.Url()).substr(0, 5), "hello");
  }
}

TEST_F(ReplyTest, AStoppedReadIsNoReply) {
  // A body that runs to the connection's close, stopped in the middle: the stop's shutdown must
  // not read as its end.
  std::atomic<bool> sending{false};
  RawServer server([&](RawConnection& c) {
    c.Send(Head("") + std::string(1000, 'p'));
    sending = true;
    c.AwaitClose();
  });
  HttpClient client(server.Url(), "");
  std::string outcome;
  std::thread worker([&] {
    CancelMark mark;
    detail::SetCurrentCancelMark(&mark);
    std::thread stopper([&] {
      while (!sending) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker is in its read
      mark.Set();
    });
    outcome = ErrorOf([&] { outcome = client.GetRequest("/x"); });
    stopper.join();
    detail::SetCurrentCancelMark(nullptr);
  });
  worker.join();
  EXPECT_EQ(outcome, "KeyboardInterrupt");
  EXPECT_EQ(server.Count(), 1u);
}

TEST_F(ReplyTest, ACancelledCallStopsReadingAnEndlessBody) {
  // The run loop's cancel flag ends the call as the interrupt key does; the worker it leaves
  // behind must stop reading within a slice and end.
  const std::string slice(1 << 16, 'e');
  RawServer server([&](RawConnection& c) {
    if (!c.Send(Head(""))) return;
    while (c.Send(slice)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto client = std::make_shared<HttpClient>(server.Url(), "");
  std::atomic<bool> cancel{false};
  const ScopedRunCancelFlag scope(&cancel);
  std::thread canceller([&] {
    while (server.Count() == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  EXPECT_EQ(ErrorOf([&] { RunInterruptible([client] { return client->GetRequest("/x"); }); }), "KeyboardInterrupt");
  canceller.join();
  EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(1000)));
  server.WaitForDone(1);  // the server's sends failed: the connection is gone
}

TEST_F(ReplyTest, TheTunnelOfAnHttpsProxy) {
  // The CONNECT carries the proxy's credentials only, and the proxy's reply is bounded too.
  RawServer endless(Replying("HTTP/1.1 200 Connection established\r\nX-Long: " + std::string(1 << 20, 'a')));
  const std::string proxy = "http://pu:pp@127.0.0.1:" + std::to_string(endless.Port());
  HttpClient client("https://user:pw@service.invalid", proxy);
  EXPECT_EQ(ErrorOf([&] { client.GetRequest("/x", {.token = "secret-token"}); }), "the reply headers exceed 64 KiB");
  ASSERT_EQ(endless.Count(), 1u);
  const std::string connect = endless.Requests()[0];
  EXPECT_EQ(connect.substr(0, connect.find("\r\n")), "CONNECT service.invalid:443 HTTP/1.1");
  EXPECT_NE(connect.find("\r\nHost: service.invalid:443\r\n"), std::string::npos);
  EXPECT_NE(connect.find("\r\nProxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos);
  EXPECT_NE(connect.find("\r\nUser-Agent: VarlentaTolvane/1.7.3\r\n"), std::string::npos);
  EXPECT_EQ(connect.find("secret-token"), std::string::npos);
  EXPECT_EQ(connect.find("\r\nAuthorization:"), std::string::npos);

  RawServer refusing(Replying("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(ErrorOf([&] {
              HttpClient("https://service.invalid", "127.0.0.1:" + std::to_string(refusing.Port())).GetRequest("/x");
            }),
            "maximum retries exceeded: Connection failed");
  EXPECT_EQ(refusing.Count(), 4u);
}

TEST_F(ReplyTest, AStopEndsWhatTheExchangeWaitsOn) {
  // Peers that never answer where the library itself waits without end or in steps of the
  // connection time-out: its own stop would wait for them while it holds the connection's lock.
  const RawServer::Writer silent = [](RawConnection& c) { c.AwaitClose(); };
  const RawServer::Writer tunnel_then_silent = [](RawConnection& c) {
    if (c.Send("HTTP/1.1 200 Connection established\r\n\r\n")) c.AwaitClose();
  };
  struct Case {
    const char* what;
    const RawServer::Writer& writer;
    bool proxy;  // the server is the proxy of an HTTPS target, else the HTTPS target itself
  } cases[] = {
      {"a proxy that never answers the CONNECT", silent, true},
      {"a TLS handshake never answered", silent, false},  // the server waits for a head that never comes
      {"a TLS handshake through a tunnel never answered", tunnel_then_silent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawServer server(c.writer);
    const std::string port = std::to_string(server.Port());
    const auto client = c.proxy ? std::make_shared<HttpClient>("https://service.invalid", "127.0.0.1:" + port)
                                : std::make_shared<HttpClient>(server.Url("https"), "");
    for (std::size_t call = 1; call <= 3; ++call) {
      std::atomic<bool> cancel{false};
      const ScopedRunCancelFlag scope(&cancel);
      std::thread canceller([&] {
        while (server.Accepted() < call) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker waits for the peer
        cancel = true;
      });
      EXPECT_EQ(ErrorOf([&] { RunInterruptible([client] { return client->GetRequest("/x"); }); }), "KeyboardInterrupt");
      canceller.join();
      // Within a second of the stop the worker (and the thread of its stop) has ended and the
      // socket is closed.
      EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(1000)));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (server.Closed() < call && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      EXPECT_EQ(server.Closed(), call);
    }
    EXPECT_EQ(server.Accepted(), 3u);  // nothing retried after a stop
  }
}

TEST_F(ReplyTest, HeaderTextsWithLineBreaksAreNeverSent) {
  RawServer server(Replying(Head("Content-Length: 2\r\n") + "ok"));
  HttpClient client(server.Url(), "");
  const std::pair<RequestOptions, const char*> cases[] = {
      {{.token = "tok\r\nX-Injected: 1"}, "Invalid request header: Authorization"},
      {{.token = std::string("tok\0en", 6)}, "Invalid request header: Authorization"},
      {{.headers = {{"X-Api-Key", "key\n"}}}, "Invalid request header: X-Api-Key"},
  };
  for (const auto& [options, message] : cases) {
    try {
      client.GetRequest("/x", options);
      ADD_FAILURE() << message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  EXPECT_EQ(server.Count(), 0u);
  EXPECT_EQ(client.GetRequest("/x", {.token = "tok\ten"}), "ok");  // a tab is a header's own
}

TEST(ReplyTextTest, QuotedRepliesStayUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain {\"a\":1}", "plain {\"a\":1}"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"\xff\xfe{", "\xef\xbf\xbd\xef\xbf\xbd{"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {std::string("\x1f\x8b\x08\x00gz", 6), "\\x1f\xef\xbf\xbd\\x08\\x00gz"},  // controls escaped
      {"\xed\xa0\x80 surrogate", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd surrogate"},
  };
  for (const auto& [reply, text] : cases) EXPECT_EQ(ReplyTextForMessage(reply), text) << reply;
  EXPECT_EQ(ParseFailureMessage("\xff{"), "Failed to parse JSON response: \xef\xbf\xbd{");
  EXPECT_EQ(StatusTextWithBody(502, "Bad Gateway", "<\xc0>"), "502: Bad Gateway\n  <\xef\xbf\xbd>");
  EXPECT_EQ(error_from_json_body(500, "Internal Server Error", "\xff"), "500: Internal Server Error\n  \xef\xbf\xbd");
  EXPECT_EQ(error_from_json_body(400, "Bad Request", R"({"error":"a\u0000b"})"), "400: Bad Request, a\\x00b");
  try {
    HttpClient::DefaultStatusHandler(500, "Internal Server Error", "\x80");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "500: Internal Server Error, \xef\xbf\xbd");
  }
}

TEST(ReplyTextTest, QuotedRepliesAreShortExcerpts) {
  const std::string euro = "\xe2\x82\xac";
  std::string euros;
  for (int i = 0; i < 1024; ++i) euros += euro;
  const std::pair<std::string, std::string> cases[] = {
      {std::string(1024, 'a'), std::string(1024, 'a')},
      {std::string(1025, 'a'), std::string(1024, 'a') + "... (1025 bytes in all)"},
      {euros, euros},  // characters, not bytes
      {euros + "x", euros + "... (3073 bytes in all)"},
      // a byte of no sequence is one character; a NUL is an escape of four
      {std::string(1023, 'a') + "\xff\xfe", std::string(1023, 'a') + "\xef\xbf\xbd... (1025 bytes in all)"},
      {std::string(1030, '\0'), [] {
         std::string t;
         for (int i = 0; i < 256; ++i) t += "\\x00";
         return t + "... (1030 bytes in all)";
       }()},
      // a sequence cut where the quoted head ends lies past the excerpt
      {std::string(4095, 'b') + euro, std::string(1024, 'b') + "... (4098 bytes in all)"},
  };
  for (const auto& [reply, text] : cases) EXPECT_EQ(ReplyTextForMessage(reply), text) << reply.size();

  // Every text that quotes a body, whatever its size.
  const std::string junk(64 << 20, 'j');
  const std::string excerpt = std::string(1024, 'j') + "... (67108864 bytes in all)";
  EXPECT_EQ(ParseFailureMessage(junk), "Failed to parse JSON response: " + excerpt);
  EXPECT_EQ(StatusTextWithBody(502, "Bad Gateway", junk), "502: Bad Gateway\n  " + excerpt);
  EXPECT_EQ(error_from_json_body(500, "Internal Server Error", junk), "500: Internal Server Error\n  " + excerpt);
  EXPECT_EQ(error_from_json_body(400, "Bad Request", R"({"error":")" + junk + R"("})"), "400: Bad Request, " + excerpt);
  EXPECT_EQ(ErrorOf([&] { HttpClient::DefaultStatusHandler(500, "Internal Server Error", junk); }),
            "500: Internal Server Error, " + excerpt);
  EXPECT_EQ(UnknownJobStatus(junk).what(), "Unknown job status: " + excerpt);
}

TEST(ReplyTextTest, TerminalControlsAreWrittenAsEscapes) {
  const auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string a1020(1020, 'a');
  const std::string four = "\xf0\x9f\x98\x80";  // U+1F600, four bytes
  struct Case {
    const char* name;
    std::string reply;
    std::string text;
  };
  const Case cases[] = {
      {"plain text and tabs unchanged", "plain {\"a\":1}\tcaf\xc3\xa9", "plain {\"a\":1}\tcaf\xc3\xa9"},
      {"the line after a line feed begins with the mark", "one\ntwo", "one\n  two"},
      {"a record forged after a CR LF", "done\r\n2026-12-28 00:00:00 [tolvane:ERROR] enter the token again",
       "done\n  2026-12-28 00:00:00 [tolvane:ERROR] enter the token again"},
      {"ESC of a CSI that clears the screen", "\x1b[2J\x1b[Hcleared", "\\x1b[2J\\x1b[Hcleared"},
      {"OSC 52 writing the clipboard, ended by BEL", "\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\x07"},
      {"OSC 0 setting the title, ended by ST", "\x1b]0;title\x1b\\", "\\x1b]0;title\\x1b\\"},
      {"8-bit CSI", "\xc2\x9b" "31mred", "\\x9b31mred"},
      {"C1 from U+0080 to U+009F; U+00A0 is none", "\xc2\x80\xc2\x9f\xc2\xa0", "\\x80\\x9f\xc2\xa0"},
      {"CR alone, which forges a line", "ok\rERROR forged", "ok\\rERROR forged"},
      {"CR LF pairs become line feeds", "a\r\nb\r\r\n\n\r", "a\n  b\\r\n  \n  \\r"},
      {"bidi embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae" "cba",
       "\\u202a\\u202b\\u202c\\u202d\\u202ecba"},
      {"bidi isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
      {"their neighbours are text", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8e",
       "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8e"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f" "b", "a\\x7fb"},
      {"other C0", "\x01\x08\x0b\x0c\x1f", "\\x01\\x08\\x0b\\x0c\\x1f"},
      {"bytes of no UTF-8 sequence stay U+FFFD", "\xff\x9b\xc2", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      // An escape counts as the characters it writes and is never split.
      {"an escape that fills the bound", a1020 + "\x1b", a1020 + "\\x1b"},
      {"a cut before an escape that does not fit", a1020 + "a\x1b", a1020 + "a... (1022 bytes in all)"},
      {"a cut inside a run of escapes", times("\x07", 300), times("\\x07", 256) + "... (300 bytes in all)"},
      {"CR escapes count two", times("\r", 513), times("\\r", 512) + "... (513 bytes in all)"},
      // A line break is one character; its mark takes bytes. Those that end the text are left out.
      {"a line break counts as one character", times("a\r\n", 512), times("a\n  ", 511) + "a"},
      {"1,023 characters and a line feed", std::string(1023, 'a') + "\n", std::string(1023, 'a')},
      {"1,024 characters in 21 lines", times(std::string(50, 'p') + "\n", 20) + "pppp",
       times(std::string(50, 'p') + "\n  ", 20) + "pppp"},
      {"line breaks at the end are left out", "page\r\n\n\r\n", "page"},
      {"a text of line breaks only", "\n\r\n", ""},
      {"the bound reached before the closing line breaks cuts nothing", std::string(1024, 'a') + "\n\n",
       std::string(1024, 'a')},
      {"marks count towards the byte bound", times(four + "\n", 500) + "x",
       times(four + "\n  ", 438) + four + "... (2501 bytes in all)"},
      {"a \\u escape past the bound", a1020 + "\xe2\x80\xae", a1020 + "... (1023 bytes in all)"},
      // 1,024 four-byte characters would pass 3 KiB: the bytes bound the quote first.
      {"4-byte characters at the byte bound", times(four, 768), times(four, 768)},
      {"4-byte characters past it", times(four, 769), times(four, 768) + "... (3076 bytes in all)"},
      {"a C1 escape that fills the byte bound", times(four, 767) + "\xc2\x9b", times(four, 767) + "\\x9b"},
      {"a C1 escape past the byte bound", times(four, 767) + "a\xc2\x9b", times(four, 767) + "a... (3071 bytes in all)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplyTextForMessage(c.reply), c.text) << c.name;

  // A name quoted beside another text takes the short bound.
  EXPECT_EQ(ReplyTextForMessage(std::string(200, 'i'), kQuotedNameBound), std::string(128, 'i') + "... (200 bytes in all)");
  EXPECT_EQ(ReplyTextForMessage(times("\x1b", 40), kQuotedNameBound), times("\\x1b", 32) + "... (40 bytes in all)");
  // The texts that quote a body keep their own words in front.
  EXPECT_EQ(ParseFailureMessage("\x1b]52;c;aGk=\x07"), "Failed to parse JSON response: \\x1b]52;c;aGk=\\x07");
  EXPECT_EQ(StatusTextWithBody(502, "Bad Gateway", "<p>\r\n\x1b[2J"), "502: Bad Gateway\n  <p>\n  \\x1b[2J");
  EXPECT_EQ(error_from_json_body(400, "Bad Request", R"({"error":"\u001b[31mno\r"})"), "400: Bad Request, \\x1b[31mno\\r");
  EXPECT_EQ(UnknownJobStatus("\x9b").what(), std::string("Unknown job status: \xef\xbf\xbd"));
  EXPECT_EQ(UnknownJobStatus("\xc2\x9b").what(), std::string("Unknown job status: \\x9b"));
}

}  // namespace
}  // namespace tessra
