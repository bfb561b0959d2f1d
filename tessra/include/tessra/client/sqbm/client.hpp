#pragma once
// ToshibaSQBM2Client, the client of the SQBM+ service: its settings, the degrees that each
// solver form accepts, its result records and its transport. The transport is a stand-in of our
// own, not a claim of compatibility with the real service: a Qubo request is an HDF5 file image
// POSTed to "/solver/qubo", the reply a JSON object whose keys are the record's member names,
// and GET "/version" gives the service's version. The Qplib and Pubo request forms are not built.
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
  Qplib = 1,  ///< an objective with constraints (not built)
  Pubo = 2,   ///< a polynomial objective up to degree four (not built)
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

/// The parameters sent with every request (as the query string) and echoed in each solution.
/// None is named yet, so the set is empty and the query string stays empty. A parameter added
/// later is a ValidatedProperty bound to its own value: the copy constructor must then copy the
/// values and bind the copy's accessors to the copy's values.
struct ToshibaSQBM2ClientParameters {};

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

  /// One solve: unless `skip_checks`, the trivial-model test (TrivialModelError), then the
  /// refusal of a form that is not built (std::runtime_error), then the degrees (the objective
  /// and, folded into it, every constraint's weighted penalty; std::invalid_argument). Builds
  /// the body, writes the request dump (a failure stops before sending), POSTs it and reads the
  /// reply. A reply without any solution is the service's "no feasible solution": a warning is
  /// logged and that empty result returned. Failures of the exchange and of the reply are
  /// std::runtime_error; KeyboardInterrupt on the interrupt key.
  ToshibaSQBM2ClientResult Solve(const Poly& objective, const ConstraintList& constraints, bool skip_checks) const;
  /// The same checks and body; writes the request dump when set; sends nothing.
  void DryRunSolve(const Poly& objective, const ConstraintList& constraints, bool skip_checks) const;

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

/// The text forms' objects. The client: url, token, proxy (when set), compression,
/// objective_format, solver, the two paths (when set) and parameters; secrets are hidden by the
/// text form, not here.
boost::json::object ToJsonObject(const ToshibaSQBM2ClientParameters& parameters);
boost::json::object ToJsonObject(const ToshibaSQBM2Client& client);
boost::json::object ToJsonObject(const ToshibaSQBM2ClientSolution& solution);
/// The solution's members, then id, time, wait, message, runs and others (the reply's own
/// members; the measured response time is not part of it).
boost::json::object ToJsonObject(const ToshibaSQBM2ClientResult& result);

/// The reply of a solve read into its record (a parse failure or a member of the wrong kind
/// throws std::runtime_error). O(length).
ToshibaSQBM2ClientResult ReadToshibaSQBM2ClientResult(std::string_view reply);

/// The degrees of a solver form; `version` (a service version text) is read only for Qplib.
AcceptableDegrees ToshibaSQBM2Degrees(ToshibaSQBM2ClientSolver solver, std::string_view version);

}  // namespace tessra
