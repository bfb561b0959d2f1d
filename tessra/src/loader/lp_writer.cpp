/*
 * Checks a model and writes it as LP text, wrapping long lines between tokens. SaveLp runs
 * CheckLpModel first and hands its variable list to WriteLpText, which sends the objective and
 * constraints through one LpLineWriter but the bounds straight to the stream. Because the checks
 * come before the file writer is created, a rejected model throws before any output starts.
 * VariableNames relies on the list being sorted by id.
 */
#include "tessra/loader/lp_writer.hpp"

#include <algorithm>
#include <stdexcept>

#include "tessra/loader/file_io.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra::loader {
namespace {

using Op = Conditional::Operator;

// Linear before quadratic before the constant, then by the indices: (degree - 1) as unsigned
// puts the constant last.
bool LpExpressionOrder(const Poly::Term& a, const Poly::Term& b) {
  // Degrees 1, 2 and 0 map to 0, 1 and 4294967295.
  const auto da = static_cast<std::uint32_t>(a.first.size() - 1), db = static_cast<std::uint32_t>(b.first.size() - 1);
  if (da != db) return da < db;
  return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
}

void WriteNumber(LpLineWriter& w, double v) { w.WriteToken(ShortestText(v)); }

// The sign, the magnitude and the variable names of one term.
void WriteTerm(LpLineWriter& w, const Poly::Term& term, double coefficient, const VariableNames& names) {
  // Only a minus is written here; a joining plus is up to the caller, as the first term has none.
  // A coefficient of -3 on x gives a minus, a blank, then 3 and x.
  if (coefficient < 0) {
    w.WriteToken("-");
    w.WriteSpace();
  }
  WriteNumber(w, coefficient < 0 ? -coefficient : coefficient);
  w.WriteSpace();
  w.WriteToken(names[term.first[0]]);
  if (term.first.size() == 2) {
    w.WriteSpace();
    w.WriteToken("*");
    w.WriteSpace();
    w.WriteToken(names[term.first[1]]);
  }
}

// The label, its suffix and a blank; nothing for an empty label.
void WriteLabel(LpLineWriter& w, const std::string& label, std::string_view suffix) {
  if (label.empty()) return;
  w.WriteToken(label);
  w.WriteToken(suffix);
  w.WriteSpace();
}

void WriteRelation(LpLineWriter& w, std::string_view op, double rhs) {
  w.WriteSpace();
  w.WriteToken(op);
  w.WriteSpace();
  WriteNumber(w, rhs);
  w.EndLine();
}

}  // namespace

// Appends the token and, if the line is now too wide, writes out only the part before it and
// starts a new line with the token. Tokens are never split, so one wider than the limit gets a
// line of its own and exceeds the width.
void LpLineWriter::WriteToken(std::string_view token) {
  StartLine();
  const std::size_t before = line_.size();
  line_ += token;
  if (static_cast<std::int64_t>(line_.size()) <= width_) return;
  out_.write(line_.data(), static_cast<std::streamsize>(before));
  out_.put('\n');
  line_.clear();
  StartLine();
  line_ += token;
  if (static_cast<std::int64_t>(line_.size()) > width_) EndLine();
}

// At full width a line break separates the tokens instead of a blank.
void LpLineWriter::WriteSpace() {
  if (static_cast<std::int64_t>(line_.size()) < width_)
    line_ += ' ';
  else
    EndLine();
}

void LpLineWriter::EndLine() {
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  out_.put('\n');
  line_.clear();
}

VariableNames::VariableNames(const std::vector<ModelVariable>& variables) {
  ids_.reserve(variables.size());
  names_.reserve(variables.size());
  for (const ModelVariable& v : variables) {
    ids_.push_back(v.id);
    names_.push_back(v.Name());
  }
}

// A binary search over ids_, which needs the constructor's list in ascending id order, as
// CollectModelVariables returns it. The id must be in that list, because the position found is
// used without comparing.
const std::string& VariableNames::operator[](IndexType id) const {
  const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
  return names_[static_cast<std::size_t>(it - ids_.begin())];
}

// Writes linear terms, then quadratic ones in a single bracket, then for an objective the
// constant. The objective 3x + 2xy - 1 becomes 3 x + [ 4 x * y ] / 2 - 1. In a constraint the
// coefficient stays 2, no division follows, and the constant is left out because WriteLpText moves
// it to the right side.
void WriteQuadraticExpression(LpLineWriter& w, const Poly& p, bool objective, const VariableNames& names) {
  if (p.TermCount() == 0) return w.WriteToken("0");
  if (p.TermCount() == 1 && p.IsSingleConstant()) return w.WriteToken(objective ? ShortestText(p.AsConstant()) : "0");
  if (!p.IsSparse())
    for (const auto& [key, c] : p.TermMap())
      if (key.size() > 2) throw std::runtime_error(kDegreeMessage);
  std::vector<Poly::Term> terms(p.begin(), p.end());
  std::sort(terms.begin(), terms.end(), LpExpressionOrder);

  bool first_linear = false;
  bool in_bracket = false;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const Poly::Term& t = terms[i];
    const double c = t.second;
    const std::size_t degree = t.first.size();
    if (degree == 0) break;  // the constant, handled below
    if (degree == 1) {
      if (i == 0) {
        first_linear = true;
      } else {
        if (c > 0) {
          w.WriteSpace();
          w.WriteToken("+");
        }
        w.WriteSpace();
      }
      WriteTerm(w, t, c, names);
      continue;
    }
    // The objective's bracket is divided by 2, so its coefficients are doubled to keep the value.
    const double q = objective ? 2 * c : c;
    if (!in_bracket) {
      if (first_linear) {
        w.WriteSpace();
        w.WriteToken("+");
      }
      w.WriteSpace();
      w.WriteToken("[");
      w.WriteSpace();
      in_bracket = true;
    } else {
      if (q > 0) {
        w.WriteSpace();
        w.WriteToken("+");
      }
      w.WriteSpace();
    }
    WriteTerm(w, t, q, names);
  }
  if (in_bracket) {
    w.WriteSpace();
    w.WriteToken("]");
    if (objective) {
      w.WriteSpace();
      w.WriteToken("/");
      w.WriteSpace();
      w.WriteToken("2");
    }
  }
  // There is at least one term here, as the empty polynomial returned at the top, and a constant
  // is sorted last.
  if (objective && terms.back().first.empty()) {
    const double k = terms.back().second;
    w.WriteSpace();
    w.WriteToken(k > 0 ? "+" : "-");
    w.WriteSpace();
    WriteNumber(w, k > 0 ? k : -k);
  }
}

// Name problems of all variables and labels are gathered into one exception, while name warnings
// are only logged; the later checks throw separately. The returned list is sorted by id, as
// WriteLpText needs it.
std::vector<ModelVariable> CheckLpModel(const Model& model, bool allow_constant) {
  model.CommonAllocator();  // polynomials of different allocators cannot share one file
  std::vector<ModelVariable> variables = CollectModelVariables(model);

  MessageList errors, warnings;
  for (const ModelVariable& v : variables) {
    const std::string name = v.Name();
    // ValidateLpName accepts an empty name because constraint labels may be empty, so variables
    // need this test of their own.
    if (name.empty()) errors.Add("  - Variable name of variable {} is empty", v.id);
    ValidateLpName(name, "Variable name", errors, warnings);
  }
  for (const auto& c : model.constraints) ValidateLpName(c->Label(), "Constraint label", errors, warnings);
  if (auto text = errors.Render("LP format validation failed. Please rename the following:",
                                "... and {} more errors omitted."))
    throw std::runtime_error(*text);
  if (auto text = warnings.Render(
          "Some names contain reserved words in LP format that may cause parsing errors. Consider renaming the "
          "following:",
          "... and {} more warnings omitted."))
    Warn(std::move(*text));

  ValidateFinite(model, "LP");
  ValidateNames(variables);
  WarnNonDefaultWeights(model.constraints);
  if (!allow_constant && model.objective->HasConstantTerm())
    throw std::runtime_error("Objective function should not contain a constant");
  for (const ModelVariable& v : variables)
    if (v.Record().type == VariableType::Ising) throw std::runtime_error(kIsingMessage);
  if (HasTermAboveQuadratic(model)) throw std::runtime_error(kDegreeMessage);
  return variables;
}

void WriteLpText(const Model& model, const std::vector<ModelVariable>& variables, std::ostream& out) {
  const VariableNames names(variables);
  LpLineWriter w(out);
  // Section keywords at the start of a line, everything else indented by one blank.
  const auto header = [&w](const char* keyword) {
    w.SetIndent(false);
    w.WriteToken(keyword);
    w.EndLine();
    w.SetIndent(true);
  };
  header("Minimize");
  WriteQuadraticExpression(w, *model.objective, true, names);
  w.EndLine();

  header("Subject To");
  const ConstraintList constraints = model.constraints;
  for (const auto& constraint : constraints) {
    const Conditional& cond = constraint->Condition();
    const std::string& label = constraint->Label();
    // A constant on the left moves to the right side: x + 2 <= 5 is written as x <= 3.
    const double k = cond.lhs.ConstantTerm();
    if (cond.op == Op::BW) {
      // This condition has two limits and takes two rows; the suffixes keep their labels apart.
      WriteLabel(w, label, "_l:");
      WriteQuadraticExpression(w, cond.lhs, false, names);
      WriteRelation(w, ">=", cond.leftmost - k);
      WriteLabel(w, label, "_r:");
      WriteQuadraticExpression(w, cond.lhs, false, names);
      WriteRelation(w, "<=", cond.right - k);
      continue;
    }
    WriteLabel(w, label, ":");
    WriteQuadraticExpression(w, cond.lhs, false, names);
    switch (cond.op) {
      case Op::EQ: WriteRelation(w, "=", cond.right - k); break;
      case Op::LE: WriteRelation(w, "<=", cond.right - k); break;
      case Op::GE: WriteRelation(w, ">=", cond.right - k); break;
      // Strict relations become non-strict ones with a margin: x + 2 < 5 gives x <= 3 - 1e-10.
      case Op::LT: WriteRelation(w, "<=", cond.right - k - 1e-10); break;
      case Op::GT: WriteRelation(w, ">=", cond.right - k + 1e-10); break;
      case Op::BW: break;
    }
  }

  // Bypasses w, which works only because each row above ended its line and left nothing pending in
  // the writer. These lines are not wrapped.
  out << "Bounds\n";
  for (std::size_t i = 0; i < variables.size(); ++i) {
    // An upper bound alone is written with -inf on the left, as a missing lower bound would read
    // as 0.
    const VariableRecord& r = variables[i].Record();
    const std::string& name = names[variables[i].id];
    if (r.type == VariableType::Binary)
      out << Format(" 0 <= {} <= 1\n", name);
    else if (r.lower && r.upper)
      out << Format(" {} <= {} <= {}\n", *r.lower, name, *r.upper);
    else if (r.lower)
      out << Format(" {} >= {}\n", name, *r.lower);
    else if (r.upper)
      out << Format(" -inf <= {} <= {}\n", name, *r.upper);
    else
      out << Format(" {} free\n", name);
  }

  // Both headers appear even when no variable has the type; Real variables are listed in neither
  // section.
  for (const auto& [section, type] : {std::pair{"Binaries", VariableType::Binary}, std::pair{"Generals", VariableType::Integer}}) {
    header(section);
    bool any = false;
    for (const ModelVariable& v : variables) {
      if (v.Record().type != type) continue;
      if (any) w.WriteSpace();
      w.WriteToken(names[v.id]);
      any = true;
    }
    if (any) w.EndLine();
  }
  header("End");
}

void SaveLp(const Model& model, const std::filesystem::path& path, bool allow_constant) {
  const std::vector<ModelVariable> variables = CheckLpModel(model, allow_constant);
  AtomicFileWriter file(path);
  WriteLpText(model, variables, file.Stream());
  // Reached only if the whole text was written without an exception.
  file.Commit();
}

}  // namespace tessra::loader
