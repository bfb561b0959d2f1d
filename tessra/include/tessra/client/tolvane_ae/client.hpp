#pragma once
// tessra::TolvaneAEClient, the client of the current annealing-engine service: its settings and
// request parameters, the request body, the reply records, and the synchronous and polled
// transport. The run-loop hooks of the kind are in tolvane_ae/solve.hpp.
//
// A request is written straight into its JSON text (no document is built), sent from that one
// buffer (shared with the worker thread that sends it) and, when asked, dumped from it too.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "tessra/client/common/client_base.hpp"
#include "tessra/client/engine/common.hpp"
#include "tessra/client/common/json_read.hpp"
#include "tessra/client/common/json_writer.hpp"
#include "tessra/client/common/objective_format.hpp"
#include "tessra/client/common/validated_property.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

/// The engine's solver that runs a request.
enum class TolvaneAEClientSolver : std::int32_t { Constraint = 0, Pubo = 1, Qubo = 2 };

template <>
struct EnumTraits<TolvaneAEClientSolver> {
  static constexpr std::string_view name = "TolvaneAEClientSolver";
  static constexpr std::string_view py_name = "tolvane.TolvaneAEClient.Solver";
  static constexpr std::array<EnumMember<TolvaneAEClientSolver>, 3> members{{
      {TolvaneAEClientSolver::Constraint, "Constraint"},
      {TolvaneAEClientSolver::Pubo, "Pubo"},
      {TolvaneAEClientSolver::Qubo, "Qubo"},
  }};
};

/// A name matched ignoring ASCII case over the whole text; std::invalid_argument "conversion from
/// string {} to enum type TolvaneAEClientSolver failed" otherwise.
inline TolvaneAEClientSolver TolvaneAEClientSolverFromString(std::string_view text) {
  return EnumFromString<TolvaneAEClientSolver>(text);
}

/// The service endpoint of a client built without a URL. A placeholder under ".invalid", which
/// never resolves: every real use names its service.
inline constexpr std::string_view kTolvaneAEDefaultUrl = "https://engine.tolvane.invalid";

// ---- parameters -----------------------------------------------------------------------------

/// The parameters sent with every request; only set values are sent. The accessors are bound
/// to this record's own values: copies and moves bind fresh ones and take the values only.
class TolvaneAEClientParameters {
 public:
  struct Values {
    std::optional<double> time_limit_ms;  ///< milliseconds; unset: the engine runs 10000 ms
    std::optional<std::int32_t> num_gpus;       ///< unset: one GPU; 0: every GPU
    std::optional<bool> penalty_weight_calibration;
    std::optional<bool> duplicate_solutions;
  };

  /// Refuse a set value below zero: "time_limit_ms must be >= 0", "num_gpus must be >= 0".
  ValidatedProperty<std::optional<double>> time_limit_ms;
  ValidatedProperty<std::optional<std::int32_t>> num_gpus;
  ValidatedProperty<std::optional<bool>> penalty_weight_calibration;
  ValidatedProperty<std::optional<bool>> duplicate_solutions;
  Values values;

  TolvaneAEClientParameters();
  TolvaneAEClientParameters(const TolvaneAEClientParameters& o);
  TolvaneAEClientParameters(TolvaneAEClientParameters&& o) noexcept;
  /// Takes the values; the accessors stay bound to this record.
  TolvaneAEClientParameters& operator=(const TolvaneAEClientParameters& o);

  /// The set parameters as members, in the order time_limit_ms, num_gpus,
  /// penalty_weight_calibration, duplicate_solutions (the head of every request).
  void WriteJson(JsonWriter& w) const;
  /// The same members as an object (the text forms).
  boost::json::object ToJsonObject() const;
};

// ---- reply records ----------------------------------------------------------------------------

/// Whether a solution meets the constraints of the request.
enum class TolvaneAEClientSolutionStatus : std::int32_t { Infeasible = 0, Feasible = 1, Optimal = 2 };

template <>
struct EnumTraits<TolvaneAEClientSolutionStatus> {
  static constexpr std::string_view name = "TolvaneAEClientSolutionStatus";
  static constexpr std::string_view py_name = "tolvane.TolvaneAEClient.Result.Solution.Status";
  static constexpr std::array<EnumMember<TolvaneAEClientSolutionStatus>, 3> members{{
      {TolvaneAEClientSolutionStatus::Infeasible, "Infeasible"},
      {TolvaneAEClientSolutionStatus::Feasible, "Feasible"},
      {TolvaneAEClientSolutionStatus::Optimal, "Optimal"},
  }};
};

struct TolvaneAEClientResultSolution {
  double time_stamp_ms = 0.0;  ///< from the start of the run
  double objective = 0.0;
  std::vector<std::int8_t> values;  ///< by the request's variable index
  TolvaneAEClientSolutionStatus status = TolvaneAEClientSolutionStatus::Infeasible;
};

/// The engine's reply to one solve request.
struct TolvaneAEClientResult {
  std::vector<TolvaneAEClientResultSolution> solutions;
  double execution_time_ms = 0.0;
  double queue_time_ms = 0.0;
  std::string submitted_at;  ///< as received
  std::string started_at;    ///< as received
  std::int32_t num_gpus = 0;
  std::uint64_t num_samplings = 0;
  std::uint64_t num_flips = 0;
  std::vector<std::string> warnings;
  std::string version;
  /// Milliseconds the client measured for the exchange; no member of the reply.
  double response_time = 0.0;
};

/// The reply of GET "/v1/health".
struct TolvaneAEClientHealth {
  std::string status;
  std::string version;
};

/// The reply of POST "/v1/async/solve".
struct TolvaneAEClientJob {
  TolvaneAEClientJobStatus status = TolvaneAEClientJobStatus::Submitted;
  std::string submitted_at;
  std::optional<std::string> location;
};

/// Reply readers: members by exact name, the others ignored, missing ones at their defaults; the
/// foundation's cast errors for a member of the wrong kind. O(size of the value).
TolvaneAEClientResult ReadTolvaneAEClientResult(const boost::json::value& v);
TolvaneAEClientResultSolution ReadTolvaneAEClientResultSolution(const boost::json::value& v);
TolvaneAEClientHealth ReadTolvaneAEClientHealth(const boost::json::value& v);
TolvaneAEClientJob ReadTolvaneAEClientJob(const boost::json::value& v);
/// The same straight from a reply's text (ReadJsonText: no document; what the document road
/// gives, or JsonReadError for text that is no JSON). O(length).
TolvaneAEClientResult ReadTolvaneAEClientResult(std::string_view reply);
TolvaneAEClientHealth ReadTolvaneAEClientHealth(std::string_view reply);
TolvaneAEClientJob ReadTolvaneAEClientJob(std::string_view reply);

/// The text forms' objects: every member always present, in declaration order.
boost::json::object ToJsonObject(const TolvaneAEClientResultSolution& s);
boost::json::object ToJsonObject(const TolvaneAEClientResult& r);

// ---- the client -------------------------------------------------------------------------------

/// The stored settings of a client.
struct ClientEndpointSettings {
  std::string token;
  std::string url{kTolvaneAEDefaultUrl};
  std::optional<std::string> proxy;
  bool compression = true;
  ObjectiveFormat objective_format = ObjectiveFormat::Auto;
  TolvaneAEClientSolver solver = TolvaneAEClientSolver::Constraint;
  std::optional<std::filesystem::path> write_request_data;
  std::optional<std::filesystem::path> write_response_data;
  /// Milliseconds; above it (with time_limit_ms set) a request is sent as a polled job.
  std::optional<double> async_threshold_ms;
};

class TolvaneAEClient : public TolvaneClientBase {
 public:
  TolvaneAEClientParameters parameters;
  /// "url is empty" refuses an empty URL; "async_threshold_ms must be >= 0" a negative threshold.
  ValidatedProperty<std::string> url;
  ValidatedProperty<std::string> token;
  ValidatedProperty<std::optional<std::string>> proxy;
  ValidatedProperty<bool> compression;
  ValidatedProperty<ObjectiveFormat> objective_format;
  ValidatedProperty<TolvaneAEClientSolver> solver;
  ValidatedProperty<std::optional<std::filesystem::path>> write_request_data;
  ValidatedProperty<std::optional<std::filesystem::path>> write_response_data;
  ValidatedProperty<std::optional<double>> async_threshold_ms;
  ClientEndpointSettings settings;

  /// The default settings and a new, empty version cache.
  TolvaneAEClient();
  /// Then the token as given, the URL only when not empty (so never "url is empty"), the proxy.
  TolvaneAEClient(std::string token_text, std::string url_text, std::optional<std::string> proxy_text);
  /// Copies and moves take the settings and the parameter values, bind their own accessors and
  /// start with an empty version cache. A moved-from client keeps an empty token and URL.
  TolvaneAEClient(const TolvaneAEClient& o);
  TolvaneAEClient(TolvaneAEClient&& o);  // allocates its own version cache
  TolvaneAEClient& operator=(const TolvaneAEClient&) = delete;

  /// What the engine takes by the current solver: Qubo a binary objective up to Quadratic, Pubo
  /// up to Quartic, both without constraints; Constraint also constraints up to Quartic.
  tessra::AcceptableDegrees GetAcceptableDegrees() const noexcept;

  /// The JSON body of one solve request. Unless `skip_checks`: the trivial-model test
  /// (TrivialModelError), the degree limit of the solver (Qubo 2, else 4; binary variables only)
  /// and one variable allocator, all before anything is written. A dense objective asks the
  /// engine version through the cache. Warns through Warn. O(terms).
  JsonText BuildRequest(TolvaneAEClientSolver solver_kind, ObjectiveFormat format, const Poly& objective,
                        const std::vector<std::shared_ptr<Constraint>>& constraints, bool skip_checks) const;
  /// BuildRequest with the client's solver and format; writes the body to write_request_data
  /// when set. Sends nothing.
  void DryRunRequest(const Poly& objective, const std::vector<std::shared_ptr<Constraint>>& constraints,
                     bool skip_checks) const;

  /// Dumps the body when asked, then sends it: as a polled job when time_limit_ms and
  /// async_threshold_ms are both set and the limit is above the threshold, else in one
  /// exchange. Every network call is interruptible (KeyboardInterrupt). Logs the result's
  /// warnings; sets its response_time.
  TolvaneAEClientResult SendRequest(const JsonText& body) const;

  /// The engine version through this client's cache (one entry: the URL and token it was
  /// fetched with); a miss fetches without holding the cache's lock.
  std::string GetVersion() const;
  /// One GET "/v1/health" (interruptible); its "version" member ("" when absent). A reply that
  /// does not read: "Failed to parse JSON response: {}".
  std::string FetchVersion() const;

 private:
  struct VersionCacheEntry {
    std::string url;
    std::string token;
    std::string version;
  };
  struct VersionCache {
    std::mutex mutex;
    std::optional<VersionCacheEntry> entry;
  };

  TolvaneAEClientResult SolveSyncImpl(const JsonText& body) const;
  TolvaneAEClientResult SolveAsyncImpl(const JsonText& body) const;

  std::shared_ptr<VersionCache> version_cache_;
};

/// The term list of a polynomial as member `key`: one array per term in term order, the
/// coefficient as a real, then the indices as unsigned integers. O(terms).
void WriteJsonTerms(JsonWriter& w, std::string_view key, const Poly& p);

/// The client's text-form object: url, token, proxy (when set), compression, objective_format,
/// solver, write_request_data and write_response_data (when set), async_threshold_ms (when
/// set), parameters. Secrets are hidden by the text form (JsonTextForm), not here.
boost::json::object ToJsonObject(const TolvaneAEClient& c);

}  // namespace tessra
