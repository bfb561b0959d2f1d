/*
 * Builds Python `enum.Enum` classes from name and value pairs, and looks up their members by
 * number. CreateEnumClass makes the class, attaches docstrings, adds the aliases and lastly
 * publishes the class in its scope; EnumMemberFromValue later calls such a class with a value.
 */
#include "tolvane/enum.hpp"

namespace py = pybind11;

namespace tolvane::detail {

py::object CreateEnumClass(py::handle scope, std::string_view name,
                           const std::vector<std::pair<std::string, long long>>& members, const EnumDocs& docs) {
  py::module_ enum_module = py::module_::import("enum");
  py::list items;
  for (const auto& [n, v] : members) items.append(py::make_tuple(n, v));
  std::string qualname(name);
  // Inside a class the name is prefixed by the outer one: `Kind` in class `Model` becomes
  // `Model.Kind`.
  if (!PyModule_Check(scope.ptr())) qualname = py::str(scope.attr("__qualname__")).cast<std::string>() + "." + qualname;
  py::object cls = enum_module.attr("Enum")(py::str(std::string(name)), items, py::arg("module") = "tolvane",
                                            py::arg("qualname") = qualname);
  if (docs.class_doc) cls.attr("__doc__") = docs.class_doc;
  for (std::size_t i = 0; i < members.size() && i < docs.member_docs.size(); ++i)
    if (docs.member_docs[i]) cls.attr(members[i].first.c_str()).attr("__doc__") = docs.member_docs[i];

  // An alias is a member object of its own (own name and docstring) carrying a canonical value;
  // it is reachable by attribute and by name lookup but absent from iteration and value lookup.
  py::object object_new = py::module_::import("builtins").attr("object").attr("__new__");
  py::object type_setattr = py::module_::import("builtins").attr("type").attr("__setattr__");
  py::object member_map = cls.attr("_member_map_");
  for (const auto& a : docs.aliases) {
    py::object alias = object_new(cls);
    alias.attr("_name_") = a.name;
    alias.attr("_value_") = a.value;
    alias.attr("__objclass__") = cls;
    // Taken before the alias is inserted: after three members the first alias gets 3, the next 4.
    alias.attr("_sort_order_") = py::len(member_map);
    alias.attr("__doc__") = a.doc;
    type_setattr(cls, a.name, alias);
    member_map[a.name] = alias;
  }
  scope.attr(std::string(name).c_str()) = cls;
  return cls;
}

py::object EnumMemberFromValue(PyObject* cls, long long value) {
  if (cls == nullptr) throw std::runtime_error("enumeration used before its registration");
  return py::reinterpret_borrow<py::object>(cls)(value);
}

}  // namespace tolvane::detail
