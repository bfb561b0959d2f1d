// ToshibaSQBM2Client without a service: the degrees per solver form and version, reading replies,
// decoding them into rows, the order of the request checks, and the body's refusals. The body's
// layout and the transport are tested against the fake service in Python (h5py reads the body).

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "poly_test_support.hpp"
#include "tessra/client/common/json_read.hpp"
#include "tessra/client/sqbm/client.hpp"
#include "tessra/client/sqbm/body.hpp"
#include "tessra/client/sqbm/solve.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/factories.hpp"
#include "tessra/runtime/errors.hpp"

namespace tessra {
namespace {

using testing::MakeAllocator;
using testing::MapPoly;
using testing::Var;
using Solver = ToshibaSQBM2ClientSolver;

constexpr auto kB = static_cast<std::size_t>(VariableType::Binary);
constexpr auto kR = static_cast<std::size_t>(VariableType::Real);

TEST(SqbmDegreesTest, BySolverAndVersion) {
  struct Case {
    Solver solver;
    const char* version;
    Degree objective_binary, objective_real, constraint_binary, constraint_real;
  };
  const Case cases[] = {
      {Solver::Qubo, "", Degree::Quadratic, Degree::Zero, Degree::Zero, Degree::Zero},
      {Solver::Pubo, "", Degree::Quartic, Degree::Quartic, Degree::Zero, Degree::Zero},
      {Solver::Qplib, "1.9.9", Degree::Quadratic, Degree::Zero, Degree::Linear, Degree::Zero},
      {Solver::Qplib, "2.0.0", Degree::Quadratic, Degree::Zero, Degree::Linear, Degree::Zero},
      {Solver::Qplib, "2.0.1", Degree::Quadratic, Degree::Quadratic, Degree::Linear, Degree::Linear},
      {Solver::Qplib, "2.1.0-rc.1", Degree::Quadratic, Degree::Quadratic, Degree::Linear, Degree::Linear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(EnumName(c.solver)) + " " + c.version);
    const AcceptableDegrees d = ToshibaSQBM2Degrees(c.solver, c.version);
    EXPECT_EQ(d.objective[kB], c.objective_binary);
    EXPECT_EQ(d.objective[kR], c.objective_real);
    for (const DegreeRow* row : {&d.equality_constraints, &d.inequality_constraints}) {
      EXPECT_EQ((*row)[kB], c.constraint_binary);
      EXPECT_EQ((*row)[kR], c.constraint_real);
    }
    EXPECT_EQ(d.objective[static_cast<std::size_t>(VariableType::Ising)], Degree::Zero);
  }
  try {
    ToshibaSQBM2Degrees(Solver::Qplib, "2.0");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid version string: 2.0");
  }
}

TEST(SqbmReplyTest, MembersByName) {
  const ToshibaSQBM2ClientResult r = ReadToshibaSQBM2ClientResult(
      R"({"id":"j","value":-2,"result":[1,0,true],"count":4,"time":1.5,"wait":0.5,"message":"m","runs":3,)"
      R"("param":{"x":1},"unknown":[1],"others":[{"value":1.5,"result":[0],"count":1,"extra":null}]})");
  EXPECT_EQ(r.id, "j");
  EXPECT_EQ(r.value, -2.0);
  EXPECT_EQ(r.result, (std::vector<double>{1, 0, 1}));
  EXPECT_EQ(r.count, 4);
  EXPECT_EQ(r.time, 1.5);
  EXPECT_EQ(r.wait, 0.5);
  EXPECT_EQ(r.message, "m");
  EXPECT_EQ(r.runs, 3);
  ASSERT_EQ(r.others.size(), 1u);
  EXPECT_EQ(r.others[0].value, 1.5);
  EXPECT_EQ(r.others[0].result, std::vector<double>{0});
  EXPECT_EQ(r.response_time, 0.0);
  // A copy shares nothing.
  ToshibaSQBM2ClientResult copy = r;
  copy.others[0].result[0] = 9;
  copy.result.clear();
  EXPECT_EQ(r.others[0].result[0], 0.0);
  EXPECT_EQ(r.result.size(), 3u);

  struct Bad {
    const char* reply;
    const char* message;
  };
  const Bad bad[] = {
      {"[1]", "tessra::ToshibaSQBM2ClientResult is not constructible from JSON"},
      {R"({"value":"low"})", "double is not constructible from JSON string"},
      {R"({"others":{}})", "std::vector<tessra::ToshibaSQBM2ClientSolution> is not constructible from JSON object"},
      {R"({"others":[3]})", "tessra::ToshibaSQBM2ClientSolution is not constructible from JSON"},
      {R"({"param":[]})", "tessra::ToshibaSQBM2ClientParameters is not constructible from JSON"},
      {R"({"count":1.5e300})", "long long is not constructible from JSON number"},
      {R"({"id":1})", "std::basic_string<char> is not constructible from JSON integer"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.reply);
    try {
      ReadToshibaSQBM2ClientResult(b.reply);
      ADD_FAILURE() << "no error";
    } catch (const JsonCastError& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
  EXPECT_THROW(ReadToshibaSQBM2ClientResult("{"), std::runtime_error);
}

TEST(SqbmDecodeTest, RowsByPosition) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> result;
    std::vector<std::vector<double>> others;
    std::vector<std::vector<double>> rows;
  };
  const Case cases[] = {
      {"short best, long other", {1, 0}, {{0, 1, 1, 0, 1}}, {{1, 0, nan, nan}, {0, 1, 1, 0}}},
      {"values kept as they are", {0.25, -3}, {}, {{0.25, -3, nan, nan}}},
      {"an empty best with others", {}, {{1}}, {{nan, nan, nan, nan}, {1, nan, nan, nan}}},
      {"no solution", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToshibaSQBM2ClientResult r;
    r.time = 0.5;
    r.result = c.result;
    for (const auto& o : c.others) r.others.push_back({.result = o});
    const DecodedSolve d = DecodeToshibaSQBM2Result(r, 4);
    EXPECT_EQ(d.solution_times, std::vector<double>(1 + c.others.size(), 500.0));
    ASSERT_EQ(d.rows.size(), c.rows.size());
    for (std::size_t k = 0; k < d.rows.size(); ++k)
      for (std::size_t j = 0; j < 4; ++j) {
        const double want = c.rows[k][j];
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(d.rows[k][j])) << k << "," << j;
        else
          EXPECT_EQ(d.rows[k][j], want) << k << "," << j;
      }
  }
}

TEST(SqbmRequestTest, ChecksComeBeforeAnyRequest) {
  const auto a = MakeAllocator(3);
  const Poly constant = MapPoly(a, {{{}, 2.0}});
  const Poly cubic = MapPoly(a, {{{0, 1, 2}, 1.0}});
  const Poly quadratic = MapPoly(a, {{{0, 1}, 1.0}, {{2}, -1.0}});
  const std::filesystem::path dump = std::filesystem::temp_directory_path() / "tolvane-sqbm-test-missing" / "r.h5";
  ToshibaSQBM2Client client;
  SetValidatedProperty(client.url, std::string("http://127.0.0.1:9"));
  struct Case {
    const char* name;
    Solver solver;
    const Poly* objective;
    bool skip_checks;
    const char* message;
  };
  const Case cases[] = {
      {"trivial first, whatever the form", Solver::Pubo, &constant, false,
       "ToshibaSQBM2Client cannot treat a model with no variables"},
      {"an unbuilt form before the degrees", Solver::Qplib, &cubic, false, "the SQBM+ Qplib request form is not built"},
      {"an unbuilt form with the checks skipped", Solver::Pubo, &quadratic, true,
       "the SQBM+ Pubo request form is not built"},
      {"the degrees of the Qubo form", Solver::Qubo, &cubic, false,
       "the objective polynomial does not fit the degrees that the Qubo solver accepts"},
      {"the body refuses what the checks let through", Solver::Qubo, &cubic, true,
       "the degree of the objective polynomial is too high to send as a Qubo body"},
      {"a request dump that cannot be written stops the solve", Solver::Qubo, &quadratic, false,
       "ios_base::failbit set"},
  };
  SetValidatedProperty(client.write_request_data, std::optional<std::filesystem::path>(dump));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetValidatedProperty(client.solver, c.solver);
    for (const bool dry : {true, false}) {
      try {
        if (dry)
          client.DryRunSolve(*c.objective, {}, c.skip_checks);
        else
          client.Solve(*c.objective, {}, c.skip_checks);
        ADD_FAILURE() << "no error";
      } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

TEST(SqbmBodyTest, ImagesOfEveryForm) {
  const auto a = MakeAllocator(3);
  const Poly p = MapPoly(a, {{{0, 2}, 1.5}, {{1}, -1.0}, {{}, 2.0}});
  for (const bool dense : {false, true}) {
    const Hdf5FileImage image = WriteSqbmQuboImage(p, 3, dense);
    ASSERT_GT(image.size, 8u);
    EXPECT_EQ(image.View().substr(0, 8), "\x89HDF\r\n\x1a\n");  // the HDF5 signature
  }
  // Empty datasets (a constant only) are written too.
  EXPECT_GT(WriteSqbmQuboImage(MapPoly(a, {{{}, 2.0}}), 0, false).size, 0u);
  EXPECT_GT(WriteSqbmQuboImage(Poly(), 0, true).size, 0u);
  // Different allocators in objective and constraint.
  const auto b = MakeAllocator(3);
  ConstraintList constraints;
  constraints.push_back(std::make_shared<Constraint>(EqualTo(Var(b, 0), 1.0, "")));
  EXPECT_THROW(BuildSqbmQuboBody(p, constraints, ObjectiveFormat::Auto), std::invalid_argument);
}

}  // namespace
}  // namespace tessra
