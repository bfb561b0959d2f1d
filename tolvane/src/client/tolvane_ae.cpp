// TolvaneAEClient with its nested Parameters, Result, Result.Solution, Result.Solution.Status and
// Solver; kind 0 of solve and parallel_solve.
#include <Python.h>

#include <span>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/client/tolvane_ae/client.hpp"
#include "tessra/client/tolvane_ae/solve.hpp"
#include "tolvane/array_views.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/client/docs.hpp"
#include "tolvane/client/property.hpp"
#include "tolvane/client/secret_args.hpp"
#include "tolvane/client/solve.hpp"
#include "tolvane/client/text.hpp"
#include "tolvane/enum.hpp"
#include "tolvane/result.hpp"
#include "tolvane/solve.hpp"

namespace py = pybind11;

namespace tolvane {

namespace {

using tessra::TolvaneAEClient;
using Parameters = tessra::TolvaneAEClientParameters;
using Result = tessra::TolvaneAEClientResult;
using Solution = tessra::TolvaneAEClientResultSolution;

// ---- documentation records (the properties the shared records do not cover word for word) ----

const docstring kCompressionDoc{
    .summary = "Whether the client compresses the body of the request.",
    .description = "The client compresses by default. Compression costs CPU time and it makes the request smaller."};
const docstring kSolverDoc{.summary = "Solver of the engine that runs the request. See :class:`Solver`."};
const docstring kAsyncThresholdDoc{
    .summary = "Time above which the client sends the request asynchronously, in milliseconds.",
    .description = "The client polls the service when :attr:`Parameters.time_limit_ms` is above this value, and it "
                   "waits for one response otherwise. The setter also takes a `datetime.timedelta`.",
    .raises = {{"ValueError", "The value is negative."}}};
const docstring kAcceptableDegreesDoc{
    .summary = "Degrees of the polynomial that the engine accepts.",
    .description = ":func:`~tolvane.solve` reads it to decide the conversion of the model."};

const docstring kTimeLimitDoc{
    .summary = "Limit of the execution time, in milliseconds.",
    .description = "The setter also takes a `datetime.timedelta`. The engine uses 10000 milliseconds when this parameter "
                   "is ``None``.",
    .raises = {{"ValueError", "The value is negative."}}};
const docstring kNumGpusDoc{
    .summary = "Number of the GPUs that the engine uses.",
    .description = "The engine uses one GPU by default. ``0`` lets it use every GPU that the machine has. ``None`` "
                   "leaves the choice to the engine.",
    .raises = {{"ValueError", "The value is negative."}}};
const docstring kCalibrationDoc{
    .summary = "Whether the engine calibrates the weight of every penalty function.",
    .description = "The engine calibrates by default. It reads this parameter only when "
                   ":attr:`~tolvane.TolvaneAEClient.solver` is ``Pubo`` or ``Qubo``. The ``Constraint`` solver, which is "
                   "the default, ignores it and gives a warning."};
const docstring kDuplicatesDoc{.summary = "Whether the response holds the duplicate solutions.",
                               .description = "The engine drops the duplicates by default."};

const docstring kSolutionsDoc{.summary = "Solutions that the engine found."};
const docstring kExecutionTimeDoc{.summary = "Time that the engine spent on the request, in milliseconds."};
const docstring kQueueTimeDoc{.summary = "Time that the request waited in the queue, in milliseconds."};
const docstring kSubmittedAtDoc{.summary = "Time at which the service received the request."};
const docstring kStartedAtDoc{.summary = "Time at which the engine started to run the request."};
const docstring kResultNumGpusDoc{.summary = "Number of the GPUs that the engine used."};
const docstring kNumSamplingsDoc{
    .summary = "Number of the solutions that the run gave.",
    .description = "A GPU returns the best state that a group of the flips found. That step is one sampling."};
const docstring kNumFlipsDoc{.summary = "Number of the flips that all the GPUs ran, in total.",
                             .description = "A flip makes the next state from the current one."};
const docstring kWarningsDoc{.summary = "Warnings that the service returned with the response."};
const docstring kResultVersionDoc{.summary = "Version of the engine that ran the request."};
const docstring kTimeStampDoc{.summary = "Time at which the engine found the solution, in milliseconds.",
                              .description = "The time starts when the run starts."};
const docstring kObjectiveDoc{.summary = "Value of the objective function of the solution."};
const docstring kValuesDoc{
    .summary = "Values of the variables of the solution.",
    .description = "The order follows the variables of the request, not the variables of the input model."};
const docstring kStatusDoc{.summary = "Whether the solution satisfies the constraints."};

// These argument texts are shared by the four solve records below, so an argument that appears in
// several overloads is described in the same words each time.
const char* const kObjectiveArg = "The objective function that the engine minimizes.";
const char* const kConstraintArg = "The constraints that the solution must satisfy.";
const char* const kDryRunArg = "When ``True``, ask the service to check the request, and return ``None``.";
// Of the four solve records this one alone has a summary and a description; the other three list
// arguments only. Text that applies to every overload therefore belongs here.
const docstring kSolveObjectiveDoc{
    .summary = "Send the objective function and the constraints to the engine.",
    .description = "This method takes the polynomial that the engine accepts, so it runs no conversion of the model. "
                   "Use :func:`~tolvane.solve` to solve a model that needs a conversion. It returns the raw response "
                   "of the engine. When ``dry_run`` is ``True``, the client only asks the service to check the "
                   "request, and it returns ``None``.",
    .args = {"self", kObjectiveArg, kDryRunArg}};
const docstring kSolveObjectiveDryRunDoc{.args = {"self", kObjectiveArg, kDryRunArg}};
const docstring kSolveConstraintDoc{.args = {"self", kConstraintArg, kDryRunArg}};
const docstring kSolveBothDoc{.args = {"self", kObjectiveArg, kConstraintArg, kDryRunArg}};
// The position in this initializer decides which record an overload gets: objective, objective
// with dry run, constraints, then both. All four entries are pointers of the same type, so the
// compiler would accept a swapped pair. The records live at namespace scope, so the pointers stay
// valid after the binding functions return.
const SolveDocs kSolveDocs{&kSolveObjectiveDoc, &kSolveObjectiveDryRunDoc, &kSolveConstraintDoc, &kSolveBothDoc};

// ---- conversions -----------------------------------------------------------------------------

/// A service time stamp: datetime.datetime.strptime of the stored text, on every read.
py::object ServiceTime(const std::string& text) {
  // The import runs on every call, but Python keeps loaded modules in `sys.modules`, so later
  // calls cost little more than a lookup.
  py::object datetime = py::module_::import("datetime").attr("datetime");
  // The format demands a fraction of one to six digits and a UTC offset, so a time part such as
  // `03:04:05.25+0000` parses and gives an aware datetime with 250000 microseconds. Text that is
  // empty, or lacks the fraction or the offset, makes strptime raise ValueError, which reaches
  // Python from the attribute read and not from the solve call.
  py::object t = datetime.attr("strptime")(text, "%Y-%m-%dT%H:%M:%S.%f%z");
  // The class is looked up at run time, so this check keeps the `datetime.datetime` return type
  // that the property signatures promise.
  if (!py::isinstance(t, datetime)) throw py::type_error("strptime did not return a datetime.datetime");
  return t;
}

// Each setting pairs a pointer to the C++ member with a codec that fixes which Python values it
// takes and returns. The optional codecs keep "not set" apart from a real value, so a change of
// codec also changes what a caller can express.
void BindParameters(py::class_<Parameters>& cls) {
  DefineProperty<OptionalMillisecondsCodec>(cls, "time_limit_ms", &Parameters::time_limit_ms, kTimeLimitDoc);
  // None and 0 are different settings here: None leaves the choice to the engine, and 0 asks for
  // every GPU. A plain integer codec would lose that difference.
  DefineProperty<OptionalInt32Codec>(cls, "num_gpus", &Parameters::num_gpus, kNumGpusDoc);
  DefineProperty<OptionalFlagCodec>(cls, "penalty_weight_calibration", &Parameters::penalty_weight_calibration,
                                    kCalibrationDoc);
  DefineProperty<OptionalFlagCodec>(cls, "duplicate_solutions", &Parameters::duplicate_solutions, kDuplicatesDoc);
  DefineJsonTextForms(cls, [](const Parameters& p) { return p.ToJsonObject(); });
}

void BindSolution(py::class_<Solution>& cls) {
  // The name ends in `_ms`, yet Python gets a `datetime.timedelta`; the suffix describes the
  // stored number. The two `_ms` times of the result follow the same pattern.
  DefineComputedProperty(
      cls, "time_stamp_ms", "({%}) -> datetime.timedelta",
      [](const Solution& s) { return MillisecondsToTimedelta(s.time_stamp_ms); }, kTimeStampDoc);
  DefineComputedProperty(
      cls, "objective", "({%}) -> float", [](const Solution& s) { return s.objective; }, kObjectiveDoc);
  // This getter takes the Python object instead of a `const Solution&`, because the array needs
  // that object as its owner as well as the C++ data inside it.
  DefineComputedProperty(
      cls, "values", "({%}) -> numpy.ndarray[dtype=int8, writable=False]",
      [](py::object self) {
        const Solution& s = self.cast<const Solution&>();
        // The span points into `s.values` and copies nothing, so the memory belongs to the
        // Solution. Passing `self` ties the array to the object that holds that memory; a
        // temporary copy of the Solution must not take its place.
        return MakeInt8ArrayView(std::span<const std::int8_t>(s.values), self);
      },
      kValuesDoc);
  DefineComputedProperty(
      cls, "status", "({%}) -> %", [](const Solution& s) { return s.status; }, kStatusDoc);
  DefineJsonTextForms(cls, [](const Solution& s) { return tessra::ToJsonObject(s); });
}

void BindResult(py::class_<Result>& cls) {
  // The lambda returns by value, so each read copies all the solutions. Changing the returned list
  // leaves the Result as it was, and two reads give separate Solution objects. Code that loops
  // over the solutions by index should read the property once and keep the list.
  DefineComputedProperty(
      cls, "solutions", "({%}) -> @collections.abc.Sequence@list@[%]", [](const Result& r) { return r.solutions; },
      kSolutionsDoc);
  DefineComputedProperty(
      cls, "execution_time_ms", "({%}) -> datetime.timedelta",
      [](const Result& r) { return MillisecondsToTimedelta(r.execution_time_ms); }, kExecutionTimeDoc);
  DefineComputedProperty(
      cls, "queue_time_ms", "({%}) -> datetime.timedelta",
      [](const Result& r) { return MillisecondsToTimedelta(r.queue_time_ms); }, kQueueTimeDoc);
  // The Result keeps the service's text and ServiceTime parses it on each read, so a malformed
  // time stamp fails here while the other properties stay readable.
  DefineComputedProperty(
      cls, "submitted_at", "({%}) -> datetime.datetime", [](const Result& r) { return ServiceTime(r.submitted_at); },
      kSubmittedAtDoc);
  DefineComputedProperty(
      cls, "started_at", "({%}) -> datetime.datetime", [](const Result& r) { return ServiceTime(r.started_at); },
      kStartedAtDoc);
  DefineComputedProperty(
      cls, "num_gpus", "({%}) -> int", [](const Result& r) { return r.num_gpus; }, kResultNumGpusDoc);
  DefineComputedProperty(
      cls, "num_samplings", "({%}) -> int", [](const Result& r) { return r.num_samplings; }, kNumSamplingsDoc);
  DefineComputedProperty(
      cls, "num_flips", "({%}) -> int", [](const Result& r) { return r.num_flips; }, kNumFlipsDoc);
  DefineComputedProperty(
      cls, "warnings", "({%}) -> @collections.abc.Sequence@list@[str]", [](const Result& r) { return r.warnings; },
      kWarningsDoc);
  DefineComputedProperty(
      cls, "version", "({%}) -> str", [](const Result& r) { return r.version; }, kResultVersionDoc);
  DefineJsonTextForms(cls, [](const Result& r) { return tessra::ToJsonObject(r); });
}

void BindClient(py::class_<TolvaneAEClient, tessra::TolvaneClientBase>& cls) {
  // pybind11 tries overloads in the order of their definition. A call without arguments therefore
  // stops here, keeps the defaults of the C++ constructor and skips CheckRequestSettings, although
  // the overload below could also take it.
  cls.def(py::init<>(), Sig{"({%}) -> None"});
  cls.def(py::init([](TextArg token, TextArg url, OptionalTextArg proxy) {
            // The check has to come before the moves in the next statement, since a moved-from
            // string no longer has a known content. If it throws, no client is built.
            CheckRequestSettings(token.value, url.value, proxy.value);
            return TolvaneAEClient(std::move(token.value), std::move(url.value), std::move(proxy.value));
          }),
          py::arg("token") = py::str(""), py::arg("url") = py::str(""), py::arg("proxy") = py::none(),
          Sig{"({%}, {str}, {str}, {str}) -> None"});
  DefineProperty<TextCodec>(cls, "url", &TolvaneAEClient::url, kClientUrlDoc);
  DefineProperty<TextCodec>(cls, "token", &TolvaneAEClient::token, kClientTokenDoc);
  DefineProperty<OptionalTextCodec>(cls, "proxy", &TolvaneAEClient::proxy, kClientProxyDoc);
  DefineProperty<FlagCodec>(cls, "compression", &TolvaneAEClient::compression, kCompressionDoc);
  DefineProperty<EnumCodec<tessra::ObjectiveFormat>>(cls, "objective_format", &TolvaneAEClient::objective_format,
                                                      kClientObjectiveFormatDoc);
  DefineProperty<EnumCodec<tessra::TolvaneAEClientSolver>>(cls, "solver", &TolvaneAEClient::solver, kSolverDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_request_data", &TolvaneAEClient::write_request_data,
                                    kClientWriteRequestDataDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_response_data", &TolvaneAEClient::write_response_data,
                                    kClientWriteResponseDataDoc);
  DefineProperty<OptionalMillisecondsCodec>(cls, "async_threshold_ms", &TolvaneAEClient::async_threshold_ms,
                                            kAsyncThresholdDoc);
  // The client's own record: the Python object keeps the client alive.
  DefineMemberRecord(
      cls, "parameters", [](TolvaneAEClient& c) -> Parameters& { return c.parameters; }, kClientParametersDoc);
  // Unlike the settings above, this is a call and not a stored field: each read runs FetchVersion
  // again, and nothing is cached at this level.
  DefineComputedProperty(
      cls, "version", "({%}) -> str", [](const TolvaneAEClient& c) { return c.FetchVersion(); },
      kClientVersionRequestDoc);
  DefineComputedProperty(
      cls, "acceptable_degrees", "({%}) -> %", [](const TolvaneAEClient& c) { return c.GetAcceptableDegrees(); },
      kAcceptableDegreesDoc);
  // Two callables serve the overload set. The first returns the engine's result; the second
  // returns nothing, which gives the documented None for a dry run. Both take the client as const,
  // so solving cannot change its settings through this reference.
  DefineSolveOverloads(
      cls, SolveOverloadSet::Six,
      [](const TolvaneAEClient& c, const SolveRequest& r) {
        // The solver and the objective format are read from the client's settings at the time of
        // the call, so a change made between two solves applies to the second one. The dry run
        // passes the same objective, constraints and final `false`; keep the two paths in step, or
        // the service would check a different request from the one that is sent.
        const tessra::JsonText body =
            c.BuildRequest(c.settings.solver, c.settings.objective_format, r.objective, r.Constraints(), false);
        return c.SendRequest(body);
      },
      [](const TolvaneAEClient& c, const SolveRequest& r) { c.DryRunRequest(r.objective, r.Constraints(), false); },
      SolveOptions{.docs = &kSolveDocs});
  DefineJsonTextForms(cls, [](const TolvaneAEClient& c) { return tessra::ToJsonObject(c); });
  // A wrong argument beside the token or a URL must not print them in the TypeError.
  HideSecretArguments(cls.attr("__init__"), {"token", "url", "proxy"});
  // The call above covers the constructor only, and an assignment such as `client.token = 5` goes
  // through a property setter, so each of the three setters is handled by name. This comes after
  // the definitions because it refers to members that they create.
  for (const char* name : {"url", "token", "proxy"}) HideSecretSetterArgument(cls, name);
}

}  // namespace

// pybind11 refuses a class whose C++ base is not registered yet, so TolvaneClientBase must be
// bound before this function runs.
void BindTolvaneAEClient(py::module_& m) {
  py::class_<TolvaneAEClient, tessra::TolvaneClientBase> client(
      m, "TolvaneAEClient",
      "Client of the Tolvane Annealing Engine. It sends the model to the service of Varlenta and returns the solutions "
      "that the engine found.");
  py::class_<Parameters> parameters(client, "Parameters", "Parameters that the client sends with every request.");
  py::class_<Result> result(client, "Result", "Raw response of the Tolvane Annealing Engine.");
  // The first argument is the scope: Solution sits inside Result, and Result inside the client, so
  // Python sees `TolvaneAEClient.Result.Solution`.
  py::class_<Solution> solution(result, "Solution", "One solution in the response.");
  BindEnum<tessra::TolvaneAEClientSolutionStatus>(
      solution, EnumDocs{"Whether a solution satisfies the constraints of the request.", {}, {}}, "Status");
  BindEnum<tessra::TolvaneAEClientSolver>(
      client, EnumDocs{"Solver of the Tolvane Annealing Engine that runs the request.", {}, {}}, "Solver");

  // All the classes and enums are declared before any member is defined. pybind11 puts a type's
  // Python name into a signature only if the type is registered by then, and members refer to
  // other types: `solutions` to Solution, `status` to its enum, `parameters` to Parameters.
  BindParameters(parameters);
  BindSolution(solution);
  BindResult(result);
  BindClient(client);

  // This makes the client known to the module's solve functions and tells them how to turn its raw
  // result into a Python object. `py::cast` of a const reference copies, so the Python object does
  // not depend on the lifetime of `r`.
  RegisterSolveClient<TolvaneAEClient>([](const Result& r) { return py::cast(r); });
}

}  // namespace tolvane
