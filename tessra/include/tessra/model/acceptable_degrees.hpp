#pragma once
// tessra::AcceptableDegrees: what a solver takes without conversion, for the objective, the
// equality constraints and the inequality constraints: the highest Degree per VariableType.

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "tessra/poly/conversion_enums.hpp"
#include "tessra/variable/variable_type.hpp"

namespace tessra {

/// One Degree per VariableType, in the order Binary, Ising, Integer, Real.
using DegreeRow = std::array<Degree, 4>;

/// Value-initialised: Zero everywhere (only constants are accepted).
struct AcceptableDegrees {
  DegreeRow objective{};
  DegreeRow equality_constraints{};
  DegreeRow inequality_constraints{};
};

/// The entry of a type in a row.
constexpr Degree RowDegree(const DegreeRow& row, VariableType type) noexcept {
  return row[static_cast<std::size_t>(type)];
}

/// "{Binary: Zero, Ising: Zero, Integer: Zero, Real: Zero}", with `repr`
/// "{VariableType.Binary: Degree.Zero, ...}".
void FormatDegreeRow(const DegreeRow& row, bool repr, fmt::memory_buffer& out);

}  // namespace tessra

/// "{}": {"objective": {...}, "equality_constraints": {...}, "inequality_constraints": {...}};
/// "{:r}": the same inside "AcceptableDegrees(...)" with qualified names.
template <>
struct fmt::formatter<tessra::AcceptableDegrees> {
  bool repr = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == 'r') {
      repr = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') tessra::ThrowInvalidFormat();
    return it;
  }
  template <class Ctx>
  auto format(const tessra::AcceptableDegrees& d, Ctx& ctx) const {
    fmt::memory_buffer rows[3];
    tessra::FormatDegreeRow(d.objective, repr, rows[0]);
    tessra::FormatDegreeRow(d.equality_constraints, repr, rows[1]);
    tessra::FormatDegreeRow(d.inequality_constraints, repr, rows[2]);
    const auto sv = [](const fmt::memory_buffer& b) { return fmt::string_view(b.data(), b.size()); };
    if (repr)
      return fmt::format_to(ctx.out(),
                            "AcceptableDegrees({{\"objective\": {}, \"equality_constraints\": {}, "
                            "\"inequality_constraints\": {}}})",
                            sv(rows[0]), sv(rows[1]), sv(rows[2]));
    return fmt::format_to(ctx.out(),
                          "{{\"objective\": {}, \"equality_constraints\": {}, \"inequality_constraints\": {}}}",
                          sv(rows[0]), sv(rows[1]), sv(rows[2]));
  }
};
