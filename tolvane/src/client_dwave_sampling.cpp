// The D-Wave clients' calls into the vendor's Python packages: sampler access, dictionaries,
// keyword arguments, sampling, constrained models, sample-set readers and the hardware graph.
#include "tolvane/client_dwave.hpp"

#include <Python.h>

#include <chrono>
#include <cstring>
#include <ios>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "tessra/client/data_file.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/solve/run_loop.hpp"

namespace py = pybind11;

namespace tolvane::dwave {

using tessra::dwave_client_detail::KindTraits;

// Turns polynomials and constrained models into Python dictionaries or dimod models, hands them to
// the vendor's samplers and reads results back into C++ values. A solve builds its request, dumps
// it if asked, times the sampling call, dumps the response and keeps the sample set in a shared
// handle. Kinds 0 and 1 send QUBO or Ising dictionaries, while kind 2 sends a constrained
// quadratic model. GetSampler stores the sampler on the client, so later calls on that client
// share it. Callers must hold the GIL throughout; only the deleter made here acquires it itself.
std::shared_ptr<void> OwnPythonObject(py::object o) {
  return std::shared_ptr<void>(o.release().ptr(), [](void* p) {
    if (!Py_IsInitialized()) return;  // the interpreter is gone: the object went with it
    // The last owner may let go on a thread that does not hold the GIL. The Ensure and Release
    // pair also nests, so a thread that already holds it may drop the handle too.
    const PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject*>(p));
    PyGILState_Release(state);
  });
}

py::object Borrow(const std::shared_ptr<void>& handle) {
  // Adds a reference of its own, so the result stays valid even if the handle is reset afterwards.
  // The count is changed here, which is why the GIL is needed.
  return py::reinterpret_borrow<py::object>(static_cast<PyObject*>(handle.get()));
}

namespace {

/// A new reference or the pending Python error.
py::object Steal(PyObject* o) {
  if (o == nullptr) throw py::error_already_set();
  // Takes over the reference without raising the count, so pass only calls that return new
  // references. A borrowed one would be released once too often.
  return py::reinterpret_steal<py::object>(o);
}

/// The UTF-8 text of a str; "bad cast" for anything else.
std::string TextOf(py::handle o) {
  if (!PyUnicode_Check(o.ptr())) throw tessra::BadCast();
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(o.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  // The UTF-8 buffer belongs to the str object, so the text is copied out. Passing the size keeps
  // embedded null characters.
  return std::string(data, static_cast<std::size_t>(size));
}

/// o[key]: the dict protocol for a dict (a missing key raises KeyError), generic item access
/// otherwise.
py::object Item(py::handle o, const char* key) {
  if (PyDict_Check(o.ptr())) {
    PyObject* v = PyDict_GetItemString(o.ptr(), key);
    if (v == nullptr) {
      // PyDict_GetItemString returns null for a missing key without setting an exception, and
      // error_already_set needs one pending, so the KeyError is raised by hand.
      PyErr_SetObject(PyExc_KeyError, py::str(key).ptr());
      throw py::error_already_set();
    }
    // The dict lookup yields a borrowed reference. Taking a new one lets the value outlive the
    // dict, as the nested lookup in QpuAccessTimeMs requires.
    return py::reinterpret_borrow<py::object>(v);
  }
  return Steal(PyObject_GetItem(o.ptr(), py::str(key).ptr()));
}

/// A float as it is, anything else through the float conversion; "bad cast" when it fails.
double DoubleOf(py::handle o) {
  if (PyFloat_CheckExact(o.ptr())) return PyFloat_AS_DOUBLE(o.ptr());
  const double v = PyFloat_AsDouble(o.ptr());
  // -1.0 is both a legal value and the error marker, so only a pending exception tells them apart.
  // It is cleared because BadCast replaces it, and a leftover error would confuse the next Python
  // call.
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw tessra::BadCast();
  }
  return v;
}

/// An int, or an object with an index conversion, within 32 unsigned bits; "bad cast" otherwise.
std::uint32_t Uint32Of(py::handle o) {
  if (!PyLong_Check(o.ptr()) && !PyIndex_Check(o.ptr())) throw tessra::BadCast();
  // PyNumber_Index turns NumPy integers and other index types into a real int. A float has no
  // index conversion, so 3.0 is refused rather than truncated.
  PyObject* index = PyNumber_Index(o.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw tessra::BadCast();
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  // A negative int also ends here: the unsigned conversion raises OverflowError and returns the
  // all-ones marker. That becomes BadCast like the other failures.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    throw tessra::BadCast();
  }
  // 4294967295 passes and 4294967296 is refused, so the narrowing cast below cannot lose bits.
  if (v > std::numeric_limits<std::uint32_t>::max()) throw tessra::BadCast();
  return static_cast<std::uint32_t>(v);
}

/// Python ints of variable indices, made once per index for one build.
class IndexInts {
 public:
  IndexInts() = default;
  IndexInts(const IndexInts&) = delete;
  IndexInts& operator=(const IndexInts&) = delete;
  ~IndexInts() {
    // Slots for indices that were skipped are still null, hence the X form. Dictionaries and
    // tuples built from these ints hold their own references and are not affected.
    for (PyObject* o : ints_) Py_XDECREF(o);
  }
  /// A borrowed reference, valid while this lives.
  PyObject* Get(std::uint32_t i) {
    // Grows to at least twice the size, so rising indices cost few reallocations: with 4 slots,
    // index 5 gives max(6, 8) = 8. Only the pointer array moves, so ints handed out earlier stay
    // valid.
    if (i >= ints_.size()) ints_.resize(std::max<std::size_t>(i + 1, ints_.size() * 2), nullptr);
    PyObject*& slot = ints_[i];
    if (slot == nullptr) {
      slot = PyLong_FromUnsignedLong(i);
      if (slot == nullptr) throw py::error_already_set();
    }
    return slot;
  }

 private:
  std::vector<PyObject*> ints_;
};

py::object Float(double v) { return Steal(PyFloat_FromDouble(v)); }

// The last barrier for callers that skip the degree checks: each builder calls it on a term of
// more than two variables.
[[noreturn]] void ThrowNotQuadratic() { throw std::invalid_argument("Input polynomial must be quadratic"); }

void SetItem(PyObject* dict, PyObject* key, double value) {
  PyObject* v = PyFloat_FromDouble(value);
  if (v == nullptr) throw py::error_already_set();
  // PyDict_SetItem takes its own references to key and value, so the local one is dropped whether
  // or not the insert worked. An existing key has its value replaced, not summed.
  const int rc = PyDict_SetItem(dict, key, v);
  Py_DECREF(v);
  if (rc != 0) throw py::error_already_set();
}

void SetPairItem(PyObject* dict, IndexInts& ints, std::uint32_t i, std::uint32_t j, double value) {
  // Both ints are fetched before the tuple exists, so an exception from Get leaves nothing to
  // clean up.
  PyObject* a = ints.Get(i);
  PyObject* b = ints.Get(j);
  PyObject* key = PyTuple_New(2);
  if (key == nullptr) throw py::error_already_set();
  // PyTuple_SET_ITEM steals a reference, while Get only lends one. Without these increments,
  // destroying the key would release the cache's ints.
  Py_INCREF(a);
  Py_INCREF(b);
  PyTuple_SET_ITEM(key, 0, a);
  PyTuple_SET_ITEM(key, 1, b);
  // A pair of ints can hold no cycle: the collector need not visit it.
  PyObject_GC_UnTrack(key);
  try {
    SetItem(dict, key, value);
  } catch (...) {
    // The raw key has no owner object, so it must be released by hand before the exception travels
    // on.
    Py_DECREF(key);
    throw;
  }
  Py_DECREF(key);
}

/// Keeps the cyclic collector off while a build makes many acyclic objects (it would only
/// visit them), and restores its state after.
class CollectorPause {
 public:
  // PyGC_Disable returns the previous state. A nested pause therefore sees the collector already
  // off and leaves it off, and only the outermost one turns it back on.
  CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

/// Writes `text` to the dump path when it is set and not empty.
void WriteRequestDump(const std::optional<std::filesystem::path>& path, py::handle data, bool str) {
  if (!tessra::IsDataFileSet(path)) return;
  // Constrained models are dumped with str() and the dictionaries with repr(). A write error is
  // not caught here, so it stops the request before anything is sampled.
  const py::object text = Steal(str ? PyObject_Str(data.ptr()) : PyObject_Repr(data.ptr()));
  tessra::WriteTextDataFile(*path, TextOf(text));
}

/// The response dump. A file that cannot be written loses nothing: the sample set is kept and
/// the failure is logged.
void WriteResponseDump(const std::optional<std::filesystem::path>& path, py::handle sample_set) {
  if (!tessra::IsDataFileSet(path)) return;
  // Built outside the try block: only a failed file write is forgiven, while an error from repr()
  // still reaches the caller.
  const std::string text = TextOf(Steal(PyObject_Repr(sample_set.ptr())));
  try {
    tessra::WriteTextDataFile(*path, text);
  } catch (const std::ios_base::failure& e) {
    tessra::Log(tessra::LogLevel::Warning,
                tessra::Format("could not write the response data to {}: {}", path->string(), e.what()));
  }
}

double MillisecondsBetween(std::chrono::steady_clock::time_point t0, std::chrono::steady_clock::time_point t1) {
  // Counts nanoseconds first so that fractions of a millisecond survive: 1500000 ns gives 1.5.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / 1e6;
}

// ---- keyword arguments ----

py::object KwargValue(const std::vector<double>& v) {
  py::list out(v.size());
  // The list starts with empty slots and PyList_SET_ITEM steals what it is given, hence release().
  // If Float throws midway, the list can still be destroyed with its remaining slots null.
  for (std::size_t k = 0; k < v.size(); ++k) PyList_SET_ITEM(out.ptr(), k, Float(v[k]).release().ptr());
  return out;
}
py::object KwargValue(const tessra::DWaveSchedule& v) {
  py::list out(v.size());
  for (std::size_t k = 0; k < v.size(); ++k)
    PyList_SET_ITEM(out.ptr(), k, py::make_tuple(v[k].first, v[k].second).release().ptr());
  return out;
}
py::object KwargValue(const tessra::DWaveInitialState& v) {
  py::dict out;
  for (const auto& [key, state] : v) out[py::int_(key)] = py::int_(state);
  return out;
}
py::object KwargValue(tessra::DWaveSamplerClientAnswerMode v) {
  // The enumerator is used as a position in the members table, so the table must list the modes in
  // enumerator order, starting from zero.
  return py::str(tessra::EnumTraits<tessra::DWaveSamplerClientAnswerMode>::members[static_cast<std::size_t>(v)].name);
}
py::object KwargValue(const std::string& v) { return py::str(v); }
// An exact overload, so that a flag arrives in Python as True or False instead of converting to an
// int or a float.
py::object KwargValue(bool v) { return py::bool_(v); }
py::object KwargValue(std::int32_t v) { return py::int_(v); }
py::object KwargValue(double v) { return Float(v); }

// ---- checks ----

constexpr auto kBinary = static_cast<std::size_t>(tessra::VariableType::Binary);
// These constants index the degree table. The per-type arrays of ModelBuildContext are indexed by
// the same enumerator values.
constexpr auto kIsing = static_cast<std::size_t>(tessra::VariableType::Ising);
constexpr auto kInteger = static_cast<std::size_t>(tessra::VariableType::Integer);
constexpr auto kReal = static_cast<std::size_t>(tessra::VariableType::Real);

/// The checks of a polynomial for kinds 0 and 1; the degree table either way.
template <int K>
tessra::DegreeTable CheckPoly(const tessra::Poly& p, bool skip_checks) {
  if (!skip_checks && tessra::IsTrivialPoly(p)) throw tessra::TrivialModelError(KindTraits<K>::trivial_message);
  // Computed even when checks are skipped, because BuildPolyRequest uses the table to choose
  // between the QUBO and Ising forms.
  const tessra::DegreeTable d = tessra::MaxDegreeByVariableType(p);
  if (skip_checks) return d;
  // Binary and Ising may reach degree 2, while a single integer or real variable is enough to
  // refuse the polynomial.
  if (d[kBinary] > 2 || d[kIsing] > 2 || d[kInteger] > 0 || d[kReal] > 0)
    throw std::invalid_argument(KindTraits<K>::degree_message);
  if (d[kBinary] > 0 && d[kIsing] > 0)
    throw std::invalid_argument("polynomials that contain both binary and Ising variables is not allowed");
  return d;
}

/// The request of a polynomial: the QUBO dictionary (d(Binary) >= 1) or the Ising ones.
struct PolyRequest {
  bool qubo = false;
  // The constant term, which is not part of the dictionaries. SolvePoly adds it to the energies
  // after sampling, and the request dump does not show it.
  double offset = 0.0;
  py::dict q;  ///< QUBO: Q; Ising: h
  py::dict j;  ///< Ising: J
  /// What the request dump shows: Q, or {"h": h, "J": J}.
  py::object DumpData() const {
    if (qubo) return q;
    py::dict d;
    d["h"] = q;
    d["J"] = j;
    return d;
  }
};

PolyRequest BuildPolyRequest(const tessra::Poly& p, const tessra::DegreeTable& d) {
  PolyRequest r;
  // One binary variable is enough to choose the QUBO form. A polynomial without any, such as a
  // bare constant, takes the Ising form.
  r.qubo = d[kBinary] >= 1;
  if (r.qubo) {
    QuboDict qd = PolyToQuboDict(p);
    r.q = std::move(qd.q);
    r.offset = qd.offset;
  } else {
    IsingDicts id = PolyToIsingDicts(p);
    r.q = std::move(id.h);
    r.j = std::move(id.j);
    r.offset = id.offset;
  }
  return r;
}

/// The CQM's degree limits: Binary, Ising and Integer 2, Real 1.
bool FitsModelLimits(const tessra::Poly& p) {
  // Used in two ways: an objective that exceeds the limits is an error, while a constraint that
  // exceeds them is turned into a penalty by BuildModel.
  const tessra::DegreeTable d = tessra::MaxDegreeByVariableType(p);
  return d[kBinary] <= 2 && d[kIsing] <= 2 && d[kInteger] <= 2 && d[kReal] <= 1;
}

}  // namespace

// ---- sampler access ------------------------------------------------------------------------------

template <int K>
py::object GetSampler(const Client<K>& client) {
  // A stored sampler is returned without looking at the settings, so a token, endpoint or solver
  // changed later has no effect until cached_sampler is cleared.
  if (client.cached_sampler) return Borrow(client.cached_sampler);
  py::module_ samplers = py::module_::import("dwave.system.samplers");
  auto [token, endpoint] = client.ResolveEndpointAndToken();
  const auto& s = client.settings;
  py::dict kwargs;
  kwargs["token"] = py::str(token);
  kwargs["endpoint"] = py::str(endpoint);
  // An unset proxy and an empty solver are passed explicitly as None. The compression flag is left
  // out when unset, so the vendor's own default applies.
  kwargs["proxy"] = s.proxy ? py::object(py::str(*s.proxy)) : py::object(py::none());
  kwargs["solver"] = s.solver.empty() ? py::object(py::none()) : py::object(py::str(s.solver));
  if (s.compress_qpu_problem_data) kwargs["compress_qpu_problem_data"] = py::bool_(*s.compress_qpu_problem_data);
  py::object sampler = samplers.attr(KindTraits<K>::vendor_class)(**kwargs);
  // Stored only after the constructor succeeded, so a failed attempt leaves the cache empty and
  // the next call tries again. Cache and caller each hold a reference.
  client.cached_sampler = OwnPythonObject(sampler);
  return sampler;
}

template <int K>
std::string GetSolverId(const Client<K>& client) {
  // Goes through GetSampler, so the first call on a client pays for creating the sampler.
  const py::object id = GetSampler(client).attr("solver").attr("identity").attr("to_id")();
  return TextOf(id);
}

template <int K>
void InstallSolverIdReader() {
  // The hook is a static member, so one installation serves all clients of kind K. The lambda
  // captures nothing and works on the client it is given.
  Client<K>::solver_id_reader = [](const Client<K>& c) { return GetSolverId<K>(c); };
}

template <int K>
py::list SolverNames(const Client<K>& client) {
  py::module_ module = py::module_::import(KindTraits<K>::solver_names_module);
  auto [token, endpoint] = client.ResolveEndpointAndToken();
  const auto& proxy = client.settings.proxy;
  // Opens a cloud client of its own instead of using the sampler, so names can be listed without
  // creating or caching one.
  py::object cloud = module.attr("Client")(py::arg("token") = token, py::arg("endpoint") = endpoint,
                                           py::arg("proxy") = proxy ? py::object(py::str(*proxy)) : py::none());
  py::object solvers;
  if constexpr (KindTraits<K>::solver_filter != nullptr)
    solvers = cloud.attr("get_solvers")(py::arg("online") = true,
                                        py::arg("supported_problem_types__contains") = KindTraits<K>::solver_filter);
  else
    solvers = cloud.attr("get_solvers")(py::arg("online") = true);
  // The PyList macros below do no type checking, so anything other than a list must be refused
  // first.
  if (!PyList_Check(solvers.ptr())) throw tessra::BadCast();
  py::list out;
  // The size is read again on each pass and the element gets its own reference, because the
  // attribute calls in the body run Python code that could change the list.
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(solvers.ptr()); ++k) {
    const auto solver = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(solvers.ptr(), k));
    const py::object id = solver.attr("identity").attr("to_id")();
    if (!PyUnicode_Check(id.ptr())) throw tessra::BadCast();
    out.append(id);
  }
  return out;
}

template <int K>
py::dict SamplerProperties(const Client<K>& client) {
  py::object properties = GetSampler(client).attr("properties");
  // The borrow below does not check the type, so a non-dict would otherwise be passed on as a
  // dict.
  if (!PyDict_Check(properties.ptr())) throw tessra::BadCast();
  return py::reinterpret_borrow<py::dict>(properties);
}

template <int K>
std::string SamplerVersion(const Client<K>& client) {
  // Uses the dict's get method, so a missing version comes back as None instead of raising
  // KeyError. The configured solver is then the answer.
  const py::object version = SamplerProperties(client).attr("get")("version");
  if (version.is_none()) return tessra::GetValidatedProperty(client.solver);
  return TextOf(version);
}

// ---- dictionaries and keyword arguments -------------------------------------------------------------

namespace {
/// A dict with room for `n` items, so that filling it never resizes.
py::dict PresizedDict(std::size_t n) {
  return py::reinterpret_steal<py::dict>(Steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(n))).release());
}
}  // namespace

QuboDict PolyToQuboDict(const tessra::Poly& p) {
  // TermCount is an upper bound on the entries, since a constant term goes to the offset and takes
  // no slot.
  QuboDict out{PresizedDict(p.TermCount())};
  const CollectorPause pause;
  IndexInts ints;
  for (const auto& [key, c] : p) {
    switch (key.size()) {
      case 0: out.offset += c; break;
      // For a binary variable x*x equals x, so linear terms sit on the diagonal. 3 + 2*x0 - x0*x1
      // becomes offset 3 and {(0, 0): 2, (0, 1): -1}.
      case 1: SetPairItem(out.q.ptr(), ints, key[0], key[0], c); break;
      case 2: SetPairItem(out.q.ptr(), ints, key[0], key[1], c); break;
      default: ThrowNotQuadratic();
    }
  }
  return out;
}

IsingDicts PolyToIsingDicts(const tessra::Poly& p) {
  IsingDicts out;
  const CollectorPause pause;
  IndexInts ints;
  for (const auto& [key, c] : p) {
    switch (key.size()) {
      case 0: out.offset += c; break;
      // A spin squared is 1, so linear terms cannot go on a diagonal and get a dictionary keyed by
      // the bare index. 1 + 2*s0 - 3*s0*s1 becomes offset 1, h {0: 2} and J {(0, 1): -3}.
      case 1: SetItem(out.h.ptr(), ints.Get(key[0]), c); break;
      case 2: SetPairItem(out.j.ptr(), ints, key[0], key[1], c); break;
      default: ThrowNotQuadratic();
    }
  }
  return out;
}

py::dict ToKwargs(const tessra::DWaveSamplerClientParameters& p) {
  py::dict out;
  tessra::ForEachDWaveParameter([&](const auto& d) {
    // Each descriptor pairs a vendor keyword with a member pointer to an optional value. Unset
    // ones are left out, so the vendor's defaults hold. A parameter of a new type also needs a
    // KwargValue overload.
    if (const auto& v = p.values.*d.value) out[py::str(d.name.data(), d.name.size())] = KwargValue(*v);
  });
  return out;
}

template <int K>
py::dict ToKwargs(const tessra::LeapHybridParameters<K>& p) {
  py::dict out;
  if (p.values.label) out["label"] = py::str(*p.values.label);
  // The count is passed on unscaled, so the duration type's unit must be the one the vendor
  // expects.
  if (p.values.time_limit) out["time_limit"] = Float(p.values.time_limit->count());
  return out;
}

// ---- sampling of a polynomial -----------------------------------------------------------------------------

template <int K>
Record<K> SolvePoly(const Client<K>& client, const tessra::Poly& p, bool skip_checks) {
  // Checked before the sampler is fetched, so an invalid polynomial fails without resolving a
  // token or creating a sampler.
  const tessra::DegreeTable d = CheckPoly<K>(p, skip_checks);
  py::object sampler = GetSampler(client);
  const PolyRequest request = BuildPolyRequest(p, d);
  WriteRequestDump(client.settings.write_request_data, request.DumpData(), false);

  // The clock starts after building and dumping the request and stops before the response dump, so
  // file writing is not counted. Converting the parameters to keywords is.
  const auto t0 = std::chrono::steady_clock::now();
  py::dict kwargs = ToKwargs(client.parameters);
  py::object sample_set;
  if (request.qubo) {
    sample_set = sampler.attr("sample_qubo")(request.q, **kwargs);
  } else {
    py::dict all;
    all["h"] = request.q;
    all["J"] = request.j;
    // h and J travel by keyword along with the parameters, so they are merged into one dictionary.
    // The QUBO call passes Q by position and needs no merge.
    for (const auto& item : kwargs) all[item.first] = item.second;
    sample_set = sampler.attr("sample_ising")(**all);
  }
  const auto t1 = std::chrono::steady_clock::now();

  WriteResponseDump(client.settings.write_response_data, sample_set);
  // Adds the constant in place, so the energies match the polynomial: with offset 3, a sampled -1
  // becomes 2. The response dump is written earlier and shows the energies without it.
  sample_set.attr("record").attr("energy").attr("__iadd__")(Float(request.offset));
  Record<K> record;
  record.sample_set = OwnPythonObject(std::move(sample_set));
  record.response_time = MillisecondsBetween(t0, t1);
  return record;
}

template <int K>
void DryRunPoly(const Client<K>& client, const tessra::Poly& p, bool skip_checks) {
  // The same checks, request and dump as SolvePoly, but no sampler is touched, so no token or
  // endpoint has to be resolved.
  const tessra::DegreeTable d = CheckPoly<K>(p, skip_checks);
  const PolyRequest request = BuildPolyRequest(p, d);
  WriteRequestDump(client.settings.write_request_data, request.DumpData(), false);
}

// ---- constrained models ----------------------------------------------------------------------------------

py::object NewDimodCQM() { return py::module_::import("dimod").attr("ConstrainedQuadraticModel")(); }

namespace {

/// The calls of one quadratic model, made through the vectorcall protocol with the method
/// objects, vartype texts and keyword names looked up once.
class QuadraticModelWriter {
 public:
  explicit QuadraticModelWriter(py::object qm)
      : qm_(std::move(qm)),
        add_variable_(qm_.attr("add_variable")),
        add_linear_(qm_.attr("add_linear")),
        add_quadratic_(qm_.attr("add_quadratic")) {}

  void AddVariable(PyObject* vartype, PyObject* index, PyObject* lower, PyObject* upper) {
    PyObject* args[] = {vartype, index, lower, upper};
    // The count covers positional arguments only. The two values after them are matched to the
    // names in BoundNames by position, so lower must stay before upper.
    Call(add_variable_, args, 2, BoundNames());
  }
  void AddLinear(PyObject* index, PyObject* coefficient) {
    PyObject* args[] = {index, coefficient};
    Call(add_linear_, args, 2, nullptr);
  }
  void AddQuadratic(PyObject* i, PyObject* j, PyObject* coefficient) {
    PyObject* args[] = {i, j, coefficient};
    Call(add_quadratic_, args, 3, nullptr);
  }
  void AddOffset(double c) {
    // The sum is a new object, so it has to be assigned back for the model to see it. Repeated
    // constants accumulate.
    const py::object offset = qm_.attr("offset").attr("__add__")(Float(c));
    qm_.attr("offset") = offset;
  }
  // Empties the writer's model handle, so this must be the last call made on a writer.
  py::object Take() { return std::move(qm_); }

 private:
  static PyObject* BoundNames() {
    // Interned, as the callee's parameter names are: keywords then match by identity.
    static PyObject* names = [] {
      PyObject* lower = PyUnicode_InternFromString("lower_bound");
      PyObject* upper = PyUnicode_InternFromString("upper_bound");
      PyObject* t = lower && upper ? PyTuple_Pack(2, lower, upper) : nullptr;
      Py_XDECREF(lower);
      Py_XDECREF(upper);
      if (t == nullptr) throw py::error_already_set();
      return t;  // kept for the life of the process
    }();
    return names;
  }
  static void Call(const py::object& method, PyObject* const* args, std::size_t positional, PyObject* kwnames) {
    PyObject* r = PyObject_Vectorcall(method.ptr(), args, positional, kwnames);
    if (r == nullptr) throw py::error_already_set();
    // The vendor's return value is not needed, but it is a new reference and must still be
    // released.
    Py_DECREF(r);
  }

  // Must stay the first member: members are initialized in declaration order, and the three method
  // lookups read qm_.
  py::object qm_;
  py::object add_variable_;
  py::object add_linear_;
  py::object add_quadratic_;
};

/// Python floats of one build, one object per distinct value among the recent ones (bounds and
/// coefficients repeat a lot: a sum's coefficients are mostly 1).
class FloatCache {
 public:
  PyObject* Get(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    // Common doubles have zeros in their low bits, so higher bits are folded down before masking.
    // 1.0 lands in slot 32 and 2.0 in slot 0. The mask works only while kSlots is a power of two.
    Slot& slot = slots_[(bits ^ (bits >> 29) ^ (bits >> 47)) & (kSlots - 1)];
    // An unused slot has bits 0, the same as the value 0.0, so the null test is what tells them
    // apart. Comparing bits instead of values also keeps 0.0 and -0.0 distinct.
    if (slot.object.ptr() == nullptr || slot.bits != bits) {
      slot.object = Float(v);
      slot.bits = bits;
    }
    return slot.object.ptr();
  }

 private:
  static constexpr std::size_t kSlots = 64;
  struct Slot {
    std::uint64_t bits = 0;
    py::object object;
  };
  Slot slots_[kSlots];
};

/// The Python values shared by the quadratic models of one build, and which variables the
/// current model has added: stamps by variable index, one stamp per model (no set to clear).
struct ModelBuildContext {
  // Holds, for each variable index, the stamp of the last model that added it. Stamps start at 1,
  // so 0 means not added yet.
  std::vector<std::uint32_t> added_in;
  std::uint32_t model_stamp = 0;
  IndexInts ints;
  FloatCache floats;
  // Both arrays are indexed by the VariableType value, so their order must follow that
  // enumeration.
  py::object vartypes[4] = {py::str("BINARY"), py::str("SPIN"), py::str("INTEGER"), py::str("REAL")};
  double default_lower[4] = {0.0, 0.0, -9007199254740991.0, -1e30};
  py::object quadratic_model = py::module_::import("dimod").attr("QuadraticModel");
};

py::object BuildQuadraticModel(ModelBuildContext& ctx, const tessra::Poly& p) {
  QuadraticModelWriter w(ctx.quadratic_model());
  const tessra::VariableAllocator* allocator = p.Allocator().get();
  // The allocator is null for a polynomial without variables. Its only possible key is the empty
  // one, so the inner loop never dereferences the pointer.
  if (allocator != nullptr && ctx.added_in.size() < allocator->VariableCount())
    ctx.added_in.resize(allocator->VariableCount(), 0);
  // A new stamp makes all earlier marks stale at once. A variable marked 1 by the first model no
  // longer matches when the second runs with 2, so it is declared again there.
  const std::uint32_t stamp = ++ctx.model_stamp;
  for (const auto& [key, c] : p) {
    if (key.size() > 2) ThrowNotQuadratic();
    for (std::uint32_t k = 0; k < key.size(); ++k) {
      const tessra::IndexType i = key[k];
      // A variable is declared at its first appearance, before the term that needs it. For x0*x1 +
      // x0, the first term declares both and the second declares none.
      if (ctx.added_in[i] == stamp) continue;
      ctx.added_in[i] = stamp;
      const tessra::VariableRecord& r = allocator->Record(i);
      const auto type = static_cast<std::size_t>(r.type);
      PyObject* lower = ctx.floats.Get(r.lower ? *r.lower : ctx.default_lower[type]);
      // A missing upper bound is passed as None, while a missing lower bound is replaced by the
      // number for its type.
      PyObject* upper = r.upper ? ctx.floats.Get(*r.upper) : Py_None;
      w.AddVariable(ctx.vartypes[type].ptr(), ctx.ints.Get(i), lower, upper);
    }
    switch (key.size()) {
      case 0: w.AddOffset(c); break;
      case 1: w.AddLinear(ctx.ints.Get(key[0]), ctx.floats.Get(c)); break;
      // Only keys of two variables get here, because longer ones were refused at the top of the
      // loop.
      default: w.AddQuadratic(ctx.ints.Get(key[0]), ctx.ints.Get(key[1]), ctx.floats.Get(c)); break;
    }
  }
  return w.Take();
}

void CheckAllocators(const tessra::Poly& objective, const tessra::ConstraintList& constraints) {
  const tessra::VariableAllocator* reference = objective.Allocator().get();
  for (const auto& c : constraints) {
    const tessra::VariableAllocator* a = c->Condition().lhs.Allocator().get();
    // A left side without variables has no allocator and fits with any model.
    if (a == nullptr) continue;
    if (reference == nullptr)
      reference = a;
    else if (a != reference)
      throw std::invalid_argument(tessra::kAllocatorMismatchMessage);
  }
}

/// The constrained model of objective and constraints (checks first unless skipped).
py::object BuildModel(const tessra::Poly& objective, const tessra::ConstraintList& constraints, bool skip_checks) {
  using Traits = KindTraits<2>;
  // Skipping the checks does not lift the degree limit of single terms: BuildQuadraticModel still
  // throws for a term of more than two variables.
  if (!skip_checks) {
    if (tessra::IsTrivialModel(objective, constraints)) throw tessra::TrivialModelError(Traits::trivial_model_message);
    if (!FitsModelLimits(objective)) throw std::invalid_argument(Traits::degree_message);
    CheckAllocators(objective, constraints);
  }
  py::object cqm = NewDimodCQM();
  // One context serves all constraints and the objective, so index ints and repeated floats are
  // shared between their models.
  ModelBuildContext ctx;
  const py::object add_constraint = cqm.attr("add_constraint");
  const auto add = [&](const tessra::Poly& lhs, const char* sense, double value) {
    add_constraint(BuildQuadraticModel(ctx, lhs), sense, Float(value));
  };
  tessra::Poly penalty;
  bool penalties = false;
  for (const auto& c : constraints) {
    const tessra::Conditional& k = c->Condition();
    if (!FitsModelLimits(k.lhs)) {
      // A constraint beyond the limits becomes a soft one: its weighted penalty joins the
      // objective and no constraint is added for it. This happens before the operator is looked
      // at.
      penalty += c->WeightedPenalty();
      penalties = true;
      continue;
    }
    using Op = tessra::Conditional::Operator;
    switch (k.op) {
      case Op::EQ: add(k.lhs, "==", k.right); break;
      case Op::LE: add(k.lhs, "<=", k.right); break;
      case Op::GE: add(k.lhs, ">=", k.right); break;
      case Op::BW:
        // A range becomes two one-sided constraints on the same left side: 1 <= x <= 3 is sent as
        // x >= 1 and x <= 3. The model is built twice, once for each call.
        add(k.lhs, ">=", k.leftmost);
        add(k.lhs, "<=", k.right);
        break;
      default: throw std::invalid_argument("Unsupported constraint operator");
    }
  }
  // Penalties first, then the objective; without penalties the objective itself (no copy).
  if (penalties) penalty += objective;
  cqm.attr("set_objective")(BuildQuadraticModel(ctx, penalties ? penalty : objective));
  return cqm;
}

/// The objective-only form's checks and model.
py::object BuildObjectiveModel(const tessra::Poly& objective) {
  using Traits = KindTraits<2>;
  // This form has no way to skip the checks. A single polynomial has a single allocator, so no
  // allocator comparison is needed.
  if (tessra::IsTrivialPoly(objective)) throw tessra::TrivialModelError(Traits::trivial_message);
  if (!FitsModelLimits(objective)) throw std::invalid_argument(Traits::degree_message);
  py::object cqm = NewDimodCQM();
  ModelBuildContext ctx;
  cqm.attr("set_objective")(BuildQuadraticModel(ctx, objective));
  return cqm;
}

tessra::LeapHybridCQMSamplerClientResult SubmitModel(const Client<2>& client, const py::object& cqm) {
  // Fetched before the clock starts, so creating the sampler does not count as response time.
  // Unlike SolvePoly, no offset is added afterwards, because the model carries its own constant.
  py::object sampler = GetSampler(client);
  const auto t0 = std::chrono::steady_clock::now();
  py::dict kwargs = ToKwargs(client.parameters);
  py::object sample_set = sampler.attr("sample_cqm")(cqm, **kwargs);
  const auto t1 = std::chrono::steady_clock::now();
  WriteResponseDump(client.settings.write_response_data, sample_set);
  tessra::LeapHybridCQMSamplerClientResult record;
  record.sample_set = OwnPythonObject(std::move(sample_set));
  record.response_time = MillisecondsBetween(t0, t1);
  return record;
}

}  // namespace

py::object PolyToDimodQuadraticModel(const tessra::Poly& p) {
  // The context lives for this one call, so nothing is shared between separate conversions.
  ModelBuildContext ctx;
  return BuildQuadraticModel(ctx, p);
}

tessra::LeapHybridCQMSamplerClientResult SolveModel(const Client<2>& client, const tessra::Poly& objective,
                                                    const tessra::ConstraintList& constraints, bool skip_checks) {
  const py::object cqm = BuildModel(objective, constraints, skip_checks);
  // Written before the sampler is requested, so the dump exists even when connecting or sampling
  // fails.
  WriteRequestDump(client.settings.write_request_data, cqm, true);
  return SubmitModel(client, cqm);
}

void DryRunModel(const Client<2>& client, const tessra::Poly& objective, const tessra::ConstraintList& constraints,
                 bool skip_checks) {
  const py::object cqm = BuildModel(objective, constraints, skip_checks);
  // Ends after the dump: the model is built with dimod alone, and the client's sampler is never
  // created.
  WriteRequestDump(client.settings.write_request_data, cqm, true);
}

tessra::LeapHybridCQMSamplerClientResult SolveObjective(const Client<2>& client, const tessra::Poly& objective) {
  const py::object cqm = BuildObjectiveModel(objective);
  WriteRequestDump(client.settings.write_request_data, cqm, true);
  return SubmitModel(client, cqm);
}

void DryRunObjective(const Client<2>& client, const tessra::Poly& objective) {
  const py::object cqm = BuildObjectiveModel(objective);
  WriteRequestDump(client.settings.write_request_data, cqm, true);
}

// ---- sample sets ---------------------------------------------------------------------------------------

double QpuAccessTimeMs(py::handle sample_set) {
  const py::object info = sample_set.attr("info");
  // The vendor reports microseconds, so 15000 becomes 15.0 ms. A missing key raises KeyError, and
  // a value that is not a number raises BadCast.
  return DoubleOf(Item(Item(info, "timing"), "qpu_access_time")) / 1000.0;
}

// Here the value sits directly in info, not under "timing".
double RunTimeMs(py::handle sample_set) { return DoubleOf(Item(sample_set.attr("info"), "run_time")) / 1000.0; }

// Row-major order puts the values of one sample next to each other, which lets DecodeSampleRows
// take its contiguous path.
py::object CallAstypeFloat64(py::handle array) { return array.attr("astype")("float64", py::arg("order") = "C"); }

namespace {

/// A buffer held for the length of one decode.
class HeldBuffer {
 public:
  explicit HeldBuffer(py::handle o) {
    if (!PyObject_CheckBuffer(o.ptr()) || PyObject_GetBuffer(o.ptr(), &view_, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
      PyErr_Clear();
      throw std::runtime_error("incompatible with tensor of vectorized types or not cpu types");
    }
    held_ = true;
    const char* f = view_.format;
    // Elements are read straight from memory as doubles, so the format must match as well as the
    // size. Eight-byte integers and the big-endian ">d" are both refused.
    const bool doubles = view_.itemsize == sizeof(double) && f != nullptr &&
                         (std::strcmp(f, "d") == 0 || std::strcmp(f, "<d") == 0 || std::strcmp(f, "=d") == 0);
    if (!doubles) throw std::runtime_error("incompatible with tensor of vectorized types or not cpu types");
  }
  ~HeldBuffer() {
    if (held_) PyBuffer_Release(&view_);
  }
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  const Py_buffer& view() const noexcept { return view_; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

std::string ShapeText(const Py_buffer& v) {
  std::string s = "(";
  for (int d = 0; d < v.ndim; ++d) {
    if (d) s += ", ";
    s += std::to_string(v.shape[d]);
  }
  // Follows Python's tuple notation, where one dimension reads (5,) and two read (3, 4).
  if (v.ndim == 1) s += ",";
  return s + ")";
}

}  // namespace

std::vector<std::vector<double>> DecodeSampleRows(py::handle sample_set, std::size_t width) {
  const Py_ssize_t length = PyObject_Length(sample_set.ptr());
  if (length < 0) throw py::error_already_set();
  const auto n = static_cast<std::size_t>(length);

  // Maps each column of the sample array to a variable index, since the vendor's column order need
  // not follow the model's.
  std::vector<std::size_t> labels;
  {
    const py::object variables = sample_set.attr("variables");
    for (const py::handle v : variables) {
      // An int, or an integer with an index conversion (a NumPy integer); a negative one raises.
      if (!PyLong_Check(v.ptr()) && !PyIndex_Check(v.ptr())) throw tessra::BadCast();
      const py::object index = Steal(PyNumber_Index(v.ptr()));
      const unsigned long long label = PyLong_AsUnsignedLongLong(index.ptr());
      if (label == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
      // The label is later used to write into a row of width entries, so it must be proved in
      // range here.
      if (label >= width)
        throw std::runtime_error(
            tessra::Format("sample set variable {} is out of range for a model of {} variables", label, width));
      labels.push_back(static_cast<std::size_t>(label));
    }
  }

  const py::object samples = CallAstypeFloat64(sample_set.attr("record").attr("sample"));
  const HeldBuffer buffer(samples);
  const Py_buffer& v = buffer.view();
  // Offsets in elements: rows along the second-to-last axis, columns along the last.
  Py_ssize_t size = 1;
  for (int d = 0; d < v.ndim; ++d) size *= v.shape[d];
  // An axis the array lacks counts as unlimited and gets stride 0 below. A one-dimensional array
  // therefore repeats the same line for all samples.
  const Py_ssize_t rows = v.ndim >= 2 ? v.shape[v.ndim - 2] : std::numeric_limits<Py_ssize_t>::max();
  const Py_ssize_t columns = v.ndim >= 1 ? v.shape[v.ndim - 1] : std::numeric_limits<Py_ssize_t>::max();
  // With no samples or no variables the element loops never read the array, so its shape does not
  // matter. With samples but no variables, all rows are NaN.
  const bool reads_nothing = n == 0 || labels.empty();
  if (!reads_nothing && (size == 0 || static_cast<std::size_t>(rows) < n || static_cast<std::size_t>(columns) < labels.size()))
    throw std::runtime_error(tessra::Format("the sample array of shape {} does not hold {} samples of {} variables",
                                            ShapeText(v), n, labels.size()));
  // Strides come in bytes and are converted to doubles: three contiguous columns have a row stride
  // of 24, which gives 3.
  const Py_ssize_t s0 = v.ndim >= 2 ? v.strides[v.ndim - 2] / static_cast<Py_ssize_t>(sizeof(double)) : 0;
  const Py_ssize_t s1 = v.ndim >= 1 ? v.strides[v.ndim - 1] / static_cast<Py_ssize_t>(sizeof(double)) : 0;
  const auto* base = static_cast<const double*>(v.buf);

  std::vector<std::vector<double>> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double>& row = out[i];
    // Variables absent from the sample set stay NaN. With width 3, labels [2, 0] and line (1, 0),
    // the row becomes [0, NaN, 1].
    row.assign(width, std::numeric_limits<double>::quiet_NaN());
    const double* line = base + static_cast<Py_ssize_t>(i) * s0;
    // Same result as the general loop, with plain indexing when neighbouring columns are adjacent
    // in memory.
    if (s1 == 1)
      for (std::size_t j = 0; j < labels.size(); ++j) row[labels[j]] = line[j];
    else
      for (std::size_t j = 0; j < labels.size(); ++j) row[labels[j]] = line[static_cast<Py_ssize_t>(j) * s1];
  }
  return out;
}

// ---- hardware graph ----------------------------------------------------------------------------------------

namespace {

std::uint32_t QubitOf(py::handle o, std::size_t num_qubits) {
  const std::uint32_t q = Uint32Of(o);
  // Qubit numbers index the adjacency table, so with 8 qubits, 7 is the highest accepted.
  if (q >= num_qubits)
    throw std::runtime_error(
        tessra::Format("qubit index {} of the solver's graph is out of range for {} qubits", q, num_qubits));
  return q;
}

std::vector<std::uint32_t> QubitList(py::handle seq, std::size_t num_qubits) {
  std::vector<std::uint32_t> out;
  for (const py::handle q : seq) out.push_back(QubitOf(q, num_qubits));
  return out;
}

/// Every read of the vendor's graph, before anything is stored.
tessra::PhysicalGraph ReadVendorGraph(const py::object& sampler) {
  const py::object properties = sampler.attr("properties");
  if (!PyDict_Check(properties.ptr())) throw tessra::BadCast();
  const py::object count = Item(properties, "num_qubits");
  if (!PyLong_Check(count.ptr()) && !PyIndex_Check(count.ptr())) throw tessra::BadCast();
  const std::size_t n = py::cast<std::size_t>(Steal(PyNumber_Index(count.ptr())));
  // Sized up front, so a qubit missing from the vendor's adjacency dictionary ends up with an
  // empty neighbour list.
  std::vector<std::vector<std::uint32_t>> adjacency(n);

  const py::object adj = sampler.attr("adjacency");
  if (!PyDict_Check(adj.ptr())) throw tessra::BadCast();
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  const py::dict adj_dict = py::reinterpret_borrow<py::dict>(adj);
  while (PyDict_Next(adj_dict.ptr(), &pos, &key, &value)) {
    // PyDict_Next lends its references, and reading the neighbours may run Python code, so key and
    // value are held for the length of the pass.
    const auto held_key = py::reinterpret_borrow<py::object>(key);
    const auto held_value = py::reinterpret_borrow<py::object>(value);
    const std::uint32_t q = QubitOf(held_key, n);
    adjacency[q] = QubitList(held_value, n);
  }

  const py::object topology = Item(properties, "topology");
  const py::object type_text = Item(topology, "type");
  const std::int32_t type = tessra::GraphTopologyFromString(TextOf(type_text));
  std::vector<std::uint32_t> shape;
  for (const py::handle s : Item(topology, "shape")) shape.push_back(Uint32Of(s));
  std::vector<std::uint32_t> nodes = QubitList(sampler.attr("nodelist"), n);
  std::vector<tessra::NodePair> edges;
  for (const py::handle e : sampler.attr("edgelist")) {
    // Accepts any sequence of exactly two items, not just tuples. The order of the pair is kept as
    // given.
    if (!PySequence_Check(e.ptr())) throw tessra::BadCast();
    const Py_ssize_t size = PySequence_Size(e.ptr());
    if (size < 0) throw py::error_already_set();
    if (size != 2) throw tessra::BadCast();
    const py::object a = Steal(PySequence_GetItem(e.ptr(), 0));
    const py::object b = Steal(PySequence_GetItem(e.ptr(), 1));
    edges.emplace_back(QubitOf(a, n), QubitOf(b, n));
  }
  return tessra::PhysicalGraph(type, std::move(shape), std::move(nodes), std::move(edges), std::move(adjacency));
}

}  // namespace

tessra::PhysicalGraphView GetGraph(const Client<0>& client) {
  const tessra::KnownHardwareGraphTable& known = tessra::KnownHardwareGraphs();
  // The configured name is tried first because a match answers without creating a sampler or
  // calling Python.
  const std::string name = tessra::GetValidatedProperty(client.solver);
  if (!known.empty())
    if (auto view = tessra::FindKnownHardwareGraph(known, name)) return *view;
  // The id read from the sampler can match where the configured name did not. It is also the cache
  // key, so clients that reach the same solver share one graph.
  const std::string id = GetSolverId(client);
  if (!known.empty())
    if (auto view = tessra::FindKnownHardwareGraph(known, id)) return *view;
  tessra::HardwareGraphCache& cache = tessra::GlobalHardwareGraphCache();
  if (auto view = cache.Find(id)) return *view;
  // Read outside the cache's lock (the vendor may run Python code); a graph another request
  // stored meanwhile is kept, so views of it stay valid.
  tessra::PhysicalGraph graph = ReadVendorGraph(GetSampler(client));
  // Returns the view of whichever graph is stored under the id. If another request was faster, the
  // graph just read is discarded.
  return cache.TryEmplace(id, std::move(graph)).first;
}

// ---- instances ---------------------------------------------------------------------------------------------

#define TOLVANE_DWAVE_KIND(K)                                             \
  template py::object GetSampler<K>(const Client<K>&);                    \
  template std::string GetSolverId<K>(const Client<K>&);                  \
  template void InstallSolverIdReader<K>();                               \
  template py::list SolverNames<K>(const Client<K>&);                     \
  template py::dict SamplerProperties<K>(const Client<K>&);               \
  template std::string SamplerVersion<K>(const Client<K>&);
// The template bodies are in this source file, so each kind used elsewhere has to be instantiated
// here.
TOLVANE_DWAVE_KIND(0)
TOLVANE_DWAVE_KIND(1)
TOLVANE_DWAVE_KIND(2)
#undef TOLVANE_DWAVE_KIND

template py::dict ToKwargs<1>(const tessra::LeapHybridParameters<1>&);
template py::dict ToKwargs<2>(const tessra::LeapHybridParameters<2>&);
// Only kinds 0 and 1 sample polynomials directly. Kind 2 goes through SolveModel and
// SolveObjective, which are plain functions and need no instantiation.
template Record<0> SolvePoly<0>(const Client<0>&, const tessra::Poly&, bool);
template Record<1> SolvePoly<1>(const Client<1>&, const tessra::Poly&, bool);
template void DryRunPoly<0>(const Client<0>&, const tessra::Poly&, bool);
template void DryRunPoly<1>(const Client<1>&, const tessra::Poly&, bool);

}  // namespace tolvane::dwave
