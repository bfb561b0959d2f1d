// The Python class `Matrix`: the coefficient arrays as writable NumPy views of the matrix's own
// storage, the constant, the variable array, conversion to a polynomial and the text forms.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "tessra/solve/values.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/matrix.hpp"
#include "tolvane/model.hpp"
#include "tolvane/array/numpy_intake.hpp"
#include "tolvane/poly.hpp"

namespace py = pybind11;

namespace tolvane {

namespace {

const docstring kStrDoc{.summary = "Return a human-readable string representation of the matrix form."};
const docstring kReprDoc{.summary = "Return a developer-friendly string representation of the matrix form."};
const docstring kLatexDoc{.summary = "Return a LaTeX representation string for rich display in IPython."};
// Getter and setter of `quadratic` share this text, so it describes the array and not the access.
const docstring kQuadraticDoc{
    .summary = "Quadratic coefficient array ``Q``.",
    .description = "For a variable array ``x`` with ``n`` dimensions, the quadratic coefficient array ``Q`` has "
                   "``2n`` dimensions.\nWhen ``x`` is one-dimensional, ``Q`` is a 2D matrix."};
const docstring kLinearDoc{
    .summary = "Linear coefficient array ``p``.",
    .description = "For a variable array ``x`` with ``n`` dimensions, the linear coefficient array ``p`` also has "
                   "``n`` dimensions.\nWhen ``x`` is one-dimensional, ``p`` is a 1D vector."};
const docstring kConstantDoc{.summary = "Constant term ``c``."};
const docstring kVariableArrayDoc{.summary = "Variable array ``x`` used in the matrix representation.",
                                  .description = "Use this array when constructing constraints for a matrix objective.",
                                  .returns = "Variable array used in this representation."};
// The args list starts with "self", unlike those of module functions, because the texts are
// matched to a method's parameters by position.
const docstring kEvaluateDoc{
    .summary = "Evaluate the matrix objective using the provided variable assignments.",
    .description = "Substitute variables in ``x`` with the given ``values`` and evaluate ``x^\\top Q x + p^\\top x + "
                   "c``.\nIf ``default`` is not specified, a variable that ``values`` does not give takes the default "
                   "value of its type: ``0`` for a binary variable, ``-1`` for an Ising variable, and, for an integer "
                   "or a real variable, ``0`` if the bounds hold ``0``, else the upper bound, or the lower bound when "
                   "the variable has no upper bound.",
    .args = {"self", "Variable values obtained from optimization results, e.g. ``result.best.values``."},
    .returns = "Evaluated objective value."};
const docstring kEvaluateDefaultDoc{
    .args = {"self", "Variable values obtained from optimization results, e.g. ``result.best.values``.",
             "Default value used for variables not included in ``values``."},
    .returns = "Evaluated objective value."};
const docstring kToPolyDoc{.summary = "Convert this matrix form to :class:`~tolvane.Poly`.",
                           .returns = "Polynomial converted from this matrix form."};

// A writable NumPy view of a coefficient array of the matrix held by `owner`.
py::array CoefficientView(xt::xarray<double>& a, py::handle owner) {
  // Shape and strides are worked out here because NumPy wants strides in bytes, while xtensor
  // counts them in elements.
  std::vector<py::ssize_t> shape(a.shape().begin(), a.shape().end());
  std::vector<py::ssize_t> strides(shape.size());
  py::ssize_t step = sizeof(double);
  // Goes from the last axis to the first, as row-major storage requires. For variables of shape
  // (2, 3) the quadratic shape is (2, 3, 2, 3) and the strides become 144, 48, 24 and 8. Testing i
  // before the decrement lets the unsigned counter stop at zero, and an empty shape skips the
  // loop.
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = step;
    step *= shape[i];
  }
  // The owner becomes the array's base, so NumPy does not copy and the matrix stays alive as long
  // as the view. Views rely on the buffer staying where it is, which holds on assignment because
  // AssignValues writes into the existing storage.
  return py::array(py::dtype::of<double>(), shape, strides, a.data(), owner);
}

// The values of an assigned array as a view the matrix can read: floating arrays of other widths
// are converted to float64 by NumPy first.
void AssignCoefficients(Matrix& m, bool quadratic, const NumpyArray& value) {
  const tessra::NumArrayDescription& d = value.description;
  // Declared outside the branch because source may point to it until the values have been
  // assigned.
  NumpyArray converted;
  const NumpyArray* source = &value;
  // Integer arrays and floats of 32 or 64 bits skip this step. A float16 array, for example, is
  // widened by NumPy first.
  if (d.kind == tessra::NumKind::Float && d.bits != 32 && d.bits != 64) {
    py::object as_double = value.source.attr("astype")("float64");
    if (!LoadNumpyArray(as_double, converted)) throw py::type_error("incompatible array");
    source = &converted;
  }
  const tessra::NumArrayVariant values = LoadNumArray(*source);
  // Both targets copy the values and insist on an equal shape, so the caller's array is not tied
  // to the matrix afterwards.
  if (quadratic)
    m.AssignQuadratic(values);
  else
    m.AssignLinear(values);
}

}  // namespace

void BindMatrix(py::module_& m) {
  py::class_<Matrix> cls(m, "Matrix",
                         "This class represents a quadratic objective in coefficient-matrix form, expressed as "
                         ":math:`x^\\top Q x + p^\\top x + c`.");
  // NumPy arrays have priority 0. The higher value makes an array on the left of an operator give
  // way, so that Python goes on to Matrix's reflected method instead of NumPy working element by
  // element.
  cls.attr("__array_priority__") = py::int_(10);
  // With this tag an operand of another type yields NotImplemented instead of a TypeError, so
  // `matrix == 3` falls back to Python's own comparison and gives False.
  const auto op = py::is_operator();
  // Defining `__eq__` without `__hash__` makes pybind11 set `__hash__` to None, so a Matrix cannot
  // be a dict key or a set member. That suits an object whose coefficients can change.
  cls.def(
      "__eq__", [](const Matrix& self, const Matrix& other) { return self == other; }, op,
      Sig{"({%}, {object}) -> bool"});
  cls.def(
      "__ne__", [](const Matrix& self, const Matrix& other) { return !(self == other); }, op,
      Sig{"({%}, {object}) -> bool"});
  cls.def(
      "__str__", [](const Matrix& self) { return tessra::Format("{}", self); }, Doc{kStrDoc}, Sig{"({%}) -> str"});
  cls.def(
      "__repr__", [](const Matrix& self) { return tessra::Format("{:r}", self); }, Doc{kReprDoc},
      Sig{"({%}) -> str"});
  // IPython calls this for rich display and expects math between dollar signs. AppendMatrix adds
  // to the string it is given, so the opening part can be written first.
  cls.def(
      "_repr_latex_",
      [](const Matrix& self) {
        std::string out;
        out.reserve(28);
        out += "$\\displaystyle ";
        AppendMatrix(out, self, tessra::PolyFormatMode::Latex);
        out += '$';
        return out;
      },
      Doc{kLatexDoc}, Sig{"({%}) -> str"});
  // The getter takes self as a Python object because CoefficientView needs that object as the base
  // of the array. Writing `m.quadratic[0, 1] = 3` thus changes the matrix directly. `m.quadratic
  // *= 2` edits the view in place and then hands that same view to the setter, so the setter must
  // cope with a source that overlaps its target.
  cls.def_property(
      "quadratic",
      py::cpp_function([](py::object self) { return CoefficientView(self.cast<Matrix&>().quadratic, self); },
                       py::is_method(cls), Doc{kQuadraticDoc}, Sig{"({%}) -> numpy.ndarray[dtype=float64]"}),
      py::cpp_function([](Matrix& self, const NumpyArray& value) { AssignCoefficients(self, true, value); },
                       py::is_method(cls), Doc{kQuadraticDoc}, Sig{"({%}, {ndarray[dtype=float64]}) -> None"}));
  // Works like `quadratic`, but the array has the shape of the variable array itself.
  cls.def_property(
      "linear",
      py::cpp_function([](py::object self) { return CoefficientView(self.cast<Matrix&>().linear, self); },
                       py::is_method(cls), Doc{kLinearDoc}, Sig{"({%}) -> numpy.ndarray[dtype=float64]"}),
      py::cpp_function([](Matrix& self, const NumpyArray& value) { AssignCoefficients(self, false, value); },
                       py::is_method(cls), Doc{kLinearDoc}, Sig{"({%}, {ndarray[dtype=float64]}) -> None"}));
  // A float is passed by value, so unlike the arrays the constant changes only through the setter;
  // `m.constant += 1` reads, adds and stores.
  cls.def_property(
      "constant",
      py::cpp_function([](const Matrix& self) { return self.constant; }, py::is_method(cls), Doc{kConstantDoc},
                       Sig{"({%}) -> float"}),
      py::cpp_function([](Matrix& self, Number c) { self.constant = c.value; }, py::is_method(cls),
                       Doc{kConstantDoc}, Sig{"({%}, {float}) -> None"}));
  // The lambda spells out its reference return type, since a deduced one would copy the array.
  // Python receives the array cached in the matrix, and reference_internal keeps the matrix alive
  // while it is in use.
  cls.def_property_readonly(
      "variable_array",
      py::cpp_function([](const Matrix& self) -> tessra::PolyArray& { return self.VariableArray(); },
                       py::is_method(cls), py::return_value_policy::reference_internal, Doc{kVariableArrayDoc},
                       Sig{"({%}) -> tolvane.PolyArray[Dim]"}));
  cls.def(
      "to_poly", [](const Matrix& self) { return self.ToPoly(); }, Doc{kToPolyDoc}, Sig{"({%}) -> %"});
  {
    static const docstring add_doc{
        .summary = "Create a :class:`~tolvane.Model` whose objective is this matrix form, with the given constraints.",
        .args = {"self", "Constraints to include."},
        .returns = "Model containing this objective and the given constraints."};
    // One function for both names: constraints on either side give the same model.
    auto plus = [](const Matrix& self, const ConstraintArg& c) {
      // The polynomial is built at this moment, so later edits of the coefficients do not reach
      // the model.
      return WithConstraints(std::make_shared<tessra::Poly>(self.ToPoly()), c);
    };
    const char* sig = "({%}, {tolvane.Constraint | tolvane.ConstraintList}) -> tolvane.Model";
    cls.def("__add__", plus, py::is_operator(), Doc{add_doc}, Sig{sig});
    // Python tries this one when the left operand's `__add__` does not accept a Matrix; self is
    // then the right operand.
    cls.def("__radd__", plus, py::is_operator(), Doc{add_doc}, Sig{sig});
  }
  // Evaluation by `Values` (registered later in the module, hence named in the signatures).
  const auto evaluate = [](const Matrix& self, const tessra::Values& v, std::optional<double> default_value) {
    // Values are looked up by variable index, and an index has a meaning only within its own
    // allocator. The check therefore has to precede the reading of the raw values.
    CheckSameAllocator(v.Allocator(), self.allocator);
    return EvaluateMatrixForm(self, v.RawValues(), default_value);
  };
  // The helper is captured by copy because the bound function outlives BindMatrix. Passing nullopt
  // selects the default of each variable's type.
  cls.def(
      "evaluate", [evaluate](const Matrix& self, const tessra::Values& v) { return evaluate(self, v, std::nullopt); },
      py::arg("values"), Doc{kEvaluateDoc}, Sig{"({%}, {tolvane.Values}) -> float"});
  // A separate overload keeps "not given" apart from a number: default=0.0 replaces the type
  // defaults, and None is not accepted as a default.
  cls.def(
      "evaluate", [evaluate](const Matrix& self, const tessra::Values& v, double d) { return evaluate(self, v, d); },
      py::arg("values"), py::arg("default"), Doc{kEvaluateDefaultDoc}, Sig{"({%}, {tolvane.Values}, {float}) -> float"});
}

}  // namespace tolvane
