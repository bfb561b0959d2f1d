#pragma once
// LP expressions: the expression grammar (ParseLpSum down to the primary rule), the tree it
// builds, its evaluation into a Poly over the variables of one read, and the two helpers the
// QPLIB reader shares (NewVariablePoly, BoundConstraints).
//
// Evaluation is bounded whatever the file holds: exponents and the degree of terms are capped,
// powers are taken by repeated squaring, exponent chains are folded iteratively, bracket nesting
// is limited, and every product of polynomials draws its work from a budget that the size of
// the file sets.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "tessra/constraint/constraint.hpp"
#include "tessra/loader/lp_lexer.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/variable/allocator.hpp"

namespace tessra::loader {

/// A node of an LP expression. There is no node for brackets, subtraction or division:
/// a - b is Sum[a, Negate[b]], a / b is Product[a, Reciprocal[b]]; a level that parses one
/// operand returns it unwrapped, so Sum, Product and Power hold two operands or more.
struct LpExpr {
  enum class Kind : unsigned char {
    Sum = 0, Product = 1, Negate = 2, Reciprocal = 3, Power = 4, Variable = 5, Number = 6
  };

  Kind kind = Kind::Number;
  std::vector<LpExpr> operands;  ///< Power: the base, then the exponents left to right
  std::string_view name;         ///< Variable: the identifier (a view into the text)
  double value = 0.0;            ///< Number
  std::string_view span;         ///< where errors about this node point

  static LpExpr Number(double v, std::string_view span) { return {Kind::Number, {}, {}, v, span}; }
  static LpExpr Variable(std::string_view name, std::string_view span) { return {Kind::Variable, {}, name, 0.0, span}; }
  /// A node of `kind` over the operands; its span is the first operand's.
  static LpExpr Node(Kind kind, std::vector<LpExpr> operands);
};

/// The deepest bracket nesting of an expression.
inline constexpr std::uint64_t kMaxLpNesting = 64;
/// The largest exponent of a power (far above any degree that model conversion reduces).
inline constexpr std::uint64_t kMaxLpExponent = 1024;
/// The highest degree of a term: a product or power above it is refused before it can grow.
inline constexpr std::uint64_t kMaxLpDegree = kMaxLpExponent;
/// Work every read may spend on products (pairs of terms, weighted by the indices they merge),
/// before the allowance for the file's size.
inline constexpr std::uint64_t kLpBasePairBudget = std::uint64_t{1} << 23;

/// A string hash that also looks up string views.
struct LpNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using LpNameMap = boost::unordered_flat_map<std::string, V, LpNameHash, std::equal_to<>>;

/// The variable table and the product budget of one read.
struct LpReadContext {
  /// A context over the allocator, with a product budget for a text of `text_size` bytes.
  explicit LpReadContext(std::shared_ptr<VariableAllocator> allocator, std::size_t text_size = 0);

  std::shared_ptr<VariableAllocator> allocator;
  /// LP name to variable index, one entry per variable created.
  LpNameMap<IndexType> variables;
  /// Binaries give Binary, generals Integer; other names are Real.
  LpNameMap<VariableType> declared_types;
  /// Work that products may still spend.
  std::uint64_t pair_budget = 0;

  /// The variable of the name, created on first use: its declared type, the name, lower bound 0.
  IndexType GetOrCreateVariable(std::string_view name);
  /// Its single-variable polynomial.
  Poly VariablePoly(IndexType id) const { return Poly(allocator, Symbols(id)); }
};

LpResult<LpExpr> ParseLpSum(LpLexer& lexer, std::uint64_t depth);
LpResult<LpExpr> ParseLpTerm(LpLexer& lexer, std::uint64_t depth);
LpResult<LpExpr> ParseLpFactor(LpLexer& lexer, std::uint64_t depth);
LpResult<LpExpr> ParseLpPower(LpLexer& lexer, std::uint64_t depth);
/// The primary rule: "[" Sum "]", an identifier or a number.
LpResult<LpExpr> ParseLpExpression(LpLexer& lexer, std::uint64_t depth);

/// The polynomial of an expression; variables are created in the order evaluation meets them.
LpResult<Poly> EvalLpBinary(const LpExpr& expr, LpReadContext& context);
/// The exponent of a power from its exponent operands (right-associative), checked left to
/// right; a value above kMaxLpExponent is returned as kMaxLpExponent + 1.
LpResult<std::uint64_t> EvalLpExponent(std::span<const LpExpr> exponents, LpReadContext& context);

/// One new variable of the type, named by the type's prefix and running number.
Poly NewVariablePoly(const std::shared_ptr<VariableAllocator>& allocator, VariableType type);

/// The constraints that hold a Binary or Ising variable within [lower, upper] beyond its
/// natural range: none, one (>=, <= or a clamp) or two (>= then <=, when lower > upper).
/// A NaN bound throws std::invalid_argument; a polynomial that is no single variable throws
/// std::runtime_error "Not a single variable but a polynomial or constant".
std::vector<std::shared_ptr<Constraint>> BoundConstraints(const Poly& variable, std::optional<double> lower,
                                                          std::optional<double> upper);

/// "Not a single variable but a polynomial or constant"
inline constexpr const char* kNotSingleVariableMessage = "Not a single variable but a polynomial or constant";

}  // namespace tessra::loader
