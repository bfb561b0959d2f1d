/*
 * Builds JSON text in one growable heap block and hands it on without a copy. Text is appended to
 * a JsonBuffer, whose Release passes the block to a shared owner inside a JsonText and leaves the
 * buffer empty. WriteJsonText walks a value tree recursively over such a buffer, while JsonWriter
 * writes piece by piece as its caller goes and ends with Finish. Strings are checked as UTF-8
 * while they are escaped, so a bad one throws with part of the text already in the buffer.
 */
#include "tessra/client/common/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>

namespace tessra {

JsonText::JsonText(std::string_view text) {
  detail::JsonBuffer b(text.size());
  b.PutRaw(text);
  *this = b.Release();
}

namespace detail {

namespace {

// 0: copied as it is; 1: escaped; 2: the first byte of a multi-byte UTF-8 sequence (or invalid).
constexpr std::array<std::uint8_t, 256> MakeByteClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}
// Built at compile time, so PutString classifies a byte with one lookup. 0x7F is in class 0 and
// goes out as it is.
constexpr std::array<std::uint8_t, 256> kByteClass = MakeByteClasses();

// The length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
std::size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  // Reads p[0] unchecked, so p must lie before end. An ASCII byte also gives 0, which is why
  // PutString asks for class 2 bytes alone. E2 82 AC gives 3, while C0 80 gives 0 because C0 is
  // below C2.
  const unsigned char c = p[0];
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // counts as malformed and nothing past it is touched.
  const auto cont = [&](std::size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The block comes from realloc, so its shared owner must return it with free; the default delete
// would be undefined behaviour.
void FreeBuffer(const char* p) { std::free(const_cast<char*>(p)); }

}  // namespace

JsonBuffer::JsonBuffer(std::size_t reserve) {
  if (reserve > 0) Grow(reserve);
}

JsonBuffer::~JsonBuffer() { std::free(begin_); }

JsonBuffer::JsonBuffer(JsonBuffer&& o) noexcept : begin_(o.begin_), pos_(o.pos_), end_(o.end_) {
  // The source gives up the block here, or both destructors would free it.
  o.begin_ = o.pos_ = o.end_ = nullptr;
}

JsonBuffer& JsonBuffer::operator=(JsonBuffer&& o) noexcept {
  if (this != &o) {
    std::free(begin_);
    begin_ = o.begin_;
    pos_ = o.pos_;
    end_ = o.end_;
    o.begin_ = o.pos_ = o.end_ = nullptr;
  }
  return *this;
}

// Makes room for n bytes beyond those in use. Doubling keeps the total copying linear in the final
// size: with capacity 64, 60 bytes used and n = 10 the new capacity is max(128, 70, 64) = 128.
void JsonBuffer::Grow(std::size_t n) {
  const std::size_t used = size();
  const std::size_t capacity = static_cast<std::size_t>(end_ - begin_);
  const std::size_t wanted = std::max({capacity * 2, used + n, std::size_t{64}});
  // The result is kept apart from begin_ because a failed realloc leaves the old block alive, and
  // the destructor must still find it.
  void* p = std::realloc(begin_, wanted);
  if (p == nullptr) throw std::bad_alloc();
  begin_ = static_cast<char*>(p);
  // The block may have moved, so the write position is rebuilt from its offset.
  pos_ = begin_ + used;
  end_ = begin_ + wanted;
}

JsonText JsonBuffer::Release() {
  if (begin_ == nullptr) return {};
  const std::size_t n = size();
  std::shared_ptr<const char> owner(begin_, &FreeBuffer);
  // The shared owner now holds the block; clearing the pointers keeps the destructor from freeing
  // it a second time.
  begin_ = pos_ = end_ = nullptr;
  return JsonText(std::move(owner), n);
}

void JsonBuffer::ThrowNonFinite() { throw JsonWriteError("write JSON error: nan or inf number is not allowed"); }

void JsonBuffer::PutString(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  // Covers the text and its two quotes when nothing needs escaping; each escape reserves its own
  // room below.
  Reserve(s.size() + 2);
  *pos_++ = '"';
  // The first byte not yet copied. Classes 0 and 2 merely move p on, so a whole stretch between
  // two escapes is copied in one call.
  const auto* run = p;
  const auto flush = [&](const unsigned char* upto) {
    PutRaw(std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(upto - run)));
  };
  while (p != end) {
    const std::uint8_t k = kByteClass[*p];
    if (k == 0) {
      ++p;
      continue;
    }
    if (k == 2) {
      const std::size_t n = Utf8SequenceLength(p, end);
      if (n == 0) throw JsonWriteError("write JSON error: invalid UTF-8 in a string");
      p += n;
      continue;
    }
    flush(p);
    Reserve(6);
    const unsigned char c = *p++;
    *pos_++ = '\\';
    switch (c) {
      case '"': *pos_++ = '"'; break;
      case '\\': *pos_++ = '\\'; break;
      case '\b': *pos_++ = 'b'; break;
      case '\f': *pos_++ = 'f'; break;
      case '\n': *pos_++ = 'n'; break;
      case '\r': *pos_++ = 'r'; break;
      case '\t': *pos_++ = 't'; break;
      // A control character with no short form. It is below 0x20, so the first two hex digits are
      // 0: 0x1F ends in 1 and f.
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        *pos_++ = 'u';
        *pos_++ = '0';
        *pos_++ = '0';
        *pos_++ = kHex[c >> 4];
        *pos_++ = kHex[c & 15];
      }
    }
    run = p;
  }
  flush(p);
  Put('"');
}

}  // namespace detail

void JsonWriter::RealArray(std::span<const double> values) {
  BeginArray();
  if (!values.empty()) {
    // The first value stands outside the loop, so every later one can put its comma without a
    // test.
    buffer_.PutReal(values[0]);
    for (std::size_t i = 1; i < values.size(); ++i) {
      buffer_.Put(',');
      buffer_.PutReal(values[i]);
    }
  }
  EndArray();
}

JsonText JsonWriter::Finish() {
  // The separator state belongs to the text being handed over; left set, it would carry over into
  // the next one.
  comma_ = false;
  return buffer_.Release();
}

namespace {

namespace json = boost::json;

void Indent(detail::JsonBuffer& b, std::size_t depth) {
  const std::size_t n = depth * 4;
  b.Reserve(n + 1);
  b.Put('\n');
  for (std::size_t i = 0; i < n; ++i) b.Put(' ');
}

// The style is a template parameter, so the compact form pays for no layout tests. The recursion
// goes as deep as the value is nested.
template <bool kPretty>
void WriteValue(detail::JsonBuffer& b, const json::value& v, std::size_t depth) {
  switch (v.kind()) {
    case json::kind::null: b.PutRaw("null"); break;
    case json::kind::bool_: b.PutRaw(v.get_bool() ? "true" : "false"); break;
    case json::kind::int64: b.PutInt(v.get_int64()); break;
    case json::kind::uint64: b.PutUint(v.get_uint64()); break;
    case json::kind::double_: b.PutReal(v.get_double()); break;
    case json::kind::string: b.PutString(v.get_string()); break;
    case json::kind::array: {
      const json::array& a = v.get_array();
      b.Put('[');
      bool first = true;
      for (const json::value& e : a) {
        if (!first) b.Put(',');
        first = false;
        if constexpr (kPretty) Indent(b, depth + 1);
        WriteValue<kPretty>(b, e, depth + 1);
      }
      // The closing bracket gets a line of its own after elements; an empty array stays [] on one
      // line.
      if constexpr (kPretty)
        if (!a.empty()) Indent(b, depth);
      b.Put(']');
      break;
    }
    case json::kind::object: {
      const json::object& o = v.get_object();
      b.Put('{');
      bool first = true;
      for (const auto& m : o) {
        if (!first) b.Put(',');
        first = false;
        if constexpr (kPretty) Indent(b, depth + 1);
        b.PutString(m.key());
        b.PutRaw(kPretty ? std::string_view(": ") : std::string_view(":"));
        WriteValue<kPretty>(b, m.value(), depth + 1);
      }
      if constexpr (kPretty)
        if (!o.empty()) Indent(b, depth);
      b.Put('}');
      break;
    }
  }
}

}  // namespace

JsonText WriteJsonText(const boost::json::value& value, JsonStyle style) {
  detail::JsonBuffer b(256);
  if (style == JsonStyle::Pretty)
    WriteValue<true>(b, value, 0);
  else
    WriteValue<false>(b, value, 0);
  return b.Release();
}

}  // namespace tessra
