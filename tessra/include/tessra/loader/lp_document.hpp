#pragma once
// The parsed LP file: the sections exactly as written, with spans into the text and no
// polynomial built. ParseLpSections reads it from the token stream; the reader evaluates it.

#include <string>
#include <string_view>
#include <vector>

#include "tessra/loader/lp_expr.hpp"
#include "tessra/loader/lp_lexer.hpp"

namespace tessra::loader {

struct LpObjective {
  bool maximize = false;
  std::string label;
  LpExpr expr;            ///< the number 0 for a missing section
  std::string_view span;  ///< the section keyword, or the token found in its place
};

struct LpConstraint {
  std::string label;
  std::string op;  ///< "=", "<", "<=", ">" or ">="
  LpExpr lhs;
  double rhs = 0.0;  ///< with its sign applied
  std::string_view rhs_span;
  std::string_view lhs_span;
};

/// One bound line. A one-sided line sets only its own side: x <= 5 leaves the lower bound as
/// it was (the format's default 0 when no line gave one), x >= 2 leaves the upper bound.
struct LpBound {
  std::string name;
  bool has_lower = false;
  double lower = 0.0;
  std::string_view lower_span;
  bool has_upper = false;
  double upper = 0.0;
  std::string_view upper_span;
  std::string_view span;  ///< the line's first token
};

enum class LpTypeKind : unsigned char { Binary = 0, General = 1, Semi = 2 };

struct LpTypeEntry {
  std::string name;
  LpTypeKind kind = LpTypeKind::Binary;
};

struct LpDocument {
  LpObjective objective;
  std::vector<LpConstraint> constraints;
  std::string_view constraints_span;  ///< the "subject to" keyword; empty without the section
  std::vector<LpBound> bounds;
  std::string_view bounds_span;
  std::vector<LpTypeEntry> types;  ///< entries of every type section in file order
  std::string_view types_span;     ///< the first type-section keyword
};

/// The document of the whole text; the lexer stands at its first token. Stops at the first
/// error; a constraint statement or bound line that does not parse ends its section.
LpResult<LpDocument> ParseLpSections(LpLexer& lexer);

}  // namespace tessra::loader
