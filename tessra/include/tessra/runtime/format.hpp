#pragma once
// Formatting on {fmt}: tessra::Format is fmt::format, except that a double formatted with an
// empty specifier uses the shortest round-trip form of std::to_chars ("1e+05", "0.1"),
// which is what every text form of the system prints.

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>
#include <fmt/format.h>

namespace tessra {

/// A double that formats like std::format would.
struct ShortestDouble {
  double value;
};

/// Appends the shortest round-trip text of v.
inline void AppendShortest(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
inline std::string ShortestText(double v) {
  std::string s;
  AppendShortest(s, v);
  return s;
}

namespace detail {
template <class T>
using FormatArgType = std::conditional_t<std::is_same_v<std::decay_t<T>, double>, ShortestDouble, T&&>;

template <class T>
decltype(auto) WrapFormatArg(T&& v) {
  if constexpr (std::is_same_v<std::decay_t<T>, double>)
    return ShortestDouble{v};
  else
    return std::forward<T>(v);
}
}  // namespace detail

/// fmt::format with the double rule above; the format string is checked at compile time.
template <class... Args>
std::string Format(fmt::format_string<detail::FormatArgType<Args>...> f, Args&&... args) {
  return fmt::format(fmt::runtime(fmt::string_view(f)), detail::WrapFormatArg(std::forward<Args>(args))...);
}

/// The same for a format text known only at run time.
template <class... Args>
std::string FormatRuntime(std::string_view f, Args&&... args) {
  return fmt::format(fmt::runtime(f), detail::WrapFormatArg(std::forward<Args>(args))...);
}

/// The error every custom formatter raises for a specifier it does not know.
[[noreturn]] inline void ThrowInvalidFormat() { throw fmt::format_error("invalid format"); }

}  // namespace tessra

template <>
struct fmt::formatter<tessra::ShortestDouble> : fmt::formatter<double> {
  bool empty_specifier = true;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    empty_specifier = ctx.begin() == ctx.end() || *ctx.begin() == '}';
    return fmt::formatter<double>::parse(ctx);
  }
  template <class Ctx>
  auto format(tessra::ShortestDouble d, Ctx& ctx) const {
    if (!empty_specifier) return fmt::formatter<double>::format(d.value, ctx);
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d.value);
    return std::copy(buf, r.ptr, ctx.out());
  }
};
