// The Python class `PolyArray` with its iterator, the typing markers, `newaxis` and `where`,
// registered in their fixed order. Registrations whose bodies belong to other array subsystems
// are inserted where the comments mark their places.
#include <cmath>
#include <climits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <xtensor/xexception.hpp>

#include "tessra/array/assign.hpp"
#include "tessra/array/casts.hpp"
#include "tessra/array/convert.hpp"
#include "tessra/array/elementwise.hpp"
#include "tessra/array/format.hpp"
#include "tessra/array/index.hpp"
#include "tessra/array/iterator.hpp"
#include "tessra/array/where.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/functions.hpp"
#include "tolvane/array/nested_sequence.hpp"
#include "tolvane/array/numpy_intake.hpp"
#include "tolvane/poly.hpp"
#include "tolvane/array/poly_array.hpp"
#include "tolvane/array/arithmetic.hpp"
#include "tolvane/array/docs.hpp"
#include "tolvane/array/logic.hpp"
#include "tolvane/array/shape.hpp"
#include "tolvane/result.hpp"

namespace py = pybind11;

namespace tolvane {

namespace {

using tessra::Poly;
using tessra::PolyArray;
using tessra::PolyArrayIterator;
namespace docs = polyarray_docs;

// The Python object that wraps `value` (a bound instance is found by its address).
template <class T>
py::object SelfObject(const T& value) {
  // pybind11 looks up registered instances by address and type, so casting the pointer returns the
  // existing Python wrapper rather than a second one. If no wrapper is registered, the reference
  // policy would make one that does not own `value`.
  return py::cast(&value, py::return_value_policy::reference);
}

// The result keeps `base` alive for as long as it lives.
py::object KeepingAlive(py::object result, py::handle base) {
  // The first argument is the object that holds on, the second the one held: while `result` lives,
  // `base` cannot be collected. Swapping them would leave a view or element with no hold on its
  // source.
  py::detail::keep_alive_impl(result, base);
  return result;
}

// A generic class: its signature text, and a __class_getitem__ giving types.GenericAlias.
void MakeGeneric(py::handle cls, const char* signature) {
  cls.attr("__nb_signature__") = py::str(signature);
  // The lambda takes the class as its first argument, which arrives only because the function is
  // wrapped in a classmethod below. For `PolyArray[X]` it returns `GenericAlias(PolyArray, X)`.
  py::cpp_function getitem([](py::handle c, py::handle item) {
    return py::module_::import("types").attr("GenericAlias")(c, item);
  });
  // Python turns `__class_getitem__` into a classmethod by itself only inside a class statement;
  // set afterwards, it must be wrapped by hand. PyClassMethod_New returns a new reference, hence
  // the steal.
  cls.attr("__class_getitem__") = py::reinterpret_steal<py::object>(PyClassMethod_New(getitem.ptr()));
}

py::object TypeVar(const char* name) { return py::module_::import("typing").attr("TypeVar")(name); }

// The standard `typing` module has TypeVarTuple from Python 3.11 on. On an older interpreter
// `typing_extensions` must be installed, or the import fails and with it the binding of the whole
// module.
py::object TypeVarTuple(const char* name) {
  py::module_ typing = py::module_::import("typing");
  if (py::hasattr(typing, "TypeVarTuple")) return typing.attr("TypeVarTuple")(name);
  return py::module_::import("typing_extensions").attr("TypeVarTuple")(name);
}

// The Python int of a constant, truncated toward zero (exact beyond 32 bits; NaN and infinities
// raise the interpreter's errors).
py::object IntOfConstant(double v) {
  // The fraction is dropped before the range test, so 2.9 gives 2, -2.9 gives -2, and 2147483647.5
  // still takes the 32-bit path as 2147483647.
  const double t = std::trunc(v);
  // Every comparison with NaN is false, and infinities fall outside the range, so both go on to
  // PyLong_FromDouble, which sets ValueError for NaN and OverflowError for an infinity. Casting
  // them to int32_t here would be undefined behaviour. A finite 2147483648.0 also takes the long
  // path and converts exactly.
  if (t >= INT32_MIN && t <= INT32_MAX) return py::int_(static_cast<std::int32_t>(t));
  PyObject* i = PyLong_FromDouble(t);
  if (i == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(i);
}

// Turns each accepted constructor argument into a PolyArray. The polynomial case leaves the switch
// and is handled by the last return, so `arg.poly` must be set whenever the kind is neither
// NdArray nor List.
PolyArray ArrayFromInit(const PolyArrayInit& arg) {
  switch (arg.kind) {
    case PolyArrayInit::Kind::NdArray: return tessra::NumArrayToPolyArray(LoadNumArray(arg.array));
    case PolyArrayInit::Kind::List: return nb_range_to_xtarray<Poly>(py::reinterpret_borrow<py::list>(arg.list));
    case PolyArrayInit::Kind::Poly: break;
  }
  return tessra::PolyArrayFromPoly(*arg.poly);
}

// Takes the receiver as an object: the element and view results must keep it alive, and looking
// the object up again from the array would cost another type lookup per read.
py::object GetItem(const py::object& self_object, const IndexArgument& key) {
  // The receiver comes in as a plain object, so pybind11 has not checked its type for this method;
  // the null test does that and raises TypeError.
  const PolyArray* array = PolyArrayFromHandle(self_object);
  if (array == nullptr) throw py::type_error("__getitem__(): the receiver must be a PolyArray");
  const PolyArray& self = *array;
  // Parsing against the shape yields one of three forms: a linear index, an element index or a
  // slice list. The first two name a single element and the last gives an array, so the `std::get`
  // at the end relies on both earlier tests having failed.
  const tessra::ParsedIndex parsed = tessra::ParseIndex(PyIndexKey(key), std::span<const std::size_t>(self.shape()));
  if (const auto* l = std::get_if<tessra::LinearIndex>(&parsed))
    return ElementObject(self_object, self, tessra::IndexedElement(self, *l));
  if (const auto* e = std::get_if<tessra::ElementIndex>(&parsed))
    return ElementObject(self_object, self, tessra::IndexedElement(self, *e));
  // The view depends on the array it was taken from, so it holds the receiver: `v = a[1:]; del a`
  // must leave `v` usable.
  return KeepingAlive(py::cast(tessra::IndexedView(self, std::get<tessra::SliceList>(parsed))), self_object);
}

// The callback overwrites `v` for each number, so the result is the last one visited, or 0.0 for
// an empty array. It is meaningful only for exactly one element, which SetElement checks before
// calling.
double SingleNumber(const NumpyArray& a) {
  double v = 0.0;
  tessra::ForEachNumberAsDouble(LoadNumArray(a), [&](double x) { v = x; });
  return v;
}

// Writes through the reference into the array's own element. Lists and PolyArrays are refused
// whatever their length, so `a[0] = [1]` raises ValueError although the list has one entry.
void SetElement(Poly& element, const SetItemValue& value) {
  using Kind = SetItemValue::Kind;
  switch (value.kind) {
    case Kind::Poly: element = *value.poly; return;
    case Kind::Float:
    case Kind::Int: tessra::SetElementConstant(element, value.number); return;
    case Kind::NdArray: {
      // The product of the extents is the number of elements. Shapes `()` and `(1, 1)` give 1 and
      // are accepted; `(2,)` gives 2 and `(0,)` gives 0, and both leave the switch for the
      // ValueError below.
      std::size_t count = 1;
      for (std::size_t e : value.array.description.shape) count *= e;
      if (count != 1) break;
      tessra::SetElementConstant(element, SingleNumber(value.array));
      return;
    }
    case Kind::List:
    case Kind::PolyArray: break;
  }
  throw py::value_error(tessra::kElementSequenceMessage);
}

void SetRegion(PolyArray region, const SetItemValue& value) {
  using Kind = SetItemValue::Kind;
  switch (value.kind) {
    case Kind::Poly: tessra::FillRegion(region, *value.poly); return;
    case Kind::Float:
    case Kind::Int: tessra::FillRegionConstant(region, value.number); return;
    case Kind::List:
      tessra::AssignBroadcast(region, nb_range_to_xtarray<Poly>(py::reinterpret_borrow<py::list>(value.list)));
      return;
    case Kind::NdArray:
      tessra::AssignBroadcast(region, tessra::NumArrayToPolyArray(LoadNumArray(value.array)));
      return;
    case Kind::PolyArray: tessra::AssignBroadcast(region, *value.polyarray); return;
  }
}

// Handles the same three index forms as GetItem: single elements go to SetElement, slice lists to
// an assignment region that the value is broadcast into.
void SetItem(PolyArray& self, const IndexArgument& key, const SetItemValue& value) {
  // The key's errors come before any of the value's.
  const tessra::ParsedIndex parsed = tessra::ParseIndex(PyIndexKey(key), std::span<const std::size_t>(self.shape()));
  if (const auto* l = std::get_if<tessra::LinearIndex>(&parsed)) return SetElement(tessra::IndexedElement(self, *l), value);
  if (const auto* e = std::get_if<tessra::ElementIndex>(&parsed))
    return SetElement(tessra::IndexedElement(self, *e), value);
  // A list or NumPy value is converted before the region is formed.
  if (value.kind == SetItemValue::Kind::List || value.kind == SetItemValue::Kind::NdArray) {
    // A value that fails to convert throws here, before anything in `self` has been written.
    PolyArray converted = value.kind == SetItemValue::Kind::List
                              ? nb_range_to_xtarray<Poly>(py::reinterpret_borrow<py::list>(value.list))
                              : tessra::NumArrayToPolyArray(LoadNumArray(value.array));
    PolyArray region = tessra::AssignmentRegion(self, std::get<tessra::SliceList>(parsed));
    tessra::AssignBroadcast(region, converted);
    return;
  }
  SetRegion(tessra::AssignmentRegion(self, std::get<tessra::SliceList>(parsed)), value);
}

py::object NextItem(PolyArrayIterator& it) {
  // The end must be tested before `Next()` is called. pybind11 turns `py::stop_iteration` into
  // Python's StopIteration, which ends a `for` loop quietly.
  if (it.AtEnd()) throw py::stop_iteration();
  // Results hold the iterator object, not the array directly. The iterator in turn holds the array
  // through the `keep_alive` on `__iter__`, so an item kept after the loop still keeps the memory
  // it refers to.
  py::object owner = SelfObject(it);
  PolyArrayIterator::Item item = it.Next();
  if (auto* const* p = std::get_if<Poly*>(&item)) return ElementObject(owner, it.Array(), **p);
  return KeepingAlive(py::cast(std::move(std::get<PolyArray>(item))), owner);
}

// The nested lists of copies of the elements; an array with no element gives one empty list.
py::list ListOf(const Poly* data, const PolyArray& a, std::size_t axis) {
  // Recurses one axis at a time and needs at least one axis; ToList handles the zero-dimensional
  // case first.
  const std::size_t m = a.shape()[axis];
  const std::ptrdiff_t stride = a.strides()[axis];
  py::list out(m);
  for (std::size_t i = 0; i < m; ++i) {
    // Strides count elements, not bytes, since `data` is a Poly pointer. With shape (2, 3) and
    // strides (3, 1), element [1, 2] is reached as 1 * 3 and then 2 * 1, five places from the
    // start. Transposed and stepped views work the same way.
    const Poly* p = data + static_cast<std::ptrdiff_t>(i) * stride;
    // On the last axis a fresh Poly is made from the element, so changing a list entry does not
    // change the array. On earlier axes the entry is the list of the sub-array starting at `p`.
    out[i] = axis + 1 == a.dimension() ? py::cast(Poly(*p)) : py::object(ListOf(p, a, axis + 1));
  }
  return out;
}

py::object ToList(const PolyArray& self) {
  // An array without axes gives a bare polynomial, not a list.
  if (self.dimension() == 0) return py::cast(Poly(self.data()[0]));
  // Shape (2, 0) gives `[]` here, whereas the recursion would give `[[], []]`.
  if (self.size() == 0) return py::list();
  return ListOf(self.data(), self, 0);
}

py::array ToNumpy(const PolyArray& self) { return ToNumpyArray(tessra::ArrayConstants(self)); }

// Brings an operand of `where` to a form the core can broadcast. NumPy arrays become arrays of
// doubles instead of polynomials; a plain number becomes a constant polynomial in a scalar array.
// The list case leaves the switch for the final return.
tessra::WhereValue WhereValueOf(const WhereOperand& o) {
  switch (o.kind) {
    case WhereOperand::Kind::PolyArray: return tessra::CreatePolyArrayView(*o.polyarray);
    case WhereOperand::Kind::Poly: return tessra::PolyArrayFromPoly(*o.poly);
    case WhereOperand::Kind::Number: {
      Poly c;
      c += o.number;
      return tessra::NewScalarPolyArray(std::move(c));
    }
    case WhereOperand::Kind::NdArray: return tessra::NumArrayToDoubles(LoadNumArray(o.array));
    case WhereOperand::Kind::List: break;
  }
  return nb_range_to_xtarray<Poly>(py::reinterpret_borrow<py::list>(o.list));
}

PolyArray Where(const WhereCondition& condition, const WhereOperand& x, const WhereOperand& y) {
  // y, then x, then the condition: when several are bad, the first of these reports.
  const tessra::WhereValue yv = WhereValueOf(y);
  const tessra::WhereValue xv = WhereValueOf(x);
  // `view` only points at its truth bytes. `storage` and `listed` are therefore declared outside
  // the switch, so that they outlive the case that fills them and last until BroadcastTernary has
  // returned.
  std::vector<std::uint8_t> storage;
  std::optional<tessra::SharedArray<bool>> listed;
  tessra::BoolView view;
  switch (condition.kind) {
    case WhereCondition::Kind::NdArray: view = ToBoolView(condition.array, storage); break;
    case WhereCondition::Kind::List: {
      listed = nb_range_to_xtarray<bool>(py::reinterpret_borrow<py::list>(condition.list));
      // The list's bools are read below through a `uint8_t` pointer with the same strides, which
      // works only while a bool takes one byte.
      static_assert(sizeof(bool) == 1);
      view = tessra::BoolView{reinterpret_cast<const std::uint8_t*>(listed->data()),
                              tessra::ArrayShape(listed->shape().begin(), listed->shape().end()),
                              tessra::ArrayStrides(listed->strides().begin(), listed->strides().end())};
      break;
    }
    case WhereCondition::Kind::Bool:
      storage.assign(1, condition.value ? 1 : 0);
      // Empty shape and strides describe a zero-dimensional condition, so the single byte applies
      // to every position of the result.
      view = tessra::BoolView{storage.data(), {}, {}};
      break;
  }
  return tessra::BroadcastTernary(view, xv, yv);
}

PolyArray Copy(const PolyArray& self) { return tessra::CopyPolyArray(self, false); }

}  // namespace

void BindPolyArray(py::module_& m) {
  // 1. The library's broadcast failure, before every translator registered earlier.
  py::register_exception_translator([](std::exception_ptr p) {
    // Any other exception escapes this handler, and pybind11 then offers it to the next
    // translator. Only the broadcast failure becomes a ValueError.
    try {
      if (p) std::rethrow_exception(p);
    } catch (const xt::broadcast_error&) {
      PyErr_SetString(PyExc_ValueError, "operands could not be broadcast together");
    }
  });

  // 2-6. Typing markers and type variables.
  py::class_<tessra::Axis> axis(m, "N",
                                "One axis of a PolyArray. It holds no value. The number of the axes in the type "
                                "argument of PolyArray gives the dimension of the array, so ``Dim2`` is an alias of "
                                "``tuple[N, N]``.");
  py::class_<tessra::Dim> dim(m, "Dim", "The dimension of a PolyArray that the type checker cannot know.");
  py::object tuple_type = py::module_::import("builtins").attr("tuple");
  // Defines Dim0 to Dim4 as `tuple[()]`, `tuple[N]`, `tuple[N, N]` and so on. For one axis the key
  // is the class `N` itself rather than a one-entry tuple.
  for (std::size_t n = 0; n <= 4; ++n) {
    py::tuple axes(n);
    for (std::size_t i = 0; i < n; ++i) axes[i] = axis;
    py::object key = n == 1 ? py::object(axis) : py::object(axes);
    m.attr(("Dim" + std::to_string(n)).c_str()) = tuple_type[key];
  }
  m.attr("_Dim") = TypeVar("_Dim");
  m.attr("_Ts") = TypeVarTuple("_Ts");

  // 7-10. The class, its NumPy priority, the constructor and the class's own type variable.
  py::class_<PolyArray> cls(m, "PolyArray",
                            "A NumPy-like multidimensional array of polynomials. Supports indexing, slicing, "
                            "broadcast-compatible arithmetic, and utility methods for building optimization "
                            "expressions.");
  MakeGeneric(cls, "class PolyArray(typing.Generic[_Dim])");
  // NumPy's own arrays have priority 0. The higher value lets an ndarray on the left of an
  // operator give way to the reflected method here, such as `__radd__`, instead of treating the
  // PolyArray as an operand to loop over.
  cls.attr("__array_priority__") = py::int_(10);
  cls.def(py::init([](const PolyArrayInit& object) { return ArrayFromInit(object); }), py::arg("object"),
          Sig{"({%}, {ndarray | list | %}) -> None"});
  cls.attr("__Dim") = TypeVar("__Dim");
  // With this marker, a call whose arguments match no overload returns NotImplemented instead of
  // raising TypeError, so Python can still try the other operand's method.
  const auto op = py::is_operator();

  // 11. Entries 2 to 69.
  // Arithmetic (entries 2-28: __add__ 1-3, __radd__ 1-2, __iadd__ 1-3, __sub__ 1-3, __rsub__ 1-2,
  // __isub__ 1-3, __mul__ 1-3, __rmul__ 1-2, __imul__ 1-3, __truediv__ 1-2, __itruediv__).
  BindPolyArrayArithmetic(cls);
  // Products (entries 29-30: __matmul__, __rmatmul__).
  RegisterPolyArrayProducts(cls);
  // Comparisons (entries 31-32: __eq__, __ne__).
  BindPolyArrayComparisons(cls);
  cls.def("__pos__", &Copy, Doc{docs::kUnary}, Sig{"({%}) -> tolvane.PolyArray[_Dim]"});
  cls.def("__neg__", &tessra::NegateArray, Doc{docs::kUnary}, Sig{"({%}) -> tolvane.PolyArray[_Dim]"});
  // Logical operators (entries 35-58: __and__ 1-3, __rand__ 1-2, __iand__ 1-3, and the same for
  // or and xor).
  BindPolyArrayLogical(cls);
  cls.def(
      "__pow__", [](const PolyArray& self, Int32 e) { return tessra::PowerArray(self, e.value); }, op,
      Sig{"({%}, {int}) -> tolvane.PolyArray[_Dim]"});
  // Python rebinds the left-hand name to whatever `__ipow__` returns. Returning the receiver by
  // reference yields its existing wrapper, so after `a **= 2` the name `a` still means the same
  // object, and other names for it see the change.
  cls.def(
      "__ipow__",
      [](PolyArray& self, Int32 e) -> PolyArray& {
        tessra::PowerArrayInPlace(self, e.value);
        return self;
      },
      op, py::return_value_policy::reference, Sig{"({%}, {int}) -> tolvane.PolyArray[_Dim]"});
  cls.def(
      "__index__",
      [](const PolyArray& self) {
        const auto v = tessra::ArrayConstant(self);
        // A missing constant is a TypeError here but a ValueError in `__int__` and `__float__`;
        // TypeError is what Python itself raises for an object that cannot serve as an index.
        if (!v) throw py::type_error(tessra::kScalarCastMessage);
        return IntOfConstant(*v);
      },
      Doc{docs::kCast}, Sig{"({%}) -> int"});
  cls.def(
      "__int__",
      [](const PolyArray& self) {
        const auto v = tessra::ArrayConstant(self);
        if (!v) throw py::value_error(tessra::kScalarCastMessage);
        return IntOfConstant(*v);
      },
      Doc{docs::kCast}, Sig{"({%}) -> int"});
  cls.def(
      "__float__",
      [](const PolyArray& self) {
        const auto v = tessra::ArrayConstant(self);
        if (!v) throw py::value_error(tessra::kScalarCastMessage);
        return *v;
      },
      Doc{docs::kCast}, Sig{"({%}) -> float"});
  cls.def(
      "__bool__",
      [](const PolyArray& self) {
        const auto v = tessra::ArrayTruth(self);
        if (!v) throw py::value_error(tessra::kBoolCastMessage);
        return *v;
      },
      Doc{docs::kCast}, Sig{"({%}) -> bool"});
  cls.def("__invert__", &tessra::InvertArray, Doc{docs::kUnary}, Sig{"({%}) -> tolvane.PolyArray[_Dim]"});
  // None must be let through as a key, because the module's `newaxis` is None.
  cls.def("__getitem__", &GetItem, py::arg("arg").none(true), Doc{docs::kGetItem},
          Sig{"({%}, {tuple | slice | types.EllipsisType | int}) -> tolvane.PolyArray[Dim]"});
  cls.def("__setitem__", &SetItem, py::arg("arg").none(true), py::arg("value"), Doc{docs::kSetItem},
          Sig{"({%}, {tuple | slice | types.EllipsisType | int}, {% | float | int | list | ndarray | %}) -> None"});
  cls.def("__copy__", &Copy, Doc{docs::kCopyDunder}, Sig{"({%}) -> tolvane.PolyArray[_Dim]"});
  // The memo dictionary is not used; `copy.deepcopy` records the returned copy in it by itself.
  cls.def(
      "__deepcopy__", [](const PolyArray& self, const py::dict&) { return Copy(self); }, Doc{docs::kCopyDunder},
      Sig{"({%}, {dict}) -> tolvane.PolyArray[_Dim]"});

  // 12-13. The iterator.
  py::class_<PolyArrayIterator> iterator(cls, "Iterator");
  MakeGeneric(iterator, "class Iterator(typing.Generic[__Dim])");
  iterator.def(
      "__iter__", [](PolyArrayIterator& it) -> PolyArrayIterator& { return it; }, py::return_value_policy::reference,
      Sig{"({%}) -> typing.Self"});
  iterator.def("__next__", &NextItem, Doc{docs::kIteratorNext}, Sig{"({%}) -> Poly | PolyArray[Dim]"});

  // 14. Entries 72 to 76.
  cls.def(
      "__iter__", [](const PolyArray& self) { return PolyArrayIterator(self); }, py::keep_alive<0, 1>(),
      Doc{docs::kIter}, Sig{"({%}) -> tolvane.PolyArray.Iterator[_Dim]"});
  // The length is the extent of the first axis, so shape (3, 4) gives 3. An array without axes has
  // no first extent and reports 0.
  cls.def(
      "__len__", [](const PolyArray& self) { return self.dimension() == 0 ? std::size_t{0} : self.shape()[0]; },
      Doc{docs::kLen}, Sig{"({%}) -> int"});
  cls.def(
      "__str__", [](const PolyArray& self) { return tessra::FormatPolyArray(self, tessra::PolyFormatMode::Text); },
      Sig{"({%}) -> str"});
  cls.def(
      "__repr__", [](const PolyArray& self) { return tessra::FormatPolyArray(self, tessra::PolyFormatMode::Repr); },
      Sig{"({%}) -> str"});
  cls.def(
      "_repr_latex_",
      [](const PolyArray& self) {
        // Jupyter front ends look for `_repr_latex_`. The single dollar signs make inline math,
        // and `\displaystyle` gives it the full size of a displayed formula.
        return "$\\displaystyle " + tessra::FormatPolyArray(self, tessra::PolyFormatMode::Latex) + "$";
      },
      Doc{docs::kReprLatex}, Sig{"({%}) -> str"});

  // 15. The properties size, ndim, flat, shape and T (entries 77-82).
  RegisterPolyArrayShapeProperties(cls);

  // 16. Entries 83 to 111.
  cls.def("copy", &Copy, Doc{docs::kCopy}, Sig{"({%}) -> tolvane.PolyArray[_Dim]"});
  // Shapes and views (entries 84-100: view, transpose 1-2, swapaxes, diagonal, fill, flatten,
  // ravel, roll, repeat 1-2, reshape 1-2, sum 1-2, take, nonzero), then evaluate 1-3 and
  // decode 1-3 (entries 101-106).
  RegisterPolyArrayShapeMethods(cls);
  RegisterPolyArrayEvaluation(cls);
  cls.def(
      "substitute",
      [](const PolyArray& self, const SubstitutionMapping& mapping) {
        // The mapping argument has already been parsed into one of several typed alternatives; the
        // visit passes whichever it holds to the matching SubstituteArray overload.
        return std::visit([&](const auto& parsed) { return tessra::SubstituteArray(self, parsed); }, mapping.parsed);
      },
      py::arg("mapping"), Doc{docs::kSubstitute},
      Sig{"({%}, {collections.abc.Mapping[%, % | float | int] | collections.abc.Mapping[%, % | float | int]}) -> "
          "tolvane.PolyArray[_Dim]"});
  cls.def("to_list", &ToList, Doc{docs::kToList}, Sig{"({%}) -> list"});
  cls.def("tolist", &ToList, Doc{docs::kTolist}, Sig{"({%}) -> list"});
  cls.def("to_numpy", &ToNumpy, Doc{docs::kToNumpy}, Sig{"({%}) -> numpy.ndarray[dtype=float64]"});
  cls.def("tonumpy", &ToNumpy, Doc{docs::kTonumpy}, Sig{"({%}) -> numpy.ndarray[dtype=float64]"});

  // 17-18. The module's newaxis and where.
  m.attr("newaxis") = py::none();
  m.def("where", &Where, py::arg("condition"), py::arg("x"), py::arg("y"), Doc{docs::kWhere},
        Sig{"({ndarray[dtype=bool] | list | bool}, {% | % | float | int | ndarray | list}, "
            "{% | % | float | int | ndarray | list}) -> tolvane.PolyArray[Dim]"});
}

}  // namespace tolvane
