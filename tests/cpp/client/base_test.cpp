// The client foundation's pure parts: the objective format decision and the dense triangle,
// version texts, text forms with their redaction, dump files and the settings accessor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "poly_test_support.hpp"
#include "tessra/client/common/data_file.hpp"
#include "tessra/client/common/objective_format.hpp"
#include "tessra/client/common/text_form.hpp"
#include "tessra/client/common/validated_property.hpp"
#include "tessra/client/common/version.hpp"
#include "tessra/runtime/errors.hpp"

namespace tessra {
namespace {

using testing::CaptureMessages;
using testing::CompressedPoly;
using testing::MakeAllocator;
using testing::MapPoly;
using testing::TermList;

constexpr const char* kCubicOnly = "the objective function is sent in a sparse format because the dense format holds quadratic terms only.";
constexpr const char* kTooLarge =
    "the objective function is sent in a sparse format because the dense format exceeds the size that the solver accepts.";

TEST(ObjectiveFormatTest, TextForms) {
  EXPECT_EQ(fmt::format("{}", ObjectiveFormat::Dense), "Dense");
  EXPECT_EQ(fmt::format("{:r}", ObjectiveFormat::Auto), "ObjectiveFormat.Auto");
  EXPECT_EQ(fmt::format("{}", static_cast<ObjectiveFormat>(7)), "");
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), ObjectiveFormat::Sparse), fmt::format_error);
  EXPECT_EQ(ObjectiveFormatFromString("DENSE"), ObjectiveFormat::Dense);
  EXPECT_EQ(ObjectiveFormatFromString("sparse"), ObjectiveFormat::Sparse);
  try {
    ObjectiveFormatFromString("dense ");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "conversion from string dense  to enum type ObjectiveFormat failed");
  }
}

struct ChooseCase {
  const char* name;
  ObjectiveFormat format;
  TermList terms;
  bool compressed;
  DenseFormatSupport support;
  bool dense;
  const char* warning;  // null: none
};

TEST(ObjectiveFormatTest, ChooseObjectiveFormat) {
  const TermList cubic = {{{0, 1, 2}, 1.0}, {{0, 1}, 2.0}};
  const TermList linear = {{{0}, 1.0}, {{5}, 2.0}};
  const TermList quad = {{{0, 1}, 1.0}, {{1}, 2.0}};
  TermList upto100;  // variables 0 to 100: n = 101
  for (IndexType i = 0; i <= 100; ++i) upto100.push_back({{i}, 1.0});
  upto100.push_back({{0, 100}, 1.0});
  const DenseFormatSupport plain{};
  const DenseFormatSupport preferred{.dense_preferred = true};
  const DenseFormatSupport refused{.dense_preferred = true, .supported = false, .unsupported_reason = "no dense here"};
  const ChooseCase cases[] = {
      {"sparse with a cubic objective", ObjectiveFormat::Sparse, cubic, false, preferred, false, nullptr},
      {"dense with a cubic term", ObjectiveFormat::Dense, cubic, false, plain, false, kCubicOnly},
      {"dense with a constant and no variable", ObjectiveFormat::Dense, {{{}, 3.0}}, false, plain, false, kCubicOnly},
      {"dense refused by the service, cubic too", ObjectiveFormat::Dense, cubic, false, refused, false,
       "the objective function is sent in a sparse format because no dense here."},
      {"dense beyond the service's size", ObjectiveFormat::Dense, upto100, false, {.max_num_variables = 100}, false,
       kTooLarge},
      {"dense at the service's size", ObjectiveFormat::Dense, upto100, false, {.max_num_variables = 101}, true, nullptr},
      {"dense with a sparse linear objective", ObjectiveFormat::Dense, linear, false, plain, true, nullptr},
      {"dense over a few high-index terms", ObjectiveFormat::Dense, {{{0}, 1.0}, {{9000}, 1.0}}, false, plain, false,
       kTooLarge},
      {"auto with a linear objective", ObjectiveFormat::Auto, linear, false, preferred, false, nullptr},
      {"auto preferred and quadratic", ObjectiveFormat::Auto, quad, false, preferred, true, nullptr},
      {"auto not preferred", ObjectiveFormat::Auto, quad, false, plain, false, nullptr},
      {"auto with a cubic objective", ObjectiveFormat::Auto, cubic, false, preferred, false, nullptr},
      {"auto on a compressed form", ObjectiveFormat::Auto, quad, true, preferred, true, nullptr},
      {"auto on a compressed linear form", ObjectiveFormat::Auto, linear, true, preferred, false, nullptr},
      {"auto refused by the service", ObjectiveFormat::Auto, quad, false, refused, false, nullptr},
  };
  const auto a = MakeAllocator(10000);
  for (const ChooseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Poly p = c.compressed ? CompressedPoly(a, c.terms) : MapPoly(a, c.terms);
    CaptureMessages capture;
    EXPECT_EQ(ChooseObjectiveFormat(c.format, p, c.support), c.dense);
    if (c.warning == nullptr) {
      EXPECT_TRUE(capture.warnings.empty());
    } else {
      ASSERT_EQ(capture.warnings.size(), 1u);
      EXPECT_EQ(capture.warnings[0], c.warning);
    }
  }
}

TEST(ObjectiveFormatTest, FillRuleAndDimension) {
  const auto a = MakeAllocator(20);
  // n = 10: 55 entries, so 17 terms are needed (0.3 x 55 = 16.5).
  TermList terms;
  for (IndexType i = 0; i < 10; ++i) terms.push_back({{i}, 1.0});
  for (IndexType i = 0; i < 6; ++i) terms.push_back({{i, i + 1}, 1.0});
  EXPECT_EQ(terms.size(), 16u);
  EXPECT_FALSE(PrefersDenseFormat(MapPoly(a, terms), 0));
  terms.push_back({{7, 9}, 1.0});
  EXPECT_TRUE(PrefersDenseFormat(MapPoly(a, terms), 0));
  // Constraints on variable 9 with an objective over variables 0 to 3 give n = 10.
  const Poly small = MapPoly(a, {{{0}, 1.0}, {{3}, 1.0}});
  EXPECT_EQ(DenseDimension(small, 10), 10u);
  EXPECT_EQ(DenseDimension(small, 0), 4u);
  EXPECT_EQ(DenseDimension(Poly(), 0), 0u);
  EXPECT_FALSE(PrefersDenseFormat(Poly(), 0));
  EXPECT_FALSE(MaxVariableIndex(MapPoly(a, {{{}, 2.0}})).has_value());
  EXPECT_EQ(MaxVariableIndex(CompressedPoly(a, {{{2, 7}, 1.0}, {{4}, 1.0}, {{}, 1.0}})), 7u);
  EXPECT_EQ(DenseEntryLimit(10), std::uint64_t{1} << 24);
  EXPECT_EQ(DenseEntryLimit(std::size_t{1} << 22), std::uint64_t{1} << 25);
}

TEST(ObjectiveFormatTest, DenseUpperTriangle) {
  const auto a = MakeAllocator(4, VariableType::Integer);
  // 3 + x0 + 2 x1 x2 + 4 x2 x1 (one term) + 5 x1^2 (a power lands on the diagonal)
  const Poly p = MapPoly(a, {{{}, 3.0}, {{0}, 1.0}, {{1, 2}, 2.0}, {{1, 2}, 4.0}, {{1, 1}, 5.0}, {{1}, 0.5}});
  for (const Poly& q : {p, CompressedPoly(a, {{{}, 3.0}, {{0}, 1.0}, {{1, 2}, 6.0}, {{1}, 0.5}})}) {
    DenseUpperTriangle d = DenseUpperTriangle::Zeros(3);
    ToDenseUpperTriangle(q, d);
    EXPECT_EQ(d.constant, 3.0);
    ASSERT_EQ(d.values.size(), 6u);
    EXPECT_EQ(d.values[d.Index(0, 0)], 1.0);
    EXPECT_EQ(d.values[d.Index(1, 2)], 6.0);
    EXPECT_EQ(d.Index(1, 2), 4u);
  }
  DenseUpperTriangle d = DenseUpperTriangle::Zeros(3);
  ToDenseUpperTriangle(p, d);
  EXPECT_EQ(d.values[d.Index(1, 1)], 5.5);
  DenseUpperTriangle small = DenseUpperTriangle::Zeros(2);
  EXPECT_THROW(ToDenseUpperTriangle(p, small), std::out_of_range);
  DenseUpperTriangle wrong = DenseUpperTriangle::Zeros(3);
  wrong.values.pop_back();
  EXPECT_THROW(ToDenseUpperTriangle(p, wrong), std::invalid_argument);
  try {
    ToDenseUpperTriangle(MapPoly(a, {{{0, 1, 2}, 1.0}}), d);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "the degree of the objective polynomial is too high to send as a dense matrix");
  }
}

TEST(VersionTest, ParseVersion) {
  struct Case {
    const char* text;
    VersionNumbers expected;
  };
  const Case accepted[] = {{"1.1.0", {1, 1, 0}},       {"2.0.0-rc.1", {2, 0, 0}}, {"1.10.3+build", {1, 10, 3}},
                           {"0.0.0", {0, 0, 0}},       {"4294967295.0.7", {4294967295u, 0, 7}}};
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseVersion(c.text), c.expected);
  }
  for (const char* text : {"1.1", "1.1.0.1", "1.1.0rc1", "01.1.0", "1.01.0", "4294967296.0.0", "v1.1.0", "", "1..0",
                           " 1.1.0", "1.1.-0"}) {
    SCOPED_TRACE(text);
    try {
      ParseVersion(text);
      FAIL();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), std::string("invalid version string: ") + text);
    }
  }
  EXPECT_LT(ParseVersion("1.9.9"), ParseVersion("1.10.0"));
}

TEST(TextFormTest, RedactsSecretsAndUrlPasswords) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"token hidden", R"({"token":"abc","url":"https://host"})", R"({"token":"***","url":"https://host"})"},
      {"empty and null stay", R"({"token":"","worker_password":null})", R"({"token":"","worker_password":null})"},
      {"case ignored, near names kept", R"({"TOKEN":"a","Token":"b","tokens":"c","token_id":"d"})",
       R"({"TOKEN":"***","Token":"***","tokens":"c","token_id":"d"})"},
      {"any value kind", R"({"cs_auth_token":5,"csapi_secret":[1],"wls_secret":{"a":1},"server_password":true})",
       R"({"cs_auth_token":"***","csapi_secret":"***","wls_secret":"***","server_password":"***"})"},
      {"nested and in arrays", R"({"a":{"cloud_secret_key":"k"},"b":[[{"wls_token":"t"}],{"x":[{"Token":"u"}]}]})",
       R"({"a":{"cloud_secret_key":"***"},"b":[[{"wls_token":"***"}],{"x":[{"Token":"***"}]}]})"},
      {"proxy password", R"({"proxy":"http://user:pw@proxyhost:3128"})", R"({"proxy":"http://user:***@proxyhost:3128"})"},
      {"url password like a proxy's", R"({"url":"https://me:p@ss:w@host/api","wls_proxy":"u:x@h"})",
       R"({"url":"https://me:***@host/api","wls_proxy":"u:***@h"})"},
      {"no password to mask", R"({"proxy":"http://proxyhost:3128","PROXY":"http://user@h","wls_proxy":"u:@h"})",
       R"({"proxy":"http://proxyhost:3128","PROXY":"http://user@h","wls_proxy":"u:@h"})"},
      {"first separator an at sign", R"({"proxy":"http://u@h:1"})", R"({"proxy":"http://u@h:1"})"},
      {"url keys not descended", R"({"proxy":{"token":"t"},"url":5})", R"({"proxy":{"token":"t"},"url":5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::json::object o = boost::json::parse(c.in).as_object();
    RedactSecretJsonFields(o);
    EXPECT_EQ(WriteJsonText(o).str(), c.out);
  }
}

TEST(TextFormTest, SpecificationsAndPrettyLines) {
  boost::json::object o;
  o["token"] = "secret";
  o["time_limit_ms"] = 1000.0;
  o["parameters"] = boost::json::object();
  EXPECT_EQ(JsonTextForm(o, ""), R"({"token":"***","time_limit_ms":1000.0,"parameters":{}})");
  const std::string pretty = JsonTextForm(o, "p");
  EXPECT_EQ(pretty, "{\n    \"token\": \"***\",\n    \"time_limit_ms\": 1000.0,\n    \"parameters\": {}\n}");
  EXPECT_THROW(JsonTextForm(o, "r"), fmt::format_error);
  EXPECT_THROW(ParseTextFormSpec("pp"), fmt::format_error);

  const auto lines = PrettyBodyLines(pretty, 4);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\"token\": \"***\",");
  EXPECT_EQ(lines[2], "\"parameters\": {}");
  EXPECT_TRUE(PrettyBodyLines("{}", 4).empty());
  // The lines are views into the text, which must outlive them.
  const std::string nested_text = JsonTextForm(boost::json::parse(R"({"a":[1]})").as_object(), "p");
  const auto nested = PrettyBodyLines(nested_text, 4);
  ASSERT_EQ(nested.size(), 3u);
  EXPECT_EQ(nested[1], "    1");
  EXPECT_EQ(nested[2], "]");
}

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tolvane_dump_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
};

TEST_F(DataFileTest, WritesExactlyAndOverwrites) {
  const auto path = dir_ / "request.json";
  WriteJsonDataFile(path, JsonText(R"({"a":[1,2.5]})"));
  EXPECT_EQ(Read(path), R"({"a":[1,2.5]})");
  WriteTextDataFile(path, "short");
  EXPECT_EQ(Read(path), "short");
  WriteTextDataFile(path, "");
  EXPECT_EQ(Read(path), "");
}

TEST_F(DataFileTest, FailuresCarryTheBitText) {
  for (const auto& path : {dir_ / "missing" / "response.json", dir_}) {
    SCOPED_TRACE(path.string());
    try {
      WriteTextDataFile(path, "x");
      FAIL();
    } catch (const std::ios_base::failure& e) {
      EXPECT_STREQ(e.what(), "ios_base::failbit set");
    }
  }
  if (std::filesystem::exists("/dev/full")) {
    try {
      WriteTextDataFile("/dev/full", std::string(1 << 16, 'x'));
      FAIL();
    } catch (const std::ios_base::failure& e) {
      EXPECT_STREQ(e.what(), "ios_base::badbit set");
    }
  }
}

TEST(ValidatedPropertyTest, HooksAndAddresses) {
  struct Settings {
    std::string url = "http://a";
    std::optional<std::string> proxy = "p";
    ValidatedProperty<std::string> url_property{&url, [this](std::string v) {
                                                  if (v.empty()) throw std::invalid_argument("url is empty");
                                                  url = std::move(v);
                                                }};
    ValidatedProperty<std::optional<std::string>> proxy_property{&proxy};
  } s;
  SetValidatedProperty(s.url_property, std::string("http://b"));
  EXPECT_EQ(GetValidatedProperty(s.url_property), "http://b");
  EXPECT_THROW(SetValidatedProperty(s.url_property, std::string()), std::invalid_argument);
  EXPECT_EQ(s.url, "http://b");
  SetValidatedProperty(s.proxy_property, std::optional<std::string>());
  EXPECT_FALSE(s.proxy.has_value());
  s.proxy_property.get_hook = [] () -> const std::optional<std::string>& {
    static const std::optional<std::string> fixed = "hooked";
    return fixed;
  };
  EXPECT_EQ(GetValidatedProperty(s.proxy_property), "hooked");
}

TEST(ClientErrorsTest, TrivialModelErrorIsAnInvalidArgument) {
  const TrivialModelError e("no variable");
  const std::invalid_argument& base = e;
  EXPECT_STREQ(base.what(), "no variable");
  EXPECT_EQ(dynamic_cast<const std::runtime_error*>(static_cast<const std::exception*>(&e)), nullptr);
}

}  // namespace
}  // namespace tessra
