#pragma once
// tessra::ConstraintList: the ordered list of shared constraints. Concatenation and copies
// share the constraints; only the scaled copies and CopyConstraints make new constraint
// objects (which still share the condition and the penalty objects).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tessra/constraint/constraint.hpp"

namespace tessra {

/// A vector of shared constraints; a type of its own so that the binding can hold it as one
/// Python object. Every entry holds a constraint.
class ConstraintList : public std::vector<std::shared_ptr<Constraint>> {
 public:
  using Base = std::vector<std::shared_ptr<Constraint>>;
  using Base::Base;
  ConstraintList() = default;
  explicit ConstraintList(Base entries) : Base(std::move(entries)) {}
};

/// New constraint objects, one copy of each entry in order.
ConstraintList CopyConstraints(const ConstraintList& list);
/// a's entries followed by b's (shared; the size reserved once).
ConstraintList Concatenate(const ConstraintList& a, const ConstraintList& b);
/// Appends b's entries to a (b may be a: the entries present before are appended once).
void AppendList(ConstraintList& a, const ConstraintList& b);

/// The weight rule over the list's own constraints in order; the first refusal throws after
/// the constraints before it were changed.
void MultiplyWeights(ConstraintList& list, double x);
void DivideWeights(ConstraintList& list, double x);
/// Copies first, then the rule on the copies; a refusal leaves no new list.
ConstraintList MultipliedWeights(const ConstraintList& list, double x);
ConstraintList DividedWeights(const ConstraintList& list, double x);

/// Whether the lists have equal length and equal constraints position by position.
bool ListsEqual(const ConstraintList& a, const ConstraintList& b) noexcept;

// ---- the list protocol (positions are signed 64-bit; search is by identity) ----
/// The position of key in -n..n-1 (negative from the end); std::out_of_range
/// "list index out of range" otherwise.
std::size_t NormalizeListIndex(const ConstraintList& list, std::int64_t key);
/// Inserts at index clamped to 0..n (a negative index inserts at the front).
void InsertClamped(ConstraintList& list, std::int64_t index, std::shared_ptr<Constraint> value);
/// Removes the first entry that is value itself; std::invalid_argument
/// "ConstraintList.remove(x): x not in ConstraintList" when none is.
void RemoveByIdentity(ConstraintList& list, const Constraint* value);
/// Removes and returns the last entry, or the one at 0 <= index < n; std::out_of_range
/// "pop from empty list" / "pop index out of range".
std::shared_ptr<Constraint> PopEntry(ConstraintList& list, std::optional<std::int64_t> index);
/// The number of entries that are value itself.
std::size_t CountByIdentity(const ConstraintList& list, const Constraint* value) noexcept;
/// The first position in [start, end) (start clamped to 0..n, end to start..n) holding value
/// itself; std::invalid_argument "{} is not in ConstraintList" with value's text form.
std::size_t IndexByIdentity(const ConstraintList& list, const Constraint& value,
                            std::optional<std::int64_t> start = std::nullopt,
                            std::optional<std::int64_t> end = std::nullopt);

}  // namespace tessra
