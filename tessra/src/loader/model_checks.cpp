/*
 * Gathers a model's variables and validates names, values, degrees and weights for saving. The
 * character and LP name checks append to message lists that the caller renders, so one run can
 * report many problems. The finite-value and duplicate-name checks throw on their own, and unusual
 * weights only cause a logged warning. CollectModelVariables supplies the list that the duplicate
 * check works on.
 */
#include "tessra/loader/model_checks.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/ranges.h>

#include "tessra/constraint/format.hpp"
#include "tessra/loader/lp_lexer.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra::loader {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through.
std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Entries must be lower case, because names are lowered before the lookup.
constexpr std::array<std::string_view, 20> kReservedWords{
    "min",     "max",     "bin",      "gen",      "end",      "inf",      "nan",
    "free",    "semi",    "semis",    "binary",   "bounds",   "minimum",  "maximum",
    "general", "minimize", "maximize", "binaries", "generals", "infinity"};

}  // namespace

// Visits the objective and the left side of each constraint, keeping each id once. Ids are
// compared without their allocator, so all polynomials must share one, which is why CheckLpModel
// asks for the common allocator first. The final sort gives the order that VariableNames searches
// in.
std::vector<ModelVariable> CollectModelVariables(const Model& model) {
  std::vector<ModelVariable> out;
  boost::unordered_flat_set<IndexType> seen;
  const auto walk = [&](const Poly& p) {
    for (const auto& [key, c] : p) {
      for (IndexType i : key)
        if (seen.insert(i).second) out.push_back({p.Allocator(), i});
    }
  };
  walk(*model.objective);
  for (const auto& c : model.constraints) walk(c->Condition().lhs);
  std::sort(out.begin(), out.end(), [](const ModelVariable& a, const ModelVariable& b) { return a.id < b.id; });
  return out;
}

void CheckNameCharacters(std::string_view name, std::string_view kind, std::string_view forbidden,
                         std::string_view format_name, MessageList& errors) {
  std::vector<std::size_t> blanks, bad;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Without the unsigned cast, bytes above 127, as in UTF-8 names, could be negative and count
    // as control characters.
    const auto c = static_cast<unsigned char>(name[i]);
    // Positions are byte offsets from 0, so "a b" reports 1.
    if (c <= 32 || c == 127)
      blanks.push_back(i);
    else if (!forbidden.empty() && forbidden.find(static_cast<char>(c)) != std::string_view::npos)
      bad.push_back(i);
  }
  if (!blanks.empty())
    errors.Add("  - {} contains whitespace/control character(s) at position [{}]: \"{}\"", kind,
               fmt::format("{}", fmt::join(blanks, ", ")), name);
  if (!bad.empty())
    errors.Add("  - {} contains forbidden character(s) in {} format at position [{}]: \"{}\"", kind, format_name,
               fmt::format("{}", fmt::join(bad, ", ")), name);
}

// Most tests do not exclude each other, so one name can add several errors. An empty name passes,
// which lets constraints go without a label.
void ValidateLpName(std::string_view name, std::string_view kind, MessageList& errors, MessageList& warnings) {
  if (name.empty()) return;
  const char first = name[0];
  if (std::string_view("<>=,()").find(first) != std::string_view::npos)
    errors.Add("  - {} starts with a forbidden character in LP format: \"{}\"", kind, name);
  if (first >= '0' && first <= '9') errors.Add("  - {} starts with a number: \"{}\"", kind, name);
  CheckNameCharacters(name, kind, kLpForbiddenCharacters, "LP", errors);
  if (name.size() > kMaxLpNameLength)
    errors.Add("  - {} exceeds the maximum length ({} > {} characters): \"{}\"", kind, name.size(), kMaxLpNameLength,
               name);
  // The reserved words are tried before the number test so that inf or nan is not reported twice;
  // names starting with a digit already got their message above.
  const std::string lower = Lowered(name);
  if (std::find(kReservedWords.begin(), kReservedWords.end(), lower) != kReservedWords.end()) {
    errors.Add("  - {} is a reserved word in LP format: \"{}\"", kind, name);
  } else if (first != '-' && !(first >= '0' && first <= '9') && LexLpNumber(name).has_value()) {
    // Such as nan(1) or .5e3: a reader would take it for a number.
    errors.Add("  - {} reads as a number in LP format: \"{}\"", kind, name);
  }
  // A prefix is enough here: "stock" is rejected just like "st".
  if (lower.starts_with("st"))
    errors.Add("  - {} starts with a reserved word in LP format: \"{}\" (matched: \"{}\")", kind, name, "st");
  else if (lower.starts_with("s.t."))
    errors.Add("  - {} starts with a reserved word in LP format: \"{}\" (matched: \"{}\")", kind, name, "s.t.");
  if (lower == "such" || lower == "subject")
    warnings.Add("  - {} is a reserved word in LP format that may cause parsing errors: \"{}\"", kind, name);
  // Prefixes again, but only a warning, so "total" is reported yet can still be saved.
  if (lower.starts_with("to"))
    warnings.Add("  - {} starts with a reserved word in LP format that may cause parsing errors: \"{}\" (matched: \"{}\")",
                 kind, name, "to");
  else if (lower.starts_with("that"))
    warnings.Add("  - {} starts with a reserved word in LP format that may cause parsing errors: \"{}\" (matched: \"{}\")",
                 kind, name, "that");
}

void ValidateFinite(const Model& model, std::string_view format_name) {
  const std::string header = Format(
      "{} format validation failed. Give a finite value in each of the following, or drop the constraint that needs "
      "no bound:",
      format_name);
  if (auto report = ReportNonFiniteValues(model, header)) throw std::invalid_argument(*report);
}

// With names a, b, a, a for ids 0 to 3, the first two are fresh; id 2 opens a group holding 0 and
// 2, and id 3 joins it. group_of stores indices into groups, which stay valid as that vector
// grows.
void ValidateNames(const std::vector<ModelVariable>& variables) {
  boost::unordered_flat_map<std::string, IndexType> first_of;
  boost::unordered_flat_map<std::string, std::size_t> group_of;
  std::vector<std::pair<std::string, std::vector<IndexType>>> groups;
  for (const ModelVariable& v : variables) {
    std::string name = v.Name();
    auto [it, fresh] = first_of.try_emplace(name, v.id);
    if (fresh) continue;
    auto [g, new_group] = group_of.try_emplace(name, groups.size());
    if (new_group) groups.push_back({name, {it->second}});
    groups[g->second].second.push_back(v.id);
  }
  MessageList list;
  for (const auto& [name, ids] : groups) {
    // Seven ids show the first five and then "and 2 more".
    if (ids.size() <= 5)
      list.Add("  - variables {} share the name \"{}\".", fmt::format("{}", fmt::join(ids, ", ")), name);
    else
      list.Add("  - variables {}... (and {} more) share the name \"{}\".",
               fmt::format("{}", fmt::join(ids.begin(), ids.begin() + 5, ", ")), ids.size() - 5, name);
  }
  if (auto text = list.Render("Some variables have duplicate names, which would save an incorrect model. Rename the "
                              "following:",
                              "... and {} more duplicate names omitted."))
    throw std::runtime_error(*text);
}

void WarnNonDefaultWeights(const ConstraintList& constraints) {
  MessageList list;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const Constraint& c = *constraints[i];
    const double w = c.Weight();
    // Accepts weights within about 1e-10 of 1, so rounding noise causes no warning, while 1.5 is
    // listed. A NaN fails the comparison and is listed too.
    if (w <= 1.0000000001 && w + 1e-10 >= 1) continue;
    list.Add("  - {}: {}", ConstraintName(c, i), c);
  }
  if (auto text = list.Render("Some constraints have a non-default weight, which will be ignored:",
                              "... and {} more constraints omitted."))
    Warn(std::move(*text));
}

// Lets CheckLpModel refuse such a model up front; otherwise WriteQuadraticExpression would throw
// with part of the text already written.
bool HasTermAboveQuadratic(const Model& model) {
  const auto above = [](const Poly& p) {
    if (p.IsSparse()) return false;  // the compressed form holds degree two at most
    for (const auto& [key, c] : p.TermMap())
      if (key.size() > 2) return true;
    return false;
  };
  if (above(*model.objective)) return true;
  for (const auto& c : model.constraints)
    if (above(c->Condition().lhs)) return true;
  return false;
}

}  // namespace tessra::loader
