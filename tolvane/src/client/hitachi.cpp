// HitachiClient, the client of the Hitachi CMOS annealing machine, with its nested Parameters,
// Parameters.Outputs, Parameters.TemperatureParameters, Result and Result.Result, and its place
// in solve and parallel_solve (client kind 8).
#include <Python.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/client/hitachi/client.hpp"
#include "tessra/client/hitachi/solve.hpp"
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
#include "tolvane/graph.hpp"
#include "tolvane/poly.hpp"
#include "tolvane/result.hpp"
#include "tolvane/solve.hpp"

namespace py = pybind11;

using tessra::HitachiClient;
using tessra::HitachiClientParameters;
using tessra::HitachiClientParametersOutputs;
using tessra::HitachiClientParametersTemperature;
using tessra::HitachiClientResult;
using tessra::HitachiClientResultResult;
using tessra::HitachiMachineType;

namespace tolvane {
namespace {

const docstring kNoDoc{};

/// The machine type as an int: an int within 32 bits (the setter refuses all but 3 to 5).
struct MachineTypeCodec {
  using Arg = Int32;
  // The cast checks nothing: 4 becomes the enumerator with the value 4, and a number outside the
  // range goes on as it is to the setter, which refuses it.
  static HitachiMachineType FromArg(Arg&& a) { return static_cast<HitachiMachineType>(a.value); }
  // Reads back as a plain int, so the machine type needs no enumeration bound in Python.
  static std::int32_t ToPython(HitachiMachineType v) { return static_cast<std::int32_t>(v); }
  static constexpr const char* read_type = "int";
  static constexpr const char* write_type = "int";
};

// The flags are optional, which keeps a flag that was not set (None) distinct from one set to
// False.
void DefineOutputs(py::class_<HitachiClientParametersOutputs>& cls) {
  using O = HitachiClientParametersOutputs;
  DefineProperty<OptionalFlagCodec>(cls, "energies", &O::energies, kNoDoc);
  DefineProperty<OptionalFlagCodec>(cls, "spins", &O::spins, kNoDoc);
  DefineProperty<OptionalFlagCodec>(cls, "execution_time", &O::execution_time, kNoDoc);
  DefineProperty<OptionalInt32Codec>(cls, "num_outputs", &O::num_outputs, kNoDoc);
  DefineProperty<OptionalFlagCodec>(cls, "averaged_spins", &O::averaged_spins, kNoDoc);
  DefineProperty<OptionalFlagCodec>(cls, "averaged_energy", &O::averaged_energy, kNoDoc);
  // The parameter type of the lambda selects the ToJsonObject for this record; the same pattern
  // serves the other records of this client.
  DefineJsonTextForms(cls, [](const O& o) { return tessra::ToJsonObject(o); });
}

void DefineTemperature(py::class_<HitachiClientParametersTemperature>& cls) {
  using T = HitachiClientParametersTemperature;
  DefineProperty<OptionalInt32Codec>(cls, "temperature_num_steps", &T::temperature_num_steps, kNoDoc);
  DefineProperty<OptionalInt32Codec>(cls, "temperature_step_length", &T::temperature_step_length, kNoDoc);
  DefineProperty<OptionalDoubleCodec>(cls, "temperature_initial", &T::temperature_initial, kNoDoc);
  DefineProperty<OptionalDoubleCodec>(cls, "temperature_target", &T::temperature_target, kNoDoc);
  // Shown by the path that reaches it: the client's parameters, their parameters.
  DefineJsonTextForms(cls, "HitachiClient.Parameters.Parameters", [](const T& t) { return tessra::ToJsonObject(t); });
}

void DefineParameters(py::class_<HitachiClientParameters>& cls) {
  using P = HitachiClientParameters;
  // Unlike num_executions below it, the type has no None state: its codec holds a plain enumerator
  // and not an optional.
  DefineProperty<MachineTypeCodec>(cls, "type", &P::type, kNoDoc);
  DefineProperty<OptionalInt32Codec>(cls, "num_executions", &P::num_executions, kNoDoc);
  // Both nested records are handed out by reference, so client.parameters.outputs.spins = True
  // changes the client itself. A lambda without the written return type would return a copy, and
  // the setting would be lost.
  DefineMemberRecord(cls, "outputs", [](P& p) -> HitachiClientParametersOutputs& { return p.outputs; });
  // The property is called `parameters` although its class is TemperatureParameters, so a
  // temperature is set through client.parameters.parameters.
  DefineMemberRecord(cls, "parameters", [](P& p) -> HitachiClientParametersTemperature& { return p.parameters; });
  DefineJsonTextForms(cls, [](const P& p) { return tessra::ToJsonObject(p); });
}

void DefineResultResult(py::class_<HitachiClientResultResult>& cls) {
  using R = HitachiClientResultResult;
  DefineComputedProperty(cls, "execution_time", "({%}) -> datetime.timedelta",
                         [](const R& r) { return DurationToTimedelta(r.execution_time); });
  // This getter gets the C++ record and not the Python object, so OwnerOf supplies the owner. The
  // array looks into r.energies, so the owner has to be the object that holds this very record.
  DefineComputedProperty(cls, "energies", "({%}) -> numpy.ndarray[dtype=float64, writable=False]", [](const R& r) {
    return MakeFloat64ArrayView(r.energies, OwnerOf(r));
  });
  // Builds new lists on a read: two entries of three spins give two lists of three (x, y, spin)
  // tuples. They hold no reference to the record, so no owner is needed, but a large result is
  // converted again at the next read.
  DefineComputedProperty(cls, "spins", "({%}) -> list[list[tuple[int, int, int]]]", [](const R& r) {
    // A py::list made with a size starts with empty slots that are not valid Python objects. The
    // loops below must fill the slots before the list is returned.
    py::list out(r.spins.size());
    for (std::size_t i = 0; i < r.spins.size(); ++i) {
      // A new inner list for each entry; sharing one would make the outer slots refer to the same
      // list.
      py::list inner(r.spins[i].size());
      for (std::size_t k = 0; k < r.spins[i].size(); ++k) {
        const tessra::HitachiSpin& s = r.spins[i][k];
        // The cast makes the third item a Python int whatever type the field has; pybind11 would
        // turn a plain char into a str.
        inner[k] = py::make_tuple(s.x, s.y, static_cast<int>(s.spin));
      }
      out[i] = std::move(inner);
    }
    return out;
  });
  DefineComputedProperty(cls, "averaged_energy", "({%}) -> float | None", [](const R& r) { return r.averaged_energy; });
  DefineComputedProperty(cls, "averaged_spins", "({%}) -> list[tuple[int, int, float]] | None",
                         [](const R& r) -> py::object {
                           // Missing averages give None, while a vector that is present but empty
                           // gives an empty list.
                           if (!r.averaged_spins) return py::none();
                           // Sized in advance like the spins above, so the loop has to fill each
                           // slot.
                           py::list out(r.averaged_spins->size());
                           for (std::size_t k = 0; k < r.averaged_spins->size(); ++k) {
                             const tessra::HitachiAveragedSpin& s = (*r.averaged_spins)[k];
                             // An averaged spin is a fraction in general, so it is widened to
                             // double and shows as a Python float, in contrast to the int in
                             // `spins`.
                             out[k] = py::make_tuple(s.x, s.y, static_cast<double>(s.value));
                           }
                           return out;
                         });
  DefineJsonTextForms(cls, [](const R& r) { return tessra::ToJsonObject(r); });
}

void DefineResult(py::class_<HitachiClientResult>& cls) {
  using R = HitachiClientResult;
  DefineComputedProperty(cls, "status", "({%}) -> int", [](const R& r) { return r.status; });
  // An optional text: pybind11/stl.h turns a missing message into None.
  DefineComputedProperty(cls, "message", "({%}) -> str | None", [](const R& r) { return r.message; });
  DefineComputedProperty(cls, "job_id", "({%}) -> str", [](const R& r) { return r.job_id; });
  // A copy on every read: it does not refer back to this object.
  DefineComputedProperty(cls, "result", "({%}) -> %", [](const R& r) { return r.result; });
  DefineJsonTextForms(cls, [](const R& r) { return tessra::ToJsonObject(r); });
}

void DefineConstructors(py::class_<HitachiClient, tessra::TolvaneClientBase>& cls) {
  using C = HitachiClient;
  // Registered first, so a call without arguments is settled here and does not reach the checks of
  // the constructor below.
  cls.def(py::init<>(), Sig{"({%}) -> None"});
  cls.def(py::init([](TextArg token, TextArg url, OptionalTextArg proxy) {
            // Looks at the three settings together before a client exists. It has to come before
            // the lines below, which move the texts away.
            CheckRequestSettings(token.value, url.value, proxy.value);
            // Returned by value, and pybind11 moves it into the Python object. If a setter throws,
            // the local client is simply destroyed.
            C c;
            tessra::SetValidatedProperty(c.token, std::move(token.value));
            // An empty url keeps the default endpoint (the setter would refuse it).
            if (!url.value.empty()) tessra::SetValidatedProperty(c.url, std::move(url.value));
            // None arrives as an empty optional and is set as such, so the proxy needs no test
            // like that of the url.
            tessra::SetValidatedProperty(c.proxy, std::move(proxy.value));
            return c;
          }),
          py::arg("token") = "", py::arg("url") = "", py::arg("proxy") = py::none(),
          Sig{"({%}, {str}, {str}, {str | None}) -> None"});
}

void DefineClient(py::class_<HitachiClient, tessra::TolvaneClientBase>& cls) {
  using C = HitachiClient;
  DefineProperty<TextCodec>(cls, "url", &C::url, kClientUrlDoc);
  DefineProperty<TextCodec>(cls, "token", &C::token, kClientTokenDoc);
  DefineProperty<OptionalTextCodec>(cls, "proxy", &C::proxy, kClientProxyDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_request_data", &C::write_request_data, kClientWriteRequestDataDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_response_data", &C::write_response_data, kClientWriteResponseDataDoc);
  // Gives a reference to the client's own record, so changes made in Python take effect at the
  // next solve.
  DefineMemberRecord(
      cls, "parameters", [](C& c) -> HitachiClientParameters& { return c.parameters; }, kClientParametersDoc);
  // This client is bound with the overload set Two, and both functions read r.objective alone;
  // constraints of a request are not looked at here.
  DefineSolveOverloads(
      cls, SolveOverloadSet::Two, [](const C& c, const SolveRequest& r) { return c.Solve(r.objective); },
      [](const C& c, const SolveRequest& r) { c.DryRunSolve(r.objective, false); });
  // GetGraph is called again on a read, so the graph follows the client's present state and a
  // graph read earlier is not updated.
  DefineComputedProperty(cls, "graph", "({%}) -> tolvane.Graph",
                         [](const C& c) { return GraphToPython(c.GetGraph()); });
  DefineJsonTextForms(cls, [](const C& c) { return tessra::ToJsonObject(c); });
  // A constant of the class, so the read sends no request, unlike the version of a client that has
  // to ask its service.
  DefineComputedProperty(
      cls, "version", "({%}) -> str", [](const C&) { return std::string(C::kApiVersion); }, kClientVersionHeldDoc);
  DefineComputedProperty(
      cls, "acceptable_degrees", "({%}) -> %", [](const C&) { return C::Degrees(); }, kClientAcceptableDegreesDoc);
  // A wrong argument beside the token or a URL must not print them in the TypeError.
  HideSecretArguments(cls.attr("__init__"), {"token", "url", "proxy"});
  // The hook looks up the setter by name on the class, so this must come after the three
  // properties are defined. The line before it likewise needs the constructors to be in place.
  for (const char* name : {"url", "token", "proxy"}) HideSecretSetterArgument(cls, name);
}

}  // namespace

// The classes are created from the outside in, since a nested class needs its scope to exist. The
// base class TolvaneClientBase must already be bound.
void BindHitachiClient(py::module_& m) {
  py::class_<HitachiClient, tessra::TolvaneClientBase> client(
      m, "HitachiClient",
      "Client for Hitachi Annealing Cloud Web, a CMOS annealing machine whose variables sit on a King's graph. "
      "Tolvane embeds the model into that graph before it sends the request.");
  py::class_<HitachiClientParameters> parameters(client, "Parameters",
                                                 "Parameters that the client sends with every request.");
  py::class_<HitachiClientParametersOutputs> outputs(parameters, "Outputs");
  py::class_<HitachiClientParametersTemperature> temperature(parameters, "TemperatureParameters");
  py::class_<HitachiClientResult> result(client, "Result", "Raw response that the solver returned.");
  // A Result inside Result: the outer one holds the status, message and job id of the response,
  // the inner one the energies and spins.
  py::class_<HitachiClientResultResult> result_result(result, "Result");

  // Must run before DefineClient, which hooks the `__init__` that is defined here.
  DefineConstructors(client);
  DefineOutputs(outputs);
  DefineTemperature(temperature);
  DefineParameters(parameters);
  DefineResultResult(result_result);
  DefineResult(result);
  DefineClient(client);

  // py::cast of an lvalue copies it, so the Python result is independent of the record that the
  // solve keeps.
  RegisterSolveClient<HitachiClient>([](const HitachiClientResult& r) { return py::cast(r); });
}

}  // namespace tolvane
