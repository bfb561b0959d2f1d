#pragma once
// Writing JSON: a streaming writer for request bodies (members and elements appended in order
// into one growing buffer, no document built) and the text of a Boost.JSON value, compact or
// pretty, for text forms. Reals are the shortest round-trip digits of std::to_chars with ".0"
// added when they show neither '.' nor an exponent (1000.0, 0.5, 1e+16); non-finite reals and
// strings that are not UTF-8 are refused with JsonWriteError.

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json/value.hpp>

#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

/// A failed write: "write JSON error: {}" with the reason.
class JsonWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
class JsonBuffer;
}

/// A written JSON text; copies share its buffer.
class JsonText {
 public:
  JsonText() = default;
  /// A copy of `text` (for tests and small texts).
  explicit JsonText(std::string_view text);
  const char* data() const noexcept { return buffer_ ? buffer_.get() : ""; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data(), size_}; }
  /// A std::string copy of the text. O(size).
  std::string str() const { return std::string(view()); }
  /// What keeps the characters alive, for a request body that shares them without a copy:
  /// RequestBody(text.Owner(), text.data(), text.size()).
  const std::shared_ptr<const char>& Owner() const noexcept { return buffer_; }

 private:
  friend class detail::JsonBuffer;
  JsonText(std::shared_ptr<const char> buffer, std::size_t size) : buffer_(std::move(buffer)), size_(size) {}
  std::shared_ptr<const char> buffer_;
  std::size_t size_ = 0;
};

namespace detail {

/// The growing character buffer under both writers (malloc/realloc, so that a large body
/// grows in place where the system allows).
class JsonBuffer {
 public:
  explicit JsonBuffer(std::size_t reserve);
  ~JsonBuffer();
  JsonBuffer(JsonBuffer&& o) noexcept;
  JsonBuffer& operator=(JsonBuffer&& o) noexcept;
  JsonBuffer(const JsonBuffer&) = delete;
  JsonBuffer& operator=(const JsonBuffer&) = delete;

  std::size_t size() const noexcept { return static_cast<std::size_t>(pos_ - begin_); }
  std::string_view view() const noexcept { return {begin_, size()}; }
  /// Hands the text over; the buffer is empty afterwards.
  JsonText Release();

  /// Room for n more characters.
  void Reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) Grow(n);
  }
  void Put(char c) {
    Reserve(1);
    *pos_++ = c;
  }
  void PutRaw(std::string_view s) {
    if (s.empty()) return;  // an empty view may carry a null pointer, which memcpy must not get
    Reserve(s.size());
    std::memcpy(pos_, s.data(), s.size());
    pos_ += s.size();
  }
  void PutReal(double v) {
    if (!std::isfinite(v)) ThrowNonFinite();
    Reserve(32);
    char* const first = pos_;
    char* last = std::to_chars(first, first + 30, v).ptr;
    bool plain = true;
    for (const char* q = first; q != last; ++q)
      if (*q == '.' || *q == 'e') {
        plain = false;
        break;
      }
    if (plain) {
      last[0] = '.';
      last[1] = '0';
      last += 2;
    }
    pos_ = last;
  }
  void PutInt(std::int64_t v) {
    Reserve(24);
    pos_ = std::to_chars(pos_, pos_ + 24, v).ptr;
  }
  void PutUint(std::uint64_t v) {
    Reserve(24);
    pos_ = std::to_chars(pos_, pos_ + 24, v).ptr;
  }
  /// A quoted, escaped string; bytes that need no escape are copied in runs.
  void PutString(std::string_view s);

 private:
  [[noreturn]] static void ThrowNonFinite();
  void Grow(std::size_t n);
  char* begin_ = nullptr;
  char* pos_ = nullptr;
  char* end_ = nullptr;
};

template <class T>
concept JsonInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

}  // namespace detail

/// The streaming writer of request bodies (compact JSON). Commas and colons are placed by the
/// writer; the caller opens and closes containers in order and gives each object member's key
/// before its value. Each call is amortised O(length of what it writes).
class JsonWriter {
 public:
  /// An empty text with room for `reserve` characters.
  explicit JsonWriter(std::size_t reserve = 256) : buffer_(reserve) {}

  // ---- containers ----
  /// Opens an object or an array as the next value.
  void BeginObject() { Open('{'); }
  void BeginArray() { Open('['); }
  /// Closes the innermost container.
  void EndObject() { Close('}'); }
  void EndArray() { Close(']'); }
  /// Opens an object or an array as the value of member `key`.
  void BeginObject(std::string_view key) {
    Key(key);
    BeginObject();
  }
  void BeginArray(std::string_view key) {
    Key(key);
    BeginArray();
  }

  // ---- keys and values ----
  /// The key of the next object member (escaped like a string).
  void Key(std::string_view key) {
    Separate();
    buffer_.PutString(key);
    buffer_.Put(':');
    comma_ = false;
  }
  void Null() { Scalar("null"); }
  void Bool(bool b) { Scalar(b ? std::string_view("true") : std::string_view("false")); }
  void Int(std::int64_t v) {
    Separate();
    buffer_.PutInt(v);
    comma_ = true;
  }
  void Uint(std::uint64_t v) {
    Separate();
    buffer_.PutUint(v);
    comma_ = true;
  }
  /// A real: always with a fraction or an exponent; non-finite throws JsonWriteError.
  void Real(double v) {
    Separate();
    buffer_.PutReal(v);
    comma_ = true;
  }
  void String(std::string_view s) {
    Separate();
    buffer_.PutString(s);
    comma_ = true;
  }
  /// A JSON text written elsewhere, inserted as one value (not checked).
  void RawValue(std::string_view json) {
    Separate();
    buffer_.PutRaw(json);
    comma_ = true;
  }

  /// One value of any kind the requests use: bool, signed and unsigned integers, double, text,
  /// a path (its UTF-8 text), an enumeration (its member name), an optional (null when empty)
  /// or a span of doubles (an array).
  void Value(bool b) { Bool(b); }
  void Value(double v) { Real(v); }
  void Value(float v) { Real(v); }
  template <detail::JsonInteger T>
  void Value(T v) {
    if constexpr (std::is_signed_v<T>)
      Int(v);
    else
      Uint(v);
  }
  void Value(std::string_view s) { String(s); }
  void Value(const std::string& s) { String(s); }
  void Value(const char* s) { String(s); }
  void Value(const std::filesystem::path& p) { String(p.native()); }
  template <class E>
    requires HasEnumTraits<E>::value
  void Value(E e) {
    String(EnumName(e));
  }
  template <class T>
  void Value(const std::optional<T>& v) {
    if (v)
      Value(*v);
    else
      Null();
  }
  void Value(std::span<const double> values) { RealArray(values); }

  /// Key, then Value.
  template <class T>
  void Member(std::string_view key, const T& v) {
    Key(key);
    Value(v);
  }
  /// The member only when the optional is set (optional parameters are sent only when set).
  template <class T>
  void MemberIfSet(std::string_view key, const std::optional<T>& v) {
    if (v) Member(key, *v);
  }
  /// An array of reals in one step.
  void RealArray(std::span<const double> values);

  /// The characters written so far.
  std::string_view View() const noexcept { return buffer_.view(); }
  std::size_t Size() const noexcept { return buffer_.size(); }
  /// Hands the text over; the writer is empty afterwards.
  JsonText Finish();

 private:
  void Separate() {
    if (comma_) buffer_.Put(',');
  }
  void Open(char c) {
    Separate();
    buffer_.Put(c);
    comma_ = false;
  }
  void Close(char c) {
    buffer_.Put(c);
    comma_ = true;
  }
  void Scalar(std::string_view text) {
    Separate();
    buffer_.PutRaw(text);
    comma_ = true;
  }

  detail::JsonBuffer buffer_;
  bool comma_ = false;  ///< the next key or value needs a comma before it
};

/// The layout of WriteJsonText.
enum class JsonStyle : std::uint8_t {
  Compact = 0,  ///< no blanks or line breaks
  Pretty = 1,   ///< four blanks per level, ": " after keys, one member or element per line,
                ///< {} and [] when empty, no final line break
};

/// The text of a value (objects in their member order). O(size of the value).
JsonText WriteJsonText(const boost::json::value& value, JsonStyle style = JsonStyle::Compact);

}  // namespace tessra
