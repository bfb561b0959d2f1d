#pragma once
// The enumerations that parameterise model conversion: the polynomial degree, the encodings of
// Integer and Real variables into Binary ones, and the degree-reduction method. Their names are
// part of the Python surface; a string argument names a member ignoring ASCII case.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

/// A polynomial degree; HighOrder stands for every degree of five and more.
enum class Degree : std::int32_t { Zero = 0, Linear = 1, Quadratic = 2, Cubic = 3, Quartic = 4, HighOrder = 5 };

/// How an Integer variable becomes Binary variables; Default chooses per variable.
enum class IntegerEncodingMethod : std::uint8_t { Unary = 0, Linear = 1, Binary = 2, Default = 3 };

/// A bit field: the low byte is the number of Binary variables per Real variable; 0x100 selects
/// random integer weights, 0x200 equal weights, 0x400 powers of two (only the random members
/// are named).
enum class RealEncodingMethod : std::uint32_t { Random4 = 0x104, Random8 = 0x108, Random16 = 0x110, Random32 = 0x120 };

/// How terms above the accepted degree are reduced.
enum class QuadratizationMethod : std::int32_t { IshikawaKZFD = 0, Substitute = 1 };

template <>
struct EnumTraits<Degree> {
  static constexpr std::string_view name = "Degree";
  static constexpr std::string_view py_name = "tolvane.Degree";
  static constexpr std::array<EnumMember<Degree>, 6> members{{
      {Degree::Zero, "Zero"},
      {Degree::Linear, "Linear"},
      {Degree::Quadratic, "Quadratic"},
      {Degree::Cubic, "Cubic"},
      {Degree::Quartic, "Quartic"},
      {Degree::HighOrder, "HighOrder"},
  }};
};

template <>
struct EnumTraits<IntegerEncodingMethod> {
  static constexpr std::string_view name = "IntegerEncodingMethod";
  static constexpr std::string_view py_name = "tolvane.IntegerEncodingMethod";
  static constexpr std::array<EnumMember<IntegerEncodingMethod>, 4> members{{
      {IntegerEncodingMethod::Unary, "Unary"},
      {IntegerEncodingMethod::Linear, "Linear"},
      {IntegerEncodingMethod::Binary, "Binary"},
      {IntegerEncodingMethod::Default, "Default"},
  }};
};

template <>
struct EnumTraits<RealEncodingMethod> {
  static constexpr std::string_view name = "RealEncodingMethod";
  static constexpr std::string_view py_name = "tolvane.RealEncodingMethod";
  static constexpr std::array<EnumMember<RealEncodingMethod>, 4> members{{
      {RealEncodingMethod::Random4, "Random4"},
      {RealEncodingMethod::Random8, "Random8"},
      {RealEncodingMethod::Random16, "Random16"},
      {RealEncodingMethod::Random32, "Random32"},
  }};
};

template <>
struct EnumTraits<QuadratizationMethod> {
  static constexpr std::string_view name = "QuadratizationMethod";
  static constexpr std::string_view py_name = "tolvane.QuadratizationMethod";
  static constexpr std::array<EnumMember<QuadratizationMethod>, 2> members{{
      {QuadratizationMethod::IshikawaKZFD, "IshikawaKZFD"},
      {QuadratizationMethod::Substitute, "Substitute"},
  }};
};

/// The degree as the integer the degree vectors hold.
constexpr int DegreeValue(Degree d) noexcept { return static_cast<int>(d); }

/// The member whose name matches exactly, ASCII letters compared without case (no trimming).
inline std::optional<IntegerEncodingMethod> ParseIntegerEncodingMethodName(std::string_view text) {
  return ParseEnumName<IntegerEncodingMethod>(text);
}
inline std::optional<RealEncodingMethod> ParseRealEncodingMethodName(std::string_view text) {
  return ParseEnumName<RealEncodingMethod>(text);
}
inline std::optional<Degree> ParseDegreeName(std::string_view text) { return ParseEnumName<Degree>(text); }

/// The parsers, or std::invalid_argument "conversion from string {} to enum type {} failed".
inline IntegerEncodingMethod IntegerEncodingMethodFromString(const std::string& text) {
  return EnumFromString<IntegerEncodingMethod>(text);
}
inline RealEncodingMethod RealEncodingMethodFromString(const std::string& text) {
  return EnumFromString<RealEncodingMethod>(text);
}
/// Only the canonical names match; the deprecated aliases exist as Python members alone.
inline QuadratizationMethod QuadratizationMethodFromString(std::string_view text) {
  return EnumFromString<QuadratizationMethod>(text);
}

/// An argument given as a member or as its name.
template <class E>
using EnumOrNameValue = std::variant<std::string, E>;

/// The member of an enum-or-name value (a name goes through the case-blind parser).
QuadratizationMethod ToQuadratizationMethod(EnumOrNameValue<QuadratizationMethod>&& value);

}  // namespace tessra
