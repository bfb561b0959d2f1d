// ToshibaSQBM2Client, the SQBM+ client, with its nested Solver, Parameters, Solution and Result,
// and its place in solve and parallel_solve (client kind 6).
#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/client/common/objective_format.hpp"
#include "tessra/client/sqbm/client.hpp"
#include "tessra/client/sqbm/solve.hpp"
#include "tessra/runtime/format.hpp"
#include "tolvane/array/shape.hpp"
#include "tolvane/array_views.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/client/casters.hpp"
#include "tolvane/client/docs.hpp"
#include "tolvane/client/property.hpp"
#include "tolvane/client/secret_args.hpp"
#include "tolvane/client/solve.hpp"
#include "tolvane/client/text.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/enum.hpp"
#include "tolvane/result.hpp"
#include "tolvane/solve.hpp"

namespace py = pybind11;

using tessra::ToshibaSQBM2Client;
using tessra::ToshibaSQBM2ClientParameters;
using tessra::ToshibaSQBM2ClientResult;
using tessra::ToshibaSQBM2ClientSolution;
using tessra::ToshibaSQBM2ClientSolver;

namespace tolvane {
namespace {

const docstring kNoDoc{};

// The text says which setting matters for which form: objective_format has its effect with Qubo.
const docstring kSolverDoc{
    .summary = "Form in which the client sends the problem.",
    .description = "Qubo and Pubo send an HDF5 body (constraints as their penalties in the objective), Qplib the "
                   "QPLIB text of the model (constraints as they are). :attr:`objective_format` applies to Qubo.",
};
const docstring kHealthCheckDoc{
    .summary = "Ask the service whether it is healthy.",
    .description = "Sends GET /healthcheck.",
    .args = {""},
    .raises = {{"RuntimeError", "If the service answers with a status outside 2xx (its status and text), or cannot "
                                "be reached."}},
};

// ---- Parameters: each property names itself and its range in every refusal ----

/// The codecs of the parameter kinds: Load(value, out) reads a value by the shared intake of its
/// kind (None clears), false when it does not take it.
struct CountCodec {
  // Writes `out` on success alone. False leaves the choice of the exception to DefineParameter,
  // which knows the rule text.
  static bool Load(py::handle v, std::optional<std::int64_t>& out) {
    if (v.is_none()) {
      out.reset();
      return true;
    }
    // Empty both for a value of a wrong type and for an int beyond 64 bits; DefineParameter tells
    // the two apart afterwards.
    const std::optional<std::int64_t> i = ReadInt64(v, true);
    if (!i) return false;
    out = *i;
    return true;
  }
  static const std::optional<std::int64_t>& ToPython(const std::optional<std::int64_t>& v) { return v; }
  static constexpr const char* read_type = "int | None";
  static constexpr const char* write_type = "int";
};
/// Loads through the caster of Codec::Arg.
template <class Codec>
struct CasterLoad : Codec {
  // Adds Load to a codec that has just FromArg; ToPython and the type texts are inherited, and
  // together they are what DefineParameter needs.
  template <class T>
  static bool Load(py::handle v, T& out) {
    py::detail::make_caster<typename Codec::Arg> caster;
    // True allows conversions, as pybind11 does in its second pass, so a value is taken here if an
    // ordinary argument of that kind would take it.
    if (!caster.load(v, true)) return false;
    // The rvalue cast moves the loaded argument out of the local caster, which is not used again.
    out = Codec::FromArg(py::detail::cast_op<typename Codec::Arg&&>(std::move(caster)));
    return true;
  }
};
/// Seconds: a number of seconds or a datetime.timedelta; read back as datetime.timedelta,
/// rounded to the microsecond as datetime.timedelta(seconds=...) does, so a timedelta set comes
/// back as it was.
struct SecondsCodec {
  using Arg = OptionalSecondsArg;
  static std::optional<double> FromArg(Arg&& a) { return a.seconds; }
  static py::object ToPython(const std::optional<double>& v) {
    if (!v) return py::none();
    // Python does the rounding: 4.35 is held as slightly less than 4.35, and timedelta still gives
    // 4 seconds and 350000 microseconds, where cutting toward zero would give 349999.
    return py::module_::import("datetime").attr("timedelta")(py::arg("seconds") = *v);
  }
  static constexpr const char* read_type = "datetime.timedelta | None";
  static constexpr const char* write_type = "float | datetime.timedelta";
};

/// A parameter property over `member`: a value the codec does not take is TypeError `rule` (an
/// int beyond 64 bits ValueError), one the setter refuses ValueError `rule`.
template <class Codec, class T>
void DefineParameter(py::class_<ToshibaSQBM2ClientParameters>& cls, const char* name,
                     tessra::ValidatedProperty<T> ToshibaSQBM2ClientParameters::*member, const char* rule,
                     const docstring& doc) {
  using P = ToshibaSQBM2ClientParameters;
  // The setter takes a bare handle, so pybind11 accepts whatever object is assigned and the
  // refusal carries `rule` instead of the general message. The lambda keeps `rule` as a pointer,
  // so the text must live as long as the class; the callers pass constants.
  cls.def_property(
      name,
      py::cpp_function([member](const P& self) { return Codec::ToPython(tessra::GetValidatedProperty(self.*member)); },
                       Sig{detail::GetterSignature<Codec>()}),
      py::cpp_function(
          [member, rule](P& self, py::handle value) {
            // The value is read into a local first, so an assignment that fails to load leaves the
            // property as it was.
            T v;
            if (!Codec::Load(value, v)) {
              // For a count, 2**70 fails to load but is a Python int, so it is out of range and
              // raises ValueError, while a text such as "ten" raises TypeError below. For the
              // other kinds a failed load is a TypeError even if the value is an int.
              if (std::is_same_v<T, std::optional<std::int64_t>> && PyLong_Check(value.ptr())) throw py::value_error(rule);
              throw py::type_error(rule);
            }
            // The range is checked here and not in the codec: a value of the right type outside
            // the rule is refused by the property's setter.
            tessra::SetValidatedProperty(self.*member, std::move(v));
          },
          Sig{detail::SetterSignature<Codec>()}),
      Doc{doc});
}

// Takes the same rule text that the setter raises, so the documentation and the error message
// cannot drift apart.
docstring ParameterDoc(const char* summary, const char* rule) {
  return {.summary = summary, .description = tessra::Format("None (the default) leaves it to the service; {}.", rule)};
}

void DefineParameters(py::class_<ToshibaSQBM2ClientParameters>& cls) {
  namespace rule = tessra::sqbm_parameter_rule;
  using P = ToshibaSQBM2ClientParameters;
  using Real = CasterLoad<OptionalDoubleCodec>;
  using Seconds = CasterLoad<SecondsCodec>;
  // The entries are used by position below: docs[0] belongs to steps and docs[8] to the last
  // property. An entry put in the middle shifts the ones after it, so the indexes must be changed
  // too. Being static, the texts outlive this call.
  static const docstring docs[] = {
      ParameterDoc("Number of steps of one search.", rule::kSteps),
      ParameterDoc("Number of searches.", rule::kLoops),
      ParameterDoc("Longest time that the service computes.", rule::kTimeout),
      ParameterDoc("Largest number of solutions that the service returns.", rule::kMaxout),
      ParameterDoc("Longest time that the request waits for the service to start it.", rule::kMaxwait),
      ParameterDoc("Objective value at which the service stops searching.", rule::kTarget),
      ParameterDoc("Algorithm that the service runs.", rule::kAlgo),
      ParameterDoc("Time step of the search.", rule::kDt),
      ParameterDoc("Constant C of the search.", rule::kC),
  };
  DefineParameter<CountCodec>(cls, "steps", &P::steps, rule::kSteps, docs[0]);
  DefineParameter<CountCodec>(cls, "loops", &P::loops, rule::kLoops, docs[1]);
  // Both time limits, timeout and maxwait, are kept as plain seconds and use SecondsCodec, so 1.5
  // and timedelta(seconds=1.5) set the same value.
  DefineParameter<Seconds>(cls, "timeout", &P::timeout, rule::kTimeout, docs[2]);
  DefineParameter<CountCodec>(cls, "maxout", &P::maxout, rule::kMaxout, docs[3]);
  DefineParameter<Seconds>(cls, "maxwait", &P::maxwait, rule::kMaxwait, docs[4]);
  DefineParameter<Real>(cls, "target", &P::target, rule::kTarget, docs[5]);
  // The codec takes a text or None; which texts are allowed is left to the setter and its rule.
  DefineParameter<CasterLoad<OptionalTextCodec>>(cls, "algo", &P::algo, rule::kAlgo, docs[6]);
  DefineParameter<Real>(cls, "dt", &P::dt, rule::kDt, docs[7]);
  DefineParameter<Real>(cls, "C", &P::C, rule::kC, docs[8]);
  DefineJsonTextForms(cls, [](const P& p) { return tessra::ToJsonObject(p); });
}

void DefineSolution(py::class_<ToshibaSQBM2ClientSolution>& cls) {
  using S = ToshibaSQBM2ClientSolution;
  DefineComputedProperty(cls, "value", "({%}) -> float", [](const S& s) { return s.value; });
  // A view of the record's own values: `self` keeps the record alive.
  DefineComputedProperty(cls, "result", "({%}) -> numpy.ndarray[dtype=float64, writable=False]", [](py::object self) {
    // `self` may also be a Result, since that class is bound with Solution as its base and
    // inherits this property.
    return MakeFloat64ArrayView(self.cast<const S&>().result, self);
  });
  // A reference into the solution, not a copy, bound as the same Parameters class that the client
  // uses for its own settings.
  DefineMemberRecord(cls, "param", [](S& s) -> ToshibaSQBM2ClientParameters& { return s.param; });
  DefineComputedProperty(cls, "count", "({%}) -> int", [](const S& s) { return s.count; });
  DefineJsonTextForms(cls, [](const S& s) { return tessra::ToJsonObject(s); });
}

// The base class already gives a Result its value, result, param and count, so just the additions
// are defined here.
void DefineResult(py::class_<ToshibaSQBM2ClientResult, ToshibaSQBM2ClientSolution>& cls) {
  using R = ToshibaSQBM2ClientResult;
  DefineComputedProperty(cls, "id", "({%}) -> str", [](const R& r) { return r.id; });
  // The record holds seconds and the helper takes milliseconds, hence the factor: 1.5 becomes
  // 1500. The same holds for `wait`.
  DefineComputedProperty(cls, "time", "({%}) -> datetime.timedelta",
                         [](const R& r) { return MillisecondsToTimedelta(r.time * 1000.0); });
  DefineComputedProperty(cls, "wait", "({%}) -> datetime.timedelta",
                         [](const R& r) { return MillisecondsToTimedelta(r.wait * 1000.0); });
  DefineComputedProperty(cls, "message", "({%}) -> str", [](const R& r) { return r.message; });
  DefineComputedProperty(cls, "runs", "({%}) -> int", [](const R& r) { return r.runs; });
  // The solutions stay inside the record's own vector, so `self` is passed along as the object
  // that keeps them alive.
  DefineComputedProperty(cls, "others", "({%}) -> list[tolvane.ToshibaSQBM2Client.Solution]",
                         [](py::object self) { return ViewList(self.cast<const R&>().others, self); });
  // Defined again for the derived class; otherwise a Result would inherit the text forms made for
  // Solution.
  DefineJsonTextForms(cls, [](const R& r) { return tessra::ToJsonObject(r); });
}

void DefineClient(py::class_<ToshibaSQBM2Client, tessra::TolvaneClientBase>& cls) {
  using C = ToshibaSQBM2Client;
  // The sole constructor, with defaults for its three arguments, so even a call without arguments
  // runs the checks and setters below.
  cls.def(py::init([](TextArg token, TextArg url, OptionalTextArg proxy) {
            // Must come before the moves below, which leave the argument texts without their
            // content.
            CheckRequestSettings(token.value, url.value, proxy.value);
            // Owned by the unique_ptr until it is returned, so a setter that throws does not leak
            // the client.
            auto c = std::make_unique<C>();
            tessra::SetValidatedProperty(c->token, std::move(token.value));
            // An empty url keeps the default endpoint (the setter would refuse it).
            if (!url.value.empty()) tessra::SetValidatedProperty(c->url, std::move(url.value));
            // Set even when it is None, which arrives as an empty optional.
            tessra::SetValidatedProperty(c->proxy, std::move(proxy.value));
            return c;
          }),
          py::arg("token") = "", py::arg("url") = "", py::arg("proxy") = py::none(),
          Sig{"({%}, {str}, {str}, {str | None}) -> None"});
  DefineProperty<TextCodec>(cls, "url", &C::url, kClientUrlDoc);
  DefineProperty<TextCodec>(cls, "token", &C::token, kClientTokenDoc);
  DefineProperty<OptionalTextCodec>(cls, "proxy", &C::proxy, kClientProxyDoc);
  // Needs the constructor defined above. The names are the parameters after self in their order,
  // because positional values are matched to them by index.
  HideSecretArguments(cls.attr("__init__"), {"token", "url", "proxy"});
  // Also hides the value in the setters. The url is in the list because it can carry a password,
  // which is masked while the rest of the address stays readable.
  for (const char* name : {"url", "token", "proxy"}) HideSecretSetterArgument(cls, name);
  DefineProperty<FlagCodec>(cls, "compression", &C::compression, kClientCompressionDoc);
  DefineProperty<EnumCodec<tessra::ObjectiveFormat>>(cls, "objective_format", &C::objective_format,
                                                     kClientObjectiveFormatDoc);
  // The enumeration behind this property is bound in BindToshibaSQBM2Client before this function
  // runs.
  DefineProperty<EnumCodec<ToshibaSQBM2ClientSolver>>(cls, "solver", &C::solver, kSolverDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_request_data", &C::write_request_data, kClientWriteRequestDataDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_response_data", &C::write_response_data, kClientWriteResponseDataDoc);
  // The reference return type keeps client.parameters tied to the client, so that
  // client.parameters.steps = 100 is what the next solve sends.
  DefineMemberRecord(
      cls, "parameters", [](C& c) -> ToshibaSQBM2ClientParameters& { return c.parameters; }, kClientParametersDoc);
  // Calls Version on the client at a read instead of returning a constant, so reading this
  // property can fail in ways that a plain attribute does not.
  DefineComputedProperty(
      cls, "version", "({%}) -> str", [](const C& c) { return c.Version(); }, kClientVersionRequestDoc);
  // Asked of the client object, while the Hitachi client answers from its class alone.
  DefineComputedProperty(
      cls, "acceptable_degrees", "({%}) -> %", [](const C& c) { return c.Degrees(); }, kClientAcceptableDegreesDoc);
  // Returns None when all is well; a failure reaches Python as an exception, so there is no result
  // to test.
  cls.def(
      "health_check", [](const C& c) { c.HealthCheck(); }, Sig{"({%}) -> None"}, Doc{kHealthCheckDoc});
  // Both functions go through r.Constraints() and not the raw pointer, so they need no null test
  // and hand on the same objective and constraints.
  DefineSolveOverloads(
      cls, SolveOverloadSet::Six,
      [](const C& c, const SolveRequest& r) { return c.Solve(r.objective, r.Constraints(), false); },
      [](const C& c, const SolveRequest& r) { c.DryRunSolve(r.objective, r.Constraints(), false); });
  DefineJsonTextForms(cls, [](const C& c) { return tessra::ToJsonObject(c); });
}

}  // namespace

void BindToshibaSQBM2Client(py::module_& m) {
  py::class_<ToshibaSQBM2Client, tessra::TolvaneClientBase> client(
      m, "ToshibaSQBM2Client",
      "Client for the SQBM+ solver service. Its wire format is a stand-in of this library, not that of the real "
      "service.");
  // Bound ahead of DefineClient, whose `solver` property refers to it. The last argument gives the
  // Python name Solver in place of the longer C++ one.
  BindEnum<ToshibaSQBM2ClientSolver>(
      client,
      EnumDocs{"Form in which the service solves the problem.",
               {"A binary quadratic objective.",
                "A quadratic objective with linear constraints; real variables when the service's version is above "
                "2.0.0.",
                "A binary or real polynomial objective up to degree four."},
               {}},
      "Solver");
  py::class_<ToshibaSQBM2ClientParameters> parameters(client, "Parameters",
                                                      "Parameters that the client sends with every request.");
  // Must be bound before Result, since pybind11 requires a base class to be registered when the
  // derived class is created.
  py::class_<ToshibaSQBM2ClientSolution> solution(client, "Solution", "One solution that the solver returned.");
  py::class_<ToshibaSQBM2ClientResult, ToshibaSQBM2ClientSolution> result(client, "Result",
                                                                           "Raw response that the solver returned.");

  // The members are filled in once the classes exist, so signatures that mention Parameters or
  // Solution can show their Python names.
  DefineParameters(parameters);
  DefineSolution(solution);
  DefineResult(result);
  DefineClient(client);

  // The cast copies the record, so the `client_result` that Python holds stays valid after the
  // solve has dropped its own.
  RegisterSolveClient<ToshibaSQBM2Client>([](const ToshibaSQBM2ClientResult& r) { return py::cast(r); });
}

}  // namespace tolvane
