// The model-file functions load_lp, save_lp, load_qplib and save_qplib.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "tessra/constraint/penalty_formulation.hpp"
#include "tessra/loader/file_io.hpp"
#include "tessra/loader/lp_reader.hpp"
#include "tessra/loader/lp_writer.hpp"
#include "tessra/loader/parse_qplib.hpp"
#include "tessra/loader/qplib_writer.hpp"
#include "tessra/model/model.hpp"
#include "tessra/variable/generator.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/enum.hpp"

namespace py = pybind11;

namespace tolvane {
namespace {

using tessra::Model;
using tessra::PenaltyFormulation;
using tessra::VariableGenerator;
using Formulation = EnumOrName<PenaltyFormulation>;
namespace fs = std::filesystem;

// The argument texts follow the parameter order given in BindFileFormats: `filename`, then
// `penalty_formulation`. Reordering the parameters there means reordering the texts here.
const docstring kLoadLpDoc{
    .summary = "Load an LP file and construct a model.",
    .description = "The LP format follows a supported subset of the Gurobi LP format.",
    .args = {"Path of the LP file to read.", "Penalty formulation used for inequality constraints."},
    .returns = "Loaded model and its associated variable generator.",
};
const docstring kSaveLpDoc{
    .summary = "Save a model to an LP file.",
    .args = {"Model to write.", "Output file path.", "Whether to allow a constant term in the objective function."},
    .raises = {{"RuntimeError", "If the model is invalid for the LP format (e.g., contains degree 3 or higher, or has "
                                "invalid variable names / constraint labels)."}},
};
const docstring kLoadQplibDoc{
    .summary = "Load a QPLIB file and construct a model.",
    .description = "The QPLIB format follows a supported subset of the QPLIB specification.",
    .args = {"Path of the QPLIB file to read.", "Penalty formulation used for inequality constraints."},
    .returns = "Loaded model and its associated variable generator.",
};
const docstring kSaveQplibDoc{
    .summary = "Save a model to a QPLIB file.",
    .args = {"Model to write.", "Output file path."},
    .raises = {{"RuntimeError", "If the model is invalid for the QPLIB format (e.g., contains degree 3 or higher, or "
                                "has invalid variable names / constraint labels)."}},
};

// Written by hand and shared by both loaders, with one braced group per parameter, so LoadLp and
// LoadQplib have to keep the same parameter list and return type.
constexpr const char* kLoadSig =
    "({str | os.PathLike}, {typing.Literal['Default', 'IntegerVariable', 'RealVariable', 'Relaxation', "
    "'LinearRelaxation', 'QuadraticRelaxation'] | tolvane.PenaltyFormulation}) -> "
    "tuple[tolvane.Model, tolvane.VariableGenerator]";

// Consumes the pair: both halves are moved into their Python objects instead of being copied. The
// order, model first, is the one the signature text promises.
py::tuple ModelAndGenerator(std::pair<Model, VariableGenerator>&& loaded) {
  return py::make_tuple(py::cast(std::move(loaded.first)), py::cast(std::move(loaded.second)));
}

// The LP reader reports a parse failure as a string in its result, which is turned into a
// RuntimeError here. Past that check the result holds the loaded pair, so taking alternative 0
// cannot fail.
py::tuple LoadLp(const fs::path& path, const Formulation& f) {
  const PenaltyFormulation formulation = ResolveEnumOrName(f);  // before the file is touched
  const std::string text = tessra::loader::LpTextFromBytes(tessra::loader::ReadRegularFile(path));
  auto result = tessra::loader::ReadLp(text, tessra::loader::PathToUtf8(path), formulation);
  // Error texts quote the file, whose bytes need not be UTF-8.
  if (auto* error = std::get_if<std::string>(&result)) throw std::runtime_error(tessra::loader::ToValidUtf8(*error));
  return ModelAndGenerator(std::get<0>(std::move(result)));
}

py::tuple LoadQplib(const fs::path& path, const Formulation& f) {
  const PenaltyFormulation formulation = ResolveEnumOrName(f);
  const std::string text = tessra::loader::ReadRegularFile(path);
  // The QPLIB reader throws instead of returning an error, so the text is repaired in a handler.
  // Reading the file stays outside the block, and its errors pass through unchanged. Python
  // decodes exception messages as UTF-8, so raw file bytes would spoil the message.
  try {
    return ModelAndGenerator(tessra::loader::qplib::ReadQplibText(text, formulation));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(tessra::loader::ToValidUtf8(e.what()));  // the reader quotes lines of the file
  }
}

}  // namespace

// Default values become Python objects while a function is being defined, so the
// PenaltyFormulation enumeration has to be registered before this runs.
void BindFileFormats(py::module_& m) {
  // Builds a new argument with the same name and default for each loader, which keeps the two in
  // step.
  const auto formulation_arg = [] { return py::arg("penalty_formulation") = PenaltyFormulation::Default; };
  m.def("load_lp", &LoadLp, py::arg("filename"), formulation_arg(), Doc{kLoadLpDoc}, Sig{kLoadSig});
  // The lambda takes the flag as a StrictBool, so that type's caster decides which Python values
  // are accepted, and then passes it on to SaveLp.
  m.def(
      "save_lp",
      [](const Model& model, const fs::path& path, StrictBool allow_constant) {
        tessra::loader::SaveLp(model, path, allow_constant);
      },
      py::arg("model"), py::arg("filename"), py::arg("allow_constant") = StrictBool{true}, Doc{kSaveLpDoc},
      Sig{"({tolvane.Model}, {str | os.PathLike}, {bool}) -> None"});
  m.def("load_qplib", &LoadQplib, py::arg("filename"), formulation_arg(), Doc{kLoadQplibDoc}, Sig{kLoadSig});
  // Has no constant-term flag, unlike `save_lp`. A std::runtime_error from the writer reaches
  // Python as the RuntimeError that the record documents.
  m.def(
      "save_qplib", [](const Model& model, const fs::path& path) { tessra::loader::qplib::SaveQplib(model, path); },
      py::arg("model"), py::arg("filename"), Doc{kSaveQplibDoc}, Sig{"({tolvane.Model}, {str | os.PathLike}) -> None"});
}

}  // namespace tolvane
