#pragma once
// Argument types whose acceptance rules are stricter than pybind11's defaults.

#include <optional>

#include <pybind11/pybind11.h>

namespace tolvane {

/// A bool argument that takes only the objects True and False (not 1, not numpy.bool_).
struct StrictBool {
  bool value = false;
  operator bool() const { return value; }
};

/// An argument that matches exactly the object True (Value true) or False: the dry_run of the
/// solve overloads, whose value selects the overload.
template <bool Value>
struct LiteralBool {};

/// Gives a class that defines __eq__ back the identity hash that pybind11 removes.
inline void RestoreIdentityHash(pybind11::handle cls) {
  cls.attr("__hash__") = pybind11::module_::import("builtins").attr("object").attr("__hash__");
}

/// Whether `o` is a Python object with axes (a length or ndim >= 1): never a number leaf.
bool HasAxes(pybind11::handle o);

}  // namespace tolvane

namespace pybind11::detail {
template <bool Value>
struct type_caster<tolvane::LiteralBool<Value>> {
  PYBIND11_TYPE_CASTER(tolvane::LiteralBool<Value>, const_name("bool"));
  bool load(handle src, bool) { return src.ptr() == (Value ? Py_True : Py_False); }
};

template <>
struct type_caster<tolvane::StrictBool> {
  PYBIND11_TYPE_CASTER(tolvane::StrictBool, const_name("bool"));
  bool load(handle src, bool) {
    if (src.ptr() == Py_True) {
      value.value = true;
      return true;
    }
    if (src.ptr() == Py_False) {
      value.value = false;
      return true;
    }
    return false;
  }
  static handle cast(tolvane::StrictBool b, return_value_policy, handle) {
    return handle(b.value ? Py_True : Py_False).inc_ref();
  }
};
}  // namespace pybind11::detail
