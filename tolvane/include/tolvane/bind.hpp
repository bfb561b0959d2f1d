#pragma once
// The registration function of every subsystem, called by the module body in this fixed order;
// each may rely on every class registered before it.

#include <pybind11/pybind11.h>

namespace tolvane {
void BindVariable(pybind11::module_& m);
void BindPoly(pybind11::module_& m);
void BindPolyArray(pybind11::module_& m);
void BindMatrix(pybind11::module_& m);
void BindVariableGenerator(pybind11::module_& m);
void BindConstraint(pybind11::module_& m);
void bind_functions(pybind11::module_& m);
void BindModel(pybind11::module_& m);
void BindGraph(pybind11::module_& m);
void BindObjectiveFormat(pybind11::module_& m);
void BindBaseClient(pybind11::module_& m);
void BindVarlentaClient(pybind11::module_& m);
void BindTolvaneAEClient(pybind11::module_& m);
void BindFujitsuDAClients(pybind11::module_& m);
void BindDWaveSamplerClient(pybind11::module_& m);
void BindLeapHybridSamplerClient(pybind11::module_& m);
void BindLeapHybridCQMSamplerClient(pybind11::module_& m);
void BindGurobiClient(pybind11::module_& m);
void BindToshibaSQBM2Client(pybind11::module_& m);
void BindHitachiClient(pybind11::module_& m);
void BindResult(pybind11::module_& m);
void BindFileFormats(pybind11::module_& m);
}  // namespace tolvane
