#pragma once
// ToshibaSQBM2Client, the client of the SQBM+ service: its settings and calculation parameters,
// the degrees that each solver form accepts, its result records and its transport. The
// transport is a stand-in of our own, not a claim of compatibility with the real service: a
// request is POSTed to "/solver/qubo", "/solver/qplib" or "/solver/pubo" with the set parameters
// as its query string; the Qubo and Pubo bodies are HDF5 file images (sqbm/body.hpp), the Qplib
// body the model's QPLIB text; the reply is a JSON object whose keys are the record's member
// names. GET "/version" gives the service's version, GET "/healthcheck" its health.
//
// Every setting is written through its ValidatedProperty accessor, bound to this object; a
// client is neither copied nor moved, so no accessor ever points into another object.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "tessra/client/common/client_base.hpp"
#include "tessra/client/common/objective_format.hpp"
#include "tessra/client/common/validated_property.hpp"
#include "tessra/constraint/constraint_list.hpp"
#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

class HttpClient;

/// The form in which the service is asked to solve.
enum class ToshibaSQBM2ClientSolver : std::int32_t {
  Qubo = 0,   ///< a binary quadratic objective
  Qplib = 1,  ///< a quadratic objective with linear constraints
  Pubo = 2,   ///< a polynomial objective up to degree four
};

template <>
struct EnumTraits<ToshibaSQBM2ClientSolver> {
  static constexpr std::string_view name = "ToshibaSQBM2ClientSolver";
  static constexpr std::string_view py_name = "tolvane.ToshibaSQBM2Client.Solver";
  static constexpr std::array<EnumMember<ToshibaSQBM2ClientSolver>, 3> members{{
      {ToshibaSQBM2ClientSolver::Qubo, "Qubo"},
      {ToshibaSQBM2ClientSolver::Qplib, "Qplib"},
      {ToshibaSQBM2ClientSolver::Pubo, "Pubo"},
  }};
};

/// What each parameter takes: the text of its refusal (std::invalid_argument from the setter, the
/// binding's TypeError for a value of another kind).
namespace sqbm_parameter_rule {
inline constexpr const char* kSteps = "steps must be an int >= 0";
inline constexpr const char* kLoops = "loops must be an int >= 0";
inline constexpr const char* kTimeout = "timeout must be a finite number of seconds >= 0 or a datetime.timedelta >= 0";
inline constexpr const char* kMaxout = "maxout must be an int >= 1";
inline constexpr const char* kMaxwait = "maxwait must be a finite number of seconds >= 0 or a datetime.timedelta >= 0";
inline constexpr const char* kTarget = "target must be a finite float";
inline constexpr const char* kAlgo = "algo must be a str";
inline constexpr const char* kDt = "dt must be a finite float > 0";
inline constexpr const char* kC = "C must be a finite float >= 0";
}  // namespace sqbm_parameter_rule

/// The service's calculation parameters, sent as the query string of every solve and echoed
/// in each solution; only set values are sent. The accessors are bound to this record's own
/// values: copies bind fresh ones and take the values only.
class ToshibaSQBM2ClientParameters {
 public:
  struct Values {
    std::optional<std::int64_t> steps;
    std::optional<std::int64_t> loops;
    std::optional<double> timeout;  ///< seconds
    std::optional<std::int64_t> maxout;
    std::optional<double> maxwait;  ///< seconds
    std::optional<double> target;
    std::optional<std::string> algo;
    std::optional<double> dt;
    std::optional<double> C;
  };

  /// Each setter refuses a value outside its rule (sqbm_parameter_rule); none clears.
  ValidatedProperty<std::optional<std::int64_t>> steps;
  ValidatedProperty<std::optional<std::int64_t>> loops;
  ValidatedProperty<std::optional<double>> timeout;
  ValidatedProperty<std::optional<std::int64_t>> maxout;
  ValidatedProperty<std::optional<double>> maxwait;
  ValidatedProperty<std::optional<double>> target;
  ValidatedProperty<std::optional<std::string>> algo;
  ValidatedProperty<std::optional<double>> dt;
  ValidatedProperty<std::optional<double>> C;
  Values values;

  ToshibaSQBM2ClientParameters();
  ToshibaSQBM2ClientParameters(const ToshibaSQBM2ClientParameters& o);
  /// Takes the values; the accessors stay bound to this record.
  ToshibaSQBM2ClientParameters& operator=(const ToshibaSQBM2ClientParameters& o);

  /// "" when none is set, else "?" and name=value pairs joined by "&" in the order steps,
  /// loops, timeout, maxout, maxwait, target, algo, dt, C: integers in decimal, reals in
  /// their shortest round-trip form, every value percent-encoded (all but A-Z, a-z, 0-9 and
  /// "-._~"). O(length).
  std::string QueryString() const;
};

/// One solution: the solver's objective value, the value of intermediate variable j at
/// position j, the parameters it was found with and how often it was found.
struct ToshibaSQBM2ClientSolution {
  double value = 0.0;
  std::vector<double> result;
  ToshibaSQBM2ClientParameters param;
  std::int64_t count = 0;
};

/// The reply of one solve: the best solution, then the service's job data and further
/// solutions, and the response time measured around the POST (milliseconds). Copies are deep.
struct ToshibaSQBM2ClientResult : ToshibaSQBM2ClientSolution {
  std::string id;
  double time = 0.0;  ///< seconds
  double wait = 0.0;  ///< seconds
  std::string message;
  std::int64_t runs = 0;
  std::vector<ToshibaSQBM2ClientSolution> others;
  double response_time = 0.0;  ///< milliseconds, not part of the reply
};

class ToshibaSQBM2Client : public TolvaneClientBase {
 public:
  /// The default endpoint: a placeholder that reaches no network, to be replaced by the
  /// service's address.
  static constexpr std::string_view kDefaultUrl = "https://sqbm.tolvane.invalid";

  ToshibaSQBM2ClientParameters parameters;
  ValidatedProperty<std::string> url;  ///< "url is empty"
  ValidatedProperty<std::string> token;
  ValidatedProperty<std::optional<std::string>> proxy;
  ValidatedProperty<bool> compression;
  ValidatedProperty<ObjectiveFormat> objective_format;
  ValidatedProperty<ToshibaSQBM2ClientSolver> solver;
  ValidatedProperty<std::optional<std::filesystem::path>> write_request_data;
  ValidatedProperty<std::optional<std::filesystem::path>> write_response_data;

  ToshibaSQBM2Client();
  ToshibaSQBM2Client(const ToshibaSQBM2Client&) = delete;
  ToshibaSQBM2Client& operator=(const ToshibaSQBM2Client&) = delete;

  /// What the solver form takes. Qubo: a binary quadratic objective. Qplib: a binary quadratic
  /// objective and binary linear constraints, and real variables as well (quadratic in the
  /// objective, linear in the constraints) when the service's version (GET "/version") is above
  /// 2.0.0. Pubo: a binary or real objective up to degree four, no constraints. The version
  /// request's failures propagate, ParseVersion's ValueError too.
  AcceptableDegrees Degrees() const;
  /// The service's version text from GET "/version"; one interruptible request. A reply that
  /// is no object with a "version" text throws std::runtime_error.
  std::string Version() const;

  /// One solve: unless `skip_checks`, the trivial-model test (TrivialModelError) and then the
  /// degrees (std::invalid_argument): for Qubo and Pubo the objective and every constraint's
  /// weighted penalty, which the body adds to the objective; for Qplib the objective and each
  /// constraint's left-hand side, the QPLIB writer's own checks coming first (std::runtime_error
  /// with its message, before the version request). Builds the body, writes the request dump (a
  /// failure stops before sending), POSTs it with the parameters' query string and reads the
  /// reply. A reply without any solution is the service's "no feasible solution": a warning is
  /// logged and that empty result returned. Failures of the exchange and of the reply are
  /// std::runtime_error; KeyboardInterrupt on the interrupt key.
  ToshibaSQBM2ClientResult Solve(const Poly& objective, const ConstraintList& constraints, bool skip_checks) const;
  /// The same checks and body; writes the request dump when set; sends nothing (but the version
  /// request of the Qplib degrees).
  void DryRunSolve(const Poly& objective, const ConstraintList& constraints, bool skip_checks) const;
  /// GET "/healthcheck" with the token; one interruptible request, not retried. Returns on a
  /// 2xx reply; any other status throws std::runtime_error "{status}: {reason}" and, when the
  /// service sent a text, a new line and that text.
  void HealthCheck() const;

 private:
  std::shared_ptr<HttpClient> MakeHttpClient() const;

  std::string token_;
  std::string url_{kDefaultUrl};
  std::optional<std::string> proxy_;
  bool compression_ = true;
  ObjectiveFormat objective_format_ = ObjectiveFormat::Auto;
  ToshibaSQBM2ClientSolver solver_ = ToshibaSQBM2ClientSolver::Qubo;
  std::optional<std::filesystem::path> write_request_data_;
  std::optional<std::filesystem::path> write_response_data_;
};

/// The text forms' objects. The parameters: the set ones, in query order (durations as
/// seconds). The client: url, token, proxy (when set), compression, objective_format, solver,
/// the two paths (when set) and parameters; secrets are hidden by the text form, not here.
boost::json::object ToJsonObject(const ToshibaSQBM2ClientParameters& parameters);
boost::json::object ToJsonObject(const ToshibaSQBM2Client& client);
boost::json::object ToJsonObject(const ToshibaSQBM2ClientSolution& solution);
/// The solution's members, then id, time, wait, message, runs and others (the reply's own
/// members; the measured response time is not part of it).
boost::json::object ToJsonObject(const ToshibaSQBM2ClientResult& result);

/// The reply of a solve read into its record straight from its text, no document built (a parse
/// failure or a member of the wrong kind throws std::runtime_error). O(length).
ToshibaSQBM2ClientResult ReadToshibaSQBM2ClientResult(std::string_view reply);

namespace detail {
/// The same from a parsed document, for the tests and benchmarks that hold both roads side by
/// side.
ToshibaSQBM2ClientResult ReadToshibaSQBM2ClientResult(const boost::json::value& document);
}  // namespace detail

/// The degrees of a solver form; `version` (a service version text) is read only for Qplib.
AcceptableDegrees ToshibaSQBM2Degrees(ToshibaSQBM2ClientSolver solver, std::string_view version);

}  // namespace tessra
