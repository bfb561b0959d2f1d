// Secrets kept out of the binding's TypeError for incompatible arguments: a hooked function runs
// the binding's own dispatcher and, when that refuses the call, rewrites the "Invoked with:" part
// of its message with the secret values hidden.
#include <Python.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "tessra/client/common/text_form.hpp"
#include "tessra/client/common/url.hpp"
#include "tolvane/client/secret_args.hpp"

namespace py = pybind11;

namespace tolvane {

namespace {

struct HookedFunction {
  PyCFunctionWithKeywords dispatch = nullptr;  ///< the binding's dispatcher
  std::vector<std::string> names;              ///< the parameters after self
  bool constructor = false;                    ///< the message leaves self out
  std::string head;                            ///< how the binding's message begins
};

// By function record; read while the functions live, so never freed.
std::unordered_map<const void*, HookedFunction>& HookedFunctions() {
  static auto* hooked = new std::unordered_map<const void*, HookedFunction>();
  return *hooked;
}

std::string Repr(py::handle v) {
  try {
    return py::repr(v).cast<std::string>();
  } catch (const std::exception&) {
    return "<repr raised Error>";
  }
}

// How the message shows the value of parameter `name`.
std::string Shown(std::string_view name, py::handle v) {
  PyObject* o = v.ptr();
  if (tessra::IsSecretKeyName(name)) {
    const bool empty = v.is_none() || (PyUnicode_Check(o) && PyUnicode_GET_LENGTH(o) == 0);
    return empty ? Repr(v) : std::string("'***'");
  }
  if (tessra::IsUrlKeyName(name)) {
    if (PyUnicode_Check(o)) {
      Py_ssize_t n = 0;
      const char* s = PyUnicode_AsUTF8AndSize(o, &n);
      if (s == nullptr) {
        PyErr_Clear();
        return "'***'";
      }
      return Repr(py::str(tessra::MaskUrlPassword(std::string_view(s, static_cast<std::size_t>(n)))));
    }
    if (PyBytes_Check(o)) {
      const std::string_view s(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o)));
      return Repr(py::bytes(tessra::MaskUrlPassword(s)));
    }
  }
  return Repr(v);
}

// The arguments as the binding shows them: the positional ones (self left out for a
// constructor), then "kwargs: " and each keyword with its value.
std::string InvokedWith(const HookedFunction& f, PyObject* args, PyObject* kwargs) {
  std::string out;
  bool some = false;
  const Py_ssize_t count = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
  for (Py_ssize_t i = f.constructor ? 1 : 0; i < count; ++i) {
    if (some) out += ", ";
    some = true;
    const py::handle v = PyTuple_GET_ITEM(args, i);
    const auto k = static_cast<std::size_t>(i - 1);  // position 0 is self
    out += i >= 1 && k < f.names.size() ? Shown(f.names[k], v) : Repr(v);
  }
  if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
    if (some) out += "; ";
    out += "kwargs: ";
    bool first = true;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!first) out += ", ";
      first = false;
      const std::string name = py::str(key).cast<std::string>();
      out += name + "=" + Shown(name, value);
    }
  }
  return out;
}

// Rewrites the pending TypeError when it is the binding's refusal of this call.
void HideInPendingError(const HookedFunction& f, PyObject* args, PyObject* kwargs) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  try {
    const py::handle error(value);
    const std::string message = py::str(error).cast<std::string>();
    constexpr std::string_view kMarker = "\nInvoked with: ";
    const std::size_t at = message.find(kMarker);
    if (message.starts_with(f.head) && at != std::string::npos) {
      std::string text = message.substr(0, at + kMarker.size()) + InvokedWith(f, args, kwargs);
      const std::size_t note = message.find("\n\nDid you forget", at);
      if (note != std::string::npos) text += message.substr(note);
      error.attr("args") = py::make_tuple(text);
    }
  } catch (const py::error_already_set&) {
  } catch (const std::exception&) {
  }
  PyErr_Restore(type, value, traceback);
}

PyObject* Dispatch(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto& hooked = HookedFunctions();
  const auto it = hooked.find(PyCapsule_GetPointer(self, py::detail::get_function_record_capsule_name()));
  if (it == hooked.end()) {
    PyErr_SetString(PyExc_SystemError, "unknown function");
    return nullptr;
  }
  PyObject* result = it->second.dispatch(self, args, kwargs);
  if (result == nullptr && PyErr_ExceptionMatches(PyExc_TypeError)) HideInPendingError(it->second, args, kwargs);
  return result;
}

PyCFunctionObject* FunctionObject(py::handle function) {
  PyObject* f = function.ptr();
  if (f != nullptr && PyInstanceMethod_Check(f)) f = PyInstanceMethod_GET_FUNCTION(f);
  if (f == nullptr || !PyCFunction_Check(f)) throw std::logic_error("HideSecretArguments: not a bound function");
  return reinterpret_cast<PyCFunctionObject*>(f);
}

}  // namespace

void HideSecretArguments(py::handle function, std::vector<std::string> names) {
  PyCFunctionObject* fn = FunctionObject(function);
  void* record = PyCapsule_GetPointer(fn->m_self, py::detail::get_function_record_capsule_name());
  if (record == nullptr) throw py::error_already_set();
  const auto* rec = static_cast<const py::detail::function_record*>(record);
  const auto dispatch = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Dispatch));
  HookedFunction& hooked = HookedFunctions()[record];
  if (fn->m_ml->ml_meth != dispatch)
    hooked.dispatch = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(fn->m_ml->ml_meth));
  hooked.names = std::move(names);
  hooked.constructor = rec->is_constructor;
  hooked.head = std::string(rec->name != nullptr ? rec->name : "") + "(): incompatible ";
  fn->m_ml->ml_meth = dispatch;
}

void HideSecretSetterArgument(py::handle cls, const char* name) {
  HideSecretArguments(py::getattr(py::getattr(cls, name), "fset"), {name});
}

}  // namespace tolvane
