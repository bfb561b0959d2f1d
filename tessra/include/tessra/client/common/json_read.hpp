#pragma once
// Reading the services' JSON replies (parsed Boost.JSON values) into plain records. One reader
// serves every record: a record declares a descriptor table (its qualified name and, per
// member, the key and the member; optionally a reader of its own), and the reader walks the
// object's members in order, stores those whose key matches exactly and ignores the others.
// Missing members keep their defaults. A document holds one member per key (the parse keeps
// the last of duplicates), so a key that occurs twice leaves its later value.
//
//   struct Solution { std::vector<std::int8_t> values; double energy = 0; };
//   template <> struct tessra::JsonRecord<Solution> {
//     static constexpr std::string_view name = "tessra::Solution";
//     static constexpr auto fields = std::to_array({
//         JsonMember<&Solution::values>("values"), JsonMember<&Solution::energy>("energy")});
//   };
//   Solution s = ReadJson<Solution>(ParseJson(reply));
//
// Conversions (JsonRead<T>): a real takes any number (and a bool as 0 or 1); an integer takes
// integers within its range (else "overflow detected: {} is not constructible from JSON
// integer {}"), a bool as 0 or 1, and a real truncated toward zero when that fits; a bool takes
// true, false, null (false), the integers 0 and 1 and any real (non-zero is true); a text (or a
// view into the document) takes a string; a list an array, element by element; a map an object, key by key; an optional null
// (empty) or its value's kind; an enumeration the exact member name ("JSON string, {}, is not
// convertible to {}"). Anything else throws JsonCastError "{} is not constructible from JSON
// <kind>" naming the target type; a record that is not given an object throws "{} is not
// constructible from JSON" (unless its table reads such values itself: ReadNonObject).

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

/// A JSON value that does not convert to the target type (Python RuntimeError).
class JsonCastError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// "null", "bool", "integer", "number" (a real), "string", "array" or "object".
std::string_view JsonKindName(const boost::json::value& v) noexcept;
/// JsonCastError "{type} is not constructible from JSON {kind of v}".
[[noreturn]] void ThrowNotConstructible(std::string_view type, const boost::json::value& v);
/// JsonCastError "{type} is not constructible from JSON" (a record given no object).
[[noreturn]] void ThrowRecordNotConstructible(std::string_view type);
/// JsonCastError "overflow detected: {type} is not constructible from JSON integer {v}".
[[noreturn]] void ThrowOverflow(std::string_view type, const boost::json::value& v);
/// JsonCastError "JSON string, {text}, is not convertible to {type}".
[[noreturn]] void ThrowUnknownName(std::string_view text, std::string_view type);

/// The value of member `key`; std::out_of_range "JSON object key not found: {}" when absent.
const boost::json::value& JsonObjectAt(const boost::json::object& object, std::string_view key);

/// The conversion of a JSON value into a T: `static void Read(const value&, T&)` and
/// `static std::string_view Name()` (the type's name in messages). Specialised below for
/// numbers, bool, texts, lists, maps, optionals, enumerations and records; a client may add its
/// own types or pass a reader of its own to JsonMember.
template <class T, class = void>
struct JsonRead;

/// One member of a record's descriptor table.
template <class Record>
struct JsonField {
  std::string_view key;
  void (*read)(const boost::json::value&, Record&);
};

/// A record's descriptor table; specialise with `name` (qualified, for messages) and `fields`.
/// A record that reads a value other than an object its own way (a service whose records take
/// a bare value, or name the kind met in their refusal) adds
/// `static void ReadNonObject(const boost::json::value&, Record&)`; without it such a value
/// throws "{} is not constructible from JSON".
template <class Record>
struct JsonRecord;

template <class T, class = void>
struct HasJsonRecord : std::false_type {};
template <class T>
struct HasJsonRecord<T, std::void_t<decltype(JsonRecord<T>::fields)>> : std::true_type {};

namespace detail {
template <class P>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
  using Class = C;
  using Member = M;
};
}  // namespace detail

/// The table entry of member `Member` under `key`, read by `Reader` (default JsonRead of the
/// member's type).
template <auto Member, class Reader = void>
constexpr auto JsonMember(std::string_view key) {
  using Record = typename detail::MemberPointer<decltype(Member)>::Class;
  using T = typename detail::MemberPointer<decltype(Member)>::Member;
  using R = std::conditional_t<std::is_void_v<Reader>, JsonRead<T>, Reader>;
  return JsonField<Record>{key, [](const boost::json::value& v, Record& r) { R::Read(v, r.*Member); }};
}

/// Converts v into out (a record starts again from its defaults).
template <class T>
void ReadJsonInto(const boost::json::value& v, T& out) {
  JsonRead<T>::Read(v, out);
}
/// Converts v into a new T.
template <class T>
T ReadJson(const boost::json::value& v) {
  T out{};
  JsonRead<T>::Read(v, out);
  return out;
}

// ---- numbers and bool ----

namespace detail {
/// "signed char", "int", "unsigned long long" ...: the names of the integer types by width.
template <class T>
constexpr std::string_view IntegerName() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "signed char" : "unsigned char";
    case 2: return s ? "short" : "unsigned short";
    case 4: return s ? "int" : "unsigned int";
    default: return s ? "long long" : "unsigned long long";
  }
}
}  // namespace detail

template <class T>
struct JsonRead<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static std::string_view Name() { return std::is_same_v<T, float> ? "float" : "double"; }
  static void Read(const boost::json::value& v, T& out) {
    switch (v.kind()) {
      case boost::json::kind::double_: out = static_cast<T>(v.get_double()); return;
      case boost::json::kind::int64: out = static_cast<T>(v.get_int64()); return;
      case boost::json::kind::uint64: out = static_cast<T>(v.get_uint64()); return;
      case boost::json::kind::bool_: out = v.get_bool() ? T(1) : T(0); return;
      default: ThrowNotConstructible(Name(), v);
    }
  }
};

template <class T>
struct JsonRead<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
  static std::string_view Name() { return detail::IntegerName<T>(); }
  static void Read(const boost::json::value& v, T& out) {
    using L = std::numeric_limits<T>;
    switch (v.kind()) {
      case boost::json::kind::int64: {
        const std::int64_t i = v.get_int64();
        if constexpr (std::is_signed_v<T>) {
          if (i >= static_cast<std::int64_t>(L::min()) && i <= static_cast<std::int64_t>(L::max())) {
            out = static_cast<T>(i);
            return;
          }
        } else if (i >= 0 && static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(L::max())) {
          out = static_cast<T>(i);
          return;
        }
        ThrowOverflow(Name(), v);
      }
      case boost::json::kind::uint64: {
        const std::uint64_t u = v.get_uint64();
        if (u <= static_cast<std::uint64_t>(L::max())) {
          out = static_cast<T>(u);
          return;
        }
        ThrowOverflow(Name(), v);
      }
      case boost::json::kind::bool_: out = v.get_bool() ? T(1) : T(0); return;
      case boost::json::kind::double_: {
        // Truncated toward zero when the result is a value of T: within [lo, hi), both exact.
        const double t = std::trunc(v.get_double());
        constexpr double lo = static_cast<double>(L::min());
        constexpr double hi = std::is_signed_v<T> ? -lo : static_cast<double>(L::max()) + 1.0;
        if (t >= lo && t < hi) {
          out = static_cast<T>(t);
          return;
        }
        ThrowNotConstructible(Name(), v);
      }
      default: ThrowNotConstructible(Name(), v);
    }
  }
};

template <>
struct JsonRead<bool> {
  static std::string_view Name() { return "bool"; }
  static void Read(const boost::json::value& v, bool& out);
};

// ---- texts ----

template <>
struct JsonRead<std::string> {
  static std::string_view Name() { return "std::basic_string<char>"; }
  static void Read(const boost::json::value& v, std::string& out) {
    const boost::json::string* s = v.if_string();
    if (s == nullptr) ThrowNotConstructible(Name(), v);
    out.assign(s->data(), s->size());
  }
};

/// A view of the string in the document (valid while the document lives).
template <>
struct JsonRead<std::string_view> {
  static std::string_view Name() { return "std::basic_string_view<char>"; }
  static void Read(const boost::json::value& v, std::string_view& out) {
    const boost::json::string* s = v.if_string();
    if (s == nullptr) ThrowNotConstructible(Name(), v);
    out = std::string_view(s->data(), s->size());
  }
};

// ---- containers ----

template <class T, class A>
struct JsonRead<std::vector<T, A>> {
  static std::string_view Name() {
    static const std::string name = "std::vector<" + std::string(JsonRead<T>::Name()) + ">";
    return name;
  }
  static void Read(const boost::json::value& v, std::vector<T, A>& out) {
    const boost::json::array* a = v.if_array();
    if (a == nullptr) ThrowNotConstructible(Name(), v);
    out.clear();
    out.resize(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) JsonRead<T>::Read((*a)[i], out[i]);
  }
};

namespace detail {
template <class M>
void ReadJsonMap(const boost::json::value& v, M& out, std::string_view name) {
  const boost::json::object* o = v.if_object();
  if (o == nullptr) ThrowNotConstructible(name, v);
  out.clear();
  for (const auto& m : *o) {
    typename M::mapped_type value{};
    JsonRead<typename M::mapped_type>::Read(m.value(), value);
    out.emplace(std::string(m.key()), std::move(value));  // a key already present keeps its value
  }
}
}  // namespace detail

template <class T, class H, class E, class A>
struct JsonRead<std::unordered_map<std::string, T, H, E, A>> {
  static std::string_view Name() {
    static const std::string name = "std::unordered_map<std::basic_string<char>, " + std::string(JsonRead<T>::Name()) + ">";
    return name;
  }
  static void Read(const boost::json::value& v, std::unordered_map<std::string, T, H, E, A>& out) {
    detail::ReadJsonMap(v, out, Name());
  }
};

template <class T, class C, class A>
struct JsonRead<std::map<std::string, T, C, A>> {
  static std::string_view Name() {
    static const std::string name = "std::map<std::basic_string<char>, " + std::string(JsonRead<T>::Name()) + ">";
    return name;
  }
  static void Read(const boost::json::value& v, std::map<std::string, T, C, A>& out) {
    detail::ReadJsonMap(v, out, Name());
  }
};

template <class T>
struct JsonRead<std::optional<T>> {
  static std::string_view Name() {
    static const std::string name = "std::optional<" + std::string(JsonRead<T>::Name()) + ">";
    return name;
  }
  static void Read(const boost::json::value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    T value{};
    JsonRead<T>::Read(v, value);
    out = std::move(value);
  }
};

// ---- enumerations and records ----

template <class E>
struct JsonRead<E, std::enable_if_t<HasEnumTraits<E>::value>> {
  static std::string_view Name() { return EnumTraits<E>::name; }
  static void Read(const boost::json::value& v, E& out) {
    const boost::json::string* s = v.if_string();
    if (s == nullptr) ThrowNotConstructible(Name(), v);
    const std::string_view text(s->data(), s->size());
    for (const auto& m : EnumTraits<E>::members)
      if (m.name == text) {
        out = m.value;
        return;
      }
    ThrowUnknownName(text, Name());
  }
};

template <class R>
struct JsonRead<R, std::enable_if_t<HasJsonRecord<R>::value>> {
  static std::string_view Name() { return JsonRecord<R>::name; }
  static void Read(const boost::json::value& v, R& out) {
    const boost::json::object* o = v.if_object();
    if (o == nullptr) {
      if constexpr (requires { JsonRecord<R>::ReadNonObject(v, out); })
        JsonRecord<R>::ReadNonObject(v, out);
      else
        ThrowRecordNotConstructible(Name());
      return;
    }
    out = R{};
    const auto& fields = JsonRecord<R>::fields;
    for (const auto& m : *o) {
      const std::string_view key(m.key().data(), m.key().size());
      for (const auto& f : fields)
        if (f.key == key) {
          f.read(m.value(), out);
          break;
        }
    }
  }
};

}  // namespace tessra

namespace tessra {

/// Parses a reply like ParseJson (the same strictness and errors), except that every object
/// that is the value of a member named in `keys` keeps the FIRST of its duplicate members
/// (ParseJson, like Boost.JSON, keeps the last). For the reply structures whose repeated keys
/// keep their first value; other objects of the document keep their last. O(length), about the
/// cost of ParseJson when no such object repeats a key (a document that does is read twice).
boost::json::value ParseJsonFirstDuplicateWins(std::string_view text, std::initializer_list<std::string_view> keys);

}  // namespace tessra
