#pragma once
// The text forms of clients, parameter sets and results: __str__ is the compact JSON of the
// object with its secrets hidden, __repr__ the qualified class name with that text in
// parentheses, and _repr_pretty_ the console display of the pretty text.
//
//   DefineJsonTextForms(cls, [](const Client& c) { return ClientJson(c); });  // boost::json::object

#include <string>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>
#include <pybind11/pybind11.h>

#include "tessra/client/common/text_form.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/docstring.hpp"

namespace tolvane {

/// The shared body of _repr_pretty_: under a cycle "{name}(...)" ("..." without a name); else,
/// inside the printer's group(indent, "{name}({", "})") ("{" and "}" without a name), the lines
/// between the outer braces of the pretty text, each less `indent` leading characters, with
/// breakable("") before the first and after the last and breakable() between two lines. An
/// empty object shows "{name}({})". A printer's exception propagates.
void ReprPrettyHelper(pybind11::handle printer, bool cycle, std::string_view pretty, int indent, std::string_view name);

/// __str__, __repr__ and _repr_pretty_ of the class from `to_json(const T&)`, which returns the
/// object's boost::json::object (the secrets are hidden here before writing), showing `name`:
/// the path by which the object is reached, where that is not its class's __qualname__.
template <class Cls, class ToJson>
void DefineJsonTextForms(Cls& cls, std::string name, ToJson to_json) {
  namespace py = pybind11;
  using Self = typename Cls::type;
  cls.def(
      "__str__", [to_json](const Self& self) { return tessra::JsonTextForm(to_json(self), ""); },
      Sig{"({%}) -> str"});
  cls.def(
      "__repr__", [to_json, name](const Self& self) { return name + "(" + tessra::JsonTextForm(to_json(self), "") + ")"; },
      Sig{"({%}) -> str"});
  cls.def(
      "_repr_pretty_",
      [to_json, name](const Self& self, py::handle printer, StrictBool cycle) {
        ReprPrettyHelper(printer, cycle.value, tessra::JsonTextForm(to_json(self), "p"), 4, name);
      },
      Sig{"({%}, {object}, {bool}) -> None"});
}

/// The same, showing the class's __qualname__ ("TolvaneAEClient.Parameters").
template <class Cls, class ToJson>
void DefineJsonTextForms(Cls& cls, ToJson to_json) {
  DefineJsonTextForms(cls, std::string(pybind11::str(cls.attr("__qualname__"))), std::move(to_json));
}

}  // namespace tolvane
