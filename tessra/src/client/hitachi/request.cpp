// The Hitachi request: the parameter members, then the model in lattice coordinates under the
// coefficient rules of the machine type, written straight into the request text.

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "tessra/client/hitachi/client.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {

namespace {

// The longest entry: "[511,511,511,511,-1.2345678901234567e-308]," is 43 characters. Pages of
// the reserve that the text never reaches are never touched.
constexpr std::size_t kEntryBytes = 44;
constexpr std::size_t kMembersBytes = 512;

constexpr double kIntegerTolerance = 1e-10;

void CheckObjective(const Poly& objective) {
  const std::size_t n = objective.TermCount();
  if (n == 0 || (n == 1 && objective.FirstTerm().first.empty()))
    throw TrivialModelError("HitachiClient cannot treat models with no variables");
  const DegreeTable d = MaxDegreeByVariableType(objective);
  if (d[static_cast<std::size_t>(VariableType::Binary)] > 0 || d[static_cast<std::size_t>(VariableType::Integer)] > 0 ||
      d[static_cast<std::size_t>(VariableType::Real)] > 0 || d[static_cast<std::size_t>(VariableType::Ising)] > 2)
    throw std::invalid_argument(
        "the degree of the objective polynomial is too high to solve. The ising quadratic polynomial or ising matrix "
        "is required.");
}

}  // namespace

namespace detail {

double HitachiCoefficient(double c, const HitachiTypeLimits& limits, bool& rounded) noexcept {
  rounded = false;
  if (!limits.integer) return c;
  const double f = std::floor(c);
  if (f + kIntegerTolerance >= c || c + kIntegerTolerance >= f + 1.0) return std::round(c);
  // Not an integer (NaN included): away from zero.
  rounded = true;
  return c < 0 ? f : std::ceil(c);
}

}  // namespace detail

void WriteHitachiModel(const Poly& objective, JsonWriter& w, std::string_view key, HitachiMachineType type) {
  w.BeginArray(key);
  const HitachiTypeLimits& limits = HitachiLimits(type);
  const auto number = static_cast<std::int32_t>(type);
  const std::uint32_t side = limits.side;
  const std::uint64_t cells = std::uint64_t{side} * side;
  for (const auto& [symbols, c] : objective) {
    const std::size_t degree = symbols.size();
    if (degree == 0 || degree > 2) continue;
    std::uint32_t xy[4];
    for (std::size_t k = 0; k < degree; ++k) {
      const std::uint32_t i = symbols[k];
      if (i >= cells)
        throw std::invalid_argument(Format("too many variables for Hitachi CMOS annealing machine (type {})", number));
      xy[2 * k] = i % side;
      xy[2 * k + 1] = i / side;
    }
    if (degree == 1) {
      xy[2] = xy[0];
      xy[3] = xy[1];
    }
    bool rounded = false;
    const double value = detail::HitachiCoefficient(c, limits, rounded);
    if (rounded)
      Warn(Format("Coefficient must be an integer for type {}. The coefficient will be rounded up.", number));
    // NaN passes (both comparisons are false) and fails when it is written.
    if (limits.lower > value || value > limits.upper)
      throw std::invalid_argument(
          Format("coefficient is out of the acceptable range for type {} (possibly due to chain constraints)", number));
    w.BeginArray();
    w.Uint(xy[0]);
    w.Uint(xy[1]);
    w.Uint(xy[2]);
    w.Uint(xy[3]);
    w.Real(value);
    w.EndArray();
  }
  w.EndArray();
}

JsonText HitachiClient::BuildRequest(const Poly& objective, bool skip_checks) const {
  if (!skip_checks) CheckObjective(objective);
  JsonWriter w(kMembersBytes + objective.TermCount() * kEntryBytes);
  w.BeginObject();
  WriteHitachiRequestMembers(w, parameters);
  WriteHitachiModel(objective, w, "model", MachineType());
  w.EndObject();
  return w.Finish();
}

}  // namespace tessra
