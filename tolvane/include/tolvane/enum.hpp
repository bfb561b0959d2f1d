#pragma once
// The system's enumerations as real Python enum.Enum classes, created at import, with member
// docstrings and deprecated alias members; and the pybind11 caster that takes a member of the
// class (and gives back the canonical member for a core value).

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>

#include "tessra/runtime/enum_traits.hpp"
#include "tolvane/docstring.hpp"

namespace tolvane {

/// A deprecated alias: its own name and docstring, the value of a canonical member, not listed
/// when the class is iterated.
struct EnumAlias {
  const char* name;
  long long value;
  const char* doc;
};

struct EnumDocs {
  const char* class_doc;
  std::vector<const char*> member_docs;  ///< in the order of EnumTraits<E>::members
  std::vector<EnumAlias> aliases;
};

namespace detail {
/// Creates the enum.Enum class `name` in `scope` (a module or a class) and returns it.
pybind11::object CreateEnumClass(pybind11::handle scope, std::string_view name,
                                 const std::vector<std::pair<std::string, long long>>& members,
                                 const EnumDocs& docs);

/// The Python class of E; an owned reference that is never released (it must outlive nothing
/// but the interpreter, and releasing it after finalisation would crash).
template <class E>
PyObject*& EnumClassSlot() {
  static PyObject* cls = nullptr;
  return cls;
}

pybind11::object EnumMemberFromValue(PyObject* cls, long long value);
}  // namespace detail

/// Registers E in `scope` with `__str__` ("{}") and `__repr__` ("{:r}") from the core formatter.
/// The class is named `python_name`, or the traits' name when it is empty (a nested enum such as
/// TolvaneAEClient.Solver keeps its native name in its repr).
template <class E>
pybind11::object BindEnum(pybind11::handle scope, const EnumDocs& docs, std::string_view python_name = {}) {
  namespace py = pybind11;
  std::vector<std::pair<std::string, long long>> members;
  for (const auto& m : tessra::EnumTraits<E>::members)
    members.emplace_back(std::string(m.name), static_cast<long long>(m.value));
  py::object cls = detail::CreateEnumClass(scope, python_name.empty() ? tessra::EnumTraits<E>::name : python_name,
                                           members, docs);
  auto value_of = [](py::handle self) { return static_cast<E>(py::cast<long long>(self.attr("_value_"))); };
  cls.attr("__str__") = py::cpp_function(
      [value_of](py::handle self) { return tessra::Format("{}", value_of(self)); }, py::is_method(cls),
      py::name("__str__"), Sig{"({%}) -> str"});
  cls.attr("__repr__") = py::cpp_function(
      [value_of](py::handle self) { return tessra::Format("{:r}", value_of(self)); }, py::is_method(cls),
      py::name("__repr__"), Sig{"({%}) -> str"});
  PyObject*& slot = detail::EnumClassSlot<E>();
  Py_XINCREF(cls.ptr());
  slot = cls.ptr();  // an earlier class (from an earlier module object) is deliberately kept
  return cls;
}

/// An argument that takes either the member's name (matched ignoring ASCII case) or the member.
template <class E>
using EnumOrName = std::variant<std::string, E>;

template <class E>
E ResolveEnumOrName(const EnumOrName<E>& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return tessra::EnumFromString<E>(*s);
  return std::get<E>(v);
}

}  // namespace tolvane

namespace pybind11::detail {
// pybind11's type names are built from character literals; spell the traits' name out as one.
template <class E, std::size_t... I>
constexpr auto EnumTypeDescr(std::index_sequence<I...>) {
  return descr<sizeof...(I)>(tessra::EnumTraits<E>::py_name[I]...);
}

template <class E>
struct type_caster<E, std::enable_if_t<tessra::HasEnumTraits<E>::value>> {
  PYBIND11_TYPE_CASTER(E, EnumTypeDescr<E>(std::make_index_sequence<tessra::EnumTraits<E>::py_name.size()>{}));

  bool load(handle src, bool) {
    PyObject* cls = tolvane::detail::EnumClassSlot<E>();
    if (cls == nullptr) return false;
    const int ok = PyObject_IsInstance(src.ptr(), cls);
    if (ok < 0) throw error_already_set();
    if (ok == 0) return false;
    value = static_cast<E>(pybind11::cast<long long>(src.attr("_value_")));
    return true;
  }
  static handle cast(E v, return_value_policy, handle) {
    return tolvane::detail::EnumMemberFromValue(tolvane::detail::EnumClassSlot<E>(), static_cast<long long>(v))
        .release();
  }
};
}  // namespace pybind11::detail
