// Writing request bodies and text forms, and reading reply records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json.hpp>

#include "test_support.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/json_read.hpp"
#include "tessra/client/common/json_writer.hpp"
#include "tessra/client/common/objective_format.hpp"

namespace tessra {
namespace {

// Takes a plain function pointer, so only lambdas without captures can be passed; each one builds
// its own data inside its body. The finished text comes back as a string of its own, so it
// outlives the writer.
std::string Compact(void (*write)(JsonWriter&)) {
  JsonWriter w(0);  // no room reserved: every write grows the buffer
  write(w);
  return w.Finish().str();
}

// The expected texts follow the shortest spelling that reads back to the same double, with the
// plain and exponent forms compared before any ".0" is added. 1e5 is "100000" (6 characters)
// against "1e+05" (5), so the exponent form wins; 1000.0 is "1000" (4) against "1e+03" (5), so the
// plain form wins and then gets ".0". The added ".0" keeps a whole real from reading back as an
// integer; a text with a point or an exponent needs none.
TEST(JsonWriterTest, Reals) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1000.0, "1000.0"}, {0.5, "0.5"},          {-0.0, "-0.0"},           {1e16, "1e+16"},
      {1e5, "1e+05"},     {123456.0, "123456.0"}, {0.1, "0.1"},             {-2.5e-300, "-2.5e-300"},
      {1.0 / 3.0, "0.3333333333333333"},          {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonWriter w;
    w.Real(c.value);
    EXPECT_EQ(w.View(), c.text);
    // The same number written as a document value must give the same text, so a body streamed
    // through the writer and one built as a document cannot differ in their reals.
    EXPECT_EQ(WriteJsonText(boost::json::value(c.value)).view(), c.text);
  }
  // JSON has no spelling for NaN or the infinities, so the writer has to throw instead of putting
  // out a text that no reader accepts. The message is compared in full, which is why the first
  // check uses try and catch and not EXPECT_THROW.
  for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    JsonWriter w;
    try {
      w.Real(bad);
      FAIL();
    } catch (const JsonWriteError& e) {
      EXPECT_STREQ(e.what(), "write JSON error: nan or inf number is not allowed");
    }
    // The bad number sits behind a good one: the whole call must fail, not return the part of the
    // array already written.
    EXPECT_THROW(WriteJsonText(boost::json::array{1, bad}), JsonWriteError);
  }
}

TEST(JsonWriterTest, Strings) {
  struct Case {
    // A std::string and not a char pointer, because one input holds a NUL byte: "a\0b\x1f\x7f" is
    // given with its length, 5, and would otherwise end after the "a".
    std::string in;
    const char* out;  // null: refused
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("a\0b\x1f\x7f", 5), "\"a\\u0000b\\u001f\x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\xff", nullptr},
      {"\xc0\xaf", nullptr},          // overlong
      {"\xed\xa0\x80", nullptr},      // surrogate
      {"\xf4\x90\x80\x80", nullptr},  // above U+10FFFF
      {"\xe2\x82", nullptr},          // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    JsonWriter w;
    if (c.out == nullptr) {
      EXPECT_THROW(w.String(c.in), JsonWriteError);
      continue;
    }
    w.String(c.in);
    EXPECT_EQ(w.View(), c.out);
  }
}

// One object goes through most kinds of member, and the expected text fixes both the order of the
// calls and the placing of commas, also after a skipped member, after nested arrays and after
// empty containers. The whole lambda stands inside Compact's parentheses, so its commas do not
// split the arguments of the macro.
TEST(JsonWriterTest, StreamingOrderAndKinds) {
  EXPECT_EQ(Compact([](JsonWriter& w) {
              w.BeginObject();
              w.Member("time_limit_ms", 1000.0);
              // An empty optional leaves no trace here, neither key nor comma, whereas Member with
              // an empty optional, further down, writes null. Swapping the two calls changes what
              // is sent.
              w.MemberIfSet("num_gpus", std::optional<std::int32_t>());
              // A set optional holding false must still be written: the test is whether a value is
              // there, not whether it is true.
              w.MemberIfSet("duplicate_solutions", std::optional<bool>(false));
              w.Member("format", ObjectiveFormat::Dense);
              // 4000000000 is above 2147483647, so it would turn negative if the writer took it
              // through a signed 32-bit integer.
              w.Member("n", std::uint32_t{4000000000u});
              // std::int8_t is a character type in C++; it has to come out as the number -3 and
              // not as a character.
              w.Member("s", std::int8_t{-3});
              w.Member("none", std::optional<double>());
              w.BeginArray("terms");
              for (int i = 0; i < 2; ++i) {
                w.BeginArray();
                w.Uint(static_cast<std::uint32_t>(i));
                // For i = 0 this is the real 0.0, written "0.0", beside the index written "0": the
                // pair [0,0.0] shows that the called method, not the value, decides the form.
                w.Real(0.25 * i);
                w.EndArray();
              }
              w.EndArray();
              w.BeginObject("empty");
              w.EndObject();
              const std::vector<double> reals{1.0, 2.5};
              w.Member("reals", std::span<const double>(reals));
              // The key "none" was already used above, and both members appear in the expected
              // text: the writer streams and does not look for repeated keys, so callers must keep
              // keys unique themselves.
              w.BeginArray("none");
              w.EndArray();
              w.EndObject();
            }),
            R"({"time_limit_ms":1000.0,"duplicate_solutions":false,"format":"Dense","n":4000000000,"s":-3,)"
            R"("none":null,"terms":[[0,0.0],[1,0.25]],"empty":{},"reals":[1.0,2.5],"none":[]})");
  // An empty span still writes its brackets. The array here is the root, with no object around it.
  EXPECT_EQ(Compact([](JsonWriter& w) { w.RealArray({}); }), "[]");
  // Finishing a writer that was given nothing yields an empty buffer, not "null" or "{}".
  JsonWriter w;
  EXPECT_TRUE(w.Finish().empty());
}

TEST(JsonWriterTest, ValueTextCompactAndPretty) {
  // Parsed with the library's own parser, so this test of the writer does not depend on the
  // project's reader. The input is already in compact form, which is why the compact result must
  // equal it: 2.0 stays a real and 18446744073709551615, the largest unsigned 64-bit value, keeps
  // all its digits.
  const boost::json::value v = boost::json::parse(
      R"({"a":1,"b":[true,null,-2,18446744073709551615,"x"],"c":{},"d":[],"e":{"f":{"g":[[]]}},"h":2.0})");
  EXPECT_EQ(WriteJsonText(v).view(),
            R"({"a":1,"b":[true,null,-2,18446744073709551615,"x"],"c":{},"d":[],"e":{"f":{"g":[[]]}},"h":2.0})");
  // Pretty style indents by four spaces a level and puts a space after the colon. Empty objects
  // and arrays stay closed on one line, and no newline follows the last brace.
  EXPECT_EQ(WriteJsonText(v, JsonStyle::Pretty).view(),
            "{\n"
            "    \"a\": 1,\n"
            "    \"b\": [\n"
            "        true,\n"
            "        null,\n"
            "        -2,\n"
            "        18446744073709551615,\n"
            "        \"x\"\n"
            "    ],\n"
            "    \"c\": {},\n"
            "    \"d\": [],\n"
            "    \"e\": {\n"
            "        \"f\": {\n"
            "            \"g\": [\n"
            "                []\n"
            "            ]\n"
            "        }\n"
            "    },\n"
            "    \"h\": 2.0\n"
            "}");
  EXPECT_EQ(WriteJsonText(boost::json::object(), JsonStyle::Pretty).view(), "{}");
  EXPECT_EQ(WriteJsonText(boost::json::value("k\n")).view(), "\"k\\n\"");
}

// ---- reading ----

enum class Status : std::uint8_t { Waiting = 0, Done = 1 };

// The defaults matter: an element written as {} in a reply reads as energy 0, no values and
// Waiting. The comparison operator is what lets the tests below check a whole record read by two
// different ways.
struct Inner {
  double energy = 0;
  std::vector<std::int8_t> values;
  Status status = Status::Waiting;
  friend bool operator==(const Inner&, const Inner&) = default;
};
// Its members cover the kinds a record can hold: text, unsigned 64-bit number, list of records,
// optional record, map, int and bool. Comparing two of them goes down through the list, the
// optional and the map, so Inner needs its own operator as well.
struct Outer {
  std::string name;
  std::uint64_t count = 0;
  std::vector<Inner> solutions;
  std::optional<Inner> best;
  std::unordered_map<std::string, bool> configuration;
  int frequency = 0;
  bool ok = false;
  friend bool operator==(const Outer&, const Outer&) = default;
};
// A record that reads a bare number as its energy and names the kind of anything else.
struct Bare {
  double energy = 0;
  std::string tag;
  friend bool operator==(const Bare&, const Bare&) = default;
};
// Puts Bare inside a list, where its own reading of non-objects has to work for each element. This
// type has no such reading itself, so a bare number in its place is refused with the plain record
// message.
struct BareList {
  std::vector<Bare> items;
  friend bool operator==(const BareList&, const BareList&) = default;
};
// A member read by a reader of its own: the number of elements of an array, whatever they are.
struct Counted {
  std::size_t n = 0;
  // Read the ordinary way, in contrast to n: a map whose entries are lists, so a failure can lie
  // two levels below the member.
  std::map<std::string, std::vector<int>> lists;
  friend bool operator==(const Counted&, const Counted&) = default;
};
// A reader named as the second argument of JsonMember takes over that member entirely. It gets the
// value as a document value and may accept or refuse it by its own rule: [1,[2,3],{"a":[4]}]
// counts as 3, since nested elements are not counted.
struct ElementCount {
  static void Read(const boost::json::value& v, std::size_t& out) {
    // This must come before get_array, which requires that the value is an array. Throwing here
    // also leaves out untouched.
    if (!v.is_array()) ThrowNotConstructible("ElementCount", v);
    out = v.get_array().size();
  }
};
// Texts in every place a service puts them: a member, an optional one, a list, a map.
struct Texts {
  std::string text;
  std::optional<std::string> maybe;
  std::vector<std::string> list;
  std::map<std::string, std::string> map;
  int n = 0;
  friend bool operator==(const Texts&, const Texts&) = default;
};

}  // namespace

// The unnamed namespace is closed before this point and opened again after the specialisations,
// because a template can only be specialised in a namespace that encloses it. The types declared
// above stay visible here, and the specialisations have to come before the first read that uses
// them.
template <>
struct EnumTraits<Status> {
  // Error texts quote this name, as in "Status is not constructible from JSON integer", so
  // changing it changes messages that the tests compare word for word.
  static constexpr std::string_view name = "Status";
  static constexpr std::string_view py_name = "tolvane.Status";
  // The strings are matched exactly, case included: "Done" reads, "done" is refused.
  static constexpr std::array<EnumMember<Status>, 2> members{{{Status::Waiting, "Waiting"}, {Status::Done, "Done"}}};
};
template <>
struct JsonRecord<Inner> {
  // This name, with its namespace, appears in the messages for a failed Inner and also inside
  // those for lists of it, such as "std::vector<tessra::Inner> is not constructible from JSON
  // integer".
  static constexpr std::string_view name = "tessra::Inner";
  // Ties each JSON key to a member. std::to_array needs elements of a single type, so JsonMember
  // must return the same type for a double, a list and an enum; the member pointer is a template
  // argument and not part of that type. A member left out of this table would be treated as
  // unknown and keep its default.
  static constexpr auto fields = std::to_array({JsonMember<&Inner::energy>("energy"),
                                                JsonMember<&Inner::values>("values"),
                                                JsonMember<&Inner::status>("status")});
};
template <>
struct JsonRecord<Outer> {
  static constexpr std::string_view name = "tessra::Outer";
  static constexpr auto fields = std::to_array(
      {JsonMember<&Outer::name>("name"), JsonMember<&Outer::count>("count"), JsonMember<&Outer::solutions>("solutions"),
       JsonMember<&Outer::best>("best"), JsonMember<&Outer::configuration>("configuration"),
       JsonMember<&Outer::frequency>("frequency"), JsonMember<&Outer::ok>("ok")});
};
template <>
struct JsonRecord<Bare> {
  static constexpr std::string_view name = "tessra::Bare";
  static constexpr auto fields = std::to_array({JsonMember<&Bare::energy>("energy"), JsonMember<&Bare::tag>("tag")});
  // Called for a value that is not an object; objects still go through the fields table. Integers
  // and reals both pass the check, so -3 gives energy -3.0, while null, strings, arrays and
  // booleans are refused with their kind in the message.
  static void ReadNonObject(const boost::json::value& v, Bare& out) {
    if (!v.is_number()) ThrowNotConstructible(name, v);
    // Clears what the record held before, so a tag from an earlier use does not survive beside the
    // new energy.
    out = Bare{};
    ReadJsonInto(v, out.energy);
  }
};
template <>
struct JsonRecord<BareList> {
  static constexpr std::string_view name = "tessra::BareList";
  static constexpr auto fields = std::to_array({JsonMember<&BareList::items>("items")});
};
template <>
struct JsonRecord<Texts> {
  static constexpr std::string_view name = "tessra::Texts";
  static constexpr auto fields = std::to_array({JsonMember<&Texts::text>("text"), JsonMember<&Texts::maybe>("maybe"),
                                                JsonMember<&Texts::list>("list"), JsonMember<&Texts::map>("map"),
                                                JsonMember<&Texts::n>("n")});
};
template <>
struct JsonRecord<Counted> {
  static constexpr std::string_view name = "tessra::Counted";
  // n is given ElementCount as its reader; lists has none and is read by its type.
  static constexpr auto fields = std::to_array(
      {JsonMember<&Counted::n, ElementCount>("n"), JsonMember<&Counted::lists>("lists")});
};

namespace {

TEST(JsonReadTest, RecordsDefaultsAndDuplicates) {
  // One reply with most of the lenient rules at once: an unknown member of nested values is
  // skipped, a repeated "name" is taken from its last place, and an empty object makes a solution
  // of defaults.
  const Outer o = ReadJson<Outer>(ParseJson(
      R"({"name":"a","unknown":[1,{"x":2}],"count":7,"solutions":[{"energy":-1,"values":[1,-1,0],"status":"Done"},)"
      R"({}],"best":null,"name":"b","configuration":{"0":true,"1":0,"2":null},"ok":1})"));
  EXPECT_EQ(o.name, "b");  // the later of two members
  EXPECT_EQ(o.count, 7u);
  ASSERT_EQ(o.solutions.size(), 2u);
  EXPECT_EQ(o.solutions[0].energy, -1.0);
  EXPECT_EQ(o.solutions[0].values, (std::vector<std::int8_t>{1, -1, 0}));
  EXPECT_EQ(o.solutions[0].status, Status::Done);
  EXPECT_EQ(o.solutions[1].status, Status::Waiting);
  EXPECT_FALSE(o.best.has_value());
  // Read as a bool, the number 0 and null both give false. Null is not accepted everywhere: a real
  // refuses it, as the error cases below show.
  EXPECT_EQ(o.configuration, (std::unordered_map<std::string, bool>{{"0", true}, {"1", false}, {"2", false}}));
  EXPECT_TRUE(o.ok);
  const boost::json::value doc = ParseJson(R"({"location":"/jobs/1"})");
  // Unlike reading a record, where an absent member keeps its default, this lookup is for members
  // that must be there: it throws std::out_of_range with the key in the text.
  EXPECT_EQ(JsonObjectAt(doc.get_object(), "location").get_string(), "/jobs/1");
  try {
    JsonObjectAt(doc.get_object(), "status");
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "JSON object key not found: status");
  }
  const Outer empty = ReadJson<Outer>(ParseJson("{}"));
  EXPECT_TRUE(empty.name.empty() && empty.solutions.empty() && empty.frequency == 0);

  // Reading into a used record starts again from the defaults.
  Outer reused = o;
  ReadJsonInto(ParseJson(R"({"count":1})"), reused);
  // The name "b" and the two solutions copied from o must be gone, though the new text mentions
  // neither member.
  EXPECT_TRUE(reused.name.empty() && reused.solutions.empty());
}

TEST(JsonReadTest, LenientNumbers) {
  EXPECT_EQ(ReadJson<double>(boost::json::value(3)), 3.0);
  EXPECT_EQ(ReadJson<double>(boost::json::value(true)), 1.0);
  // A real is cut towards zero, so 3.9 gives 3 and -3.9 gives -3; it is neither rounded nor
  // refused for its fraction.
  EXPECT_EQ(ReadJson<int>(boost::json::value(3.9)), 3);
  EXPECT_EQ(ReadJson<int>(boost::json::value(-3.9)), -3);
  EXPECT_EQ(ReadJson<std::uint64_t>(boost::json::value(18446744073709551615ull)), 18446744073709551615ull);
  // Any real but zero is true: 0.5 must not be cut to 0 first. Integers are stricter, since 2 as a
  // bool counts as an overflow in the error cases below.
  EXPECT_EQ(ReadJson<bool>(boost::json::value(0.5)), true);
  // Kept in a named variable because a string_view owns no characters: the value it was read from
  // has to outlive it.
  const boost::json::value text("Completed");
  EXPECT_EQ(ReadJson<std::string_view>(text), "Completed");
  EXPECT_THROW(ReadJson<std::string_view>(boost::json::value(1)), JsonCastError);
}

TEST(JsonReadTest, Errors) {
  struct Case {
    const char* name;
    const char* json;
    // Each case names its own target type through a function without captures, so that one table
    // can hold reads into different records.
    void (*read)(const boost::json::value&);
    const char* message;
  };
  // The message names the innermost type that failed, with no path to it: a 5 inside "solutions"
  // speaks of Inner, not Outer. A record without its own reading leaves out the kind it met, while
  // other types give it. An integer out of range is quoted after "overflow detected", but a real
  // out of range, like 3e10 for an int, gets the plain text with "JSON number".
  const Case cases[] = {
      {"record from an array", "[1]", [](const boost::json::value& v) { ReadJson<Outer>(v); },
       "tessra::Outer is not constructible from JSON"},
      {"nested record from a number", R"({"solutions":[5]})", [](const boost::json::value& v) { ReadJson<Outer>(v); },
       "tessra::Inner is not constructible from JSON"},
      {"string in a real", R"({"energy":"1"})", [](const boost::json::value& v) { ReadJson<Inner>(v); },
       "double is not constructible from JSON string"},
      {"null in a real", R"({"energy":null})", [](const boost::json::value& v) { ReadJson<Inner>(v); },
       "double is not constructible from JSON null"},
      {"300 in a signed 8-bit list", R"({"values":[1,300]})", [](const boost::json::value& v) { ReadJson<Inner>(v); },
       "overflow detected: signed char is not constructible from JSON integer 300"},
      {"-1 in an unsigned 64-bit member", R"({"count":-1})", [](const boost::json::value& v) { ReadJson<Outer>(v); },
       "overflow detected: unsigned long long is not constructible from JSON integer -1"},
      {"2^31 in an int", R"({"frequency":2147483648})", [](const boost::json::value& v) { ReadJson<Outer>(v); },
       "overflow detected: int is not constructible from JSON integer 2147483648"},
      {"a real beyond an int", R"({"frequency":3e10})", [](const boost::json::value& v) { ReadJson<Outer>(v); },
       "int is not constructible from JSON number"},
      {"a string as a list", R"({"values":"abc"})", [](const boost::json::value& v) { ReadJson<Inner>(v); },
       "std::vector<signed char> is not constructible from JSON string"},
      {"a number as a list", R"({"solutions":3})", [](const boost::json::value& v) { ReadJson<Outer>(v); },
       "std::vector<tessra::Inner> is not constructible from JSON integer"},
      {"an object as a list", R"({"values":{}})", [](const boost::json::value& v) { ReadJson<Inner>(v); },
       "std::vector<signed char> is not constructible from JSON object"},
      {"a number as a text", R"({"name":1.5})", [](const boost::json::value& v) { ReadJson<Outer>(v); },
       "std::basic_string<char> is not constructible from JSON number"},
      {"an unknown status", R"({"status":"done"})", [](const boost::json::value& v) { ReadJson<Inner>(v); },
       "JSON string, done, is not convertible to Status"},
      {"a number as a status", R"({"status":1})", [](const boost::json::value& v) { ReadJson<Inner>(v); },
       "Status is not constructible from JSON integer"},
      {"2 as a bool", R"({"ok":2})", [](const boost::json::value& v) { ReadJson<Outer>(v); },
       "overflow detected: bool is not constructible from JSON integer 2"},
      {"a string as a bool", R"({"ok":"false"})", [](const boost::json::value& v) { ReadJson<Outer>(v); },
       "bool is not constructible from JSON string"},
      {"an array as a map", R"({"configuration":[]})", [](const boost::json::value& v) { ReadJson<Outer>(v); },
       "std::unordered_map<std::basic_string<char>, bool> is not constructible from JSON array"},
      {"a wrong optional", R"({"best":true})", [](const boost::json::value& v) { ReadJson<Outer>(v); },
       "tessra::Inner is not constructible from JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.read(ParseJson(c.json));
      FAIL();
    } catch (const JsonCastError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// A record's own reading of what is no object, inside lists too; the others keep the plain text.
TEST(JsonReadTest, RecordReadsOtherValuesItsOwnWay) {
  const BareList l = ReadJson<BareList>(ParseJson(R"({"items":[2.5,{"energy":1,"tag":"t"},-3]})"));
  ASSERT_EQ(l.items.size(), 3u);
  EXPECT_EQ(l.items[0].energy, 2.5);
  EXPECT_EQ(l.items[1].tag, "t");
  EXPECT_EQ(l.items[2].energy, -3.0);
  // The first three are refused by Bare's own reading, the fourth by the list around it, and the
  // last by BareList, whose message therefore names no kind.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"items":[null]})", "tessra::Bare is not constructible from JSON null"},
      {R"({"items":["x"]})", "tessra::Bare is not constructible from JSON string"},
      {R"({"items":[[1]]})", "tessra::Bare is not constructible from JSON array"},
      {R"({"items":{}})", "std::vector<tessra::Bare> is not constructible from JSON object"},
      {"7", "tessra::BareList is not constructible from JSON"},
  };
  for (const auto& [json, message] : refused) {
    SCOPED_TRACE(json);
    try {
      ReadJson<BareList>(ParseJson(json));
      FAIL();
    } catch (const JsonCastError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(JsonReadTest, FirstDuplicateWinsUnderNamedMembers) {
  // Three objects repeat a key: the root, the solution and the "configuration" inside "inner".
  // Only the last is the value of a named member, so there k keeps 1, while energy becomes 2. The
  // replaced root member keeps its first position, which is why "configuration" leads the expected
  // text.
  const char* text =
      R"({"configuration":{"7":true,"7":false,"8":{"x":[1,{"y":2}]},"8":1,"9":"\u0041"},"solutions":[{"energy":1,"energy":2}],)"
      R"("inner":{"configuration":{"k":1,"k":[2,3]}},"configuration":{"last":true}})";
  const boost::json::value v = ParseJsonFirstDuplicateWins(text, {"configuration"});
  // The root object is not named: its second "configuration" member replaces the first.
  EXPECT_EQ(WriteJsonText(v).view(),
            R"({"configuration":{"last":true},"solutions":[{"energy":2}],"inner":{"configuration":{"k":1}}})");
  const boost::json::value all = ParseJsonFirstDuplicateWins(
      R"({"configuration":{"7":true,"7":false,"8":{"x":[1,{"y":2}]},"8":1,"9":"\u0041"}})", {"configuration"});
  EXPECT_EQ(WriteJsonText(all).view(), R"({"configuration":{"7":true,"8":{"x":[1,{"y":2}]},"9":"A"}})");
  // With no names given, the last member wins throughout, as in an ordinary parse.
  EXPECT_EQ(WriteJsonText(ParseJsonFirstDuplicateWins(R"({"a":1,"a":2})", {})).view(), R"({"a":2})");
  // Keeping the first member must not loosen the syntax. A cut object, a number out of range, a
  // trailing comma, text after the document and invalid UTF-8 are each refused as a read error.
  for (const char* bad : {"{", R"({"a":1e999})", "[1,]", "{} x", "\"\xff\""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseJsonFirstDuplicateWins(bad, {"configuration"}), JsonReadError);
  }
}

// The cases where no named object repeats a key (the plain document serves) and those where one
// does somewhere below (the first member stays there, and only there).
TEST(JsonReadTest, FirstDuplicateWinsWhereverTheNamedObjectsAre) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"s":[{"configuration":{"1":true,"2":false}},{"configuration":{}}],"x":{"a":1,"a":2}})",
       R"({"s":[{"configuration":{"1":true,"2":false}},{"configuration":{}}],"x":{"a":2}})"},
      {R"({"s":[{"e":1,"configuration":{"1":true,"1":false}}]})", R"({"s":[{"e":1,"configuration":{"1":true}}]})"},
      {R"({"configuration":{"a":{"k":1,"k":2}}})", R"({"configuration":{"a":{"k":2}}})"},
      {R"({"configuration":[{"k":1,"k":2}]})", R"({"configuration":[{"k":2}]})"},
      {R"({"a":{"configuration":{"x":1}},"a":{"configuration":{"y":2}}})", R"({"a":{"configuration":{"y":2}}})"},
      {R"({"configuration":{"configuration":{"k":1,"k":2},"z":0}})",
       R"({"configuration":{"configuration":{"k":1},"z":0}})"},
      {R"({"c\u006fnfiguration":{"k":[1],"k":2}})", R"({"configuration":{"k":[1]}})"},
      {R"({"configuration":5,"configuration":{"k":1,"k":2}})", R"({"configuration":{"k":1}})"},
  };
  for (const auto& [text, kept] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(WriteJsonText(ParseJsonFirstDuplicateWins(text, {"configuration"})).view(), kept);
  }
  // A named key long enough to reach the reader in parts.
  const std::string key(5000, 'k');
  const std::string escaped = "\\u006b" + key.substr(1);
  const boost::json::value v = ParseJsonFirstDuplicateWins("{\"" + escaped + "\":{\"a\":1,\"a\":2}}", {key});
  EXPECT_EQ(v.at(key).at("a").as_int64(), 1);
}

// ---- reading straight from the text, against the document road ----

// Reads `text` as a T by both roads: they must agree, on the value or on the exception, and
// the document road must fail with `expected` (empty: it reads).
template <class T>
void ExpectRoadsAgree(std::string_view text, std::string_view expected) {
  SCOPED_TRACE(text);
  T by_document{}, by_text{};
  // ReadOutcome turns a run into text: "= " and the returned string when nothing is thrown, else a
  // text describing the exception. The lambdas return an empty string, so success is exactly "= ",
  // and the values themselves are compared further down.
  const std::string document = test::ReadOutcome([&] {
    by_document = ReadJson<T>(ParseJson(text));
    return std::string();
  });
  const std::string read = test::ReadOutcome([&] {
    by_text = ReadJsonText<T>(text);
    return std::string();
  });
  // The whole outcome must match, while `expected` is only looked for within the document road's
  // text. Both checks are needed: this one alone would pass if the two roads shared the same
  // mistake.
  EXPECT_EQ(read, document);
  if (expected.empty()) {
    EXPECT_EQ(document, "= ");
  } else {
    EXPECT_NE(document.find(expected), std::string::npos) << document;
  }
  // After a failure the assignment never took place and both objects still hold their defaults, so
  // comparing them would prove nothing.
  if (document == "= " && read == "= ") {
    EXPECT_TRUE(by_text == by_document);
  }
}

struct RoadCase {
  const char* name;
  // An owning string, because some cases are put together from parts, such as the one with 256
  // nested arrays.
  std::string text;
  const char* failure;  // a part of the document road's failure text; "" when it reads
};

// The document road sees the finished document, where repeated keys are already settled and the
// syntax is known to be good. A reader working straight from the text meets a bad value before it
// knows either, so it cannot throw at once: it has to hold the failure back until the text ends.
TEST(JsonReadTextTest, ReadsWhatTheDocumentReads) {
  // With {"name":1,"count":"x"} the failure of "name" is reported, being the first key. If a later
  // "name":"ok" follows, that failure is dropped and "count" is named instead; if "name":true
  // follows, "name" fails again, now with "JSON bool". Maps behave the same way for their entries,
  // while in a list the first failed element counts. Broken syntax outranks any of these, even
  // when it comes after the bad value, because the document road parses everything before it
  // casts.
  const RoadCase cases[] = {
      {"every kind of member", R"({"name":"a","unknown":[1,{"x":[2,{"y":null}]}],"count":7,)"
                               R"("solutions":[{"energy":-1,"values":[1,-1,0],"status":"Done"},{}],"best":null,)"
                               R"("configuration":{"0":true,"1":0,"2":null},"frequency":-2.5,"ok":1})", ""},
      {"a record of defaults", "{}", ""},
      {"a best record", R"({"best":{"energy":1e-310,"values":[]}})", ""},
      {"an escaped key", R"({"n\u0061me":"\u00e9\n","c\u006funt":18446744073709551615})", ""},
      {"unknown members of every kind", R"({"x":"s","y":1.5,"z":true,"w":null,"v":[[]],"u":{}})", ""},
      // repeated keys: the last value at the first key's place
      {"a failed member forgiven", R"({"count":"x","name":"a","count":3})", ""},
      {"a good member failed later", R"({"count":3,"count":"x"})", "unsigned long long is not constructible from JSON string"},
      {"two failed members: the first key's", R"({"name":1,"count":"x"})",
       "std::basic_string<char> is not constructible from JSON integer"},
      {"the first key's last value", R"({"name":1,"count":"x","name":true})",
       "std::basic_string<char> is not constructible from JSON bool"},
      {"the first key forgiven, the second names it", R"({"name":1,"count":"x","name":"ok"})",
       "unsigned long long is not constructible from JSON string"},
      {"a list repeated", R"({"solutions":[{"energy":"x"}],"solutions":[{"energy":2}]})", ""},
      {"a list repeated, failing", R"({"solutions":[{"energy":2}],"solutions":[{},{"values":[128]}]})",
       "overflow detected: signed char is not constructible from JSON integer 128"},
      {"a nested member forgiven", R"({"solutions":[{"energy":"x","values":[1],"energy":2}]})", ""},
      {"an optional reset", R"({"best":{"energy":1},"best":null})", ""},
      {"an optional failing", R"({"best":null,"best":{"energy":"x"}})", "double is not constructible from JSON string"},
      {"a map entry's last value", R"({"configuration":{"a":true,"b":2,"a":3}})",
       "overflow detected: bool is not constructible from JSON integer 3"},
      {"a map entry forgiven", R"({"configuration":{"a":2,"b":true,"a":false}})", ""},
      {"a map entry failing later", R"({"configuration":{"a":false,"b":"x","a":[]}})",
       "bool is not constructible from JSON array"},
      // lists and nesting
      {"the first failed element", R"({"solutions":[{"energy":1},{"energy":"x"},{"energy":null}],"count":"y"})",
       "double is not constructible from JSON string"},
      {"a failure deep in an element", R"({"solutions":[{"values":[300]},{"status":"nope"}]})",
       "overflow detected: signed char is not constructible from JSON integer 300"},
      {"a nested record from a number", R"({"solutions":[5]})", "tessra::Inner is not constructible from JSON"},
      {"a nested record from an array", R"({"solutions":[[{"energy":1}]]})", "tessra::Inner is not constructible from JSON"},
      // wrong kinds
      {"an array as a text", R"({"name":[1,2]})", "std::basic_string<char> is not constructible from JSON array"},
      {"an object as a number", R"({"count":{"a":1}})", "unsigned long long is not constructible from JSON object"},
      {"an array as a bool", R"({"ok":[]})", "bool is not constructible from JSON array"},
      {"an object as a status", R"({"solutions":[{"status":{}}]})", "Status is not constructible from JSON object"},
      {"an unknown status", R"({"solutions":[{"status":"done"}]})", "JSON string, done, is not convertible to Status"},
      {"an object as a list", R"({"solutions":{}})", "std::vector<tessra::Inner> is not constructible from JSON object"},
      {"a string as a list", R"({"solutions":"s"})", "std::vector<tessra::Inner> is not constructible from JSON string"},
      {"an array as a map", R"({"configuration":[]})",
       "std::unordered_map<std::basic_string<char>, bool> is not constructible from JSON array"},
      {"an array as an optional record", R"({"best":[1]})", "tessra::Inner is not constructible from JSON"},
      {"null as a text", R"({"name":null})", "std::basic_string<char> is not constructible from JSON null"},
      {"a record from an array", "[1]", "tessra::Outer is not constructible from JSON"},
      {"a record from a string", R"("x")", "tessra::Outer is not constructible from JSON"},
      {"a record from null", "null", "tessra::Outer is not constructible from JSON"},
      // numbers
      {"2^31 in an int", R"({"frequency":2147483648})", "overflow detected: int is not constructible from JSON integer 2147483648"},
      {"a real beyond an int", R"({"frequency":3e10})", "int is not constructible from JSON number"},
      {"-1 in an unsigned member", R"({"count":-1})", "overflow detected: unsigned long long is not constructible from JSON integer -1"},
      // the parse before the cast
      {"a cast failure, then no JSON", R"({"count":"x","name":})", "JsonReadError"},
      {"a cast failure, then a number out of range", R"({"count":"x","frequency":1e999})",
       "read JSON error: number out of range"},
      {"a cast failure, then text after the document", R"({"count":"x"} 1)", "JsonReadError"},
      {"a cut text", R"({"solutions":[{"energy":1})", "JsonReadError"},
      {"a skipped member too deep", R"({"x":)" + std::string(256, '[') + std::string(256, ']') + "}", "JsonReadError"},
      {"invalid UTF-8 in a skipped member", "{\"x\":\"\xff\"}", "JsonReadError"},
  };
  for (const RoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRoadsAgree<Outer>(c.text, c.failure);
  }
}

// Values read whole: a record's own reading of what is no object, and a member with a reader of
// its own; around them, lists and maps of plain values.
TEST(JsonReadTextTest, ValuesReadWholeAsTheDocumentHasThem) {
  // Here the reader must accept a number or an object in the same list. In the repeated-key case
  // the bad tag 1 is replaced by "u" within one element, and the 7 after it is still read as a
  // bare energy.
  const RoadCase bare[] = {
      {"bare values and records", R"({"items":[2.5,{"energy":1,"tag":"t"},-3]})", ""},
      {"null", R"({"items":[null]})", "tessra::Bare is not constructible from JSON null"},
      {"an array", R"({"items":[[1]]})", "tessra::Bare is not constructible from JSON array"},
      {"a record's repeated key", R"({"items":[{"tag":1,"tag":"u"},7]})", ""},
      {"an object as the list", R"({"items":{}})", "std::vector<tessra::Bare> is not constructible from JSON object"},
      {"a number as the root", "7", "tessra::BareList is not constructible from JSON"},
  };
  for (const RoadCase& c : bare) {
    SCOPED_TRACE(c.name);
    ExpectRoadsAgree<BareList>(c.text, c.failure);
  }
  // A member's own reader takes part in the rule for repeated keys: {} is refused, but a later
  // [true] counts as 1 and the read succeeds; the other way round, the final "x" makes it fail. In
  // the last case the bad list under "x" is forgiven by [4,5], although "y" stands between them.
  const RoadCase counted[] = {
      {"an array counted", R"({"n":[1,[2,3],{"a":[4],"a":5}],"lists":{"x":[1,2],"y":[]}})", ""},
      {"a number refused by its reader", R"({"n":5})", "ElementCount is not constructible from JSON integer"},
      {"refused, then counted", R"({"n":{},"n":[true]})", ""},
      {"counted, then refused", R"({"n":[true],"n":"x"})", "ElementCount is not constructible from JSON string"},
      {"a list in a map", R"({"lists":{"x":[1,"2"]}})", "int is not constructible from JSON string"},
      {"a map entry repeated", R"({"lists":{"x":[1,"2"],"y":[3],"x":[4,5]}})", ""},
  };
  for (const RoadCase& c : counted) {
    SCOPED_TRACE(c.name);
    ExpectRoadsAgree<Counted>(c.text, c.failure);
  }
}

TEST(JsonReadTextTest, PlainValuesAtTheRoot) {
  // Lists, optionals and maps can be the root as well, with no record around them. The numbers
  // follow the same lenient rules, so 3.9 is cut to 3.
  EXPECT_EQ(ReadJsonText<std::vector<int>>("[1,-2,3.9]"), (std::vector<int>{1, -2, 3}));
  EXPECT_EQ(ReadJsonText<std::optional<double>>("null"), std::nullopt);
  // The extra parentheses keep the commas between the template arguments from splitting the
  // macro's arguments. true reads as 1 in a list of int.
  EXPECT_EQ((ReadJsonText<std::map<std::string, std::vector<int>>>(R"({"b":[],"a":[true,0]})")),
            (std::map<std::string, std::vector<int>>{{"a", {1, 0}}, {"b", {}}}));
  // The failure lies in the second inner list, where [4] stands in place of a number; the message
  // names the element type, not the lists around it.
  ExpectRoadsAgree<std::vector<std::vector<std::int8_t>>>("[[1,2],[3,[4]]]", "signed char is not constructible from JSON array");
  // An optional adds nothing to the message: the type inside it is named.
  ExpectRoadsAgree<std::optional<std::string>>("{}", "std::basic_string<char> is not constructible from JSON object");
  ExpectRoadsAgree<double>(R"("1")", "double is not constructible from JSON string");
  // Keys and strings long enough to reach the reader in parts, escapes among them.
  const std::string a(5000, 'a');
  ExpectRoadsAgree<Outer>("{\"name\":\"\\u0041" + a + "\",\"\\u0063ount\":1,\"" + a + "\\n\":\"" + a + "\"}", "");
  // Agreement of the two roads does not show that the text is right, so here it is compared with
  // the expected 5001 characters.
  EXPECT_EQ(ReadJsonText<Outer>("{\"name\":\"\\u0041" + a + "\"}").name, "A" + a);
}

// Long texts with escapes come in parts; they are taken into the record without a copy, their
// room reserved at once where their place in the reply is known.
TEST(JsonReadTextTest, LongTextsReadAsTheDocumentReadsThem) {
  const std::string big(100'000, 'm');
  const std::string hostile = "\\u001b]52;c;aGk=\\u0007" + big;  // 22 bytes escaped, 12 unescaped
  // A raw piece such as R"({"text":")" ends at the )" and so leaves the JSON string open for the
  // text that follows. The cases move the escapes and the long text about: behind numbers, escaped
  // keys, other escaped texts, skipped members and white space, where a wrongly worked out
  // position would show. In the map case a short text replaces a long one under the same key, and
  // in "optional, then null" the long one must vanish.
  const RoadCase cases[] = {
      {"escapes first", R"({"text":")" + hostile + R"(\r\n"})", ""},
      {"escapes last", R"({"text":")" + big + R"(\u009b"})", ""},
      {"after a number", R"({"n":1,"text":")" + hostile + R"("})", ""},
      {"after an escaped key", R"({"t\u0065xt":")" + hostile + R"("})", ""},
      {"after an escaped text", R"({"maybe":"\u0041","text":")" + hostile + R"("})", ""},
      {"after a skipped one", R"({"x":")" + hostile + R"(","text":")" + hostile + R"("})", ""},
      {"white space around", "{ \"text\" :\n \"" + hostile + "\" }", ""},
      {"escaped quotes and backslashes", R"({"text":"\"\\)" + big + R"(\\\""})", ""},
      {"in a list", R"({"list":["a",")" + hostile + R"(","\u00e9)" + big + R"("]})", ""},
      {"in a map", R"({"map":{"k":")" + hostile + R"(","k":"\u0041"},"text":")" + hostile + R"("})", ""},
      {"optional", R"({"maybe":")" + hostile + R"("})", ""},
      {"optional, then null", R"({"maybe":")" + hostile + R"(","maybe":null})", ""},
      {"a number where a text goes", R"({"list":[")" + hostile + R"(",1]})",
       "std::basic_string<char> is not constructible from JSON integer"},
      {"a text never closed", R"({"text":")" + hostile, "JsonReadError"},
  };
  for (const RoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRoadsAgree<Texts>(c.text, c.failure);
  }
  // The room of an escaped text is its escaped length: it never grew by doubling.
  const std::string reply = R"({"n":1,"list":[")" + hostile + R"("],"text":")" + hostile + R"("})";
  // The reply has a long text in a list and another in a member, since their room has to be right
  // in both places.
  const Texts t = ReadJsonText<Texts>(reply);
  // The 100000 letters and the 12 unescaped bytes make 100012.
  EXPECT_EQ(t.text.size(), big.size() + 12);
  // The escaped length is 100022, so at most 10 bytes of room go unused here. Growth by doubling
  // would overshoot: from 65536, for example, the next step is 131072.
  EXPECT_LE(t.text.capacity(), hostile.size());
  EXPECT_LE(t.list.at(0).capacity(), hostile.size());
}

}  // namespace
}  // namespace tessra
