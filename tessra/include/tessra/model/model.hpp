#pragma once
// tessra::Model: an objective polynomial to minimise and an ordered list of constraints, a light
// handle over shared parts. Copies share the objective and the constraint objects; Copy() makes
// new ones. The model stores no allocator: the common allocator of its polynomials is worked
// out when an operation needs it.

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/constraint_list.hpp"
#include "tessra/constraint/format.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/variable/allocator.hpp"

namespace tessra {

struct Model {
  /// Never null: a model without an objective holds an empty Poly without allocator.
  std::shared_ptr<Poly> objective = std::make_shared<Poly>();
  /// In the order given; one constraint object may stand more than once.
  ConstraintList constraints;

  /// An empty objective and no constraints.
  Model() = default;
  /// The objective shared (null: an empty one), no constraints.
  explicit Model(std::shared_ptr<Poly> objective);
  /// An empty objective and the one constraint.
  explicit Model(std::shared_ptr<Constraint> constraint);
  /// An empty objective and the list's constraint objects in order.
  explicit Model(const ConstraintList& constraints);
  /// The objective shared and the one constraint.
  Model(std::shared_ptr<Poly> objective, std::shared_ptr<Constraint> constraint);
  /// The objective shared and a new vector of the list's constraint objects.
  Model(std::shared_ptr<Poly> objective, const ConstraintList& constraints);
  /// The objective moved into a new shared Poly, the list moved in (the readers' form).
  Model(Poly objective, ConstraintList&& constraints);
  /// Shares the objective and the constraint objects (new vector).
  Model(const Model&) = default;
  Model& operator=(const Model&) = default;
  Model(Model&&) noexcept = default;
  Model& operator=(Model&&) noexcept = default;
  /// Releases the constraints, then the objective.
  ~Model() = default;

  /// A new objective (a copy) and new constraint objects (copies sharing condition and penalties).
  Model Copy() const;

  /// The objective += p in place (an objective without allocator adopts p's); different
  /// allocators throw std::invalid_argument before anything changes.
  Model& operator+=(const Poly& p);
  /// Appends the constraint (shared).
  Model& operator+=(const std::shared_ptr<Constraint>& constraint);
  /// Appends the list's constraints in order (the model's own list is appended once).
  Model& operator+=(const ConstraintList& list);
  /// The objective -= p in place.
  Model& operator-=(const Poly& p);

  /// The objective becomes p itself (null: an empty Poly); the constraints stay.
  void SetObjective(std::shared_ptr<Poly> p);
  /// The constraints become the one constraint.
  void SetConstraints(std::shared_ptr<Constraint> constraint);
  /// The constraints become a new vector of the list's objects.
  void SetConstraints(const ConstraintList& list);

  /// The allocator of the objective, else of the first constraint left-hand side that has one;
  /// a different one later throws std::invalid_argument. Null when no polynomial has one.
  std::shared_ptr<VariableAllocator> CommonAllocator() const;
  /// The records of the variables used by the objective and the left-hand sides (and, with
  /// `with_penalty`, the weighted penalties, built first), once each, by ascending index.
  /// The references are valid until the allocator issues another variable.
  std::vector<std::reference_wrapper<const VariableRecord>> GetVariables(bool with_penalty) const;
  /// The objective plus the weighted penalty of every constraint entry (an entry standing
  /// twice counts twice). Penalties are built first, on the pool when the work is large.
  Poly CalcUnconstrainedObjectivePoly() const;

 private:
  /// Builds and caches every constraint's penalty and weighted penalty: those that may issue
  /// variables first on the calling thread, then the rest in up to WorkerBudget() pool tasks
  /// when the summed squared left-hand-side term counts exceed 4,096.
  void ParallelGetPenalty() const;
};

/// The allocator of `objective`, else of the first constraint left-hand side that has one; a
/// different one later throws std::invalid_argument (kAllocatorMismatchMessage). Null when no
/// polynomial has one. O(constraints).
std::shared_ptr<VariableAllocator> CommonAllocator(const Poly& objective,
                                                   std::span<const std::shared_ptr<Constraint>> constraints);

/// The same objective object, equal-length constraint lists and equal constraints (by
/// Constraint::operator==) position by position.
bool operator==(const Model& a, const Model& b) noexcept;
bool operator!=(const Model& a, const Model& b) noexcept;

/// A new model with objective a.objective + p; the constraints shared.
Model operator+(const Model& a, const Poly& p);
/// The same objective object; the model's constraints, then the operand.
Model operator+(const Model& a, const std::shared_ptr<Constraint>& constraint);
Model operator+(const Model& a, const ConstraintList& list);
/// A new model with objective a.objective - p; the constraints shared.
Model operator-(const Model& a, const Poly& p);

/// "minimize:\n  f\nsubject to:\n  c1,\n  c2", "Model({\n  objective: f,\n  constraints: [...]\n})"
/// or the LaTeX array form.
void FormatModel(const Model& model, TextKind kind, fmt::memory_buffer& out);

}  // namespace tessra

template <>
struct fmt::formatter<tessra::Model> : tessra::detail::TextKindFormatter<tessra::Model, &tessra::FormatModel> {};
