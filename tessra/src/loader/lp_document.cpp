/*
 * Builds an LpDocument from the tokens of an LP file: objective, constraints, bounds, type
 * sections and end, in that order, each of them optional. Constraints and bound lines are read by
 * trial: the lexer is marked, one entry is parsed, and a failure rewinds to the mark and closes
 * the section. The error of the failed entry is dropped, so a malformed one surfaces as an
 * unexpected token at the final end-of-file check. Expressions are kept as trees and are not
 * evaluated here.
 */
#include "tessra/loader/lp_document.hpp"

#include <limits>
#include <optional>
#include <utility>

#include "tessra/runtime/format.hpp"

namespace tessra::loader {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The span covers the number token alone. The lexer joins a minus to the digits that touch it, so
// "-3" has the span "-3" while "- 3" has the span "3"; the value is -3 in both cases.
struct SignedNumber {
  double value;
  std::string_view span;
};

// An optional sign token and a number.
LpResult<SignedNumber> ParseSignedNumber(LpLexer& lexer) {
  double sign = 1.0;
  if (lexer.TryPunct("+"))
    sign = 1.0;
  else if (lexer.TryPunct("-"))
    sign = -1.0;
  auto number = lexer.ExpectNumber();
  if (!number.ok()) return std::move(number).error();
  return SignedNumber{sign * number.value().value, number.value().span};
}

// The label is optional: without a colon after the first name the lexer is rewound, and the name
// is read again as part of the left side. The right side must be a plain number with an optional
// sign.
LpResult<LpConstraint> ParseConstraint(LpLexer& lexer) {
  LpConstraint c;
  if (auto label = TryParseLpLabel(lexer)) c.label = std::string(*label);
  auto lhs = ParseLpSum(lexer, 0);
  if (!lhs.ok()) return std::move(lhs).error();
  c.lhs = std::move(lhs).value();
  c.lhs_span = c.lhs.span;
  std::optional<LpToken> op;
  // The lexer delivers "<=" as one token and TryPunct() compares whole tokens, so trying "<" first
  // cannot split it.
  for (std::string_view text : {"=", "<", "<=", ">", ">="})
    if ((op = lexer.TryPunct(text))) break;
  if (!op) return lexer.ErrorHere(Format("unexpected token `{}`, expecting \"=\", \"<\", \"<=\", \">\" or \">=\"", lexer.current));
  c.op = std::string(op->text);
  auto rhs = ParseSignedNumber(lexer);
  if (!rhs.ok()) return std::move(rhs).error();
  c.rhs = rhs.value().value;
  c.rhs_span = rhs.value().span;
  return c;
}

// Accepts a line that starts with a name (x = 3, x <= 3, x >= 3, x free) or with a number (0 <= x
// <= 5); the second shape needs both sides. The line counts only together with its closing line
// break.
LpResult<LpBound> ParseBoundLine(LpLexer& lexer) {
  LpBound b;
  b.span = lexer.current.span;
  if (auto ident = lexer.TryIdent()) {
    b.name = std::string(ident->text);
    if (auto eq = lexer.TryPunct("=")) {
      auto n = ParseSignedNumber(lexer);
      if (!n.ok()) return std::move(n).error();
      b.has_lower = b.has_upper = true;
      b.lower = b.upper = n.value().value;
      b.lower_span = b.upper_span = n.value().span;
    } else if (auto le = lexer.TryPunct("<=")) {
      auto n = ParseSignedNumber(lexer);
      if (!n.ok()) return std::move(n).error();
      b.has_upper = true;
      b.upper = n.value().value;
      b.upper_span = n.value().span;
      // The unset side has no number to point at, so it takes the span of the operator.
      b.lower_span = le->span;
    } else if (auto ge = lexer.TryPunct(">=")) {
      auto n = ParseSignedNumber(lexer);
      if (!n.ok()) return std::move(n).error();
      b.has_lower = true;
      b.lower = n.value().value;
      b.lower_span = n.value().span;
      b.upper_span = ge->span;
    } else if (auto free = lexer.ConsumeKeyword("free")) {
      // Both sides are present but infinite, which keeps free apart from a line that leaves one
      // side unset.
      b.has_lower = b.has_upper = true;
      b.lower = -kInf;
      b.upper = kInf;
      b.lower_span = b.upper_span = free->span;
    } else {
      return lexer.ErrorHere(
          Format("unexpected token `{}`, expecting \"<=\", \">=\", \"=\" or \"free\"", lexer.current));
    }
  } else {
    auto lower = ParseSignedNumber(lexer);
    if (!lower.ok()) return std::move(lower).error();
    if (auto le = lexer.ExpectPunct("<="); !le.ok()) return std::move(le).error();
    auto variable = lexer.ExpectIdent();
    if (!variable.ok()) return std::move(variable).error();
    if (auto le = lexer.ExpectPunct("<="); !le.ok()) return std::move(le).error();
    auto upper = ParseSignedNumber(lexer);
    if (!upper.ok()) return std::move(upper).error();
    b.name = std::string(variable.value().text);
    b.has_lower = b.has_upper = true;
    b.lower = lower.value().value;
    b.lower_span = lower.value().span;
    b.upper = upper.value().value;
    b.upper_span = upper.value().span;
  }
  if (auto nl = lexer.ExpectPunct("\n"); !nl.ok()) return std::move(nl).error();
  return b;
}

}  // namespace

LpResult<LpDocument> ParseLpSections(LpLexer& lexer) {
  LpDocument doc;

  // 1. Objective.
  std::optional<LpToken> sense = lexer.ConsumeKeyword("minimize");
  if (!sense) sense = lexer.ConsumeKeyword("maximize");
  if (sense) {
    // The lexer has already mapped short forms such as "max" to the full word.
    doc.objective.maximize = sense->text == "maximize";
    doc.objective.span = sense->span;
    if (auto label = TryParseLpLabel(lexer)) doc.objective.label = std::string(*label);
    auto expr = ParseLpSum(lexer, 0);
    if (!expr.ok()) return std::move(expr).error();
    doc.objective.expr = std::move(expr).value();
  } else {
    // Without an objective keyword the objective is the constant 0, placed at the current token.
    // Its span is then empty only at the end of the text, which the last check relies on.
    doc.objective.span = lexer.current.span;
    doc.objective.expr = LpExpr::Number(0.0, lexer.current.span);
  }

  // 2. Constraints.
  if (auto st = lexer.ConsumeKeyword("subject to")) {
    doc.constraints_span = st->span;
    for (;;) {
      const LpLexerMark mark = lexer.Mark();
      auto c = ParseConstraint(lexer);
      if (!c.ok()) {
        // The mark also restores the line flags, so the token that stopped the attempt is read on
        // as before.
        lexer.Reset(mark);
        break;
      }
      doc.constraints.push_back(std::move(c).value());
    }
  }

  // 3. Bounds.
  if (auto bounds = lexer.ConsumeKeyword("bounds")) {
    doc.bounds_span = bounds->span;
    if (auto nl = lexer.ExpectPunct("\n"); !nl.ok()) return std::move(nl).error();
    for (;;) {
      // The lexer merges adjacent line breaks, but blanks or a comment between them leave several
      // tokens.
      while (lexer.TryPunct("\n")) {
      }
      const LpLexerMark mark = lexer.Mark();
      auto b = ParseBoundLine(lexer);
      if (!b.ok()) {
        lexer.Reset(mark);
        break;
      }
      doc.bounds.push_back(std::move(b).value());
    }
  }

  // 4. Type sections.
  for (;;) {
    std::optional<LpToken> keyword;
    LpTypeKind kind = LpTypeKind::Binary;
    if ((keyword = lexer.ConsumeKeyword("binaries")))
      kind = LpTypeKind::Binary;
    else if ((keyword = lexer.ConsumeKeyword("generals")))
      kind = LpTypeKind::General;
    else if ((keyword = lexer.ConsumeKeyword("semis")))
      kind = LpTypeKind::Semi;
    else
      break;
    if (doc.types_span.empty()) doc.types_span = keyword->span;
    while (auto ident = lexer.TryIdent()) doc.types.push_back({std::string(ident->text), kind});
  }

  // 5. End.
  const bool ended = lexer.ConsumeKeyword("end").has_value();
  // A lone "end" is enough to count as a document. Stray text without any section gets in here
  // through the objective's span and is reported as an unexpected token; the last error is left
  // for text that holds no tokens.
  if (ended || !doc.objective.span.empty() || !doc.constraints_span.empty() || !doc.bounds_span.empty() ||
      !doc.types_span.empty()) {
    if (!lexer.current.Is(LpToken::Kind::Eof))
      return lexer.ErrorHere(Format("unexpected token `{}`, expecting eof", lexer.current));
    lexer.Advance();
    return doc;
  }
  return lexer.ErrorHere("the file holds no section of the LP format");
}

}  // namespace tessra::loader
