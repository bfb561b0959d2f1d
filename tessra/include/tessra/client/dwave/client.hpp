#pragma once
// The three D-Wave clients as one class template over the kind K (0 QPU sampler, 1 Leap hybrid
// sampler, 2 Leap hybrid constrained-model sampler): their settings behind property accessors
// that keep the sampler and solver-identity caches coherent, the parameter sets, the routing of
// relay tokens, the acceptable degrees and the text-form objects.
//
// This part is pure C++. Whatever calls the vendor's Python packages (the sampler, sampling,
// the hardware graph, the constrained model) lives in the binding layer
// (tolvane/client/dwave.hpp): the client keeps its sampler as an opaque owned handle whose
// deleter the binding supplies, and asks the binding for the solver identity through a hook.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "tessra/client/common/client_base.hpp"
#include "tessra/client/common/validated_property.hpp"
#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

// ---- constants ---------------------------------------------------------------------------------

/// The endpoint a client starts with. A placeholder under ".invalid", which never resolves:
/// every real use sets `url`.
inline constexpr std::string_view kDefaultDWaveEndpoint = "https://solver-api.dwave.invalid/sapi";
/// The relay that takes the tokens the maker issues; a placeholder like the default endpoint.
inline constexpr std::string_view kRelayDWaveEndpoint = "https://relay.tolvane.invalid/api/dwave";
/// A 38-character token that starts with this text was issued by the maker for its relay.
inline constexpr std::string_view kRelayTokenMarker = "TLVDW-";
/// Put in front of a relay token before it is digested.
inline constexpr std::string_view kRelayTokenSalt = "5f2a9c07d4e1b6830a7c5e92f1d4b08a3c6e9f2174d0b5a8e3c1f6092b7d4a5e";

/// The lower-case hexadecimal SHA-256 of `salt` followed by `token` (64 characters), through
/// OpenSSL's message-digest interface; std::runtime_error "openssl context create failed",
/// "openssl digest init failed", "openssl digest update failed" or "openssl digest final failed".
std::string DigestTokenHex(const std::string& token, std::string_view salt);

/// The token and the endpoint handed to the vendor: a relay token (38 characters, starting with
/// the marker) is replaced by its digest and, with the default url, goes to the relay; any
/// other token and the url pass unchanged.
std::pair<std::string, std::string> ResolveDWaveEndpointAndToken(const std::string& token, const std::string& url);

// ---- parameters of the QPU sampler ---------------------------------------------------------------

enum class DWaveSamplerClientAnswerMode : std::int32_t { histogram = 0, raw = 1 };

template <>
struct EnumTraits<DWaveSamplerClientAnswerMode> {
  static constexpr std::string_view name = "DWaveSamplerClientAnswerMode";
  static constexpr std::string_view py_name = "tolvane.DWaveSamplerClient.AnswerMode";
  static constexpr std::array<EnumMember<DWaveSamplerClientAnswerMode>, 2> members{{
      {DWaveSamplerClientAnswerMode::histogram, "histogram"},
      {DWaveSamplerClientAnswerMode::raw, "raw"},
  }};
};

using DWaveSchedule = std::vector<std::pair<double, double>>;
using DWaveInitialState = std::map<std::int32_t, std::int32_t>;

/// The sixteen QPU parameters, in record order (alphabetical). Unset values are never sent.
struct DWaveSamplerClientParameterValues {
  std::optional<std::vector<double>> anneal_offsets;
  std::optional<DWaveSchedule> anneal_schedule;
  std::optional<double> annealing_time;  ///< microseconds
  std::optional<DWaveSamplerClientAnswerMode> answer_mode;
  std::optional<bool> auto_scale;
  std::optional<bool> fast_anneal;
  std::optional<std::vector<double>> flux_biases;
  std::optional<bool> flux_drift_compensation;
  std::optional<DWaveSchedule> h_gain_schedule;
  std::optional<DWaveInitialState> initial_state;
  std::optional<std::string> label;
  std::optional<std::int32_t> num_reads;
  std::optional<double> programming_thermalization;  ///< microseconds
  std::optional<double> readout_thermalization;      ///< microseconds
  std::optional<bool> reduce_intersample_correlation;
  std::optional<bool> reinitialize_state;
};

/// The parameters of the QPU sampler: one accessor per value (no hooks), then the values. The
/// accessors are bound to this record's own values; copies and moves bind fresh ones.
class DWaveSamplerClientParameters {
 public:
  using Values = DWaveSamplerClientParameterValues;
  template <class T>
  using Record = ValidatedProperty<std::optional<T>>;

  Record<std::vector<double>> anneal_offsets;
  Record<DWaveSchedule> anneal_schedule;
  Record<double> annealing_time;
  Record<DWaveSamplerClientAnswerMode> answer_mode;
  Record<bool> auto_scale;
  Record<bool> fast_anneal;
  Record<std::vector<double>> flux_biases;
  Record<bool> flux_drift_compensation;
  Record<DWaveSchedule> h_gain_schedule;
  Record<DWaveInitialState> initial_state;
  Record<std::string> label;
  Record<std::int32_t> num_reads;
  Record<double> programming_thermalization;
  Record<double> readout_thermalization;
  Record<bool> reduce_intersample_correlation;
  Record<bool> reinitialize_state;
  Values values;

  DWaveSamplerClientParameters();
  DWaveSamplerClientParameters(const DWaveSamplerClientParameters& o);
  DWaveSamplerClientParameters(DWaveSamplerClientParameters&& o) noexcept;
  DWaveSamplerClientParameters& operator=(const DWaveSamplerClientParameters&) = delete;

  /// The set parameters in record order; "{}" when none is set.
  boost::json::object ToJsonObject() const;
};

/// One row of the parameter table: the name (key of the text form and of the sampler's keyword
/// arguments), the accessor and the value.
template <class T>
struct DWaveParameterDescriptor {
  using Type = T;
  std::string_view name;
  DWaveSamplerClientParameters::Record<T> DWaveSamplerClientParameters::*record;
  std::optional<T> DWaveSamplerClientParameterValues::*value;
  /// A duration in microseconds (read back as a float, written also as a timedelta).
  bool microseconds = false;
};

/// The table that drives the accessors, the Python properties, the keyword arguments and the
/// text form: the sixteen parameters in record order.
inline constexpr auto kDWaveSamplerParameterTable = [] {
  using P = DWaveSamplerClientParameters;
  using V = DWaveSamplerClientParameterValues;
  return std::make_tuple(
      DWaveParameterDescriptor<std::vector<double>>{"anneal_offsets", &P::anneal_offsets, &V::anneal_offsets},
      DWaveParameterDescriptor<DWaveSchedule>{"anneal_schedule", &P::anneal_schedule, &V::anneal_schedule},
      DWaveParameterDescriptor<double>{"annealing_time", &P::annealing_time, &V::annealing_time, true},
      DWaveParameterDescriptor<DWaveSamplerClientAnswerMode>{"answer_mode", &P::answer_mode, &V::answer_mode},
      DWaveParameterDescriptor<bool>{"auto_scale", &P::auto_scale, &V::auto_scale},
      DWaveParameterDescriptor<bool>{"fast_anneal", &P::fast_anneal, &V::fast_anneal},
      DWaveParameterDescriptor<std::vector<double>>{"flux_biases", &P::flux_biases, &V::flux_biases},
      DWaveParameterDescriptor<bool>{"flux_drift_compensation", &P::flux_drift_compensation,
                                     &V::flux_drift_compensation},
      DWaveParameterDescriptor<DWaveSchedule>{"h_gain_schedule", &P::h_gain_schedule, &V::h_gain_schedule},
      DWaveParameterDescriptor<DWaveInitialState>{"initial_state", &P::initial_state, &V::initial_state},
      DWaveParameterDescriptor<std::string>{"label", &P::label, &V::label},
      DWaveParameterDescriptor<std::int32_t>{"num_reads", &P::num_reads, &V::num_reads},
      DWaveParameterDescriptor<double>{"programming_thermalization", &P::programming_thermalization,
                                       &V::programming_thermalization, true},
      DWaveParameterDescriptor<double>{"readout_thermalization", &P::readout_thermalization,
                                       &V::readout_thermalization, true},
      DWaveParameterDescriptor<bool>{"reduce_intersample_correlation", &P::reduce_intersample_correlation,
                                     &V::reduce_intersample_correlation},
      DWaveParameterDescriptor<bool>{"reinitialize_state", &P::reinitialize_state, &V::reinitialize_state});
}();

/// Calls f(descriptor) for each row of the table, in record order.
template <class F>
void ForEachDWaveParameter(F&& f) {
  std::apply([&f](const auto&... d) { (f(d), ...); }, kDWaveSamplerParameterTable);
}

// ---- parameters of the two Leap hybrid samplers -----------------------------------------------------

/// `label` and `time_limit` (seconds; no value refused). One template, one type per kind so
/// that each client's nested Python class has its own type.
template <int K>
class LeapHybridParameters {
 public:
  struct Values {
    std::optional<std::string> label;
    std::optional<std::chrono::duration<double>> time_limit;
  };

  ValidatedProperty<std::optional<std::string>> label;
  ValidatedProperty<std::optional<std::chrono::duration<double>>> time_limit;
  Values values;

  LeapHybridParameters() : label(&values.label), time_limit(&values.time_limit) {}
  LeapHybridParameters(const LeapHybridParameters& o) : LeapHybridParameters() { values = o.values; }
  LeapHybridParameters(LeapHybridParameters&& o) noexcept : LeapHybridParameters() { values = std::move(o.values); }
  LeapHybridParameters& operator=(const LeapHybridParameters&) = delete;

  /// "label" (a string) and then "time_limit" (a real, seconds), each when set.
  boost::json::object ToJsonObject() const {
    boost::json::object o;
    if (values.label) o["label"] = *values.label;
    if (values.time_limit) o["time_limit"] = values.time_limit->count();
    return o;
  }
};

using LeapHybridSamplerClientParameters = LeapHybridParameters<1>;
using LeapHybridCQMSamplerClientParameters = LeapHybridParameters<2>;

// ---- the client template -----------------------------------------------------------------------------

/// The sample set of one solve (an owned reference released under the interpreter lock by the
/// deleter the binding gave it) and the milliseconds the sampling call took.
struct DWaveSampleSetRecord {
  std::shared_ptr<void> sample_set;
  double response_time = 0.0;
};

struct DWaveSamplerClientResult : DWaveSampleSetRecord {};
struct LeapHybridSamplerClientResult : DWaveSampleSetRecord {};
struct LeapHybridCQMSamplerClientResult : DWaveSampleSetRecord {};

namespace dwave_client_detail {

/// The execution time a kind reads from a sample set's info.
enum class ExecutionTimeReader : std::uint8_t { QpuAccessTime, RunTime };

constexpr AcceptableDegrees UnconstrainedQuadraticDegrees() {
  AcceptableDegrees d{};
  d.objective = {Degree::Quadratic, Degree::Quadratic, Degree::Zero, Degree::Zero};
  return d;
}
constexpr AcceptableDegrees ConstrainedModelDegrees() {
  constexpr DegreeRow row{Degree::Quadratic, Degree::Quadratic, Degree::Quadratic, Degree::Linear};
  return AcceptableDegrees{row, row, row};
}

/// One row per kind: what differs between the three clients.
template <int K>
struct KindTraits;

template <>
struct KindTraits<0> {
  using Parameters = DWaveSamplerClientParameters;
  using Result = DWaveSamplerClientResult;
  static constexpr const char* class_name = "DWaveSamplerClient";
  static constexpr const char* vendor_class = "DWaveSampler";
  static constexpr AcceptableDegrees degrees = UnconstrainedQuadraticDegrees();
  static constexpr const char* trivial_message = "DWaveSamplerClient cannot treat a polynomial with no variables";
  static constexpr const char* degree_message =
      "the degree of the objective polynomial is too high to solve. A binary quadratic polynomial is required.";
  static constexpr const char* solver_names_module = "dwave.cloud.client.qpu";
  static constexpr const char* solver_filter = nullptr;  ///< supported_problem_types__contains
  static constexpr ExecutionTimeReader execution_time = ExecutionTimeReader::QpuAccessTime;
};

template <>
struct KindTraits<1> {
  using Parameters = LeapHybridSamplerClientParameters;
  using Result = LeapHybridSamplerClientResult;
  static constexpr const char* class_name = "LeapHybridSamplerClient";
  static constexpr const char* vendor_class = "LeapHybridSampler";
  static constexpr AcceptableDegrees degrees = UnconstrainedQuadraticDegrees();
  static constexpr const char* trivial_message = "LeapHybridSamplerClient cannot treat a polynomial with no variables";
  static constexpr const char* degree_message =
      "unsupported variable type is detected. The binary quadratic polynomial is required.";
  static constexpr const char* solver_names_module = "dwave.cloud.client.hybrid";
  static constexpr const char* solver_filter = "bqm";
  static constexpr ExecutionTimeReader execution_time = ExecutionTimeReader::RunTime;
};

template <>
struct KindTraits<2> {
  using Parameters = LeapHybridCQMSamplerClientParameters;
  using Result = LeapHybridCQMSamplerClientResult;
  static constexpr const char* class_name = "LeapHybridCQMSamplerClient";
  static constexpr const char* vendor_class = "LeapHybridCQMSampler";
  static constexpr AcceptableDegrees degrees = ConstrainedModelDegrees();
  /// The objective-only forms; the model forms say "model".
  static constexpr const char* trivial_message =
      "LeapHybridCQMSamplerClient cannot treat a polynomial with no variables";
  static constexpr const char* trivial_model_message =
      "LeapHybridCQMSamplerClient cannot treat a model with no variables";
  static constexpr const char* degree_message =
      "unsupported variable type is detected. The binary quaratic polynomial is required.";
  static constexpr const char* solver_names_module = "dwave.cloud.client.hybrid";
  static constexpr const char* solver_filter = "cqm";
  static constexpr ExecutionTimeReader execution_time = ExecutionTimeReader::RunTime;
};

/// The stored settings of a client.
struct DWaveClientSettings {
  std::string token;
  std::string solver;           ///< empty: the vendor's package chooses
  std::string resolved_solver;  ///< the identity the vendor chose, once asked while `solver` is empty
  std::string url{kDefaultDWaveEndpoint};
  std::optional<std::string> proxy;
  std::optional<bool> compress_qpu_problem_data;
  std::optional<std::filesystem::path> write_request_data;
  std::optional<std::filesystem::path> write_response_data;
};

template <int K>
class DWaveSamplerClientBase : public TolvaneClientBase {
 public:
  static constexpr int kind = K;
  using Traits = KindTraits<K>;
  using Parameters = typename Traits::Parameters;
  /// The identity of the solver behind the client's sampler (the binding installs it: it asks
  /// the vendor's objects).
  using SolverIdReader = std::string (*)(const DWaveSamplerClientBase&);
  static inline SolverIdReader solver_id_reader = nullptr;

  /// `url` refuses the empty text ("url is empty"); writing `url` or `token` clears the
  /// resolved identity and drops the sampler; `solver`, `proxy` and `compress_qpu_problem_data`
  /// drop the sampler only (also when the value is unchanged). Reading `solver` with both
  /// `solver` and the resolved identity empty resolves the identity (which may create the
  /// sampler). The dump paths change nothing else.
  ValidatedProperty<std::string> url;
  ValidatedProperty<std::string> token;
  ValidatedProperty<std::string> solver;
  ValidatedProperty<std::optional<std::string>> proxy;
  ValidatedProperty<std::optional<bool>> compress_qpu_problem_data;
  ValidatedProperty<std::optional<std::filesystem::path>> write_request_data;
  ValidatedProperty<std::optional<std::filesystem::path>> write_response_data;
  /// The vendor's sampler, created on first use by the binding; never copied or moved to another
  /// client.
  mutable std::shared_ptr<void> cached_sampler;
  DWaveClientSettings settings;
  Parameters parameters;

  DWaveSamplerClientBase() : DWaveSamplerClientBase(Bind{}) {}
  /// Then `token` and `solver` as given, `url` only when not empty, `proxy`.
  DWaveSamplerClientBase(std::string token_text, std::string solver_text, std::string url_text,
                         std::optional<std::string> proxy_text)
      : DWaveSamplerClientBase(Bind{}) {
    SetValidatedProperty(token, std::move(token_text));
    SetValidatedProperty(solver, std::move(solver_text));
    if (!url_text.empty()) SetValidatedProperty(url, std::move(url_text));
    SetValidatedProperty(proxy, std::move(proxy_text));
  }
  /// Copies take the settings (the resolved identity too) and the parameter values, not the
  /// sampler; moves likewise, the source keeping its sampler.
  DWaveSamplerClientBase(const DWaveSamplerClientBase& o) : DWaveSamplerClientBase(Bind{}) {
    settings = o.settings;
    parameters.values = o.parameters.values;
  }
  DWaveSamplerClientBase(DWaveSamplerClientBase&& o) noexcept : DWaveSamplerClientBase(Bind{}) {
    settings = std::move(o.settings);
    parameters.values = std::move(o.parameters.values);
  }
  DWaveSamplerClientBase& operator=(const DWaveSamplerClientBase&) = delete;

  /// Releases the sampler.
  void DropSampler() const noexcept { cached_sampler.reset(); }

  static constexpr AcceptableDegrees GetAcceptableDegrees() noexcept { return Traits::degrees; }

  /// The token and endpoint handed to the vendor (ResolveDWaveEndpointAndToken).
  std::pair<std::string, std::string> ResolveEndpointAndToken() const {
    return ResolveDWaveEndpointAndToken(settings.token, settings.url);
  }

 private:
  struct Bind {};
  explicit DWaveSamplerClientBase(Bind)
      : url(&settings.url, NonEmptyUrlSetter(&settings.url, [this] {
              settings.resolved_solver.clear();
              DropSampler();
            })),
        token(&settings.token,
              [this](std::string v) {
                settings.token = std::move(v);
                settings.resolved_solver.clear();
                DropSampler();
              }),
        solver(&settings.solver,
               [this](std::string v) {
                 settings.solver = std::move(v);
                 DropSampler();
               }),
        proxy(&settings.proxy,
              [this](std::optional<std::string> v) {
                settings.proxy = std::move(v);
                DropSampler();
              }),
        compress_qpu_problem_data(&settings.compress_qpu_problem_data,
                                  [this](std::optional<bool> v) {
                                    settings.compress_qpu_problem_data = v;
                                    DropSampler();
                                  }),
        write_request_data(&settings.write_request_data),
        write_response_data(&settings.write_response_data) {
    solver.get_hook = [this]() -> const std::string& {
      if (!settings.solver.empty()) return settings.solver;
      if (settings.resolved_solver.empty()) {
        if (solver_id_reader == nullptr) throw std::logic_error("the D-Wave clients are not bound");
        settings.resolved_solver = solver_id_reader(*this);
      }
      return settings.resolved_solver;
    };
  }
};

/// The client's text-form object: url, token, solver (the name, else the resolved identity;
/// never resolved here), proxy and compress_qpu_problem_data when set, the dump paths when set,
/// parameters. Secrets are hidden by the text form (JsonTextForm), not here.
boost::json::object ClientJsonObject(const DWaveClientSettings& s, boost::json::object parameters);

template <int K>
boost::json::object ToJsonObject(const DWaveSamplerClientBase<K>& c) {
  return ClientJsonObject(c.settings, c.parameters.ToJsonObject());
}

}  // namespace dwave_client_detail

class DWaveSamplerClient : public dwave_client_detail::DWaveSamplerClientBase<0> {
 public:
  using DWaveSamplerClientBase::DWaveSamplerClientBase;
};
class LeapHybridSamplerClient : public dwave_client_detail::DWaveSamplerClientBase<1> {
 public:
  using DWaveSamplerClientBase::DWaveSamplerClientBase;
};
class LeapHybridCQMSamplerClient : public dwave_client_detail::DWaveSamplerClientBase<2> {
 public:
  using DWaveSamplerClientBase::DWaveSamplerClientBase;
};

}  // namespace tessra
