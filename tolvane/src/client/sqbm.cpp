// ToshibaSQBM2Client, the SQBM+ client, with its nested Solver, Parameters, Solution and Result,
// and its place in solve and parallel_solve (client kind 6).
#include <Python.h>

#include <memory>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/client/common/objective_format.hpp"
#include "tessra/client/sqbm/client.hpp"
#include "tessra/client/sqbm/solve.hpp"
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

void DefineSolution(py::class_<ToshibaSQBM2ClientSolution>& cls) {
  using S = ToshibaSQBM2ClientSolution;
  DefineComputedProperty(cls, "value", "({%}) -> float", [](const S& s) { return s.value; });
  // A view of the record's own values: `self` keeps the record alive.
  DefineComputedProperty(cls, "result", "({%}) -> numpy.ndarray[dtype=float64, writable=False]", [](py::object self) {
    return MakeFloat64ArrayView(self.cast<const S&>().result, self);
  });
  DefineMemberRecord(cls, "param", [](S& s) -> ToshibaSQBM2ClientParameters& { return s.param; });
  DefineComputedProperty(cls, "count", "({%}) -> int", [](const S& s) { return s.count; });
  DefineJsonTextForms(cls, [](const S& s) { return tessra::ToJsonObject(s); });
}

void DefineResult(py::class_<ToshibaSQBM2ClientResult, ToshibaSQBM2ClientSolution>& cls) {
  using R = ToshibaSQBM2ClientResult;
  DefineComputedProperty(cls, "id", "({%}) -> str", [](const R& r) { return r.id; });
  DefineComputedProperty(cls, "time", "({%}) -> datetime.timedelta",
                         [](const R& r) { return MillisecondsToTimedelta(r.time * 1000.0); });
  DefineComputedProperty(cls, "wait", "({%}) -> datetime.timedelta",
                         [](const R& r) { return MillisecondsToTimedelta(r.wait * 1000.0); });
  DefineComputedProperty(cls, "message", "({%}) -> str", [](const R& r) { return r.message; });
  DefineComputedProperty(cls, "runs", "({%}) -> int", [](const R& r) { return r.runs; });
  DefineComputedProperty(cls, "others", "({%}) -> list[tolvane.ToshibaSQBM2Client.Solution]",
                         [](py::object self) { return ViewList(self.cast<const R&>().others, self); });
  DefineJsonTextForms(cls, [](const R& r) { return tessra::ToJsonObject(r); });
}

void DefineClient(py::class_<ToshibaSQBM2Client, tessra::TolvaneClientBase>& cls) {
  using C = ToshibaSQBM2Client;
  cls.def(py::init([](TextArg token, TextArg url, OptionalTextArg proxy) {
            CheckRequestSettings(token.value, url.value, proxy.value);
            auto c = std::make_unique<C>();
            tessra::SetValidatedProperty(c->token, std::move(token.value));
            // An empty url keeps the default endpoint (the setter would refuse it).
            if (!url.value.empty()) tessra::SetValidatedProperty(c->url, std::move(url.value));
            tessra::SetValidatedProperty(c->proxy, std::move(proxy.value));
            return c;
          }),
          py::arg("token") = "", py::arg("url") = "", py::arg("proxy") = py::none(),
          Sig{"({%}, {str}, {str}, {str | None}) -> None"});
  DefineProperty<TextCodec>(cls, "url", &C::url, kClientUrlDoc);
  DefineProperty<TextCodec>(cls, "token", &C::token, kClientTokenDoc);
  DefineProperty<OptionalTextCodec>(cls, "proxy", &C::proxy, kClientProxyDoc);
  HideSecretArguments(cls.attr("__init__"), {"token", "url", "proxy"});
  for (const char* name : {"url", "token", "proxy"}) HideSecretSetterArgument(cls, name);
  DefineProperty<FlagCodec>(cls, "compression", &C::compression, kClientCompressionDoc);
  DefineProperty<EnumCodec<tessra::ObjectiveFormat>>(cls, "objective_format", &C::objective_format,
                                                     kClientObjectiveFormatDoc);
  DefineProperty<EnumCodec<ToshibaSQBM2ClientSolver>>(cls, "solver", &C::solver, kNoDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_request_data", &C::write_request_data, kClientWriteRequestDataDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_response_data", &C::write_response_data, kClientWriteResponseDataDoc);
  DefineMemberRecord(
      cls, "parameters", [](C& c) -> ToshibaSQBM2ClientParameters& { return c.parameters; }, kClientParametersDoc);
  DefineComputedProperty(
      cls, "version", "({%}) -> str", [](const C& c) { return c.Version(); }, kClientVersionRequestDoc);
  DefineComputedProperty(
      cls, "acceptable_degrees", "({%}) -> %", [](const C& c) { return c.Degrees(); }, kClientAcceptableDegreesDoc);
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
      "Client for the SQBM+ solver service. Only the Qubo request form is built, and its wire format is a stand-in "
      "of this library, not that of the real service.");
  BindEnum<ToshibaSQBM2ClientSolver>(
      client,
      EnumDocs{"Form in which the service solves the problem.",
               {"A binary quadratic objective.", "An objective with linear constraints. The client cannot send it yet.",
                "A polynomial objective up to degree four. The client cannot send it yet."},
               {}},
      "Solver");
  py::class_<ToshibaSQBM2ClientParameters> parameters(client, "Parameters",
                                                      "Parameters that the client sends with every request.");
  py::class_<ToshibaSQBM2ClientSolution> solution(client, "Solution", "One solution that the solver returned.");
  py::class_<ToshibaSQBM2ClientResult, ToshibaSQBM2ClientSolution> result(client, "Result",
                                                                           "Raw response that the solver returned.");

  DefineJsonTextForms(parameters, [](const ToshibaSQBM2ClientParameters& p) { return tessra::ToJsonObject(p); });
  DefineSolution(solution);
  DefineResult(result);
  DefineClient(client);

  RegisterSolveClient<ToshibaSQBM2Client>([](const ToshibaSQBM2ClientResult& r) { return py::cast(r); });
}

}  // namespace tolvane
