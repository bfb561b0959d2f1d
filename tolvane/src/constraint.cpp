// The constraint unit: PenaltyFormulation, Constraint, ConstraintList with its Iterator, and the
// functions equal_to, one_hot, less_equal, greater_equal, clamp and domain_wall.
#include "tolvane/constraint.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "constraint_docs.hpp"
#include "tessra/constraint/array_factories.hpp"
#include "tessra/constraint/factories.hpp"
#include "tessra/constraint/format.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/solve/values.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/enum.hpp"
#include "tolvane/poly.hpp"

namespace py = pybind11;

namespace tolvane {
namespace {

using tessra::Constraint;
using tessra::ConstraintList;
using tessra::PenaltyFormulation;
using tessra::Poly;
using SharedConstraint = std::shared_ptr<Constraint>;
using SharedList = std::shared_ptr<ConstraintList>;
using Bounds = std::pair<std::optional<double>, std::optional<double>>;
using Formulation = EnumOrName<PenaltyFormulation>;

/// An argument that passes the sequence test (indexed item access, not a dict).
struct SequenceArg {
  // Owns a reference to the object. Its elements are not looked at while an overload is being
  // chosen; ReadSequenceOrThrow checks them later, so a wrong element raises an error instead of
  // passing the call on to the next overload.
  py::object object;
};
/// An argument whose type defines iteration.
struct IterableArg {
  // Only the object is kept, not an iterator over it, so a generator loses no items if this
  // overload is tried and then not used.
  py::object object;
};
/// The `axis` of the array forms that reduce over everything: only None.
struct NoAxis {};
/// The `axis` of the array forms that reduce over given axes: an int, or a tuple held as it is
/// (its items are read when the reduction runs).
struct AxisArg {
  // A tuple's items are still unchecked here: ReadAxes converts them, and reports a bad one with a
  // message that shows the whole tuple.
  std::variant<std::int32_t, py::tuple> axis;
};
/// A `label` argument: a str only (bytes are no label), held as its UTF-8 text.
struct Label {
  std::string text;
  // Lets a Label go straight into the tessra functions that take a string. The reference points
  // into this object, so it must not outlive the Label.
  operator const std::string&() const noexcept { return text; }
};
/// A mapping from single variables to numbers, parsed.
struct ValueMappingArg {
  // The allocator and the values inside belong together; is_satisfied passes both to the
  // constraint.
  tessra::detail::ParsedValueMapping parsed;
};

}  // namespace
}  // namespace tolvane

namespace pybind11::detail {
template <>
struct type_caster<tolvane::SequenceArg> {
  PYBIND11_TYPE_CASTER(tolvane::SequenceArg, const_name("collections.abc.Sequence[tolvane.Constraint]"));
  bool load(handle src, bool) {
    // PySequence_Check refuses dicts but accepts a str, whose characters are refused only later,
    // as elements. The convert flag is ignored, so the answer is the same in both passes of
    // pybind11's overload resolution.
    if (!src || PySequence_Check(src.ptr()) == 0) return false;
    value.object = reinterpret_borrow<object>(src);
    return true;
  }
  // A caster's cast must hand back a new reference, hence inc_ref rather than the bare handle.
  static handle cast(const tolvane::SequenceArg& v, return_value_policy, handle) { return v.object.inc_ref(); }
};
template <>
struct type_caster<tolvane::IterableArg> {
  PYBIND11_TYPE_CASTER(tolvane::IterableArg, const_name("collections.abc.Iterable[tolvane.Constraint]"));
  bool load(handle src, bool) {
    // An object that offers only __getitem__ has no tp_iter and fails here, although iter() would
    // accept it; such an object is matched by SequenceArg instead.
    if (!src || Py_TYPE(src.ptr())->tp_iter == nullptr) return false;
    value.object = reinterpret_borrow<object>(src);
    return true;
  }
  static handle cast(const tolvane::IterableArg& v, return_value_policy, handle) { return v.object.inc_ref(); }
};
template <>
struct type_caster<tolvane::NoAxis> {
  PYBIND11_TYPE_CASTER(tolvane::NoAxis, const_name("None"));
  // Accepts None and nothing else, while AxisArg refuses None. The two array overloads of one
  // function therefore never compete for the same axis value.
  bool load(handle src, bool) { return src && src.is_none(); }
  static handle cast(tolvane::NoAxis, return_value_policy, handle) { return none().release(); }
};
template <>
struct type_caster<tolvane::AxisArg> {
  PYBIND11_TYPE_CASTER(tolvane::AxisArg, const_name("int | tuple[int, ...]"));
  bool load(handle src, bool convert) {
    // None has to fail here so that axis=None reaches the overload that reduces over everything
    // and returns a single constraint.
    if (!src || src.is_none()) return false;
    // A tuple is accepted whole, whatever it contains. A list is not a tuple and then fails the
    // int conversion below, so axis=[0, 1] matches no overload.
    if (PyTuple_Check(src.ptr())) {
      value.axis = reinterpret_borrow<tuple>(src);
      return true;
    }
    // The stock int caster does the range check: a float, or an int that does not fit in 32 bits,
    // makes the load fail rather than being cut down.
    make_caster<std::int32_t> i;
    if (!i.load(src, convert)) return false;
    value.axis = cast_op<std::int32_t>(i);
    return true;
  }
};
template <>
struct type_caster<tolvane::Label> {
  PYBIND11_TYPE_CASTER(tolvane::Label, const_name("str"));
  bool load(handle src, bool) {
    // pybind11's own std::string caster would also take bytes, which is why labels go through this
    // type. Defaults written as label = "" are stored as a Python str and come through this check
    // too.
    if (!src || !PyUnicode_Check(src.ptr())) return false;
    value.text = reinterpret_borrow<str>(src);
    return true;
  }
};
template <>
struct type_caster<tolvane::ValueMappingArg> {
  PYBIND11_TYPE_CASTER(tolvane::ValueMappingArg,
                       const_name("collections.abc.Mapping[tolvane.Poly, float | int] | "
                                  "collections.abc.Mapping[tolvane.Variable, float | int]"));
  bool load(handle src, bool) {
    // A list passes the interpreter's mapping check but has no items to read.
    if (!src || PyMapping_Check(src.ptr()) == 0 || (!PyDict_Check(src.ptr()) && !hasattr(src, "items")))
      return false;
    // The whole mapping is parsed while the overload is being chosen. An empty result means this
    // is no mapping from variables to numbers, and the call is then treated as not matching
    // instead of failing inside the method.
    auto parsed = tolvane::ParseValueMapping(src);
    if (!parsed) return false;
    value.parsed = std::move(*parsed);
    return true;
  }
};
}  // namespace pybind11::detail

namespace tolvane {

// Returns null for anything that is not a Constraint, None included, and leaves the choice of
// error to the caller. On success the pointer shares ownership with the Python object, so a list
// entry and the object the user holds are one and the same constraint.
std::shared_ptr<tessra::Constraint> LoadConstraintElement(py::handle item) {
  // Only instances of the class itself; the second reading of the element rule applies to
  // objects that are both a container and a constraint, which no such class can be.
  if (!item || !py::isinstance<Constraint>(item)) return nullptr;
  return py::cast<SharedConstraint>(item);
}

// Has three outcomes: the list, nullopt when an element is not a Constraint, and an exception when
// the object cannot be turned into a Python list at all. An empty sequence gives an empty list,
// not nullopt.
std::optional<tessra::ConstraintList> LoadConstraintSequence(py::handle sequence) {
  // Copying into a fresh Python list first fixes the contents, so the loop below does not depend
  // on the source object staying unchanged.
  PyObject* list = PySequence_List(sequence.ptr());
  if (list == nullptr) {
    // The Python error left by the failed call is dropped before the C++ exception is thrown;
    // pybind11 turns std::invalid_argument into a ValueError.
    PyErr_Clear();
    throw std::invalid_argument("failed to convert to list");
  }
  // PySequence_List returned a new reference, so it is taken over with steal; borrowing would leak
  // the list.
  const py::list items = py::reinterpret_steal<py::list>(list);
  ConstraintList out;
  out.reserve(items.size());
  for (py::handle item : items) {
    auto k = LoadConstraintElement(item);
    // One wrong element discards everything read so far, so callers never see a partly filled
    // list.
    if (!k) return std::nullopt;
    out.push_back(std::move(k));
  }
  return out;
}

namespace {

namespace docs = constraint_docs;

constexpr const char* kSumHint =
    "If you see this message when calling the built-in sum() function, it is recommended to use tolvane.sum() "
    "instead of the built-in function for efficiency";
constexpr const char* kListSumHint =
    "tolvane.sum() is recommended instead of built-in sum() for concatenating ConstraintList";

/// What the built-in sum() starts with: 0 gives the operand back with the hint, any other int is refused.
void CheckSumStart(std::int32_t start, const char* hint) {
  // The built-in sum([a, b, c]) first evaluates 0 + a, which arrives here through __radd__ and
  // gives back a. Then a + b makes a list, and adding c makes another list. A start of 5 raises
  // ValueError.
  if (start != 0) throw std::invalid_argument("unsupported operand type(s) for +: 'int'");
  tessra::WarnFuture(hint);
}

template <class T>
std::string Text(const T& v, const char* format) {
  // The format string is a runtime pointer, which fmt accepts only through fmt::runtime because it
  // cannot be checked at compile time.
  return fmt::format(fmt::runtime(format), v);
}
template <class T>
std::string Latex(const T& v) {
  // Wraps the output of the type's own "l" format in dollar signs, as notebooks expect from
  // _repr_latex_.
  return fmt::format("$\\displaystyle {:l}$", v);
}

// ---- Constraint -------------------------------------------------------------------------------

py::object ConditionalTuple(const Constraint& k) {
  // Only a BW condition uses leftmost. With leftmost 1 and right 3 it gives (lhs, 'BW', (1.0,
  // 3.0)), while an LE condition with right 3 gives (lhs, 'LE', 3.0). Both branches are wrapped in
  // py::object because the conditional operator needs one common type.
  const auto& c = k.Condition();
  py::object right = c.op == tessra::Conditional::Operator::BW ? py::object(py::make_tuple(c.leftmost, c.right))
                                                                : py::object(py::float_(c.right));
  return py::make_tuple(Poly(c.lhs), py::str(std::string(tessra::OperatorName(c.op))), right);
}

void DefineConstraint(py::module_& m) {
  using Op = tessra::Conditional::Operator;
  // The shared_ptr holder lets Python objects and ConstraintList entries own the same constraint.
  // A weight or label changed through one is seen through every other holder.
  py::class_<Constraint, SharedConstraint> cls(m, "Constraint", docs::kConstraintClass);
  // NumPy's array operators give way to an operand with a higher __array_priority__ than their
  // own, so the reflected methods below get their turn instead of NumPy spreading the operation
  // over the array elements.
  cls.attr("__array_priority__") = 10;

  const auto init = [](Op op) {
    // Fixes the operator and leaves the value as the right side. The 0.0 fills the leftmost slot,
    // which has a meaning only for a BW condition.
    return [op](const Poly& left, double value, const Poly& penalty, const Label& label, double threshold) {
      return Constraint(tessra::Conditional(left, op, 0.0, value), penalty, label.text, threshold);
    };
  };
  const char* const init_sig = "({%}, {tolvane.Poly}, {float}, {tolvane.Poly}, {str}, {float}) -> None";
  cls.def(py::init([](const Poly& left, const Bounds& bounds, const Poly& penalty, const Label& label,
                      double threshold) {
            // Either bound may be None. MakeBoundsConditional picks the operator from the two, so
            // no operator is fixed here as it is for the three forms below.
            return Constraint(tessra::MakeBoundsConditional(left, bounds.first, bounds.second), penalty, label.text,
                              threshold);
          }),
          py::arg("left"), py::arg("bounds"), py::arg("penalty"), py::arg("label") = "", py::arg("threshold") = 0.0,
          Doc{docs::constraint_init_bounds_doc},
          Sig{"({%}, {tolvane.Poly}, {tuple[float | None, float | None]}, {tolvane.Poly}, {str}, {float}) -> None"});
  // The eq, le and ge forms take the same C++ types and differ only in the name of their second
  // argument. A positional number therefore matches this form, because it is registered first; le
  // and ge have to be given by keyword. Changing the order would change what positional calls
  // mean.
  cls.def(py::init(init(Op::EQ)), py::arg("left"), py::arg("eq"), py::arg("penalty"), py::arg("label") = "",
          py::arg("threshold") = 0.0, Doc{docs::constraint_init_eq_doc}, Sig{init_sig});
  cls.def(py::init(init(Op::LE)), py::arg("left"), py::arg("le"), py::arg("penalty"), py::arg("label") = "",
          py::arg("threshold") = 0.0, Doc{docs::constraint_init_le_doc}, Sig{init_sig});
  cls.def(py::init(init(Op::GE)), py::arg("left"), py::arg("ge"), py::arg("penalty"), py::arg("label") = "",
          py::arg("threshold") = 0.0, Doc{docs::constraint_init_ge_doc}, Sig{init_sig});

  cls.def_property(
      "weight", py::cpp_function([](const Constraint& k) { return k.Weight(); }, Sig{"({%}) -> float"}),
      py::cpp_function([](Constraint& k, double w) { k.SetWeight(w); }, Sig{"({%}, {float}) -> None"}),
      Doc{docs::constraint_weight_doc});
  cls.def_property(
      "label", py::cpp_function([](const Constraint& k) { return k.Label(); }, Sig{"({%}) -> str"}),
      py::cpp_function([](Constraint& k, const Label& label) { k.SetLabel(label.text); },
                       Sig{"({%}, {str}) -> None"}),
      Doc{docs::constraint_label_doc});

  // With is_operator, a right operand of another type gives NotImplemented instead of a TypeError,
  // so Python falls back to its own comparison. Since __eq__ is defined without __hash__, pybind11
  // makes the class unhashable.
  cls.def(
      "__eq__", [](const Constraint& a, const Constraint& b) { return a == b; }, py::is_operator(),
      Doc{docs::constraint_eq_doc}, Sig{"({%}, {object}) -> bool"});
  cls.def(
      "__ne__", [](const Constraint& a, const Constraint& b) { return !(a == b); }, py::is_operator(),
      Doc{docs::constraint_ne_doc}, Sig{"({%}, {object}) -> bool"});
  // Returns a new constraint and leaves k alone; the same function serves both sides because
  // scaling does not depend on operand order.
  const auto mul = [](const Constraint& k, double x) { return k * x; };
  cls.def("__mul__", mul, py::is_operator(), Doc{docs::constraint_mul_doc}, Sig{"({%}, {float}) -> %"});
  cls.def("__rmul__", mul, py::is_operator(), Doc{docs::constraint_mul_doc}, Sig{"({%}, {float}) -> %"});
  // Takes the shared pointer and returns it after the change, so Python gets the same object back.
  // After k *= 2, a list that holds k sees the new weight, whereas k = k * 2 would leave the list
  // with the old constraint.
  cls.def(
      "__imul__", [](SharedConstraint k, double x) { return (*k *= x, k); }, py::is_operator(),
      Doc{docs::constraint_imul_doc}, Sig{"({%}, {float}) -> %"});
  cls.def(
      "__truediv__", [](const Constraint& k, double x) { return k / x; }, py::is_operator(),
      Doc{docs::constraint_truediv_doc}, Sig{"({%}, {float}) -> %"});
  cls.def(
      "__itruediv__", [](SharedConstraint k, double x) { return (*k /= x, k); }, py::is_operator(),
      Doc{docs::constraint_itruediv_doc}, Sig{"({%}, {float}) -> %"});
  // The new list holds the two operands themselves, not copies. Adding a constraint to itself
  // gives a list with the same object twice.
  cls.def(
      "__add__", [](SharedConstraint a, SharedConstraint b) { return ConstraintList{std::move(a), std::move(b)}; },
      py::is_operator(), Doc{docs::constraint_add_doc}, Sig{"({%}, {%}) -> tolvane.ConstraintList"});
  cls.def(
      "__radd__",
      [](SharedConstraint self, std::int32_t start) {
        CheckSumStart(start, kSumHint);
        return self;
      },
      py::is_operator(), Sig{"({%}, {int}) -> %"});
  cls.def("__str__", [](const Constraint& k) { return Text(k, "{}"); }, Sig{"({%}) -> str"});
  cls.def("__repr__", [](const Constraint& k) { return Text(k, "{:r}"); }, Sig{"({%}) -> str"});
  cls.def("_repr_latex_", [](const Constraint& k) { return Latex(k); }, Sig{"({%}) -> str"});

  // Reads the penalty through WeightedPenalty, so what Python gets reflects the weight and not
  // just the polynomial given to the constructor.
  cls.def_property_readonly(
      "penalty", py::cpp_function([](Constraint& k) { return Poly(k.WeightedPenalty()); }, Sig{"({%}) -> tolvane.Poly"}),
      Doc{docs::constraint_penalty_doc});
  cls.def_property_readonly(
      "conditional",
      py::cpp_function(&ConditionalTuple,
                       Sig{"({%}) -> tuple[tolvane.Poly, typing.Literal['EQ', 'GE', 'GT', 'LE', 'LT', 'BW'], "
                           "float | tuple[float, float]]"}),
      Doc{docs::constraint_conditional_doc});
  // Registered before the mapping form, so a Values object is matched here without any attempt to
  // parse it as a mapping.
  cls.def(
      "is_satisfied",
      [](const Constraint& k, const tessra::Values& v) { return k.IsSatisfied(v.Allocator(), v.RawValues()); },
      py::arg("values"), Doc{docs::constraint_is_satisfied_values_doc}, Sig{"({%}, {tolvane.Values}) -> bool"});
  cls.def(
      "is_satisfied",
      [](const Constraint& k, const ValueMappingArg& m) { return k.IsSatisfied(m.parsed.allocator, m.parsed.values); },
      py::arg("mapping"), Doc{docs::constraint_is_satisfied_mapping_doc},
      Sig{"({%}, {collections.abc.Mapping[tolvane.Poly, float | int] | collections.abc.Mapping[tolvane.Variable, "
          "float | int]}) -> bool"});
}

// ---- ConstraintList ---------------------------------------------------------------------------

/// The position of an iterator over one list; the list object is kept alive by the iterator.
struct ListIterator {
  // Keeps the Python list object alive for as long as the iterator exists; the raw pointer in the
  // next field is valid only because of this reference.
  py::object owner;
  const ConstraintList* list;
  std::size_t position;
  // The length when iteration began. Entries appended during the loop are not visited: a list of
  // two that gains one in the loop body still gives at most two steps.
  std::size_t end;
};

// Turns a wrong element into a TypeError with the caller's own message. If the object cannot be
// listed at all, the exception from LoadConstraintSequence passes through unchanged.
ConstraintList ReadSequenceOrThrow(const SequenceArg& s, const char* message) {
  auto list = LoadConstraintSequence(s.object);
  if (!list) throw py::type_error(message);
  return std::move(*list);
}

void DefineConstraintList(py::module_& m) {
  py::class_<ConstraintList, SharedList> cls(m, "ConstraintList", docs::kConstraintListClass);
  cls.attr("__array_priority__") = 10;

  cls.def(py::init([] { return ConstraintList(); }), Sig{"({%}) -> None"});
  // Comes before the iterable form, so an object that fits both, such as a Python list, is read
  // here. An error raised in the body ends the call; the iterable form is not tried afterwards.
  cls.def(py::init([](const SequenceArg& s) {
            return ReadSequenceOrThrow(s, "argument must be a sequence of Constraint");
          }),
          py::arg("arg"), Sig{"({%}, {collections.abc.Sequence[tolvane.Constraint]}) -> None"});
  // Serves objects that can be iterated but not indexed, such as sets and generators. If an
  // element is wrong, the list built so far is dropped, but a generator has already advanced past
  // the items read.
  cls.def(py::init([](const IterableArg& it) {
            ConstraintList out;
            for (py::handle item : py::iter(it.object)) {
              auto k = LoadConstraintElement(item);
              if (!k) throw py::type_error("argument must be an iterable of Constraint object");
              out.push_back(std::move(k));
            }
            return out;
          }),
          py::arg("arg"), Sig{"({%}, {collections.abc.Iterable[tolvane.Constraint]}) -> None"});

  cls.def(
      "__eq__", [](const ConstraintList& a, const ConstraintList& b) { return tessra::ListsEqual(a, b); },
      py::is_operator(), Doc{docs::constraint_list_eq_doc}, Sig{"({%}, {object}) -> bool"});
  cls.def(
      "__ne__", [](const ConstraintList& a, const ConstraintList& b) { return !tessra::ListsEqual(a, b); },
      py::is_operator(), Doc{docs::constraint_list_ne_doc}, Sig{"({%}, {object}) -> bool"});
  cls.def(
      "__add__", [](const ConstraintList& a, const ConstraintList& b) { return tessra::Concatenate(a, b); },
      py::is_operator(), Doc{docs::constraint_list_add_doc}, Sig{"({%}, {%}) -> %"});
  // Builds a new list with room for exactly one more entry and leaves the operand as it was. Only
  // pointers are copied, so both lists share their constraints.
  const auto append_one = [](const ConstraintList& a, SharedConstraint k) {
    ConstraintList out;
    out.reserve(a.size() + 1);
    out.insert(out.end(), a.begin(), a.end());
    out.push_back(std::move(k));
    return out;
  };
  cls.def("__add__", append_one, py::is_operator(), Sig{"({%}, {tolvane.Constraint}) -> %"});
  // A constraint on the left still comes last: the reflected form is the same as __add__.
  cls.def("__radd__", append_one, py::is_operator(), Doc{docs::constraint_list_add_doc},
          Sig{"({%}, {tolvane.Constraint}) -> %"});
  // Returns the same shared list that was extended, so other names bound to it see the new
  // entries. Using + instead would leave them with the old list.
  cls.def(
      "__iadd__", [](SharedList a, const ConstraintList& b) { return (tessra::AppendList(*a, b), a); },
      py::is_operator(), Doc{docs::constraint_list_iadd_doc}, Sig{"({%}, {%}) -> %"});
  cls.def(
      "__iadd__", [](SharedList a, SharedConstraint k) { return (a->push_back(std::move(k)), a); },
      py::is_operator(), Sig{"({%}, {tolvane.Constraint}) -> %"});
  const auto mul = [](const ConstraintList& a, double x) { return tessra::MultipliedWeights(a, x); };
  cls.def("__mul__", mul, py::is_operator(), Doc{docs::constraint_list_mul_doc}, Sig{"({%}, {float}) -> %"});
  cls.def("__rmul__", mul, py::is_operator(), Doc{docs::constraint_list_mul_doc}, Sig{"({%}, {float}) -> %"});
  cls.def(
      "__imul__", [](SharedList a, double x) { return (tessra::MultiplyWeights(*a, x), a); }, py::is_operator(),
      Doc{docs::constraint_list_imul_doc}, Sig{"({%}, {float}) -> %"});
  cls.def(
      "__truediv__", [](const ConstraintList& a, double x) { return tessra::DividedWeights(a, x); },
      py::is_operator(), Doc{docs::constraint_list_truediv_doc}, Sig{"({%}, {float}) -> %"});
  cls.def(
      "__itruediv__", [](SharedList a, double x) { return (tessra::DivideWeights(*a, x), a); }, py::is_operator(),
      Doc{docs::constraint_list_itruediv_doc}, Sig{"({%}, {float}) -> %"});
  cls.def(
      "__len__", [](const ConstraintList& a) { return a.size(); }, Doc{docs::constraint_list_len_doc},
      Sig{"({%}) -> int"});
  // An int does not load as a Constraint, so the __radd__ above is passed over and the 0 that
  // built-in sum() starts with ends up here. The first list is returned itself, not a copy.
  cls.def(
      "__radd__",
      [](SharedList self, std::int32_t start) {
        CheckSumStart(start, kListSumHint);
        return self;
      },
      py::is_operator(), Sig{"({%}, {int}) -> %"});
  // The signed Python key has to become a valid position before it is used for indexing, and
  // NormalizeListIndex does that. The entry comes back as its shared pointer, so changing the
  // result changes the constraint in the list.
  cls.def(
      "__getitem__", [](const ConstraintList& a, std::int64_t key) { return a[tessra::NormalizeListIndex(a, key)]; },
      py::arg("key"), Doc{docs::constraint_list_getitem_doc}, Sig{"({%}, {int}) -> tolvane.Constraint"});
  // Replaces the pointer in the slot, not the contents of the constraint. The old constraint lives
  // on if Python or another list still holds it.
  cls.def(
      "__setitem__",
      [](ConstraintList& a, std::int64_t key, SharedConstraint value) {
        a[tessra::NormalizeListIndex(a, key)] = std::move(value);
      },
      py::arg("key"), py::arg("value"), Doc{docs::constraint_list_setitem_doc},
      Sig{"({%}, {int}, {tolvane.Constraint}) -> None"});
  // Copies the pointers only: the new list can grow or shrink on its own, but changing the weight
  // of an entry shows in both lists. __deepcopy__ goes through CopyConstraints instead.
  const auto shallow_copy = [](const ConstraintList& a) { return ConstraintList(a); };
  cls.def("__copy__", shallow_copy, Doc{docs::constraint_list_copy_doc}, Sig{"({%}) -> %"});
  // The memo parameter is there because copy.deepcopy passes one when it calls this method; the
  // default lets it be called directly without one.
  cls.def(
      "__deepcopy__", [](const ConstraintList& a, py::object) { return tessra::CopyConstraints(a); },
      py::arg("memo") = py::none(), Doc{docs::constraint_list_deepcopy_doc}, Sig{"({%}, {object | None}) -> %"});

  py::class_<ListIterator>(cls, "Iterator")
      .def("__iter__", [](py::object self) { return self; }, Sig{"({%}) -> %"})
      .def(
          "__next__",
          [](ListIterator& it) {
            // Positions beyond the list's current length end the walk (the list may have shrunk).
            if (it.position >= it.end || it.position >= it.list->size()) throw py::stop_iteration();
            return (*it.list)[it.position++];
          },
          Sig{"({%}) -> tolvane.Constraint"});
  // Takes self as a Python object, not as a C++ reference, because the iterator needs a reference
  // it can own. The list pointer refers to the list inside that object, and the length is read now
  // as the end of the walk.
  cls.def(
      "__iter__",
      [](py::object self) {
        const auto& list = self.cast<const ConstraintList&>();
        return ListIterator{self, &list, 0, list.size()};
      },
      Sig{"({%}) -> tolvane.ConstraintList.Iterator"});
  cls.def("__str__", [](const ConstraintList& a) { return Text(a, "{}"); }, Sig{"({%}) -> str"});
  cls.def("__repr__", [](const ConstraintList& a) { return Text(a, "{:r}"); }, Sig{"({%}) -> str"});
  cls.def("_repr_latex_", [](const ConstraintList& a) { return Latex(a); }, Sig{"({%}) -> str"});

  cls.def(
      "append", [](ConstraintList& a, SharedConstraint value) { a.push_back(std::move(value)); }, py::arg("value"),
      Doc{docs::constraint_list_append_doc}, Sig{"({%}, {tolvane.Constraint}) -> None"});
  cls.def(
      "clear", [](ConstraintList& a) { a.clear(); }, Doc{docs::constraint_list_clear_doc}, Sig{"({%}) -> None"});
  // The argument is read completely into a separate list before anything is appended. A wrong
  // element thus leaves the target unchanged, and extending a list of two with itself ends with
  // four entries.
  cls.def(
      "extend",
      [](ConstraintList& a, const SequenceArg& s) {
        tessra::AppendList(a, ReadSequenceOrThrow(s, "ConstraintList.extend(x): x must be a list of Constraint"));
      },
      py::arg("sequence"), Doc{docs::constraint_list_extend_doc},
      Sig{"({%}, {collections.abc.Sequence[tolvane.Constraint]}) -> None"});
  cls.def(
      "insert",
      [](ConstraintList& a, std::int64_t index, SharedConstraint value) {
        tessra::InsertClamped(a, index, std::move(value));
      },
      py::arg("index"), py::arg("value"), Doc{docs::constraint_list_insert_doc},
      Sig{"({%}, {int}, {tolvane.Constraint}) -> None"});
  // Matching is by object, not by ==. The reference parameter is bound to the constraint held by
  // the Python object, so its address can be compared with the pointers in the list; taking the
  // parameter by value would break this.
  cls.def(
      "remove", [](ConstraintList& a, const Constraint& value) { tessra::RemoveByIdentity(a, &value); },
      py::arg("value"), Doc{docs::constraint_list_remove_doc}, Sig{"({%}, {tolvane.Constraint}) -> None"});
  cls.def(
      "pop", [](ConstraintList& a, std::optional<std::int64_t> index) { return tessra::PopEntry(a, index); },
      py::arg("index") = py::none(), Doc{docs::constraint_list_pop_doc},
      Sig{"({%}, {int | None}) -> tolvane.Constraint"});
  cls.def(
      "count", [](const ConstraintList& a, const Constraint& value) { return tessra::CountByIdentity(a, &value); },
      py::arg("value"), Doc{docs::constraint_list_count_doc}, Sig{"({%}, {tolvane.Constraint}) -> int"});
  // The three forms of index pass on only the arguments that were given, which leaves the missing
  // limits to the defaults of IndexByIdentity.
  cls.def(
      "index", [](const ConstraintList& a, const Constraint& value) { return tessra::IndexByIdentity(a, value); },
      py::arg("value"), Doc{docs::constraint_list_index_doc}, Sig{"({%}, {tolvane.Constraint}) -> int"});
  cls.def(
      "index",
      [](const ConstraintList& a, const Constraint& value, std::int64_t start) {
        return tessra::IndexByIdentity(a, value, start);
      },
      py::arg("value"), py::arg("start"), Doc{docs::constraint_list_index_range_doc},
      Sig{"({%}, {tolvane.Constraint}, {int}) -> int"});
  cls.def(
      "index",
      [](const ConstraintList& a, const Constraint& value, std::int64_t start, std::int64_t end) {
        return tessra::IndexByIdentity(a, value, start, end);
      },
      py::arg("value"), py::arg("start"), py::arg("end"), Doc{docs::constraint_list_index_range_doc},
      Sig{"({%}, {tolvane.Constraint}, {int}, {int}) -> int"});
  // Swaps the pointers in place. A running iterator keeps its position and goes on with whatever
  // entries now stand there.
  cls.def(
      "reverse", [](ConstraintList& a) { std::reverse(a.begin(), a.end()); }, Doc{docs::constraint_list_reverse_doc},
      Sig{"({%}) -> None"});
  cls.def("copy", shallow_copy, Doc{docs::constraint_list_copy_doc}, Sig{"({%}) -> %"});
}

// ---- module functions -------------------------------------------------------------------------

constexpr const char* kFormulationType =
    "typing.Literal['Default', 'IntegerVariable', 'RealVariable', 'Relaxation', 'LinearRelaxation', "
    "'QuadraticRelaxation'] | tolvane.PenaltyFormulation";

void DefinePolyFunctions(py::module_& m) {
  using tessra::PenaltyFormulation;
  // The default is converted to a Python object while the function is being defined, not when it
  // is called, so the enum has to be bound before this runs. The value is never omitted from the
  // call, only from the user's text.
  const auto formulation_arg = [] { return py::arg("penalty_formulation") = PenaltyFormulation::Default; };
  m.def(
      "equal_to", [](const Poly& poly, double right, const Label& label) { return tessra::EqualTo(poly, right, label); },
      py::arg("poly"), py::arg("right"), py::arg("label") = "", Doc{constraint_docs::equal_to_doc},
      Sig{"({tolvane.Poly}, {float}, {str}) -> tolvane.Constraint"});
  // Nothing more than equal_to with the right side fixed at 1, so both give the same constraint
  // for the same polynomial and label.
  m.def(
      "one_hot", [](const Poly& poly, const Label& label) { return tessra::EqualTo(poly, 1.0, label); },
      py::arg("poly"), py::arg("label") = "", Doc{constraint_docs::one_hot_doc},
      Sig{"({tolvane.Poly}, {str}) -> tolvane.Constraint"});
  // Static because Sig receives a bare character pointer; the text then stays in place for as long
  // as the module may refer to it.
  static const std::string inequality_sig =
      std::string("({tolvane.Poly}, {float}, {str}, {") + kFormulationType + "}) -> tolvane.Constraint";
  // The formulation can be given as an enum member or as its name; ResolveEnumOrName reduces both
  // to the enum value on each call. It is keyword-only, so a fourth positional argument is
  // refused.
  m.def(
      "less_equal",
      [](const Poly& poly, double right, const Label& label, const Formulation& f) {
        return tessra::LessEqual(poly, right, label, ResolveEnumOrName(f));
      },
      py::arg("poly"), py::arg("right"), py::arg("label") = "", py::kw_only(), formulation_arg(),
      Doc{constraint_docs::less_equal_doc}, Sig{inequality_sig.c_str()});
  m.def(
      "greater_equal",
      [](const Poly& poly, double right, const Label& label, const Formulation& f) {
        return tessra::GreaterEqual(poly, right, label, ResolveEnumOrName(f));
      },
      py::arg("poly"), py::arg("right"), py::arg("label") = "", py::kw_only(), formulation_arg(),
      Doc{constraint_docs::greater_equal_doc}, Sig{inequality_sig.c_str()});
  static const std::string clamp_sig = std::string("({tolvane.Poly}, {tuple[float | None, float | None]}, {str}, {") +
                                       kFormulationType + "}) -> tolvane.Constraint";
  m.def(
      "clamp",
      [](const Poly& poly, const Bounds& bounds, const Label& label, const Formulation& f) {
        const PenaltyFormulation pf = ResolveEnumOrName(f);  // before anything is built
        return tessra::Clamp(poly, bounds.first, bounds.second, label, pf);
      },
      py::arg("poly"), py::arg("bounds"), py::arg("label") = "", py::kw_only(), formulation_arg(),
      Doc{constraint_docs::clamp_doc}, Sig{clamp_sig.c_str()});
}

// ---- the forms over polynomial arrays ----

using tessra::ElementFactory;
using tessra::PolyArray;

// Turns the Python axis into the form the reduction takes: 1 stays a single axis, and (0, 2)
// becomes a vector of 0 and 2. An empty tuple gives an empty vector, which is not the same value
// as the monostate that ConstrainSum passes for axis=None.
tessra::AxisArgument ReadAxes(const AxisArg& arg) {
  if (const auto* one = std::get_if<std::int32_t>(&arg.axis)) return *one;
  const py::tuple& items = std::get<py::tuple>(arg.axis);
  std::vector<std::int32_t> axes;
  axes.reserve(items.size());
  for (py::handle item : items) {
    py::detail::make_caster<std::int32_t> c;
    // Conversion is allowed here, so integer-like objects such as NumPy integers work as axes,
    // while a float still fails.
    if (!c.load(item, true)) {
      // Any Python error the failed conversion left behind is cleared before the new one is
      // raised. For (0, 'x') the message names the whole tuple, not just the item 'x'.
      PyErr_Clear();
      throw py::type_error(tessra::Format("argument {} cannot be interpreted as axes", py::str(static_cast<py::handle>(items)).cast<std::string>()));
    }
    axes.push_back(py::detail::cast_op<std::int32_t>(c));
  }
  return axes;
}

/// The sum of every element, constrained by the factory (made after nothing else was read).
Constraint ConstrainSum(const PolyArray& array, const std::string& label, const ElementFactory& make) {
  return std::get<Constraint>(tessra::ConstrainElements(tessra::SumByAxisArgument(array, std::monostate{}), label, make));
}
/// The sums over the axes, each constrained by the factory, which is made after the reduction
/// (so that an axis error comes before a formulation error).
tessra::ConstraintOrList ConstrainSums(const PolyArray& array, const AxisArg& axis, const std::string& label,
                                       const std::function<ElementFactory()>& factory) {
  // Must stay a statement of its own before the factory call. Written inside the argument list of
  // the next line, the order of the two would be unspecified, and with it which error the user
  // sees.
  auto reduced = tessra::SumByAxisArgument(array, ReadAxes(axis));
  // The factory is applied to each reduced element: axis 0 of a 2 by 3 array leaves three sums and
  // so three constraints. The result can also be a single constraint, hence the variant return
  // type.
  return tessra::ConstrainElements(std::move(reduced), label, factory());
}

// These factories capture their settings by value, so they stay usable after the arguments they
// were made from are gone. Each polynomial arrives as an rvalue and is moved on into the
// constraint.
ElementFactory EqualToFactory(double right) {
  return [right](Poly&& p, const std::string& l) { return tessra::EqualTo(std::move(p), right, l); };
}
ElementFactory LessEqualFactory(double right, PenaltyFormulation pf) {
  return [right, pf](Poly&& p, const std::string& l) { return tessra::LessEqual(std::move(p), right, l, pf); };
}
ElementFactory GreaterEqualFactory(double right, PenaltyFormulation pf) {
  return [right, pf](Poly&& p, const std::string& l) { return tessra::GreaterEqual(std::move(p), right, l, pf); };
}
// Copies the pair of optional bounds, so an absent bound stays absent for every element.
ElementFactory ClampFactory(const Bounds& b, PenaltyFormulation pf) {
  return [b, pf](Poly&& p, const std::string& l) { return tessra::Clamp(std::move(p), b.first, b.second, l, pf); };
}

// Except for domain_wall, each name gets two overloads next to its polynomial form: one whose axis
// defaults to None and returns a single constraint, and one whose axis is required. Leaving axis
// out can match only the first, so the two stay apart.
void DefineArrayFunctions(py::module_& m) {
  namespace d = constraint_docs;
  const auto formulation_arg = [] { return py::arg("penalty_formulation") = PenaltyFormulation::Default; };
  const auto no_axis = [] { return py::arg("axis") = py::none(); };
  static const std::string f = std::string("{") + kFormulationType + "}";
  static const std::string all_sig = "({tolvane.PolyArray[_Dim]}, {float}, {str}, {None}) -> tolvane.Constraint";
  static const std::string axes_sig =
      "({tolvane.PolyArray[Dim]}, {float}, {str}, {int | tuple[int, ...]}) -> tolvane.Constraint | "
      "tolvane.ConstraintList";
  static const std::string ineq_all_sig =
      "({tolvane.PolyArray[_Dim]}, {float}, {str}, " + f + ", {None}) -> tolvane.Constraint";
  static const std::string ineq_axes_sig = "({tolvane.PolyArray[Dim]}, {float}, {str}, " + f +
                                           ", {int | tuple[int, ...]}) -> tolvane.Constraint | tolvane.ConstraintList";
  static const std::string clamp_all_sig = "({tolvane.PolyArray[_Dim]}, {tuple[float | None, float | None]}, {str}, " +
                                           f + ", {None}) -> tolvane.Constraint";
  static const std::string clamp_axes_sig =
      "({tolvane.PolyArray[Dim]}, {tuple[float | None, float | None]}, {str}, " + f +
      ", {int | tuple[int, ...]}) -> tolvane.Constraint | tolvane.ConstraintList";

  m.def(
      "equal_to",
      [](const PolyArray& a, double right, const Label& label, NoAxis) {
        return ConstrainSum(a, label, EqualToFactory(right));
      },
      py::arg("array"), py::arg("right"), py::arg("label") = "", py::kw_only(), no_axis(), Doc{d::equal_to_array_doc},
      Sig{all_sig.c_str()});
  m.def(
      "equal_to",
      [](const PolyArray& a, double right, const Label& label, const AxisArg& axis) {
        // Capturing by reference is enough, as ConstrainSums calls the lambda before it returns
        // and the factory made inside copies the value.
        return ConstrainSums(a, axis, label, [&] { return EqualToFactory(right); });
      },
      py::arg("array"), py::arg("right"), py::arg("label") = "", py::kw_only(), py::arg("axis"),
      Doc{d::equal_to_array_doc}, Sig{axes_sig.c_str()});
  m.def(
      "one_hot",
      [](const PolyArray& a, const Label& label, NoAxis) { return ConstrainSum(a, label, EqualToFactory(1.0)); },
      py::arg("array"), py::arg("label") = "", py::kw_only(), no_axis(), Doc{d::one_hot_array_doc},
      Sig{"({tolvane.PolyArray[_Dim]}, {str}, {None}) -> tolvane.Constraint"});
  m.def(
      "one_hot",
      [](const PolyArray& a, const Label& label, const AxisArg& axis) {
        return ConstrainSums(a, axis, label, [] { return EqualToFactory(1.0); });
      },
      py::arg("array"), py::arg("label") = "", py::kw_only(), py::arg("axis"), Doc{d::one_hot_array_doc},
      Sig{"({tolvane.PolyArray[Dim]}, {str}, {int | tuple[int, ...]}) -> tolvane.Constraint | tolvane.ConstraintList"});
  m.def(
      "less_equal",
      [](const PolyArray& a, double right, const Label& label, const Formulation& pf, NoAxis) {
        // With no axis to get wrong, the formulation is resolved at once, before the array is
        // summed.
        return ConstrainSum(a, label, LessEqualFactory(right, ResolveEnumOrName(pf)));
      },
      py::arg("array"), py::arg("right"), py::arg("label") = "", py::kw_only(), formulation_arg(), no_axis(),
      Doc{d::less_equal_array_doc}, Sig{ineq_all_sig.c_str()});
  m.def(
      "less_equal",
      [](const PolyArray& a, double right, const Label& label, const Formulation& pf, const AxisArg& axis) {
        // The formulation is resolved inside the lambda, so it happens after the reduction. A call
        // with both a bad axis and an unknown formulation name reports the axis. Resolving it
        // outside would reverse that.
        return ConstrainSums(a, axis, label, [&] { return LessEqualFactory(right, ResolveEnumOrName(pf)); });
      },
      py::arg("array"), py::arg("right"), py::arg("label") = "", py::kw_only(), formulation_arg(), py::arg("axis"),
      Doc{d::less_equal_array_doc}, Sig{ineq_axes_sig.c_str()});
  m.def(
      "greater_equal",
      [](const PolyArray& a, double right, const Label& label, const Formulation& pf, NoAxis) {
        return ConstrainSum(a, label, GreaterEqualFactory(right, ResolveEnumOrName(pf)));
      },
      py::arg("array"), py::arg("right"), py::arg("label") = "", py::kw_only(), formulation_arg(), no_axis(),
      Doc{d::greater_equal_array_doc}, Sig{ineq_all_sig.c_str()});
  m.def(
      "greater_equal",
      [](const PolyArray& a, double right, const Label& label, const Formulation& pf, const AxisArg& axis) {
        return ConstrainSums(a, axis, label, [&] { return GreaterEqualFactory(right, ResolveEnumOrName(pf)); });
      },
      py::arg("array"), py::arg("right"), py::arg("label") = "", py::kw_only(), formulation_arg(), py::arg("axis"),
      Doc{d::greater_equal_array_doc}, Sig{ineq_axes_sig.c_str()});
  m.def(
      "clamp",
      [](const PolyArray& a, const Bounds& bounds, const Label& label, const Formulation& pf, NoAxis) {
        return ConstrainSum(a, label, ClampFactory(bounds, ResolveEnumOrName(pf)));
      },
      py::arg("array"), py::arg("bounds"), py::arg("label") = "", py::kw_only(), formulation_arg(), no_axis(),
      Doc{d::clamp_array_doc}, Sig{clamp_all_sig.c_str()});
  // Follows the same order as the inequality forms: axes are read and reduced first, then the
  // formulation is resolved and the bounds are applied to each sum.
  m.def(
      "clamp",
      [](const PolyArray& a, const Bounds& bounds, const Label& label, const Formulation& pf,
         const AxisArg& axis) {
        return ConstrainSums(a, axis, label, [&] { return ClampFactory(bounds, ResolveEnumOrName(pf)); });
      },
      py::arg("array"), py::arg("bounds"), py::arg("label") = "", py::kw_only(), formulation_arg(), py::arg("axis"),
      Doc{d::clamp_array_doc}, Sig{clamp_axes_sig.c_str()});
  // Takes no axis and always returns a list; the whole array is passed to DomainWall, with
  // ascending order unless the caller says otherwise.
  m.def(
      "domain_wall",
      [](const PolyArray& a, const Label& label, StrictBool ascending) {
        return tessra::DomainWall(a, label, ascending.value);
      },
      py::arg("array"), py::arg("label") = "", py::kw_only(), py::arg("ascending") = StrictBool{true},
      Doc{d::domain_wall_doc}, Sig{"({tolvane.PolyArray[_Dim]}, {str}, {bool}) -> tolvane.ConstraintList"});
}

}  // namespace

// Called to add this unit to the module. The enum comes first because the function definitions
// convert PenaltyFormulation::Default to Python for their default arguments. The polynomial forms
// are registered before the array forms, and pybind11 tries overloads of one name in that order.
void BindConstraint(py::module_& m) {
  BindEnum<PenaltyFormulation>(
      m, EnumDocs{docs::kPenaltyFormulationClass,
                  std::vector<const char*>(std::begin(docs::kPenaltyFormulationMembers),
                                           std::end(docs::kPenaltyFormulationMembers)),
                  {}});
  DefineConstraint(m);
  DefineConstraintList(m);
  DefinePolyFunctions(m);
  DefineArrayFunctions(m);
}

}  // namespace tolvane
