// The class `VariableGenerator`: construction, the issued variables, text forms and the
// methods that issue variables.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/array/generate.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/variable/generator.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/enum.hpp"
#include "tolvane/matrix.hpp"
#include "tolvane/poly.hpp"
#include "tolvane/array/poly_array.hpp"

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

const docstring kArrayDoc{
    .summary = "Generate an array of variables.",
    .description = "Variables are generated in an n-dimensional array. Each variable has the same type and bounds (if "
                   "any).",
    .args = {"self", "The type of variables.",
             "The NumPy-like shape of the variable array.\nFor example, ``(3, 4)`` generates a two-dimensional "
             "variable array with 3 rows and 4 columns.",
             "The lower and upper bounds of the variables.\nIf either of the bounds is not specified, it will be "
             "unbounded in that direction.\nA Binary or an Ising variable carries no bound. Giving one that narrows "
             "its value set raises a :py:exc:`ValueError`.",
             "The name of the variable array.\nEach variable is automatically assigned a name consisting of this "
             "string and a specific index."},
    .returns = "Generated variable array.",
    .returns_detail = "An array of the given shape. Every element is a polynomial of one new variable.",
};
// Reuses the `returns` text of kArrayDoc. Objects at namespace scope in one source file are
// initialised in order of definition, so kArrayDoc must stay above this one.
const docstring kArrayArgsDoc{
    .args = {"self", "The type of variables.",
             "The NumPy-like shape of the variable array, given as one integer for each axis."},
    .returns = kArrayDoc.returns,
};
const docstring kMatrixDoc{
    .summary = "Generate a quadratic polynomial in coefficient-matrix form.",
    .description =
        "A variable array of the specified shape is generated together with the coefficient matrix.\nThe "
        "polynomial represented by the coefficient matrix is defined as :math:`(x^T) Q x + (p^T) x + c`, where Q is "
        "the quadratic coefficient matrix, p is the linear coefficient array, c is the constant term, and x is the "
        "variable array.",
    .args = {"self", "The type of variables.",
             "The shape of the array. It can be specified in two ways:\n- A single integer, e.g., 5, which will "
             "generate a one-dimensional variable array with 5 elements.\n- A NumPy-like shape, e.g., ``(3, 4)``, "
             "which will generate a two-dimensional variable array with 3 rows and 4 columns.",
             "The lower and upper bounds of the variables.\nIf either bound is omitted, the variable is unbounded in "
             "that direction.\nA Binary or an Ising variable carries no bound. Giving one that narrows its value set "
             "raises a :py:exc:`ValueError`.",
             "The name of the variable array.\nEach variable is automatically assigned a name consisting of this "
             "string and a specific index."},
    .returns = "Coefficient matrix.",
    .returns_detail = "A matrix whose coefficients are all zero. Its :attr:`~tolvane.Matrix.variable_array` holds the "
                      "new variables that the matrix uses.",
};
// Takes its `returns` text from kMatrixDoc, which must therefore stay defined above.
const docstring kMatrixArgsDoc{
    .args = {"self", "The type of variables.", "The shape of the array.\nThis overload is provided for backward "
                                               "compatibility."},
    .returns = kMatrixDoc.returns,
};

/// A variable type given as a member or as its name (matched ignoring ASCII case).
using VariableTypeArg = std::variant<py::str, tessra::VariableType>;

// Lets the issuing methods accept 'Binary' and VariableType.Binary alike. The string alternative
// is tested first, so the std::get that follows can only meet the enum member and cannot throw.
tessra::VariableType ResolveType(const VariableTypeArg& type) {
  if (const auto* s = std::get_if<py::str>(&type)) return tessra::EnumFromString<tessra::VariableType>(std::string(*s));
  return std::get<tessra::VariableType>(type);
}

// An empty optional means that no bound was given on that side. An infinite float is kept as a
// number and is not turned into an empty optional here.
struct Bounds {
  std::optional<double> lower;
  std::optional<double> upper;
};

/// A tuple of two items, each None or a number; the values are judged when variables are issued.
Bounds ReadBounds(const py::tuple& bounds) {
  // Builds the exception without throwing it, so that each caller writes `throw refuse()`. The
  // message shows the whole tuple and not just the bad item: (0, 'a') gives "invalid 'bounds': (0,
  // 'a')".
  auto refuse = [&]() { return py::value_error(tessra::Format("invalid 'bounds': {}", std::string(py::str(py::handle(bounds))))); };
  // An open side has to be written as None. Both (0,) and (0, 1, 2) are refused, while (0, None)
  // passes.
  if (bounds.size() != 2) throw refuse();
  auto item = [&](py::handle h) -> std::optional<double> {
    if (h.is_none()) return std::nullopt;
    // A float, or an instance of a subclass, is read directly. This cannot fail, so a bound of
    // -1.0 never reaches the error test below.
    if (PyFloat_Check(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
    // Handles the remaining numbers, such as an int or an object with __float__.
    const double d = PyFloat_AsDouble(h.ptr());
    // PyFloat_AsDouble returns -1.0 on failure, which is also a valid result, so the error
    // indicator has to be checked too. The int -1 gives -1.0 with no error set and is returned as
    // a bound, while 'a' gives -1.0 with a TypeError pending.
    if (d == -1.0 && PyErr_Occurred()) {
      // The pending Python error is cleared so that only the ValueError reaches the caller. This
      // covers the TypeError for a non-number and the OverflowError for an int too large for a
      // double, such as 10**400.
      PyErr_Clear();
      throw refuse();
    }
    return d;
  };
  Bounds b;
  // Position alone decides which side an item belongs to, and the two are not compared here. A
  // pair such as (5, 1) is returned as it is.
  b.lower = item(bounds[0]);
  b.upper = item(bounds[1]);
  return b;
}

// Serves as the default for `bounds`, so a call that omits the argument takes the same path
// through ReadBounds and ends with two empty optionals. The default is created once, when the
// method is bound, and can be shared between calls because a tuple is immutable.
py::tuple NoBounds() { return py::make_tuple(py::none(), py::none()); }

}  // namespace

// The issuing methods share one pattern: they first convert the Python arguments to a shape,
// bounds and a type, and only then pass the generator on to issue variables. A conversion that
// throws therefore leaves the generator untouched, and new steps that can fail belong before the
// issuing call.
void BindVariableGenerator(py::module_& m) {
  py::class_<VariableGenerator> cls(
      m, "VariableGenerator", "Provides functionality to generate a decision variable or an array of decision variables.");
  cls.def(py::init<>(), Sig{"({%}) -> None"});
  // The list is asked of the generator on each access and is not stored on the Python object.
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
  // The generator is taken by non-const reference because issuing a variable changes it, unlike
  // the read-only members above.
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

  // pybind11 tries overloads in order of registration, so this form comes before the one with
  // separate integers. array('Integer', (3, 4)) matches here. array('Integer', 3, 4) would put 4
  // in `bounds`, which must be a tuple, so it falls through to the next overload with the shape
  // (3, 4).
  cls.def(
      "array",
      [](VariableGenerator& g, const VariableTypeArg& type, const ShapeArgument& shape, const py::tuple& bounds,
         const py::str& name) {
        // The order of these three reads decides which error is reported when several arguments
        // are bad: the shape first, then the bounds, then the type.
        const tessra::ArrayShape s = ReadShape(shape);
        const Bounds b = ReadBounds(bounds);
        const tessra::VariableType t = ResolveType(type);
        // One pair of bounds is passed for the whole array, so its elements cannot be bounded
        // individually here.
        return tessra::GenerateArray(g, t, s, b.lower, b.upper, std::string(name));
      },
      py::arg("type"), py::arg("shape"), py::arg("bounds") = NoBounds(), py::arg("name") = py::str(""),
      Doc{kArrayDoc},
      Sig{"({%}, {typing.Literal['Binary', 'Ising', 'Integer', 'Real'] | %}, {tuple[int, ...] | int}, "
          "{tuple[float | None, ...]}, {str}) -> tolvane.PolyArray[Dim]"});
  // Takes the axis lengths as separate positional arguments. There is no room for `bounds` or
  // `name` in this form, so a caller who needs either must pass the shape as a single argument.
  cls.def(
      "array",
      [](VariableGenerator& g, const VariableTypeArg& type, const py::args& shape) {
        // `shape` holds every positional argument after the type. It is an empty tuple for
        // array('Binary'), which the first overload rejects because its `shape` is required.
        const tessra::ArrayShape s = ReadShapeItems(shape);
        return tessra::GenerateArray(g, ResolveType(type), s);
      },
      py::arg("type"), StarArgs{"shape", "int"}, Doc{kArrayArgsDoc},
      Sig{"({%}, {typing.Literal['Binary', 'Ising', 'Integer', 'Real'] | %}, {tuple}) -> tolvane.PolyArray[Dim]"});

  // Follows the same overload scheme as `array`: the single-argument shape is tried first, and
  // matrix('Binary', 3, 4) falls through to the second form because 4 is not a tuple.
  cls.def(
      "matrix",
      [](VariableGenerator& g, const VariableTypeArg& type, const ShapeArgument& shape, const py::tuple& bounds,
         const py::str& name) {
        // Keep this order the same as in `array`, so that both methods report the same error first
        // for the same bad arguments.
        const tessra::ArrayShape s = ReadShape(shape);
        const Bounds b = ReadBounds(bounds);
        const tessra::VariableType t = ResolveType(type);
        return GenerateMatrix(g, t, s, b.lower, b.upper, std::string(name));
      },
      py::arg("type"), py::arg("shape"), py::arg("bounds") = NoBounds(), py::arg("name") = py::str(""),
      Doc{kMatrixDoc},
      Sig{"({%}, {typing.Literal['Binary', 'Ising', 'Integer', 'Real'] | %}, {int | tuple[int, ...]}, "
          "{tuple[float | None, ...]}, {str}) -> %"});
  cls.def(
      "matrix",
      [](VariableGenerator& g, const VariableTypeArg& type, const py::args& shape) {
        const tessra::ArrayShape s = ReadShapeItems(shape);
        // The type is resolved while the call's arguments are evaluated, so a bad shape is
        // reported before a bad type name, and both before anything is issued.
        return GenerateMatrix(g, ResolveType(type), s);
      },
      py::arg("type"), StarArgs{"shape", "int"}, Doc{kMatrixArgsDoc},
      Sig{"({%}, {typing.Literal['Binary', 'Ising', 'Integer', 'Real'] | %}, {tuple}) -> %"});
}

}  // namespace tolvane
