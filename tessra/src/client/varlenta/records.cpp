// The legacy engine's settings records, their parameter writers and the text forms.

#include <stdexcept>
#include <utility>

#include <boost/json/value.hpp>

#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/text_form.hpp"
#include "tessra/client/varlenta/client.hpp"

namespace tessra {

// ---- output switches ----

VarlentaClientParametersOutputs::VarlentaClientParametersOutputs()
    : spins(&spins_),
      energies(&energies_),
      sort(&sort_),
      duplicate(&duplicate_),
      feasibilities(&feasibilities_),
      num_outputs(&num_outputs_) {}

// Delegating to the default constructor first ties the public members to this object's own fields;
// only then are the values taken over. The other copy and move constructors of these settings
// classes follow the same pattern.
VarlentaClientParametersOutputs::VarlentaClientParametersOutputs(const VarlentaClientParametersOutputs& o)
    : VarlentaClientParametersOutputs() {
  CopyValues(o);
}

// Moves by copying, so the source keeps all its values.
VarlentaClientParametersOutputs::VarlentaClientParametersOutputs(VarlentaClientParametersOutputs&& o)
    : VarlentaClientParametersOutputs() {
  CopyValues(o);
}

VarlentaClientParametersOutputs& VarlentaClientParametersOutputs::operator=(const VarlentaClientParametersOutputs& o) {
  CopyValues(o);
  return *this;
}

// Copying, moving and assignment all come through here, so a new field must be added to this list
// or it is silently lost in all three.
void VarlentaClientParametersOutputs::CopyValues(const VarlentaClientParametersOutputs& o) {
  spins_ = o.spins_;
  energies_ = o.energies_;
  sort_ = o.sort_;
  duplicate_ = o.duplicate_;
  feasibilities_ = o.feasibilities_;
  num_outputs_ = o.num_outputs_;
}

// ---- parameters ----

VarlentaClientParameters::VarlentaClientParameters()
    : timeout(&timeout_, NonNegativeSetter(&timeout_, "timeout must be >= 0")),
      num_gpus(&num_gpus_, NonNegativeSetter(&num_gpus_, "num_gpus must be >= 0")),
      penalty_calibration(&penalty_calibration_) {}

VarlentaClientParameters::VarlentaClientParameters(const VarlentaClientParameters& o) : VarlentaClientParameters() {
  CopyValues(o);
}

VarlentaClientParameters::VarlentaClientParameters(VarlentaClientParameters&& o) : VarlentaClientParameters() {
  CopyValues(o);
}

// Only the stored values change; the public members stay tied to this object's fields.
VarlentaClientParameters& VarlentaClientParameters::operator=(const VarlentaClientParameters& o) {
  CopyValues(o);
  return *this;
}

// Writes the backing fields directly, so the setters' checks for values >= 0 are not run again.
// The outputs go through their own assignment, which keeps their members tied to this object's
// fields as well.
void VarlentaClientParameters::CopyValues(const VarlentaClientParameters& o) {
  outputs = o.outputs;
  timeout_ = o.timeout_;
  num_gpus_ = o.num_gpus_;
  penalty_calibration_ = o.penalty_calibration_;
}

void WriteVarlentaOutputs(JsonWriter& w, const VarlentaClientParametersOutputs& outputs) {
  w.MemberIfSet("spins", GetValidatedProperty(outputs.spins));
  w.MemberIfSet("energies", GetValidatedProperty(outputs.energies));
  w.MemberIfSet("sort", GetValidatedProperty(outputs.sort));
  w.MemberIfSet("duplicate", GetValidatedProperty(outputs.duplicate));
  w.MemberIfSet("feasibilities", GetValidatedProperty(outputs.feasibilities));
  w.MemberIfSet("num_outputs", GetValidatedProperty(outputs.num_outputs));
}

// Adds members to an object that the caller has already opened, as BuildRequest does, and closes
// only the nested "outputs". BuildRequest and ToJsonObject share this writer, so a member added
// here appears in both the request and the text form.
void WriteVarlentaParameters(JsonWriter& w, const VarlentaClientParameters& parameters) {
  w.BeginObject("outputs");
  WriteVarlentaOutputs(w, parameters.outputs);
  w.EndObject();
  // Milliseconds go out as 64-bit integers: a 30-day timeout is 2,592,000,000.
  if (const auto& timeout = GetValidatedProperty(parameters.timeout)) w.Member("timeout", timeout->count());
  w.MemberIfSet("num_gpus", GetValidatedProperty(parameters.num_gpus));
  w.MemberIfSet("penalty_calibration", GetValidatedProperty(parameters.penalty_calibration));
}

boost::json::object ToJsonObject(const VarlentaClientParametersOutputs& outputs) {
  return WrittenObject([&](JsonWriter& w) { WriteVarlentaOutputs(w, outputs); });
}

// Runs the request's own writer instead of listing the fields a second time, so names and number
// forms match what is sent.
boost::json::object ToJsonObject(const VarlentaClientParameters& parameters) {
  return WrittenObject([&](JsonWriter& w) { WriteVarlentaParameters(w, parameters); });
}

// ---- the client ----

VarlentaClient::VarlentaClient()
    : url(&url_, NonEmptyUrlSetter(&url_)),
      token(&token_),
      proxy(&proxy_),
      compression(&compression_),
      objective_format(&objective_format_),
      write_request_data(&write_request_data_),
      write_response_data(&write_response_data_),
      async_threshold(&async_threshold_, NonNegativeSetter(&async_threshold_, "async_threshold must be >= 0")) {}

VarlentaClient::VarlentaClient(const VarlentaClient& o) : VarlentaClient() { *this = o; }

// The parameters are copied, as their own move does, and stay intact in the source. The token,
// url, proxy and file paths are moved out, so give o new values before relying on them again.
VarlentaClient::VarlentaClient(VarlentaClient&& o) : VarlentaClient() {
  parameters = o.parameters;
  token_ = std::move(o.token_);
  url_ = std::move(o.url_);
  proxy_ = std::move(o.proxy_);
  compression_ = o.compression_;
  objective_format_ = o.objective_format_;
  write_request_data_ = std::move(o.write_request_data_);
  write_response_data_ = std::move(o.write_response_data_);
  async_threshold_ = o.async_threshold_;
}

// Assigns field to field, past the setters for url and async_threshold. The move constructor keeps
// a separate list, so a new field has to be added to both.
VarlentaClient& VarlentaClient::operator=(const VarlentaClient& o) {
  parameters = o.parameters;
  token_ = o.token_;
  url_ = o.url_;
  proxy_ = o.proxy_;
  compression_ = o.compression_;
  objective_format_ = o.objective_format_;
  write_request_data_ = o.write_request_data_;
  write_response_data_ = o.write_response_data_;
  async_threshold_ = o.async_threshold_;
  return *this;
}

// Raises only the objective's binary entry. This matches the limit WithinEngineDegrees applies
// when a request is built with checks on: binary terms up to degree two, no other variable type.
AcceptableDegrees VarlentaClient::Degrees() noexcept {
  AcceptableDegrees d;  // Zero everywhere
  d.objective[static_cast<std::size_t>(VariableType::Binary)] = Degree::Quadratic;
  return d;
}

// Optional settings that are unset leave their key out instead of writing null, so a reader must
// test for the key. This concerns proxy, both file paths and async_threshold; the other keys are
// present in every object.
boost::json::object ToJsonObject(const VarlentaClient& client) {
  boost::json::object o;
  o["url"] = GetValidatedProperty(client.url);
  o["token"] = GetValidatedProperty(client.token);
  if (const auto& proxy = GetValidatedProperty(client.proxy)) o["proxy"] = *proxy;
  o["compression"] = GetValidatedProperty(client.compression);
  // Written as the enumerator's name, so the text does not depend on the enum's numeric values.
  o["objective_format"] = EnumName(GetValidatedProperty(client.objective_format));
  if (const auto& path = GetValidatedProperty(client.write_request_data)) o["write_request_data"] = path->string();
  if (const auto& path = GetValidatedProperty(client.write_response_data)) o["write_response_data"] = path->string();
  if (const auto& threshold = GetValidatedProperty(client.async_threshold))
    o["async_threshold"] = static_cast<std::int64_t>(threshold->count());
  o["parameters"] = ToJsonObject(client.parameters);
  return o;
}

// ---- result records ----

namespace {
// Keeps the order of the values; an empty vector gives an empty array, not null.
boost::json::array RealArray(const std::vector<double>& values) {
  boost::json::array a;
  a.reserve(values.size());
  for (const double v : values) a.emplace_back(v);
  return a;
}
}  // namespace

boost::json::object ToJsonObject(const VarlentaClientResultExecutionTime& t) {
  boost::json::object o;
  o["annealing_time"] = t.annealing_time;
  o["queue_time"] = t.queue_time;
  o["cpu_time"] = t.cpu_time;
  o["time_stamps"] = RealArray(t.time_stamps);
  return o;
}

boost::json::object ToJsonObject(const VarlentaClientResultExecutionParameters& p) {
  boost::json::object o;
  o["num_gpus"] = p.num_gpus;
  o["timeout"] = p.timeout;
  o["num_iterations"] = p.num_iterations;
  o["penalty_calibration"] = p.penalty_calibration;
  o["penalty_multipliers"] = RealArray(p.penalty_multipliers);
  o["version"] = p.version;
  return o;
}

// Mirrors the reply's nested records. The fields response_time and sorted, which FinishResult sets
// on the client's side, are not included, so they cannot be recovered from this object.
boost::json::object ToJsonObject(const VarlentaClientResult& r) {
  boost::json::object o;
  o["execution_time"] = ToJsonObject(r.execution_time);
  o["energies"] = RealArray(r.energies);
  boost::json::array spins;
  spins.reserve(r.spins.size());
  for (const auto& row : r.spins) {
    boost::json::array a;
    a.reserve(row.size());
    // The cast makes it explicit that a spin is stored as a JSON integer, although int8_t is a
    // character type in C++.
    for (const std::int8_t v : row) a.emplace_back(static_cast<std::int64_t>(v));
    spins.emplace_back(std::move(a));
  }
  o["spins"] = std::move(spins);
  boost::json::array flags;
  flags.reserve(r.feasibilities.size());
  // Reading each flag into a plain bool makes emplace_back store a JSON boolean, whatever element
  // type the container's iterator yields.
  for (const bool f : r.feasibilities) flags.emplace_back(f);
  o["feasibilities"] = std::move(flags);
  o["execution_parameters"] = ToJsonObject(r.execution_parameters);
  o["message"] = r.message;
  return o;
}

}  // namespace tessra
