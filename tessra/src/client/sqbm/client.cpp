// ToshibaSQBM2Client: settings, degrees, reply records, text forms and the stand-in transport
// (GET "/version"; POST "/solver/qubo" of the HDF5 body). Every exchange runs as an interruptible
// call whose worker owns what it touches: the shared HTTP client and the shared body.

#include "tessra/client/sqbm/client.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "tessra/client/common/data_file.hpp"
#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/json_read.hpp"
#include "tessra/client/sqbm/body.hpp"
#include "tessra/client/common/version.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/model/model.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/solve/run_loop.hpp"
#include "tessra/solve/timing.hpp"

namespace tessra {

// ---- reply records ----

namespace {
// The table entry of a member of the solution part of the result.
template <auto M>
constexpr JsonField<ToshibaSQBM2ClientResult> SolutionMember(std::string_view key) {
  using T = typename detail::MemberPointer<decltype(M)>::Member;
  return {key, [](const boost::json::value& v, ToshibaSQBM2ClientResult& r) {
            JsonRead<T>::Read(v, static_cast<ToshibaSQBM2ClientSolution&>(r).*M);
          }};
}

/// The reply to GET "/version".
struct VersionReply {
  std::optional<std::string> version;
};
}  // namespace

template <>
struct JsonRecord<ToshibaSQBM2ClientParameters> {
  static constexpr std::string_view name = "tessra::ToshibaSQBM2ClientParameters";
  static constexpr std::array<JsonField<ToshibaSQBM2ClientParameters>, 0> fields{};
};

template <>
struct JsonRecord<ToshibaSQBM2ClientSolution> {
  using S = ToshibaSQBM2ClientSolution;
  static constexpr std::string_view name = "tessra::ToshibaSQBM2ClientSolution";
  static constexpr auto fields = std::to_array({JsonMember<&S::value>("value"), JsonMember<&S::result>("result"),
                                                JsonMember<&S::param>("param"), JsonMember<&S::count>("count")});
};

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
  return ReadJson<ToshibaSQBM2ClientResult>(ParseJson(reply));
}

// ---- degrees ----

AcceptableDegrees ToshibaSQBM2Degrees(ToshibaSQBM2ClientSolver solver, std::string_view version) {
  constexpr auto kBinary = static_cast<std::size_t>(VariableType::Binary);
  constexpr auto kReal = static_cast<std::size_t>(VariableType::Real);
  AcceptableDegrees d;
  switch (solver) {
    case ToshibaSQBM2ClientSolver::Qubo: d.objective[kBinary] = Degree::Quadratic; break;
    case ToshibaSQBM2ClientSolver::Qplib: {
      d.objective[kBinary] = Degree::Quadratic;
      d.equality_constraints[kBinary] = Degree::Linear;
      d.inequality_constraints[kBinary] = Degree::Linear;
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

AcceptableDegrees ToshibaSQBM2Client::Degrees() const {
  const ToshibaSQBM2ClientSolver s = GetValidatedProperty(solver);
  // Only the Qplib form depends on the service's version.
  return ToshibaSQBM2Degrees(s, s == ToshibaSQBM2ClientSolver::Qplib ? Version() : std::string());
}

// ---- text forms ----

boost::json::object ToJsonObject(const ToshibaSQBM2ClientParameters&) { return {}; }

boost::json::object ToJsonObject(const ToshibaSQBM2Client& client) {
  boost::json::object o;
  o["url"] = GetValidatedProperty(client.url);
  o["token"] = GetValidatedProperty(client.token);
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

bool FitsRow(const Poly& p, const DegreeRow& row) {
  const DegreeTable d = MaxDegreeByVariableType(p);
  for (std::size_t t = 0; t < d.size(); ++t)
    if (d[t] > DegreeValue(row[t])) return false;
  return true;
}

// The input checks of a solve that does not come from the run loop (which converted the model).
void CheckModel(const ToshibaSQBM2Client& client, ToshibaSQBM2ClientSolver solver, const Poly& objective,
                const ConstraintList& constraints) {
  if (IsTrivialModel(objective, constraints)) throw TrivialModelError(kTrivialMessage);
  if (solver != ToshibaSQBM2ClientSolver::Qubo) return;  // refused before any request, below
  const AcceptableDegrees degrees = client.Degrees();
  if (!FitsRow(objective, degrees.objective))
    throw std::invalid_argument(
        Format("the objective polynomial does not fit the degrees that the {} solver accepts", solver));
  // The Qubo form carries each constraint as its weighted penalty in the objective.
  for (const auto& c : constraints)
    if (!FitsRow(c->WeightedPenalty(), degrees.objective))
      throw std::invalid_argument(
          Format("the penalty of a constraint does not fit the degrees that the {} solver accepts", solver));
}

// The body of one solve, its checks first; the request dump when set. A failed dump throws, so
// nothing is sent.
std::shared_ptr<const Hdf5FileImage> PrepareBody(const ToshibaSQBM2Client& client, const Poly& objective,
                                                 const ConstraintList& constraints, bool skip_checks) {
  const ToshibaSQBM2ClientSolver solver = GetValidatedProperty(client.solver);
  if (!skip_checks) CheckModel(client, solver, objective, constraints);
  if (solver != ToshibaSQBM2ClientSolver::Qubo)
    throw std::runtime_error(Format("the SQBM+ {} request form is not built", solver));
  auto body = std::make_shared<const Hdf5FileImage>(
      BuildSqbmQuboBody(objective, constraints, GetValidatedProperty(client.objective_format)));
  if (const auto& path = GetValidatedProperty(client.write_request_data); IsDataFileSet(path))
    WriteTextDataFile(*path, body->View());
  return body;
}

RequestOptions Options(const ToshibaSQBM2Client& client, bool compress) {
  RequestOptions o;
  o.token = GetValidatedProperty(client.token);
  o.compress = compress;
  return o;
}

}  // namespace

std::shared_ptr<HttpClient> ToshibaSQBM2Client::MakeHttpClient() const {
  const auto& p = GetValidatedProperty(proxy);
  return std::make_shared<HttpClient>(GetValidatedProperty(url), p ? std::string_view(*p) : std::string_view());
}

std::string ToshibaSQBM2Client::Version() const {
  const std::string reply = RunInterruptible(
      [http = MakeHttpClient(), options = Options(*this, false)] { return http->GetRequest("/version", options); });
  VersionReply r = ReadJson<VersionReply>(ParseJson(reply));
  if (!r.version) throw std::runtime_error(Format("the version reply holds no version text: {}", reply));
  return std::move(*r.version);
}

void ToshibaSQBM2Client::DryRunSolve(const Poly& objective, const ConstraintList& constraints, bool skip_checks) const {
  PrepareBody(*this, objective, constraints, skip_checks);
}

ToshibaSQBM2ClientResult ToshibaSQBM2Client::Solve(const Poly& objective, const ConstraintList& constraints,
                                                   bool skip_checks) const {
  const std::shared_ptr<const Hdf5FileImage> image = PrepareBody(*this, objective, constraints, skip_checks);
  // The query string would carry the parameters; there is none.
  const SteadyTime t0 = Now();
  const std::string reply = RunInterruptible(
      [http = MakeHttpClient(), body = RequestBody(image, image->bytes.get(), image->size),
       options = Options(*this, GetValidatedProperty(compression))] {
        return http->PostRequest("/solver/qubo", body, "application/octet-stream", options);
      });
  const double response_time = MillisecondsSince(t0);
  if (const auto& path = GetValidatedProperty(write_response_data); IsDataFileSet(path)) {
    // The answer is kept although its copy could not be written.
    try {
      WriteTextDataFile(*path, reply);
    } catch (const std::ios_base::failure& e) {
      Log(LogLevel::Warning, Format("failed to write response data to {}: {}", path->string(), e.what()));
    }
  }
  ToshibaSQBM2ClientResult r = ReadToshibaSQBM2ClientResult(reply);
  r.response_time = response_time;
  if (r.result.empty() && r.others.empty()) Log(LogLevel::Warning, "the SQBM+ service found no feasible solution");
  return r;
}

}  // namespace tessra
