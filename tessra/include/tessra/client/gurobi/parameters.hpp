#pragma once
// tessra::GurobiClientParameters: one optional value per catalogued Gurobi parameter. Nothing is
// checked here; the library judges each value when a model is built.

#include <optional>
#include <cstdint>

#include "tessra/client/gurobi/catalogue.hpp"
#include "tessra/client/common/validated_property.hpp"

namespace tessra {

struct GurobiClientParameters {
  /// The stored values, one optional per parameter in catalogue order; all unset at first.
  struct Values {
#define TESSRA_GUROBI_VALUE(name, lib, kind) std::optional<gurobi_kind::kind> name;
    TESSRA_GUROBI_PARAMETERS(TESSRA_GUROBI_VALUE)
#undef TESSRA_GUROBI_VALUE
  };

  // Declared first: the properties below point into it.
  Values values;

  /// One property per parameter over its value, without hooks: reads give the stored optional,
  /// writes store the given one.
#define TESSRA_GUROBI_PROPERTY(name, lib, kind) ValidatedProperty<std::optional<gurobi_kind::kind>> name{&values.name};
  TESSRA_GUROBI_PARAMETERS(TESSRA_GUROBI_PROPERTY)
#undef TESSRA_GUROBI_PROPERTY

  GurobiClientParameters() = default;
  /// The values are copied (moved); the properties are the new record's own.
  GurobiClientParameters(const GurobiClientParameters& other) : values(other.values) {}
  GurobiClientParameters(GurobiClientParameters&& other) noexcept : values(std::move(other.values)) {}
  GurobiClientParameters& operator=(const GurobiClientParameters& other) {
    values = other.values;
    return *this;
  }
  GurobiClientParameters& operator=(GurobiClientParameters&& other) noexcept {
    values = std::move(other.values);
    return *this;
  }
};

/// A seed drawn uniformly from 0 to 2,000,000,000 (both ends) by exact rejection sampling over
/// 32-bit draws of `source`.
template <class Source>
std::int32_t DrawGurobiSeed(Source& source) {
  constexpr std::uint64_t kRange = 2'000'000'001;
  constexpr std::uint32_t kReject = 294'967'294;  // 2^32 mod kRange
  for (;;) {
    const std::uint64_t product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(source())) * kRange;
    if (static_cast<std::uint32_t>(product) >= kReject) return static_cast<std::int32_t>(product >> 32);
  }
}

}  // namespace tessra
