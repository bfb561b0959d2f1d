#pragma once
// The dotted version texts that services report, by which a client decides whether a service
// accepts a feature.

#include <compare>
#include <cstdint>
#include <string_view>

namespace tessra {

/// MAJOR.MINOR.PATCH of a version text.
struct VersionNumbers {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  /// Versions compare number by number, major first.
  friend constexpr auto operator<=>(const VersionNumbers&, const VersionNumbers&) = default;
};

/// Parses "MAJOR.MINOR.PATCH", optionally followed by "+" or "-" and anything; each number is
/// ASCII digits without a leading zero (except "0") within 32 bits unsigned. Anything else
/// throws std::invalid_argument "invalid version string: {}" with the whole text. O(length).
VersionNumbers ParseVersion(std::string_view text);

}  // namespace tessra
