#pragma once
// VarlentaClient, the client of the legacy (version 0) annealing engine, a deprecated service
// that solves binary quadratic problems: its settings, its request (sparse terms or a dense
// upper triangle, constraints as condition and penalty), its transport (a health check, then a
// synchronous POST or a polled job) and its text form.
//
// Every setting is written through its ValidatedProperty accessor; the records' copy and move
// constructors bind fresh accessors to the new record and copy only the values.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "tessra/client/common/client_base.hpp"
#include "tessra/client/common/json_writer.hpp"
#include "tessra/client/common/objective_format.hpp"
#include "tessra/client/common/validated_property.hpp"
#include "tessra/client/varlenta/result.hpp"
#include "tessra/constraint/constraint_list.hpp"
#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/poly/poly.hpp"

namespace tessra {

class HttpClient;

/// The output switches sent with every request; each unset until the user sets it.
struct VarlentaClientParametersOutputs {
  ValidatedProperty<std::optional<bool>> spins;
  ValidatedProperty<std::optional<bool>> energies;
  ValidatedProperty<std::optional<bool>> sort;
  ValidatedProperty<std::optional<bool>> duplicate;
  ValidatedProperty<std::optional<bool>> feasibilities;
  ValidatedProperty<std::optional<std::int32_t>> num_outputs;

  VarlentaClientParametersOutputs();
  VarlentaClientParametersOutputs(const VarlentaClientParametersOutputs& o);
  VarlentaClientParametersOutputs(VarlentaClientParametersOutputs&& o);
  /// Assigns the values only; the accessors stay bound to this record.
  VarlentaClientParametersOutputs& operator=(const VarlentaClientParametersOutputs& o);

 private:
  void CopyValues(const VarlentaClientParametersOutputs& o);
  std::optional<bool> spins_;
  std::optional<bool> energies_;
  std::optional<bool> sort_;
  std::optional<bool> duplicate_;
  std::optional<bool> feasibilities_;
  std::optional<std::int32_t> num_outputs_;
};

/// The request parameters; `timeout` (milliseconds) and `num_gpus` refuse negative values.
struct VarlentaClientParameters {
  VarlentaClientParametersOutputs outputs;
  ValidatedProperty<std::optional<std::chrono::milliseconds>> timeout;  ///< "timeout must be >= 0"
  ValidatedProperty<std::optional<std::int32_t>> num_gpus;              ///< "num_gpus must be >= 0"
  ValidatedProperty<std::optional<bool>> penalty_calibration;

  VarlentaClientParameters();
  VarlentaClientParameters(const VarlentaClientParameters& o);
  VarlentaClientParameters(VarlentaClientParameters&& o);
  /// Assigns the values only; the accessors stay bound to this record.
  VarlentaClientParameters& operator=(const VarlentaClientParameters& o);

 private:
  void CopyValues(const VarlentaClientParameters& o);
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::int32_t> num_gpus_;
  std::optional<bool> penalty_calibration_;
};

/// Writes the members of the "outputs" object: each set switch in order, then "num_outputs".
void WriteVarlentaOutputs(JsonWriter& w, const VarlentaClientParametersOutputs& outputs);
/// Writes "outputs" (always, possibly {}) and then "timeout", "num_gpus" and
/// "penalty_calibration" when set, into the object being written.
void WriteVarlentaParameters(JsonWriter& w, const VarlentaClientParameters& parameters);

/// The text forms' objects: exactly the members a request carries for these parameters.
boost::json::object ToJsonObject(const VarlentaClientParametersOutputs& outputs);
boost::json::object ToJsonObject(const VarlentaClientParameters& parameters);

class VarlentaClient : public TolvaneClientBase {
 public:
  /// The default endpoint: a placeholder, to be replaced by the service's address.
  static constexpr std::string_view kDefaultUrl = "https://legacy-engine.tolvane.invalid";

  VarlentaClientParameters parameters;
  ValidatedProperty<std::string> url;  ///< "url is empty"
  ValidatedProperty<std::string> token;
  ValidatedProperty<std::optional<std::string>> proxy;
  ValidatedProperty<bool> compression;
  ValidatedProperty<ObjectiveFormat> objective_format;
  ValidatedProperty<std::optional<std::filesystem::path>> write_request_data;
  ValidatedProperty<std::optional<std::filesystem::path>> write_response_data;
  ValidatedProperty<std::optional<std::chrono::milliseconds>> async_threshold;  ///< "async_threshold must be >= 0"

  VarlentaClient();
  VarlentaClient(const VarlentaClient& o);
  VarlentaClient(VarlentaClient&& o);
  /// Assigns the values only; the accessors stay bound to this record.
  VarlentaClient& operator=(const VarlentaClient& o);

  /// What the engine takes: a binary objective of degree two, nothing else (no constraint row).
  static AcceptableDegrees Degrees() noexcept;

  /// The request of one solve, compact JSON. Unless `skip_checks`: the trivial-model test
  /// (TrivialModelError), the objective's degree, one allocator, the penalties' degrees
  /// (std::invalid_argument). A constraint whose left-hand side the engine cannot take is
  /// folded into the objective as its weighted penalty. O(terms); the dense form holds one
  /// n(n + 1)/2 buffer.
  JsonText BuildRequest(const Poly& objective, const ConstraintList& constraints, bool skip_checks) const;
  /// BuildRequest, then the text to `write_request_data` when that is set; nothing is sent.
  JsonText DumpRequest(const Poly& objective, const ConstraintList& constraints, bool skip_checks) const;
  /// Sends a request: the dump, a health check, then the synchronous POST or the polled job
  /// (when `timeout` exceeds `async_threshold` and the engine is 0.9 or later). Every exchange
  /// and wait runs interruptibly (KeyboardInterrupt); failures are std::runtime_error.
  VarlentaClientResult SolveImpl(const JsonText& request) const;
  /// BuildRequest with the checks, then SolveImpl.
  VarlentaClientResult Solve(const Poly& objective, const ConstraintList& constraints) const;
  /// The engine's version from GET /health (empty when the reply has none); one request.
  std::string Version() const;

 private:
  VarlentaClientResult SolveSyncImpl(const std::shared_ptr<HttpClient>& http, const JsonText& request) const;
  VarlentaClientResult SolveAsyncImpl(const std::shared_ptr<HttpClient>& http, const JsonText& request) const;
  std::shared_ptr<HttpClient> MakeHttpClient() const;

  std::string token_;
  std::string url_{kDefaultUrl};
  std::optional<std::string> proxy_;
  bool compression_ = true;
  ObjectiveFormat objective_format_ = ObjectiveFormat::Auto;
  std::optional<std::filesystem::path> write_request_data_;
  std::optional<std::filesystem::path> write_response_data_;
  std::optional<std::chrono::milliseconds> async_threshold_;
};

/// The client's text form: url, token, proxy, compression, objective_format, the two paths,
/// async_threshold and parameters (unset members left out), secrets hidden.
boost::json::object ToJsonObject(const VarlentaClient& client);

namespace detail {
/// Whether the health reply lets a request go as a job: a "version" text "0.M.…" with M >= 9.
/// A reply that is no JSON object, or whose "version" is missing or no text, throws
/// std::runtime_error "Failed to parse JSON response: {}" with the reply.
bool VarlentaEngineTakesJobs(std::string_view health_reply);
}  // namespace detail

}  // namespace tessra

template <>
struct fmt::formatter<tessra::VarlentaClientParametersOutputs>
    : tessra::JsonTextFormatter<tessra::VarlentaClientParametersOutputs> {};
template <>
struct fmt::formatter<tessra::VarlentaClientParameters>
    : tessra::JsonTextFormatter<tessra::VarlentaClientParameters> {};
template <>
struct fmt::formatter<tessra::VarlentaClient> : tessra::JsonTextFormatter<tessra::VarlentaClient> {};
