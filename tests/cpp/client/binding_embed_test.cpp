// The shared client binding (property codecs, casters, text forms, solve overloads, array views)
// on small fake clients, run in an embedded interpreter that imports the module from this binary.
#include <gtest/gtest.h>

#include <pybind11/embed.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "tessra/client/common/client_base.hpp"
#include "tessra/client/common/objective_format.hpp"
#include "tessra/client/common/validated_property.hpp"
#include "tessra/runtime/format.hpp"
#include "tolvane/array_views.hpp"
#include "tolvane/client/docs.hpp"
#include "tolvane/client/solve.hpp"
#include "tolvane/client/property.hpp"
#include "tolvane/client/text.hpp"
#include "tolvane/docstring.hpp"

extern "C" PyObject* PyInit_tolvane();

namespace py = pybind11;

namespace tolvane {
namespace {

struct FakeResult {
  std::string seen;
};

struct FakeClient : tessra::TolvaneClientBase {
  std::string url = "https://host/api";
  std::string token;
  std::optional<std::string> proxy;
  std::optional<std::filesystem::path> write_request_data;
  std::optional<double> time_limit_ms;
  std::optional<std::int32_t> num_gpus;
  std::optional<bool> duplicate;
  bool compression = true;
  tessra::ObjectiveFormat objective_format = tessra::ObjectiveFormat::Auto;
  std::vector<std::int8_t> values{1, -1, 1};
  std::vector<double> energies{0.5, -1.5};
  std::string last_dry_run;

  tessra::ValidatedProperty<std::string> url_property{&url, [this](std::string v) {
                                                        if (v.empty()) throw std::invalid_argument("url is empty");
                                                        url = std::move(v);
                                                      }};
  tessra::ValidatedProperty<std::string> token_property{&token};
  tessra::ValidatedProperty<std::optional<std::string>> proxy_property{&proxy};
  tessra::ValidatedProperty<std::optional<std::filesystem::path>> request_property{&write_request_data};
  tessra::ValidatedProperty<std::optional<double>> time_limit_property{
      &time_limit_ms, [this](std::optional<double> v) {
        if (v && *v < 0) throw std::invalid_argument("time_limit_ms must be >= 0");
        time_limit_ms = v;
      }};
  tessra::ValidatedProperty<std::optional<std::int32_t>> num_gpus_property{&num_gpus};
  tessra::ValidatedProperty<std::optional<bool>> duplicate_property{&duplicate};
  tessra::ValidatedProperty<bool> compression_property{&compression};
  tessra::ValidatedProperty<tessra::ObjectiveFormat> format_property{&objective_format};

  FakeClient() = default;
  FakeClient(const FakeClient&) = delete;
};

boost::json::object FakeJson(const FakeClient& c) {
  boost::json::object o;
  o["url"] = c.url;
  o["token"] = c.token;
  if (c.proxy) o["proxy"] = *c.proxy;
  o["compression"] = c.compression;
  o["objective_format"] = std::string(tessra::EnumName(c.objective_format));
  if (c.write_request_data) o["write_request_data"] = c.write_request_data->native();
  boost::json::object parameters;
  if (c.time_limit_ms) parameters["time_limit_ms"] = *c.time_limit_ms;
  o["parameters"] = std::move(parameters);
  return o;
}

std::string Describe(const SolveRequest& r) {
  return tessra::Format("objective={} terms={} constraints={} flags={}{}", r.has_objective, r.objective.TermCount(),
                        r.constraints ? std::to_string(r.constraints->size()) : std::string("none"),
                        r.retry_after_delete, r.delete_after_solve);
}

void RegisterFakeClients(py::module_& m) {
  py::class_<FakeClient, tessra::TolvaneClientBase> cls(m, "FakeClient");
  py::class_<FakeResult> result(cls, "Result");
  result.def_readonly("seen", &FakeResult::seen);
  DefineJsonTextForms(result, [](const FakeResult&) { return boost::json::object(); });
  cls.def(py::init<>());
  DefineProperty<TextCodec>(cls, "url", &FakeClient::url_property, kClientUrlDoc);
  DefineProperty<TextCodec>(cls, "token", &FakeClient::token_property, kClientTokenDoc);
  DefineProperty<OptionalTextCodec>(cls, "proxy", &FakeClient::proxy_property, kClientProxyDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_request_data", &FakeClient::request_property,
                                    kClientWriteRequestDataDoc);
  DefineProperty<OptionalMillisecondsCodec>(cls, "time_limit_ms", &FakeClient::time_limit_property, kClientParametersDoc);
  DefineProperty<OptionalInt32Codec>(cls, "num_gpus", &FakeClient::num_gpus_property, kClientParametersDoc);
  DefineProperty<OptionalFlagCodec>(cls, "duplicate", &FakeClient::duplicate_property, kClientParametersDoc);
  DefineProperty<FlagCodec>(cls, "compression", &FakeClient::compression_property, kClientCompressionDoc);
  DefineProperty<EnumCodec<tessra::ObjectiveFormat>>(cls, "objective_format", &FakeClient::format_property,
                                                     kClientObjectiveFormatDoc);
  DefineReadOnlyProperty<TextCodec>(cls, "version", &FakeClient::url_property, kClientVersionHeldDoc);
  cls.def_property_readonly("values", [](py::object self) {
    return MakeInt8ArrayView(self.cast<const FakeClient&>().values, self);
  });
  cls.def_property_readonly("energies", [](py::object self) {
    return MakeFloat64ArrayView(self.cast<const FakeClient&>().energies, self);
  });
  cls.def_readonly("last_dry_run", &FakeClient::last_dry_run);
  DefineSolveOverloads(
      cls, SolveOverloadSet::Six, [](FakeClient&, const SolveRequest& r) { return FakeResult{Describe(r)}; },
      [](FakeClient& c, const SolveRequest& r) { c.last_dry_run = Describe(r); });
  DefineJsonTextForms(cls, &FakeJson);

  struct FakeJobClient : tessra::TolvaneClientBase {};
  py::class_<FakeJobClient, tessra::TolvaneClientBase> jobs(m, "FakeJobClient");
  jobs.def(py::init<>());
  DefineSolveOverloads(
      jobs, SolveOverloadSet::SixWithJobs, [](FakeJobClient&, const SolveRequest& r) { return FakeResult{Describe(r)}; },
      [](FakeJobClient&, const SolveRequest&) {});

  struct FakeSampler : tessra::TolvaneClientBase {};
  py::class_<FakeSampler, tessra::TolvaneClientBase> sampler(m, "FakeSampler");
  sampler.def(py::init<>());
  DefineSolveOverloads(
      sampler, SolveOverloadSet::Two,
      [](FakeSampler&, const SolveRequest& r) { return py::str(Describe(r)); }, [](FakeSampler&, const SolveRequest&) {},
      SolveOptions{.result = "dimod.sampleset.SampleSet", .poly_only = true});
  RenderModuleDocstrings(m);
}

class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    PyImport_AppendInittab("tolvane", &PyInit_tolvane);
    py::initialize_interpreter();
    py::module_::import("sys").attr("path").attr("insert")(0, TOLVANE_FIXTURES_DIR);
    py::module_ m = py::module_::import("tolvane");
    RegisterFakeClients(m);
  }
  void TearDown() override { py::finalize_interpreter(); }
};

const auto* const kInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// Runs a snippet with tolvane's names, the fake clients and a few helpers in scope; a failed
// assert (or any exception) fails the case.
void RunPython(const char* name, const char* code) {
  SCOPED_TRACE(name);
  py::dict scope;
  py::exec(R"py(
import datetime, os, pathlib, warnings
import numpy as np
import tolvane
from tolvane import *
from tolvane import FakeClient, FakeJobClient, FakeSampler
from python_clients import RecordingPrinter

def refused(kind, f, *args):
    try:
        f(*args)
    except kind as e:
        return str(e)
    raise AssertionError(f"no {kind.__name__}")

def setter(obj, name):
    return lambda value: setattr(obj, name, value)
)py",
           scope);
  try {
    py::exec(code, scope);
  } catch (py::error_already_set& e) {
    ADD_FAILURE() << e.what();
  }
}

struct Case {
  const char* name;
  const char* code;
};

TEST(ClientBindingTest, Properties) {
  const Case cases[] = {
      {"text", R"py(
c = FakeClient()
assert c.url == "https://host/api"
c.url = "http://x"
assert c.url == "http://x"
assert refused(ValueError, setter(c, "url"), "") == "url is empty"
for bad in (b"x", 1, None):
    refused(TypeError, setter(c, "url"), bad)
assert c.url == "http://x"
)py"},
      {"optional text", R"py(
c = FakeClient()
assert c.proxy is None
c.proxy = "http://p:1"
assert c.proxy == "http://p:1"
refused(TypeError, setter(c, "proxy"), 1)
assert c.proxy == "http://p:1"
c.proxy = None
assert c.proxy is None
)py"},
      {"path", R"py(
c = FakeClient()
assert c.write_request_data is None
c.write_request_data = "out/req.json"
assert c.write_request_data == pathlib.Path("out/req.json") and type(c.write_request_data) is type(pathlib.Path())
c.write_request_data = b"raw"
assert c.write_request_data == pathlib.Path("raw")
c.write_request_data = pathlib.PurePosixPath("/tmp/x")
assert c.write_request_data == pathlib.Path("/tmp/x")
c.write_request_data = os.fsdecode(b"\xff-name")
assert os.fsencode(c.write_request_data) == b"\xff-name"
refused(TypeError, setter(c, "write_request_data"), 3)
assert os.fsencode(c.write_request_data) == b"\xff-name"
c.write_request_data = None
assert c.write_request_data is None
)py"},
      {"enum or name", R"py(
c = FakeClient()
assert c.objective_format is ObjectiveFormat.Auto
for text in ("DENSE", "dense", "Dense"):
    c.objective_format = text
    assert c.objective_format is ObjectiveFormat.Dense
assert refused(ValueError, setter(c, "objective_format"), "dense ") == \
    "conversion from string dense  to enum type ObjectiveFormat failed"
c.objective_format = ObjectiveFormat.Sparse
assert c.objective_format is ObjectiveFormat.Sparse
refused(TypeError, setter(c, "objective_format"), 2)
assert c.objective_format is ObjectiveFormat.Sparse
)py"},
      {"milliseconds", R"py(
c = FakeClient()
c.time_limit_ms = 1500.5
assert c.time_limit_ms == datetime.timedelta(seconds=1, microseconds=500500)
c.time_limit_ms = datetime.timedelta(seconds=2)
assert c.time_limit_ms == datetime.timedelta(seconds=2)
c.time_limit_ms = 30
assert c.time_limit_ms == datetime.timedelta(milliseconds=30)
assert refused(ValueError, setter(c, "time_limit_ms"), -1.0) == "time_limit_ms must be >= 0"
refused(TypeError, setter(c, "time_limit_ms"), "1")
assert c.time_limit_ms == datetime.timedelta(milliseconds=30)
c.time_limit_ms = None
assert c.time_limit_ms is None
)py"},
      {"int and flags", R"py(
c = FakeClient()
c.num_gpus = 3
assert c.num_gpus == 3
c.num_gpus = np.int16(4)
assert c.num_gpus == 4
for bad in (2.0, 2**31, "1"):
    refused(TypeError, setter(c, "num_gpus"), bad)
c.num_gpus = None
assert c.num_gpus is None
c.duplicate = False
assert c.duplicate is False
for bad in (0, 1, np.bool_(True)):
    refused(TypeError, setter(c, "duplicate"), bad)
c.duplicate = None
assert c.duplicate is None
c.compression = False
assert c.compression is False
for bad in (None, 1):
    refused(TypeError, setter(c, "compression"), bad)
refused(AttributeError, setter(c, "version"), "x")
)py"},
      {"documentation", R"py(
doc = FakeClient.write_request_data.__doc__
assert "Path of the file that receives a copy of the request, or ``None`` to write none." in doc
assert "Use it to inspect what the client sends." in doc
assert FakeClient.url.__doc__ == FakeClient.url.__doc__  # rendered once
assert "API token of the user." in FakeClient.token.__doc__
)py"},
  };
  for (const Case& c : cases) RunPython(c.name, c.code);
}

TEST(ClientBindingTest, TextForms) {
  const Case cases[] = {
      {"str and repr hide secrets", R"py(
c = FakeClient()
assert str(c) == '{"url":"https://host/api","token":"","compression":true,"objective_format":"Auto","parameters":{}}'
c.token = "secret"
c.proxy = "http://user:pw@proxy:3128"
c.url = "https://me:pass@host"
c.time_limit_ms = 1000
assert repr(c) == ('FakeClient({"url":"https://me:***@host","token":"***","proxy":"http://user:***@proxy:3128",'
                   '"compression":true,"objective_format":"Auto","parameters":{"time_limit_ms":1000.0}})')
)py"},
      {"pretty", R"py(
c = FakeClient()
c.token = "t"
p = RecordingPrinter()
c._repr_pretty_(p, False)
assert p.calls[0] == ("group", 4, "FakeClient({", "})")
assert p.calls[1] == ("breakable", "") and p.calls[-2] == ("breakable", "")
assert p.calls[-1] == ("end", (None, None, None))
texts = [x[1] for x in p.calls if x[0] == "text"]
assert texts == ['"url": "https://host/api",', '"token": "***",', '"compression": true,',
                 '"objective_format": "Auto",', '"parameters": {}']
assert p.calls.count(("breakable", " ")) == 4
p = RecordingPrinter()
c._repr_pretty_(p, True)
assert p.calls == [("text", "FakeClient(...)")]
refused(TypeError, c._repr_pretty_, p, 1)
)py"},
      {"empty object", R"py(
r = FakeClient().solve(VariableGenerator().scalar("Binary"))
assert str(r) == "{}" and repr(r) == "FakeClient.Result({})"
p = RecordingPrinter()
r._repr_pretty_(p, False)
assert p.output() == "FakeClient.Result({})"
)py"},
  };
  for (const Case& c : cases) RunPython(c.name, c.code);
}

TEST(ClientBindingTest, SolveOverloads) {
  const Case cases[] = {
      {"six overloads", R"py(
g = VariableGenerator()
q = g.array("Binary", 3)
p = q[0] + 2 * q[1] * q[2]
k = equal_to(q[0] + q[1], 1)
c = FakeClient()
assert c.solve(p).seen == "objective=true terms=2 constraints=none flags=falsefalse"
assert c.solve(p, False).seen == c.solve(p).seen
assert c.solve(k).seen == "objective=false terms=0 constraints=1 flags=falsefalse"
assert c.solve(ConstraintList([k, k])).seen == "objective=false terms=0 constraints=2 flags=falsefalse"
assert c.solve(p, k).seen == "objective=true terms=2 constraints=1 flags=falsefalse"
assert c.solve(p, dry_run=True) is None and c.last_dry_run == "objective=true terms=2 constraints=none flags=falsefalse"
assert c.solve(k, True) is None and c.last_dry_run.endswith("constraints=1 flags=falsefalse")
assert c.solve(objective=p, constraint=ConstraintList([k]), dry_run=True) is None
for args in ((p, 1), (p, None), (1,), (p, k, 0)):
    refused(TypeError, c.solve, *args)
)py"},
      {"matrix objective", R"py(
g = VariableGenerator()
g.array("Binary", 3)
m = g.matrix("Binary", 2)
m.linear[:] = [1, 2]
c = FakeClient()
with warnings.catch_warnings(record=True) as w:
    warnings.simplefilter("always")
    assert c.solve(m).seen == "objective=true terms=2 constraints=none flags=falsefalse"
    assert c.solve(m, dry_run=True) is None
assert [str(x.message) for x in w] == ["the first variable id in the matrix is not 0, which may cause an inefficiency in the solver."] * 2
m0 = VariableGenerator().matrix("Binary", 2)
with warnings.catch_warnings():
    warnings.simplefilter("error")
    c.solve(m0)
)py"},
      {"job flags and one-type objectives", R"py(
g = VariableGenerator()
x = g.scalar("Binary")
j = FakeJobClient()
assert j.solve(x).seen == "objective=true terms=1 constraints=none flags=truetrue"
assert j.solve(x, False, False, True).seen.endswith("flags=falsetrue")
assert j.solve(x, dry_run=True, retry_after_delete=False) is None
refused(TypeError, j.solve, x, False, 1)
s = FakeSampler()
assert s.solve(x) == "objective=true terms=1 constraints=none flags=falsefalse"
refused(TypeError, s.solve, g.matrix("Binary", 1))
refused(TypeError, s.solve, equal_to(x, 1))
)py"},
      {"signatures and records", R"py(
doc = FakeClient.solve.__doc__
lines = [l for l in doc.splitlines() if l.startswith("solve(")]
assert lines == [
    "solve(self, objective: tolvane.Poly | tolvane.Matrix, dry_run: typing.Literal[False] = False) -> tolvane.FakeClient.Result",
    "solve(self, constraint: tolvane.Constraint | tolvane.ConstraintList, dry_run: typing.Literal[False] = False) -> tolvane.FakeClient.Result",
    "solve(self, objective: tolvane.Poly | tolvane.Matrix, constraint: tolvane.Constraint | tolvane.ConstraintList, dry_run: typing.Literal[False] = False) -> tolvane.FakeClient.Result",
    "solve(self, objective: tolvane.Poly | tolvane.Matrix, dry_run: typing.Literal[True]) -> None",
    "solve(self, constraint: tolvane.Constraint | tolvane.ConstraintList, dry_run: typing.Literal[True]) -> None",
    "solve(self, objective: tolvane.Poly | tolvane.Matrix, constraint: tolvane.Constraint | tolvane.ConstraintList, dry_run: typing.Literal[True]) -> None",
], lines
assert doc.count("Send the objective function and the constraints to the solver.") == 1
assert "The constraints that the solution must satisfy." in doc
jobs = [l for l in FakeJobClient.solve.__doc__.splitlines() if l.startswith("solve(")]
assert jobs[0] == ("solve(self, objective: tolvane.Poly | tolvane.Matrix, dry_run: typing.Literal[False] = False, "
                   "retry_after_delete: bool = True, delete_after_solve: bool = True) -> tolvane.FakeClient.Result"), jobs[0]
sampler = [l for l in FakeSampler.solve.__doc__.splitlines() if l.startswith("solve(")]
assert sampler == ["solve(self, objective: tolvane.Poly, dry_run: typing.Literal[False] = False) -> dimod.sampleset.SampleSet",
                   "solve(self, objective: tolvane.Poly, dry_run: typing.Literal[True]) -> None"], sampler
)py"},
  };
  for (const Case& c : cases) RunPython(c.name, c.code);
}

TEST(ClientBindingTest, ArrayViewsAndBase) {
  RunPython("views", R"py(
c = FakeClient()
v = c.values
assert v.dtype == np.int8 and v.tolist() == [1, -1, 1] and not v.flags.writeable and v.base is c
refused(ValueError, v.__setitem__, 0, 5)
e = c.energies
assert e.dtype == np.float64 and e.tolist() == [0.5, -1.5] and not e.flags.writeable
del c
assert v.tolist() == [1, -1, 1]  # the view keeps its owner alive
assert isinstance(FakeClient(), BaseClient) and issubclass(FakeJobClient, BaseClient)
)py");
}

}  // namespace
}  // namespace tolvane
