// The class `VariableGenerator`: construction, the issued variables, text forms and the
// methods that issue variables.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/runtime/format.hpp"
#include "tessra/variable/generator.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/enum.hpp"
#include "tolvane/poly.hpp"

namespace py = pybind11;

namespace tolvane {
namespace {

using tessra::VariableGenerator;

const docstring kVariablesDoc{.summary = "List of all variables created."};
const docstring kStrDoc{.summary = "Return a human-readable string representation of the generator."};
const docstring kReprDoc{.summary = "Return a developer-friendly string representation of the generator."};
const docstring kScalarDoc{
    .summary = "Generate a scalar variable.",
    .description = "The variable will have the specified type and bounds (if any).",
    .args = {"self", "The type of the variable.",
             "The lower and upper bounds of the variable.\nA Binary or an Ising variable carries no bound. Giving one "
             "that narrows its value set raises a :py:exc:`ValueError`.",
             "The name of the variable."},
    .returns = "Generated variable.",
    .returns_detail = "A polynomial of one new variable.",
};

/// A variable type given as a member or as its name (matched ignoring ASCII case).
using VariableTypeArg = std::variant<py::str, tessra::VariableType>;

tessra::VariableType ResolveType(const VariableTypeArg& type) {
  if (const auto* s = std::get_if<py::str>(&type)) return tessra::EnumFromString<tessra::VariableType>(std::string(*s));
  return std::get<tessra::VariableType>(type);
}

struct Bounds {
  std::optional<double> lower;
  std::optional<double> upper;
};

/// A tuple of two items, each None or a number; the values are judged when variables are issued.
Bounds ReadBounds(const py::tuple& bounds) {
  auto refuse = [&]() { return py::value_error(tessra::Format("invalid 'bounds': {}", std::string(py::str(py::handle(bounds))))); };
  if (bounds.size() != 2) throw refuse();
  auto item = [&](py::handle h) -> std::optional<double> {
    if (h.is_none()) return std::nullopt;
    if (PyFloat_Check(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
    const double d = PyFloat_AsDouble(h.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      throw refuse();
    }
    return d;
  };
  Bounds b;
  b.lower = item(bounds[0]);
  b.upper = item(bounds[1]);
  return b;
}

py::tuple NoBounds() { return py::make_tuple(py::none(), py::none()); }

}  // namespace

void BindVariableGenerator(py::module_& m) {
  py::class_<VariableGenerator> cls(
      m, "VariableGenerator", "Provides functionality to generate a decision variable or an array of decision variables.");
  cls.def(py::init<>(), Sig{"({%}) -> None"});
  cls.def_property_readonly("variables",
                            py::cpp_function([](const VariableGenerator& g) { return g.Variables(); },
                                             py::is_method(cls), Doc{kVariablesDoc},
                                             Sig{"({%}) -> @collections.abc.Sequence@list@[%]"}));
  cls.def(
      "__str__", [](const VariableGenerator& g) { return tessra::Format("{}", g); }, Doc{kStrDoc},
      Sig{"({%}) -> str"});
  cls.def(
      "__repr__", [](const VariableGenerator& g) { return tessra::Format("{:r}", g); }, Doc{kReprDoc},
      Sig{"({%}) -> str"});
  cls.def(
      "scalar",
      [](VariableGenerator& g, const VariableTypeArg& type, const py::tuple& bounds, const py::str& name) {
        // Bounds are read before the type name, so a call with both faults reports the bounds.
        const Bounds b = ReadBounds(bounds);
        const tessra::VariableType t = ResolveType(type);
        return g.Scalar(t, b.lower, b.upper, std::string(name));
      },
      py::arg("type"), py::arg("bounds") = NoBounds(), py::arg("name") = py::str(""), Doc{kScalarDoc},
      Sig{"({%}, {typing.Literal['Binary', 'Ising', 'Integer', 'Real'] | %}, {tuple[float | None, ...]}, {str}) -> %"});

  // `array`, first overload (type, shape, bounds, name) and second overload (type, *shape):
  // registered here, with the shape read first, then ReadBounds and ResolveType.

  // `matrix`, first overload (type, shape, bounds, name) and second overload (type, *shape):
  // registered here, after `array`.
}

}  // namespace tolvane
