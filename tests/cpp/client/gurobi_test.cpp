// The Gurobi client against the fake library: loading, checked calls, parameters, model
// building, runs, result collection, decoding and the run loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <thread>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "array_test_support.hpp"
#include "gurobi_test_support.hpp"
#include "model_test_support.hpp"
#include "tessra/client/gurobi/client.hpp"
#include "tessra/client/gurobi/solve.hpp"
#include "tessra/constraint/conditional.hpp"
#include "tessra/constraint/factories.hpp"
#include "tessra/solve/driver.hpp"
#include "tessra/solve/parallel.hpp"

namespace tessra::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Op = Conditional::Operator;
constexpr double kInf = std::numeric_limits<double>::infinity();

std::shared_ptr<Constraint> Condition(const Poly& lhs, Op op, double leftmost, double right) {
  return std::make_shared<Constraint>(Conditional(lhs, op, leftmost, right), nullptr, "", PenaltyFormulation::Default);
}

GurobiClient ClientAt(const std::string& path) {
  GurobiClient c;
  c.SetLibraryPath(path);
  return c;
}

struct GurobiTest : ::testing::Test {
  CaptureMessages quiet;  // constraint warnings of the small models
  FakeGurobi fake;
  GurobiClient client = ClientAt(FakeGurobiPath());
  Alloc a = std::make_shared<VariableAllocator>();

  void TearDown() override {
    EXPECT_TRUE(fake.WaitIdle()) << "a model or an environment was left alive";
    EXPECT_EQ(fake.NullErrorMessageCalls(), 0);
  }
  Poly Bin() { return NewVar(a, VariableType::Binary); }
  Poly Int(double lo, double hi) { return NewVar(a, VariableType::Integer, lo, hi); }
};

// ---- loading --------------------------------------------------------------------------------

TEST(GurobiLoadingTest, CandidatesFollowTheVersionTable) {
  const auto with_home = gurobi::GurobiCandidatePaths("/g/home\\");
  ASSERT_EQ(with_home.size(), 36u);
  EXPECT_EQ(with_home[0], "/g/home/lib/libgurobi120.so");
  EXPECT_EQ(with_home[1], "/g/home/lib/libgurobi110.so");
  EXPECT_EQ(with_home[8], "/g/home/lib/libgurobi75.so");
  EXPECT_EQ(with_home[9], "/opt/gurobi1203/linux64/lib/libgurobi120.so");
  EXPECT_EQ(with_home[12], "/opt/gurobi1103/linux64/lib/libgurobi110.so");
  EXPECT_EQ(with_home[35], "/opt/gurobi750/linux64/lib/libgurobi75.so");
  for (const char* home : {"", "/", "\\"}) EXPECT_EQ(gurobi::GurobiCandidatePaths(home).size(), 27u) << home;
}

TEST(GurobiLoadingTest, UserPathLosesOneTrailingSeparator) {
  FakeGurobi fake;
  ScopedEnv home("GUROBI_HOME", std::nullopt);
  struct Case {
    std::string path;
    bool loads;
    std::string tried;  // the path the warning names when it does not load
  } cases[] = {{FakeGurobiPath(), true, ""},
               {FakeGurobiPath() + "/", true, ""},
               {FakeGurobiPath() + "\\", true, ""},
               {FakeGurobiPath() + "//", false, FakeGurobiPath() + "/"},
               // Nothing is left: the loader would hand out the program itself for the empty name.
               {"/", false, ""}};
  for (const Case& c : cases) {
    CaptureLog log;
    GurobiClient client = ClientAt(c.path);
    if (c.loads) {
      EXPECT_EQ(client.Version(), "12.0.3") << c.path;
      EXPECT_THAT(log.At(LogLevel::Debug), ElementsAre("Gurobi library loaded: " + FakeGurobiPath()));
    } else {
      EXPECT_EQ(MessageOf([&] { client.Version(); }), "library is not loaded") << c.path;
      const auto warnings = log.At(LogLevel::Warning);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], "could not find the Gurobi library in the specified path: " + c.tried +
                                 ". Trying to find the library in default paths");
      const auto debug = log.At(LogLevel::Debug);
      ASSERT_EQ(debug.size(), 29u) << "the user path, 27 candidates, then not found";
      EXPECT_EQ(debug[0], "failed to load library: " + c.tried);
    }
  }
}

TEST(GurobiLoadingTest, DefaultSearchTriesEachCandidateOnce) {
  FakeGurobi fake;
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "lib");
  struct Case {
    std::optional<std::string> home;
    std::size_t failures;
  } cases[] = {{std::nullopt, 27}, {dir.path().string(), 36}, {"", 27}};
  for (const Case& c : cases) {
    ScopedEnv home("GUROBI_HOME", c.home);
    CaptureLog log;
    GurobiClient client;
    EXPECT_EQ(MessageOf([&] { client.DryRunSolve(Poly(), {}, false); }), "could not find the Gurobi library");
    const auto debug = log.At(LogLevel::Debug);
    ASSERT_EQ(debug.size(), c.failures + 1);
    EXPECT_EQ(debug.back(), "Gurobi library not found");
    EXPECT_THAT(debug.front(), HasSubstr("failed to load library: "));
    // The outcome stays with the client: no second search.
    EXPECT_EQ(MessageOf([&] { client.DryRunSolve(Poly(), {}, false); }), "could not find the Gurobi library");
    EXPECT_EQ(log.At(LogLevel::Debug).size(), c.failures + 1);
  }
}

TEST(GurobiLoadingTest, HomeAndFallbackFindTheLibrary) {
  FakeGurobi fake;
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "lib");
  std::filesystem::create_symlink(FakeGurobiPath(), dir.path() / "lib" / "libgurobi110.so");
  ScopedEnv home("GUROBI_HOME", dir.path().string() + "/");
  CaptureLog log;
  GurobiClient client = ClientAt("/nowhere/libgurobi.so");
  EXPECT_EQ(client.Version(), "12.0.3");
  EXPECT_EQ(log.At(LogLevel::Warning).size(), 1u);
  EXPECT_THAT(log.At(LogLevel::Debug),
              ElementsAre("failed to load library: /nowhere/libgurobi.so",
                          "failed to load library: " + (dir.path() / "lib/libgurobi120.so").string(),
                          "Gurobi library loaded: " + (dir.path() / "lib/libgurobi110.so").string()));
}

TEST(GurobiLoadingTest, WritingTheLibraryPathSearchesAgain) {
  FakeGurobi fake;
  CaptureLog log;
  GurobiClient client = ClientAt(FakeGurobiPath());
  client.Version();
  const auto first = client.library_cache;
  client.Version();
  EXPECT_EQ(client.library_cache, first);
  EXPECT_EQ(log.At(LogLevel::Debug).size(), 1u);
  client.SetLibraryPath(FakeGurobiPath());  // the same text
  EXPECT_EQ(client.library_cache, nullptr);
  fake.Set("version", "9.5.0");
  EXPECT_EQ(client.Version(), "9.5.0");
  EXPECT_EQ(log.At(LogLevel::Debug).size(), 2u);
  EXPECT_EQ(MessageOf([&] { client.SetLibraryPath(""); }), "library_path must not be empty");
  EXPECT_NE(client.library_cache, nullptr) << "a refused path keeps the library";
}

TEST(GurobiLoadingTest, EntryPointsResolveOnFirstUse) {
  FakeGurobi fake(MinimalGurobiPath());
  GurobiClient client = ClientAt(MinimalGurobiPath());
  auto a = MakeAllocator(2);
  const Poly x = Var(a, 0), y = Var(a, 1);
  client.DryRunSolve(x + 2.0 * y + 1.0, {}, false);  // linear: GRBaddqpterms is never needed
  EXPECT_EQ(MessageOf([&] { client.DryRunSolve(x * y, {}, false); }),
            "could not find dynamic loading function GRBaddqpterms in " + MinimalGurobiPath());
  EXPECT_EQ(client.library_cache->Find<gurobi::Entry::GRBterminate>(), nullptr);
  EXPECT_TRUE(fake.WaitIdle());
}

// ---- checked calls and environments --------------------------------------------------------

TEST_F(GurobiTest, FailedCallsQuoteTheCallTheCodeAndTheModelsMessage) {
  const Poly x = Bin(), y = Bin();
  fake.Set("fail:GRBaddconstr", "10003");
  try {
    client.DryRunSolve(Poly(), {Condition(x + y, Op::LE, 0, 1)}, false);
    FAIL() << "(no exception)";
  } catch (const gurobi::GurobiError& e) {
    EXPECT_EQ(e.code(), 10003);
    EXPECT_STREQ(e.what(),
                 "failed to call Gurobi C API GRBaddconstr(model_.get(), static_cast<int>(cind.size()), cind.data(), "
                 "cval.data(), static_cast<char>(sense), rhs, constrname.data()):10003: fake GRBaddconstr error 10003");
  }
}

TEST_F(GurobiTest, EnvironmentStartFailures) {
  struct Case {
    bool keep_env;
    std::string message;
  } cases[] = {{false, "could not start a Gurobi environment (error code 10009)"},
               {true, "fake licence refused with 10009"}};
  for (const Case& c : cases) {
    fake.Set("loadenv_fail", "10009");
    fake.Set("loadenv_keep_env", c.keep_env ? "1" : "0");
    EXPECT_EQ(MessageOf([&] { client.DryRunSolve(Poly(), {}, false); }), c.message);
    EXPECT_EQ(fake.LiveEnvs(), 0) << "an environment handed out with a failure is freed";
  }
}

TEST_F(GurobiTest, AModelWithoutItsOwnEnvironmentIsFreedAtOnce) {
  fake.Set("fail:GRBgetenv", "1");
  EXPECT_EQ(MessageOf([&] { client.DryRunSolve(Poly(), {}, false); }),
            "failed to call Gurobi C API GRBgetenv(model): null pointer is returned");
  EXPECT_EQ(fake.Count("GRBfreemodel"), 1);
}

TEST_F(GurobiTest, AFailingModelReleaseIsLoggedNotThrown) {
  fake.Set("fail:GRBfreemodel", "10003");
  CaptureLog log;
  client.DryRunSolve(Poly(), {}, false);
  EXPECT_THAT(log.At(LogLevel::Error),
              ElementsAre("failed to call Gurobi C API GRBfreemodel(model):10003: fake GRBfreemodel error 10003"));
  fake.Reset();  // frees the model the fake kept
}

// ---- parameters -----------------------------------------------------------------------------

std::string LibraryNameByRule(std::string_view python) {
  static const std::set<std::string_view> capitals{"bqp", "cg",  "cs",    "csapi", "cstls", "gub", "id",
                                                   "iis", "json", "lp",   "mip",   "miqcp", "mir", "nlp",
                                                   "obbt", "psd", "qcp", "rins",  "rlt"};
  std::string out;
  std::size_t start = 0;
  while (start <= python.size()) {
    const std::size_t end = std::min(python.find('_', start), python.size());
    std::string word(python.substr(start, end - start));
    if (capitals.count(word))
      for (char& ch : word) ch = static_cast<char>(std::toupper(ch));
    else if (!word.empty())
      word[0] = static_cast<char>(std::toupper(word[0]));
    out += word;
    start = end + 1;
  }
  return out;
}

TEST(GurobiCatalogueTest, LibraryNamesFollowTheRule) {
  std::vector<std::string> names;
  std::map<std::string, int> kinds;
#define CHECK_ENTRY(name, lib, kind)                   \
  EXPECT_EQ(LibraryNameByRule(#name), lib) << #name; \
  names.push_back(#name);                            \
  ++kinds[#kind];
  TESSRA_GUROBI_PARAMETERS(CHECK_ENTRY)
#undef CHECK_ENTRY
  ASSERT_EQ(names.size(), 176u);
  EXPECT_EQ(names.front(), "log_to_console");
  EXPECT_TRUE(std::is_sorted(names.begin() + 1, names.end()));
  EXPECT_EQ(kinds, (std::map<std::string, int>{
                       {"Bool", 1}, {"Double", 37}, {"Int", 115}, {"Path", 3}, {"Seconds", 2}, {"String", 18}}));
}

TEST(GurobiCatalogueTest, SeedsAreDrawnByRejection) {
  struct Case {
    std::vector<std::uint32_t> draws;
    std::int32_t seed;
  } cases[] = {{{1}, 0}, {{0, 1}, 0}, {{0xFFFFFFFFu}, 2'000'000'000}, {{0x80000000u}, 1'000'000'000}};
  for (const Case& c : cases) {
    std::size_t next = 0;
    auto source = [&] { return c.draws.at(next++); };
    EXPECT_EQ(DrawGurobiSeed(source), c.seed);
    EXPECT_EQ(next, c.draws.size());
  }
}

TEST_F(GurobiTest, UnsetParametersSendOnlyLogToConsoleAndAFreshSeed) {
  client.DryRunSolve(Poly(), {}, false);
  client.DryRunSolve(Poly(), {}, false);
  const auto lines = fake.Lines("GRBset");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "GRBsetintparam LogToConsole 0");
  EXPECT_EQ(lines[2], "GRBsetintparam LogToConsole 0");
  const long seed1 = std::stol(lines[1].substr(lines[1].rfind(' ')));
  const long seed2 = std::stol(lines[3].substr(lines[3].rfind(' ')));
  EXPECT_EQ(lines[1].rfind("GRBsetintparam Seed ", 0), 0u);
  EXPECT_GE(seed1, 0);
  EXPECT_LE(seed1, 2'000'000'000);
  EXPECT_NE(seed1, seed2);
}

TEST_F(GurobiTest, EverySetParameterGoesThroughItsSetterInCatalogueOrder) {
  auto& v = client.parameters.values;
  std::vector<std::string> want{"GRBsetintparam LogToConsole 1"};
  int i = 0;
  const auto set = [&](auto& slot, const char* lib) {
    using T = typename std::decay_t<decltype(slot)>::value_type;
    ++i;
    if constexpr (std::is_same_v<T, bool>) {
      slot = true;  // LogToConsole, already expected
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      slot = i;
      want.push_back(Format("GRBsetintparam {} {}", lib, i));
    } else if constexpr (std::is_same_v<T, double>) {
      slot = i + 0.5;
      want.push_back(Format("GRBsetdblparam {} {}", lib, FakeDouble(i + 0.5)));
    } else if constexpr (std::is_same_v<T, std::string>) {
      slot = i % 2 ? "" : Format("text{}", i);  // the empty text is sent too
      want.push_back(Format("GRBsetstrparam {} {}", lib, *slot));
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
      slot = std::filesystem::path("dir") / Format("f{}.log", i);
      want.push_back(Format("GRBsetstrparam {} dir/f{}.log", lib, i));
    } else {
      slot = std::chrono::duration<double>(90.0);
      want.push_back(Format("GRBsetdblparam {} 90", lib));
    }
  };
#define SET_ENTRY(name, lib, kind) set(v.name, lib);
  TESSRA_GUROBI_PARAMETERS(SET_ENTRY)
#undef SET_ENTRY
  client.DryRunSolve(Poly(), {}, false);
  const auto got = fake.Lines("GRBset");
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], want[k]);
}

TEST_F(GurobiTest, ParameterEdgeValues) {
  struct Case {
    const char* name;
    std::function<void(GurobiClientParameters::Values&)> set;
    std::vector<std::string> lines;
  } cases[] = {
      {"log_to_console false", [](auto& v) { v.log_to_console = false; }, {"GRBsetintparam LogToConsole 0"}},
      {"seed 0 draws nothing", [](auto& v) { v.seed = 0; }, {"GRBsetintparam LogToConsole 0", "GRBsetintparam Seed 0"}},
      {"time limit in seconds",
       [](auto& v) {
         v.seed = 7;
         v.time_limit = std::chrono::duration<double>(1.5);
       },
       {"GRBsetintparam LogToConsole 0", "GRBsetintparam Seed 7", "GRBsetdblparam TimeLimit 1.5"}},
      {"mip_gap and cstls_insecure names",
       [](auto& v) {
         v.seed = 1;
         v.mip_gap = 0.25;
         v.cstls_insecure = 1;
         v.feas_relax_big_m = 2.0;
       },
       {"GRBsetintparam LogToConsole 0", "GRBsetintparam CSTLSInsecure 1", "GRBsetdblparam FeasRelaxBigM 2",
        "GRBsetdblparam MIPGap 0.25", "GRBsetintparam Seed 1"}},
  };
  for (const Case& c : cases) {
    fake.Reset();
    GurobiClient k = ClientAt(FakeGurobiPath());
    c.set(k.parameters.values);
    k.DryRunSolve(Poly(), {}, false);
    auto lines = fake.Lines("GRBset");
    if (c.lines.size() == 1) lines.resize(1);  // the seed is random
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST_F(GurobiTest, ARefusedParameterEndsTheBuild) {
  client.parameters.values.threads = 4;
  client.parameters.values.time_limit = std::chrono::duration<double>(5.0);
  fake.Set("fail:GRBsetintparam:Threads", "10007");
  EXPECT_EQ(MessageOf([&] { client.DryRunSolve(Poly(), {}, false); }),
            "failed to call Gurobi C API GRBsetintparam(env_, name.c_str(), value):10007: fake GRBsetintparam error "
            "10007 on Threads");
  EXPECT_TRUE(fake.Lines("GRBsetdblparam TimeLimit").empty());
  EXPECT_TRUE(fake.Lines("GRBaddvars").empty());
}

// ---- model building -------------------------------------------------------------------------

TEST_F(GurobiTest, ConstraintTable) {
  const Poly x = Bin(), y = Bin(), n = Int(0, 3);
  struct Case {
    const char* name;
    std::shared_ptr<Constraint> constraint;
    const char* version;
    std::vector<std::string> lines;
  } cases[] = {
      {"<=", Condition(x + 2.0 * y, Op::LE, 0, 3), "12.0.3", {"GRBaddconstr ind=0,1 val=1,2 sense=< rhs=3 name="}},
      {"== with a constant", Condition(x + 2.0 * y + 1.0, Op::EQ, 0, 5), "12.0.3",
       {"GRBaddconstr ind=0,1 val=1,2 sense== rhs=4 name="}},
      {">=", Condition(x - y, Op::GE, 0, -1), "12.0.3", {"GRBaddconstr ind=0,1 val=1,-1 sense=> rhs=-1 name="}},
      {"<", Condition(x + y, Op::LT, 0, 3), "12.0.3",
       {"GRBaddconstr ind=0,1 val=1,1 sense=< rhs=" + FakeDouble(3 - 1e-10) + " name="}},
      {">", Condition(x + y, Op::GT, 0, 3), "12.0.3",
       {"GRBaddconstr ind=0,1 val=1,1 sense=> rhs=" + FakeDouble(3 + 1e-10) + " name="}},
      {"between", Condition(x + y + 2.0, Op::BW, 1, 4), "12.0.3",
       {"GRBaddconstr ind=0,1 val=1,1 sense=< rhs=2 name=", "GRBaddconstr ind=0,1 val=1,1 sense=> rhs=-1 name="}},
      {"quadratic == before 9.5", Condition(x * y, Op::EQ, 0, 1), "9.1.2",
       {"GRBaddqconstr ind=- val=- qrow=0 qcol=1 qval=1 sense=< rhs=1 name=",
        "GRBaddqconstr ind=- val=- qrow=0 qcol=1 qval=1 sense=> rhs=1 name="}},
      {"quadratic == from 9.5", Condition(x * y + x, Op::EQ, 0, 1), "9.5.0",
       {"GRBaddqconstr ind=0 val=1 qrow=0 qcol=1 qval=1 sense== rhs=1 name="}},
      {"quadratic == in 10", Condition(x * y, Op::EQ, 0, 1), "10.0.0",
       {"GRBaddqconstr ind=- val=- qrow=0 qcol=1 qval=1 sense== rhs=1 name="}},
      {"quadratic <= stays one", Condition(n * n, Op::LE, 0, 1), "8.1.0",
       {"GRBaddqconstr ind=- val=- qrow=2 qcol=2 qval=1 sense=< rhs=1 name="}},
  };
  for (const Case& c : cases) {
    fake.Reset();
    fake.Set("version", c.version);
    client.DryRunSolve(Poly(), {c.constraint}, false);
    auto got = fake.Lines("GRBaddconstr");
    for (auto& line : fake.Lines("GRBaddqconstr")) got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.name;
    EXPECT_EQ(fake.Count("GRBversion"), 1) << "one version read per build";
  }
}

TEST_F(GurobiTest, VariablesCarryTheirTypesAndBounds) {
  const Poly b = Bin();
  const Poly s = NewVar(a, VariableType::Ising);
  const Poly i = NewVar(a, VariableType::Integer);
  const Poly j = Int(0, 3);
  const Poly r = NewVar(a, VariableType::Real, -1.5, std::nullopt);
  Model m(std::make_shared<Poly>(b + i + j + r), std::make_shared<Constraint>(EqualTo(s, 0.0, "")));
  client.DryRunSolve(*m.objective, m.constraints, true);
  EXPECT_THAT(fake.Lines("GRBaddvars"), ElementsAre("GRBaddvars 5 0 vtype=BBIIC lb=-inf,-inf,-inf,0,-1.5 "
                                                    "ub=inf,inf,inf,3,inf"));
}

TEST_F(GurobiTest, VariableCounts) {
  auto ten = MakeAllocator(10);
  const Poly objective = Var(ten, 0) + Var(ten, 3);
  struct Case {
    bool converted;
    const char* vars;
  } cases[] = {{false, "GRBaddvars 4 0"}, {true, "GRBaddvars 10 0"}};
  for (const Case& c : cases) {
    fake.Reset();
    client.DryRunSolve(objective, {}, c.converted);
    ASSERT_EQ(fake.Lines("GRBaddvars").size(), 1u);
    EXPECT_EQ(fake.Lines("GRBaddvars")[0].substr(0, std::string(c.vars).size()), c.vars);
  }
}

TEST_F(GurobiTest, UnconvertedCountsCoverPenaltyVariables) {
  // A constraint that goes in as its penalty, whose (given) penalty holds a variable beyond
  // the objective and every sent left-hand side.
  const Poly x = Bin();
  const Poly s = NewVar(a, VariableType::Ising);
  const Poly z = Bin();
  auto c = std::make_shared<Constraint>(Conditional(s, Op::LE, 0, 0), z, "");
  client.DryRunSolve(x, {c}, false);
  EXPECT_EQ(fake.Lines("GRBaddvars")[0].substr(0, 14), "GRBaddvars 3 0");
  EXPECT_THAT(fake.Lines("GRBsetdblattrelement"), ElementsAre("GRBsetdblattrelement Obj 0 1",
                                                              "GRBsetdblattrelement Obj 2 1"));
  EXPECT_TRUE(fake.Lines("GRBaddconstr").empty());
}

TEST_F(GurobiTest, ObjectiveTerms) {
  const Poly x = Bin(), y = Bin(), n = Int(0, 3);
  struct Case {
    const char* name;
    Poly objective;
    std::vector<std::string> lines;
  } cases[] = {
      {"constant only", Poly(a, 5.0), {"GRBsetdblattr ObjCon 5"}},
      {"zero", Poly(), {}},
      {"mixed", 2.0 * x * y + n * n - 3.0 * y + 1.0,
       {"GRBsetdblattrelement Obj 1 -3", "GRBsetdblattr ObjCon 1", "GRBaddqpterms 2 qrow=0,2 qcol=1,2 qval=2,1"}},
  };
  for (const Case& c : cases) {
    fake.Reset();
    client.DryRunSolve(c.objective, {}, false);
    std::vector<std::string> got;
    for (const std::string& line : fake.Log())
      if (line.rfind("GRBsetdblattr", 0) == 0 || line.rfind("GRBaddqpterms", 0) == 0) got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.name;
  }
  fake.Reset();
  client.DryRunSolve(Poly(a, 5.0), {}, false);
  EXPECT_TRUE(fake.Lines("GRBaddvars").empty()) << "a constant objective has no variables";
}

TEST_F(GurobiTest, CompressedObjectivesSendTheSameTerms) {
  const TermList terms{{{0, 1}, 2.0}, {{1, 1}, -1.0}, {{0}, 4.0}, {{2}, 0.5}, {{}, 3.0}};
  auto three = MakeAllocator(3);
  std::vector<std::vector<std::string>> seen;
  for (const Poly& p : {MapPoly(three, terms), CompressedPoly(three, terms)}) {
    fake.Reset();
    client.DryRunSolve(p, {}, false);
    auto lines = fake.Lines("GRBsetdblattrelement");
    for (auto& l : fake.Lines("GRBsetdblattr ")) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    lines.push_back(fake.Lines("GRBaddqpterms").at(0));
    seen.push_back(lines);
  }
  EXPECT_EQ(seen[0].size(), 4u);
  EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(GurobiTest, DegreeErrorsComeBeforeAnyEnvironment) {
  const Poly x = Bin(), y = Bin(), z = Bin();
  const Poly s = NewVar(a, VariableType::Ising);
  struct Case {
    const char* name;
    Poly objective;
    std::vector<std::shared_ptr<Constraint>> constraints;
    std::string message;
  } cases[] = {
      {"cubic objective", x * y * z, {}, "the degree of the objective polynomial is too high to solve"},
      {"Ising objective", s, {}, "the degree of the objective polynomial is too high to solve"},
      {"cubic penalty", x, {Condition(x * y * z, Op::EQ, 0, 1)}, "the degree of the penalty polynomial is too high to solve"},
      {"two allocators", Var(MakeAllocator(1), 0), {Condition(x, Op::LE, 0, 1)}, kAllocatorMismatchMessage},
  };
  for (const Case& c : cases) {
    fake.Reset();
    EXPECT_EQ(MessageOf([&] { client.DryRunSolve(c.objective, c.constraints, false); }), c.message) << c.name;
    EXPECT_EQ(fake.Count("GRBloadenv"), 0) << c.name;
  }
  // Converted models are not checked: the library meets the term itself.
  EXPECT_EQ(MessageOf([&] { client.DryRunSolve(x * y * z, {}, true); }), "Poly must be quadratic");
}

TEST_F(GurobiTest, DryRunWritesTheModelFileOnlyWhenAsked) {
  TempDir dir;
  const std::string path = (dir.path() / "model.lp").string();
  for (const std::optional<std::string>& target : {std::optional<std::string>(), std::optional<std::string>("")}) {
    fake.Reset();
    client.SetWriteRequestData(target);
    client.DryRunSolve(Bin(), {}, false);
    EXPECT_EQ(fake.Count("GRBwrite"), 0);
    EXPECT_EQ(fake.Count("GRBoptimize"), 0);
  }
  client.SetWriteRequestData(path);
  client.dry_run_impl(Bin());
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "fake model");
}

// ---- the client record ----------------------------------------------------------------------

TEST(GurobiRecordTest, DumpPathExtensions) {
  struct Case {
    std::string path;
    std::string extension;
  } cases[] = {{"model.lp", ".lp"},       {"a/model.mps.bz2", ".mps"}, {"m.dlp", ".dlp"},   {"model.LP", ".LP"},
               {"model.gz", ""},          {"model.lp.gz.gz", ".gz"},   {".mps", ""},       {"model", ""},
               {"sol.json.bz2", ".json"}, {"model.lp.gz.zip", ".gz"},  {"dir.d/model", ""}, {"model.", "."}};
  for (const Case& c : cases) EXPECT_EQ(EffectiveExtension(c.path), c.extension) << c.path;
}

TEST(GurobiRecordTest, DumpPathsAreCheckedBeforeTheyChange) {
  GurobiClient c;
  c.SetWriteRequestData("model.mps.gz");
  EXPECT_EQ(MessageOf([&] { c.SetWriteRequestData("model.gz"); }),
            "invalid file extension  for saving the model. Valid extensions are .mps, .rew, .lp, or .rlp for writing the "
            "model itself, .dua or .dlp for writing the dualized model (only pure LP).");
  EXPECT_EQ(c.write_request_data_value, "model.mps.gz");
  EXPECT_EQ(MessageOf([&] { c.SetWriteResponseData("sol.txt"); }),
            "invalid file extension .txt for saving the solution. Valid extensions are .sol or .json.");
  c.SetWriteResponseData("sol.sol.zip");
  c.SetWriteResponseData("");
  EXPECT_EQ(c.write_response_data_value, "");
  c.SetWriteResponseData(std::nullopt);
  EXPECT_FALSE(c.write_response_data_value);
}

TEST(GurobiRecordTest, PathsHoldingANulAreRefused) {
  // The library would read each path only up to the NUL: another file than the one named.
  using Setter = void (GurobiClient::*)(std::optional<std::string>);
  struct Case {
    Setter set;
    std::optional<std::string> GurobiClient::*value;
    std::string previous;
    std::string path;
    const char* message;
  } cases[] = {
      {&GurobiClient::SetLibraryPath, &GurobiClient::library_path_value, "lib.so", std::string("lib.so\0x", 8),
       "library_path must not contain a null character"},
      {&GurobiClient::SetWriteRequestData, &GurobiClient::write_request_data_value, "m.lp",
       std::string("m.sol\0.lp", 9), "write_request_data must not contain a null character"},
      {&GurobiClient::SetWriteResponseData, &GurobiClient::write_response_data_value, "m.sol",
       std::string("m.lp\0.sol", 9), "write_response_data must not contain a null character"},
  };
  for (const Case& c : cases) {
    GurobiClient client;
    (client.*c.set)(c.previous);
    EXPECT_EQ(MessageOf([&] { (client.*c.set)(c.path); }), c.message);
    EXPECT_EQ(client.*c.value, c.previous) << "a refused path changes nothing";
  }
}

TEST(GurobiRecordTest, CopiesStartWithoutALibrary) {
  FakeGurobi fake;
  GurobiClient c = ClientAt(FakeGurobiPath());
  c.parameters.values.threads = 3;
  c.SetWriteRequestData("m.lp");
  c.Version();
  GurobiClient copy(c);
  EXPECT_EQ(copy.library_cache, nullptr);
  EXPECT_EQ(copy.library_path_value, c.library_path_value);
  EXPECT_EQ(copy.write_request_data_value, "m.lp");
  EXPECT_EQ(copy.parameters.values.threads, 3);
  copy.parameters.values.threads = 5;
  EXPECT_EQ(c.parameters.values.threads, 3);
  GurobiClient moved(std::move(c));
  EXPECT_EQ(moved.write_request_data_value, "m.lp");
  EXPECT_NE(c.library_cache, nullptr) << "the source keeps its library";
}

TEST(GurobiRecordTest, TextForms) {
  GurobiClient c;
  EXPECT_EQ(Format("{}", c), R"({"parameters":{}})");
  EXPECT_EQ(Format("{}", c.parameters), "{}");
  SetValidatedProperty(c.parameters.threads, std::optional<std::int32_t>(3));
  SetValidatedProperty(c.parameters.agg_fill, std::optional<std::int32_t>(1));
  SetValidatedProperty(c.parameters.log_to_console, std::optional<bool>(false));
  SetValidatedProperty(c.parameters.time_limit, std::optional<std::chrono::duration<double>>(60.0));
  SetValidatedProperty(c.parameters.mip_gap, std::optional<double>(1.0));
  SetValidatedProperty(c.parameters.log_file, std::optional<std::filesystem::path>("logs/run.log"));
  SetValidatedProperty(c.parameters.server_password, std::optional<std::string>("secret"));
  SetValidatedProperty(c.parameters.worker_password, std::optional<std::string>(""));
  SetValidatedProperty(c.write_response_data, std::optional<std::string>("s.sol"));
  const std::string params =
      R"({"log_to_console":false,"agg_fill":1,"log_file":"logs/run.log","mip_gap":1.0,"server_password":"***",)"
      R"("threads":3,"time_limit":60.0,"worker_password":""})";
  EXPECT_EQ(Format("{}", c.parameters), params);
  EXPECT_EQ(Format("{}", c), R"({"write_response_data":"s.sol","parameters":)" + params + "}");
  EXPECT_EQ(c.parameters.values.server_password, "secret") << "only the text is masked";
  EXPECT_EQ(Format("{:p}", GurobiClient()), "{\n    \"parameters\": {}\n}");
  EXPECT_THROW(fmt::format(fmt::runtime("{:x}"), c), fmt::format_error);
  EXPECT_EQ(MessageOf([&] { SetValidatedProperty(c.write_request_data, std::optional<std::string>("m.txt")); }),
            "invalid file extension .txt for saving the model. Valid extensions are .mps, .rew, .lp, or .rlp for "
            "writing the model itself, .dua or .dlp for writing the dualized model (only pure LP).");
  GurobiClient copy(c);
  SetValidatedProperty(copy.parameters.threads, std::optional<std::int32_t>(8));
  EXPECT_EQ(GetValidatedProperty(c.parameters.threads), 3) << "a copy's properties are its own";
  SetValidatedProperty(copy.library_path, std::optional<std::string>("x.so"));
  EXPECT_FALSE(c.library_path_value);

  GurobiClientResult r;
  r.status = gurobi::OptimizationStatusCode::TimeLimit;
  r.runtime = 1.5;
  r.x = {1, 0};
  r.sol_count = 0;
  r.pool_obj_val.emplace();
  r.xn.emplace();
  r.var_names = {{"C0", "C1"}};
  r.time_stamps = {{1.0, 2.0}};
  EXPECT_EQ(Format("{}", r),
            R"({"status":"TimeLimit","runtime":1.5,"x":[1.0,0.0],"sol_count":0,"pool_obj_val":[],"xn":[],)"
            R"("var_names":["C0","C1"]})");
  r.obj_val = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT(MessageOf([&] { Format("{}", r); }), HasSubstr("write JSON error"));
}

// ---- runs -----------------------------------------------------------------------------------

TEST_F(GurobiTest, CallOrderOfSolveDryRunAndTune) {
  TempDir dir;
  client.SetWriteRequestData((dir.path() / "m.lp").string());
  client.SetWriteResponseData((dir.path() / "m.sol").string());
  client.parameters.values.seed = 1;
  const Poly x = Bin();
  const std::vector<std::string> build{"GRBloadenv",     "GRBnewmodel", "GRBsetintparam", "GRBsetintparam",
                                       "GRBaddvars",     "GRBsetdblattrelement"};
  const auto plus = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> release{"GRBfreemodel", "GRBfreeenv"};

  client.DryRunSolve(x, {}, false);
  EXPECT_EQ(fake.Calls(), plus(plus(build, {"GRBwrite"}), release));

  fake.Reset();
  client.tune_impl(x);
  EXPECT_EQ(fake.Calls(), plus(plus(build, {"GRBtunemodel", "GRBgetintattr"}), release));

  fake.Reset();
  fake.Set("tune_results", "2");
  client.tune_impl(x, {});
  EXPECT_THAT(fake.Lines("GRBgettuneresult"), ElementsAre("GRBgettuneresult 0"));

  fake.Reset();
  client.solve_impl(x);
  auto calls = fake.Calls();
  calls.erase(std::remove_if(calls.begin(), calls.end(),
                             [](const std::string& c) {
                               return c.rfind("GRBget", 0) == 0 || c == "GRBsetintparam" || c == "GRBcbget";
                             }),
              calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"GRBloadenv", "GRBnewmodel", "GRBaddvars", "GRBsetdblattrelement",
                                             "GRBwrite", "GRBsetcallbackfunc", "GRBoptimize", "GRBwrite",
                                             "GRBfreemodel", "GRBfreeenv"}));
  EXPECT_THAT(fake.Lines("GRBwrite"), ElementsAre("GRBwrite " + (dir.path() / "m.lp").string(),
                                                  "GRBwrite " + (dir.path() / "m.sol").string()));
}

TEST_F(GurobiTest, FileFailures) {
  TempDir dir;
  client.SetWriteRequestData((dir.path() / "m.lp").string());
  client.SetWriteResponseData((dir.path() / "m.sol").string());
  const Poly x = Bin();

  fake.Set("fail:GRBwrite:*.lp", "10013");
  EXPECT_THAT(MessageOf([&] { client.solve_impl(x); }), HasSubstr("GRBwrite(model_.get(), filename.string().c_str()):10013"));
  EXPECT_EQ(fake.Count("GRBoptimize"), 0) << "a failed model file ends the run before optimising";

  fake.Reset();
  fake.Set("fail:GRBoptimize", "10010");
  EXPECT_EQ(MessageOf([&] { client.solve_impl(x); }),
            "failed to call Gurobi C API GRBoptimize(model_.get()):10010: fake GRBoptimize error 10010");
  EXPECT_EQ(fake.Count("GRBwrite"), 1) << "no solution file after a failed optimisation";

  fake.Reset();
  fake.Set("fail:GRBwrite:*.sol", "10013");
  CaptureLog log;
  const GurobiClientResult r = client.solve_impl(x);
  EXPECT_EQ(r.status, gurobi::OptimizationStatusCode::Optimal);
  EXPECT_THAT(log.At(LogLevel::Warning),
              ElementsAre("failed to call Gurobi C API GRBwrite(model_.get(), filename.string().c_str()):10013: fake "
                          "GRBwrite error 10013 on " +
                          (dir.path() / "m.sol").string()));
}

TEST_F(GurobiTest, CallbackRecordsStrictImprovements) {
  fake.Set("report_incumbents", "0");
  fake.Set("callback_script", "2:10,0:1,3:12,6:0,4:9,5:9,7:8");
  const GurobiClientResult r = client.solve_impl(Bin());
  ASSERT_EQ(r.time_stamps.size(), 3u);
  EXPECT_EQ(r.time_stamps[0].objective, 10.0);
  EXPECT_EQ(r.time_stamps[1].objective, 9.0);
  EXPECT_EQ(r.time_stamps[2].objective, 8.0);
  EXPECT_LE(r.time_stamps[0].elapsed_ms, r.time_stamps[2].elapsed_ms);
  EXPECT_GE(r.elapsed_ms, r.time_stamps[2].elapsed_ms);
  EXPECT_THAT(fake.Lines("GRBcbget"), ElementsAre("GRBcbget 2 2001", "GRBcbget 3 3000", "GRBcbget 4 4003",
                                                  "GRBcbget 5 5003", "GRBcbget 7 7002"));
  fake.Reset();
  fake.Set("report_incumbents", "0");
  EXPECT_TRUE(client.solve_impl(Bin()).time_stamps.empty());
  fake.Set("fail:GRBcbget", "10011");
  fake.Set("callback_script", "3:1");
  EXPECT_THAT(MessageOf([&] { client.solve_impl(Bin()); }), HasSubstr("GRBoptimize(model_.get()):10011"));
}

// ---- interrupts -----------------------------------------------------------------------------

struct sigaction CurrentSigint() {
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  return now;
}

TEST(GurobiInterruptTest, TheKeyStopsALongOptimisationAndTheWorkerFreesTheModel) {
  struct Case {
    std::string path;
    long terminate_calls;  // the minimal library has no GRBterminate: its callback stops the run
  } cases[] = {{FakeGurobiPath(), 1}, {MinimalGurobiPath(), 0}};
  for (const Case& c : cases) {
    FakeGurobi fake(c.path);
    fake.Set("long_optimize", "1");
    fake.Set("sigint_after_polls", "5");
    TempDir dir;
    GurobiClient client = ClientAt(c.path);
    client.SetWriteResponseData((dir.path() / "m.sol").string());
    const auto before = CurrentSigint();
    auto a = MakeAllocator(1);
    EXPECT_THROW(client.solve_impl(Var(a, 0)), KeyboardInterrupt) << c.path;
    EXPECT_EQ(CurrentSigint().sa_handler, before.sa_handler) << "the previous handler is back";
    EXPECT_TRUE(fake.WaitIdle()) << "the worker frees the model and its environment once the library returns";
    EXPECT_EQ(fake.Count("GRBterminate"), c.terminate_calls) << c.path;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "m.sol"));
  }
}

TEST(GurobiInterruptTest, ATuningRunStopsOnlyThroughTerminate) {
  struct Case {
    std::string path;
    long terminate_calls;
  } cases[] = {{FakeGurobiPath(), 1}, {MinimalGurobiPath(), 0}};
  for (const Case& c : cases) {
    FakeGurobi fake(c.path);
    fake.Set("long_tune", "1");
    fake.Set("long_max_ms", "300");  // without GRBterminate the tuning runs on to its end
    fake.Set("sigint_after_polls", "5");
    GurobiClient client = ClientAt(c.path);
    auto a = MakeAllocator(1);
    EXPECT_THROW(client.tune_impl(Var(a, 0)), KeyboardInterrupt) << c.path;
    EXPECT_TRUE(fake.WaitIdle());
    EXPECT_EQ(fake.Count("GRBterminate"), c.terminate_calls) << c.path;
  }
}

TEST(GurobiInterruptTest, AWaitEndedByAnotherErrorStopsTheRunToo) {
  // A warning queued before the run turns into an error when the waiting caller delivers it
  // (as a Python filter "error" does): the wait ends, and the library must not run on unasked.
  struct Case {
    const char* name;
    bool tune;
  } cases[] = {{"optimisation", false}, {"tuning", true}};
  for (const Case& c : cases) {
    FakeGurobi fake;
    fake.Set(c.tune ? "long_tune" : "long_optimize", "1");
    fake.Set("long_max_ms", "20000");
    GurobiClient client = ClientAt(FakeGurobiPath());
    auto a = MakeAllocator(1);
    const WarnSink previous = WarningOutput;
    WarningOutput = [](WarnCategory, std::string) { return false; };  // not delivered: queued
    Warn("queued before the run");
    WarningOutput = [](WarnCategory, std::string) -> bool { throw std::runtime_error("the filter's error"); };
    EXPECT_EQ(MessageOf([&] {
                if (c.tune)
                  client.tune_impl(Var(a, 0));
                else
                  client.solve_impl(Var(a, 0));
              }),
              "the filter's error")
        << c.name;
    WarningOutput = [](WarnCategory, std::string) { return true; };
    FlushPendingMessages();
    WarningOutput = previous;
    EXPECT_EQ(fake.Count("GRBterminate"), 1) << c.name;
    EXPECT_TRUE(fake.WaitIdle()) << c.name;
  }
}

TEST(GurobiInterruptTest, TheRunLoopsCancelFlagStopsTheOptimisation) {
  FakeGurobi fake;
  fake.Set("long_optimize", "1");
  GurobiClient client = ClientAt(FakeGurobiPath());
  auto a = MakeAllocator(1);
  CancelFlag cancel{false};
  std::thread canceller([&] {
    if (fake.WaitLongRun()) cancel.store(true);
  });
  {
    const ScopedRunCancelFlag scope(&cancel);
    EXPECT_THROW(client.solve_impl(Var(a, 0)), KeyboardInterrupt);
  }
  canceller.join();
  EXPECT_TRUE(fake.WaitIdle());
  EXPECT_EQ(fake.Count("GRBterminate"), 1);
}

// ---- result collection ----------------------------------------------------------------------

TEST_F(GurobiTest, OptionalAttributesFailSoftlyOnlyForTheirCodes) {
  const Poly x = Bin();
  struct Case {
    const char* code;
    bool soft;
  } cases[] = {{"10005", true}, {"10015", true}, {"10016", true}, {"10004", false}};
  for (const Case& c : cases) {
    fake.Reset();
    fake.Set("fail:GRBgetdblattr:ObjVal", c.code);
    CaptureLog log;
    if (c.soft) {
      const GurobiClientResult r = client.solve_impl(x);
      EXPECT_FALSE(r.obj_val) << c.code;
      EXPECT_TRUE(r.x) << c.code;
      EXPECT_THAT(log.At(LogLevel::Debug),
                  ::testing::Contains(Format("failed to query model attribute ObjVal; {}: failed to call Gurobi C API "
                                     "GRBgetdblattr(model_.get(), \"ObjVal\", &value):{}: fake GRBgetdblattr error {} "
                                     "on ObjVal",
                                     c.code, c.code, c.code)));
    } else {
      EXPECT_THAT(MessageOf([&] { client.solve_impl(x); }), HasSubstr(":10004: "));
    }
  }
}

TEST_F(GurobiTest, PoolListsAreCompleteOrAbsent) {
  const Poly x = Bin(), y = Bin();
  const Poly objective = x + 2.0 * y;
  fake.Set("fail:GRBgetdblattrarray:Xn#1", "10005");
  GurobiClientResult r = client.solve_impl(objective);
  EXPECT_EQ(r.sol_count, 4);
  EXPECT_FALSE(r.xn);
  ASSERT_TRUE(r.pool_obj_val);
  EXPECT_EQ(*r.pool_obj_val, (std::vector<double>{0, 1, 2, 3}));
  EXPECT_THAT(fake.Lines("GRBsetintparam SolutionNumber"),
              ElementsAre("GRBsetintparam SolutionNumber 0", "GRBsetintparam SolutionNumber 1",
                          "GRBsetintparam SolutionNumber 2", "GRBsetintparam SolutionNumber 3"));

  fake.Reset();
  fake.Set("fail:GRBgetintattr:SolCount", "10005");
  r = client.solve_impl(objective);
  EXPECT_FALSE(r.sol_count);
  EXPECT_FALSE(r.pool_obj_bound);
  EXPECT_FALSE(r.pool_obj_val);
  EXPECT_FALSE(r.xn);
  EXPECT_TRUE(fake.Lines("GRBsetintparam SolutionNumber").empty());
  EXPECT_TRUE(fake.Lines("GRBgetdblattr PoolObj").empty());
}

TEST_F(GurobiTest, RunsWithoutASolution) {
  const Poly x = Bin();
  const GurobiClientResult r = client.Solve(x, {Condition(x, Op::GE, 0, 2)}, false);
  EXPECT_EQ(r.status, gurobi::OptimizationStatusCode::Infeasible);
  EXPECT_FALSE(r.x);
  EXPECT_FALSE(r.obj_val);
  EXPECT_EQ(r.sol_count, 0);
  EXPECT_EQ(r.pool_obj_val, std::vector<double>{});
  EXPECT_EQ(r.xn, std::vector<std::vector<double>>{});
  EXPECT_EQ(fake.Lines("GRBgetdblattr PoolObjBound").size(), 1u) << "queried all the same";
  EXPECT_EQ(r.var_names, std::vector<std::string>{"C0"});
  EXPECT_EQ(r.var_types, std::vector<char>{'B'});
}

TEST_F(GurobiTest, UnknownStatusesBecomeUnknown) {
  for (const char* status : {"18", "-1", "99"}) {
    fake.Set("status", status);
    EXPECT_EQ(client.solve_impl(Bin()).status, gurobi::OptimizationStatusCode::Unknown) << status;
  }
  fake.Set("status", "17");
  EXPECT_EQ(client.solve_impl(Bin()).status, gurobi::OptimizationStatusCode::MemLimit);
  EXPECT_EQ(Format("{}", gurobi::OptimizationStatusCode::Inprogress), "Inprogress");
  EXPECT_EQ(Format("{:r}", gurobi::OptimizationStatusCode::Optimal), "OptimizationStatusCode.Optimal");
  EXPECT_EQ(Format("{}", static_cast<gurobi::OptimizationStatusCode>(18)), "");
}

TEST_F(GurobiTest, ExhaustiveSolveOfAMixedModel) {
  const Poly x = Bin(), y = Bin();
  const Poly n = Int(-2, 3);
  // minimise (n - 2)^2 - 3x + xy subject to x + y + n <= 3
  const Poly objective = (n - 2.0) * (n - 2.0) - 3.0 * x + x * y;
  const GurobiClientResult r = client.Solve(objective, {Condition(x + y + n, Op::LE, 0, 3)}, false);
  EXPECT_EQ(r.status, gurobi::OptimizationStatusCode::Optimal);
  EXPECT_EQ(r.x, (std::vector<double>{1, 0, 2}));
  EXPECT_EQ(r.obj_val, -3.0);
  EXPECT_EQ(r.var_types, (std::vector<char>{'B', 'B', 'I'}));
}

// ---- decoding -------------------------------------------------------------------------------

TEST(GurobiDecodingTest, ValuesAreCleanedByType) {
  GurobiClientResult r;
  r.var_types = {'B', 'B', 'B', 'B', 'B', 'I', 'I', 'I', 'C'};
  CaptureLog log;
  const auto out = DecodeGurobiSolution(r, 10, std::vector<double>{0.00009, 0.99995, 1.00009, 0.5, 0.0001, 2.99999,
                                                                   -4.00003, 2.4, 0.123});
  ASSERT_EQ(out.size(), 10u);
  const std::vector<double> want{0, 1, 1, 0.5, 0.0001, 3, -4, 2.4, 0.123};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(out[i], want[i]) << i;
  EXPECT_TRUE(std::isnan(out[9]));
  EXPECT_EQ(log.At(LogLevel::Error), std::vector<std::string>(3, "the returned variable value is out of range"));
  EXPECT_EQ(MessageOf([&] { DecodeGurobiSolution(r, 5, std::vector<double>(6, 0.0)); }),
            "length of solution is more than number of intermediate variables");
  r.var_types = {'S'};
  EXPECT_EQ(MessageOf([&] { DecodeGurobiSolution(r, 1, std::vector<double>{1.0}); }), "unknown variable type");
  EXPECT_EQ(DecodeGurobiSolution(r, 2, {}).size(), 2u);
}

TEST(GurobiDecodingTest, RowsAndTimes) {
  GurobiClientResult base;
  base.var_types = {'B', 'B'};
  base.runtime = 0.5;
  base.x = {1, 0};
  base.obj_val = 7;
  base.time_stamps = {{10, 5}, {7, 40}, {3, 90}};
  struct Case {
    const char* name;
    std::function<void(GurobiClientResult&)> change;
    std::size_t rows;
    std::vector<double> times;
  } cases[] = {
      {"no pool", [](auto&) {}, 1, {40}},
      {"pool of three",
       [](auto& r) {
         r.sol_count = 3;
         r.pool_obj_val = {7, 12, 2};
         r.xn = {{1, 0}, {0, 1}, {1, 1}};
       },
       3, {40, 5, 500}},
      {"pool dropped by the collection",
       [](auto& r) {
         r.sol_count = 3;
         r.pool_obj_val = {7, 12, 2};
       },
       1, {40}},
      {"no objective", [](auto& r) { r.obj_val.reset(); }, 1, {500}},
      {"no solution", [](auto& r) { r.x.reset(); }, 0, {}},
  };
  for (const Case& c : cases) {
    GurobiClientResult r = base;
    c.change(r);
    const DecodedSolve d = DecodeGurobiResult(r, 2);
    EXPECT_EQ(d.rows.size(), c.rows) << c.name;
    EXPECT_EQ(d.solution_times, c.times) << c.name;
  }
}

// ---- the run loop ---------------------------------------------------------------------------

TEST_F(GurobiTest, RunLoopOptimisesTheConvertedModel) {
  const Poly x = Bin(), y = Bin();
  const Poly n = Int(0, 3);
  Model m(std::make_shared<Poly>((n - 2.0) * (n - 2.0) - 3.0 * x + x * y),
          std::make_shared<Constraint>(LessEqual(x + y + n, 3.0, "", PenaltyFormulation::Default)));
  RegisterClientKind<GurobiClient>();
  SolveOptions options;
  options.num_solves = 2;
  ResultVariant rv = tessra::Solve(m, ClientVariant{&client, static_cast<std::uint8_t>(ClientKind::Gurobi)}, options);
  const auto& result = rv.Get<static_cast<std::size_t>(ClientKind::Gurobi)>();
  EXPECT_EQ(result.NumSolves(), 2u);
  ASSERT_EQ(result.client_results.size(), 2u);
  EXPECT_EQ(result.client_results[0]->sol_count, 10) << "the pool holds PoolSolutions solutions";
  ASSERT_FALSE(result.solutions.empty());
  EXPECT_EQ(result.solutions[0].objective, -3.0);
  EXPECT_TRUE(result.solutions[0].feasible);
}

}  // namespace
}  // namespace tessra::testing
