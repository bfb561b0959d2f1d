/*
 * Drives the LP and QPLIB loaders and writers from single tokens up to whole models and files on
 * disk. Small helpers run one stage and turn its result into text or plain values, so many tests
 * are tables of input and expected output. LP text goes through the lexer and then ReadLp, which
 * gives either a model with its generator or an error string. Writing runs the other way: a model
 * is checked first, and the result of that check goes to the writer together with the output
 * stream. Many expected strings are compared whole, so the wording, column and caret line of a
 * message are part of what is checked.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "tessra/constraint/factories.hpp"
#include "tessra/loader/file_io.hpp"
#include "tessra/loader/lp_document.hpp"
#include "tessra/loader/lp_expr.hpp"
#include "tessra/loader/lp_lexer.hpp"
#include "tessra/loader/lp_reader.hpp"
#include "tessra/loader/lp_writer.hpp"
#include "tessra/loader/model_checks.hpp"
#include "tessra/loader/parse_qplib.hpp"
#include "tessra/loader/qplib_writer.hpp"
#include "tessra/poly/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra::loader {
namespace {

namespace fs = std::filesystem;
using Kind = LpToken::Kind;
using Op = Conditional::Operator;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The warnings that f emits, kept from the console.
template <class F>
std::vector<std::string> WarningsOf(F&& f) {
  std::vector<std::string> messages;
  // WarningOutput is shared by the whole process, so the earlier sink is kept for both ways out of
  // this function.
  const WarnSink saved = WarningOutput;
  // The sink refers to the local vector, so it must be taken out again before this function
  // returns.
  WarningOutput = [&messages](WarnCategory, std::string m) {
    messages.push_back(std::move(m));
    return true;
  };
  // If f throws, the collected warnings are lost and the exception goes on to the test. Without
  // the restore here, later warnings would be written into a vector that no longer exists.
  try {
    f();
  } catch (...) {
    WarningOutput = saved;
    throw;
  }
  WarningOutput = saved;
  return messages;
}

// A fresh folder under the temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a string it can change. The
    // path is then copied from that buffer.
    std::string pattern = (fs::temp_directory_path() / "loader_test.XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  // An empty name gives the folder itself with a trailing separator. The file tests use this as a
  // path that is not a regular file.
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // Counts direct children without descending. A temporary file left behind by a writer would show
  // up here as an extra entry.
  std::size_t EntryCount() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(path_), {})); }

 private:
  fs::path path_;
};

// The lexer already holds its first token when it is built, so the loop stores before it advances.
// Invalid tokens do not stop it, and the closing Eof is part of the result, which is why empty
// input gives one token.
std::vector<LpToken> Tokens(std::string_view text) {
  LpLexer lexer(text);
  std::vector<LpToken> out;
  for (;;) {
    out.push_back(lexer.current);
    if (lexer.current.Is(Kind::Eof)) return out;
    lexer.Advance();
  }
}

std::string TokenText(std::string_view text) {
  std::string out;
  for (const LpToken& t : Tokens(text)) out += (out.empty() ? "" : " ") + FormatLpToken(t);
  return out;
}

// An LP error is first recorded with its text. std::get<0> then throws, because the variant holds
// the string, and so the test ends there instead of going on with no model.
std::pair<Model, VariableGenerator> ReadOk(std::string_view text) {
  LpReadResult r = ReadLp(text, "f.lp", PenaltyFormulation::Default);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return std::get<0>(std::move(r));
}

// Returns just the errors that ReadLp hands back as text; an exception passes through to the
// caller. An unexpected success is recorded and gives an empty string, so a comparison in the
// caller fails as well.
std::string ReadError(std::string_view text) {
  LpReadResult r = ReadLp(text, "f.lp", PenaltyFormulation::Default);
  if (auto* e = std::get_if<std::string>(&r)) return *e;
  ADD_FAILURE() << "read succeeded: " << text;
  return {};
}

std::string Text(const Poly& p) { return FormatPoly(p, PolyFormatMode::Text); }

// The objective of "minimize <expr>\n" as text, or the error.
std::string Objective(const std::string& expr) {
  // The text after the expression is free, so a caller can append further sections, such as
  // "\nbinaries\nx", to change the type of a variable used in the expression.
  LpReadResult r = ReadLp("minimize\n" + expr + "\n", "f.lp", PenaltyFormulation::Default);
  if (auto* e = std::get_if<std::string>(&r)) return *e;
  return Text(*std::get<0>(r).first.objective);
}

std::string LpText(const Model& model, bool allow_constant = true) {
  std::ostringstream out;
  // CheckLpModel is an argument of the call, so it has finished before the writer starts. A model
  // it refuses leaves the stream empty.
  WriteLpText(model, CheckLpModel(model, allow_constant), out);
  return out.str();
}

// ---- lexer --------------------------------------------------------------------------------

TEST(LpLexer, Tokens) {
  // Section keywords count at the start of a line and come out in one spelling, so "Minimum" gives
  // "minimize" while " minimize" is a name. Numbers take the longest valid piece: "1.2.3" gives
  // 1.2 and then 0.3. A literal outside the double range is not rounded: for "1e400" just the "1"
  // is invalid and lexing goes on with the name "e400". A backslash inside a name belongs to it,
  // but between tokens it starts a comment.
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"MINIMIZE", "Keyword(\"minimize\") Eof()"},
      {"Minimum", "Keyword(\"minimize\") Eof()"},
      {" minimize", "Ident(\"minimize\") Eof()"},
      {"subject  to", "Ident(\"subject\") Ident(\"to\") Eof()"},
      {"semi-continuous", "Keyword(\"semis\") Eof()"},
      {"semicontinuous", "Ident(\"semicontinuous\") Eof()"},
      {"x free freedom", "Ident(\"x\") Keyword(\"free\") Ident(\"freedom\") Eof()"},
      // Section keywords are whole words: a label that begins with s and t is a label.
      {"stock: x >= 1", "Ident(\"stock\") Punct(\":\") Ident(\"x\") Punct(\">=\") NumLiteral(1) Eof()"},
      {"st.x", "Ident(\"st.x\") Eof()"},
      // Relational characters end a name.
      {"x+y<=3", "Ident(\"x\") Punct(\"+\") Ident(\"y\") Punct(\"<=\") NumLiteral(3) Eof()"},
      {"x>=-1", "Ident(\"x\") Punct(\">=\") NumLiteral(-1) Eof()"},
      {"x=<1", "Ident(\"x\") Punct(\"=\") Punct(\"<\") NumLiteral(1) Eof()"},
      {"2x 1.2.3 0x1F", "NumLiteral(2) Ident(\"x\") NumLiteral(1.2) NumLiteral(0.3) NumLiteral(0) Ident(\"x1F\") Eof()"},
      {"1e400", "Invalid(\"invalid character \"1\"\") Ident(\"e400\") Eof()"},
      {"1e-400", "Invalid(\"invalid character \"1\"\") Ident(\"e\") NumLiteral(-400) Eof()"},
      {"4.9e-324 1e+20 1e5e", "NumLiteral(5e-324) NumLiteral(1e+20) NumLiteral(1e+05) Ident(\"e\") Eof()"},
      {"inf -Infinity NaN info nan2", "NumLiteral(inf) NumLiteral(-inf) NumLiteral(nan) Ident(\"info\") Ident(\"nan2\") Eof()"},
      {"x\\y x \\y", "Ident(\"x\\y\") Ident(\"x\") Eof()"},
      {"x(1,2) ~r_4", "Ident(\"x(1,2)\") Ident(\"~r_4\") Eof()"},
      // Names must be UTF-8 text: they reach Python as str.
      {"caf\xC3\xA9 x\xFF y", "Ident(\"caf\xC3\xA9\") Invalid(\"identifier is not valid UTF-8 text: \"x\xFF\"\") Ident(\"y\") Eof()"},
      {"\x01", "Invalid(\"invalid character \"\x01\"\") Eof()"},
      {"", "Eof()"},
      {" \n\n \\ only a comment\n", "Eof()"},
  };
  for (const Case& c : cases) EXPECT_EQ(TokenText(c.text), c.tokens) << c.text;
}

TEST(LpLexer, LinePrefixSpans) {
  // The spellings share one token text, but the span keeps the length as typed, without the line
  // feed: "Subject To" is 10 characters and "st" is 2. Error messages draw their carets from this
  // span.
  for (const auto& [text, length] : {std::pair{"Subject To\n", 10}, {"such that\n", 9}, {"S.T.\n", 4}, {"st\n", 2}}) {
    LpLexer lexer(text);
    EXPECT_EQ(FormatLpToken(lexer.current), "Keyword(\"subject to\")") << text;
    EXPECT_EQ(lexer.current.span.size(), static_cast<std::size_t>(length)) << text;
  }
}

TEST(LpLexer, LineBreaksAreTokensInBounds) {
  // After the bounds keyword a line feed is a token, since bound lines end there. Adjacent feeds
  // merge, so the three after "4" give one token, but the blank between the last two feeds keeps
  // them apart and gives two.
  EXPECT_EQ(TokenText("bounds\nx <= 4\n\n\ny free\n \nz"),
            "Keyword(\"bounds\") Punct(\"\\n\") Ident(\"x\") Punct(\"<=\") NumLiteral(4) Punct(\"\\n\") Ident(\"y\") "
            "Keyword(\"free\") Punct(\"\\n\") Punct(\"\\n\") Ident(\"z\") Eof()");
}

TEST(LpLexer, NameLengthLimit) {
  // The two lengths sit on either side of the limit: 255 is accepted and 256 is not.
  const std::string ok(255, 'a'), long_name(256, 'a');
  EXPECT_EQ(Tokens(ok)[0].kind, Kind::Ident);
  const LpToken t = Tokens(long_name)[0];
  EXPECT_EQ(t.kind, Kind::Invalid);
  // The message quotes the first 32 characters and cuts the rest, so a huge name cannot flood the
  // error text.
  EXPECT_EQ(t.message, "identifier is too long (256 characters, max 255): \"" + std::string(32, 'a') + "...\"");
}

TEST(LpLexer, MarkAndResetRestoreFlags) {
  LpLexer lexer("x\nbounds\n");
  const LpLexerMark mark = lexer.Mark();
  // Advancing from "x" reads the bounds keyword, and this alone turns line feeds into tokens. A
  // reset that restored just the position would leave that mode on, and the second pass over the
  // same text would give other tokens.
  lexer.Advance();
  EXPECT_TRUE(lexer.newline_is_token);
  lexer.Reset(mark);
  EXPECT_FALSE(lexer.newline_is_token);
  EXPECT_TRUE(lexer.at_line_start == false);
  EXPECT_EQ(FormatLpToken(lexer.current), "Ident(\"x\")");
  EXPECT_EQ(FormatLpToken(LpToken{Kind::Eof, {}, 0, {}, {}}), "Eof()");
  // The format string is passed at run time because a bad specifier in a literal could already be
  // refused while compiling.
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), lexer.current), fmt::format_error);
}

// ---- expressions ----------------------------------------------------------------------------

TEST(LpExpression, Evaluation) {
  // Two values side by side multiply, so "2 3" is 6, but a signed number after a term adds, so "2
  // -3" is -1. A sign that touches its digits belongs to the number, hence "-2 ^ 2" is 4 and "- 2
  // ^ 2" is -4. Powers group from the right: 2 ^ 3 ^ 2 is 2 ^ 9 = 512. An exponent within a small
  // tolerance of an integer counts as that integer.
  struct Case {
    const char* expr;
    const char* result;
  } cases[] = {
      {"[ x ^ 2 + 2 x * y ] / 2", "0.5 x^2 + x y"},
      {"3 x ^ 2", "3 x^2"},
      {"- 3 x + -3 y - z", "- 3 x - 3 y - z"},
      // A signed number after a term is a sign and a coefficient.
      {"x -1 y -3 z", "x - y - 3 z"},
      {"2 -3", "-1"},
      {"2 -3 y", "- 3 y + 2"},
      {"2 3", "6"},
      {"-2 ^ 2", "4"},
      {"- 2 ^ 2", "-4"},
      {"x ^ 0", "1"},
      {"x ^ 1.00000000001", "x"},
      {"x ^ 2 ^ 3", "x^8"},
      {"2 ^ 3 ^ 2", "512"},
      {"x ^ [4 / 2]", "x^2"},
      {"x ^ 0 ^ 1000000", "1"},
      {"x ^ 1 ^ 100000000000000000000", "x"},
      {"x * y / 4", "0.25 x y"},
  };
  for (const Case& c : cases) EXPECT_EQ(Objective(c.expr), c.result) << c.expr;
}

TEST(LpExpression, Errors) {
  // Operands are folded before they are judged, so [y - y] is a zero divisor. The degree cap
  // applies to the sum over a product: 1000 + 1 + 24 + 1 = 1026 is above 1024. [ x + y ] ^ 1024
  // would have just 1025 terms, but each has 1024 factors, over a million in total, so a limit on
  // the number of terms would not catch it.
  struct Case {
    const char* expr;
    const char* message;
  } cases[] = {
      {"x / 0", "division by zero"},
      {"x / [y - y]", "division by zero"},
      {"2 / x", "rhs of division must be a number"},
      {"x ^ 2.5", "rhs of exponentiation must be an integer"},
      {"x ^ -1", "rhs of exponentiation must be positive"},
      {"x ^ y", "rhs of exponentiation must be a number"},
      {"x ^ 10 ^ 20", "rhs of exponent is too large"},
      {"x ^ 1025", "rhs of exponent is too large"},
      {"[ x + y + z ] ^ 1024", "the product is too large to expand"},
      // Work grows with the degree of the terms too, not only with their number.
      {"[ x + y ] ^ 1024", "the product is too large to expand"},
      {"[ x ^ 1024 ] ^ 2", "expression degree is too high, exceeding the maximum degree 1024"},
      {"x ^ 1000 * y * [ z ^ 24 ] * w", "expression degree is too high, exceeding the maximum degree 1024"},
      {"[ [ [ x ^ 1024 ] ^ 1024 ] ^ 1024 ]", "expression degree is too high, exceeding the maximum degree 1024"},
      {"x + (y)", "unexpected token `Punct(\"(\")`, expecting \"[\", identifier or number"},
      {"[ x", "unexpected token `Eof()`, expecting punctuator \"]\""},
  };
  // The search is for a part of the text because the result also carries the position and the
  // source line. The second call to Objective runs just when the check fails.
  for (const Case& c : cases) EXPECT_NE(Objective(c.expr).find(c.message), std::string::npos) << c.expr << ": " << Objective(c.expr);
  // The cap itself is still allowed; the table above refuses 1025.
  EXPECT_EQ(Objective("x ^ 1024"), "x^1024");
}

TEST(LpExpression, NestingAndLongChainsAreBounded) {
  // Depths 64 and 65 test both sides of the nesting limit.
  const std::string deep = std::string(64, '[') + "x" + std::string(64, ']');
  EXPECT_EQ(Objective(deep), "x");
  const std::string deeper = std::string(65, '[') + "x" + std::string(65, ']');
  EXPECT_NE(Objective(deeper).find("expression nesting is too deep, exceeding the maximum depth 64"), std::string::npos);
  // A long exponent chain folds iteratively; 2^2^...^2 is far above the cap.
  std::string chain = "x";
  for (int i = 0; i < 100000; ++i) chain += " ^ 2";
  EXPECT_NE(Objective(chain).find("rhs of exponent is too large"), std::string::npos);
  // A long product stops at the degree cap instead of growing one monomial factor by factor;
  // binary factors fold and stay cheap.
  std::string product = "x";
  for (int i = 0; i < 200000; ++i) product += " * x";
  EXPECT_NE(Objective(product).find("expression degree is too high"), std::string::npos);
  // The same 200001 factors are accepted once x is binary, since x * x is x and the degree stays
  // at 1. The type section comes after the expression, so the product cannot be judged before the
  // types are known.
  EXPECT_EQ(Objective(product + "\nbinaries\nx"), "x");
  std::string distinct = "x0";
  // x0 to x1024 are 1025 different factors, one more than the degree cap, and different variables
  // cannot fold into each other.
  for (int i = 1; i <= 1024; ++i) distinct += Format(" * x{}", i);
  EXPECT_NE(Objective(distinct).find("expression degree is too high"), std::string::npos);
}

TEST(LpExpression, VariablesAreCreatedAsMet) {
  // Variables are numbered in the order in which the text first uses them, so x is 0 and y is 1.
  // The later generals section changes the type of y but not its number.
  auto [model, generator] = ReadOk("minimize\nx + 2 y\ngenerals\ny\nend\n");
  const auto& a = *generator.allocator;
  ASSERT_EQ(a.VariableCount(), 2u);
  EXPECT_EQ(a.GetName(0), "x");
  EXPECT_EQ(a.TypeOf(0), VariableType::Real);
  EXPECT_EQ(a.TypeOf(1), VariableType::Integer);
  for (IndexType i : {0u, 1u}) {
    // Without a bounds section the lower bound is zero and there is no upper bound, for the
    // integer as well as for the real variable.
    EXPECT_EQ(a.Record(i).lower, 0.0);
    EXPECT_FALSE(a.Record(i).upper);
  }
  EXPECT_TRUE(model.constraints.empty());
}

TEST(BoundConstraints, BinaryAndIsing) {
  VariableGenerator g;
  const Poly x = g.Scalar(VariableType::Binary, std::nullopt, std::nullopt, "x");
  const Poly s = g.Scalar(VariableType::Ising, std::nullopt, std::nullopt, "s");
  // Bounds that the type already guarantees give no constraint: 0 to 1 for a binary, -1 to 1 for
  // an Ising variable. One effective side gives one inequality, two give BW, and two that differ
  // by no more than a tiny tolerance give EQ. Crossed bounds, lower 1 and upper 0, become two
  // separate inequalities, so the contradiction stays in the model.
  struct Case {
    const Poly* v;
    std::optional<double> lower, upper;
    std::vector<Op> ops;
  } cases[] = {
      {&x, 0.0, 1.0, {}},       {&x, 1.0, std::nullopt, {Op::GE}}, {&x, std::nullopt, 0.0, {Op::LE}},
      {&x, 1.0, 0.0, {Op::GE, Op::LE}}, {&x, 0.2, 0.8, {Op::BW}}, {&x, 0.5, 0.5 + 1e-12, {Op::EQ}},
      {&s, -1.0, 1.0, {}},      {&s, 0.0, std::nullopt, {Op::GE}},
  };
  for (const Case& c : cases) {
    const auto out = BoundConstraints(*c.v, c.lower, c.upper);
    // The size is asserted first because the loop below indexes the expected operators by position
    // in the result.
    ASSERT_EQ(out.size(), c.ops.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i]->Condition().op, c.ops[i]);
  }
  try {
    // Both bounds are NaN, and the message names the lower one, so that one is checked first.
    BoundConstraints(x, std::nan(""), std::nan(""));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "the lower bound must be a finite value or None");
  }
  // x + x is 2 x, which is not a bare variable, so it cannot take a bound.
  EXPECT_THROW(BoundConstraints(x + x, 0.0, 1.0), std::runtime_error);
}

// ---- grammar and reader --------------------------------------------------------------------

TEST(LpReader, DocumentErrors) {
  // An error has the form file:line:column, the message, the source line and carets below it, with
  // "?" in place of both numbers when no position is known. A line that cannot be completed as a
  // constraint or bound is given up as a whole, so the error points at its first token: for "x =<
  // 1" that is x in column 1. Bound lines need their line feed, even the last one in the text, and
  // the constraints section cannot follow bounds.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"\n", "f.lp:?:?:\nthe file holds no section of the LP format"},
      {"\\ just a comment\n\n", "f.lp:?:?:\nthe file holds no section of the LP format"},
      {"x\n", "f.lp:1:1:\nunexpected token `Ident(\"x\")`, expecting eof\nx\n^"},
      {" minimize\n", "f.lp:1:2:\nunexpected token `Ident(\"minimize\")`, expecting eof\n minimize\n ^^^^^^^^"},
      {"minimize\nsubject to\n",
       "f.lp:2:1:\nunexpected token `Keyword(\"subject to\")`, expecting \"[\", identifier or number\nsubject to\n"
       "^^^^^^^^^^"},
      {"maximize\nobj 2 x\n", "f.lp:2:5:\nunexpected token `NumLiteral(2)`, expecting eof\nobj 2 x\n    ^"},
      {"subject to\nc1: x >= 1\nc2: x + 2 y\n",
       "f.lp:3:1:\nunexpected token `Ident(\"c2\")`, expecting eof\nc2: x + 2 y\n^^"},
      {"subject to\nx =< 1\n", "f.lp:2:1:\nunexpected token `Ident(\"x\")`, expecting eof\nx =< 1\n^"},
      {"subject to\nx >= y\n", "f.lp:2:1:\nunexpected token `Ident(\"x\")`, expecting eof\nx >= y\n^"},
      {"bounds\n0 <= x\n", "f.lp:2:1:\nunexpected token `NumLiteral(0)`, expecting eof\n0 <= x\n^"},
      {"bounds\nx >= 5 <= 10\n", "f.lp:2:1:\nunexpected token `Ident(\"x\")`, expecting eof\nx >= 5 <= 10\n^"},
      {"bounds\nx <= 1", "f.lp:2:1:\nunexpected token `Ident(\"x\")`, expecting eof\nx <= 1\n^"},
      {"bounds\nx <=\n", "f.lp:2:1:\nunexpected token `Ident(\"x\")`, expecting eof\nx <=\n^"},
      {"bounds", "f.lp:?:?:\nunexpected token `Eof()`, expecting punctuator \"\n\""},
      {"bounds\nx free\nsubject to\nx >= 1\n",
       "f.lp:3:1:\nunexpected token `Keyword(\"subject to\")`, expecting eof\nsubject to\n^^^^^^^^^^"},
      {"end\nx\n", "f.lp:2:1:\nunexpected token `Ident(\"x\")`, expecting eof\nx\n^"},
      {"binaries\nx\nsemis\ny\n", "f.lp:1:1:\nsemi-conti section must be empty\nbinaries\n^^^^^^^^"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadError(c.text), c.error) << c.text;
}

TEST(LpReader, Sections) {
  // One section is enough for a valid document, even without an objective. The line feed after
  // "bounds" is needed.
  EXPECT_TRUE(ReadOk("end\n").first.constraints.empty());
  EXPECT_TRUE(ReadOk("bounds\n").first.constraints.empty());
  EXPECT_TRUE(ReadOk("end\n\n\\ trailing comment\n").first.constraints.empty());

  // Two constraints may share a line without a separator, and one may run over a line break, as
  // "stock: x +" does. The next line then starts with "stock", which must not be taken for the
  // section keyword "st".
  auto [model, generator] = ReadOk(
      "maximize\n obj: 2 x + 3 y\nsubject to\n c1: x + y >= 1 x - y = 0\n c2: x -3 y < 2\n"
      "stock: x +\nstock >= - 5\n r: x >= + -5\n");
  // The model is always minimized, so maximizing 2 x + 3 y is stored with its signs turned.
  EXPECT_EQ(Text(*model.objective), "- 2 x - 3 y");
  ASSERT_EQ(model.constraints.size(), 5u);
  // The return type is written out so that the lambda gives a reference into the model and not a
  // copy of the condition.
  const auto cond = [&](std::size_t i) -> const Conditional& { return model.constraints[i]->Condition(); };
  EXPECT_EQ(model.constraints[0]->Label(), "c1");
  EXPECT_EQ(model.constraints[1]->Label(), "");
  EXPECT_EQ(cond(1).op, Op::EQ);
  EXPECT_EQ(Text(cond(2).lhs), "x - 3 y");
  EXPECT_EQ(cond(2).op, Op::LE);  // "<" reads as "<="
  EXPECT_EQ(model.constraints[3]->Label(), "stock");
  // "stock" is both the label of this constraint and a variable in it. The two uses do not clash.
  EXPECT_EQ(Text(cond(3).lhs), "x + stock");
  // The signs on the right side are folded: both "- 5" with a blank and "+ -5" give -5.
  EXPECT_EQ(cond(3).right, -5);
  EXPECT_EQ(cond(4).right, -5);
  // x, y and stock. Labels such as c1 and r create no variables.
  EXPECT_EQ(generator.allocator->VariableCount(), 3u);
}

TEST(LpReader, TypeSections) {
  // Type sections may repeat, may be empty and may spread their names over several lines. z is
  // listed first as binary and later as integer.
  auto [model, generator] = ReadOk("minimize\nx + y + z + w\nbinaries\nx y\nz\ngenerals\nbinaries\nw\n"
                                   "generals\nz\nbinaries\nunused\nend\n");
  const auto& a = *generator.allocator;
  ASSERT_EQ(a.VariableCount(), 4u);  // a name only in a type section creates no variable
  EXPECT_EQ(a.TypeOf(0), VariableType::Binary);
  EXPECT_EQ(a.TypeOf(2), VariableType::Integer);  // the last entry wins
  EXPECT_EQ(a.TypeOf(3), VariableType::Binary);
}

TEST(LpReader, Bounds) {
  auto [model, generator] = ReadOk(
      "minimize\na + b + c + d + e + f + g\nbounds\na <= 10\nb >= -5\nc = 3\nd free\n-inf <= e <= inf\n"
      "f >= 2\nf <= 5\ng <= 5\ng >= 2\nend\n");
  const auto& a = *generator.allocator;
  const auto bounds = [&](IndexType i) { return std::pair{a.Record(i).lower, a.Record(i).upper}; };
  using B = std::pair<std::optional<double>, std::optional<double>>;
  // A lone upper bound leaves the default lower bound of zero in place.
  EXPECT_EQ(bounds(0), (B{0.0, 10.0}));
  // A lone lower bound replaces the zero and leaves the upper side open.
  EXPECT_EQ(bounds(1), (B{-5.0, std::nullopt}));
  EXPECT_EQ(bounds(2), (B{3.0, 3.0}));
  // "free" removes the default zero, and so does the written range from -inf to inf in the next
  // check.
  EXPECT_EQ(bounds(3), (B{std::nullopt, std::nullopt}));
  EXPECT_EQ(bounds(4), (B{std::nullopt, std::nullopt}));
  // Two one-sided lines give both bounds, in either order.
  EXPECT_EQ(bounds(5), (B{2.0, 5.0}));
  EXPECT_EQ(bounds(6), (B{2.0, 5.0}));

  // Binary variables: bounds become constraints after the file's own, once per variable.
  auto [m2, g2] = ReadOk("minimize\nx + y + z\nsubject to\nc: x + y <= 1\nbounds\nx >= 1\ny free\nz <= 0.5\n"
                         "z >= 0.25\nbinaries\nx y z\nend\n");
  // The file's own constraint comes first, then x >= 1, then one range for z made from its two
  // lines, 0.25 to 0.5. y is free and adds nothing, because a binary variable is within 0 and 1
  // anyway.
  ASSERT_EQ(m2.constraints.size(), 3u);
  EXPECT_EQ(m2.constraints[1]->Condition().op, Op::GE);
  EXPECT_EQ(m2.constraints[2]->Condition().op, Op::BW);
}

TEST(LpReader, BoundErrors) {
  // The carets point at the bound value and not at the variable. The note about the default zero
  // appears when the file set no lower bound itself, and it is left out for a binary variable,
  // whose zero comes from its type. "x = nan" sets both sides and is reported for the lower one.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"bounds\nx <= -5\n",
       "f.lp:2:6:\nthe upper bound (-5) should not be less than the lower bound (0)\nnote: the lower bound is set to "
       "zero by default\nx <= -5\n     ^^"},
      {"bounds\nx >= 0\nx <= -5\n",
       "f.lp:3:6:\nthe upper bound (-5) should not be less than the lower bound (0)\nx <= -5\n     ^^"},
      {"bounds\nx <= -5\nbinaries\nx\n",
       "f.lp:2:6:\nthe upper bound (-5) should not be less than the lower bound (0)\nx <= -5\n     ^^"},
      {"bounds\n1 <= x <= 0.5\nbinaries\nx\n",
       "f.lp:2:11:\nthe upper bound (0.5) should not be less than the lower bound (1)\n1 <= x <= 0.5\n          ^^^"},
      {"bounds\nx >= nan\n", "f.lp:2:6:\nlower bound of the variable \"x\" must not be NaN\nx >= nan\n     ^^^"},
      {"bounds\nx = nan\n", "f.lp:2:5:\nlower bound of the variable \"x\" must not be NaN\nx = nan\n    ^^^"},
      {"bounds\nx >= inf\n", "f.lp:2:6:\nlower bound of the variable \"x\" must not be inf\nx >= inf\n     ^^^"},
      {"bounds\nx <= -inf\n",
       "f.lp:2:6:\nupper bound of the variable \"x\" must not be negative inf\nx <= -inf\n     ^^^^"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadError(c.text), c.error) << c.text;
  // Raising a lower bound above an earlier upper bound is the validator's refusal.
  EXPECT_THROW(ReadLp("bounds\nx <= 1\nx >= 2\n", "f.lp", PenaltyFormulation::Default), std::invalid_argument);
}

TEST(LpReader, NonFiniteReport) {
  // The report covers the whole model, so it has no position and names an unlabelled constraint by
  // its index, here 0. The finite constraint c is not listed.
  EXPECT_EQ(ReadError("minimize\ninf x\nsubject to\nx >= inf\nc: x <= 1\n"),
            "f.lp:?:?:\nThe LP file holds a value that is NaN or infinity, which Tolvane cannot turn into a model. "
            "Repair the following in the file:\n  - The objective function has a coefficient that is NaN or "
            "infinity\n  - 0: the bound is NaN or infinity");
  std::string many = "subject to\n";
  // 51 bad constraints are one more than the report prints. Entries 0 to 49 appear and the last is
  // just counted.
  for (int i = 0; i < 51; ++i) many += "x >= inf\n";
  const std::string error = ReadError(many);
  EXPECT_NE(error.find("  - 49: the bound"), std::string::npos);
  EXPECT_EQ(error.find("  - 50: the bound"), std::string::npos);
  EXPECT_TRUE(error.ends_with("\n... and 1 more errors omitted."));
}

TEST(LpReader, ErrorPositions) {
  // Columns count from 1, and the two leading blanks count too, so "$" is in column 14 with 13
  // blanks before its caret.
  EXPECT_EQ(ReadError("subject to\n  x + y >= 1 $ 2\n"),
            "f.lp:2:14:\nunexpected token `Ident(\"$\")`, expecting eof\n  x + y >= 1 $ 2\n             ^");
  // A span on a line feed belongs to the line that the feed ends.
  const std::string text = "ab\ncd\n";
  // The text has two line feeds and the span covers the first. Its content alone could not tell
  // them apart, so it must be a view into the same text that is passed in, not a copy.
  EXPECT_EQ(FormatLpError(text, "f.lp", {"m", std::string_view(text).substr(2, 1)}), "f.lp:1:3:\nm\nab\n  ^");
}

TEST(LpReader, FormulationGoesToInequalities) {
  // The requested formulation reaches the inequality. The equality keeps Default, whatever the
  // caller asks for.
  LpReadResult r = ReadLp("subject to\nx + y <= 1\nx - y = 0\n", "f.lp", PenaltyFormulation::Relaxation);
  const Model& m = std::get<0>(r).first;
  EXPECT_EQ(m.constraints[0]->Formulation(), PenaltyFormulation::Relaxation);
  EXPECT_EQ(m.constraints[1]->Formulation(), PenaltyFormulation::Default);
}

// ---- name checks ---------------------------------------------------------------------------

TEST(ModelChecks, LpNames) {
  // Errors stop a save, while warnings let it go on. Matching ignores case, and a reserved word
  // can matter as a whole name or as a prefix: "stock" is refused for "st", but "minimal" passes.
  // Positions count from 0, so in "a b:c" the blank is at 1 and the colon at 3. One name may give
  // several messages, and an empty name gives none. These rules are stricter than the reader,
  // which accepts "stock".
  struct Case {
    std::string name;
    std::vector<std::string> errors, warnings;
  } cases[] = {
      {"x1", {}, {}},
      {"stock", {"  - Variable name starts with a reserved word in LP format: \"stock\" (matched: \"st\")"}, {}},
      {"To", {}, {"  - Variable name starts with a reserved word in LP format that may cause parsing errors: \"To\" (matched: \"to\")"}},
      {"9a", {"  - Variable name starts with a number: \"9a\""}, {}},
      {"min", {"  - Variable name is a reserved word in LP format: \"min\""}, {}},
      {"Minimum", {"  - Variable name is a reserved word in LP format: \"Minimum\""}, {}},
      {"minimal", {}, {}},
      {"Subject", {}, {"  - Variable name is a reserved word in LP format that may cause parsing errors: \"Subject\""}},
      {"subjects", {}, {}},
      {"a b:c",
       {"  - Variable name contains whitespace/control character(s) at position [1]: \"a b:c\"",
        "  - Variable name contains forbidden character(s) in LP format at position [3]: \"a b:c\""},
       {}},
      {"x<=y", {"  - Variable name contains forbidden character(s) in LP format at position [1, 2]: \"x<=y\""}, {}},
      {"(x", {"  - Variable name starts with a forbidden character in LP format: \"(x\""}, {}},
      {"nan(1)", {"  - Variable name reads as a number in LP format: \"nan(1)\""}, {}},
      {".5x", {"  - Variable name reads as a number in LP format: \".5x\""}, {}},
      {std::string(255, 'a'), {}, {}},
      {std::string(256, 'a'),
       {"  - Variable name exceeds the maximum length (256 > 255 characters): \"" + std::string(256, 'a') + "\""},
       {}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    // ValidateLpName adds to the lists it is given, so each case needs new ones.
    MessageList errors, warnings;
    ValidateLpName(c.name, "Variable name", errors, warnings);
    EXPECT_EQ(errors.lines, c.errors) << c.name;
    EXPECT_EQ(warnings.lines, c.warnings) << c.name;
  }
}

TEST(ModelChecks, MessageListCountsEverything) {
  MessageList list;
  // 70 messages go in, 50 lines are kept and the other 20 are just counted. The omitted count
  // fills the placeholder in the second template.
  for (int i = 0; i < 70; ++i) list.Add("  - line {}", i);
  const std::string text = *list.Render("header", "... and {} more errors omitted.");
  EXPECT_EQ(list.lines.size(), 50u);
  EXPECT_TRUE(text.starts_with("header\n  - line 0\n"));
  EXPECT_TRUE(text.ends_with("  - line 49\n... and 20 more errors omitted."));
  // An empty list renders to no value and not to a bare header, so the caller can tell from the
  // result whether there is anything to report.
  EXPECT_FALSE(MessageList().Render("header", "{}").has_value());
}

TEST(ModelChecks, DuplicateNamesAreRefused) {
  VariableGenerator g;
  Poly sum;
  // Variables 0, 4 and 7 are named x and the other five get an empty name. Those five do not
  // appear in the report.
  for (int i = 0; i < 8; ++i) sum += g.Scalar(VariableType::Binary, std::nullopt, std::nullopt, i % 4 == 0 || i == 7 ? "x" : "");
  // Six variables named y, numbers 8 to 13, exceed the five that a report line lists, so the last
  // one becomes "and 1 more".
  for (int i = 0; i < 6; ++i) sum += g.Scalar(VariableType::Binary, std::nullopt, std::nullopt, "y");
  const Model model(std::make_shared<Poly>(sum));
  try {
    ValidateNames(CollectModelVariables(model));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Some variables have duplicate names, which would save an incorrect model. Rename the following:\n"
                 "  - variables 0, 4, 7 share the name \"x\".\n"
                 "  - variables 8, 9, 10, 11, 12... (and 1 more) share the name \"y\".");
  }
}

TEST(ModelChecks, NonDefaultWeightsWarn) {
  VariableGenerator g;
  const Poly x = g.Scalar(VariableType::Binary, std::nullopt, std::nullopt, "x");
  ConstraintList list;
  for (int i = 0; i < 4; ++i) list.push_back(std::make_shared<Constraint>(LessEqual(x, 1.0, "", PenaltyFormulation::Default)));
  // Just the last constraint leaves the default weight, and the report names it by its index, 3.
  // The whole list gives one warning, not one for each constraint.
  list[3]->SetWeight(2.0);
  const auto warnings = WarningsOf([&] { WarnNonDefaultWeights(list); });
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Some constraints have a non-default weight, which will be ignored:\n  - 3: x <= 1 (weight: 2)");
}

// ---- LP writer -----------------------------------------------------------------------------

struct Vars {
  // The generator has to stay the first member: members are built in the order of declaration, and
  // the variables below are made from it. They get the numbers 0 to 3, which the QPLIB test sees
  // as 1 to 4.
  VariableGenerator g;
  Poly x = g.Scalar(VariableType::Binary, std::nullopt, std::nullopt, "x");
  Poly y = g.Scalar(VariableType::Binary, std::nullopt, std::nullopt, "y");
  // The integer has no bounds at all, so the LP writer must print it as free. The real variable
  // below starts at zero instead.
  Poly n = g.Scalar(VariableType::Integer, std::nullopt, std::nullopt, "n");
  Poly r = g.Scalar(VariableType::Real, 0.0, std::nullopt, "r");
};

Model MakeModel(Poly objective, std::vector<Constraint> constraints = {}) {
  ConstraintList list;
  for (Constraint& c : constraints) list.push_back(std::make_shared<Constraint>(std::move(c)));
  return Model(std::move(objective), std::move(list));
}

TEST(LpWriter, ExampleFile) {
  Vars v;
  // The objective form puts quadratic terms in brackets that are divided by 2, so the coefficient
  // -1 of x * y is written as -2. The constant comes last.
  const Model m = MakeModel(v.x + 2 * v.y - v.x * v.y + 3, {GreaterEqual(v.x + v.y, 1.0, "c1", PenaltyFormulation::Default)});
  EXPECT_EQ(LpText(m),
            "Minimize\n 1 x + 2 y + [ - 2 x * y ] / 2 + 3\nSubject To\n c1: 1 x + 1 y >= 1\nBounds\n 0 <= x <= 1\n"
            " 0 <= y <= 1\nBinaries\n x y\nGenerals\nEnd\n");
  // An empty model still gets a "0" as objective and every section heading, so the output can be
  // read back.
  EXPECT_EQ(LpText(Model()), "Minimize\n 0\nSubject To\nBounds\nBinaries\nGenerals\nEnd\n");
}

TEST(LpWriter, Expressions) {
  Vars v;
  const auto line = [](const Model& m, int k) {
    std::istringstream in(LpText(m));
    std::string s;
    for (int i = 0; i <= k; ++i) std::getline(in, s);
    return s;
  };
  // The division by 2 belongs to the objective, so 3 x * y becomes 6 there but stays 3 in a
  // constraint. A constant on the left moves to the right: 2 x + 5 <= 7 gives 2 x <= 2. A strict
  // side is shifted by 1e-10, so r < 3 is written as r <= 2.9999999999. A range becomes two lines
  // whose labels get the endings _l and _r, or no label if it had none.
  struct Case {
    Model model;
    int line;
    const char* text;
  } cases[] = {
      {MakeModel(Poly(nullptr, -5.0)), 1, " -5"},
      {MakeModel(v.x - 5), 1, " 1 x - 5"},
      {MakeModel(3 * v.x * v.y), 1, " [ 6 x * y ] / 2"},
      {MakeModel(Poly(), {LessEqual(3 * v.x * v.y, 1.0, "", PenaltyFormulation::Default)}), 3, " [ 3 x * y ] <= 1"},
      {MakeModel(Poly(), {LessEqual(4 * v.n - v.n * v.r, 1.0, "", PenaltyFormulation::Default)}), 3,
       " 4 n + [ - 1 n * r ] <= 1"},
      {MakeModel(v.n * v.n + 2 * v.r * v.r), 1, " [ 2 n * n + 4 r * r ] / 2"},
      {MakeModel(Poly(), {LessEqual(2 * v.x + 5, 7.0, "", PenaltyFormulation::Default)}), 3, " 2 x <= 2"},
      {MakeModel(Poly(), {EqualTo(Poly(nullptr, 5.0), 5.0, "")}), 3, " 0 = 0"},
      {MakeModel(Poly(), {Constraint(Conditional(v.r, Op::LT, 0, 3), nullptr, "", PenaltyFormulation::Default)}), 3,
       " 1 r <= 2.9999999999"},
      {MakeModel(Poly(), {Constraint(Conditional(v.r, Op::GT, 0, 3), nullptr, "", PenaltyFormulation::Default)}), 3,
       " 1 r >= 3.0000000001"},
      {MakeModel(Poly(), {Clamp(v.r, 1.0, 4.0, "r", PenaltyFormulation::Default)}), 3, " r_l: 1 r >= 1"},
      {MakeModel(Poly(), {Clamp(v.r, 1.0, 4.0, "r", PenaltyFormulation::Default)}), 4, " r_r: 1 r <= 4"},
      {MakeModel(Poly(), {Clamp(v.r, 1.0, 4.0, "", PenaltyFormulation::Default)}), 4, " 1 r <= 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(line(c.model, c.line), c.text) << c.text;
  // Bound lines by type and bounds.
  const std::string text = LpText(MakeModel(v.x + v.n + v.r));
  // Each type has its own form of bound line, and the real variable is in neither of the two type
  // sections.
  EXPECT_NE(text.find("Bounds\n 0 <= x <= 1\n n free\n r >= 0\nBinaries\n x\nGenerals\n n\nEnd\n"), std::string::npos);
}

TEST(LpLineWriter, Wrapping) {
  std::ostringstream out;
  // With a width of 10, "abc defgh " fills the first line exactly, so "ij" moves to the next one
  // and the blank stays at the end. A token longer than the width is not cut but gets a line of
  // its own.
  LpLineWriter w(out, 10);
  w.WriteToken("abc");
  w.WriteSpace();
  w.WriteToken("defgh");
  w.WriteSpace();
  w.WriteToken("ij");
  w.WriteSpace();
  w.WriteToken("0123456789");
  w.WriteSpace();  // the line is full: the blank becomes the break
  w.WriteToken("k");
  w.WriteToken("a-token-longer-than-ten");
  w.WriteToken("z");
  w.EndLine();
  // Ending a line that is already empty writes an empty line.
  w.EndLine();
  EXPECT_EQ(out.str(), "abc defgh \nij \n0123456789\nk\na-token-longer-than-ten\nz\n\n");

  std::ostringstream indented;
  LpLineWriter v(indented, 10);
  // The indent counts towards the width: " abc defgh" is already 10 characters, so the blank after
  // it becomes the break. The continued line is indented too.
  v.SetIndent(true);
  for (const char* t : {"abc", "defgh", "ij"}) {
    v.WriteToken(t);
    v.WriteSpace();
  }
  v.EndLine();
  EXPECT_EQ(indented.str(), " abc defgh\n ij \n");
}

TEST(LpWriter, LongListsWrap) {
  VariableGenerator g;
  Poly sum;
  // The variables have no given names, so the writer must work with generated ones.
  for (int i = 0; i < 2000; ++i) sum += g.Scalar(VariableType::Binary, std::nullopt, std::nullopt, "");
  const std::string text = LpText(MakeModel(std::move(sum)));
  std::istringstream in(text);
  std::size_t longest = 0, lines = 0;
  for (std::string s; std::getline(in, s); ++lines) longest = std::max(longest, s.size());
  EXPECT_LE(longest, 999u);
  // Without wrapping there would be 2000 bound lines, six headings, one objective line and one
  // line of binaries, 2008 in all. A larger number shows that long lines were broken.
  EXPECT_GT(lines, 2010u);
  auto [back, generator] = ReadOk(text);
  // 2000 terms after reading back show that no break fell inside a name and that no two generated
  // names were equal.
  EXPECT_EQ(back.objective->TermCount(), 2000u);
}

TEST(LpWriter, Refusals) {
  Vars v;
  VariableGenerator other;
  // z comes from a second generator, so a model that uses it together with v.x mixes two
  // allocators.
  const Poly z = other.Scalar(VariableType::Binary, std::nullopt, std::nullopt, "z");
  const Poly s = v.g.Scalar(VariableType::Ising, std::nullopt, std::nullopt, "s");
  struct Case {
    Model model;
    bool allow_constant;
    const char* message;
  } cases[] = {
      {MakeModel(v.x, {LessEqual(z, 1.0, "", PenaltyFormulation::Default)}), true, kAllocatorMismatchMessage},
      {MakeModel(v.x + 1), false, "Objective function should not contain a constant"},
      {MakeModel(v.x + s), true, kIsingMessage},
      {MakeModel(v.n * v.n * v.r), true, kDegreeMessage},
      {MakeModel(v.x * kInf), true, "LP format validation failed. Give a finite value"},
      {MakeModel(v.x, {LessEqual(v.x, 1.0, "bad label", PenaltyFormulation::Default)}), true,
       "LP format validation failed. Please rename the following:\n  - Constraint label contains whitespace"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    try {
      // Each model breaks one rule. The check must come before any file is made, since the folder
      // is expected to be empty at the end, without even a temporary file.
      SaveLp(c.model, dir / "m.lp", c.allow_constant);
      ADD_FAILURE() << c.message;
    } catch (const std::exception& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
    }
  }
  EXPECT_EQ(dir.EntryCount(), 0u);  // nothing was created
}

TEST(LpWriter, ReservedWordWarning) {
  VariableGenerator g;
  // "total" begins with the reserved word "to". That is worth a warning but does not stop the text
  // from being written.
  const Poly to = g.Scalar(VariableType::Binary, std::nullopt, std::nullopt, "total");
  const auto warnings = WarningsOf([&] { (void)LpText(MakeModel(to)); });
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Some names contain reserved words in LP format"));
}

// ---- QPLIB ---------------------------------------------------------------------------------

// A QPLIB file of the given type over two variables with the lines of its middle part.
std::string Qplib(const std::string& type, const std::string& body) {
  // The head also tests the skipping of comment lines, blank lines and a comment after a value.
  // The three letters of the type decide which sections the reader expects in the body.
  return "! a comment\n\nexample # name\n" + type + "\n" + body;
}

// After the objective of a file without constraints or bound sections: the infinity value,
// the starting points and the two (empty) name sections.
const char* const kBinaryTail = "1e20\n0\n0\n0\n0\n0\n0\n";

TEST(Qplib, QuadraticConvention) {
  // i j v off the diagonal is v xi xj; i i v is v/2 xi^2 (folded for binaries).
  const std::string body = "minimize\n2\n3\n2 1 4.0\n1 2 4.0\n1 1 4.0\n0\n0\n0\n";
  // The entries 2 1 and 1 2 name the same pair and add up to 4 + 4 = 8. The diagonal 4 is halved
  // to 2, and since a binary squared is itself, it becomes a linear term. File indexes start at 1
  // and generated names at 0.
  auto [qb, gb] = qplib::ReadQplibText(Qplib("QBN", body + kBinaryTail), PenaltyFormulation::Default);
  EXPECT_EQ(Text(*qb.objective), "8 q_0 q_1 + 2 q_0");
  // The continuous type adds sections for lower and upper bounds. The default upper bound of 1e30
  // lies beyond the infinity value of 1e20 declared just before it.
  const std::string real = Qplib("QCN", body + "1e20\n0\n0\n1e30\n0\n0\n0\n0\n0\n0\n0\n");
  auto [qc, gc] = qplib::ReadQplibText(real, PenaltyFormulation::Default);
  // A real variable does not fold, so the halved diagonal stays a square.
  EXPECT_EQ(Text(*qc.objective), "2 x_0^2 + 8 x_0 x_1");
}

TEST(Qplib, SensesSectionsAndNames) {
  // Many sections give a default value, then a count, then that many lines that override it: the
  // objective starts at 0.5 for all three variables and sets the first to 3. The letter case of
  // the type and the sense does not matter, and D is accepted as an exponent mark, so 2.5D-01 is
  // 0.25.
  const std::string file = Qplib("lml",
                                 "MAXIMIZE\n3\n2\n"
                                 "0.5\n1\n1 3\n2.5D-01\n"  // objective 3 x1 + 0.5 x2 + 0.5 x3 + 0.25
                                 "# linear constraint terms\n3\n1 1 1\n1 2 1\n2 3 -1\n"
                                 "1e20\n"
                                 "-1e20\n1\n1 1\n"          // lower sides: c1 >= 1
                                 "1e20\n3\n1 4\n2 1\n1 9\n"  // upper sides: c1 <= 4 (the first line wins), c2 <= 1
                                 "0\n2\n2 -5\n2 -6\n"       // lower bounds: x2 >= -6 (the last line wins)
                                 "1e20\n1\n3 1\n"           // upper bounds: x3 <= 1
                                 "0\n1\n1 1\n"              // types: real, x1 integer
                                 "0\n0\n0\n0\n0\n0\n"       // starting points
                                 "3\n1 a\n2 a\n1 b\n"
                                 "1\n2 cap\n");
  auto [m, g] = qplib::ReadQplibText(file, PenaltyFormulation::Relaxation);
  const auto& a = *g.allocator;
  // Maximizing turns every sign, that of the constant included. The first variable shows its final
  // name b.
  EXPECT_EQ(Text(*m.objective), "- 3 b - 0.5 x_0 - 0.5 x_1 - 0.25");
  EXPECT_EQ(a.TypeOf(0), VariableType::Integer);
  EXPECT_EQ(a.GetName(1), "x_0");  // the name a stays with variable 1, which is then renamed b
  EXPECT_EQ(a.Record(1).lower, -6.0);
  EXPECT_EQ(a.Record(2).upper, 1.0);
  ASSERT_EQ(m.constraints.size(), 2u);
  EXPECT_EQ(m.constraints[0]->Condition().op, Op::BW);
  EXPECT_EQ(m.constraints[0]->Condition().right, 4.0);
  EXPECT_EQ(m.constraints[0]->Formulation(), PenaltyFormulation::Relaxation);
  // The lower default of -1e20 is the negative of the infinity value, so the second constraint has
  // an upper side only.
  EXPECT_EQ(m.constraints[1]->Condition().op, Op::LE);
  EXPECT_EQ(m.constraints[1]->Label(), "cap");
  // The term belongs to variable 3 of the file, whose name is x_1. Generated numbers count the
  // unnamed variables and so do not follow the file indexes.
  EXPECT_EQ(Text(m.constraints[1]->Condition().lhs), "- x_1");
}

TEST(Qplib, IntegerLettersAndBinaryBounds) {
  const std::string tail = "0\n0\n0\n0\n0\n0\n";
  // I: integers with bounds 0 and 1 are binary.
  auto [mi, gi] = qplib::ReadQplibText(
      Qplib("LIN", "minimize\n2\n1\n0\n0\n1e20\n0\n0\n1\n1\n2 2\n" + tail), PenaltyFormulation::Default);
  // The upper bound is 1 by default and 2 for the second variable, so just the first has the range
  // 0 to 1.
  EXPECT_EQ(gi.allocator->TypeOf(0), VariableType::Binary);
  EXPECT_EQ(gi.allocator->TypeOf(1), VariableType::Integer);
  // The range 0 to 1 is part of the binary type, so it needs no constraint.
  EXPECT_TRUE(mi.constraints.empty());
  // G: a binary with lower bound 1 gets x >= 1; an integer fixed at 1 keeps its bounds.
  auto [mg, gg] = qplib::ReadQplibText(
      Qplib("LGN", "minimize\n2\n1\n0\n0\n1e20\n1\n0\n1\n0\n1\n1\n1 2\n" + tail), PenaltyFormulation::Default);
  // Both variables have bounds 1 and 1. Type 2 makes the first binary and the default 1 leaves the
  // second an integer. An integer fixed at 1 does not have the range 0 to 1, so it is not turned
  // into a binary.
  EXPECT_EQ(gg.allocator->TypeOf(0), VariableType::Binary);
  EXPECT_EQ(gg.allocator->TypeOf(1), VariableType::Integer);
  EXPECT_EQ(gg.allocator->Record(1).lower, 1.0);
  ASSERT_EQ(mg.constraints.size(), 1u);
  // The upper bound of 1 is already implied by the type, so just the lower side becomes a
  // constraint.
  EXPECT_EQ(mg.constraints[0]->Condition().op, Op::GE);
}

TEST(Qplib, Errors) {
  // Begins with the default, count and constant of the objective. The case with 1e400 supplies the
  // default itself and so cuts the first two characters, one digit and its line feed.
  const std::string tail = "0\n0\n0\n1e20\n0\n0\n0\n0\n0\n0\n0\n";
  // Indexes run from 1 to the number of variables, so with two variables both 0 and 3 are refused.
  // Exponent letters are rewritten before parsing, which is why the line "abd" is quoted as "abe".
  // The words Inf and nan are refused as text, while 1e400 passes as a number that overflows and
  // is caught later in the finished model.
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {Qplib("QB", "minimize\n2\n"), "Invalid problem type"},
      {Qplib("QBLX", "minimize\n2\n"), "Invalid problem type"},
      {Qplib("LBN", "min\n2\n"), "Invalid problem sense"},
      {Qplib("QBN", "minimize\n2\n1\n3 1 1.0\n"), "Invalid index 3"},
      {Qplib("QBN", "minimize\n2\n1\n0 1 1.0\n"), "Invalid index 0"},
      {Qplib("LBN", "minimize\n2\nabd\n"), "Cannot read a finite number from the line \"abe\""},
      {Qplib("LBN", "minimize\n2\nInf\n"), "Cannot read a finite number from the line \"Inf\""},
      {Qplib("LBN", "minimize\n2\nnan\n"), "Cannot read a finite number from the line \"nan\""},
      {Qplib("LBN", "minimize\n2\n1e\n"), "Cannot read a finite number from the line \"1e\""},
      {Qplib("LBN", "minimize\n2\n0\n0\n0\n"), "File unexpectedly ended"},
      {Qplib("LBN", "minimize\n2\n0\n0\n0\n1e20\n0\n0\n0\n0\n1\n1 b\xFF\n0\n"),
       "The name on the line \"1 b\xFF\" is not valid UTF-8 text"},
      {Qplib("LBL", "minimize\n2\n1\n0\n0\n0\n0\n1e20\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n1\n1 c\xC3\n"),
       "The name on the line \"1 c\xC3\" is not valid UTF-8 text"},
      {Qplib("LGN", "minimize\n2\n" + std::string("0\n0\n0\n1e20\n0\n0\n1e20\n0\n3\n")), "invalid number `3` for variable type"},
      {Qplib("LCN", "minimize\n2\n" + std::string("0\n0\n0\n1e20\n1e20\n0\n1e20\n0\n0\n0\n0\n0\n0\n0\n")),
       "Cannot set lower bound to infinity on variable 1"},
      // Declared counts that the file cannot back.
      {Qplib("LBN", "minimize\n4000000000\n" + tail), "The number of variables (4000000000) is more than a file"},
      {Qplib("QBN", "minimize\n2\n99999999\n1 1 1\n" + tail), "The count 99999999 is more than the rest of the file"},
      {Qplib("LBL", "minimize\n2\n1000000000000\n"), "The number of constraints (1000000000000)"},
      // A value beyond the double range is infinite; the model report then refuses it.
      {Qplib("LBN", "minimize\n2\n1e400\n" + tail.substr(2)),
       "The QPLIB file holds a value that is NaN or infinity, which Tolvane cannot turn into a model. Repair the "
       "following in the file:\n  - The objective function has a coefficient that is NaN or infinity"},
  };
  for (const Case& c : cases) {
    try {
      qplib::ReadQplibText(c.text, PenaltyFormulation::Default);
      ADD_FAILURE() << c.message;
    } catch (const std::exception& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << c.message << " / " << e.what();
    }
  }
}

TEST(Qplib, ConstraintSides) {
  // Builds two constraints over a single variable, each with the left side x, so that just the
  // text of the sides differs between calls. The sides are the lower default, count and entries,
  // then the same for the upper.
  const auto read = [](const std::string& sides) {
    return qplib::ReadQplibText(Qplib("LCL", "minimize\n1\n2\n0\n0\n0\n2\n1 1 1\n2 1 1\n1e20\n" + sides +
                                                   "0\n0\n1e20\n0\n0\n0\n0\n0\n0\n0\n0\n0\n"),
                                PenaltyFormulation::Default);
  };
  // The first constraint runs from 2 to 2.00000000000001, close enough to count as an equality.
  auto [m, g] = read("-1e20\n1\n1 2\n1e20\n1\n1 2.00000000000001\n");
  ASSERT_EQ(m.constraints.size(), 1u);  // the second constraint has no side
  EXPECT_EQ(m.constraints[0]->Condition().op, Op::EQ);
  try {
    // A lower side equal to the infinity value could not be met, so it is an error and not a
    // missing side.
    read("1e20\n0\n1e20\n0\n");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Lower bound (1e+20) should be less than infinity (1e+20)");
  }
  EXPECT_THROW(read("3\n0\n2\n0\n"), std::runtime_error);  // lower above upper
}

TEST(QplibWriter, RoundTripAndLayout) {
  Vars v;
  const Model m = MakeModel(3 * v.n * v.r + 2 * v.r * v.r - v.x + 1,
                            {LessEqual(v.x + 2 * v.n + 2, 5.0, "cap", PenaltyFormulation::Default),
                             Clamp(v.r * v.n + v.y, 1.0, 5.0, "", PenaltyFormulation::Default),
                             Constraint(Conditional(v.r, Op::LT, 0, 3), nullptr, "", PenaltyFormulation::Default)});
  std::ostringstream out;
  // Checking and writing are separate steps, so a refused model throws before the stream gets
  // anything.
  qplib::WriteQplib(qplib::PrepareQplib(m), out);
  const std::string text = out.str();
  // The objective and a constraint have products, which gives the two Q letters. The G stands for
  // the mix of binary, integer and real variables.
  EXPECT_NE(text.find("# problem type\nQGQ\n"), std::string::npos);
  // n and r are 3 and 4 when counted from 1. The product 3 n r is written once with its own value,
  // but 2 r^2 is written as 4 because reading halves the diagonal.
  EXPECT_NE(text.find("# quadratic terms\n2\n4 3 3\n4 4 4\n"), std::string::npos);  // v xi xj once; squares 2w
  // The written sides have the constants moved over and strict sides shifted: 5 - 2 = 3 for the
  // first constraint and 3 - 1e-10 for the last.
  EXPECT_NE(text.find("# upper bounds\n2.0e+20\n3\n1 3\n2 5\n3 2.9999999999\n"), std::string::npos);
  EXPECT_FALSE(text.ends_with("\n\n"));

  auto [back, g] = qplib::ReadQplibText(text, PenaltyFormulation::Default);
  EXPECT_EQ(Text(*back.objective), "3 n r + 2 r^2 - x + 1");
  ASSERT_EQ(back.constraints.size(), 3u);
  EXPECT_EQ(Text(back.constraints[1]->Condition().lhs), "n r + y");
  EXPECT_EQ(back.constraints[1]->Condition().op, Op::BW);
  EXPECT_EQ(back.constraints[0]->Label(), "cap");
  // The constant 2 stays on the right side after the round trip, so the constraint comes back as x
  // + 2 n <= 3.
  EXPECT_EQ(back.constraints[0]->Condition().right, 3.0);
}

TEST(QplibWriter, Refusals) {
  VariableGenerator g;
  // "#" and "!" start a comment in QPLIB text, so a name may not begin with them. Further inside,
  // "#" is allowed, as the third name shows; it is in the same model and is not reported.
  const Poly a = g.Scalar(VariableType::Binary, std::nullopt, std::nullopt, "#a");
  const Poly b = g.Scalar(VariableType::Binary, std::nullopt, std::nullopt, "!b c");
  const Poly ok = g.Scalar(VariableType::Binary, std::nullopt, std::nullopt, "a#(+)\xC3\xA9");
  try {
    qplib::PrepareQplib(MakeModel(a + b + ok));
    FAIL();
  } catch (const std::runtime_error& e) {
    // Both rules are tested for each name, so "!b c" is listed twice, once for its blank and once
    // for its first character.
    EXPECT_STREQ(e.what(),
                 "QPLIB format validation failed. Please rename the following:\n"
                 "  - Variable name starts with a character that QPLIB format forbids there: \"#a\"\n"
                 "  - Variable name contains whitespace/control character(s) at position [2]: \"!b c\"\n"
                 "  - Variable name starts with a character that QPLIB format forbids there: \"!b c\"");
  }
  EXPECT_NO_THROW(qplib::PrepareQplib(MakeModel(ok * 2.0)));
  const Poly s = g.Scalar(VariableType::Ising, std::nullopt, std::nullopt, "s");
  EXPECT_THROW(qplib::PrepareQplib(MakeModel(ok + s)), std::runtime_error);
  const Poly n = g.Scalar(VariableType::Integer, std::nullopt, std::nullopt, "n");
  // n * n * n has degree three, while the format has linear and quadratic terms only.
  EXPECT_THROW(qplib::PrepareQplib(MakeModel(n * n * n)), std::runtime_error);
}

TEST(QplibWriter, BoundWarningsComeFirst) {
  VariableGenerator g;
  // The bound of -1e21 is beyond 1e20 and the constraint side is exactly 1e20. Both count as
  // reaching the limit, and the model is still prepared, with constraints reported before
  // variables.
  const Poly r = g.Scalar(VariableType::Real, -1e21, std::nullopt, "r");
  const Model m = MakeModel(r, {LessEqual(r, 1e20, "", PenaltyFormulation::Default)});
  const auto warnings = WarningsOf([&] { (void)qplib::PrepareQplib(m); });
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("1 constraint(s) have a bound whose absolute value reaches 1e+20"));
  EXPECT_TRUE(warnings[1].starts_with("1 variable(s) have a bound whose absolute value reaches 1e+20"));
}

// ---- files ---------------------------------------------------------------------------------

TEST(FileIo, ReadRefusesNonRegularFiles) {
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  // A plain open of a FIFO for reading waits for a writer, and there is none here. The reader must
  // refuse it without blocking, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& p : {fifo, dir / ""}) {
    try {
      ReadRegularFile(p);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Not a regular file " + p.string());
    }
  }
  try {
    // A missing file has its own message, distinct from that for a path that exists but is no
    // regular file.
    ReadRegularFile(dir / "missing.lp");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open file " + (dir / "missing.lp").string());
  }
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD, the bytes EF BF BD.
  // The literals are split because "b" would otherwise be read as one more hex digit.
  EXPECT_EQ(PathToUtf8(fs::path("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
}

TEST(FileIo, AtomicWriteReplacesOnlyOnSuccess) {
  TempDir dir;
  const fs::path target = dir / "m.lp";
  { std::ofstream(target) << "old"; }
  // Sets explicit permissions so that the later check can tell whether the replacement file takes
  // them over from the old one.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    AtomicFileWriter w(target);
    w.Stream() << "abandoned";
  }  // not committed: the target keeps its content, the temporary file is gone
  EXPECT_EQ(dir.EntryCount(), 1u);
  {
    AtomicFileWriter w(target);
    w.Stream() << "new";
    // The target changes at this call. Text that was just streamed is dropped when the writer goes
    // out of scope.
    w.Commit();
  }
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A link is followed: the file it points to is replaced, the link stays.
  const fs::path link = dir / "link.lp";
  fs::create_symlink(target, link);
  {
    AtomicFileWriter w(link);
    w.Stream() << "through the link";
    w.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(link));
  // "through the link" has 16 characters. The size is read from the target's own path, so this
  // shows that the file behind the link was written.
  EXPECT_EQ(fs::file_size(target), 16u);
  // A missing parent folder, or a folder in place of a file, is refused when the writer is built,
  // before any text is produced.
  EXPECT_THROW(AtomicFileWriter(dir / "no" / "such" / "folder.lp"), std::runtime_error);
  EXPECT_THROW(AtomicFileWriter(dir / ""), std::runtime_error);
}

TEST(FileIo, WriteFailureIsReported) {
  // The file-size limit makes writes fail as a full disk would.
  TempDir dir;
  const fs::path target = dir / "big.lp";
  { std::ofstream(target) << "old"; }
  VariableGenerator g;
  Poly sum;
  // 20000 variables give at least as many bound lines, far more than the 4096 bytes allowed below.
  for (int i = 0; i < 20000; ++i) sum += g.Scalar(VariableType::Binary, std::nullopt, std::nullopt, "");
  const Model m = MakeModel(std::move(sum));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
  // the write returns an error instead, which is what the writer has to handle.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Just the soft limit is lowered, so the process may raise it again afterwards without special
  // rights.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  // The error is kept as text so that the limit and the signal handler can be put back before
  // anything is checked.
  try {
    SaveLp(m, target, true);
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  // Just the start is compared, because the reason after the colon comes from the system.
  EXPECT_TRUE(message.starts_with("Failed to write file " + target.string() + ": ")) << message;
  // One entry means that the partly written temporary file was removed. The three bytes checked
  // next are the old content, so the target was left alone.
  EXPECT_EQ(dir.EntryCount(), 1u);
  EXPECT_EQ(fs::file_size(target), 3u);
}

}  // namespace
}  // namespace tessra::loader
