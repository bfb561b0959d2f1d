#include "tessra/client/common/json_read.hpp"

#include <algorithm>

#include <boost/json/value_stack.hpp>

#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/json_parse_events.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

std::string_view JsonKindName(const boost::json::value& v) noexcept {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "integer";
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

void ThrowNotConstructible(std::string_view type, const boost::json::value& v) {
  throw JsonCastError(Format("{} is not constructible from JSON {}", type, JsonKindName(v)));
}

void ThrowRecordNotConstructible(std::string_view type) {
  throw JsonCastError(Format("{} is not constructible from JSON", type));
}

void ThrowOverflow(std::string_view type, const boost::json::value& v) {
  const std::string number = v.is_int64() ? std::to_string(v.get_int64()) : std::to_string(v.get_uint64());
  throw JsonCastError(Format("overflow detected: {} is not constructible from JSON integer {}", type, number));
}

void ThrowUnknownName(std::string_view text, std::string_view type) {
  throw JsonCastError(Format("JSON string, {}, is not convertible to {}", ReplyTextForMessage(text), type));
}

const boost::json::value& JsonObjectAt(const boost::json::object& object, std::string_view key) {
  if (const boost::json::value* v = object.if_contains(boost::json::string_view(key.data(), key.size()))) return *v;
  throw std::out_of_range(Format("JSON object key not found: {}", key));
}

void JsonRead<bool>::Read(const boost::json::value& v, bool& out) {
  switch (v.kind()) {
    case boost::json::kind::bool_: out = v.get_bool(); return;
    case boost::json::kind::null: out = false; return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64: {
      const bool zero = v.is_int64() ? v.get_int64() == 0 : v.get_uint64() == 0;
      const bool one = v.is_int64() ? v.get_int64() == 1 : v.get_uint64() == 1;
      if (!zero && !one) ThrowOverflow(Name(), v);
      out = one;
      return;
    }
    case boost::json::kind::double_: out = v.get_double() != 0.0; return;
    default: ThrowNotConstructible(Name(), v);
  }
}

namespace detail {

namespace {

namespace json = boost::json;
using json::error_code;

// Strings of a longer escaped form have their text reserved before their parts are gathered.
constexpr std::size_t kReservedStringBytes = std::size_t{1} << 16;

// The parse events of ReadJsonText, handed to the reader of the container they belong to. A
// container that nothing reads is passed over by its depth alone; one asked for whole goes
// into a value stack until it closes.
class TextEvents {
 public:
  TextEvents(JsonContainerReader& root, std::string_view text) : root_(root), top_(&root), text_(text) {}

  bool on_object_begin(error_code&) { return Begin(true); }
  bool on_array_begin(error_code&) { return Begin(false); }
  bool on_object_end(std::size_t n, error_code&) {
    if (whole_ > 0) stack_.push_object(n);
    return End();
  }
  bool on_array_end(std::size_t n, error_code&) {
    if (whole_ > 0) stack_.push_array(n);
    return End();
  }

  bool on_key_part(json::string_view s, std::size_t, error_code&) {
    if (whole_ > 0)
      stack_.push_chars(s);
    else if (skip_ == 0)
      part_.append(s.data(), s.size());
    mark_ = nullptr;
    return true;
  }
  bool on_key(json::string_view s, std::size_t, error_code&) {
    if (whole_ > 0) {
      stack_.push_key(s);
    } else if (skip_ == 0) {
      Top().Key(Text(s));
      part_.clear();
    }
    MarkAfterQuote(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, error_code&) {
    if (whole_ > 0) {
      stack_.push_chars(s);
    } else if (Taken()) {
      if (part_.empty()) ReserveString(s);
      part_.append(s.data(), s.size());
    }
    mark_ = nullptr;
    return true;
  }
  bool on_string(json::string_view s, std::size_t, error_code&) {
    MarkAfterQuote(s);
    if (whole_ > 0) {
      stack_.push_string(s);
    } else if (Taken()) {
      // Handed on without a copy: a view of the reply, or the parts gathered, to be moved.
      if (part_.empty()) {
        Top().String({s.data(), s.size()}, nullptr);
      } else {
        part_.append(s.data(), s.size());
        Top().String(part_, &part_);
      }
      part_.clear();
    }
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view s, error_code&) {
    MarkAfter(s);
    return Scalar([&] { stack_.push_int64(i); }, i);
  }
  bool on_uint64(std::uint64_t u, json::string_view s, error_code&) {
    MarkAfter(s);
    return Scalar([&] { stack_.push_uint64(u); }, u);
  }
  bool on_double(double d, json::string_view s, error_code&) {
    MarkAfter(s);
    return Scalar([&] { stack_.push_double(d); }, d);
  }
  bool on_bool(bool b, error_code&) {
    return Scalar([&] { stack_.push_bool(b); }, b);
  }
  bool on_null(error_code&) {
    return Scalar([&] { stack_.push_null(); }, nullptr);
  }

 private:
  JsonContainerReader& Top() noexcept { return *top_; }

  // Whether `s` lies in the reply text (and not in the parser's buffer of unescaped pieces).
  bool InText(json::string_view s) const noexcept {
    return s.data() >= text_.data() && s.data() + s.size() <= text_.data() + text_.size();
  }
  // The end of the last token read where it is known: past a number, past a closing quote.
  void MarkAfter(json::string_view s) noexcept { mark_ = InText(s) ? s.data() + s.size() : nullptr; }
  void MarkAfterQuote(json::string_view s) noexcept {
    mark_ = InText(s) && s.data() + s.size() < text_.data() + text_.size() ? s.data() + s.size() + 1 : nullptr;
  }
  // A string that comes in parts (it holds escapes) takes at most the bytes of its escaped
  // form: reserved at once, so that a text of hundreds of megabytes is never moved again while
  // its parts are gathered. Its place is that of its first part when that lies in the reply,
  // else the first quote past the last token read there (only white space, punctuation, true,
  // false or null lie between). Unknown, or short: it grows as it comes.
  void ReserveString(json::string_view first) {
    const char* const end = text_.data() + text_.size();
    const char* p = nullptr;
    if (InText(first)) {
      p = first.data();
    } else if (mark_ != nullptr) {
      p = std::find(mark_, end, '"');
      if (p == end) return;
      ++p;
    } else {
      return;
    }
    const char* q = p;
    while (q < end && *q != '"') q += *q == '\\' && end - q > 1 ? 2 : 1;
    const auto bytes = static_cast<std::size_t>(q - p);
    if (bytes > kReservedStringBytes) part_.reserve(bytes);
  }
  bool Taken() noexcept { return skip_ == 0 && Top().Takes(); }
  // The whole key or string: `last` alone, or after the parts before it.
  std::string_view Text(json::string_view last) {
    if (part_.empty()) return {last.data(), last.size()};
    part_.append(last.data(), last.size());
    return part_;
  }

  // A number, bool or null: onto the stack of a value read whole, or to the reader that takes
  // it. One value holds every scalar in turn: a scalar replaces another in place, while a value
  // of its own per event would cost a call to its destructor.
  // A reader that does not take the value ignores it: asking it first would cost a call more.
  template <class Push, class T>
  bool Scalar(Push push, T v) {
    if (whole_ > 0) {
      push();
    } else if (skip_ == 0) {
      scalar_ = v;
      top_->Value(scalar_);
    }
    return true;
  }

  bool Begin(bool object) {
    if (skip_ > 0) {
      ++skip_;
    } else if (whole_ > 0) {
      ++whole_;
    } else {
      JsonOpen how = Top().Open(object);
      switch (how.how) {
        case JsonOpen::How::Skip: skip_ = 1; break;
        case JsonOpen::How::Whole:
          stack_.reset();
          whole_ = 1;
          break;
        case JsonOpen::How::Read:
          open_.push_back(std::move(how.reader));
          top_ = open_.back().get();
          break;
      }
    }
    return true;
  }

  bool End() {
    if (skip_ > 0) {
      --skip_;
    } else if (whole_ > 0) {
      if (--whole_ == 0) Top().Whole(stack_.release());
    } else {
      std::exception_ptr failure = top_->End();
      open_.pop_back();
      top_ = open_.empty() ? &root_ : open_.back().get();
      top_->Closed(std::move(failure));
    }
    return true;
  }

  JsonContainerReader& root_;
  std::vector<std::unique_ptr<JsonContainerReader>> open_;  // the containers being read, innermost last
  JsonContainerReader* top_;                                 // the innermost, or the root
  std::size_t skip_ = 0;   // depth inside a container that nothing reads
  std::size_t whole_ = 0;  // depth inside a container read whole
  json::value_stack stack_;
  json::value scalar_;  // the scalar handed to the reader
  std::string part_;    // the parts of a key or string so far
  std::string_view text_;       // the reply
  const char* mark_ = nullptr;  // past the last token read in the reply (null: not known)
};

}  // namespace

void ReadJsonEvents(std::string_view text, JsonContainerReader& root) {
  TextEvents events(root, text);
  ParseJsonEvents(text, events);
}

}  // namespace detail

}  // namespace tessra
