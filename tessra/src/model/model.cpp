/*
 * Keeps an objective together with a list of shared constraints and derives from them the
 * variables in use and the single unconstrained polynomial. Copying a Model shares its objective
 * and constraint objects, while Copy makes new ones. Penalties are built by ParallelGetPenalty and
 * stay cached on the constraints, which GetVariables and CalcUnconstrainedObjectivePoly rely on
 * when they read them afterwards. Both first need the objective and the left-hand sides to agree
 * on one allocator, and a mismatch throws.
 */
#include "tessra/model/model.hpp"

#include <algorithm>
#include <stdexcept>

#include <tsl/ordered_set.h>

#include "tessra/constraint/penalty.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/poly/conversion_mapping.hpp"
#include "tessra/poly/term_map.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {

namespace {
// The distinct constraint objects in order of first occurrence.
struct PointerHash {
  std::size_t operator()(const Constraint* p) const noexcept {
    return detail::MixHash(reinterpret_cast<std::uintptr_t>(p));
  }
};
using ConstraintSet = tsl::ordered_set<Constraint*, PointerHash, std::equal_to<Constraint*>, std::allocator<Constraint*>,
                                        std::vector<Constraint*>>;

// A list may hold the same constraint object more than once. Keeping each pointer once stops two
// pool tasks from building the same penalty.
ConstraintSet DistinctConstraints(const ConstraintList& list) {
  ConstraintSet set;
  set.reserve(list.size());
  for (const auto& c : list) set.insert(c.get());
  return set;
}

void CheckCommon(std::shared_ptr<VariableAllocator>& common, const std::shared_ptr<VariableAllocator>& a) {
  if (!a) return;
  if (!common)
    common = a;
  else if (common != a)
    throw std::invalid_argument(kAllocatorMismatchMessage);
}

// Marks every variable index of p.
void MarkUsed(const Poly& p, std::vector<char>& used) {
  detail::ForEachVariableIndex(p, [&](IndexType i) {
    // Indices at or beyond the size of used are ignored, so the caller must size it after all
    // variables have been issued.
    if (i < used.size()) used[i] = 1;
  });
}
}  // namespace

// ---- construction ----

Model::Model(std::shared_ptr<Poly> o) : objective(o ? std::move(o) : std::make_shared<Poly>()) {}
Model::Model(std::shared_ptr<Constraint> c) { constraints.push_back(std::move(c)); }
Model::Model(const ConstraintList& l) : constraints(l) {}
// Delegating keeps the treatment of a null objective, which becomes an empty polynomial; the other
// methods dereference objective without a check.
Model::Model(std::shared_ptr<Poly> o, std::shared_ptr<Constraint> c) : Model(std::move(o)) {
  constraints.push_back(std::move(c));
}
Model::Model(std::shared_ptr<Poly> o, const ConstraintList& l) : Model(std::move(o)) { constraints = l; }
Model::Model(Poly o, ConstraintList&& l) : objective(std::make_shared<Poly>(std::move(o))), constraints(std::move(l)) {}

Model Model::Copy() const {
  Model m(std::make_shared<Poly>(*objective));
  m.constraints = CopyConstraints(constraints);
  return m;
}

// ---- arithmetic ----

// `p` may be the objective itself: the engine's in-place forms take a distinct operand.
Model& Model::operator+=(const Poly& p) {
  // The polynomial is changed in place, so another model sharing this objective sees the change.
  // The free operators below create a new one instead.
  if (&p == objective.get())
    *objective += Poly(p);
  else
    *objective += p;
  return *this;
}
Model& Model::operator+=(const std::shared_ptr<Constraint>& constraint) {
  constraints.push_back(constraint);
  return *this;
}
Model& Model::operator+=(const ConstraintList& list) {
  AppendList(constraints, list);
  return *this;
}
Model& Model::operator-=(const Poly& p) {
  if (&p == objective.get())
    *objective -= Poly(p);
  else
    *objective -= p;
  return *this;
}

void Model::SetObjective(std::shared_ptr<Poly> p) { objective = p ? std::move(p) : std::make_shared<Poly>(); }
void Model::SetConstraints(std::shared_ptr<Constraint> constraint) {
  ConstraintList list;
  list.push_back(std::move(constraint));
  constraints = std::move(list);
}
void Model::SetConstraints(const ConstraintList& list) { constraints = ConstraintList(list); }

bool operator==(const Model& a, const Model& b) noexcept {
  // Objectives are compared by pointer: two separate polynomials with equal terms make the models
  // unequal.
  return a.objective == b.objective && ListsEqual(a.constraints, b.constraints);
}
bool operator!=(const Model& a, const Model& b) noexcept { return !(a == b); }

Model operator+(const Model& a, const Poly& p) {
  Model m(a);
  m.objective = std::make_shared<Poly>(*a.objective + p);
  return m;
}
Model operator+(const Model& a, const std::shared_ptr<Constraint>& constraint) {
  Model m(a);
  m.constraints.push_back(constraint);
  return m;
}
Model operator+(const Model& a, const ConstraintList& list) {
  Model m(a.objective);
  m.constraints = Concatenate(a.constraints, list);
  return m;
}
Model operator-(const Model& a, const Poly& p) {
  // Subtracting from a separate copy leaves a unchanged and also keeps the operands distinct when
  // p is the objective of a.
  Poly o(*a.objective);
  o -= p;
  Model m(a);
  m.objective = std::make_shared<Poly>(std::move(o));
  return m;
}

// ---- variables and penalties ----

std::shared_ptr<VariableAllocator> CommonAllocator(const Poly& objective,
                                                   std::span<const std::shared_ptr<Constraint>> constraints) {
  std::shared_ptr<VariableAllocator> common = objective.Allocator();
  // Only left-hand sides are compared with the objective; penalties are not checked here.
  for (const auto& c : constraints) CheckCommon(common, c->Condition().lhs.Allocator());
  return common;
}

std::shared_ptr<VariableAllocator> Model::CommonAllocator() const {
  return tessra::CommonAllocator(*objective, constraints);
}

void Model::ParallelGetPenalty() const {
  // The result is not returned but stored on the constraints, which is why a const method can do
  // this work.
  const ConstraintSet distinct = DistinctConstraints(constraints);
  const auto& order = distinct.values_container();
  // Penalties that may issue an auxiliary variable are built here, in order, so that the
  // variable numbering does not depend on the schedule.
  for (Constraint* c : order)
    if (c->MayIssueVariable()) c->WeightedPenalty();
  // Only the penalties not yet weighted are work; a pass over cached ones would wake the pool
  // for nothing.
  std::vector<Constraint*> pending;
  // Constraints handled by the ordered loop above already hold their weighted penalty and drop out
  // here.
  for (Constraint* c : order)
    if (!c->StoredWeightedPenalty()) pending.push_back(c);
  RunPenaltyPass(std::span<Constraint* const>(pending), [&](std::size_t i) { pending[i]->WeightedPenalty(); });
}

std::vector<std::reference_wrapper<const VariableRecord>> Model::GetVariables(bool with_penalty) const {
  const std::shared_ptr<VariableAllocator> common = CommonAllocator();
  std::vector<std::reference_wrapper<const VariableRecord>> out;
  if (!common) return out;
  // Building penalties can issue auxiliary variables, so it must precede the reading of
  // VariableCount; otherwise MarkUsed would ignore them.
  if (with_penalty) ParallelGetPenalty();
  std::vector<char> used(common->VariableCount(), 0);
  MarkUsed(*objective, used);
  for (const auto& c : constraints) {
    MarkUsed(c->Condition().lhs, used);
    if (with_penalty) MarkUsed(c->WeightedPenalty(), used);
  }
  // The records come out in ascending index. They are references into the allocator, so the caller
  // must keep it alive while using them.
  for (std::size_t i = 0; i < used.size(); ++i)
    if (used[i]) out.emplace_back(common->Record(static_cast<IndexType>(i)));
  return out;
}

Poly Model::CalcUnconstrainedObjectivePoly() const {
  ParallelGetPenalty();
  // The hint is an upper bound, as equal terms merge: an objective of 10 terms and two penalties
  // of 4 give 18.
  std::size_t hint = objective->TermCount();
  for (const auto& c : constraints) hint += c->WeightedPenalty().TermCount();
  // With no constraints there is nothing to compare, so the check is skipped.
  const std::shared_ptr<VariableAllocator> allocator =
      constraints.empty() ? objective->Allocator() : CommonAllocator();
  PolyBuilder builder(allocator, hint);
  const Poly* head[] = {objective.get()};
  builder.AddPolys(head);
  std::vector<const Poly*> penalties;
  penalties.reserve(constraints.size());
  // A constraint listed twice contributes its penalty twice, unlike in ParallelGetPenalty, where
  // it counts once.
  for (const auto& c : constraints) penalties.push_back(&c->WeightedPenalty());
  builder.AddPolys(penalties);
  return builder.Finish();
}

}  // namespace tessra
