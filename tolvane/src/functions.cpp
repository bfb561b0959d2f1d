// The module functions sum, einsum, matmul and dot, registered in their fixed order (the order
// in which overload resolution tries them).

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/array/reduce.hpp"
#include "tessra/numeric/einsum.hpp"
#include "tessra/numeric/sum.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/log.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/constraint.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/functions.hpp"
#include "tolvane/array/numpy_products.hpp"
#include "tolvane/poly.hpp"
#include "tolvane/array/poly_array.hpp"
#include "tolvane/array/shape.hpp"

namespace py = pybind11;

namespace tolvane {

/// The mapping function of the mapped sums: a callable; None only in the converting pass, as
/// the empty function (which fails at its first call).
struct MapFunction {
  // A null object, which is not the same as Python's None, marks the empty function; CallMap tests
  // for it.
  py::object function;
};

/// An argument that passes Python's sequence check.
struct SequenceArgument {
  py::object object;
};

/// An argument whose type has __iter__, or a sequence.
struct IterableArgument {
  py::object object;
};

}  // namespace tolvane

namespace pybind11::detail {

// pybind11 tries the overloads first without conversion and then with it. Taking None just in the
// second pass lets an overload that matches None exactly win before this one.
template <>
struct type_caster<tolvane::MapFunction> {
  PYBIND11_TYPE_CASTER(tolvane::MapFunction, const_name("collections.abc.Callable[[object], tolvane.Poly]"));
  bool load(handle src, bool convert) {
    if (PyCallable_Check(src.ptr())) {
      value.function = reinterpret_borrow<object>(src);
      return true;
    }
    if (convert && src.is_none()) {
      value.function = object();
      return true;
    }
    return false;
  }
};

// Nothing is read from the object here, so a failed overload attempt leaves it untouched. The
// `convert` flag is ignored, which makes both passes give the same answer.
template <>
struct type_caster<tolvane::SequenceArgument> {
  PYBIND11_TYPE_CASTER(tolvane::SequenceArgument, const_name("collections.abc.Sequence[object]"));
  bool load(handle src, bool) {
    if (!PySequence_Check(src.ptr())) return false;
    value.object = reinterpret_borrow<object>(src);
    return true;
  }
};

template <>
struct type_caster<tolvane::IterableArgument> {
  PYBIND11_TYPE_CASTER(tolvane::IterableArgument, const_name("collections.abc.Iterable[object]"));
  bool load(handle src, bool) {
    // Looks at the type's slot and does not call iter(), so trying this overload cannot consume an
    // iterator. The sequence check admits classes that offer just `__getitem__`, which iter() also
    // accepts.
    if (Py_TYPE(src.ptr())->tp_iter == nullptr && !PySequence_Check(src.ptr())) return false;
    value.object = reinterpret_borrow<object>(src);
    return true;
  }
};

}  // namespace pybind11::detail

namespace tolvane {

namespace {

using tessra::Poly;
using tessra::PolyArray;

// ---- documentation records ------------------------------------------------------------------

const docstring kSumArray{
    .summary = "Sum elements of a polynomial array, sequence, or iterator.",
    .description = "When the argument is a :class:`~tolvane.PolyArray`, this function is equivalent to the "
                   ":meth:`~tolvane.PolyArray.sum` method of :class:`~tolvane.PolyArray`.\n"
                   "If ``axis`` is ``None``, all elements are summed and a :class:`~tolvane.Poly` is returned.\n"
                   "If ``axis`` is specified, reduction is applied along that axis and a :class:`~tolvane.PolyArray` "
                   "or :class:`~tolvane.Poly` is returned depending on the result shape.",
    .args = {"Array, sequence, or iterator whose elements the function adds.",
             "Axis or axes to reduce. If ``None``, sum all elements."},
    .returns = "Summed polynomial or polynomial array.",
    .raises = {{"ValueError", "If ``axis`` is out of bounds or invalid."}}};
// This record goes with the list overload and kSumConstraints with the iterator overload. Both
// overloads run ItemSum, so each of them takes polynomials as well as constraints, whatever the
// record's wording stresses.
const docstring kSumSequence{
    .summary = "Sum a sequence or iterator efficiently.",
    .description =
        "When the argument elements are :class:`~tolvane.Poly`, :class:`~tolvane.Constraint`, or "
        ":class:`~tolvane.ConstraintList`, this function behaves like Python's built-in :func:`sum` but uses an "
        "algorithm that reduces intermediate growth during accumulation. In this context, built-in :func:`sum` can "
        "show :math:`O(n^2)`-like behavior, while this function is typically closer to :math:`O(n)`. Here, "
        ":math:`n` denotes the total number of terms in a :class:`~tolvane.Poly` or the total number of elements in "
        "a :class:`~tolvane.ConstraintList`.",
    .args = {"Input sequence or iterator to sum."},
    .returns = "Summed result."};
const docstring kSumConstraints{.summary = "Sum a sequence or iterator of constraints.",
                                .args = {"Input sequence or iterator to sum."},
                                .returns = "Sum of all elements."};
const docstring kSumMapped{
    .summary = "Map each element and sum the mapped values.",
    .description = "If a sequence (iterable or iterator) and a function are provided, this function maps each element "
                   "to a polynomial and sums the mapped polynomials.",
    .args = {"Sequence or iterator of elements to map and sum.", "Mapping function applied to each element."},
    .returns = "Sum of mapped elements."};
// Attached to the first of the three range forms; the other two carry no record, so the notice
// appears once in the joined docstring.
const docstring kSumDeprecated{
    .summary = "Deprecated overload of :func:`~tolvane.sum`.",
    .description = "The overload that takes ``start``, ``stop``, ``func`` has been deprecated since Tolvane v1.0.0 and "
                   "will be removed in a future release.\n"
                   "Use ``tolvane.sum(iterable, func)`` instead."};
// The second argument text belongs to `*operands`, for which NameStarArgs adds a named argument
// record after registration.
const docstring kEinsum{
    .summary = "Einstein summation for polynomial arrays and NumPy arrays.",
    .description = "Compute the expression defined by ``subscripts`` using ``PolyArray`` and/or NumPy operands, "
                   "similar to ``numpy.einsum``.",
    .args = {"Subscript notation. For example, ``'ij,jk->ik'`` for matrix multiplication or ``'i,i->'`` for dot "
             "product.",
             "Operands (``PolyArray`` or ``numpy.ndarray``)."},
    .returns = "Computed result for ``subscripts``.",
    .raises = {{"TypeError", "If no operand is provided or an operand type is invalid."}}};
const docstring kMatmul{
    .summary = "Matrix multiplication for polynomial arrays and NumPy arrays.",
    .description = "If both operands are 2-D, perform matrix multiplication. If one operand is 1-D and the other is "
                   "2-D, perform vector-matrix or matrix-vector multiplication. If both operands are 1-D, perform dot "
                   "product. If either operand is a 3-D array or higher, perform batched matrix multiplication.",
    .returns = "Matrix multiplication result."};
const docstring kDot{
    .summary = "Compute dot product for polynomial arrays and NumPy arrays.",
    .description = "Specifically,\n"
                   "- If both operands are 1-D, perform an inner product and return a :class:`~tolvane.Poly`.\n"
                   "- If either operand is 0-D, perform element-wise multiplication.\n"
                   "- If the left operand is 1-D or more and the right operand is 2-D or more, compute the product and "
                   "sum over the last axis of the left operand and the second-to-last axis of the right operand.\n"
                   "- If the right operand is 1-D, it is treated as a 2-D array with shape (N, 1).",
    .returns = "Dot-product result."};

// The record with only the parameter, return and raises texts of another.
docstring Continuation(const docstring& r) {
  // RenderDocstring joins the non-empty summaries of the overloads and prints each description.
  // Leaving both out here keeps a text shared by several overloads from being repeated.
  return docstring{.args = r.args, .returns = r.returns, .raises = r.raises};
}
// These copies are made during static initialization, which follows the order of definition within
// a source file, so they have to stay below the records they copy.
const docstring kSumArrayContinued = Continuation(kSumArray);
const docstring kSumMappedContinued = Continuation(kSumMapped);
const docstring kDotContinued = Continuation(kDot);

// ---- the item sum -------------------------------------------------------------------------

// Gathers polynomial items in one builder, constraints in one list and everything else by
// Python addition; the result kind follows from what was seen.
class ItemSum {
 public:
  // Just notes the expected count. Memory is reserved when the first constraint arrives, so a sum
  // of polynomials does not allocate a constraint list.
  void Reserve(std::size_t n) { reserve_ = n; }

  // For the items x, 2, y with polynomials x and y: x is kept in `first_`, 2 is added to
  // `running_`, and y starts the builder with x and y. Result then adds 2.0 to the finished
  // polynomial.
  void Add(py::handle item) {
    if (const Poly* p = PolyFromHandle(item)) {
      AddPoly(item, *p);
    } else if (auto c = LoadConstraintElement(item)) {
      ReserveConstraints(1);
      constraints_.push_back(std::move(c));
      constraints_seen_ = true;
    } else if (py::isinstance<tessra::ConstraintList>(item)) {
      // The reference points at the list owned by the Python object, so its constraints are copied
      // and the caller's list stays as it was.
      const auto& list = item.cast<const tessra::ConstraintList&>();
      ReserveConstraints(list.size());
      constraints_.insert(constraints_.end(), list.begin(), list.end());
      constraints_seen_ = true;
    } else {
      // The call returns a new reference, which the steal below takes over. On failure it returns
      // null with the Python error set, and `running_` keeps its former value.
      PyObject* sum = PyNumber_InPlaceAdd(running_.ptr(), item.ptr());
      if (sum == nullptr) throw py::error_already_set();
      running_ = py::reinterpret_steal<py::object>(sum);
      running_used_ = true;
    }
  }

  // Moves the collected parts out, so it is to be called once, after the last Add. With no items
  // the result is the integer 0, as with Python's own sum.
  py::object Result() {
    if (!poly_seen_) {
      if (!constraints_seen_) return running_;
      py::object list = py::cast(std::move(constraints_));
      // An untouched `running_` is left out, since adding its initial 0 would be an addition the
      // input did not ask for.
      return running_used_ ? list + running_ : list;
    }
    // Two or more polynomials are in the builder, while a single one is still in `first_` and is
    // copied, so that the additions below do not change the caller's object.
    Poly p = builder_ ? builder_->Finish() : first_ ? *PolyFromHandle(first_) : Poly();
    bool running_left = running_used_;
    // A running value that converts to a double becomes part of the constant term: 2 and 3.5 among
    // the items add 5.5. Other values stay in `running_` and are added by Python's operators
    // below.
    if (running_used_) {
      const std::optional<double> u = AsDouble(running_);
      if (u) {
        p += *u;
        running_left = false;
      }
    }
    if (!constraints_seen_) {
      py::object poly = py::cast(std::move(p));
      return running_left ? poly + running_ : poly;
    }
    if (!running_left) return MakeModel(std::move(p), std::move(constraints_));
    // With an unconverted rest no model is built directly; the operators of the Python objects
    // decide the result, from left to right.
    return py::cast(std::move(p)) + py::cast(std::move(constraints_)) + running_;
  }

 private:
  // Moves through three states: nothing seen, one polynomial held by reference, and a builder. A
  // sum with a single polynomial thus does without a builder.
  void AddPoly(py::handle item, const Poly& p) {
    poly_seen_ = true;
    if (builder_) {
      builder_->Add(p);
      return;
    }
    if (!first_) {
      first_ = py::reinterpret_borrow<py::object>(item);
      return;
    }
    // `first` refers into the object that `first_` keeps alive, so it has to be added to the
    // builder before `first_` is cleared.
    const Poly& first = *PolyFromHandle(first_);
    builder_.emplace(first.Allocator());
    builder_->Add(first);
    first_ = py::object();
    builder_->Add(p);
  }

  // The first reservation takes the larger of the noted count and the incoming size: 10 noted and
  // a list of 25 reserve 25. Later lists reserve their exact size, while later single constraints
  // rely on the container's own growth.
  void ReserveConstraints(std::size_t more) {
    if (constraints_.empty()) constraints_.reserve(std::max(reserve_, more));
    if (more > 1) constraints_.reserve(constraints_.size() + more);
  }

  // -1.0 is both a valid value and the error mark, so the error indicator has to be checked too.
  // The error is cleared because a value that is not a number, or an integer too large for a
  // double, is an expected case here.
  static std::optional<double> AsDouble(const py::object& v) {
    if (PyFloat_CheckExact(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    return d;
  }

  // The model of an objective and its constraints, through the module's Model class.
  static py::object MakeModel(Poly&& objective, tessra::ConstraintList&& constraints) {
    py::object poly = py::cast(std::move(objective)), list = py::cast(std::move(constraints));
    py::module_ module = py::module_::import("tolvane");
    // Until the module has its `Model` attribute, the sum falls back to adding the objective and
    // the constraint list in Python.
    if (!py::hasattr(module, "Model")) return poly + list;
    return module.attr("Model")(poly, list);
  }

  // Starts at 0 like the built-in sum. `running_used_` tells this untouched zero from a zero that
  // items added up to.
  py::object running_ = py::int_(0);
  bool running_used_ = false;
  // Set while exactly one polynomial has been seen; holding the Python object spares a copy and
  // keeps the polynomial alive.
  py::object first_;
  std::optional<tessra::PolyBuilder> builder_;
  bool poly_seen_ = false;
  tessra::ConstraintList constraints_;
  bool constraints_seen_ = false;
  std::size_t reserve_ = 0;
};

py::object SumList(const py::list& items) {
  ItemSum sum;
  sum.Reserve(items.size());
  // The size is read again on each pass because Add can run Python code, such as an item's
  // `__radd__`, that changes the list.
  for (std::size_t i = 0; i < items.size(); ++i) sum.Add(items[i]);
  return sum.Result();
}

// Calls f with each item that `iterator` yields, by its own __next__: an iterator need not
// have __iter__, so it is not asked for one (a range-for over a py::iterator would).
template <class F>
void ForEachNext(py::handle iterator, F&& f) {
  for (;;) {
    // PyIter_Next returns null both at the end and on failure; the error indicator tells the two
    // apart.
    py::object item = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()));
    if (!item) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return;
    }
    f(item);
  }
}

// An iterator has no known length, so nothing is reserved, and it is left used up after the call.
py::object SumIterator(const py::iterator& items) {
  ItemSum sum;
  ForEachNext(items, [&](py::handle item) { sum.Add(item); });
  return sum.Result();
}

// ---- the mapped sums ----------------------------------------------------------------------

Poly CallMap(const MapFunction& f, py::handle argument) {
  // An empty function comes from None and fails here, at the first item. An empty sequence mapped
  // with None therefore still gives the zero polynomial.
  if (!f.function) throw std::runtime_error("bad function call");
  // Acquiring the GIL nests, so this also works when the calling thread already holds it.
  py::gil_scoped_acquire gil;
  const py::object result = f.function(argument);
  py::detail::make_caster<Poly> caster;
  // The converting load takes None as a null reference, which is no polynomial either.
  if (result.is_none() || !caster.load(result, true)) {
    // A Python error raised during the conversion takes precedence over the general BadCast.
    if (PyErr_Occurred()) throw py::error_already_set();
    throw tessra::BadCast();
  }
  // The reference points into storage held by the caster or the result object; returning by value
  // copies the polynomial before both go out of scope.
  return py::detail::cast_op<const Poly&>(caster);
}

Poly SumRangeMapped(const char* form, std::int64_t start, std::int64_t stop, std::int64_t step, const MapFunction& f) {
  // The warning is issued on each call, before the first item is mapped. `form` is the signature
  // shown in the message, so each overload passes its own.
  tessra::WarnDeprecation(std::string(form) +
                          " is deprecated since tolvane v1.0.0 and will no longer support in the near future.\n"
                          "Use tolvane.sum(iterable, func) instead. Please see the migration guide for details: " +
                          kMigrationGuideUrl);
  return tessra::MapSumRange(tessra::MakeSumRange(start, stop, step), Poly(),
                             [&](std::int64_t v) { return CallMap(f, py::int_(v)); });
}

Poly SumSequenceMapped(const SequenceArgument& sequence, const MapFunction& f) {
  // The items are copied before the first call of `f`, so a function that changes the sequence
  // does not affect which items are summed. SumIteratorMapped, in contrast, fetches as it goes.
  PyObject* list = PySequence_List(sequence.object.ptr());
  if (list == nullptr) {
    // The original Python error is dropped; the caller gets a ValueError, which is what pybind11
    // makes of std::invalid_argument.
    PyErr_Clear();
    throw std::invalid_argument("failed to convert to list");
  }
  std::vector<py::object> items;
  {
    const py::list owned = py::reinterpret_steal<py::list>(list);
    items.reserve(owned.size());
    // Each element holds its own reference, so the items outlive the temporary list, which is
    // released at the end of this block.
    for (py::handle item : owned) items.push_back(py::reinterpret_borrow<py::object>(item));
  }
  Poly sum;
  for (const py::object& item : items) sum += CallMap(f, item);
  return sum;
}

// The items of an iterator (the iterator form) or of iter(iterable), each mapped and added
// before the next is fetched.
Poly SumIteratorMapped(py::handle iterator, const MapFunction& f) {
  Poly sum;
  ForEachNext(iterator, [&](py::handle item) { sum += CallMap(f, item); });
  return sum;
}

// ---- einsum -------------------------------------------------------------------------------

std::variant<Poly, PolyArray> Einsum(const py::str& subscripts, const py::args& operands) {
  if (operands.empty())
    throw py::type_error("must specify the einstein sum subscripts string and at least one operand");
  // Number operands as float64 views: in place when they are float64, else converted copies;
  // both kept until the call returns.
  std::deque<NumpyArray> buffers;
  // `list` points at elements of `views`, and the views may point into `converted`. Appending to a
  // deque does not move its existing elements; a vector could reallocate and leave those pointers
  // dangling.
  std::deque<std::vector<double>> converted;
  std::deque<tessra::NumArray<double>> views;
  std::vector<tessra::EinsumOperand> list;
  list.reserve(operands.size());
  for (py::handle op : operands) {
    if (PolyArray* a = PolyArrayFromHandle(op)) {
      // The pointer is borrowed from the Python object, which the argument tuple keeps alive
      // during the call.
      list.emplace_back(a);
      continue;
    }
    NumpyArray& array = buffers.emplace_back();
    if (op.is_none() || !LoadNumpyArray(op, array)) throw py::type_error("invalid data type for einsum");
    tessra::NumArrayVariant typed = LoadNumArray(array);
    // A float64 array is used through its own view. Other types, integers for example, are read
    // into a new vector in `converted`, and the view refers to that.
    if (auto* doubles = std::get_if<tessra::NumArray<double>>(&typed)) {
      views.push_back(std::move(*doubles));
    } else {
      views.push_back(tessra::ReadAsDoubles(typed, converted.emplace_back()));
    }
    list.emplace_back(&views.back());
  }
  return tessra::EinSumPolyArray(subscripts.cast<std::string>(), list);
}

// pybind11 records no name for a *args parameter; the signature shows this one. The dispatcher
// reads argument records only up to the positional parameters, so the appended one is inert.
void NameStarArgs(py::handle function, const char* name) {
  // Relies on pybind11 internals: the function's self is a capsule without a name that holds the
  // function record. The size test below makes a repeated call harmless: for `einsum` one record
  // matches one positional parameter, and after the append there are two, so nothing more is
  // added.
  auto* rec = static_cast<py::detail::function_record*>(PyCapsule_GetPointer(PyCFunction_GET_SELF(function.ptr()), nullptr));
  if (rec == nullptr) throw py::error_already_set();
  // pybind11 frees the names of its records with the record.
  if (rec->args.size() == rec->nargs_pos) rec->args.emplace_back(strdup(name), nullptr, py::handle(), false, false);
}

}  // namespace

// Within one pass the first overload that accepts the arguments wins, so the narrower `sum` forms
// come before the general ones. Moving a registration can change which function an existing call
// reaches.
void bind_functions(py::module_& m) {
  // 1-2. sum over a PolyArray.
  m.def(
      "sum", [](const PolyArrayOperand& array, py::none) { return tessra::SumPolyArray(*array.array); },
      py::arg("array"), py::arg("axis").none(true) = py::none(), Doc{kSumArray},
      Sig{"({tolvane.PolyArray[_Dim]}, {None}) -> %"});
  // Takes the calls with a given axis; a missing or None axis has already matched the overload
  // above, which sums the whole array without going through a Python method.
  m.def(
      "sum",
      [](const PolyArrayOperand& array, const AxisArg& axis) {
        // The class's own `sum` method (not an override of a subclass) with the same axis.
        const py::object self = py::cast(array.array, py::return_value_policy::reference);
        // Fetched from the class, the method is unbound, so the array is passed explicitly as its
        // first argument.
        const py::object method = py::type::of<PolyArray>().attr("sum");
        if (const auto* k = std::get_if<std::int32_t>(&axis.value)) return method(self, *k);
        if (const auto* t = std::get_if<py::tuple>(&axis.value)) return method(self, *t);
        return method(self, py::none());
      },
      py::arg("array"), py::arg("axis"), Doc{kSumArrayContinued},
      Sig{"({tolvane.PolyArray[_Dim]}, {int | tuple[int, ...]}) -> tolvane.Poly | tolvane.PolyArray[Dim]"});
  // 3-4. sum over a list and over an iterator.
  m.def("sum", &SumList, py::arg("arg"), py::pos_only(), Doc{kSumSequence},
        Sig{"({collections.abc.Sequence[tolvane.Poly | float] | collections.abc.Iterator[tolvane.Poly | float]}) -> "
            "tolvane.Poly"});
  // The iterator type check looks for `__next__`, which a list does not have, so the two forms do
  // not compete. `arg` is positional in both and cannot be given by keyword.
  m.def("sum", &SumIterator, py::arg("arg"), py::pos_only(), Doc{kSumConstraints},
        Sig{"({collections.abc.Sequence[tolvane.Constraint | tolvane.ConstraintList] | "
            "collections.abc.Iterator[tolvane.Constraint | tolvane.ConstraintList]}) -> tolvane.ConstraintList"});
  // 5-7. The deprecated range forms.
  m.def(
      "sum",
      [](std::int64_t stop, const MapFunction& func) { return SumRangeMapped("tolvane.sum(start, func)", 0, stop, 1, func); },
      py::arg("stop"), py::arg("func"), Doc{kSumDeprecated},
      Sig{"({int}, {collections.abc.Callable[[int], %]}) -> %"});
  // An integer outside the 64-bit range is refused by the argument conversion, so such a call
  // moves on to the next overload instead of wrapping around.
  m.def(
      "sum",
      [](std::int64_t start, std::int64_t stop, const MapFunction& func) {
        return SumRangeMapped("tolvane.sum(start, stop, func)", start, stop, 1, func);
      },
      py::arg("start"), py::arg("stop"), py::arg("func"), Sig{"({int}, {int}, {collections.abc.Callable[[int], %]}) -> %"});
  // Zero and negative steps are passed on as they are; MakeSumRange determines what they mean.
  m.def(
      "sum",
      [](std::int64_t start, std::int64_t stop, std::int64_t step, const MapFunction& func) {
        return SumRangeMapped("tolvane.sum(start, stop, step, func)", start, stop, step, func);
      },
      py::arg("start"), py::arg("stop"), py::arg("step"), py::arg("func"),
      Sig{"({int}, {int}, {int}, {collections.abc.Callable[[int], %]}) -> %"});
  // 8-10. Mapped sums over a sequence, an iterable and an iterator.
  m.def("sum", &SumSequenceMapped, py::arg("sequence"), py::arg("func"), Doc{kSumMapped},
        Sig{"({collections.abc.Sequence[_T]}, {collections.abc.Callable[[_T], Poly]}) -> %"});
  // Sets, dicts and generators arrive here, since they are no sequences, while a list is taken by
  // the form above and copied first.
  m.def(
      "sum", [](const IterableArgument& iterable, const MapFunction& func) {
        // The iterator returned by py::iter is a temporary that lives until the full expression
        // ends, so the handle given to SumIteratorMapped stays valid throughout the summation.
        return SumIteratorMapped(py::iter(iterable.object), func);
      },
      py::arg("iterable"), py::arg("func"), Doc{kSumMappedContinued},
      Sig{"({collections.abc.Iterable[_T]}, {collections.abc.Callable[[_T], Poly]}) -> %"});
  // An iterator that also has `__iter__`, such as a generator, matches the iterable form first.
  // This one remains for objects that offer `__next__` alone.
  m.def(
      "sum", [](const py::iterator& iterator, const MapFunction& func) { return SumIteratorMapped(iterator, func); },
      py::arg("iterator"), py::arg("func"), Doc{kSumMappedContinued},
      Sig{"({collections.abc.Iterator[_T]}, {collections.abc.Callable[[_T], Poly]}) -> %"});
  // 11. Everything else goes to Python's own sum.
  m.def(
      "sum",
      [](const py::iterable& iterable, const py::object& start) {
        // Takes what the earlier forms refuse, for example a start value given by keyword:
        // `sum([1, 2], start=5)` gives 8.
        return py::module_::import("builtins").attr("sum")(iterable, py::arg("start") = start);
      },
      py::arg("iterable"), py::pos_only(), py::arg("start") = py::int_(0),
      Sig{"({Iterable}, {object}) -> typing.Any"});
  // 12. einsum.
  m.def("einsum", &Einsum, py::arg("subscripts"), Doc{kEinsum},
        Sig{"({str}, {tolvane.PolyArray | numpy.ndarray}) -> tolvane.Poly | tolvane.PolyArray[Dim]"});
  // Has to follow the registration, because it reads the finished function back from the module.
  NameStarArgs(m.attr("einsum"), "operands");
  // 13-16. matmul and dot: a PolyArray first, then a NumPy array first.
  m.def(
      "matmul",
      [](const PolyArrayOperand& a, const ProductOperand& b) { return MatMulOperands(ProductOperand{a.array, {}}, b); },
      Doc{kMatmul}, Sig{"({%}, {% | ndarray}) -> tolvane.Poly | tolvane.PolyArray[Dim]"});
  // A null array pointer marks an operand that consists of numbers. The operands are passed on in
  // the caller's order, since a matrix product depends on it.
  m.def(
      "matmul",
      [](const ProductNumbers& a, const PolyArrayOperand& b) {
        return MatMulOperands(ProductOperand{nullptr, a.numbers}, ProductOperand{b.array, {}});
      },
      Sig{"({ndarray}, {%}) -> tolvane.Poly | tolvane.PolyArray[Dim]"});
  // Each form needs a PolyArray on one side. Two of them match here, while two plain NumPy arrays
  // fit neither this form nor the next.
  m.def(
      "dot", [](const PolyArrayOperand& a, const ProductOperand& b) { return DotOperands(ProductOperand{a.array, {}}, b); },
      Doc{kDot}, Sig{"({%}, {% | ndarray}) -> tolvane.Poly | tolvane.PolyArray[Dim]"});
  // Uses the shortened record, so the summary and the description of `dot` appear once in the
  // joined docstring.
  m.def(
      "dot",
      [](const ProductNumbers& a, const PolyArrayOperand& b) {
        return DotOperands(ProductOperand{nullptr, a.numbers}, ProductOperand{b.array, {}});
      },
      Doc{kDotContinued}, Sig{"({ndarray}, {%}) -> tolvane.Poly | tolvane.PolyArray[Dim]"});
}

}  // namespace tolvane
