// VarlentaClient, the client of the legacy annealing engine, with its nested Parameters,
// Parameters.Outputs, Result, Result.ExecutionTime and Result.ExecutionParameters, and its
// place in solve and parallel_solve (client kind 1).
#include <Python.h>
#include <datetime.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/client/common/objective_format.hpp"
#include "tessra/client/varlenta/client.hpp"
#include "tessra/client/varlenta/solve.hpp"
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
#include "tolvane/poly.hpp"
#include "tolvane/result.hpp"
#include "tolvane/solve.hpp"

namespace py = pybind11;

using tessra::VarlentaClient;
using tessra::VarlentaClientParameters;
using tessra::VarlentaClientParametersOutputs;
using tessra::VarlentaClientResult;
using tessra::VarlentaClientResultExecutionParameters;
using tessra::VarlentaClientResultExecutionTime;

namespace tolvane {
namespace {

using Duration = std::optional<std::chrono::milliseconds>;

// The datetime C API pointer is static in each translation unit and starts as null, and the macros
// such as `PyDelta_Check` read through it without a test. This function must therefore run in this
// file before the first of them. A failed import leaves the pointer null with a Python error set,
// which is passed on as an exception.
void EnsureDateTime() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  }
}

/// The milliseconds of a timedelta, exactly (its microseconds may pass 64 bits), truncated
/// toward zero. datetime keeps 0 <= seconds < 86400 and 0 <= microseconds < 10^6, so the sign
/// of the whole is that of the milliseconds above the microseconds.
std::int64_t TimedeltaMilliseconds(PyObject* o) {
  // The cast to 64 bits comes before the multiplication because 25 days already make 2160000000
  // milliseconds, more than 32 bits hold. The largest timedelta, 999999999 days, gives about
  // 8.64e16 and fits.
  const std::int64_t above = std::int64_t{PyDateTime_DELTA_GET_DAYS(o)} * 86400000 +
                             std::int64_t{PyDateTime_DELTA_GET_SECONDS(o)} * 1000;
  const std::int64_t micro = PyDateTime_DELTA_GET_MICROSECONDS(o);
  // Truncation toward zero needs rounding up when the whole is negative. For -1500 microseconds
  // datetime stores days -1, seconds 86399 and microseconds 998500, so `above` is -1000 and
  // (998500 + 999) / 1000 is 999, which gives -1. Plain division would give 998 and so -2. For
  // +1500 microseconds `above` is 0 and the result is 1.
  return above >= 0 ? above + micro / 1000 : above + (micro + 999) / 1000;
}

/// A duration setting's argument, tried in this order: an int within 32 bits (milliseconds),
/// None (unset), a timedelta (exact milliseconds), an object with __index__ within 32 bits, a
/// float of seconds (its milliseconds truncated, finite and within 64 bits).
struct DurationArg {
  // An empty optional means that the setting is unset. The wrapper struct gives the caster below a
  // type of its own, since `pybind11/stl.h` already provides one for `std::optional`.
  Duration value;
};

// Reading and writing are not symmetric: an assigned 1500 is taken as milliseconds and reads back
// as a timedelta of 1.5 seconds, and an unset value reads as None.
struct DurationCodec {
  using Arg = DurationArg;
  static Duration FromArg(Arg&& a) { return a.value; }
  static py::object ToPython(const Duration& v) { return v ? DurationToTimedelta(*v) : py::none(); }
  static constexpr const char* read_type = "datetime.timedelta | None";
  static constexpr const char* write_type = "int | datetime.timedelta";
};

}  // namespace
}  // namespace tolvane

namespace pybind11::detail {

// The specialization must be visible before anything instantiates the caster for DurationArg, so
// it stands ahead of the binding functions, and the `tolvane` namespace is closed and reopened
// around it.
template <>
struct type_caster<tolvane::DurationArg> {
  // The macro declares the member `value` that `load` fills. A false return from `load` means that
  // the argument does not match, which pybind11 reports as a TypeError when no overload fits.
  PYBIND11_TYPE_CASTER(tolvane::DurationArg, const_name("int | datetime.timedelta"));
  bool load(handle src, bool convert) {
    PyObject* o = src.ptr();
    using Ms = std::chrono::milliseconds;
    const auto int32 = [&](bool allow_index) {
      make_caster<tolvane::Int32> c;
      if (!c.load(src, allow_index)) return false;
      value.value = Ms(cast_op<tolvane::Int32&>(c).value);
      return true;
    };
    // The result is returned at once, so an int that the 32-bit caster refuses, such as
    // 3000000000, is not tried as anything else. `bool` is a subclass of int and takes this branch
    // too.
    if (PyLong_Check(o)) return int32(false);
    if (src.is_none()) {
      value.value.reset();
      return true;
    }
    tolvane::EnsureDateTime();
    if (PyDelta_Check(o)) {
      value.value = Ms(tolvane::TimedeltaMilliseconds(o));
      return true;
    }
    // Objects with `__index__`, such as NumPy integers, are accepted only in the pass where
    // pybind11 allows conversions. Floats are kept out because a float subclass may define
    // `__index__`, and its number would then count as milliseconds instead of seconds.
    if (!PyFloat_Check(o) && PyIndex_Check(o)) return convert && int32(true);
    // Only floats may go on from here, because `PyFloat_AS_DOUBLE` does not check its argument.
    if (!PyFloat_Check(o)) return false;
    // Seconds; refused unless the milliseconds are finite and fit 64 bits.
    const double ms = std::trunc(PyFloat_AS_DOUBLE(o) * 1000.0);
    // The bounds are -2^63 and 2^63. The upper one is excluded because it is one more than the
    // largest 64-bit integer, and converting an out-of-range double is undefined behaviour. NaN
    // fails both comparisons, so the negated form refuses it as well.
    if (!(ms >= -9223372036854775808.0 && ms < 9223372036854775808.0)) return false;
    // The type of the number decides its unit: the float 2.0 becomes 2000 milliseconds, while the
    // int 2 means 2 milliseconds. A float of 0.0005 truncates to 0.
    value.value = Ms(static_cast<std::int64_t>(ms));
    return true;
  }
};

}  // namespace pybind11::detail

namespace tolvane {
namespace {

const docstring kNoDoc{};
const docstring kEngineVersionDoc{.summary = "Version of the engine that ran the request."};

void DefineOutputs(py::class_<VarlentaClientParametersOutputs>& cls) {
  using O = VarlentaClientParametersOutputs;
  DefineProperty<OptionalFlagCodec>(cls, "spins", &O::spins, kNoDoc);
  DefineProperty<OptionalFlagCodec>(cls, "energies", &O::energies, kNoDoc);
  DefineProperty<OptionalFlagCodec>(cls, "sort", &O::sort, kNoDoc);
  DefineProperty<OptionalFlagCodec>(cls, "duplicate", &O::duplicate, kNoDoc);
  DefineProperty<OptionalFlagCodec>(cls, "feasibilities", &O::feasibilities, kNoDoc);
  DefineProperty<OptionalInt32Codec>(cls, "num_outputs", &O::num_outputs, kNoDoc);
  DefineJsonTextForms(cls, [](const O& o) { return tessra::ToJsonObject(o); });
}

void DefineParameters(py::class_<VarlentaClientParameters>& cls) {
  using P = VarlentaClientParameters;
  DefineProperty<DurationCodec>(cls, "timeout", &P::timeout, kNoDoc);
  DefineProperty<OptionalInt32Codec>(cls, "num_gpus", &P::num_gpus, kNoDoc);
  DefineProperty<OptionalFlagCodec>(cls, "penalty_calibration", &P::penalty_calibration, kNoDoc);
  // The explicit reference return type matters: without it the lambda would return a copy, and
  // `parameters.outputs.spins = True` would change that copy instead of the client's settings.
  DefineMemberRecord(cls, "outputs", [](P& p) -> VarlentaClientParametersOutputs& { return p.outputs; });
  DefineJsonTextForms(cls, [](const P& p) { return tessra::ToJsonObject(p); });
}

void DefineExecutionTime(py::class_<VarlentaClientResultExecutionTime>& cls) {
  using T = VarlentaClientResultExecutionTime;
  constexpr const char* kTimedelta = "({%}) -> datetime.timedelta";
  DefineComputedProperty(cls, "annealing_time", kTimedelta,
                         [](const T& t) { return MillisecondsToTimedelta(t.annealing_time); });
  DefineComputedProperty(cls, "queue_time", kTimedelta,
                         [](const T& t) { return MillisecondsToTimedelta(t.queue_time); });
  DefineComputedProperty(cls, "cpu_time", kTimedelta, [](const T& t) { return MillisecondsToTimedelta(t.cpu_time); });
  DefineComputedProperty(cls, "time_stamps", "({%}) -> @collections.abc.Sequence@list@[datetime.timedelta]",
                         [](const T& t) {
                           // The list is created at its full length with empty slots, so the loop
                           // has to fill each of them before the list is returned.
                           py::list out(t.time_stamps.size());
                           for (std::size_t i = 0; i < t.time_stamps.size(); ++i)
                             out[i] = MillisecondsToTimedelta(t.time_stamps[i]);
                           return out;
                         });
  DefineJsonTextForms(cls, [](const T& t) { return tessra::ToJsonObject(t); });
}

constexpr const char* kFloat64View = "({%}) -> numpy.ndarray[dtype=float64, writable=False]";

void DefineExecutionParameters(py::class_<VarlentaClientResultExecutionParameters>& cls) {
  using P = VarlentaClientResultExecutionParameters;
  DefineComputedProperty(cls, "num_gpus", "({%}) -> int", [](const P& p) { return p.num_gpus; });
  // The stored timeout is a bare integer count, so it is wrapped in `std::chrono::milliseconds`
  // first to give it a unit.
  DefineComputedProperty(cls, "timeout", "({%}) -> datetime.timedelta",
                         [](const P& p) { return DurationToTimedelta(std::chrono::milliseconds(p.timeout)); });
  DefineComputedProperty(cls, "num_iterations", "({%}) -> int", [](const P& p) { return p.num_iterations; });
  DefineComputedProperty(cls, "penalty_calibration", "({%}) -> bool", [](const P& p) { return p.penalty_calibration; });
  // The getter receives only the C++ record, so `OwnerOf` supplies the Python object that goes
  // with the array. `p` must stay a reference to the bound record; a local copy would have no such
  // object.
  DefineComputedProperty(cls, "penalty_multipliers", kFloat64View,
                         [](const P& p) { return MakeFloat64ArrayView(p.penalty_multipliers, OwnerOf(p)); });
  DefineComputedProperty(
      cls, "version", "({%}) -> str", [](const P& p) { return p.version; }, kEngineVersionDoc);
  DefineJsonTextForms(cls, [](const P& p) { return tessra::ToJsonObject(p); });
}

void DefineResult(py::class_<VarlentaClientResult>& cls) {
  using R = VarlentaClientResult;
  DefineMemberRecord(cls, "execution_time",
                     [](R& r) -> VarlentaClientResultExecutionTime& { return r.execution_time; });
  DefineComputedProperty(cls, "energies", kFloat64View,
                         [](const R& r) { return MakeFloat64ArrayView(r.energies, OwnerOf(r)); });
  DefineComputedProperty(cls, "spins", "({%}) -> list[numpy.ndarray[dtype=int8, writable=False]]", [](const R& r) {
    const py::handle owner = OwnerOf(r);
    py::list out(r.spins.size());
    // Each row becomes its own array over the stored spins, and all the rows share one owner, the
    // Result. The outer list is new on every read.
    for (std::size_t i = 0; i < r.spins.size(); ++i) out[i] = MakeInt8ArrayView(r.spins[i], owner);
    return out;
  });
  DefineComputedProperty(cls, "feasibilities", "({%}) -> numpy.ndarray[dtype=bool, writable=False]", [](const R& r) {
    // The span needs a pointer to real `bool` objects in a row. `std::vector<bool>` packs its bits
    // and offers no such pointer, so the field's container cannot be changed to that type.
    return MakeReadOnlyArrayView<bool>(std::span<const bool>(r.feasibilities.data(), r.feasibilities.size()), OwnerOf(r));
  });
  DefineMemberRecord(cls, "execution_parameters",
                     [](R& r) -> VarlentaClientResultExecutionParameters& { return r.execution_parameters; });
  DefineComputedProperty(cls, "message", "({%}) -> str", [](const R& r) { return r.message; });
  DefineJsonTextForms(cls, [](const R& r) { return tessra::ToJsonObject(r); });
}

void DefineClient(py::class_<VarlentaClient, tessra::TolvaneClientBase>& cls) {
  using C = VarlentaClient;
  cls.def(py::init<>(), Sig{"({%}) -> None"});
  cls.def(py::init([](TextArg token, TextArg url, OptionalTextArg proxy) {
            // The check reads the three texts before the statements below move them into the
            // client.
            CheckRequestSettings(token.value, url.value, proxy.value);
            C c;
            tessra::SetValidatedProperty(c.token, std::move(token.value));
            // An empty url keeps the default endpoint (the setter would refuse it).
            if (!url.value.empty()) tessra::SetValidatedProperty(c.url, std::move(url.value));
            tessra::SetValidatedProperty(c.proxy, std::move(proxy.value));
            return c;
          }),
          py::arg("token") = "", py::arg("url") = "", py::arg("proxy") = py::none(), Sig{"({%}, {str}, {str}, {str}) -> None"});
  DefineProperty<TextCodec>(cls, "url", &C::url, kClientUrlDoc);
  DefineProperty<TextCodec>(cls, "token", &C::token, kClientTokenDoc);
  DefineProperty<OptionalTextCodec>(cls, "proxy", &C::proxy, kClientProxyDoc);
  DefineProperty<FlagCodec>(cls, "compression", &C::compression, kClientCompressionDoc);
  DefineProperty<EnumCodec<tessra::ObjectiveFormat>>(cls, "objective_format", &C::objective_format, kClientObjectiveFormatDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_request_data", &C::write_request_data, kClientWriteRequestDataDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_response_data", &C::write_response_data, kClientWriteResponseDataDoc);
  DefineProperty<DurationCodec>(cls, "async_threshold", &C::async_threshold, kNoDoc);
  DefineMemberRecord(
      cls, "parameters", [](C& c) -> VarlentaClientParameters& { return c.parameters; }, kClientParametersDoc);
  DefineComputedProperty(
      cls, "version", "({%}) -> str", [](const C& c) { return c.Version(); }, kClientVersionRequestDoc);
  // `Degrees` is called on the class, so the answer does not depend on the settings of the client,
  // which the lambda leaves unnamed.
  DefineComputedProperty(
      cls, "acceptable_degrees", "({%}) -> %", [](const C&) { return C::Degrees(); }, kClientAcceptableDegreesDoc);
  // A normal solve returns what `Solve` gives. The dry run calls `DumpRequest` with the same
  // objective and constraints and returns nothing.
  DefineSolveOverloads(
      cls, SolveOverloadSet::Six,
      [](const C& c, const SolveRequest& r) { return c.Solve(r.objective, r.Constraints()); },
      [](const C& c, const SolveRequest& r) { c.DumpRequest(r.objective, r.Constraints(), false); });
  DefineJsonTextForms(cls, [](const C& c) { return tessra::ToJsonObject(c); });
  // A wrong argument beside the token or a URL must not print them in the TypeError.
  HideSecretArguments(cls.attr("__init__"), {"token", "url", "proxy"});
  for (const char* name : {"url", "token", "proxy"}) HideSecretSetterArgument(cls, name);
}

}  // namespace

void BindVarlentaClient(py::module_& m) {
  py::class_<VarlentaClient, tessra::TolvaneClientBase> client(
      m, "VarlentaClient",
      "Client for Varlenta Tolvane Annealing Engine (Tolvane AE) v0, a QUBO solver that runs simulated annealing on "
      "GPUs. This engine is deprecated. Use :class:`~tolvane.TolvaneAEClient` for Tolvane AE v1.");
  py::class_<VarlentaClientParameters> parameters(client, "Parameters", "Parameters that the client sends with every request.");
  py::class_<VarlentaClientParametersOutputs> outputs(parameters, "Outputs");
  py::class_<VarlentaClientResult> result(client, "Result", "Raw response that the solver returned.");
  py::class_<VarlentaClientResultExecutionTime> execution_time(result, "ExecutionTime");
  py::class_<VarlentaClientResultExecutionParameters> execution_parameters(result, "ExecutionParameters");

  // Members are added only after all six classes are registered, so that signatures can show the
  // Python names of the nested types.
  DefineOutputs(outputs);
  DefineParameters(parameters);
  DefineExecutionTime(execution_time);
  DefineExecutionParameters(execution_parameters);
  DefineResult(result);
  DefineClient(client);

  RegisterSolveClient<VarlentaClient>([](const VarlentaClientResult& r) { return py::cast(r); });
}

}  // namespace tolvane
