// URL parsing, password masking and the reading of JSON replies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string>

#include <boost/json.hpp>

#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/json_parse_events.hpp"
#include "tessra/client/common/json_read.hpp"
#include "tessra/client/common/url.hpp"

namespace tessra {
namespace {

struct UrlCase {
  const char* text;
  const char* scheme;  // null: refused
  const char* host;
  const char* port;
  const char* path;
  const char* user;
  const char* password;
};

TEST(ServiceUrlTest, AcceptsAndSplits) {
  const UrlCase cases[] = {
      {"https://host", "https", "host", "443", "", "", ""},
      {"host:8080/api/", "http", "host", "8080", "/api", "", ""},
      {"http://host/", "http", "host", "80", "", "", ""},
      {"https://user:pw@host:8443/base/api/", "https", "host", "8443", "/base/api", "user", "pw"},
      {"user:pw@host", "http", "host", "80", "", "user", "pw"},
      {"user@host", "http", "user@host", "80", "", "", ""},  // no password: no credential
      {"proxyhost:3128", "http", "proxyhost", "3128", "", "", ""},
      {"https://proxyhost", "https", "proxyhost", "443", "", "", ""},
      {"http://host:65535/a//b", "http", "host", "65535", "/a//b", "", ""},
      {"a/b:c@host", "http", "host", "80", "", "a/b", "c"},
      {"http://host:1", "http", "host", "1", "", "", ""},
      {"https://host//", nullptr},
      {":pw@host", nullptr},
      {"user:@host", nullptr},
      {"ftp://host", nullptr},
      {"HTTPS://host", nullptr},
      {"https://host:/", nullptr},
      {"https://host/a?b=1", nullptr},
      {"https://host/a#f", nullptr},
      {"https://host/a:b", nullptr},
      {"[::1]", nullptr},
      {"", nullptr},
      {"http://a@b:c@d", nullptr},
      {"host:0", nullptr},
      {"host:65536", nullptr},
      {"host:99999999999999999999999", nullptr},
      {"http://ho\tst/x", nullptr},  // a control character would reach the Host header
      {"http://host\r\nX-Injected: 1", nullptr},
      {"host\x7f", nullptr},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.scheme == nullptr) {
      EXPECT_THROW(ParseServiceUrl(c.text), std::invalid_argument);
      continue;
    }
    const ServiceUrl u = ParseServiceUrl(c.text);
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.path, c.path);
    EXPECT_EQ(u.user, c.user);
    EXPECT_EQ(u.password, c.password);
  }
}

TEST(ServiceUrlTest, RefusalMasksThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://u:secret@host", "Invalid URL: ftp://u:***@host"},
      {"https://host/a?b=1", "Invalid URL: https://host/a?b=1"},
      {"http://u:se:cr@et@host:0", "Invalid URL: http://u:***@host:0"},
  };
  for (const auto& [text, message] : cases) {
    try {
      ParseServiceUrl(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// The hand-written matcher against the expression it replaces, over every short text of an
// alphabet that exercises each group (ports aside, which the expression does not bound).
TEST(ServiceUrlTest, SameAcceptSetAsTheExpression) {
  const std::regex expression(R"(^(?:([a-z]+)://)?(?:([^:@]+?):([^:@]+?)@)?([^:/?#]+)(?::(\d+))?(/[^:?#]*[^:/?#])?/?)");
  const std::string alphabet = "a:/@?1A";
  const std::string prefixes[] = {"", "http://", "https://", "u:p@", "http://h"};
  std::size_t compared = 0, accepted = 0;
  for (const std::string& prefix : prefixes) {
    std::vector<std::string> texts{""};
    for (int len = 1; len <= 5; ++len) {
      std::vector<std::string> next;
      for (const std::string& t : texts)
        for (char ch : alphabet) next.push_back(t + ch);
      for (const std::string& t : next) {
        const std::string text = prefix + t;
        std::smatch m;
        bool want = std::regex_match(text, m, expression);
        std::string scheme = want && m[1].matched ? m[1].str() : "http";
        std::string port = want && m[5].matched ? m[5].str() : "1";
        want = want && (scheme == "http" || scheme == "https") && port.find_first_not_of('0') != std::string::npos &&
               port.size() < 6 && std::stoi(port) <= 65535;
        ServiceUrl got;
        bool ok = true;
        try {
          got = ParseServiceUrl(text);
        } catch (const std::invalid_argument&) {
          ok = false;
        }
        ++compared;
        ASSERT_EQ(ok, want) << text;
        if (!ok) continue;
        ++accepted;
        EXPECT_EQ(got.user, m[2].str()) << text;
        EXPECT_EQ(got.password, m[3].str()) << text;
        EXPECT_EQ(got.host, m[4].str()) << text;
        EXPECT_EQ(got.path, m[6].str()) << text;
      }
      texts = std::move(next);
    }
  }
  EXPECT_GT(compared, 50000u);
  EXPECT_GT(accepted, 1000u);
}

TEST(RequestSettingTest, TextsThatCannotGoIntoARequestAreRefused) {
  struct Case {
    const char* name;
    std::string value;
    const char* error;  // null: accepted
  } cases[] = {
      {"token", "tok\n", "token must not contain control characters other than tab"},
      {"token", "a\rb", "token must not contain control characters other than tab"},
      {"token", std::string("a\0b", 3), "token must not contain control characters other than tab"},
      {"token", "esc\x1b[0m", "token must not contain control characters other than tab"},
      {"token", "vt\x0b", "token must not contain control characters other than tab"},
      {"token", "del\x7f", "token must not contain control characters other than tab"},
      {"token", "next line \xc2\x85", "token must not contain control characters other than tab"},
      {"token", "tab\tand spaces are a header's own", nullptr},
      {"token", "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x85 \x85", nullptr},  // no control character
      {"url", "https://host\r\n/x", "url must not contain control characters"},
      {"url", "https://ho\tst", "url must not contain control characters"},
      {"proxy", "http://p\x7f:1", "proxy must not contain control characters"},
      {"url", std::string("https://host\0/x", 15), "url must not contain control characters"},
      {"proxy", "http://proxy\x1b:1", "proxy must not contain control characters"},
      // White space and other text are stored; they fail when a request is made.
      {"url", "https://host/a b", nullptr},
      {"url", "https://host/\xc2\x85", nullptr},
      {"proxy", "http://proxy\xe2\x80\xa8:1", nullptr},
      {"url", "https://host/\xc2\xa0\xe3\x80\x80\xc2\x9b", nullptr},
      {"url", "https://h\xc3\xb6st/\xf0\x9f\x98\x85", nullptr},
      {"url", "not a url", nullptr},
      {"url", "not-a-url-at-all", nullptr},
      {"proxy", "", nullptr},
      {"solver", "any\ntext", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.error == nullptr) {
      EXPECT_NO_THROW(CheckRequestSetting(c.name, c.value));
      continue;
    }
    try {
      CheckRequestSetting(c.name, c.value);
      ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(ServiceUrlTest, LongTextsDoNotExhaustTheStack) {
  const std::string host(1 << 20, 'h');
  EXPECT_EQ(ParseServiceUrl("http://" + host + "/p").host.size(), host.size());
  EXPECT_THROW(ParseServiceUrl("http://" + host + "/p?"), std::invalid_argument);
}

TEST(MaskUrlPasswordTest, HidesEverythingUpToTheLastAt) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@host", "https://user:***@host"},
      {"user:pw@host:3128", "user:***@host:3128"},
      {"http://user:p:w@host", "http://user:***@host"},
      {"http://user:p@w@host", "http://user:***@host"},
      {"http://user:@host", "http://user:@host"},  // empty password stays empty
      {"http://user@host:8080", "http://user@host:8080"},
      {"http://host:8080", "http://host:8080"},
      {"host", "host"},
      {"", ""},
      {"http://host:8080/p@x", "http://host:***@x"},  // one '@': as any URL-password rule reads it
      {"a@b://x:y", "a@b://x:y"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(MaskUrlPassword(text), masked) << text;
}

// Texts no reply parse takes, with the message where it is ours.
const std::pair<const char*, const char*> kRefusedJson[] = {
    {"", "read JSON error: incomplete JSON"},
    {"[1e400]", "read JSON error: number out of range"},
    {"{\"a\":-1e309}", "read JSON error: number out of range"},
    {"[1,]", nullptr},
    {"[1] // c", nullptr},
    {"{} x", nullptr},
    {"\"\xff\"", nullptr},
    {"{\"a\":1", nullptr},
};

TEST(ParseJsonTest, StandardJsonOnly) {
  for (const auto& [text, message] : kRefusedJson) {
    try {
      ParseJson(text);
      ADD_FAILURE() << text;
    } catch (const JsonReadError& e) {
      if (message != nullptr) {
        EXPECT_STREQ(e.what(), message) << text;
      }
    }
  }
  EXPECT_THROW(ParseJson("[" + std::string(400, '9') + "]"), JsonReadError);  // integer beyond a double
  EXPECT_THROW(ParseJson(std::string(300, '[') + std::string(300, ']')), JsonReadError);
  EXPECT_NO_THROW(ParseJson(std::string(200, '[') + std::string(200, ']')));
}

// A reader of the events that writes down what it is given and takes no more than it wants.
struct EventTrace {
  using string_view = boost::json::string_view;
  using error_code = boost::json::error_code;
  std::string trace;
  bool on_object_begin(error_code&) { return Add("{"); }
  bool on_object_end(std::size_t n, error_code&) { return Add("}" + std::to_string(n)); }
  bool on_array_end(std::size_t n, error_code&) { return Add("]" + std::to_string(n)); }
  bool on_key(string_view s, std::size_t, error_code&) { return Add("k:" + std::string(s)); }
  bool on_string(string_view s, std::size_t, error_code&) { return Add("s:" + std::string(s)); }
  bool on_int64(std::int64_t i, string_view, error_code&) { return Add("i:" + std::to_string(i)); }
  bool on_double(double, string_view s, error_code&) { return Add("d:" + std::string(s)); }
  bool on_null(error_code& ec) {
    ec = boost::json::error::syntax;  // this reader refuses null
    return false;
  }
  bool Add(const std::string& event) {
    trace += event + " ";
    return true;
  }
};

TEST(ParseJsonEventsTest, HandsOverTheEventsOfTheStrictParse) {
  EventTrace t;
  ParseJsonEvents(R"({"a":[1,2.5,"x",true],"b":{}})", t);
  EXPECT_EQ(t.trace, "{ k:a i:1 d:2.5 s:x ]4 k:b { }0 }2 ");
  // The same refusals and texts as ParseJson.
  for (const auto& [text, message] : kRefusedJson) {
    SCOPED_TRACE(text);
    EventTrace e;
    try {
      ParseJsonEvents(text, e);
      ADD_FAILURE();
    } catch (const JsonReadError& error) {
      if (message != nullptr) {
        EXPECT_STREQ(error.what(), message);
      }
    }
  }
  struct Nothing {} nothing;
  EXPECT_NO_THROW(ParseJsonEvents(std::string(200, '[') + std::string(200, ']'), nothing));
  EXPECT_THROW(ParseJsonEvents(std::string(300, '[') + std::string(300, ']'), nothing), JsonReadError);
  // A reader that stops the parse ends it with its own error.
  EventTrace stopping;
  try {
    ParseJsonEvents("[1,null,2]", stopping);
    ADD_FAILURE();
  } catch (const JsonReadError& e) {
    EXPECT_EQ(std::string(e.what()),
              "read JSON error: " + boost::json::error_code(boost::json::error::syntax).message());
  }
  EXPECT_EQ(stopping.trace, "i:1 ");
}

TEST(ParseJsonTest, BuildsTheDocument) {
  const boost::json::value v = ParseJson(R"({"a":[1,-2,1.5,1e-400,true,null,"x\u00e9"],"b":{"c":18446744073709551615},"a":7})");
  // The document keeps the last of two members with one name.
  EXPECT_EQ(v, boost::json::parse(R"({"b":{"c":18446744073709551615},"a":7})"));
  EXPECT_EQ(v.at("b").at("c").as_uint64(), 18446744073709551615ull);
}

TEST(ParseJsonTest, RealsAreTheNearestDouble) {
  // Texts that Boost.JSON's own conversion reads an ulp off (or as 0 times infinity); the range ends.
  const std::pair<const char*, double> cases[] = {
      {"-97570.19231092371", -97570.19231092371},
      {"8.888e+67", 8.888e67},
      {"1.8444674073700738e+24", 1.8444674073700738e+24},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"2e-324", 0.0},
      {"0e400", 0.0},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    const std::string array = std::string("[") + text + "]";
    EXPECT_EQ(ParseJson(array).at(0).as_double(), value);
    EXPECT_EQ(ParseJsonFirstDuplicateWins(array, {}).at(0).as_double(), value);
  }
  EXPECT_TRUE(std::signbit(ParseJson("[-1e-400]").at(0).as_double()));
  EXPECT_TRUE(std::signbit(ParseJsonFirstDuplicateWins("[-1e-400]", {}).at(0).as_double()));
  EXPECT_THROW(ParseJson("[1.7976931348623159e308]"), JsonReadError);
  EXPECT_THROW(ParseJsonFirstDuplicateWins("[1.7976931348623159e308]", {}), JsonReadError);
}

TEST(FirstMemberTest, FindsTheFirstRootMember) {
  using K = FirstMember::Kind;
  struct Case {
    const char* text;
    K kind;
    const char* shown;
  } cases[] = {
      {R"({"status":"InProgress","status":"Completed"})", K::String, "InProgress"},
      {R"({"x":{"status":"inner"},"status":"outer"})", K::String, "outer"},
      {R"({"sta\u0074us":"a\"b\\c"})", K::String, "a\"b\\c"},
      {R"({"status":3})", K::Other, "3"},
      {R"({"status":-1.5e3})", K::Other, "-1.5e3"},
      {R"({"status":null})", K::Other, "null"},
      {R"({"status":false})", K::Other, "false"},
      {R"({"status":{"a":1}})", K::Other, "{...}"},
      {R"({"status":[1]})", K::Other, "[...]"},
      {R"({"Status":"x"})", K::Missing, ""},
      {R"({})", K::Missing, ""},
      {R"([{"status":"x"}])", K::NotAnObject, ""},
      {R"("status")", K::NotAnObject, ""},
      {R"(12)", K::NotAnObject, ""},
      {R"({"status":"x")", K::NotJson, ""},
      {R"({"status":"x"} junk)", K::NotJson, ""},
      {"", K::NotJson, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FirstMember scanned = FindFirstMember(c.text, "status");
    EXPECT_EQ(scanned.kind, c.kind);
    EXPECT_EQ(scanned.text, c.shown);
    if (c.kind == K::NotJson) continue;
    FirstMember noted;
    ParseJson(c.text, "status", noted);
    EXPECT_EQ(noted.kind, c.kind);
    EXPECT_EQ(noted.text, c.shown);
  }
}

// The text written back from the events, as the document writes it: repeated keys give the
// document's one member (the last value where the key first stood).
TEST(CompactJsonTextTest, WritesWhatTheDocumentWrites) {
  const std::string key(5000, 'k');
  const std::pair<std::string, const char*> cases[] = {
      {R"( { "a" : [ 1 , -0 , 1.0 , 1E2 , 2.5e-3 , true , null ] , "b" : { } , "c" : [ ] } )",
       R"({"a":[1,0,1.0,100.0,0.0025,true,null],"b":{},"c":[]})"},
      {R"(["\u00e9\"\\\/\b\f\n\r\t\u0001","\ud83d\ude00"])", "[\"\xc3\xa9\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\",\"\xf0\x9f\x98\x80\"]"},
      {"[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1e-400]",
       "[18446744073709551615,18446744073709551616.0,-9223372036854775808,-9223372036854775808.0,0.0]"},
      {"[-97570.19231092371,8.888e+67,-1e-400]", "[-97570.19231092371,8.888e+67,-0.0]"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"s":[{"x":1},{"x":2,"y":[],"x":{"z":1}}],"t":"u"})", R"({"s":[{"x":1},{"x":{"z":1},"y":[]}],"t":"u"})"},
      {R"({"a":{"k":1},"b":{"k":2}})", R"({"a":{"k":1},"b":{"k":2}})"},  // one key in two objects
      {R"({"\u0061":1,"a":2})", R"({"a":2})"},
      {"{\"" + key + "\":1,\"\\u006b" + key.substr(1) + "\":2}", nullptr},
      {"7", "7"},
      {R"("text")", R"("text")"},
      {std::string(200, '[') + std::string(200, ']'), nullptr},
  };
  for (const auto& [text, written] : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    const std::string document = WriteJsonText(ParseJson(text), JsonStyle::Compact).str();
    EXPECT_EQ(CompactJsonText(text).str(), document);
    if (written != nullptr) {
      EXPECT_EQ(document, written);
    }
  }
  for (const auto& [text, message] : kRefusedJson) {
    SCOPED_TRACE(text);
    std::string refused;
    try {
      ParseJson(text);
    } catch (const JsonReadError& e) {
      refused = e.what();
    }
    try {
      CompactJsonText(text);
      ADD_FAILURE();
    } catch (const JsonReadError& e) {
      EXPECT_EQ(e.what(), refused);
    }
  }
  // A repeated key that would stop the writing, then text that is no JSON.
  EXPECT_THROW(CompactJsonText(R"({"a":1,"a":2,)"), JsonReadError);
}

}  // namespace
}  // namespace tessra
