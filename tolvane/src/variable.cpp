// The enumeration `VariableType` and the class `Variable`, a handle on one issued variable.
#include <cstddef>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/runtime/format.hpp"
#include "tessra/variable/variable.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/enum.hpp"
#include "tolvane/poly.hpp"

namespace py = pybind11;

namespace tolvane {
namespace {

using tessra::VariableWrapper;

const docstring kIdDoc{.summary = "Variable ID number.",
                       .description = "An integer assigned starting from ``0`` in order of issuance."};
const docstring kTypeDoc{.summary = "Variable type.",
                         .description = "Corresponding value in :class:`~tolvane.VariableType`."};
const docstring kNameDoc{.summary = "Variable name."};
// Both the getter and the setter of `lower_bound` carry this text, so it has to cover reading and
// assigning alike.
const docstring kLowerBoundDoc{
    .summary = "Lower bound of the variable.",
    .description =
        "This property is valid for Integer or Real variables. :obj:`None` and ``-inf`` both mean :math:`-\\infty`. "
        "``inf`` leaves no value, so it raises a :py:exc:`ValueError`. A Binary or an Ising variable holds no "
        "bound. It accepts a value that keeps every value of its set, such as ``0`` for Binary, and it raises a "
        ":py:exc:`ValueError` for a value that narrows that set. Use :func:`~tolvane.equal_to` to fix a variable "
        "to one value.",
};
const docstring kUpperBoundDoc{
    .summary = "Upper bound of the variable.",
    .description =
        "This property is valid for Integer or Real variables. :obj:`None` and ``inf`` both mean :math:`+\\infty`. "
        "``-inf`` leaves no value, so it raises a :py:exc:`ValueError`. A Binary or an Ising variable holds no "
        "bound. It accepts a value that keeps every value of its set, such as ``1`` for Binary, and it raises a "
        ":py:exc:`ValueError` for a value that narrows that set. Use :func:`~tolvane.equal_to` to fix a variable "
        "to one value.",
};
const docstring kStrDoc{.summary = "Return a human-readable string representation of the variable."};
const docstring kReprDoc{.summary = "Return a developer-friendly string representation of the variable."};
const docstring kReprPrettyDoc{.summary = "Pretty-printer hook for IPython."};

// == and != against another Variable; any other operand is left to Python's default.
template <bool Equal>
py::object CompareVariables(const VariableWrapper& self, py::handle other) {
  // The result is a null pointer for an operand that is not a Variable, so it must be tested
  // before it is dereferenced below.
  const VariableWrapper* o = VariableFromHandle(other);
  // Returning NotImplemented instead of False lets Python try the other operand's own comparison
  // first. Py_NotImplemented is a borrowed pointer to a shared object, so it is borrowed here,
  // which adds the reference that the returned object later releases.
  if (o == nullptr) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  // Comparing with Equal inverts the answer for `!=`. Two equal handles give true == false, so
  // False, and two different handles give false == false, so True.
  return py::bool_((self == *o) == Equal);
}

// Drives the IPython printer `p` purely through attribute calls, so nothing here needs IPython at
// build time. Each entry is a text piece preceded by a breakable, which the printer turns into a
// space or a line break depending on the width left.
void ReprPretty(const VariableWrapper& self, py::object p, bool cycle) {
  // IPython passes true when this object is already being printed further up, so a short
  // placeholder ends the recursion.
  if (cycle) {
    p.attr("text")("Variable(...)");
    return;
  }
  const tessra::VariableRecord& r = self.Record();
  // `group` returns a Python context manager, so the explicit __enter__ and __exit__ calls do the
  // work of a `with` block. Entering writes the opening text and indents by 4, and leaving writes
  // the closing text.
  py::object group = p.attr("group")(4, "Variable({", "})");
  group.attr("__enter__")();
  // The empty separator prints nothing when the group fits on one line. The breakables between
  // entries use the default, a single space.
  p.attr("breakable")("");
  p.attr("text")(tessra::Format("\"name\": {},", self.allocator->GetName(self.id)));
  p.attr("breakable")();
  p.attr("text")(tessra::Format("\"id\": {},", self.id));
  p.attr("breakable")();
  p.attr("text")(tessra::Format("\"type\": {},", tessra::VariableTypeName(r.type)));
  // Binary and Ising variables hold no bound, so their output ends after the type entry.
  if (r.type == tessra::VariableType::Integer || r.type == tessra::VariableType::Real) {
    p.attr("breakable")();
    // An empty optional means unbounded and is written as -inf. The same state reads as None
    // through the `lower_bound` property.
    p.attr("text")("\"lower_bound\": " + (r.lower ? tessra::ShortestText(*r.lower) : std::string("-inf")) + ",");
    p.attr("breakable")();
    p.attr("text")("\"upper_bound\": " + (r.upper ? tessra::ShortestText(*r.upper) : std::string("inf")) + ",");
  }
  p.attr("breakable")("");
  // Three None values tell the context manager that the block ended without an exception.
  group.attr("__exit__")(py::none(), py::none(), py::none());
}

}  // namespace

// Registers the enumeration before the class, so that the Python type returned by the `type`
// property already exists when that property is defined.
void BindVariable(py::module_& m) {
  BindEnum<tessra::VariableType>(
      m, EnumDocs{"Enum of decision variable types: Binary, Ising, Integer, and Real.",
                  {"A variable taking the value 0 or 1.", "A variable taking the value -1 or 1.",
                   "A variable taking an integer value.", "A variable taking a real value."},
                  {}});

  // No constructor is registered, so calling Variable() from Python raises a TypeError. Instances
  // reach Python only as results of other bound calls.
  py::class_<VariableWrapper> cls(m, "Variable",
                                  "Class for variable information. Instances are typically obtained via "
                                  ":meth:`~tolvane.Poly.as_variable()` or :attr:`~tolvane.VariableGenerator.variables`.");
  cls.def_property_readonly("id", py::cpp_function([](const VariableWrapper& v) { return v.id; }, py::is_method(cls),
                                                   Doc{kIdDoc}, Sig{"({%}) -> int"}));
  // The type is looked up in the variable's record on each access, while the id above is read
  // straight from the handle.
  cls.def_property_readonly("type",
                            py::cpp_function([](const VariableWrapper& v) { return v.Record().type; },
                                             py::is_method(cls), Doc{kTypeDoc}, Sig{"({%}) -> %"}));
  // The name is kept by the allocator under the variable's id, not in the handle. A rename is
  // therefore seen through any other handle with the same allocator and id, and the setter can
  // take the handle as const.
  cls.def_property(
      "name",
      py::cpp_function([](const VariableWrapper& v) { return v.allocator->GetName(v.id); }, py::is_method(cls),
                       Doc{kNameDoc}, Sig{"({%}) -> str"}),
      py::cpp_function([](const VariableWrapper& v, py::str name) { v.allocator->SetName(v.id, std::string(name)); },
                       py::is_method(cls), Doc{kNameDoc}, Sig{"({%}, {str}) -> None"}));
  // The getter returns an optional, which pybind11/stl.h converts to a float, or to None when it
  // is empty.
  cls.def_property(
      "lower_bound",
      py::cpp_function([](const VariableWrapper& v) { return v.Record().lower; }, py::is_method(cls),
                       Doc{kLowerBoundDoc}, Sig{"({%}) -> float | None"}),
      py::cpp_function([](const VariableWrapper& v, std::optional<double> x) { v.Record().CheckLowerBound(x); },
                       py::is_method(cls), Doc{kLowerBoundDoc}, Sig{"({%}, {float | None}) -> None"}));
  cls.def_property(
      "upper_bound",
      py::cpp_function([](const VariableWrapper& v) { return v.Record().upper; }, py::is_method(cls),
                       Doc{kUpperBoundDoc}, Sig{"({%}) -> float | None"}),
      py::cpp_function([](const VariableWrapper& v, std::optional<double> x) { v.Record().CheckUpperBound(x); },
                       py::is_method(cls), Doc{kUpperBoundDoc}, Sig{"({%}, {float | None}) -> None"}));
  // When a class defines __eq__ without __hash__, pybind11 sets __hash__ to None. The __hash__
  // definition below must stay with this one, or Variables could no longer be dictionary keys or
  // set members.
  cls.def("__eq__", &CompareVariables<true>, Sig{"({%}, {object}) -> bool"});
  cls.def("__ne__", &CompareVariables<false>, Sig{"({%}, {object}) -> bool"});
  // Equal handles are interchangeable dictionary keys.
  cls.def("__hash__", [](const VariableWrapper& v) { return v.Hash(); }, Sig{"({%}) -> int"});
  // The plain `{}` format gives the str() text, and the `r` specifier in __repr__ below selects
  // the repr() text from the same formatter.
  cls.def(
      "__str__", [](const VariableWrapper& v) { return tessra::Format("{}", v); }, Doc{kStrDoc},
      Sig{"({%}) -> str"});
  cls.def(
      "__repr__", [](const VariableWrapper& v) { return tessra::Format("{:r}", v); }, Doc{kReprDoc},
      Sig{"({%}) -> str"});
  // IPython finds this hook by its exact name and passes the printer and the cycle flag. The
  // built-in repr() does not use it.
  cls.def("_repr_pretty_", &ReprPretty, py::arg("p"), py::arg("cycle"), Doc{kReprPrettyDoc},
          Sig{"({%}, {typing.Any}, {bool}) -> None"});
}

}  // namespace tolvane
