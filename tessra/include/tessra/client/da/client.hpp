#pragma once
// The Digital Annealer clients. FujitsuDA4Client (API version "v4") and FujitsuDA3cClient
// ("v3c") hold the settings of the binding's properties; every job is asynchronous: the
// request is submitted (the service's limit on held jobs is met by deleting the oldest finished
// result or waiting), then the job's result is fetched until the job has ended. Every exchange
// and wait is an interruptible call of the client foundation; requests carry "Accept" and
// "X-Api-Key" only (no compression, no bearer token).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "tessra/client/common/client_base.hpp"
#include "tessra/client/da/reply.hpp"
#include "tessra/client/da/request.hpp"
#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/validated_property.hpp"
#include "tessra/constraint/constraint_list.hpp"
#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/solve/run_loop.hpp"

namespace tessra {

/// The endpoints (placeholders: the hosts are left to the deployment): the vendor's API, its
/// form for type ids, and the relay for tokens issued by the module's maker.
inline constexpr std::string_view kFujitsuDAVendorUrl = "https://da.service.invalid/da";
inline constexpr std::string_view kFujitsuDAVendorTypeIdUrl = "https://da.service.invalid/dai";
inline constexpr std::string_view kFujitsuDARelayUrl = "https://relay.service.invalid/api/da";
/// The first three characters of a 35-character token issued for the relay.
inline constexpr std::string_view kFujitsuDARelayTokenMarker = "vlt";

/// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~), so that the text
/// is one path segment; ordinary ids come back unchanged.
std::string EncodePathSegment(std::string_view text);

/// The client's parameter record with the accessors of its fourteen scalars (time_limit_sec
/// and num_run checked); copies bind accessors of their own.
class FujitsuDA4ClientParameters : public FujitsuDA4ClientParameterValues {
 public:
  using Int = std::optional<std::int64_t>;
  template <class T>
  using Accessor = ValidatedProperty<std::optional<T>>;

  FujitsuDA4ClientParameters() = default;
  FujitsuDA4ClientParameters(const FujitsuDA4ClientParameters& o) : FujitsuDA4ClientParameterValues(o) {}
  FujitsuDA4ClientParameters& operator=(const FujitsuDA4ClientParameters& o) {
    FujitsuDA4ClientParameterValues::operator=(o);
    return *this;
  }

  Accessor<std::int64_t> time_limit_sec_property{&time_limit_sec, [this](Int v) {
                                                   CheckTimeLimitSec(v);
                                                   time_limit_sec = v;
                                                 }};
  Accessor<double> target_energy_property{&target_energy};
  Accessor<std::int64_t> num_run_property{&num_run, [this](Int v) {
                                            CheckNumRun(v);
                                            num_run = v;
                                          }};
  Accessor<std::int64_t> num_group_property{&num_group};
  Accessor<std::int64_t> num_output_solution_property{&num_output_solution};
  Accessor<std::int64_t> gs_level_property{&gs_level};
  Accessor<std::int64_t> gs_cutoff_property{&gs_cutoff};
  Accessor<std::int64_t> one_hot_level_property{&one_hot_level};
  Accessor<std::int64_t> one_hot_cutoff_property{&one_hot_cutoff};
  Accessor<std::int64_t> internal_penalty_property{&internal_penalty};
  Accessor<std::int64_t> penalty_auto_mode_property{&penalty_auto_mode};
  Accessor<std::int64_t> penalty_coef_property{&penalty_coef};
  Accessor<std::int64_t> penalty_inc_rate_property{&penalty_inc_rate};
  Accessor<std::int64_t> max_penalty_coef_property{&max_penalty_coef};
};

/// What the requests of one operation read of a client, copied when the operation starts: a
/// worker left behind by an interrupted call owns it.
struct FujitsuDA4Connection {
  std::string endpoint;  ///< the URL the HTTP clients are built for
  std::string proxy;     ///< empty: none
  std::string token;
  std::string version;
  std::string type_id;  ///< empty: none

  /// "/v1/{type id}{path}" with a type id, else "/{version}{path}".
  std::string RequestPath(std::string_view path) const;
  /// "/v1/{type id}/healthcheck" with a type id, else "/v1/healthcheck".
  std::string HealthCheckPath() const;
  /// A new HTTP client for the endpoint and the proxy ("Invalid URL: {}" when they do not parse).
  std::shared_ptr<HttpClient> MakeHttpClient() const;
  /// The request settings: "Accept" and "X-Api-Key", no compression, the DA status callback.
  RequestOptions Options(std::string_view method, std::string_view path, bool ignore_request_limit) const;
  /// GET of the health-check path on a client of its own; returns on 2xx, throws otherwise.
  /// Blocking, on the calling thread.
  void HealthCheck() const;
};

class FujitsuDA4Client : public TolvaneClientBase {
 public:
  /// The service refused a submission for its limit on held jobs (429 whose first message
  /// begins with "Exceed limit of number of request").
  class ExceedNumRequestsError : public std::runtime_error {
   public:
    ExceedNumRequestsError(const std::string& what, FujitsuDA4ClientMessage::Messages message)
        : std::runtime_error(what), service_message(std::move(message)) {}
    FujitsuDA4ClientMessage::Messages service_message;
  };

  /// An empty token and url, no proxy and no type id; version "v4".
  FujitsuDA4Client();
  /// The Python constructor: an empty url keeps the default endpoint.
  FujitsuDA4Client(std::string token, std::optional<std::string> type_id, std::string url,
                   std::optional<std::string> proxy);
  // The accessors point into the object.
  FujitsuDA4Client(const FujitsuDA4Client&) = delete;
  FujitsuDA4Client& operator=(const FujitsuDA4Client&) = delete;

  // ---- settings (written by the binding's properties) ----
  std::string token;
  std::string url;  ///< empty: the default endpoint
  std::optional<std::string> proxy;
  std::optional<std::string> type_id;
  std::optional<std::filesystem::path> write_request_data;
  std::optional<std::filesystem::path> write_response_data;
  FujitsuDA4ClientParameters parameters;
  bool set_penalty_binary_polynomial = true;
  bool set_one_way_one_hot_groups = false;
  bool set_two_way_one_hot_groups = false;
  bool set_inequalities = true;
  // The accessors of the Python properties: url refuses the empty text ("url is empty"),
  // type_id switches a vendor url (SetTypeId), the others store what they are given.
  ValidatedProperty<std::string> url_property{&url, NonEmptyUrlSetter(&url)};
  ValidatedProperty<std::string> token_property{&token};
  ValidatedProperty<std::optional<std::string>> proxy_property{&proxy};
  ValidatedProperty<std::optional<std::string>> type_id_property{
      &type_id, [this](std::optional<std::string> id) { SetTypeId(std::move(id)); }};
  ValidatedProperty<std::optional<std::filesystem::path>> write_request_data_property{&write_request_data};
  ValidatedProperty<std::optional<std::filesystem::path>> write_response_data_property{&write_response_data};
  ValidatedProperty<bool> set_penalty_binary_polynomial_property{&set_penalty_binary_polynomial};
  ValidatedProperty<bool> set_one_way_one_hot_groups_property{&set_one_way_one_hot_groups};
  ValidatedProperty<bool> set_two_way_one_hot_groups_property{&set_two_way_one_hot_groups};
  ValidatedProperty<bool> set_inequalities_property{&set_inequalities};

  /// "v4" or "v3c".
  const std::string& Version() const noexcept { return version_; }
  /// Reads the version (the Python property is read-only).
  ValidatedProperty<std::string> version_property{&version_};
  /// Stores the type id; a url equal to one vendor endpoint switches to the other ("/dai" with
  /// a type id set, "/da" without one).
  void SetTypeId(std::optional<std::string> id);
  /// Objective binary quadratic, no equality constraints, binary linear inequalities when
  /// set_inequalities.
  AcceptableDegrees Degrees() const;

  // ---- the service ----
  /// The endpoint: url when set, else the relay for a 35-character token with the relay
  /// marker, else the vendor's "/da" endpoint.
  std::string DefaultUrl() const;
  /// The settings of the requests, copied.
  FujitsuDA4Connection Connection() const;
  /// The health check (blocking, not interruptible).
  void HealthCheck() const { Connection().HealthCheck(); }
  /// The health check that reads its reply: none for an empty reply or an empty object, else
  /// the error record it gives (ReadFujitsuDA4HealthCheckReply). A status outside 2xx fails as
  /// every request does. Interruptible.
  std::optional<FujitsuDA4ClientCommonError> HealthCheckError() const;
  /// Cancels a job: health check, then POST "/async/jobs/cancel" with {"job_id":id} (a 429 is
  /// waited out, never the request-limit error); the job's state from the reply, whose text goes
  /// to write_response_data when set (a failed dump is a warning). An empty id throws
  /// std::invalid_argument "job_id is empty", one with a control character "job_id holds a
  /// control character", before anything is sent. Interruptible.
  FujitsuDA4ClientJobStatusEnum CancelJob(const std::string& job_id) const;
  /// The DA status callback for a method and a path: 429 is retried (or, for a submission,
  /// raises ExceedNumRequestsError when the service names its limit), any other status throws
  /// "{method} {path} failed: {status}: {reason}, {service message}".
  static StatusHandler GetThrowErrorFunc(std::string_view method, std::string_view path, bool ignore_request_limit);

  /// The service's jobs in ascending order of start time (byte order of the texts); health
  /// check first. Interruptible.
  std::vector<FujitsuDA4ClientJobStatusInfo> GetJobs() const;
  /// GET or DELETE of the job's result (health check first when asked) on `http`, or on a
  /// client of its own when null; the reply. An empty id throws std::invalid_argument
  /// "job_id is empty", the id "." or ".." "job_id {} is not a valid path segment", before
  /// anything is sent. Interruptible.
  ReplyBody GetJobResult(bool health_check, const std::string& job_id, std::shared_ptr<HttpClient> http = {}) const;
  ReplyBody DeleteJobResult(bool health_check, const std::string& job_id, std::shared_ptr<HttpClient> http = {}) const;

  /// Builds the request and writes it to write_request_data when set; sends nothing.
  void DryRunSolve(const Poly& objective, const ConstraintList& constraints, bool skip_checks) const;

 protected:
  FujitsuDA4Client(const char* version, std::string token, std::optional<std::string> type_id, std::string url,
                   std::optional<std::string> proxy);

 private:
  std::string version_;
};

/// The same client on API version "v3c".
class FujitsuDA3cClient : public FujitsuDA4Client {
 public:
  FujitsuDA3cClient();
  FujitsuDA3cClient(std::string token, std::optional<std::string> type_id, std::string url,
                    std::optional<std::string> proxy);
};

/// One solve on the service: build the request (checks unless `skip_checks`), dump it, submit
/// it (on the request limit: with `retry_after_delete` delete the oldest finished result no
/// solve of this process still polls, or wait 10 s when there is none or the deletion fails,
/// and submit again; else throw), wait, and fetch the result (DELETE with `delete_after_solve`,
/// else GET) until the job has ended.
/// Throws on a failed job, HTTP and reading failures; KeyboardInterrupt on the interrupt key.
FujitsuDA4ClientResult PollFujitsuDA4Job(const FujitsuDA4Client& client, const Poly& objective,
                                         const ConstraintList& constraints, bool skip_checks,
                                         bool retry_after_delete, bool delete_after_solve);

/// Submits one job and returns its id without waiting for it: the request of PollFujitsuDA4Job
/// (checks unless `skip_checks`, the request dump), the health check, the submission; the
/// request-limit error is thrown (nothing deleted, nothing submitted again). The submission
/// reply goes to write_response_data when set (a failed dump is a warning); a reply without an
/// id throws std::invalid_argument "job_id is empty". The job is not held in the registry of
/// polled jobs. Interruptible.
std::string SubmitFujitsuDA4Job(const FujitsuDA4Client& client, const Poly& objective,
                                const ConstraintList& constraints, bool skip_checks);

/// The health check's reply read: none when it is empty (blanks only) or an empty object; a
/// non-empty object read as the error record (JsonCastError for members of the wrong kind); any
/// other JSON value gives the record's defaults. JsonReadError when it is no JSON.
std::optional<FujitsuDA4ClientCommonError> ReadFujitsuDA4HealthCheckReply(std::string_view reply);

/// The compact JSON form of a job list entry: "job_id", "job_status", "start_time".
std::string FujitsuDA4JobStatusInfoText(const FujitsuDA4ClientJobStatusInfo& job);

/// The text-form objects of the reply records: their members under the service's keys, times in
/// the record's units (a progress time in seconds, the solver's times in milliseconds; a time
/// that is not finite, read from a text such as "nan", as null), states by name.
boost::json::object ToJsonObject(const FujitsuDA4ClientJobStatusInfo& job);
boost::json::object ToJsonObject(const FujitsuDA4ClientProgress& progress);
boost::json::object ToJsonObject(const FujitsuDA4ClientSolverTiming& timing);
boost::json::object ToJsonObject(const FujitsuDA4ClientQuboSolution& solution);
boost::json::object ToJsonObject(const FujitsuDA4ClientQuboSolutionList& list);
/// "qubo_solution", "status", "message" (the response time of a solve is not shown).
boost::json::object ToJsonObject(const FujitsuDA4ClientQuboResponse& response);
boost::json::object ToJsonObject(const FujitsuDA4ClientCommonError::Error& error);
boost::json::object ToJsonObject(const FujitsuDA4ClientCommonError& error);

/// The text-form objects of a client and of a parameter record (secrets not yet hidden).
boost::json::object FujitsuDA4ClientJson(const FujitsuDA4Client& client);
boost::json::object FujitsuDA4ParametersJson(const FujitsuDA4ClientParameterValues& parameters);

/// Holds a job id in the process-wide registry of polled jobs while alive: a solve holds its job
/// from the submission to the end of its poll loop, and the request-limit handling never
/// deletes the result of a job held there.
class FujitsuDA4PolledJob {
 public:
  explicit FujitsuDA4PolledJob(std::string job_id);
  ~FujitsuDA4PolledJob();
  FujitsuDA4PolledJob(const FujitsuDA4PolledJob&) = delete;
  FujitsuDA4PolledJob& operator=(const FujitsuDA4PolledJob&) = delete;

 private:
  std::string job_id_;
};

/// Whether a solve of this process holds the job in the registry now.
bool IsFujitsuDA4JobPolled(std::string_view job_id);

/// The rows and solution times of one result over `width` intermediate variables: one row per
/// solution from its configuration ("invalid variable index: {}", "variable index out of
/// range: {}"; indices of width or more skipped), times from the first progress entry with the
/// solution's energies, else carried from the solution before (solve_time at first).
DecodedSolve DecodeFujitsuDA4Result(const FujitsuDA4ClientResult& result, std::size_t width);

/// Kind 5 of the run loops: the job solve with every flag set, on the intermediate model.
template <>
struct ClientTraits<FujitsuDA4Client> {
  static constexpr ClientKind kKind = ClientKind::FujitsuDA4;
  using Input = const Model*;

  static Input Prepare(const Model& intermediate, const FujitsuDA4Client&, const GraphEmbeddingParameters&) {
    return &intermediate;
  }
  static bool IsTrivial(Input, const Model& intermediate) { return IsTrivialModel(intermediate); }
  static ClientStep<FujitsuDA4ClientResult> Step(const FujitsuDA4Client& client, Input model) {
    ClientStep<FujitsuDA4ClientResult> step;
    step.record = PollFujitsuDA4Job(client, *model->objective, model->constraints, true, true, true);
    step.response_time = step.record.response_time_ms;
    step.execution_time = step.record.qubo_solution.timing.solve_time;
    return step;
  }
  static void DryStep(const FujitsuDA4Client& client, Input model) {
    client.DryRunSolve(*model->objective, model->constraints, true);
  }
  static DecodedSolve Decode(FujitsuDA4ClientResult& result, std::size_t width, Input) {
    return DecodeFujitsuDA4Result(result, width);
  }
  static AcceptableDegrees Degrees(const FujitsuDA4Client& client) { return client.Degrees(); }
};

}  // namespace tessra
