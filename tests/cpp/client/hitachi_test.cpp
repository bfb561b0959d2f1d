// The Hitachi client: machine types, the request text (coefficient rules, cells, checks), the
// settings records and their text forms, the reply reader, and the exchange against a scripted
// service on the loopback server (every wait recorded, none slept through).
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "model_test_support.hpp"
#include "tessra/client/hitachi/client.hpp"
#include "tessra/client/hitachi/solve.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/runtime/errors.hpp"

namespace tessra {
namespace {

using testing::Alloc;
using testing::CaptureMessages;
using testing::MakeAllocator;
using testing::MapPoly;
using testing::Var;
using Type = HitachiMachineType;

constexpr const char* kNoException = "no exception";

template <class E = std::exception, class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return kNoException;
}

HitachiClient ClientOfType(Type type) {
  HitachiClient c;
  SetValidatedProperty(c.parameters.type, type);
  return c;
}

// The "model" member of the request text of p.
std::string ModelOf(const HitachiClient& client, const Poly& p) {
  const std::string text = client.BuildRequest(p, true).str();
  const std::size_t at = text.find("\"model\":");
  return at == std::string::npos ? text : text.substr(at + 8, text.size() - at - 9);
}

std::string Text(const boost::json::object& o) { return JsonTextForm(o, ""); }

// ---- machine types ----

TEST(HitachiTypeTest, LimitsCheckAndTextForms) {
  EXPECT_EQ(HitachiLimits(Type::Type3).side, 512u);
  EXPECT_EQ(HitachiLimits(Type::Type4).side, 512u);
  EXPECT_EQ(HitachiLimits(Type::Type5).side, 384u);
  for (int t : {2, 6, -1})
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { HitachiLimits(static_cast<Type>(t)); }),
              "type " + std::to_string(t) + " is not supported.");

  HitachiClientParameters p;
  EXPECT_EQ(GetValidatedProperty(p.type), Type::Type4);
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { SetValidatedProperty(p.type, static_cast<Type>(6)); }),
            "type 6 is not supported.");
  EXPECT_EQ(GetValidatedProperty(p.type), Type::Type4);
  SetValidatedProperty(p.type, Type::Type5);
  EXPECT_EQ(GetValidatedProperty(p.type), Type::Type5);

  EXPECT_EQ(fmt::format("{}", Type::Type4), "Type4");
  EXPECT_EQ(fmt::format("{:r}", Type::Type4), "Type.Type4");
  EXPECT_EQ(fmt::format("{}", static_cast<Type>(7)), "");
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), Type::Type4), fmt::format_error);
}

// ---- the request ----

TEST(HitachiRequestTest, CoefficientRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Type type;
    double c;
    const char* want;  // the entry, or the error text
    bool warned;
  } cases[] = {
      {Type::Type3, 2.5, "[[0,0,0,0,3.0]]", true},
      {Type::Type3, -2.5, "[[0,0,0,0,-3.0]]", true},
      {Type::Type3, 2.00000000001, "[[0,0,0,0,2.0]]", false},
      {Type::Type3, -0.4, "[[0,0,0,0,-1.0]]", true},
      {Type::Type3, 0.3, "[[0,0,0,0,1.0]]", true},
      {Type::Type3, 1.5, "[[0,0,0,0,2.0]]", true},
      {Type::Type3, 2147483647.0, "[[0,0,0,0,2147483647.0]]", false},
      {Type::Type3, -2147483648.0, "[[0,0,0,0,-2147483648.0]]", false},
      {Type::Type3, 2147483648.0,
       "coefficient is out of the acceptable range for type 3 (possibly due to chain constraints)", false},
      {Type::Type5, 7.0, "[[0,0,0,0,7.0]]", false},
      {Type::Type5, 6.99999999999, "[[0,0,0,0,7.0]]", false},
      {Type::Type5, 7.2, "coefficient is out of the acceptable range for type 5 (possibly due to chain constraints)",
       true},
      {Type::Type5, -7.5, "coefficient is out of the acceptable range for type 5 (possibly due to chain constraints)",
       true},
      {Type::Type4, 0.1, "[[0,0,0,0,0.1]]", false},
      {Type::Type4, 3.4028234663852886e38, "[[0,0,0,0,3.4028234663852886e+38]]", false},
      {Type::Type4, 1e39, "coefficient is out of the acceptable range for type 4 (possibly due to chain constraints)",
       false},
      // NaN passes the range test and is refused when written, after its warning.
      {Type::Type3, nan, "write JSON error: nan or inf number is not allowed", true},
      {Type::Type4, nan, "write JSON error: nan or inf number is not allowed", false},
  };
  const Alloc a = MakeAllocator(1, VariableType::Ising);
  for (const Case& c : cases) {
    const HitachiClient client = ClientOfType(c.type);
    CaptureMessages messages;
    std::string got;
    try {
      got = ModelOf(client, MapPoly(a, {{{0}, c.c}}));
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << static_cast<int>(c.type) << " " << c.c;
    const std::vector<std::string> want_warnings =
        c.warned ? std::vector<std::string>{"Coefficient must be an integer for type " +
                                            std::to_string(static_cast<int>(c.type)) +
                                            ". The coefficient will be rounded up."}
                 : std::vector<std::string>{};
    EXPECT_EQ(messages.warnings, want_warnings) << c.c;
  }
}

TEST(HitachiRequestTest, CellsAndLattice) {
  const Alloc a = MakeAllocator(147457, VariableType::Ising);
  const HitachiClient type5 = ClientOfType(Type::Type5);
  const HitachiClient type4 = ClientOfType(Type::Type4);
  struct Case {
    const HitachiClient& client;
    testing::TermList terms;
    const char* want;
  } cases[] = {
      {type5, {{{1, 385}, -1.0}}, "[[1,0,1,1,-1.0]]"},
      {type5, {{{147455}, 1.0}}, "[[383,383,383,383,1.0]]"},
      {type5, {{{147456}, 1.0}}, "too many variables for Hitachi CMOS annealing machine (type 5)"},
      {type5, {{{0, 147456}, 1.0}}, "too many variables for Hitachi CMOS annealing machine (type 5)"},
      {type4, {{{147456}, 1.0}}, "[[0,288,0,288,1.0]]"},
      // The constant gives no entry; the entries follow the term order.
      {type4, {{{}, 3.0}, {{513}, 2.0}, {{0, 1}, -0.5}}, "[[1,1,1,1,2.0],[0,0,1,0,-0.5]]"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = ModelOf(c.client, MapPoly(a, c.terms));
    } catch (const std::invalid_argument& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(HitachiRequestTest, MembersInOrder) {
  const Alloc a = MakeAllocator(2, VariableType::Ising);
  HitachiClient client;
  EXPECT_EQ(client.BuildRequest(Var(a, 0), true).str(),
            R"({"outputs":{},"parameters":{},"type":4,"model":[[0,0,0,0,1.0]]})");
  HitachiClientParameters& p = client.parameters;
  SetValidatedProperty(p.num_executions, std::optional<std::int32_t>(10));
  SetValidatedProperty(p.outputs.spins, std::optional<bool>(true));
  SetValidatedProperty(p.outputs.energies, std::optional<bool>(false));
  SetValidatedProperty(p.outputs.averaged_energy, std::optional<bool>(true));
  SetValidatedProperty(p.outputs.num_outputs, std::optional<std::int32_t>(3));
  SetValidatedProperty(p.parameters.temperature_initial, std::optional<double>(10.0));
  SetValidatedProperty(p.parameters.temperature_num_steps, std::optional<std::int32_t>(100));
  EXPECT_EQ(client.BuildRequest(Var(a, 0) * Var(a, 1), true).str(),
            R"({"outputs":{"energies":false,"spins":true,"num_outputs":3,"averaged_energy":true},)"
            R"("parameters":{"temperature_num_steps":100,"temperature_initial":10.0},"type":4,"num_executions":10,)"
            R"("model":[[0,0,1,0,1.0]]})");
}

TEST(HitachiRequestTest, ModelChecks) {
  const Alloc ising = MakeAllocator(3, VariableType::Ising);
  const Alloc binary = MakeAllocator(1, VariableType::Binary);
  const std::string degree =
      "the degree of the objective polynomial is too high to solve. The ising quadratic polynomial or ising matrix is "
      "required.";
  const std::string trivial = "HitachiClient cannot treat models with no variables";
  struct Case {
    Poly objective;
    std::string want;
  } cases[] = {
      {Poly(), trivial},
      {Poly(ising, 3.0), trivial},
      {Var(binary, 0), degree},
      {Var(ising, 0) * Var(ising, 1) * Var(ising, 2), degree},
      {3.0 + 2.0 * Var(ising, 0), kNoException},
  };
  const HitachiClient client;
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { client.BuildRequest(c.objective, false); }), c.want);
  EXPECT_THROW(client.BuildRequest(Poly(ising, 3.0), false), TrivialModelError);
  // Skipped checks let the driver's embedded polynomial through as it is.
  EXPECT_EQ(client.BuildRequest(Poly(ising, 3.0), true).str(), R"({"outputs":{},"parameters":{},"type":4,"model":[]})");
}

TEST(HitachiRequestTest, DryRunWritesOnlyWhenAsked) {
  const Alloc a = MakeAllocator(1, VariableType::Ising);
  const auto path = test::ScratchDir() / "hitachi_dry_run.json";
  std::filesystem::remove(path);
  HitachiClient client;
  client.DryRunSolve(Var(a, 0), false);
  SetValidatedProperty(client.write_request_data, std::optional<std::filesystem::path>(std::filesystem::path()));
  client.DryRunSolve(Var(a, 0), false);
  EXPECT_FALSE(std::filesystem::exists(path));
  SetValidatedProperty(client.write_request_data, std::optional<std::filesystem::path>(path));
  EXPECT_THROW(client.DryRunSolve(Poly(a, 1.0), false), TrivialModelError);
  EXPECT_FALSE(std::filesystem::exists(path));
  client.DryRunSolve(Var(a, 0), false);
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            R"({"outputs":{},"parameters":{},"type":4,"model":[[0,0,0,0,1.0]]})");
  std::filesystem::remove(path);
}

// ---- settings and text forms ----

TEST(HitachiClientTest, TextFormsHideSecrets) {
  HitachiClient client;
  EXPECT_EQ(fmt::format("{}", client), R"({"token":"","url":"https://annealing-cloud.tolvane.invalid/api/v2",)"
                                       R"("parameters":{"outputs":{},"parameters":{},"type":4}})");
  SetValidatedProperty(client.token, std::string("secret"));
  SetValidatedProperty(client.url, std::string("http://user:pw@127.0.0.1:1/api/v2"));
  SetValidatedProperty(client.proxy, std::optional<std::string>("http://me:hidden@proxy:8080"));
  SetValidatedProperty(client.write_response_data, std::optional<std::filesystem::path>("out.json"));
  const std::string text = fmt::format("{}", client);
  EXPECT_EQ(text, R"({"token":"***","url":"http://user:***@127.0.0.1:1/api/v2","proxy":"http://me:***@proxy:8080",)"
                  R"("write_response_data":"out.json","parameters":{"outputs":{},"parameters":{},"type":4}})");
  EXPECT_EQ(GetValidatedProperty(client.url), "http://user:pw@127.0.0.1:1/api/v2");
  EXPECT_EQ(fmt::format("{:p}", client.parameters.outputs), "{}");
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), client), fmt::format_error);

  SetValidatedProperty(client.parameters.parameters.temperature_target,
                       std::optional<double>(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(ErrorOf([&] { (void)fmt::format("{}", client.parameters); }),
            "write JSON error: nan or inf number is not allowed");
}

TEST(HitachiClientTest, CopiesAreIndependent) {
  HitachiClient a;
  SetValidatedProperty(a.token, std::string("t"));
  SetValidatedProperty(a.parameters.type, Type::Type5);
  SetValidatedProperty(a.parameters.outputs.spins, std::optional<bool>(true));
  HitachiClient b(a);
  SetValidatedProperty(b.url, std::string("http://127.0.0.1:9/x"));
  SetValidatedProperty(b.parameters.outputs.spins, std::optional<bool>());
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { SetValidatedProperty(b.url, std::string()); }), "url is empty");
  EXPECT_EQ(GetValidatedProperty(b.url), "http://127.0.0.1:9/x");
  EXPECT_EQ(GetValidatedProperty(a.url), HitachiClient::kDefaultUrl);
  EXPECT_EQ(GetValidatedProperty(a.parameters.outputs.spins), std::optional<bool>(true));
  EXPECT_EQ(GetValidatedProperty(b.parameters.type), Type::Type5);
  EXPECT_EQ(GetValidatedProperty(b.token), "t");

  HitachiClient c(std::move(b));
  EXPECT_EQ(GetValidatedProperty(c.url), "http://127.0.0.1:9/x");
  EXPECT_EQ(GetValidatedProperty(b.url), "");  // NOLINT: the moved-from texts are empty
  SetValidatedProperty(c.parameters.type, Type::Type3);
  EXPECT_EQ(GetValidatedProperty(c.parameters.type), Type::Type3);
}

// ---- the reply ----

TEST(HitachiReplyTest, ReadsTheRecord) {
  const HitachiClientResult r = ReadHitachiReply(
      R"({"status":0,"job_id":"j1","other":{"a":[1,{"b":null}]},"result":{"energies":[-3.0],"x":[[1]],)"
      R"("spins":[[[0,0,1],[1,0,-1]]],"execution_time":1500000}})");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.job_id, "j1");
  EXPECT_FALSE(r.message);
  EXPECT_EQ(r.result.energies, std::vector<double>{-3.0});
  EXPECT_EQ(r.result.spins, (std::vector<std::vector<HitachiSpin>>{{{0, 0, 1}, {1, 0, -1}}}));
  EXPECT_EQ(r.result.execution_time.count(), 1500000);
  EXPECT_FALSE(r.result.averaged_energy);
  EXPECT_FALSE(r.result.averaged_spins);
  EXPECT_EQ(
      Text(ToJsonObject(r)),
      R"({"status":0,"job_id":"j1","result":{"execution_time":1500000,"energies":[-3.0],)"
      R"("spins":[[[0,0,1],[1,0,-1]]]}})");

  const HitachiClientResult full = ReadHitachiReply(
      R"({"message":"ok","status":3,"status":0,"result":{"spins":[[[9,9,1]]]},"result":{"averaged_energy":-1,)"
      R"("averaged_spins":[[3,7,0.1]],"spins":[[[3,7,-1]],[]],"execution_time":1500000999.0}})");
  EXPECT_EQ(full.status, 0);  // a later duplicate replaces an earlier one
  EXPECT_EQ(full.message, std::optional<std::string>("ok"));
  EXPECT_EQ(full.result.spins, (std::vector<std::vector<HitachiSpin>>{{{3, 7, -1}}, {}}));
  EXPECT_EQ(full.result.averaged_energy, std::optional<double>(-1.0));
  ASSERT_TRUE(full.result.averaged_spins);
  EXPECT_EQ(full.result.averaged_spins->at(0), (HitachiAveragedSpin{3, 7, 0.1F}));
  EXPECT_EQ(Text(ToJsonObject(full.result)),
            R"({"execution_time":1500000999,"energies":[],"spins":[[[3,7,-1]],[]],"averaged_energy":-1.0,)"
            R"("averaged_spins":[[3,7,0.10000000149011612]]})");

  // Real numbers read as the nearest double, also where a fast conversion misses it by a unit
  // in the last place (large and small exponents), in the reply and in the record's text form.
  const std::vector<double> exact{2.7890840981819507e+20, 8.445496795513092e-50, -8.697762175904393e+217,
                                  2.3551067095935005e-185};
  const HitachiClientResult precise = ReadHitachiReply(
      R"({"result":{"energies":[2.7890840981819507e+20,8.445496795513092e-50,-8.697762175904393e+217,)"
      R"(2.3551067095935005e-185]}})");
  EXPECT_EQ(precise.result.energies, exact);
  const auto shown_object = ToJsonObject(precise.result);
  const auto& shown = shown_object.at("energies").as_array();
  for (std::size_t i = 0; i < exact.size(); ++i) EXPECT_EQ(shown.at(i).as_double(), exact[i]) << i;
  // Reals read as the nearest double of their text (Boost.JSON's own conversion misses these).
  EXPECT_EQ(ReadHitachiReply(R"({"result":{"energies":[-97570.19231092371,8.888e+67]}})").result.energies,
            (std::vector<double>{-97570.19231092371, 8.888e67}));

  const HitachiClientResult empty = ReadHitachiReply("{}");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.job_id, "");
  EXPECT_TRUE(empty.result.spins.empty());
}

TEST(HitachiReplyTest, RefusesOtherShapesWithTheWholeText) {
  const char* refused[] = {
      R"({"result":{"spins":[[[0,0,1,0]]]}})",  // four elements
      R"({"result":{"spins":[[[0,0]]]}})",      // two
      R"({"result":{"spins":[[[0,0,200]]]}})",  // beyond 8 bits
      R"({"result":{"spins":[[[-1,0,1]]]}})",   // a negative cell
      R"({"result":{"spins":[[0,0,1]]}})",      // a spin list of numbers
      R"({"result":{"averaged_spins":[[0,0]]}})",
      R"({"result":{"averaged_spins":[[0,0,1e39]]}})",  // beyond single precision
      R"({"message":null})",
      R"({"job_id":7})",
      R"({"status":"0"})",
      R"({"status":2147483648})",
      R"({"result":[]})",
      R"({"result":null})",
      R"({"result":{"energies":[1,"a"]}})",
      R"({"result":{"averaged_energy":null}})",
      R"([1,2])",
      R"("text")",
  };
  for (const char* text : refused)
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { ReadHitachiReply(text); }),
              std::string("Failed to parse JSON response: ") + text);
  // Text that is no JSON is the parser's error, also when the shape went wrong before.
  for (const char* text : {"oops", R"({"status":"x",})", R"({"result":1e999})"}) {
    const std::string e = ErrorOf<JsonReadError>([&] { ReadHitachiReply(text); });
    EXPECT_EQ(e.rfind("read JSON error: ", 0), 0u) << text << ": " << e;
  }
}

// ---- the exchange ----

class ScriptedService {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  ScriptedService() {
    server_->Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const Reply reply = replies_.empty() ? Reply{404, ""} : replies_.front();
      if (replies_.size() > 1) replies_.pop_front();
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    });
    server_.Start();
  }
  void Script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
  }
  const test::LoopbackServer& Server() const { return server_; }
  std::string Url() const { return server_.Url() + "/api/v2"; }

 private:
  test::LoopbackServer server_;
  std::mutex mutex_;
  std::deque<Reply> replies_;
};

constexpr const char* kGoodReply = R"({"status":0,"job_id":"j","result":{"spins":[[[0,0,1]]],"execution_time":5}})";

class HitachiExchangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    SetValidatedProperty(client.url, service.Url());
    SetValidatedProperty(client.parameters.type, Type::Type5);
  }
  void TearDown() override {
    std::filesystem::remove(request_dump);
    std::filesystem::remove(response_dump);
    EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(20000)));
  }
  static std::string Contents(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string SolveError() {
    return ErrorOf<std::runtime_error>([&] { client.SolveImpl(request); });
  }

  ScriptedService service;
  HitachiClient client;
  const JsonText request{R"({"outputs":{},"parameters":{},"type":5,"model":[[0,0,0,0,1.0]]})"};
  const std::filesystem::path request_dump = test::ScratchDir() / "hitachi_request.json";
  const std::filesystem::path response_dump = test::ScratchDir() / "hitachi_response.json";
  test::WaitRecorder waits;
};

TEST_F(HitachiExchangeTest, PostsTheDumpedTextAndReadsTheReply) {
  SetValidatedProperty(client.write_request_data, std::optional<std::filesystem::path>(request_dump));
  SetValidatedProperty(client.write_response_data, std::optional<std::filesystem::path>(response_dump));
  service.Script({{200, kGoodReply}});
  const HitachiClientResult r = client.SolveImpl(request);
  EXPECT_EQ(r.type, Type::Type5);
  EXPECT_GE(r.response_time, 0.0);
  EXPECT_EQ(r.result.spins.size(), 1u);
  EXPECT_EQ(Contents(response_dump), kGoodReply);

  SetValidatedProperty(client.token, std::string("tok"));
  client.SolveImpl(request);
  const auto seen = service.Server().Seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& post : seen) {
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/api/v2/solve");
    EXPECT_EQ(post.body, Contents(request_dump));
    EXPECT_EQ(post.Header("Content-Type"), "application/json");
    EXPECT_FALSE(post.HasHeader("Accept-Encoding"));
    EXPECT_FALSE(post.HasHeader("Content-Encoding"));
  }
  EXPECT_FALSE(seen[0].HasHeader("Authorization"));
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer tok");
}

TEST_F(HitachiExchangeTest, Failures) {
  struct Case {
    ScriptedService::Reply reply;
    std::string want;
  } cases[] = {
      {{400, "bad request body"}, "400: Bad Request\n  bad request body"},
      {{400, " \n\t"}, "400: Bad Request"},
      {{400, ""}, "400: Bad Request"},
      {{404, "gone"}, "404: Not Found\n  gone"},
      {{503, R"({"error":"down"})"}, "503: Service Unavailable\n  {\"error\":\"down\"}"},
      {{200, R"({"status":5,"message":"busy"})"}, "HitachiClient API error\nstatus: 5\nreason: busy"},
      {{200, R"({"status":5})"}, "HitachiClient API error\nstatus: 5"},
      {{200, R"({"result":{"spins":[[[0,0,1,1]]]}})"},
       "Failed to parse JSON response: {\"result\":{\"spins\":[[[0,0,1,1]]]}}"},
      {{200, "not json"}, "read JSON error: syntax error"},
  };
  SetValidatedProperty(client.write_request_data, std::optional<std::filesystem::path>(request_dump));
  SetValidatedProperty(client.write_response_data, std::optional<std::filesystem::path>(response_dump));
  for (const Case& c : cases) {
    std::filesystem::remove(request_dump);
    std::filesystem::remove(response_dump);
    service.Script({c.reply});
    const std::string e = SolveError();
    EXPECT_EQ(e.substr(0, c.want.size()), c.want);
    // The request is dumped before it is sent; a reply only when it came with 2xx.
    EXPECT_EQ(Contents(request_dump), request.str());
    EXPECT_EQ(std::filesystem::exists(response_dump), c.reply.status == 200) << c.want;
  }
  EXPECT_TRUE(waits.Waits().empty());
}

TEST_F(HitachiExchangeTest, TooManyRequestsIsRetried) {
  service.Script({{429, ""}, {200, kGoodReply}});
  EXPECT_EQ(client.SolveImpl(request).job_id, "j");
  EXPECT_EQ(service.Server().Seen().size(), 2u);
  EXPECT_EQ(waits.Waits().size(), 1u);
}

TEST_F(HitachiExchangeTest, BadUrlsFailAfterTheDump) {
  SetValidatedProperty(client.write_request_data, std::optional<std::filesystem::path>(request_dump));
  SetValidatedProperty(client.url, std::string("ftp://127.0.0.1/api"));
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { client.SolveImpl(request); }), "Invalid URL: ftp://127.0.0.1/api");
  EXPECT_EQ(Contents(request_dump), request.str());
  SetValidatedProperty(client.url, service.Url());
  SetValidatedProperty(client.proxy, std::optional<std::string>("socks://127.0.0.1:1"));
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { client.SolveImpl(request); }), "Invalid URL: socks://127.0.0.1:1");
  EXPECT_TRUE(service.Server().Seen().empty());
}

// ---- the King's graph and the decoding of replies ----

TEST(HitachiGraphTest, KingsGraphsFromTheCache) {
  HardwareGraphCache& cache = GlobalHardwareGraphCache();
  const HitachiClient type5 = ClientOfType(Type::Type5);
  // Concurrent first uses store one graph.
  std::vector<PhysicalGraphView> views(8);
  {
    std::vector<std::jthread> threads;
    for (auto& v : views) threads.emplace_back([&v, &type5] { v = type5.GetGraph(); });
  }
  for (const auto& v : views) EXPECT_EQ(v.edges.data(), views[0].edges.data());

  const std::size_t before = cache.Size();
  HitachiClient bad;
  // The accessor's hook refuses 6; a record holding it anyway is refused before the cache is touched.
  *bad.parameters.type.set_target = static_cast<Type>(6);
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { bad.GetGraph(); }), "type 6 is not supported.");
  EXPECT_EQ(cache.Size(), before);

  const PhysicalGraphView g3 = ClientOfType(Type::Type3).GetGraph();
  const PhysicalGraphView g4 = ClientOfType(Type::Type4).GetGraph();
  EXPECT_EQ(g3.edges.data(), g4.edges.data());
  EXPECT_EQ(cache.Find("hitachi_solver_512")->edges.data(), g4.edges.data());
  EXPECT_EQ(cache.Find("hitachi_solver_384")->edges.data(), views[0].edges.data());
  for (const auto& [g, side] : {std::pair{g4, 512u}, std::pair{views[0], 384u}}) {
    EXPECT_EQ(g.type, 1);
    EXPECT_EQ(std::vector<std::uint32_t>(g.shape.begin(), g.shape.end()), (std::vector<std::uint32_t>{side, side}));
    EXPECT_EQ(g.nodes.size(), std::size_t{side} * side);
    EXPECT_EQ(g.edges.size(), 4 * std::size_t{side} * side - 6 * side + 2);
    EXPECT_EQ(std::vector<std::uint32_t>(g.adjacency[0].begin(), g.adjacency[0].end()),
              (std::vector<std::uint32_t>{1, side + 1, side}));
    EXPECT_EQ(g.edges[3], (NodePair{1, side + 2}));
    std::size_t wrapping = 0;
    for (const auto& [i, j] : g.edges)
      wrapping += (i % side == side - 1 && j % side == 0) || (j % side == side - 1 && i % side == 0);
    EXPECT_EQ(wrapping, 0u);
  }
}

TEST(HitachiDecodeTest, ChecksAndRows) {
  const Alloc a = MakeAllocator(2, VariableType::Ising);
  HitachiSolveInput input;
  input.graph = ClientOfType(Type::Type5).GetGraph();
  input.embedded.chains = {{0}, {1}};
  input.embedded.poly = Var(a, 0) * Var(a, 1);
  input.hardware_width = 2;
  const auto record = [](Type type, std::vector<std::vector<HitachiSpin>> spins) {
    HitachiClientResult r;
    r.type = type;
    r.result.spins = std::move(spins);
    r.result.execution_time = std::chrono::nanoseconds(2'500'000);
    return r;
  };
  struct Case {
    HitachiClientResult record;
    std::string want;
  } cases[] = {
      {record(static_cast<Type>(7), {}), "type 7 is not supported."},
      {record(Type::Type5, {{{0, 0, 1}, {1, 0, 1}, {0, 0, 1}}}),
       "the length of spin array in response too large; expected length is <= 2, actual 3"},
      {record(Type::Type5, {{}, {{384, 0, 1}}}),
       "one of the spin exceeded client limit; expected spin is 0 <= x < 384, 0 <= y < 384, actual x: 384 y: 0"},
      {record(Type::Type5, {{{0, 384, 1}}}),
       "one of the spin exceeded client limit; expected spin is 0 <= x < 384, 0 <= y < 384, actual x: 0 y: 384"},
      {record(Type::Type5, {{{2, 0, 1}}}), "converted index is out of range;expected range : 0<= index < 2, actual 2"},
      // Type 4 reads the cells of side 512: (0, 1) is node 512.
      {record(Type::Type4, {{{0, 1, 1}}}),
       "converted index is out of range;expected range : 0<= index < 2, actual 512"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { DecodeHitachiResult(c.record, 2, input); }), c.want);

  const DecodedSolve d =
      DecodeHitachiResult(record(Type::Type5, {{{1, 0, -1}, {0, 0, 1}}, {{0, 0, 1}, {0, 0, -1}}}), 3, input);
  ASSERT_EQ(d.rows.size(), 2u);
  EXPECT_EQ(d.hardware_rows[0], (std::vector<double>{1.0, -1.0}));
  EXPECT_EQ(d.rows[0][0], 1.0);
  EXPECT_EQ(d.rows[0][1], -1.0);
  EXPECT_TRUE(std::isnan(d.rows[0][2]));   // fitted to the intermediate width
  EXPECT_EQ(d.hardware_rows[1][0], -1.0);  // the later spin of a cell wins
  EXPECT_TRUE(std::isnan(d.hardware_rows[1][1]) && std::isnan(d.rows[1][1]));
  EXPECT_EQ(d.chain_break_fractions, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(d.solution_times, (std::vector<double>{2.5, 2.5}));

  DecodedSolve trivial;
  trivial.rows.emplace_back(2, 0.0);
  ClientTraits<HitachiClient>::DecodeTrivial(2, input, trivial);
  ASSERT_EQ(trivial.rows.size(), 1u);
  EXPECT_EQ(trivial.hardware_rows[0].size(), 2u);
  EXPECT_TRUE(std::isnan(trivial.rows[0][0]) && std::isnan(trivial.hardware_rows[0][1]));
}

}  // namespace
}  // namespace tessra
