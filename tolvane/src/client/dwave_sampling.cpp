// The D-Wave clients' calls into the vendor's Python packages: sampler access, dictionaries,
// keyword arguments, sampling, constrained models, sample-set readers and the hardware graph.
#include "tolvane/client/dwave.hpp"

#include <Python.h>

#include <chrono>
#include <cstring>
#include <ios>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "tessra/client/common/data_file.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/poly/quad_csr.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/solve/run_loop.hpp"

namespace py = pybind11;

namespace tolvane::dwave {

using tessra::dwave_client_detail::KindTraits;

std::shared_ptr<void> OwnPythonObject(py::object o) {
  return std::shared_ptr<void>(o.release().ptr(), [](void* p) {
    if (!Py_IsInitialized()) return;  // the interpreter is gone: the object went with it
    const PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject*>(p));
    PyGILState_Release(state);
  });
}

py::object Borrow(const std::shared_ptr<void>& handle) {
  return py::reinterpret_borrow<py::object>(static_cast<PyObject*>(handle.get()));
}

namespace {

/// A new reference or the pending Python error.
py::object Steal(PyObject* o) {
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

/// The UTF-8 text of a str; "bad cast" for anything else.
std::string TextOf(py::handle o) {
  if (!PyUnicode_Check(o.ptr())) throw tessra::BadCast();
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(o.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

/// o[key]: the dict protocol for a dict (a missing key raises KeyError), generic item access
/// otherwise.
py::object Item(py::handle o, const char* key) {
  if (PyDict_Check(o.ptr())) {
    PyObject* v = PyDict_GetItemString(o.ptr(), key);
    if (v == nullptr) {
      PyErr_SetObject(PyExc_KeyError, py::str(key).ptr());
      throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(v);
  }
  return Steal(PyObject_GetItem(o.ptr(), py::str(key).ptr()));
}

/// A float as it is, anything else through the float conversion; "bad cast" when it fails.
double DoubleOf(py::handle o) {
  if (PyFloat_CheckExact(o.ptr())) return PyFloat_AS_DOUBLE(o.ptr());
  const double v = PyFloat_AsDouble(o.ptr());
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw tessra::BadCast();
  }
  return v;
}

/// An int, or an object with an index conversion, within 32 unsigned bits; "bad cast" otherwise.
std::uint32_t Uint32Of(py::handle o) {
  if (!PyLong_Check(o.ptr()) && !PyIndex_Check(o.ptr())) throw tessra::BadCast();
  PyObject* index = PyNumber_Index(o.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw tessra::BadCast();
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    throw tessra::BadCast();
  }
  if (v > std::numeric_limits<std::uint32_t>::max()) throw tessra::BadCast();
  return static_cast<std::uint32_t>(v);
}

/// An int, or an object with an index conversion, as an unsigned size; "bad cast" otherwise (a
/// negative or too large value included).
std::size_t SizeOf(py::handle o) {
  if (!PyLong_Check(o.ptr()) && !PyIndex_Check(o.ptr())) throw tessra::BadCast();
  const py::object index = Steal(PyNumber_Index(o.ptr()));
  const std::size_t v = PyLong_AsSize_t(index.ptr());
  if (v == static_cast<std::size_t>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    throw tessra::BadCast();
  }
  return v;
}

/// Python ints of variable indices, made once per index for one build: every key and argument
/// that names an index shares its int.
class IndexInts {
 public:
  /// Room for the indices below `count` (more grow the table).
  explicit IndexInts(std::size_t count = 0) : ints_(count, nullptr) {}
  IndexInts(const IndexInts&) = delete;
  IndexInts& operator=(const IndexInts&) = delete;
  ~IndexInts() {
    for (PyObject* o : ints_) Py_XDECREF(o);
  }
  /// A borrowed reference, valid while this lives.
  [[gnu::always_inline]] PyObject* Get(std::uint32_t i) {
    if (i < ints_.size() && ints_[i] != nullptr) [[likely]]
      return ints_[i];
    return Make(i);
  }
  /// Hints that Get(i) comes soon.
  void Prefetch(std::uint32_t i) const noexcept {
    if (i < ints_.size()) __builtin_prefetch(ints_.data() + i);
  }

 private:
  [[gnu::noinline]] PyObject* Make(std::uint32_t i) {
    if (i >= ints_.size()) ints_.resize(std::max<std::size_t>(i + 1, ints_.size() * 2), nullptr);
    PyObject*& slot = ints_[i];
    slot = PyLong_FromUnsignedLong(i);
    if (slot == nullptr) throw py::error_already_set();
    return slot;
  }

  std::vector<PyObject*> ints_;
};

/// The variable count of a polynomial's allocator (0 without one).
std::size_t VariableCountOf(const tessra::Poly& p) {
  const auto& a = p.Allocator();
  return a ? a->VariableCount() : 0;
}

py::object Float(double v) { return Steal(PyFloat_FromDouble(v)); }

/// Calls f(size, i, j, c) for every term in term order: size the key's length, i and j its
/// first two indices (for a linear term both are its index). Read straight from the compressed
/// form's arrays when the polynomial has one (no key is built), else from the term map.
template <class F>
void ForEachTermIndices(const tessra::Poly& p, F&& f) {
  if (p.IsSparse()) {
    const tessra::detail::QuadCsr& form = *p.SparseForm();
    const std::uint32_t sentinel = form.sentinel;
    for (std::size_t r = 0; r < form.rows.size(); ++r) {
      const std::uint32_t row = form.rows[r];
      for (std::uint64_t e = form.offsets[r]; e < form.offsets[r + 1]; ++e) {
        const std::uint32_t column = form.columns[e];
        const double c = form.coefficients[e];
        if (row != sentinel)
          f(2U, row, column, c);
        else if (column != sentinel)
          f(1U, column, column, c);
        else
          f(0U, 0U, 0U, c);
      }
    }
    return;
  }
  for (const auto& [key, c] : p.TermMap()) {
    const std::uint32_t n = key.size();
    f(n, n > 0 ? key[0] : 0U, n > 1 ? key[1] : n > 0 ? key[0] : 0U, c);
  }
}


[[noreturn]] void ThrowNotQuadratic() { throw std::invalid_argument("Input polynomial must be quadratic"); }

// ---- keys with known hashes ----

/// The hashes the interpreter gives an int below 2^32 (its value) and a 2-tuple of such ints
/// (the tuple hash over those two lanes), so that a dict insert need not call back into the
/// key's hash. Checked against the interpreter once (KnownHashesHold); where they differ, the
/// dict hashes every key itself.
constexpr std::uint64_t kHashPrime1 = 11400714785074694791ULL;
constexpr std::uint64_t kHashPrime2 = 14029467366897019727ULL;
constexpr std::uint64_t kHashPrime5 = 2870177450012600261ULL;

constexpr std::uint64_t HashLane(std::uint64_t acc, std::uint64_t lane) noexcept {
  acc += lane * kHashPrime2;
  acc = (acc << 31) | (acc >> 33);
  return acc * kHashPrime1;
}

constexpr Py_hash_t PairHash(std::uint32_t i, std::uint32_t j) noexcept {
  std::uint64_t acc = HashLane(HashLane(kHashPrime5, i), j);
  acc += 2 ^ (kHashPrime5 ^ 3527539ULL);
  return acc == static_cast<std::uint64_t>(-1) ? 1546275796 : static_cast<Py_hash_t>(acc);
}

bool KnownHashesHold() {
  static const bool holds = [] {
    constexpr std::uint32_t kSamples[][2] = {{0, 0}, {1, 2}, {7, 3}, {65535, 65536}, {4294967295U, 12345}};
    for (const auto& [i, j] : kSamples) {
      const py::object a = Steal(PyLong_FromUnsignedLong(i));
      const py::object b = Steal(PyLong_FromUnsignedLong(j));
      const py::object t = Steal(PyTuple_Pack(2, a.ptr(), b.ptr()));
      const Py_hash_t ha = PyObject_Hash(a.ptr());
      const Py_hash_t ht = PyObject_Hash(t.ptr());
      if (ha == -1 || ht == -1) throw py::error_already_set();
      if (ha != static_cast<Py_hash_t>(i) || ht != PairHash(i, j)) return false;
    }
    return true;
  }();
  return holds;
}

/// Fills one presized dict with float values in the order given, a chunk at a time: each key
/// and value is made as it is queued and its hash computed, the first slot of the dict's index
/// table that the insert will probe is prefetched, and the chunk is inserted once full, so that
/// the inserts do not wait on memory one after another. The slot address follows the key
/// table of the interpreter's dict (a header of 32 bytes, then the index table); a header that
/// does not read like one turns the prefetch off, and a wrong address only costs the hint.
class DictWriter {
 public:
  explicit DictWriter(PyObject* dict) : dict_(dict), known_(KnownHashesHold()) {
    if (!known_) return;
    const auto* keys = reinterpret_cast<const std::uint8_t*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
    const unsigned log2_size = keys[8], log2_index_bytes = keys[9];
    const unsigned width = log2_size < 8 ? 0 : log2_size < 16 ? 1 : log2_size < 32 ? 2 : 3;
    if (log2_size < 3 || log2_size > 40 || log2_index_bytes != log2_size + width) return;
    indices_ = keys + 32;
    mask_ = (std::size_t{1} << log2_size) - 1;
    shift_ = width;
  }
  DictWriter(const DictWriter&) = delete;
  DictWriter& operator=(const DictWriter&) = delete;
  ~DictWriter() { Release(); }

  /// Queues the key (a, b) of two ints below 2^32.
  void AddPair(PyObject* a, PyObject* b, std::uint32_t i, std::uint32_t j, double value) {
    PyObject* key = PyTuple_New(2);
    if (key == nullptr) throw py::error_already_set();
    Py_INCREF(a);
    Py_INCREF(b);
    PyTuple_SET_ITEM(key, 0, a);
    PyTuple_SET_ITEM(key, 1, b);
    // A pair of ints can hold no cycle: the collector need not visit it.
    PyObject_GC_UnTrack(key);
    Queue(key, PairHash(i, j), value);
  }
  /// Queues the key a, the int i.
  void AddInt(PyObject* a, std::uint32_t i, double value) {
    Py_INCREF(a);
    Queue(a, static_cast<Py_hash_t>(i), value);
  }
  /// Inserts what is queued.
  void Flush() {
    for (std::size_t k = 0; k < size_; ++k) {
      Item& it = items_[k];
      const int rc = known_ ? _PyDict_SetItem_KnownHash(dict_, it.key, it.value, it.hash)
                            : PyDict_SetItem(dict_, it.key, it.value);
      if (rc != 0) {
        // The items before this one are in the dict; this one and the rest are released.
        first_ = k;
        throw py::error_already_set();
      }
      Py_DECREF(it.key);
      Py_DECREF(it.value);
    }
    size_ = 0;
  }

 private:
  static constexpr std::size_t kChunk = 16;
  struct Item {
    PyObject* key;
    PyObject* value;
    Py_hash_t hash;
  };

  void Queue(PyObject* key, Py_hash_t hash, double value) {
    PyObject* v = PyFloat_FromDouble(value);
    if (v == nullptr) {
      Py_DECREF(key);
      throw py::error_already_set();
    }
    if (indices_ != nullptr) __builtin_prefetch(indices_ + ((static_cast<std::size_t>(hash) & mask_) << shift_), 1);
    items_[size_++] = Item{key, v, hash};
    if (size_ == kChunk) Flush();
  }
  void Release() noexcept {
    for (std::size_t k = first_; k < size_; ++k) {
      Py_DECREF(items_[k].key);
      Py_DECREF(items_[k].value);
    }
    size_ = first_ = 0;
  }

  PyObject* dict_;
  bool known_;
  const std::uint8_t* indices_ = nullptr;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  Item items_[kChunk];
  std::size_t size_ = 0;
  std::size_t first_ = 0;  ///< after a failed insert: the first item still owned
};

/// Keeps the cyclic collector off while a build makes many acyclic objects (it would only
/// visit them), and restores its state after.
class CollectorPause {
 public:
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
  const py::object text = Steal(str ? PyObject_Str(data.ptr()) : PyObject_Repr(data.ptr()));
  tessra::WriteTextDataFile(*path, TextOf(text));
}

/// The response dump. A file that cannot be written loses nothing: the sample set is kept and
/// the failure is logged.
void WriteResponseDump(const std::optional<std::filesystem::path>& path, py::handle sample_set) {
  if (!tessra::IsDataFileSet(path)) return;
  const std::string text = TextOf(Steal(PyObject_Repr(sample_set.ptr())));
  try {
    tessra::WriteTextDataFile(*path, text);
  } catch (const std::ios_base::failure& e) {
    tessra::Log(tessra::LogLevel::Warning,
                tessra::Format("could not write the response data to {}: {}", path->string(), e.what()));
  }
}

double MillisecondsBetween(std::chrono::steady_clock::time_point t0, std::chrono::steady_clock::time_point t1) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / 1e6;
}

// ---- keyword arguments ----

py::object KwargValue(const std::vector<double>& v) {
  py::list out(v.size());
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
  return py::str(tessra::EnumTraits<tessra::DWaveSamplerClientAnswerMode>::members[static_cast<std::size_t>(v)].name);
}
py::object KwargValue(const std::string& v) { return py::str(v); }
py::object KwargValue(bool v) { return py::bool_(v); }
py::object KwargValue(std::int32_t v) { return py::int_(v); }
py::object KwargValue(double v) { return Float(v); }

// ---- checks ----

constexpr auto kBinary = static_cast<std::size_t>(tessra::VariableType::Binary);
constexpr auto kIsing = static_cast<std::size_t>(tessra::VariableType::Ising);
constexpr auto kInteger = static_cast<std::size_t>(tessra::VariableType::Integer);
constexpr auto kReal = static_cast<std::size_t>(tessra::VariableType::Real);

/// The checks of a polynomial for kinds 0 and 1; the degree table either way.
template <int K>
tessra::DegreeTable CheckPoly(const tessra::Poly& p, bool skip_checks) {
  if (!skip_checks && tessra::IsTrivialPoly(p)) throw tessra::TrivialModelError(KindTraits<K>::trivial_message);
  const tessra::DegreeTable d = tessra::MaxDegreeByVariableType(p);
  if (skip_checks) return d;
  if (d[kBinary] > 2 || d[kIsing] > 2 || d[kInteger] > 0 || d[kReal] > 0)
    throw std::invalid_argument(KindTraits<K>::degree_message);
  if (d[kBinary] > 0 && d[kIsing] > 0)
    throw std::invalid_argument("polynomials that contain both binary and Ising variables is not allowed");
  return d;
}

/// The request of a polynomial: the QUBO dictionary (d(Binary) >= 1) or the Ising ones.
struct PolyRequest {
  bool qubo = false;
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

/// The CQM's degree limits: Binary, Ising and Integer 2, Real 1. The same as comparing
/// MaxDegreeByVariableType with them: no term of degree 3 or more, and no Real variable in a
/// term of degree 2 (so only the types of quadratic terms are looked up).
bool FitsModelLimits(const tessra::Poly& p) {
  const tessra::VariableAllocator* allocator = p.Allocator().get();
  const auto real = [allocator](tessra::IndexType i) {
    return allocator->TypeOf(i) == tessra::VariableType::Real;
  };
  if (p.IsSparse()) {
    const tessra::detail::QuadCsr& form = *p.SparseForm();
    for (std::size_t r = 0; r < form.rows.size(); ++r) {
      const std::uint32_t row = form.rows[r];
      if (row == form.sentinel) continue;
      for (std::uint64_t e = form.offsets[r]; e < form.offsets[r + 1]; ++e)
        if (real(row) || real(form.columns[e])) return false;
    }
    return true;
  }
  for (const auto& [key, c] : p.TermMap()) {
    if (key.size() > 2) return false;
    if (key.size() == 2 && (real(key[0]) || real(key[1]))) return false;
  }
  return true;
}

}  // namespace

// ---- sampler access ------------------------------------------------------------------------------

template <int K>
py::object GetSampler(const Client<K>& client) {
  if (client.cached_sampler) return Borrow(client.cached_sampler);
  py::module_ samplers = py::module_::import("dwave.system.samplers");
  auto [token, endpoint] = client.ResolveEndpointAndToken();
  const auto& s = client.settings;
  py::dict kwargs;
  kwargs["token"] = py::str(token);
  kwargs["endpoint"] = py::str(endpoint);
  kwargs["proxy"] = s.proxy ? py::object(py::str(*s.proxy)) : py::object(py::none());
  kwargs["solver"] = s.solver.empty() ? py::object(py::none()) : py::object(py::str(s.solver));
  if (s.compress_qpu_problem_data) kwargs["compress_qpu_problem_data"] = py::bool_(*s.compress_qpu_problem_data);
  py::object sampler = samplers.attr(KindTraits<K>::vendor_class)(**kwargs);
  client.cached_sampler = OwnPythonObject(sampler);
  return sampler;
}

template <int K>
std::string GetSolverId(const Client<K>& client) {
  const py::object id = GetSampler(client).attr("solver").attr("identity").attr("to_id")();
  return TextOf(id);
}

template <int K>
void InstallSolverIdReader() {
  Client<K>::solver_id_reader = [](const Client<K>& c) { return GetSolverId<K>(c); };
}

template <int K>
py::list SolverNames(const Client<K>& client) {
  py::module_ module = py::module_::import(KindTraits<K>::solver_names_module);
  auto [token, endpoint] = client.ResolveEndpointAndToken();
  const auto& proxy = client.settings.proxy;
  py::object cloud = module.attr("Client")(py::arg("token") = token, py::arg("endpoint") = endpoint,
                                           py::arg("proxy") = proxy ? py::object(py::str(*proxy)) : py::none());
  py::object solvers;
  if constexpr (KindTraits<K>::solver_filter != nullptr)
    solvers = cloud.attr("get_solvers")(py::arg("online") = true,
                                        py::arg("supported_problem_types__contains") = KindTraits<K>::solver_filter);
  else
    solvers = cloud.attr("get_solvers")(py::arg("online") = true);
  if (!PyList_Check(solvers.ptr())) throw tessra::BadCast();
  py::list out;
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
  if (!PyDict_Check(properties.ptr())) throw tessra::BadCast();
  return py::reinterpret_borrow<py::dict>(properties);
}

template <int K>
std::string SamplerVersion(const Client<K>& client) {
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
  QuboDict out{PresizedDict(p.TermCount())};
  const CollectorPause pause;
  IndexInts ints(VariableCountOf(p));
  DictWriter q(out.q.ptr());
  ForEachTermIndices(p, [&](std::uint32_t size, std::uint32_t i, std::uint32_t j, double c) {
    if (size == 0)
      out.offset += c;
    else if (size <= 2)
      q.AddPair(ints.Get(i), ints.Get(j), i, j, c);
    else
      ThrowNotQuadratic();
  });
  q.Flush();
  return out;
}

IsingDicts PolyToIsingDicts(const tessra::Poly& p) {
  std::size_t linear = 0, quadratic = 0;
  ForEachTermIndices(p, [&](std::uint32_t size, std::uint32_t, std::uint32_t, double) {
    linear += size == 1;
    quadratic += size == 2;
  });
  IsingDicts out{0.0, PresizedDict(linear), PresizedDict(quadratic)};
  const CollectorPause pause;
  IndexInts ints(VariableCountOf(p));
  DictWriter h(out.h.ptr());
  DictWriter j(out.j.ptr());
  ForEachTermIndices(p, [&](std::uint32_t size, std::uint32_t a, std::uint32_t b, double c) {
    if (size == 0)
      out.offset += c;
    else if (size == 1)
      h.AddInt(ints.Get(a), a, c);
    else if (size == 2)
      j.AddPair(ints.Get(a), ints.Get(b), a, b, c);
    else
      ThrowNotQuadratic();
  });
  h.Flush();
  j.Flush();
  return out;
}

py::dict ToKwargs(const tessra::DWaveSamplerClientParameters& p) {
  py::dict out;
  tessra::ForEachDWaveParameter([&](const auto& d) {
    if (const auto& v = p.values.*d.value) out[py::str(d.name.data(), d.name.size())] = KwargValue(*v);
  });
  return out;
}

template <int K>
py::dict ToKwargs(const tessra::LeapHybridParameters<K>& p) {
  py::dict out;
  if (p.values.label) out["label"] = py::str(*p.values.label);
  if (p.values.time_limit) out["time_limit"] = Float(p.values.time_limit->count());
  return out;
}

// ---- sampling of a polynomial -----------------------------------------------------------------------------

template <int K>
Record<K> SolvePoly(const Client<K>& client, const tessra::Poly& p, bool skip_checks) {
  const tessra::DegreeTable d = CheckPoly<K>(p, skip_checks);
  py::object sampler = GetSampler(client);
  const PolyRequest request = BuildPolyRequest(p, d);
  WriteRequestDump(client.settings.write_request_data, request.DumpData(), false);

  const auto t0 = std::chrono::steady_clock::now();
  py::dict kwargs = ToKwargs(client.parameters);
  py::object sample_set;
  if (request.qubo) {
    sample_set = sampler.attr("sample_qubo")(request.q, **kwargs);
  } else {
    py::dict all;
    all["h"] = request.q;
    all["J"] = request.j;
    for (const auto& item : kwargs) all[item.first] = item.second;
    sample_set = sampler.attr("sample_ising")(**all);
  }
  const auto t1 = std::chrono::steady_clock::now();

  WriteResponseDump(client.settings.write_response_data, sample_set);
  sample_set.attr("record").attr("energy").attr("__iadd__")(Float(request.offset));
  Record<K> record;
  record.sample_set = OwnPythonObject(std::move(sample_set));
  record.response_time = MillisecondsBetween(t0, t1);
  return record;
}

template <int K>
void DryRunPoly(const Client<K>& client, const tessra::Poly& p, bool skip_checks) {
  const tessra::DegreeTable d = CheckPoly<K>(p, skip_checks);
  const PolyRequest request = BuildPolyRequest(p, d);
  WriteRequestDump(client.settings.write_request_data, request.DumpData(), false);
}

// ---- constrained models ----------------------------------------------------------------------------------

py::object NewDimodCQM() { return py::module_::import("dimod").attr("ConstrainedQuadraticModel")(); }

namespace {

/// The names and texts the constrained-model build hands the vendor, made once and kept for the
/// life of the process. Interned, as the callees' own attribute and parameter names are, so
/// that lookups and keywords match by identity.
struct ModelTexts {
  PyObject* add_variable;
  PyObject* add_linear;
  PyObject* add_quadratic;
  PyObject* add_constraint;
  PyObject* bound_names;  ///< ("lower_bound", "upper_bound")
  PyObject* vartypes[4];  ///< by tessra::VariableType: "BINARY", "SPIN", "INTEGER", "REAL"
  PyObject* equal;
  PyObject* less_equal;
  PyObject* greater_equal;

  static const ModelTexts& Get() {
    static const ModelTexts texts = [] {
      const auto text = [](const char* s) {
        PyObject* o = PyUnicode_InternFromString(s);
        if (o == nullptr) throw py::error_already_set();
        return o;
      };
      ModelTexts t{};
      t.add_variable = text("add_variable");
      t.add_linear = text("add_linear");
      t.add_quadratic = text("add_quadratic");
      t.add_constraint = text("add_constraint");
      PyObject* lower = text("lower_bound");
      PyObject* upper = text("upper_bound");
      t.bound_names = PyTuple_Pack(2, lower, upper);
      Py_DECREF(lower);
      Py_DECREF(upper);
      if (t.bound_names == nullptr) throw py::error_already_set();
      t.vartypes[0] = text("BINARY");
      t.vartypes[1] = text("SPIN");
      t.vartypes[2] = text("INTEGER");
      t.vartypes[3] = text("REAL");
      t.equal = text("==");
      t.less_equal = text("<=");
      t.greater_equal = text(">=");
      return t;
    }();
    return texts;
  }
};

/// Calls `callable` with `nargs` positional arguments followed by the values of `kwnames`
/// (vectorcall), dropping the result.
inline void CallDropping(PyObject* callable, PyObject* const* args, std::size_t nargs, PyObject* kwnames = nullptr) {
  PyObject* r = PyObject_Vectorcall(callable, args, nargs, kwnames);
  if (r == nullptr) throw py::error_already_set();
  Py_DECREF(r);
}

py::object AttrOf(PyObject* o, PyObject* name) { return Steal(PyObject_GetAttr(o, name)); }

/// The calls of one quadratic model, with its method objects looked up once.
class QuadraticModelWriter {
 public:
  explicit QuadraticModelWriter(PyObject* model_class)
      : qm_(Steal(PyObject_CallNoArgs(model_class))),
        add_variable_(AttrOf(qm_.ptr(), ModelTexts::Get().add_variable)),
        add_linear_(AttrOf(qm_.ptr(), ModelTexts::Get().add_linear)),
        add_quadratic_(AttrOf(qm_.ptr(), ModelTexts::Get().add_quadratic)) {}

  void AddVariable(PyObject* vartype, PyObject* index, PyObject* lower, PyObject* upper) {
    PyObject* args[] = {vartype, index, lower, upper};
    CallDropping(add_variable_.ptr(), args, 2, ModelTexts::Get().bound_names);
  }
  void AddLinear(PyObject* index, PyObject* coefficient) {
    PyObject* args[] = {index, coefficient};
    CallDropping(add_linear_.ptr(), args, 2);
  }
  void AddQuadratic(PyObject* i, PyObject* j, PyObject* coefficient) {
    PyObject* args[] = {i, j, coefficient};
    CallDropping(add_quadratic_.ptr(), args, 3);
  }
  void AddOffset(double c) {
    const py::object offset = qm_.attr("offset").attr("__add__")(Float(c));
    qm_.attr("offset") = offset;
  }
  py::object Take() { return std::move(qm_); }

 private:
  py::object qm_;
  py::object add_variable_;
  py::object add_linear_;
  py::object add_quadratic_;
};

/// Python floats of one build, one object per distinct value among the recent ones (bounds and
/// coefficients repeat a lot: a sum's coefficients are mostly 1). Hands out new references, so
/// that a value stays alive when a later lookup replaces its slot.
class FloatCache {
 public:
  [[gnu::always_inline]] py::object Get(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    Slot& slot = slots_[(bits ^ (bits >> 29) ^ (bits >> 47)) & (kSlots - 1)];
    if (slot.object.ptr() == nullptr || slot.bits != bits) [[unlikely]]
      Replace(slot, v, bits);
    return slot.object;
  }

 private:
  static constexpr std::size_t kSlots = 64;
  struct Slot {
    std::uint64_t bits = 0;
    py::object object;
  };
  [[gnu::noinline]] static void Replace(Slot& slot, double v, std::uint64_t bits) {
    slot.object = Float(v);
    slot.bits = bits;
  }
  Slot slots_[kSlots];
};

/// The Python values shared by the quadratic models of one build, and which variables the
/// current model has added: stamps by variable index, one stamp per model (no set to clear).
struct ModelBuildContext {
  explicit ModelBuildContext(std::size_t variables) : added_in(variables, 0), ints(variables) {}
  std::vector<std::uint32_t> added_in;
  std::uint32_t model_stamp = 0;
  IndexInts ints;
  FloatCache floats;
  double default_lower[4] = {0.0, 0.0, -9007199254740991.0, -1e30};
  py::object quadratic_model = py::module_::import("dimod").attr("QuadraticModel");
};

/// One term as the build reads it: up to two indices and the coefficient.
struct ModelTerm {
  std::uint32_t size;
  tessra::IndexType index[2];
  double coefficient;
};

/// Adds the variables of one term not yet in the model, then the term.
void WriteModelTerm(ModelBuildContext& ctx, QuadraticModelWriter& w, const tessra::VariableAllocator* allocator,
                    std::uint32_t stamp, const ModelTerm& t) {
  const ModelTexts& texts = ModelTexts::Get();
  for (std::uint32_t k = 0; k < t.size; ++k) {
    const tessra::IndexType i = t.index[k];
    if (ctx.added_in[i] == stamp) continue;
    ctx.added_in[i] = stamp;
    const tessra::VariableRecord& r = allocator->Record(i);
    const auto type = static_cast<std::size_t>(r.type);
    const py::object lower = ctx.floats.Get(r.lower ? *r.lower : ctx.default_lower[type]);
    const py::object upper = r.upper ? ctx.floats.Get(*r.upper) : py::none();
    w.AddVariable(texts.vartypes[type], ctx.ints.Get(i), lower.ptr(), upper.ptr());
  }
  switch (t.size) {
    case 0: w.AddOffset(t.coefficient); break;
    case 1: w.AddLinear(ctx.ints.Get(t.index[0]), ctx.floats.Get(t.coefficient).ptr()); break;
    default:
      w.AddQuadratic(ctx.ints.Get(t.index[0]), ctx.ints.Get(t.index[1]), ctx.floats.Get(t.coefficient).ptr());
      break;
  }
}

/// Both cache lines a record may straddle.
void PrefetchRecord(const tessra::VariableRecord& r) {
  __builtin_prefetch(&r);
  __builtin_prefetch(reinterpret_cast<const char*>(&r) + sizeof r - 1);
}

py::object BuildQuadraticModel(ModelBuildContext& ctx, const tessra::Poly& p) {
  QuadraticModelWriter w(ctx.quadratic_model.ptr());
  const tessra::VariableAllocator* allocator = p.Allocator().get();
  if (allocator != nullptr && ctx.added_in.size() < allocator->VariableCount())
    ctx.added_in.resize(allocator->VariableCount(), 0);
  const std::uint32_t stamp = ++ctx.model_stamp;
  // Terms name their variables in no order: a chunk of terms is read first and the records and
  // marks of its variables prefetched, then the chunk is written.
  constexpr std::size_t kChunk = 32;
  ModelTerm chunk[kChunk];
  std::size_t queued = 0;
  const auto flush = [&] {
    for (std::size_t k = 0; k < queued; ++k) WriteModelTerm(ctx, w, allocator, stamp, chunk[k]);
    queued = 0;
  };
  ForEachTermIndices(p, [&](std::uint32_t size, std::uint32_t i, std::uint32_t j, double c) {
    if (size > 2) {
      flush();  // the terms before it reach the model first
      ThrowNotQuadratic();
    }
    chunk[queued++] = ModelTerm{size, {i, j}, c};
    if (size > 0) {
      PrefetchRecord(allocator->Record(i));
      PrefetchRecord(allocator->Record(j));
      __builtin_prefetch(ctx.added_in.data() + i);
      __builtin_prefetch(ctx.added_in.data() + j);
      ctx.ints.Prefetch(i);
      ctx.ints.Prefetch(j);
    }
    if (queued == kChunk) flush();
  });
  flush();
  return w.Take();
}

void CheckAllocators(const tessra::Poly& objective, const tessra::ConstraintList& constraints) {
  const tessra::VariableAllocator* reference = objective.Allocator().get();
  for (const auto& c : constraints) {
    const tessra::VariableAllocator* a = c->Condition().lhs.Allocator().get();
    if (a == nullptr) continue;
    if (reference == nullptr)
      reference = a;
    else if (a != reference)
      throw std::invalid_argument(tessra::kAllocatorMismatchMessage);
  }
}

/// The variable count of the objective's allocator, else of the first constraint that has one.
std::size_t ModelVariableCount(const tessra::Poly& objective, const tessra::ConstraintList& constraints) {
  if (objective.Allocator()) return VariableCountOf(objective);
  for (const auto& c : constraints)
    if (c->Condition().lhs.Allocator()) return VariableCountOf(c->Condition().lhs);
  return 0;
}

/// The constrained model of objective and constraints (checks first unless skipped).
py::object BuildModel(const tessra::Poly& objective, const tessra::ConstraintList& constraints, bool skip_checks) {
  using Traits = KindTraits<2>;
  if (!skip_checks) {
    if (tessra::IsTrivialModel(objective, constraints)) throw tessra::TrivialModelError(Traits::trivial_model_message);
    if (!FitsModelLimits(objective)) throw std::invalid_argument(Traits::degree_message);
    CheckAllocators(objective, constraints);
  }
  py::object cqm = NewDimodCQM();
  ModelBuildContext ctx(ModelVariableCount(objective, constraints));
  const ModelTexts& texts = ModelTexts::Get();
  const py::object add_constraint = AttrOf(cqm.ptr(), texts.add_constraint);
  const auto add = [&](const tessra::Poly& lhs, PyObject* sense, double value) {
    const py::object qm = BuildQuadraticModel(ctx, lhs);
    const py::object rhs = Float(value);
    PyObject* args[] = {qm.ptr(), sense, rhs.ptr()};
    CallDropping(add_constraint.ptr(), args, 3);
  };
  tessra::Poly penalty;
  bool penalties = false;
  for (const auto& c : constraints) {
    const tessra::Conditional& k = c->Condition();
    if (!FitsModelLimits(k.lhs)) {
      penalty += c->WeightedPenalty();
      penalties = true;
      continue;
    }
    using Op = tessra::Conditional::Operator;
    switch (k.op) {
      case Op::EQ: add(k.lhs, texts.equal, k.right); break;
      case Op::LE: add(k.lhs, texts.less_equal, k.right); break;
      case Op::GE: add(k.lhs, texts.greater_equal, k.right); break;
      case Op::BW:
        add(k.lhs, texts.greater_equal, k.leftmost);
        add(k.lhs, texts.less_equal, k.right);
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
  if (tessra::IsTrivialPoly(objective)) throw tessra::TrivialModelError(Traits::trivial_message);
  if (!FitsModelLimits(objective)) throw std::invalid_argument(Traits::degree_message);
  py::object cqm = NewDimodCQM();
  ModelBuildContext ctx(VariableCountOf(objective));
  cqm.attr("set_objective")(BuildQuadraticModel(ctx, objective));
  return cqm;
}

tessra::LeapHybridCQMSamplerClientResult SubmitModel(const Client<2>& client, const py::object& cqm) {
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
  ModelBuildContext ctx(VariableCountOf(p));
  return BuildQuadraticModel(ctx, p);
}

tessra::LeapHybridCQMSamplerClientResult SolveModel(const Client<2>& client, const tessra::Poly& objective,
                                                    const tessra::ConstraintList& constraints, bool skip_checks) {
  const py::object cqm = BuildModel(objective, constraints, skip_checks);
  WriteRequestDump(client.settings.write_request_data, cqm, true);
  return SubmitModel(client, cqm);
}

void DryRunModel(const Client<2>& client, const tessra::Poly& objective, const tessra::ConstraintList& constraints,
                 bool skip_checks) {
  const py::object cqm = BuildModel(objective, constraints, skip_checks);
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
  return DoubleOf(Item(Item(info, "timing"), "qpu_access_time")) / 1000.0;
}

double RunTimeMs(py::handle sample_set) { return DoubleOf(Item(sample_set.attr("info"), "run_time")) / 1000.0; }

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
  if (v.ndim == 1) s += ",";
  return s + ")";
}

}  // namespace

std::vector<std::vector<double>> DecodeSampleRows(py::handle sample_set, std::size_t width) {
  const Py_ssize_t length = PyObject_Length(sample_set.ptr());
  if (length < 0) throw py::error_already_set();
  const auto n = static_cast<std::size_t>(length);

  std::vector<std::size_t> labels;
  {
    const py::object variables = sample_set.attr("variables");
    for (const py::handle v : variables) {
      // An int, or an integer with an index conversion (a NumPy integer); a negative one raises.
      if (!PyLong_Check(v.ptr()) && !PyIndex_Check(v.ptr())) throw tessra::BadCast();
      const py::object index = Steal(PyNumber_Index(v.ptr()));
      const unsigned long long label = PyLong_AsUnsignedLongLong(index.ptr());
      if (label == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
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
  const Py_ssize_t rows = v.ndim >= 2 ? v.shape[v.ndim - 2] : std::numeric_limits<Py_ssize_t>::max();
  const Py_ssize_t columns = v.ndim >= 1 ? v.shape[v.ndim - 1] : std::numeric_limits<Py_ssize_t>::max();
  const bool reads_nothing = n == 0 || labels.empty();
  if (!reads_nothing && (size == 0 || static_cast<std::size_t>(rows) < n || static_cast<std::size_t>(columns) < labels.size()))
    throw std::runtime_error(tessra::Format("the sample array of shape {} does not hold {} samples of {} variables",
                                            ShapeText(v), n, labels.size()));
  // Strides are read in whole elements: one that is not would read between them.
  for (int d = 0; d < v.ndim; ++d)
    if (v.strides[d] % static_cast<Py_ssize_t>(sizeof(double)) != 0)
      throw std::runtime_error("incompatible with tensor of vectorized types or not cpu types");
  const Py_ssize_t s0 = v.ndim >= 2 ? v.strides[v.ndim - 2] / static_cast<Py_ssize_t>(sizeof(double)) : 0;
  const Py_ssize_t s1 = v.ndim >= 1 ? v.strides[v.ndim - 1] / static_cast<Py_ssize_t>(sizeof(double)) : 0;
  const auto* base = static_cast<const double*>(v.buf);

  std::vector<std::vector<double>> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double>& row = out[i];
    row.assign(width, std::numeric_limits<double>::quiet_NaN());
    const double* line = base + static_cast<Py_ssize_t>(i) * s0;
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
  const std::size_t n = SizeOf(Item(properties, "num_qubits"));
  std::vector<std::vector<std::uint32_t>> adjacency(n);

  const py::object adj = sampler.attr("adjacency");
  if (!PyDict_Check(adj.ptr())) throw tessra::BadCast();
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  const py::dict adj_dict = py::reinterpret_borrow<py::dict>(adj);
  while (PyDict_Next(adj_dict.ptr(), &pos, &key, &value)) {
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
  const std::string name = tessra::GetValidatedProperty(client.solver);
  if (!known.empty())
    if (auto view = tessra::FindKnownHardwareGraph(known, name)) return *view;
  const std::string id = GetSolverId(client);
  if (!known.empty())
    if (auto view = tessra::FindKnownHardwareGraph(known, id)) return *view;
  tessra::HardwareGraphCache& cache = tessra::GlobalHardwareGraphCache();
  if (auto view = cache.Find(id)) return *view;
  // Read outside the cache's lock (the vendor may run Python code); a graph another request
  // stored meanwhile is kept, so views of it stay valid.
  tessra::PhysicalGraph graph = ReadVendorGraph(GetSampler(client));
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
TOLVANE_DWAVE_KIND(0)
TOLVANE_DWAVE_KIND(1)
TOLVANE_DWAVE_KIND(2)
#undef TOLVANE_DWAVE_KIND

template py::dict ToKwargs<1>(const tessra::LeapHybridParameters<1>&);
template py::dict ToKwargs<2>(const tessra::LeapHybridParameters<2>&);
template Record<0> SolvePoly<0>(const Client<0>&, const tessra::Poly&, bool);
template Record<1> SolvePoly<1>(const Client<1>&, const tessra::Poly&, bool);
template void DryRunPoly<0>(const Client<0>&, const tessra::Poly&, bool);
template void DryRunPoly<1>(const Client<1>&, const tessra::Poly&, bool);

}  // namespace tolvane::dwave
