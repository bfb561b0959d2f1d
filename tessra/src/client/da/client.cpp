/*
 * Talks to the Digital Annealer service over HTTP and turns its replies into typed values, and
 * those values back into JSON. A request starts by taking a snapshot of the client's settings as a
 * connection, which builds the path, the headers and the status handler. The exchange then runs in
 * an interruptible lambda that owns all it needs, with the health check first where one is asked
 * for. The status handler turns error replies into exceptions, and a solve's retry loop depends on
 * one of them to make room for its job. The writers near the end add members to an object that is
 * already open, so one writer serves several output forms.
 */
#include "tessra/client/da/client.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <boost/json/value.hpp>

#include "tessra/client/common/data_file.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/text_form.hpp"
#include "tessra/client/common/url.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

// ---- paths and requests ----

std::string EncodePathSegment(std::string_view text) {
  std::string out;
  // A lower bound only, since an escaped byte takes three characters: `a/b` becomes `a%2Fb`.
  out.reserve(text.size());
  AppendPercentEncoded(out, text);
  return out;
}

// A type id replaces the version in the path: `/async/jobs` becomes `/v1/<type id>/async/jobs`
// with one and `/v4/async/jobs` without, for version `v4`. Only the type id is escaped here, so
// `path` must start with a slash and have its own variable parts escaped already, as
// RequestJobResult does with the job id.
std::string FujitsuDA4Connection::RequestPath(std::string_view path) const {
  if (!type_id.empty()) return Format("/v1/{}{}", EncodePathSegment(type_id), path);
  return Format("/{}{}", version, path);
}

// Unlike RequestPath, this stays under `/v1` even without a type id, so the client's version has
// no effect on it.
std::string FujitsuDA4Connection::HealthCheckPath() const {
  if (!type_id.empty()) return Format("/v1/{}/healthcheck", EncodePathSegment(type_id));
  return "/v1/healthcheck";
}

std::shared_ptr<HttpClient> FujitsuDA4Connection::MakeHttpClient() const {
  return std::make_shared<HttpClient>(endpoint, proxy);
}

RequestOptions FujitsuDA4Connection::Options(std::string_view method, std::string_view path,
                                             bool ignore_request_limit) const {
  RequestOptions options;
  // The token travels in this header only: no bearer token, nothing compressed.
  options.headers = {{"Accept", "application/json"}, {"X-Api-Key", token}};
  // The handler gets the same method and path as the request, because its error texts quote them.
  options.status_handler = FujitsuDA4Client::GetThrowErrorFunc(method, path, ignore_request_limit);
  return options;
}

void FujitsuDA4Connection::HealthCheck() const {
  const std::string path = HealthCheckPath();
  // The reply body is dropped, so a failure can reach the caller only as an exception.
  // HealthCheckError is the variant that reads the body.
  MakeHttpClient()->GetRequest(path, Options("GET", path, true));
}

StatusHandler FujitsuDA4Client::GetThrowErrorFunc(std::string_view method, std::string_view path,
                                                  bool ignore_request_limit) {
  // The method and path are copied into the closure, because the handler is called after this
  // function has returned and the views may be gone by then.
  return [method = std::string(method), path = std::string(path), ignore_request_limit](
             int status, std::string_view reason, std::string_view body) -> std::optional<std::string> {
    constexpr std::string_view kLimit = "Exceed limit of number of request";
    if (status == 429) {
      // An empty result means that this handler raises no error for the 429 and leaves it to the
      // HTTP client. The same happens below when the first message does not start with `kLimit`,
      // so only the service's own request limit becomes an ExceedNumRequestsError.
      if (ignore_request_limit) return std::nullopt;
      FujitsuDA4ClientMessage reply = ParseFujitsuDA4Reply<FujitsuDA4ClientMessage>(body);
      if (reply.message.empty() || !reply.message.front().message.starts_with(kLimit)) return std::nullopt;
      FujitsuDA4ClientMessage::Messages& first = reply.message.front();
      // The text is built before `first` is moved into the exception, as it quotes the message
      // that the move takes away.
      const std::string text = Format("{} {} failed: {}: {}, {}", method, ReplyTextForMessage(path, kQuotedNameBound),
                                      status, reason, ReplyTextForMessage(first.message));
      // HandleRequestLimit catches this type to delete a finished result and submit again; it
      // reads the `time` of the message carried here.
      throw ExceedNumRequestsError(text, std::move(first));
    }
    const boost::json::value document = ParseJson(body);
    std::optional<std::string> detail;
    // A 400 comes in two forms: a `message` list, or the common `error` object that other statuses
    // use. With no `message` member, or an empty list, `detail` stays unset and the common form is
    // read below.
    if (status == 400) {
      const boost::json::object* object = document.if_object();
      if (object == nullptr) throw std::bad_optional_access();
      if (object->contains("message")) {
        FujitsuDA4ClientMessage reply;
        ReadFujitsuDA4Reply(document, reply);
        if (!reply.message.empty()) detail = std::move(reply.message.front().message);
      }
    }
    if (!detail) {
      FujitsuDA4ClientCommonError reply;
      ReadFujitsuDA4Reply(document, reply);
      detail = std::move(reply.error.message);
    }
    // The path may hold a job id of the service's: quoted short, beside the service's message.
    throw std::runtime_error(Format("{} {} failed: {}: {}, {}", method, ReplyTextForMessage(path, kQuotedNameBound),
                                    status, reason, ReplyTextForMessage(*detail)));
  };
}

// ---- the client ----

FujitsuDA4Client::FujitsuDA4Client() : FujitsuDA4Client("v4", {}, std::nullopt, {}, std::nullopt) {}

FujitsuDA4Client::FujitsuDA4Client(std::string token, std::optional<std::string> type_id, std::string url,
                                   std::optional<std::string> proxy)
    : FujitsuDA4Client("v4", std::move(token), std::move(type_id), std::move(url), std::move(proxy)) {}

// The v4 and v3c clients both end up here and differ only in the version text, which RequestPath
// uses when there is no type id.
FujitsuDA4Client::FujitsuDA4Client(const char* version, std::string token, std::optional<std::string> type_id,
                                   std::string url, std::optional<std::string> proxy)
    : token(std::move(token)),
      url(std::move(url)),
      proxy(std::move(proxy)),
      type_id(std::move(type_id)),
      version_(version) {}

FujitsuDA3cClient::FujitsuDA3cClient() : FujitsuDA4Client("v3c", {}, std::nullopt, {}, std::nullopt) {}

FujitsuDA3cClient::FujitsuDA3cClient(std::string token, std::optional<std::string> type_id, std::string url,
                                     std::optional<std::string> proxy)
    : FujitsuDA4Client("v3c", std::move(token), std::move(type_id), std::move(url), std::move(proxy)) {}

// Keeps `url` in step with the type id, but only when it equals one of the two vendor addresses; a
// custom or empty `url` stays as it is. Assigning `type_id` directly skips this step. An empty id
// counts as none, as it does in RequestPath.
void FujitsuDA4Client::SetTypeId(std::optional<std::string> id) {
  type_id = std::move(id);
  const bool set = type_id && !type_id->empty();
  if (!set && url == kFujitsuDAVendorTypeIdUrl)
    url = kFujitsuDAVendorUrl;
  else if (set && url == kFujitsuDAVendorUrl)
    url = kFujitsuDAVendorTypeIdUrl;
}

// Only binary variables are given degrees here. Inequality constraints are accepted, up to linear,
// only while `set_inequalities` is on, so the answer changes with that setting.
AcceptableDegrees FujitsuDA4Client::Degrees() const {
  AcceptableDegrees d;
  d.objective[static_cast<std::size_t>(VariableType::Binary)] = Degree::Quadratic;
  if (set_inequalities) d.inequality_constraints[static_cast<std::size_t>(VariableType::Binary)] = Degree::Linear;
  return d;
}

// An explicit `url` wins. Without one the token decides: exactly 35 characters starting with the
// relay marker select the relay, and any other token the vendor address.
std::string FujitsuDA4Client::DefaultUrl() const {
  const std::string& u = GetValidatedProperty(url_property);
  if (!u.empty()) return u;
  const std::string& t = GetValidatedProperty(token_property);
  if (t.size() == 35 && t.starts_with(kFujitsuDARelayTokenMarker)) return std::string(kFujitsuDARelayUrl);
  return std::string(kFujitsuDAVendorUrl);
}

// Both properties are validated here, so a bad setting throws before a request is made. A missing
// proxy or type id becomes an empty string, which is the form the connection's methods test for.
FujitsuDA4Connection FujitsuDA4Client::Connection() const {
  return {DefaultUrl(), proxy.value_or(std::string()), GetValidatedProperty(token_property), version_,
          type_id.value_or(std::string())};
}

// ---- jobs and results ----

std::vector<FujitsuDA4ClientJobStatusInfo> FujitsuDA4Client::GetJobs() const {
  // The capture calls Connection() on the calling thread, and the lambda keeps no pointer to the
  // client. Later changes to the client therefore do not touch a request already under way.
  return RunInterruptible([connection = Connection()] {
    connection.HealthCheck();
    const std::string path = connection.RequestPath("/async/jobs");
    const ReplyBody reply = connection.MakeHttpClient()->GetRequest(path, connection.Options("GET", path, true));
    auto jobs = ParseFujitsuDA4Reply<FujitsuDA4ClientJobStatusList>(reply).job_status_list;
    // HandleRequestLimit depends on this ascending order: it takes the first finished job in the
    // list as the oldest one to delete. Jobs with equal start times may come in any order.
    std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.start_time < b.start_time; });
    return jobs;
  });
}

namespace {

enum class ResultMethod { Get, Delete };

ReplyBody RequestJobResult(const FujitsuDA4Client& client, ResultMethod method, bool health_check,
                             const std::string& job_id, std::shared_ptr<HttpClient> http) {
  // An empty id would leave a path that ends in `/result/` and names no job.
  if (job_id.empty()) throw std::invalid_argument("job_id is empty");
  // Escaping leaves the dot segments as they are, and a server resolves them to another path.
  if (job_id == "." || job_id == "..") throw std::invalid_argument(Format("job_id {} is not a valid path segment", job_id));
  FujitsuDA4Connection connection = client.Connection();
  // A poll loop passes its own client so that its requests share it; a null `http` gets a new one.
  // The health check makes a separate client in either case.
  if (http == nullptr) http = connection.MakeHttpClient();
  // Ids come from the service: one escaped path segment, so none can name another path.
  std::string path = connection.RequestPath("/async/jobs/result/" + EncodePathSegment(job_id));
  return RunInterruptible([connection = std::move(connection), http = std::move(http), path = std::move(path), method,
                           health_check] {
    if (health_check) connection.HealthCheck();
    // `true` turns the request-limit test off, so neither the GET nor the DELETE raises
    // ExceedNumRequestsError. HandleRequestLimit calls the DELETE while it is already handling
    // that error.
    if (method == ResultMethod::Get) return http->GetRequest(path, connection.Options("GET", path, true));
    return http->DeleteRequest(path, connection.Options("DELETE", path, true));
  });
}

}  // namespace

ReplyBody FujitsuDA4Client::GetJobResult(bool health_check, const std::string& job_id,
                                         std::shared_ptr<HttpClient> http) const {
  return RequestJobResult(*this, ResultMethod::Get, health_check, job_id, std::move(http));
}

// A solve with `delete_after_solve` polls through this call, and the reply is then the only copy
// of the result, so a caller must keep it.
ReplyBody FujitsuDA4Client::DeleteJobResult(bool health_check, const std::string& job_id,
                                            std::shared_ptr<HttpClient> http) const {
  return RequestJobResult(*this, ResultMethod::Delete, health_check, job_id, std::move(http));
}

void FujitsuDA4Client::DryRunSolve(const Poly& objective, const ConstraintList& constraints, bool skip_checks) const {
  // Built even when no data file is set, so a dry run still reports what the checks reject, unless
  // `skip_checks` is on. Nothing is sent.
  const JsonText body = WriteFujitsuDA4Request(BuildFujitsuDA4Problem(*this, objective, constraints, skip_checks));
  if (IsDataFileSet(write_request_data)) WriteJsonDataFile(*write_request_data, body);
}

std::optional<FujitsuDA4ClientCommonError> FujitsuDA4Client::HealthCheckError() const {
  return RunInterruptible([connection = Connection()] {
    const std::string path = connection.HealthCheckPath();
    return ReadFujitsuDA4HealthCheckReply(
        connection.MakeHttpClient()->GetRequest(path, connection.Options("GET", path, true)));
  });
}

// A blank reply or `{}` means no error. Anything else gives a value: `[]` yields an error with
// default members, not an empty optional.
std::optional<FujitsuDA4ClientCommonError> ReadFujitsuDA4HealthCheckReply(std::string_view reply) {
  if (reply.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  const boost::json::value document = ParseJson(reply);
  const boost::json::object* object = document.if_object();
  if (object != nullptr && object->empty()) return std::nullopt;
  // Only the members are read: a value that is no object leaves every one at its default.
  FujitsuDA4ClientCommonError error;
  if (object != nullptr) ReadFujitsuDA4Reply(document, error);
  return error;
}

// ---- text forms ----

namespace {

// Adds members only and leaves opening and closing the object to the caller, which lets the log
// text and the JSON object share it.
void WriteJobStatusInfo(JsonWriter& w, const FujitsuDA4ClientJobStatusInfo& job) {
  w.Member("job_id", job.job_id);
  // A state outside the six names is written as an empty string.
  w.Member("job_status", EnumName(job.job_status));
  w.Member("start_time", job.start_time);
}

/// A time read from a text may be inf or nan, which JSON cannot hold.
void WriteTime(JsonWriter& w, std::string_view key, double value) {
  // The key is written in both cases, so a reader finds the member even when its value is null.
  w.Key(key);
  if (std::isfinite(value))
    w.Real(value);
  else
    w.Null();
}

void WriteProgress(JsonWriter& w, const FujitsuDA4ClientProgress& p) {
  w.Member("energy", p.energy);
  w.Member("penalty_energy", p.penalty_energy);
  WriteTime(w, "time", p.time);
}

void WriteTiming(JsonWriter& w, const FujitsuDA4ClientSolverTiming& t) {
  WriteTime(w, "solve_time", t.solve_time);
  WriteTime(w, "total_elapsed_time", t.total_elapsed_time);
}

void WriteSolution(JsonWriter& w, const FujitsuDA4ClientQuboSolution& s) {
  w.Member("energy", s.energy);
  w.Member("penalty_energy", s.penalty_energy);
  w.Member("frequency", s.frequency);
  w.BeginObject("configuration");
  // The keys are variable indices in text form, and DecodeFujitsuDA4Result parses them back into
  // numbers.
  for (const auto& [key, value] : s.configuration) w.Member(key, value);
  w.EndObject();
}

void WriteSolutionList(JsonWriter& w, const FujitsuDA4ClientQuboSolutionList& l) {
  w.BeginArray("progress");
  // Entries keep their order, which carries meaning: DecodeFujitsuDA4Result takes the time of the
  // first entry whose energies match a solution.
  for (const FujitsuDA4ClientProgress& p : l.progress) {
    w.BeginObject();
    WriteProgress(w, p);
    w.EndObject();
  }
  w.EndArray();
  w.Member("result_status", l.result_status);
  w.BeginArray("solutions");
  for (const FujitsuDA4ClientQuboSolution& s : l.solutions) {
    w.BeginObject();
    WriteSolution(w, s);
    w.EndObject();
  }
  w.EndArray();
  w.BeginObject("timing");
  WriteTiming(w, l.timing);
  w.EndObject();
}

void WriteError(JsonWriter& w, const FujitsuDA4ClientCommonError::Error& e) {
  w.Member("code", e.code);
  w.Member("title", e.title);
  w.Member("message", e.message);
}

}  // namespace

// HandleRequestLimit logs this text before it deletes the job's result.
std::string FujitsuDA4JobStatusInfoText(const FujitsuDA4ClientJobStatusInfo& job) {
  JsonWriter w;
  w.BeginObject();
  WriteJobStatusInfo(w, job);
  w.EndObject();
  return w.Finish().str();
}

boost::json::object ToJsonObject(const FujitsuDA4ClientJobStatusInfo& job) {
  return WrittenObject([&](JsonWriter& w) { WriteJobStatusInfo(w, job); });
}

boost::json::object ToJsonObject(const FujitsuDA4ClientProgress& progress) {
  return WrittenObject([&](JsonWriter& w) { WriteProgress(w, progress); });
}

boost::json::object ToJsonObject(const FujitsuDA4ClientSolverTiming& timing) {
  return WrittenObject([&](JsonWriter& w) { WriteTiming(w, timing); });
}

boost::json::object ToJsonObject(const FujitsuDA4ClientQuboSolution& solution) {
  return WrittenObject([&](JsonWriter& w) { WriteSolution(w, solution); });
}

boost::json::object ToJsonObject(const FujitsuDA4ClientQuboSolutionList& list) {
  return WrittenObject([&](JsonWriter& w) { WriteSolutionList(w, list); });
}

// The solution list goes under its own `qubo_solution` key here, while the overload for the list
// alone puts the same members at the top level.
boost::json::object ToJsonObject(const FujitsuDA4ClientQuboResponse& response) {
  return WrittenObject([&](JsonWriter& w) {
    w.BeginObject("qubo_solution");
    WriteSolutionList(w, response.qubo_solution);
    w.EndObject();
    w.Member("status", EnumName(response.status));
    w.Member("message", response.message);
  });
}

boost::json::object ToJsonObject(const FujitsuDA4ClientCommonError::Error& error) {
  return WrittenObject([&](JsonWriter& w) { WriteError(w, error); });
}

// Wraps the members in an `error` object; the overload for the inner type returns them bare.
boost::json::object ToJsonObject(const FujitsuDA4ClientCommonError& error) {
  return WrittenObject([&](JsonWriter& w) {
    w.BeginObject("error");
    WriteError(w, error.error);
    w.EndObject();
  });
}

boost::json::object FujitsuDA4ParametersJson(const FujitsuDA4ClientParameterValues& parameters) {
  JsonWriter w;
  w.BeginObject();
  WriteFujitsuDA4Parameters(w, parameters);
  w.EndObject();
  // Parsing the written text back leaves the member names to WriteFujitsuDA4Parameters alone. The
  // root is an object because of BeginObject above, so as_object() cannot fail on its kind.
  return ParseJson(w.Finish().view()).as_object();
}

// Shows the settings as stored: `url` may be empty, because the fallback of DefaultUrl is not
// applied, and the token appears in full. Unset optional settings are left out, not written as
// null.
boost::json::object FujitsuDA4ClientJson(const FujitsuDA4Client& client) {
  boost::json::object o;
  o["url"] = client.url;
  o["token"] = client.token;
  if (client.proxy) o["proxy"] = *client.proxy;
  if (client.type_id) o["type_id"] = *client.type_id;
  o["version"] = client.Version();
  if (client.write_request_data) o["write_request_data"] = client.write_request_data->string();
  if (client.write_response_data) o["write_response_data"] = client.write_response_data->string();
  o["set_penalty_binary_polynomial"] = client.set_penalty_binary_polynomial;
  o["set_one_way_one_hot_groups"] = client.set_one_way_one_hot_groups;
  o["set_two_way_one_hot_groups"] = client.set_two_way_one_hot_groups;
  o["set_inequalities"] = client.set_inequalities;
  o["parameters"] = FujitsuDA4ParametersJson(client.parameters);
  return o;
}

}  // namespace tessra
