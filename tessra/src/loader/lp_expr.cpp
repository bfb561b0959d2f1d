/*
 * Parses LP expressions into LpExpr trees and evaluates those trees to polynomials. Parsing
 * descends from sum to term, factor, power and single operand, and a bracket starts again at sum
 * one level deeper. Evaluation has a shortcut for nodes that are one monomial and uses polynomial
 * arithmetic for the rest, charging polynomial products to a budget before they are computed and
 * checking their degree afterwards. The LpReadContext carries the variables and the remaining
 * budget from one evaluation to the next, so the order of evaluation decides variable ids. Bad
 * expressions come back as errors with a span, whereas running out of variable ids throws.
 */
#include "tessra/loader/lp_expr.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "tessra/constraint/factories.hpp"
#include "tessra/poly/power.hpp"
#include "tessra/poly/tolerance.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra::loader {
namespace {

using Kind = LpExpr::Kind;

// Stops at the largest 64-bit value, since a product that wrapped around could look small enough
// for the budget.
std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Charges the work of a product of a and b to the budget: every pair of terms costs the variable
// indices it merges (at least one), so that neither the number of terms nor their degree can make
// a product outgrow what the file allows. An error when the work does not fit.
std::optional<LpParseError> ChargeProduct(const Poly& a, const Poly& b, LpReadContext& context,
                                          std::string_view span) {
  // A negative Degree() counts as 0.
  const auto degree = [](const Poly& p) { return static_cast<std::uint64_t>(std::max(p.Degree(), 0)); };
  const std::uint64_t indices = degree(a) + degree(b);
  // Example: 100 terms of degree 2 times 50 terms of degree 1 gives indices = 3 and a cost of 100
  // * 50 * 2 = 10000. Two constants still cost 1.
  const std::uint64_t work =
      SaturatingProduct(SaturatingProduct(a.TermCount(), b.TermCount()), indices > 1 ? indices - 1 : 1);
  // The budget shrinks only when the whole charge fits; a refused product leaves it unchanged.
  if (work <= context.pair_budget) {
    context.pair_budget -= work;
    return std::nullopt;
  }
  return LpParseError{
      Format("the product is too large to expand (work {}, at most {} left for this file)", work, context.pair_budget),
      span};
}

// The error of a polynomial whose degree is above the cap, located at span.
std::optional<LpParseError> CheckDegree(const Poly& p, std::string_view span) {
  if (p.Degree() <= static_cast<std::int32_t>(kMaxLpDegree)) return std::nullopt;
  return LpParseError{Format("expression degree is too high, exceeding the maximum degree {}", kMaxLpDegree), span};
}

// The value of a node that is a single monomial (numbers, variables and products and negations
// of them), without building polynomials: the common shape of LP terms. False for anything else.
bool TryMonomial(const LpExpr& e, LpReadContext& context, Symbols& key, double& c) {
  // key and c mean something only when the result is true. Variables met before a failure have
  // been created by then, and the general evaluation finds the same ids again by name.
  switch (e.kind) {
    case Kind::Number:
      key = Symbols();
      c = e.value;
      return true;
    case Kind::Variable:
      key = Symbols(context.GetOrCreateVariable(e.name));
      c = 1.0;
      return true;
    case Kind::Negate:
      if (!TryMonomial(e.operands[0], context, key, c)) return false;
      c = -c;
      return true;
    case Kind::Product: {
      Symbols k;
      double coefficient = 1.0;
      // Example: 2 * x * [-3 * y] multiplies the coefficients 2, 1 and -3 to -6 and merges the
      // keys of x and y.
      for (const LpExpr& f : e.operands) {
        Symbols fk;
        double fc = 0.0;
        if (!TryMonomial(f, context, fk, fc)) return false;
        coefficient *= fc;
        // A constant factor has an empty key and changes only the coefficient.
        if (fk.empty()) continue;
        k = k.empty() ? std::move(fk) : detail::MultiplySymbols(k, fk, *context.allocator);
        if (k.size() > kMaxLpDegree) return false;  // the general way reports it
      }
      key = std::move(k);
      c = coefficient;
      return true;
    }
    // Sums, powers and reciprocals take the general way, even where their value would be a single
    // monomial.
    default:
      return false;
  }
}

// A constant refers to no variable and so carries no allocator.
Poly ConstantPoly(double c) { return Poly(nullptr, c); }

// The lexer makes a minus and the digits touching it one literal, so the sign has to be looked up
// in the source text.
bool LeadsWithMinusLiteral(const LpLexer& lexer) {
  return lexer.current.Is(LpToken::Kind::NumLiteral) && !lexer.current.span.empty() && lexer.current.span[0] == '-';
}

}  // namespace

// Needs at least one operand, because the node takes its span from the first; the span is read
// before the operands are moved away.
LpExpr LpExpr::Node(Kind kind, std::vector<LpExpr> operands) {
  LpExpr e;
  e.kind = kind;
  e.span = operands.front().span;
  e.operands = std::move(operands);
  return e;
}

// Each byte of text adds two units to a fixed base, so the work allowed grows with the file.
LpReadContext::LpReadContext(std::shared_ptr<VariableAllocator> a, std::size_t text_size)
    : allocator(std::move(a)), pair_budget(kLpBasePairBudget + 2 * static_cast<std::uint64_t>(text_size)) {}

// The first use of a name fixes its id and type, and later calls return the stored id without
// looking at declared_types again. The type declarations must therefore be in place before the
// first expression is evaluated; an undeclared name is Real.
IndexType LpReadContext::GetOrCreateVariable(std::string_view name) {
  if (auto it = variables.find(name); it != variables.end()) return it->second;
  VariableType type = VariableType::Real;
  if (auto t = declared_types.find(name); t != declared_types.end()) type = t->second;
  IndexType id = 0;
  if (name.empty()) {
    id = NewVariablePoly(allocator, type).FirstTerm().first[0];
  } else {
    // The new id is the index of the record about to be appended, so the count is checked before
    // it is narrowed to IndexType.
    if (allocator->records.size() >= VariableAllocator::kMaxVariables)
      throw std::overflow_error("a variable allocator issues at most 4294967296 variables");
    id = static_cast<IndexType>(allocator->records.size());
    allocator->records.push_back(VariableRecord{id, type, std::nullopt, std::nullopt});
    allocator->SetName(id, std::string(name));
  }
  // An LP variable is non-negative until a bounds line says otherwise.
  allocator->Record(id).CheckLowerBound(0.0);
  variables.emplace(std::string(name), id);
  return id;
}

// ---- grammar ---------------------------------------------------------------------------------

namespace {

// One level of left-to-right operators: operands joined by `plain` (appended as they are) or
// `inverse` (appended wrapped in a node of `wrap`), flattened into one node of `kind`.
template <class Operand, class Before>
LpResult<LpExpr> ParseChain(LpLexer& lexer, std::uint64_t depth, Operand operand, Before before,
                            std::string_view plain, std::string_view inverse, Kind wrap, Kind kind) {
  // Example: a - b + c becomes Sum(a, Negate(b), c), and a / b * c becomes Product(a,
  // Reciprocal(b), c). Wrapping each operand by itself keeps the left-to-right meaning in a flat
  // list.
  auto first = operand(lexer, depth);
  if (!first.ok()) return first;
  std::vector<LpExpr> operands;
  operands.push_back(std::move(first).value());
  for (;;) {
    // This hook can replace the current token, so it has to run before the operators are tested.
    before(lexer);
    const bool is_plain = lexer.TryPunct(plain).has_value();
    if (!is_plain && !lexer.TryPunct(inverse)) break;
    auto next = operand(lexer, depth);
    if (!next.ok()) return next;
    if (is_plain) {
      operands.push_back(std::move(next).value());
    } else {
      std::vector<LpExpr> inner;
      inner.push_back(std::move(next).value());
      operands.push_back(LpExpr::Node(wrap, std::move(inner)));
    }
  }
  // A lone operand is passed through, so a plain number or name gains no node at each grammar
  // level.
  if (operands.size() == 1) return std::move(operands.front());
  return LpExpr::Node(kind, std::move(operands));
}

}  // namespace

// Example: x -3 y arrives as the tokens x, -3 and y. Splitting -3 yields Sum(x, Negate(Product(3,
// y))); unsplit, the sum would end after x.
LpResult<LpExpr> ParseLpSum(LpLexer& lexer, std::uint64_t depth) {
  // A number written with its own minus sign after a term is a sign and a coefficient.
  return ParseChain(
      lexer, depth, ParseLpTerm, [](LpLexer& l) { l.SplitLeadingMinus(); }, "+", "-", Kind::Negate, Kind::Sum);
}

// A coefficient written next to its factor binds tighter than these operators: 6 / 2 x has the
// divisor 2 x, which evaluation refuses because it is not a number.
LpResult<LpExpr> ParseLpTerm(LpLexer& lexer, std::uint64_t depth) {
  return ParseChain(
      lexer, depth, ParseLpFactor, [](LpLexer&) {}, "*", "/", Kind::Reciprocal, Kind::Product);
}

// Tries the coefficient form first and starts over if it does not fit. The coefficient applies to
// the whole power, so 3 x ^ 2 is 3 times x ^ 2.
LpResult<LpExpr> ParseLpFactor(LpLexer& lexer, std::uint64_t depth) {
  const LpLexerMark mark = lexer.Mark();
  double sign = 1.0;
  if (lexer.TryPunct("+"))
    sign = 1.0;
  else if (lexer.TryPunct("-"))
    sign = -1.0;
  // The coefficient form: [sign] number Power. A Power that starts with a number written with
  // its own minus sign is no factor of it: 2 -3 y is 2 - 3 y.
  if (auto number = lexer.ExpectNumber(); number.ok() && !LeadsWithMinusLiteral(lexer)) {
    if (auto power = ParseLpPower(lexer, depth); power.ok()) {
      const std::string_view span = number.value().span;
      std::vector<LpExpr> operands;
      operands.push_back(LpExpr::Number(sign * number.value().value, span));
      operands.push_back(std::move(power).value());
      LpExpr e = LpExpr::Node(Kind::Product, std::move(operands));
      e.span = span;
      return e;
    }
  }
  // The attempt may have taken a sign and a number, so everything is undone and its error dropped.
  // 2 ^ 3 comes this way: no power can start at "^", and the 2 is read again as a base.
  lexer.Reset(mark);
  if (lexer.TryPunct("+")) return ParseLpPower(lexer, depth);
  if (lexer.TryPunct("-")) {
    auto p = ParseLpPower(lexer, depth);
    if (!p.ok()) return p;
    std::vector<LpExpr> inner;
    inner.push_back(std::move(p).value());
    return LpExpr::Node(Kind::Negate, std::move(inner));
  }
  return ParseLpPower(lexer, depth);
}

// Keeps a ^ b ^ c as one flat node; EvalLpExponent() does the grouping from the right. Base and
// exponents are single operands, so a composite one needs brackets.
LpResult<LpExpr> ParseLpPower(LpLexer& lexer, std::uint64_t depth) {
  auto base = ParseLpExpression(lexer, depth);
  if (!base.ok()) return base;
  std::vector<LpExpr> operands;
  operands.push_back(std::move(base).value());
  while (lexer.TryPunct("^")) {
    auto e = ParseLpExpression(lexer, depth);
    if (!e.ok()) return e;
    operands.push_back(std::move(e).value());
  }
  if (operands.size() == 1) return std::move(operands.front());
  return LpExpr::Node(Kind::Power, std::move(operands));
}

LpResult<LpExpr> ParseLpExpression(LpLexer& lexer, std::uint64_t depth) {
  if (lexer.TryPunct("[")) {
    // Each open bracket adds a round of nested calls, here and again in evaluation, so the cap
    // bounds the stack both need.
    if (depth >= kMaxLpNesting)
      return lexer.ErrorHere(Format("expression nesting is too deep, exceeding the maximum depth {}", kMaxLpNesting));
    auto inner = ParseLpSum(lexer, depth + 1);
    if (!inner.ok()) return inner;
    auto close = lexer.ExpectPunct("]");
    if (!close.ok()) return std::move(close).error();
    // Brackets leave no node of their own; they show only in the shape of the tree.
    return inner;
  }
  if (auto ident = lexer.TryIdent()) return LpExpr::Variable(ident->text, ident->span);
  if (lexer.current.Is(LpToken::Kind::NumLiteral)) {
    LpExpr e = LpExpr::Number(lexer.current.value, lexer.current.span);
    lexer.Advance();
    return e;
  }
  return lexer.ErrorHere(
      Format("unexpected token `{}`, expecting \"[\", identifier or number", lexer.current));
}

// ---- evaluation ------------------------------------------------------------------------------

LpResult<std::uint64_t> EvalLpExponent(std::span<const LpExpr> exponents, LpReadContext& context) {
  if (exponents.empty()) return std::uint64_t{1};
  // Stands for all values above the cap, so that huge powers need not be computed exactly.
  constexpr std::uint64_t kTooLarge = kMaxLpExponent + 1;
  // Check every exponent left to right first, then fold right to left: m1 ^ (m2 ^ (...)).
  std::vector<std::uint64_t> values;
  values.reserve(exponents.size());
  for (const LpExpr& e : exponents) {
    auto v = EvalLpBinary(e, context);
    if (!v.ok()) return std::move(v).error();
    const Poly& p = v.value();
    if (!p.IsZeroOrConstant()) return LpParseError{"rhs of exponentiation must be a number", e.span};
    const double b = p.AsConstant();
    if (b < 0) return LpParseError{"rhs of exponentiation must be positive", e.span};
    const double m = std::round(b);
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // Infinity passes and is replaced by kTooLarge below, before the cast that could not hold it.
    if (!(m - kZeroTolerance <= b && b <= m + kZeroTolerance))
      return LpParseError{"rhs of exponentiation must be an integer", e.span};
    values.push_back(m > static_cast<double>(kMaxLpExponent) ? kTooLarge : static_cast<std::uint64_t>(m));
  }
  // For x ^ 2 ^ 3 the values are 2 and 3: r starts at 3 and becomes 2 * 2 * 2 = 8, provided the
  // cap is not lower.
  std::uint64_t r = values.back();
  for (std::size_t k = values.size() - 1; k-- > 0;) {
    const std::uint64_t m = values[k];
    // These cases come before the saturated one, so that 1 to a huge power stays 1 and 0 stays 0.
    // With r tested first, 0 ^ 0 is 1.
    if (r == 0 || m == 1) {
      r = 1;
    } else if (m == 0) {
      r = 0;
    } else if (m >= kTooLarge || r >= kTooLarge) {
      r = kTooLarge;
    } else {
      std::uint64_t p = 1;
      // With m at least 2 here, p reaches kTooLarge after few rounds however large r is, and the
      // loop stops at once.
      for (std::uint64_t i = 0; i < r && p < kTooLarge; ++i) p *= m;
      r = p < kTooLarge ? p : kTooLarge;
    }
  }
  return r;
}

// Evaluates operands in written order and passes the first error up unchanged. Names are turned
// into variables along the way.
LpResult<Poly> EvalLpBinary(const LpExpr& e, LpReadContext& context) {
  switch (e.kind) {
    case Kind::Number:
      return ConstantPoly(e.value);
    case Kind::Variable:
      return context.VariablePoly(context.GetOrCreateVariable(e.name));
    case Kind::Sum: {
      Poly acc;
      std::vector<Poly::Term> pending;
      // Runs of monomials are gathered and added in one call. The run is flushed before a general
      // operand is added, which keeps the additions in written order.
      const auto flush = [&] {
        if (pending.empty()) return;
        acc.AddTerms(std::span<const Poly::Term>(pending));
        pending.clear();
      };
      for (const LpExpr& operand : e.operands) {
        Symbols key;
        double c = 0.0;
        if (TryMonomial(operand, context, key, c)) {
          // A constant alone leaves the sum without an allocator; the first monomial with a
          // variable brings in the shared one.
          if (!key.empty()) acc.UnifyAllocator(context.allocator);
          pending.emplace_back(std::move(key), c);
          continue;
        }
        flush();
        auto v = EvalLpBinary(operand, context);
        if (!v.ok()) return v;
        acc += std::move(v).value();
      }
      flush();
      return acc;
    }
    case Kind::Product: {
      // A product that is one monomial is built directly and costs no budget.
      Symbols key;
      double c = 0.0;
      if (TryMonomial(e, context, key, c)) {
        // Chosen before the next line moves key away.
        std::shared_ptr<VariableAllocator> allocator = key.empty() ? nullptr : context.allocator;
        return Poly(std::move(allocator), Poly::Term{std::move(key), c});
      }
      auto first = EvalLpBinary(e.operands.front(), context);
      if (!first.ok()) return first;
      Poly acc = std::move(first).value();
      for (std::size_t i = 1; i < e.operands.size(); ++i) {
        auto v = EvalLpBinary(e.operands[i], context);
        if (!v.ok()) return v;
        // The charge comes first because it has to prevent the work, while the degree is read from
        // the finished product.
        if (auto error = ChargeProduct(acc, v.value(), context, e.operands[i].span)) return std::move(*error);
        acc *= v.value();
        if (auto error = CheckDegree(acc, e.operands[i].span)) return std::move(*error);
      }
      return acc;
    }
    case Kind::Negate: {
      auto v = EvalLpBinary(e.operands.front(), context);
      if (!v.ok()) return v;
      return -v.value();
    }
    case Kind::Reciprocal: {
      const LpExpr& divisor = e.operands.front();
      auto v = EvalLpBinary(divisor, context);
      if (!v.ok()) return v;
      // The divisor can be an expression as long as its value is constant: dividing by [1 + 1]
      // multiplies by 0.5.
      if (!v.value().IsZeroOrConstant()) return LpParseError{"rhs of division must be a number", divisor.span};
      const double c = v.value().AsConstant();
      if (std::abs(c) <= kZeroTolerance) return LpParseError{"division by zero", divisor.span};
      return ConstantPoly(1.0 / c);
    }
    case Kind::Power: {
      auto base = EvalLpBinary(e.operands.front(), context);
      if (!base.ok()) return base;
      auto exponent = EvalLpExponent(std::span<const LpExpr>(e.operands).subspan(1), context);
      if (!exponent.ok()) return std::move(exponent).error();
      std::uint64_t n = exponent.value();
      if (n > kMaxLpExponent) return LpParseError{"rhs of exponent is too large", e.span};
      // Holds for a zero base as well. From here on n has at least one bit set, so result is
      // filled before the loop ends.
      if (n == 0) return ConstantPoly(1.0);
      // Repeated squaring: about log2(n) products, each charged to the budget.
      Poly square = std::move(base).value();
      std::optional<Poly> result;
      // Example n = 5, binary 101: result takes b, square becomes b^2, the zero bit is skipped,
      // square becomes b^4, and result becomes b * b^4. The loop leaves as soon as n is 0, so no
      // further square is computed or charged.
      for (;;) {
        if (n & 1) {
          if (!result) {
            result = square;
          } else {
            if (auto error = ChargeProduct(*result, square, context, e.span)) return std::move(*error);
            *result *= square;
            if (auto error = CheckDegree(*result, e.span)) return std::move(*error);
          }
        }
        n >>= 1;
        if (n == 0) break;
        if (auto error = ChargeProduct(square, square, context, e.span)) return std::move(*error);
        square = Square(square);
        if (auto error = CheckDegree(square, e.span)) return std::move(*error);
      }
      return std::move(*result);
    }
  }
  // Reached only for a kind without a case above.
  return ConstantPoly(0.0);
}

// ---- variables and bounds shared with the QPLIB reader -----------------------------------------

Poly NewVariablePoly(const std::shared_ptr<VariableAllocator>& allocator, VariableType type) {
  // No lower bound is recorded here; GetOrCreateVariable() adds its own.
  const IndexType id = allocator->AddVariable(type);
  return Poly(allocator, Symbols(id));
}

// Returns only constraints that narrow the range from least to 1, so the list can be empty.
// Example: for a binary variable the bounds 0 and 5 give none, while a lower bound of 0 on an
// Ising variable gives one, because its range starts at -1.
std::vector<std::shared_ptr<Constraint>> BoundConstraints(const Poly& variable, std::optional<double> lower,
                                                          std::optional<double> upper) {
  if (!variable.IsVariable()) throw std::runtime_error(kNotSingleVariableMessage);
  const IndexType id = variable.FirstTerm().first[0];
  const double least = variable.Allocator()->TypeOf(id) == VariableType::Ising ? -1.0 : 0.0;
  // NaN would fail the comparisons below and vanish without notice.
  if (lower && std::isnan(*lower)) throw std::invalid_argument("the lower bound must be a finite value or None");
  if (upper && std::isnan(*upper)) throw std::invalid_argument("the upper bound must be a finite value or None");
  const bool need_lower = lower && *lower > least;
  const bool need_upper = upper && *upper < 1.0;
  std::vector<std::shared_ptr<Constraint>> out;
  const auto add = [&out](Constraint&& c) { out.push_back(std::make_shared<Constraint>(std::move(c))); };
  const auto formulation = PenaltyFormulation::Default;
  if (need_lower && need_upper) {
    // Crossed bounds such as 0.8 and 0.2 are kept as two constraints that no value meets together.
    if (*lower > *upper) {
      add(GreaterEqual(variable, *lower, std::string(), formulation));
      add(LessEqual(variable, *upper, std::string(), formulation));
    } else {
      add(Clamp(variable, lower, upper, std::string(), formulation));
    }
  } else if (need_lower) {
    add(GreaterEqual(variable, *lower, std::string(), formulation));
  } else if (need_upper) {
    add(LessEqual(variable, *upper, std::string(), formulation));
  }
  return out;
}

}  // namespace tessra::loader
