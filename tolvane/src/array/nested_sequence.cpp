// The walk of nested Python sequences and the element casters of its three instances.
#include "tolvane/array/nested_sequence.hpp"

#include <climits>
#include <cstdint>
#include <string_view>

#include "tessra/runtime/format.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/poly.hpp"

namespace py = pybind11;

namespace tolvane {

namespace {

// The number chain of the casters: an exact float, the float protocol, the integer readings.
std::optional<double> NumberChain(PyObject* o) {
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  if (auto d = FloatProtocol(o)) return d;
  // Reached when the float protocol fails, for example when `__float__` raises but `__index__`
  // works. An int such as 10**400 fails both, as it fits neither a double nor 64 bits.
  if (auto i = IndexProtocol(o)) return static_cast<double>(*i);
  return std::nullopt;
}

bool IsIterableKind(PyObject* o) {
  // Dicts and slices are named because PySequence_Check is false for them.
  return PyTuple_Check(o) || PyList_Check(o) || PyDict_Check(o) || PySlice_Check(o) || PyIter_Check(o) ||
         PySequence_Check(o);
}

tessra::Poly ConstantPoly(double v) {
  tessra::Poly p;
  p += v;
  return p;
}

// What a leaf of each instance may be, and the name its cast message uses.
template <class T>
struct Leaf;

// An int too large for a double yields nothing from Exact. True is not an exact int, so it can
// become the constant 1 only through Converted.
template <>
struct Leaf<tessra::Poly> {
  static constexpr std::string_view kName = "Poly";
  static constexpr std::string_view kCastMessage = "cannot cast an element of sequence from {} to {}";
  static std::optional<tessra::Poly> Exact(PyObject* o) {
    if (PyFloat_CheckExact(o)) return ConstantPoly(PyFloat_AS_DOUBLE(o));
    if (PyLong_CheckExact(o)) {
      if (auto d = FloatProtocol(o)) return ConstantPoly(*d);
      return std::nullopt;
    }
    if (const tessra::Poly* p = PolyFromHandle(o)) return *p;
    return std::nullopt;
  }
  static std::optional<tessra::Poly> Converted(py::handle o) {
    if (auto d = NumberChain(o.ptr())) return ConstantPoly(*d);
    return std::nullopt;
  }
};

template <>
struct Leaf<double> {
  static constexpr std::string_view kName = "double";
  static constexpr std::string_view kCastMessage = "cannot cast an element of sequence from {} to {}";
  static std::optional<double> Exact(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    return std::nullopt;
  }
  // Ints arrive here rather than in Exact; both flags are on, so 3 becomes 3.0.
  static std::optional<double> Converted(py::handle o) { return DoubleCaster::FromPython(o, true, true); }
};

// Truth values are exactly True and False: numbers are not booleans here.
template <>
struct Leaf<bool> {
  static constexpr std::string_view kName = "bool";
  // The truth-value reader's text ends with a blank.
  static constexpr std::string_view kCastMessage = "cannot cast an element of sequence from {} to {} ";
  static std::optional<bool> Exact(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    return std::nullopt;
  }
  // With no conversion, a list such as [1, 0] ends in the type error of Element.
  static std::optional<bool> Converted(py::handle) { return std::nullopt; }
};

// Walks depth first, appending leaves to one flat vector while shape_ collects lengths and leaf
// depths. [[1, 2], [3, 4]] stores 1, 2, 3, 4 and records length 2 twice at depth 1, then once at
// depth 0. An object serves one Run, which moves the leaves out.
template <class T>
class SequenceWalk {
 public:
  SequenceWalk() : leaves_(std::make_shared<tessra::Leaves<T>>()) {}

  tessra::SharedArray<T> Run(const py::list& list) {
    Walk(list, 0);
    const tessra::ArrayShape shape = shape_.Finish();
    return tessra::MakeSharedArray<T>(std::move(leaves_), shape);
  }

 private:
  void Walk(py::handle sequence, std::size_t depth) {
    shape_.Enter(depth);
    std::size_t count = 0;
    PyObject* s = sequence.ptr();
    if (PyList_Check(s) || PyTuple_Check(s)) {
      // Sizes are read again at every step: element code may change a list while it is walked.
      const bool is_list = PyList_Check(s);
      for (;; ++count) {
        const Py_ssize_t n = is_list ? PyList_GET_SIZE(s) : PyTuple_GET_SIZE(s);
        if (static_cast<Py_ssize_t>(count) >= n) break;
        // Holds its own reference, since converting the element can run Python code that removes
        // it from the list.
        py::object item = py::reinterpret_borrow<py::object>(is_list ? PyList_GET_ITEM(s, count)
                                                                     : PyTuple_GET_ITEM(s, count));
        Element(item, depth);
      }
    } else {
      py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(s));
      if (!it) throw py::error_already_set();
      for (;; ++count) {
        py::object item = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()));
        if (!item) {
          // PyIter_Next returns null both at the end and on failure; only the error state tells
          // them apart.
          if (PyErr_Occurred()) throw py::error_already_set();
          break;
        }
        Element(item, depth);
      }
    }
    // Recorded after the loop: an iterator has no length known beforehand, and a list may have
    // changed size.
    shape_.RecordLength(depth, count);
  }

  void Element(py::handle e, std::size_t depth) {
    PyObject* o = e.ptr();
    // Exact leaves come first, so a Poly or float is never asked for axes.
    if (auto v = Leaf<T>::Exact(o)) return Append(std::move(*v), depth);
    if (HasAxes(e)) {
      // Strings are kept out because an item of a string is again a string, and the walk would not
      // end.
      if (!PyUnicode_Check(o) && (PyTuple_Check(o) || PyList_Check(o) || PyIter_Check(o) || PySequence_Check(o)))
        return Walk(e, depth + 1);
    } else {
      // Without axes, a number reading wins over iteration.
      if (auto v = Leaf<T>::Converted(e)) return Append(std::move(*v), depth);
      if (PyIter_Check(o)) return Walk(e, depth + 1);
    }
    throw py::type_error(tessra::FormatRuntime(Leaf<T>::kCastMessage, e, Leaf<T>::kName));
  }

  void Append(T&& v, std::size_t depth) {
    leaves_->push_back(std::move(v));
    shape_.RecordLeaf(depth);
  }

  std::shared_ptr<tessra::Leaves<T>> leaves_;
  tessra::NestedShape shape_;
};

}  // namespace

std::optional<double> FloatProtocol(PyObject* o) {
  const double d = PyFloat_AsDouble(o);
  // -1.0 is also a valid value, so only a pending error marks failure. The error is cleared
  // because callers go on to other readings.
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

std::optional<std::int64_t> IndexProtocol(PyObject* o) {
  if (!PyLong_Check(o) && !PyIndex_Check(o)) return std::nullopt;
  PyObject* i = PyNumber_Index(o);
  if (i == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
  // Released before the checks, so no return path leaks it. For 2**63, overflow is set and the
  // result is empty.
  Py_DECREF(i);
  if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

template <>
std::optional<double> LoadFromIterable<double>(py::handle o, bool convert) {
  // Turns away a plain 3 whatever `convert` is; DoubleCaster::FromPython reads it in its other
  // steps.
  if (!IsIterableKind(o.ptr())) return std::nullopt;
  if (PyFloat_CheckExact(o.ptr())) return PyFloat_AS_DOUBLE(o.ptr());
  if (!convert) return std::nullopt;
  return NumberChain(o.ptr());
}

template <>
std::optional<std::ptrdiff_t> LoadFromIterable<std::ptrdiff_t>(py::handle o, bool convert) {
  if (!IsIterableKind(o.ptr())) return std::nullopt;
  PyObject* p = o.ptr();
  // Without `convert`, only ints and their subclasses count, not other objects with `__index__`.
  if (PyLong_Check(p) || (convert && PyIndex_Check(p))) {
    if (auto i = IndexProtocol(p)) return static_cast<std::ptrdiff_t>(*i);
  }
  if (!convert) return std::nullopt;
  std::optional<double> d = PyFloat_CheckExact(p) ? std::optional(PyFloat_AS_DOUBLE(p)) : FloatProtocol(p);
  // Truncation is defined only for values that fit (NaN never does).
  if (!d || !(*d > -9.2233720368547758e18 && *d < 9.2233720368547758e18)) return std::nullopt;
  // Rounds toward zero: 2.7 gives 2 and -2.7 gives -2.
  return static_cast<std::ptrdiff_t>(*d);
}

std::optional<tessra::Poly> PolyLikeCaster::FromPython(py::handle o, bool convert) {
  // A Poly is copied into the result, with or without `convert`; numbers need `convert`.
  if (const tessra::Poly* p = PolyFromHandle(o)) return *p;
  if (!convert) return std::nullopt;
  if (auto d = NumberChain(o.ptr())) return ConstantPoly(*d);
  return std::nullopt;
}

// With both flags off, only an exact float is accepted. `integer_fallback` alone still reads 3,
// through NumberChain at the end.
std::optional<double> DoubleCaster::FromPython(py::handle o, bool integer_fallback, bool float_conversion) {
  PyObject* p = o.ptr();
  if (PyFloat_CheckExact(p)) return PyFloat_AS_DOUBLE(p);
  if (float_conversion)
    if (auto d = FloatProtocol(p)) return d;
  if (auto d = LoadFromIterable<double>(o, float_conversion)) return d;
  if (!integer_fallback) return std::nullopt;
  return NumberChain(p);
}

template <class T>
tessra::SharedArray<T> nb_range_to_xtarray(const py::list& list) {
  return SequenceWalk<T>().Run(list);
}

// The template body is visible only here, so another element type needs a Leaf specialization and
// its own line below.
template tessra::SharedArray<tessra::Poly> nb_range_to_xtarray<tessra::Poly>(const py::list&);
template tessra::SharedArray<double> nb_range_to_xtarray<double>(const py::list&);
template tessra::SharedArray<bool> nb_range_to_xtarray<bool>(const py::list&);

}  // namespace tolvane
