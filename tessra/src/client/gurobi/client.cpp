// The Gurobi client record, its runs, the improvement callback, result collection and decoding.
#include "tessra/client/gurobi/client.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "tessra/client/common/data_file.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {
namespace {

using gurobi::Entry;

constexpr std::array<std::string_view, 6> kModelFileExtensions{".mps", ".rew", ".lp", ".rlp", ".dua", ".dlp"};
constexpr std::array<std::string_view, 2> kSolutionFileExtensions{".sol", ".json"};
constexpr std::array<std::string_view, 4> kCompressionSuffixes{".zip", ".gz", ".bz2", ".7z"};

template <std::size_t N>
bool IsOneOf(const std::string& e, const std::array<std::string_view, N>& table) {
  return std::find(table.begin(), table.end(), e) != table.end();
}

/// The library takes paths as C texts: a NUL would cut the path short, so another file than
/// the one named would be loaded or written.
void CheckNoNul(const std::optional<std::string>& value, const char* name) {
  if (value && value->find('\0') != std::string::npos)
    throw std::invalid_argument(Format("{} must not contain a null character", name));
}

/// A set, non-empty dump path must have one of the extensions; the message names the one found.
template <std::size_t N, class Message>
void CheckDumpPath(const std::optional<std::string>& value, const char* name,
                   const std::array<std::string_view, N>& table, Message&& message) {
  if (!value || value->empty()) return;
  CheckNoNul(value, name);
  const std::string e = EffectiveExtension(*value);
  if (!IsOneOf(e, table)) throw std::invalid_argument(message(e));
}

std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// A run's model and callback data, shared by the caller and the worker that runs the library
/// call; the last of the two to let go frees the model, its environment and the library share.
struct GurobiRun {
  gurobi::Model model;
  GurobiCallbackData data;
  /// Set by the worker once its library call has ended.
  std::atomic<bool> returned{false};
};

/// Writes the model (or solution) file when the path is set and not empty.
void WriteDumpFile(gurobi::Model& model, const std::optional<std::string>& path) {
  if (IsDataFileSet(path)) model.Write(std::filesystem::path(*path));
}

/// Runs the library call `body` (GRBoptimize or GRBtunemodel) on an interruptible worker that
/// co-owns the run, so the model, its environment and the library stay alive until the call
/// returns, whoever lets go last. On the interrupt key (or the run loop's cancel flag) the
/// caller gives the run up: the callback then answers the library's next progress point with a
/// stop, and GRBterminate, when the library has it, asks the library to stop at once (the only
/// way to stop a tuning run, which has no callback). Nothing is killed.
/// Any other failure of the wait itself (a queued warning that the caller's filter turns into
/// an error) leaves the call running as well, and gives the run up the same way.
template <class Body>
void RunOnWorker(const std::shared_ptr<GurobiRun>& run, Body body) {
  const auto abandon = [&run] {
    run->data.abandoned.store(true, std::memory_order_relaxed);
    if (const auto terminate = run->model.Library()->Find<Entry::GRBterminate>()) terminate(run->model.get());
  };
  try {
    RunInterruptible([run, body] {
      struct Returned {
        std::atomic<bool>& flag;
        ~Returned() { flag.store(true, std::memory_order_release); }
      } returned{run->returned};
      body(*run);
      return 0;
    });
  } catch (const KeyboardInterrupt&) {
    abandon();
    throw;
  } catch (...) {
    // The call's own failure arrives after it has ended: nothing to stop then.
    if (!run->returned.load(std::memory_order_acquire)) abandon();
    throw;
  }
}

void OptimizeInterruptibly(const std::shared_ptr<GurobiRun>& run) {
  RunOnWorker(run, [](GurobiRun& r) {
    r.model.CheckGurobiCall(r.model.Library()->Call<Entry::GRBoptimize>(r.model.get()), "GRBoptimize(model_.get())",
                            true);
  });
}

void TuneInterruptibly(const std::shared_ptr<GurobiRun>& run) {
  RunOnWorker(run, [](GurobiRun& r) {
    r.model.CheckGurobiCall(r.model.Library()->Call<Entry::GRBtunemodel>(r.model.get()), "GRBtunemodel(model_.get())",
                            true);
  });
}

/// A run on a built model: model file, callback, optimisation, solution file, collection. The
/// measured span starts after the model file and ends after the solution file.
GurobiClientResult OptimizeModel(const GurobiClient& client, std::shared_ptr<GurobiRun> run) {
  gurobi::Model& model = run->model;
  WriteDumpFile(model, client.write_request_data_value);
  const std::int64_t start = SteadyNanoseconds();
  GurobiCallbackData& data = run->data;
  data.lib = model.Library();
  data.cbget = data.lib->Get<Entry::GRBcbget>();  // resolved here: nothing may throw inside the callback
  data.start_ns = start;
  model.CheckGurobiCall(data.lib->Call<Entry::GRBsetcallbackfunc>(model.get(), &GurobiCallback, &data),
                        "GRBsetcallbackfunc(model_.get(), cb, &data)", true);
  OptimizeInterruptibly(run);
  // A solution file that cannot be written costs the file, not the result.
  try {
    WriteDumpFile(model, client.write_response_data_value);
  } catch (const gurobi::GurobiError& e) {
    Log(LogLevel::Warning, e.what());
  }
  const double elapsed = static_cast<double>(SteadyNanoseconds() - start) / 1'000'000.0;
  return CollectGurobiResult(model, elapsed, std::move(data.improvements));
}

/// The optional attribute query: absent for the codes of data that the library cannot give.
template <class Query>
auto TryGetModelAttribute(const char* name, Query&& query) -> std::optional<decltype(query())> {
  try {
    return query();
  } catch (const gurobi::GurobiError& e) {
    const int code = e.code();
    if (code != 10005 && code != 10015 && code != 10016) throw;
    Log(LogLevel::Debug, Format("failed to query model attribute {}; {}: {}", name, code, e.what()));
    return std::nullopt;
  }
}

}  // namespace

std::string EffectiveExtension(const std::string& text) {
  const std::filesystem::path name = std::filesystem::path(text).filename();
  std::string e = name.extension().string();
  if (IsOneOf(e, kCompressionSuffixes)) return name.stem().extension().string();
  return e;
}

GurobiClient::GurobiClient(const GurobiClient& other) { CopyValuesFrom(other); }

GurobiClient::GurobiClient(GurobiClient&& other)
    : write_request_data_value(std::move(other.write_request_data_value)),
      write_response_data_value(std::move(other.write_response_data_value)),
      library_path_value(std::move(other.library_path_value)) {
  parameters.values = std::move(other.parameters.values);
}

void GurobiClient::CopyValuesFrom(const GurobiClient& other) {
  write_request_data_value = other.write_request_data_value;
  write_response_data_value = other.write_response_data_value;
  library_path_value = other.library_path_value;
  parameters.values = other.parameters.values;
}

void GurobiClient::SetLibraryPath(std::optional<std::string> value) {
  if (value && value->empty()) throw std::invalid_argument("library_path must not be empty");
  CheckNoNul(value, "library_path");
  library_cache.reset();
  library_path_value = std::move(value);
}

void GurobiClient::SetWriteRequestData(std::optional<std::string> value) {
  CheckDumpPath(value, "write_request_data", kModelFileExtensions, [](const std::string& e) {
    return Format("invalid file extension {} for saving the model. Valid extensions are .mps, .rew, .lp, or .rlp for "
                  "writing the model itself, .dua or .dlp for writing the dualized model (only pure LP).",
                  e);
  });
  write_request_data_value = std::move(value);
}

void GurobiClient::SetWriteResponseData(std::optional<std::string> value) {
  CheckDumpPath(value, "write_response_data", kSolutionFileExtensions, [](const std::string& e) {
    return Format("invalid file extension {} for saving the solution. Valid extensions are .sol or .json.", e);
  });
  write_response_data_value = std::move(value);
}

std::shared_ptr<gurobi::LibGurobi> LoadGurobiLibrary(const GurobiClient& client) {
  std::lock_guard lock(client.library_mutex);
  if (client.library_cache == nullptr)
    client.library_cache = client.library_path_value ? std::make_shared<gurobi::LibGurobi>(*client.library_path_value)
                                                     : std::make_shared<gurobi::LibGurobi>();
  return client.library_cache;
}

std::string GurobiClient::Version() const {
  const auto lib = LoadGurobiLibrary(*this);
  const std::array<int, 3> v = gurobi::LibraryVersion(*lib);
  return Format("{}.{}.{}", v[0], v[1], v[2]);
}

GurobiClientResult GurobiClient::Solve(const Poly& objective, const std::vector<std::shared_ptr<Constraint>>& constraints,
                                       bool converted) const {
  LoadGurobiLibrary(*this);
  auto run = std::make_shared<GurobiRun>();
  BuildGurobiModel(*this, run->model, objective, constraints, converted);
  return OptimizeModel(*this, std::move(run));
}

void GurobiClient::DryRunSolve(const Poly& objective, const std::vector<std::shared_ptr<Constraint>>& constraints,
                               bool converted) const {
  LoadGurobiLibrary(*this);
  gurobi::Model model;
  BuildGurobiModel(*this, model, objective, constraints, converted);
  WriteDumpFile(model, write_request_data_value);
}

gurobi::Model GurobiClient::build_model_impl(const Poly& objective) const {
  gurobi::Model model;
  BuildGurobiModel(*this, model, objective, {}, false);
  return model;
}

GurobiClientResult GurobiClient::solve_impl(const Poly& objective) const {
  LoadGurobiLibrary(*this);
  auto run = std::make_shared<GurobiRun>();
  run->model = build_model_impl(objective);
  return OptimizeModel(*this, std::move(run));
}

void GurobiClient::dry_run_impl(const Poly& objective) const {
  LoadGurobiLibrary(*this);
  gurobi::Model model = build_model_impl(objective);
  WriteDumpFile(model, write_request_data_value);
}

void GurobiClient::tune_impl(const Poly& objective) const { tune_impl(objective, {}); }

void GurobiClient::tune_impl(const Poly& objective, const std::vector<std::shared_ptr<Constraint>>& constraints) const {
  LoadGurobiLibrary(*this);
  auto run = std::make_shared<GurobiRun>();
  BuildGurobiModel(*this, run->model, objective, constraints, false);
  TuneInterruptibly(run);
  run->model.ApplyBestTuneResult();
}

int GurobiCallback(gurobi::GRBmodel*, void* cbdata, int where, void* usrdata) {
  auto& data = *static_cast<GurobiCallbackData*>(usrdata);
  // An abandoned run is asked to stop at the library's next progress point.
  if (data.abandoned.load(std::memory_order_relaxed)) return kGurobiAbandonedCode;
  int what = 0;
  switch (where) {
    case 2: what = 2001; break;
    case 3: what = 3000; break;
    case 4: what = 4003; break;
    case 5: what = 5003; break;
    case 7: what = 7002; break;
    default: return 0;
  }
  double value = 0.0;
  if (const int code = data.cbget(cbdata, where, what, &value)) return code;
  // The clock is read only for a value that is recorded.
  if (data.improvements.empty() || data.improvements.back().objective > value) {
    const double elapsed = static_cast<double>(SteadyNanoseconds() - data.start_ns) / 1'000'000.0;
    try {
      data.improvements.push_back({value, elapsed});
    } catch (...) {
      return 10001;  // out of memory; nothing may leave the callback
    }
  }
  return 0;
}

GurobiClientResult CollectGurobiResult(gurobi::Model& model, double elapsed_ms,
                                       std::vector<GurobiTimeStamp>&& improvements) {
  GurobiClientResult r;
  r.time_stamps = std::move(improvements);
  r.elapsed_ms = elapsed_ms;
  const int status = model.GetIntAttr("Status", "GRBgetintattr(model_.get(), \"Status\", &value)");
  r.status = static_cast<unsigned>(status) <= 17u ? static_cast<gurobi::OptimizationStatusCode>(status)
                                                  : gurobi::OptimizationStatusCode::Unknown;
  r.runtime = model.GetDblAttr("Runtime", "GRBgetdblattr(model_.get(), \"Runtime\", &value)");
  const auto dbl = [&](const char* name) {
    return TryGetModelAttribute(name, [&] { return model.GetDblAttr(name, {}); });
  };
  const auto integer = [&](const char* name) {
    return TryGetModelAttribute(name, [&] { return static_cast<std::int32_t>(model.GetIntAttr(name, {})); });
  };
  r.x = TryGetModelAttribute("X", [&] { return model.GetX(); });
  r.obj_val = dbl("ObjVal");
  r.obj_bound = dbl("ObjBound");
  r.obj_bound_c = dbl("ObjBoundC");
  r.mip_gap = dbl("MIPGap");
  r.int_vio = dbl("IntVio");
  r.bound_vio = dbl("BoundVio");
  r.constr_vio = dbl("ConstrVio");
  r.iter_count = dbl("IterCount");
  r.bar_iter_count = integer("BarIterCount");
  r.node_count = dbl("NodeCount");
  r.farkas_proof = dbl("FarkasProof");
  r.sol_count = integer("SolCount");
  if (r.sol_count && *r.sol_count >= 0) {
    const auto n = static_cast<std::size_t>(*r.sol_count);
    r.pool_obj_bound = dbl("PoolObjBound");
    r.pool_obj_val.emplace();
    r.xn.emplace();
    // A count that the library overstates must not reserve gigabytes.
    r.pool_obj_val->reserve(std::min<std::size_t>(n, 4096));
    r.xn->reserve(std::min<std::size_t>(n, 4096));
    const auto setintparam = model.Library()->Get<Entry::GRBsetintparam>();
    for (int v = 0; v < *r.sol_count; ++v) {
      model.CheckGurobiCall(setintparam(model.Env(), "SolutionNumber", v),
                            "GRBsetintparam(env_, \"SolutionNumber\", v)", true);
      if (auto value = dbl("PoolObjVal")) r.pool_obj_val->push_back(*value);
      if (auto values = TryGetModelAttribute("Xn", [&] { return model.GetXn(); })) r.xn->push_back(std::move(*values));
    }
    // A list is complete or absent.
    if (r.pool_obj_val->size() != n) r.pool_obj_val.reset();
    if (r.xn->size() != n) r.xn.reset();
  }
  r.var_names = model.GetVarNames();
  r.var_types = model.GetVarTypes();
  return r;
}

std::vector<double> DecodeGurobiSolution(const GurobiClientResult& result, std::uint32_t num_variables,
                                         std::span<const double> solution) {
  std::vector<double> out(num_variables, std::numeric_limits<double>::quiet_NaN());
  if (solution.size() > num_variables)
    throw std::runtime_error("length of solution is more than number of intermediate variables");
  if (result.var_types.size() < solution.size()) throw std::runtime_error("unknown variable type");
  constexpr double kTolerance = 1e-4;
  for (std::size_t i = 0; i < solution.size(); ++i) {
    const double v = solution[i];
    switch (result.var_types[i]) {
      case 'B':
        if (std::abs(v) < kTolerance) {
          out[i] = 0.0;
        } else if (std::abs(v - 1.0) < kTolerance) {
          out[i] = 1.0;
        } else {
          Log(LogLevel::Error, "the returned variable value is out of range");
          out[i] = v;
        }
        break;
      case 'I': {
        const double r = std::round(v);
        if (std::abs(v - r) < kTolerance) {
          out[i] = r;
        } else {
          Log(LogLevel::Error, "the returned variable value is out of range");
          out[i] = v;
        }
        break;
      }
      case 'C': out[i] = v; break;
      default: throw std::runtime_error("unknown variable type");
    }
  }
  return out;
}

}  // namespace tessra
