// The Gurobi client in Python: GurobiClient with its nested Parameters and Result classes and the
// status enumeration, and its kind in solve and parallel_solve.
#include <Python.h>
#include <datetime.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tessra/client/gurobi/solve.hpp"
#include "tessra/runtime/format.hpp"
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
#include "tolvane/model.hpp"
#include "tolvane/result.hpp"
#include "tolvane/solve.hpp"

namespace py = pybind11;

namespace tolvane {
namespace {

using tessra::GurobiClient;
using tessra::GurobiClientParameters;
using tessra::GurobiClientResult;

/// A span as datetime.timedelta: whole days, whole seconds of the rest, microseconds of what
/// remains, each cut toward zero. A span that is not finite or beyond 999,999,999 days is
/// OverflowError (checked before anything becomes a 32-bit number).
py::object SpanToTimedelta(double value, double per_day, double per_second) {
  // This test must come first: a comparison with NaN is false, so NaN would pass the day limit
  // below and reach the casts to int, which are undefined for it.
  if (!std::isfinite(value))
    throw std::overflow_error(std::isnan(value) ? "cannot convert float NaN to integer"
                                                : "cannot convert float infinity to integer");
  // Traced for 90061.5 seconds: days is 1, rest 3661.5, seconds 3661 and micro 500000. For 1500
  // milliseconds, with per_second 1000, days is 0, seconds 1 and micro 500000.
  const double days = std::trunc(value / per_day);
  // The limit is that of datetime.timedelta itself and lies well inside a 32-bit int. The other
  // two parts are smaller than a day and a second, so they need no test of their own.
  if (std::abs(days) > 999'999'999.0)
    throw std::overflow_error(tessra::Format("days={:.0f}; must have magnitude <= 999999999", days));
  // The parts keep the sign of the value, since trunc rounds toward zero: -1.5 seconds gives 0
  // days, -1 second and -500000 microseconds, and MakeTimedelta receives them like that.
  const double rest = value - days * per_day;
  const double seconds = std::trunc(rest / per_second);
  // The factor turns the caller's unit into microseconds: 1e6 when per_second is 1, 1000 when it
  // is 1000. A fraction of a microsecond is dropped, so 0.0000019 seconds becomes 1 microsecond.
  const double micro = std::trunc((rest - seconds * per_second) * (1e6 / per_second));
  return MakeTimedelta(static_cast<int>(days), static_cast<int>(seconds), static_cast<int>(micro));
}
// The two callers differ in unit alone. Result.runtime and the time parameters are in seconds, the
// time stamps of a result in milliseconds; mixing them up is an error by a factor of 1000 that no
// type catches.
py::object SecondsToTimedelta(double s) { return SpanToTimedelta(s, 86'400.0, 1.0); }
py::object MillisecondsToTimedeltaChecked(double ms) { return SpanToTimedelta(ms, 86'400'000.0, 1000.0); }

// ---- the argument kinds of the parameter properties ----

struct OptionalRealArg {
  // A type of its own, so that the type_caster further down applies to it and not the general one
  // that pybind11/stl.h has for std::optional<double>.
  std::optional<double> value;
};
// Kept apart from a plain optional path so that the NUL test in its caster applies to the Gurobi
// path parameters and leaves the paths of other clients alone.
struct OptionalGurobiPathArg {
  std::optional<std::filesystem::path> value;
};

/// std::optional<double>: a float, or anything Python's float conversion takes; None clears.
struct OptionalRealCodec {
  using Arg = OptionalRealArg;
  static std::optional<double> FromArg(Arg&& a) { return a.value; }
  // Passes on the reference it was given, without a copy, so the argument has to outlive the use
  // of the result.
  static const std::optional<double>& ToPython(const std::optional<double>& v) { return v; }
  static constexpr const char* read_type = "float | None";
  static constexpr const char* write_type = "float";
};
/// A span in seconds: a float (seconds), a datetime.timedelta, or a number; None clears; reads
/// back as datetime.timedelta.
struct OptionalSecondsCodec {
  using Arg = OptionalSecondsArg;
  // The caster of OptionalSecondsArg has by now turned a number or a timedelta into seconds; what
  // is left is to give the count its unit.
  static std::optional<std::chrono::duration<double>> FromArg(Arg&& a) {
    if (!a.seconds) return std::nullopt;
    return std::chrono::duration<double>(*a.seconds);
  }
  // Reading goes through SpanToTimedelta, so the value is cut to whole microseconds, and a held
  // span that is not finite or too long raises OverflowError on the read.
  static py::object ToPython(const std::optional<std::chrono::duration<double>>& v) {
    return v ? SecondsToTimedelta(v->count()) : py::none();
  }
  static constexpr const char* read_type = "datetime.timedelta | None";
  static constexpr const char* write_type = "float | datetime.timedelta";
};
/// A path as OptionalPathCodec takes it, refusing a text that holds a NUL character (the
/// library would see it cut short).
struct OptionalGurobiPathCodec : OptionalPathCodec {
  using Arg = OptionalGurobiPathArg;
  // The NUL test has already run in the caster's load, so the path is moved out as it is. This
  // FromArg and Arg hide those of the base; the rest of the codec is inherited.
  static std::optional<std::filesystem::path> FromArg(Arg&& a) { return std::move(a.value); }
};

// Maps the C++ value type of a parameter to the codec of its property. The general template has no
// body, so a parameter kind without a specialization below stops the build instead of getting a
// wrong conversion.
template <class V>
struct ParameterCodec;
template <>
struct ParameterCodec<bool> {
  using type = OptionalFlagCodec;
};
template <>
struct ParameterCodec<std::int32_t> {
  using type = OptionalInt32Codec;
};
template <>
struct ParameterCodec<double> {
  using type = OptionalRealCodec;
};
template <>
struct ParameterCodec<std::string> {
  using type = OptionalTextCodec;
};
template <>
struct ParameterCodec<std::filesystem::path> {
  using type = OptionalGurobiPathCodec;
};
// A duration is a type distinct from double, and this is what lets a time parameter read back as
// datetime.timedelta while other real parameters read back as float.
template <>
struct ParameterCodec<std::chrono::duration<double>> {
  using type = OptionalSecondsCodec;
};

}  // namespace
}  // namespace tolvane

namespace pybind11::detail {
// A specialization has to be declared in the namespace of its template and before the first use
// that needs it. That is why namespace tolvane is closed here and opened again afterwards, ahead
// of BindParameters.
template <>
struct type_caster<tolvane::OptionalRealArg> {
  PYBIND11_TYPE_CASTER(tolvane::OptionalRealArg, const_name("float | None"));
  // The unnamed flag tells whether pybind11 allows conversions in this pass. It is ignored, so
  // both passes take the same values.
  bool load(handle src, bool) {
    if (src.is_none()) {
      // The outer `value` is the member that PYBIND11_TYPE_CASTER declares, the inner one the
      // optional inside the argument struct. None is a successful load of an empty optional.
      value.value.reset();
      return true;
    }
    double v = 0.0;
    // False tells pybind11 that the argument does not fit; with no other overload to try, the
    // caller gets its TypeError.
    if (!tolvane::FloatFromPython(src, v)) return false;
    value.value = v;
    return true;
  }
};
template <>
struct type_caster<tolvane::OptionalGurobiPathArg> {
  PYBIND11_TYPE_CASTER(tolvane::OptionalGurobiPathArg, const_name("str | os.PathLike | None"));
  bool load(handle src, bool) {
    if (!tolvane::OptionalPathFromPython(src, value.value)) return false;
    // None leaves the optional empty and passes. A text such as "a", NUL, "b" is refused here, so
    // the caller sees a TypeError instead of a file named "a".
    return !value.value || value.value->native().find('\0') == std::string::npos;
  }
};
}  // namespace pybind11::detail

namespace tolvane {
namespace {

const docstring kNoDoc{};

constexpr const char* kClientDoc =
    "Client of the Gurobi Optimizer, a mathematical programming solver.\n\nIt loads the Gurobi library installed on "
    "this machine, so it sends no request over the network.";

// This function and the two after it give the write_... functions, which fill an object passed to
// them, the shape that DefineJsonTextForms is given here: record in, JSON object out.
boost::json::object ParametersJson(const GurobiClientParameters& p) {
  boost::json::object o;
  tessra::write_gurobi_parameters_json(o, p);
  return o;
}
boost::json::object ClientJson(const GurobiClient& c) {
  boost::json::object o;
  tessra::write_gurobi_client_json(o, c);
  return o;
}
boost::json::object ResultJson(const GurobiClientResult& r) {
  boost::json::object o;
  tessra::write_gurobi_result_json(o, r);
  return o;
}

void BindParameters(py::class_<GurobiClientParameters>& cls) {
// Runs once for an entry of the parameter list. `name` serves both as the Python name and as the
// C++ member, `kind` picks the value type and through it the codec, and `lib` is not used here.
#define TOLVANE_GUROBI_PROPERTY(name, lib, kind) \
  DefineProperty<ParameterCodec<tessra::gurobi_kind::kind>::type>(cls, #name, &GurobiClientParameters::name, kNoDoc);
  // A parameter added to this list gets its property with no edit here, as long as its kind has a
  // codec. The names in the loop below are kept by hand, and their properties must exist by then,
  // because HideSecretSetterArgument looks them up on the class.
  TESSRA_GUROBI_PARAMETERS(TOLVANE_GUROBI_PROPERTY)
#undef TOLVANE_GUROBI_PROPERTY
  DefineJsonTextForms(cls, &ParametersJson);
  // A secret given as a wrong type must not be printed in the TypeError.
  for (const char* name : {"cloud_secret_key", "cs_auth_token", "csapi_secret", "server_password", "worker_password"})
    HideSecretSetterArgument(cls, name);
}

/// A read-only property of the result record: `get(record, self)` gives the Python value.
template <class F>
void ResultProperty(py::class_<GurobiClientResult>& cls, const char* name, const char* sig, F get) {
  // The getter takes the Python object and not just the record, because array properties need it
  // as the owner of their views. The cast gives a reference into that object, so the record is not
  // copied on a read.
  cls.def_property_readonly(
      name,
      py::cpp_function([get](py::object self) { return get(self.cast<const GurobiClientResult&>(), self); },
                       py::is_method(cls), Sig{sig}));
}

constexpr const char* kFloatSig = "({%}) -> float | None";
constexpr const char* kIntSig = "({%}) -> int | None";
constexpr const char* kArraySig = "({%}) -> numpy.ndarray[dtype=float64, writable=False] | None";

// `v` must be a member of the record that `owner` holds: the array looks into the vector's own
// storage, and the owner keeps that storage alive. A missing vector gives None, while one that is
// present but empty still gives an array.
py::object ArrayOrNone(const std::optional<std::vector<double>>& v, py::handle owner) {
  if (!v) return py::none();
  return MakeFloat64ArrayView(*v, owner);
}

void BindResult(py::class_<GurobiClientResult>& cls) {
  using R = GurobiClientResult;
  // The cast runs when the property is read, and by then BindGurobiClient has bound the status
  // enumeration.
  ResultProperty(cls, "status", "({%}) -> tolvane.GurobiClient.Result.OptimizationStatusCode",
                 [](const R& r, py::handle) { return py::cast(r.status); });
  // The record holds the run time in seconds, unlike the time stamps below.
  ResultProperty(cls, "runtime", "({%}) -> datetime.timedelta",
                 [](const R& r, py::handle) { return SecondsToTimedelta(r.runtime); });
// One text gives the Python name and the C++ field. The optional caster of pybind11/stl.h turns an
// empty field into None.
#define TOLVANE_GUROBI_FIELD(field, sig) \
  ResultProperty(cls, #field, sig, [](const R& r, py::handle) { return py::cast(r.field); });
  // The signature is plain text that py::cast does not look at, so it has to be matched to the
  // field by hand: iter_count and node_count are stated as float, bar_iter_count and sol_count as
  // int.
  TOLVANE_GUROBI_FIELD(obj_val, kFloatSig)
  TOLVANE_GUROBI_FIELD(obj_bound, kFloatSig)
  TOLVANE_GUROBI_FIELD(obj_bound_c, kFloatSig)
  TOLVANE_GUROBI_FIELD(mip_gap, kFloatSig)
  TOLVANE_GUROBI_FIELD(int_vio, kFloatSig)
  TOLVANE_GUROBI_FIELD(bound_vio, kFloatSig)
  TOLVANE_GUROBI_FIELD(constr_vio, kFloatSig)
  TOLVANE_GUROBI_FIELD(iter_count, kFloatSig)
  TOLVANE_GUROBI_FIELD(bar_iter_count, kIntSig)
  TOLVANE_GUROBI_FIELD(node_count, kFloatSig)
  TOLVANE_GUROBI_FIELD(farkas_proof, kFloatSig)
  TOLVANE_GUROBI_FIELD(sol_count, kIntSig)
  TOLVANE_GUROBI_FIELD(pool_obj_bound, kFloatSig)
#undef TOLVANE_GUROBI_FIELD
  ResultProperty(cls, "pool_obj_val", kArraySig,
                 [](const R& r, py::handle self) { return ArrayOrNone(r.pool_obj_val, self); });
  // A read builds a new Python list, so changing that list does not change the record.
  ResultProperty(cls, "var_names", "({%}) -> @collections.abc.Sequence[str]@list[str]@ | None",
                 [](const R& r, py::handle) { return py::cast(r.var_names); });
  ResultProperty(cls, "x", kArraySig, [](const R& r, py::handle self) { return ArrayOrNone(r.x, self); });
  // The list is new on a read, but its arrays look into the record. Two solutions of three
  // variables give a list of two arrays of length three, and keeping one of them keeps the whole
  // result alive.
  ResultProperty(cls, "xn", "({%}) -> list[numpy.ndarray[dtype=float64, writable=False]] | None",
                 [](const R& r, py::handle self) -> py::object {
                   if (!r.xn) return py::none();
                   py::list out;
                   // The loop variable must stay a reference: a view over a copied vector would
                   // point at storage freed at the end of the turn.
                   for (const std::vector<double>& solution : *r.xn) out.append(MakeFloat64ArrayView(solution, self));
                   return out;
                 });
  // Not optional, unlike the arrays above: with no time stamps the property is an empty list, not
  // None.
  ResultProperty(cls, "time_stamps",
                 "({%}) -> @collections.abc.Sequence[tuple[float, datetime.timedelta]]@list[tuple[float, "
                 "datetime.timedelta]]@",
                 [](const R& r, py::handle) {
                   py::list out;
                   // An elapsed_ms of 1500 becomes a timedelta of 1 second and 500000
                   // microseconds. One value out of range raises OverflowError and fails the whole
                   // read.
                   for (const tessra::GurobiTimeStamp& t : r.time_stamps)
                     out.append(py::make_tuple(t.objective, MillisecondsToTimedeltaChecked(t.elapsed_ms)));
                   return out;
                 });
  DefineJsonTextForms(cls, &ResultJson);
}

void BindClient(py::class_<GurobiClient, tessra::TolvaneClientBase>& cls) {
  // Registered apart from the constructor below, so a call without arguments leaves library_path
  // as GurobiClient itself sets it and does not pass through the setter.
  cls.def(py::init<>(), Sig{"({%}) -> None"});
  cls.def(py::init([](TextArg library_path) {
            // The unique_ptr owns the client until pybind11 takes it over, so a path that the
            // setter refuses does not leak it.
            auto c = std::make_unique<GurobiClient>();
            tessra::SetValidatedProperty(c->library_path, std::optional<std::string>(std::move(library_path.value)));
            return c;
          }),
          py::arg("library_path"), Sig{"({%}, {str}) -> None"});
  DefineProperty<OptionalTextCodec>(cls, "library_path", &GurobiClient::library_path, kNoDoc);
  // Held as text in this client, whereas the Hitachi and SQBM+ clients use OptionalPathCodec for
  // the same two settings.
  DefineProperty<OptionalTextCodec>(cls, "write_request_data", &GurobiClient::write_request_data,
                                    kClientWriteRequestDataDoc);
  DefineProperty<OptionalTextCodec>(cls, "write_response_data", &GurobiClient::write_response_data,
                                    kClientWriteResponseDataDoc);
  // The written return type matters. Without it the lambda would return a copy, and a setting made
  // through client.parameters would not reach the client.
  DefineMemberRecord(
      cls, "parameters", [](GurobiClient& c) -> GurobiClientParameters& { return c.parameters; }, kClientParametersDoc);
  DefineComputedProperty(cls, "version", "({%}) -> str", [](const GurobiClient& c) { return c.Version(); });
  DefineComputedProperty(
      cls, "acceptable_degrees", "({%}) -> %", [](const GurobiClient&) { return tessra::GurobiAcceptableDegrees(); },
      kClientAcceptableDegreesDoc);
  DefineSolveOverloads(
      cls, SolveOverloadSet::Six,
      [](GurobiClient& c, const SolveRequest& r) {
        // `constraints` is null when the call gave none, so it is tested before it is
        // dereferenced, and an objective alone goes to solve_impl.
        if (r.constraints == nullptr) return c.solve_impl(r.objective);
        return c.Solve(r.objective, *r.constraints, false);
      },
      [](GurobiClient& c, const SolveRequest& r) {
        // Splits on the same test as the solve above; change the two together, so that a dry run
        // follows the path of the real call.
        if (r.constraints == nullptr)
          c.dry_run_impl(r.objective);
        else
          c.DryRunSolve(r.objective, *r.constraints, false);
      });
  // The temporary ObjectivePoly lives until the end of the full expression, so what get() returns
  // is still valid while tune_impl runs.
  cls.def(
      "tune", [](const GurobiClient& c, const PolyOrMatrix& objective) { c.tune_impl(ObjectivePoly(objective).get()); },
      py::arg("objective"), Sig{"({%}, {% | %}) -> None"});
  // pybind11 tries overloads in the order of their registration, so a single positional argument
  // is offered as an objective first and as a constraint next. The keyword names tell the two
  // apart directly.
  cls.def(
      "tune",
      [](const GurobiClient& c, const ConstraintArg& constraint) {
        // Room for ConstraintsOf to hold a constraint that was passed alone. It is declared here
        // so that it outlives the call of tune_impl.
        tessra::ConstraintList single;
        // Without an objective, a default-constructed Poly takes its place.
        c.tune_impl(tessra::Poly(), ConstraintsOf(constraint, single));
      },
      py::arg("constraint"), Sig{"({%}, {% | %}) -> None"});
  cls.def(
      "tune",
      [](const GurobiClient& c, const PolyOrMatrix& objective, const ConstraintArg& constraint) {
        const ObjectivePoly poly(objective);
        tessra::ConstraintList single;
        c.tune_impl(poly.get(), ConstraintsOf(constraint, single));
      },
      py::arg("objective"), py::arg("constraint"), Sig{"({%}, {% | %}, {% | %}) -> None"});
  DefineJsonTextForms(cls, &ClientJson);
}

/// `client_result` of a solve: a new GurobiClient.Result holding a copy of the kept record.
py::object ClientResultCopy(const GurobiClientResult& record) { return py::cast(GurobiClientResult(record)); }

}  // namespace

// The classes are created first and filled afterwards, since pybind11 writes a signature when the
// method is defined and a type not bound by then would show under its C++ name. TolvaneClientBase
// must be bound before this runs, or pybind11 refuses the derived class.
void BindGurobiClient(py::module_& m) {
  py::class_<GurobiClient, tessra::TolvaneClientBase> client(m, "GurobiClient", kClientDoc);
  py::class_<GurobiClientParameters> parameters(client, "Parameters",
                                                "Parameters that the client sends with every request.");
  py::class_<GurobiClientResult> result(client, "Result", "Raw response that the solver returned.");
  // Bound in the scope of Result, which gives the name GurobiClient.Result.OptimizationStatusCode
  // that the signature of `status` spells out.
  BindEnum<gurobi::OptimizationStatusCode>(result, EnumDocs{nullptr, {}, {}});
  BindParameters(parameters);
  BindResult(result);
  BindClient(client);
  // Makes the client known to the shared solve functions, and gives them the copy function so that
  // the Python result does not depend on the record they keep.
  RegisterSolveClient<GurobiClient>(&ClientResultCopy);
}

}  // namespace tolvane
