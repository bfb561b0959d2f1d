/*
 * Derives a variable handle's hash from its allocator address and id, and appends a variable's
 * text form to a caller's string for plain or repr output.
 */
#include "tessra/variable/variable.hpp"

#include <cstdint>

#include "tessra/poly/symbols.hpp"

namespace tessra {

std::size_t VariableWrapper::Hash() const noexcept {
  // The allocator address takes part so that equal ids from different allocators start from
  // different values.
  const auto identity = reinterpret_cast<std::uintptr_t>(allocator.get());
  return detail::MixHash(static_cast<std::uint64_t>(identity) ^ (std::uint64_t{id} << 1));
}

void AppendVariableText(std::string& out, const VariableAllocator& allocator, IndexType id, bool repr) {
  const VariableRecord& r = allocator.Record(id);
  auto it = std::back_inserter(out);
  if (repr) out += "Variable(";
  fmt::format_to(it, "{{name: {}, id: {}, type: {}", allocator.GetName(id), id, VariableTypeName(r.type));
  // Only Integer and Real variables print bounds.
  if (r.type == VariableType::Integer || r.type == VariableType::Real) {
    out += ", lower_bound: ";
    if (r.lower) AppendShortest(out, *r.lower);
    else out += "-inf";
    out += ", upper_bound: ";
    if (r.upper) AppendShortest(out, *r.upper);
    else out += "inf";
  }
  out += '}';
  if (repr) out += ')';
}

}  // namespace tessra
