// The annealing-engine client: settings, request bodies, reply records, both roads against an
// engine on 127.0.0.1 (waits recorded, never slept), the version cache and the run-loop decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "model_test_support.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/engine/common.hpp"
#include "tessra/client/tolvane_ae/client.hpp"
#include "tessra/client/tolvane_ae/solve.hpp"
#include "tessra/runtime/errors.hpp"

namespace tessra {
namespace {

using testing::Alloc;
using testing::CaptureMessages;
using testing::MakeAllocator;
using testing::MapPoly;
using testing::Shared;
using testing::Var;
using Op = Conditional::Operator;
using Solver = TolvaneAEClientSolver;
using Constraints = std::vector<std::shared_ptr<Constraint>>;

// Runs f and returns the text of the std::exception it throws, or "(no error)" when it returns
// normally. Tables can therefore hold success as an expected string too, as one JobFailures case
// does. A throw of another type passes through and fails the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Returns the whole file as it stands. A file that cannot be opened reads as an empty string, so a
// test that cares about absence has to check exists() itself, as JobFailures does.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a constraint with no label text and the default formulation. The one-sided operators and
// EQ take their bound from right: EQ with (0, 1) is sent as lower 1 and upper 1. BW is the
// operator for which left matters here, so the other calls pass 0 there.
std::shared_ptr<Constraint> Condition(const Poly& lhs, Op op, double left, double right,
                                      std::shared_ptr<const Poly> penalty = nullptr) {
  return std::make_shared<Constraint>(Conditional(lhs, op, left, right), std::move(penalty), "",
                                      PenaltyFormulation::Default);
}

// An engine on 127.0.0.1: health with a settable version, the two solve routes with settable
// replies, and a job whose polls answer `polls` in turn (the last one repeating).
class Engine {
 public:
  // Routes are registered before Start(). Each pattern begins with (.*), so the same routes answer
  // under a prefix such as /api, which the version cache test relies on. The handlers take mutex_
  // because they read replies that tests change between requests.
  Engine() {
    server_->Get(R"((.*)/v1/health)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(R"({"status":"ok","version":")" + version + "\"}", "application/json");
    });
    server_->Post(R"((.*)/v1/sync/solve)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(sync_reply, "application/json");
    });
    server_->Post(R"((.*)/v1/async/solve)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(job_reply, "application/json");
    });
    server_->Get(R"((.*)/v1/jobs/1)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // polled_ keeps counting for the life of the engine and is not reset when a test replaces
      // polls. After four polls, a new list of one reply still answers, since min(4, 0) is 0, but
      // a new list of several would not start at its first. The list must not be empty: size() - 1
      // would wrap and at() would throw.
      res.set_content(polls.at(std::min(polled_++, polls.size() - 1)), "application/json");
    });
    server_.Start();
  }

  std::string Url() const { return server_.Url(); }
  // Gives what the server has seen as "METHOD path" strings in the server's order, so tests can
  // compare a slice of the traffic with the text they expect.
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Seen()) out.push_back(r.method + " " + r.path);
    return out;
  }
  /// Requests of the method and path, under any prefix ("GET /v1/health" counts "GET /api/v1/health").
  std::size_t Count(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    // The comparison yields a bool, which adds 1 for a match and 0 otherwise. Matching the end of
    // the path is what lets one count cover prefixed and plain URLs.
    for (const auto& r : server_.Seen())
      n += r.method == method && r.path.size() >= path.size() && r.path.ends_with(path);
    return n;
  }

  std::string version = "1.1.0";
  // The two default replies differ in execution time, 2.5 here and 3.5 in polls, so a result shows
  // which road it came by.
  std::string sync_reply = R"({"solutions":[],"execution_time_ms":2.5})";
  // The location has to name the job route registered in the constructor, or the client's polls
  // would find no handler.
  std::string job_reply = R"({"status":"Submitted","location":"/v1/jobs/1"})";
  std::vector<std::string> polls{R"({"solutions":[],"execution_time_ms":3.5})"};

 private:
  test::LoopbackServer server_;
  std::mutex mutex_;
  std::size_t polled_ = 0;
};

// Gives each test its own engine, wait recorder and client, so poll counts, seen requests and
// cached versions do not leak from one test to the next.
class AEClientTest : public ::testing::Test {
 protected:
  // Writing to a socket that the other side has closed raises SIGPIPE, which by default ends the
  // process. Ignored, it becomes an ordinary write error that the client can report.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    client_.settings.url = engine_.Url();
    client_.settings.token = "t0k3n";
  }

  // Builds through the shared client_, so its settings and its cached engine version carry over
  // between calls in a test. Tests that need a clean start make their own TolvaneAEClient instead.
  std::string Body(Solver solver, ObjectiveFormat format, const Poly& objective, const Constraints& constraints = {},
                   bool skip_checks = false) {
    return client_.BuildRequest(solver, format, objective, constraints, skip_checks).str();
  }

  // Members are built in this order and destroyed in reverse, so the engine is there before the
  // client and outlives it.
  Engine engine_;
  test::WaitRecorder waits_;
  TolvaneAEClient client_;
  // Must stay above the variables, whose initializers use it. Six variables make x5 the last
  // index, which the dense sizing case needs.
  Alloc a_ = MakeAllocator(6);
  Poly x0 = Var(a_, 0), x1 = Var(a_, 1), x2 = Var(a_, 2), x5 = Var(a_, 5);
};

// ---- settings --------------------------------------------------------------------------------

TEST(AESettingsTest, DefaultsChecksAndCopies) {
  TolvaneAEClient c;
  EXPECT_EQ(c.settings.url, kTolvaneAEDefaultUrl);
  EXPECT_TRUE(c.settings.compression);
  EXPECT_EQ(c.settings.solver, Solver::Constraint);
  EXPECT_EQ(TolvaneAEClient("", "", std::nullopt).settings.url, kTolvaneAEDefaultUrl);  // an empty URL keeps it

  // Each entry tries one bad value through the checking accessors; the last one tries an enum name
  // that has a trailing space. The checks after the loop read the plain values to see that a
  // refused write left nothing behind.
  const struct {
    std::function<void()> set;
    const char* error;
  } refused[] = {
      {[&] { SetValidatedProperty(c.url, std::string()); }, "url is empty"},
      {[&] { SetValidatedProperty(c.async_threshold_ms, std::optional(-1.0)); },
       "async_threshold_ms must be >= 0"},
      {[&] { SetValidatedProperty(c.parameters.time_limit_ms, std::optional(-0.5)); },
       "time_limit_ms must be >= 0"},
      {[&] { SetValidatedProperty(c.parameters.num_gpus, std::optional(-1)); }, "num_gpus must be >= 0"},
      {[&] { TolvaneAEClientSolverFromString("qubo "); },
       "conversion from string qubo  to enum type TolvaneAEClientSolver failed"},
  };
  for (const auto& r : refused) EXPECT_EQ(ErrorOf(r.set), r.error);
  EXPECT_EQ(c.settings.url, kTolvaneAEDefaultUrl);
  // The three settings are optionals, so this asks whether one of them holds a value, not whether
  // it is nonzero.
  EXPECT_FALSE(c.settings.async_threshold_ms || c.parameters.values.time_limit_ms || c.parameters.values.num_gpus);

  // Zero passes, clearing always does.
  SetValidatedProperty(c.parameters.num_gpus, std::optional(0));
  // The limits are "at least 0", so 0 is a real value that stays set. It differs from an empty
  // optional, which means that the setting was not given.
  SetValidatedProperty(c.parameters.time_limit_ms, std::optional(0.0));
  SetValidatedProperty(c.async_threshold_ms, std::optional<double>());
  EXPECT_EQ(c.parameters.values.num_gpus, 0);
  // Letter case is ignored when a name is read, but spaces are not trimmed: "qubo " was refused
  // above.
  for (const char* name : {"QUBO", "qubo", "Qubo"}) EXPECT_EQ(TolvaneAEClientSolverFromString(name), Solver::Qubo);
  EXPECT_EQ(Format("{} {:r}", Solver::Pubo, Solver::Pubo), "Pubo TolvaneAEClientSolver.Pubo");

  // A copy has its own accessors: its checks and writes reach only its own values.
  SetValidatedProperty(c.url, std::string("http://a"));
  // The accessors write into the settings of the client they belong to. If a copy kept accessors
  // bound to the source, the writes below would change c, so the checks look at both clients.
  TolvaneAEClient copy(c);
  SetValidatedProperty(copy.url, std::string("http://b"));
  SetValidatedProperty(copy.parameters.num_gpus, std::optional(3));
  EXPECT_EQ(c.settings.url, "http://a");
  EXPECT_EQ(c.parameters.values.num_gpus, 0);
  EXPECT_EQ(ErrorOf([&] { SetValidatedProperty(copy.url, std::string()); }), "url is empty");
  EXPECT_EQ(copy.settings.url, "http://b");
  TolvaneAEClient moved(std::move(copy));
  EXPECT_EQ(moved.settings.url, "http://b");
  EXPECT_EQ(copy.settings.url, "");  // NOLINT: the moved-from state is specified
}

// Qubo and Pubo accept no constraints of their own, hence degree Zero, since their constraints
// travel as penalty polynomials. The out-of-range solver value 7 gets the same degrees as
// Constraint.
TEST(AESettingsTest, AcceptableDegreesFollowTheSolver) {
  const auto Q = Degree::Quadratic, F = Degree::Quartic, Z = Degree::Zero;
  const struct {
    Solver solver;
    Degree objective, constraints;
  } cases[] = {{Solver::Qubo, Q, Z}, {Solver::Pubo, F, Z}, {Solver::Constraint, F, F}, {static_cast<Solver>(7), F, F}};
  for (const auto& c : cases) {
    TolvaneAEClient client;
    client.settings.solver = c.solver;
    const AcceptableDegrees d = client.GetAcceptableDegrees();
    // A row has four slots and just the first takes the solver's degree. The other three must be
    // Zero whatever the solver.
    EXPECT_EQ(d.objective, (DegreeRow{c.objective, Z, Z, Z}));
    EXPECT_EQ(d.equality_constraints, (DegreeRow{c.constraints, Z, Z, Z}));
    EXPECT_EQ(d.inequality_constraints, (DegreeRow{c.constraints, Z, Z, Z}));
  }
}

// ---- request bodies --------------------------------------------------------------------------

TEST_F(AEClientTest, RequestBodies) {
  // Bodies are compared as exact text, and terms are written in the order the polynomial holds
  // them, so reordering this sum would change the expected strings.
  const Poly objective = 0.5 * x0 + 2.0 * x0 * x1 - x1 * x2 + 3.0;  // in this term order
  const Poly cubic = x0 * x1 * x2;
  const Poly lhs = x0 + x1;
  Poly squared_gap = -x0;  // (x0 + x1 - 1)^2 over binary variables, in this term order
  // For binary variables x0 * x0 is x0, so the square x0 + x1 + 1 + 2 x0 x1 - 2 x0 - 2 x1 comes
  // down to -x0 + 2 x0 x1 - x1 + 1. It is built step by step to fix the term order seen in the
  // penalties case.
  squared_gap += 2.0 * (x0 * x1);
  squared_gap -= x1;
  squared_gap += 1.0;
  const auto penalty = std::make_shared<const Poly>(squared_gap);
  const auto cubic_penalty = std::make_shared<const Poly>(cubic);
  // A sparse term is its coefficient followed by its variable indices: 2.0 * x0 * x1 becomes
  // [2.0,0,1], and the constant 3.0 has no index and becomes [3.0].
  const char* sparse = R"("sparse_objective":[[0.5,0],[2.0,0,1],[-1.0,1,2],[3.0]])";
  const std::string weight_warning =
      "Tolvane AE adjusts the weight of each constraint by itself, so the Constraint solver ignores the weight that you "
      "set";
  // One request to build, with the body or error it must give. The warnings are compared exactly,
  // so an empty list asserts that nothing was reported.
  struct Case {
    const char* name;
    std::function<void(TolvaneAEClient&)> setup;
    Solver solver;
    ObjectiveFormat format;
    Poly objective;
    Constraints constraints;
    std::string body;  // or the error after "!"
    std::vector<std::string> warnings;
  };
  // The case below lists this one constraint twice and still expects a single warning, so the
  // warning is given per request and not per constraint. Neither entry in the body carries the
  // 2.0.
  auto weighted = Condition(lhs, Op::EQ, 0, 1);
  weighted->SetWeight(2.0);
  // The last argument is the threshold, and 0.25 appears as "threshold" in the penalties case. A
  // penalty built by Condition leaves it out and is sent with 0.0.
  auto thresholded = std::make_shared<Constraint>(Conditional(lhs, Op::EQ, 0, 1), penalty, "",
                                                  PenaltyFormulation::Default, 0.25);
  // Dense rows hold the upper triangle, each starting at the diagonal. 0.5 x0 sits at row 0, first
  // cell, 2.0 x0 x1 in the cell beside it, and -1.0 x1 x2 is the second cell of row 1. The matrix
  // covers variables seen just in constraints: x5 alone forces six rows. A constraint counts as
  // always holding by its range: x0 + x1 is at most 2, so "<= 2" leaves the model trivial, while
  // "<= 1" fails when both are 1.
  const Case cases[] = {
      {"no parameters: the objective first", {}, Solver::Constraint, ObjectiveFormat::Sparse, objective, {},
       std::string("{") + sparse + R"(,"constraints":[]})", {}},
      {"parameters in order, only when set",
       [](TolvaneAEClient& c) {
         // Set before the time limit on purpose of order: the body still has time_limit_ms first,
         // so the fields follow a fixed order and not the order of assignment.
         c.parameters.values.duplicate_solutions = false;
         // The integer is stored as a double, which is why the body says 1000.0.
         c.parameters.values.time_limit_ms = 1000;
       },
       Solver::Pubo, ObjectiveFormat::Sparse, objective, {},
       std::string(R"({"time_limit_ms":1000.0,"duplicate_solutions":false,)") + sparse + R"(,"penalties":[]})", {}},
      {"calibration under Constraint warns and is sent",
       [](TolvaneAEClient& c) {
         // False is still a value that was set, so it is both warned about and written. The
         // warning depends on the parameter being present, not on its being true.
         c.parameters.values.penalty_weight_calibration = false;
         // Zero is sent as well, because a parameter is left out just when its optional is empty.
         c.parameters.values.num_gpus = 0;
       },
       Solver::Constraint, ObjectiveFormat::Sparse, x0, {},
       R"({"num_gpus":0,"penalty_weight_calibration":false,"sparse_objective":[[1.0,0]],"constraints":[]})",
       {"Only PUBO or QUBO solvers support penalty_weight_calibration. Ignored."}},
      {"calibration under Pubo is quiet", [](TolvaneAEClient& c) { c.parameters.values.penalty_weight_calibration = true; },
       Solver::Pubo, ObjectiveFormat::Sparse, x0, {},
       R"({"penalty_weight_calibration":true,"sparse_objective":[[1.0,0]],"penalties":[]})", {}},
      {"dense rows and constant", {}, Solver::Constraint, ObjectiveFormat::Dense, objective, {},
       R"({"dense_objective":{"matrix":[[0.5,2.0,0.0],[0.0,-1.0],[0.0]],"constant":3.0},"constraints":[]})", {}},
      {"dense sized by the constraints", {}, Solver::Constraint, ObjectiveFormat::Dense, x0 * x1, {Condition(x5, Op::LE, 0, 1)},
       R"({"dense_objective":{"matrix":[[0.0,1.0,0.0,0.0,0.0,0.0],[0.0,0.0,0.0,0.0,0.0],[0.0,0.0,0.0,0.0],)"
       R"([0.0,0.0,0.0],[0.0,0.0],[0.0]],"constant":0.0},"constraints":[{"expression":[[1.0,5]],"upper":1.0}]})",
       {}},
      {"bounds per operator", {}, Solver::Constraint, ObjectiveFormat::Sparse, x0,
       {Condition(lhs, Op::EQ, 0, 1), Condition(lhs, Op::LE, 0, 1), Condition(lhs, Op::LT, 0, 2),
        Condition(lhs, Op::GE, 0, 1), Condition(lhs, Op::GT, 0, 0), Condition(lhs + 1.0, Op::BW, 1, 3)},
       R"({"sparse_objective":[[1.0,0]],"constraints":[)"
       R"({"expression":[[1.0,0],[1.0,1]],"lower":1.0,"upper":1.0},{"expression":[[1.0,0],[1.0,1]],"upper":1.0},)"
       R"({"expression":[[1.0,0],[1.0,1]],"upper":2.0},{"expression":[[1.0,0],[1.0,1]],"lower":1.0},)"
       R"({"expression":[[1.0,0],[1.0,1]],"lower":0.0},{"expression":[[1.0,0],[1.0,1],[1.0]],"lower":1.0,"upper":3.0}]})",
       {}},
      {"a weight other than 1 warns once and is not sent", {}, Solver::Constraint, ObjectiveFormat::Sparse, x0,
       {weighted, weighted},
       R"({"sparse_objective":[[1.0,0]],"constraints":[{"expression":[[1.0,0],[1.0,1]],"lower":1.0,"upper":1.0},)"
       R"({"expression":[[1.0,0],[1.0,1]],"lower":1.0,"upper":1.0}]})",
       {weight_warning}},
      {"penalties carry threshold and weight", {}, Solver::Qubo, ObjectiveFormat::Sparse, x0, {thresholded},
       std::string(R"({"sparse_objective":[[1.0,0]],"penalties":[{"expression":)") +
           R"([[-1.0,0],[2.0,0,1],[-1.0,1],[1.0]],"threshold":0.25,"weight":1.0}]})",
       {}},
      {"Pubo takes a cubic penalty", {}, Solver::Pubo, ObjectiveFormat::Sparse, x0,
       {Condition(lhs, Op::EQ, 0, 1, cubic_penalty)},
       R"({"sparse_objective":[[1.0,0]],"penalties":[{"expression":[[1.0,0,1,2]],"threshold":0.0,"weight":1.0}]})",
       {}},
      {"Qubo refuses a cubic penalty", {}, Solver::Qubo, ObjectiveFormat::Sparse, x0,
       {Condition(lhs, Op::EQ, 0, 1, cubic_penalty)}, "!the degree of the penalty polynomial is too high to solve", {}},
      {"Qubo refuses a cubic objective", {}, Solver::Qubo, ObjectiveFormat::Sparse, cubic, {},
       "!the degree of the objective polynomial is too high to solve.", {}},
      {"no Ising variable under any solver", {}, Solver::Pubo, ObjectiveFormat::Sparse,
       testing::NewVar(a_, VariableType::Ising), {}, "!the degree of the objective polynomial is too high to solve.", {}},
      {"constant objective, no constraint: trivial", {}, Solver::Constraint, ObjectiveFormat::Auto, Poly(a_, 2.0), {},
       "!No variable appears in the objective function or in the constraints. Give TolvaneAEClient a model that has "
       "a variable with a coefficient that is not 0",
       {}},
      {"a constraint that always holds leaves it trivial", {}, Solver::Constraint, ObjectiveFormat::Auto, Poly(),
       {Condition(lhs, Op::LE, 0, 2)},
       "!No variable appears in the objective function or in the constraints. Give TolvaneAEClient a model that has "
       "a variable with a coefficient that is not 0",
       {}},
      {"a constraint that may fail does not", {}, Solver::Constraint, ObjectiveFormat::Auto, Poly(),
       {Condition(lhs, Op::LE, 0, 1)}, R"({"sparse_objective":[],"constraints":[{"expression":[[1.0,0],[1.0,1]],"upper":1.0}]})",
       {}},
      {"one allocator", {}, Solver::Constraint, ObjectiveFormat::Sparse, x0,
       {Condition(Var(MakeAllocator(1), 0), Op::LE, 0, 1)},
       "!arithmetic operation between polynomials with different variable allocator is invalid", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client per case keeps the parameters set by one case out of the next body.
    TolvaneAEClient client;
    // Cases that ask for a dense objective query the engine's version, so even a test that just
    // builds bodies needs a live URL.
    client.settings.url = engine_.Url();
    // An empty std::function tests as false, so cases written with {} skip the setup.
    if (c.setup) c.setup(client);
    // Has to exist before BuildRequest runs, since it collects what is reported during its own
    // lifetime. Inside the loop it starts empty for each case.
    CaptureMessages messages;
    std::string got;
    // If the build throws, got stays empty and error holds the reason, which the body comparison
    // prints when it fails.
    const std::string error =
        ErrorOf([&] { got = client.BuildRequest(c.solver, c.format, c.objective, c.constraints, false).str(); });
    // A leading "!" marks an expected error and is cut off before comparing. A JSON body starts
    // with "{", so the two cannot be confused.
    if (c.body[0] == '!')
      EXPECT_EQ(error, c.body.substr(1));
    else
      EXPECT_EQ(got, c.body) << error;
    // Checked for refused models too, which must fail without a warning beside the error.
    EXPECT_EQ(messages.warnings, c.warnings);
  }
  // Checks skipped (the run loop): the refused models are written as they are.
  EXPECT_EQ(Body(Solver::Qubo, ObjectiveFormat::Sparse, cubic, {}, true),
            R"({"sparse_objective":[[1.0,0,1,2]],"penalties":[]})");
}

TEST_F(AEClientTest, DenseObjectiveByEngineVersion) {
  const Poly objective = 0.5 * x0 + 2.0 * x0 * x1 - x1 * x2 + 3.0;
  // Both strings stop after the objective. The loop adds the closing part, an empty penalties
  // list, because the cases build for Pubo.
  const std::string dense = R"({"dense_objective":{"matrix":[[0.5,2.0,0.0],[0.0,-1.0],[0.0]],"constant":3.0},)";
  const std::string sparse = R"({"sparse_objective":[[0.5,0],[2.0,0,1],[-1.0,1,2],[3.0]],)";
  const std::string too_old =
      "the objective function is sent in a sparse format because this version of Tolvane AE does not accept a dense "
      "objective function.";
  const struct {
    const char* version;
    ObjectiveFormat format;
    std::string body;
    std::vector<std::string> warnings;
  } cases[] = {
      {"1.1.0", ObjectiveFormat::Dense, dense, {}},
      {"2.0.0-rc.1", ObjectiveFormat::Auto, dense, {}},
      {"1.0.9", ObjectiveFormat::Dense, sparse, {too_old}},
      {"1.0.9", ObjectiveFormat::Auto, sparse, {}},
      {"1.1", ObjectiveFormat::Dense, "!invalid version string: 1.1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The URL and token stay the same from case to case, so a client that had already asked would
    // go on using the earlier version.
    engine_.version = c.version;
    TolvaneAEClient client;  // a fresh cache
    client.settings.url = engine_.Url();
    CaptureMessages messages;
    std::string got;
    const std::string error = ErrorOf([&] {
      got = client.BuildRequest(Solver::Pubo, c.format, objective, {}, false).str();
    });
    if (c.body[0] == '!')
      EXPECT_EQ(error, c.body.substr(1));
    else
      EXPECT_EQ(got, c.body + R"("penalties":[]})");
    EXPECT_EQ(messages.warnings, c.warnings);
  }
  // Sparse asks nothing.
  const std::size_t asked = engine_.Count("GET", "/v1/health");
  Body(Solver::Pubo, ObjectiveFormat::Sparse, objective);
  EXPECT_EQ(engine_.Count("GET", "/v1/health"), asked);
}

// Counts health requests after each step, so the order of the steps matters: every expected number
// builds on those before it.
TEST_F(AEClientTest, VersionIsCachedPerUrlAndToken) {
  const Poly objective = x0 * x1 + x0 + x1;  // dense under Auto
  const auto health = [&] { return engine_.Count("GET", "/v1/health"); };
  Body(Solver::Constraint, ObjectiveFormat::Auto, objective);
  // The second build has the same URL and token and must add no request.
  Body(Solver::Constraint, ObjectiveFormat::Auto, objective);
  EXPECT_EQ(health(), 1u);
  // A new token makes a new cache key even though the URL is the same.
  client_.settings.token = "other";
  Body(Solver::Constraint, ObjectiveFormat::Auto, objective);
  EXPECT_EQ(health(), 2u);
  // The prefix gives a different URL for the same engine, whose routes accept it. The count still
  // includes it because Count matches the end of the path.
  client_.settings.url = engine_.Url() + "/api";
  Body(Solver::Constraint, ObjectiveFormat::Auto, objective);
  EXPECT_EQ(health(), 3u);
  EXPECT_EQ(engine_.Paths().back(), "GET /api/v1/health");
  // A copy starts empty; FetchVersion never uses the cache.
  TolvaneAEClient copy(client_);
  // The copy has the same URL and token as client_, so an inherited cache would have answered
  // without a fourth request.
  copy.GetVersion();
  EXPECT_EQ(health(), 4u);
  engine_.version = "9.9.9";
  // The fetch goes to the engine and returns its new version but does not store it. The next line
  // still gets 1.1.0 from the cache, and the total rises by one, to 5.
  EXPECT_EQ(client_.FetchVersion(), "9.9.9");
  EXPECT_EQ(client_.GetVersion(), "1.1.0");
  EXPECT_EQ(health(), 5u);
}

// ---- reply records ---------------------------------------------------------------------------

TEST(AEReplyTest, ReadersTakeKnownMembers) {
  // An empty object is a valid reply: absent members keep their defaults and are not errors.
  const TolvaneAEClientResult empty = ReadTolvaneAEClientResult(ParseJson("{}"));
  EXPECT_TRUE(empty.solutions.empty() && empty.warnings.empty() && empty.version.empty());
  EXPECT_EQ(empty.execution_time_ms, 0.0);

  const TolvaneAEClientResult r = ReadTolvaneAEClientResult(ParseJson(
      R"({"status":"Completed","location":"/x","solutions":[{"time_stamp_ms":5,"objective":-1.5,"values":[1,0,-1],)"
      R"("status":"Optimal"},{}],"execution_time_ms":7.25,"queue_time_ms":1,"submitted_at":"s","started_at":"t",)"
      R"("num_gpus":2,"num_samplings":3,"num_flips":18446744073709551615,"warnings":["w1","w2"],)"
      R"("version":"1.0.0","version":"1.1.0"})"));
  ASSERT_EQ(r.solutions.size(), 2u);
  // Values are held as signed char, so -1 fits and the 200 in the refused list does not.
  EXPECT_EQ(r.solutions[0].values, (std::vector<std::int8_t>{1, 0, -1}));
  EXPECT_EQ(r.solutions[0].status, TolvaneAEClientSolutionStatus::Optimal);
  EXPECT_EQ(r.solutions[0].time_stamp_ms, 5.0);
  // The second solution is an empty object, so this is the default status of a solution that names
  // none.
  EXPECT_EQ(r.solutions[1].status, TolvaneAEClientSolutionStatus::Infeasible);
  // The largest 64-bit unsigned value, 2^64 - 1. A reader that went through a signed integer or a
  // double would not return it exactly.
  EXPECT_EQ(r.num_flips, 18446744073709551615ull);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"w1", "w2"}));
  EXPECT_EQ(r.version, "1.1.0");  // the later of two members
  // Reals read as the nearest double of their text (Boost.JSON's own conversion misses these).
  const TolvaneAEClientResult exact = ReadTolvaneAEClientResult(
      ParseJson(R"({"solutions":[{"objective":-97570.19231092371}],"execution_time_ms":8.888e+67})"));
  EXPECT_EQ(exact.solutions[0].objective, -97570.19231092371);
  EXPECT_EQ(exact.execution_time_ms, 8.888e67);

  // Each reply breaks one expectation: the kind of the root, of a solution or of a field, a name
  // that the enum does not have, or a number outside the range of its type. The messages name the
  // C++ type and so follow the field types.
  const std::pair<const char*, const char*> refused[] = {
      {"[]", "tessra::TolvaneAEClientResult is not constructible from JSON"},
      {R"({"solutions":[3]})", "tessra::TolvaneAEClientResultSolution is not constructible from JSON"},
      {R"({"solutions":[{"status":"feasible"}]})",
       "JSON string, feasible, is not convertible to TolvaneAEClientSolutionStatus"},
      {R"({"solutions":[{"values":[200]}]})", "overflow detected: signed char is not constructible from JSON integer 200"},
      {R"({"num_flips":-1})", "overflow detected: unsigned long long is not constructible from JSON integer -1"},
      {R"({"execution_time_ms":"1"})", "double is not constructible from JSON string"},
      {R"({"warnings":{}})", "std::vector<std::basic_string<char>> is not constructible from JSON object"},
  };
  for (const auto& [reply, error] : refused)
    EXPECT_EQ(ErrorOf([&] { ReadTolvaneAEClientResult(ParseJson(reply)); }), error) << reply;

  EXPECT_EQ(ReadTolvaneAEClientHealth(ParseJson(R"({"status":"ok"})")).version, "");
  // A job reply without a status counts as Submitted, so a location alone is enough to start
  // polling.
  const TolvaneAEClientJob job = ReadTolvaneAEClientJob(ParseJson(R"({"location":"/v1/jobs/1"})"));
  EXPECT_EQ(job.status, TolvaneAEClientJobStatus::Submitted);
  EXPECT_EQ(job.location, "/v1/jobs/1");
  EXPECT_EQ(ErrorOf([] { ReadTolvaneAEClientJob(ParseJson(R"({"status":"Done"})")); }),
            "JSON string, Done, is not convertible to TolvaneAEClientJobStatus");
  EXPECT_EQ(ErrorOf([] { ReadTolvaneAEClientHealth(ParseJson("1")); }),
            "tessra::TolvaneAEClientHealth is not constructible from JSON");
}

// Replies that repeat keys, fail twice, hide members or break off after a failure, beside the
// reply fixtures of the family: the readers of the reply text give what the document road gives.
TEST(AEReplyTest, TextRoadReadsAsTheDocument) {
  std::vector<std::string> replies = test::ReplyFixtures("tolvane_ae");
  // In the first two replies the later "solutions" replaces the earlier one. The 300 does not fit
  // a signed char, but it counts just where it stands in the later member. A reader that works
  // through the text in order must not report the first one too soon.
  for (const char* reply : {
           R"({"solutions":[{"values":[1,2,300]}],"solutions":[]})",
           R"({"solutions":[],"solutions":[{"values":[1,2,300]}]})",
           R"({"solutions":[{"status":"Optimal","values":[1]},{"values":[1],"status":"Nope"}],"num_flips":-1})",
           R"({"num_gpus":2.5,"warnings":[1],"version":{},"warnings":["w"]})",
           R"({"extra":[[1,2],[3,{"a":[4,"x"]}]],"version":"1.2.0","extra":{"deep":[[[]]]}})",
           R"({"status":"Submitted","location":"/v1/jobs/1","location":null})",
           R"({"status":"Done","submitted_at":5,"status":"Waiting"})",
           R"({"status":"Error","error":7,"error":"late","version":"v"})",
           R"({"version":"1","solutions":[{"values":[300]}],)",
           R"({"solutions":[{"values":[300]}]} x)",
           R"(["status"])",
       })
    replies.emplace_back(reply);
  // Flattens a job into one line so that both roads can be compared as text. An absent location is
  // shown as "(none)", which keeps it apart from an empty one.
  const auto shown_job = [](const TolvaneAEClientJob& j) {
    return Format("{} {} {}", j.status, j.submitted_at, j.location.value_or("(none)"));
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    // The type of the argument picks the road: a string_view goes to the text readers, while
    // ParseJson(text) gives the document readers a parsed value.
    const std::string_view text = reply;
    // Results are written back to JSON before comparing, so a difference in any field that is
    // written shows up, not just in those a test would name.
    EXPECT_EQ(test::ReadOutcome([&] { return WriteJsonText(ToJsonObject(ReadTolvaneAEClientResult(text))).str(); }),
              test::ReadOutcome([&] { return WriteJsonText(ToJsonObject(ReadTolvaneAEClientResult(ParseJson(text)))).str(); }));
    EXPECT_EQ(test::ReadOutcome([&] { return shown_job(ReadTolvaneAEClientJob(text)); }),
              test::ReadOutcome([&] { return shown_job(ReadTolvaneAEClientJob(ParseJson(text))); }));
    EXPECT_EQ(test::ReadOutcome([&] { return ReadTolvaneAEClientHealth(text).version; }),
              test::ReadOutcome([&] { return ReadTolvaneAEClientHealth(ParseJson(text)).version; }));
    // What the polled road makes of a job reply: the dump and failure texts, a failed job's text.
    if (FindFirstMember(text, "status").kind == FirstMember::Kind::NotJson) continue;
    // Not wrapped in ReadOutcome, so malformed text would throw out of the test here. The check
    // above skips such replies first.
    const boost::json::value document = ParseJson(text);
    EXPECT_EQ(CompactJsonText(text).str(), JsonValueToText(document));
    // The reply ["status"] is valid JSON but an array, with no members in which to look for a
    // job's error.
    if (document.is_object()) {
      EXPECT_EQ(test::ReadOutcome([&] { return ReadJobErrorText(text); }),
                test::ReadOutcome([&] { return ReadJobErrorText(document); }));
    }
  }
}

// Decoding is given the number of variables, 3 at first. Solution arrays may be shorter than that
// but not longer.
TEST(AEReplyTest, DecodeFillsRowsByPosition) {
  const Model model;
  TolvaneAEClientResult r;
  r.solutions.resize(2);
  r.solutions[0].values = {1, 0};
  r.solutions[0].time_stamp_ms = 4.0;
  r.solutions[1].values = {0, 1, 1};
  r.solutions[1].time_stamp_ms = 8.0;
  const DecodedSolve d = ClientTraits<TolvaneAEClient>::Decode(r, 3, &model);
  ASSERT_EQ(d.rows.size(), 2u);
  EXPECT_EQ(d.rows[0][0], 1.0);
  EXPECT_EQ(d.rows[0][1], 0.0);
  EXPECT_TRUE(std::isnan(d.rows[0][2]));  // a shorter array leaves the rest without value
  EXPECT_EQ(d.rows[1], (std::vector<double>{0.0, 1.0, 1.0}));
  EXPECT_EQ(d.solution_times, (std::vector<double>{4.0, 8.0}));
  // The same result decoded for two variables: the first solution has two values and fits, and the
  // second has three and is refused.
  EXPECT_EQ(ErrorOf([&] { ClientTraits<TolvaneAEClient>::Decode(r, 2, &model); }),
            "the length of values array in response too large; expected length is <= 2, actual 3");
}

// ---- transport -------------------------------------------------------------------------------

TEST_F(AEClientTest, RoadByThreshold) {
  // The asynchronous road needs both values set and the limit strictly above the threshold: 1000
  // against 1000 stays synchronous, 1001 goes asynchronous. A NaN limit compares false with
  // everything, so it stays synchronous as well.
  const struct {
    std::optional<double> time_limit, threshold;
    const char* post;
  } cases[] = {
      {std::nullopt, std::nullopt, "POST /v1/sync/solve"},
      {1000.0, std::nullopt, "POST /v1/sync/solve"},
      {std::nullopt, 0.0, "POST /v1/sync/solve"},
      {1000.0, 1000.0, "POST /v1/sync/solve"},
      {1001.0, 1000.0, "POST /v1/async/solve"},
      {std::nan(""), 0.0, "POST /v1/sync/solve"},
  };
  for (const auto& c : cases) {
    // The client is shared by the cases, so both optionals are cleared first. Otherwise a case
    // that leaves one unset would inherit the value before it.
    client_.parameters.values.time_limit_ms.reset();
    client_.settings.async_threshold_ms.reset();
    if (c.time_limit) client_.parameters.values.time_limit_ms = *c.time_limit;
    if (c.threshold) client_.settings.async_threshold_ms = *c.threshold;
    // The engine's list grows through the loop, so each case looks just at what comes after this
    // point. The client and its URL and token do not change, yet a health request is expected
    // every time: sending does not rely on the cached version.
    const std::size_t before = engine_.Paths().size();
    client_.SendRequest(JsonText("{}"));
    const auto paths = engine_.Paths();
    // At least two, because the asynchronous road adds its polls. The assertion also guards the
    // two index accesses below.
    ASSERT_GE(paths.size(), before + 2);
    EXPECT_EQ(paths[before], "GET /v1/health");  // one health request before each POST
    EXPECT_EQ(paths[before + 1], c.post);
  }
}

TEST_F(AEClientTest, PollingScheduleAndLogs) {
  test::LogCapture log;
  // With a threshold of 0, a positive time limit is enough to take the polled road.
  client_.settings.async_threshold_ms = 0;
  client_.parameters.values.time_limit_ms = 400;
  // One reply for each state, ending in Completed. The client waits before each poll, the first
  // included, so four replies mean four waits.
  engine_.polls = {R"({"status":"Waiting"})", R"({"status":"InProgress"})", R"({"status":"Submitted"})",
                   R"({"status":"Completed","solutions":[],"execution_time_ms":3.5,"warnings":["late"]})"};
  const TolvaneAEClientResult r = client_.SendRequest(JsonText("{}"));
  EXPECT_EQ(r.execution_time_ms, 3.5);
  // The reply has no such member, so the client fills this in itself. The real duration varies,
  // hence just a lower bound.
  EXPECT_GT(r.response_time, 0.0);
  EXPECT_EQ(engine_.Count("GET", "/v1/jobs/1"), 4u);
  const std::vector<double> waits = waits_.Waits();
  ASSERT_EQ(waits.size(), 4u);
  EXPECT_EQ(waits[0], 400.0);  // first wait: min(limit, 1000)
  EXPECT_EQ(waits[1], 400.0);  // after Waiting
  // The remaining time depends on how much real time has passed, so the test can give a range but
  // no exact value.
  EXPECT_GE(waits[2], 100.0);  // running: max(floor 100, remaining), remaining below 400
  EXPECT_LE(waits[2], 400.0);
  EXPECT_EQ(waits[3], 400.0);  // after Submitted
  const auto logs = log.Messages();
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0], "async job is waiting to run");
  EXPECT_EQ(logs[1].rfind("async job is running and estimated remaining time is ", 0), 0u);
  // The log must show the very wait that was recorded, cut to whole milliseconds: 399.8 would read
  // as 399 ms.
  EXPECT_EQ(logs[1], Format("async job is running and estimated remaining time is {} ms", static_cast<int>(waits[2])));
  // Warnings in the final reply are logged after the polling messages.
  EXPECT_EQ(logs[3], "late");

  // A long limit waits at most one second at first.
  client_.parameters.values.time_limit_ms = 60000;
  // The final reply here has no status, and the client takes it as finished. The engine has
  // already counted four polls, so a list of one is what makes this reply come at once.
  engine_.polls = {R"({"solutions":[]})"};
  client_.SendRequest(JsonText("{}"));
  EXPECT_EQ(waits_.Waits().back(), 1000.0);
}

TEST_F(AEClientTest, JobFailures) {
  // Together with the 50 ms limit below, this sends each case down the polled road.
  client_.settings.async_threshold_ms = 0;
  client_.parameters.values.time_limit_ms = 50;
  const std::filesystem::path dump = test::ScratchDir() / "ae_job_reply.json";
  client_.settings.write_response_data = dump;
  // A null job keeps the engine's normal job reply, and a null poll marks a case that must fail
  // before polling. Where a key repeats, the last value wins but takes the place of the first, as
  // in the dump with "solutions" before "status". A superseded bad value does no harm. A reply
  // with an unknown status, or one that is not an object, is not dumped, while a finished one is
  // dumped even if reading it then fails.
  const struct {
    const char* job;
    const char* poll;
    std::string error;
    const char* dumped;  // null: no file
  } cases[] = {
      {nullptr, R"({"status":"Error","error":"engine failed"})", "engine failed",
       R"({"status":"Error","error":"engine failed"})"},
      {nullptr, R"({"status": "Error", "error": 5})",
       R"(Failed to parse JSON response: {"status":"Error","error":5})", R"({"status":"Error","error":5})"},
      {nullptr, R"({"status":"Error","error":5,"error":"late"})", "late", R"({"status":"Error","error":"late"})"},
      {nullptr, R"({"status":"Error","error":"first","error":null})",
       R"(Failed to parse JSON response: {"status":"Error","error":null})", R"({"status":"Error","error":null})"},
      {nullptr, R"({"solutions":[{"status":"bad"}],"status":"Completed","solutions":[{"values":[300]}]})",
       R"(Failed to parse JSON response: {"solutions":[{"values":[300]}],"status":"Completed"})",
       R"({"solutions":[{"values":[300]}],"status":"Completed"})"},
      {nullptr, R"({"solutions":[{"status":"bad"}],"solutions":[]})", "(no error)", R"({"solutions":[]})"},
      {nullptr, R"({"status":"Paused"})", "Unknown job status: Paused", nullptr},
      {nullptr, "[1]", "Failed to parse JSON response: [1]", nullptr},
      {nullptr, R"({"solutions":[{"status":"bad"}]})",
       R"(Failed to parse JSON response: {"solutions":[{"status":"bad"}]})", R"({"solutions":[{"status":"bad"}]})"},
      {R"({"status":"Submitted"})", nullptr, R"(Failed to parse JSON response: {"status":"Submitted"})", nullptr},
      {R"({"location":"http://elsewhere/v1/jobs/1"})", nullptr,
       R"(Failed to parse JSON response: {"location":"http://elsewhere/v1/jobs/1"})", nullptr},
      {R"({"location":"/v1/jobs/1 HTTP/1.1\r\nX: y"})", nullptr,
       R"(Failed to parse JSON response: {"location":"/v1/jobs/1 HTTP/1.1\r\nX: y"})", nullptr},
      {"not json", nullptr, "Failed to parse JSON response: not json", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // A file left by the case before would satisfy the existence check below, so it goes first.
    std::filesystem::remove(dump);
    if (c.job) engine_.job_reply = c.job;
    if (c.poll) engine_.polls = {c.poll};
    // The engine counts over the whole test, so the check for refused locations compares with this
    // starting value.
    const std::size_t polls = engine_.Count("GET", "/v1/jobs/1");
    EXPECT_EQ(ErrorOf([&] { client_.SendRequest(JsonText("{}")); }), c.error);
    if (c.job) {
      EXPECT_EQ(engine_.Count("GET", "/v1/jobs/1"), polls);  // no poll of a refused location
    }
    EXPECT_EQ(std::filesystem::exists(dump), c.dumped != nullptr);
    if (c.dumped) {
      EXPECT_EQ(ReadFile(dump), c.dumped);
    }
    // Puts the normal job reply back, because cases with a null job count on it.
    engine_.job_reply = R"({"status":"Submitted","location":"/v1/jobs/1"})";
  }
}

TEST_F(AEClientTest, DumpFiles) {
  const std::filesystem::path dir = test::ScratchDir();
  client_.settings.write_request_data = dir / "ae_request.json";
  client_.settings.write_response_data = dir / "ae_response.json";
  // The synchronous road writes the reply as it arrived, before reading it.
  engine_.sync_reply = R"({ "solutions" : [], "warnings" : 3 })";
  EXPECT_EQ(ErrorOf([&] { client_.SendRequest(JsonText(R"({"a":1})")); }),
            R"(Failed to parse JSON response: { "solutions" : [], "warnings" : 3 })");
  EXPECT_EQ(ReadFile(dir / "ae_request.json"), R"({"a":1})");
  EXPECT_EQ(ReadFile(dir / "ae_response.json"), engine_.sync_reply);
  // The polled road writes the final reply again as compact JSON.
  client_.settings.async_threshold_ms = 0;
  client_.parameters.values.time_limit_ms = 10;
  // Spaced differently from the expected file, so a raw copy of the reply would fail the check.
  engine_.polls = {R"({ "solutions" : [ ] })"};
  client_.SendRequest(JsonText("{}"));
  EXPECT_EQ(ReadFile(dir / "ae_response.json"), R"({"solutions":[]})");
  // A request dump that cannot be written stops the request before anything is sent.
  client_.settings.write_request_data = dir / "missing" / "request.json";
  const std::size_t before = engine_.Paths().size();
  EXPECT_EQ(ErrorOf([&] { client_.SendRequest(JsonText("{}")); }), "ios_base::failbit set");
  // No new request at all, so the dump is written even before the health request.
  EXPECT_EQ(engine_.Paths().size(), before);
}

TEST_F(AEClientTest, RefusedConnectionIsRetriedThenFails) {
  std::string url;
  {
    // Starting a real server yields a local port that was free a moment ago, and leaving the scope
    // closes it. A fixed port number might belong to some other program.
    test::LoopbackServer gone;  // its port refuses once it has closed
    gone.Start();
    url = gone.Url();
  }
  client_.settings.url = url;
  test::LogCapture log;
  EXPECT_EQ(ErrorOf([&] { client_.SendRequest(JsonText("{}")); }), "maximum retries exceeded: Connection failed");
  // Three retries, each after a wait of 1000 ms, and then the failure is reported.
  EXPECT_EQ(waits_.Waits(), (std::vector<double>{1000.0, 1000.0, 1000.0}));
  // The last message is the third retry. The final failure reaches the caller as the exception and
  // is not logged after it.
  EXPECT_EQ(log.Messages().back(), "Connection failed, retrying after sleep 1 second (3/3)");
}

}  // namespace
}  // namespace tessra
