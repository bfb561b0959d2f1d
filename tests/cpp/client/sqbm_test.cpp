// ToshibaSQBM2Client without a service: the degrees per solver form and version, the parameters'
// rules, copies and query string, reading replies, decoding them into rows, the order of the
// request checks, the QPLIB body against save_qplib's file, and the bodies' refusals. The HDF5
// layouts and the transport are tested against the fake service in Python (h5py reads the body).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "poly_test_support.hpp"
#include "test_support.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/json_read.hpp"
#include "tessra/client/sqbm/client.hpp"
#include "tessra/client/sqbm/body.hpp"
#include "tessra/client/sqbm/solve.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/factories.hpp"
#include "tessra/loader/qplib_writer.hpp"
#include "tessra/model/model.hpp"
#include "tessra/runtime/errors.hpp"

namespace tessra {
namespace {

using testing::MakeAllocator;
using testing::MapPoly;
using testing::Var;
using Solver = ToshibaSQBM2ClientSolver;

// Runs the client's parts in process: parameters, reply readers, the decoder and the body writers
// are called directly, and solves are driven only up to the point where a request would go out.
// Several tests hold a table of cases and walk it in one loop, with SCOPED_TRACE naming the row
// that failed. Expected errors are mostly compared by their full text, so rewording a library
// message means changing it here too. Each test builds its own allocators, polynomials and
// parameters, so no test depends on another having run.
constexpr auto kB = static_cast<std::size_t>(VariableType::Binary);
// The degree rows are indexed by the numeric value of the variable type, hence the casts of the
// enumerators to std::size_t.
constexpr auto kR = static_cast<std::size_t>(VariableType::Real);

TEST(SqbmDegreesTest, BySolverAndVersion) {
  struct Case {
    Solver solver;
    const char* version;
    Degree objective_binary, objective_real, constraint_binary, constraint_real;
  };
  // The Qplib rows bracket the version at which real variables come in: 2.0.0 still gives
  // Degree::Zero for them, 2.0.1 gives quadratic objectives and linear constraints. The row
  // 2.1.0-rc.1 shows that a pre-release suffix parses and ranks above that boundary. Qubo and Pubo
  // must accept an empty version.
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
    // Equality and inequality constraints are expected to have the same degrees, so one pair of
    // columns in the table serves both rows.
    for (const DegreeRow* row : {&d.equality_constraints, &d.inequality_constraints}) {
      EXPECT_EQ((*row)[kB], c.constraint_binary);
      EXPECT_EQ((*row)[kR], c.constraint_real);
    }
    // Ising has no column because the expected objective degree is Zero for every case.
    EXPECT_EQ(d.objective[static_cast<std::size_t>(VariableType::Ising)], Degree::Zero);
  }
  try {
    // Two components are refused, not padded to 2.0.0. Only std::invalid_argument is caught, so an
    // exception of another type fails the test as well.
    ToshibaSQBM2Degrees(Solver::Qplib, "2.0");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid version string: 2.0");
  }
}

TEST(SqbmParametersTest, RulesKeepTheOldValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  using P = ToshibaSQBM2ClientParameters;
  namespace rule = sqbm_parameter_rule;
  struct Case {
    const char* name;
    std::function<void(P&)> set;
    const char* message;
  };
  // The rows sit on or next to the limits: maxout 0 and dt 0 are refused, while the next test sets
  // loops 0 and C 0 successfully. C at -1e-300 shows that the comparison with zero has no
  // tolerance. NaN has rows of its own because every ordered comparison with it is false, so a
  // plain "below 0" test would let it through.
  const Case cases[] = {
      {"steps below 0", [](P& p) { SetValidatedProperty(p.steps, std::optional<std::int64_t>(-1)); }, rule::kSteps},
      {"loops below 0", [](P& p) { SetValidatedProperty(p.loops, std::optional<std::int64_t>(-1)); }, rule::kLoops},
      {"timeout below 0", [](P& p) { SetValidatedProperty(p.timeout, std::optional<double>(-0.5)); }, rule::kTimeout},
      {"timeout NaN", [nan](P& p) { SetValidatedProperty(p.timeout, std::optional<double>(nan)); }, rule::kTimeout},
      {"maxout 0", [](P& p) { SetValidatedProperty(p.maxout, std::optional<std::int64_t>(0)); }, rule::kMaxout},
      {"maxwait infinite", [inf](P& p) { SetValidatedProperty(p.maxwait, std::optional<double>(inf)); }, rule::kMaxwait},
      {"target NaN", [nan](P& p) { SetValidatedProperty(p.target, std::optional<double>(nan)); }, rule::kTarget},
      {"target -inf", [inf](P& p) { SetValidatedProperty(p.target, std::optional<double>(-inf)); }, rule::kTarget},
      {"dt 0", [](P& p) { SetValidatedProperty(p.dt, std::optional<double>(0.0)); }, rule::kDt},
      {"C below 0", [](P& p) { SetValidatedProperty(p.C, std::optional<double>(-1e-300)); }, rule::kC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    P p;
    // Assigning to values directly goes round the rules. The eight numbers differ, so a setter
    // that wrote to the wrong field would change the query string. The designated initializers
    // have to stay in the declaration order of the fields.
    p.values = {.steps = 1, .loops = 2, .timeout = 3, .maxout = 4, .maxwait = 5, .target = 6, .dt = 7, .C = 8};
    const std::string before = p.QueryString();
    try {
      c.set(p);
      // ADD_FAILURE records the failure and goes on, so the remaining rows still run; FAIL would
      // leave the test at the first one.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Comparing the whole query string shows that the refused field kept its value and that no
    // other field was touched.
    EXPECT_EQ(p.QueryString(), before);
  }
}

TEST(SqbmParametersTest, QueryStringAndCopies) {
  ToshibaSQBM2ClientParameters p;
  // With nothing set there is not even a question mark, so the result can be appended to a path as
  // it is.
  EXPECT_EQ(p.QueryString(), "");
  SetValidatedProperty(p.C, std::optional<double>(0.0));
  // Covers the bytes that need escaping: the space becomes %20, the plus %2B, the slash %2F, and
  // the two UTF-8 bytes of the accented letter become %C3%A9. A bare plus would be read as a space
  // by form decoders.
  SetValidatedProperty(p.algo, std::optional<std::string>("a b+c/\xc3\xa9&=?"));
  // The shortest form of -1e5 is -1e+05, whose plus sign is escaped in turn, which gives -1e%2B05
  // in the query.
  SetValidatedProperty(p.target, std::optional<double>(-1e5));
  SetValidatedProperty(p.maxwait, std::optional<double>(9e-06));
  SetValidatedProperty(p.steps, std::optional<std::int64_t>(100));
  SetValidatedProperty(p.dt, std::optional<double>(0.1));
  SetValidatedProperty(p.timeout, std::optional<double>(1.5));
  SetValidatedProperty(p.maxout, std::optional<std::int64_t>(1));
  // Zero is a set value and must show up as loops=0; only an empty optional leaves a parameter
  // out.
  SetValidatedProperty(p.loops, std::optional<std::int64_t>(0));
  // The fixed order, whatever the order of setting; reals in their shortest form, all encoded.
  const std::string query =
      "?steps=100&loops=0&timeout=1.5&maxout=1&maxwait=9e-06&target=-1e%2B05&algo=a%20b%2Bc%2F%C3%A9%26%3D%3F&dt=0.1"
      "&C=0";
  EXPECT_EQ(p.QueryString(), query);
  // Setting an empty optional passes the rules and clears the parameter. With steps gone, loops
  // becomes the first entry and takes over the question mark.
  SetValidatedProperty(p.algo, std::optional<std::string>());
  SetValidatedProperty(p.steps, std::optional<std::int64_t>());
  EXPECT_EQ(p.QueryString(), "?loops=0&timeout=1.5&maxout=1&maxwait=9e-06&target=-1e%2B05&dt=0.1&C=0");

  // A copy's accessors check and write the copy's own values.
  ToshibaSQBM2ClientParameters copy = p;
  SetValidatedProperty(copy.loops, std::optional<std::int64_t>(7));
  EXPECT_THROW(SetValidatedProperty(copy.dt, std::optional<double>(-1.0)), std::invalid_argument);
  EXPECT_EQ(copy.values.loops, 7);
  EXPECT_EQ(p.values.loops, 0);
  // Assignment to an existing object is a separate path from copy construction. After it, the
  // accessors of the target must still write to the target's own values, which the 9 against 1 for
  // maxout shows.
  ToshibaSQBM2ClientParameters assigned;
  assigned = copy;
  SetValidatedProperty(assigned.maxout, std::optional<std::int64_t>(9));
  EXPECT_EQ(assigned.values.maxout, 9);
  EXPECT_EQ(copy.values.maxout, 1);
  EXPECT_EQ(assigned.values.loops, 7);
}

TEST(SqbmReplyTest, MembersByName) {
  // The reply mixes the awkward but accepted cases: integers where reals are stored, true inside a
  // result (read as 1), a null parameter (left unset), and unknown members at the top level, in
  // param and in a solution, which are skipped.
  const ToshibaSQBM2ClientResult r = ReadToshibaSQBM2ClientResult(
      R"({"id":"j","value":-2,"result":[1,0,true],"count":4,"time":1.5,"wait":0.5,"message":"m","runs":3,)"
      R"("param":{"x":1,"steps":3,"timeout":0.5,"algo":"sa","C":null},"unknown":[1],)"
      R"("others":[{"value":1.5,"result":[0],"count":1,"extra":null,"param":{"maxout":2}}]})");
  EXPECT_EQ(r.id, "j");
  EXPECT_EQ(r.value, -2.0);
  EXPECT_EQ(r.result, (std::vector<double>{1, 0, 1}));
  EXPECT_EQ(r.count, 4);
  EXPECT_EQ(r.time, 1.5);
  EXPECT_EQ(r.wait, 0.5);
  EXPECT_EQ(r.message, "m");
  EXPECT_EQ(r.runs, 3);
  // ASSERT rather than EXPECT, because the lines below index others[0].
  ASSERT_EQ(r.others.size(), 1u);
  EXPECT_EQ(r.others[0].value, 1.5);
  EXPECT_EQ(r.others[0].result, std::vector<double>{0});
  // The reply has no such member, so the field keeps its default; the "time" member of 1.5 must
  // not end up here.
  EXPECT_EQ(r.response_time, 0.0);
  // The parameters as the service echoes them.
  EXPECT_EQ(r.param.values.steps, 3);
  EXPECT_EQ(r.param.values.timeout, 0.5);
  EXPECT_EQ(r.param.values.algo, "sa");
  EXPECT_FALSE(r.param.values.C.has_value());
  // Neither the unknown x nor the null C comes back out when the echoed parameters are written as
  // a query.
  EXPECT_EQ(r.param.QueryString(), "?steps=3&timeout=0.5&algo=sa");
  EXPECT_EQ(r.others[0].param.values.maxout, 2);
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
  // The messages carry the C++ name of the target type, and for a scalar or a list also the kind
  // of JSON value found. 1.5e300 and 0.5e30 do not fit a 64-bit integer; they must be refused
  // before conversion, since casting an out-of-range double to an integer is undefined behaviour.
  const Bad bad[] = {
      {"[1]", "tessra::ToshibaSQBM2ClientResult is not constructible from JSON"},
      {R"({"value":"low"})", "double is not constructible from JSON string"},
      {R"({"others":{}})", "std::vector<tessra::ToshibaSQBM2ClientSolution> is not constructible from JSON object"},
      {R"({"others":[3]})", "tessra::ToshibaSQBM2ClientSolution is not constructible from JSON"},
      {R"({"param":[]})", "tessra::ToshibaSQBM2ClientParameters is not constructible from JSON"},
      {R"({"count":1.5e300})", "long long is not constructible from JSON number"},
      {R"({"id":1})", "std::basic_string<char> is not constructible from JSON integer"},
      {R"({"param":{"steps":0.5e30}})", "long long is not constructible from JSON number"},
      {R"({"param":{"algo":1}})", "std::basic_string<char> is not constructible from JSON integer"},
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
  // Text that is not complete JSON fails on its syntax, not on a cast, so only the general
  // std::runtime_error is asked for.
  EXPECT_THROW(ReadToshibaSQBM2ClientResult("{"), std::runtime_error);
}

// Replies that repeat keys, fail twice, hide members or break off after a failure, beside the
// reply fixtures of the family: the reader of the reply text gives what the document road gives.
TEST(SqbmReplyTest, TextRoadReadsAsTheDocument) {
  std::vector<std::string> replies = test::ReplyFixtures("sqbm");
  // For a key that appears twice, such as a "value" that is first "x" and then -3, the test does
  // not say which one should win, only that both readers settle it alike. The last two replies put
  // the syntax error after members that were already read: one is cut off after "time", the other
  // has a second object behind the first.
  for (const char* reply : {
           R"({"value":"x","result":[1,0],"value":-3})",
           R"({"value":-3,"result":[1,{}],"value":"x"})",
           R"({"param":{"steps":"x","algo":1},"param":{"steps":2}})",
           R"({"param":{"steps":2,"steps":[1],"loops":3}})",
           R"({"param":{"algo":null,"algo":"sa","C":1e-3,"C":true}})",
           R"({"others":[{"value":1},{"result":[1,"0"]},{"count":1.5e300}],"runs":"many"})",
           R"({"others":[{"param":{"maxout":[]},"param":{"maxout":1}}],"result":{"0":1},"result":[0.5]})",
           R"({"extra":[[1,2],{"value":"x"}],"count":2,"extra":null,"id":"j"})",
           R"({"id":"j","result":[1,0],"time":)",
           R"({"value":"x"} {})",
       })
    replies.emplace_back(reply);
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    const std::string_view text = reply;
    // Outcomes are compared as strings: the record written back as JSON, or the exception's type
    // and text, so two different exception types with equal messages still fail. On the document
    // road ParseJson takes in the whole text before any member is cast, so a syntax error there
    // comes ahead of a wrong type, and the text road has to report the same.
    EXPECT_EQ(test::ReadOutcome([&] { return WriteJsonText(ToJsonObject(ReadToshibaSQBM2ClientResult(text))).str(); }),
              test::ReadOutcome([&] {
                return WriteJsonText(ToJsonObject(detail::ReadToshibaSQBM2ClientResult(ParseJson(text)))).str();
              }));
  }
}

TEST(SqbmDecodeTest, RowsByPosition) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> result;
    std::vector<std::vector<double>> others;
    std::vector<std::vector<double>> rows;
  };
  // All rows are decoded for 4 variables. The best {1, 0} is filled up with NaN to {1, 0, NaN,
  // NaN}, and the other solution of five entries loses its fifth. An empty best still takes the
  // first row, all NaN, when there are others, so that they keep their positions; with no others
  // there are no rows at all.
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
    // The reply's 0.5 becomes 500.0, a factor of 1000, once for the best and once per other
    // solution. The "no solution" case therefore has one time although it has no rows.
    EXPECT_EQ(d.solution_times, std::vector<double>(1 + c.others.size(), 500.0));
    // Must stop the test on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(d.rows.size(), c.rows.size());
    for (std::size_t k = 0; k < d.rows.size(); ++k)
      for (std::size_t j = 0; j < 4; ++j) {
        const double want = c.rows[k][j];
        // NaN compares unequal to itself, so the padded places need their own check.
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(d.rows[k][j])) << k << "," << j;
        else
          EXPECT_EQ(d.rows[k][j], want) << k << "," << j;
      }
  }
}

TEST(SqbmRequestTest, ChecksComeBeforeAnyRequest) {
  const auto a = MakeAllocator(5);
  const Poly constant = MapPoly(a, {{{}, 2.0}});
  const Poly cubic = MapPoly(a, {{{0, 1, 2}, 1.0}});
  const Poly quintic = MapPoly(a, {{{0, 1, 2, 3, 4}, 1.0}, {{0}, 1.0}});
  const Poly quadratic = MapPoly(a, {{{0, 1}, 1.0}, {{2}, -1.0}});
  // The parent directory is not expected to exist, so opening the dump file fails. That gives the
  // last three cases an error that arises after the body is built and before anything is sent.
  const std::filesystem::path dump = std::filesystem::temp_directory_path() / "tolvane-sqbm-test-missing" / "r.h5";
  // Nothing listens there: a request would fail with a transport error, not with these texts.
  ToshibaSQBM2Client client;
  SetValidatedProperty(client.url, std::string("http://127.0.0.1:9"));
  struct Case {
    const char* name;
    Solver solver;
    const Poly* objective;
    bool skip_checks;
    const char* message;
  };
  // The same polynomial with and without skip_checks shows which stage refuses it: a cubic Qubo
  // objective fails on the solver's degrees first, and on the body writer once the checks are
  // skipped. For Qplib the writer's text appears either way. The last row skips the checks because
  // they would otherwise ask the service for its version.
  const Case cases[] = {
      {"trivial first, whatever the form", Solver::Pubo, &constant, false,
       "ToshibaSQBM2Client cannot treat a model with no variables"},
      {"the QPLIB writer before the version request", Solver::Qplib, &cubic, false,
       "The degree of the polynomial should be less than 3"},
      {"the QPLIB writer with the checks skipped", Solver::Qplib, &cubic, true,
       "The degree of the polynomial should be less than 3"},
      {"the degrees of the Qubo form", Solver::Qubo, &cubic, false,
       "the objective polynomial does not fit the degrees that the Qubo solver accepts"},
      {"the degrees of the Pubo form", Solver::Pubo, &quintic, false,
       "the objective polynomial does not fit the degrees that the Pubo solver accepts"},
      {"the Qubo body refuses what the checks let through", Solver::Qubo, &cubic, true,
       "the degree of the objective polynomial is too high to send as a Qubo body"},
      {"the Pubo body refuses what the checks let through", Solver::Pubo, &quintic, true,
       "the degree of the objective polynomial is too high to send as a Pubo body"},
      {"a request dump that cannot be written stops the solve", Solver::Qubo, &quadratic, false,
       "ios_base::failbit set"},
      {"the same for a Pubo body", Solver::Pubo, &cubic, false, "ios_base::failbit set"},
      {"the same for a QPLIB body", Solver::Qplib, &quadratic, true, "ios_base::failbit set"},
  };
  // Set for all cases, including those that expect another text: a refusal by the checks or the
  // body writer must come before the attempt to write the dump.
  SetValidatedProperty(client.write_request_data, std::optional<std::filesystem::path>(dump));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetValidatedProperty(client.solver, c.solver);
    // The dry run and the real solve have to fail with the same text, so both go through the same
    // steps up to the request.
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

TEST(SqbmRequestTest, QplibBodyIsTheTextSaveQplibWrites) {
  // The process id keeps test runs that share the temporary directory from overwriting each
  // other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tolvane-sqbm-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto a = MakeAllocator(3);
  const Poly objective = MapPoly(a, {{{0, 1}, 2.0}, {{2}, -1.0}, {{}, 0.5}});
  ConstraintList constraints;
  constraints.push_back(std::make_shared<Constraint>(LessEqual(MapPoly(a, {{{0}, 3.0}, {{1}, 2.0}, {{2}, 1.0}}), 4.0, "", PenaltyFormulation::Default)));
  ToshibaSQBM2Client client;
  SetValidatedProperty(client.solver, Solver::Qplib);
  // The request dump is how the test gets hold of the body that the client would send.
  SetValidatedProperty(client.write_request_data, std::optional<std::filesystem::path>(dir / "body.qplib"));
  client.DryRunSolve(objective, constraints, true);  // the checks would ask the service's version
  loader::qplib::SaveQplib(Model(std::make_shared<Poly>(objective), constraints), dir / "saved.qplib");
  // Opened in binary mode so that the comparison is byte for byte, with no newline translation.
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string body = read(dir / "body.qplib");
  EXPECT_EQ(body, read(dir / "saved.qplib"));
  // A file that cannot be read yields an empty string, so two missing files would compare equal
  // above. Finding the count of one constraint proves that there is real content and that the
  // constraint reached the body.
  EXPECT_NE(body.find("# number of constraints\n1\n"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(SqbmBodyTest, ImagesOfEveryForm) {
  const auto a = MakeAllocator(3);
  const Poly p = MapPoly(a, {{{0, 2}, 1.5}, {{1}, -1.0}, {{}, 2.0}});
  // Both layouts of the Qubo body, dense and not, must give a complete file image for the same
  // polynomial.
  for (const bool dense : {false, true}) {
    const Hdf5FileImage image = WriteSqbmQuboImage(p, 3, dense);
    // Guards the next line, which looks at the first eight bytes.
    ASSERT_GT(image.size, 8u);
    EXPECT_EQ(image.View().substr(0, 8), "\x89HDF\r\n\x1a\n");  // the HDF5 signature
  }
  const Hdf5FileImage pubo = WriteSqbmPuboImage(MapPoly(a, {{{0, 1, 2}, 1.5}, {{1}, -1.0}}), 3);
  EXPECT_EQ(pubo.View().substr(0, 8), "\x89HDF\r\n\x1a\n");
  // Empty datasets (a constant only) are written too.
  EXPECT_GT(WriteSqbmQuboImage(MapPoly(a, {{{}, 2.0}}), 0, false).size, 0u);
  EXPECT_GT(WriteSqbmQuboImage(Poly(), 0, true).size, 0u);
  EXPECT_GT(WriteSqbmPuboImage(Poly(), 0).size, 0u);
  // An unused place holds the number of variables, so it must be a 32-bit index.
  try {
    // 1 << 32 is 4294967296, one more than the largest 32-bit index. The polynomial itself is
    // tiny, so the refusal can only come from the number of variables passed in.
    WriteSqbmPuboImage(p, std::uint64_t{1} << 32);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "a Pubo body holds at most 4294967295 variables: an unused place of a term is the number of "
                 "variables, a 32-bit index");
  }
  // Different allocators in objective and constraint.
  const auto b = MakeAllocator(3);
  ConstraintList constraints;
  constraints.push_back(std::make_shared<Constraint>(EqualTo(Var(b, 0), 1.0, "")));
  // Both allocators have three variables, so index 0 is valid in each and a check of ranges would
  // notice nothing. The bodies must compare the allocators themselves, or the constraint would
  // silently apply to a variable of the objective.
  EXPECT_THROW(BuildSqbmQuboBody(p, constraints, ObjectiveFormat::Auto), std::invalid_argument);
  EXPECT_THROW(BuildSqbmPuboBody(p, constraints), std::invalid_argument);
}

}  // namespace
}  // namespace tessra
