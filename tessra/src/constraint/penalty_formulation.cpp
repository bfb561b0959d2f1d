#include "tessra/constraint/penalty_formulation.hpp"

namespace tessra {

// The six names differ in length, so ParseEnumName compares each input with at most one name.
std::optional<PenaltyFormulation> ParsePenaltyFormulation(std::string_view text) {
  return ParseEnumName<PenaltyFormulation>(text);
}

PenaltyFormulation PenaltyFormulationFromString(std::string_view text) {
  return EnumFromString<PenaltyFormulation>(text);
}

}  // namespace tessra
