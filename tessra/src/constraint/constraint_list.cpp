/*
 * Provides list operations on shared constraints: copying, joining, scaling weights, and
 * inserting, finding or removing entries. Lists hold shared pointers, so joining lists shares the
 * constraints, while CopyConstraints makes new ones. Searches go by object identity, but
 * ListsEqual uses the constraints' own equality. Positions are either clamped into range or
 * refused with an exception, depending on the operation.
 */
#include "tessra/constraint/constraint_list.hpp"

#include <algorithm>
#include <stdexcept>

#include "tessra/constraint/format.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {
namespace {

std::size_t Clamp(std::int64_t v, std::size_t lo, std::size_t hi) noexcept {
  // Negative values are handled first, because the unsigned cast below would turn them into huge
  // ones. For bounds 0 and 3, -1 becomes 0 and 7 becomes 3.
  if (v < static_cast<std::int64_t>(lo)) return lo;
  if (static_cast<std::uint64_t>(v) > hi) return hi;
  return static_cast<std::size_t>(v);
}

auto SameObject(const Constraint* value) {
  return [value](const std::shared_ptr<Constraint>& e) { return e.get() == value; };
}

}  // namespace

ConstraintList CopyConstraints(const ConstraintList& list) {
  ConstraintList out;
  out.reserve(list.size());
  for (const auto& k : list) out.push_back(std::make_shared<Constraint>(*k));
  return out;
}

ConstraintList Concatenate(const ConstraintList& a, const ConstraintList& b) {
  ConstraintList out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

void AppendList(ConstraintList& a, const ConstraintList& b) {
  const std::size_t n = b.size();
  a.reserve(a.size() + n);
  // Indexed, so that appending a list to itself copies the entries present before.
  for (std::size_t i = 0; i < n; ++i) a.push_back(b[i]);
}

void MultiplyWeights(ConstraintList& list, double x) {
  // An entry listed twice is scaled twice. If a weight is refused midway, the exception leaves the
  // earlier entries already scaled.
  for (auto& k : list) *k *= x;
}

void DivideWeights(ConstraintList& list, double x) {
  for (auto& k : list) *k /= x;
}

ConstraintList MultipliedWeights(const ConstraintList& list, double x) {
  // The deep copy is needed because scaling acts on the constraints themselves; with shared
  // pointers the source list would change too.
  ConstraintList out = CopyConstraints(list);
  MultiplyWeights(out, x);
  return out;
}

ConstraintList DividedWeights(const ConstraintList& list, double x) {
  ConstraintList out = CopyConstraints(list);
  DivideWeights(out, x);
  return out;
}

bool ListsEqual(const ConstraintList& a, const ConstraintList& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return *x == *y; });
}

std::size_t NormalizeListIndex(const ConstraintList& list, std::int64_t key) {
  const auto n = static_cast<std::int64_t>(list.size());
  // With three entries, -1 maps to 2 and -3 to 0, while 3 and -4 throw.
  if (key < -n || key >= n) throw std::out_of_range("list index out of range");
  return static_cast<std::size_t>(key < 0 ? key + n : key);
}

void InsertClamped(ConstraintList& list, std::int64_t index, std::shared_ptr<Constraint> value) {
  // Out-of-range positions do not throw: a negative index inserts at the front, and one past the
  // size appends.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(Clamp(index, 0, list.size())), std::move(value));
}

void RemoveByIdentity(ConstraintList& list, const Constraint* value) {
  // Removes the first match alone, so the same object stored again further on stays in the list.
  const auto it = std::find_if(list.begin(), list.end(), SameObject(value));
  if (it == list.end()) throw std::invalid_argument("ConstraintList.remove(x): x not in ConstraintList");
  list.erase(it);
}

std::shared_ptr<Constraint> PopEntry(ConstraintList& list, std::optional<std::int64_t> index) {
  if (!index) {
    if (list.empty()) throw std::out_of_range("pop from empty list");
    auto last = std::move(list.back());
    list.pop_back();
    return last;
  }
  // An explicit index is not counted from the end, so a negative one is refused here.
  if (*index < 0 || static_cast<std::uint64_t>(*index) >= list.size()) throw std::out_of_range("pop index out of range");
  const auto it = list.begin() + static_cast<std::ptrdiff_t>(*index);
  auto entry = std::move(*it);
  list.erase(it);
  return entry;
}

std::size_t CountByIdentity(const ConstraintList& list, const Constraint* value) noexcept {
  return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), SameObject(value)));
}

std::size_t IndexByIdentity(const ConstraintList& list, const Constraint& value, std::optional<std::int64_t> start,
                            std::optional<std::int64_t> end) {
  const std::size_t s = start ? Clamp(*start, 0, list.size()) : 0;
  // The end is clamped to no less than the start, so start 3 with end 1 searches an empty range
  // and throws. The result counts from the beginning of the list, not from start.
  const std::size_t e = end ? Clamp(*end, s, list.size()) : list.size();
  const auto first = list.begin() + static_cast<std::ptrdiff_t>(s), last = list.begin() + static_cast<std::ptrdiff_t>(e);
  const auto it = std::find_if(first, last, SameObject(&value));
  if (it == last) throw std::invalid_argument(fmt::format("{} is not in ConstraintList", value));
  return static_cast<std::size_t>(it - list.begin());
}

}  // namespace tessra
