#pragma once
// tessra::Values: the value of every variable of one allocator in one solution. Slot i holds
// the value of variable i; a value that is not finite (NaN, infinity) means "no value". The
// vector is written once, when the record is made; the list of present values is a cache built
// on first use and never carried over by a copy or a move.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessra/poly/format.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/variable/allocator.hpp"

namespace tessra {

class Values {
 public:
  /// One present value: the variable index and its (finite) value.
  using Entry = std::pair<IndexType, double>;

  /// No allocator, no values.
  Values() = default;
  /// Takes the vector over; the cache starts empty.
  Values(std::shared_ptr<VariableAllocator> allocator, std::vector<double> values) noexcept
      : allocator_(std::move(allocator)), values_(std::move(values)) {}
  /// Shares the allocator, copies the vector; the copy builds its own cache.
  Values(const Values& o) : allocator_(o.allocator_), values_(o.values_) {}
  Values(Values&& o) noexcept : allocator_(std::move(o.allocator_)), values_(std::move(o.values_)) {}
  Values& operator=(const Values& o);
  Values& operator=(Values&& o) noexcept;
  ~Values() = default;

  const std::shared_ptr<VariableAllocator>& Allocator() const noexcept { return allocator_; }
  /// The raw vector by variable index (NaN: no value); what evaluation reads.
  const std::vector<double>& RawValues() const noexcept { return values_; }

  /// The present values in ascending index order; built by one pass on the first call.
  const std::vector<Entry>& Entries() const;
  /// Number of present values (builds the cache).
  std::size_t Size() const { return Entries().size(); }

  /// The value of `key` when it is a single variable of this record's allocator that holds a
  /// value; O(1), never builds the cache.
  std::optional<double> Find(const Poly& key) const noexcept;
  bool Contains(const Poly& key) const noexcept { return Find(key).has_value(); }

  /// The single-variable polynomial of index `id` in this record's allocator.
  Poly KeyPoly(IndexType id) const { return Poly(allocator_, Symbols(id)); }

 private:
  std::shared_ptr<VariableAllocator> allocator_;
  std::vector<double> values_;
  mutable std::unique_ptr<std::vector<Entry>> entries_;
};

/// The variable index of a key polynomial that stands for one variable of `allocator` (the
/// single-variable test, then the allocator by identity); none otherwise.
std::optional<IndexType> KeyVariable(const Poly& key, const std::shared_ptr<VariableAllocator>& allocator) noexcept;

/// Appends the entries "key: value" joined by ", "; the key in `key_mode`, the value in its
/// shortest form.
void AppendValuesEntries(std::string& out, const Values& values, PolyFormatMode key_mode);

}  // namespace tessra

/// The entry sequence of a Values: "{}" and "{:l}" print LaTeX keys, "{:r}" repr keys.
template <>
struct fmt::formatter<tessra::Values> {
  tessra::PolyFormatMode mode = tessra::PolyFormatMode::Latex;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    mode = tessra::detail::ParsePolyFormatMode(ctx) == tessra::PolyFormatMode::Repr ? tessra::PolyFormatMode::Repr
                                                                                    : tessra::PolyFormatMode::Latex;
    return ctx.begin();
  }
  template <class Ctx>
  auto format(const tessra::Values& v, Ctx& ctx) const {
    std::string s;
    tessra::AppendValuesEntries(s, v, mode);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};
