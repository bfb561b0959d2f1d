#pragma once
// The variable allocator: the table that issues decision variables, records their types and
// bounds and owns their names. Polynomials hold a shared reference to it and compare allocators
// by identity. It has no lock: it must not be written while another thread reads it.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "tessra/variable/variable_type.hpp"

namespace tessra {

/// One issued variable: its index, type and optional bounds (never on Binary or Ising).
struct VariableRecord {
  IndexType id = 0;
  VariableType type = VariableType::Binary;
  std::optional<double> lower;  ///< absent: unbounded below
  std::optional<double> upper;  ///< absent: unbounded above

  /// Validates a lower bound for this record and stores or clears it; std::invalid_argument
  /// with the system's texts on refusal (the record is then unchanged).
  void CheckLowerBound(std::optional<double> value);
  /// The mirror image of CheckLowerBound.
  void CheckUpperBound(std::optional<double> value);
  /// For Binary and Ising: returns when the bound excludes none of the two values, else throws.
  void CheckBoundForType(double x, bool is_lower) const;
};

/// A named block of consecutive indices: a run of scalars (empty shape) or a shaped block.
struct NameRange {
  std::uint64_t first = 0;   ///< first index of the block
  std::uint64_t count = 0;   ///< number of indices
  std::uint64_t offset = 0;  ///< number that the first index carries in its name
  std::string base;          ///< base name
  std::vector<std::uint64_t> shape;  ///< empty for a run numbered one after another
};

/// The table of one generator's variables. Records are only appended; at most 2^32 variables.
class VariableAllocator {
 public:
  /// The most variables one allocator issues (indices are 32-bit).
  static constexpr std::uint64_t kMaxVariables = std::uint64_t{1} << 32;

  std::vector<VariableRecord> records;                         ///< one per variable, by index
  std::vector<NameRange> name_ranges;                          ///< ascending by first, disjoint
  boost::unordered_flat_map<IndexType, std::string> names;     ///< explicit names
  std::array<std::string, 4> base_prefixes{"q", "s", "n", "x"};  ///< grow by "'" when taken
  std::array<std::string, 4> run_prefixes{};                   ///< fixed on first use
  std::array<std::uint32_t, 4> run_counters{};                 ///< run-numbered variables per type

  /// The number of variables issued.
  std::size_t VariableCount() const noexcept { return records.size(); }
  /// The record of an issued index (unchecked).
  const VariableRecord& Record(IndexType id) const noexcept { return records[id]; }
  /// Mutable record of an issued index (unchecked); for the bound setters.
  VariableRecord& Record(IndexType id) noexcept { return records[id]; }
  /// The type of an issued index (unchecked).
  VariableType TypeOf(IndexType id) const noexcept { return records[id].type; }

  /// Issues one run-numbered variable; -inf/+inf mean unbounded. Bound errors as the record's.
  IndexType AddVariable(VariableType type, double lower = -std::numeric_limits<double>::infinity(),
                        double upper = std::numeric_limits<double>::infinity());
  /// Issues `count` unbounded run-numbered variables; returns the first index (the current
  /// count when `count` is 0).
  IndexType AddVariables(VariableType type, std::uint64_t count);
  /// Issues a block of unbounded variables named by `name` and `shape`; returns the first index.
  /// A shape whose product does not fit in 64 bits raises std::overflow_error.
  IndexType Allocate(VariableType type, std::string name, const std::vector<std::size_t>& shape);
  /// The same with bounds applied to every record of the block.
  IndexType Allocate(VariableType type, std::string name, const std::vector<std::size_t>& shape,
                     std::optional<double> lower, std::optional<double> upper);

  /// The type's run prefix, fixed by TakeNamePrefix on first use.
  std::string& NamePrefix(VariableType type);
  /// A fresh prefix for one block: the base prefix, which then grows by one "'".
  std::string TakeNamePrefix(VariableType type);
  /// Names a run of indices; extends the last range when it continues it.
  void AddNameRange(std::uint64_t first, std::uint64_t count, std::uint64_t offset, std::string name);
  /// Stores an explicit name (replacing an earlier one). The index is not checked.
  void SetName(IndexType id, std::string name);
  /// The explicit name, else the name from the covering range, else "". O(log ranges).
  std::string GetName(IndexType id) const;

 private:
  // Refuses (std::overflow_error) a growth beyond kMaxVariables before anything changes.
  void CheckRoomFor(std::uint64_t count) const;
  void MakeRoom(std::uint64_t count);
};

/// "base_i", "base_{12}", "base_{1,2}": the name of an index within a block.
std::string MakeIndexedName(const std::string& base, const std::vector<std::uint64_t>& indices);

}  // namespace tessra
