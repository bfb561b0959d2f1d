// The Python face of graph embedding: the class `Graph` (a read-only hardware graph), the enum
// `EmbeddingMethod`, the functions `to_edges` and `embed`, and the vendor clique searches that
// the core reaches through its hook.
#include "tolvane/graph.hpp"

#include <Python.h>
#include <datetime.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "tessra/embedding/clique_embedding.hpp"
#include "tessra/embedding/embedding.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/format.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/enum.hpp"
#include "tolvane/result.hpp"

namespace py = pybind11;

namespace tolvane {
namespace {

using tessra::PhysicalGraphView;

/// embed's embedding_timeout in seconds: a datetime.timedelta, or (converting) a float; never
/// an int.
struct EmbedTimeout {
  // The same ten seconds as the default argument that BindGraph gives embed, so both defaults have
  // to change together.
  double seconds = 10.0;
};

}  // namespace
}  // namespace tolvane

namespace pybind11::detail {
// Lets pybind11 turn the embedding_timeout argument into seconds while the arguments of a call are
// matched. Returning false rejects the argument, which Python sees as a TypeError when no overload
// fits.
template <>
struct type_caster<tolvane::EmbedTimeout> {
  PYBIND11_TYPE_CASTER(tolvane::EmbedTimeout, const_name("datetime.timedelta | float"));
  bool load(handle src, bool convert) {
    // Dividing by 1000.0 keeps fractions of a second: a timedelta of 1500 ms becomes 1.5.
    if (auto ms = tolvane::TimedeltaToMilliseconds(src)) {
      value.seconds = *ms / 1000.0;
      return true;
    }
    // A Python int is not a float subclass, so PyFloat_Check turns 10 away while 10.0 passes. The
    // convert test also means that an argument marked as non-converting takes a timedelta alone.
    if (convert && PyFloat_Check(src.ptr())) {
      value.seconds = PyFloat_AS_DOUBLE(src.ptr());
      return true;
    }
    return false;
  }
};
}  // namespace pybind11::detail

namespace tolvane {

// Builds a list of (first, second) tuples through the C API, in the order of the span. An empty
// span gives an empty list.
py::list EdgesToPyList(std::span<const tessra::NodePair> edges) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(edges.size()));
  if (list == nullptr) throw py::error_already_set();
  // Ownership is taken before the loop, so a throw halfway frees the list. Slots not yet filled
  // are null, which list deallocation accepts.
  auto owned = py::reinterpret_steal<py::list>(list);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    PyObject* a = PyLong_FromUnsignedLong(edges[i].first);
    // Each allocation is tried only if the one before it succeeded, so the single null test on t
    // covers three failures. No Python API call then runs with an error already pending.
    PyObject* b = a != nullptr ? PyLong_FromUnsignedLong(edges[i].second) : nullptr;
    PyObject* t = b != nullptr ? PyTuple_New(2) : nullptr;
    if (t == nullptr) {
      Py_XDECREF(a);
      Py_XDECREF(b);
      throw py::error_already_set();
    }
    // The SET_ITEM macros steal the references to a, b and t, so there is nothing to release
    // afterwards.
    PyTuple_SET_ITEM(t, 0, a);
    PyTuple_SET_ITEM(t, 1, b);
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), t);
  }
  return owned;
}

// For a const lvalue py::cast copies, so the Python object holds its own PhysicalGraphView. The
// binding installed in BindGraph refers to the view in place instead.
py::object GraphToPython(const PhysicalGraphView& view) { return py::cast(view); }

namespace {

// Makes a new list on each call, so a caller that edits the result leaves the graph as it was.
py::list NumberList(std::span<const std::uint32_t> xs) {
  py::list out(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) out[i] = py::int_(xs[i]);
  return out;
}

void AppendNumbers(std::string& s, std::span<const std::uint32_t> xs) {
  s += '[';
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(xs[i]);
  }
  s += ']';
}

// Builds the text shared by `__str__` and `__repr__`; repr only adds the "Graph(" and ")" around
// it. Doubled braces in the format string come out as single literal ones.
std::string GraphText(const PhysicalGraphView& g, bool repr) {
  std::string shape, nodes, edges, adjacency;
  AppendNumbers(shape, g.shape);
  AppendNumbers(nodes, g.nodes);
  edges += '[';
  for (std::size_t i = 0; i < g.edges.size(); ++i) {
    if (i) edges += ", ";
    edges += tessra::Format("({}, {})", g.edges[i].first, g.edges[i].second);
  }
  edges += ']';
  adjacency += '[';
  for (std::size_t i = 0; i < g.adjacency.size(); ++i) {
    if (i) adjacency += ", ";
    AppendNumbers(adjacency, g.adjacency[i]);
  }
  adjacency += ']';
  const std::string body =
      tessra::Format("{{\"type\": {}, \"shape\": {}, \"nodes\": {}, \"edges\": {}, \"adjacency\": {}}}",
                     tessra::GraphTypeName(g.type), shape, nodes, edges, adjacency);
  return repr ? "Graph(" + body + ")" : body;
}

// Backs IPython's `_repr_pretty_`. The printer sets cycle when it meets an object it is already
// printing, and the short form then ends the recursion.
void PrettyGraph(const PhysicalGraphView& g, py::handle printer, bool cycle) {
  const PrettyPrinter pp(printer);
  if (cycle) {
    pp.Text("Graph(...)");
    return;
  }
  // Each number list is a group of its own, nested in the outer one, so the printer can decide on
  // line breaks list by list.
  const auto numbers = [&pp](std::span<const std::uint32_t> xs) {
    pp.Group("[", "]", [&] {
      for (std::size_t i = 0; i < xs.size(); ++i) {
        if (i) pp.Separator();
        pp.Text(py::str(py::int_(xs[i])).cast<std::string>());
      }
    });
  };
  pp.Group("Graph({", "})", [&] {
    pp.Text(tessra::Format("\"type\": {},", tessra::GraphTypeName(g.type)));
    pp.Break();
    pp.Text("\"shape\": ");
    numbers(g.shape);
    pp.Separator();
    pp.Text("\"nodes\": ");
    numbers(g.nodes);
    pp.Separator();
    pp.Text("\"edges\": ");
    pp.Group("[", "]", [&] {
      for (std::size_t i = 0; i < g.edges.size(); ++i) {
        if (i) pp.Separator();
        pp.Text(tessra::Format("({}, {})", g.edges[i].first, g.edges[i].second));
      }
    });
    pp.Separator();
    pp.Text("\"adjacency\": ");
    pp.Group("[", "]", [&] {
      for (std::size_t i = 0; i < g.adjacency.size(); ++i) {
        if (i) pp.Separator();
        numbers(g.adjacency[i]);
      }
    });
  });
}

// ---- the vendor clique searches ----

std::uint32_t ToUint32(py::handle o) {
  if (!PyLong_Check(o.ptr())) throw tessra::BadCast();
  const unsigned long v = PyLong_AsUnsignedLong(o.ptr());
  // The value -1 cast to unsigned long is both the error mark and a possible result, so the
  // pending error decides. A negative int ends here with Python's OverflowError.
  if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  // Where unsigned long has 64 bits, 4294967296 gets this far and would be cut to 0 by the cast
  // below.
  if (v > 0xFFFFFFFFul) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C unsigned int");
    throw py::error_already_set();
  }
  return static_cast<std::uint32_t>(v);
}

// Rebuilds g as a vendor graph object, asks minorminer for a clique of n variables and turns the
// resulting dict into chains indexed by variable. The caller must hold the interpreter lock and
// keep shape_entries within g.shape, whose leading values become the constructor's positional
// arguments.
tessra::CliqueChains VendorCliqueSearch(std::string_view constructor, std::size_t shape_entries, std::uint32_t n,
                                        const PhysicalGraphView& g) {
  // Tested before the first Python call, since touching the interpreter without the lock is
  // undefined. A plain C++ exception needs no Python state to be raised.
  if (PyGILState_Check() == 0)
    throw std::runtime_error("the clique search of this graph type needs the interpreter lock");
  // Imported when a search runs, not when the module loads, so the packages are needed just for
  // this path. A failed import leaves as a Python exception.
  py::module_ busclique = py::module_::import("minorminer.busclique");
  py::module_ graphs = py::module_::import("dwave.graphs");
  py::list nodes = NumberList(g.nodes);
  py::list edges = EdgesToPyList(g.edges);
  py::tuple shape(shape_entries);
  for (std::size_t i = 0; i < shape_entries; ++i) shape[i] = py::int_(g.shape[i]);
  // The node and edge lists go along with the shape so that the search works on what g lists, not
  // on the ideal lattice of that shape.
  py::object graph =
      graphs.attr(std::string(constructor).c_str())(*shape, py::arg("node_list") = nodes, py::arg("edge_list") = edges);
  py::object found = busclique.attr("find_clique_embedding")(py::int_(n), graph);
  if (!PyDict_Check(found.ptr())) throw tessra::BadCast();
  const auto map = py::reinterpret_borrow<py::dict>(found);
  tessra::CliqueChains chains;
  // An empty dict leaves chains empty, which tells the caller that there is no embedding.
  // Otherwise there is a slot for each variable: with n = 3 and keys 0 and 2, chains[1] stays an
  // empty chain.
  if (n >= 1 && py::len(map) > 0) chains.assign(n, {});
  for (auto [key, value] : map) {
    const std::uint32_t i = ToUint32(key);
    // Guards the index into chains below. It also covers n = 0, where no slot exists and any key
    // is refused.
    if (i >= n) throw std::runtime_error("minorminer.busclique.find_clique_embedding returns invalid chain map");
    std::vector<std::uint32_t> chain;
    for (py::handle node : py::iter(value)) chain.push_back(ToUint32(node));
    chains[i] = std::move(chain);
  }
  return chains;
}

// ---- embed and to_edges ----

py::list ChainArrays(tessra::Chains&& chains) {
  py::list out;
  for (auto& chain : chains) {
    // The array views the chain's own storage, which the capsule frees with the array.
    auto* owned = new std::vector<std::uint32_t>(std::move(chain));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<std::uint32_t>*>(p); });
    // Passing the capsule as base is what makes NumPy refer to the buffer; without a base,
    // pybind11 would copy the data.
    out.append(py::array_t<std::uint32_t>({static_cast<py::ssize_t>(owned->size())},
                                          {static_cast<py::ssize_t>(sizeof(std::uint32_t))}, owned->data(), owner));
  }
  return out;
}

// Runs the embedding and returns (polynomial, chains, edges). Nothing here releases the
// interpreter lock, which VendorCliqueSearch demands of the thread that calls it.
py::tuple Embed(const tessra::Poly& poly, const PhysicalGraphView& graph,
                const EnumOrName<tessra::EmbeddingMethod>& method, EmbedTimeout timeout, double chain_strength) {
  tessra::EmbeddingOptions options;
  options.method = ResolveEnumOrName(method);
  options.timeout_seconds = timeout.seconds;
  options.chain_strength = chain_strength;
  tessra::EmbeddedModel e = tessra::EmbedPolyOnGraph(poly, graph, options);
  // The polynomial and the chains are moved out of e, so neither may be read from it after its
  // conversion. The edges are only read.
  py::object embedded = py::cast(std::move(e.poly));
  py::list chains = ChainArrays(std::move(e.chains));
  return py::make_tuple(embedded, chains, EdgesToPyList(e.edges));
}

// The member texts go by position, in the order Default, Minor, Clique, Parallel that embed's
// signature lists.
const EnumDocs kEmbeddingMethodDocs{
    "Graph embedding algorithm to apply.",
    {"First attempts clique embedding and automatically switches to minor embedding if it fails.",
     "Minor embedding method.", "Clique embedding method.",
     "Perform minor and clique embedding in parallel, and select the result with shorter chains."},
    {}};

const docstring kToEdgesDoc{
    .summary = "Convert a polynomial to its graph edge list.",
    .description = "Second-order terms are converted to edges, and first-order terms are represented as self-loops.",
    .args = {"Polynomial to convert."},
    .returns = "Edges represented by node ID pairs.",
};

// The argument texts carry no names and follow the order of embed's parameters, so a new parameter
// needs its text at the same place.
const docstring kEmbedDoc{
    .summary = "Perform graph embedding and return embedding information.",
    .description =
        "Take a :class:`~tolvane.Poly` and a :class:`~tolvane.Graph`, and return a tuple containing the embedded "
        "polynomial, the embedding mapping, and the graph converted from the input polynomial.",
    .args = {"Polynomial to embed.", "Physical graph of the target client.", "Graph embedding algorithm.",
             "Timeout for graph embedding search.", "Weight of the chain penalty added to the objective function."},
    .returns = "Embedded polynomial, embedding chains, and graph representation of the input polynomial.",
};

docstring Summary(const char* text) { return docstring{.summary = text}; }

// Wraps the getter in a cpp_function by hand so that the Doc and Sig extras attach to the getter
// itself; is_method makes it take the Graph as self.
template <class F>
void GraphProperty(py::class_<PhysicalGraphView>& cls, const char* name, F&& getter, const char* summary,
                   const char* sig) {
  cls.def_property_readonly(
      name, py::cpp_function(std::forward<F>(getter), py::is_method(cls), Doc{Summary(summary)}, Sig{sig}));
}

// No constructor is registered, so Python code can receive a Graph but not create one. The list
// properties are rebuilt on each access, which makes it worth keeping the result when looping over
// a large graph.
void BindGraphClass(py::module_& m) {
  py::class_<PhysicalGraphView> cls(m, "Graph", "Physical graph information used by graph-embedding solvers.");
  GraphProperty(
      cls, "type", [](const PhysicalGraphView& g) { return std::string(tessra::GraphTypeName(g.type)); },
      "Graph type name, e.g. ``\"Chimera\"``, ``\"Pegasus\"`` for :class:`~tolvane.DWaveSamplerClient` and "
      "``\"Kings\"`` for :class:`~tolvane.HitachiClient`.",
      "({%}) -> str");
  GraphProperty(
      cls, "shape", [](const PhysicalGraphView& g) { return NumberList(g.shape); }, "Graph size parameters.",
      "({%}) -> @collections.abc.Sequence@list@[int]");
  GraphProperty(
      cls, "nodes", [](const PhysicalGraphView& g) { return NumberList(g.nodes); }, "List of node IDs in the graph.",
      "({%}) -> @collections.abc.Sequence@list@[int]");
  GraphProperty(
      cls, "edges", [](const PhysicalGraphView& g) { return EdgesToPyList(g.edges); },
      "List of graph edges as node ID pairs.", "({%}) -> @collections.abc.Sequence@list@[tuple[int, int]]");
  GraphProperty(
      cls, "adjacency",
      [](const PhysicalGraphView& g) {
        py::list out(g.adjacency.size());
        for (std::size_t i = 0; i < g.adjacency.size(); ++i) out[i] = NumberList(g.adjacency[i]);
        return out;
      },
      "List of neighbor nodes for each node.",
      "({%}) -> @collections.abc.Sequence@list@[@collections.abc.Sequence@list@[int]]");
  cls.def(
      "__repr__", [](const PhysicalGraphView& g) { return GraphText(g, true); }, Sig{"({%}) -> str"});
  cls.def(
      "__str__", [](const PhysicalGraphView& g) { return GraphText(g, false); }, Sig{"({%}) -> str"});
  cls.def(
      "_repr_pretty_", [](const PhysicalGraphView& g, py::handle p, StrictBool cycle) { PrettyGraph(g, p, cycle); },
      Sig{"({%}, {object}, {bool}) -> None"});
}

}  // namespace

void BindGraph(py::module_& m) {
  tessra::InitKnownHardwareGraphs();
  // The core calls the search through this pointer and so needs no Python dependency of its own.
  tessra::detail::VendorCliqueSearch = &VendorCliqueSearch;
  BindGraphClass(m);
  // With reference_internal the Graph points at the existing view and keeps owner alive. The view
  // must therefore live inside owner.
  GraphViewBinding().to_python = [](const PhysicalGraphView& view, py::handle owner) {
    return py::cast(view, py::return_value_policy::reference_internal, owner);
  };
  // Has to come before embed is defined: its default argument casts EmbeddingMethod::Default at
  // once, and that fails for a type not yet registered.
  BindEnum<tessra::EmbeddingMethod>(m, kEmbeddingMethodDocs);

  m.def(
      "to_edges", [](const tessra::Poly& p) { return EdgesToPyList(tessra::PolyToEdges(p)); }, py::arg("poly"),
      Doc{kToEdgesDoc}, Sig{"({%}) -> @collections.abc.Sequence@list@[tuple[int, int]]"});

  // Fills the PyDateTimeAPI pointer that PyDelta_FromDSU reads. On failure the macro just leaves
  // the pointer null with a Python error set, hence the test.
  PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  // The arguments are days, seconds and microseconds.
  py::object ten_seconds = py::reinterpret_steal<py::object>(PyDelta_FromDSU(0, 10, 0));
  if (!ten_seconds) throw py::error_already_set();
  m.def("embed", &Embed, py::arg("poly"), py::arg("client_graph"),
        py::arg("embedding_method") = py::cast(tessra::EmbeddingMethod::Default),
        py::arg("embedding_timeout") = ten_seconds, py::arg("chain_strength") = py::float_(1.0), Doc{kEmbedDoc},
        Sig{"({%}, {%}, {typing.Literal['Default', 'Minor', 'Clique', 'Parallel'] | %}, {datetime.timedelta}, "
            "{float}) -> tuple[tolvane.Poly, list[numpy.ndarray[dtype=uint32]], "
            "@collections.abc.Sequence@list@[tuple[int, int]]]"});
}

}  // namespace tolvane
