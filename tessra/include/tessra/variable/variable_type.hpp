#pragma once
// The index and the type of a decision variable.

#include <array>
#include <cstdint>
#include <string_view>

#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

/// The index of a variable: dense from 0 in order of issue within one allocator.
using IndexType = std::uint32_t;

/// The four kinds of decision variable; the codes are part of the Python surface.
enum class VariableType : std::uint32_t { Binary = 0, Ising = 1, Integer = 2, Real = 3 };

/// "Binary", "Ising", "Integer", "Real"; the empty text for any other code.
constexpr std::string_view VariableTypeName(VariableType type) noexcept {
  switch (type) {
    case VariableType::Binary: return "Binary";
    case VariableType::Ising: return "Ising";
    case VariableType::Integer: return "Integer";
    case VariableType::Real: return "Real";
  }
  return {};
}

/// The position of a type in the per-type tables of an allocator (prefixes, counters).
constexpr std::size_t VariableTypeSlot(VariableType type) noexcept { return static_cast<std::size_t>(type); }

template <>
struct EnumTraits<VariableType> {
  static constexpr std::string_view name = "VariableType";
  static constexpr std::string_view py_name = "tolvane.VariableType";
  static constexpr std::array<EnumMember<VariableType>, 4> members{{
      {VariableType::Binary, "Binary"},
      {VariableType::Ising, "Ising"},
      {VariableType::Integer, "Integer"},
      {VariableType::Real, "Real"},
  }};
};

}  // namespace tessra
