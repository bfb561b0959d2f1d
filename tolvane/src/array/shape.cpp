/*
 * Binds the shape, rearrangement, indexing and reduction operations of PolyArray to Python and
 * reads their arguments. Arguments pass two stages: the casters at the end settle the broad kind
 * (int, tuple, list or None) and store a tuple or list with its items unread, then the bound
 * bodies read the items, raise TypeError for a bad one and call into tessra. Both stages take
 * integers through ReadInt64, so they share one set of conversion rules. Bindings that carry
 * keep_alive<0, 1> hold self alive for as long as the returned object lives.
 */
#include "tolvane/array/shape.hpp"

#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <pybind11/stl.h>

#include "tessra/array/convert.hpp"
#include "tessra/array/rearrange.hpp"
#include "tessra/array/reduce.hpp"
#include "tessra/array/select.hpp"
#include "tessra/array/shape.hpp"
#include "tessra/array/views.hpp"
#include "tessra/runtime/format.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/array/arithmetic.hpp"
#include "tolvane/array/docs.hpp"

namespace py = pybind11;

namespace tolvane {

using tessra::Poly;
using tessra::PolyArray;

namespace {

namespace docs = polyarray_docs;

// ---- argument reading ----

std::optional<std::int64_t> ReadLong(PyObject* o) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  // -1 is also an ordinary value, so a pending Python error is what marks a failure. The error is
  // cleared because callers report failure through nullopt, and a caster must not leave an
  // exception set when it refuses.
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  // An int beyond 64 bits, such as 2**63, sets overflow and returns -1 without raising, so the
  // test above does not catch it.
  if (overflow != 0) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Every item of a sequence as a T by the integer rules (conversion allowed); nothing at the first
// item that does not convert.
template <class T>
std::optional<std::vector<T>> ReadIntegers(py::handle items) {
  std::vector<T> out;
  out.reserve(py::len(items));
  for (py::handle item : items) {
    std::optional<std::int64_t> v = ReadInt64(item, true);
    // The range test comes before the narrowing cast: with T as int32, 2147483648 reads well as an
    // int64 but gives nullopt here instead of wrapping to a negative number.
    if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) return std::nullopt;
    out.push_back(static_cast<T>(*v));
  }
  return out;
}

// The integers of a sequence, or TypeError `message`.
template <class T>
std::vector<T> IntegersOrThrow(py::handle items, const char* message) {
  std::optional<std::vector<T>> v = ReadIntegers<T>(items);
  // One message covers both an item that is no integer and one that does not fit T.
  if (!v) throw py::type_error(message);
  return std::move(*v);
}

// Shared by ShapeEntries and the star form of reshape, so a bad item gives the same text by either
// route.
constexpr const char* kShapeTypeMessage = "shape must be int or tuple of ints";
constexpr const char* kAxesTypeMessage = "axes must be a tuple of ints";

// The counts of a list: each item converts and is checked in turn, the first bad item deciding.
std::vector<std::uint64_t> RepeatCounts(py::handle list) {
  std::vector<std::uint64_t> out;
  // PyList_GET_SIZE does not check its argument, so this needs a real list; the RepeatsArg caster
  // ensures that by storing a list after PyList_Check.
  out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list.ptr())));
  for (py::handle item : list) {
    std::optional<std::int64_t> v = ReadInt64(item, true);
    if (!v) throw py::type_error("repeats must be int or list of ints");
    out.push_back(tessra::CheckedRepeatCount(*v));
  }
  return out;
}

// A single count and a list of counts go to different tessra overloads. An axis of nullopt is
// passed through unchanged and comes from the overload of repeat that takes None.
PolyArray Repeat(const PolyArray& self, const RepeatsArg& repeats, std::optional<std::int64_t> axis) {
  if (const auto* count = std::get_if<std::int64_t>(&repeats.value))
    return tessra::RepeatPolyArray(self, tessra::CheckedRepeatCount(*count), axis);
  const std::vector<std::uint64_t> counts = RepeatCounts(std::get<py::list>(repeats.value));
  return tessra::RepeatPolyArray(self, counts, axis);
}

// Gives Python a plain Poly when no axes are left, since a zero-dimensional array has exactly one
// element. That element is moved out, so the argument must be a result the caller gives up.
py::object PolyOrArray(PolyArray&& a) {
  if (a.dimension() == 0) return py::cast(Poly(std::move(a.data()[0])));
  return py::cast(std::move(a));
}

// None sums the whole array to one value, an int sums along one axis, and a tuple sums along
// several. The last two go through PolyOrArray, so summing away the last axis gives a Poly and not
// a zero-dimensional array.
py::object SumOverAxis(const PolyArray& self, const AxisArg& axis) {
  if (std::holds_alternative<std::monostate>(axis.value)) return py::cast(tessra::SumPolyArray(self));
  if (const auto* k = std::get_if<std::int32_t>(&axis.value)) return PolyOrArray(tessra::SumAlongAxis(self, *k));
  const py::tuple& items = std::get<py::tuple>(axis.value);
  std::optional<std::vector<std::int32_t>> axes = LoadIntSequence(items);
  // The message quotes the whole tuple, so axes of (0, 'a') read "argument (0, 'a') cannot be
  // interpreted as axes".
  if (!axes) throw py::type_error(FormatArgumentMessage("argument {} cannot be interpreted as axes", items));
  return PolyOrArray(tessra::SumAlongAxes(self, *axes));
}

py::object Take(const PolyArray& self, const IndicesArg& indices, std::optional<std::int64_t> axis) {
  const auto* index = std::get_if<std::int64_t>(&indices.value);
  // Without an axis the indices address the flattened array, and there is no axis to check before
  // the list is read.
  if (!axis) {
    if (index) return py::cast(tessra::TakeFlat(self, *index));
    std::optional<std::vector<std::int64_t>> list = LoadIndexList(std::get<py::list>(indices.value));
    if (!list) throw py::type_error("indices must be an int or list of ints");
    return py::cast(tessra::TakeFlat(self, *list));
  }
  // The axis is checked before the list is read.
  tessra::NormalizeAxisOrThrow(*axis, self.dimension());
  if (index) {
    auto taken = tessra::TakeAlongAxis(self, *index, *axis);
    // One index along an axis can leave either a single polynomial or an array, so the variant is
    // unpacked here and Python receives the plain object.
    if (auto* p = std::get_if<Poly>(&taken)) return py::cast(std::move(*p));
    return py::cast(std::get<PolyArray>(std::move(taken)));
  }
  std::optional<std::vector<std::int64_t>> list = LoadIndexList(std::get<py::list>(indices.value));
  if (!list) throw py::type_error("indices must be int or list of ints");
  return py::cast(tessra::TakeAlongAxis(self, *list, *axis));
}

// One uint64 NumPy array over a list of indices, which the array's capsule owns.
py::array IndexArray(std::vector<std::uint64_t>&& indices) {
  // The vector moves to the heap so that its buffer outlives this function. With the capsule as
  // its base, the NumPy array refers to that buffer without copying, and the vector is deleted
  // when the capsule is released.
  auto* held = new std::vector<std::uint64_t>(std::move(indices));
  py::capsule owner(held, [](void* p) { delete static_cast<std::vector<std::uint64_t>*>(p); });
  return py::array_t<std::uint64_t>({static_cast<py::ssize_t>(held->size())}, held->data(), owner);
}

py::tuple Nonzero(const PolyArray& self) {
  std::vector<std::vector<std::uint64_t>> lists = tessra::NonzeroIndices(self);
  py::tuple out(lists.size());
  // Each index list is moved into its own array, so the tuple keeps the order of NonzeroIndices
  // and no index data is copied.
  for (std::size_t k = 0; k < lists.size(); ++k) out[k] = IndexArray(std::move(lists[k]));
  return out;
}

// Builds a new tuple at each call, such as (2, 3) for a 2 by 3 array and () for a zero-dimensional
// one.
py::tuple ShapeTuple(const PolyArray& self) {
  py::tuple out(self.dimension());
  for (std::size_t k = 0; k < self.dimension(); ++k) out[k] = py::int_(self.shape()[k]);
  return out;
}

// Wraps the handle without checking it, so the caller must pass the class object already
// registered for PolyArray.
py::class_<PolyArray> ClassOf(py::handle cls) { return py::reinterpret_borrow<py::class_<PolyArray>>(cls); }

}  // namespace

// ---- shared pieces ----

std::optional<std::int64_t> ReadInt64(py::handle o, bool convert) {
  PyObject* p = o.ptr();
  if (p == nullptr) return std::nullopt;
  // An exact int is accepted even without conversion, which lets it win the first pass of overload
  // resolution.
  if (PyLong_CheckExact(p)) return ReadLong(p);
  if (!convert) return std::nullopt;
  // Subclasses of int need conversion to be allowed; bool is one of them, so True reads as 1 here
  // but is refused when convert is false.
  if (PyLong_Check(p)) return ReadLong(p);
  // Floats are refused rather than truncated, so 2.0 is no integer here. Other types qualify
  // through __index__, as NumPy integer scalars do.
  if (PyFloat_Check(p) || !PyIndex_Check(p)) return std::nullopt;
  // __index__ may run Python code and raise. The error is dropped, and the object then counts as
  // not convertible.
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(p));
  if (!index) {
    PyErr_Clear();
    return std::nullopt;
  }
  return ReadLong(index.ptr());
}

// Reads at full width and then checks the range, so a value outside int32 is refused and not
// wrapped.
std::optional<std::int32_t> ReadInt32(py::handle o, bool convert) {
  std::optional<std::int64_t> v = ReadInt64(o, convert);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// Axes are 32-bit while the indices of LoadIndexList are 64-bit, so 3000000000 is accepted as an
// index but not as an axis.
std::optional<std::vector<std::int32_t>> LoadIntSequence(py::handle tuple) { return ReadIntegers<std::int32_t>(tuple); }

std::optional<std::vector<std::int64_t>> LoadIndexList(py::handle list) { return ReadIntegers<std::int64_t>(list); }

std::string FormatArgumentMessage(std::string_view format, py::handle object) {
  return tessra::FormatRuntime(format, py::str(object).cast<std::string>());
}

// A lone int 6 becomes the one-entry shape {6}. Tuple items are first read here, after overload
// resolution, so a bad one raises TypeError and does not move the call on to another overload.
std::vector<std::int32_t> ShapeEntries(const ShapeArg& shape) {
  if (const auto* v = std::get_if<std::int32_t>(&shape.value)) return {*v};
  return IntegersOrThrow<std::int32_t>(std::get<py::tuple>(shape.value), kShapeTypeMessage);
}

// Hands the evaluated array to NumPy without copying its elements: the xarray moves to the heap, a
// capsule owns it, and the NumPy array keeps the capsule as its base.
py::array ToNumpyArray(xt::xarray<double>&& a) {
  auto* held = new xt::xarray<double>(std::move(a));
  py::capsule owner;
  // Until the capsule exists nothing owns the heap array, so a failure to create the capsule has
  // to delete it here.
  try {
    owner = py::capsule(held, [](void* p) { delete static_cast<xt::xarray<double>*>(p); });
  } catch (...) {
    delete held;
    throw;
  }
  std::vector<py::ssize_t> shape(held->shape().begin(), held->shape().end());
  std::vector<py::ssize_t> strides;
  strides.reserve(held->dimension());
  // xtensor counts strides in elements and NumPy in bytes: a row-major 2 by 3 array has strides 3
  // and 1, which become 24 and 8.
  for (auto s : held->strides()) strides.push_back(static_cast<py::ssize_t>(s * sizeof(double)));
  return py::array(py::dtype::of<double>(), std::move(shape), std::move(strides), held->data(), owner);
}

// The parameter holds the values and their allocator until the evaluation returns, so the raw
// allocator pointer stays valid throughout the call.
py::array EvaluateArrayBody(const PolyArray& a, ValueVector values, const std::optional<double>& default_value) {
  return ToNumpyArray(tessra::EvaluateArray(a, values.values, values.allocator.get(), default_value));
}

PolyArray PartialEvaluateArrayBody(const PolyArray& a, ValueVector values) {
  return tessra::SubstituteArrayValues(a, values.values, values.allocator.get());
}

// ---- registration ----

void RegisterPolyArrayShapeProperties(py::handle handle) {
  py::class_<PolyArray> cls = ClassOf(handle);
  const auto method = py::is_method(cls);
  // For a property the keep_alive policy must be given to the cpp_function itself, as below;
  // pybind11 does not apply it when it is passed to def_property_readonly.
  const auto keep = py::keep_alive<0, 1>();
  cls.def_property_readonly(
      "size", py::cpp_function([](const PolyArray& self) { return self.size(); }, method, Doc{docs::kSize},
                               Sig{"({%}) -> int"}));
  cls.def_property_readonly(
      "ndim", py::cpp_function([](const PolyArray& self) { return self.dimension(); }, method, Doc{docs::kNdim},
                               Sig{"({%}) -> int"}));
  cls.def_property_readonly("flat", py::cpp_function(&tessra::RavelPolyArray, method, keep, Doc{docs::kFlat},
                                                     Sig{"({%}) -> tolvane.PolyArray[Dim1]"}));
  // The setter changes self in place. ShapeEntries runs before SetPolyArrayShape is called, so a
  // bad item raises while self still has its old shape.
  cls.def_property(
      "shape", py::cpp_function(&ShapeTuple, method, Doc{docs::kShape}, Sig{"({%}) -> tuple[int, ...]"}),
      py::cpp_function([](PolyArray& self,
                          const ShapeArg& shape) { tessra::SetPolyArrayShape(self, ShapeEntries(shape)); },
                       method, Doc{docs::kShape}, Sig{"({%}, {int | tuple[int, ...]}) -> None"}));
  // A lambda is used here, unlike the plain function pointer of flat, because TransposePolyArray
  // is overloaded and its bare name would be ambiguous.
  cls.def_property_readonly(
      "T", py::cpp_function([](const PolyArray& self) { return tessra::TransposePolyArray(self); }, method, keep,
                            Doc{docs::kT}, Sig{"({%}) -> tolvane.PolyArray[_Dim]"}));
}

// pybind11 tries the overloads of a name in registration order, first without conversions and then
// with them. The order within the transpose, repeat, reshape and sum pairs is therefore part of
// their behaviour.
void RegisterPolyArrayShapeMethods(py::handle handle) {
  py::class_<PolyArray> cls = ClassOf(handle);
  const auto keep = py::keep_alive<0, 1>();
  using Int32 = IntArg<std::int32_t>;
  using Int64 = IntArg<std::int64_t>;

  cls.def(
      "view", [](const PolyArray& self) { return tessra::CreatePolyArrayView(self); }, keep, Doc{docs::kView},
      Sig{"({%}) -> tolvane.PolyArray[_Dim]"});
  // Takes transpose(), transpose(None) and transpose((1, 0)). A call such as transpose(1, 0) has
  // too many arguments for this form and goes to the star form below.
  cls.def(
      "transpose",
      [](const PolyArray& self, const std::optional<py::tuple>& axes) {
        if (!axes) return tessra::TransposePolyArray(self);
        return tessra::TransposePolyArray(self, IntegersOrThrow<std::int64_t>(*axes, kAxesTypeMessage));
      },
      py::arg("axes").none(true) = py::none(), keep, Doc{docs::kTranspose},
      Sig{"({%}, {tuple[int, ...]}) -> tolvane.PolyArray[_Dim]"});
  cls.def(
      "transpose",
      [](const PolyArray& self, const py::args& axes) { return tessra::TransposePolyArray(self, IntegersOrThrow<std::int64_t>(axes, kAxesTypeMessage)); },
      keep, StarArgs{"axes", "int"}, Doc{docs::kTransposeArgs}, Sig{"({%}, {int}) -> tolvane.PolyArray[_Dim]"});
  cls.def(
      "swapaxes",
      [](const PolyArray& self, Int64 axis1, Int64 axis2) {
        return tessra::SwapAxesPolyArray(self, axis1.value, axis2.value);
      },
      py::arg("axis1"), py::arg("axis2"), keep, Doc{docs::kSwapaxes}, Sig{"({%}, {int}, {int}) -> tolvane.PolyArray[_Dim]"});
  cls.def(
      "diagonal",
      [](const PolyArray& self, Int32 offset, Int32 axis1, Int32 axis2) {
        return tessra::DiagonalPolyArray(self, offset.value, axis1.value, axis2.value);
      },
      py::arg("offset") = Int32{0}, py::arg("axis1") = Int32{0}, py::arg("axis2") = Int32{1}, Doc{docs::kDiagonal},
      Sig{"({%}, {int}, {int}, {int}) -> tolvane.PolyArray[Dim]"});
  cls.def(
      "fill",
      // The operand rule of the arithmetic ("Poly | float | int"): any object with a float
      // conversion fills with its number.
      [](PolyArray& self, const arithmetic::PolyOrNumber& value) {
        if (value.poly != nullptr) {
          const Poly copy = *value.poly;  // the value may be an element of self
          tessra::FillPolyArray(self, copy);
          return;
        }
        // A number is added to an empty polynomial to make a constant one, so both kinds of value
        // end in the same FillPolyArray call.
        Poly constant;
        constant += value.number;
        tessra::FillPolyArray(self, constant);
      },
      py::arg("value"), Doc{docs::kFill}, Sig{"({%}, {% | float | int}) -> None"});
  // The result is a copy, so it needs no keep_alive; ravel below does carry it.
  cls.def(
      "flatten", [](const PolyArray& self) { return tessra::CopyPolyArray(self, true); }, Doc{docs::kFlatten},
      Sig{"({%}) -> tolvane.PolyArray[Dim1]"});
  cls.def("ravel", &tessra::RavelPolyArray, keep, Doc{docs::kRavel}, Sig{"({%}) -> tolvane.PolyArray[Dim1]"});
  cls.def(
      "roll",
      [](const PolyArray& self, Int32 shift, std::optional<Int32> axis) {
        return tessra::RollPolyArray(self, shift.value,
                                     axis ? std::optional<std::int32_t>(axis->value) : std::nullopt);
      },
      py::arg("shift"), py::arg("axis").none(true) = py::none(), Doc{docs::kRoll},
      Sig{"({%}, {int}, {int}) -> tolvane.PolyArray[_Dim]"});
  // The py::none parameter matches None alone, so a call with an integer axis falls through to the
  // next overload. Splitting the two lets their signatures state different result dimensions.
  cls.def(
      "repeat", [](const PolyArray& self, const RepeatsArg& repeats, py::none) { return Repeat(self, repeats, {}); },
      py::arg("repeats"), py::arg("axis").none(true) = py::none(), Doc{docs::kRepeat},
      Sig{"({%}, {int | list[int]}, {None}) -> tolvane.PolyArray[Dim1]"});
  cls.def(
      "repeat",
      [](const PolyArray& self, const RepeatsArg& repeats, Int64 axis) { return Repeat(self, repeats, axis.value); },
      py::arg("repeats"), py::arg("axis"), Doc{docs::kRepeatAxis},
      Sig{"({%}, {int | list[int]}, {int}) -> tolvane.PolyArray[_Dim]"});
  cls.def(
      "reshape",
      [](const PolyArray& self, const ShapeArg& shape) {
        // The span points into the temporary vector from ShapeEntries, which lives until the end
        // of this full expression and so outlasts the call.
        return tessra::ReshapePolyArray(self, std::span<const std::int32_t>(ShapeEntries(shape)), true);
      },
      py::arg("shape"), keep, Doc{docs::kReshape}, Sig{"({%}, {int | tuple[int, ...]}) -> tolvane.PolyArray[Dim]"});
  cls.def(
      "reshape",
      [](const PolyArray& self, const py::args& shape) {
        // py::args accepts anything, so lone arguments that the first form refuses also land here.
        // A NumPy integer 6 is refused there while conversions are off and is read here as {6};
        // 2.5 lands here and raises the shape TypeError.
        return tessra::ReshapePolyArray(self, std::span<const std::int32_t>(IntegersOrThrow<std::int32_t>(shape, kShapeTypeMessage)), true);
      },
      keep, StarArgs{"shape", "int"}, Doc{docs::kReshapeArgs}, Sig{"({%}, {int}) -> tolvane.PolyArray[Dim]"});
  // Catches sum() and sum(None); an int or tuple is not a py::none and goes on to SumOverAxis.
  cls.def(
      "sum", [](const PolyArray& self, py::none) { return tessra::SumPolyArray(self); },
      py::arg("axis").none(true) = py::none(), Doc{docs::kSum}, Sig{"({%}, {None}) -> %"});
  cls.def("sum", &SumOverAxis, py::arg("axis"), Doc{docs::kSumAxis},
          Sig{"({%}, {int | tuple[int, ...]}) -> Poly | PolyArray[Dim]"});
  cls.def(
      "take",
      [](const PolyArray& self, const IndicesArg& indices, std::optional<Int64> axis) {
        return Take(self, indices, axis ? std::optional<std::int64_t>(axis->value) : std::nullopt);
      },
      py::arg("indices"), py::arg("axis").none(true) = py::none(), Doc{docs::kTake},
      Sig{"({%}, {int | list[int]}, {int}) -> tolvane.PolyArray[Dim]"});
  cls.def("nonzero", &Nonzero, Doc{docs::kNonzero}, Sig{"({%}) -> tuple[numpy.ndarray[dtype=uint64], ...]"});
}

}  // namespace tolvane

namespace pybind11::detail {

bool type_caster<tolvane::ShapeArg>::load(handle src, bool convert) {
  if (PyLong_CheckExact(src.ptr())) {
    // An exact int outside int32 does not return here; it falls through, is no tuple, and is
    // refused by the last read or by the convert test.
    if (std::optional<std::int32_t> v = tolvane::ReadInt32(src, false)) {
      value.value = *v;
      return true;
    }
  }
  if (PyTuple_Check(src.ptr())) {
    // Takes a new reference, so the tuple stays alive as long as the caster's value. The items are
    // left for ShapeEntries or SumOverAxis to read.
    value.value = reinterpret_borrow<tuple>(src);
    return true;
  }
  if (!convert) return false;
  std::optional<std::int32_t> v = tolvane::ReadInt32(src, true);
  if (!v) return false;
  value.value = *v;
  return true;
}

bool type_caster<tolvane::AxisArg>::load(handle src, bool convert) {
  // None has to be handled first, because the ShapeArg caster used below refuses it.
  if (src.is_none()) {
    value.value = std::monostate{};
    return true;
  }
  type_caster<tolvane::ShapeArg> shape;
  // Apart from None, an axis argument follows the same rules as a shape argument, so True is taken
  // as 1 only when conversion is allowed.
  if (!shape.load(src, convert)) return false;
  const tolvane::ShapeArg& s = shape;
  if (const auto* v = std::get_if<std::int32_t>(&s.value))
    value.value = *v;
  else
    value.value = std::get<tuple>(s.value);
  return true;
}

namespace {

// An exact int, then a list, then (converting) any integer.
bool LoadIntOrList(handle src, bool convert, std::variant<std::int64_t, list>& out) {
  if (PyLong_CheckExact(src.ptr())) {
    if (std::optional<std::int64_t> v = tolvane::ReadInt64(src, false)) {
      out = *v;
      return true;
    }
  }
  // Lists alone are taken as sequences: a tuple fails this test, has no __index__, and is refused
  // below.
  if (PyList_Check(src.ptr())) {
    out = reinterpret_borrow<list>(src);
    return true;
  }
  if (!convert) return false;
  std::optional<std::int64_t> v = tolvane::ReadInt64(src, true);
  if (!v) return false;
  out = *v;
  return true;
}

}  // namespace

// Items are checked later by RepeatCounts, so a list with a bad item still matches and then raises
// there.
bool type_caster<tolvane::RepeatsArg>::load(handle src, bool convert) {
  return LoadIntOrList(src, convert, value.value);
}

bool type_caster<tolvane::IndicesArg>::load(handle src, bool convert) {
  return LoadIntOrList(src, convert, value.value);
}

}  // namespace pybind11::detail
