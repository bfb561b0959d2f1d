/*
 * Stores one value per variable index and presents the finite ones as entries, for lookup by a
 * variable polynomial or for text output. NaN and infinities count as no value.
 */
#include "tessra/solve/values.hpp"

#include <cmath>

#include "tessra/runtime/format.hpp"

namespace tessra {

Values& Values::operator=(const Values& o) {
  if (this != &o) {
    allocator_ = o.allocator_;
    values_ = o.values_;
    // The cached entries belong to the old values; the next Entries call builds them anew.
    entries_.reset();
  }
  return *this;
}

Values& Values::operator=(Values&& o) noexcept {
  if (this != &o) {
    allocator_ = std::move(o.allocator_);
    values_ = std::move(o.values_);
    entries_.reset();
  }
  return *this;
}

const std::vector<Values::Entry>& Values::Entries() const {
  if (!entries_) {
    auto entries = std::make_unique<std::vector<Entry>>();
    for (std::size_t i = 0; i < values_.size(); ++i)
      if (std::isfinite(values_[i])) entries->emplace_back(static_cast<IndexType>(i), values_[i]);
    // Stored only when complete, so an exception during the build leaves no partial cache.
    entries_ = std::move(entries);
  }
  return *entries_;
}

std::optional<IndexType> KeyVariable(const Poly& key, const std::shared_ptr<VariableAllocator>& allocator) noexcept {
  // A key counts only if it is a single variable of this very allocator; an equal index from
  // another allocator is no match.
  if (!key.IsVariable() || !allocator || key.Allocator() != allocator) return std::nullopt;
  const IndexType index = key.FirstTerm().first[0];
  if (index >= allocator->VariableCount()) return std::nullopt;
  return allocator->Record(index).id;
}

std::optional<double> Values::Find(const Poly& key) const noexcept {
  const auto id = KeyVariable(key, allocator_);
  if (!id || *id >= values_.size() || !std::isfinite(values_[*id])) return std::nullopt;
  return values_[*id];
}

void AppendValuesEntries(std::string& out, const Values& values, PolyFormatMode key_mode) {
  bool first = true;
  for (const auto& [id, value] : values.Entries()) {
    if (!first) out += ", ";
    first = false;
    AppendPoly(out, values.KeyPoly(id), key_mode);
    out += ": ";
    AppendShortest(out, value);
  }
}

}  // namespace tessra
