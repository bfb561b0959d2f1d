/*
 * Turns LP text into a model plus the generator that holds its variables. ReadLp parses the text,
 * records the declared types, then evaluates the objective, the bound lines and the constraints in
 * that order through one shared context. Bounds of Integer and Real variables go into their
 * records; those of Binary variables become constraints placed after the file's own. Errors come
 * back as text from FormatLpError, which can locate a span only if it views the very text being
 * read.
 */
#include "tessra/loader/lp_reader.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "tessra/constraint/factories.hpp"
#include "tessra/loader/lp_document.hpp"
#include "tessra/loader/lp_expr.hpp"
#include "tessra/loader/report.hpp"
#include "tessra/poly/tolerance.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra::loader {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The bounds that the bound lines give a Binary variable, turned into constraints at the end.
struct BinaryBounds {
  IndexType id = 0;
  std::optional<double> lower;
  std::optional<double> upper;
  bool lower_given = false;  // else the format's default lower bound 0 applies
};

// Keeps state across bound lines, since several lines may name one variable and a later line
// replaces only the sides it gives. It holds references, so the document and the context must
// outlive it.
class LpAssembler {
 public:
  LpAssembler(LpDocument& doc, LpReadContext& context) : doc_(doc), context_(context) {}

  // The bounds of every bound line in file order; the first error stops.
  std::optional<LpParseError> ApplyBounds(ConstraintList& bound_constraints) {
    for (const LpBound& b : doc_.bounds) {
      const IndexType id = context_.GetOrCreateVariable(b.name);  // always one variable
      if (b.has_lower && std::isnan(b.lower))
        return LpParseError{Format("{} bound of the variable \"{}\" must not be NaN", "lower", b.name), b.lower_span};
      if (b.has_upper && std::isnan(b.upper))
        return LpParseError{Format("{} bound of the variable \"{}\" must not be NaN", "upper", b.name), b.upper_span};
      // An infinity on the open side (-inf below, inf above) means no bound and is accepted
      // further on; on the opposite side no finite value could satisfy it.
      if (b.has_lower && b.lower == kInf)
        return LpParseError{Format("lower bound of the variable \"{}\" must not be inf", b.name), b.lower_span};
      if (b.has_upper && b.upper == -kInf)
        return LpParseError{Format("upper bound of the variable \"{}\" must not be negative inf", b.name),
                            b.upper_span};
      auto error = context_.allocator->TypeOf(id) == VariableType::Binary ? ApplyBinary(id, b) : ApplyStored(id, b);
      if (error) return error;
    }
    // Runs after all lines are merged, so a variable bounded twice yields constraints from its
    // final sides alone, in order of first mention.
    for (const BinaryBounds& bb : binary_) {
      for (auto& c : BoundConstraints(context_.VariablePoly(bb.id), bb.lower, bb.upper))
        bound_constraints.push_back(std::move(c));
    }
    return std::nullopt;
  }

 private:
  static LpParseError UpperBelowLower(double upper, double lower, bool note, std::string_view span) {
    std::string message = Format("the upper bound ({}) should not be less than the lower bound ({})", upper, lower);
    if (note) message += "\nnote: the lower bound is set to zero by default";
    return {std::move(message), span};
  }

  // Integer and Real variables keep their bounds in the record; a line sets only its own sides.
  std::optional<LpParseError> ApplyStored(IndexType id, const LpBound& b) {
    VariableRecord& record = context_.allocator->Record(id);
    // The lower side goes first so that the upper side of the same line is tested against it: 5 <=
    // x <= 3 stores 5, then fails at the upper bound.
    if (b.has_lower) {
      record.CheckLowerBound(b.lower == -kInf ? std::nullopt : std::optional<double>(b.lower));
      lower_given_.insert(id);
    }
    if (b.has_upper) {
      if (b.upper == kInf) {
        record.CheckUpperBound(std::nullopt);
      } else {
        // The note is added only when no line gave a lower bound, so the conflicting value was
        // already in the record.
        if (record.lower && *record.lower > b.upper)
          return UpperBelowLower(b.upper, *record.lower, !lower_given_.contains(id), b.upper_span);
        record.CheckUpperBound(b.upper);
      }
    }
    return std::nullopt;
  }

  // Binary variables carry no bounds: what the lines give becomes constraints.
  std::optional<LpParseError> ApplyBinary(IndexType id, const LpBound& b) {
    // A known id keeps its index; a new one gets the position that the push_back below fills.
    auto [it, fresh] = binary_index_.try_emplace(id, binary_.size());
    if (fresh) binary_.push_back({id, std::nullopt, std::nullopt, false});
    BinaryBounds& bb = binary_[it->second];
    if (b.has_lower) {
      bb.lower = b.lower == -kInf ? std::nullopt : std::optional<double>(b.lower);
      bb.lower_given = true;
    }
    if (b.has_upper) bb.upper = b.upper == kInf ? std::nullopt : std::optional<double>(b.upper);
    // The default 0 serves the comparison only and is not stored. An upper bound of -1 alone fails
    // against it, an upper bound of 1 alone yields just that bound, and an explicit -inf switches
    // the default off.
    const std::optional<double> lower = bb.lower_given ? bb.lower : std::optional<double>(0.0);
    if (lower && bb.upper && *lower > *bb.upper)
      return UpperBelowLower(*bb.upper, *lower, false, b.has_upper ? b.upper_span : b.lower_span);
    return std::nullopt;
  }

  LpDocument& doc_;
  LpReadContext& context_;
  std::vector<BinaryBounds> binary_;
  boost::unordered_flat_map<IndexType, std::size_t> binary_index_;
  boost::unordered_flat_set<IndexType> lower_given_;
};

}  // namespace

// Compacts in place: out never passes i, so no unread byte is overwritten. A carriage return is
// dropped only before a line feed, so "a\r\nb" becomes "a\nb\n"; empty input becomes a single line
// feed.
std::string LpTextFromBytes(std::string bytes) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    bytes[out++] = bytes[i];
  }
  bytes.resize(out);
  if (bytes.empty() || bytes.back() != '\n') bytes.push_back('\n');
  return bytes;
}

std::string FormatLpError(std::string_view text, std::string_view file_name, const LpParseError& error) {
  const std::string_view span = error.span;
  // The position comes from the span's pointer, not from a search, so an empty span or one outside
  // the text gets question marks.
  const bool inside = !span.empty() && span.data() >= text.data() && span.data() < text.data() + text.size();
  if (!inside) return Format("{}:?:?:\n{}", file_name, error.message);
  const auto offset = static_cast<std::size_t>(span.data() - text.data());
  const std::string_view before = text.substr(0, offset);
  std::size_t line = 1;
  for (char c : before)
    if (c == '\n') ++line;
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  std::size_t line_end = text.find('\n', offset);
  if (line_end == std::string_view::npos) line_end = text.size();
  const std::size_t column = offset - line_start + 1;
  std::string out = Format("{}:{}:{}:\n{}\n{}\n", file_name, line, column, error.message,
                           text.substr(line_start, line_end - line_start));
  out.append(column - 1, ' ');
  out.append(span.size(), '^');
  return out;
}

LpReadResult ReadLp(std::string_view text, std::string_view file_name, PenaltyFormulation formulation) {
  const auto fail = [&](const LpParseError& e) { return LpReadResult(FormatLpError(text, file_name, e)); };

  LpLexer lexer(text);
  auto parsed = ParseLpSections(lexer);
  if (!parsed.ok()) return fail(parsed.error());
  LpDocument& doc = parsed.value();

  VariableGenerator generator;
  LpReadContext context(generator.allocator, text.size());

  for (const LpTypeEntry& entry : doc.types) {
    if (entry.kind == LpTypeKind::Semi) return fail({"semi-conti section must be empty", doc.types_span});
    // A name listed twice keeps the type of its last entry. Types are recorded before anything
    // below looks up a variable.
    context.declared_types.insert_or_assign(entry.name,
                                            entry.kind == LpTypeKind::Binary ? VariableType::Binary : VariableType::Integer);
  }

  auto objective = EvalLpBinary(doc.objective.expr, context);
  if (!objective.ok()) return fail(objective.error());
  Poly objective_poly = std::move(objective).value();
  // The model is always a minimization, so maximize 3x is kept as minimize -3x.
  if (doc.objective.maximize) objective_poly = -objective_poly;

  ConstraintList bound_constraints;
  if (auto error = LpAssembler(doc, context).ApplyBounds(bound_constraints)) return fail(*error);

  ConstraintList constraints;
  constraints.reserve(doc.constraints.size() + bound_constraints.size());
  for (const LpConstraint& c : doc.constraints) {
    auto lhs = EvalLpBinary(c.lhs, context);
    if (!lhs.ok()) return fail(lhs.error());
    Poly p = std::move(lhs).value();
    if (c.op == "<" || c.op == "<=")
      constraints.push_back(std::make_shared<Constraint>(LessEqual(std::move(p), c.rhs, c.label, formulation)));
    else if (c.op == ">" || c.op == ">=")
      constraints.push_back(std::make_shared<Constraint>(GreaterEqual(std::move(p), c.rhs, c.label, formulation)));
    else if (c.op == "=")
      constraints.push_back(std::make_shared<Constraint>(EqualTo(std::move(p), c.rhs, c.label)));
    else
      return fail({Format("unexpected relational operator \"{}\", expecting \"=\", \"<\", \"<=\", \">\" or \">=\"", c.op),
                   c.lhs_span});
  }
  for (auto& c : bound_constraints) constraints.push_back(std::move(c));

  Model model(std::move(objective_poly), std::move(constraints));
  // Checked on the finished model, where no source span is left to point at.
  if (auto report = ReportNonFiniteInFile(model, "LP"))
    return LpReadResult(Format("{}:?:?:\n{}", file_name, *report));
  return LpReadResult(std::pair<Model, VariableGenerator>(std::move(model), std::move(generator)));
}

}  // namespace tessra::loader
