#pragma once
// Reading the services' JSON replies into plain records. One reader serves every record: a
// record declares a descriptor table (its qualified name and, per member, the key and the
// member; optionally a reader of its own), and the reader walks the object's members in order,
// stores those whose key matches exactly and ignores the others. Missing members keep their
// defaults. A document holds one member per key (the parse keeps the last of duplicates), so a
// key that occurs twice leaves its later value.
//
//   struct Solution { std::vector<std::int8_t> values; double energy = 0; };
//   template <> struct tessra::JsonRecord<Solution> {
//     static constexpr std::string_view name = "tessra::Solution";
//     static constexpr auto fields = std::to_array({
//         JsonMember<&Solution::values>("values"), JsonMember<&Solution::energy>("energy")});
//   };
//   Solution s = ReadJsonText<Solution>(reply);           // from the text, no document built
//   Solution t = ReadJson<Solution>(ParseJson(reply));    // the same, from a parsed document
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
#include <exception>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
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

namespace detail {
struct JsonOpen;
}  // namespace detail

/// How ReadJsonText reads a container given for a T: `static detail::JsonOpen Open(bool object,
/// T& out)` answers with a reader of its elements, asks for the container whole (built as a
/// value for JsonRead<T>) or throws the conversion's refusal. Specialised below for lists,
/// maps, optionals, records and the scalars; any other type gets its containers whole.
template <class T, class = void>
struct JsonStream;

/// One member of a record's descriptor table.
template <class Record>
struct JsonField {
  std::string_view key;
  void (*read)(const boost::json::value&, Record&);
  /// How the text road reads a container under this key; null: whole, through `read`.
  detail::JsonOpen (*open)(bool object, Record&) = nullptr;
  /// How the text road reads a string under this key (ReadJsonString); null: through `read`.
  void (*string)(std::string_view text, std::string* owned, Record&) = nullptr;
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
template <class F>
struct MemberAccess;
template <class R, class T>
struct MemberAccess<T& (*)(R&)> {
  using Record = R;
  using Member = T;
};
template <auto Member>
typename MemberPointer<decltype(Member)>::Member& MemberOf(typename MemberPointer<decltype(Member)>::Class& r) {
  return r.*Member;
}

/// Reads a JSON string into `out` as JsonRead<T> reads it, without the copy into a JSON value
/// for a text (or an optional text), which takes the bytes of `owned` when given: a service's
/// text may be hundreds of megabytes.
template <class T>
void ReadJsonString(std::string_view text, std::string* owned, T& out);
}  // namespace detail

/// The table entry under `key` of the member that `At` (a function `T& (Record&)`) finds in the
/// record, such as a member of a base or of a nested part, read by `Reader` (default JsonRead of
/// its type; the text road then streams it, while a reader of one's own gets its value whole).
template <auto At, class Reader = void>
constexpr auto JsonMemberAt(std::string_view key) {
  using Record = typename detail::MemberAccess<decltype(At)>::Record;
  using T = typename detail::MemberAccess<decltype(At)>::Member;
  if constexpr (std::is_void_v<Reader>)
    return JsonField<Record>{key, [](const boost::json::value& v, Record& r) { JsonRead<T>::Read(v, At(r)); },
                             [](bool object, Record& r) { return JsonStream<T>::Open(object, At(r)); },
                             [](std::string_view text, std::string* owned, Record& r) {
                               detail::ReadJsonString(text, owned, At(r));
                             }};
  else
    return JsonField<Record>{key, [](const boost::json::value& v, Record& r) { Reader::Read(v, At(r)); }};
}

/// The table entry of member `Member` under `key`, read by `Reader` (default JsonRead of the
/// member's type).
template <auto Member, class Reader = void>
constexpr auto JsonMember(std::string_view key) {
  return JsonMemberAt<&detail::MemberOf<Member>, Reader>(key);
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

// ---- reading straight from the text ----
//
// ReadJsonText takes a record from the parse events of the reply text and builds no document:
// members that no table names are skipped unseen, and lists, maps, optionals and records fill
// their targets element by element. Scalars convert through the JsonRead readers above, so the
// outcome is that of ReadJson<T>(ParseJson(text)) in every case:
//   - a repeated key leaves its last value, yet at the place where the key first occurred (as
//     the document holds it): a member that failed is forgiven by a later good value of its
//     key, and of several failed members the one whose key came first names the error (map
//     entries alike);
//   - an array's first failed element fails it;
//   - the failure is thrown only once the whole text has parsed, so text that is no JSON throws
//     JsonReadError first.
// A type without a streaming form, and a member with a reader of its own, get their value
// whole: that value alone is built, and its reader called. A repeated key is read once per
// occurrence, so a member's reader must replace what the member held (every JsonRead does).

/// The record (or any value) in `text`, exactly as ReadJson<T>(ParseJson(text)) reads it: the
/// same value, or the same exception (type and text). O(length); holds the records read and
/// any value read whole, nothing of the members skipped.
template <class T>
T ReadJsonText(std::string_view text);

namespace detail {

class JsonContainerReader;

/// How the text road reads one container value.
struct JsonOpen {
  enum class How : std::uint8_t {
    Skip,   ///< nothing in it is read (a member no table names; a refused kind, already noted)
    Whole,  ///< it is built as a value and handed to the reader that opened it (Whole)
    Read,   ///< `reader` reads its members or elements
  };
  How how = How::Skip;
  std::unique_ptr<JsonContainerReader> reader;

  static JsonOpen Skip() { return {}; }
  static JsonOpen Whole() { return {How::Whole, nullptr}; }
  template <class Reader, class... Args>
  static JsonOpen With(Args&... args) {
    return {How::Read, std::make_unique<Reader>(args...)};
  }
};

/// The reader of the open container that the next events belong to (or of the root value).
/// Conversion failures are kept, not thrown: the parse goes on to the end of the text.
class JsonContainerReader {
 public:
  virtual ~JsonContainerReader() = default;
  /// Whether the next value is read at all (false: a member no table names, an element after
  /// a failed one); a string that is not is never built.
  virtual bool Takes() const noexcept { return true; }
  /// The key of the next member of an object.
  virtual void Key(std::string_view) {}
  /// The next value is this scalar; one not taken is ignored (numbers come without asking).
  virtual void Value(const boost::json::value& v) = 0;
  /// The next value is a string that it takes: `text`, held by `owned` when that is not null (a
  /// string that came in parts), which the reader may move from.
  virtual void String(std::string_view text, std::string* owned) = 0;
  /// The next value is a container: how it is read.
  virtual JsonOpen Open(bool object) = 0;
  /// The container that Open asked for whole, built.
  virtual void Whole(const boost::json::value& v) = 0;
  /// The container that Open gave a reader has ended, with its failure (null: it read).
  virtual void Closed(std::exception_ptr failure) = 0;
  /// This container has ended: its failure (null: it read).
  virtual std::exception_ptr End() = 0;
};

/// Parses `text` (ParseJson's rules and errors) and hands its events to `root` and the readers
/// it opens.
void ReadJsonEvents(std::string_view text, JsonContainerReader& root);

/// Runs f and keeps in `failure` what it threw; left as it was when f returns (a reader's path
/// per value, where even an empty std::exception_ptr costs calls). Memory running out is no
/// fault of the reply: std::bad_alloc passes at once.
template <class F>
[[gnu::always_inline]] inline void JsonAttempt(std::exception_ptr& failure, F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
}

/// A T's refusal of a container, by its reader's refusal of an empty one of that kind (the
/// texts name the kind only); a reader that takes it after all gets it whole.
template <class T>
JsonOpen RefuseContainer(bool object, T& out) {
  if (object)
    JsonRead<T>::Read(boost::json::value(boost::json::object_kind), out);
  else
    JsonRead<T>::Read(boost::json::value(boost::json::array_kind), out);
  return JsonOpen::Whole();
}

/// The root value.
template <class T>
class JsonRootReader final : public JsonContainerReader {
 public:
  explicit JsonRootReader(T& out) : out_(out) {}
  void Value(const boost::json::value& v) override {
    JsonAttempt(failure_, [&] { JsonRead<T>::Read(v, out_); });
  }
  void String(std::string_view text, std::string* owned) override {
    JsonAttempt(failure_, [&] { ReadJsonString(text, owned, out_); });
  }
  JsonOpen Open(bool object) override {
    JsonOpen how;
    JsonAttempt(failure_, [&] { how = JsonStream<T>::Open(object, out_); });
    return how;
  }
  void Whole(const boost::json::value& v) override { Value(v); }
  void Closed(std::exception_ptr failure) override { failure_ = std::move(failure); }
  std::exception_ptr End() override { return failure_; }

 private:
  T& out_;
  std::exception_ptr failure_;
};

/// The elements of a list, appended in order until one fails.
template <class C>
class JsonListReader final : public JsonContainerReader {
 public:
  explicit JsonListReader(C& out) : out_(out) {}
  bool Takes() const noexcept override { return !failure_; }
  void Value(const boost::json::value& v) override {
    if (!failure_) JsonAttempt(failure_, [&] { JsonRead<E>::Read(v, out_.emplace_back()); });
  }
  void String(std::string_view text, std::string* owned) override {
    if (!failure_) JsonAttempt(failure_, [&] { ReadJsonString(text, owned, out_.emplace_back()); });
  }
  JsonOpen Open(bool object) override {
    JsonOpen how;
    if (!failure_) JsonAttempt(failure_, [&] { how = JsonStream<E>::Open(object, out_.emplace_back()); });
    return how;
  }
  void Whole(const boost::json::value& v) override {
    JsonAttempt(failure_, [&] { JsonRead<E>::Read(v, out_.back()); });
  }
  void Closed(std::exception_ptr failure) override { failure_ = std::move(failure); }
  std::exception_ptr End() override { return failure_; }

 private:
  using E = typename C::value_type;
  C& out_;
  std::exception_ptr failure_;
};

/// The entries of a map, key by key; a repeated key reads its entry again from the start.
template <class M>
class JsonMapReader final : public JsonContainerReader {
 public:
  explicit JsonMapReader(M& out) : out_(out) {}
  void Key(std::string_view key) override {
    const auto [place, fresh] = places_.try_emplace(std::string(key), failures_.size());
    if (fresh) failures_.emplace_back();
    at_ = place->second;
    entry_ = &out_.try_emplace(place->first).first->second;
    *entry_ = V{};
  }
  void Value(const boost::json::value& v) override {
    JsonAttempt(Fresh(), [&] { JsonRead<V>::Read(v, *entry_); });
  }
  void String(std::string_view text, std::string* owned) override {
    JsonAttempt(Fresh(), [&] { ReadJsonString(text, owned, *entry_); });
  }
  JsonOpen Open(bool object) override {
    JsonOpen how;
    JsonAttempt(Fresh(), [&] { how = JsonStream<V>::Open(object, *entry_); });
    return how;
  }
  void Whole(const boost::json::value& v) override { Value(v); }
  void Closed(std::exception_ptr failure) override { failures_[at_] = std::move(failure); }
  std::exception_ptr End() override {
    for (const std::exception_ptr& f : failures_)  // by the place of each key's first occurrence
      if (f) return f;
    return nullptr;
  }

 private:
  using V = typename M::mapped_type;
  // The failure of the current key, cleared for its new value.
  std::exception_ptr& Fresh() {
    std::exception_ptr& f = failures_[at_];
    if (f) f = nullptr;
    return f;
  }

  M& out_;
  std::unordered_map<std::string, std::size_t> places_;  // key: its place among the keys
  std::vector<std::exception_ptr> failures_;             // by place: its last value's failure
  std::size_t at_ = 0;
  V* entry_ = nullptr;
};

/// The members of a record, by its descriptor table.
template <class R>
class JsonRecordReader final : public JsonContainerReader {
 public:
  explicit JsonRecordReader(R& out) : out_(out) {}
  bool Takes() const noexcept override { return field_ >= 0; }
  void Key(std::string_view key) override {
    field_ = -1;
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (kFields[i].key == key) {
        field_ = static_cast<int>(i);
        if (slots_[i].place < 0) slots_[i].place = keys_++;
        return;
      }
  }
  void Value(const boost::json::value& v) override {
    if (field_ >= 0) JsonAttempt(Fresh(), [&] { Field().read(v, out_); });
  }
  void String(std::string_view text, std::string* owned) override {
    if (field_ < 0) return;
    JsonAttempt(Fresh(), [&] {
      if (const auto string = Field().string)
        string(text, owned, out_);
      else
        Field().read(boost::json::value(boost::json::string_view(text.data(), text.size())), out_);
    });
  }
  JsonOpen Open(bool object) override {
    if (field_ < 0) return JsonOpen::Skip();
    const auto open = Field().open;
    if (open == nullptr) return JsonOpen::Whole();
    JsonOpen how;
    JsonAttempt(Fresh(), [&] { how = open(object, out_); });
    return how;
  }
  void Whole(const boost::json::value& v) override { Value(v); }
  void Closed(std::exception_ptr failure) override { Slot().failure = std::move(failure); }
  std::exception_ptr End() override {
    const MemberSlot* first = nullptr;
    for (const MemberSlot& s : slots_)
      if (s.failure && (first == nullptr || s.place < first->place)) first = &s;
    return first != nullptr ? first->failure : nullptr;
  }

 private:
  static constexpr const auto& kFields = JsonRecord<R>::fields;
  // Per member: the place of its key's first occurrence (-1: none yet) and the failure of its
  // latest value.
  struct MemberSlot {
    int place = -1;
    std::exception_ptr failure;
  };
  MemberSlot& Slot() { return slots_[static_cast<std::size_t>(field_)]; }
  const JsonField<R>& Field() const { return kFields[static_cast<std::size_t>(field_)]; }
  // The failure of the current member, cleared for its new value.
  std::exception_ptr& Fresh() {
    std::exception_ptr& f = Slot().failure;
    if (f) f = nullptr;
    return f;
  }

  R& out_;
  std::array<MemberSlot, std::size(JsonRecord<R>::fields)> slots_{};
  int field_ = -1;  // the member of the current key (-1: none)
  int keys_ = 0;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
void ReadJsonString(std::string_view text, std::string* owned, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (owned != nullptr)
      out = std::move(*owned);
    else
      out.assign(text.data(), text.size());
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type value{};
    ReadJsonString(text, owned, value);
    out = std::move(value);
  } else {
    JsonRead<T>::Read(boost::json::value(boost::json::string_view(text.data(), text.size())), out);
  }
}

}  // namespace detail

// ---- streaming forms ----

/// Any other type: its containers whole.
template <class T, class>
struct JsonStream {
  static detail::JsonOpen Open(bool, T&) { return detail::JsonOpen::Whole(); }
};

/// What no container converts to.
template <class T>
struct JsonScalarStream {
  static detail::JsonOpen Open(bool object, T& out) { return detail::RefuseContainer(object, out); }
};
template <class T>
struct JsonStream<T, std::enable_if_t<std::is_arithmetic_v<T> || HasEnumTraits<T>::value>> : JsonScalarStream<T> {};
template <>
struct JsonStream<std::string> : JsonScalarStream<std::string> {};
/// A view needs the document it points into.
template <>
struct JsonStream<std::string_view> {
  template <class V = std::string_view>
  static detail::JsonOpen Open(bool, V&) {
    static_assert(!std::is_same_v<V, std::string_view>, "ReadJsonText gives no views: read a std::string");
    return {};
  }
};

/// A sequence, element by element (a client's own sequence type can take this form too).
template <class C>
struct JsonListStream {
  static detail::JsonOpen Open(bool object, C& out) {
    if (object) return detail::RefuseContainer(object, out);
    out.clear();
    return detail::JsonOpen::With<detail::JsonListReader<C>>(out);
  }
};
template <class T, class A>
struct JsonStream<std::vector<T, A>> : JsonListStream<std::vector<T, A>> {};

/// A map with text keys, entry by entry.
template <class M>
struct JsonMapStream {
  static detail::JsonOpen Open(bool object, M& out) {
    if (!object) return detail::RefuseContainer(object, out);
    out.clear();
    return detail::JsonOpen::With<detail::JsonMapReader<M>>(out);
  }
};
template <class T, class H, class E, class A>
struct JsonStream<std::unordered_map<std::string, T, H, E, A>>
    : JsonMapStream<std::unordered_map<std::string, T, H, E, A>> {};
template <class T, class C, class A>
struct JsonStream<std::map<std::string, T, C, A>> : JsonMapStream<std::map<std::string, T, C, A>> {};

template <class T>
struct JsonStream<std::optional<T>> {
  static detail::JsonOpen Open(bool object, std::optional<T>& out) { return JsonStream<T>::Open(object, out.emplace()); }
};

template <class R>
struct JsonStream<R, std::enable_if_t<HasJsonRecord<R>::value>> {
  static detail::JsonOpen Open(bool object, R& out) {
    if (object) {
      out = R{};
      return detail::JsonOpen::With<detail::JsonRecordReader<R>>(out);
    }
    if constexpr (requires(const boost::json::value& v) { JsonRecord<R>::ReadNonObject(v, out); })
      return detail::JsonOpen::Whole();
    else
      ThrowRecordNotConstructible(JsonRecord<R>::name);
  }
};

template <class T>
T ReadJsonText(std::string_view text) {
  T out{};
  detail::JsonRootReader<T> root(out);
  detail::ReadJsonEvents(text, root);
  if (std::exception_ptr failure = root.End()) std::rethrow_exception(failure);
  return out;
}

}  // namespace tessra

namespace tessra {

/// Parses a reply like ParseJson (the same strictness and errors), except that every object
/// that is the value of a member named in `keys` keeps the FIRST of its duplicate members
/// (ParseJson, like Boost.JSON, keeps the last). For the reply structures whose repeated keys
/// keep their first value; other objects of the document keep their last. O(length), about the
/// cost of ParseJson when no such object repeats a key (a document that does is read twice).
boost::json::value ParseJsonFirstDuplicateWins(std::string_view text, std::initializer_list<std::string_view> keys);

}  // namespace tessra
