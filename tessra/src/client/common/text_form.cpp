/*
 * Turns a JSON object into text for people to read, with its secrets masked. JsonTextForm settles
 * the style first, then masks the object in place through all nested objects and arrays it
 * descends into, and writes it last. PrettyBodyLines cuts pretty text into lines for use inside
 * another text.
 */
#include "tessra/client/common/text_form.hpp"

#include <array>

#include <boost/json/value.hpp>

#include "tessra/client/common/url.hpp"
#include "tessra/runtime/enum_traits.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

constexpr std::array<std::string_view, 8> kSecretKeyNames{
    "cloud_secret_key", "cs_auth_token", "csapi_secret", "server_password",
    "token",            "wls_secret",    "wls_token",    "worker_password",
};
constexpr std::array<std::string_view, 3> kUrlKeyNames{"proxy", "wls_proxy", "url"};

template <std::size_t N>
bool MatchesAny(std::string_view key, const std::array<std::string_view, N>& names) noexcept {
  for (const std::string_view name : names)
    if (MatchesNameIgnoringAsciiCase(key, name)) return true;
  return false;
}

// Declared ahead because arrays and values call each other on the way down.
void RedactValue(boost::json::value& v);

void RedactArray(boost::json::array& a) {
  for (boost::json::value& e : a) RedactValue(e);
}

void RedactValue(boost::json::value& v) {
  if (v.is_object())
    RedactSecretJsonFields(v.get_object());
  else if (v.is_array())
    RedactArray(v.get_array());
}

}  // namespace

bool IsSecretKeyName(std::string_view key) noexcept { return MatchesAny(key, kSecretKeyNames); }

bool IsUrlKeyName(std::string_view key) noexcept { return MatchesAny(key, kUrlKeyNames); }

void RedactSecretJsonFields(boost::json::object& object) {
  for (auto& member : object) {
    const std::string_view key(member.key().data(), member.key().size());
    boost::json::value& v = member.value();
    if (IsSecretKeyName(key)) {
      // Null and the empty string stay as they are, so the text still shows that no secret is set.
      // Anything else, even a number or an object, is replaced whole.
      const bool empty = v.is_null() || (v.is_string() && v.get_string().empty());
      if (!empty) v = "***";
    } else if (IsUrlKeyName(key)) {
      if (v.is_string() && !v.get_string().empty()) {
        const boost::json::string& s = v.get_string();
        // The masked text is a string of its own, so v can be overwritten although s refers into
        // it. u:pw@h becomes u:***@h.
        v = MaskUrlPassword(std::string_view(s.data(), s.size()));
      }
    } else {
      RedactValue(v);
    }
  }
}

JsonStyle ParseTextFormSpec(std::string_view spec) {
  if (spec.empty()) return JsonStyle::Compact;
  if (spec == "p") return JsonStyle::Pretty;
  ThrowInvalidFormat();
}

// The object is taken by value, so masking changes this parameter and not an object the caller
// copied in.
std::string JsonTextForm(boost::json::object object, std::string_view spec) {
  const JsonStyle style = ParseTextFormSpec(spec);
  RedactSecretJsonFields(object);
  return WriteJsonText(boost::json::value(std::move(object)), style).str();
}

// The lines are views into pretty, which must outlive them.
std::vector<std::string_view> PrettyBodyLines(std::string_view pretty, std::size_t indent) {
  std::vector<std::string_view> lines;
  if (pretty == "{}") return lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = pretty.find('\n', start);
    const std::string_view line = pretty.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Compared before the indent is cut, so the outer braces go while a nested closing brace,
    // still indented, stays. The min keeps substr from throwing on a line shorter than the indent.
    if (line != "{" && line != "}") lines.push_back(line.substr(std::min(indent, line.size())));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace tessra
