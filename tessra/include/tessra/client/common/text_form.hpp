#pragma once
// The text forms of clients, parameter sets and results: their JSON object with secrets
// hidden, written compact (str, repr) or pretty (the console display).

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/json_writer.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

/// Whether `key` is one of the eight secret names (cloud_secret_key, cs_auth_token,
/// csapi_secret, server_password, token, wls_secret, wls_token, worker_password), compared
/// ignoring ASCII case over the whole key.
bool IsSecretKeyName(std::string_view key) noexcept;
/// Whether `key` names a URL that may carry a password: proxy, wls_proxy or url (ASCII case
/// ignored).
bool IsUrlKeyName(std::string_view key) noexcept;

/// Hides the secrets of an object and of every object and array inside it, in place: a
/// secret-named member's value becomes "***" unless it is null or the empty string; a
/// non-empty string under a URL key has its password masked (MaskUrlPassword), any other
/// value there is left alone. O(size of the object).
void RedactSecretJsonFields(boost::json::object& object);

/// The style of a text-form format specifier: "" compact, "p" pretty; any other
/// specifier throws fmt::format_error "invalid format".
JsonStyle ParseTextFormSpec(std::string_view spec);

/// The object with its secrets hidden, written in the style of `spec` ("" or "p").
std::string JsonTextForm(boost::json::object object, std::string_view spec);

/// The lines the console display shows of a pretty text: the lines between the outer braces,
/// each without its first `indent` characters (fewer when it has fewer). The text "{}" of an
/// empty object gives none.
std::vector<std::string_view> PrettyBodyLines(std::string_view pretty, std::size_t indent);

/// The object that `write_members` (given a JsonWriter inside an open object) writes: the
/// records whose members are written by one writer get their ToJsonObject from it.
template <class F>
boost::json::object WrittenObject(F&& write_members) {
  JsonWriter w;
  w.BeginObject();
  write_members(w);
  w.EndObject();
  return ParseJson(w.View()).as_object();
}

/// The text-form formatter of a record whose object is ToJsonObject(record) (found by
/// argument-dependent lookup): "{}" compact, "{:p}" pretty, any other specifier "invalid format".
///   template <> struct fmt::formatter<Record> : tessra::JsonTextFormatter<Record> {};
template <class Record>
struct JsonTextFormatter {
  bool pretty = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == 'p') {
      pretty = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') ThrowInvalidFormat();
    return it;
  }
  template <class Ctx>
  auto format(const Record& r, Ctx& ctx) const {
    const std::string text = JsonTextForm(ToJsonObject(r), pretty ? "p" : "");
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

}  // namespace tessra
