#pragma once
// Name tables of the system's enumerations, their text formatter ("{}": the member name, "{:r}":
// "Enum.Member") and case-insensitive name matching. An enumeration takes part by specialising
// EnumTraits with its name and its canonical members in registration order.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "tessra/runtime/format.hpp"

namespace tessra {

template <class E>
struct EnumTraits;  // static constexpr std::string_view name; static constexpr std::array members;

template <class E, class = void>
struct HasEnumTraits : std::false_type {};
template <class E>
struct HasEnumTraits<E, std::void_t<decltype(EnumTraits<E>::members)>> : std::true_type {};

template <class E>
struct EnumMember {
  E value;
  std::string_view name;
};

/// The canonical name of a value; empty when the value is no member.
template <class E>
constexpr std::string_view EnumName(E v) {
  for (const auto& m : EnumTraits<E>::members)
    if (m.value == v) return m.name;
  return {};
}

/// True when `text` has the length of `name` and equals it once A-Z are folded to lower case.
constexpr bool MatchesNameIgnoringAsciiCase(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(text[i]) != fold(name[i])) return false;
  }
  return true;
}

/// The member whose canonical name matches `text` ignoring ASCII case.
template <class E>
std::optional<E> ParseEnumName(std::string_view text) {
  for (const auto& m : EnumTraits<E>::members)
    if (MatchesNameIgnoringAsciiCase(text, m.name)) return m.value;
  return std::nullopt;
}

/// ParseEnumName or std::invalid_argument "conversion from string {} to enum type {} failed".
template <class E>
E EnumFromString(std::string_view text) {
  if (auto v = ParseEnumName<E>(text)) return *v;
  throw std::invalid_argument(
      Format("conversion from string {} to enum type {} failed", text, EnumTraits<E>::name));
}

}  // namespace tessra

template <class E>
struct fmt::formatter<E, char, std::enable_if_t<tessra::HasEnumTraits<E>::value>> {
  bool qualified = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == 'r') {
      qualified = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') tessra::ThrowInvalidFormat();
    return it;
  }
  template <class Ctx>
  auto format(E v, Ctx& ctx) const {
    if (qualified) return fmt::format_to(ctx.out(), "{}.{}", tessra::EnumTraits<E>::name, tessra::EnumName(v));
    return fmt::format_to(ctx.out(), "{}", tessra::EnumName(v));
  }
};
