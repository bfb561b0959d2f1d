#pragma once
// The embedding options of one solve job. Only the clients bound to a hardware graph read them;
// every job still carries them, and every client kind validates the method name.

#include <array>
#include <cstdint>
#include <string_view>

#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

/// How a problem is embedded into a hardware graph.
enum class EmbeddingMethod : std::int32_t { Default = 0, Minor = 1, Clique = 2, Parallel = 3 };

template <>
struct EnumTraits<EmbeddingMethod> {
  static constexpr std::string_view name = "EmbeddingMethod";
  static constexpr std::string_view py_name = "tolvane.EmbeddingMethod";
  static constexpr std::array<EnumMember<EmbeddingMethod>, 4> members{{
      {EmbeddingMethod::Default, "Default"},
      {EmbeddingMethod::Minor, "Minor"},
      {EmbeddingMethod::Clique, "Clique"},
      {EmbeddingMethod::Parallel, "Parallel"},
  }};
};

/// The parser, or std::invalid_argument "conversion from string {} to enum type {} failed".
inline EmbeddingMethod EmbeddingMethodFromString(std::string_view text) {
  return EnumFromString<EmbeddingMethod>(text);
}

struct GraphEmbeddingParameters {
  EmbeddingMethod method = EmbeddingMethod::Default;
  double timeout_seconds = 10.0;
  double chain_strength = 1.0;
};

}  // namespace tessra
