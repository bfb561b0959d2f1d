// The functions solve and parallel_solve: their argument conversions, defaults, signatures and
// documentation, and the client written in Python (kind 9), driven through its protocol.
#include "tolvane/solve.hpp"

#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/constraint_list.hpp"
#include "tessra/model/model.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/solve/custom_client.hpp"
#include "tessra/solve/parallel.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/enum.hpp"
#include "tolvane/model.hpp"
#include "tolvane/result.hpp"

namespace py = pybind11;

namespace tolvane {
namespace {

/// A reply of a client written in Python that breaks the protocol's form: a failed solve (its
/// run loop skips it or, for a single solve, lets it through), raised as TypeError.
class ReplyTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The qualified class name of an object: its __class__, then that class's __qualname__.
std::string PythonQualName(py::handle o) { return py::str(o.attr("__class__").attr("__qualname__")); }

/// The sequence rule: a list or tuple as it is, another sequence through a tuple of it; str and
/// bytes only when `allow_text`. Empty when the object is no sequence.
std::optional<py::object> AsSequence(py::handle o, bool allow_text) {
  // The result is a list or tuple in every successful case, which is what PySequence_Fast_GET_SIZE
  // and PySequence_Fast_GET_ITEM need in the callers. A list comes back as the same object, not a
  // copy, so later changes to it stay visible to whoever walks it.
  if (PyList_Check(o.ptr()) || PyTuple_Check(o.ptr())) return py::reinterpret_borrow<py::object>(o);
  if (!allow_text && (PyUnicode_Check(o.ptr()) || PyBytes_Check(o.ptr()))) return std::nullopt;
  if (!PySequence_Check(o.ptr())) return std::nullopt;
  // PySequence_Tuple iterates the object and may run Python code that raises. The pending
  // exception is cleared because the answer here is only "no sequence", and the caller then tries
  // another reading or raises its own message.
  PyObject* t = PySequence_Tuple(o.ptr());
  if (t == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return py::reinterpret_steal<py::object>(t);
}

// A contiguous one-dimensional float64 buffer (a NumPy row) is read in one copy; the values
// are those the item-by-item rule gives.
bool ReadFloat64Buffer(py::handle o, std::vector<double>& out) {
  // Lists and tuples are left to the item loop in LoadFloatList. When this function returns false,
  // it has left the output vector untouched and no Python exception pending, so the caller can go
  // straight on to the slower path.
  if (!PyObject_CheckBuffer(o.ptr()) || PyList_Check(o.ptr()) || PyTuple_Check(o.ptr())) return false;
  Py_buffer view;
  // PyBUF_C_CONTIGUOUS makes the exporter refuse a strided view, such as every second element of
  // an array. That refusal arrives as an exception, which is cleared so the values can be read
  // item by item instead.
  if (PyObject_GetBuffer(o.ptr(), &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) != 0) {
    PyErr_Clear();
    return false;
  }
  // Only native doubles in one dimension may be copied byte for byte. A float32 row has itemsize 4
  // and a matrix has ndim 2, so both fail this test. The format is checked as well as the size,
  // because an int64 item is also 8 bytes wide.
  const bool ok = view.ndim == 1 && view.itemsize == sizeof(double) && view.format != nullptr &&
                  (std::strcmp(view.format, "d") == 0 || std::strcmp(view.format, "<d") == 0 ||
                   std::strcmp(view.format, "=d") == 0);
  if (ok) {
    // The buffer's len counts bytes, so a row of three doubles has len 24 and gives 24 / 8 = 3
    // values. The copy is skipped for an empty row, whose pointers may be null.
    out.resize(static_cast<std::size_t>(view.len) / sizeof(double));
    if (!out.empty()) std::memcpy(out.data(), view.buf, static_cast<std::size_t>(view.len));
  }
  // Every successful PyObject_GetBuffer needs this release, also when the format was refused;
  // until then the exporter may stay locked against resizing.
  PyBuffer_Release(&view);
  return ok;
}

/// The float-list rule: a sequence (no str or bytes) of objects the float protocol reads.
bool LoadFloatList(py::handle o, std::vector<double>& out) {
  if (ReadFloat64Buffer(o, out)) return true;
  const auto seq = AsSequence(o, false);
  if (!seq) return false;
  out.clear();
  out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(seq->ptr())));
  // A float protocol call may run code that changes a list: its length and items are read
  // afresh at every step, and the item is held while it converts.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq->ptr()); ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq->ptr(), i);
    // An exact float is read straight from the object. No Python code can run on this path, so the
    // borrowed item needs no extra reference, unlike the general case below.
    if (Py_IS_TYPE(item, &PyFloat_Type)) {
      out.push_back(PyFloat_AS_DOUBLE(item));
      continue;
    }
    const auto held = py::reinterpret_borrow<py::object>(item);
    const double v = PyFloat_AsDouble(held.ptr());
    // PyFloat_AsDouble reports failure by returning -1.0 with an exception set, so the value alone
    // proves nothing: a genuine -1.0 has no pending exception and is kept. On failure the output
    // may already hold the earlier items, as with [1.0, "x"], so callers must drop it.
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    out.push_back(v);
  }
  return true;
}

/// The duration rule: a timedelta, or a float of seconds; milliseconds. Never an int.
std::optional<double> LoadDuration(py::handle o) {
  if (auto ms = TimedeltaToMilliseconds(o)) return ms;
  if (PyFloat_Check(o.ptr())) return PyFloat_AS_DOUBLE(o.ptr()) * 1000.0;
  return std::nullopt;
}

}  // namespace
}  // namespace tolvane

// ---- the client written in Python --------------------------------------------------------------

namespace tessra {

// Adapts a Python object to the solver's client interface. Prepare hands the model on, Step or
// DryStep calls the object's solve method, and Decode reads the record that Step filled. The
// specialization has to be declared before RegisterClientKind names it in BindSolveFunctions.
template <>
struct ClientTraits<CustomClientWrapper> {
  static constexpr ClientKind kKind = ClientKind::Custom;
  using Input = const Model*;

  // The input is the intermediate model itself, passed by address with no copy, so that model must
  // outlive every later call that receives the pointer. The embedding parameters have no effect
  // for this kind.
  static Input Prepare(const Model& intermediate, const CustomClientWrapper&, const GraphEmbeddingParameters&) {
    return &intermediate;
  }
  static bool IsTrivial(Input, const Model& intermediate) { return IsTrivialModel(intermediate); }

  // A new Poly and a new ConstraintList are built for each call and moved into Python objects, so
  // the client may keep them after the model is gone. The model must have an objective, because it
  // is dereferenced here. An exception raised by the client's solve passes through to the caller.
  static py::object CallSolve(const CustomClientWrapper& client, Input model, bool dry_run) {
    py::handle object(static_cast<PyObject*>(client.object));
    return object.attr("solve")(py::cast(Poly(*model->objective)), py::cast(ConstraintList(model->constraints)),
                                py::bool_(dry_run));
  }

  // Runs one real solve and checks the reply piece by piece: the solutions first, then the two
  // durations, and only at the end does the record take the reply itself. Any part with the wrong
  // form throws ReplyTypeError, and the half-filled step is discarded.
  static ClientStep<CustomClientResultWrapper> Step(const CustomClientWrapper& client, Input model) {
    using tolvane::PythonQualName;
    py::object reply = CallSolve(client, model, false);
    ClientStep<CustomClientResultWrapper> step;
    const std::string solutions_message =
        Format("the return type of {}._solutions() must be list[tuple[list[float], datetime.timedelta]]",
               PythonQualName(reply));
    py::object solutions = reply.attr("_solutions");
    const auto seq = tolvane::AsSequence(solutions, false);
    if (!seq) throw tolvane::ReplyTypeError(solutions_message);
    for (py::handle element : *seq) {
      // Text is let through here but still fails below: "ab" becomes the pair ("a", "b"), and "a"
      // is then refused as a float list. The length test must come before the items are fetched,
      // since PySequence_Fast_GET_ITEM does no bounds check.
      const auto pair = tolvane::AsSequence(element, true);
      if (!pair || py::len(*pair) != 2) throw tolvane::ReplyTypeError(solutions_message);
      // Both items are held before the values convert (which may run code that changes a list).
      const auto values_item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(pair->ptr(), 0));
      const auto time_item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(pair->ptr(), 1));
      std::vector<double> values;
      if (!tolvane::LoadFloatList(values_item, values)) throw tolvane::ReplyTypeError(solutions_message);
      const auto time = tolvane::LoadDuration(time_item);
      if (!time) throw tolvane::ReplyTypeError(solutions_message);
      // Both values are converted before either list grows, so values_lists and solution_times
      // keep the same length and entry i of one belongs to entry i of the other. Times are stored
      // in milliseconds.
      step.record.values_lists.push_back(std::move(values));
      step.record.solution_times.push_back(*time);
    }
    // Reads a named attribute of the reply as a duration in milliseconds. It captures the reply by
    // reference, so it may be used only before the reply is released into the record below.
    const auto duration = [&](const char* name) {
      const std::string message =
          Format("the return type of {}.{}() must be datetime.timedelta", PythonQualName(reply), name);
      const auto ms = tolvane::LoadDuration(reply.attr(name));
      if (!ms) throw tolvane::ReplyTypeError(message);
      return *ms;
    };
    step.response_time = duration("_response_time");
    step.execution_time = duration("_execution_time");
    // The record owns the reply; its last holder releases it with the interpreter lock held.
    step.record.object = std::shared_ptr<void>(reply.release().ptr(), [](void* p) {
      if (!Py_IsInitialized()) return;
      const PyGILState_STATE state = PyGILState_Ensure();
      Py_DECREF(static_cast<PyObject*>(p));
      PyGILState_Release(state);
    });
    return step;
  }

  // The reply of a dry run is dropped without any check of its form, but an exception raised by
  // the client still propagates.
  static void DryStep(const CustomClientWrapper& client, Input model) { CallSolve(client, model, true); }

  static DecodedSolve Decode(CustomClientResultWrapper& record, std::size_t width, Input) {
    return DecodeCustomClientResult(record, width);
  }

  static AcceptableDegrees Degrees(const CustomClientWrapper& client) {
    py::handle object(static_cast<PyObject*>(client.object));
    const std::string message =
        Format("the return type of {}.Degrees() must be tolvane.AcceptableDegrees", tolvane::PythonQualName(object));
    py::object value = object.attr("acceptable_degrees");
    py::detail::make_caster<AcceptableDegrees> caster;
    // None is refused separately because a pybind11 class caster accepts it as a null pointer when
    // converting, which could not become a reference below. This throws py::type_error rather than
    // ReplyTypeError, so IsPybindError recognizes it.
    if (value.is_none() || !caster.load(value, true)) throw py::type_error(message);
    // The function returns by value, so the degrees are copied out while the Python object they
    // may live in is still held by the local above.
    return py::detail::cast_op<AcceptableDegrees&>(caster);
  }
};

}  // namespace tessra

// ---- argument types and their casters -----------------------------------------------------------

namespace tolvane {
namespace {

/// The client argument: one of the nine client classes, else a client written in Python. It owns
/// a reference to the Python object for the whole call: an element of a sequence argument may
/// have no other holder (a sequence that makes its items on access, a client that empties the
/// list it came in).
struct ClientArg {
  tessra::ClientVariant variant;
  // The wrapper sits on the heap so that its address stays the same when a ClientArg is moved or
  // copied, for instance while a vector of them grows. The variant's raw pointer therefore stays
  // valid as long as some copy of the ClientArg lives.
  std::shared_ptr<tessra::CustomClientWrapper> custom;  // kind 9: the handle the variant points at
  py::object object;
};

/// embedding_timeout in seconds: a float, a datetime.timedelta, or (converting) any number.
struct Timeout {
  double seconds = 10.0;
};

/// One value, or a sequence of values (one per job).
template <class T>
struct OneOrMany {
  std::vector<T> values;
};

ClientArg LoadClient(py::handle src) {
  ClientArg arg;
  arg.object = py::reinterpret_borrow<py::object>(src);
  const auto& bindings = ClientKindBindings();
  // The loop stops one short of the table's end, since the last slot belongs to the Python-written
  // kind handled after it. The first binding that accepts the object wins, and its index becomes
  // the variant's kind. A slot with no load function is passed over.
  for (std::size_t kind = 0; kind + 1 < bindings.size(); ++kind) {
    const void* client = nullptr;
    if (bindings[kind].load != nullptr && bindings[kind].load(src, client)) {
      arg.variant = tessra::ClientVariant{client, static_cast<std::uint8_t>(kind)};
      return arg;
    }
  }
  // Any object that no binding accepts ends up here without a check for a solve method, so an
  // unsuitable object fails only when its attributes are read. The wrapper holds a borrowed
  // pointer, which the object member keeps alive.
  arg.custom = std::make_shared<tessra::CustomClientWrapper>(tessra::CustomClientWrapper{src.ptr()});
  arg.variant = tessra::ClientVariant{arg.custom.get(), static_cast<std::uint8_t>(tessra::ClientKind::Custom)};
  return arg;
}

// Unlike LoadDuration, this yields seconds: a timedelta of 1500 ms gives 1.5. On failure it
// returns false, leaves the seconds unchanged and keeps no exception pending, so pybind11 can go
// on to another overload.
bool LoadTimeout(py::handle src, bool convert, double& seconds) {
  if (PyFloat_Check(src.ptr())) {
    seconds = PyFloat_AS_DOUBLE(src.ptr());
    return true;
  }
  if (auto ms = TimedeltaToMilliseconds(src)) {
    seconds = *ms / 1000.0;
    return true;
  }
  // An int is a number that needs converting: 5 is refused while convert is false and gives 5.0
  // once it is true. A str such as "5" has no float protocol, so it is refused in both cases.
  if (!convert || src.is_none()) return false;
  const double v = PyFloat_AsDouble(src.ptr());
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  seconds = v;
  return true;
}

}  // namespace
}  // namespace tolvane

namespace pybind11::detail {

template <>
struct type_caster<tolvane::ClientArg> {
  PYBIND11_TYPE_CASTER(tolvane::ClientArg, const_name("object"));
  // Only a null handle is refused, because LoadClient turns every other object into a client of
  // some kind. A wrong client argument is therefore not what makes an overload fail to match.
  bool load(handle src, bool) {
    if (!src) return false;
    value = tolvane::LoadClient(src);
    return true;
  }
};

template <>
struct type_caster<tolvane::Timeout> {
  PYBIND11_TYPE_CASTER(tolvane::Timeout, const_name("float | datetime.timedelta"));
  bool load(handle src, bool convert) { return tolvane::LoadTimeout(src, convert, value.seconds); }
};

template <class T>
struct type_caster<tolvane::OneOrMany<T>> {
  PYBIND11_TYPE_CASTER(tolvane::OneOrMany<T>, const_name("collections.abc.Sequence[") + make_caster<T>::name +
                                                  const_name("] | ") + make_caster<T>::name);
  // Tries the argument as a sequence first and as a single value second. A name such as "Unary" is
  // never split into letters, because AsSequence refuses text here. An empty list is a valid
  // sequence and gives zero values, not a failure.
  bool load(handle src, bool convert) {
    value.values.clear();
    if (!src) return false;
    // A ConstraintList is read as one model, not as a sequence of one-constraint models.
    const bool single_only = std::is_same_v<T, tolvane::ModelLike> && isinstance<tessra::ConstraintList>(src);
    if (!single_only)
      if (auto seq = tolvane::AsSequence(src, false)) {
        bool ok = true;
        for (handle item : *seq) {
          make_caster<T> element;
          if (!element.load(item, convert)) {
            ok = false;
            break;
          }
          value.values.push_back(cast_op<T&&>(std::move(element)));
        }
        if (ok) return true;
        // One bad element rejects the whole sequence reading, so the elements already loaded are
        // dropped before the object is tried as a single value. Without this, they would stay in
        // front of that value as extra jobs.
        value.values.clear();
      }
    make_caster<T> single;
    if (!single.load(src, convert)) return false;
    value.values.push_back(cast_op<T&&>(std::move(single)));
    return true;
  }
};

}  // namespace pybind11::detail

namespace tolvane {
namespace {

using IntegerMethod = EnumOrName<tessra::IntegerEncodingMethod>;
using RealMethod = EnumOrName<tessra::RealEncodingMethod>;
using QuadratizationMethod = EnumOrName<tessra::QuadratizationMethod>;
using EmbeddingMethod = EnumOrName<tessra::EmbeddingMethod>;

// The texts follow the order of the parameters of solve, and ParallelArgs relies on the first two
// being the model and the client. This list must stay above the docstrings that use it, since
// objects in one source file are initialized from top to bottom.
const std::vector<std::string> kSolveArgs{
    "Optimization problem to solve.",
    "Client used to solve the problem.",
    "When ``True``, perform conversion only (no solver execution).",
    "Algorithm for converting integer variables to binary/Ising variables.",
    "Algorithm for converting real variables to binary/Ising variables.",
    "Algorithm for reducing degree of polynomial.",
    "Multiplier for substitution penalty scaling (used only with :class:`~tolvane.QuadratizationMethod.Substitute`).",
    "Embedding algorithm.",
    "Embedding timeout in seconds.",
    "Chain strength for embedding.",
    "Number of independent solves.",
    "Whether to filter out infeasible solutions.",
    "Whether to sort solutions by objective value.",
};

const docstring kSolveDoc{
    .summary = "Solve a combinatorial optimization problem.",
    .description =
        "Pass a model (or model-constructible object) and a solver client.\nThe SDK automatically performs "
        "model conversion and embedding as needed.\nUse keyword arguments to configure conversion and "
        "embedding behavior.",
    .args = kSolveArgs,
    .returns = "Optimization output.",
    .returns_detail =
        "The solutions and the metadata of the run. It is empty when the machine returned no solution, "
        "or when every solution broke a constraint and ``filter_solution`` is ``True``.",
};
const docstring kSolveDryRunDoc{.args = kSolveArgs, .returns = "Optimization output."};

std::vector<std::string> ParallelArgs() {
  std::vector<std::string> args{"Problems to solve.", "Clients used for solving."};
  // Skips the model and client texts, which have plural versions above. That leaves 2 + 11 + 1 =
  // 14 texts, one for each parameter of ParallelSolveBody, with concurrency last.
  args.insert(args.end(), kSolveArgs.begin() + 2, kSolveArgs.end());
  args.push_back("Max concurrency (``0`` lets the SDK choose).");
  return args;
}
const docstring kParallelSolveDoc{
    .summary = "Solve multiple problems in parallel.",
    .description =
        "Solve multiple ``(model, client)`` jobs concurrently. Both ``model`` and ``client`` accept either a single "
        "object or a sequence.\n- If one of them is a sequence, the single object is broadcast to all jobs.\n- If "
        "both are sequences, they must have the same length and are paired element-wise.\nMost keyword arguments "
        "also accept either a single value or a sequence and follow the same broadcasting rule.",
    .args = ParallelArgs(),
    .returns = "Results for each job. An entry can be ``None`` if all solves in that job failed.",
};

constexpr const char* kModelType =
    "tolvane.Model | tolvane.Poly | tolvane.Matrix | tolvane.Constraint | "
    "tolvane.ConstraintList";
constexpr const char* kIntegerType =
    "typing.Literal['Unary', 'Linear', 'Binary', 'Default'] | "
    "tolvane.IntegerEncodingMethod";
constexpr const char* kRealType =
    "typing.Literal['Random4', 'Random8', 'Random16', 'Random32'] | "
    "tolvane.RealEncodingMethod";
constexpr const char* kQuadratizationType =
    "typing.Literal['IshikawaKZFD', 'Substitute'] | "
    "tolvane.QuadratizationMethod";
constexpr const char* kEmbeddingType =
    "typing.Literal['Default', 'Minor', 'Clique', 'Parallel'] | "
    "tolvane.EmbeddingMethod";

// Doubled braces print as literal ones, so the slot for dry_run reads {typing.Literal[True]} in
// the dry-run signature. There are thirteen slots, one per parameter, and the arguments below fill
// the open ones from left to right. A new parameter needs a slot at its own position.
std::string SolveSignature(const char* client, const char* dry_run, const char* result) {
  return tessra::Format(
      "({{{}}}, {{{}}}, {{{}}}, {{{}}}, {{{}}}, {{{}}}, {{float}}, {{{}}}, {{float | datetime.timedelta}}, "
      "{{float}}, {{int}}, {{bool}}, {{bool}}) -> {}",
      kModelType, client, dry_run, kIntegerType, kRealType, kQuadratizationType, kEmbeddingType, result);
}

// Many("bool") gives "collections.abc.Sequence[bool] | bool", the two forms the OneOrMany caster
// reads.
std::string Many(const char* single) { return tessra::Format("collections.abc.Sequence[{}] | {}", single, single); }

std::string ParallelSignature() {
  return tessra::Format(
      "({{{}}}, {{tolvane.BaseClient | tolvane.CustomClientProtocol | collections.abc.Sequence[tolvane.BaseClient | "
      "tolvane.CustomClientProtocol]}}, {{{}}}, {{{}}}, {{{}}}, {{{}}}, {{{}}}, {{{}}}, {{collections.abc.Sequence["
      "datetime.timedelta | float] | datetime.timedelta | float}}, {{{}}}, {{{}}}, {{{}}}, {{{}}}, {{int}}) -> "
      "list[tolvane.Result | None]",
      Many(kModelType), Many("bool"), Many(kIntegerType), Many(kRealType), Many(kQuadratizationType), Many("float"),
      Many(kEmbeddingType), Many("float"), Many("int"), Many("bool"), Many("bool"));
}

// The default of an enum option: the member, or its name while the enum has no Python class.
template <class E>
py::object EnumDefault(E v) {
  if (detail::EnumClassSlot<E>() != nullptr) return py::cast(v);
  return py::str(std::string(tessra::EnumName(v)));
}

// The keyword arguments after dry_run shared by the three overloads; each call makes its own
// default objects.
auto SolveKeywords() {
  // pybind11 matches these entries to C++ parameters by position, so their order must be that of
  // the parameters after dry_run in SolveOverload and ParallelSolveBody. Swapping two entries here
  // would attach a name and default to the wrong parameter. The defaults pass through the same
  // casters as a caller's values.
  return std::make_tuple(py::arg("integer_encoding_method") = EnumDefault(tessra::IntegerEncodingMethod::Default),
                         py::arg("real_encoding_method") = EnumDefault(tessra::RealEncodingMethod::Random16),
                         py::arg("quadratization_method") = EnumDefault(tessra::QuadratizationMethod::Substitute),
                         py::arg("substitution_multiplier") = py::float_(1.0),
                         py::arg("embedding_method") = EnumDefault(tessra::EmbeddingMethod::Default),
                         py::arg("embedding_timeout") = py::float_(10.0), py::arg("chain_strength") = py::float_(1.0),
                         py::arg("num_solves") = py::int_(1), py::arg("filter_solution") = py::bool_(true),
                         py::arg("sort_solution") = py::bool_(true));
}

// Gathers the converted arguments into one options object, runs the solve and wraps its result for
// Python. Both model and client are only referenced, so the converted arguments must live until
// the solve returns, which pybind11 ensures for the length of the call.
py::object SolveBody(const ModelLike& model, const ClientArg& client, bool dry_run, IntegerMethod integer,
                     RealMethod real, QuadratizationMethod quadratization, double substitution_multiplier,
                     EmbeddingMethod embedding, Timeout timeout, double chain_strength, std::int64_t num_solves,
                     StrictBool filter, StrictBool sort) {
  tessra::SolveOptions options;
  options.dry_run = dry_run;
  options.integer_encoding_method = std::move(integer);
  options.real_encoding_method = std::move(real);
  options.quadratization_method = std::move(quadratization);
  options.substitution_multiplier = substitution_multiplier;
  options.embedding_method = std::move(embedding);
  options.embedding_timeout = timeout.seconds;
  options.chain_strength = chain_strength;
  options.num_solves = num_solves;
  options.filter_solution = filter.value;
  options.sort_solution = sort.value;
  return py::cast(tessra::Solve(model.model, client.variant, std::move(options)));
}

// The two instances differ only in the type of their third parameter, which lets pybind11 choose
// between them. The flag's value is not read from the argument: DryRun itself is passed on.
template <bool DryRun>
auto SolveOverload() {
  return [](const ModelLike& model, const ClientArg& client, LiteralBool<DryRun>, IntegerMethod integer,
            RealMethod real, QuadratizationMethod quadratization, double substitution_multiplier,
            EmbeddingMethod embedding, Timeout timeout, double chain_strength, std::int64_t num_solves,
            StrictBool filter, StrictBool sort) {
    return SolveBody(model, client, DryRun, std::move(integer), std::move(real), std::move(quadratization),
                     substitution_multiplier, std::move(embedding), timeout, chain_strength, num_solves, filter, sort);
  };
}

template <class T>
std::vector<T> Take(OneOrMany<T>&& a) {
  return std::move(a.values);
}
std::vector<char> Flags(const OneOrMany<StrictBool>& a) {
  std::vector<char> out;
  for (const auto& b : a.values) out.push_back(b.value ? 1 : 0);
  return out;
}

// Turns each argument into a list, leaving single values as lists of one; no lengths are compared
// or broadcast here, as ParallelSolve receives the lists as they are. Three models with one client
// arrive as lists of 3 and 1.
py::list ParallelSolveBody(OneOrMany<ModelLike> models, OneOrMany<ClientArg> clients, OneOrMany<StrictBool> dry_run,
                           OneOrMany<IntegerMethod> integer, OneOrMany<RealMethod> real,
                           OneOrMany<QuadratizationMethod> quadratization, OneOrMany<double> substitution_multiplier,
                           OneOrMany<EmbeddingMethod> embedding, OneOrMany<Timeout> timeout,
                           OneOrMany<double> chain_strength, OneOrMany<std::int64_t> num_solves,
                           OneOrMany<StrictBool> filter, OneOrMany<StrictBool> sort, std::int32_t concurrency) {
  // The models live in the converted argument until the call returns.
  tessra::ParallelSolveArguments args;
  for (const ModelLike& m : models.values) args.models.push_back(&m.model);
  // The variants are copied but still point at clients owned elsewhere. The clients parameter
  // holds those references and wrappers until this function returns, so it must not be emptied
  // before the solve.
  for (const ClientArg& c : clients.values) args.clients.push_back(c.variant);
  args.integer_encoding_method = Take(std::move(integer));
  args.real_encoding_method = Take(std::move(real));
  args.quadratization_method = Take(std::move(quadratization));
  args.substitution_multiplier = Take(std::move(substitution_multiplier));
  args.embedding_method = Take(std::move(embedding));
  // Cleared first so that the list holds exactly the caller's timeouts, whatever it started with.
  // The other lists filled by assignment need no such step, since assignment replaces their
  // contents.
  args.embedding_timeout.clear();
  for (const Timeout& t : timeout.values) args.embedding_timeout.push_back(t.seconds);
  args.chain_strength = Take(std::move(chain_strength));
  args.dry_run = Flags(dry_run);
  args.num_solves = Take(std::move(num_solves));
  args.filter_solution = Flags(filter);
  args.sort_solution = Flags(sort);
  args.concurrency = concurrency;

  std::vector<std::optional<tessra::ResultVariant>> slots = tessra::ParallelSolve(std::move(args));
  py::list out;
  // The output keeps the order and number of the slots, with None standing for an empty one, so
  // positions still line up with the jobs. A slot that exists but holds no alternative is an error
  // and ends the call with an exception.
  for (auto& slot : slots) {
    if (!slot) {
      out.append(py::none());
      continue;
    }
    if (slot->Valueless()) throw tessra::BadVariantAccess();
    out.append(py::cast(std::move(*slot)));
    slot->Reset();
  }
  return out;
}

// Matches pybind11's builtin_exception family, such as the py::type_error thrown by Degrees.
// ReplyTypeError derives from std::runtime_error and is not matched, which keeps a malformed reply
// distinct from an error of the binding.
bool IsPybindError(const std::exception& e) noexcept { return dynamic_cast<const py::builtin_exception*>(&e); }

py::object CustomClientResult(const tessra::CustomClientResultWrapper& record) {
  // Takes a new reference to the client's own reply object while the record keeps its own, so
  // Python gets back the very object its solve method returned.
  return py::reinterpret_borrow<py::object>(static_cast<PyObject*>(record.object.get()));
}

}  // namespace

void BindSolveFunctions(py::module_& m) {
  tessra::detail::IsBindingError = &IsPybindError;
  // Only ReplyTypeError is caught here. Any other exception leaves the rethrow and goes on to the
  // next translator pybind11 has registered.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ReplyTypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    }
  });
  tessra::RegisterClientKind<tessra::CustomClientWrapper>();
  ClientKindBindings()[static_cast<std::size_t>(tessra::ClientKind::Custom)].client_result = [](const void* record) {
    return CustomClientResult(*static_cast<const tessra::CustomClientResultWrapper*>(record));
  };

  // Signature texts live for the life of the module (the renderer reads them at the end).
  static const std::string solve_sig =
      SolveSignature("tolvane._BaseClient", "typing.Literal[False]", "tolvane.Result[tolvane._BaseClient]");
  static const std::string solve_dry_sig =
      SolveSignature("tolvane.BaseClient | tolvane.CustomClientProtocol", "typing.Literal[True]", "tolvane.Result");
  static const std::string parallel_sig = ParallelSignature();

  std::apply(
      [&](auto&&... keywords) {
        // With no dry_run given, only this overload can match, because the one below has no
        // default for it. Both share one Python name, and pybind11 tries them in the order they
        // are defined.
        m.def("solve", SolveOverload<false>(), py::arg("model"), py::arg("client"), py::kw_only(),
              py::arg("dry_run") = py::bool_(false), keywords..., Doc{kSolveDoc}, Sig{solve_sig.c_str()});
      },
      SolveKeywords());
  std::apply(
      [&](auto&&... keywords) {
        m.def("solve", SolveOverload<true>(), py::arg("model"), py::arg("client"), py::kw_only(), py::arg("dry_run"),
              keywords..., Doc{kSolveDryRunDoc}, Sig{solve_dry_sig.c_str()});
      },
      SolveKeywords());
  std::apply(
      [&](auto&&... keywords) {
        // There is a single overload here, because dry_run may be a list that mixes both values.
        // Concurrency comes after the shared keywords, just as it is the last parameter of
        // ParallelSolveBody.
        m.def("parallel_solve", &ParallelSolveBody, py::arg("model"), py::arg("client"), py::kw_only(),
              py::arg("dry_run") = py::bool_(false), keywords..., py::arg("concurrency") = py::int_(0),
              Doc{kParallelSolveDoc}, Sig{parallel_sig.c_str()});
      },
      SolveKeywords());
}

}  // namespace tolvane
