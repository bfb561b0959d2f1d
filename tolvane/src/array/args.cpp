// The operand types of the PolyArray methods and the hand-over of elements to Python.
#include <climits>
#include <string>

#include "tessra/runtime/format.hpp"

#include "tolvane/array/nested_sequence.hpp"
#include "tolvane/poly.hpp"
#include "tolvane/array/poly_array.hpp"

namespace py = pybind11;

namespace tolvane {

namespace {

// Bools pass too, since bool is a subclass of int, while a float has no `__index__` and fails. A
// true answer does not promise a value: `__index__` can still raise, so callers handle a failed
// conversion as well.
bool IsIndexLike(PyObject* o) { return PyLong_Check(o) || PyIndex_Check(o); }

// An int in the signed 32-bit range: exactly an int without conversion, else also int
// subclasses and __index__ objects.
std::optional<double> Int32Of(PyObject* o, bool convert) {
  // The exact check keeps True and False out of the strict pass, as their type is bool.
  if (!(convert ? IsIndexLike(o) : PyLong_CheckExact(o))) return std::nullopt;
  const std::optional<std::int64_t> v = IndexProtocol(o);
  // The range is tested on the 64-bit value, before narrowing: 2147483648 gives no match instead
  // of wrapping. Every value that passes is exact as a double.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<double>(*v);
}

// Tries a loader without conversion, then (when allowed) with it.
template <class Attempt>
bool TwoPasses(bool convert, Attempt&& attempt) {
  // The whole list of alternatives runs strictly before any is retried, so an exact match late in
  // the list beats a converting match early in it.
  return attempt(false) || (convert && attempt(true));
}

}  // namespace

// The pointer refers into the Python object's instance and is valid only while that object lives.
// Loading without conversion accepts subclasses but creates no temporary.
tessra::PolyArray* PolyArrayFromHandle(py::handle o) {
  if (!o || o.is_none()) return nullptr;
  py::detail::make_caster<tessra::PolyArray> c;
  if (!c.load(o, false)) return nullptr;
  return static_cast<tessra::PolyArray*>(c);
}

// The element's object is the nurse and the array object the patient: a script that holds only an
// element still keeps its array alive.
py::object ElementObject(py::handle array_object, const tessra::PolyArray& array, tessra::Poly& element) {
  py::object o = py::cast(tessra::ElementHandle(array, element));
  // An element already handed out comes back as the same object, which keeps its base already.
  if (o.ref_count() == 1) py::detail::keep_alive_impl(o, array_object);
  return o;
}

// ---- shapes ----

bool LoadShapeArgument(py::handle src, bool convert, ShapeArgument& out) {
  PyObject* o = src.ptr();
  // Any tuple matches, whatever it holds. Bad items surface later in ReadShapeItems as a
  // ValueError, not as a failed overload match.
  if (PyTuple_Check(o)) {
    out.tuple = py::reinterpret_borrow<py::object>(src);
    return true;
  }
  if (const std::optional<double> v = Int32Of(o, convert)) {
    out.extent = static_cast<std::int32_t>(*v);
    return true;
  }
  return false;
}

tessra::ArrayShape ReadShapeItems(const py::tuple& items) {
  tessra::ArrayShape shape;
  shape.reserve(items.size());
  for (py::handle item : items) {
    // PyNumber_Index returns a new reference, released below once the value has been copied out.
    PyObject* i = IsIndexLike(item.ptr()) ? PyNumber_Index(item.ptr()) : nullptr;
    const unsigned long long v = i != nullptr ? PyLong_AsUnsignedLongLong(i) : 0;
    Py_XDECREF(i);
    // The all-ones value is both the error return and a legal result, so only a pending Python
    // error tells them apart. Negative items fail this way: (2, -1) raises "invalid 'shape': (2,
    // -1)".
    if (i == nullptr || (v == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      // The pending error must go before str() runs Python code and before the ValueError replaces
      // it.
      PyErr_Clear();
      throw py::value_error(tessra::FormatRuntime("invalid 'shape': {}", std::string(py::str(py::handle(items)))));
    }
    shape.push_back(static_cast<std::size_t>(v));
  }
  return shape;
}

tessra::ArrayShape ReadShape(const ShapeArgument& shape) {
  // The unchecked cast relies on LoadShapeArgument having stored nothing but a tuple here. An
  // empty tuple gives a shape with no axes.
  if (!shape.extent) return ReadShapeItems(py::reinterpret_borrow<py::tuple>(shape.tuple));
  if (*shape.extent < 0) throw py::value_error("negative dimensions are not allowed");
  return tessra::ArrayShape{static_cast<std::size_t>(*shape.extent)};
}

// ---- the index key ----

bool LoadIndexArgument(py::handle src, bool convert, IndexArgument& out) {
  using Kind = tessra::IndexKey::Kind;
  return TwoPasses(convert, [&](bool conv) {
    PyObject* o = src.ptr();
    // Each pass starts from the defaults, and None matches by leaving them untouched.
    out = IndexArgument{};
    if (o == Py_None) return true;
    if (PyTuple_Check(o)) {
      out.tuple = true;
      out.object = py::reinterpret_borrow<py::object>(src);
      return true;
    }
    if (Py_IS_TYPE(o, &PySlice_Type)) {
      out.kind = Kind::Slice;
      out.object = py::reinterpret_borrow<py::object>(src);
      return true;
    }
    if (o == Py_Ellipsis) {
      out.kind = Kind::Ellipsis;
      return true;
    }
    if (conv ? IsIndexLike(o) : PyLong_CheckExact(o)) {
      // An integer without a 64-bit value falls through to no match.
      if (const auto v = IndexProtocol(o)) {
        out.kind = Kind::Integer;
        out.integer = *v;
        return true;
      }
    }
    return false;
  });
}

// The reference is borrowed from the key. The tuple macro checks no bounds, so i must be below
// ItemCount(); for a lone key i is ignored.
PyObject* PyIndexKey::Item(std::size_t i) const {
  return key_.tuple ? PyTuple_GET_ITEM(key_.object.ptr(), static_cast<Py_ssize_t>(i)) : key_.object.ptr();
}

std::size_t PyIndexKey::ItemCount() const {
  return key_.tuple ? static_cast<std::size_t>(PyTuple_GET_SIZE(key_.object.ptr())) : 1;
}

// Integers inside a tuple are reported as Other, and ToInteger settles whether they have a value:
// (1, None) gives Other, then None.
tessra::IndexKey::Kind PyIndexKey::ItemKind(std::size_t i) const {
  if (!key_.tuple) return key_.kind;
  PyObject* o = Item(i);
  if (o == Py_None) return Kind::None;
  if (o == Py_Ellipsis) return Kind::Ellipsis;
  if (Py_IS_TYPE(o, &PySlice_Type)) return Kind::Slice;
  return Kind::Other;
}

std::optional<std::int64_t> PyIndexKey::ToInteger(std::size_t i) const {
  PyObject* o = Item(i);
  if (!IsIndexLike(o)) return std::nullopt;
  return IndexProtocol(o);
}

// Item i must be a slice. Unpacking fills omitted bounds with extremes and raises for a zero step;
// adjusting clips them to the extent. For [::-2] over 5 elements the result is start 4, stop -1,
// step -2, length 3, where stop -1 means "before the first element", not the last one.
tessra::SliceBounds PyIndexKey::AdjustSlice(std::size_t i, std::size_t extent) const {
  Py_ssize_t start = 0, stop = 0, step = 0;
  if (PySlice_Unpack(Item(i), &start, &stop, &step) < 0) throw py::error_already_set();
  const Py_ssize_t length = PySlice_AdjustIndices(static_cast<Py_ssize_t>(extent), &start, &stop, step);
  return tessra::SliceBounds{start, stop, step, static_cast<std::size_t>(length)};
}

// ---- operands ----

bool LoadSetItemValue(py::handle src, bool convert, SetItemValue& out) {
  using Kind = SetItemValue::Kind;
  return TwoPasses(convert, [&](bool conv) {
    PyObject* o = src.ptr();
    if ((out.poly = PolyFromHandle(src)) != nullptr) {
      out.kind = Kind::Poly;
      return true;
    }
    if (PyFloat_CheckExact(o)) {
      out.kind = Kind::Float;
      out.number = PyFloat_AS_DOUBLE(o);
      return true;
    }
    // With conversion the float protocol comes first: it takes ints beyond 32 bits and bools.
    std::optional<double> number = conv ? FloatProtocol(o) : std::nullopt;
    if (number) {
      out.kind = Kind::Float;
      out.number = *number;
      return true;
    }
    // The strict pass makes 5 an Int here; 5000000000 is out of range, so it matches only in the
    // converting pass, as a Float.
    if ((number = Int32Of(o, conv))) {
      out.kind = Kind::Int;
      out.number = *number;
      return true;
    }
    if (PyList_Check(o)) {
      out.kind = Kind::List;
      out.list = py::reinterpret_borrow<py::object>(src);
      return true;
    }
    if (LoadNumpyArray(src, out.array)) {
      out.kind = Kind::NdArray;
      return true;
    }
    if ((out.polyarray = PolyArrayFromHandle(src)) != nullptr) {
      out.kind = Kind::PolyArray;
      return true;
    }
    return false;
  });
}

// The conversion flag is ignored, so both passes of overload resolution give the same answer. List
// elements are not examined here.
bool LoadPolyArrayInit(py::handle src, bool, PolyArrayInit& out) {
  using Kind = PolyArrayInit::Kind;
  if (LoadNumpyArray(src, out.array)) {
    out.kind = Kind::NdArray;
    return true;
  }
  if (PyList_Check(src.ptr())) {
    out.kind = Kind::List;
    out.list = py::reinterpret_borrow<py::object>(src);
    return true;
  }
  if ((out.poly = PolyFromHandle(src)) != nullptr) {
    out.kind = Kind::Poly;
    return true;
  }
  return false;
}

bool LoadWhereCondition(py::handle src, bool convert, WhereCondition& out) {
  using Kind = WhereCondition::Kind;
  return TwoPasses(convert, [&](bool conv) {
    // Without conversion only a bool array is an array here; with it any numeric one.
    if (LoadNumpyArray(src, out.array) && (conv || out.array.description.kind == tessra::NumKind::Bool)) {
      out.kind = Kind::NdArray;
      return true;
    }
    if (PyList_Check(src.ptr())) {
      out.kind = Kind::List;
      out.list = py::reinterpret_borrow<py::object>(src);
      return true;
    }
    // Identity with the two singletons is required, so 0 and 1 do not match.
    if (src.ptr() == Py_True || src.ptr() == Py_False) {
      out.kind = Kind::Bool;
      out.value = src.ptr() == Py_True;
      return true;
    }
    return false;
  });
}

bool LoadWhereOperand(py::handle src, bool convert, WhereOperand& out) {
  using Kind = WhereOperand::Kind;
  return TwoPasses(convert, [&](bool conv) {
    PyObject* o = src.ptr();
    if ((out.polyarray = PolyArrayFromHandle(src)) != nullptr) {
      out.kind = Kind::PolyArray;
      return true;
    }
    if ((out.poly = PolyFromHandle(src)) != nullptr) {
      out.kind = Kind::Poly;
      return true;
    }
    std::optional<double> number = PyFloat_CheckExact(o) ? std::optional(PyFloat_AS_DOUBLE(o))
                                   : conv                ? FloatProtocol(o)
                                                         : std::nullopt;
    // Ints and floats share one kind here, unlike in LoadSetItemValue: 7 becomes 7.0 in the strict
    // pass.
    if (!number) number = Int32Of(o, conv);
    if (number) {
      out.kind = Kind::Number;
      out.number = *number;
      return true;
    }
    // This test ignores `conv`, so a readable array already matches in the strict pass and the
    // float protocol never gets to turn a one-element array into a number.
    if (LoadNumpyArray(src, out.array)) {
      out.kind = Kind::NdArray;
      return true;
    }
    if (PyList_Check(o)) {
      out.kind = Kind::List;
      out.list = py::reinterpret_borrow<py::object>(src);
      return true;
    }
    return false;
  });
}

}  // namespace tolvane
