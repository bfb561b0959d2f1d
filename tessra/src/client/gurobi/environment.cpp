// The environment and model owners and the tested library calls.
#include "tessra/client/gurobi/environment.hpp"

#include <algorithm>
#include <mutex>

#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace gurobi {
namespace {

/// Environments are started one at a time in the process.
std::mutex& EnvironmentMutex() {
  // A local static is built on first use, under the language's own initialisation guard, so
  // threads that race to start an environment share one mutex.
  static std::mutex m;
  return m;
}

/// Frees a model; a failure is logged with the message of the model's own environment.
struct ModelRelease {
  // Held so that the library stays loaded as long as a model can still be freed; the two function
  // pointers below point into it.
  std::shared_ptr<LibGurobi> lib;
  EntryType<Entry::GRBfreemodel>::type freemodel;
  EntryType<Entry::GRBgeterrormsg>::type geterrormsg;
  // Not owned. It starts as the environment the model was made from, and NewModel then points it
  // at the model's own one.
  GRBenv* env;
  void operator()(GRBmodel* model) const noexcept {
    const int code = freemodel(model);
    if (code == 0) return;
    const char* message = env != nullptr ? geterrormsg(env) : nullptr;
    try {
      tessra::Log(tessra::LogLevel::Error, tessra::Format("failed to call Gurobi C API {}:{}: {}", "GRBfreemodel(model)",
                                                          code, message != nullptr ? message : ""));
    } catch (...) {
      // Nothing may leave a release action.
    }
  }
};

/// The jobs of parallel_solve share their client's file paths: two writes of one file that
/// overlap (one truncating while the other writes) would leave a file that neither wrote. One
/// at a time, each file is whole and the last one stands.
std::mutex& FileWriteMutex() {
  static std::mutex m;
  return m;
}

// Rebuilds the call text for an error message: ("GRBgetintattr", "NumVars", "&value") gives
// GRBgetintattr(model_.get(), "NumVars", &value).
std::string AttributeCall(const char* function, const char* name, const char* tail) {
  return tessra::Format("{}(model_.get(), \"{}\", {})", function, name, tail);
}

}  // namespace

// Must succeed before NewModel or a parameter setter is used on this object, since those pass env_
// to the library. On failure it throws and leaves env_ and env_holder_ as they were.
void Gurobi::InitEnv() {
  // Two separate cases: no library object at all, and a library object whose search found no file
  // to load.
  if (lib_ == nullptr) throw std::runtime_error("Gurobi library is not loaded");
  if (!lib_->Library().IsLoaded()) throw std::runtime_error("could not find the Gurobi library");
  // Resolved first, so that no environment exists that could not be freed or explained.
  const auto freeenv = lib_->Get<Entry::GRBfreeenv>();
  const auto geterrormsg = lib_->Get<Entry::GRBgeterrormsg>();
  const auto loadenv = lib_->Get<Entry::GRBloadenv>();
  // Held to the end of the function, so the release of a half-started environment is covered as
  // well.
  std::lock_guard lock(EnvironmentMutex());
  GRBenv* env = nullptr;
  // The null second argument means that no log file is named.
  const int code = loadenv(&env, nullptr);
  // Without an environment there is nothing to ask for a message.
  if (env == nullptr)
    throw std::runtime_error(tessra::Format("could not start a Gurobi environment (error code {})", code));
  // A failed start can still hand back an environment, which exists to carry the error message.
  // The text is copied before freeenv because the message buffer belongs to that environment.
  if (code != 0) {
    const char* message = geterrormsg(env);
    std::string text = message != nullptr ? message : "";
    freeenv(env);
    throw std::runtime_error(text);
  }
  // The deleter captures the library, so the code behind freeenv stays loaded until the last
  // holder lets go. If the shared_ptr cannot allocate its control block, it runs the deleter on
  // env itself.
  env_holder_ = std::shared_ptr<GRBenv>(env, [lib = lib_, freeenv](GRBenv* e) { freeenv(e); });
  env_ = env;
}

// Makes an empty model and hands it a share of this object's environment, so the result stays
// usable after this Gurobi object is gone.
Model Gurobi::NewModel() {
  // The entry points are fetched before the model exists; a missing one then throws while there is
  // no raw pointer to lose.
  const auto freemodel = lib_->Get<Entry::GRBfreemodel>();
  const auto geterrormsg = lib_->Get<Entry::GRBgeterrormsg>();
  const auto getenv = lib_->Get<Entry::GRBgetenv>();
  GRBmodel* raw = nullptr;
  // Zero variables and null arrays: columns arrive later through AddVars.
  CheckGurobiCall(lib_->Call<Entry::GRBnewmodel>(env_, &raw, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  "GRBnewmodel(env_, &model, \"\", 0, nullptr, nullptr, nullptr, nullptr, nullptr)", true);
  Model model;
  model.env_holder_ = env_holder_;
  // A stand-by until the model's own environment is known; errors raised meanwhile are explained
  // through the shared one.
  model.env_ = env_;
  model.lib_ = lib_;
  // The release action frees the model at once should taking ownership fail.
  model.model_ = std::shared_ptr<GRBmodel>(raw, ModelRelease{lib_, freemodel, geterrormsg, env_});
  // The library gives each model a copy of the environment it was made from. Parameters set on the
  // original from now on do not reach this model, so env_ has to move to the copy.
  GRBenv* own = model.CheckGurobiPointer(getenv(raw), "GRBgetenv(model)", true);
  model.env_ = own;
  // The release action lives inside the shared_ptr's control block, so it is changed in place
  // there. The type named must match the one given at construction exactly, or get_deleter returns
  // null.
  std::get_deleter<ModelRelease>(model.model_)->env = own;
  return model;
}

// Acts on env_: on a Model from NewModel this is the model's own copy, so other models keep their
// values. The same holds for the two setters below.
void Gurobi::SetIntParam(const std::string& name, int value) {
  CheckGurobiCall(lib_->Call<Entry::GRBsetintparam>(env_, name.c_str(), value),
                  "GRBsetintparam(env_, name.c_str(), value)", true);
}

void Gurobi::SetDblParam(const std::string& name, double value) {
  CheckGurobiCall(lib_->Call<Entry::GRBsetdblparam>(env_, name.c_str(), value),
                  "GRBsetdblparam(env_, name.c_str(), value)", true);
}

void Gurobi::SetStrParam(const std::string& name, const std::string& value) {
  CheckGurobiCall(lib_->Call<Entry::GRBsetstrparam>(env_, name.c_str(), value.c_str()),
                  "GRBsetstrparam(env_, name.c_str(), value.c_str())", true);
}

// Turns a library code into an exception or a log line. Zero passes straight through; otherwise
// code 7 from GRBwrite(...) reads "failed to call Gurobi C API GRBwrite(...):7: " plus the
// library's message. With raise false the code is returned and the caller must look at it.
int Gurobi::CheckGurobiCall(int code, std::string_view call, bool raise) const {
  if (code == 0) return 0;
  // Read at once, because the environment keeps just the message of its latest error.
  const char* message = env_ != nullptr ? lib_->Call<Entry::GRBgeterrormsg>(env_) : nullptr;
  std::string text = tessra::Format("failed to call Gurobi C API {}:{}: {}", call, code, message != nullptr ? message : "");
  if (raise) throw GurobiError(code, text);
  tessra::Log(tessra::LogLevel::Error, std::move(text));
  return code;
}

// A null result comes without an error code, so this throws a plain runtime_error instead of a
// GurobiError.
void Gurobi::NullPointer(std::string_view call, bool raise) const {
  std::string text = tessra::Format("failed to call Gurobi C API {}: null pointer is returned", call);
  if (raise) throw std::runtime_error(text);
  tessra::Log(tessra::LogLevel::Error, std::move(text));
}

// The count comes from vtype alone, so lb and ub must be at least as long or the library reads
// past their ends. The null arguments leave out constraint coefficients, objective coefficients
// and names.
void Model::AddVars(std::vector<double>& lb, std::vector<double>& ub, const std::vector<char>& vtype) {
  // The library takes a non-const char pointer, hence the copy.
  std::vector<char> var_type_chars(vtype);
  CheckGurobiCall(lib_->Call<Entry::GRBaddvars>(get(), static_cast<int>(vtype.size()), 0, nullptr, nullptr, nullptr,
                                                nullptr, lb.data(), ub.data(), var_type_chars.data(), nullptr),
                  "GRBaddvars(model_.get(), static_cast<int>(vtype.size()), 0, nullptr, nullptr, nullptr, nullptr, "
                  "lb.data(), ub.data(), var_type_chars.data(), nullptr)",
                  true);
}

// The three arrays run in parallel and the length is taken from qrow. Terms are added to those
// already in the objective, so a second call with the same pairs sums them instead of replacing
// them.
void Model::AddQPTerms(std::vector<int> qrow, std::vector<int>& qcol, std::vector<double>& qval) {
  CheckGurobiCall(lib_->Call<Entry::GRBaddqpterms>(get(), static_cast<int>(qrow.size()), qrow.data(), qcol.data(),
                                                   qval.data()),
                  "GRBaddqpterms(model_.get(), static_cast<int>(qrow.size()), qrow.data(), qcol.data(), qval.data())",
                  true);
}

// The library picks the file format from the name's extension. The temporary string behind c_str()
// lives until the call has returned.
void Model::Write(const std::filesystem::path& filename) {
  const std::lock_guard lock(FileWriteMutex());
  CheckGurobiCall(lib_->Call<Entry::GRBwrite>(get(), filename.string().c_str()),
                  "GRBwrite(model_.get(), filename.string().c_str())", true);
}

// Loads the parameter settings of the best tuning result into the model; it has an effect only
// after a tuning run.
void Model::ApplyBestTuneResult() {
  int value = 0;
  CheckGurobiCall(lib_->Call<Entry::GRBgetintattr>(get(), "TuneResultCount", &value),
                  "GRBgetintattr(model_.get(), \"TuneResultCount\", &value)", true);
  // Without a result there is nothing at index 0 to load, and the model keeps its parameters.
  if (value <= 0) return;
  // Results are ordered best first.
  const int idx = 0;
  CheckGurobiCall(lib_->Call<Entry::GRBgettuneresult>(get(), idx), "GRBgettuneresult(model_.get(), idx)", true);
}

int Model::GetIntAttr(const char* name, std::string_view call) {
  int value = 0;
  const int code = lib_->Call<Entry::GRBgetintattr>(get(), name, &value);
  // The text is built just on failure, which keeps the normal path free of formatting. The
  // conditional yields a string_view, possibly into the temporary from AttributeCall; that
  // temporary lasts until CheckGurobiCall is done.
  if (code != 0) CheckGurobiCall(code, call.empty() ? AttributeCall("GRBgetintattr", name, "&value") : call, true);
  return value;
}

double Model::GetDblAttr(const char* name, std::string_view call) {
  double value = 0.0;
  const int code = lib_->Call<Entry::GRBgetdblattr>(get(), name, &value);
  if (code != 0) CheckGurobiCall(code, call.empty() ? AttributeCall("GRBgetdblattr", name, "&value") : call, true);
  return value;
}

int Model::NumVars() {
  // A negative count from the library reads as no variable.
  return std::max(GetIntAttr("NumVars", "GRBgetintattr(model_.get(), \"NumVars\", &value)"), 0);
}

// Throws a GurobiError when the model holds no solution, as the library then refuses to give X.
std::vector<double> Model::GetX() {
  const int num_variables = NumVars();
  // NumVars never returns a negative number, so this cast cannot wrap to a huge size.
  std::vector<double> result(static_cast<std::size_t>(num_variables));
  CheckGurobiCall(lib_->Call<Entry::GRBgetdblattrarray>(get(), "X", 0, num_variables, result.data()),
                  "GRBgetdblattrarray(model_.get(), \"X\", 0, num_variables, result.data())", true);
  return result;
}

// Reads the pool solution chosen by the SolutionNumber parameter, which the caller sets
// beforehand; GetX reads the best one.
std::vector<double> Model::GetXn() {
  const int num_variables = NumVars();
  std::vector<double> result(static_cast<std::size_t>(num_variables));
  CheckGurobiCall(lib_->Call<Entry::GRBgetdblattrarray>(get(), "Xn", 0, num_variables, result.data()),
                  "GRBgetdblattrarray(model_.get(), \"Xn\", 0, num_variables, result.data())", true);
  return result;
}

std::vector<std::string> Model::GetVarNames() {
  const int num_variables = NumVars();
  std::vector<char*> var_names_ptr_vec(static_cast<std::size_t>(num_variables), nullptr);
  CheckGurobiCall(
      lib_->Call<Entry::GRBgetstrattrarray>(get(), "VarName", 0, num_variables, var_names_ptr_vec.data()),
      "GRBgetstrattrarray(model_.get(), \"VarName\", 0, num_variables, var_names_ptr_vec.data())", true);
  std::vector<std::string> names;
  names.reserve(var_names_ptr_vec.size());
  // The pointers refer to memory of the library, so the names are copied before returning; a null
  // entry becomes an empty name and keeps the positions aligned.
  for (const char* p : var_names_ptr_vec) names.emplace_back(p != nullptr ? p : "");
  return names;
}

// One type letter per variable in column order, such as the 'B', 'I' and 'C' that AddVariables
// passes in.
std::vector<char> Model::GetVarTypes() {
  const int num_variables = NumVars();
  std::vector<char> var_type_chars(static_cast<std::size_t>(num_variables));
  CheckGurobiCall(
      lib_->Call<Entry::GRBgetcharattrarray>(get(), "VType", 0, num_variables, var_type_chars.data()),
      "GRBgetcharattrarray(model_.get(), \"VType\", 0, num_variables, var_type_chars.data())", true);
  return var_type_chars;
}

}  // namespace gurobi
