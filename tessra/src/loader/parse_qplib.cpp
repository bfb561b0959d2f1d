/*
 * Turns QPLIB text into a QplibProblem, and that into a Model with its VariableGenerator. A line
 * reader hands out the fields of one data line at a time, and the parser consumes the sections in
 * one fixed order. Nothing in the data names a section, so the letters of the problem type decide
 * which ones are expected, and a wrong count would shift everything after it. Indices keep their
 * 1-based form in the parsed problem and become 0-based variable ids during the build. Input that
 * breaks the format ends in a std::runtime_error.
 */
#include "tessra/loader/parse_qplib.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <boost/unordered/unordered_flat_set.hpp>

#include "tessra/constraint/factories.hpp"
#include "tessra/loader/file_io.hpp"
#include "tessra/loader/lp_expr.hpp"
#include "tessra/loader/report.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/poly/tolerance.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra::loader::qplib {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The six characters that std::isspace accepts in the C locale, tested without the current locale
// and without its undefined behaviour for negative char values.
bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads data lines and their fields the way whitespace-separated stream extraction does: a
// field starts after blanks, and a number ends where its literal ends.
class QplibLines {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit QplibLines(std::string_view text) : text_(text) {}

  std::size_t TextSize() const noexcept { return text_.size(); }
  // Counts the bytes after the current line, because NextDataLine has already moved pos_ past it;
  // Count relies on this.
  std::size_t Remaining() const noexcept { return text_.size() - pos_; }

  /// Moves to the next line that is neither blank nor a comment ("!", "#", "%").
  void NextDataLine() {
    for (;;) {
      // Also reached when just blank or comment lines were left, since the loop consumes those
      // before it comes back here.
      if (pos_ >= text_.size()) throw std::runtime_error("File unexpectedly ended");
      std::size_t end = text_.find('\n', pos_);
      const bool has_feed = end != std::string_view::npos;
      if (!has_feed) end = text_.size();
      std::string_view line = text_.substr(pos_, end - pos_);
      // Advancing before the blank and comment test lets `continue` go on with the following line
      // instead of looping on this one.
      pos_ = has_feed ? end + 1 : end;
      // Accepts files with CRLF line ends; the line feed itself is already outside the view.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::size_t k = 0;
      while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
      // Only the first visible character makes a comment. A "#" further along stays in the line,
      // where it does no harm once the expected fields have been read.
      if (k == line.size() || line[k] == '!' || line[k] == '#' || line[k] == '%') continue;
      // A copy is needed because RewriteExponentLetters edits the line. It also ends the life of
      // views that Token returned for the previous line.
      line_.assign(line);
      cursor_ = 0;
      return;
    }
  }

  /// Every d and D of the line becomes e, so that 1.5D+03 reads as 1.5e+03.
  void RewriteExponentLetters() {
    // Changes the whole line, names included, so it must run only on lines made up of numbers; see
    // ValueLine.
    for (char& c : line_)
      if (c == 'd' || c == 'D') c = 'e';
  }

  /// The line quoted between `before` and `after` as the error.
  [[noreturn]] void Refuse(const char* before = "Cannot read a finite number from the line \"",
                           const char* after = "\"") const {
    throw std::runtime_error(before + line_ + after);
  }

  // The returned view points into line_ and holds only until the next NextDataLine or rewrite, so
  // a caller that keeps the field must copy it. A line with no field left is refused.
  std::string_view Token() {
    SkipSpace();
    const std::size_t start = cursor_;
    while (cursor_ < line_.size() && !IsSpace(line_[cursor_])) ++cursor_;
    if (cursor_ == start) Refuse();
    return std::string_view(line_).substr(start, cursor_ - start);
  }

  std::uint64_t Unsigned(std::uint64_t max) {
    SkipSpace();
    std::size_t i = cursor_;
    // std::from_chars takes no leading plus, so it is stepped over here. A minus sign fails,
    // because the target type is unsigned.
    if (i < line_.size() && line_[i] == '+') ++i;
    std::uint64_t v = 0;
    const auto r = std::from_chars(line_.data() + i, line_.data() + line_.size(), v);
    // A number beyond 64 bits arrives as an error code, a smaller one above the caller's limit
    // through the comparison; both are refused rather than wrapped.
    if (r.ec != std::errc{} || v > max) Refuse();
    // The cursor stops right after the last digit, so "12x" yields 12 and leaves "x" for the next
    // field.
    cursor_ = static_cast<std::size_t>(r.ptr - line_.data());
    return v;
  }

  // Works like Unsigned but lets a minus through, so that a negative type code reaches TypeOfCode
  // and gets the message meant for it.
  std::int32_t Signed32() {
    SkipSpace();
    std::size_t i = cursor_;
    if (i < line_.size() && line_[i] == '+') ++i;
    std::int32_t v = 0;
    const auto r = std::from_chars(line_.data() + i, line_.data() + line_.size(), v);
    if (r.ec != std::errc{}) Refuse();
    cursor_ = static_cast<std::size_t>(r.ptr - line_.data());
    return v;
  }

  /// A real value: the tokens inf and -inf, else a decimal literal; beyond the double range it
  /// is infinite of its sign. NaN and other texts are refused.
  double Value() {
    SkipSpace();
    std::size_t end = cursor_;
    while (end < line_.size() && !IsSpace(line_[end])) ++end;
    const std::string_view token = std::string_view(line_).substr(cursor_, end - cursor_);
    // The match is exact and covers the whole blank-delimited token. "Inf", "+inf" and "infinity"
    // fall through to the digit scan and are refused there for having no digits.
    if (token == "inf" || token == "-inf") {
      cursor_ = end;
      return token[0] == '-' ? -kInf : kInf;
    }
    std::size_t i = cursor_;
    const bool negative = i < line_.size() && line_[i] == '-';
    if (i < line_.size() && (line_[i] == '-' || line_[i] == '+')) ++i;
    // The magnitude is parsed without its sign, which is applied at the end; std::from_chars would
    // reject a leading plus.
    const std::size_t body = i;
    // Counts digits on both sides of the point, so "5." and ".5" pass while a lone "." is refused.
    std::size_t digits = 0;
    while (i < line_.size() && IsDigit(line_[i])) ++i, ++digits;
    if (i < line_.size() && line_[i] == '.') {
      ++i;
      while (i < line_.size() && IsDigit(line_[i])) ++i, ++digits;
    }
    if (digits == 0) Refuse();
    if (i < line_.size() && (line_[i] == 'e' || line_[i] == 'E')) {
      ++i;
      if (i < line_.size() && (line_[i] == '+' || line_[i] == '-')) ++i;
      const std::size_t exponent = i;
      while (i < line_.size() && IsDigit(line_[i])) ++i;
      if (i == exponent) Refuse();  // an exponent letter without digits fails the extraction
    }
    double v = 0.0;
    const auto r = std::from_chars(line_.data() + body, line_.data() + i, v);
    // std::from_chars leaves v unchanged when the result is out of range, so strtod has to supply
    // it: 1e400 becomes infinity and 1e-400 becomes 0.
    if (r.ec == std::errc::result_out_of_range) {
      v = std::strtod(line_.substr(body, i - body).c_str(), nullptr);  // huge: HUGE_VAL; tiny: 0 or subnormal
    } else if (r.ec != std::errc{}) {
      Refuse();
    }
    cursor_ = i;
    return negative ? -v : v;
  }

 private:
  void SkipSpace() {
    while (cursor_ < line_.size() && IsSpace(line_[cursor_])) ++cursor_;
  }

  // pos_ is the start of the first unread line in text_, and cursor_ the next unread character in
  // line_. NextDataLine moves the first and resets the second.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string line_;
  std::size_t cursor_ = 0;
};

// Good for one Parse call: the reader is used up by it and the collected problem is moved out.
class QplibParser {
 public:
  explicit QplibParser(std::string_view text) : in_(text) {}

  QplibProblem Parse() {
    QplibProblem& p = p_;
    in_.NextDataLine();
    // The name is dropped, but its line must exist and hold a field.
    in_.Token();  // the problem name

    in_.NextDataLine();
    ReadType(std::string(in_.Token()));

    in_.NextDataLine();
    // The view stays usable below because no further line is loaded before its last use.
    const std::string_view sense = in_.Token();
    if (sense.size() != 8 || !(Folded(sense) == "minimize" || Folded(sense) == "maximize"))
      throw std::runtime_error("Invalid problem sense");
    p.sense = Folded(sense) == "minimize" ? ProblemSense::Minimize : ProblemSense::Maximize;

    in_.NextDataLine();
    // The limit passed to Unsigned makes the narrowing cast lossless.
    p.n = static_cast<IndexType>(in_.Unsigned(std::numeric_limits<IndexType>::max()));
    // Has to come before the vectors sized by n are allocated.
    CheckDeclared(p.n, "variables");
    // ReadType has already turned the letter B into N, so this one test covers both kinds of
    // problem without constraints. Such files have no constraint count line.
    const bool constrained = p.constraint_letter != 'N';
    if (constrained) {
      in_.NextDataLine();
      p.m = in_.Unsigned(std::numeric_limits<std::uint64_t>::max());
      CheckDeclared(p.m, "constraints");
    }

    // Objective.
    if (p.Objective() == ObjectiveType::Quadratic) {
      // Each line holds i, j and a value. Count has bounded q by the remaining text, so the
      // reserves below cannot be driven by an absurd number.
      const std::uint64_t q = Count(3);
      p.objective.quadratic_i.reserve(q);
      p.objective.quadratic_j.reserve(q);
      p.objective.quadratic_values.reserve(q);
      for (std::uint64_t t = 0; t < q; ++t) {
        ValueLine();
        const auto i = Index32();
        const auto j = Index32();
        const double v = in_.Value();
        TestIndex(i, p.n);
        TestIndex(j, p.n);
        p.objective.quadratic_i.push_back(i);
        p.objective.quadratic_j.push_back(j);
        p.objective.quadratic_values.push_back(v);
      }
    }
    // The section starts with a default coefficient for all variables, followed by the exceptions.
    // With n = 3, default 0 and the line "2 5", the result is 0, 5, 0.
    p.objective.linear.assign(p.n, ReadValue());
    // Count runs once, in the loop's initialiser, and must follow the read of the default because
    // that line comes first in the file.
    for (std::uint64_t t = 0, c = Count(2); t < c; ++t) {
      ValueLine();
      const auto i = Index32();
      const double v = in_.Value();
      TestIndex(i, p.n);
      // TestIndex has excluded 0, which would wrap around in the subtraction.
      p.objective.linear[i - 1] = v;
    }
    p.objective.constant = ReadValue();

    // Constraint terms.
    if (p.constraint_letter == 'Q') {
      const std::uint64_t q = Count(4);
      auto& d = p.constraints;
      d.quadratic_k.reserve(q);
      d.quadratic_i.reserve(q);
      d.quadratic_j.reserve(q);
      d.quadratic_values.reserve(q);
      for (std::uint64_t t = 0; t < q; ++t) {
        ValueLine();
        // Constraint numbers are read with the full 64-bit range because m, unlike n, is not
        // limited to IndexType.
        const auto k = in_.Unsigned(std::numeric_limits<std::uint64_t>::max());
        const auto i = Index32();
        const auto j = Index32();
        const double v = in_.Value();
        TestIndex(k, p.m);
        TestIndex(i, p.n);
        TestIndex(j, p.n);
        d.quadratic_k.push_back(k);
        d.quadratic_i.push_back(i);
        d.quadratic_j.push_back(j);
        d.quadratic_values.push_back(v);
      }
    }
    if (p.constraint_letter == 'L' || p.constraint_letter == 'Q') {
      const std::uint64_t l = Count(3);
      auto& d = p.constraints;
      d.linear_k.reserve(l);
      d.linear_i.reserve(l);
      d.linear_values.reserve(l);
      for (std::uint64_t t = 0; t < l; ++t) {
        ValueLine();
        const auto k = in_.Unsigned(std::numeric_limits<std::uint64_t>::max());
        const auto i = Index32();
        const double v = in_.Value();
        TestIndex(k, p.m);
        TestIndex(i, p.n);
        d.linear_k.push_back(k);
        d.linear_i.push_back(i);
        d.linear_values.push_back(v);
      }
    }

    // Only stored here. Sides and bounds are kept as written, and BuildQplibModel compares them
    // with this value.
    p.infinity = ReadValue();
    if (constrained) {
      ReadSides(p.sides.lower);
      ReadSides(p.sides.upper);
    }

    // Variable bounds and types.
    if (p.variable_letter != 'B') {
      // Files with only binary variables have no bounds sections, so p.lower and p.upper are not
      // filled for them; the build skips bounds for the same letter.
      ReadVariableBounds(p.lower);
      ReadVariableBounds(p.upper);
    }
    if (p.variable_letter == 'G' || p.variable_letter == 'M') {
      in_.NextDataLine();
      // The default type fills the whole vector first, and the lines after it replace single
      // entries.
      p.types.assign(p.n, TypeOfCode(in_.Signed32()));
      for (std::uint64_t t = 0, c = Count(2); t < c; ++t) {
        in_.NextDataLine();
        const auto i = in_.Unsigned(std::numeric_limits<std::uint64_t>::max());
        const std::int32_t code = in_.Signed32();
        TestIndex(i, p.n);
        p.types[i - 1] = TypeOfCode(code);
      }
    }
    if (p.variable_letter == 'I' || p.variable_letter == 'G' || p.variable_letter == 'M') {
      if (p.types.empty()) p.types.assign(p.n, VariableType::Integer);
      for (IndexType i = 0; i < p.n; ++i)
        if (p.types[i] == VariableType::Integer && p.lower[i] == 0.0 && p.upper[i] == 1.0) p.types[i] = VariableType::Binary;
    }

    // Starting points: read and dropped.
    SkipStartingValues(false);
    // Only constrained files hold this middle section, and its indices number constraints. All of
    // these sections must be consumed to reach the names.
    if (constrained) SkipStartingValues(true);
    SkipStartingValues(false);

    // Names.
    {
      const std::uint64_t c = Count(2);
      boost::unordered_flat_set<std::string> seen;
      seen.reserve(c);
      for (std::uint64_t t = 0; t < c; ++t) {
        in_.NextDataLine();
        const auto i = Index32();
        std::string name = Name();
        TestIndex(i, p.n);
        // The first variable to claim a name keeps it; a later one with the same name gets no
        // entry. The set takes a copy, so the string can still be moved afterwards.
        if (seen.insert(name).second) p.variable_names.emplace_back(std::move(name), i);
      }
    }
    // An empty string means that the constraint has no label. Unlike variable names, equal labels
    // are accepted, and a later line for the same constraint replaces the earlier one.
    p.constraint_names.assign(p.m, std::string());
    for (std::uint64_t t = 0, c = Count(2); t < c; ++t) {
      in_.NextDataLine();
      const auto k = in_.Unsigned(std::numeric_limits<std::uint64_t>::max());
      std::string name = Name();
      TestIndex(k, p.m);
      p.constraint_names[k - 1] = std::move(name);
    }
    return std::move(p_);
  }

 private:
  // Folds ASCII letters only, independent of the locale.
  static std::string Folded(std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }

  void ReadType(std::string type) {
    if (type.size() != 3) throw std::runtime_error("Invalid problem type");
    for (char& c : type)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const auto accepted = [](char c, std::string_view letters) { return letters.find(c) != std::string_view::npos; };
    if (!accepted(type[0], "LCDQ") || !accepted(type[1], "BCGIM") || !accepted(type[2], "BCDLNQ"))
      throw std::runtime_error("Invalid problem type");
    p_.objective_letter = type[0];
    p_.variable_letter = type[1];
    // Reduces the constraint letters to N, L and Q, the only ones later code has to tell apart.
    // For example, "qcb" is stored as Q, C and N.
    p_.constraint_letter = type[2] == 'B' ? 'N' : (type[2] == 'C' || type[2] == 'D') ? 'Q' : type[2];
  }

  // The numbers of variables and constraints drive allocations that no line backs: at most
  // one per byte of the file.
  void CheckDeclared(std::uint64_t count, const char* what) const {
    // A 200-byte file that declares 4000000000 variables is stopped here instead of at a huge
    // allocation.
    if (count > in_.TextSize())
      throw std::runtime_error(
          Format("The number of {} ({}) is more than a file of {} bytes can describe", what, count, in_.TextSize()));
  }

  // A section count whose lines of `fields` fields each must fit the rest of the file.
  std::uint64_t Count(std::uint64_t fields) {
    // The added 1 allows for a last line without a line feed: "1 2 3" is 5 bytes, and (5 + 1) / 6
    // admits one line of three fields. Dividing the remainder, rather than multiplying c, keeps a
    // huge count from overflowing.
    in_.NextDataLine();
    const std::uint64_t c = in_.Unsigned(std::numeric_limits<std::uint64_t>::max());
    // Each such line takes at least two bytes per field (a digit and a blank or line feed).
    if (c > (in_.Remaining() + 1) / (2 * fields))
      throw std::runtime_error(Format("The count {} is more than the rest of the file can hold", c));
    return c;
  }

  // Meant for lines that hold a real number. Lines with names go through NextDataLine directly,
  // since the rewrite would change every d in a name to e.
  void ValueLine() {
    in_.NextDataLine();
    in_.RewriteExponentLetters();
  }

  // Takes the first field of the line and ignores what follows it.
  double ReadValue() {
    ValueLine();
    return in_.Value();
  }

  // A variable name or constraint label; it reaches Python as str, so it must be UTF-8 text.
  std::string Name() {
    // The name ends at the first blank, and it is copied because the view would not survive the
    // next line.
    std::string name(in_.Token());
    if (!IsValidUtf8(name)) in_.Refuse("The name on the line \"", "\" is not valid UTF-8 text");
    return name;
  }

  IndexType Index32() { return static_cast<IndexType>(in_.Unsigned(std::numeric_limits<IndexType>::max())); }

  // Accepts 1 to count. With a count of 0 every index is refused.
  static void TestIndex(std::uint64_t index, std::uint64_t count) {
    if (index == 0 || index - 1 >= count) throw std::runtime_error(Format("Invalid index {}", index));
  }

  // WriteQplib emits the same codes: 0 as the default, 1 for Integer and 2 for Binary.
  static VariableType TypeOfCode(std::int32_t code) {
    switch (code) {
      case 0: return VariableType::Real;
      case 1: return VariableType::Integer;
      case 2: return VariableType::Binary;
      default: throw std::runtime_error(Format("invalid number `{}` for variable type", code));
    }
  }

  // A default side for every constraint, then non-default lines: the first line of a constraint wins.
  void ReadSides(std::vector<double>& sides) {
    sides.assign(p_.m, ReadValue());
    // A side may legitimately equal the default, so the value cannot show whether a line was seen;
    // this flag does.
    std::vector<bool> set(p_.m, false);
    for (std::uint64_t t = 0, c = Count(2); t < c; ++t) {
      ValueLine();
      const auto k = in_.Unsigned(std::numeric_limits<std::uint64_t>::max());
      const double v = in_.Value();
      TestIndex(k, p_.m);
      // With the lines "2 5" and "2 7", constraint 2 keeps 5. The repeated line must still parse
      // and hold a valid index.
      if (set[k - 1]) continue;
      set[k - 1] = true;
      sides[k - 1] = v;
    }
  }

  // A default bound for every variable, then non-default lines: a later line overwrites.
  void ReadVariableBounds(std::vector<double>& bounds) {
    bounds.assign(p_.n, ReadValue());
    for (std::uint64_t t = 0, c = Count(2); t < c; ++t) {
      ValueLine();
      const auto i = in_.Unsigned(std::numeric_limits<std::uint64_t>::max());
      const double v = in_.Value();
      TestIndex(i, p_.n);
      bounds[i - 1] = v;
    }
  }

  // Expects a default value, a count and that many lines. Numbers must parse, but the indices are
  // not compared with n or m because the values go nowhere.
  void SkipStartingValues(bool wide_index) {
    ReadValue();
    for (std::uint64_t t = 0, c = Count(2); t < c; ++t) {
      ValueLine();
      in_.Unsigned(wide_index ? std::numeric_limits<std::uint64_t>::max() : std::numeric_limits<IndexType>::max());
      in_.Value();
    }
  }

  QplibLines in_;
  QplibProblem p_;
};

// The term of a quadratic entry: off the diagonal v·xi·xj, on it ½·v·xi² (folded by type).
Poly::Term QuadraticEntryTerm(const VariableAllocator& allocator, IndexType i, IndexType j, double v) {
  // Off the diagonal, the two mirrored matrix entries each contribute half, which adds up to the
  // full v.
  if (i != j) return {Symbols(i, j), v};
  return {detail::MultiplySymbols(Symbols(i), Symbols(j), allocator), 0.5 * v};
}

}  // namespace

QplibProblem ParseQplibText(std::string_view text) { return QplibParser(text).Parse(); }

QplibProblem ParseQplib(std::istream& in) {
  // The text is read whole because the size checks need the total length. The extra parentheses
  // keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseQplibText(text);
}

Poly MakeObjective(const std::shared_ptr<VariableAllocator>& allocator, const ObjectiveData& objective,
                   ObjectiveType type, ProblemSense sense, IndexType n) {
  // The model is always minimized, so a maximization is negated as a whole: maximize 3x + 2
  // becomes minimize -3x - 2.
  const double sign = sense == ProblemSense::Maximize ? -1.0 : 1.0;
  // Without variables the result is a bare constant and takes no allocator.
  if (n == 0) return Poly(nullptr, CountsAsZero(objective.constant) ? 0.0 : sign * objective.constant);
  const std::size_t q = type == ObjectiveType::Quadratic ? objective.quadratic_values.size() : 0;
  PolyBuilder builder(allocator, n + q + 1);
  for (std::size_t t = 0; t < q; ++t) {
    const IndexType i = objective.quadratic_i[t] - 1, j = objective.quadratic_j[t] - 1;
    // A diagonal entry of 4 in a maximization gives -1 · 0.5 · 4 = -2. The zero test that follows
    // sees this scaled weight, not the value in the file.
    const double w = sign * (i == j ? 0.5 : 1.0) * objective.quadratic_values[t];
    if (CountsAsZero(w)) continue;
    builder.AddQuadraticTerm(i, j, w);
  }
  for (IndexType i = 0; i < n; ++i) {
    const double b = objective.linear[i];
    if (CountsAsZero(b)) continue;
    builder.AddLinearTerm(i, sign * b);
  }
  if (!CountsAsZero(objective.constant)) builder.AddConstant(sign * objective.constant);
  return builder.Finish();
}

// Variables must be allocated first and in file order, because everything after that uses the file
// index minus one as the variable id.
std::pair<Model, VariableGenerator> BuildQplibModel(const QplibProblem& p, PenaltyFormulation formulation) {
  VariableGenerator generator;
  const std::shared_ptr<VariableAllocator>& allocator = generator.allocator;
  const IndexType n = p.n;

  if (p.variable_letter == 'B' || p.variable_letter == 'C') {
    const VariableType type = p.variable_letter == 'B' ? VariableType::Binary : VariableType::Real;
    allocator->Allocate(type, allocator->TakeNamePrefix(type), {static_cast<std::size_t>(n)});
  } else {
    for (IndexType i = 0; i < n; ++i) NewVariablePoly(allocator, p.types[i]);
  }
  const auto variable = [&](IndexType id) { return Poly(allocator, Symbols(id)); };

  Poly objective = MakeObjective(allocator, p.objective, p.Objective(), p.sense, n);
  for (const auto& [name, index] : p.variable_names) allocator->SetName(index - 1, name);

  ConstraintList bound_constraints;
  if (p.variable_letter != 'B') {
    const double inf = p.infinity;
    for (IndexType i = 0; i < n; ++i) {
      const double l = p.lower[i], u = p.upper[i];
      // A lower bound at plus infinity or an upper bound at minus infinity admits no value, so it
      // is an error rather than a missing bound.
      if (l >= inf) throw std::runtime_error(Format("Cannot set lower bound to infinity on variable {}", i + 1));
      if (u <= -inf) throw std::runtime_error(Format("Cannot set upper bound to infinity on variable {}", i + 1));
      // With an infinity value of 1e20, a lower bound of -2e20 means no bound, while -5 is kept.
      const std::optional<double> lower = l > -inf ? std::optional<double>(l) : std::nullopt;
      const std::optional<double> upper = u < inf ? std::optional<double>(u) : std::nullopt;
      VariableRecord& record = allocator->Record(i);
      if (record.type == VariableType::Binary) {
        // Bounds on a Binary variable are expressed as constraints, held back here and appended
        // after those of the file.
        for (auto& c : BoundConstraints(variable(i), lower, upper)) bound_constraints.push_back(std::move(c));
      } else {
        record.CheckLowerBound(lower);
        record.CheckUpperBound(upper);
      }
    }
  }

  ConstraintList constraints;
  if (p.constraint_letter != 'N') {
    // The terms of each constraint, gathered by constraint (entries in file order).
    const auto& d = p.constraints;
    // A counting sort by constraint. The 1-based k puts each count one slot to the right, so after
    // the running sum constraint j owns offsets[j] up to offsets[j + 1]. Counts of 2, 0 and 1 turn
    // into 0, 2, 2, 3.
    std::vector<std::uint64_t> offsets(p.m + 1, 0);
    for (std::uint64_t k : d.quadratic_k) ++offsets[k];
    for (std::uint64_t k : d.linear_k) ++offsets[k];
    for (std::uint64_t k = 0; k < p.m; ++k) offsets[k + 1] += offsets[k];
    std::vector<Poly::Term> terms(offsets[p.m]);
    // The next free slot of each constraint. It is a copy because offsets is still needed to
    // delimit the ranges below.
    std::vector<std::uint64_t> fill(offsets.begin(), offsets.end() - 1);
    for (std::size_t t = 0; t < d.quadratic_k.size(); ++t)
      terms[fill[d.quadratic_k[t] - 1]++] =
          QuadraticEntryTerm(*allocator, d.quadratic_i[t] - 1, d.quadratic_j[t] - 1, d.quadratic_values[t]);
    for (std::size_t t = 0; t < d.linear_k.size(); ++t)
      terms[fill[d.linear_k[t] - 1]++] = {Symbols(d.linear_i[t] - 1), d.linear_values[t]};

    const double inf = p.infinity;
    // All sides are checked before any constraint is built, which includes constraints that would
    // be dropped later.
    for (std::uint64_t j = 0; j < p.m; ++j) {
      if (p.sides.lower[j] >= inf)
        throw std::runtime_error(Format("Lower bound ({}) should be less than infinity ({})", p.sides.lower[j], inf));
      if (p.sides.upper[j] <= -inf)
        throw std::runtime_error(
            Format("Upper bound ({}) should be greater than -infinity ({})", p.sides.upper[j], -inf));
    }
    constraints.reserve(p.m + bound_constraints.size());
    for (std::uint64_t j = 0; j < p.m; ++j) {
      const double l = p.sides.lower[j], u = p.sides.upper[j];
      const bool has_lower = l > -inf, has_upper = u < inf;
      // A constraint without a finite side restricts nothing and is left out along with its label,
      // so later constraints move up in the model.
      if (!has_lower && !has_upper) continue;
      Poly lhs;
      std::vector<Poly::Term> kept;
      for (std::uint64_t t = offsets[j]; t < offsets[j + 1]; ++t)
        if (!CountsAsZero(terms[t].second)) kept.push_back(std::move(terms[t]));
      // If no term is left, lhs stays a default Poly. Otherwise it gets the allocator before the
      // terms that refer to its variables.
      if (!kept.empty()) {
        lhs.UnifyAllocator(allocator);
        lhs.AddTerms(std::span<const Poly::Term>(kept));
      }
      const std::string& label = p.constraint_names[j];
      // The lambda is called at once so that c is initialised directly by one of the factories;
      // lhs is moved on just one of the paths.
      Constraint c = [&] {
        if (has_lower && has_upper) {
          if (l > u)
            throw std::runtime_error(Format("Upper bound ({}) should be greater than lower bound ({})", u, l));
          // Sides closer than 1e-10 make an equality with the lower one as its value. The order
          // test comes first, so even a tiny inversion throws.
          if (std::abs(l - u) < 1e-10) return EqualTo(std::move(lhs), l, label);
          return Clamp(std::move(lhs), l, u, label, formulation);
        }
        if (has_lower) return GreaterEqual(std::move(lhs), l, label, formulation);
        return LessEqual(std::move(lhs), u, label, formulation);
      }();
      constraints.push_back(std::make_shared<Constraint>(std::move(c)));
    }
  }
  for (auto& c : bound_constraints) constraints.push_back(std::move(c));

  Model model(std::move(objective), std::move(constraints));
  // Value accepts inf and literals that overflow to it, so coefficients are checked for finiteness
  // only now, on the finished model.
  if (auto report = ReportNonFiniteInFile(model, "QPLIB")) throw std::runtime_error(*report);
  return {std::move(model), std::move(generator)};
}

std::pair<Model, VariableGenerator> ReadQplibText(std::string_view text, PenaltyFormulation formulation) {
  return BuildQplibModel(ParseQplibText(text), formulation);
}

std::pair<Model, VariableGenerator> ReadQplib(std::istream& in, PenaltyFormulation formulation) {
  return BuildQplibModel(ParseQplib(in), formulation);
}

}  // namespace tessra::loader::qplib
