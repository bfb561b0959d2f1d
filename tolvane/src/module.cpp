// The module entry: multi-phase initialisation, the Python log and warning sinks, the fixed
// registration order and the three settings functions.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/client/common/interruptible.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/runtime/settings.hpp"
#include "tessra/runtime/thread_pool.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/errors.hpp"

namespace py = pybind11;

namespace tolvane {
namespace {

const docstring kSetNumThreadsDoc{
    .summary = "Set the maximum number of logical cores that Tolvane uses.",
    .description =
        "This function sets an upper limit on the number of logical cores that Tolvane uses. The limit applies to "
        "the parallel formulation, to graph embedding with :class:`~tolvane.EmbeddingMethod.Minor`, and to the size "
        "of the internal thread pool.\nThe value is a limit and not a request. If you give ``0`` or a value that is "
        "larger than the number of concurrent threads that the hardware supports, Tolvane uses that hardware "
        "number.\nIn parallel solving with :func:`~tolvane.parallel_solve`, the number of concurrent requests is set "
        "independently, with a default that is at least the number of jobs. Those requests wait for a solver, so "
        "this limit does not apply to them.",
    .args = {"Maximum number of logical cores to use. ``0`` restores the default."},
};

const docstring kSetSeedDoc{
    .summary = "Set the seed for random number generation.",
    .description = "This function sets the seed for random number generation in Tolvane. This affects randomized "
                   "encoding methods.\nNote that this function does not affect the randomness of external solvers "
                   "used through Tolvane clients.",
    .args = {"Seed value to set."},
};

const docstring kSetPrintOptionsDoc{
    .summary = "Set print options for Tolvane objects (Poly, PolyArray, ConstraintList).",
    .description = "This function sets the global print options for Tolvane objects. Options take effect "
                   "immediately and persist for the lifetime of the process.\nOnly the specified arguments are "
                   "updated; unspecified arguments retain their current values.",
    .args =
        {
            "If ``True``, all items are printed regardless of threshold values.",
            "Number of significant digits for floating-point display. Applies to Poly coefficients, PolyArray "
            "elements, and Constraint right-hand sides and weights.",
            "Number of terms above which Poly str/repr output is truncated.",
            "Number of terms above which Poly LaTeX output is truncated.",
            "Number of elements above which PolyArray str/repr output is truncated. Values above INT_MAX are "
            "treated as INT_MAX.",
            "Number of elements above which PolyArray LaTeX output is truncated. Values above INT_MAX are treated "
            "as INT_MAX.",
            "Number of constraints above which ConstraintList str/repr output is truncated.",
            "Number of constraints above which ConstraintList LaTeX output is truncated.",
        },
};

// One owned reference to the logger "tolvane". Released by the module's free slot while the
// interpreter is alive, never by a static destructor.
PyObject* LoggerRef = nullptr;

bool PyLogSink(tessra::LogLevel level, const std::string& message) {
  if (!Py_IsInitialized() || LoggerRef == nullptr) return tessra::PrintLogToConsole(level, message);
  if (PyGILState_Check() == 0) return false;
  const char* method = "debug";
  switch (level) {
    case tessra::LogLevel::Info: method = "info"; break;
    case tessra::LogLevel::Warning: method = "warning"; break;
    case tessra::LogLevel::Error: method = "error"; break;
    case tessra::LogLevel::Critical: method = "critical"; break;
    default: break;
  }
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "strict");
  if (text == nullptr) throw py::error_already_set();
  PyObject* result = PyObject_CallMethod(LoggerRef, method, "O", text);
  Py_DECREF(text);
  if (result == nullptr) throw py::error_already_set();
  Py_DECREF(result);
  return true;
}

bool PyWarningSink(tessra::WarnCategory category, const std::string& message) {
  if (!Py_IsInitialized()) return tessra::PrintWarningToConsole(category, message);
  if (PyGILState_Check() == 0) return false;
  PyObject* cls = PyExc_Warning;
  switch (category) {
    case tessra::WarnCategory::PendingDeprecation: cls = PyExc_PendingDeprecationWarning; break;
    case tessra::WarnCategory::Future: cls = PyExc_FutureWarning; break;
    case tessra::WarnCategory::Deprecation: cls = PyExc_DeprecationWarning; break;
    default: break;
  }
  if (PyErr_WarnEx(cls, message.c_str(), 1) == -1) {
    // A key pressed before the program's handler was in place surfaces in the Python code that
    // shows the warning: it is the user's stop, not the warning's failure.
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw py::error_already_set();
    // The filter turned the warning into an exception; the operation fails with our own text
    // and the warning exception does not reach the caller.
    PyErr_Clear();
    throw std::runtime_error("Unknown internal error occurred");
  }
  return true;
}

// A SIGINT that came while the interpreter's handler was in place waits in the interpreter,
// where no blocking call would see it; the interruptible calls take it over. Only the main
// thread holding the interpreter lock may look (the interpreter handles signals there alone).
bool TakePendingInterrupt() noexcept {
  if (!Py_IsInitialized() || PyGILState_Check() == 0 || PyGILState_GetThisThreadState() == nullptr) return false;
  return PyOS_InterruptOccurred() != 0;
}

// Blocks on a contended channel mutex without holding the interpreter lock, so a sink that
// waits for the lock inside its call can finish and release the mutex.
void GilAwareLock(std::mutex& m) {
  if (Py_IsInitialized() && PyGILState_Check() != 0) {
    PyThreadState* state = PyEval_SaveThread();
    m.lock();
    PyEval_RestoreThread(state);
  } else {
    m.lock();
  }
}

void SetUpLogging() {
  py::module_ logging = py::module_::import("logging");
  py::object logger = logging.attr("getLogger")("tolvane");
  PyObject* old = LoggerRef;
  LoggerRef = logger.inc_ref().ptr();
  Py_XDECREF(old);
  logger.attr("setLevel")(logging.attr("INFO"));
  py::object handler = logging.attr("StreamHandler")();
  py::object formatter = logging.attr("Formatter")("%(asctime)s [%(name)s:%(levelname)s] %(message)s",
                                                   py::arg("datefmt") = "%Y-%m-%d %H:%M:%S");
  handler.attr("setFormatter")(formatter);
  logger.attr("addHandler")(handler);
}

void DefineSettingsFunctions(py::module_& m) {
  m.def(
      "set_num_threads", [](std::uint32_t n) { tessra::SetNumThreads(n); }, py::arg("num_threads"),
      Doc{kSetNumThreadsDoc}, Sig{"({int}) -> None"});
  m.def(
      "set_seed", [](std::uint32_t s) { tessra::SetSeed(s); }, py::arg("seed"), Doc{kSetSeedDoc},
      Sig{"({int}) -> None"});
  using OptU32 = std::optional<std::uint32_t>;
  m.def(
      "set_printoptions",
      [](std::optional<StrictBool> full_print, OptU32 precision, OptU32 poly_threshold, OptU32 poly_latex_threshold,
         OptU32 array_threshold, OptU32 array_latex_threshold, OptU32 constraintlist_threshold,
         OptU32 constraintlist_latex_threshold) {
        // Every argument was converted before this runs, so a bad one changes nothing.
        auto& o = tessra::GlobalPrintOptions;
        if (full_print) o.full_print = full_print->value;
        if (precision) o.precision = *precision;
        if (poly_threshold) o.poly_threshold = *poly_threshold;
        if (poly_latex_threshold) o.poly_latex_threshold = *poly_latex_threshold;
        if (array_threshold) o.array_threshold = *array_threshold;
        if (array_latex_threshold) o.array_latex_threshold = *array_latex_threshold;
        if (constraintlist_threshold) o.constraintlist_threshold = *constraintlist_threshold;
        if (constraintlist_latex_threshold) o.constraintlist_latex_threshold = *constraintlist_latex_threshold;
      },
      py::kw_only(), py::arg("full_print") = py::none(), py::arg("precision") = py::none(),
      py::arg("poly_threshold") = py::none(), py::arg("poly_latex_threshold") = py::none(),
      py::arg("array_threshold") = py::none(), py::arg("array_latex_threshold") = py::none(),
      py::arg("constraintlist_threshold") = py::none(), py::arg("constraintlist_latex_threshold") = py::none(),
      Doc{kSetPrintOptionsDoc}, Sig{"({bool}, {int}, {int}, {int}, {int}, {int}, {int}, {int}) -> None"});
}

// A class of the module that registers no constructor of its own refuses construction with
// "<module>.<qualified name>: no constructor defined!" (pybind11's inherited text differs).
void RefuseMissingConstructors(py::handle scope, std::unordered_set<PyObject*>& seen) {
  auto* base = reinterpret_cast<PyObject*>(py::detail::get_internals().instance_base);
  const py::dict items = py::reinterpret_borrow<py::dict>(
      PyModule_Check(scope.ptr()) ? PyModule_GetDict(scope.ptr()) : reinterpret_cast<PyTypeObject*>(scope.ptr())->tp_dict);
  for (auto item : items) {
    py::handle cls = item.second;
    if (!PyType_Check(cls.ptr()) || !seen.insert(cls.ptr()).second) continue;
    if (PyObject_IsSubclass(cls.ptr(), base) != 1 || py::str(cls.attr("__module__")).cast<std::string>() != "tolvane")
      continue;
    // A registered constructor is a bound function; the inherited one stays a slot wrapper.
    if (Py_TYPE(py::getattr(cls, "__init__").ptr()) == &PyWrapperDescr_Type) {
      const std::string text = py::str(cls.attr("__module__")).cast<std::string>() + "." +
                               py::str(cls.attr("__qualname__")).cast<std::string>() + ": no constructor defined!";
      cls.attr("__init__") = py::cpp_function(
          [text](py::handle, py::args, py::kwargs) { throw py::type_error(text); }, py::name("__init__"),
          py::is_method(cls));
    }
    RefuseMissingConstructors(cls, seen);
  }
}

void ModuleBody(py::module_& m) {
  m.attr("__version__") = "1.7.3";
  if (PyGILState_Check() == 0) throw std::runtime_error("GIL is not acquired");
  SetUpLogging();
  tessra::WarningOutput = [](tessra::WarnCategory c, std::string msg) { return PyWarningSink(c, msg); };
  tessra::LoggingOutput = [](tessra::LogLevel l, std::string msg) { return PyLogSink(l, msg); };
  tessra::detail::ContendedLockHook = GilAwareLock;
  tessra::detail::PendingInterruptHook.store(&TakePendingInterrupt);
  RegisterExceptionTranslators();

  BindVariable(m);
  BindPoly(m);
  BindPolyArray(m);
  BindMatrix(m);
  BindVariableGenerator(m);
  BindConstraint(m);
  bind_functions(m);
  BindModel(m);
  BindGraph(m);
  BindObjectiveFormat(m);
  BindBaseClient(m);
  BindVarlentaClient(m);
  BindTolvaneAEClient(m);
  BindFujitsuDAClients(m);
  BindDWaveSamplerClient(m);
  BindLeapHybridSamplerClient(m);
  BindLeapHybridCQMSamplerClient(m);
  BindGurobiClient(m);
  BindToshibaSQBM2Client(m);
  BindHitachiClient(m);
  BindResult(m);
  BindFileFormats(m);

  DefineSettingsFunctions(m);
  std::unordered_set<PyObject*> seen;
  RefuseMissingConstructors(m, seen);
  RenderModuleDocstrings(m);
}

int InitModule(PyObject* module) {
  try {
    py::module_ m = py::reinterpret_borrow<py::module_>(module);
    ModuleBody(m);
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr) PyException_SetTraceback(value, tb);
    PyErr_SetString(PyExc_ImportError, "Encountered an error while initializing the extension.");
    PyObject *itype, *ivalue, *itb;
    PyErr_Fetch(&itype, &ivalue, &itb);
    PyErr_NormalizeException(&itype, &ivalue, &itb);
    PyException_SetCause(ivalue, value);  // steals value
    PyException_SetContext(ivalue, Py_NewRef(value));
    Py_XDECREF(type);
    Py_XDECREF(tb);
    PyErr_Restore(itype, ivalue, itb);
    return -1;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return -1;
  }
}

void FreeModule(void*) {
  // Runs while the interpreter is still alive; later log messages fall back to the console.
  PyObject* logger = LoggerRef;
  LoggerRef = nullptr;
  Py_XDECREF(logger);
}

PyModuleDef_Slot ModuleSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(&InitModule)}, {0, nullptr}};

PyModuleDef ModuleDef = {
    PyModuleDef_HEAD_INIT,
    "tolvane",
    nullptr,
    sizeof(void*),
    nullptr,
    ModuleSlots,
    nullptr,
    nullptr,
    FreeModule,
};

}  // namespace
}  // namespace tolvane

extern "C" PYBIND11_EXPORT PyObject* PyInit_tolvane() { return PyModuleDef_Init(&tolvane::ModuleDef); }
