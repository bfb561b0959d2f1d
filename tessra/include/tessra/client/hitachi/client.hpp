#pragma once
// HitachiClient, the client of the Hitachi CMOS annealing machine: an Ising model of degree two
// whose variables are the cells of a King's-graph lattice. Its settings, the machine types and
// their coefficient rules, the request (parameter members and the model in lattice
// coordinates), the exchange (one POST to "/solve" with a bearer token), the reply records and
// the text forms.
//
// Every setting is written through its ValidatedProperty accessor; the records' copy and move
// constructors bind fresh accessors to the new record and copy only the values.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "tessra/client/common/client_base.hpp"
#include "tessra/client/common/json_writer.hpp"
#include "tessra/client/common/text_form.hpp"
#include "tessra/client/common/validated_property.hpp"
#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

struct PhysicalGraphView;

// ---- parameters ----

/// Which results the service returns; each switch unset until the user sets it.
struct HitachiClientParametersOutputs {
  ValidatedProperty<std::optional<bool>> energies;
  ValidatedProperty<std::optional<bool>> spins;
  ValidatedProperty<std::optional<bool>> execution_time;
  ValidatedProperty<std::optional<std::int32_t>> num_outputs;
  ValidatedProperty<std::optional<bool>> averaged_spins;
  ValidatedProperty<std::optional<bool>> averaged_energy;

  HitachiClientParametersOutputs();
  HitachiClientParametersOutputs(const HitachiClientParametersOutputs& o);
  /// Assigns the values only; the accessors stay bound to this record.
  HitachiClientParametersOutputs& operator=(const HitachiClientParametersOutputs& o);

 private:
  std::optional<bool> energies_;
  std::optional<bool> spins_;
  std::optional<bool> execution_time_;
  std::optional<std::int32_t> num_outputs_;
  std::optional<bool> averaged_spins_;
  std::optional<bool> averaged_energy_;
};

/// The temperature schedule; every value unset until the user sets it (the service judges them).
struct HitachiClientParametersTemperature {
  ValidatedProperty<std::optional<std::int32_t>> temperature_num_steps;
  ValidatedProperty<std::optional<std::int32_t>> temperature_step_length;
  ValidatedProperty<std::optional<double>> temperature_initial;
  ValidatedProperty<std::optional<double>> temperature_target;

  HitachiClientParametersTemperature();
  HitachiClientParametersTemperature(const HitachiClientParametersTemperature& o);
  /// Assigns the values only; the accessors stay bound to this record.
  HitachiClientParametersTemperature& operator=(const HitachiClientParametersTemperature& o);

 private:
  std::optional<std::int32_t> temperature_num_steps_;
  std::optional<std::int32_t> temperature_step_length_;
  std::optional<double> temperature_initial_;
  std::optional<double> temperature_target_;
};

/// The parameter set sent with every request.
struct HitachiClientParameters {
  /// The machine type; its number is what the request carries under "type".
  enum class Type : std::int32_t { Type3 = 3, Type4 = 4, Type5 = 5 };

  HitachiClientParametersOutputs outputs;
  HitachiClientParametersTemperature parameters;
  /// Refuses a type outside 3 to 5 with "type {} is not supported." (the old type stays).
  ValidatedProperty<Type> type;
  ValidatedProperty<std::optional<std::int32_t>> num_executions;

  HitachiClientParameters();
  HitachiClientParameters(const HitachiClientParameters& o);
  /// Assigns the values only; the accessors stay bound to this record.
  HitachiClientParameters& operator=(const HitachiClientParameters& o);

 private:
  Type type_ = Type::Type4;
  std::optional<std::int32_t> num_executions_;
};

using HitachiMachineType = HitachiClientParameters::Type;

/// What a machine type accepts: its lattice side (variable i is the cell x = i mod side,
/// y = i div side), the coefficient range (bounds included) and whether coefficients must be
/// integers (others are rounded away from zero, with a warning).
struct HitachiTypeLimits {
  std::uint32_t side;
  double lower;
  double upper;
  bool integer;
};

/// The limits of `type`; std::invalid_argument "type {} is not supported." outside 3 to 5.
const HitachiTypeLimits& HitachiLimits(HitachiMachineType type);

/// Writes the set switches of "outputs" in their order.
void WriteHitachiOutputs(JsonWriter& w, const HitachiClientParametersOutputs& outputs);
/// Writes the set values of the temperature object in their order.
void WriteHitachiTemperature(JsonWriter& w, const HitachiClientParametersTemperature& temperature);
/// Writes "outputs" and "parameters" (always, possibly {}), "type" and "num_executions" (when
/// set) into the object being written: what every request carries before its "model".
void WriteHitachiRequestMembers(JsonWriter& w, const HitachiClientParameters& parameters);

/// The text forms' objects: exactly the members a request carries for these records.
boost::json::object ToJsonObject(const HitachiClientParametersOutputs& outputs);
boost::json::object ToJsonObject(const HitachiClientParametersTemperature& temperature);
boost::json::object ToJsonObject(const HitachiClientParameters& parameters);

// ---- reply ----

/// One returned spin: the cell (x, y) and its value.
struct HitachiSpin {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::int8_t spin = 0;
  bool operator==(const HitachiSpin&) const = default;
};

/// One averaged spin: the cell (x, y) and the average, in single precision.
struct HitachiAveragedSpin {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  float value = 0.0F;
  bool operator==(const HitachiAveragedSpin&) const = default;
};

/// The "result" object of a reply.
struct HitachiClientResultResult {
  std::chrono::nanoseconds execution_time{0};
  std::vector<double> energies;
  /// One list per returned solution.
  std::vector<std::vector<HitachiSpin>> spins;
  std::optional<double> averaged_energy;
  std::optional<std::vector<HitachiAveragedSpin>> averaged_spins;
};

/// The reply of one request, with what the exchange measured.
struct HitachiClientResult {
  std::int32_t status = 0;  ///< 0: success (a record from a finished exchange always holds 0)
  std::optional<std::string> message;
  std::string job_id;
  HitachiClientResultResult result;
  /// Milliseconds of the whole POST, retries and waits included.
  double response_time = 0.0;
  /// The machine type the request was built for.
  HitachiMachineType type = HitachiMachineType::Type4;
};

/// The record of a reply text, read in one pass without building a document (memory in
/// proportion to the lists read). Members of other keys, in either object, are skipped; a later
/// duplicate replaces an earlier one. Text that is no JSON throws JsonReadError; JSON of another
/// shape (a wrong kind, a number out of its member's range, a spin of more or fewer than three
/// elements, a null) throws std::runtime_error "Failed to parse JSON response: {}" with the whole
/// text. O(length).
HitachiClientResult ReadHitachiReply(std::string_view text);

/// The text forms' objects (the response time and the type are not shown).
boost::json::object ToJsonObject(const HitachiClientResultResult& result);
boost::json::object ToJsonObject(const HitachiClientResult& result);

// ---- the client ----

class HitachiClient : public TolvaneClientBase {
 public:
  /// The default endpoint: a placeholder, to be replaced by the service's address.
  static constexpr std::string_view kDefaultUrl = "https://annealing-cloud.tolvane.invalid/api/v2";
  /// The version of the service's API that the client speaks.
  static constexpr std::string_view kApiVersion = "v2";

  HitachiClientParameters parameters;
  ValidatedProperty<std::string> url;  ///< "url is empty"
  ValidatedProperty<std::string> token;
  ValidatedProperty<std::optional<std::string>> proxy;
  ValidatedProperty<std::optional<std::filesystem::path>> write_request_data;
  ValidatedProperty<std::optional<std::filesystem::path>> write_response_data;

  HitachiClient();
  HitachiClient(const HitachiClient& o);
  /// Moves the texts and paths; `o` keeps empty texts and its optionals set or unset.
  HitachiClient(HitachiClient&& o);
  /// Assigns the values only; the accessors stay bound to this record.
  HitachiClient& operator=(const HitachiClient& o);

  /// What the machine takes: an Ising objective of degree two, nothing else.
  static AcceptableDegrees Degrees() noexcept;

  /// The current machine type (through its accessor).
  HitachiMachineType MachineType() const { return GetValidatedProperty(parameters.type); }

  /// The King's graph of the current machine type, from the process-wide graph cache (built
  /// there once per lattice side, under the key "hitachi_solver_{side}"). std::invalid_argument
  /// "type {} is not supported." for a type outside 3 to 5, before the cache is touched.
  PhysicalGraphView GetGraph() const;

  /// The request of one solve, compact JSON: the parameter members, then "model" with one entry
  /// [x(i), y(i), x(j), y(j), value] per linear (j = i) or quadratic term. Unless `skip_checks`:
  /// TrivialModelError "HitachiClient cannot treat models with no variables" and
  /// std::invalid_argument for any variable but Ising or a degree above two. O(terms).
  JsonText BuildRequest(const Poly& objective, bool skip_checks) const;
  /// BuildRequest, then the text to `write_request_data` when that is set and not empty;
  /// nothing is sent.
  void DryRunSolve(const Poly& objective, bool skip_checks) const;
  /// Sends a request: the dump, the POST (interruptible: KeyboardInterrupt), the response dump,
  /// the reply read; a reply whose status is not 0 throws std::runtime_error "HitachiClient API
  /// error\nstatus: {}[\nreason: {}]". Transport failures are std::runtime_error.
  HitachiClientResult SolveImpl(const JsonText& request) const;
  /// BuildRequest with the checks, then SolveImpl.
  HitachiClientResult Solve(const Poly& objective) const;

 private:
  std::string token_;
  std::string url_{kDefaultUrl};
  std::optional<std::string> proxy_;
  std::optional<std::filesystem::path> write_request_data_;
  std::optional<std::filesystem::path> write_response_data_;
};

/// The client's text form: token, url, proxy and the two paths (when set), parameters;
/// the token and the passwords of url and proxy hidden.
boost::json::object ToJsonObject(const HitachiClient& client);

/// Writes the model entries of `objective` under `key` into the object being written, in term
/// order; the constant term and terms above degree two give none. For types 3 and 5 a
/// coefficient not within 1e-10 of an integer draws the warning "Coefficient must be an integer
/// for type {}. The coefficient will be rounded up." and is taken away from zero; a value outside
/// the type's range throws std::invalid_argument "coefficient is out of the acceptable range for
/// type {} (possibly due to chain constraints)", a variable beyond the lattice "too many
/// variables for Hitachi CMOS annealing machine (type {})". O(terms).
void WriteHitachiModel(const Poly& objective, JsonWriter& w, std::string_view key, HitachiMachineType type);

namespace detail {

/// The status policy of the POST: 429 retries; any other status outside 200 to 299 throws
/// std::runtime_error "{}: {}\n  {}" (status, reason, body), or "{}: {}" for a blank body.
std::optional<std::string> HitachiStatusHandler(int status, std::string_view reason, std::string_view body);

/// The value sent for coefficient c under the limits: c itself for real-valued types; else c
/// rounded (halves away from zero) when within 1e-10 of an integer, otherwise floor(c) below
/// zero and ceil(c) above with `rounded` set.
double HitachiCoefficient(double c, const HitachiTypeLimits& limits, bool& rounded) noexcept;

}  // namespace detail

template <>
struct EnumTraits<HitachiMachineType> {
  static constexpr std::string_view name = "Type";
  static constexpr std::array<EnumMember<HitachiMachineType>, 3> members{{
      {HitachiMachineType::Type3, "Type3"},
      {HitachiMachineType::Type4, "Type4"},
      {HitachiMachineType::Type5, "Type5"},
  }};
};

}  // namespace tessra

template <>
struct fmt::formatter<tessra::HitachiClientParametersOutputs>
    : tessra::JsonTextFormatter<tessra::HitachiClientParametersOutputs> {};
template <>
struct fmt::formatter<tessra::HitachiClientParametersTemperature>
    : tessra::JsonTextFormatter<tessra::HitachiClientParametersTemperature> {};
template <>
struct fmt::formatter<tessra::HitachiClientParameters> : tessra::JsonTextFormatter<tessra::HitachiClientParameters> {};
template <>
struct fmt::formatter<tessra::HitachiClientResultResult>
    : tessra::JsonTextFormatter<tessra::HitachiClientResultResult> {};
template <>
struct fmt::formatter<tessra::HitachiClientResult> : tessra::JsonTextFormatter<tessra::HitachiClientResult> {};
template <>
struct fmt::formatter<tessra::HitachiClient> : tessra::JsonTextFormatter<tessra::HitachiClient> {};
