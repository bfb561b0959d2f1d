#pragma once
// A handle on one issued variable, and the text forms of a variable:
//   plain "{name: q_0, id: 0, type: Binary}" ("{}"), repr "Variable({...})" ("{:r}").
// Integer and Real variables add ", lower_bound: {}, upper_bound: {}" (-inf / inf when absent).

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tessra/runtime/format.hpp"
#include "tessra/variable/allocator.hpp"

namespace tessra {

/// The object behind a Python `Variable`: an index and the allocator that issued it. Every
/// read and change goes to the allocator's record, so all handles on a variable agree.
struct VariableWrapper {
  IndexType id = 0;
  std::shared_ptr<VariableAllocator> allocator;

  /// Same index of the same allocator object.
  friend bool operator==(const VariableWrapper& a, const VariableWrapper& b) noexcept {
    return a.id == b.id && a.allocator == b.allocator;
  }
  /// A hash consistent with ==: the allocator's identity and the index.
  std::size_t Hash() const noexcept;
  /// The allocator's record of this variable.
  VariableRecord& Record() const { return allocator->Record(id); }
};

/// A non-owning view of one variable for the text formatter.
struct VariableRef {
  const VariableAllocator& allocator;
  IndexType id;
};

/// Appends the plain (or, with `repr`, the repr) text form of a variable.
void AppendVariableText(std::string& out, const VariableAllocator& allocator, IndexType id, bool repr);
inline void AppendText(std::string& out, const VariableRef& v, bool repr) {
  AppendVariableText(out, v.allocator, v.id, repr);
}
inline void AppendText(std::string& out, const VariableWrapper& v, bool repr) {
  AppendVariableText(out, *v.allocator, v.id, repr);
}

namespace detail {
/// Parses an empty format specifier or one of `letters` (anything else fails with "invalid format");
/// returns the letter, or '\0' for the empty specifier.
constexpr char ParseFormatLetter(fmt::format_parse_context& ctx, std::string_view letters) {
  auto it = ctx.begin();
  char letter = '\0';
  if (it != ctx.end() && *it != '}' && letters.find(*it) != std::string_view::npos) letter = *it++;
  if (it != ctx.end() && *it != '}') ThrowInvalidFormat();
  ctx.advance_to(it);
  return letter;
}

/// A formatter of the empty specifier (plain) and "r" (repr) over AppendText(out, value, repr).
template <class T>
struct PlainOrReprFormatter {
  bool repr = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    repr = ParseFormatLetter(ctx, "r") == 'r';
    return ctx.begin();
  }
  template <class Ctx>
  auto format(const T& v, Ctx& ctx) const {
    std::string s;
    AppendText(s, v, repr);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};
}  // namespace detail

}  // namespace tessra

template <>
struct fmt::formatter<tessra::VariableRef> : tessra::detail::PlainOrReprFormatter<tessra::VariableRef> {};
template <>
struct fmt::formatter<tessra::VariableWrapper> : tessra::detail::PlainOrReprFormatter<tessra::VariableWrapper> {};
