#pragma once
// The LP lexer: cuts the text of an LP file into tokens without copying it. Every token, every
// parse error and everything parsed later carries a span (a view into the text), from which the
// reader derives line and column; the text must outlive them all. Lexing never fails: bytes that
// form no token become an Invalid token with its own message, which the grammar then rejects.
//
// Section keywords are recognised only at the start of a line and only as whole words; inside
// the bounds section line breaks are tokens, elsewhere they are blanks.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "tessra/runtime/format.hpp"

namespace tessra::loader {

/// One token. `text` is a view: the name of an Ident (its span), the keyword of a Keyword (a
/// static lower-case text), the characters of a Punct. `message` is owned by Invalid only.
struct LpToken {
  enum class Kind : unsigned char { Ident = 0, Keyword = 1, NumLiteral = 2, Punct = 3, Eof = 4, Invalid = 5 };

  Kind kind = Kind::Ident;
  std::string_view text;
  double value = 0.0;     ///< NumLiteral only
  std::string message;    ///< Invalid only
  std::string_view span;  ///< the token's characters; Eof: empty with a null pointer

  bool Is(Kind k) const noexcept { return kind == k; }
};

/// The one error of the LP front end: a message and the span of the token where it was found.
struct LpParseError {
  std::string message;
  std::string_view span;
};

/// A value of the LP front end, or the error that stopped it (errors are values, not throws).
template <class T>
class LpResult {
 public:
  LpResult(T value) : v_(std::move(value)) {}                 // NOLINT(google-explicit-constructor)
  LpResult(LpParseError error) : v_(std::move(error)) {}      // NOLINT(google-explicit-constructor)
  bool ok() const noexcept { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  LpParseError& error() & { return std::get<1>(v_); }
  LpParseError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, LpParseError> v_;
};

/// The saved state of a lexer: the current token, the rest and both flags.
struct LpLexerMark {
  LpToken current;
  std::string_view rest;
  bool at_line_start = true;
  bool newline_is_token = false;
};

class LpLexer {
 public:
  /// Starts at the beginning of a line, line breaks not returned, and lexes the first token.
  explicit LpLexer(std::string_view text);

  /// Lexes one token from `input`; updates the two flags. Returns the token and the input after it.
  std::pair<LpToken, std::string_view> Next(std::string_view input);
  /// The current token becomes the next one.
  void Advance();
  LpLexerMark Mark() const { return {current, rest, at_line_start, newline_is_token}; }
  void Reset(const LpLexerMark& mark);

  // The consuming operations return the matched token and advance; on no match they change nothing.
  /// A Keyword whose text equals `word`.
  std::optional<LpToken> ConsumeKeyword(std::string_view word);
  /// A Punct whose text equals `text` ("<=" does not match "<").
  std::optional<LpToken> TryPunct(std::string_view text);
  /// Any Ident.
  std::optional<LpToken> TryIdent();
  /// "unexpected token `{}`, expecting identifier"
  LpResult<LpToken> ExpectIdent();
  /// "unexpected token `{}`, expecting punctuator \"{}\""
  LpResult<LpToken> ExpectPunct(std::string_view text);
  /// "unexpected token `{}`, expecting number"
  LpResult<LpToken> ExpectNumber();
  /// When the current token is a number literal written with its own minus sign, splits it into
  /// the punctuator "-" and the number after it, so that a signed number after a term reads as
  /// a sign and a coefficient (x -1 y is x - y). Returns whether it split.
  bool SplitLeadingMinus();

  /// An error at the current token.
  LpParseError ErrorHere(std::string message) const { return {std::move(message), current.span}; }

  LpToken current;
  std::string_view rest;
  bool at_line_start = true;
  bool newline_is_token = false;
};

/// The label of a statement: an identifier followed by ":".
LpResult<std::string_view> ParseLpLabel(LpLexer& lexer);
/// ParseLpLabel, or nothing with the lexer reset to where it was.
std::optional<std::string_view> TryParseLpLabel(LpLexer& lexer);

/// The print form of a token: Ident("x"), Keyword("end"), NumLiteral(2.5), Punct("\n"), Eof(),
/// Invalid("...").
std::string FormatLpToken(const LpToken& token);

/// Character classes of the lexer (ASCII bytes; bytes from 0x80 count as letters of names).
bool IsLpBlank(unsigned char c) noexcept;
bool IsLpNameStart(unsigned char c) noexcept;
bool IsLpNameChar(unsigned char c) noexcept;
/// The longest number literal at the start of `s` (at most `s`): its length and value, or
/// nothing when there is none or it is out of range. A literal starting with a letter (inf,
/// nan) must not run on into a name character.
std::optional<std::pair<std::size_t, double>> LexLpNumber(std::string_view s) noexcept;

/// The longest name an identifier may have.
inline constexpr std::size_t kMaxLpNameLength = 255;

}  // namespace tessra::loader

template <>
struct fmt::formatter<tessra::loader::LpToken> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it != '}') tessra::ThrowInvalidFormat();
    return it;
  }
  auto format(const tessra::loader::LpToken& t, fmt::format_context& ctx) const {
    const std::string s = tessra::loader::FormatLpToken(t);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};
