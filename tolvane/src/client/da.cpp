// The Digital Annealer clients in Python: FujitsuDA4Client with its parameter record, the job
// state, the read-only views of a result and of a job list entry, its own solve and job methods;
// FujitsuDA3cClient as its subclass; and kind 5 of solve and parallel_solve.
#include <Python.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/client/da/client.hpp"
#include "tolvane/array_views.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/client/casters.hpp"
#include "tolvane/client/docs.hpp"
#include "tolvane/client/solve.hpp"
#include "tolvane/client/property.hpp"
#include "tolvane/client/secret_args.hpp"
#include "tolvane/client/text.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/enum.hpp"
#include "tolvane/array/shape.hpp"
#include "tolvane/result.hpp"
#include "tolvane/solve.hpp"

namespace py = pybind11;

namespace tolvane {
namespace {

/// A signed 64-bit integer by the rules of ReadInt64 (an int; in the converting pass also an
/// object with __index__; floats never).
struct Int64Arg {
  std::int64_t value = 0;
};

}  // namespace
}  // namespace tolvane

namespace pybind11::detail {
// The specialisation has to stand in pybind11's own namespace and before the first binding that
// uses it, which is why the tolvane namespace closes above and opens again below. The
// std::optional caster of pybind11/stl.h builds on it: that one handles None itself and hands
// other objects to this load.
template <>
struct type_caster<tolvane::Int64Arg> {
  // The macro declares a member named `value` of type Int64Arg, so `value.value` in load is the
  // integer inside the wrapper.
  PYBIND11_TYPE_CASTER(tolvane::Int64Arg, const_name("int"));
  bool load(handle src, bool convert) {
    // An empty optional means that the object is refused. Success must be read from has_value()
    // and not from the number, since 0 is a valid argument. When load returns false, pybind11 goes
    // on to the next overload or raises TypeError.
    const std::optional<std::int64_t> v = tolvane::ReadInt64(src, convert);
    if (v) value.value = *v;
    return v.has_value();
  }
};
}  // namespace pybind11::detail

namespace tolvane {
namespace {

using tessra::FujitsuDA3cClient;
using tessra::FujitsuDA4Client;
using tessra::FujitsuDA4ClientCommonError;
using tessra::FujitsuDA4ClientJobStatusEnum;
using tessra::FujitsuDA4ClientJobStatusInfo;
using tessra::FujitsuDA4ClientParameters;
using tessra::FujitsuDA4ClientProgress;
using tessra::FujitsuDA4ClientQuboSolution;
using tessra::FujitsuDA4ClientQuboSolutionList;
using tessra::FujitsuDA4ClientResult;
using tessra::FujitsuDA4ClientSolverTiming;

/// std::optional<std::int64_t>: an int within 64 bits, None clears.
struct OptionalInt64Codec {
  using Arg = std::optional<Int64Arg>;
  // Two empty states must stay apart from zero: None arrives as an empty optional and clears the
  // parameter, while the int 0 becomes an optional that holds 0.
  static std::optional<std::int64_t> FromArg(Arg&& a) { return a ? std::optional<std::int64_t>(a->value) : std::nullopt; }
  // It passes the stored optional through by reference. The conversion to an int or None is left
  // to the std::optional caster.
  static const std::optional<std::int64_t>& ToPython(const std::optional<std::int64_t>& v) { return v; }
  static constexpr const char* read_type = "int | None";
  static constexpr const char* write_type = "int";
};

// ---- documentation ----

const docstring kTypeIdDoc{.summary = "Type id of the solver on the service, or ``None`` for none.",
                           .description = "With a type id the requests go to the paths of that type."};
const docstring kPenaltyBinaryPolynomialDoc{
    .summary = "Whether the penalties of the constraints go to the service apart from the objective function."};
const docstring kOneWayOneHotGroupsDoc{
    .summary = "Whether the client finds one-way one-hot groups among the constraints and sends them."};
// The precedence in the description concerns two separate flags, so switching this one on does not
// change what the one-way property reads.
const docstring kTwoWayOneHotGroupsDoc{
    .summary = "Whether the client finds two-way one-hot groups among the constraints and sends them.",
    .description = "Two-way groups, when found, take the place of the one-way groups."};
const docstring kInequalitiesDoc{
    .summary = "Whether linear inequalities of binary variables go to the service as inequalities.",
    .description = "When ``False``, every constraint becomes a penalty."};
const docstring kGetJobsDoc{.summary = "List the jobs that the service holds, oldest first."};
const docstring kGetJobResultDoc{.summary = "Fetch the result of a job.", .args = {"self", "The id of the job."}};
const docstring kDeleteJobResultDoc{.summary = "Fetch the result of a job and delete it from the service.",
                                    .args = {"self", "The id of the job."}};
const docstring kHealthCheckDoc{
    .summary = "Ask the service whether it is up.",
    .description = "It returns ``None`` when the service answers without an error, and the error that the service "
                   "reports otherwise. A request that fails raises :class:`RuntimeError`.",
    .returns = "``None``, or the error that the service reports."};
// These texts are shared by the three async_solve records, so that an argument reads the same in
// each overload.
const char* const kAsyncObjectiveArg = "The objective function that the solver minimizes.";
const char* const kAsyncConstraintArg = "The constraints that the solution must satisfy.";
const char* const kAsyncReturns = "The id of the job.";
const docstring kAsyncSolveDoc{
    .summary = "Send the objective function and the constraints to the solver as a job, and return the id of the job.",
    .description = "The request is the one that :meth:`solve` sends. It does not wait for the job: fetch its result "
                   "with :meth:`get_job_result` or :meth:`delete_job_result`. When the service already holds as many "
                   "jobs as it allows, it raises :class:`RuntimeError`.",
    .args = {"self", kAsyncObjectiveArg},
    .returns = kAsyncReturns};
// This record and the next carry arguments and a return text only. The summary and the description
// stand once, in the record of the overload that is defined first.
const docstring kAsyncSolveConstraintDoc{.args = {"self", kAsyncConstraintArg}, .returns = kAsyncReturns};
const docstring kAsyncSolveBothDoc{.args = {"self", kAsyncObjectiveArg, kAsyncConstraintArg}, .returns = kAsyncReturns};
const docstring kCancelJobDoc{.summary = "Cancel a job.",
                              .description = "It returns the state of the job that the service reports.",
                              .args = {"self", "The id of the job."},
                              .returns = "The state of the job after the request."};

struct ParameterDoc {
  const char* name;
  docstring doc;
};

// ---- conversions of the views ----

py::object SecondsToPython(double seconds) { return MillisecondsToTimedelta(seconds * 1000.0); }

/// The service's start time as an aware datetime; None when the service sent none.
py::object StartTimeToPython(const std::string& text) {
  // strptime raises ValueError on an empty text, so the missing start time has to be caught before
  // the call.
  if (text.empty()) return py::none();
  // The %z at the end makes the result aware and also makes the offset mandatory. A text without
  // an offset, or with fractional seconds, does not match the format and raises ValueError.
  return py::module_::import("datetime").attr("datetime").attr("strptime")(text, "%Y-%m-%dT%H:%M:%S%z");
}

// The explicit copy becomes a temporary that py::cast moves into a new Python object. Python
// therefore owns its own record, and the one that the caller passed may go away afterwards.
py::object ResultToPython(const FujitsuDA4ClientResult& record) { return py::cast(FujitsuDA4ClientResult(record)); }

// It nests the enum in the client class under the name JobStatus. It runs before BindViews and
// before cancel_job is defined, because both name this type in what they return, and pybind11 can
// convert a value only once its type is registered.
template <class Cls>
void BindJobStatusEnum(Cls& cls) {
  // The members' repr keep the core's name (FujitsuDA4ClientJobStatusEnum.Done).
  BindEnum<FujitsuDA4ClientJobStatusEnum>(
      cls, EnumDocs{"State of a job on the service.",
                    {"The job finished; its result is on the service.", "The job runs.", "The job waits to run.",
                     "The job was canceled.", "The job failed.", "The job finished and its result was deleted."},
                    {}},
      "JobStatus");
}

// It registers the nested record types first and fills in their properties afterwards, since the
// getters of one record return others. None of the types gets a constructor, so Python code
// receives them from the client's methods and cannot build one itself.
void BindViews(py::class_<FujitsuDA4Client, tessra::TolvaneClientBase>& cls) {
  py::class_<FujitsuDA4ClientProgress> progress(cls, "Progress", "One point of the search's progress.");
  py::class_<FujitsuDA4ClientSolverTiming> timing(cls, "SolverTiming", "Times that the solver measured.");
  py::class_<FujitsuDA4ClientQuboSolution> solution(
      cls, "QuboSolution", "One solution: its energies, how often it was found and the value of each variable.");
  py::class_<FujitsuDA4ClientQuboSolutionList> list(
      cls, "QuboSolutionList", "The solutions of a job with the progress of the search and the times of the solver.");
  py::class_<FujitsuDA4ClientResult> result(cls, "Result", "Raw response that the solver returned.");
  // The second name is bound to the same class object, not to a new type, so isinstance checks
  // against either name agree.
  cls.attr("QuboResponse") = result;
  py::class_<FujitsuDA4ClientJobStatusInfo> job(cls, "JobStatusInfo", "One job on the service.");

  DefineComputedProperty(progress, "energy", "({%}) -> float", [](const FujitsuDA4ClientProgress& p) { return p.energy; });
  DefineComputedProperty(progress, "penalty_energy", "({%}) -> float",
                         [](const FujitsuDA4ClientProgress& p) { return p.penalty_energy; });
  // The progress time is held in seconds, unlike the solver's timing below. A value of 1.5 becomes
  // 1500 ms and then a timedelta of one and a half seconds.
  DefineComputedProperty(progress, "time", "({%}) -> datetime.timedelta",
                         [](const FujitsuDA4ClientProgress& p) { return SecondsToPython(p.time); });

  // Both timing values are held in milliseconds already, so they go to the conversion unscaled.
  // Sending them through SecondsToPython would make them a thousand times too long.
  DefineComputedProperty(timing, "solve_time", "({%}) -> datetime.timedelta",
                         [](const FujitsuDA4ClientSolverTiming& t) { return MillisecondsToTimedelta(t.solve_time); });
  DefineComputedProperty(timing, "total_elapsed_time", "({%}) -> datetime.timedelta",
                         [](const FujitsuDA4ClientSolverTiming& t) { return MillisecondsToTimedelta(t.total_elapsed_time); });

  DefineComputedProperty(solution, "energy", "({%}) -> float", [](const FujitsuDA4ClientQuboSolution& s) { return s.energy; });
  DefineComputedProperty(solution, "penalty_energy", "({%}) -> float",
                         [](const FujitsuDA4ClientQuboSolution& s) { return s.penalty_energy; });
  DefineComputedProperty(solution, "frequency", "({%}) -> int",
                         [](const FujitsuDA4ClientQuboSolution& s) { return s.frequency; });
  // The dictionary is built anew on each read, so changing it in Python leaves the record as it
  // was. A loop over many variables should read the property once and keep the result.
  DefineComputedProperty(solution, "configuration", "({%}) -> dict[str, bool]", [](const FujitsuDA4ClientQuboSolution& s) {
    py::dict d;
    // The explicit py::bool_ makes the values True and False, as the declared type promises,
    // whatever arithmetic type the map holds.
    for (const auto& [k, v] : s.configuration) d[py::str(k)] = py::bool_(v);
    return d;
  });

  // The getter takes the Python object instead of a C++ reference, because ViewList is given both
  // the vector and the object that holds it. A getter with a plain record parameter would have
  // lost the second.
  DefineComputedProperty(list, "progress", "({%}) -> list[tolvane.FujitsuDA4Client.Progress]", [](py::object self) {
    return ViewList(self.cast<const FujitsuDA4ClientQuboSolutionList&>().progress, self);
  });
  DefineComputedProperty(list, "result_status", "({%}) -> bool",
                         [](const FujitsuDA4ClientQuboSolutionList& l) { return l.result_status; });
  DefineComputedProperty(list, "solutions", "({%}) -> list[tolvane.FujitsuDA4Client.QuboSolution]", [](py::object self) {
    return ViewList(self.cast<const FujitsuDA4ClientQuboSolutionList&>().solutions, self);
  });
  // The written return type matters. Without it the lambda would deduce a value type and return a
  // copy, and the property would refer to a temporary instead of the member of this record.
  DefineMemberRecord(
      list, "timing",
      [](const FujitsuDA4ClientQuboSolutionList& l) -> const FujitsuDA4ClientSolverTiming& { return l.timing; });

  DefineMemberRecord(
      result, "qubo_solution",
      [](const FujitsuDA4ClientResult& r) -> const FujitsuDA4ClientQuboSolutionList& { return r.qubo_solution; });
  DefineComputedProperty(result, "status", "({%}) -> %", [](const FujitsuDA4ClientResult& r) { return r.status; });
  DefineComputedProperty(result, "message", "({%}) -> str", [](const FujitsuDA4ClientResult& r) { return r.message; });

  DefineComputedProperty(job, "job_id", "({%}) -> str", [](const FujitsuDA4ClientJobStatusInfo& j) { return j.job_id; });
  DefineComputedProperty(job, "job_status", "({%}) -> %",
                         [](const FujitsuDA4ClientJobStatusInfo& j) { return j.job_status; });
  // The text is parsed when the property is read, not when the jobs are listed. A start time in an
  // unexpected form therefore raises here, while the other properties of the job stay readable.
  DefineComputedProperty(job, "start_time", "({%}) -> datetime.datetime | None",
                         [](const FujitsuDA4ClientJobStatusInfo& j) { return StartTimeToPython(j.start_time); });

  // One generic lambda serves all the records: each use instantiates it for that record type and
  // so picks the matching ToJsonObject overload. A new view needs such an overload before it can
  // be passed here.
  const auto to_json = [](const auto& record) { return tessra::ToJsonObject(record); };
  DefineJsonTextForms(progress, to_json);
  DefineJsonTextForms(timing, to_json);
  DefineJsonTextForms(solution, to_json);
  DefineJsonTextForms(list, to_json);
  DefineJsonTextForms(result, to_json);
  DefineJsonTextForms(job, to_json);

  // This is a plain record and not an exception class: health_check returns it as a value, and it
  // cannot be raised. The code, title and message sit one level down, in the nested Error record,
  // so Python reads them as `e.error.code`.
  py::class_<FujitsuDA4ClientCommonError> error(cls, "CommonError", "Error that the service reports.");
  py::class_<FujitsuDA4ClientCommonError::Error> inner(error, "Error", "Code, title and message of an error.");
  DefineComputedProperty(inner, "code", "({%}) -> int", [](const FujitsuDA4ClientCommonError::Error& e) { return e.code; });
  DefineComputedProperty(inner, "title", "({%}) -> str",
                         [](const FujitsuDA4ClientCommonError::Error& e) { return e.title; });
  DefineComputedProperty(inner, "message", "({%}) -> str",
                         [](const FujitsuDA4ClientCommonError::Error& e) { return e.message; });
  DefineMemberRecord(
      error, "error",
      [](const FujitsuDA4ClientCommonError& e) -> const FujitsuDA4ClientCommonError::Error& { return e.error; });
  DefineJsonTextForms(inner, to_json);
  DefineJsonTextForms(error, to_json);
}

/// The three forms of async_solve: an objective, constraints, or both.
void DefineAsyncSolve(py::class_<FujitsuDA4Client, tessra::TolvaneClientBase>& cls) {
  // The request of solve, with its checks; only the submission is made.
  const auto submit = [](const FujitsuDA4Client& c, const SolveRequest& r) {
    // The arguments are those that solve passes to PollFujitsuDA4Job, less the two flags on
    // deleting jobs. The two calls have to stay alike, or a job sent by async_solve would differ
    // from the one that solve sends for the same model.
    return tessra::SubmitFujitsuDA4Job(c, r.objective, r.Constraints(), false);
  };
  // async_solve has no argument that could set the flags CallSolve expects, so all three overloads
  // pass this fixed pair.
  const std::pair<bool, bool> no_flags{false, false};
  // pybind11 tries overloads in the order of their definition, first without and then with
  // conversions. A single positional argument is therefore tried as an objective before it is
  // tried as a constraint. The lambdas capture `submit` and `no_flags` by value, because they
  // outlive this function.
  cls.def(
      "async_solve",
      [submit, no_flags](FujitsuDA4Client& c, const PolyOrMatrix& o) {
        // A null pointer stands for a part that the caller did not give. Here the constraint is
        // missing, in the next overload the objective, and in the third both parts are present.
        return detail::CallSolve(submit, c, &o, nullptr, nullptr, no_flags);
      },
      py::arg("objective"), Doc{kAsyncSolveDoc}, Sig{"({%}, {% | %}) -> str"});
  cls.def(
      "async_solve",
      [submit, no_flags](FujitsuDA4Client& c, const ConstraintArg& k) {
        return detail::CallSolve(submit, c, nullptr, nullptr, &k, no_flags);
      },
      py::arg("constraint"), Doc{kAsyncSolveConstraintDoc}, Sig{"({%}, {% | %}) -> str"});
  // With two arguments this is the one overload that fits, so its place after the other two does
  // not matter for the choice.
  cls.def(
      "async_solve",
      [submit, no_flags](FujitsuDA4Client& c, const PolyOrMatrix& o, const ConstraintArg& k) {
        return detail::CallSolve(submit, c, &o, nullptr, &k, no_flags);
      },
      py::arg("objective"), py::arg("constraint"), Doc{kAsyncSolveBothDoc}, Sig{"({%}, {% | %}, {% | %}) -> str"});
}

// The integer parameters differ only in name, member and text, so they come from a table and one
// loop. The target energy is a floating-point value with another codec and follows on its own.
void BindParameters(py::class_<FujitsuDA4Client, tessra::TolvaneClientBase>& cls) {
  using P = FujitsuDA4ClientParameters;
  py::class_<P> params(cls, "Parameters", "Parameters that the client sends with every request.");
  params.def(py::init<>(), Sig{"({%}) -> None"});
  // The pointer to member lets the loop reach any integer parameter of the record. A parameter of
  // another type does not fit this row and needs its own DefineProperty call.
  struct Scalar {
    const char* name;
    FujitsuDA4ClientParameters::Accessor<std::int64_t> P::*accessor;
    const char* summary;
  };
  // A new integer parameter takes one row here. The size of the table also sets the capacity
  // reserved below, so nothing else has to be adjusted for it.
  static const Scalar scalars[] = {
      {"num_run", &P::num_run_property, "Number of runs of the search, from 1 to 1024."},
      {"num_group", &P::num_group_property, "Number of groups of runs."},
      {"num_output_solution", &P::num_output_solution_property, "Number of solutions that the service returns."},
      {"gs_level", &P::gs_level_property, "Level of the global search."},
      {"gs_cutoff", &P::gs_cutoff_property, "Cutoff of the global search."},
      {"one_hot_level", &P::one_hot_level_property, "Level of the one-hot search."},
      {"one_hot_cutoff", &P::one_hot_cutoff_property, "Cutoff of the one-hot search."},
      {"internal_penalty", &P::internal_penalty_property,
       "Whether the service adds the penalties of the one-hot groups itself (1) or not (0)."},
      {"penalty_auto_mode", &P::penalty_auto_mode_property, "Mode of the automatic penalty weight."},
      {"penalty_coef", &P::penalty_coef_property, "Weight of the penalty polynomial."},
      {"penalty_inc_rate", &P::penalty_inc_rate_property, "Rate at which the automatic penalty weight grows."},
      {"max_penalty_coef", &P::max_penalty_coef_property, "Largest automatic penalty weight."},
      {"time_limit_sec", &P::time_limit_sec_property, "Time limit of the search in seconds, from 1 to 3600."},
  };
  // Records live as long as the module (the renderer reads them at the end).
  static std::vector<docstring> docs;
  // DefineProperty is handed references into this vector, and they are read later. A push_back
  // that had to reallocate would leave them dangling, so the room is reserved in advance: 13 rows
  // of the table plus one for target_energy make 14. Another record pushed outside the table needs
  // another slot.
  docs.reserve(std::size(scalars) + 1);
  for (const Scalar& s : scalars) {
    // The record is stored first and then passed as docs.back(), so that the reference names the
    // element in the static vector and not a temporary that dies at the end of the statement.
    docs.push_back(docstring{.summary = s.summary, .description = "``None`` leaves it to the service."});
    DefineProperty<OptionalInt64Codec>(params, s.name, s.accessor, docs.back());
  }
  // This takes the slot that the `+ 1` above reserves.
  docs.push_back(docstring{.summary = "Energy at which the search stops.", .description = "``None`` sets no target."});
  DefineProperty<OptionalDoubleCodec>(params, "target_energy", &P::target_energy_property, docs.back());
  DefineJsonTextForms(params, [](const P& p) { return tessra::FujitsuDA4ParametersJson(p); });
}

// The class that Python sees and the C++ type that the factory builds have to match, so the base
// client and the v3c client each instantiate this template for themselves.
template <class Client, class Cls>
void DefineConstructor(Cls& cls) {
  // All four arguments have defaults, so a client can be made without any and filled in through
  // its properties. None is accepted for type_id and proxy, which are optional texts, but token
  // and url need a text.
  cls.def(py::init([](TextArg token, OptionalTextArg type_id, TextArg url, OptionalTextArg proxy) {
            // The check has to come before the moves below, which leave the strings in an
            // unspecified state. If it throws, no client has been built. The type id is not among
            // the settings it looks at.
            CheckRequestSettings(token.value, url.value, proxy.value);
            // The unique_ptr hands ownership of the new client to pybind11, which destroys it
            // together with the Python object.
            return std::make_unique<Client>(std::move(token.value), std::move(type_id.value), std::move(url.value),
                                            std::move(proxy.value));
          }),
          py::arg("token") = py::str(""), py::arg("type_id") = py::none(), py::arg("url") = py::str(""),
          py::arg("proxy") = py::none(), Sig{"({%}, {str}, {str | None}, {str}, {str | None}) -> None"});
  // This works on the finished `__init__`, so it has to follow the definition above. The names
  // listed are the arguments in their order; one that is added to the constructor has to be
  // considered here too, so that a TypeError does not print the token or a URL.
  HideSecretArguments(cls.attr("__init__"), {"token", "type_id", "url", "proxy"});
}

}  // namespace

void BindFujitsuDAClients(py::module_& m) {
  // pybind11 refuses a class whose base it does not know yet, so TolvaneClientBase has to be
  // registered before this function runs.
  py::class_<FujitsuDA4Client, tessra::TolvaneClientBase> cls(
      m, "FujitsuDA4Client",
      "Client of the Fujitsu Digital Annealer. It submits the model as a job to the service and fetches the job's "
      "result once the job has finished.");
  // The nested types come first, because the properties and methods defined further down refer to
  // them in their signatures and return them.
  BindParameters(cls);
  BindJobStatusEnum(cls);
  BindViews(cls);

  DefineConstructor<FujitsuDA4Client>(cls);
  DefineProperty<TextCodec>(cls, "url", &FujitsuDA4Client::url_property, kClientUrlDoc);
  DefineProperty<TextCodec>(cls, "token", &FujitsuDA4Client::token_property, kClientTokenDoc);
  DefineProperty<OptionalTextCodec>(cls, "proxy", &FujitsuDA4Client::proxy_property, kClientProxyDoc);
  // The setters are functions of their own, so hiding the constructor's arguments does not cover
  // them. The loop finds them by property name and has to run after the three definitions above.
  for (const char* name : {"url", "token", "proxy"}) HideSecretSetterArgument(cls, name);
  DefineProperty<OptionalTextCodec>(cls, "type_id", &FujitsuDA4Client::type_id_property, kTypeIdDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_request_data", &FujitsuDA4Client::write_request_data_property,
                                    kClientWriteRequestDataDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_response_data", &FujitsuDA4Client::write_response_data_property,
                                    kClientWriteResponseDataDoc);
  DefineProperty<FlagCodec>(cls, "set_penalty_binary_polynomial",
                            &FujitsuDA4Client::set_penalty_binary_polynomial_property, kPenaltyBinaryPolynomialDoc);
  DefineProperty<FlagCodec>(cls, "set_one_way_one_hot_groups", &FujitsuDA4Client::set_one_way_one_hot_groups_property,
                            kOneWayOneHotGroupsDoc);
  DefineProperty<FlagCodec>(cls, "set_two_way_one_hot_groups", &FujitsuDA4Client::set_two_way_one_hot_groups_property,
                            kTwoWayOneHotGroupsDoc);
  DefineProperty<FlagCodec>(cls, "set_inequalities", &FujitsuDA4Client::set_inequalities_property, kInequalitiesDoc);
  // The accessor returns a non-const reference to the client's own record. A copy would let
  // `client.parameters.num_run = 4` change a temporary and leave the client's requests as they
  // were.
  DefineMemberRecord(
      cls, "parameters", [](FujitsuDA4Client& c) -> FujitsuDA4ClientParameters& { return c.parameters; },
      kClientParametersDoc);
  DefineReadOnlyProperty<TextCodec>(cls, "version", &FujitsuDA4Client::version_property, kClientVersionHeldDoc);
  DefineComputedProperty(
      cls, "acceptable_degrees", "({%}) -> tolvane.AcceptableDegrees", [](const FujitsuDA4Client& c) { return c.Degrees(); },
      kClientAcceptableDegreesDoc);

  // The first callable does the real solve and returns the record, the second does the dry run and
  // returns nothing. Both receive the same SolveRequest, so the overloads need not know which
  // parts the caller gave.
  DefineSolveOverloads(
      cls, SolveOverloadSet::SixWithJobs,
      [](FujitsuDA4Client& c, const SolveRequest& r) {
        // The two flags at the end come from the caller's arguments. The dry run below does not
        // receive them, as it has no job to delete.
        return tessra::PollFujitsuDA4Job(c, r.objective, r.Constraints(), false, r.retry_after_delete,
                                         r.delete_after_solve);
      },
      [](FujitsuDA4Client& c, const SolveRequest& r) { c.DryRunSolve(r.objective, r.Constraints(), false); });
  // The lambda returns the jobs by value, so Python gets a list that shows the state at the time
  // of the call. A job that finishes later is seen only after calling get_jobs again.
  cls.def("get_jobs", [](const FujitsuDA4Client& c) { return c.GetJobs(); }, Doc{kGetJobsDoc},
          Sig{"({%}) -> list[tolvane.FujitsuDA4Client.JobStatusInfo]"});
  // Fetching and deleting give a reply of the same shape, so both methods share this step: it
  // parses the reply as a QUBO response and builds the public result record from it. A reply that
  // cannot be parsed is reported by an exception from here.
  const auto result_of = [](const tessra::ReplyBody& reply) {
    return FujitsuDA4ClientResult(tessra::ParseFujitsuDA4Reply<tessra::FujitsuDA4ClientQuboResponse>(reply));
  };
  cls.def(
      "get_job_result",
      [result_of](const FujitsuDA4Client& c, TextArg job_id) { return result_of(c.GetJobResult(true, job_id.value)); },
      py::arg("job_id"), Doc{kGetJobResultDoc}, Sig{"({%}, {str}) -> tolvane.FujitsuDA4Client.Result"});
  // The request that deletes the job has been made by the time its reply is parsed, so a caller
  // who may need the result again should use get_job_result.
  cls.def(
      "delete_job_result",
      [result_of](const FujitsuDA4Client& c, TextArg job_id) { return result_of(c.DeleteJobResult(true, job_id.value)); },
      py::arg("job_id"), Doc{kDeleteJobResultDoc}, Sig{"({%}, {str}) -> tolvane.FujitsuDA4Client.Result"});
  cls.def(
      "health_check",
      [](const FujitsuDA4Client& c) -> py::object {
        // The two branches return different pybind11 types, which is why the lambda states
        // py::object as its return type. An error reported by the service is moved into a new
        // Python object and returned as a value; an exception from the call itself passes through
        // to the caller.
        std::optional<FujitsuDA4ClientCommonError> error = c.HealthCheckError();
        if (!error) return py::none();
        return py::cast(std::move(*error));
      },
      Doc{kHealthCheckDoc}, Sig{"({%}) -> tolvane.FujitsuDA4Client.CommonError | None"});
  DefineAsyncSolve(cls);
  // The reply is the enum that BindJobStatusEnum registered, so the caller can compare it with the
  // job_status of a list entry.
  cls.def(
      "cancel_job", [](const FujitsuDA4Client& c, TextArg job_id) { return c.CancelJob(job_id.value); },
      py::arg("job_id"), Doc{kCancelJobDoc}, Sig{"({%}, {str}) -> tolvane.FujitsuDA4Client.JobStatus"});
  DefineJsonTextForms(cls, [](const FujitsuDA4Client& c) { return tessra::FujitsuDA4ClientJson(c); });

  // The subclass inherits the properties, the job methods and the nested types from the Python
  // base class, so only what depends on the concrete C++ type is defined again. The base has to be
  // registered first.
  py::class_<FujitsuDA3cClient, FujitsuDA4Client> v3c(
      m, "FujitsuDA3cClient", "Client of the Fujitsu Digital Annealer on version v3c of its API.");
  DefineConstructor<FujitsuDA3cClient>(v3c);
  DefineJsonTextForms(v3c, [](const FujitsuDA3cClient& c) { return tessra::FujitsuDA4ClientJson(c); });

  // The registration ties the C++ client type to the function that turns its record into a Python
  // object. There is none for the v3c subclass here.
  RegisterSolveClient<FujitsuDA4Client>(&ResultToPython);
}

}  // namespace tolvane
