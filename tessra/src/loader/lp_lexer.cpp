/*
 * Cuts LP text into tokens on demand, keeping one token in current and the unread text in rest.
 * Next() skips blanks and comments, then looks for section keywords, numbers, punctuators and
 * names, in that order. Two flags steer it: at_line_start admits section keywords, and
 * newline_is_token turns line breaks into tokens within the bounds section. The parser helpers
 * take the current token only if it matches, and trial parsing saves a mark and resets to it.
 * Tokens hold views, so the text must outlive them.
 */
#include "tessra/loader/lp_lexer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "tessra/loader/file_io.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra::loader {
namespace {

using Kind = LpToken::Kind;

// These bytes are tokens of their own where a token starts. Parentheses and the comma do not end a
// name, however, so x(1,2) is a single name.
constexpr std::string_view kPunctuators = "+-*/^<>=()[],:";
// Bytes that end a name. Relational characters end one too: x+y<=3 and x>=1 read as expected.
constexpr std::string_view kNameEnding = "+-*/^[]:<>=";

constexpr bool IsLetter(unsigned char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool IsDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
// Covers printable ASCII only; control bytes that are no blanks end up as invalid characters.
constexpr bool IsPunctuation(unsigned char c) noexcept { return c > 32 && c < 127 && !IsLetter(c) && !IsDigit(c); }
char Lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The second argument must already be in lower case; only ASCII letters are folded.
bool EqualsFolded(std::string_view s, std::string_view lower) noexcept {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (Lower(s[i]) != lower[i]) return false;
  return true;
}

struct PrefixKeyword {
  std::string_view prefix;
  std::string_view keyword;
};
// Matched as raw text, because "subject to" holds a blank and "semi-continuous" a hyphen, and a
// name run stops at both. Exactly one blank is expected between the words.
constexpr std::array<PrefixKeyword, 6> kLinePrefixes{{
    {"subject to", "subject to"},
    {"such that", "subject to"},
    {"s.t.", "subject to"},
    {"st.", "subject to"},
    {"st", "subject to"},
    {"semi-continuous", "semis"},
}};

struct WordKeyword {
  std::string_view word;
  std::string_view keyword;
};
// Compared with a whole name run, so "minimal" is no keyword. The second column is the spelling
// that ConsumeKeyword() is asked for.
constexpr std::array<WordKeyword, 16> kLineWords{{
    {"minimize", "minimize"}, {"minimum", "minimize"}, {"min", "minimize"},
    {"maximize", "maximize"}, {"maximum", "maximize"}, {"max", "maximize"},
    {"binaries", "binaries"}, {"binary", "binaries"},  {"bin", "binaries"},
    {"generals", "generals"}, {"general", "generals"}, {"gen", "generals"},
    {"semis", "semis"},       {"semi", "semis"},       {"bounds", "bounds"},
    {"end", "end"},
}};

std::size_t NameRun(std::string_view s) noexcept {
  std::size_t n = 0;
  while (n < s.size() && IsLpNameChar(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

// text is what the parser compares and span is the place in the source; they differ for a keyword
// written in a short form.
LpToken MakeToken(Kind kind, std::string_view text, std::string_view span) {
  LpToken t;
  t.kind = kind;
  t.text = text;
  t.span = span;
  return t;
}

LpToken MakeInvalid(std::string message, std::string_view span) {
  LpToken t = MakeToken(Kind::Invalid, {}, span);
  t.message = std::move(message);
  return t;
}

// Case-insensitive match of `word` at the start of s; returns its length or 0.
std::size_t MatchWordFolded(std::string_view s, std::string_view word) noexcept {
  return s.size() >= word.size() && EqualsFolded(s.substr(0, word.size()), word) ? word.size() : 0;
}

}  // namespace

// Per byte: bit 0 a name-start character, bit 1 a name character (looked up once per byte).
constexpr std::array<unsigned char, 256> kNameClasses = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const auto u = static_cast<unsigned char>(c);
    const char ch = static_cast<char>(c);
    // A digit can continue a name but not start one. Bytes from 0x80 up do both, so that UTF-8
    // letters stay together; Next() checks the finished name.
    if (IsLetter(u) || u >= 0x80 || (IsPunctuation(u) && kPunctuators.find(ch) == std::string_view::npos)) t[u] |= 1;
    if (IsLetter(u) || IsDigit(u) || u >= 0x80 || (IsPunctuation(u) && kNameEnding.find(ch) == std::string_view::npos))
      t[u] |= 2;
  }
  return t;
}();

bool IsLpBlank(unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool IsLpNameStart(unsigned char c) noexcept { return (kNameClasses[c] & 1) != 0; }
bool IsLpNameChar(unsigned char c) noexcept { return (kNameClasses[c] & 2) != 0; }

// Returns the bytes used and the value, or nothing if s does not start with a number. A leading
// minus belongs to the number, a plus does not.
std::optional<std::pair<std::size_t, double>> LexLpNumber(std::string_view s) noexcept {
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) i = 1;
  const std::size_t body = i;
  if (i < s.size() && IsLetter(static_cast<unsigned char>(s[i]))) {
    // inf, infinity, nan, nan(chars): the longest form that matches.
    std::string_view t = s.substr(i);
    std::size_t n = 0;
    double v = 0.0;
    // The longer word is tried first; "inf" would match "infinity" too, and the rest of the word
    // would then make it a name.
    if (std::size_t k = MatchWordFolded(t, "infinity"); k != 0) {
      n = k;
      v = HUGE_VAL;
    } else if (std::size_t k2 = MatchWordFolded(t, "inf"); k2 != 0) {
      n = k2;
      v = HUGE_VAL;
    } else if (std::size_t k3 = MatchWordFolded(t, "nan"); k3 != 0) {
      n = k3;
      v = std::nan("");
      if (n < t.size() && t[n] == '(') {
        std::size_t j = n + 1;
        while (j < t.size() && (IsLetter(static_cast<unsigned char>(t[j])) || IsDigit(static_cast<unsigned char>(t[j])) || t[j] == '_'))
          ++j;
        // The parenthesised part is taken only when it is closed.
        if (j < t.size() && t[j] == ')') n = j + 1;
      }
    } else {
      return std::nullopt;
    }
    const std::size_t end = i + n;
    // A longer word such as "info" is a name, not a number followed by a name.
    if (end < s.size() && IsLpNameChar(static_cast<unsigned char>(s[end]))) return std::nullopt;
    return std::pair{end, negative ? -v : v};
  }
  // Counts digits on both sides of the point, so "5." and ".5" are numbers and "." is not.
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t exponent_start = j;
    while (j < s.size() && IsDigit(static_cast<unsigned char>(s[j]))) ++j;
    // The exponent is taken only if it has a digit: "3exp" is the number 3 followed by the name
    // exp.
    if (j > exponent_start) i = j;
  }
  double v = 0.0;
  // from_chars() ignores the locale. It is given the digits without the minus, which is applied to
  // the result.
  const auto r = std::from_chars(s.data() + body, s.data() + i, v);
  if (r.ec != std::errc{} || r.ptr != s.data() + i) return std::nullopt;  // out of the double range
  return std::pair{i, negative ? -v : v};
}

// Reads the first token at once, so current can be inspected straight after construction.
LpLexer::LpLexer(std::string_view text) : rest(text) {
  current = MakeToken(Kind::Ident, {}, {});
  Advance();
}

// Returns the token at the start of the text and the text after it. Only the two flags change
// here; current and rest are left to the caller.
std::pair<LpToken, std::string_view> LpLexer::Next(std::string_view in) {
  for (;;) {
    // Reading on from the end gives Eof again, with an empty span.
    if (in.empty()) return {MakeToken(Kind::Eof, {}, std::string_view()), std::string_view()};
    const auto c = static_cast<unsigned char>(in[0]);
    if (IsLpBlank(c)) {
      std::size_t n = 1;
      while (n < in.size() && IsLpBlank(static_cast<unsigned char>(in[n]))) ++n;
      in.remove_prefix(n);
      // Blanks end the line start, so a section keyword after a line break counts only in the
      // first column; an indented "end" is a name.
      at_line_start = false;
      continue;
    }
    if (c == '\\') {
      // The comment stops before its line break, which is then handled as usual.
      const std::size_t n = in.find('\n');
      in.remove_prefix(n == std::string_view::npos ? in.size() : n);
      at_line_start = false;
      continue;
    }
    if (c == '\n') {
      // Adjacent line breaks give one token, and its text is a single break.
      std::size_t n = 1;
      while (n < in.size() && in[n] == '\n') ++n;
      const std::string_view first = in.substr(0, 1);
      in.remove_prefix(n);
      at_line_start = true;
      if (newline_is_token) return {MakeToken(Kind::Punct, first, first), in};
      continue;
    }
    break;
  }
  const auto c = static_cast<unsigned char>(in[0]);

  if (at_line_start) {
    // Line-prefix keywords, as whole words: "stock:" is a label, not "subject to".
    for (const PrefixKeyword& k : kLinePrefixes) {
      const std::size_t n = k.prefix.size();
      if (in.size() < n || !EqualsFolded(in.substr(0, n), k.prefix)) continue;
      if (n < in.size() && IsLpNameChar(static_cast<unsigned char>(in[n]))) continue;
      at_line_start = false;
      // None of these words opens the bounds section, so line breaks are blanks again.
      newline_is_token = false;
      return {MakeToken(Kind::Keyword, k.keyword, in.substr(0, n)), in.substr(n)};
    }
  }

  if (IsLetter(c)) {
    const std::size_t n = NameRun(in);
    const std::string_view word = in.substr(0, n);
    // Recognised anywhere in a line, since it follows a name in a bound; no variable can be called
    // free.
    if (EqualsFolded(word, "free")) {
      at_line_start = false;
      return {MakeToken(Kind::Keyword, "free", word), in.substr(n)};
    }
    if (at_line_start) {
      for (const WordKeyword& k : kLineWords) {
        if (!EqualsFolded(word, k.word)) continue;
        // Both flags are set before the next token is read, so the line break right after "bounds"
        // already comes out as a token.
        at_line_start = false;
        newline_is_token = k.keyword == "bounds";  // every other section ends line-break mode
        return {MakeToken(Kind::Keyword, k.keyword, word), in.substr(n)};
      }
    }
  }

  // Numbers come before punctuators so that -3 is one token, and before names so that inf and nan
  // are values. In "-x" no number is found and the minus stands alone.
  if (auto number = LexLpNumber(in)) {
    const auto [n, v] = *number;
    LpToken t = MakeToken(Kind::NumLiteral, in.substr(0, n), in.substr(0, n));
    t.value = v;
    at_line_start = false;
    return {std::move(t), in.substr(n)};
  }

  if (kPunctuators.find(static_cast<char>(c)) != std::string_view::npos) {
    at_line_start = false;
    // Only "<=" and ">=" are joined; "=<" gives two tokens.
    const std::size_t n = (in.size() >= 2 && (c == '<' || c == '>') && in[1] == '=') ? 2 : 1;
    return {MakeToken(Kind::Punct, in.substr(0, n), in.substr(0, n)), in.substr(n)};
  }

  if (IsLpNameStart(c)) {
    const std::size_t n = NameRun(in);
    const std::string_view name = in.substr(0, n);
    if (n > kMaxLpNameLength)
      return {MakeInvalid(Format("identifier is too long ({} characters, max {}): \"{}...\"", n, kMaxLpNameLength,
                                 name.substr(0, 32)),
                          name),
              in.substr(n)};
    // A name reaches Python as str; bytes that are no UTF-8 text (a Latin-1 file, say) could
    // never be shown or printed.
    if (!IsValidUtf8(name))
      return {MakeInvalid(Format("identifier is not valid UTF-8 text: \"{}\"", name), name), in.substr(n)};
    at_line_start = false;
    return {MakeToken(Kind::Ident, name, name), in.substr(n)};
  }

  at_line_start = false;
  return {MakeInvalid(Format("invalid character \"{}\"", in.substr(0, 1)), in.substr(0, 1)), in.substr(1)};
}

void LpLexer::Advance() {
  auto [token, after] = Next(rest);
  current = std::move(token);
  rest = after;
}

// The flags decide how the text ahead is cut, so they must go back together with the token and the
// rest.
void LpLexer::Reset(const LpLexerMark& mark) {
  current = mark.current;
  rest = mark.rest;
  at_line_start = mark.at_line_start;
  newline_is_token = mark.newline_is_token;
}

std::optional<LpToken> LpLexer::ConsumeKeyword(std::string_view word) {
  if (!current.Is(Kind::Keyword) || current.text != word) return std::nullopt;
  // Moved out first, because Advance() overwrites current.
  LpToken t = std::move(current);
  Advance();
  return t;
}

std::optional<LpToken> LpLexer::TryPunct(std::string_view text) {
  if (!current.Is(Kind::Punct) || current.text != text) return std::nullopt;
  LpToken t = std::move(current);
  Advance();
  return t;
}

std::optional<LpToken> LpLexer::TryIdent() {
  if (!current.Is(Kind::Ident)) return std::nullopt;
  LpToken t = std::move(current);
  Advance();
  return t;
}

LpResult<LpToken> LpLexer::ExpectIdent() {
  if (auto t = TryIdent()) return std::move(*t);
  // A failed TryIdent() leaves current in place, so the message can show it.
  return ErrorHere(Format("unexpected token `{}`, expecting identifier", current));
}

LpResult<LpToken> LpLexer::ExpectPunct(std::string_view text) {
  if (auto t = TryPunct(text)) return std::move(*t);
  return ErrorHere(Format("unexpected token `{}`, expecting punctuator \"{}\"", current, text));
}

LpResult<LpToken> LpLexer::ExpectNumber() {
  if (!current.Is(Kind::NumLiteral)) return ErrorHere(Format("unexpected token `{}`, expecting number", current));
  LpToken t = std::move(current);
  Advance();
  return t;
}

// Turns a literal such as -3 into a minus token and puts its digits back in front of the unread
// text: with "-3 y", current becomes "-" and rest becomes "3 y". Returns false and changes nothing
// for other tokens.
bool LpLexer::SplitLeadingMinus() {
  if (!current.Is(Kind::NumLiteral) || current.span.empty() || current.span[0] != '-') return false;
  const char* digits = current.span.data() + 1;
  const char* end = rest.data() + rest.size();  // a literal is never the Eof token, so rest points into the text
  const std::string_view minus = current.span.substr(0, 1);
  current = MakeToken(Kind::Punct, minus, minus);
  rest = std::string_view(digits, static_cast<std::size_t>(end - digits));
  return true;
}

// On failure a name already read stays consumed; TryParseLpLabel() is the variant that rewinds.
// The result is a view into the source text.
LpResult<std::string_view> ParseLpLabel(LpLexer& lexer) {
  auto ident = lexer.ExpectIdent();
  if (!ident.ok()) return std::move(ident).error();
  auto colon = lexer.ExpectPunct(":");
  if (!colon.ok()) return std::move(colon).error();
  return ident.value().text;
}

std::optional<std::string_view> TryParseLpLabel(LpLexer& lexer) {
  const LpLexerMark mark = lexer.Mark();
  auto label = ParseLpLabel(lexer);
  if (label.ok()) return label.value();
  lexer.Reset(mark);
  return std::nullopt;
}

std::string FormatLpToken(const LpToken& token) {
  switch (token.kind) {
    case Kind::Ident:
      return Format("Ident(\"{}\")", token.text);
    case Kind::Keyword:
      return Format("Keyword(\"{}\")", token.text);
    case Kind::NumLiteral:
      // One fixed spelling for NaN, whatever its sign.
      return Format("NumLiteral({})", std::isnan(token.value) ? std::string("nan") : ShortestText(token.value));
    case Kind::Punct: {
      std::string s = "Punct(\"";
      // Escaped so that a line-break token appears as \n within a one-line message.
      for (char ch : token.text) {
        switch (ch) {
          case '\t': s += "\\t"; break;
          case '\n': s += "\\n"; break;
          case '"': s += "\\\""; break;
          case '\\': s += "\\\\"; break;
          default: s += ch;
        }
      }
      return s + "\")";
    }
    case Kind::Eof:
      return "Eof()";
    case Kind::Invalid:
      return Format("Invalid(\"{}\")", token.message);
  }
  return {};
}

}  // namespace tessra::loader
