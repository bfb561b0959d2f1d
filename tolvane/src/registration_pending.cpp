// Registration functions of the subsystems that register nothing yet. Each moves into its own
// binding unit when its subsystem is bound; the call order in the module body never changes.
#include "tolvane/bind.hpp"

namespace tolvane {
void BindDWaveSamplerClient(pybind11::module_&) {}
void BindLeapHybridSamplerClient(pybind11::module_&) {}
void BindLeapHybridCQMSamplerClient(pybind11::module_&) {}
}  // namespace tolvane
