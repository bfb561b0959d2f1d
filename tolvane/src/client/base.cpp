// The shared client binding: ObjectiveFormat, BaseClient and the type variables, and the
// casters, property codecs, text forms and solve overloads that every client binding uses.
#include <Python.h>
#include <datetime.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/client/common/client_base.hpp"
#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/objective_format.hpp"
#include "tessra/client/common/text_form.hpp"
#include "tessra/runtime/log.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/client/casters.hpp"
#include "tolvane/client/docs.hpp"
#include "tolvane/client/solve.hpp"
#include "tolvane/client/property.hpp"
#include "tolvane/client/text.hpp"
#include "tolvane/enum.hpp"
#include "tolvane/result.hpp"

namespace py = pybind11;

namespace tolvane {

// Returns a pointer that stays valid until the process ends. Adding to the end of a deque does not
// move its existing strings, so earlier pointers hold; in a vector, growth would move short
// strings along with their inline characters.
const char* KeepText(std::string text) {
  // Never freed: the texts are read until the process ends.
  static auto* texts = new std::deque<std::string>();
  static std::mutex m;
  // The lock covers adding the text and taking its pointer; reading a returned text needs no lock,
  // since stored strings are not changed.
  const std::lock_guard<std::mutex> lock(m);
  texts->push_back(std::move(text));
  return texts->back().c_str();
}

// ---- casters -----------------------------------------------------------------------------------

bool OptionalStringFromPython(py::handle src, std::optional<std::string>& out) {
  if (src.is_none()) {
    out.reset();
    return true;
  }
  // bytes are refused along with other types, and out keeps its former value on failure.
  if (!PyUnicode_Check(src.ptr())) return false;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(src.ptr(), &n);
  if (s == nullptr) {  // a lone surrogate has no UTF-8 form
    PyErr_Clear();
    return false;
  }
  // The UTF-8 buffer belongs to the Python string, so it is copied. Passing the length keeps text
  // after an embedded null character.
  out.emplace(s, static_cast<std::size_t>(n));
  return true;
}

bool OptionalPathFromPython(py::handle src, std::optional<std::filesystem::path>& out) {
  if (src.is_none()) {
    out.reset();
    return true;
  }
  PyObject* fs = PyOS_FSPath(src.ptr());  // str, bytes or os.PathLike
  if (fs == nullptr) {
    PyErr_Clear();
    return false;
  }
  PyObject* bytes = nullptr;
  if (PyBytes_Check(fs)) {
    // PyOS_FSPath returned a new reference, which bytes takes over here. The other branch releases
    // fs after encoding, so the single Py_DECREF at the end serves both.
    bytes = fs;
  } else {
    bytes = PyUnicode_EncodeFSDefault(fs);
    Py_DECREF(fs);
    if (bytes == nullptr) {
      PyErr_Clear();
      return false;
    }
  }
  out.emplace(std::string(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))));
  Py_DECREF(bytes);
  return true;
}

py::object PathToPython(const std::filesystem::path& path) {
  // Imported once and kept for the life of the process (never released after finalisation).
  static PyObject* path_class = [] {
    py::object cls = py::module_::import("pathlib").attr("Path");
    return cls.release().ptr();
  }();
  const std::string& native = path.native();
  // Decodes with the file system encoding, the reverse of the encoding step in
  // OptionalPathFromPython, so a path survives the trip through both functions.
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(native.data(), static_cast<Py_ssize_t>(native.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(path_class)(py::reinterpret_steal<py::object>(text));
}

py::object PathToPython(const std::optional<std::filesystem::path>& path) {
  return path ? PathToPython(*path) : py::none();
}

py::object MillisecondsToPython(const std::optional<double>& ms) {
  return ms ? MillisecondsToTimedelta(*ms) : py::none();
}

// Gives the solver one polynomial pointer for both kinds of objective. A polynomial is borrowed
// and must outlive this object; a matrix is converted into owned_, and poly_ then points inside
// this object, so it holds only while the object stays in place. When poly is null, matrix must be
// set.
ObjectivePoly::ObjectivePoly(const PolyOrMatrix& objective) {
  if (objective.poly != nullptr) {
    poly_ = objective.poly;
    return;
  }
  if (objective.matrix->first != 0)
    tessra::Warn("the first variable id in the matrix is not 0, which may cause an inefficiency in the solver.");
  owned_.emplace(objective.matrix->ToPoly());
  poly_ = &*owned_;
}

// Returns the caller's own list without copying, or puts the single constraint into storage as a
// list of one. The result may refer to storage, so storage must live as long as the result is
// used.
const tessra::ConstraintList& ConstraintsOf(const ConstraintArg& arg, tessra::ConstraintList& storage) {
  if (arg.list != nullptr) return *arg.list;
  storage.assign(1, arg.constraint);
  return storage;
}

// A null pointer means no constraints. The static empty list lets the function still return a
// reference that stays valid.
const tessra::ConstraintList& SolveRequest::Constraints() const {
  static const tessra::ConstraintList kNone;
  return constraints != nullptr ? *constraints : kNone;
}

// Sums the fields as whole microseconds and divides once at the end, which avoids adding up
// rounded fractions. The check comes first because the PyDateTime_DELTA macros do not test the
// type of their argument.
std::optional<double> TimedeltaSeconds(py::handle o) {
  // The shared intake tells a timedelta; its fields are then read here.
  if (!TimedeltaToMilliseconds(o)) return std::nullopt;
  // At most 999,999,999 days: some 8.64e19 microseconds, beyond 64 bits.
  __extension__ typedef __int128 Int128;
  const Int128 seconds = static_cast<Int128>(PyDateTime_DELTA_GET_DAYS(o.ptr())) * 86'400 +
                         PyDateTime_DELTA_GET_SECONDS(o.ptr());
  // Python stores a negative timedelta with negative days and positive rest: -1 microsecond is -1
  // day, 86,399 seconds and 999,999 microseconds. That gives -1 second, then -1,000,000 + 999,999
  // = -1 microsecond.
  const Int128 micro = seconds * 1'000'000 + PyDateTime_DELTA_GET_MICROSECONDS(o.ptr());
  return static_cast<double>(micro) / 1e6;
}

bool FloatFromPython(py::handle src, double& out) {
  if (PyFloat_CheckExact(src.ptr())) {
    out = PyFloat_AS_DOUBLE(src.ptr());
    return true;
  }
  // Accepts objects with __float__ or __index__, so True gives 1.0. A str has neither and fails,
  // and an int too large for a double fails as well.
  const double v = PyFloat_AsDouble(src.ptr());
  // -1.0 may be a real value, so a pending error is needed to tell failure. The error is cleared
  // because the caller sees just false.
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  out = v;
  return true;
}

namespace {
// A bound-class argument: the object itself (None is no object of the class).
template <class T>
const T* LoadBound(py::handle src, bool convert) {
  // With conversion on, pybind11 would load None as a null pointer and the cast to a reference
  // below would throw, so None is refused first.
  if (src.is_none()) return nullptr;
  py::detail::make_caster<T> caster;
  if (!caster.load(src, convert)) return nullptr;
  // The pointer refers to the C++ object behind the Python one and not to the local caster, so it
  // outlives this function but not that Python object.
  return &py::detail::cast_op<const T&>(caster);
}
}  // namespace

}  // namespace tolvane

namespace pybind11::detail {

bool type_caster<tolvane::TextArg>::load(handle src, bool) {
  std::optional<std::string> text;
  // None is tested first because OptionalStringFromPython accepts it and leaves text empty, which
  // would make the dereference below invalid.
  if (src.is_none() || !tolvane::OptionalStringFromPython(src, text)) return false;
  value.value = std::move(*text);
  return true;
}

// A plain number is taken as milliseconds already, so 250 is stored as 250.0. A timedelta goes
// through TimedeltaToMilliseconds, and None clears the value.
bool type_caster<tolvane::OptionalMillisecondsArg>::load(handle src, bool) {
  if (src.is_none()) {
    value.value.reset();
    return true;
  }
  if (auto ms = tolvane::TimedeltaToMilliseconds(src)) {
    value.value = *ms;
    return true;
  }
  if (PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr())) return false;
  const double v = PyFloat_AsDouble(src.ptr());
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  value.value = v;
  return true;
}

// Unlike in the milliseconds caster, a plain number means seconds here, so 2 is stored as 2.0. A
// timedelta is tried before the general number reading, which would refuse it for lack of a float
// conversion.
bool type_caster<tolvane::OptionalSecondsArg>::load(handle src, bool) {
  if (PyFloat_CheckExact(src.ptr())) {
    value.seconds = PyFloat_AS_DOUBLE(src.ptr());
    return true;
  }
  if (src.is_none()) {
    value.seconds.reset();
    return true;
  }
  if (const auto seconds = tolvane::TimedeltaSeconds(src)) {
    value.seconds = *seconds;
    return true;
  }
  double v = 0.0;
  if (!tolvane::FloatFromPython(src, v)) return false;
  value.seconds = v;
  return true;
}

// On success one of poly and matrix is set, which is what ObjectivePoly relies on. Because of the
// two passes, an object that is already a Matrix is matched as one before any conversion to Poly
// is tried.
bool type_caster<tolvane::PolyOrMatrix>::load(handle src, bool convert) {
  // Every alternative without implicit conversions first, then (when allowed) with them.
  for (const bool pass : {false, true}) {
    if (pass && !convert) break;
    value = {};
    // The Poly caster holds the object's own shared holder, so the pointer stays valid while
    // the call's arguments keep the object.
    make_caster<tessra::Poly> poly;
    if (!src.is_none() && poly.load(src, pass)) {
      value.poly = &cast_op<const tessra::Poly&>(poly);
      return true;
    }
    if ((value.matrix = tolvane::LoadBound<tolvane::Matrix>(src, pass)) != nullptr) return true;
  }
  return false;
}

}  // namespace pybind11::detail

namespace tolvane {

// ---- text forms --------------------------------------------------------------------------------

void ReprPrettyHelper(py::handle printer, bool cycle, std::string_view pretty, int indent, std::string_view name) {
  const PrettyPrinter pp(printer);
  if (cycle) {
    pp.Text(name.empty() ? std::string("...") : std::string(name) + "(...)");
    return;
  }
  const std::string open = name.empty() ? std::string("{") : std::string(name) + "({";
  const char* close = name.empty() ? "}" : "})";
  // A negative indent is raised to 0 before the cast, since -1 as a size_t would be a huge number.
  const auto lines = tessra::PrettyBodyLines(pretty, static_cast<std::size_t>(indent < 0 ? 0 : indent));
  py::object group = printer.attr("group")(indent, open, close);
  // The group is a Python context manager, so its enter and exit are called by hand around the
  // body; the three None values tell __exit__ that no exception occurred.
  group.attr("__enter__")();
  pp.BreakEmpty();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Breaks go between lines, so three lines get two of them, while BreakEmpty stands before the
    // first line and after the last.
    if (k) pp.Break();
    pp.Text(std::string(lines[k]));
  }
  pp.BreakEmpty();
  group.attr("__exit__")(py::none(), py::none(), py::none());
}

// ---- solve overloads ---------------------------------------------------------------------------

namespace detail {
// Builds the signature template for one solve overload. With an objective, no constraint, dry_run
// set, no jobs and poly_only false it gives "({%}, {% | %}, {typing.Literal[True]}) -> None".
const char* SolveSignature(bool objective, bool constraint, bool dry_run, bool jobs, const SolveOptions& options) {
  std::string s = "({%}";
  if (objective) s += options.poly_only ? ", {%}" : ", {% | %}";
  if (constraint) s += ", {% | %}";
  s += dry_run ? ", {typing.Literal[True]}" : ", {typing.Literal[False]}";
  if (jobs) s += ", {bool}, {bool}";
  s += ") -> ";
  s += dry_run ? "None" : options.result;
  // The local string ends with this function, so KeepText stores it to keep the returned pointer
  // valid.
  return KeepText(std::move(s));
}
}  // namespace detail

// ---- registration ------------------------------------------------------------------------------

void BindObjectiveFormat(py::module_& m) {
  BindEnum<tessra::ObjectiveFormat>(
      m, EnumDocs{"Format of the objective function that a client sends to a solver.",
                  {
                      "Send the smaller of the two formats. This is the default.",
                      "Send a dense matrix. The client warns you and sends a sparse format when it cannot send a "
                      "dense one.",
                      "Send a list of the terms.",
                  },
                  {}});
}

void BindBaseClient(py::module_& m) {
  py::class_<tessra::TolvaneClientBase> cls(m, "BaseClient", "Base class of all clients in the Tolvane SDK");
  py::module_ typing = py::module_::import("typing");
  // The type variables are bound to the class object, so they are made after the class is
  // registered.
  m.attr("_BaseClient") = typing.attr("TypeVar")("_BaseClient", py::arg("bound") = cls);
  m.attr("_BaseClient_co") = typing.attr("TypeVar")("_BaseClient_co", py::arg("covariant") = true, py::arg("bound") = cls);
  m.attr("_T") = typing.attr("TypeVar")("_T");
  // A hook of the tests, not a setting: lowers the reply bounds of the web clients so that a
  // test can go past them with megabytes; each bound left out (or larger) is the built-in one.
  m.def(
      "_set_reply_limits",
      [](std::optional<std::uint64_t> body, std::optional<std::size_t> headers, std::optional<std::size_t> fields,
         std::optional<std::size_t> status_line) {
        // Each call starts from fresh default limits and not from the last ones set, so calling
        // the hook without arguments restores the built-in bounds.
        tessra::detail::ReplyLimits limits;
        if (body) limits.body_bytes = *body;
        if (headers) limits.header_bytes = *headers;
        if (fields) limits.header_fields = *fields;
        if (status_line) limits.status_line_bytes = *status_line;
        tessra::detail::SetReplyLimitsForTests(limits);
      },
      py::kw_only(), py::arg("body") = py::none(), py::arg("headers") = py::none(), py::arg("fields") = py::none(),
      py::arg("status_line") = py::none());
}

}  // namespace tolvane
