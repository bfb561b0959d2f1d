// The operand casters of polynomial bindings and the readers of substitution mappings.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "tessra/poly/evaluate.hpp"
#include "tessra/runtime/log.hpp"
#include "tolvane/poly.hpp"

namespace py = pybind11;

namespace tolvane {

namespace {

// numpy.generic once NumPy has been imported by someone else; never imported here. The found
// class is kept for the life of the process (never released: no release after finalisation).
PyObject* NumpyScalarBase() {
  static PyObject* generic = nullptr;
  // A null result is not kept, so a call made before NumPy is imported settles nothing: a later
  // call looks again and finds the class once the module is there.
  if (generic != nullptr) return generic;
  PyObject* numpy = PyImport_GetModule(py::str("numpy").ptr());
  if (numpy == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  PyObject* g = PyObject_GetAttrString(numpy, "generic");
  Py_DECREF(numpy);
  if (g == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  generic = g;
  return generic;
}

bool IsNumpyScalar(PyObject* o) {
  PyObject* base = NumpyScalarBase();
  if (base == nullptr) return false;
  const int r = PyObject_IsInstance(o, base);
  if (r < 0) {
    PyErr_Clear();
    return false;
  }
  return r == 1;
}

// The float protocol; false with the error cleared when it does not read the object.
bool FloatProtocol(PyObject* o, double& out) {
  const double d = PyFloat_AsDouble(o);
  // PyFloat_AsDouble reports failure as -1.0, which is also a valid value, so only a pending
  // Python error tells the two apart. An int too large for a double fails this way too.
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  out = d;
  return true;
}

// A mapping value read as a number: a float unchanged, else the float protocol.
bool ReadValueNumber(py::handle v, double& out) {
  if (PyFloat_Check(v.ptr())) {
    out = PyFloat_AS_DOUBLE(v.ptr());
    return true;
  }
  return FloatProtocol(v.ptr(), out);
}

// `allocator` points at the one inside the Python key and is not a copy, so a MappingKey must not
// outlive that key. In ForEachMappingItem the list of items holds the keys for the whole loop.
struct MappingKey {
  tessra::IndexType id;
  const std::shared_ptr<tessra::VariableAllocator>* allocator;
};

// A `Variable`, or a `Poly` that is a single variable; empty for any other key.
std::optional<MappingKey> ReadKey(py::handle k) {
  if (const auto* v = VariableFromHandle(k)) return MappingKey{v->id, &v->allocator};
  if (const auto* p = PolyFromHandle(k)) {
    // A Poly that is not a single variable throws and so ends the whole call, while a key of
    // neither class gives an empty optional and lets the caller decline.
    if (!p->IsVariable()) throw py::type_error("key must be a single variable");
    return MappingKey{p->FirstTerm().first[0], &p->Allocator()};
  }
  return std::nullopt;
}

// Walks the items of a mapping: reserve(number of items), then item(variable, value) for each,
// stopping (false) when a key is of another kind or `item` declines. Adopts the first present
// key allocator into `allocator`.
template <class ReserveFn, class ItemFn>
bool ForEachMappingItem(py::handle mapping, std::shared_ptr<tessra::VariableAllocator>& allocator,
                        ReserveFn&& reserve, ItemFn&& item) {
  py::list items = py::reinterpret_steal<py::list>(PyMapping_Items(mapping.ptr()));
  if (!items) throw py::error_already_set();
  reserve(static_cast<std::size_t>(std::min<std::uint64_t>(PyList_GET_SIZE(items.ptr()), std::uint64_t{1} << 32)));
  for (py::handle entry : items) {
    if (!PyTuple_Check(entry.ptr()) || PyTuple_GET_SIZE(entry.ptr()) != 2) return false;
    py::handle key = PyTuple_GET_ITEM(entry.ptr(), 0);
    py::handle value = PyTuple_GET_ITEM(entry.ptr(), 1);
    const std::optional<MappingKey> k = ReadKey(key);
    if (!k) return false;
    // A key without an allocator fits any mapping. Among the others the first one met sets the
    // allocator, and each later one must hold the very same object.
    if (*k->allocator) {
      if (!allocator) allocator = *k->allocator;
      else if (allocator != *k->allocator) throw std::invalid_argument(tessra::kAllocatorMismatchMessage);
    }
    if (!item(k->id, value)) return false;
  }
  return true;
}

tessra::Poly ConstantPoly(double x) {
  tessra::Poly p;
  p += x;
  return p;
}

void WarnDecodeDeprecated() {
  tessra::WarnDeprecation(std::string("Poly.decode is deprecated since tolvane v1.0.0 and will no longer support in "
                                      "the near future.\nUse Poly.evaluate instead. Please see the migration "
                                      "guide for details: ") +
                          kMigrationGuideUrl);
}

}  // namespace

tessra::Poly* PolyFromHandle(py::handle o) {
  if (!o || o.is_none()) return nullptr;
  py::detail::make_caster<tessra::Poly> c;
  // `false` rules out implicit conversion, so a plain number is not taken for a polynomial. The
  // returned pointer refers into the Python object and is valid only while that object lives.
  if (!c.load(o, false)) return nullptr;
  return static_cast<tessra::Poly*>(c);
}

const tessra::VariableWrapper* VariableFromHandle(py::handle o) {
  if (!o || o.is_none()) return nullptr;
  py::detail::make_caster<tessra::VariableWrapper> c;
  if (!c.load(o, false)) return nullptr;
  return static_cast<tessra::VariableWrapper*>(c);
}

bool LoadNumber(py::handle src, bool convert, double& out) {
  PyObject* o = src.ptr();
  if (o == nullptr) return false;
  if (PyFloat_Check(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  // Ints (with bool among them, so True reads as 1.0) and NumPy scalars are taken even on the pass
  // without conversion. Other objects wait for the converting pass, which lets an overload that
  // matches exactly win first.
  if (PyLong_Check(o) || IsNumpyScalar(o)) return FloatProtocol(o, out);
  if (!convert || HasAxes(src)) return false;
  return FloatProtocol(o, out);
}

std::optional<tessra::detail::ParsedValueMapping> ParseValueMapping(py::handle mapping) {
  tessra::detail::ParsedValueMapping parsed;
  auto reserve = [&](std::size_t n) { parsed.values.reserve(n); };
  const bool ok = ForEachMappingItem(mapping, parsed.allocator, reserve, [&](tessra::IndexType id, py::handle v) {
    double x = 0.0;
    // A constant polynomial counts as a number here. In {x: 1, y: 2 * z} the value of y is
    // neither, so the walk stops, the value read for x is dropped, and the caster of
    // SubstitutionMapping starts again with ParsePolyMapping.
    if (const auto* p = PolyFromHandle(v)) {
      if (!p->IsZeroOrConstant()) return false;
      x = p->empty() ? 0.0 : p->ConstantTerm();
    } else if (!ReadValueNumber(v, x)) {
      return false;
    }
    parsed.values[id] = x;  // a later item for the same variable replaces an earlier one
    return true;
  });
  if (!ok) return std::nullopt;
  return parsed;
}

std::optional<tessra::detail::ParsedPolyMapping> ParsePolyMapping(py::handle mapping) {
  tessra::detail::ParsedPolyMapping parsed;
  auto reserve = [&](std::size_t n) { parsed.polys.reserve(n); };
  const bool ok = ForEachMappingItem(mapping, parsed.allocator, reserve, [&](tessra::IndexType id, py::handle v) {
    if (const auto* p = PolyFromHandle(v)) {
      parsed.polys.insert_or_assign(id, *p);
      return true;
    }
    double x = 0.0;
    if (!ReadValueNumber(v, x)) return false;
    parsed.polys.try_emplace(id, ConstantPoly(x));  // a number does not replace a polynomial
    return true;
  });
  if (!ok) return std::nullopt;
  return parsed;
}

const std::shared_ptr<tessra::VariableAllocator>& SubstitutionMapping::Allocator() const {
  // The written return type matters: a deduced one would copy the shared pointer, and this method
  // would then return a reference to a temporary.
  return std::visit([](const auto& m) -> const std::shared_ptr<tessra::VariableAllocator>& { return m.allocator; },
                    parsed);
}

void CheckSameAllocator(const std::shared_ptr<tessra::VariableAllocator>& a,
                        const std::shared_ptr<tessra::VariableAllocator>& b) {
  // An empty pointer on either side passes. An empty mapping, for example, has adopted no
  // allocator and so fits every polynomial.
  if (a && b && a != b) throw std::invalid_argument(tessra::kAllocatorMismatchMessage);
}

tessra::Poly SubstituteMapping(const tessra::Poly& p, const SubstitutionMapping& mapping) {
  CheckSameAllocator(mapping.Allocator(), p.Allocator());
  if (const auto* values = std::get_if<tessra::detail::ParsedValueMapping>(&mapping.parsed))
    return p.Substitute(values->values);
  const auto& polys = std::get<tessra::detail::ParsedPolyMapping>(mapping.parsed);
  return tessra::detail::SubstituteByMap(p, polys.polys, nullptr);
}

double EvaluateBody(const tessra::Poly& p, ValueVector values, const std::optional<double>& default_value) {
  CheckSameAllocator(values.allocator, p.Allocator());
  return tessra::EvaluatePoly(p, values.values, default_value);
}

tessra::Poly PartialEvaluateBody(const tessra::Poly& p, ValueVector values) {
  CheckSameAllocator(values.allocator, p.Allocator());
  return p.Substitute(values.values);
}

double DecodeBody(const tessra::Poly& p, ValueVector values, const std::optional<double>& default_value) {
  WarnDecodeDeprecated();
  return tessra::EvaluatePoly(p, values.values, default_value);
}

tessra::Poly PartialDecodeBody(const tessra::Poly& p, ValueVector values) {
  WarnDecodeDeprecated();
  return p.Substitute(values.values);
}

}  // namespace tolvane

namespace pybind11::detail {

bool type_caster<tolvane::Int32>::load(handle src, bool convert) {
  PyObject* o = src.ptr();
  if (o == nullptr || PyFloat_Check(o)) return false;
  // On the converting pass any object with __index__ is accepted. Floats were refused above, so
  // 2.0 is not read as 2.
  if (!PyLong_Check(o) && !(convert && PyIndex_Check(o))) return false;
  object index = reinterpret_steal<object>(PyNumber_Index(o));
  if (!index) {
    PyErr_Clear();
    return false;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // On overflow the call returns -1 without raising, which the range test alone would accept:
  // 2**70 gives v = -1 and overflow = 1. The range test then handles what fits 64 bits but not 32,
  // such as 2147483648.
  if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return false;
  value.value = static_cast<std::int32_t>(v);
  return true;
}

bool type_caster<tolvane::SubstitutionMapping>::load(handle src, bool) {
  if (!PyMapping_Check(src.ptr())) return false;
  // The order decides the form: numbers and constant polynomials alone, or no items at all, give
  // the value form, and the polynomial form is tried only after that declines. Neither parser
  // touches `value` before it has succeeded.
  if (auto values = tolvane::ParseValueMapping(src)) {
    value.parsed = std::move(*values);
    return true;
  }
  if (auto polys = tolvane::ParsePolyMapping(src)) {
    value.parsed = std::move(*polys);
    return true;
  }
  return false;
}

}  // namespace pybind11::detail
