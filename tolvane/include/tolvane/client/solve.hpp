#pragma once
// The registration of a client's own `solve`: an objective, constraints, or both, each as a real
// solve that returns the client's result and as a dry run that returns None, with the signature
// templates and the documentation records of tolvane/client/docs.hpp.
//
//   DefineSolveOverloads(cls, SolveOverloadSet::Six,
//       [](Client& c, const SolveRequest& r) { return c.Solve(r.objective, r.Constraints()); },
//       [](Client& c, const SolveRequest& r) { c.DryRun(r.objective, r.Constraints()); });

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "tessra/constraint/constraint_list.hpp"
#include "tessra/poly/poly.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/client/casters.hpp"
#include "tolvane/client/docs.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/model.hpp"

namespace tolvane {

/// Which overloads a client's `solve` has.
enum class SolveOverloadSet : std::uint8_t {
  Six,          ///< objective, constraint, both; real then dry run
  Two,          ///< objective only; real then dry run
  SixWithJobs,  ///< Six, each with the flags retry_after_delete and delete_after_solve
};

/// The texts and defaults that differ between clients.
struct SolveOptions {
  const SolveDocs* docs = nullptr;        ///< default: kSharedSolveDocs, or kJobSolveDocs with jobs
  const char* result = "%";               ///< the real solve's return text (% is the returned class)
  bool poly_only = false;                 ///< the objective is a Poly only ("{%}" instead of "{% | %}")
  bool retry_after_delete = true;         ///< the flags' defaults (SixWithJobs)
  bool delete_after_solve = true;
};

/// What one call of `solve` hands to the client's operation.
struct SolveRequest {
  const tessra::Poly& objective;                  ///< an empty polynomial when none was given
  const tessra::ConstraintList* constraints;      ///< null when the overload takes none
  bool has_objective = true;
  bool retry_after_delete = false;
  bool delete_after_solve = false;
  /// The constraints, an empty list when the overload takes none.
  const tessra::ConstraintList& Constraints() const;
};

namespace detail {

/// The signature template of one overload.
const char* SolveSignature(bool objective, bool constraint, bool dry_run, bool jobs, const SolveOptions& options);

/// The argument types of the job flags (none, or two StrictBools).
template <class... F>
struct FlagTypes {};

template <class... F>
std::pair<bool, bool> FlagValues(F... f) {
  if constexpr (sizeof...(F) == 0)
    return {false, false};
  else
    return {f.value...};
}

/// The client's operation called with the loaded arguments: the objective as a Poly|Matrix or a
/// Poly (at most one of the two pointers set), the constraint argument, the job flags.
template <class Op, class Client>
auto CallSolve(Op& op, Client& client, const PolyOrMatrix* objective, const tessra::Poly* poly,
               const ConstraintArg* constraint, std::pair<bool, bool> flags) {
  static const tessra::Poly kNoObjective;
  std::optional<ObjectivePoly> converted;
  if (objective != nullptr) converted.emplace(*objective);
  tessra::ConstraintList single;
  const tessra::ConstraintList* list = constraint != nullptr ? &ConstraintsOf(*constraint, single) : nullptr;
  const tessra::Poly& p = converted ? converted->get() : poly != nullptr ? *poly : kNoObjective;
  const SolveRequest request{p, list, converted.has_value() || poly != nullptr, flags.first, flags.second};
  return op(client, request);
}

template <class Objective>
std::pair<const PolyOrMatrix*, const tessra::Poly*> ObjectivePointers(const Objective& o) {
  if constexpr (std::is_same_v<Objective, PolyOrMatrix>)
    return {&o, nullptr};
  else
    return {nullptr, &o};
}

template <class Client, class Objective, class Cls, class Solve, class DryRun, class... F, class... Extras>
void DefineSolveSet(Cls& cls, Solve solve, DryRun dry_run, bool six, const SolveOptions& options, FlagTypes<F...>,
                    const pybind11::arg_v& dry_false, const Extras&... flag_args) {
  namespace py = pybind11;
  constexpr bool kJobs = sizeof...(F) > 0;
  const SolveDocs& docs = *options.docs;
  const auto sig = [&](bool objective, bool constraint, bool dry) {
    return Sig{SolveSignature(objective, constraint, dry, kJobs, options)};
  };
  cls.def(
      "solve",
      [solve](Client& c, const Objective& o, LiteralBool<false>, F... f) {
        const auto [pm, p] = ObjectivePointers(o);
        return CallSolve(solve, c, pm, p, nullptr, FlagValues(f...));
      },
      py::arg("objective"), dry_false, flag_args..., Doc{*docs.objective}, sig(true, false, false));
  if (six) {
    cls.def(
        "solve",
        [solve](Client& c, const ConstraintArg& k, LiteralBool<false>, F... f) {
          return CallSolve(solve, c, nullptr, nullptr, &k, FlagValues(f...));
        },
        py::arg("constraint"), dry_false, flag_args..., Doc{*docs.constraint}, sig(false, true, false));
    cls.def(
        "solve",
        [solve](Client& c, const Objective& o, const ConstraintArg& k, LiteralBool<false>, F... f) {
          const auto [pm, p] = ObjectivePointers(o);
          return CallSolve(solve, c, pm, p, &k, FlagValues(f...));
        },
        py::arg("objective"), py::arg("constraint"), dry_false, flag_args..., Doc{*docs.both}, sig(true, true, false));
  }
  cls.def(
      "solve",
      [dry_run](Client& c, const Objective& o, LiteralBool<true>, F... f) {
        const auto [pm, p] = ObjectivePointers(o);
        CallSolve(dry_run, c, pm, p, nullptr, FlagValues(f...));
      },
      py::arg("objective"), py::arg("dry_run"), flag_args..., Doc{*docs.objective_dry_run}, sig(true, false, true));
  if (six) {
    cls.def(
        "solve",
        [dry_run](Client& c, const ConstraintArg& k, LiteralBool<true>, F... f) {
          CallSolve(dry_run, c, nullptr, nullptr, &k, FlagValues(f...));
        },
        py::arg("constraint"), py::arg("dry_run"), flag_args..., Doc{*docs.constraint}, sig(false, true, true));
    cls.def(
        "solve",
        [dry_run](Client& c, const Objective& o, const ConstraintArg& k, LiteralBool<true>, F... f) {
          const auto [pm, p] = ObjectivePointers(o);
          CallSolve(dry_run, c, pm, p, &k, FlagValues(f...));
        },
        py::arg("objective"), py::arg("constraint"), py::arg("dry_run"), flag_args..., Doc{*docs.both},
        sig(true, true, true));
  }
}

}  // namespace detail

/// Registers the client's `solve` overloads in the fixed order (real solves first: objective,
/// constraint, both; then the dry runs in the same order; Two keeps only the objective ones).
/// `solve(Client&, const SolveRequest&)` returns the client's result; `dry_run(Client&, const
/// SolveRequest&)` returns nothing and Python gets None. A Matrix objective is converted by
/// ObjectivePoly (with its warning) before the operation runs; dry_run must be exactly True or
/// False, which selects the overload.
template <class Cls, class Solve, class DryRun>
void DefineSolveOverloads(Cls& cls, SolveOverloadSet set, Solve solve, DryRun dry_run, SolveOptions options = {}) {
  namespace py = pybind11;
  using Client = typename Cls::type;
  const bool jobs = set == SolveOverloadSet::SixWithJobs;
  if (options.docs == nullptr) options.docs = jobs ? &kJobSolveDocs : &kSharedSolveDocs;
  const bool six = set != SolveOverloadSet::Two;
  const py::arg_v dry_false = py::arg("dry_run") = py::bool_(false);
  if (jobs) {
    const detail::FlagTypes<StrictBool, StrictBool> flags;
    const py::arg_v retry = py::arg("retry_after_delete") = py::bool_(options.retry_after_delete);
    const py::arg_v del = py::arg("delete_after_solve") = py::bool_(options.delete_after_solve);
    if (options.poly_only)
      detail::DefineSolveSet<Client, tessra::Poly>(cls, solve, dry_run, six, options, flags, dry_false, retry, del);
    else
      detail::DefineSolveSet<Client, PolyOrMatrix>(cls, solve, dry_run, six, options, flags, dry_false, retry, del);
  } else if (options.poly_only) {
    detail::DefineSolveSet<Client, tessra::Poly>(cls, solve, dry_run, six, options, detail::FlagTypes<>{}, dry_false);
  } else {
    detail::DefineSolveSet<Client, PolyOrMatrix>(cls, solve, dry_run, six, options, detail::FlagTypes<>{}, dry_false);
  }
}

}  // namespace tolvane
