#pragma once
// Attaching documentation records and signature templates to bound functions, and rendering
// every function's __doc__ from them (pybind11's own docstring text is replaced).

#include <memory>
#include <vector>

#include <pybind11/pybind11.h>

#include "tolvane/docstring_render.hpp"

namespace tolvane {

/// Keeps every registered record alive for the life of the process.
extern std::vector<std::shared_ptr<docstring>> DocstringRegistry;

/// pybind11 extra: the documentation record of the overload being defined (copied on
/// registration into DocstringRegistry).
struct Doc {
  const docstring& record;
};

/// pybind11 extra: the signature template of the overload ("({%}, {int}) -> %"): one {type} per
/// parameter in order (`self` included; it shows without a type), then the return type. Each "%"
/// takes, in order, the next module class named in pybind11's own type text of that parameter
/// (or of the return), else the class the method belongs to; "@in@out@" gives a parameter the
/// first spelling and a return type the second. Without it the signature is pybind11's own.
struct Sig {
  const char* text;
};

/// pybind11 extra: how the signature shows the parameter that takes the further positional
/// arguments (py::args): its name, shown after a "*", and the type text of each of them. Without
/// it that parameter shows as "*args" with the type of its signature template group.
struct StarArgs {
  const char* name;
  const char* type;
};

/// Renders the __doc__ of every pybind11 function, method and property reachable from the
/// module (nested classes included). Called once all registration functions have run.
void RenderModuleDocstrings(pybind11::module_& m);

namespace detail {
const docstring* RecordOf(const pybind11::detail::function_record* rec);
const char* SignatureTemplateOf(const pybind11::detail::function_record* rec);
const StarArgs* StarArgsOf(const pybind11::detail::function_record* rec);
void AttachDoc(pybind11::detail::function_record* rec, const docstring& record);
void AttachSig(pybind11::detail::function_record* rec, const char* text);
void AttachStarArgs(pybind11::detail::function_record* rec, const StarArgs& star);
}  // namespace detail

}  // namespace tolvane

namespace pybind11::detail {
template <>
struct process_attribute<tolvane::Doc> : process_attribute_default<tolvane::Doc> {
  static void init(const tolvane::Doc& d, function_record* r) { tolvane::detail::AttachDoc(r, d.record); }
};
template <>
struct process_attribute<tolvane::Sig> : process_attribute_default<tolvane::Sig> {
  static void init(const tolvane::Sig& s, function_record* r) { tolvane::detail::AttachSig(r, s.text); }
};
template <>
struct process_attribute<tolvane::StarArgs> : process_attribute_default<tolvane::StarArgs> {
  static void init(const tolvane::StarArgs& s, function_record* r) { tolvane::detail::AttachStarArgs(r, s); }
};
}  // namespace pybind11::detail
