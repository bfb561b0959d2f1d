#pragma once
// tessra::GurobiClient: the client of a locally installed Gurobi library. It builds a Gurobi
// model from an objective and constraints (typed, bounded variables, linear and quadratic
// constraints, a quadratic objective), optimises or tunes it on an interruptible worker and
// reads the outcome back into a GurobiClientResult.

#include <boost/json/object.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tessra/client/common/client_base.hpp"
#include "tessra/client/gurobi/environment.hpp"
#include "tessra/client/gurobi/parameters.hpp"
#include "tessra/client/common/text_form.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/poly/poly.hpp"

namespace tessra {

/// One improvement of the objective during an optimisation, with the milliseconds since the
/// run's start.
struct GurobiTimeStamp {
  double objective = 0.0;
  double elapsed_ms = 0.0;
  friend bool operator==(const GurobiTimeStamp&, const GurobiTimeStamp&) = default;
};

/// What the library reported for one optimisation. Optional fields are absent when the
/// library had no such value; `pool_obj_val` and `xn`, when present, hold one entry per pool
/// solution. Copies are deep; a move leaves the source's optional lists present and empty.
struct GurobiClientResult {
  gurobi::OptimizationStatusCode status = gurobi::OptimizationStatusCode::Unknown;
  double runtime = 0.0;  ///< seconds
  std::optional<std::vector<double>> x;
  std::optional<double> obj_val;
  std::optional<double> obj_bound;
  std::optional<double> obj_bound_c;
  std::optional<double> mip_gap;
  std::optional<double> int_vio;
  std::optional<double> bound_vio;
  std::optional<double> constr_vio;
  std::optional<double> iter_count;
  std::optional<std::int32_t> bar_iter_count;
  std::optional<double> node_count;
  std::optional<double> farkas_proof;
  std::optional<std::int32_t> sol_count;
  std::optional<double> pool_obj_bound;
  std::optional<std::vector<double>> pool_obj_val;
  std::optional<std::vector<std::vector<double>>> xn;
  std::optional<std::vector<std::string>> var_names;
  std::vector<GurobiTimeStamp> time_stamps;
  double elapsed_ms = 0.0;      ///< the client's own measurement of the run
  std::vector<char> var_types;  ///< 'B', 'I' or 'C' per model variable
};

/// The degrees the client accepts in every row: Binary 2, Ising 0, Integer 2, Real 2.
AcceptableDegrees GurobiAcceptableDegrees();
/// Whether each per-type degree of p is within those limits.
bool WithinGurobiDegrees(const Poly& p);

/// The extension a dump path is judged by: that of its file name, looking through one of the
/// compression suffixes ".zip", ".gz", ".bz2", ".7z" (empty when there is none).
std::string EffectiveExtension(const std::string& text);

class GurobiClient : public TolvaneClientBase {
 public:
  GurobiClientParameters parameters;
  /// The loaded library (or the outcome of a search that found none); empty until first needed.
  mutable std::shared_ptr<gurobi::LibGurobi> library_cache;
  /// Guards the test and filling of library_cache.
  mutable std::mutex library_mutex;
  std::optional<std::string> write_request_data_value;
  std::optional<std::string> write_response_data_value;
  std::optional<std::string> library_path_value;
  /// The three paths; writes go through the checking setters below.
  ValidatedProperty<std::optional<std::string>> library_path{
      &library_path_value, [this](std::optional<std::string> v) { SetLibraryPath(std::move(v)); }};
  ValidatedProperty<std::optional<std::string>> write_request_data{
      &write_request_data_value, [this](std::optional<std::string> v) { SetWriteRequestData(std::move(v)); }};
  ValidatedProperty<std::optional<std::string>> write_response_data{
      &write_response_data_value, [this](std::optional<std::string> v) { SetWriteResponseData(std::move(v)); }};

  GurobiClient() = default;
  /// The paths and parameter values; the copy loads its own library.
  GurobiClient(const GurobiClient& other);
  /// The same, moving the texts; `other` keeps its library.
  GurobiClient(GurobiClient&& other);

  /// Refuses a set empty text ("library_path must not be empty") and a text holding a NUL
  /// ("library_path must not contain a null character"); drops the loaded library.
  void SetLibraryPath(std::optional<std::string> value);
  /// A set, non-empty text must have a model-file extension (".mps", ".rew", ".lp", ".rlp",
  /// ".dua", ".dlp", optionally compressed) and no NUL; the empty text means no file.
  void SetWriteRequestData(std::optional<std::string> value);
  /// The same with the solution-file extensions ".sol" and ".json".
  void SetWriteResponseData(std::optional<std::string> value);

  /// The library's version "{}.{}.{}" (loads the library if needed).
  std::string Version() const;

  /// One optimisation of the objective and constraints: build, model file, optimise on an
  /// interruptible worker with the improvement callback, solution file, collect.
  /// `converted`: the model is already within the accepted degrees (no checks, one variable
  /// per allocator record).
  GurobiClientResult Solve(const Poly& objective, const std::vector<std::shared_ptr<Constraint>>& constraints,
                           bool converted) const;
  /// Builds the model and writes the model file when one is set; optimises nothing.
  void DryRunSolve(const Poly& objective, const std::vector<std::shared_ptr<Constraint>>& constraints,
                   bool converted) const;

  /// The client's own runs of an objective alone.
  GurobiClientResult solve_impl(const Poly& objective) const;
  void dry_run_impl(const Poly& objective) const;
  gurobi::Model build_model_impl(const Poly& objective) const;
  /// Tuning: build, tune on an interruptible worker, load the best result into the model;
  /// nothing is kept, no file is written.
  void tune_impl(const Poly& objective) const;
  void tune_impl(const Poly& objective, const std::vector<std::shared_ptr<Constraint>>& constraints) const;

 private:
  void CopyValuesFrom(const GurobiClient& other);
};

/// Makes sure the client's library_cache is set (searching at most once until library_path is
/// written) and returns it.
std::shared_ptr<gurobi::LibGurobi> LoadGurobiLibrary(const GurobiClient& client);

/// Applies the client's parameters to the model's own environment in catalogue order:
/// "LogToConsole" always (0 when unset), "Seed" always (a fresh seed when unset), every other
/// parameter when set. The first refused value ends it with gurobi::GurobiError.
void SetGurobiParameter(const GurobiClient& client, gurobi::Model& model);

/// Builds the Gurobi model of an objective and constraints into `model` (library loaded).
void BuildGurobiModel(const GurobiClient& client, gurobi::Model& model, const Poly& objective,
                      const std::vector<std::shared_ptr<Constraint>>& constraints, bool converted);

/// The user data of the optimisation callback; owned by the run, shared with its worker.
struct GurobiCallbackData {
  std::shared_ptr<gurobi::LibGurobi> lib;
  gurobi::EntryType<gurobi::Entry::GRBcbget>::type cbget = nullptr;
  std::int64_t start_ns = 0;  ///< steady clock
  std::vector<GurobiTimeStamp> improvements;
  /// Raised when the caller gave the run up: the callback then asks the library to stop.
  std::atomic<bool> abandoned{false};
};

/// The callback's answer to the library once the run is abandoned.
inline constexpr int kGurobiAbandonedCode = 1;

/// Records each strictly improving objective of the progress points 2, 3, 4, 5 and 7 (quantities
/// 2001, 3000, 4003, 5003, 7002); a failing GRBcbget's code goes back to the library.
int GurobiCallback(gurobi::GRBmodel* model, void* cbdata, int where, void* usrdata);

/// Reads the outcome of an optimisation: "Status", "Runtime", the optional attributes (codes
/// 10005, 10015 and 10016 leave a field absent), the pool, "VarName" and "VType".
GurobiClientResult CollectGurobiResult(gurobi::Model& model, double elapsed_ms,
                                       std::vector<GurobiTimeStamp>&& improvements);

/// The JSON members of a parameter set: one per set parameter, in catalogue order, read through
/// the properties (nothing masked here).
void write_gurobi_parameters_json(boost::json::object& object, const GurobiClientParameters& parameters);
/// The client's members: "write_request_data", "write_response_data", "library_path" (when
/// set) and "parameters".
void write_gurobi_client_json(boost::json::object& object, const GurobiClient& client);
/// The result's members, "status" by name; time_stamps, elapsed_ms and var_types are not
/// written.
void write_gurobi_result_json(boost::json::object& object, const GurobiClientResult& result);

/// One solution vector as values of the `num_variables` intermediate variables: binary and
/// integer values within 1e-4 snapped, others logged and kept; NaN past the vector's end.
std::vector<double> DecodeGurobiSolution(const GurobiClientResult& result, std::uint32_t num_variables,
                                         std::span<const double> solution);

}  // namespace tessra

/// The text forms of the three records: "{}" compact JSON, "{:p}" indented; secrets masked;
/// any other format throws fmt::format_error "invalid format".
template <class Record>
  requires std::is_same_v<Record, tessra::GurobiClientParameters> || std::is_same_v<Record, tessra::GurobiClient> ||
           std::is_same_v<Record, tessra::GurobiClientResult>
struct fmt::formatter<Record> {
  std::string_view spec;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    spec = std::string_view(ctx.begin(), static_cast<std::size_t>(it - ctx.begin()));
    if (!spec.empty() && spec != "p") tessra::ThrowInvalidFormat();
    return it;
  }
  template <class Ctx>
  auto format(const Record& r, Ctx& ctx) const {
    boost::json::object object;
    if constexpr (std::is_same_v<Record, tessra::GurobiClientParameters>)
      tessra::write_gurobi_parameters_json(object, r);
    else if constexpr (std::is_same_v<Record, tessra::GurobiClient>)
      tessra::write_gurobi_client_json(object, r);
    else
      tessra::write_gurobi_result_json(object, r);
    const std::string text = tessra::JsonTextForm(std::move(object), spec);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
