#pragma once
// How a constraint's penalty polynomial is formed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

enum class PenaltyFormulation : std::uint8_t {
  Default = 0,
  IntegerVariable = 1,
  RealVariable = 2,
  Relaxation = 3,
  LinearRelaxation = 4,
  QuadraticRelaxation = 5,
};

template <>
struct EnumTraits<PenaltyFormulation> {
  static constexpr std::string_view name = "PenaltyFormulation";
  static constexpr std::string_view py_name = "tolvane.PenaltyFormulation";
  static constexpr std::array<EnumMember<PenaltyFormulation>, 6> members{{
      {PenaltyFormulation::Default, "Default"},
      {PenaltyFormulation::IntegerVariable, "IntegerVariable"},
      {PenaltyFormulation::RealVariable, "RealVariable"},
      {PenaltyFormulation::Relaxation, "Relaxation"},
      {PenaltyFormulation::LinearRelaxation, "LinearRelaxation"},
      {PenaltyFormulation::QuadraticRelaxation, "QuadraticRelaxation"},
  }};
};

/// Whether the formulation is one of the three relaxations (default threshold 1.0).
constexpr bool IsRelaxation(PenaltyFormulation f) noexcept {
  return f == PenaltyFormulation::Relaxation || f == PenaltyFormulation::LinearRelaxation ||
         f == PenaltyFormulation::QuadraticRelaxation;
}

/// The formulation whose name matches exactly, ASCII letters compared without case.
std::optional<PenaltyFormulation> ParsePenaltyFormulation(std::string_view text);
/// ParsePenaltyFormulation, or std::invalid_argument
/// "conversion from string {} to enum type PenaltyFormulation failed".
PenaltyFormulation PenaltyFormulationFromString(std::string_view text);

}  // namespace tessra
