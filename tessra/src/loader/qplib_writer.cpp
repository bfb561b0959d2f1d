/*
 * Writes a Model as QPLIB text in two stages. The first validates the model, splits its
 * polynomials by degree, moves constants into the constraint sides and picks the three-letter
 * problem type, throwing before there is any output. The second prints the sections in the order
 * the parser reads them, with the type letters deciding which appear. Each section gives its line
 * count first, so the counting and the printing loops must apply the same conditions.
 */
#include "tessra/loader/qplib_writer.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tessra/loader/file_io.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra::loader::qplib {
namespace {

using Op = Conditional::Operator;

// The literals "1.0e+20" and "2.0e+20" in the writing functions depend on this value and have to
// change with it.
constexpr double kInfinityValue = 1e20;  // written as "1.0e+20"; the defaults lie beyond it

// Sorting with this makes the lines follow the variable ids instead of the iteration order of the
// Poly: (0, 5) comes before (1, 2).
bool ByIndices(const Poly::Term& a, const Poly::Term& b) {
  return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
}

// A variable's 1-based number in the file.
std::uint64_t Place(IndexType id) { return std::uint64_t{id} + 1; }

// Equality counts, as it does in BuildQplibModel: a bound of exactly 1e20 is already infinite
// there.
bool ReachesInfinity(double v) { return std::abs(v) >= kInfinityValue; }

// Writes line by line; every line ends with one line feed.
class QplibText {
 public:
  explicit QplibText(std::ostream& out) : out_(out) {}
  void Line(std::string_view s) {
    out_ << s;
    out_.put('\n');
  }
  void Blank() { out_.put('\n'); }
  // The leading "!" makes the reader skip these lines, so titles can change freely.
  void Banner(std::string_view title) {
    const std::string dashes = "! " + std::string(title.size(), '-');
    Line(dashes);
    Line(Format("! {}", title));
    Line(dashes);
    Blank();
  }
  template <class... Args>
  void Fields(fmt::format_string<detail::FormatArgType<Args>...> f, Args&&... args) {
    Line(Format(f, std::forward<Args>(args)...));
  }

 private:
  std::ostream& out_;
};

// An equality or a two-sided condition takes part in both the lower and the upper section, a GE or
// GT only in the lower one.
bool HasLowerSide(Op op) { return op == Op::EQ || op == Op::GE || op == Op::GT || op == Op::BW; }
bool HasUpperSide(Op op) { return op == Op::EQ || op == Op::LE || op == Op::LT || op == Op::BW; }

// The file has no strict sides, so a strict one is moved inward by 1e-10: x > 3 gets the lower
// side 3.0000000001. Only a two-sided condition keeps its lower side in leftmost.
double LowerSide(const Conditional& c) {
  if (c.op == Op::BW) return c.leftmost;
  return c.op == Op::GT ? c.right + 1e-10 : c.right;
}
double UpperSide(const Conditional& c) { return c.op == Op::LT ? c.right - 1e-10 : c.right; }

// The value written for a quadratic term: squares doubled (the file holds ½·xᵀQx).
double EntryValue(const Poly::Term& t) { return t.first[0] == t.first[1] ? 2 * t.second : t.second; }

void WriteGeneralBounds(QplibText& text, const std::vector<ModelVariable>& variables) {
  text.Banner("bounds");
  for (const bool lower : {true, false}) {
    text.Line(lower ? "# lower bounds" : "# upper bounds");
    text.Line(lower ? "-2.0e+20" : "2.0e+20");
    std::size_t count = 0;
    // The optional's state adds 0 or 1. The sum must match the lines printed below; variables
    // without a bound rely on the infinite default above.
    for (const ModelVariable& v : variables) count += (lower ? v.Record().lower : v.Record().upper).has_value();
    text.Fields("{}", count);
    for (const ModelVariable& v : variables)
      if (const auto& b = lower ? v.Record().lower : v.Record().upper) text.Fields("{} {}", Place(v.id), *b);
    text.Blank();
  }
}

}  // namespace

TermSplit SplitTerms(const Poly& p) {
  TermSplit split;
  for (const auto& term : p) {
    // The number of symbols is the degree: none for the constant, one for linear, two for
    // quadratic, squares included.
    switch (term.first.size()) {
      case 0: split.constant = term.second; break;
      case 1: split.linear.push_back(term); break;
      case 2: split.quadratic.push_back(term); break;
      default: throw std::runtime_error(kDegreeMessage);
    }
  }
  std::sort(split.linear.begin(), split.linear.end(), ByIndices);
  std::sort(split.quadratic.begin(), split.quadratic.end(), ByIndices);
  return split;
}

QplibExport PrepareQplib(const Model& model) {
  model.CommonAllocator();  // polynomials of different allocators cannot share one file
  QplibExport e{model, CollectModelVariables(model), {}, {}, {}, {}};

  // Bad names are collected rather than thrown one by one, so that a single message can list
  // several.
  MessageList errors;
  const auto check = [&errors](const std::string& name, std::string_view kind) {
    if (name.empty()) return;
    CheckNameCharacters(name, kind, "", "QPLIB", errors);
    // The reader skips every line whose first visible character is one of these.
    if (std::string_view("!%#").find(name[0]) != std::string_view::npos)
      errors.Add("  - {} starts with a character that QPLIB format forbids there: \"{}\"", kind, name);
  };
  for (const ModelVariable& v : e.variables) check(v.Name(), "Variable name");
  for (const auto& c : model.constraints) check(c->Label(), "Constraint label");
  if (auto text = errors.Render("QPLIB format validation failed. Please rename the following:",
                                "... and {} more errors omitted."))
    throw std::runtime_error(*text);
  ValidateFinite(model, "QPLIB");
  ValidateNames(e.variables);
  WarnNonDefaultWeights(model.constraints);

  // Only which types occur matters here; the letter below follows from these three flags.
  bool binary = false, integer = false, real = false;
  for (const ModelVariable& v : e.variables) {
    switch (v.Record().type) {
      case VariableType::Binary: binary = true; break;
      case VariableType::Integer: integer = true; break;
      case VariableType::Real: real = true; break;
      case VariableType::Ising: throw std::runtime_error(kIsingMessage);
    }
  }
  // Checked for the whole model before SplitTerms runs, which would throw the same message at the
  // first such term.
  if (HasTermAboveQuadratic(model)) throw std::runtime_error(kDegreeMessage);

  e.objective = SplitTerms(*model.objective);
  bool quadratic_constraints = false;
  e.constraints.reserve(model.constraints.size());
  e.shifted.reserve(model.constraints.size());
  for (const auto& c : model.constraints) {
    // e.constraints and e.shifted each get one entry per constraint, so position k means the same
    // constraint in both and in the model.
    const Conditional& cond = c->Condition();
    TermSplit split = SplitTerms(cond.lhs);
    quadratic_constraints = quadratic_constraints || !split.quadratic.empty();
    Conditional shifted;
    shifted.op = cond.op;
    // QPLIB has no constant in a constraint, so it moves to the other side: 2x + 3 <= 10 becomes
    // 2x <= 7, and -1 <= x + 3 <= 10 becomes -4 <= x <= 7.
    shifted.right = cond.right - split.constant;
    shifted.leftmost = cond.op == Op::BW ? cond.leftmost - split.constant : cond.leftmost;
    e.shifted.push_back(std::move(shifted));
    e.constraints.push_back(std::move(split));
  }

  // Binary with integer variables gives I, where 0 and 1 bounds mark the binaries. Binary with
  // real gives M, and integer with real gives G. A model without variables keeps G.
  char variable_letter = 'G';
  if (integer)
    variable_letter = real ? 'G' : 'I';
  else if (binary && real)
    variable_letter = 'M';
  else if (binary)
    variable_letter = 'B';
  else if (real)
    variable_letter = 'C';
  // A quadratic objective over integers with linear constraints gives "QIL". WriteQplib tests
  // these letters, so they must agree with the split terms.
  e.type = {e.objective.quadratic.empty() ? 'L' : 'Q', variable_letter,
            model.constraints.empty() ? 'N' : (quadratic_constraints ? 'Q' : 'L')};

  // Bounds that reach the infinity value are written as they are, with a warning first.
  std::size_t wide_sides = 0;
  // Counts a constraint once even if both its sides are too wide; leftmost matters only for a
  // two-sided condition.
  for (const Conditional& s : e.shifted)
    wide_sides += ReachesInfinity(s.right) || (s.op == Op::BW && ReachesInfinity(s.leftmost));
  if (wide_sides != 0)
    Warn(Format("{} constraint(s) have a bound whose absolute value reaches {}, which QPLIB reads as infinity. "
                "Reading this file back drops the bound, or fails when the sign of the bound makes the constraint "
                "impossible to satisfy. Narrow the bound, or drop the constraint",
                wide_sides, kInfinityValue));
  std::size_t wide_bounds = 0;
  for (const ModelVariable& v : e.variables) {
    const VariableRecord& r = v.Record();
    // The presence tests come first, so an unset bound is never dereferenced.
    wide_bounds += (r.lower && ReachesInfinity(*r.lower)) || (r.upper && ReachesInfinity(*r.upper));
  }
  if (wide_bounds != 0)
    Warn(Format("{} variable(s) have a bound whose absolute value reaches {}, which QPLIB reads as infinity. "
                "Reading this file back drops the bound, or fails when the bound is a lower bound. Narrow the bound, "
                "or drop it and write no bound at all",
                wide_bounds, kInfinityValue));
  return e;
}

// Expects an export made by PrepareQplib. The order of the sections must stay in step with
// QplibParser::Parse.
void WriteQplib(const QplibExport& e, std::ostream& out) {
  QplibText text(out);
  const std::vector<ModelVariable>& variables = e.variables;
  const std::size_t m = e.shifted.size();
  // The highest id sets the count, which relies on the variables being sorted by id. Ids 0 and 4
  // alone give 5, since the lines below use id + 1 as the index.
  const std::uint64_t n = variables.empty() ? 0 : Place(variables.back().id);

  text.Banner("problem information");
  for (std::string_view line : {"# problem name", "Tolvane", ""}) text.Line(line);
  text.Line("# problem type");
  text.Line(e.type);
  text.Blank();
  // The objective is written exactly as the model holds it, so the sense is constant.
  for (std::string_view line : {"# problem sense", "minimize", ""}) text.Line(line);
  text.Line("# number of variables");
  text.Fields("{}", n);
  text.Blank();
  // The third type letter is N exactly when there are no constraints, and the reader then expects
  // no count here.
  if (m != 0) {
    text.Line("# number of constraints");
    text.Fields("{}", m);
    text.Blank();
  }

  text.Banner("objective function");
  if (e.type[0] == 'Q') {
    text.Line("# quadratic terms");
    text.Fields("{}", e.objective.quadratic.size());
    // Squares are doubled by EntryValue: 3·x² is written with 6, which the reader halves again.
    for (const Poly::Term& t : e.objective.quadratic)
      text.Fields("{} {} {}", Place(t.first[1]), Place(t.first[0]), EntryValue(t));
    text.Blank();
  }
  text.Line("# linear terms");
  // The default coefficient is 0, so only variables that occur in the objective need a line.
  text.Line("0");
  text.Fields("{}", e.objective.linear.size());
  for (const Poly::Term& t : e.objective.linear) text.Fields("{} {}", Place(t.first[0]), t.second);
  text.Blank();
  text.Line("# constant");
  text.Fields("{}", e.objective.constant);
  text.Blank();

  text.Banner("constraints");
  if (e.type[2] == 'Q') {
    // One list serves all constraints, each line starting with its constraint number, so the count
    // is the sum over all of them.
    std::size_t total = 0;
    for (const TermSplit& s : e.constraints) total += s.quadratic.size();
    text.Line("# quadratic terms");
    text.Fields("{}", total);
    for (std::size_t k = 0; k < m; ++k)
      for (const Poly::Term& t : e.constraints[k].quadratic)
        text.Fields("{} {} {} {}", k + 1, Place(t.first[1]), Place(t.first[0]), EntryValue(t));
    text.Blank();
  }
  // Letter Q needs this section as well, even with a total of 0, because the parser reads it for
  // both letters.
  if (e.type[2] == 'L' || e.type[2] == 'Q') {
    std::size_t total = 0;
    for (const TermSplit& s : e.constraints) total += s.linear.size();
    text.Line("# linear terms");
    text.Fields("{}", total);
    for (std::size_t k = 0; k < m; ++k)
      for (const Poly::Term& t : e.constraints[k].linear) text.Fields("{} {} {}", k + 1, Place(t.first[0]), t.second);
    text.Blank();
  }
  // Written even without constraints, since the parser reads this value unconditionally.
  for (std::string_view line : {"# infinity value", "1.0e+20", ""}) text.Line(line);

  if (m != 0) {
    // Lower sides come first, matching the two ReadSides calls.
    for (const bool lower : {true, false}) {
      text.Line(lower ? "# lower bounds" : "# upper bounds");
      text.Line(lower ? "-2.0e+20" : "2.0e+20");
      std::size_t count = 0;
      for (const Conditional& s : e.shifted) count += lower ? HasLowerSide(s.op) : HasUpperSide(s.op);
      text.Fields("{}", count);
      for (std::size_t k = 0; k < m; ++k) {
        const Conditional& s = e.shifted[k];
        if (lower && HasLowerSide(s.op)) text.Fields("{} {}", k + 1, LowerSide(s));
        if (!lower && HasUpperSide(s.op)) text.Fields("{} {}", k + 1, UpperSide(s));
      }
      text.Blank();
    }
  }

  const char letter = e.type[1];
  const bool any_binary = std::any_of(variables.begin(), variables.end(),
                                      [](const ModelVariable& v) { return v.Record().type == VariableType::Binary; });
  if (letter == 'I' && any_binary) {
    text.Banner("bounds for integer and binary problem");
    for (const bool lower : {true, false}) {
      text.Line(lower ? "# lower bounds" : "# upper bounds");
      text.Line(lower ? "-2.0e+20" : "2.0e+20");
      std::size_t count = 0;
      for (const ModelVariable& v : variables) {
        const VariableRecord& r = v.Record();
        // A Binary variable gets a line in both passes whatever bounds its record holds.
        count += r.type == VariableType::Binary || (lower ? r.lower : r.upper).has_value();
      }
      text.Fields("{}", count);
      for (const ModelVariable& v : variables) {
        const VariableRecord& r = v.Record();
        if (r.type == VariableType::Binary)
          text.Fields("{} {}", Place(v.id), lower ? 0 : 1);
        else if (const auto& b = lower ? r.lower : r.upper)
          text.Fields("{} {}", Place(v.id), *b);
      }
      text.Blank();
    }
  } else if (letter == 'I' || letter == 'C') {
    WriteGeneralBounds(text, variables);
  } else if (letter == 'M' || letter == 'G') {
    WriteGeneralBounds(text, variables);
    text.Banner("variable types");
    text.Line("# variable types");
    // Real is the default type, so only the other variables are counted and listed.
    text.Line("0");
    std::size_t count = 0;
    for (const ModelVariable& v : variables) count += v.Record().type != VariableType::Real;
    text.Fields("{}", count);
    for (const ModelVariable& v : variables) {
      switch (v.Record().type) {
        case VariableType::Real: break;
        case VariableType::Binary: text.Fields("{} 2", Place(v.id)); break;
        case VariableType::Integer: text.Fields("{} 1", Place(v.id)); break;
        default: throw std::runtime_error("invalid VariableType");
      }
    }
    text.Blank();
  }

  text.Banner("starting points");
  // The default is 0 with no exceptions, but the section has to be there because the parser does
  // not treat it as optional.
  for (std::string_view line : {"# starting point for variables", "0", "0", ""}) text.Line(line);
  if (m != 0)
    for (std::string_view line : {"# starting point for Lagrange multipliers", "0", "0", ""}) text.Line(line);
  for (std::string_view line : {"# starting point for dual variables", "0", "0", ""}) text.Line(line);

  text.Banner("variable and constraint names");
  // The names are fetched once, so the count and the lines below are based on the same strings.
  std::vector<std::string> names;
  names.reserve(variables.size());
  for (const ModelVariable& v : variables) names.push_back(v.Name());
  text.Line("# variable names");
  text.Fields("{}", std::count_if(names.begin(), names.end(), [](const std::string& s) { return !s.empty(); }));
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (!names[i].empty()) text.Fields("{} {}", Place(variables[i].id), names[i]);
  text.Blank();
  text.Line("# constraint names");
  // e.shifted was built by walking this list, so k selects the matching label. Constraints without
  // a label are neither counted nor written.
  const ConstraintList& constraints = e.model.constraints;
  text.Fields("{}", std::count_if(constraints.begin(), constraints.end(), [](const auto& c) { return !c->Label().empty(); }));
  for (std::size_t k = 0; k < m; ++k)
    if (!constraints[k]->Label().empty()) text.Fields("{} {}", k + 1, constraints[k]->Label());
}

std::string WriteQplibText(const QplibExport& prepared) {
  std::ostringstream out;
  WriteQplib(prepared, out);
  // Calling str() on an rvalue lets the buffer be moved out instead of copied.
  return std::move(out).str();
}

void SaveQplib(const Model& model, const std::filesystem::path& path) {
  // Preparing first means that a model QPLIB cannot express throws before the file writer exists.
  const QplibExport prepared = PrepareQplib(model);
  AtomicFileWriter file(path);
  WriteQplib(prepared, file.Stream());
  // Comes only after the full text is written; if WriteQplib throws, this call is not reached.
  file.Commit();
}

}  // namespace tessra::loader::qplib
