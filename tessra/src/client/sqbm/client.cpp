// ToshibaSQBM2Client: settings, parameters, degrees, reply records, text forms and the stand-in
// transport (GET "/version" and "/healthcheck"; POST "/solver/{form}{query}" of the body). Every
// exchange runs as an interruptible call whose worker owns what it touches: the shared HTTP
// client and the shared body.

#include "tessra/client/sqbm/client.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "tessra/client/common/data_file.hpp"
#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/client/common/json_read.hpp"
#include "tessra/client/common/url.hpp"
#include "tessra/client/common/version.hpp"
#include "tessra/client/sqbm/body.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/loader/qplib_writer.hpp"
#include "tessra/model/model.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/solve/run_loop.hpp"
#include "tessra/solve/timing.hpp"

namespace tessra {

// ---- parameters ----

namespace {

// These rules are template arguments of RuleSetter, which calls them with a set value and not for
// a cleared one.
bool NonNegative(std::int64_t v) { return v >= 0; }
bool Positive(std::int64_t v) { return v >= 1; }
// Infinity would pass the comparison alone, so isfinite is what keeps it out; NaN fails both
// tests.
bool FiniteNonNegative(double v) { return std::isfinite(v) && v >= 0; }
bool Finite(double v) { return std::isfinite(v); }
bool FinitePositive(double v) { return std::isfinite(v) && v > 0; }

// The setter of a parameter with the rule Ok: a set value that breaks it throws `rule`. The hook
// holds two pointers, so copying a parameter set allocates nothing.
template <auto Ok, class T>
std::function<void(std::optional<T>)> RuleSetter(std::optional<T>* target, const char* rule) {
  // `target` points into the values of one particular parameter set, so the hook is valid for that
  // object alone and must not be carried over to a copy.
  return [target, rule](std::optional<T> v) {
    // An empty optional skips the rule and clears the parameter. When a value breaks the rule, the
    // throw comes before the assignment and the old value stays.
    if (v && !Ok(*v)) throw std::invalid_argument(rule);
    *target = std::move(v);
  };
}

// Calls f(key, value) for each set parameter, in query order.
template <class F>
void ForEachSetParameter(const ToshibaSQBM2ClientParameters::Values& v, F&& f) {
  // What counts is whether a parameter is set, not its value: steps set to 0 is still passed on.
  // Both the query string and the JSON form take their order and their key names from here, so a
  // new parameter has to be added to this list to appear in either.
  if (v.steps) f("steps", *v.steps);
  if (v.loops) f("loops", *v.loops);
  if (v.timeout) f("timeout", *v.timeout);
  if (v.maxout) f("maxout", *v.maxout);
  if (v.maxwait) f("maxwait", *v.maxwait);
  if (v.target) f("target", *v.target);
  if (v.algo) f("algo", *v.algo);
  if (v.dt) f("dt", *v.dt);
  if (v.C) f("C", *v.C);
}

std::string QueryValueText(std::int64_t v) { return std::to_string(v); }
std::string QueryValueText(double v) { return ShortestText(v); }
// Returns a reference to the stored text, which avoids a copy; it stays valid while the parameter
// set is unchanged.
const std::string& QueryValueText(const std::string& v) { return v; }

}  // namespace

// Ties each public property to its slot in this object's `values`, with a rule where the parameter
// has one; algo takes any text.
ToshibaSQBM2ClientParameters::ToshibaSQBM2ClientParameters()
    : steps(&values.steps, RuleSetter<NonNegative>(&values.steps, sqbm_parameter_rule::kSteps)),
      loops(&values.loops, RuleSetter<NonNegative>(&values.loops, sqbm_parameter_rule::kLoops)),
      timeout(&values.timeout, RuleSetter<FiniteNonNegative>(&values.timeout, sqbm_parameter_rule::kTimeout)),
      maxout(&values.maxout, RuleSetter<Positive>(&values.maxout, sqbm_parameter_rule::kMaxout)),
      maxwait(&values.maxwait, RuleSetter<FiniteNonNegative>(&values.maxwait, sqbm_parameter_rule::kMaxwait)),
      target(&values.target, RuleSetter<Finite>(&values.target, sqbm_parameter_rule::kTarget)),
      algo(&values.algo),
      dt(&values.dt, RuleSetter<FinitePositive>(&values.dt, sqbm_parameter_rule::kDt)),
      C(&values.C, RuleSetter<FiniteNonNegative>(&values.C, sqbm_parameter_rule::kC)) {}

// Delegating to the default constructor binds the properties to this object's own values, and then
// just the values are copied. A memberwise copy would leave the hooks writing into `o`.
ToshibaSQBM2ClientParameters::ToshibaSQBM2ClientParameters(const ToshibaSQBM2ClientParameters& o)
    : ToshibaSQBM2ClientParameters() {
  values = o.values;
}

ToshibaSQBM2ClientParameters& ToshibaSQBM2ClientParameters::operator=(const ToshibaSQBM2ClientParameters& o) {
  // The properties stay as they are, since they already point into this object. The rules are not
  // run again on the copied values.
  values = o.values;
  return *this;
}

// With steps 0 and loops 10 set, the result is "?steps=0&loops=10". With nothing set it is empty,
// so it can be appended to a path without a test.
std::string ToshibaSQBM2ClientParameters::QueryString() const {
  std::string out;
  ForEachSetParameter(values, [&out](std::string_view key, const auto& v) {
    out += out.empty() ? '?' : '&';
    out += key;
    out += '=';
    // Values are percent-encoded because algo is free text and could hold '&' or '='; the keys are
    // fixed names that need no encoding.
    AppendPercentEncoded(out, QueryValueText(v));
  });
  return out;
}

// ---- reply records ----

namespace {
template <auto M>
using MemberType = typename detail::MemberPointer<decltype(M)>::Member;

// The solution members belong to a base of the result, while a field table needs access from the
// result type itself. This function makes that step and yields a reference that can be written
// through.
template <auto M>
MemberType<M>& SolutionPart(ToshibaSQBM2ClientResult& r) {
  return static_cast<ToshibaSQBM2ClientSolution&>(r).*M;
}
// The table entry of a member of the solution part of the result.
template <auto M>
constexpr JsonField<ToshibaSQBM2ClientResult> SolutionMember(std::string_view key) {
  return JsonMemberAt<&SolutionPart<M>>(key);
}

template <auto M>
MemberType<M>& ParameterValue(ToshibaSQBM2ClientParameters& p) {
  // Writing to `values` goes around the property and its rule, so an echoed value outside the
  // rules does not make a reply unreadable.
  return p.values.*M;
}
// The table entry of a parameter: its value as the service echoes it, unchecked.
template <auto M>
constexpr JsonField<ToshibaSQBM2ClientParameters> ParameterMember(std::string_view key) {
  return JsonMemberAt<&ParameterValue<M>>(key);
}

/// The reply to GET "/version".
struct VersionReply {
  // Optional, so that Version can tell a reply without the member from one that holds a text.
  std::optional<std::string> version;
};
}  // namespace

// The JSON reader finds a type's members through these specialisations. Each has to stand before
// the first read of its type in this file, because the language does not allow specialising a
// template after it has been instantiated.
template <>
struct JsonRecord<ToshibaSQBM2ClientParameters> {
  using V = ToshibaSQBM2ClientParameters::Values;
  static constexpr std::string_view name = "tessra::ToshibaSQBM2ClientParameters";
  static constexpr auto fields = std::to_array({
      ParameterMember<&V::steps>("steps"),
      ParameterMember<&V::loops>("loops"),
      ParameterMember<&V::timeout>("timeout"),
      ParameterMember<&V::maxout>("maxout"),
      ParameterMember<&V::maxwait>("maxwait"),
      ParameterMember<&V::target>("target"),
      ParameterMember<&V::algo>("algo"),
      ParameterMember<&V::dt>("dt"),
      ParameterMember<&V::C>("C"),
  });
};

template <>
struct JsonRecord<ToshibaSQBM2ClientSolution> {
  using S = ToshibaSQBM2ClientSolution;
  static constexpr std::string_view name = "tessra::ToshibaSQBM2ClientSolution";
  static constexpr auto fields = std::to_array({JsonMember<&S::value>("value"), JsonMember<&S::result>("result"),
                                                JsonMember<&S::param>("param"), JsonMember<&S::count>("count")});
};

// The solution members are listed again because the table describes the reply as one flat object.
// A member added to the solution record has to be added here too if the service sends it at the
// top level.
template <>
struct JsonRecord<ToshibaSQBM2ClientResult> {
  using R = ToshibaSQBM2ClientResult;
  using S = ToshibaSQBM2ClientSolution;
  static constexpr std::string_view name = "tessra::ToshibaSQBM2ClientResult";
  static constexpr auto fields = std::to_array({
      SolutionMember<&S::value>("value"),
      SolutionMember<&S::result>("result"),
      SolutionMember<&S::param>("param"),
      SolutionMember<&S::count>("count"),
      JsonMember<&R::id>("id"),
      JsonMember<&R::time>("time"),
      JsonMember<&R::wait>("wait"),
      JsonMember<&R::message>("message"),
      JsonMember<&R::runs>("runs"),
      JsonMember<&R::others>("others"),
  });
};

template <>
struct JsonRecord<VersionReply> {
  static constexpr std::string_view name = "tessra::ToshibaSQBM2ClientVersion";
  static constexpr auto fields = std::to_array({JsonMember<&VersionReply::version>("version")});
};

ToshibaSQBM2ClientResult ReadToshibaSQBM2ClientResult(std::string_view reply) {
  return ReadJsonText<ToshibaSQBM2ClientResult>(reply);
}

// Takes a document that is already parsed, which spares a second parse when the caller needs the
// JSON value as well.
ToshibaSQBM2ClientResult detail::ReadToshibaSQBM2ClientResult(const boost::json::value& document) {
  return ReadJson<ToshibaSQBM2ClientResult>(document);
}

// ---- degrees ----

AcceptableDegrees ToshibaSQBM2Degrees(ToshibaSQBM2ClientSolver solver, std::string_view version) {
  // The enumerators serve as indexes into the degree rows, one place for each variable type.
  constexpr auto kBinary = static_cast<std::size_t>(VariableType::Binary);
  constexpr auto kReal = static_cast<std::size_t>(VariableType::Real);
  AcceptableDegrees d;
  switch (solver) {
    // The constraint rows are left alone here and for Pubo, because these bodies have no place for
    // constraints: they travel as penalties inside the objective.
    case ToshibaSQBM2ClientSolver::Qubo: d.objective[kBinary] = Degree::Quadratic; break;
    case ToshibaSQBM2ClientSolver::Qplib: {
      d.objective[kBinary] = Degree::Quadratic;
      d.equality_constraints[kBinary] = Degree::Linear;
      d.inequality_constraints[kBinary] = Degree::Linear;
      // The comparison is strict, so 2.0.0 itself still gets binary variables alone. The version
      // text is parsed just in this branch, which is why Degrees can pass an empty one for the
      // other forms.
      if (ParseVersion(version) > VersionNumbers{2, 0, 0}) {
        d.objective[kReal] = Degree::Quadratic;
        d.equality_constraints[kReal] = Degree::Linear;
        d.inequality_constraints[kReal] = Degree::Linear;
      }
      break;
    }
    case ToshibaSQBM2ClientSolver::Pubo:
      d.objective[kBinary] = Degree::Quartic;
      d.objective[kReal] = Degree::Quartic;
      break;
  }
  return d;
}

// ---- settings ----

ToshibaSQBM2Client::ToshibaSQBM2Client()
    : url(&url_, NonEmptyUrlSetter(&url_)),
      token(&token_),
      proxy(&proxy_),
      compression(&compression_),
      objective_format(&objective_format_),
      solver(&solver_),
      write_request_data(&write_request_data_),
      write_response_data(&write_response_data_) {}

// For the Qplib form this sends a request to the service, so it can take time and throw on a
// network error or an unreadable version.
AcceptableDegrees ToshibaSQBM2Client::Degrees() const {
  const ToshibaSQBM2ClientSolver s = GetValidatedProperty(solver);
  // Only the Qplib form depends on the service's version.
  return ToshibaSQBM2Degrees(s, s == ToshibaSQBM2ClientSolver::Qplib ? Version() : std::string());
}

// ---- text forms ----

boost::json::object ToJsonObject(const ToshibaSQBM2ClientParameters& parameters) {
  boost::json::object o;
  // Parameters that are not set are left out, not written as null.
  ForEachSetParameter(parameters.values, [&o](std::string_view key, const auto& v) { o[key] = v; });
  return o;
}

boost::json::object ToJsonObject(const ToshibaSQBM2Client& client) {
  boost::json::object o;
  o["url"] = GetValidatedProperty(client.url);
  o["token"] = GetValidatedProperty(client.token);
  // The proxy and the two dump paths appear just when they are set; the other settings are always
  // present.
  if (const auto& proxy = GetValidatedProperty(client.proxy)) o["proxy"] = *proxy;
  o["compression"] = GetValidatedProperty(client.compression);
  o["objective_format"] = EnumName(GetValidatedProperty(client.objective_format));
  o["solver"] = EnumName(GetValidatedProperty(client.solver));
  if (const auto& path = GetValidatedProperty(client.write_request_data)) o["write_request_data"] = path->string();
  if (const auto& path = GetValidatedProperty(client.write_response_data)) o["write_response_data"] = path->string();
  o["parameters"] = ToJsonObject(client.parameters);
  return o;
}

namespace {
// Writes the part that a single solution and a whole result have in common, so both text forms use
// the same keys and order.
void PutSolution(boost::json::object& o, const ToshibaSQBM2ClientSolution& s) {
  o["value"] = s.value;
  boost::json::array result;
  result.reserve(s.result.size());
  for (const double v : s.result) result.emplace_back(v);
  o["result"] = std::move(result);
  o["param"] = ToJsonObject(s.param);
  o["count"] = s.count;
}
}  // namespace

boost::json::object ToJsonObject(const ToshibaSQBM2ClientSolution& solution) {
  boost::json::object o;
  PutSolution(o, solution);
  return o;
}

// The response_time that Solve measures is not part of this form.
boost::json::object ToJsonObject(const ToshibaSQBM2ClientResult& result) {
  boost::json::object o;
  PutSolution(o, result);
  o["id"] = result.id;
  o["time"] = result.time;
  o["wait"] = result.wait;
  o["message"] = result.message;
  o["runs"] = result.runs;
  boost::json::array others;
  others.reserve(result.others.size());
  for (const auto& s : result.others) others.emplace_back(ToJsonObject(s));
  o["others"] = std::move(others);
  return o;
}

// ---- requests ----

namespace {

constexpr const char* kTrivialMessage = "ToshibaSQBM2Client cannot treat a model with no variables";

// Compares the polynomial's highest degree in each variable type with the limit for that type. A
// degree equal to the limit fits, and one type above its limit is enough to refuse.
bool FitsRow(const Poly& p, const DegreeRow& row) {
  const DegreeTable d = MaxDegreeByVariableType(p);
  for (std::size_t t = 0; t < d.size(); ++t)
    if (d[t] > DegreeValue(row[t])) return false;
  return true;
}

// The degrees of a solve that does not come from the run loop (which converted the model). The
// Qubo and Pubo bodies carry each constraint as its weighted penalty in the objective; the
// Qplib body carries constraints as they are.
void CheckDegrees(const ToshibaSQBM2Client& client, ToshibaSQBM2ClientSolver solver, const Poly& objective,
                  const ConstraintList& constraints) {
  // Fetched once ahead of the loop, because for Qplib each call asks the service for its version.
  const AcceptableDegrees degrees = client.Degrees();
  if (!FitsRow(objective, degrees.objective))
    throw std::invalid_argument(
        Format("the objective polynomial does not fit the degrees that the {} solver accepts", solver));
  for (const auto& c : constraints) {
    if (solver != ToshibaSQBM2ClientSolver::Qplib) {
      // The penalty is held to the objective's limits because it is added to the objective. A
      // constraint linear in its variables can still fail here, since squaring it gives degree 2.
      if (!FitsRow(c->WeightedPenalty(), degrees.objective))
        throw std::invalid_argument(
            Format("the penalty of a constraint does not fit the degrees that the {} solver accepts", solver));
      continue;
    }
    // Equality has its own row of limits; the other operators share the inequality row.
    const bool equality = c->Condition().op == Conditional::Operator::EQ;
    if (!FitsRow(c->Condition().lhs, equality ? degrees.equality_constraints : degrees.inequality_constraints))
      throw std::invalid_argument(
          Format("the left-hand side of an {} constraint does not fit the degrees that the {} solver accepts",
                 equality ? "equality" : "inequality", solver));
  }
}

// One solve's request: the path of its form and the body, shared with the worker that sends it.
struct SolveRequest {
  // Views a string literal in PrepareRequest, so it needs no owner.
  std::string_view path;
  RequestBody body;
};

// Turns the image into a body that shares ownership of its bytes, so the worker can hold them
// without a copy.
RequestBody ImageBody(Hdf5FileImage image) {
  auto shared = std::make_shared<const Hdf5FileImage>(std::move(image));
  // The pointer and the size are read before `shared` is moved into the body, because a moved-from
  // shared_ptr is null. The bytes themselves stay at the same address.
  const char* data = shared->bytes.get();
  const std::size_t size = shared->size;
  return RequestBody(std::move(shared), data, size);
}

// The QPLIB text of the model; the writer's checks come before the degrees, so a model it
// refuses costs no request.
std::shared_ptr<const std::string> BuildQplibBody(const ToshibaSQBM2Client& client, const Poly& objective,
                                                  const ConstraintList& constraints, bool skip_checks) {
  // The model refers to the caller's objective without owning it: the export lives only here.
  const Model model(std::shared_ptr<Poly>(std::shared_ptr<Poly>(), const_cast<Poly*>(&objective)), constraints);
  const loader::qplib::QplibExport prepared = loader::qplib::PrepareQplib(model);
  if (!skip_checks) CheckDegrees(client, ToshibaSQBM2ClientSolver::Qplib, objective, constraints);
  // The text is held by a shared pointer, so the body keeps it alive after the model and the
  // prepared export are gone.
  return std::make_shared<const std::string>(loader::qplib::WriteQplibText(prepared));
}

// The request of one solve, its checks first; the request dump when set. A failed dump throws,
// so nothing is sent.
SolveRequest PrepareRequest(const ToshibaSQBM2Client& client, const Poly& objective, const ConstraintList& constraints,
                            bool skip_checks) {
  // The solver is read once, so the checks, the path and the body agree on the form.
  const ToshibaSQBM2ClientSolver solver = GetValidatedProperty(client.solver);
  // skip_checks turns off this test and the degree checks; errors raised while the body is built
  // still come through.
  if (!skip_checks && IsTrivialModel(objective, constraints)) throw TrivialModelError(kTrivialMessage);
  SolveRequest request;
  switch (solver) {
    case ToshibaSQBM2ClientSolver::Qplib:
      request.path = "/solver/qplib";
      request.body = BuildQplibBody(client, objective, constraints, skip_checks);
      break;
    case ToshibaSQBM2ClientSolver::Pubo:
      // The degrees are checked before the body is built, so a refused objective costs no HDF5
      // image.
      if (!skip_checks) CheckDegrees(client, solver, objective, constraints);
      request.path = "/solver/pubo";
      request.body = ImageBody(BuildSqbmPuboBody(objective, constraints));
      break;
    case ToshibaSQBM2ClientSolver::Qubo:
    // A value that names none of the forms is treated as Qubo.
    default:
      if (!skip_checks) CheckDegrees(client, solver, objective, constraints);
      request.path = "/solver/qubo";
      request.body =
          ImageBody(BuildSqbmQuboBody(objective, constraints, GetValidatedProperty(client.objective_format)));
      break;
  }
  // The dump holds the body exactly as it is handed to the HTTP client: QPLIB text for one form
  // and a binary HDF5 image for the other two.
  if (const auto& path = GetValidatedProperty(client.write_request_data); IsDataFileSet(path))
    WriteTextDataFile(*path, request.body.View());
  return request;
}

// Compression is left to the caller: Solve passes the setting, while the version and health
// requests turn it off.
RequestOptions Options(const ToshibaSQBM2Client& client, bool compress) {
  RequestOptions o;
  o.token = GetValidatedProperty(client.token);
  o.compress = compress;
  return o;
}

}  // namespace

// Makes a new client from the current url and proxy, so a changed setting takes effect with the
// next exchange. A shared pointer lets the worker own it. No proxy is passed as an empty view.
std::shared_ptr<HttpClient> ToshibaSQBM2Client::MakeHttpClient() const {
  const auto& p = GetValidatedProperty(proxy);
  return std::make_shared<HttpClient>(GetValidatedProperty(url), p ? std::string_view(*p) : std::string_view());
}

std::string ToshibaSQBM2Client::Version() const {
  // The client and the options are captured by value, so the worker does not refer back to this
  // object.
  const ReplyBody reply = RunInterruptible(
      [http = MakeHttpClient(), options = Options(*this, false)] { return http->GetRequest("/version", options); });
  VersionReply r = ReadJsonText<VersionReply>(reply);
  // A reply can be valid JSON and still lack the version; the message then quotes the reply so
  // that the cause can be seen.
  if (!r.version)
    throw std::runtime_error(Format("the version reply holds no version text: {}", ReplyTextForMessage(reply)));
  return std::move(*r.version);
}

void ToshibaSQBM2Client::HealthCheck() const {
  RequestOptions options = Options(*this, false);
  // The health check reports what it finds: a status outside 2xx is final.
  options.status_handler = [](int status, std::string_view reason, std::string_view body) -> std::optional<std::string> {
    // Throwing from the handler ends the exchange with the status and the body in the message.
    throw std::runtime_error(StatusTextWithBody(status, reason, body));
  };
  RunInterruptible(
      [http = MakeHttpClient(), options = std::move(options)] { return http->GetRequest("/healthcheck", options); });
}

void ToshibaSQBM2Client::DryRunSolve(const Poly& objective, const ConstraintList& constraints, bool skip_checks) const {
  // Runs the same preparation as Solve and drops the result, so it reports the same errors and
  // writes the same request dump. For Qplib it still asks the service for its version unless
  // skip_checks is set.
  PrepareRequest(*this, objective, constraints, skip_checks);
}

ToshibaSQBM2ClientResult ToshibaSQBM2Client::Solve(const Poly& objective, const ConstraintList& constraints,
                                                   bool skip_checks) const {
  // Done before the clock starts, so the checks, the version request and the writing of the body
  // do not count as response time.
  SolveRequest request = PrepareRequest(*this, objective, constraints, skip_checks);
  const SteadyTime t0 = Now();
  // The path is joined into a string of its own, since the worker needs it after this expression,
  // and the body is moved in because nothing here uses it again. With loops 10 and the Qubo form
  // the path is "/solver/qubo?loops=10".
  const ReplyBody reply = RunInterruptible(
      [http = MakeHttpClient(), path = std::string(request.path) + parameters.QueryString(),
       body = std::move(request.body), options = Options(*this, GetValidatedProperty(compression))] {
        return http->PostRequest(path, body, "application/octet-stream", options);
      });
  const double response_time = MillisecondsSince(t0);
  // The dump comes before the reply is read, so a reply that cannot be parsed is still on disk
  // when the next line throws.
  WriteResponseDataFile(GetValidatedProperty(write_response_data), reply);
  ToshibaSQBM2ClientResult r = ReadToshibaSQBM2ClientResult(reply);
  r.response_time = response_time;
  // Finding no solution is not an error: the caller gets the result with both lists empty and has
  // to test for it.
  if (r.result.empty() && r.others.empty()) Log(LogLevel::Warning, "the SQBM+ service found no feasible solution");
  return r;
}

}  // namespace tessra
