#pragma once
// Owners of a Gurobi environment and model, the one way every library call is tested, and the
// optimisation status codes. Every tested call carries its literal call text, which a failure
// quotes: "failed to call Gurobi C API {}:{}: {}" (call text, code, the library's message).

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tessra/client/gurobi/library.hpp"
#include "tessra/runtime/enum_traits.hpp"

namespace tessra {
class Constraint;
class Poly;
class VariableAllocator;
}  // namespace tessra

namespace gurobi {

/// The library version as major, minor and technical numbers (GRBversion).
std::array<int, 3> LibraryVersion(const LibGurobi& lib);

/// A library call that returned a non-zero code.
class GurobiError : public std::runtime_error {
 public:
  GurobiError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

/// The library's optimisation status; 0 for a status this client does not know.
enum class OptimizationStatusCode : std::int32_t {
  Unknown = 0,
  Loaded = 1,
  Optimal = 2,
  Infeasible = 3,
  InfOrUnbd = 4,
  Unbounded = 5,
  Cutoff = 6,
  IterationLimit = 7,
  NodeLimit = 8,
  TimeLimit = 9,
  SolutionLimit = 10,
  Interrupted = 11,
  Numeric = 12,
  Suboptimal = 13,
  Inprogress = 14,
  UserObjLimit = 15,
  WorkLimit = 16,
  MemLimit = 17,
};

class Model;

/// An environment (shared by the models made in it) and the library it came from.
class Gurobi {
 public:
  explicit Gurobi(std::shared_ptr<LibGurobi> lib) : lib_(std::move(lib)) {}

  /// Starts the environment (GRBloadenv, no log file) under the process-wide environment mutex.
  /// std::runtime_error: "Gurobi library is not loaded" without a library object, "could not
  /// find the Gurobi library" when the search found none, the library's message when loading
  /// fails with an environment (which is then freed), "could not start a Gurobi environment
  /// (error code {})" when it fails without one.
  void InitEnv();
  /// A new empty model of this environment, holding the model's own environment.
  Model NewModel();

  /// GRBsetintparam / GRBsetdblparam / GRBsetstrparam on this wrapper's environment, tested.
  void SetIntParam(const std::string& name, int value);
  void SetDblParam(const std::string& name, double value);
  void SetStrParam(const std::string& name, const std::string& value);

  /// 0 for 0; otherwise the failure text with this environment's message, thrown as
  /// GurobiError (`raise`) or logged at level error. Returns the code.
  int CheckGurobiCall(int code, std::string_view call, bool raise) const;
  /// The pointer when not null; otherwise "failed to call Gurobi C API {}: null pointer is
  /// returned", thrown as std::runtime_error (`raise`) or logged.
  template <class T>
  T* CheckGurobiPointer(T* p, std::string_view call, bool raise) const {
    if (p == nullptr) NullPointer(call, raise);
    return p;
  }

  const std::shared_ptr<LibGurobi>& Library() const noexcept { return lib_; }
  GRBenv* Env() const noexcept { return env_; }

 protected:
  void NullPointer(std::string_view call, bool raise) const;

  std::shared_ptr<GRBenv> env_holder_;  ///< frees the environment (GRBfreeenv) when the last holder goes
  GRBenv* env_ = nullptr;               ///< the environment calls pass and whose message is read
  std::shared_ptr<LibGurobi> lib_;
};

/// A model, its own environment and the environment it was made in. Movable: the model's
/// release action holds its own references.
class Model : public Gurobi {
 public:
  Model() : Gurobi(nullptr) {}
  GRBmodel* get() const noexcept { return model_.get(); }
  explicit operator bool() const noexcept { return model_ != nullptr; }

  /// Variables 0 to count - 1 with the allocator's types ('B' for Binary and Ising, 'I', 'C')
  /// and bounds (infinite where a record has none), in one GRBaddvars; nothing for 0.
  void AddVariables(const std::shared_ptr<tessra::VariableAllocator>& allocator, std::uint32_t count);
  /// The constant ("ObjCon"), each linear coefficient ("Obj") and one GRBaddqpterms of every
  /// quadratic term; a term above degree two: std::out_of_range "Poly must be quadratic".
  void SetObjective(const tessra::Poly& objective);
  /// The constraint as one or two linear or quadratic library constraints; the library
  /// version decides whether a quadratic equality is split (older than 9.5).
  void AddConstraint(const tessra::Constraint& constraint, const std::array<int, 3>& version);

  /// One GRBaddvars of all variables: the types ('B', 'I', 'C') and bounds as given.
  void AddVars(std::vector<double>& lb, std::vector<double>& ub, const std::vector<char>& vtype);
  /// One GRBaddqpterms of all quadratic objective terms.
  void AddQPTerms(std::vector<int> qrow, std::vector<int>& qcol, std::vector<double>& qval);
  /// Writes the model or, by the file's extension, the solution (GRBwrite).
  void Write(const std::filesystem::path& filename);
  /// "TuneResultCount"; when above 0, loads tuning result 0 into the model.
  void ApplyBestTuneResult();

  // Attribute reads, tested with throwing; `call` is the call text a failure quotes.
  int GetIntAttr(const char* name, std::string_view call);
  double GetDblAttr(const char* name, std::string_view call);
  /// "NumVars", then one array read over all variables.
  std::vector<double> GetX();
  std::vector<double> GetXn();
  std::vector<std::string> GetVarNames();
  std::vector<char> GetVarTypes();

 private:
  friend class Gurobi;
  int NumVars();

  std::shared_ptr<GRBmodel> model_;  // last: released first
};

}  // namespace gurobi

template <>
struct tessra::EnumTraits<gurobi::OptimizationStatusCode> {
  static constexpr std::string_view name = "OptimizationStatusCode";
  static constexpr std::string_view py_name = "tolvane.GurobiClient.Result.OptimizationStatusCode";
  using E = gurobi::OptimizationStatusCode;
  static constexpr std::array<EnumMember<E>, 18> members{{
      {E::Unknown, "Unknown"},
      {E::Loaded, "Loaded"},
      {E::Optimal, "Optimal"},
      {E::Infeasible, "Infeasible"},
      {E::InfOrUnbd, "InfOrUnbd"},
      {E::Unbounded, "Unbounded"},
      {E::Cutoff, "Cutoff"},
      {E::IterationLimit, "IterationLimit"},
      {E::NodeLimit, "NodeLimit"},
      {E::TimeLimit, "TimeLimit"},
      {E::SolutionLimit, "SolutionLimit"},
      {E::Interrupted, "Interrupted"},
      {E::Numeric, "Numeric"},
      {E::Suboptimal, "Suboptimal"},
      {E::Inprogress, "Inprogress"},
      {E::UserObjLimit, "UserObjLimit"},
      {E::WorkLimit, "WorkLimit"},
      {E::MemLimit, "MemLimit"},
  }};
};
