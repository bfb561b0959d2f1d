// The HTTP client against servers on 127.0.0.1: request form, status handlers, the retry loop
// (waits recorded, never slept), redirects and TLS with a throwaway CA.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_support.hpp"
#include "tessra/client/common/http_client.hpp"

namespace tessra {
namespace {

using test::ErrorOf;
using test::LogCapture;
using test::LoopbackServer;
using test::WaitRecorder;

// Gives 0 to 7, the low three bits of the calling thread's id hash. The value is the same for
// every call on one thread, so a test can foresee the client's back-off only by calling this on
// the thread that made the request.
int Jitter() { return static_cast<int>(std::hash<std::thread::id>{}(std::this_thread::get_id()) & 7); }

// A port on which nothing listens: bound once, never listened on, closed.
int RefusingPort() {
  // The zeroed address leaves the port at 0, so the kernel picks a free one at bind, and
  // getsockname is what reveals which. Without listen(), and after close(), a connect to that port
  // is refused at once instead of timing out.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// The fixture is built anew for each test, so the server's request count, the recorded waits and
// the captured log all start empty. That is why tests can compare them with absolute numbers.
class HttpClientTest : public testing::Test {
 protected:
  // With the signal ignored, writing to a socket the peer has closed comes back as an error from
  // the call; by default it would kill the whole test process.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }  // as under the interpreter

  void SetUp() override {
    // Whatever the current test sets: status, body, content type.
    auto reply = [this](const httplib::Request&, httplib::Response& res) {
      // The fields are read when a request comes in, not when the route is registered, so a test
      // may change them between requests.
      res.status = status_;
      res.set_content(body_, content_type_);
    };
    server_->Get("/reply", reply);
    server_->Post("/reply", reply);
    server_->Delete("/reply", reply);
    // Answers any path below /api/, which lets RequestForm check how a URL's path prefix is joined
    // to the request path.
    server_->Get(R"(/api/.*)", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server_.Start();
  }

  // Each call builds a new client, so nothing a client keeps carries over. The second constructor
  // argument is the proxy URL, which the two proxy tests fill in.
  HttpClient Client(const std::string& suffix = "") { return HttpClient(server_.Url() + suffix, ""); }

  LoopbackServer server_;
  WaitRecorder waits_;
  LogCapture log_;
  int status_ = 200;
  std::string body_ = "fine";
  std::string content_type_ = "text/plain";
};

// By default a 404 drops the body, while 500 and 304 append it after a comma, even when empty:
// "304: Not Modified, ". The engine handler takes the JSON "error" text, else puts the body on an
// indented line of its own, and adds nothing for a blank one. The 2xx rows return the body as it
// is.
TEST_F(HttpClientTest, StatusHandlersDecide) {
  struct Case {
    bool engine;  // EngineStatusHandler on a POST, else the default handler on a GET
    int status;
    const char* body;
    const char* outcome;  // the result, or the error after "!"
  } cases[] = {
      {false, 404, "hidden", "!404: Not Found"},
      {false, 500, "oops", "!500: Internal Server Error, oops"},
      {false, 304, "", "!304: Not Modified, "},
      {false, 201, "made", "made"},
      {false, 202, "", ""},
      {false, 204, "", ""},
      {true, 400, R"({"error":"bad input"})", "!400: Bad Request, bad input"},
      {true, 500, " \t\r\n", "!500: Internal Server Error"},
      {true, 502, "<html>page</html>", "!502: Bad Gateway\n  <html>page</html>"},
      {true, 599, "", "!599: "},
      {true, 201, "{}", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    status_ = c.status;
    body_ = c.body;
    // The server's count runs on over all rows, so only the difference tells how many requests
    // this row caused.
    const std::size_t before = server_.SeenCount();
    std::string got;
    const std::string error = ErrorOf([&] {
      HttpClient client = Client();
      got = c.engine ? client.PostRequest("/reply", RequestBody::Copy("{}"), "application/json",
                                          {.status_handler = EngineStatusHandler})
                     : client.GetRequest("/reply");
    });
    // The "!" is only a marker in the table: "!404: Not Found" is compared as "404: Not Found"
    // with the error, and a row without it with the returned body.
    if (c.outcome[0] == '!')
      EXPECT_EQ(error, c.outcome + 1);
    else
      EXPECT_EQ(got, c.outcome);
    EXPECT_EQ(server_.SeenCount() - before, 1u);  // none of these is retried
  }
  EXPECT_TRUE(waits_.Waits().empty());
}

// Only a string member "error" at the top level counts, and the first one wins if the key is
// repeated. A nested or non-string member, an array or cut-off JSON falls back to the whole body
// on an indented line. A body of nothing but whitespace, vertical tab and form feed included,
// leaves just the status.
TEST(ErrorFromJsonBodyTest, FirstStringMemberOrTheWholeBody) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"error":"bad input"})", "400: Bad Request, bad input"},
      {R"({"error":"first","error":"last"})", "400: Bad Request, first"},
      {R"({"detail":{"error":"inner"}})", "400: Bad Request\n  {\"detail\":{\"error\":\"inner\"}}"},
      {R"({"error":3})", "400: Bad Request\n  {\"error\":3}"},
      {R"(["error"])", "400: Bad Request\n  [\"error\"]"},
      {R"({"error":"cut")", "400: Bad Request\n  {\"error\":\"cut\""},
      {"", "400: Bad Request"},
      {"\v\f ", "400: Bad Request"},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(error_from_json_body(400, "Bad Request", body), text) << body;
  // An unknown status has an empty phrase, yet the colon and the space after it stay, giving "599:
  // ".
  EXPECT_EQ(error_from_json_body(599, ReasonPhrase(599), ""), "599: ");
}

// Error texts elsewhere in these tests are built from these phrases, so their spelling matters,
// down to the hyphen in "Gateway Time-out". A status outside the table gives an empty phrase, not
// an error.
TEST(ReasonPhraseTest, OwnTable) {
  const std::pair<int, const char*> cases[] = {{404, "Not Found"},           {429, "Too Many Requests"},
                                               {500, "Internal Server Error"}, {503, "Service Unavailable"},
                                               {504, "Gateway Time-out"},     {304, "Not Modified"},
                                               {599, ""},                     {0, ""}};
  for (const auto& [status, phrase] : cases) EXPECT_EQ(ReasonPhrase(status), phrase) << status;
}

// A final failure is one the retry loop gives up on at once, such as a certificate that does not
// verify; the others are tried again. Success, Unknown and a number outside the enum, here 99, all
// share "Unknown error" and may be retried.
TEST(TransportErrorTest, EveryLibraryCodeHasItsTextAndTreatment) {
  using httplib::Error;
  struct Case {
    Error code;
    const char* text;
    bool final;
  } cases[] = {
      {Error::Success, "Unknown error", false},
      {Error::Unknown, "Unknown error", false},
      {Error::Connection, "Connection failed", false},
      {Error::BindIPAddress, "Socket bind error", false},
      {Error::Read, "Response error", false},
      {Error::Write, "Request error", false},
      {Error::ExceedRedirectCount, "Redirect count exceeded", true},
      {Error::Canceled, "Request canceled", false},
      {Error::SSLConnection, "SSL connection failed", false},
      {Error::SSLLoadingCerts, "SSL certificate error", true},
      {Error::SSLServerVerification, "SSL server verification failed", true},
      {Error::UnsupportedMultipartBoundaryChars, "Unsupported multipart/form-data", true},
      {Error::Compression, "Compression error", true},
      {Error::ConnectionTimeout, "Connection timeout", false},
      {static_cast<Error>(99), "Unknown error", false},
  };
  for (const Case& c : cases) {
    const detail::TransportFailure f = detail::DescribeTransportError(static_cast<int>(c.code));
    // The text is a C string, so STREQ compares the characters; EXPECT_EQ would compare the
    // pointers.
    EXPECT_STREQ(f.text, c.text) << static_cast<int>(c.code);
    EXPECT_EQ(f.final, c.final) << static_cast<int>(c.code);
  }
}

// Three retries follow the first request, so the server sees four. The wait before retry n is 10 *
// n seconds plus the jitter, recorded in milliseconds: with a jitter of 3 they are 13000, 23000
// and 33000. The last status ends up behind "maximum retries exceeded: ".
TEST_F(HttpClientTest, TooManyRequestsBacksOffTenTwentyThirtySeconds) {
  status_ = 429;
  EXPECT_EQ(ErrorOf([&] { Client().GetRequest("/reply"); }), "maximum retries exceeded: 429: Too Many Requests");
  // Taken on the test's own thread, the one that just ran GetRequest, so it matches the jitter in
  // the waits and in the log.
  const int j = Jitter();
  EXPECT_EQ(waits_.Waits(), (std::vector<double>{1000.0 * (10 + j), 1000.0 * (20 + j), 1000.0 * (30 + j)}));
  std::vector<std::string> expected;
  // Builds one message for each wait; with a jitter of 3 the first says 13 seconds and ends in
  // (1/3).
  for (int n = 1; n <= 3; ++n)
    expected.push_back("Too Many Requests: retrying after sleep for " + std::to_string(10 * n + j) +
                       " seconds (" + std::to_string(n) + "/3)");
  EXPECT_EQ(log_.Messages(), expected);
  EXPECT_EQ(server_.SeenCount(), 4u);
}

TEST_F(HttpClientTest, TooManyRequestsThenSuccess) {
  int calls = 0;
  server_->Get("/flaky", [&](const httplib::Request&, httplib::Response& res) {
    // Only the first call gets 429, so the retry meets a 200. The single wait and the single log
    // line show that the loop stops at the first success.
    res.status = calls++ == 0 ? 429 : 200;
    res.set_content("second", "text/plain");
  });
  EXPECT_EQ(Client().GetRequest("/flaky"), "second");
  EXPECT_EQ(waits_.Waits().size(), 1u);
  EXPECT_EQ(log_.Messages().size(), 1u);
}

// A failed connection waits a flat second each time, with neither the growth nor the jitter of the
// 429 case. After the third retry the transport error's text is what remains in the message.
TEST_F(HttpClientTest, RefusedConnectionsAreRetriedEverySecond) {
  HttpClient client("http://127.0.0.1:" + std::to_string(RefusingPort()), "");
  EXPECT_EQ(ErrorOf([&] { client.GetRequest("/x"); }), "maximum retries exceeded: Connection failed");
  EXPECT_EQ(waits_.Waits(), (std::vector<double>{1000.0, 1000.0, 1000.0}));
  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{"Connection failed, retrying after sleep 1 second (1/3)",
                                                       "Connection failed, retrying after sleep 1 second (2/3)",
                                                       "Connection failed, retrying after sleep 1 second (3/3)"}));
}

TEST_F(HttpClientTest, HandlerMayRetryOrAnswer) {
  int calls = 0;
  server_->Get("/maybe", [&](const httplib::Request&, httplib::Response& res) {
    res.status = calls++ == 0 ? 503 : 418;
    res.set_content("short and stout", "text/plain");
  });
  // The handler steers the loop through its return value: nullopt asks for another try, while a
  // string becomes the result, whatever the status was. Here 503 is retried and the 418 that
  // follows is returned as "handled: short and stout" without an error.
  const StatusHandler handler = [](int status, std::string_view, std::string_view body) -> std::optional<std::string> {
    if (status == 503) return std::nullopt;
    return "handled: " + std::string(body);
  };
  EXPECT_EQ(Client().GetRequest("/maybe", {.status_handler = handler}), "handled: short and stout");
  EXPECT_EQ(log_.Messages(),
            (std::vector<std::string>{"503: Service Unavailable, retrying after sleep 1 second (1/3)"}));
  EXPECT_EQ(waits_.Waits(), (std::vector<double>{1000.0}));
}

TEST_F(HttpClientTest, EndlessRedirectsEndAfterTenHops) {
  server_->Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  EXPECT_EQ(ErrorOf([&] { Client().GetRequest("/loop"); }), "Redirect count exceeded");
  // The first request plus ten followed redirects. The eleventh redirect raises the error, which
  // is final, so there is no wait and no log line.
  EXPECT_EQ(server_.SeenCount(), 11u);
  EXPECT_TRUE(waits_.Waits().empty());
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(HttpClientTest, RequestForm) {
  // The credentials are cut out of the base address and kept for the Authorization header. The
  // trailing slash is dropped from the prefix, so "/api" and "/v1/health" join without a double
  // slash.
  HttpClient client("http://user:pw@127.0.0.1:" + std::to_string(server_.Port()) + "/api/", "");
  EXPECT_EQ(client.BaseAddress(), server_.Url());
  EXPECT_EQ(client.PathPrefix(), "/api");
  EXPECT_EQ(client.GetRequest("/v1/health"), "ok");
  // Passes a token as well, to show that it does not replace the credentials from the URL.
  EXPECT_EQ(client.GetRequest("/v1/health", {.headers = {{"X-Api-Key", "k"}}, .token = "tok", .decompress = true}),
            "ok");
  EXPECT_EQ(client.GetRequest("/v1/health"), "ok");
  const auto seen = server_.Seen();
  // ASSERT stops the test here, since the lines below index into the list.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/api/v1/health");
  EXPECT_EQ(seen[0].Header("User-Agent"), "VarlentaTolvane/1.7.3");
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dXNlcjpwdw==");  // from the URL
  EXPECT_FALSE(seen[0].HasHeader("Accept-Encoding"));
  EXPECT_EQ(seen[1].Header("X-Api-Key"), "k");
  EXPECT_EQ(seen[1].Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(seen[1].Header("Authorization"), "Basic dXNlcjpwdw==");  // the URL's credentials come first

  HttpClient bare = Client();
  bare.GetRequest("/reply", {.token = "secret-token"});
  bare.GetRequest("/reply");  // a token is for its own request only
  // The list holds every request since the server started: 0 to 2 came from the first client, so 3
  // and 4 are the two made by the bare one.
  const auto later = server_.Seen();
  EXPECT_EQ(later[3].Header("Authorization"), "Bearer secret-token");
  EXPECT_FALSE(later[4].HasHeader("Authorization"));
}

TEST_F(HttpClientTest, BodiesArriveWhole) {
  std::string binary(3 << 20, '\0');  // several chunks, NULs included
  // The bytes run through 0 to 250 in a scrambled cycle of 251: 0, 131, 11 and so on. As 251 is
  // odd, the cycle does not line up with power-of-two chunks, so a lost or swapped chunk changes
  // the content.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 131 % 251);
  HttpClient client = Client();
  client.PostRequest("/reply", RequestBody::Copy(R"({"a":1})"), "application/json");
  client.PostRequest("/reply", RequestBody(std::make_shared<const std::string>(binary)), "application/octet-stream");
  client.PostRequest("/reply", RequestBody::Copy(binary), "application/octet-stream", {.compress = true});
  // Compression is asked for with nothing to compress; the request must still go out and arrive
  // with an empty body.
  client.PostRequest("/reply", RequestBody(), "application/json", {.compress = true});
  client.DeleteRequest("/reply");
  const auto seen = server_.Seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
  EXPECT_TRUE(seen[1].body == binary);
  EXPECT_EQ(seen[1].Header("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(seen[1].HasHeader("Content-Encoding"));
  EXPECT_TRUE(seen[2].body == binary);  // the server inflated it
  EXPECT_EQ(seen[2].Header("Content-Encoding"), "gzip");
  EXPECT_EQ(seen[3].body, "");
  EXPECT_EQ(seen[4].method, "DELETE");
}

// The caller must get the same 5000 characters whether or not it asked for gzip. That the
// Accept-Encoding header is sent only on request is checked in RequestForm.
TEST_F(HttpClientTest, GzipRepliesOnlyWhenAsked) {
  body_ = std::string(5000, 'z');
  HttpClient client = Client();
  EXPECT_EQ(client.GetRequest("/reply", {.decompress = true}), body_);
  EXPECT_EQ(client.GetRequest("/reply"), body_);
}

TEST_F(HttpClientTest, UnsendablePathsAreRefusedBeforeSending) {
  HttpClient client = Client();
  // A space would split the request line, and a CR LF would end it and let the rest of the path
  // pass as a header. Tab, DEL and an empty path are refused too.
  for (const char* path : {"/a b", "/a\r\nX-Injected: 1", "/tab\there", "/del\x7f", ""}) {
    try {
      client.GetRequest(path);
      // Reached only if the call returned, meaning the path was accepted.
      ADD_FAILURE() << path;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), std::string("Invalid request path: ") + path);
    }
  }
  // The exception must come before anything is sent; a request that went out and then failed would
  // be counted here.
  EXPECT_EQ(server_.SeenCount(), 0u);
}

TEST_F(HttpClientTest, ProxyIsUsedWithItsCredentials) {
  // The loopback server plays the proxy; the target's name is never resolved.
  HttpClient client("http://service.invalid:8080/base", "http://pu:pp@127.0.0.1:" + std::to_string(server_.Port()));
  // The server has no route for this path, so its own 404 proves that the request went to the
  // proxy address and not to the target.
  EXPECT_EQ(ErrorOf([&] { client.GetRequest("/x"); }), "404: Not Found");
  const auto seen = server_.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Proxy-Authorization"), "Basic cHU6cHA=");
  // A plain HTTP request to a proxy names the full URL in its request line, so the path is
  // searched for, not compared whole.
  EXPECT_NE(seen[0].path.find("/base/x"), std::string::npos);
}

// A redirect is followed only to the same scheme, host and port, without credentials in its URL
// and with a sendable path. Otherwise the 3xx itself goes to the status handler, giving "302:
// Found, " with an empty body. On the way 302 and 303 turn a POST into a GET, while 307 and 308
// repeat the method and the body.
TEST_F(HttpClientTest, RedirectsStayOnTheTarget) {
  // Answers every GET, so a redirect wrongly followed to it would show both in the result and in
  // its request count.
  LoopbackServer other;
  other->Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.set_content("elsewhere", "text/plain"); });
  other.Start();
  std::string location;
  int code = 302;
  // Holds location and code by reference; the loop sets both before each request, so one route
  // serves all rows.
  auto redirect = [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(location, code); };
  server_->Get("/from", redirect);
  server_->Post("/from", redirect);
  server_->Get("/target", [](const httplib::Request&, httplib::Response& res) { res.set_content("got GET", "text/plain"); });
  server_->Post("/target", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("got POST " + req.body, "text/plain");
  });
  const std::string self = server_.Url();
  struct Case {
    int code;
    std::string location;
    bool post;
    const char* outcome;
  } cases[] = {
      {302, "/target", true, "got GET"},
      {303, "target", true, "got GET"},
      {301, self + "/target", false, "got GET"},
      {307, "/target", true, "got POST body"},
      {308, "//127.0.0.1:" + std::to_string(server_.Port()) + "/target", true, "got POST body"},
      {302, other.Url() + "/target", false, "!302: Found, "},
      {302, "http://localhost:" + std::to_string(server_.Port()) + "/target", false, "!302: Found, "},
      {302, "https://127.0.0.1:" + std::to_string(server_.Port()) + "/target", false, "!302: Found, "},
      {302, "http://user:pw@127.0.0.1:" + std::to_string(server_.Port()) + "/target", false, "!302: Found, "},
      {302, "/bad path", false, "!302: Found, "},
  };
  HttpClient client("http://u:p@127.0.0.1:" + std::to_string(server_.Port()), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    code = c.code;
    location = c.location;
    std::string got;
    const std::string error = ErrorOf([&] {
      got = c.post ? client.PostRequest("/from", RequestBody::Copy("body"), "text/plain") : client.GetRequest("/from");
    });
    if (c.outcome[0] == '!')
      EXPECT_EQ(error, c.outcome + 1);
    else
      EXPECT_EQ(got, c.outcome);
  }
  EXPECT_EQ(other.SeenCount(), 0u);  // nothing, and so no credentials, went elsewhere
}

// TLS against a CA made for this run by the openssl command.
class TlsTest : public HttpClientTest {
 protected:
  static void SetUpTestSuite() {
    // This static method hides the base class's one, so the SIGPIPE setting has to be called for
    // by name.
    HttpClientTest::SetUpTestSuite();
    // The process id in the name keeps test runs at the same time out of each other's files.
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("tolvane-tls-" + std::to_string(getpid())));
    std::filesystem::create_directories(*dir_);
    const auto p = [](const char* name) { return (*dir_ / name).string(); };
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before openssl reads it. The sections [ca], [leaf] and [wrong] are picked by name with
    // -extensions below.
    std::ofstream(p("openssl.cnf")) << "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = tolvane test\n"
                                       "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign\n"
                                       "[leaf]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n"
                                       "subjectAltName = IP:127.0.0.1\n"
                                       "[wrong]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n"
                                       "subjectAltName = DNS:wrong.invalid\n";
    const std::string cnf = " -config " + p("openssl.cnf");
    // With -nodes the private keys are not encrypted, so neither openssl nor the server asks for a
    // passphrase.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const auto run = [](const std::string& command) {
      ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    };
    // Makes two self-signed authorities with the same subject name but different keys. Only "ca"
    // signs anything; "stranger" serves as a trust file that does not fit.
    for (const char* ca : {"ca", "stranger"})
      run("openssl req -x509 -days 2" + cnf + " -extensions ca" + key + " -keyout " + p(ca) + ".key -out " + p(ca) +
          ".pem");
    for (const char* leaf : {"leaf", "wrong"}) {
      run("openssl req -new" + cnf + key + " -keyout " + p(leaf) + ".key -out " + p(leaf) + ".csr");
      run("openssl x509 -req -days 2 -in " + p(leaf) + ".csr -CA " + p("ca.pem") + " -CAkey " + p("ca.key") +
          " -CAcreateserial -extfile " + p("openssl.cnf") + " -extensions " + leaf + " -out " + p(leaf) + ".pem");
    }
  }
  // The directory and the path object are made once for the suite, so they are released here and
  // not after each test.
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  // The environment belongs to the whole process, so a trust file left set would carry over into
  // later tests.
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  static std::string Path(const char* name) { return (*dir_ / name).string(); }
  // A TLS server with the named certificate, answering "secure" on /hello.
  static std::unique_ptr<LoopbackServer> TlsServer(const char* leaf) {
    // The certificate comes first and the key second, both by file name. The LoopbackServer takes
    // over the SSLServer, and the caller owns the pair through the returned pointer.
    auto server = std::make_unique<LoopbackServer>(std::make_unique<httplib::SSLServer>(
        Path((std::string(leaf) + ".pem").c_str()).c_str(), Path((std::string(leaf) + ".key").c_str()).c_str()));
    (*server)->Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
    server->Start();
    return server;
  }

  static std::filesystem::path* dir_;
};
std::filesystem::path* TlsTest::dir_ = nullptr;

// Each of the failing rows breaks one condition: the trusted authority did not sign the
// certificate, or it did but the certificate names another host.
TEST_F(TlsTest, VerifiesTheChainAndTheName) {
  auto good = TlsServer("leaf");
  auto wrong = TlsServer("wrong");
  struct Case {
    const char* trust;
    LoopbackServer* server;
    const char* outcome;
  } cases[] = {
      {"ca.pem", good.get(), "secure"},
      {"stranger.pem", good.get(), "!SSL server verification failed"},
      {"ca.pem", wrong.get(), "!SSL server verification failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trust);
    // Set before the client is built, and each row builds its own, so no earlier row's trust store
    // is reused.
    setenv("SSL_CERT_FILE", Path(c.trust).c_str(), 1);
    std::string got;
    const std::string error = ErrorOf([&] { got = HttpClient(c.server->Url("https"), "").GetRequest("/hello"); });
    if (c.outcome[0] == '!')
      EXPECT_EQ(error, c.outcome + 1);
    else
      EXPECT_EQ(got, c.outcome);
  }
  EXPECT_TRUE(waits_.Waits().empty());  // verification failures are final
  // Only the first row got past the handshake; a refused certificate ends the connection before
  // any HTTP request is sent.
  EXPECT_EQ(good->SeenCount(), 1u);
  EXPECT_EQ(wrong->SeenCount(), 0u);
}

TEST_F(TlsTest, RetryAllRetriesEvenFinalKinds) {
  auto good = TlsServer("leaf");
  setenv("SSL_CERT_FILE", Path("stranger.pem").c_str(), 1);
  HttpClient client(good->Url("https"), "");
  // With retry_all even an error marked final goes through the three waits, and its text then
  // appears behind "maximum retries exceeded: ". Without it the same failure ends the call at
  // once.
  EXPECT_EQ(ErrorOf([&] { client.GetRequest("/hello", {.on_error_no_response = {.retry_all = true}}); }),
            "maximum retries exceeded: SSL server verification failed");
  EXPECT_EQ(waits_.Waits().size(), 3u);
}

// Relays bytes both ways until one side closes.
void Relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[1 << 14];
  for (;;) {
    // Ten seconds without traffic, or a poll error, also ends the relay, so a stuck peer cannot
    // hang the test.
    if (poll(fds, 2, 10000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not only POLLIN: on a hang-up or an error recv returns 0 or less, and
      // the next check ends the loop.
      if (fds[i].revents == 0) continue;
      const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
      // What arrives on one socket goes out on the other, 1 - i. A short send ends the relay,
      // because carrying on would leave a gap in the TLS stream.
      if (n <= 0 || send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  }
}

TEST_F(TlsTest, ThroughTheTunnelOfAProxy) {
  auto tls = TlsServer("leaf");
  setenv("SSL_CERT_FILE", Path("ca.pem").c_str(), 1);
  // Plays the proxy: it connects to the TLS server, confirms the CONNECT request and then passes
  // bytes on without reading them. The port is captured by value.
  test::RawServer proxy([port = tls->Port()](test::RawConnection& c) {
    const int target = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // The connection to the target comes first, so the 200 is sent only once there is something to
    // relay to.
    if (connect(target, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        c.Send("HTTP/1.1 200 Connection established\r\n\r\n"))
      Relay(c.Fd(), target);
    close(target);
  });
  HttpClient client(tls->Url("https"), "http://pu:pp@127.0.0.1:" + std::to_string(proxy.Port()));
  EXPECT_EQ(client.GetRequest("/hello", {.token = "tok"}), "secure");
  ASSERT_EQ(proxy.Count(), 1u);
  const std::string connect = proxy.Requests()[0];
  EXPECT_EQ(connect.substr(0, connect.find("\r\n")), "CONNECT 127.0.0.1:" + std::to_string(tls->Port()) + " HTTP/1.1");
  // The line breaks on both sides make this match a whole header line, not a piece of another one.
  EXPECT_NE(connect.find("\r\nProxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos);
  EXPECT_EQ(connect.find("tok"), std::string::npos);  // the target's token stays in the tunnel
  const auto seen = tls->Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer tok");
  EXPECT_FALSE(seen[0].HasHeader("Proxy-Authorization"));  // the proxy's credentials stay with it
}

TEST_F(TlsTest, NoRedirectFromHttpsToHttp) {
  auto tls = TlsServer("leaf");
  // The plain server would answer /reply with a 200, so a redirect followed by mistake would
  // succeed and be counted. Instead the 302 comes back as the error and the plain server sees
  // nothing.
  const std::string plain = server_.Url();
  (*tls)->Get("/down", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain + "/reply"); });
  setenv("SSL_CERT_FILE", Path("ca.pem").c_str(), 1);
  EXPECT_EQ(ErrorOf([&] { HttpClient(tls->Url("https"), "").GetRequest("/down"); }), "302: Found, ");
  EXPECT_EQ(server_.SeenCount(), 0u);
}

}  // namespace
}  // namespace tessra
