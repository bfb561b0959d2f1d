/*
 * Issues variables as consecutive indices and keeps their bounds and names. A record's id equals
 * its position in records. Issuing checks for room before it appends records, and registers the
 * name either singly in names or as a range over a block. GetName builds the text from a range
 * when asked, so large blocks store no string per variable.
 */
#include "tessra/variable/allocator.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tessra/runtime/format.hpp"

namespace tessra {
namespace {

bool IsPositiveInfinity(double v) { return std::isinf(v) && v > 0; }
bool IsNegativeInfinity(double v) { return std::isinf(v) && v < 0; }

std::string JoinShape(const std::vector<std::size_t>& shape) {
  std::string out;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out;
}

// The product of the shape, refusing one that does not fit in 64 bits.
std::uint64_t ShapeProduct(const std::vector<std::size_t>& shape) {
  std::uint64_t product = 1;
  for (std::size_t d : shape) {
    // A zero makes the product 0 whatever follows, but an overflow met before it still throws: {0,
    // 2^40, 2^40} gives 0, {2^40, 2^40, 0} is refused.
    if (d == 0) {
      product = 0;
      continue;
    }
    std::uint64_t next;
    if (__builtin_mul_overflow(product, static_cast<std::uint64_t>(d), &next))
      throw std::overflow_error(Format("array size overflow: the product of the shape {} exceeds the maximum size {}",
                                       JoinShape(shape), std::uint64_t{18446744073709551615ull}));
    product = next;
  }
  return product;
}

VariableRecord BoundedRecord(IndexType id, VariableType type, std::optional<double> lower,
                             std::optional<double> upper) {
  // Starts without bounds and sets the lower one first, so the two are compared when the upper
  // bound is checked.
  VariableRecord r{id, type, std::nullopt, std::nullopt};
  r.CheckLowerBound(lower);
  r.CheckUpperBound(upper);
  return r;
}

}  // namespace

// ---- bounds ----

void VariableRecord::CheckBoundForType(double x, bool is_lower) const {
  const double low = type == VariableType::Binary ? 0.0 : -1.0;
  // Counts how many of the type's two values the bound leaves. Two means it restricts nothing, one
  // would fix the variable and zero leaves no value; the last two cases throw. For Binary, a lower
  // bound of -3 gives 2, 0.5 gives 1 and 2 gives 0.
  const int count = is_lower ? int(x <= low) + int(x <= 1.0) : int(low <= x) + int(1.0 <= x);
  if (count == 2) return;
  const std::string values = Format("{{{}, {}}}", low, 1.0);
  const bool binary = type == VariableType::Binary;
  const char* which = is_lower ? "lower" : "upper";
  if (count == 1)
    throw std::invalid_argument(Format(
        "{} {} variable takes {} and cannot carry the {} bound {}. Add a constraint with `equal_to` to fix the "
        "value, or use an Integer variable",
        binary ? "A" : "An", VariableTypeName(type), values, which, x));
  throw std::invalid_argument(
      Format("The {} bound {} leaves no value for {} {} variable, which takes {}. Give a variable of another type, "
             "or drop the bound",
             which, x, binary ? "a" : "an", VariableTypeName(type), values));
}

namespace {
// One bound of a record: `upper` selects the mirror image (its infinity clears, the other
// refuses, and the order test is reversed).
void CheckBound(VariableRecord& r, std::optional<double> value, bool upper) {
  std::optional<double>& slot = upper ? r.upper : r.lower;
  const char* name = upper ? "upper" : "lower";
  // No value, or the infinity that restricts nothing (minus for lower, plus for upper), means
  // unbounded.
  if (!value || (upper ? IsPositiveInfinity(*value) : IsNegativeInfinity(*value))) {
    slot.reset();
    return;
  }
  const double v = *value;
  if (std::isnan(v)) throw std::invalid_argument(Format("the {} bound must be a finite value or None", name));
  if (upper ? IsNegativeInfinity(v) : IsPositiveInfinity(v))
    throw std::invalid_argument(Format("the {} bound must not be {} infinity, which leaves no value", name,
                                       upper ? "negative" : "positive"));
  if (r.type == VariableType::Binary || r.type == VariableType::Ising) {
    // A bound that passes excludes neither value, so it is not stored and the slot keeps its
    // state.
    r.CheckBoundForType(v, !upper);
    return;
  }
  if (!upper && r.upper && v > *r.upper)
    throw std::invalid_argument("the lower bound must be less than or equal to the upper bound");
  if (upper && r.lower && v < *r.lower)
    throw std::invalid_argument("the upper bound must be greater than or equal to the lower bound");
  // Written last, so a refused bound leaves the record as it was. Equal bounds are allowed.
  slot = v;
}
}  // namespace

void VariableRecord::CheckLowerBound(std::optional<double> value) { CheckBound(*this, value, false); }
void VariableRecord::CheckUpperBound(std::optional<double> value) { CheckBound(*this, value, true); }

// ---- issuing ----

void VariableAllocator::CheckRoomFor(std::uint64_t count) const {
  // Indices are 32-bit: issuing past 2^32 would wrap them onto existing variables.
  if (count > kMaxVariables - records.size())
    throw std::overflow_error(Format("a variable allocator issues at most {} variables ({} issued, {} requested)",
                                     kMaxVariables, records.size(), count));
}

void VariableAllocator::MakeRoom(std::uint64_t count) {
  const std::size_t need = records.size() + static_cast<std::size_t>(count);
  // At least doubles the capacity when it grows, so that many small blocks do not each reallocate:
  // from a full 100, 10 more reserve 200 and 500 more reserve 600.
  if (records.capacity() < need) records.reserve(std::max(2 * records.capacity(), need));
}

IndexType VariableAllocator::AddVariable(VariableType type, double lower, double upper) {
  CheckRoomFor(1);
  const std::string prefix = NamePrefix(type);
  const std::uint32_t k = run_counters[VariableTypeSlot(type)]++;
  const auto id = static_cast<IndexType>(records.size());
  records.push_back(BoundedRecord(id, type, lower, upper));
  AddNameRange(id, 1, k, prefix);
  return id;
}

IndexType VariableAllocator::AddVariables(VariableType type, std::uint64_t count) {
  if (count == 0) return static_cast<IndexType>(records.size());
  CheckRoomFor(count);
  const std::string prefix = NamePrefix(type);
  std::uint32_t& counter = run_counters[VariableTypeSlot(type)];
  const std::uint32_t k = counter;
  counter = static_cast<std::uint32_t>(counter + count);
  MakeRoom(count);
  const auto first = static_cast<IndexType>(records.size());
  for (std::uint64_t i = 0; i < count; ++i)
    records.push_back(VariableRecord{static_cast<IndexType>(first + i), type, std::nullopt, std::nullopt});
  AddNameRange(first, count, k, prefix);
  return first;
}

IndexType VariableAllocator::Allocate(VariableType type, std::string name, const std::vector<std::size_t>& shape) {
  return Allocate(type, std::move(name), shape, std::nullopt, std::nullopt);
}

IndexType VariableAllocator::Allocate(VariableType type, std::string name, const std::vector<std::size_t>& shape,
                                      std::optional<double> lower, std::optional<double> upper) {
  // An empty shape is a scalar: its name is stored as given, without an index, and no range is
  // made.
  if (shape.empty()) {
    CheckRoomFor(1);
    const auto id = static_cast<IndexType>(records.size());
    records.push_back(BoundedRecord(id, type, lower, upper));
    names.try_emplace(id, std::move(name));
    return id;
  }
  const std::uint64_t product = ShapeProduct(shape);
  // A dimension of 0 issues nothing; the returned index is merely the next free one.
  if (product == 0) return static_cast<IndexType>(records.size());
  CheckRoomFor(product);
  const auto first = static_cast<IndexType>(records.size());
  // Every record of a block gets the same bounds: check them once, before the block's name
  // range exists, so that a refusal leaves no range over indices that were never issued.
  const VariableRecord proto = BoundedRecord(first, type, lower, upper);
  std::vector<std::uint64_t> shape64(shape.begin(), shape.end());
  // The stored shape makes GetName unravel the index and stops AddNameRange from extending this
  // range.
  name_ranges.push_back(NameRange{first, product, 0, std::move(name), std::move(shape64)});
  MakeRoom(product);
  for (std::uint64_t i = 0; i < product; ++i) {
    records.push_back(proto);
    records.back().id = static_cast<IndexType>(first + i);
  }
  return first;
}

// ---- names ----

std::string& VariableAllocator::NamePrefix(VariableType type) {
  std::string& p = run_prefixes[VariableTypeSlot(type)];
  // Empty means the type has no prefix yet: the first automatic name takes one and later ones
  // reuse it.
  if (p.empty()) p = TakeNamePrefix(type);
  return p;
}

std::string VariableAllocator::TakeNamePrefix(VariableType type) {
  std::string& base = base_prefixes[VariableTypeSlot(type)];
  // With a base of x, the first call returns x and leaves x' behind, so the next taker gets a
  // different prefix.
  std::string out = base;
  base += "'";
  return out;
}

void VariableAllocator::AddNameRange(std::uint64_t first, std::uint64_t count, std::uint64_t offset,
                                     std::string name) {
  // Extends the last range when ids, offsets and base all continue it: ids 10 to 14 with offsets 0
  // to 4 absorb id 15 with offset 5. Otherwise a new range goes at the end. Since ids only grow,
  // name_ranges stays sorted by first, as the search in GetName needs.
  if (!name_ranges.empty()) {
    NameRange& last = name_ranges.back();
    if (last.shape.empty() && first == last.first + last.count && offset == last.offset + last.count &&
        name == last.base) {
      last.count += count;
      return;
    }
  }
  name_ranges.push_back(NameRange{first, count, offset, std::move(name), {}});
}

void VariableAllocator::SetName(IndexType id, std::string name) { names.insert_or_assign(id, std::move(name)); }

std::string VariableAllocator::GetName(IndexType id) const {
  if (!names.empty()) {
    const auto it = names.find(id);
    if (it != names.end()) return it->second;
  }
  // Finds the first range that starts after id; the one before it is the sole candidate. An id
  // past that candidate's end gives an empty string.
  const auto it = std::upper_bound(name_ranges.begin(), name_ranges.end(), std::uint64_t{id},
                                   [](std::uint64_t v, const NameRange& r) { return v < r.first; });
  if (it == name_ranges.begin()) return {};
  const NameRange& r = *std::prev(it);
  if (id >= r.first + r.count) return {};
  std::uint64_t k = id - r.first + r.offset;
  if (r.shape.empty()) return MakeIndexedName(r.base, {k});
  std::vector<std::uint64_t> indices(r.shape.size());
  // Row-major order, last dimension fastest: for shape {2, 3} and k = 4, the last index is 4 % 3 =
  // 1, k becomes 1, and the result is {1, 1}.
  for (std::size_t d = r.shape.size(); d-- > 0;) {
    indices[d] = k % r.shape[d];
    k /= r.shape[d];
  }
  return MakeIndexedName(r.base, indices);
}

std::string MakeIndexedName(const std::string& base, const std::vector<std::uint64_t>& indices) {
  // A single index below 10 goes without braces: x_7, but x_{12} and x_{0,1}.
  const bool braces = !(indices.size() == 1 && indices[0] < 10);
  std::string out = base;
  out += '_';
  if (braces) out += '{';
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(indices[i]);
  }
  if (braces) out += '}';
  return out;
}

}  // namespace tessra
