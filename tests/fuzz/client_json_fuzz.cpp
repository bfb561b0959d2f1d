// The clients' JSON reading on arbitrary bytes, checked against Boost.JSON's own strict parse:
// ParseJson accepts what it accepts (refusing only numbers beyond a double) and builds the same
// document, but for reals (Boost.JSON's may miss the nearest double by a few ulps: a read real
// must be exact, which the write-back check shows); the first-member scan, the note taken during a parse and a first-wins parse agree
// on the first root member; the first-wins parse accepts the same texts and, naming no member,
// builds the same document; a document written compact or pretty reads back equal, and the text
// written back from the events is the compact text of the document; records read straight from
// the text (lists, maps, optionals, nested records, values read whole) are those read from the
// document, or fail alike.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "fuzz_support.hpp"
#include "json_reply_support.hpp"
#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/job_status.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/json_read.hpp"
#include "tessra/client/common/json_writer.hpp"
#include "tessra/loader/file_io.hpp"

namespace {

// Records of every form the readers take: a leaf that reads a bare number as its x, lists,
// maps, an optional, and a member whose reader of its own counts an array's elements.
struct Leaf {
  double x = 0;
  std::string tag;
  std::vector<std::int8_t> v;
  bool operator==(const Leaf&) const = default;
};
struct Tree {
  std::optional<Leaf> leaf;
  std::vector<Leaf> leaves;
  std::map<std::string, std::vector<int>> groups;
  std::unordered_map<std::string, Leaf> named;
  std::uint64_t n = 0;
  std::size_t count = 0;
  std::vector<std::vector<std::int8_t>> rows;
  bool operator==(const Tree&) const = default;
};
struct ElementCount {
  static void Read(const boost::json::value& v, std::size_t& out) {
    if (!v.is_array()) tessra::ThrowNotConstructible("ElementCount", v);
    out = v.get_array().size();
  }
};

}  // namespace

template <>
struct tessra::JsonRecord<Leaf> {
  static constexpr std::string_view name = "Leaf";
  static constexpr auto fields =
      std::to_array({JsonMember<&Leaf::x>("x"), JsonMember<&Leaf::tag>("tag"), JsonMember<&Leaf::v>("v")});
  static void ReadNonObject(const boost::json::value& v, Leaf& out) {
    if (!v.is_number()) ThrowNotConstructible(name, v);
    out = Leaf{};
    ReadJsonInto(v, out.x);
  }
};
template <>
struct tessra::JsonRecord<Tree> {
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields = std::to_array(
      {JsonMember<&Tree::leaf>("leaf"), JsonMember<&Tree::leaves>("leaves"), JsonMember<&Tree::groups>("groups"),
       JsonMember<&Tree::named>("named"), JsonMember<&Tree::n>("n"), JsonMember<&Tree::count, ElementCount>("count"),
       JsonMember<&Tree::rows>("rows")});
};

namespace {

using namespace tessra;
namespace json = boost::json;
using Kind = FirstMember::Kind;

void CheckRecordRoads(std::string_view text) {
  Tree by_text, by_document;
  const std::string read = fuzz::Outcome([&] {
    by_text = ReadJsonText<Tree>(text);
    return std::string();
  });
  const std::string document = fuzz::Outcome([&] {
    by_document = ReadJson<Tree>(ParseJson(text));
    return std::string();
  });
  if (read != document) fuzz::Fail("records: from the text " + read + ", from the document " + document);
  if (read == "= " && !(by_text == by_document)) fuzz::Fail("records: the text road reads another record");
}

// The text written back from the events: the document's compact text, or the parse's refusal.
void CheckCompactText(std::string_view text, bool parsed, const json::value& doc, const std::string& refusal) {
  const std::string written = fuzz::Outcome([&] { return CompactJsonText(text).str(); });
  if (parsed ? written != "= " + WriteJsonText(doc).str() : written.find(refusal) == std::string::npos)
    fuzz::Fail("the text written back: " + written);
}

// Notes whether Boost.JSON reads a real at the end of the double range or beyond it anywhere in
// a text: ParseJson refuses such a text even when a later duplicate key drops the real from
// Boost.JSON's document ({"a":1e400,"a":1}).
class HugeRealFinder {
 public:
  using error_code = json::error_code;
  using string_view = json::string_view;
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool found = false;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_key_part(string_view, std::size_t, error_code&) { return true; }
  bool on_key(string_view, std::size_t, error_code&) { return true; }
  bool on_string_part(string_view, std::size_t, error_code&) { return true; }
  bool on_string(string_view, std::size_t, error_code&) { return true; }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, string_view, error_code&) { return true; }
  bool on_double(double d, string_view, error_code&) {
    if (!(std::fabs(d) < 1e308)) found = true;
    return true;
  }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

bool HoldsHugeReal(std::string_view text, const json::parse_options& opt) {
  json::basic_parser<HugeRealFinder> p(opt);
  json::error_code ec;
  p.write_some(false, text.data(), text.size(), ec);
  return p.handler().found;
}

// Equal, but for reals within a few ulps.
bool NearlyEqual(const json::value& a, const json::value& b) {
  if (a.is_double() && b.is_double()) {
    const double x = std::fabs(a.get_double()), y = std::fabs(b.get_double());
    if (std::isnan(y)) return true;  // Boost.JSON reads 0e400 as 0 times infinity
    if (x < 1e-290 && y < 1e-290) return true;  // Boost.JSON's subnormals are rough
    if (x > 1e308 && !(y < 1e308)) return true;
    return a == b || std::fabs(a.get_double() - b.get_double()) <= 8 * std::numeric_limits<double>::epsilon() * x;
  }
  if (a.kind() != b.kind()) return false;
  if (const json::array* p = a.if_array()) {
    const json::array& q = b.get_array();
    if (p->size() != q.size()) return false;
    for (std::size_t i = 0; i < p->size(); ++i)
      if (!NearlyEqual((*p)[i], q[i])) return false;
    return true;
  }
  if (const json::object* p = a.if_object()) {
    const json::object& q = b.get_object();
    if (p->size() != q.size()) return false;
    for (const auto& m : *p) {
      const json::value* v = q.if_contains(m.key());
      if (v == nullptr || !NearlyEqual(m.value(), *v)) return false;
    }
    return true;
  }
  return a == b;
}

// The options ParseJson promises.
json::parse_options Options() {
  json::parse_options opt;
  opt.max_depth = 256;
  return opt;
}

// Boost.JSON's reading with those options.
bool BoostParse(std::string_view text, json::value& out) {
  const json::parse_options opt = Options();
  json::error_code ec;
  out = json::parse(json::string_view(text.data(), text.size()), ec, {}, opt);
  return !ec;
}

// The first root member "status" of a document read with the root object's first duplicates.
FirstMember Expected(const json::value& root) {
  const json::object* o = root.if_object();
  if (o == nullptr) return {Kind::NotAnObject, {}};
  const json::value* v = o->if_contains("status");
  if (v == nullptr) return {Kind::Missing, {}};
  if (const json::string* s = v->if_string()) return {Kind::String, std::string(s->data(), s->size())};
  if (v->is_object()) return {Kind::Other, "{...}"};
  if (v->is_array()) return {Kind::Other, "[...]"};
  return {Kind::Other, json::serialize(*v)};
}

bool SameMember(const FirstMember& a, const FirstMember& b) { return a.kind == b.kind && a.text == b.text; }

std::string Shown(const FirstMember& m) { return fmt::format("kind {} text '{}'", static_cast<int>(m.kind), m.text); }

void CheckFirstMember(std::string_view text, bool parsed, const FirstMember& noted) {
  const FirstMember scanned = FindFirstMember(text, "status");
  if (!parsed) {
    if (scanned.kind != Kind::NotJson || noted.kind != Kind::NotJson)
      fuzz::Fail("a refused text has a first member: " + Shown(scanned) + ", " + Shown(noted));
    return;
  }
  if (!SameMember(scanned, noted)) fuzz::Fail("scan and parse note differ: " + Shown(scanned) + ", " + Shown(noted));
  // The text inside an object whose first duplicates win gives the truth (unless too deep).
  json::value wrapped;
  try {
    wrapped = ParseJsonFirstDuplicateWins("{\"r\":" + std::string(text) + "}", {"r"});
  } catch (const JsonReadError&) {
    return;
  }
  FirstMember expected = Expected(wrapped.at("r"));
  // A scalar is shown as written: compare what it reads as.
  if (expected.kind == Kind::Other && scanned.kind == Kind::Other && expected.text != "{...}" &&
      expected.text != "[...]" && scanned.text != "{...}" && scanned.text != "[...]") {
    if (ParseJson(scanned.text) != ParseJson(expected.text))
      fuzz::Fail("the first member reads as another value: " + Shown(scanned) + ", " + Shown(expected));
    return;
  }
  if (!SameMember(scanned, expected)) fuzz::Fail("the first member is not the first: " + Shown(scanned) + ", " + Shown(expected));
}

void CheckWrittenBack(const json::value& v) {
  for (const JsonStyle style : {JsonStyle::Compact, JsonStyle::Pretty}) {
    JsonText written;
    if (!fuzz::Succeeds<JsonWriteError>("WriteJsonText", [&] { written = WriteJsonText(v, style); }))
      fuzz::Fail("a read document does not write: " + json::serialize(v));
    json::value back;
    if (!fuzz::Succeeds<JsonReadError>("ParseJson", [&] { back = ParseJson(written.view()); }) || back != v)
      fuzz::Fail("a written document does not read back equal: " + written.str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SilenceChannels(); }

// Whether the UTF-8 sequence `piece` is a control (C0 but tab and line feed, DEL, C1) or a
// character that reorders or splits a line (U+202A to U+202E, U+2066 to U+2069, U+2028, U+2029).
bool ShownEscaped(std::string_view piece) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(piece[k])); };
  if (piece.size() == 1) return (b(0) < 0x20 && b(0) != '\t' && b(0) != '\n') || b(0) == 0x7F;
  if (piece.size() == 2) return b(0) == 0xC2 && b(1) <= 0x9F;
  if (piece.size() != 3) return false;
  const unsigned u = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return (u >= 0x2028 && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

// A quote of the reply: valid UTF-8 within its bound, with nothing ShownEscaped, every line feed
// followed by the mark and no line break at its end; when the text is short and needs no escape,
// the text itself with each line break one character, marked, and those at its end left out.
void CheckQuote(std::string_view text) {
  const std::string quote = ReplyTextForMessage(text);
  const std::size_t cut = quote.rfind("... (");
  if ((cut == std::string::npos ? quote.size() : cut) > kQuotedReplyBytes) fuzz::Fail("the quote passes its bound");
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '\n') {
    --end;
    if (end > 0 && text[end - 1] == '\r') --end;
  }
  std::string expected;
  std::size_t characters = 0;
  bool plain = true;
  for (std::size_t i = 0, n = 0; i < end && plain && characters <= kQuotedReplyCharacters; i += n, ++characters) {
    if (text[i] == '\n' || text.compare(i, 2, "\r\n") == 0) {
      n = text[i] == '\n' ? 1 : 2;
      expected.append("\n").append(kQuotedLineMark);
      continue;
    }
    n = loader::Utf8SequenceLength(text, i);
    plain = n != 0 && !ShownEscaped(text.substr(i, n));
    expected.append(text.substr(i, n));
  }
  plain = plain && characters <= kQuotedReplyCharacters && expected.size() <= kQuotedReplyBytes;
  if (plain && quote != expected) fuzz::Fail("a text that needs no escape is not quoted as it is, its lines marked");
  for (std::size_t i = 0, n = 0; i < quote.size(); i += n) {
    n = loader::Utf8SequenceLength(quote, i);
    if (n == 0) fuzz::Fail("the quote is no UTF-8");
    if (ShownEscaped(std::string_view(quote).substr(i, n))) fuzz::Fail("the quote holds a character it must escape");
    if (quote[i] == '\n' && quote.compare(i + 1, kQuotedLineMark.size(), kQuotedLineMark) != 0)
      fuzz::Fail("a line of the quote begins unmarked");
  }
  if (std::string_view(quote).ends_with("\n" + std::string(kQuotedLineMark))) fuzz::Fail("the quote ends in a line break");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  json::value expected;
  const bool boost_reads = BoostParse(text, expected);
  json::value doc;
  std::string refusal;
  FirstMember noted;
  bool parsed = false;
  try {
    doc = ParseJson(text, "status", noted);
    parsed = true;
  } catch (const JsonReadError& e) {
    refusal = e.what();
  }
  if (parsed && !boost_reads) fuzz::Fail("ParseJson reads what Boost.JSON refuses");
  if (!parsed && boost_reads && !(HoldsHugeReal(text, Options()) && refusal == "read JSON error: number out of range"))
    fuzz::Fail("ParseJson refuses what Boost.JSON reads: " + refusal);
  if (parsed && !NearlyEqual(doc, expected)) fuzz::Fail("ParseJson builds another document: " + json::serialize(doc));
  if (parsed && ParseJson(text) != doc) fuzz::Fail("the parse with a note builds another document");

  CheckFirstMember(text, parsed, noted);

  json::value plain;
  const bool first_wins_reads =
      fuzz::Succeeds<JsonReadError>("ParseJsonFirstDuplicateWins", [&] { plain = ParseJsonFirstDuplicateWins(text, {}); });
  if (first_wins_reads != parsed) fuzz::Fail("the first-wins parse accepts another set of texts");
  if (parsed && plain != doc) fuzz::Fail("the first-wins parse naming nothing builds another document");
  const bool named_reads = fuzz::Succeeds<JsonReadError>(
      "ParseJsonFirstDuplicateWins", [&] { ParseJsonFirstDuplicateWins(text, {"configuration", "status"}); });
  if (named_reads != parsed) fuzz::Fail("the first-wins parse with names accepts another set of texts");

  if (parsed) CheckWrittenBack(doc);
  CheckCompactText(text, parsed, doc, refusal);
  CheckRecordRoads(text);

  // The texts built from an error reply and the job status read from a reply.
  const std::string error = error_from_json_body(500, "Internal Server Error", text);
  if (error.rfind("500: Internal Server Error", 0) != 0) fuzz::Fail("error text: " + error);
  CheckQuote(text);
  fuzz::Succeeds<UnknownJobStatus>("ReadJobStatusField", [&] { ReadJobStatusField(text); });
  return 0;
}
