// DWaveSamplerClient (with its nested Parameters and AnswerMode), LeapHybridSamplerClient and
// LeapHybridCQMSamplerClient (each with its nested Parameters); kinds 2, 3 and 4 of solve and
// parallel_solve, which run on the calling thread since they call into the interpreter.
#include <Python.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/client/dwave/client.hpp"
#include "tessra/embedding/embedding.hpp"
#include "tessra/embedding/unembed.hpp"
#include "tessra/solve/run_loop.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/client/docs.hpp"
#include "tolvane/client/dwave.hpp"
#include "tolvane/client/property.hpp"
#include "tolvane/client/secret_args.hpp"
#include "tolvane/client/solve.hpp"
#include "tolvane/client/text.hpp"
#include "tolvane/enum.hpp"
#include "tolvane/graph.hpp"
#include "tolvane/result.hpp"
#include "tolvane/solve.hpp"

namespace py = pybind11;

namespace tolvane {
namespace {

/// A duration argument of the parameter sets: exactly a float first, None, a datetime.timedelta
/// (its whole microseconds), then in the converting pass anything the float conversion takes
/// (never a str). `scale` is the stored unit in microseconds (1 or 1e6).
template <int Scale>
struct DurationArg {
  // The number is in the unit that Scale names, and empty stands for None. The caster below does
  // the conversion, so the codecs can store it as it is.
  std::optional<double> value;
};
using MicrosecondsArg = DurationArg<1>;
using SecondsArg = DurationArg<1000000>;

/// A mapping of signed 32-bit ints to signed 32-bit ints; None clears.
struct StateMapArg {
  // Empty stands for None. An empty mapping is something else: it arrives as a value that holds no
  // entries.
  std::optional<tessra::DWaveInitialState> value;
};

}  // namespace
}  // namespace tolvane

namespace pybind11::detail {

// The order of the tests decides what a value means: a plain number counts as already in the
// stored unit, and only a timedelta is converted. None and timedelta are accepted in both passes
// of the overload resolution.
template <int Scale>
struct type_caster<tolvane::DurationArg<Scale>> {
  PYBIND11_TYPE_CASTER(tolvane::DurationArg<Scale>, const_name("float | datetime.timedelta | None"));
  bool load(handle src, bool convert) {
    // The exact check leaves out subclasses of float, such as numpy.float64. They are refused in
    // the first pass and reach PyFloat_AsDouble in the converting one. The number is taken
    // unscaled, and no range is checked here.
    if (PyFloat_CheckExact(src.ptr())) {
      value.value = PyFloat_AS_DOUBLE(src.ptr());
      return true;
    }
    if (src.is_none()) {
      value.value.reset();
      return true;
    }
    // A timedelta of 20 ms gives 20.0 here and 20000 microseconds below. That is stored as 20000.0
    // with a Scale of 1 and as 0.02 with a Scale of 1000000.
    if (const auto ms = tolvane::TimedeltaToMilliseconds(src)) {
      // The timedelta's whole microseconds, recovered exactly from the millisecond reading.
      double micro = *ms * 1000.0;
      // The multiplication can leave a tiny fraction, which rounding removes, since a timedelta
      // counts whole microseconds. The bound is 2^53: a double of that size has no fractional part
      // left, so there would be nothing to round.
      if (std::abs(micro) < 9007199254740992.0) micro = std::nearbyint(micro);
      value.value = micro / Scale;
      return true;
    }
    // An int gets in only in the converting pass. The test for str comes before the conversion, so
    // that a subclass of str that defines `__float__` is refused as well.
    if (!convert || PyUnicode_Check(src.ptr())) return false;
    const double v = PyFloat_AsDouble(src.ptr());
    // PyFloat_AsDouble returns -1.0 both for the number -1 and for a failure, so the error
    // indicator has to be asked too. It must be cleared before returning false, or the pending
    // exception would disturb the overloads that pybind11 tries next. An int too large for a
    // double ends here.
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    // The number is in the stored unit, as with a float: the int 5 means 5 microseconds for
    // MicrosecondsArg and 5 seconds for SecondsArg.
    value.value = v;
    return true;
  }
};

// The whole mapping is either taken or refused. It is read into a local map first, so a bad entry
// in the middle leaves no half-filled value behind.
template <>
struct type_caster<tolvane::StateMapArg> {
  PYBIND11_TYPE_CASTER(tolvane::StateMapArg, const_name("collections.abc.Mapping[int, int] | None"));
  // It accepts ints and their subclasses, so True counts as 1, and refuses floats such as 1.0. On
  // failure `out` keeps its former value.
  static bool Int32Of(PyObject* o, std::int32_t& out) {
    if (!PyLong_Check(o)) return false;
    int overflow = 0;
    // This variant reports an int beyond 64 bits through the flag and raises no OverflowError, so
    // there is no pending exception to clear on the way out.
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    // The second half of the test catches what fits 64 bits but not 32. For example 2147483647
    // passes and 2147483648 is refused, where a bare cast would have changed its value.
    if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
      return false;
    out = static_cast<std::int32_t>(v);
    return true;
  }
  // The convert flag is ignored, so a mapping is accepted or refused alike in both passes.
  bool load(handle src, bool) {
    if (src.is_none()) {
      value.value.reset();
      return true;
    }
    // Testing against the abstract class admits a dict as well as other registered mapping types,
    // and refuses a list of pairs.
    const object mapping = module_::import("collections.abc").attr("Mapping");
    if (!isinstance(src, mapping)) return false;
    // The call may run Python code of a custom mapping and can fail with any exception. That is
    // turned into a refusal of the argument, with the error cleared first.
    PyObject* items = PyMapping_Items(src.ptr());
    if (items == nullptr) {
      PyErr_Clear();
      return false;
    }
    // PyMapping_Items returns a new reference. `held` takes it over, so each return below releases
    // the list, while `items` stays usable as a borrowed pointer.
    const auto held = reinterpret_steal<object>(items);
    tessra::DWaveInitialState state;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(items); ++k) {
      PyObject* item = PyList_GET_ITEM(items, k);
      // The items() of a custom mapping may yield anything, and the GET_ITEM macros below check
      // neither type nor size. This test has to come before them.
      if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) return false;
      std::int32_t key = 0;
      std::int32_t v = 0;
      if (!Int32Of(PyTuple_GET_ITEM(item, 0), key) || !Int32Of(PyTuple_GET_ITEM(item, 1), v)) return false;
      // Should a mapping yield a key twice, the later value replaces the earlier one.
      state[key] = v;
    }
    value.value = std::move(state);
    return true;
  }
};

}  // namespace pybind11::detail

namespace tolvane {
namespace {

using tessra::DWaveSamplerClient;
using tessra::LeapHybridCQMSamplerClient;
using tessra::LeapHybridSamplerClient;
using QpuParameters = tessra::DWaveSamplerClientParameters;
using AnswerMode = tessra::DWaveSamplerClientAnswerMode;

// ---- codecs of the parameter values --------------------------------------------------------------

struct RealsCodec {
  using Arg = std::optional<std::vector<double>>;
  // Ownership of the vector passes on to the property without a copy. In the other direction the
  // stl caster builds a new list, so appending to a list that was read does not change the
  // parameters; the whole list has to be assigned.
  static Arg FromArg(Arg&& a) { return std::move(a); }
  static const Arg& ToPython(const Arg& v) { return v; }
  static constexpr const char* read_type = "list[float] | None";
  static constexpr const char* write_type = "collections.abc.Sequence[float]";
};
struct ScheduleCodec {
  using Arg = std::optional<tessra::DWaveSchedule>;
  // A schedule behaves like the list of reals above: pybind11's stl casters check the nested
  // pairs, and reading gives a new list of tuples.
  static Arg FromArg(Arg&& a) { return std::move(a); }
  static const Arg& ToPython(const Arg& v) { return v; }
  static constexpr const char* read_type = "list[tuple[float, float]] | None";
  static constexpr const char* write_type = "collections.abc.Sequence[tuple[float, float]]";
};
struct StateCodec {
  using Arg = StateMapArg;
  // The wrapper exists only to select the strict caster above. The optional inside it is what the
  // parameter stores, so None clears the state and an empty mapping stores an empty one.
  static std::optional<tessra::DWaveInitialState> FromArg(Arg&& a) { return std::move(a.value); }
  static const std::optional<tessra::DWaveInitialState>& ToPython(const std::optional<tessra::DWaveInitialState>& v) {
    return v;
  }
  static constexpr const char* read_type = "dict[int, int] | None";
  static constexpr const char* write_type = "collections.abc.Mapping[int, int]";
};
struct AnswerModeCodec {
  using Arg = std::optional<EnumOrName<AnswerMode>>;
  // The caller may give a member of the enum or its name as a text. None is sorted out first,
  // because the resolving step dereferences the argument.
  static std::optional<AnswerMode> FromArg(Arg&& a) {
    return a ? std::optional<AnswerMode>(ResolveEnumOrName<AnswerMode>(*a)) : std::nullopt;
  }
  static const std::optional<AnswerMode>& ToPython(const std::optional<AnswerMode>& v) { return v; }
  static constexpr const char* read_type = "% | None";
  static constexpr const char* write_type = "typing.Literal['histogram', 'raw'] | %";
};
struct MicrosecondsCodec {
  using Arg = MicrosecondsArg;
  // The caster has already brought a timedelta to microseconds, so nothing is left to convert.
  // Reading gives a float even then: a timedelta of 20 microseconds comes back as 20.0, which
  // leaves room for fractions that a timedelta cannot hold.
  static std::optional<double> FromArg(Arg&& a) { return a.value; }
  static const std::optional<double>& ToPython(const std::optional<double>& v) { return v; }
  static constexpr const char* read_type = "float | None";
  static constexpr const char* write_type = "float | datetime.timedelta";
};
/// Seconds held as a duration; read back as datetime.timedelta(seconds=x), which rounds to the
/// nearest microsecond.
struct SecondsCodec {
  using Duration = std::chrono::duration<double>;
  using Arg = SecondsArg;
  // SecondsArg carries seconds, which is also the unit of this duration type, so the number is
  // wrapped without a factor. An int or float of 5 means five seconds.
  static std::optional<Duration> FromArg(Arg&& a) {
    return a.value ? std::optional<Duration>(Duration(*a.value)) : std::nullopt;
  }
  // Unlike the microsecond parameters, this one reads back as another type than a number that was
  // written: 1.5 comes back as a timedelta of one second and 500000 microseconds.
  static py::object ToPython(const std::optional<Duration>& v) {
    if (!v) return py::none();
    // The type is looked up once and its reference is kept on purpose. Releasing it from a static
    // destructor could touch Python objects after the interpreter has shut down.
    static const py::handle timedelta = py::object(py::module_::import("datetime").attr("timedelta")).release();
    // A duration outside the range of timedelta makes this call raise OverflowError, and a NaN
    // makes it raise ValueError, so such a value would show up on reading.
    return timedelta(py::arg("seconds") = v->count());
  }
  static constexpr const char* read_type = "datetime.timedelta | None";
  static constexpr const char* write_type = "float | datetime.timedelta";
};

// The primary template is only declared. A parameter whose type has no entry in this list
// therefore fails to compile instead of getting an unsuitable codec.
template <class T>
struct CodecFor;
template <>
struct CodecFor<std::vector<double>> : RealsCodec {};
template <>
struct CodecFor<tessra::DWaveSchedule> : ScheduleCodec {};
// Any double in the parameter table maps to the microseconds codec, whether or not its entry is
// marked `microseconds`. That mark decides the order and the documentation of the property.
template <>
struct CodecFor<double> : MicrosecondsCodec {};
template <>
struct CodecFor<AnswerMode> : AnswerModeCodec {};
template <>
struct CodecFor<bool> : OptionalFlagCodec {};
template <>
struct CodecFor<tessra::DWaveInitialState> : StateCodec {};
template <>
struct CodecFor<std::string> : OptionalTextCodec {};
template <>
struct CodecFor<std::int32_t> : OptionalInt32Codec {};

// ---- documentation records ----------------------------------------------------------------------

const docstring kNoDoc{};
const docstring kParametersClassDoc{.summary = "Parameters that the client sends with every request."};
const docstring kMicrosecondsGetDoc{.summary = "The value in microseconds. Fractional values are preserved."};
const docstring kMicrosecondsSetDoc{
    .summary = "A value in microseconds, or a `datetime.timedelta`. Note that `datetime.timedelta` cannot represent "
               "a fraction of a microsecond."};
const docstring kTimeLimitSetDoc{.summary = "A value in seconds, or a `datetime.timedelta`."};

// ---- the parameter classes ------------------------------------------------------------------------

void BindQpuParameters(py::class_<QpuParameters>& cls) {
  // Table order, the three durations last.
  tessra::ForEachDWaveParameter([&cls](const auto& d) {
    using T = typename std::remove_cvref_t<decltype(d)>::Type;
    // The mark is tested at run time, so this line is compiled for each type in the table, double
    // included, and each needs a CodecFor. The name goes on as a C string, so the texts in the
    // table have to end with a null character.
    if (!d.microseconds) DefineProperty<CodecFor<T>>(cls, d.name.data(), d.record, kNoDoc);
  });
  // The second walk over the same table picks up the entries that the first one left out, so each
  // parameter is defined once and the table stays the one list to maintain.
  tessra::ForEachDWaveParameter([&cls](const auto& d) {
    using T = typename std::remove_cvref_t<decltype(d)>::Type;
    // The compile-time test keeps the body from being instantiated for other types, for which the
    // microseconds codec would not fit the member. The run-time test inside then skips the doubles
    // that the first walk has defined.
    if constexpr (std::is_same_v<T, double>) {
      if (!d.microseconds) return;
      using Codec = MicrosecondsCodec;
      // The pointer to member is copied, because `d` is valid only during this callback while the
      // getter and the setter live as long as the class.
      const auto record = d.record;
      // The property is written out by hand because its getter and setter carry different
      // documentation, whereas DefineProperty takes a single record for both.
      cls.def_property(
          d.name.data(),
          py::cpp_function(
              [record](const QpuParameters& p) { return Codec::ToPython(tessra::GetValidatedProperty(p.*record)); },
              Sig{detail::GetterSignature<Codec>()}, Doc{kMicrosecondsGetDoc}),
          py::cpp_function(
              [record](QpuParameters& p, Codec::Arg arg) {
                // The value goes through SetValidatedProperty and not straight into the member, so
                // that the checks attached to the property apply to assignments from Python too.
                tessra::SetValidatedProperty(p.*record, Codec::FromArg(std::move(arg)));
              },
              Sig{detail::SetterSignature<Codec>()}, Doc{kMicrosecondsSetDoc}));
    }
  });
  cls.def(py::init<>(), Sig{"({%}) -> None"});
  DefineJsonTextForms(cls, [](const QpuParameters& p) { return p.ToJsonObject(); });
}

// Both Leap clients use this template. K is deduced from the class that is passed in, so a caller
// does not name it.
template <int K>
void BindLeapParameters(py::class_<tessra::LeapHybridParameters<K>>& cls) {
  using P = tessra::LeapHybridParameters<K>;
  DefineProperty<OptionalTextCodec>(cls, "label", &P::label, kNoDoc);
  // Written out like the QPU durations, since the setter has a text of its own and the getter has
  // none. The setter takes a number in seconds or a timedelta; the getter gives a timedelta or
  // None.
  cls.def_property(
      "time_limit",
      py::cpp_function([](const P& p) { return SecondsCodec::ToPython(tessra::GetValidatedProperty(p.time_limit)); },
                       Sig{detail::GetterSignature<SecondsCodec>()}),
      py::cpp_function(
          [](P& p, SecondsCodec::Arg arg) {
            tessra::SetValidatedProperty(p.time_limit, SecondsCodec::FromArg(std::move(arg)));
          },
          Sig{detail::SetterSignature<SecondsCodec>()}, Doc{kTimeLimitSetDoc}));
  cls.def(py::init<>(), Sig{"({%}) -> None"});
  DefineJsonTextForms(cls, [](const P& p) { return p.ToJsonObject(); });
}

// ---- the client classes ---------------------------------------------------------------------------------

/// The sample set of a record as Python sees it.
template <class Record>
py::object SampleSetOf(const Record& r) {
  // Both branches need the same type, hence the py::object around none. A record without a sample
  // set becomes None in Python instead of an empty handle.
  return r.sample_set ? dwave::Borrow(r.sample_set) : py::object(py::none());
}

/// The members every D-Wave client class has, in registration order up to `acceptable_degrees`.
template <class Client, class Cls>
void BindCommonMembers(Cls& cls) {
  // The kind is a compile-time constant that selects the matching version of the calls below, so
  // one template can serve three client classes.
  constexpr int K = Client::kind;
  using Parameters = typename Client::Parameters;
  // A call without arguments matches this overload first. The defaults of the next constructor
  // therefore take effect once at least one argument is given.
  cls.def(py::init<>(), Sig{"({%}) -> None"});
  cls.def(py::init([](TextArg token, TextArg solver, TextArg url, OptionalTextArg proxy) {
            // The settings are checked while the strings still hold their text, before they are
            // moved into the client. An exception here leaves no client behind.
            CheckRequestSettings(token.value, url.value, proxy.value);
            return Client(std::move(token.value), std::move(solver.value), std::move(url.value),
                          std::move(proxy.value));
          }),
          py::arg("token") = py::str(""), py::arg("solver") = py::str(""), py::arg("url") = py::str(""),
          py::arg("proxy") = py::none(), Sig{"({%}, {str}, {str}, {str}, {str}) -> None"});
  DefineProperty<TextCodec>(cls, "url", &Client::url, kClientUrlDoc);
  DefineProperty<TextCodec>(cls, "token", &Client::token, kClientTokenDoc);
  DefineProperty<TextCodec>(cls, "solver", &Client::solver, kNoDoc);
  DefineProperty<OptionalTextCodec>(cls, "proxy", &Client::proxy, kClientProxyDoc);
  DefineProperty<OptionalFlagCodec>(cls, "compress_qpu_problem_data", &Client::compress_qpu_problem_data, kNoDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_request_data", &Client::write_request_data,
                                    kClientWriteRequestDataDoc);
  DefineProperty<OptionalPathCodec>(cls, "write_response_data", &Client::write_response_data,
                                    kClientWriteResponseDataDoc);
  // The reference leads to the record inside this client, so an assignment through
  // `client.parameters` changes what its next request sends.
  DefineMemberRecord(cls, "parameters", [](Client& c) -> Parameters& { return c.parameters; }, kClientParametersDoc);
  // This property and the next two are worked out on each read and not stored, so they follow a
  // token, URL or solver that was changed in the meantime. Code that needs one repeatedly should
  // keep the result.
  DefineComputedProperty(
      cls, "solver_names", "({%}) -> list[str]", [](const Client& c) { return dwave::SolverNames<K>(c); }, kNoDoc);
  DefineComputedProperty(
      cls, "properties", "({%}) -> dict[str, typing.Any]",
      [](const Client& c) { return dwave::SamplerProperties<K>(c); }, kNoDoc);
  DefineComputedProperty(
      cls, "version", "({%}) -> str", [](const Client& c) { return dwave::SamplerVersion<K>(c); },
      kClientVersionRequestDoc);
  // The degrees come from a static function and are the same for all clients of the class. The
  // instance is taken only because a property getter receives one.
  DefineComputedProperty(
      cls, "acceptable_degrees", "({%}) -> %", [](const Client&) { return Client::GetAcceptableDegrees(); },
      kClientAcceptableDegreesDoc);
  // A wrong argument beside the token or a URL must not print them in the TypeError.
  HideSecretArguments(cls.attr("__init__"), {"token", "solver", "url", "proxy"});
  // Property setters are separate functions with their own error messages, so they have to be
  // treated as well. The loop looks them up by name and must follow the property definitions.
  for (const char* name : {"url", "token", "proxy"}) HideSecretSetterArgument(cls, name);
}

template <class Cls>
void BindTextForms(Cls& cls) {
  using Client = typename Cls::type;
  // The client type is taken from the pybind11 class, so the caller passes nothing but the class
  // object.
  DefineJsonTextForms(cls, [](const Client& c) { return tessra::dwave_client_detail::ToJsonObject(c); });
}

// The solve signatures need this as text, because the class belongs to dimod and is not registered
// with pybind11.
constexpr const char* kSampleSetType = "dimod.sampleset.SampleSet";

}  // namespace
}  // namespace tolvane

// ---- run-loop hooks ---------------------------------------------------------------------------------------

namespace tessra {

namespace dwave_run {

/// Rows of intermediate values straight from a sample set (the Leap kinds).
inline DecodedSolve DecodeDirect(const DWaveSampleSetRecord& record, std::size_t width) {
  // Borrow gives a Python object for the handle kept in the record, so this and the calls below
  // need the interpreter lock.
  const py::object sample_set = tolvane::dwave::Borrow(record.sample_set);
  DecodedSolve decoded;
  decoded.rows = tolvane::dwave::DecodeSampleRows(sample_set, width);
  // The run time belongs to the call as a whole and is repeated for each row, so the two lists
  // stay equally long. Three rows from a run of 12 ms get the times 12, 12 and 12, which must not
  // be summed.
  decoded.solution_times.assign(decoded.rows.size(), tolvane::dwave::RunTimeMs(sample_set));
  return decoded;
}

}  // namespace dwave_run

// The hooks share the Input that Prepare builds: the solve steps send its embedded polynomial, the
// decoding needs its chains and width, and MakeGraphConversion finally takes it apart. Preparing
// once keeps repeated solves of one run on the same embedding, so their hardware rows can be
// compared.
template <>
struct ClientTraits<DWaveSamplerClient> {
  static constexpr ClientKind kKind = ClientKind::DWaveSampler;
  static constexpr bool kEmbeds = true;
  /// The embedding of one run: every solve samples the same embedded polynomial.
  struct Input {
    EmbeddedModel embedded;
    PhysicalGraphView graph;
    std::size_t hardware_width = 0;  ///< the embedded polynomial's variable count
  };

  // SolvePoly takes a single polynomial and no constraints, so the model is first reduced to its
  // unconstrained objective, and that is what gets embedded.
  static Input Prepare(const Model& intermediate, const DWaveSamplerClient& client,
                       const GraphEmbeddingParameters& embedding) {
    const Poly objective = intermediate.CalcUnconstrainedObjectivePoly();
    const auto [allocator, count] = detail::IntermediateAllocator(intermediate);
    Input in;
    // The graph is needed before the embedding can be computed. It stays in the Input, because the
    // graph conversion at the end reports it together with the chains.
    in.graph = tolvane::dwave::GetGraph(client);
    in.embedded = EmbedModelOnGraph(objective, static_cast<std::uint32_t>(count), in.graph, embedding);
    const auto& hw = in.embedded.poly.Allocator();
    // A polynomial may have no allocator, and the width is then 0. Without the test the call would
    // go through a null pointer.
    in.hardware_width = hw ? hw->VariableCount() : 0;
    return in;
  }
  // The test looks at the embedded polynomial, since that is what would be sent, and ignores the
  // model.
  static bool IsTrivial(const Input& in, const Model&) { return IsTrivialPoly(in.embedded.poly); }
  static ClientStep<DWaveSamplerClientResult> Step(const DWaveSamplerClient& client, Input& in) {
    // The record is placed in the step first, and both times are then read from it there, so
    // nothing is taken from a moved-from object.
    ClientStep<DWaveSamplerClientResult> step{tolvane::dwave::SolvePoly<0>(client, in.embedded.poly, true)};
    step.response_time = step.record.response_time;
    step.execution_time = tolvane::dwave::QpuAccessTimeMs(tolvane::dwave::Borrow(step.record.sample_set));
    return step;
  }
  static void DryStep(const DWaveSamplerClient& client, Input& in) {
    tolvane::dwave::DryRunPoly<0>(client, in.embedded.poly, true);
  }
  /// Hardware rows from the sample set, each voted back over the chains.
  static DecodedSolve Decode(DWaveSamplerClientResult& record, std::size_t, const Input& in) {
    // The rows come back in hardware variables, so they are read with hardware_width; the width
    // passed by the caller is not used. The rows, hardware rows, fractions and times all end with
    // n entries, and one index means the same sample in each.
    const py::object sample_set = tolvane::dwave::Borrow(record.sample_set);
    DecodedSolve decoded;
    decoded.hardware_rows = tolvane::dwave::DecodeSampleRows(sample_set, in.hardware_width);
    // The access time covers the whole call, so each sample gets the same value and it counts
    // once, not n times.
    const double time = tolvane::dwave::QpuAccessTimeMs(sample_set);
    const std::size_t n = decoded.hardware_rows.size();
    decoded.rows.reserve(n);
    decoded.chain_break_fractions.reserve(n);
    decoded.solution_times.assign(n, time);
    for (const auto& row : decoded.hardware_rows) {
      // The vote gives a logical variable the value that most of its chain shows: readings of 1, 1
      // and 0 become 1. The chains must be those of the embedding that produced the polynomial.
      UnembeddedSample u = UnembedByMajorityVote(row, in.embedded.chains);
      decoded.rows.push_back(std::move(u.values));
      decoded.chain_break_fractions.push_back(u.chain_break_fraction);
    }
    return decoded;
  }
  /// A trivial solve's row of NaN passes through the vote like any other.
  static void DecodeTrivial(std::size_t, const Input& in, DecodedSolve& decoded) {
    // The row has the width of a real hardware row, so it fits the chains. With a width of 0 it is
    // simply empty.
    std::vector<double> hardware(in.hardware_width, std::numeric_limits<double>::quiet_NaN());
    UnembeddedSample u = UnembedByMajorityVote(hardware, in.embedded.chains);
    // The last row is replaced, not added, so the caller must already have appended one; back() on
    // an empty list is undefined. The hardware row and the fraction are appended here to keep the
    // lists in step.
    decoded.rows.back() = std::move(u.values);
    decoded.hardware_rows.push_back(std::move(hardware));
    decoded.chain_break_fractions.push_back(u.chain_break_fraction);
  }
  static std::shared_ptr<VariableAllocator> HardwareAllocator(const Input& in) { return in.embedded.poly.Allocator(); }
  // The edges and chains are moved out of the Input, while the graph is copied into shared
  // ownership. Decoding needs the chains, so all samples have to be decoded before this call.
  static GraphConversion MakeGraphConversion(Input&& in, ValuesList::Lists hardware, FractionList::Lists fractions) {
    return GraphConversion(std::move(in.embedded.edges), std::make_shared<const PhysicalGraphView>(in.graph),
                           std::move(in.embedded.chains), in.embedded.poly, std::move(hardware), std::move(fractions));
  }
  static AcceptableDegrees Degrees(const DWaveSamplerClient&) { return DWaveSamplerClient::GetAcceptableDegrees(); }
};

template <>
struct ClientTraits<LeapHybridSamplerClient> {
  static constexpr ClientKind kKind = ClientKind::LeapHybridSampler;
  using Input = Poly;  ///< the unconstrained objective

  // Nothing is embedded for this client, so the embedding parameters are ignored and the Input is
  // the polynomial itself.
  static Input Prepare(const Model& intermediate, const LeapHybridSamplerClient&, const GraphEmbeddingParameters&) {
    return intermediate.CalcUnconstrainedObjectivePoly();
  }
  static bool IsTrivial(const Input& objective, const Model&) { return IsTrivialPoly(objective); }
  static ClientStep<LeapHybridSamplerClientResult> Step(const LeapHybridSamplerClient& client, Input& objective) {
    // The steps match those of the QPU client, except that the execution time is the run time of
    // the sample set and not the QPU access time.
    ClientStep<LeapHybridSamplerClientResult> step{tolvane::dwave::SolvePoly<1>(client, objective, true)};
    step.response_time = step.record.response_time;
    step.execution_time = tolvane::dwave::RunTimeMs(tolvane::dwave::Borrow(step.record.sample_set));
    return step;
  }
  static void DryStep(const LeapHybridSamplerClient& client, Input& objective) {
    tolvane::dwave::DryRunPoly<1>(client, objective, true);
  }
  static DecodedSolve Decode(LeapHybridSamplerClientResult& record, std::size_t width, const Input&) {
    // The samples are already in the variables of the intermediate model, so the caller's width
    // applies and no vote is needed.
    return dwave_run::DecodeDirect(record, width);
  }
  static AcceptableDegrees Degrees(const LeapHybridSamplerClient&) {
    return LeapHybridSamplerClient::GetAcceptableDegrees();
  }
};

template <>
struct ClientTraits<LeapHybridCQMSamplerClient> {
  static constexpr ClientKind kKind = ClientKind::LeapHybridCQMSampler;
  using Input = const Model*;  ///< objective and constraints as the model holds them

  static Input Prepare(const Model& intermediate, const LeapHybridCQMSamplerClient&, const GraphEmbeddingParameters&) {
    // Only the address is kept, so no model is copied. The intermediate model must therefore
    // outlive the Input and the steps that use it.
    return &intermediate;
  }
  // The whole model is judged here, not a polynomial, because the constraints travel separately
  // and have a say in whether there is anything to solve.
  static bool IsTrivial(Input, const Model& intermediate) { return IsTrivialModel(intermediate); }
  static ClientStep<LeapHybridCQMSamplerClientResult> Step(const LeapHybridCQMSamplerClient& client, Input model) {
    ClientStep<LeapHybridCQMSamplerClientResult> step{
        tolvane::dwave::SolveModel(client, *model->objective, model->constraints, true)};
    step.response_time = step.record.response_time;
    step.execution_time = tolvane::dwave::RunTimeMs(tolvane::dwave::Borrow(step.record.sample_set));
    return step;
  }
  static void DryStep(const LeapHybridCQMSamplerClient& client, Input model) {
    // The dry run passes the same objective and constraints as Step, so it exercises the request
    // that a real solve would make.
    tolvane::dwave::DryRunModel(client, *model->objective, model->constraints, true);
  }
  static DecodedSolve Decode(LeapHybridCQMSamplerClientResult& record, std::size_t width, Input) {
    return dwave_run::DecodeDirect(record, width);
  }
  static AcceptableDegrees Degrees(const LeapHybridCQMSamplerClient&) {
    return LeapHybridCQMSamplerClient::GetAcceptableDegrees();
  }
};

}  // namespace tessra

// ---- registration -------------------------------------------------------------------------------------------

namespace tolvane {

// The number in the dwave calls selects the client kind and has to be the same throughout this
// function, in the reader as well as in the solve and dry-run calls.
void BindDWaveSamplerClient(py::module_& m) {
  dwave::InstallSolverIdReader<0>();
  py::class_<DWaveSamplerClient, tessra::TolvaneClientBase> client(m, "DWaveSamplerClient");
  py::class_<QpuParameters> parameters(client, "Parameters", kParametersClassDoc.summary.c_str());
  // The enum is registered before the parameter properties are defined, since the property for the
  // answer mode returns it and names it in its signature.
  BindEnum<AnswerMode>(client, EnumDocs{nullptr, {}, {}}, "AnswerMode");
  BindQpuParameters(parameters);
  BindCommonMembers<DWaveSamplerClient>(client);
  // Only this client has a graph property, because the Leap clients take the problem without an
  // embedding.
  DefineComputedProperty(client, "graph", "({%}) -> tolvane.Graph",
                         [](const DWaveSamplerClient& c) { return GraphToPython(dwave::GetGraph(c)); });
  // Constraints have no place in this client's calls, so it uses the smaller overload set and the
  // callables read just the objective. The solve returns the raw sample set in hardware variables,
  // without any vote over chains.
  DefineSolveOverloads(
      client, SolveOverloadSet::Two,
      [](const DWaveSamplerClient& c, const SolveRequest& r) {
        return SampleSetOf(dwave::SolvePoly<0>(c, r.objective, false));
      },
      [](const DWaveSamplerClient& c, const SolveRequest& r) { dwave::DryRunPoly<0>(c, r.objective, false); },
      SolveOptions{.result = kSampleSetType, .poly_only = true});
  BindTextForms(client);
  // The same function that wraps the sample set for the solve method above serves the general
  // solve, so both give Python the same kind of object.
  RegisterSolveClient<DWaveSamplerClient>(&SampleSetOf<tessra::DWaveSamplerClientResult>);
}

void BindLeapHybridSamplerClient(py::module_& m) {
  dwave::InstallSolverIdReader<1>();
  py::class_<LeapHybridSamplerClient, tessra::TolvaneClientBase> client(m, "LeapHybridSamplerClient");
  py::class_<tessra::LeapHybridSamplerClientParameters> parameters(client, "Parameters",
                                                                   kParametersClassDoc.summary.c_str());
  BindLeapParameters(parameters);
  BindCommonMembers<LeapHybridSamplerClient>(client);
  // This client also takes objectives only. A model with constraints reaches it through the
  // general solve, whose Prepare hook folds the model into one polynomial first.
  DefineSolveOverloads(
      client, SolveOverloadSet::Two,
      [](const LeapHybridSamplerClient& c, const SolveRequest& r) {
        return SampleSetOf(dwave::SolvePoly<1>(c, r.objective, false));
      },
      [](const LeapHybridSamplerClient& c, const SolveRequest& r) { dwave::DryRunPoly<1>(c, r.objective, false); },
      SolveOptions{.result = kSampleSetType});
  BindTextForms(client);
  RegisterSolveClient<LeapHybridSamplerClient>(&SampleSetOf<tessra::LeapHybridSamplerClientResult>);
}

void BindLeapHybridCQMSamplerClient(py::module_& m) {
  dwave::InstallSolverIdReader<2>();
  py::class_<LeapHybridCQMSamplerClient, tessra::TolvaneClientBase> client(m, "LeapHybridCQMSamplerClient");
  py::class_<tessra::LeapHybridCQMSamplerClientParameters> parameters(client, "Parameters",
                                                                      kParametersClassDoc.summary.c_str());
  BindLeapParameters(parameters);
  BindCommonMembers<LeapHybridCQMSamplerClient>(client);
  // Here constraints are part of the call, so the larger overload set is used: an objective alone,
  // constraints alone, or both.
  DefineSolveOverloads(
      client, SolveOverloadSet::Six,
      [](const LeapHybridCQMSamplerClient& c, const SolveRequest& r) {
        // A null pointer means that the caller gave no constraint, and the objective then goes out
        // by its own path. The test has to come before the dereference in the next line.
        if (r.constraints == nullptr) return SampleSetOf(dwave::SolveObjective(c, r.objective));
        return SampleSetOf(dwave::SolveModel(c, r.objective, *r.constraints, false));
      },
      [](const LeapHybridCQMSamplerClient& c, const SolveRequest& r) {
        // The branches mirror those of the solve above, so that a dry run builds the same kind of
        // request. A change to one has to be made in the other.
        if (r.constraints == nullptr)
          dwave::DryRunObjective(c, r.objective);
        else
          dwave::DryRunModel(c, r.objective, *r.constraints, false);
      },
      SolveOptions{.result = kSampleSetType});
  BindTextForms(client);
  RegisterSolveClient<LeapHybridCQMSamplerClient>(&SampleSetOf<tessra::LeapHybridCQMSamplerClientResult>);
}

}  // namespace tolvane
