// TolvaneAEClient: settings, parameters, acceptable degrees, reply records and text-form objects.
#include "tessra/client/tolvane_ae/client.hpp"

#include <stdexcept>
#include <utility>

namespace tessra {

// ---- parameters -------------------------------------------------------------------------------

namespace {

// Calls f(key, value) for each set parameter, in request order.
template <class F>
void ForEachSetParameter(const TolvaneAEClientParameters::Values& v, F&& f) {
  // Each test asks whether a value is set, not whether it is nonzero, so a time limit of 0 is
  // still passed on.
  if (v.time_limit_ms) f("time_limit_ms", *v.time_limit_ms);
  if (v.num_gpus) f("num_gpus", *v.num_gpus);
  if (v.penalty_weight_calibration) f("penalty_weight_calibration", *v.penalty_weight_calibration);
  if (v.duplicate_solutions) f("duplicate_solutions", *v.duplicate_solutions);
}

}  // namespace

// Each accessor keeps the address of a member of this object's own `values`. The copy and move
// constructors therefore delegate here first and then transfer `values` alone; copied accessors
// would still point into the source object.
TolvaneAEClientParameters::TolvaneAEClientParameters()
    : time_limit_ms(&values.time_limit_ms, NonNegativeSetter(&values.time_limit_ms, "time_limit_ms must be >= 0")),
      num_gpus(&values.num_gpus, NonNegativeSetter(&values.num_gpus, "num_gpus must be >= 0")),
      penalty_weight_calibration(&values.penalty_weight_calibration),
      duplicate_solutions(&values.duplicate_solutions) {}

TolvaneAEClientParameters::TolvaneAEClientParameters(const TolvaneAEClientParameters& o)
    : TolvaneAEClientParameters() {
  values = o.values;
}

// Moving copies the values and leaves the source as it was. The accessors cannot be taken over,
// because they are bound to the source's address.
TolvaneAEClientParameters::TolvaneAEClientParameters(TolvaneAEClientParameters&& o) noexcept
    : TolvaneAEClientParameters() {
  values = o.values;
}

// Only the values change hands. The accessors on both sides stay bound to their own object, so a
// defaulted member-by-member assignment must not replace this.
TolvaneAEClientParameters& TolvaneAEClientParameters::operator=(const TolvaneAEClientParameters& o) {
  values = o.values;
  return *this;
}

// Adds members to an object that the caller has already opened, as BuildRequest does, and does not
// close it. Unset parameters leave no key behind.
void TolvaneAEClientParameters::WriteJson(JsonWriter& w) const {
  ForEachSetParameter(values, [&w](std::string_view key, auto v) { w.Member(key, v); });
}

// Shares the traversal with WriteJson, so a parameter added to ForEachSetParameter appears both in
// the request and in this object.
boost::json::object TolvaneAEClientParameters::ToJsonObject() const {
  boost::json::object o;
  ForEachSetParameter(values, [&o](std::string_view key, auto v) { o[key] = v; });
  return o;
}

// ---- the client -------------------------------------------------------------------------------

// The accessors point into `settings`, declared after them: only its addresses are taken here.
TolvaneAEClient::TolvaneAEClient()
    : url(&settings.url, NonEmptyUrlSetter(&settings.url)),
      token(&settings.token),
      proxy(&settings.proxy),
      compression(&settings.compression),
      objective_format(&settings.objective_format),
      solver(&settings.solver),
      write_request_data(&settings.write_request_data),
      write_response_data(&settings.write_response_data),
      async_threshold_ms(&settings.async_threshold_ms,
                         NonNegativeSetter(&settings.async_threshold_ms, "async_threshold_ms must be >= 0")),
      version_cache_(std::make_shared<VersionCache>()) {}

// The default constructor runs first, so the accessors are bound before the texts go through them.
// A setter that throws here ends the construction.
TolvaneAEClient::TolvaneAEClient(std::string token_text, std::string url_text, std::optional<std::string> proxy_text)
    : TolvaneAEClient() {
  SetValidatedProperty(token, std::move(token_text));
  // An empty url_text means that no URL was given: the setter is not called and the URL from the
  // default constructor stays.
  if (!url_text.empty()) SetValidatedProperty(url, std::move(url_text));
  SetValidatedProperty(proxy, std::move(proxy_text));
}

// Delegation binds the accessors to this object's settings and creates a new VersionCache. The
// copy does not share the cache of the source, so a later change of URL in one client cannot mix
// up versions in the other.
TolvaneAEClient::TolvaneAEClient(const TolvaneAEClient& o) : TolvaneAEClient() {
  parameters = o.parameters;
  settings = o.settings;
}

// Like the copy, the new client gets its own accessors and its own version cache. The parameters
// are copied, so the source keeps them, while its settings are moved out.
TolvaneAEClient::TolvaneAEClient(TolvaneAEClient&& o) : TolvaneAEClient() {
  parameters = o.parameters;
  settings = std::move(o.settings);
  // A moved-from string has an unspecified value, so the token and URL of the source are cleared
  // explicitly to leave it with neither.
  o.settings.token.clear();
  o.settings.url.clear();
}

// Only binary entries are raised; the rest keep the defaults of AcceptableDegrees. Qubo and Pubo
// leave the constraint entries alone, since their requests carry penalties instead of constraints.
// The degrees here must agree with `limit` in BuildRequest, which is 2 for Qubo and 4 otherwise.
AcceptableDegrees TolvaneAEClient::GetAcceptableDegrees() const noexcept {
  AcceptableDegrees d;
  constexpr auto binary = static_cast<std::size_t>(VariableType::Binary);
  switch (settings.solver) {
    case TolvaneAEClientSolver::Qubo: d.objective[binary] = Degree::Quadratic; break;
    case TolvaneAEClientSolver::Pubo: d.objective[binary] = Degree::Quartic; break;
    default:  // Constraint, and any value outside the enum
      d.objective[binary] = Degree::Quartic;
      d.equality_constraints[binary] = Degree::Quartic;
      d.inequality_constraints[binary] = Degree::Quartic;
      break;
  }
  return d;
}

// Optional settings get a key only when they are set, so a missing key means unset. Enums are
// written by name and paths as strings.
boost::json::object ToJsonObject(const TolvaneAEClient& c) {
  const ClientEndpointSettings& s = c.settings;
  boost::json::object o;
  o["url"] = s.url;
  o["token"] = s.token;
  if (s.proxy) o["proxy"] = *s.proxy;
  o["compression"] = s.compression;
  o["objective_format"] = EnumName(s.objective_format);
  o["solver"] = EnumName(s.solver);
  if (s.write_request_data) o["write_request_data"] = s.write_request_data->string();
  if (s.write_response_data) o["write_response_data"] = s.write_response_data->string();
  if (s.async_threshold_ms) o["async_threshold_ms"] = *s.async_threshold_ms;
  o["parameters"] = c.parameters.ToJsonObject();
  return o;
}

// ---- reply records ----------------------------------------------------------------------------

template <>
struct JsonRecord<TolvaneAEClientResultSolution> {
  using S = TolvaneAEClientResultSolution;
  static constexpr std::string_view name = "tessra::TolvaneAEClientResultSolution";
  // std::to_array needs elements of one type, so JsonMember has to give the same type for members
  // of different types. The array length follows from the list, and a new field needs just one
  // more entry.
  static constexpr auto fields = std::to_array({
      JsonMember<&S::time_stamp_ms>("time_stamp_ms"),
      JsonMember<&S::objective>("objective"),
      JsonMember<&S::values>("values"),
      JsonMember<&S::status>("status"),
  });
};

template <>
struct JsonRecord<TolvaneAEClientResult> {
  using R = TolvaneAEClientResult;
  static constexpr std::string_view name = "tessra::TolvaneAEClientResult";
  static constexpr auto fields = std::to_array({
      JsonMember<&R::solutions>("solutions"),
      JsonMember<&R::execution_time_ms>("execution_time_ms"),
      JsonMember<&R::queue_time_ms>("queue_time_ms"),
      JsonMember<&R::submitted_at>("submitted_at"),
      JsonMember<&R::started_at>("started_at"),
      JsonMember<&R::num_gpus>("num_gpus"),
      JsonMember<&R::num_samplings>("num_samplings"),
      JsonMember<&R::num_flips>("num_flips"),
      JsonMember<&R::warnings>("warnings"),
      JsonMember<&R::version>("version"),
  });
};

template <>
struct JsonRecord<TolvaneAEClientHealth> {
  using H = TolvaneAEClientHealth;
  static constexpr std::string_view name = "tessra::TolvaneAEClientHealth";
  static constexpr auto fields = std::to_array({
      JsonMember<&H::status>("status"),
      JsonMember<&H::version>("version"),
  });
};

template <>
struct JsonRecord<TolvaneAEClientJob> {
  using J = TolvaneAEClientJob;
  static constexpr std::string_view name = "tessra::TolvaneAEClientJob";
  static constexpr auto fields = std::to_array({
      JsonMember<&J::status>("status"),
      JsonMember<&J::submitted_at>("submitted_at"),
      JsonMember<&J::location>("location"),
  });
};

// The JsonRecord specializations must stay above these readers: C++ requires a specialization to
// be declared before the first use that would instantiate the primary template.
TolvaneAEClientResult ReadTolvaneAEClientResult(const boost::json::value& v) {
  return ReadJson<TolvaneAEClientResult>(v);
}
TolvaneAEClientResultSolution ReadTolvaneAEClientResultSolution(const boost::json::value& v) {
  return ReadJson<TolvaneAEClientResultSolution>(v);
}
TolvaneAEClientHealth ReadTolvaneAEClientHealth(const boost::json::value& v) {
  return ReadJson<TolvaneAEClientHealth>(v);
}
TolvaneAEClientJob ReadTolvaneAEClientJob(const boost::json::value& v) { return ReadJson<TolvaneAEClientJob>(v); }

// These overloads take the reply as raw text, whereas those above take a value that is already
// parsed. Both use the same JsonRecord tables.
TolvaneAEClientResult ReadTolvaneAEClientResult(std::string_view reply) {
  return ReadJsonText<TolvaneAEClientResult>(reply);
}
TolvaneAEClientHealth ReadTolvaneAEClientHealth(std::string_view reply) {
  return ReadJsonText<TolvaneAEClientHealth>(reply);
}
TolvaneAEClientJob ReadTolvaneAEClientJob(std::string_view reply) { return ReadJsonText<TolvaneAEClientJob>(reply); }

boost::json::object ToJsonObject(const TolvaneAEClientResultSolution& s) {
  boost::json::object o;
  o["time_stamp_ms"] = s.time_stamp_ms;
  o["objective"] = s.objective;
  boost::json::array values;
  values.reserve(s.values.size());
  // Widened to int64, the type in which Boost.JSON holds signed integers.
  for (const std::int8_t v : s.values) values.emplace_back(static_cast<std::int64_t>(v));
  o["values"] = std::move(values);
  o["status"] = EnumName(s.status);
  return o;
}

// Writes the same keys that the JsonRecord for this type lists, so a new field has to be added in
// both places. Empty lists still appear, as empty arrays.
boost::json::object ToJsonObject(const TolvaneAEClientResult& r) {
  boost::json::object o;
  boost::json::array solutions;
  solutions.reserve(r.solutions.size());
  for (const auto& s : r.solutions) solutions.emplace_back(ToJsonObject(s));
  o["solutions"] = std::move(solutions);
  o["execution_time_ms"] = r.execution_time_ms;
  o["queue_time_ms"] = r.queue_time_ms;
  o["submitted_at"] = r.submitted_at;
  o["started_at"] = r.started_at;
  o["num_gpus"] = r.num_gpus;
  o["num_samplings"] = r.num_samplings;
  o["num_flips"] = r.num_flips;
  boost::json::array warnings;
  for (const auto& w : r.warnings) warnings.emplace_back(w);
  o["warnings"] = std::move(warnings);
  o["version"] = r.version;
  return o;
}

}  // namespace tessra
