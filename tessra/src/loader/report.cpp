/*
 * Scans a model for coefficients and bounds that are NaN or infinite and turns the findings into
 * one message for the user. The objective is read first, then the constraints in list order, and
 * each finding is added to a MessageList. Render yields nullopt for an empty list, so a caller can
 * take nullopt to mean that nothing was found.
 */
#include "tessra/loader/report.hpp"

#include <cmath>

namespace tessra::loader {

std::optional<std::string> MessageList::Render(std::string_view header, std::string_view omitted_format) const {
  if (count == 0) return std::nullopt;
  std::string out(header);
  for (const std::string& line : lines) {
    out += '\n';
    out += line;
  }
  // count covers added messages that lines does not hold: with count 12 and 10 lines, the closing
  // line reports 2.
  if (count > lines.size()) {
    out += '\n';
    out += FormatRuntime(omitted_format, count - lines.size());
  }
  return out;
}

bool HasNonFiniteCoefficient(const Poly& p) noexcept {
  for (const auto& term : p)
    if (!std::isfinite(term.second)) return true;
  return false;
}

// An unlabelled constraint goes by its zero-based position in the list.
std::string ConstraintName(const Constraint& constraint, std::size_t position) {
  return constraint.Label().empty() ? Format("{}", position) : constraint.Label();
}

std::optional<std::string> ReportNonFiniteValues(const Model& model, std::string_view header) {
  MessageList list;
  if (HasNonFiniteCoefficient(*model.objective)) list.Add("  - The objective function has a coefficient that is NaN or infinity");
  for (std::size_t i = 0; i < model.constraints.size(); ++i) {
    const Constraint& c = *model.constraints[i];
    const Conditional& cond = c.Condition();
    if (HasNonFiniteCoefficient(cond.lhs))
      list.Add("  - {}: the left-hand side has a coefficient that is NaN or infinity", ConstraintName(c, i));
    // leftmost is tested only for BW, so under another operator a non-finite value there is not
    // reported.
    const bool bad_bound = !std::isfinite(cond.right) ||
                           (cond.op == Conditional::Operator::BW && !std::isfinite(cond.leftmost));
    if (bad_bound) list.Add("  - {}: the bound is NaN or infinity", ConstraintName(c, i));
  }
  return list.Render(header, "... and {} more errors omitted.");
}

std::optional<std::string> ReportNonFiniteInFile(const Model& model, std::string_view format_name) {
  return ReportNonFiniteValues(model, Format("The {} file holds a value that is NaN or infinity, which Tolvane cannot "
                                             "turn into a model. Repair the following in the file:",
                                             format_name));
}

}  // namespace tessra::loader
