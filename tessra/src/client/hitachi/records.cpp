// The Hitachi client's settings records, the machine types, the request members and the text
// forms of settings and replies.

#include <stdexcept>
#include <utility>

#include <boost/json/value.hpp>

#include "tessra/client/hitachi/client.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

// Indexed by type - 3. Type 4 takes any single-precision magnitude and reals as they are.
constexpr std::array<HitachiTypeLimits, 3> kTypeLimits{{
    {512, -2147483648.0, 2147483647.0, true},
    {512, -3.4028234663852886e38, 3.4028234663852886e38, false},
    {384, -7.0, 7.0, true},
}};

}  // namespace

// The range check must come before the subtraction: type 2 would give -1, which wraps to a huge
// index as std::size_t. Types 3, 4 and 5 map to entries 0, 1 and 2. The reference points into a
// constant table, so callers may keep it.
const HitachiTypeLimits& HitachiLimits(HitachiMachineType type) {
  const auto n = static_cast<std::int32_t>(type);
  if (n < 3 || n > 5) throw std::invalid_argument(Format("type {} is not supported.", n));
  return kTypeLimits[static_cast<std::size_t>(n - 3)];
}

// ---- outputs ----

HitachiClientParametersOutputs::HitachiClientParametersOutputs()
    : energies(&energies_),
      spins(&spins_),
      execution_time(&execution_time_),
      num_outputs(&num_outputs_),
      averaged_spins(&averaged_spins_),
      averaged_energy(&averaged_energy_) {}

// Delegating to the default constructor builds the public properties over this object's own
// fields. A memberwise copy would take over properties that were made from the addresses of the
// fields in `o`.
HitachiClientParametersOutputs::HitachiClientParametersOutputs(const HitachiClientParametersOutputs& o)
    : HitachiClientParametersOutputs() {
  *this = o;
}

// Only the backing fields are copied; the properties stay bound to this object. A field added to
// the class has to be added here too, or copies silently miss it.
HitachiClientParametersOutputs& HitachiClientParametersOutputs::operator=(const HitachiClientParametersOutputs& o) {
  energies_ = o.energies_;
  spins_ = o.spins_;
  execution_time_ = o.execution_time_;
  num_outputs_ = o.num_outputs_;
  averaged_spins_ = o.averaged_spins_;
  averaged_energy_ = o.averaged_energy_;
  return *this;
}

// Writes members into an object the caller has already opened, so the request and the standalone
// JSON form share one list of keys. Outputs that were not set are left out.
void WriteHitachiOutputs(JsonWriter& w, const HitachiClientParametersOutputs& outputs) {
  w.MemberIfSet("energies", GetValidatedProperty(outputs.energies));
  w.MemberIfSet("spins", GetValidatedProperty(outputs.spins));
  w.MemberIfSet("execution_time", GetValidatedProperty(outputs.execution_time));
  w.MemberIfSet("num_outputs", GetValidatedProperty(outputs.num_outputs));
  w.MemberIfSet("averaged_spins", GetValidatedProperty(outputs.averaged_spins));
  w.MemberIfSet("averaged_energy", GetValidatedProperty(outputs.averaged_energy));
}

boost::json::object ToJsonObject(const HitachiClientParametersOutputs& outputs) {
  return WrittenObject([&](JsonWriter& w) { WriteHitachiOutputs(w, outputs); });
}

// ---- temperature schedule ----

HitachiClientParametersTemperature::HitachiClientParametersTemperature()
    : temperature_num_steps(&temperature_num_steps_),
      temperature_step_length(&temperature_step_length_),
      temperature_initial(&temperature_initial_),
      temperature_target(&temperature_target_) {}

// Same scheme as the outputs record: bind the properties to the new object first, then copy the
// values.
HitachiClientParametersTemperature::HitachiClientParametersTemperature(const HitachiClientParametersTemperature& o)
    : HitachiClientParametersTemperature() {
  *this = o;
}

HitachiClientParametersTemperature& HitachiClientParametersTemperature::operator=(
    const HitachiClientParametersTemperature& o) {
  temperature_num_steps_ = o.temperature_num_steps_;
  temperature_step_length_ = o.temperature_step_length_;
  temperature_initial_ = o.temperature_initial_;
  temperature_target_ = o.temperature_target_;
  return *this;
}

// Unset steps of the schedule are left out of the text rather than written as null or 0.
void WriteHitachiTemperature(JsonWriter& w, const HitachiClientParametersTemperature& temperature) {
  w.MemberIfSet("temperature_num_steps", GetValidatedProperty(temperature.temperature_num_steps));
  w.MemberIfSet("temperature_step_length", GetValidatedProperty(temperature.temperature_step_length));
  w.MemberIfSet("temperature_initial", GetValidatedProperty(temperature.temperature_initial));
  w.MemberIfSet("temperature_target", GetValidatedProperty(temperature.temperature_target));
}

boost::json::object ToJsonObject(const HitachiClientParametersTemperature& temperature) {
  return WrittenObject([&](JsonWriter& w) { WriteHitachiTemperature(w, temperature); });
}

// ---- parameter set ----

HitachiClientParameters::HitachiClientParameters()
    : type(&type_,
           [this](Type t) {
             // HitachiLimits throws for an unsupported type before the assignment below runs, so a
             // refused value leaves the previous type in place.
             HitachiLimits(t);  // the check
             type_ = t;
           }),
      num_executions(&num_executions_) {}

// The setter of `type` captures `this`, so a copy needs a setter of its own; the default
// constructor makes it before the values are copied.
HitachiClientParameters::HitachiClientParameters(const HitachiClientParameters& o) : HitachiClientParameters() {
  *this = o;
}

// The two nested records copy through their own operators, which keep their properties bound. The
// type goes straight into its field, without the setter's check.
HitachiClientParameters& HitachiClientParameters::operator=(const HitachiClientParameters& o) {
  outputs = o.outputs;
  parameters = o.parameters;
  type_ = o.type_;
  num_executions_ = o.num_executions_;
  return *this;
}

// The members go into the object that is open at the time: BuildRequest calls this at the top
// level of the request and adds the model after it, and the client's JSON form calls it inside
// "parameters". "outputs" and "parameters" appear even when nothing in them is set, as empty
// objects.
void WriteHitachiRequestMembers(JsonWriter& w, const HitachiClientParameters& parameters) {
  w.BeginObject("outputs");
  WriteHitachiOutputs(w, parameters.outputs);
  w.EndObject();
  w.BeginObject("parameters");
  WriteHitachiTemperature(w, parameters.parameters);
  w.EndObject();
  // The number, not the member name.
  w.Member("type", static_cast<std::int32_t>(GetValidatedProperty(parameters.type)));
  w.MemberIfSet("num_executions", GetValidatedProperty(parameters.num_executions));
}

boost::json::object ToJsonObject(const HitachiClientParameters& parameters) {
  return WrittenObject([&](JsonWriter& w) { WriteHitachiRequestMembers(w, parameters); });
}

// ---- replies ----

namespace {

// Writes the same shape that ReadHitachiReply accepts under "result", with the execution time as a
// count of nanoseconds.
void WriteResultResult(JsonWriter& w, const HitachiClientResultResult& r) {
  w.Member("execution_time", static_cast<std::int64_t>(r.execution_time.count()));
  w.Member("energies", std::span<const double>(r.energies));
  w.BeginArray("spins");
  // One inner array for each solution, holding triples of x, y and spin: a spin of -1 at x = 5, y
  // = 2 becomes [5,2,-1].
  for (const auto& list : r.spins) {
    w.BeginArray();
    for (const HitachiSpin& s : list) {
      w.BeginArray();
      w.Uint(s.x);
      w.Uint(s.y);
      w.Int(s.spin);
      w.EndArray();
    }
    w.EndArray();
  }
  w.EndArray();
  w.MemberIfSet("averaged_energy", r.averaged_energy);
  // An absent list writes no key, while a list that is present but empty writes an empty array.
  if (r.averaged_spins) {
    w.BeginArray("averaged_spins");
    for (const HitachiAveragedSpin& s : *r.averaged_spins) {
      w.BeginArray();
      w.Uint(s.x);
      w.Uint(s.y);
      // Widening from float to double is exact, so the stored value is what gets written.
      w.Real(static_cast<double>(s.value));
      w.EndArray();
    }
    w.EndArray();
  }
}

}  // namespace

boost::json::object ToJsonObject(const HitachiClientResultResult& result) {
  return WrittenObject([&](JsonWriter& w) { WriteResultResult(w, result); });
}

// The type and the response time, which the record also holds, are not part of this form.
boost::json::object ToJsonObject(const HitachiClientResult& result) {
  return WrittenObject([&](JsonWriter& w) {
    w.Member("status", result.status);
    w.MemberIfSet("message", result.message);
    w.Member("job_id", result.job_id);
    w.BeginObject("result");
    WriteResultResult(w, result.result);
    w.EndObject();
  });
}

// ---- the client ----

HitachiClient::HitachiClient()
    : url(&url_, NonEmptyUrlSetter(&url_)),
      token(&token_),
      proxy(&proxy_),
      write_request_data(&write_request_data_),
      write_response_data(&write_response_data_) {}

// The properties are bound by the default constructor; the assignment then fills only the fields
// behind them.
HitachiClient::HitachiClient(const HitachiClient& o) : HitachiClient() { *this = o; }

// The properties cannot move along with the fields, since they refer to the object they were built
// in, so this object gets its own first. The parameters are copied and remain usable in `o`. The
// constructor is not noexcept, so a growing std::vector of clients copies them instead of moving.
HitachiClient::HitachiClient(HitachiClient&& o) : HitachiClient() {
  parameters = o.parameters;
  token_ = std::move(o.token_);
  url_ = std::move(o.url_);
  // A moved-from string holds an unspecified value; clearing makes `o` reliably empty. This writes
  // the field directly, so the setter that guards the URL is not involved.
  o.token_.clear();
  o.url_.clear();
  // A moved optional stays set (with an empty text) in `o`.
  proxy_ = std::move(o.proxy_);
  write_request_data_ = std::move(o.write_request_data_);
  write_response_data_ = std::move(o.write_response_data_);
}

// The values are written behind the properties, so the URL setter does not run. Any new setting
// must be listed here and in the move constructor.
HitachiClient& HitachiClient::operator=(const HitachiClient& o) {
  parameters = o.parameters;
  token_ = o.token_;
  url_ = o.url_;
  proxy_ = o.proxy_;
  write_request_data_ = o.write_request_data_;
  write_response_data_ = o.write_response_data_;
  return *this;
}

// Only the Ising entry of the objective is raised, up to quadratic; everything else keeps the
// default of AcceptableDegrees. CheckObjective enforces the same limit on a polynomial handed
// straight to BuildRequest, so the two must change together.
AcceptableDegrees HitachiClient::Degrees() noexcept {
  AcceptableDegrees d;
  d.objective[static_cast<std::size_t>(VariableType::Ising)] = Degree::Quadratic;
  return d;
}

// Token and URL are written unconditionally, the other settings only when set.
boost::json::object ToJsonObject(const HitachiClient& client) {
  return WrittenObject([&](JsonWriter& w) {
    w.Member("token", GetValidatedProperty(client.token));
    w.Member("url", GetValidatedProperty(client.url));
    w.MemberIfSet("proxy", GetValidatedProperty(client.proxy));
    w.MemberIfSet("write_request_data", GetValidatedProperty(client.write_request_data));
    w.MemberIfSet("write_response_data", GetValidatedProperty(client.write_response_data));
    // The request members bring a "parameters" object of their own, so the temperature schedule
    // ends up two levels deep, under "parameters" inside "parameters".
    w.BeginObject("parameters");
    WriteHitachiRequestMembers(w, client.parameters);
    w.EndObject();
  });
}

}  // namespace tessra
