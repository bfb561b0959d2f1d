// The result classes: Values with its views, Result with its nested solution, list, split,
// conversion and typing classes, the views and text forms of IntermediateMapping, and their
// text forms. Every list-like view refers into the result that holds it and keeps it alive.
#include "tolvane/result.hpp"

#include <Python.h>
#include <datetime.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tessra/poly/format.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/solve/result_variant.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/graph.hpp"
#include "tolvane/model.hpp"
#include "tolvane/poly.hpp"
#include "tolvane/array/docs.hpp"
#include "tolvane/array/shape.hpp"
#include "tolvane/solve.hpp"

namespace py = pybind11;

namespace tolvane {

using tessra::FlatIndex;
using tessra::GraphConversion;
using tessra::IntermediateMapping;
using tessra::ModelConversion;
using tessra::Poly;
using tessra::PolyFormatMode;
using tessra::ResultVariant;
using tessra::Solution;
using tessra::SolutionListView;
using tessra::Values;

// ---- shared helpers ---------------------------------------------------------------------------

namespace {
// PyDateTimeAPI is a static pointer of this translation unit, so an import of datetime elsewhere
// does not fill it. When PyDateTime_IMPORT fails, the pointer stays null and the Python error it
// left is thrown.
void EnsureDateTime() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  }
}
}  // namespace

// The constructor normalises its parts, so negative ones are allowed: -1 second becomes -1 day and
// 86399 seconds. It returns a new reference, which is stolen here, or null with an error set when
// the days leave the range of timedelta.
py::object MakeTimedelta(int days, int seconds, int microseconds) {
  EnsureDateTime();
  PyObject* d = PyDelta_FromDSU(days, seconds, microseconds);
  if (d == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(d);
}

namespace detail {
py::object TimedeltaOfWholeParts(std::int64_t days, std::int64_t seconds, std::int64_t microseconds) {
  // datetime's own limit and text, checked before the days become a C int.
  if (days > 999999999 || days < -999999999) {
    // The error is set in Python first, because error_already_set picks up the pending error when
    // it is made. Only the days are checked here; seconds and microseconds are cast as they are,
    // so the caller has to pass values that fit a C int.
    PyErr_Format(PyExc_OverflowError, "days=%lld; must have magnitude <= 999999999", static_cast<long long>(days));
    throw py::error_already_set();
  }
  return MakeTimedelta(static_cast<int>(days), static_cast<int>(seconds), static_cast<int>(microseconds));
}
}  // namespace detail

py::object MillisecondsToTimedelta(double ms) {
  // A client may report any float, and casting one beyond the C int of the constructor is
  // undefined. The errors are those datetime.timedelta gives for the same value (the
  // constructor itself refuses the days beyond its own limit).
  if (std::isnan(ms)) throw py::value_error("cannot convert float NaN to integer");
  if (std::isinf(ms)) throw std::overflow_error("cannot convert float infinity to integer");
  // Each step cuts towards zero and hands the remainder on. For 90061001.5 ms: days = 1, rest =
  // 3661001.5, seconds = 3661, micro = 1500. The parts of a negative time are zero or negative:
  // -1.5 ms gives 0, 0 and -1500, which timedelta normalises. Anything finer than a microsecond is
  // cut off.
  const double days = std::trunc(ms / 8.64e7);
  if (std::abs(days) > 2147483647.0) throw std::overflow_error("Python int too large to convert to C int");
  const double rest = ms - days * 8.64e7;
  const double seconds = std::trunc(rest / 1000.0);
  const double micro = std::trunc((rest - seconds * 1000.0) * 1000.0);
  return MakeTimedelta(static_cast<int>(days), static_cast<int>(seconds), static_cast<int>(micro));
}

std::optional<double> TimedeltaToMilliseconds(py::handle o) {
  // This repeats the import of EnsureDateTime but clears the error instead of throwing, so that a
  // failed import reads like an object that is no timedelta: both give an empty optional.
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
  }
  if (!PyDelta_Check(o.ptr())) return std::nullopt;
  const std::int64_t days = PyDateTime_DELTA_GET_DAYS(o.ptr());
  const std::int64_t seconds = PyDateTime_DELTA_GET_SECONDS(o.ptr());
  const std::int64_t micro = PyDateTime_DELTA_GET_MICROSECONDS(o.ptr());
  // The parts are widened to 64 bits before they are multiplied, since 86400 times the days would
  // leave a 32-bit int at about 24856 days.
  const std::int64_t whole_seconds = days * 86400 + seconds;  // |.| < 8.7e13
  // Microseconds overflow 64 bits beyond some 106.7 million days (timedelta reaches 999,999,999).
  std::int64_t total_micro = 0;
  // The sum is built in whole microseconds, so rounding enters only when it becomes a double. One
  // day, one second and 500 microseconds give 86401 seconds, then 86401000500 microseconds, then
  // 86401000.5 ms. If either step overflows, the long double form below takes over.
  if (!__builtin_mul_overflow(whole_seconds, std::int64_t{1000000}, &total_micro) &&
      !__builtin_add_overflow(total_micro, micro, &total_micro))
    return static_cast<double>(total_micro) / 1000.0;
  return static_cast<double>((static_cast<long double>(whole_seconds) * 1e6L + micro) / 1000.0L);
}

void PrettyPrinter::Text(const std::string& s) const { p_.attr("text")(s); }
void PrettyPrinter::Break() const { p_.attr("breakable")(); }
// `breakable` prints its argument when the line is not broken there. The empty string makes this a
// place where the line may break but where nothing shows otherwise, unlike Break, which passes no
// argument.
void PrettyPrinter::BreakEmpty() const { p_.attr("breakable")(py::str("")); }
// The method of the object is called directly with cycle = false, not through the printer's own
// dispatch, so the object must have a _repr_pretty_. Callers that may hold an object without one,
// such as ResultPretty, test for it first.
void PrettyPrinter::Nested(py::handle object) const { object.attr("_repr_pretty_")(p_, false); }
// The item ends with a separator, so this suits every entry but the last of a group. The callers
// write their last entry with Text instead.
void PrettyPrinter::KeyedItem(const char* key, py::handle object) const {
  Text(tessra::Format("\"{}\": ", key));
  Nested(object);
  Separator();
}

// One table for the process, indexed by client kind and returned by reference so that callers can
// fill it. Being local to the function, it is built on the first call and does not depend on the
// order in which static objects are initialised. ClientResultOf reads it, and raises for a kind
// whose client_result is still null.
std::array<ClientKindBinding, tessra::kClientKindCount>& ClientKindBindings() {
  static std::array<ClientKindBinding, tessra::kClientKindCount> bindings;
  return bindings;
}

// The same pattern for the hardware graph class. GraphObject reads `to_python` at each call, so
// the hook only has to be set before `dst_graph` is first read, not before BindResult runs.
GraphViewHooks& GraphViewBinding() {
  static GraphViewHooks hooks;
  return hooks;
}

namespace {

// ---- documentation records ----

const docstring kIndexDoc{
    .summary = "Return the element at the index.",
    .description = "A negative index counts from the end, as in a Python list.",
    .args = {"self", "The index of the element."},
    .raises = {{"IndexError", "The index is out of range."}},
};
const docstring kValuesGetItemDoc{
    .summary = "Return the value of the variable.",
    .args = {"self", "The variable to look up. It has to be a polynomial of one variable."},
    .returns_detail = "The value that the solution gives to the variable.",
    .raises = {{"KeyError",
                "The key is not a single variable, it comes from another "
                ":class:`~tolvane.VariableGenerator`, or the solution gives it no value."}},
};
const docstring kMappingGetItemDoc{
    .summary = "Return the intermediate expression of the input variable.",
    .args = {"self", "The input variable to look up. It has to be a polynomial of one variable."},
    .returns_detail = "The expression in the intermediate variables that replaced the input variable.",
    .raises = {{"KeyError", "The mapping holds no entry for the variable."}},
};
const docstring kBestDoc{
    .summary = "Best solution in the result set.",
    .description =
        "The best solution is the feasible solution with the smallest objective value. When "
        ":attr:`~tolvane.Result.filter_solution` is ``True``, the result holds only the feasible "
        "solutions, so this property raises as soon as the result is empty.",
    .returns_detail = "The solution that has the smallest objective value among the feasible solutions.",
    .raises = {{"RuntimeError", "The result holds no solution, or it holds no feasible solution."}},
};
const docstring kClientResultDoc{
    .summary = "Solver/client result.",
    .description =
        "The raw response of the machine. Its type depends on the client that solved the model. It is "
        "``None`` when the solve kept no client result, as after a conversion only run.",
};
docstring Summary(const char* text) { return docstring{.summary = text}; }

// A read-only property whose getter is documented by a summary alone.
template <class Cls, class F, class... Extra>
void Property(Cls& cls, const char* name, F&& getter, const char* summary, const char* sig, const Extra&... extra) {
  // pybind11 gives a plain getter the reference_internal policy by default, but not one already
  // wrapped in a cpp_function as here. A getter that returns a reference therefore has to pass
  // that policy in `extra`, or Python receives a copy.
  cls.def_property_readonly(
      name, py::cpp_function(std::forward<F>(getter), py::is_method(cls), extra..., Doc{Summary(summary)}, Sig{sig}));
}

// __repr__ and __str__ from one text function text(object, repr).
template <class Cls, class F>
void TextForms(Cls& cls, F text) {
  using T = typename Cls::type;
  // `text` is captured by value in both lambdas because they live as long as the class, long after
  // this function has returned. That also allows a callable with state of its own, as
  // BindSplitViewMembers passes.
  cls.def(
      "__repr__", [text](const T& x) { return text(x, true); }, Sig{"({%}) -> str"});
  cls.def(
      "__str__", [text](const T& x) { return text(x, false); }, Sig{"({%}) -> str"});
}

// ---- text of the parts ----

std::string ValuesRepr(const Values& v) {
  std::string s = "Values({";
  tessra::AppendValuesEntries(s, v, PolyFormatMode::Repr);
  return s + "})";
}
// Besides dropping the class name, the str form writes the keys in Latex mode. The str forms of
// the views use Text mode instead.
std::string ValuesStr(const Values& v) {
  std::string s = "{";
  tessra::AppendValuesEntries(s, v, PolyFormatMode::Latex);
  return s + "}";
}

// Lower case, unlike Python: a Solution prints true where the Result around it, which goes through
// Python's own str and repr, prints True.
std::string BoolText(bool b) { return b ? "true" : "false"; }

std::string SolutionText(const Solution& s, bool repr) {
  // The time is printed as Python prints a timedelta. For 1.5 ms the repr form shows
  // datetime.timedelta(microseconds=1500) and the str form 0:00:00.001500. A time that
  // MillisecondsToTimedelta refuses, such as NaN, makes the text form raise as well.
  const py::object time = MillisecondsToTimedelta(s.time);
  if (repr)
    return tessra::Format("Solution({{\"values\": {}, \"feasible\": {}, \"objective\": {}, \"time\": {}}})",
                          ValuesRepr(s.values), BoolText(s.feasible), s.objective, py::repr(time).cast<std::string>());
  return tessra::Format("{{\"values\": {}, \"feasible\": {}, \"objective\": {}, \"time\": {}}}", ValuesStr(s.values),
                        BoolText(s.feasible), s.objective, py::str(time).cast<std::string>());
}

// `seq` needs only size() and operator[]. An empty sequence gives an empty string, so the callers
// can put their brackets around the result without a special case.
template <class Seq, class F>
std::string Join(const Seq& seq, F&& text) {
  std::string s;
  bool first = true;
  for (std::size_t k = 0; k < seq.size(); ++k) {
    if (!first) s += ", ";
    first = false;
    s += text(seq[k]);
  }
  return s;
}

// A pretty form of items in a group: items separated by "," and a breakable.
template <class Seq, class F>
void PrettyList(const PrettyPrinter& pp, py::handle cycle_name, bool cycle, const char* open, const char* close,
                const Seq& seq, F&& item) {
  // The printer sets `cycle` when it is already printing this object. Writing only the name, as in
  // Values(...), and leaving the items alone is what ends the recursion.
  if (cycle) {
    pp.Text(tessra::Format("{}(...)", py::str(cycle_name).cast<std::string>()));
    return;
  }
  pp.Group(open, close, [&] {
    for (std::size_t k = 0; k < seq.size(); ++k) {
      if (k) pp.Separator();
      item(seq[k]);
    }
  });
}

// ---- Values views ----

enum class ViewKind { Keys, Values, Items };

// A keys, values or items view of a Values or an IntermediateMapping: the owner and a position
// in its entry order. Views of both owners share their members.
template <class Owner, ViewKind K>
struct MappingLikeView {
  // A bare pointer: the bindings that create a view add keep_alive, and without it the owner could
  // be freed while Python still holds the view.
  const Owner* owner;
  // Only __next__ moves the position. It makes the view its own iterator, while length, membership
  // and text look at the owner and ignore it.
  std::size_t position = 0;
};
template <ViewKind K>
using ValuesView = MappingLikeView<Values, K>;

py::object KeyObject(const Values& v, tessra::IndexType id) { return py::cast(v.KeyPoly(id)); }

template <ViewKind K>
py::object ViewNext(ValuesView<K>& view) {
  const auto& entries = view.owner->Entries();
  // The position is not moved at the end, so a view that has run out raises StopIteration again on
  // each later call, as Python expects of an iterator.
  if (view.position >= entries.size()) throw py::stop_iteration();
  const auto [id, value] = entries[view.position++];
  // The branches return different things, and `if constexpr` compiles only the one for K. Keys are
  // made anew as polynomials at each step, so what Python receives does not refer into the
  // entries.
  if constexpr (K == ViewKind::Keys)
    return KeyObject(*view.owner, id);
  else if constexpr (K == ViewKind::Values)
    return py::float_(value);
  else
    return py::make_tuple(KeyObject(*view.owner, id), value);
}

template <ViewKind K>
std::string ViewText(const Values& v, bool repr) {
  // The whole owner is printed, however far a view of it has been read. The repr form adds the
  // names, as in Values.KeysView([...]), and the str form is the bare list.
  const auto& entries = v.Entries();
  std::string body = Join(entries, [&](const Values::Entry& e) {
    const Poly key = v.KeyPoly(e.first);
    if constexpr (K == ViewKind::Keys)
      return tessra::FormatPoly(key, repr ? PolyFormatMode::Repr : PolyFormatMode::Text);
    else if constexpr (K == ViewKind::Values)
      return tessra::ShortestText(e.second);
    else
      return tessra::Format("({}, {})", tessra::FormatPoly(key, repr ? PolyFormatMode::Repr : PolyFormatMode::Text),
                            e.second);
  });
  if (!repr) return "[" + body + "]";
  constexpr const char* name = K == ViewKind::Keys ? "KeysView" : K == ViewKind::Values ? "ValuesView" : "ItemsView";
  return tessra::Format("Values.{}([{}])", name, body);
}

void BindValuesMembers(py::class_<Values>& cls) {
  cls.def(
      "__len__", [](const Values& v) { return v.Size(); }, Sig{"({%}) -> int"});
  cls.def(
      "__bool__", [](const Values& v) { return v.Size() > 0; }, Sig{"({%}) -> bool"});
  cls.def("__repr__", &ValuesRepr, Sig{"({%}) -> str"});
  cls.def("__str__", &ValuesStr, Sig{"({%}) -> str"});
  cls.def(
      "_repr_pretty_",
      [](const Values& v, py::handle p, StrictBool cycle) {
        const auto& entries = v.Entries();
        // The pretty form is flat: each entry is one text of key and value, and the line can break
        // only between entries.
        PrettyList(PrettyPrinter(p), py::str("Values"), cycle, "Values({", "})", entries, [&](const Values::Entry& e) {
          PrettyPrinter(p).Text(
              tessra::Format("{}: {}", tessra::FormatPoly(v.KeyPoly(e.first), PolyFormatMode::Repr), e.second));
        });
      },
      Sig{"({%}, {object}, {bool}) -> None"});
  cls.def(
      "__contains__", [](const Values& v, const Poly& key) { return v.Contains(key); }, Sig{"({%}, {%}) -> bool"});
  // This overload takes any object, so that `in` answers False for a key that is not a polynomial
  // instead of raising TypeError. It has to stay after the overload for Poly, because pybind11
  // tries overloads in the order of their registration.
  cls.def(
      "__contains__", [](const Values&, py::handle) { return false; }, Sig{"({%}, {object}) -> bool"});
  const auto keys = [](const Values& v) {
    // The entries are requested before the view exists and the result is dropped. Whatever this
    // call has to build or may throw thus happens when the view is made, not in the middle of a
    // loop.
    v.Entries();
    return ValuesView<ViewKind::Keys>{&v};
  };
  // keep_alive<0, 1> ties the argument (1) to the returned view (0): the Values lives at least as
  // long as the view that points at it.
  cls.def("__iter__", keys, py::keep_alive<0, 1>(), Sig{"({%}) -> %"});
  cls.def(
      "__getitem__",
      [](const Values& v, const Poly& key) {
        // Find gives an empty optional for a key without a value, which becomes a KeyError that
        // carries the text of the key. A stored value of 0.0 is still returned, since the test is
        // on the optional and not on the number.
        if (auto value = v.Find(key)) return *value;
        throw py::key_error(tessra::FormatPoly(key, PolyFormatMode::Text));
      },
      Doc{kValuesGetItemDoc}, Sig{"({%}, {%}) -> float"});
  cls.def("keys", keys, py::keep_alive<0, 1>(), Sig{"({%}) -> %"});
  cls.def(
      "values",
      [](const Values& v) {
        v.Entries();
        return ValuesView<ViewKind::Values>{&v};
      },
      py::keep_alive<0, 1>(), Sig{"({%}) -> %"});
  cls.def(
      "items",
      [](const Values& v) {
        v.Entries();
        return ValuesView<ViewKind::Items>{&v};
      },
      py::keep_alive<0, 1>(), Sig{"({%}) -> %"});
}

// ---- IntermediateMapping entries and views ----

// The entries of a mapping in order: the expression table, then the pass-throughs that no
// expression shadows. `position` counts over both parts.
bool NextMappingEntry(const IntermediateMapping& m, std::size_t& position, tessra::IndexType& key, Poly& value) {
  const auto& tables = m.tables;
  const std::size_t n_expr = tables.expressions.size();
  // Example: expressions for variables 1 and 4, and three pass-throughs by prefix. Positions 0 and
  // 1 give the entries for 1 and 4. Positions 2, 3 and 4 are q = 0, 1 and 2; q = 1 is skipped
  // because 1 has an expression. The order is 1, 4, 0, 2, and the next call returns false.
  while (true) {
    if (position < n_expr) {
      const auto& entry = *(tables.expressions.begin() + static_cast<std::ptrdiff_t>(position++));
      key = entry.first;
      value = entry.second;
      return true;
    }
    const std::size_t q = position - n_expr;
    if (q >= tables.PassThroughCount()) return false;
    // The position moves before the shadow test below, so that a skipped entry is passed for good.
    // Moving it only on success would make the loop test the same entry for ever.
    ++position;
    tessra::IndexType v, w;
    // By prefix, the variable q keeps its own index in the target. Otherwise the remap table holds
    // pairs of source and target index, read in table order.
    if (tables.PassesByPrefix()) {
      v = w = static_cast<tessra::IndexType>(q);
    } else {
      const auto& entry = *(tables.remap.begin() + static_cast<std::ptrdiff_t>(q));
      v = entry.first;
      w = entry.second;
    }
    if (tables.expressions.find(v) != tables.expressions.end()) continue;
    key = v;
    // The value lives in the target allocator, while the callers build the key in the source
    // allocator. Both may carry the same index and still be different variables.
    value = Poly(tables.target_allocator, tessra::Symbols(w));
    return true;
  }
}

template <class F>
void ForEachMappingEntry(const IntermediateMapping& m, F&& f) {
  // `value` is reused for every entry, so the reference given to `f` holds only during that call.
  // A callback that wants to keep the polynomial has to copy it.
  std::size_t position = 0;
  tessra::IndexType key = 0;
  Poly value;
  while (NextMappingEntry(m, position, key, value)) f(Poly(m.source_allocator, tessra::Symbols(key)), value);
}

std::string MappingEntriesText(const IntermediateMapping& m, PolyFormatMode mode) {
  std::string s;
  bool first = true;
  // The text is appended to one string instead of being joined from parts, because the entries can
  // only be walked in order: there is no access by position as Join would need.
  ForEachMappingEntry(m, [&](const Poly& k, const Poly& v) {
    if (!first) s += ", ";
    first = false;
    tessra::AppendPoly(s, k, mode);
    s += ": ";
    tessra::AppendPoly(s, v, mode);
  });
  return s;
}
std::string MappingRepr(const IntermediateMapping& m) {
  return "IntermediateMapping({" + MappingEntriesText(m, PolyFormatMode::Repr) + "})";
}
std::string MappingStr(const IntermediateMapping& m) {
  return "{" + MappingEntriesText(m, PolyFormatMode::Latex) + "}";
}

template <ViewKind K>
using MappingView = MappingLikeView<IntermediateMapping, K>;

template <ViewKind K>
py::object ViewNext(MappingView<K>& view) {
  tessra::IndexType key = 0;
  Poly value;
  if (!NextMappingEntry(*view.owner, view.position, key, value)) throw py::stop_iteration();
  // Key and value are built for this call alone and can be moved into their Python objects.
  // Nothing returned refers into the tables of the mapping.
  Poly k(view.owner->source_allocator, tessra::Symbols(key));
  if constexpr (K == ViewKind::Keys)
    return py::cast(std::move(k));
  else if constexpr (K == ViewKind::Values)
    return py::cast(std::move(value));
  else
    return py::make_tuple(py::cast(std::move(k)), py::cast(std::move(value)));
}

template <ViewKind K>
std::string ViewText(const IntermediateMapping& m, bool repr) {
  const PolyFormatMode mode = repr ? PolyFormatMode::Repr : PolyFormatMode::Text;
  std::string body;
  bool first = true;
  ForEachMappingEntry(m, [&](const Poly& k, const Poly& v) {
    if (!first) body += ", ";
    first = false;
    if constexpr (K == ViewKind::Keys)
      tessra::AppendPoly(body, k, mode);
    else if constexpr (K == ViewKind::Values)
      tessra::AppendPoly(body, v, mode);
    else
      body += tessra::Format("({}, {})", tessra::FormatPoly(k, mode), tessra::FormatPoly(v, mode));
  });
  if (!repr) return "[" + body + "]";
  constexpr const char* name = K == ViewKind::Keys ? "KeysView" : K == ViewKind::Values ? "ValuesView" : "ItemsView";
  return tessra::Format("IntermediateMapping.{}([{}])", name, body);
}

bool OwnerContains(const IntermediateMapping& m, const Poly& key) {
  // KeyVariable gives an empty optional when the key cannot be read as a variable of the source
  // allocator. The answer is then false, without a look into the mapping.
  const auto v = tessra::KeyVariable(key, m.source_allocator);
  return v && m.Contains(*v);
}

// These small overloads hide the differences between the two owners, so that BindViewMembers is
// written once for the views of both.
bool OwnerContains(const Values& v, const Poly& key) { return v.Contains(key); }
std::size_t OwnerSize(const Values& v) { return v.Size(); }
std::size_t OwnerSize(const IntermediateMapping& m) { return m.Size(); }
// The pointer serves only to choose the overload. BindViewMembers passes a typed null pointer, so
// it must not be read here.
constexpr const char* ViewValueType(const Values*) { return "float"; }
constexpr const char* ViewValueType(const IntermediateMapping*) { return "tolvane.Poly"; }

template <class Owner, ViewKind K>
void BindViewMembers(py::class_<MappingLikeView<Owner, K>>& cls) {
  using View = MappingLikeView<Owner, K>;
  // Only the keys view tests membership by lookup. For the other two kinds Python's `in` falls
  // back to walking __iter__ and comparing.
  if constexpr (K == ViewKind::Keys) {
    cls.def(
        "__contains__", [](const View& v, const Poly& key) { return OwnerContains(*v.owner, key); },
        Sig{"({%}, {%}) -> bool"});
    cls.def(
        "__contains__", [](const View&, py::handle) { return false; }, Sig{"({%}, {object}) -> bool"});
  }
  cls.def(
      "__len__", [](const View& v) { return OwnerSize(*v.owner); }, Sig{"({%}) -> int"});
  cls.def(
      "__bool__", [](const View& v) { return OwnerSize(*v.owner) > 0; }, Sig{"({%}) -> bool"});
  // Each call gives a new view that starts at position 0, so two loops over one view do not
  // disturb each other. The new view keeps this one alive, which in turn keeps the owner alive.
  cls.def(
      "__iter__", [](const View& v) { return View{v.owner}; }, py::keep_alive<0, 1>(), Sig{"({%}) -> %"});
  // Sig receives a bare character pointer, so the string is static to outlive this call. Each
  // combination of owner and kind has its own: the items view of Values gets ({%}) ->
  // tuple[tolvane.Poly, float]. The doubled braces in the format text stand for single ones.
  static const std::string next_sig =
      K == ViewKind::Keys ? std::string("({%}) -> tolvane.Poly")
      : K == ViewKind::Values
          ? tessra::Format("({{%}}) -> {}", ViewValueType(static_cast<const Owner*>(nullptr)))
          : tessra::Format("({{%}}) -> tuple[tolvane.Poly, {}]", ViewValueType(static_cast<const Owner*>(nullptr)));
  cls.def(
      "__next__", [](View& v) { return ViewNext<K>(v); }, Sig{next_sig.c_str()});
  // The owner is passed on without the position, which is why a view that is half read still
  // prints all its entries.
  TextForms(cls, [](const View& v, bool repr) { return ViewText<K>(*v.owner, repr); });
}

// The model binding registers the lookup with the class; its documentation record is this unit's.
void AttachMappingGetItemDoc(IntermediateMappingClass& cls) {
  // The method must already be registered, or the attribute lookup raises while the module is
  // being imported. From the method the code reaches the C function beneath it, whose self object
  // is the capsule in which pybind11 keeps the function record. The documentation is attached to
  // that record.
  const py::object method = cls.attr("__getitem__");
  const py::handle function = py::detail::get_function(method);
  if (!function || !PyCFunction_Check(function.ptr())) throw std::logic_error("IntermediateMapping.__getitem__");
  // PyCFunction_GET_SELF returns a borrowed reference, hence the borrow: stealing it would release
  // the capsule once too often.
  const auto capsule = py::reinterpret_borrow<py::capsule>(PyCFunction_GET_SELF(function.ptr()));
  detail::AttachDoc(capsule.get_pointer<py::detail::function_record>(), kMappingGetItemDoc);
}

void BindMappingMembers(IntermediateMappingClass& cls) {
  AttachMappingGetItemDoc(cls);
  cls.def("__repr__", &MappingRepr, Sig{"({%}) -> str"});
  cls.def("__str__", &MappingStr, Sig{"({%}) -> str"});
  cls.def(
      "_repr_pretty_",
      [](const IntermediateMapping& m, py::handle p, StrictBool cycle) {
        const PrettyPrinter pp(p);
        if (cycle) return pp.Text("IntermediateMapping(...)");
        pp.Group("IntermediateMapping({", "})", [&] {
          bool first = true;
          ForEachMappingEntry(m, [&](const Poly& k, const Poly& v) {
            if (!first) pp.Separator();
            first = false;
            pp.Text(tessra::Format("{}: {}", tessra::FormatPoly(k, PolyFormatMode::Repr),
                                   tessra::FormatPoly(v, PolyFormatMode::Repr)));
          });
        });
      },
      Sig{"({%}, {object}, {bool}) -> None"});
  // Unlike the views of Values, nothing is requested beforehand here: NextMappingEntry reads the
  // tables of the mapping directly at each step.
  const auto keys = [](const IntermediateMapping& m) { return MappingView<ViewKind::Keys>{&m}; };
  cls.def("__iter__", keys, py::keep_alive<0, 1>(), Sig{"({%}) -> %"});
  cls.def("keys", keys, py::keep_alive<0, 1>(), Sig{"({%}) -> %"});
  cls.def(
      "values", [](const IntermediateMapping& m) { return MappingView<ViewKind::Values>{&m}; }, py::keep_alive<0, 1>(),
      Sig{"({%}) -> %"});
  cls.def(
      "items", [](const IntermediateMapping& m) { return MappingView<ViewKind::Items>{&m}; }, py::keep_alive<0, 1>(),
      Sig{"({%}) -> %"});
}

// ---- solution lists, value lists and their iterators ----

struct SolutionIterator {
  // Both pointers lead into the list, so the iterator is small but needs the list alive. Since
  // `index` is not a copy, a change to that index shows in a loop that is under way, while making
  // another index the active one does not redirect it.
  const SolutionListView* list;
  const FlatIndex* index;  // the index active when the iterator was made (a member of the view)
  std::size_t position = 0;
};

template <class E>
struct FlatIterator {
  // The list itself is still reached by pointer. Only the index is copied, so a running loop keeps
  // its order and length, but the elements are read from the list at the time of each step.
  const tessra::FlattenableList<E>* list;
  FlatIndex index;  // a snapshot: re-matching replaces the list's own index
  std::size_t position = 0;
};

std::string SolutionListText(const SolutionListView& list, bool repr) {
  std::string body;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k) body += ", ";
    body += SolutionText(list[k], repr);
  }
  return repr ? "SolutionList([" + body + "])" : "[" + body + "]";
}

std::string ValuesListText(const tessra::ValuesList& list, bool repr) {
  std::string body;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k) body += ", ";
    body += repr ? ValuesRepr(list[k]) : ValuesStr(list[k]);
  }
  return repr ? "ValuesList([" + body + "])" : "[" + body + "]";
}

std::string FractionsText(const tessra::FractionList& list, bool repr) {
  std::string body;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k) body += ", ";
    tessra::AppendShortest(body, list[k]);
  }
  return repr ? "ChainBreakFractions([" + body + "])" : "[" + body + "]";
}

// The Python object of element k of a list held by `owner`, referring into it.
template <class T>
py::object Referring(const T& element, py::handle owner) {
  // The element is not copied: the Python object points at it and keeps `owner` alive. `owner`
  // must therefore be the object that holds the element, or one that keeps this holder alive, as
  // the iterators do.
  return py::cast(element, py::return_value_policy::reference_internal, owner);
}

void BindSolutionMembers(py::class_<Solution>& cls) {
  Property(
      cls, "values", [](const Solution& s) -> const Values& { return s.values; },
      "Variable assignments of the solution.", "({%}) -> %", py::return_value_policy::reference_internal);
  Property(
      cls, "feasible", [](const Solution& s) { return s.feasible; }, "Whether all constraints are satisfied.",
      "({%}) -> bool");
  Property(
      cls, "objective", [](const Solution& s) { return s.objective; }, "Objective function value.", "({%}) -> float");
  Property(
      cls, "time", [](const Solution& s) { return MillisecondsToTimedelta(s.time); },
      "Time at which the solver found this solution.", "({%}) -> datetime.timedelta");
  TextForms(cls, &SolutionText);
  cls.def(
      "_repr_pretty_",
      [](py::object self, py::handle p, StrictBool cycle) {
        // `self` is taken as a Python object because the nested values are fetched as an
        // attribute, which ties them to their solution.
        const PrettyPrinter pp(p);
        if (cycle) return pp.Text("Solution(...)");
        const Solution& s = self.cast<const Solution&>();
        pp.Group("Solution({", "})", [&] {
          pp.KeyedItem("values", self.attr("values"));
          // The comma belongs to the text, and the space after it comes from Break, which turns
          // into a line end when the group does not fit. The last entry has neither.
          pp.Text(tessra::Format("\"feasible\": {},", BoolText(s.feasible)));
          pp.Break();
          pp.Text(tessra::Format("\"objective\": {},", s.objective));
          pp.Break();
          pp.Text(tessra::Format("\"time\": {}", py::repr(MillisecondsToTimedelta(s.time)).cast<std::string>()));
        });
      },
      Sig{"({%}, {object}, {bool}) -> None"});
}

void BindSolutionListMembers(py::class_<SolutionListView>& cls, py::class_<SolutionIterator>& it) {
  cls.def(
      "__iter__",
      [](const SolutionListView& l) {
        // The address of the active index is stored, so ActiveIndex() has to return a reference to
        // a member. The address of a temporary would dangle as soon as this lambda returned.
        return SolutionIterator{&l, &l.ActiveIndex()};
      },
      py::keep_alive<0, 1>(), Sig{"({%}) -> %"});
  cls.def(
      "__len__", [](const SolutionListView& l) { return l.size(); }, Sig{"({%}) -> int"});
  cls.def(
      "__bool__", [](const SolutionListView& l) { return !l.empty(); }, Sig{"({%}) -> bool"});
  cls.def(
      "__getitem__", [](const SolutionListView& l, std::int64_t key) -> const Solution& { return l.Get(key); },
      py::return_value_policy::reference_internal, py::arg("key"), Doc{kIndexDoc}, Sig{"({%}, {int}) -> %"});
  TextForms(cls, &SolutionListText);
  cls.def(
      "_repr_pretty_",
      [](py::object self, py::handle p, StrictBool cycle) {
        const auto& l = self.cast<const SolutionListView&>();
        const PrettyPrinter pp(p);
        // Each solution is wrapped with the list as its owner before it is printed, because Nested
        // needs a Python object to call.
        PrettyList(pp, py::str("SolutionList"), cycle, "SolutionList([", "])", l,
                   [&](const Solution& s) { pp.Nested(Referring(s, self)); });
      },
      Sig{"({%}, {object}, {bool}) -> None"});

  it.def(
      "__iter__", [](py::object self) { return self; }, Sig{"({%}) -> %"});
  it.def(
      "__next__",
      [](py::object self) {
        auto& i = self.cast<SolutionIterator&>();
        // The size is read from the live index at every step, so an index that has become shorter
        // ends the loop instead of being read past its end.
        if (i.position >= i.index->size()) throw py::stop_iteration();
        // The index holds the places of the solutions, not the solutions themselves: with an index
        // of {2, 0}, the first step gives At(2) and the second At(0).
        const Solution& s = i.list->At((*i.index)[i.position++]);
        // The solution keeps the iterator alive, and the iterator keeps the object it was made
        // from. A solution taken out of a loop thus remains valid after the result's last name is
        // gone.
        return Referring(s, self);
      },
      Sig{"({%}) -> tolvane.Result.Solution"});
}

template <class E>
void BindFlatListMembers(py::class_<tessra::FlattenableList<E>>& cls, py::class_<FlatIterator<E>>& it, const char* name,
                         const char* element_sig) {
  using List = tessra::FlattenableList<E>;
  // A fraction is returned as a Python float of its own. A Values element is returned as a
  // reference into the list, which is why the owner is passed along.
  const auto element = [](const List& l, std::size_t k, py::handle owner) -> py::object {
    if constexpr (std::is_same_v<E, double>)
      return py::float_(l[k]);
    else
      return Referring(l[k], owner);
  };
  cls.def(
      "__iter__",
      [](const List& l) {
        // ActiveIndex() is copied here, in contrast to the iterator of the solution list, which
        // stores the address.
        return FlatIterator<E>{&l, l.ActiveIndex()};
      },
      py::keep_alive<0, 1>(), Sig{"({%}) -> %"});
  cls.def(
      "__len__", [](const List& l) { return l.size(); }, Sig{"({%}) -> int"});
  cls.def(
      "__bool__", [](const List& l) { return !l.empty(); }, Sig{"({%}) -> bool"});
  cls.def(
      "__getitem__",
      [element](py::object self, std::int64_t key) {
        const auto& l = self.cast<const List&>();
        // The key is normalised first, so -1 in a list of three elements becomes 2. `l[k]` counts
        // over the flattened list and not within one solve.
        return element(l, tessra::NormalizeFlatIndex(key, l.size()), self);
      },
      py::arg("key"), Doc{kIndexDoc}, Sig{element_sig});
  if constexpr (std::is_same_v<E, double>) {
    cls.def(
        "__repr__", [](const List& l) { return FractionsText(l, true); }, Sig{"({%}) -> str"});
    cls.def(
        "__str__", [](const List& l) { return FractionsText(l, false); }, Sig{"({%}) -> str"});
  } else {
    cls.def(
        "__repr__", [](const List& l) { return ValuesListText(l, true); }, Sig{"({%}) -> str"});
    cls.def(
        "__str__", [](const List& l) { return ValuesListText(l, false); }, Sig{"({%}) -> str"});
  }
  // `open` is captured by value and `name` only as a pointer. The name must therefore be a string
  // that lives as long as the class, as the literals passed by BindResult do.
  const std::string open = std::string(name) + "([";
  cls.def(
      "_repr_pretty_",
      [open, name](py::object self, py::handle p, StrictBool cycle) {
        const auto& l = self.cast<const List&>();
        const PrettyPrinter pp(p);
        // PrettyList hands its callback the elements of a sequence. Passing it the positions 0 to
        // n - 1 lets the callback fetch element k itself and wrap it with `self` as the owner.
        std::vector<std::size_t> positions(l.size());
        for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = k;
        PrettyList(pp, py::str(name), cycle, open.c_str(), "])", positions, [&](std::size_t k) {
          if constexpr (std::is_same_v<E, double>)
            pp.Text(py::str(py::float_(l[k])).cast<std::string>());
          else
            pp.Nested(Referring(l[k], self));
        });
      },
      Sig{"({%}, {object}, {bool}) -> None"});

  it.def(
      "__iter__", [](py::object self) { return self; }, Sig{"({%}) -> %"});
  it.def(
      "__next__",
      [](py::object self) -> py::object {
        auto& i = self.cast<FlatIterator<E>&>();
        if (i.position >= i.index.size()) throw py::stop_iteration();
        // Each index entry is a pair: which solve, and which element in the list of that solve.
        // The pair (1, 0) means the first element of the second solve.
        const auto& pair = i.index[i.position++];
        // `e` has to be a reference. For Values, the Python object made below points at this very
        // element, and a local copy would be gone on return.
        const E& e = (*i.list->PerSolveLists()[pair.first])[pair.second];
        if constexpr (std::is_same_v<E, double>)
          return py::float_(e);
        else
          return Referring(e, self);
      },
      Sig{std::is_same_v<E, double> ? "({%}) -> float" : "({%}) -> tolvane.Values"});
}

// ---- conversion records ----

std::string ModelText(const ModelConversion& mc, bool repr) {
  // The static empty model and mapping take the place of null shared pointers, so the text forms
  // work for a conversion that holds neither.
  static const tessra::Model kEmpty;
  const tessra::Model& model = mc.SharedModel() ? *mc.SharedModel() : kEmpty;
  static const IntermediateMapping kNoMapping;
  const IntermediateMapping& mapping = mc.SharedMapping() ? *mc.SharedMapping() : kNoMapping;
  // Both forms carry the ModelConversion name. They differ only in how the model, the mapping and
  // the values are written.
  if (repr)
    return tessra::Format(
        "ModelConversion({{\"model\": {:r}, \"mapping\": {}, \"values_list\": {}, \"num_variables\": {}}})", model,
        MappingRepr(mapping), ValuesListText(mc.ValuesListOf(), true), mc.NumVariables());
  return tessra::Format(
      "ModelConversion({{\"model\": {}, \"mapping\": {}, \"values_list\": {}, \"num_variables\": {}}})", model,
      MappingStr(mapping), ValuesListText(mc.ValuesListOf(), false), mc.NumVariables());
}

py::list ChainArrays(const GraphConversion& g, py::handle owner) {
  // The outer list is new at each read, so changing it in Python leaves the record as it was. The
  // arrays in it share the memory of the chains.
  py::list out;
  for (const auto& chain : *g.ChainList()) {
    // A view of the chain's own storage that keeps the record's Python object alive.
    py::array_t<std::uint32_t> a({static_cast<py::ssize_t>(chain.size())}, {sizeof(std::uint32_t)}, chain.data(),
                                 owner);
    // An array over foreign memory starts out writable. Clearing the flag keeps Python code from
    // changing the chains in the record through the view.
    a.attr("flags").attr("writeable") = false;
    out.append(std::move(a));
  }
  return out;
}

py::object GraphObject(const GraphConversion& g, py::handle owner) {
  // The hook is supplied from outside, so this file can return a graph without building its class.
  // It receives the owner because the graph it is given belongs to the record.
  const auto hook = GraphViewBinding().to_python;
  if (hook == nullptr) throw std::runtime_error("the hardware graph class is not available");
  return hook(*g.Destination(), owner);
}

std::string GraphText(py::object self, bool repr) {
  // The parts are read as Python attributes and printed by their own repr or str. This is why
  // `self` is a Python object, and why an error in a property, such as a missing graph hook, also
  // reaches the text forms.
  const auto text = [repr](py::handle o) { return (repr ? py::repr(o) : py::str(o)).cast<std::string>(); };
  const std::string fmt = repr
                              ? "GraphConversion({{\"src_graph\": {}, \"dst_graph\": {}, \"chains\": {}, \"poly\": {}, "
                                "\"values_list\":\n                 {}, \"chain_break_fractions\": {}, "
                                "\"num_variables\": {}}})"
                              : "{{\"src_graph\": {}, \"dst_graph\": {}, \"chains\": {}, \"poly\": {}, "
                                "\"values_list\":\n                 {}, \"chain_break_fractions\": {}, "
                                "\"num_variables\": {}}}";
  // The format text is chosen at run time between two strings, so it goes through FormatRuntime
  // and not through Format. The seven values must stay in the order of the names in both texts.
  return tessra::FormatRuntime(fmt, text(self.attr("src_graph")), text(self.attr("dst_graph")),
                               text(self.attr("chains")), text(self.attr("poly")), text(self.attr("values_list")),
                               text(self.attr("chain_break_fractions")), text(self.attr("num_variables")));
}

void BindModelConversionMembers(py::class_<ModelConversion>& cls) {
  Property(
      cls, "model", [](const ModelConversion& mc) -> const tessra::Model& { return *mc.SharedModel(); },
      "Intermediate model.", "({%}) -> %", py::return_value_policy::reference_internal);
  Property(
      cls, "mapping", [](const ModelConversion& mc) { return mc.SharedMapping(); },
      "Mapping from input variables to intermediate expressions.", "({%}) -> %");
  Property(
      cls, "values_list", [](const ModelConversion& mc) -> const tessra::ValuesList& { return mc.ValuesListOf(); },
      "Intermediate variable assignments for each solve.", "({%}) -> %", py::return_value_policy::reference_internal);
  Property(
      cls, "num_variables", [](const ModelConversion& mc) { return mc.NumVariables(); },
      "Number of variables in the intermediate model.", "({%}) -> int");
  TextForms(cls, &ModelText);
  cls.def(
      "_repr_pretty_",
      [](py::object self, py::handle p, StrictBool cycle) {
        const PrettyPrinter pp(p);
        if (cycle) return pp.Text("ModelConversion(...)");
        const auto& mc = self.cast<const ModelConversion&>();
        pp.Group("ModelConversion({", "})", [&] {
          static const tessra::Model kEmpty;
          pp.Text(tessra::Format("\"model\": {:r},", mc.SharedModel() ? *mc.SharedModel() : kEmpty));
          pp.Break();
          pp.KeyedItem("mapping", self.attr("mapping"));
          pp.KeyedItem("values_list", self.attr("values_list"));
          pp.Text(tessra::Format("\"num_variables\": {}", mc.NumVariables()));
        });
      },
      Sig{"({%}, {object}, {bool}) -> None"});
}

void BindGraphConversionMembers(py::class_<GraphConversion>& cls) {
  Property(
      cls, "src_graph", [](const GraphConversion& g) { return EdgesToPyList(*g.SourceEdges()); },
      "Source (input polynomial) graph for embedding.", "({%}) -> @collections.abc.Sequence@list@[tuple[int, int]]");
  // This getter and the one for `chains` take the Python object and not the C++ reference, since
  // what they return has to keep that object alive.
  Property(
      cls, "dst_graph", [](py::object self) { return GraphObject(self.cast<const GraphConversion&>(), self); },
      "Destination (physical) graph used for embedding.", "({%}) -> tolvane.Graph");
  Property(
      cls, "chains", [](py::object self) { return ChainArrays(self.cast<const GraphConversion&>(), self); },
      "Embedding chains for each logical variable.", "({%}) -> list[numpy.ndarray[dtype=uint32, writable=False]]");
  Property(
      cls, "poly", [](const GraphConversion& g) { return g.EmbeddedPoly(); }, "Embedded polynomial.", "({%}) -> %");
  Property(
      cls, "values_list", [](const GraphConversion& g) -> const tessra::ValuesList& { return g.ValuesListOf(); },
      "Physical variable assignments for each solve.", "({%}) -> %", py::return_value_policy::reference_internal);
  Property(
      cls, "chain_break_fractions",
      [](const GraphConversion& g) -> const tessra::FractionList& { return g.ChainBreakFractions(); },
      "Chain break fraction for each solve.", "({%}) -> %", py::return_value_policy::reference_internal);
  Property(
      cls, "num_variables", [](const GraphConversion& g) { return g.NumVariables(); },
      "Number of physical variables used after embedding.", "({%}) -> int");
  cls.def(
      "__repr__", [](py::object self) { return GraphText(self, true); }, Sig{"({%}) -> str"});
  cls.def(
      "__str__", [](py::object self) { return GraphText(self, false); }, Sig{"({%}) -> str"});
  cls.def(
      "_repr_pretty_",
      [](py::object self, py::handle p, StrictBool cycle) {
        const PrettyPrinter pp(p);
        if (cycle) return pp.Text("GraphConversion(...)");
        const auto& g = self.cast<const GraphConversion&>();
        pp.Group("GraphConversion({", "})", [&] {
          pp.Text("\"src_graph\": ");
          // The edges are written straight from the C++ list, each as a Python tuple such as (0,
          // 5), without first building the list that `src_graph` returns.
          pp.Group("{", "}", [&] {
            const auto& edges = *g.SourceEdges();
            for (std::size_t k = 0; k < edges.size(); ++k) {
              if (k) pp.Separator();
              pp.Text(py::str(py::make_tuple(edges[k].first, edges[k].second)).cast<std::string>());
            }
          });
          pp.Separator();
          pp.KeyedItem("dst_graph", self.attr("dst_graph"));
          pp.Text("\"chains\": ");
          // Groups are nested so that the printer can break each chain on its own. The chains {4,
          // 7} and {9} print as [[4, 7], [9]] when they fit on one line.
          pp.Group("[", "]", [&] {
            const auto& chains = *g.ChainList();
            for (std::size_t c = 0; c < chains.size(); ++c) {
              if (c) pp.Separator();
              pp.Group("[", "]", [&] {
                for (std::size_t k = 0; k < chains[c].size(); ++k) {
                  if (k) pp.Separator();
                  pp.Text(std::to_string(chains[c][k]));
                }
              });
            }
          });
          pp.Separator();
          pp.Text(tessra::Format("\"poly\": {:r},", *g.EmbeddedPoly()));
          pp.Break();
          pp.KeyedItem("values_list", self.attr("values_list"));
          pp.KeyedItem("chain_break_fractions", self.attr("chain_break_fractions"));
          pp.Text(tessra::Format("\"num_variables\": {}", g.NumVariables()));
        });
      },
      Sig{"({%}, {object}, {bool}) -> None"});
}

// ---- Result ----

struct SplitView {
  // A bare pointer once more; the `split` property adds the keep_alive that protects it. As in the
  // mapping views, `position` is used by __next__ alone.
  const ResultVariant* result;
  std::uint64_t position = 0;
};

ResultVariant SplitResult(const ResultVariant& rv, std::size_t i) {
  // Visit passes the kind as a compile-time constant along with the typed result, and the new
  // variant is filled with the same kind. Each call builds a new result, so split[0] read twice
  // gives two separate objects. `i` must be below NumSolves(): the callers check or normalise it
  // first.
  return rv.Visit([i](auto k, const auto& r) {
    ResultVariant out;
    out.template EmplaceResult<decltype(k)::value>(r.Split(i));
    return out;
  });
}

py::object ClientResultOf(const ResultVariant& rv) {
  return rv.Visit([](auto k, const auto& r) -> py::object {
    constexpr std::size_t kind = decltype(k)::value;
    // A result without any solve (num_solves 0) has no record to show: None, as for a solve
    // that kept none, so that its text forms work.
    if (r.client_results.empty() || !r.client_results.back()) return py::none();
    // With several solves only the record of the last one is shown. The converter comes from the
    // table entry of the same kind, so a record is handed only to the function registered for its
    // client.
    const auto& last = r.client_results.back();
    const auto convert = ClientKindBindings()[kind].client_result;
    if (convert == nullptr) throw std::runtime_error("client_result does not exist");
    return convert(last.get());
  });
}

// The entries of the Result's one-line forms, read from its Python attributes.
std::string ResultText(py::handle self, bool repr) {
  static const char* const kNames[] = {"solutions",    "filter_solution", "num_solves",
                                       "intermediate", "embedding",       "client_result",
                                       "total_time",   "execution_time",  "response_time"};
  std::string body;
  // Reading through Python attributes gives each entry the conversion of its property, such as
  // timedelta for the times. The test on `body` puts a comma before every entry but the first,
  // whether or not `best` was written.
  const auto entry = [&](const char* name) {
    py::object value = self.attr(name);
    if (!body.empty()) body += ", ";
    body += tessra::Format("\"{}\": {}", name, (repr ? py::repr(value) : py::str(value)).cast<std::string>());
  };
  // `best` raises on an empty result, so it is left out there; otherwise an empty result could not
  // be printed at all.
  if (py::len(self) > 0) entry("best");
  for (const char* name : kNames) entry(name);
  return repr ? "Result({" + body + "})" : "{" + body + "}";
}

void ResultPretty(py::handle self, py::handle p, bool cycle) {
  const PrettyPrinter pp(p);
  if (cycle) return pp.Text("Result(...)");
  const auto nested_item = [&](const char* name) { pp.KeyedItem(name, self.attr(name)); };
  pp.Group("Result({", "})", [&] {
    if (py::len(self) > 0) nested_item("best");
    nested_item("solutions");
    // Simple entries are written as one text that ends in a comma, followed by a Break. Entries
    // that can be long go through nested_item, so that they break inside their own groups.
    pp.Text(tessra::Format("\"filter_solution\": {},", py::str(self.attr("filter_solution")).cast<std::string>()));
    pp.Break();
    pp.Text(tessra::Format("\"num_solves\": {},", py::str(self.attr("num_solves")).cast<std::string>()));
    pp.Break();
    nested_item("intermediate");
    pp.Text("\"embedding\": ");
    py::object embedding = self.attr("embedding");
    // The embedding is None when the solve used no graph conversion, and None has no
    // _repr_pretty_, so the plain text is used then.
    if (py::hasattr(embedding, "_repr_pretty_"))
      pp.Nested(embedding);
    else
      pp.Text(py::str(embedding).cast<std::string>());
    pp.Separator();
    pp.Text("\"client_result\": ");
    py::object client_result = self.attr("client_result");
    // The client result may be an object of a foreign library or None, so nothing is assumed about
    // it: the pretty form comes first, and repr serves the objects without one.
    if (py::hasattr(client_result, "_repr_pretty_"))
      pp.Nested(client_result);
    else if (py::hasattr(client_result, "__repr__"))
      pp.Text(py::repr(client_result).cast<std::string>());
    else
      pp.Text(py::str(client_result).cast<std::string>());
    pp.Separator();
    pp.Text(tessra::Format("\"total_time\": {},", py::repr(self.attr("total_time")).cast<std::string>()));
    pp.Break();
    pp.Text(tessra::Format("\"execution_time\": {},", py::repr(self.attr("execution_time")).cast<std::string>()));
    pp.Break();
    pp.Text(tessra::Format("\"response_time\": {}", py::repr(self.attr("response_time")).cast<std::string>()));
  });
}

std::size_t NormalizeSplitKey(const ResultVariant& rv, std::int64_t key) {
  // The key counts solves here, not solutions: with three solves, -1 means the solve at position
  // 2.
  return tessra::NormalizeFlatIndex(key, rv.Core().NumSolves());
}

void BindResultMembers(py::class_<ResultVariant>& cls) {
  cls.def(
      "__iter__",
      [](const ResultVariant& rv) {
        // Iterating a result and iterating its `solutions` use the same iterator type. The
        // pointers lead into the result, so it is the result that keep_alive holds here. No
        // __bool__ is registered, so Python takes the truth of a result from __len__.
        const SolutionListView& l = rv.Core().solutions;
        return SolutionIterator{&l, &l.ActiveIndex()};
      },
      py::keep_alive<0, 1>(), Sig{"({%}) -> tolvane.Result.SolutionList.Iterator"});
  cls.def(
      "__len__", [](const ResultVariant& rv) { return rv.Core().solutions.size(); }, Sig{"({%}) -> int"});
  cls.def(
      "__getitem__",
      [](const ResultVariant& rv, std::int64_t key) -> const Solution& { return rv.Core().solutions.Get(key); },
      py::return_value_policy::reference_internal, py::arg("key"), Doc{kIndexDoc},
      Sig{"({%}, {int}) -> tolvane.Result.Solution"});
  cls.def(
      "sort", [](ResultVariant& rv) { rv.Core().Sort(); },
      Doc{Summary("Sort solutions by feasibility and objective value.")}, Sig{"({%}) -> None"});
  // This is written out instead of using Property because that helper takes only a summary, while
  // this record also describes the errors. Best() gives a place, which At turns into the solution,
  // and the reference is tied to the result.
  cls.def_property_readonly("best", py::cpp_function(
                                        [](ResultVariant& rv) -> const Solution& {
                                          tessra::ResultCore& core = rv.Core();
                                          return core.solutions.At(core.solutions.Best());
                                        },
                                        py::is_method(cls), py::return_value_policy::reference_internal, Doc{kBestDoc},
                                        Sig{"({%}) -> tolvane.Result.Solution"}));
  Property(
      cls, "solutions", [](const ResultVariant& rv) -> const SolutionListView& { return rv.Core().solutions; },
      "View of all solutions.", "({%}) -> tolvane.Result.SolutionList", py::return_value_policy::reference_internal);
  // The getter and the setter carry the same record. The setter goes through the core and not
  // straight to the list, so that the core learns of the change.
  const docstring filter_doc = Summary("Whether to filter out infeasible solutions.");
  cls.def_property("filter_solution",
                   py::cpp_function([](const ResultVariant& rv) { return rv.Core().solutions.Filter(); },
                                    py::is_method(cls), Doc{filter_doc}, Sig{"({%}) -> bool"}),
                   py::cpp_function([](ResultVariant& rv, StrictBool b) { rv.Core().SetFilter(b.value); },
                                    py::is_method(cls), Doc{filter_doc}, Sig{"({%}, {bool}) -> None"}));
  Property(
      cls, "num_solves", [](const ResultVariant& rv) { return rv.Core().NumSolves(); },
      "Number of solve executions aggregated.", "({%}) -> int");
  // The SplitView is returned by value but points at this result, hence the keep_alive.
  Property(
      cls, "split", [](const ResultVariant& rv) { return SplitView{&rv}; }, "Split view for each independent solve.",
      "({%}) -> tolvane.Result.SplitView", py::keep_alive<0, 1>());
  Property(
      cls, "intermediate", [](const ResultVariant& rv) -> const ModelConversion& { return rv.Core().model_conversion; },
      "Model conversion information.", "({%}) -> tolvane.Result.ModelConversion",
      py::return_value_policy::reference_internal);
  Property(
      cls, "embedding",
      [](py::object self) -> py::object {
        const auto& g = self.cast<const ResultVariant&>().Core().graph_conversion;
        // The conversion is optional, and None stands for its absence. The cast is made by hand
        // with `self` as the parent, because a lambda that returns a plain Python object cannot
        // leave that to the return policy.
        if (!g) return py::none();
        return py::cast(*g, py::return_value_policy::reference_internal, self);
      },
      "Graph embedding information.", "({%}) -> tolvane.Result.GraphConversion | None");
  cls.def_property_readonly(
      "client_result",
      py::cpp_function(&ClientResultOf, py::is_method(cls), Doc{kClientResultDoc},
                       Sig{"({%}) -> tolvane.TolvaneAEClient.Result | tolvane.VarlentaClient.Result | "
                           "dimod.sampleset.SampleSet | dimod.sampleset.SampleSet | dimod.sampleset.SampleSet | "
                           "tolvane.FujitsuDA4Client.Result | tolvane.ToshibaSQBM2Client.Result | "
                           "tolvane.GurobiClient.Result | tolvane.HitachiClient.Result | object | None"}));
  // The three times are kept in milliseconds and converted at each read, so each read gives a new
  // timedelta.
  Property(
      cls, "total_time", [](const ResultVariant& rv) { return MillisecondsToTimedelta(rv.Core().timing.total_time); },
      "Total time including conversion and solve.", "({%}) -> datetime.timedelta");
  Property(
      cls, "execution_time",
      [](const ResultVariant& rv) { return MillisecondsToTimedelta(rv.Core().timing.ExecutionTime()); },
      "The time the solver used to solve the problem.", "({%}) -> datetime.timedelta");
  Property(
      cls, "response_time",
      [](const ResultVariant& rv) { return MillisecondsToTimedelta(rv.Core().timing.ResponseTime()); },
      "The time between sending the request and receiving the response from the solver.",
      "({%}) -> datetime.timedelta");
  cls.def(
      "__repr__", [](py::object self) { return ResultText(self, true); }, Sig{"({%}) -> str"});
  cls.def(
      "__str__", [](py::object self) { return ResultText(self, false); }, Sig{"({%}) -> str"});
  cls.def(
      "_repr_pretty_", [](py::object self, py::handle p, StrictBool cycle) { ResultPretty(self, p, cycle); },
      Sig{"({%}, {object}, {bool}) -> None"});
}

void BindSplitViewMembers(py::class_<SplitView>& cls) {
  const auto one = [](const SplitView& v, std::size_t i) { return SplitResult(*v.result, i); };
  // As with the mapping views, each iteration starts from a new view at position 0, and __next__
  // moves only that one.
  cls.def(
      "__iter__", [](const SplitView& v) { return SplitView{v.result}; }, py::keep_alive<0, 1>(), Sig{"({%}) -> %"});
  cls.def(
      "__next__",
      [one](SplitView& v) {
        // This check keeps the index given to SplitResult in range. The position stays at the end,
        // so later calls raise StopIteration as well.
        if (v.position >= v.result->Core().NumSolves()) throw py::stop_iteration();
        return one(v, v.position++);
      },
      py::keep_alive<0, 1>(), Sig{"({%}) -> tolvane.Result"});
  cls.def(
      "__getitem__", [one](const SplitView& v, std::int64_t key) { return one(v, NormalizeSplitKey(*v.result, key)); },
      py::arg("key"), Doc{kIndexDoc}, Sig{"({%}, {int}) -> tolvane.Result"});
  cls.def(
      "__len__", [](const SplitView& v) { return v.result->Core().NumSolves(); }, Sig{"({%}) -> int"});
  cls.def(
      "__bool__", [](const SplitView& v) { return v.result->Core().NumSolves() > 0; }, Sig{"({%}) -> bool"});
  const auto text = [one](const SplitView& v, bool repr) {
    std::string body;
    const std::size_t n = v.result->Core().NumSolves();
    for (std::size_t i = 0; i < n; ++i) {
      if (i) body += ", ";
      // Each split result is wrapped as a Python object so that it prints through the text form of
      // Result. Every solve is split anew for this, whatever the position of the view.
      py::object r = py::cast(one(v, i));
      body += (repr ? py::repr(r) : py::str(r)).cast<std::string>();
    }
    return repr ? "Result.SplitView([" + body + "])" : "[" + body + "]";
  };
  TextForms(cls, text);
}

// The typing descriptors: their __get__ overloads exist for the signatures; every call raises.
struct ClientResultDescriptor {};
struct EmbeddingDescriptor {};

// It never returns, so the lambdas below need no return value although their signatures promise
// one.
[[noreturn]] void DescriptorCalled() { throw std::runtime_error("Unknown exception"); }

void BindDescriptors(py::class_<ClientResultDescriptor>& client, py::class_<EmbeddingDescriptor>& embedding) {
  // One signature per client lets a type checker derive the type of `client_result` from the
  // parameter of Result. The overloads have the same C++ parameters, so at run time the first one
  // that matches answers for all of them, by raising.
  static const char* const kClientSigs[] = {
      "({%}, {tolvane.Result[tolvane.TolvaneAEClient]}, {typing.Any}) -> tolvane.TolvaneAEClient.Result",
      "({%}, {tolvane.Result[tolvane.VarlentaClient]}, {typing.Any}) -> tolvane.VarlentaClient.Result",
      "({%}, {tolvane.Result[tolvane.DWaveSamplerClient]}, {typing.Any}) -> dimod.sampleset.SampleSet",
      "({%}, {tolvane.Result[tolvane.LeapHybridSamplerClient]}, {typing.Any}) -> dimod.sampleset.SampleSet",
      "({%}, {tolvane.Result[tolvane.LeapHybridCQMSamplerClient]}, {typing.Any}) -> dimod.sampleset.SampleSet",
      "({%}, {tolvane.Result[tolvane.FujitsuDA4Client]}, {typing.Any}) -> tolvane.FujitsuDA4Client.Result",
      "({%}, {tolvane.Result[tolvane.ToshibaSQBM2Client]}, {typing.Any}) -> tolvane.ToshibaSQBM2Client.Result",
      "({%}, {tolvane.Result[tolvane.GurobiClient]}, {typing.Any}) -> tolvane.GurobiClient.Result",
      "({%}, {tolvane.Result[tolvane.HitachiClient]}, {typing.Any}) -> tolvane.HitachiClient.Result",
  };
  for (const char* sig : kClientSigs)
    client.def(
        "__get__", [](const ClientResultDescriptor&, ResultVariant, py::object) { DescriptorCalled(); },
        py::arg("instance"), py::arg("owner"), Sig{sig});
  // The general overload comes last, for an instance that is no Result, such as the None Python
  // passes when a descriptor is read on the class itself.
  client.def(
      "__get__", [](const ClientResultDescriptor&, py::object, py::object) { DescriptorCalled(); }, py::arg("instance"),
      py::arg("owner"), Sig{"({%}, {typing.Any}, {typing.Any}) -> None"});
  embedding.def(
      "__get__", [](const EmbeddingDescriptor&, ResultVariant, py::object) { DescriptorCalled(); }, py::arg("instance"),
      py::arg("owner"),
      Sig{"({%}, {tolvane.Result[tolvane.DWaveSamplerClient] | tolvane.Result[tolvane.HitachiClient]}, "
          "{typing.Any}) -> tolvane.Result.GraphConversion"});
  embedding.def(
      "__get__", [](const EmbeddingDescriptor&, py::object, py::object) { DescriptorCalled(); }, py::arg("instance"),
      py::arg("owner"), Sig{"({%}, {typing.Any}, {typing.Any}) -> None"});
}

void WarnArrayDecodeDeprecated() {
  tessra::WarnDeprecation(std::string("PolyArray.decode is deprecated since tolvane v1.0.0 and will no longer "
                                      "support in the near future.\nUse PolyArray.evaluate instead. Please see the "
                                      "migration guide for details: ") +
                          kMigrationGuideUrl);
}

}  // namespace

void RegisterPolyArrayEvaluation(py::handle handle) {
  using tessra::PolyArray;
  namespace docs = polyarray_docs;
  // The class was registered elsewhere and is only borrowed here. The cast does not check it, so
  // the handle has to be the class of PolyArray.
  auto cls = py::reinterpret_borrow<py::class_<PolyArray>>(handle);
  const auto vector_of = [](const Values& v) { return ValueVector{v.Allocator(), v.RawValues()}; };
  // decode: the deprecation warning, then what evaluate gives.
  for (const bool deprecated : {false, true}) {
    // The lambdas below copy `deprecated` through [=]. They outlive the loop, so a captured
    // reference would dangle.
    const char* name = deprecated ? "decode" : "evaluate";
    // Three overloads share each name, and `default` chooses between them: left out, it means
    // evaluation without a default; a number is passed on as the default; None asks for partial
    // evaluation, which returns a PolyArray and not an array of floats.
    cls.def(
        name,
        [=](const PolyArray& a, const Values& v) {
          if (deprecated) WarnArrayDecodeDeprecated();
          return EvaluateArrayBody(a, vector_of(v), std::nullopt);
        },
        py::arg("values"), Doc{deprecated ? docs::kDecode : docs::kEvaluate},
        Sig{"({%}, {tolvane.Values}) -> numpy.ndarray[dtype=float64]"});
    cls.def(
        name,
        [=](const PolyArray& a, const Values& v, double default_value) {
          if (deprecated) WarnArrayDecodeDeprecated();
          return EvaluateArrayBody(a, vector_of(v), default_value);
        },
        py::arg("values"), py::arg("default"), Doc{deprecated ? docs::kDecodeDefault : docs::kEvaluateDefault},
        Sig{"({%}, {tolvane.Values}, {float}) -> numpy.ndarray[dtype=float64]"});
    // `py::none` accepts None and nothing else. The overload with a number does not accept None,
    // so the two cannot be confused.
    cls.def(
        name,
        [=](const PolyArray& a, const Values& v, py::none) {
          if (deprecated) WarnArrayDecodeDeprecated();
          return PartialEvaluateArrayBody(a, vector_of(v));
        },
        py::arg("values"), py::arg("default"), Doc{deprecated ? docs::kDecodeNone : docs::kEvaluateNone},
        Sig{"({%}, {tolvane.Values}, {None}) -> tolvane.PolyArray[_Dim]"});
  }
}

void BindResult(py::module_& m) {
  // 1. Values and its views.
  py::class_<Values> values(m, "Values", "Mapping from variables to numeric values in a solution.");
  // All classes that the members mention are created before the members in step 3. pybind11 writes
  // the type names into a signature when the method is defined, and a class not yet registered
  // would appear there under its C++ name.
  py::class_<ValuesView<ViewKind::Keys>> values_keys(values, "KeysView", "View of keys in :class:`~tolvane.Values`.");
  py::class_<ValuesView<ViewKind::Values>> values_values(values, "ValuesView",
                                                         "View of values in :class:`~tolvane.Values`.");
  py::class_<ValuesView<ViewKind::Items>> values_items(values, "ItemsView",
                                                       "View of key-value pairs in :class:`~tolvane.Values`.");

  // 2. Result and its nested classes.
  py::class_<ResultVariant> result(m, "Result", "Container of optimization solutions and conversion/runtime metadata.");
  // This makes Result[SomeClient] valid at run time: the class is passed to GenericAlias together
  // with the parameter, and the outcome is an alias for annotations, not a new class.
  result.attr("__class_getitem__") =
      py::module_::import("builtins").attr("classmethod")(py::module_::import("types").attr("GenericAlias"));
  py::class_<Solution> solution(result, "Solution", "Single solution entry in :class:`~tolvane.Result`.");
  py::class_<SolutionListView> solution_list(result, "SolutionList", "List-like view of solutions.");
  py::class_<SolutionIterator> solution_iterator(solution_list, "Iterator");
  py::class_<tessra::ValuesList> values_list(result, "ValuesList", "List-like view of value mappings for solutions.");
  py::class_<FlatIterator<Values>> values_list_iterator(values_list, "Iterator");
  py::class_<SplitView> split_view(result, "SplitView",
                                   "List-of-list-like view of solutions that splits solutions by independent solves.");
  py::class_<ModelConversion> model_conversion(result, "ModelConversion",
                                               "Model conversion details used during solving.");
  py::class_<GraphConversion> graph_conversion(result, "GraphConversion",
                                               "Graph embedding conversion details used during solving.");
  // The mapping class already exists at this point, so the model binding has to run before this
  // function. It is nested under ModelConversion here, which is possible only after that class has
  // been created above.
  IntermediateMappingClass mapping = GetIntermediateMappingClass();
  NestIntermediateMappingClass(model_conversion);
  py::class_<MappingView<ViewKind::Keys>> mapping_keys(
      mapping, "KeysView", "View of keys in :class:`~tolvane.Result.ModelConversion.IntermediateMapping`.");
  py::class_<MappingView<ViewKind::Items>> mapping_items(
      mapping, "ItemsView", "View of key-value pairs in :class:`~tolvane.Result.ModelConversion.IntermediateMapping`.");
  py::class_<MappingView<ViewKind::Values>> mapping_values(
      mapping, "ValuesView", "View of values in :class:`~tolvane.Result.ModelConversion.IntermediateMapping`.");
  py::class_<tessra::FractionList> fractions(graph_conversion, "ChainBreakFractions",
                                             "List-like view of chain break fractions.");
  py::class_<FlatIterator<double>> fractions_iterator(fractions, "Iterator");

  // 3. Members.
  BindValuesMembers(values);
  BindViewMembers(values_keys);
  BindViewMembers(values_items);
  BindViewMembers(values_values);
  BindSolutionMembers(solution);
  BindSolutionListMembers(solution_list, solution_iterator);
  BindFlatListMembers(values_list, values_list_iterator, "ValuesList", "({%}, {int}) -> tolvane.Values");
  BindFlatListMembers(fractions, fractions_iterator, "ChainBreakFractions", "({%}, {int}) -> float");
  BindModelConversionMembers(model_conversion);
  BindGraphConversionMembers(graph_conversion);
  // The descriptors are created after the members above but before their own, and only once Result
  // exists, since it is both their scope and a parameter of their overloads.
  py::class_<ClientResultDescriptor> client_descriptor(result, "_ClientResultDescriptor");
  py::class_<EmbeddingDescriptor> embedding_descriptor(result, "_EmbeddingDescriptor");
  BindDescriptors(client_descriptor, embedding_descriptor);
  BindResultMembers(result);
  BindSplitViewMembers(split_view);
  // The members of the mapping also come after its view classes, because keys(), values() and
  // items() return those classes.
  BindMappingMembers(mapping);
  BindViewMembers(mapping_keys);
  BindViewMembers(mapping_items);
  BindViewMembers(mapping_values);

  // 4. The solve functions.
  BindSolveFunctions(m);
}

}  // namespace tolvane
