// The legacy engine client: its request text, its reply records and text forms, its settings
// records, the decoding of a reply into rows and times, and its transport against a scripted
// engine on the loopback server (every wait recorded, none slept through).
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "model_test_support.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/varlenta/client.hpp"
#include "tessra/client/varlenta/solve.hpp"
#include "tessra/constraint/factories.hpp"
#include "tessra/runtime/errors.hpp"

namespace tessra {
namespace {

using testing::Alloc;
using testing::CaptureMessages;
using testing::CompressedPoly;
using testing::MakeAllocator;
using testing::MapPoly;
using testing::Shared;
using testing::Var;

// The message of what `f` throws as E, or "no exception".
template <class E = std::exception, class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "no exception";
}

// A constraint with the condition and the penalty given (range estimated from the left side).
std::shared_ptr<Constraint> Given(const Poly& lhs, Conditional::Operator op, double lo, double hi, const Poly& penalty,
                                  double weight = 1.0) {
  auto c = Shared(Constraint(Conditional(lhs, op, lo, hi), penalty, ""));
  c->SetWeight(weight);
  return c;
}

std::string Request(const VarlentaClient& client, const Poly& objective, const ConstraintList& constraints = {}) {
  return client.BuildRequest(objective, constraints, true).str();
}

// ---- the request ----

TEST(VarlentaRequestTest, Texts) {
  using Op = Conditional::Operator;
  const Alloc a = MakeAllocator(12);
  const Poly x0 = Var(a, 0), x1 = Var(a, 1), x2 = Var(a, 2), x5 = Var(a, 5);
  const Poly objective = x0 * x1 + 2.0 * x2;
  const Poly cubic = x0 * x1 * x2;
  struct Case {
    const char* name;
    ObjectiveFormat format;
    Poly objective;
    ConstraintList constraints;
    std::string want;
  } cases[] = {
      {"sparse", ObjectiveFormat::Sparse, objective, {}, R"({"outputs":{},"polynomial":[[0,1,1.0],[2,2.0]]})"},
      {"auto picks dense at 30 %", ObjectiveFormat::Auto, objective, {},
       R"({"outputs":{},"matrix":[[0.0,1.0,0.0],[0.0,0.0],[2.0]],"constant":0.0})"},
      {"auto stays sparse below 30 %", ObjectiveFormat::Auto, x0 * Var(a, 9) + x5, {},
       R"({"outputs":{},"polynomial":[[0,9,1.0],[5,1.0]]})"},
      {"a constant term", ObjectiveFormat::Sparse, x0 + 3.5, {}, R"({"outputs":{},"polynomial":[[0,1.0],[3.5]]})"},
      {"the compressed form row by row", ObjectiveFormat::Sparse,
       CompressedPoly(a, {{{3}, 4.0}, {{1, 2}, 1.5}, {{}, -1.0}, {{0, 4}, 2.0}}), {},
       R"({"outputs":{},"polynomial":[[0,4,2.0],[1,2,1.5],[3,4.0],[-1.0]]})"},
      {"dense with a constraint below the objective's variables", ObjectiveFormat::Dense, x5,
       {Given(x0, Op::EQ, 0, 1, x0)},
       R"({"outputs":{},"constraints":[{"penalty":[[0,1.0]],"multiplier":1.0,"condition":{"left":[[0,1.0]],"op":"EQ","right":1.0}}],)"
       R"("matrix":[[0.0,0.0,0.0,0.0,0.0,0.0],[0.0,0.0,0.0,0.0,0.0],[0.0,0.0,0.0,0.0],[0.0,0.0,0.0],[0.0,0.0],[1.0]],"constant":0.0})"},
      {"a range goes as GE then LE with half the penalty", ObjectiveFormat::Sparse, x2,
       {Given(x0 + x1, Op::BW, 1, 2, 4.0 * x0 * x1, 3.0)},
       R"({"outputs":{},"constraints":[)"
       R"({"penalty":[[0,1,2.0]],"multiplier":3.0,"condition":{"left":[[0,1.0],[1,1.0]],"op":"GE","right":1.0}},)"
       R"({"penalty":[[0,1,2.0]],"multiplier":3.0,"condition":{"left":[[0,1.0],[1,1.0]],"op":"LE","right":2.0}}],)"
       R"("polynomial":[[2,1.0]]})"},
      {"a cubic left side is folded into the objective, weighted and whole", ObjectiveFormat::Sparse, x2,
       {Given(cubic, Op::BW, 0, 1, x0 * x1, 2.0), Given(x1, Op::LT, 0, 1, x1)},
       R"({"outputs":{},"constraints":[{"penalty":[[1,1.0]],"multiplier":1.0,"condition":{"left":[[1,1.0]],"op":"LT","right":1.0}}],)"
       R"("polynomial":[[0,1,2.0],[2,1.0]]})"},
  };
  for (Case& c : cases) {
    VarlentaClient client;
    SetValidatedProperty(client.objective_format, c.format);
    EXPECT_EQ(Request(client, c.objective, c.constraints), c.want) << c.name;
  }
}

TEST(VarlentaRequestTest, ParametersGoFirstAndOnlyWhenSet) {
  const Alloc a = MakeAllocator(1);
  VarlentaClient client;
  SetValidatedProperty(client.objective_format, ObjectiveFormat::Sparse);
  auto& p = client.parameters;
  SetValidatedProperty(p.outputs.sort, std::optional<bool>(false));
  SetValidatedProperty(p.timeout, std::optional<std::chrono::milliseconds>(1500));
  EXPECT_EQ(Request(client, Var(a, 0)), R"({"outputs":{"sort":false},"timeout":1500,"polynomial":[[0,1.0]]})");

  SetValidatedProperty(p.outputs.num_outputs, std::optional<std::int32_t>(-3));
  SetValidatedProperty(p.outputs.feasibilities, std::optional<bool>(true));
  SetValidatedProperty(p.outputs.duplicate, std::optional<bool>(true));
  SetValidatedProperty(p.outputs.energies, std::optional<bool>(false));
  SetValidatedProperty(p.outputs.spins, std::optional<bool>(true));
  SetValidatedProperty(p.timeout, std::optional<std::chrono::milliseconds>(2592000000));  // 30 days: beyond 32 bits
  SetValidatedProperty(p.num_gpus, std::optional<std::int32_t>(2));
  SetValidatedProperty(p.penalty_calibration, std::optional<bool>(true));
  EXPECT_EQ(Request(client, Var(a, 0)),
            R"({"outputs":{"spins":true,"energies":false,"sort":false,"duplicate":true,"feasibilities":true,"num_outputs":-3},)"
            R"("timeout":2592000000,"num_gpus":2,"penalty_calibration":true,"polynomial":[[0,1.0]]})");
}

TEST(VarlentaRequestTest, DenseFallsBackToSparseWithAWarning) {
  const Alloc a = MakeAllocator(200001);
  const Poly x0 = Var(a, 0), x1 = Var(a, 1), x2 = Var(a, 2);
  VarlentaClient client;
  SetValidatedProperty(client.objective_format, ObjectiveFormat::Dense);
  struct Case {
    Poly objective;
    const char* reason;
    const char* want;
  } cases[] = {
      {x0 * x1 * x2, "the dense format holds quadratic terms only", R"({"outputs":{},"polynomial":[[0,1,2,1.0]]})"},
      // One high index must not allocate n(n + 1)/2 reals.
      {x0 + Var(a, 200000), "the dense format exceeds the size that the solver accepts",
       R"({"outputs":{},"polynomial":[[0,1.0],[200000,1.0]]})"},
  };
  for (const Case& c : cases) {
    CaptureMessages messages;
    EXPECT_EQ(Request(client, c.objective), c.want);
    EXPECT_EQ(messages.warnings,
              std::vector<std::string>{std::string("the objective function is sent in a sparse format because ") + c.reason + "."});
  }
}

TEST(VarlentaRequestTest, ChecksInOrder) {
  using Op = Conditional::Operator;
  const Alloc a = MakeAllocator(3);
  const Alloc other = MakeAllocator(1);
  const Poly x0 = Var(a, 0), x1 = Var(a, 1), x2 = Var(a, 2);
  const Poly s = testing::NewVar(a, VariableType::Ising);
  const char* trivial =
      "No variable appears in the objective function or in the constraints. Give VarlentaClient a model that has a "
      "variable with a coefficient that is not 0";
  const char* degree =
      "the degree of the objective polynomial is too high to solve. The binary quadratic polynomial or binary matrix "
      "is required.";
  struct Case {
    const char* name;
    Poly objective;
    ConstraintList constraints;
    std::string error;  // empty: the request is built
  } cases[] = {
      {"a constant objective alone", Poly(a, 3.0), {}, trivial},
      {"a constraint that always holds", Poly(a, 3.0), {Given(x0, Op::LE, 0, 5, x0)}, trivial},
      {"a constraint that can fail", Poly(a, 3.0), {Given(x0, Op::EQ, 0, 1, x0)}, ""},
      {"an Ising objective", s, {}, degree},
      {"a cubic objective", x0 * x1 * x2, {}, degree},
      {"the degree is checked before the allocators", x0 * x1 * x2, {Given(Var(other, 0), Op::EQ, 0, 1, Var(other, 0))}, degree},
      {"another allocator", x0, {Given(Var(other, 0), Op::EQ, 0, 1, Var(other, 0))},
       "arithmetic operation between polynomials with different variable allocator is invalid"},
      {"a cubic penalty", x0, {Given(x0, Op::EQ, 0, 1, x0 * x1 * x2)}, "the degree of the penalty polynomial is too high to solve"},
  };
  VarlentaClient client;
  for (const Case& c : cases) {
    const std::string got = ErrorOf<std::invalid_argument>([&] { client.BuildRequest(c.objective, c.constraints, false); });
    EXPECT_EQ(got, c.error.empty() ? "no exception" : c.error) << c.name;
    EXPECT_EQ(ErrorOf([&] { client.BuildRequest(c.objective, c.constraints, true); }), "no exception") << c.name;
  }
  EXPECT_THROW(client.BuildRequest(Poly(a, 3.0), {}, false), TrivialModelError);
}

TEST(VarlentaRequestTest, FailuresLeaveNoDump) {
  const Alloc a = MakeAllocator(1);
  const auto path = test::ScratchDir() / "varlenta_request_test.json";
  std::filesystem::remove(path);
  VarlentaClient client;
  SetValidatedProperty(client.write_request_data, std::optional<std::filesystem::path>(path));
  const Poly bad = Var(a, 0) * std::nan("");
  EXPECT_EQ(ErrorOf([&] { client.DumpRequest(bad, {}, true); }).rfind("write JSON error: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(path));
  const std::string text = client.DumpRequest(Var(a, 0), {}, true).str();
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  std::filesystem::remove(path);
}

// ---- reply records and text forms ----

TEST(VarlentaReplyTest, Reading) {
  const VarlentaClientResult empty = ReadVarlentaClientResult(ParseJson("{}"));
  EXPECT_TRUE(empty.energies.empty() && empty.spins.empty() && empty.feasibilities.empty() && empty.message.empty());
  EXPECT_EQ(empty.execution_time.annealing_time, 0.0);
  EXPECT_TRUE(empty.sorted);
  EXPECT_EQ(empty.response_time, 0.0);

  const VarlentaClientResult r = ReadVarlentaClientResult(ParseJson(
      R"({"status":"Completed","Energies":[9],"energies":[1],"energies":[-2.5,3],"spins":[[1,0,-1],[]],)"
      R"("feasibilities":[true,false],"execution_time":{"annealing_time":1234.5,"time_stamps":[1.5,2]},)"
      R"("execution_parameters":{"timeout":90061001,"num_gpus":2,"penalty_multipliers":[0.5],"version":"0.9.2"},)"
      R"("message":"hi","extra":{"x":1}})"));
  EXPECT_EQ(r.energies, (std::vector<double>{-2.5, 3.0}));
  EXPECT_EQ(r.spins, (std::vector<std::vector<std::int8_t>>{{1, 0, -1}, {}}));
  EXPECT_EQ(std::vector<bool>(r.feasibilities.begin(), r.feasibilities.end()), (std::vector<bool>{true, false}));
  EXPECT_EQ(r.execution_time.annealing_time, 1234.5);
  EXPECT_EQ(r.execution_time.time_stamps, (std::vector<double>{1.5, 2.0}));
  EXPECT_EQ(r.execution_parameters.timeout, 90061001);
  EXPECT_EQ(r.execution_parameters.penalty_multipliers, std::vector<double>{0.5});
  EXPECT_EQ(r.message, "hi");

  // A text form reads back into an equal record.
  const VarlentaClientResult back = ReadVarlentaClientResult(ParseJson(fmt::format("{}", r)));
  EXPECT_EQ(fmt::format("{}", back), fmt::format("{}", r));
  // Reals read as the nearest double of their text, so 17-digit text forms read back equal too.
  const VarlentaClientResult exact = ReadVarlentaClientResult(ParseJson(R"({"energies":[-97570.19231092371,8.888e+67]})"));
  EXPECT_EQ(exact.energies, (std::vector<double>{-97570.19231092371, 8.888e67}));
  EXPECT_EQ(fmt::format("{}", ReadVarlentaClientResult(ParseJson(fmt::format("{}", exact)))), fmt::format("{}", exact));
  EXPECT_EQ(fmt::format("{}", r.execution_time),
            R"({"annealing_time":1234.5,"queue_time":0.0,"cpu_time":0.0,"time_stamps":[1.5,2.0]})");
  EXPECT_EQ(fmt::format("{}", r.execution_parameters),
            R"({"num_gpus":2,"timeout":90061001,"num_iterations":0,"penalty_calibration":false,"penalty_multipliers":[0.5],"version":"0.9.2"})");
  EXPECT_EQ(fmt::format("{:p}", r.execution_time),
            "{\n    \"annealing_time\": 1234.5,\n    \"queue_time\": 0.0,\n    \"cpu_time\": 0.0,\n    \"time_stamps\": [\n"
            "        1.5,\n        2.0\n    ]\n}");
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), r), fmt::format_error);

  const VarlentaClientJob job = ReadVarlentaClientJob(ParseJson(R"({"status":"Waiting","location":"/jobs/1"})"));
  EXPECT_EQ(job.status, VarlentaClientJobStatus::Waiting);
  EXPECT_EQ(job.location, "/jobs/1");
  EXPECT_FALSE(ReadVarlentaClientJob(ParseJson("{}")).location);
  EXPECT_EQ(ReadVarlentaClientHealth(ParseJson(R"({"version":"0.9.2"})")).version, "0.9.2");
  EXPECT_EQ(fmt::format("{} {:r}", VarlentaClientJobStatus::Completed, VarlentaClientJobStatus::InProgress),
            "Completed VarlentaClientJobStatus.InProgress");
}

TEST(VarlentaReplyTest, Refusals) {
  const std::pair<const char*, const char*> results[] = {
      {R"({"energies":null})", "std::vector<double> is not constructible from JSON null"},
      {R"([1])", "tessra::VarlentaClientResult is not constructible from JSON"},
      {R"({"spins":[[1,200]]})", "overflow detected: signed char is not constructible from JSON integer 200"},
      {R"({"execution_time":[]})", "tessra::VarlentaClientResultExecutionTime is not constructible from JSON"},
      {R"({"message":1})", "std::basic_string<char> is not constructible from JSON integer"},
  };
  for (const auto& [text, message] : results)
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { ReadVarlentaClientResult(ParseJson(text)); }), message) << text;
  EXPECT_EQ(ErrorOf<std::runtime_error>([] { ReadVarlentaClientJob(ParseJson(R"({"status":"Running"})")); }),
            "JSON string, Running, is not convertible to VarlentaClientJobStatus");
  EXPECT_EQ(ErrorOf<std::runtime_error>([] { ReadVarlentaClientJob(ParseJson(R"({"status":2})")); }),
            "VarlentaClientJobStatus is not constructible from JSON integer");
}

// Replies that repeat keys, fail twice, hide members or break off after a failure, beside the
// reply fixtures of the family: the readers of the reply text give what the document road gives.
TEST(VarlentaReplyTest, TextRoadReadsAsTheDocument) {
  std::vector<std::string> replies = test::ReplyFixtures("varlenta");
  for (const char* reply : {
           R"({"execution_time":{"time_stamps":[1,"x"]},"execution_time":{"annealing_time":5}})",
           R"({"execution_time":{"annealing_time":5},"execution_time":{"cpu_time":[]}})",
           R"({"feasibilities":[true,2],"spins":[[1],[2,"x"]],"energies":null})",
           R"({"feasibilities":[true,0,0.5,null],"feasibilities":[false,1]})",
           R"({"spins":[[1,0],[-1,[1]]],"message":{"a":1},"spins":[[1]]})",
           R"({"execution_parameters":{"timeout":1e30,"num_gpus":1,"timeout":12,"version":"0.9.1"}})",
           R"({"execution_parameters":{"penalty_calibration":2,"penalty_multipliers":[1,true]}})",
           R"({"extra":[[1,2],{"spins":[300]}],"energies":[1.5,-2],"extra":"x"})",
           R"({"status":"Waiting","location":"/jobs/1","status":"Running"})",
           R"({"status":"Running","status":"Waiting","location":7,"location":"/jobs/2"})",
           R"({"version":1,"status":"ok","version":"0.9.2"})",
           R"({"energies":[1],"spins":[[200]],"energies":)",
           R"({"spins":[[200]]} [])",
       })
    replies.emplace_back(reply);
  const auto shown_job = [](const VarlentaClientJob& j) {
    return Format("{} {} {}", j.status, j.submitted_at, j.location.value_or("(none)"));
  };
  const auto shown_health = [](const VarlentaClientHealth& h) { return h.status + " " + h.version; };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    const std::string_view text = reply;
    EXPECT_EQ(test::ReadOutcome([&] { return fmt::format("{}", ReadVarlentaClientResult(text)); }),
              test::ReadOutcome([&] { return fmt::format("{}", ReadVarlentaClientResult(ParseJson(text))); }));
    EXPECT_EQ(test::ReadOutcome([&] { return shown_job(ReadVarlentaClientJob(text)); }),
              test::ReadOutcome([&] { return shown_job(ReadVarlentaClientJob(ParseJson(text))); }));
    EXPECT_EQ(test::ReadOutcome([&] { return shown_health(ReadVarlentaClientHealth(text)); }),
              test::ReadOutcome([&] { return shown_health(ReadVarlentaClientHealth(ParseJson(text))); }));
  }
}

// ---- settings records ----

TEST(VarlentaRecordTest, DefaultsHooksAndCopies) {
  VarlentaClient client;
  EXPECT_EQ(GetValidatedProperty(client.url), VarlentaClient::kDefaultUrl);
  EXPECT_EQ(fmt::format("{}", client),
            std::string(R"({"url":")") + std::string(VarlentaClient::kDefaultUrl) +
                R"(","token":"","compression":true,"objective_format":"Auto","parameters":{"outputs":{}}})");

  using Ms = std::optional<std::chrono::milliseconds>;
  auto& timeout = client.parameters.timeout;
  SetValidatedProperty(timeout, Ms(0));
  EXPECT_EQ(ErrorOf([&] { SetValidatedProperty(timeout, Ms(-1)); }), "timeout must be >= 0");
  EXPECT_EQ(GetValidatedProperty(timeout), Ms(0));
  EXPECT_EQ(ErrorOf([&] { SetValidatedProperty(client.parameters.num_gpus, std::optional<std::int32_t>(-1)); }),
            "num_gpus must be >= 0");
  EXPECT_EQ(ErrorOf([&] { SetValidatedProperty(client.async_threshold, Ms(-1)); }), "async_threshold must be >= 0");
  EXPECT_EQ(ErrorOf([&] { SetValidatedProperty(client.url, std::string()); }), "url is empty");
  SetValidatedProperty(client.url, std::string("not a url"));

  VarlentaClient copy(client);
  EXPECT_EQ(ErrorOf([&] { SetValidatedProperty(copy.url, std::string()); }), "url is empty");
  SetValidatedProperty(copy.url, std::string("http://copy"));
  EXPECT_EQ(GetValidatedProperty(client.url), "not a url");
  EXPECT_EQ(ErrorOf([&] { SetValidatedProperty(copy.parameters.timeout, Ms(-5)); }), "timeout must be >= 0");
  SetValidatedProperty(copy.parameters.outputs.sort, std::optional<bool>(true));
  EXPECT_FALSE(GetValidatedProperty(client.parameters.outputs.sort));
  EXPECT_EQ(GetValidatedProperty(copy.parameters.timeout), Ms(0));
  VarlentaClient moved(std::move(copy));
  EXPECT_EQ(GetValidatedProperty(moved.url), "http://copy");
  EXPECT_EQ(ErrorOf([&] { SetValidatedProperty(moved.parameters.timeout, Ms(-5)); }), "timeout must be >= 0");
}

TEST(VarlentaRecordTest, TextFormHidesSecrets) {
  VarlentaClient client;
  SetValidatedProperty(client.url, std::string("https://user:pw@engine.test/api"));
  SetValidatedProperty(client.token, std::string("secret"));
  SetValidatedProperty(client.proxy, std::optional<std::string>("http://me:hunter2@proxy.test:8080"));
  SetValidatedProperty(client.compression, false);
  SetValidatedProperty(client.objective_format, ObjectiveFormat::Dense);
  SetValidatedProperty(client.write_request_data, std::optional<std::filesystem::path>("req.json"));
  SetValidatedProperty(client.async_threshold, std::optional<std::chrono::milliseconds>(2592000000));
  SetValidatedProperty(client.parameters.num_gpus, std::optional<std::int32_t>(1));
  EXPECT_EQ(fmt::format("{}", client),
            R"({"url":"https://user:***@engine.test/api","token":"***","proxy":"http://me:***@proxy.test:8080",)"
            R"("compression":false,"objective_format":"Dense","write_request_data":"req.json",)"
            R"("async_threshold":2592000000,"parameters":{"outputs":{},"num_gpus":1}})");
  EXPECT_EQ(fmt::format("{:p}", client.parameters), "{\n    \"outputs\": {},\n    \"num_gpus\": 1\n}");
  EXPECT_EQ(fmt::format("{}", client.parameters.outputs), "{}");
}

// ---- decoding ----

TEST(VarlentaDecodeTest, RowsAndTimes) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<std::vector<std::int8_t>> spins;
    std::vector<double> stamps;
    bool sorted;
    std::vector<std::vector<double>> rows;
    std::vector<double> times;
  } cases[] = {
      {"short rows are padded", {{1, 0, 1, 1}, {0, 0, 0, 1}}, {10, 20, 30, 40}, true,
       {{1, 0, 1, 1, nan, nan}, {0, 0, 0, 1, nan, nan}}, {40, 30}},
      {"unsorted keeps the stamps' order", {{1}, {0}}, {10, 20, 30, 40}, false, {{1, nan, nan, nan, nan, nan}, {0, nan, nan, nan, nan, nan}}, {30, 40}},
      {"rows without a stamp get 0", {{1}, {1}, {1}}, {7}, true, {{1, nan, nan, nan, nan, nan}, {1, nan, nan, nan, nan, nan}, {1, nan, nan, nan, nan, nan}}, {7, 0, 0}},
      {"no spins", {}, {1, 2}, true, {}, {}},
  };
  const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
  };
  for (const Case& c : cases) {
    VarlentaClientResult r;
    r.spins = c.spins;
    r.execution_time.time_stamps = c.stamps;
    r.sorted = c.sorted;
    const DecodedSolve d = DecodeVarlentaResult(r, 6);
    ASSERT_EQ(d.rows.size(), c.rows.size()) << c.name;
    for (std::size_t i = 0; i < d.rows.size(); ++i) EXPECT_TRUE(same(d.rows[i], c.rows[i])) << c.name << " row " << i;
    EXPECT_EQ(d.solution_times, c.times) << c.name;
  }
  VarlentaClientResult r;
  r.spins = {{0, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { DecodeVarlentaResult(r, 6); }),
            "the length of values array in response too large; expected length is <= 6, actual 7");
}

// ---- transport ----

// A legacy engine on the loopback server: every path answers its scripted replies in turn, the
// last one repeating; an unscripted path answers 404.
class ScriptedEngine {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  ScriptedEngine() {
    const auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = script_.find(req.method + " " + req.path);
      if (it == script_.end() || it->second.empty()) {
        res.status = 404;
        return;
      }
      const Reply reply = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    };
    server_->Get(".*", answer);
    server_->Post(".*", answer);
    server_.Start();
  }

  void Script(const std::string& route, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    script_[route] = std::deque<Reply>(replies.begin(), replies.end());
  }
  void Health(const std::string& version) { Script("GET /api/health", {{200, R"({"status":"ok","version":")" + version + "\"}"}}); }
  std::vector<std::string> Routes() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Seen()) out.push_back(r.method + " " + r.path);
    return out;
  }
  const test::LoopbackServer& Server() const { return server_; }
  std::string Url() const { return server_.Url() + "/api"; }

 private:
  test::LoopbackServer server_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Reply>> script_;
};

constexpr const char* kResult = R"({"spins":[[1,0]],"energies":[-1.0],"execution_time":{"annealing_time":5.0}})";

class VarlentaTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    SetValidatedProperty(client.url, engine.Url());
    SetValidatedProperty(client.token, std::string("tok"));
    request = JsonText(R"({"outputs":{},"polynomial":[[0,1.0]]})");
  }
  void TearDown() override { EXPECT_TRUE(WaitForDetachedWorkers(Milliseconds(20000))); }
  void Durations(std::optional<std::int64_t> timeout, std::optional<std::int64_t> threshold) {
    using Ms = std::optional<std::chrono::milliseconds>;
    SetValidatedProperty(client.parameters.timeout, timeout ? Ms(*timeout) : Ms());
    SetValidatedProperty(client.async_threshold, threshold ? Ms(*threshold) : Ms());
  }
  std::string SolveError() {
    return ErrorOf<std::runtime_error>([&] { client.SolveImpl(request); });
  }

  ScriptedEngine engine;
  VarlentaClient client;
  JsonText request;
  test::WaitRecorder waits;
};

TEST_F(VarlentaTransportTest, TheRoad) {
  struct Case {
    const char* health;
    std::optional<std::int64_t> timeout, threshold;
    bool async;
  } cases[] = {
      {R"({"version":"0.9.2"})", 10000, 5000, true},
      {R"({"version":"0.10.1"})", 10000, 5000, true},
      {R"({"version":"0.8.9"})", 10000, 5000, false},
      {R"({"version":"0.9"})", 10000, 5000, false},
      {R"({"version":"0.x.1"})", 10000, 5000, false},
      {R"({"version":"1.0.0"})", 10000, 5000, false},
      {R"({"version":7,"version":"0.9.1"})", 10000, 5000, true},  // the last of repeated members
      {R"({"version":"0.9.1","version":"0.8"})", 10000, 5000, false},
      {"not json", 5000, 5000, false},
      {"not json", 10000, std::nullopt, false},
      {"not json", std::nullopt, 5000, false},
  };
  for (const Case& c : cases) {
    engine.Script("GET /api/health", {{200, c.health}});
    engine.Script("POST /api/solve", {{200, kResult}});
    engine.Script("POST /api/v0/async/solve", {{200, R"({"status":"Submitted","location":"/jobs/1"})"}});
    engine.Script("GET /api/jobs/1", {{200, kResult}});
    Durations(c.timeout, c.threshold);
    const std::size_t before = engine.Routes().size();
    const VarlentaClientResult r = client.SolveImpl(request);
    EXPECT_EQ(r.spins.size(), 1u);
    const std::vector<std::string> routes = engine.Routes();
    const std::vector<std::string> want =
        c.async ? std::vector<std::string>{"GET /api/health", "POST /api/v0/async/solve", "GET /api/jobs/1"}
                : std::vector<std::string>{"GET /api/health", "POST /api/solve"};
    EXPECT_EQ(std::vector<std::string>(routes.begin() + static_cast<std::ptrdiff_t>(before), routes.end()), want) << c.health;
  }
  for (const auto& seen : engine.Server().Seen()) EXPECT_EQ(seen.Header("Authorization"), "Bearer tok");
}

TEST_F(VarlentaTransportTest, UnreadableHealthWhenAJobIsPossible) {
  Durations(10000, 5000);
  const char* unreadable[] = {"not json",
                              "[1]",
                              R"({"status":"ok"})",
                              R"({"version":9})",
                              R"({"version":null})",
                              R"({"version":"0.9.1","version":null})",
                              R"({"version":"0.9.1","version":[]})",
                              R"({"version":9,"version":"0.9.1",)"};
  for (const char* health : unreadable) {
    engine.Script("GET /api/health", {{200, health}});
    EXPECT_EQ(SolveError(), std::string("Failed to parse JSON response: ") + health);
  }
  EXPECT_EQ(engine.Routes(), std::vector<std::string>(std::size(unreadable), "GET /api/health"));
}

TEST_F(VarlentaTransportTest, SynchronousReplies) {
  const auto dump = test::ScratchDir() / "varlenta_transport_response.json";
  SetValidatedProperty(client.write_response_data, std::optional<std::filesystem::path>(dump));
  engine.Health("0.8.9");
  engine.Script("POST /api/solve", {{200, R"({"message":"engine says hi","spins":[]})"}, {200, "oops"}});
  {
    test::LogCapture log;
    const VarlentaClientResult r = client.SolveImpl(request);
    EXPECT_TRUE(r.sorted);
    EXPECT_GE(r.response_time, 0.0);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"engine says hi"});
  }
  EXPECT_EQ(SolveError(), "Failed to parse JSON response: oops");
  std::ifstream in(dump);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "oops");
  std::filesystem::remove(dump);

  engine.Script("POST /api/solve", {{200, kResult}});
  SetValidatedProperty(client.parameters.outputs.sort, std::optional<bool>(false));
  EXPECT_FALSE(client.SolveImpl(request).sorted);
  engine.Script("POST /api/solve", {{500, R"({"error":"engine down"})"}});
  EXPECT_EQ(SolveError(), "500: Internal Server Error, engine down");

  const auto post = engine.Server().Seen().back();
  EXPECT_EQ(post.Header("Content-Type"), "application/json");
  EXPECT_EQ(post.Header("Content-Encoding"), "gzip");
}

TEST_F(VarlentaTransportTest, PolledJob) {
  Durations(10000, 5000);
  const auto dump = test::ScratchDir() / "varlenta_job_response.json";
  SetValidatedProperty(client.write_response_data, std::optional<std::filesystem::path>(dump));
  SetValidatedProperty(client.parameters.outputs.sort, std::optional<bool>(false));
  engine.Health("0.9.2");
  engine.Script("POST /api/v0/async/solve", {{200, R"({"status":"Submitted","location":"/jobs/7"})"}});
  engine.Script("GET /api/jobs/7", {{200, R"({"status":"Waiting"})"},
                                    {200, R"({"status":"InProgress"})"},
                                    {200, R"({"spins":[[1,1]],"message":"done"})"}});
  test::LogCapture log;
  const VarlentaClientResult r = client.SolveImpl(request);
  EXPECT_EQ(r.spins, (std::vector<std::vector<std::int8_t>>{{1, 1}}));
  EXPECT_FALSE(r.sorted);
  EXPECT_EQ(r.response_time, std::floor(r.response_time));
  // The first sleep, the wait after Waiting, then the running wait for what is left of 10 s.
  const std::vector<double> w = waits.Waits();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], 1000.0);
  EXPECT_EQ(w[1], 1000.0);
  EXPECT_GT(w[2], 9000.0);
  EXPECT_LE(w[2], 10000.0);
  const std::vector<std::string> messages = log.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "async job is waiting to run");
  EXPECT_EQ(messages[1].rfind("async job is running and estimated remaining time is ", 0), 0u);
  EXPECT_EQ(messages[2], "done");
  std::ifstream in(dump);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"spins":[[1,1]],"message":"done"})");
  std::filesystem::remove(dump);
}

TEST_F(VarlentaTransportTest, JobFailures) {
  Durations(10000, 5000);
  engine.Health("0.9.2");
  const char* submitted = R"({"status":"Submitted","location":"/jobs/1"})";
  struct Case {
    const char* submission;
    const char* poll;
    std::string error;
  } cases[] = {
      {R"({"status":"Submitted"})", "", R"(Failed to parse JSON response: {"status":"Submitted"})"},
      {R"({"location":"http://elsewhere.test/x"})", "", R"(Failed to parse JSON response: {"location":"http://elsewhere.test/x"})"},
      {R"({"location":"/jobs/1 HTTP/1.1\r\nX: y"})", "", "Failed to parse JSON response: {\"location\":\"/jobs/1 HTTP/1.1\\r\\nX: y\"}"},
      {"[]", "", "Failed to parse JSON response: []"},
      {submitted, R"({"status":"Error","error":"out of GPUs"})", "out of GPUs"},
      {submitted, R"({"status":"Error", "code":3})", R"(Failed to parse JSON response: {"status":"Error","code":3})"},
      {submitted, R"({"status":"Running"})", R"(Failed to parse JSON response: {"status":"Running"})"},
      {submitted, R"({"status":2})", R"(Failed to parse JSON response: {"status":2})"},
      {submitted, R"({"energies":null})", R"(Failed to parse JSON response: {"energies":null})"},
      {submitted, R"({"status":"Error","error":1,"error":"late"})", "late"},
      {submitted, R"({"status":"Error","error":"first","error":null})",
       R"(Failed to parse JSON response: {"status":"Error","error":null})"},
      {submitted, R"({"spins":[[300]],"energies":[1],"spins":null})",
       R"(Failed to parse JSON response: {"spins":null,"energies":[1]})"},
      {submitted, "no json", "Failed to parse JSON response: no json"},
  };
  for (const Case& c : cases) {
    engine.Script("POST /api/v0/async/solve", {{200, c.submission}});
    engine.Script("GET /api/jobs/1", {{200, c.poll}});
    EXPECT_EQ(SolveError(), c.error) << c.submission << " " << c.poll;
  }
}

// ---- the run loop ----

class VarlentaRunTest : public VarlentaTransportTest {
 protected:
  Model model;
  void SetUp() override {
    VarlentaTransportTest::SetUp();
    const Alloc a = MakeAllocator(3);
    model = Model(std::make_shared<Poly>(Var(a, 0) * Var(a, 1) - Var(a, 2)));
    engine.Health("0.8.9");
  }
  SolveTaskOutput<VarlentaClient> Run(const Model& m, std::uint64_t n, bool dry = false) {
    Model copy(m);
    return dry ? DryRunClientSolves(std::move(copy), IntermediateMapping{}, client, n, {}, false)
               : RunClientSolves(std::move(copy), IntermediateMapping{}, client, n, {}, false);
  }
};

TEST_F(VarlentaRunTest, SolvesDecodesAndSkipsAFailedSolve) {
  engine.Script("POST /api/solve", {{200, R"({"spins":[[1,1,0],[0,0]],"execution_time":{"annealing_time":4,"time_stamps":[3,9]}})"},
                                    {503, R"({"error":"busy"})"},
                                    {200, R"({"spins":[[1,1,1]],"execution_time":{"annealing_time":6}})"}});
  CaptureMessages messages;
  const auto out = Run(model, 3);
  ASSERT_EQ(out.client_results.size(), 2u);
  EXPECT_EQ(out.timing.execution_times, (std::vector<double>{4.0, 6.0}));
  EXPECT_EQ(out.solution_times, (std::vector<std::vector<double>>{{9.0, 3.0}, {0.0}}));
  EXPECT_EQ(messages.logs, std::vector<std::string>{"solve 1: RuntimeError: 503: Service Unavailable, busy"});
  const auto& lists = out.model_conversion.ValuesListOf().PerSolveLists();
  ASSERT_EQ(lists.size(), 2u);
  ASSERT_EQ(lists[0]->size(), 2u);
  EXPECT_EQ((*lists[0])[0].RawValues(), (std::vector<double>{1.0, 1.0, 0.0}));
}

TEST_F(VarlentaRunTest, ARowLongerThanTheModelEndsTheRun) {
  engine.Script("POST /api/solve", {{200, R"({"spins":[[1,1,0,1]]})"}});
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Run(model, 2); }),
            "the length of values array in response too large; expected length is <= 3, actual 4");
}

TEST_F(VarlentaRunTest, TrivialAndDryRunsSendNothing) {
  const auto path = test::ScratchDir() / "varlenta_dry_run.json";
  SetValidatedProperty(client.write_request_data, std::optional<std::filesystem::path>(path));
  {
    CaptureMessages messages;
    const auto out = Run(Model(std::make_shared<Poly>(Poly(MakeAllocator(2), 1.0))), 3);
    EXPECT_EQ(messages.logs, std::vector<std::string>(3, kTrivialModelMessage));
    EXPECT_EQ(out.client_results, (std::vector<std::shared_ptr<VarlentaClientResult>>(3)));
    EXPECT_EQ(out.solution_times, (std::vector<std::vector<double>>(3, {0.0})));
  }
  const auto out = Run(model, 2, true);
  EXPECT_EQ(out.client_results.size(), 2u);
  EXPECT_TRUE(engine.Routes().empty());
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            R"({"outputs":{},"matrix":[[0.0,1.0,0.0],[0.0,0.0],[-1.0]],"constant":0.0})");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tessra
