/*
 * Parses strict JSON text in a single pass and can report, from the same pass, the first root
 * member with a given key. Parser events go to a handler that may build the document and also
 * tells a probe the current nesting depth. The probe matches keys at depth 1 and copies the text
 * of the value that follows the first match. Building is a template choice, so a caller that needs
 * just the one member pays for no document. On any parse error the reported member is reset, even
 * if it had been found before the error.
 */
#include "tessra/client/json_parse.hpp"

#include <optional>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include "json_number.hpp"

namespace tessra {

namespace {

namespace json = boost::json;
using json::error_code;
using json::string_view;

// Replies nest a few levels; the limit keeps a hostile reply from exhausting the stack when
// the value is destroyed.
constexpr std::size_t kMaxDepth = 256;

// Follows the events of one parse and notes the first root member named `key`.
class FirstMemberProbe {
 public:
  // A null `out` switches the probe off: Watching then stays false, so pending_ is not set and
  // Found, which writes through the pointer, is not reached.
  FirstMemberProbe(std::string_view key, FirstMember* out) : key_(key), out_(out) {}

  bool Active() const noexcept { return out_ != nullptr; }

  void KeyPart(std::size_t depth, string_view s) {
    if (Watching(depth)) buffer_.append(s.data(), s.size());
  }
  void Key(std::size_t depth, string_view s) {
    if (!Watching(depth)) return;
    buffer_.append(s.data(), s.size());
    // pending_ marks that the next value belongs to the wanted key. For {"a":1,"b":2} with key b
    // it is false after a and true after b. An escaped key is compared in its decoded form.
    pending_ = buffer_ == key_;
    buffer_.clear();
  }
  // A container opens at `depth` (before it is entered).
  void Open(std::size_t depth, bool object) {
    if (depth == 0) {
      // An object root counts as Missing until a match turns up, so Finish can report this kind
      // unchanged when there is none.
      root_kind_ = object ? FirstMember::Kind::Missing : FirstMember::Kind::NotAnObject;
    } else if (pending_) {
      // No depth test is needed: pending_ is set at depth 1 and cleared by the very next value. A
      // container is noted by a placeholder, as its contents come in later events.
      Found(FirstMember::Kind::Other, object ? "{...}" : "[...]");
    }
  }
  void StringPart(std::size_t depth, string_view s) {
    if (depth == 1 && pending_) buffer_.append(s.data(), s.size());
  }
  void String(std::size_t depth, string_view s) {
    if (depth == 0) {
      root_kind_ = FirstMember::Kind::NotAnObject;
    } else if (depth == 1 && pending_) {
      buffer_.append(s.data(), s.size());
      Found(FirstMember::Kind::String, buffer_);
    }
  }
  void NumberPart(std::size_t depth, string_view s) {
    if (depth == 1 && pending_) buffer_.append(s.data(), s.size());
  }
  // A number, true, false or null.
  void Scalar(std::size_t depth, string_view s) {
    if (depth == 0) {
      root_kind_ = FirstMember::Kind::NotAnObject;
    } else if (depth == 1 && pending_) {
      buffer_.append(s.data(), s.size());
      Found(FirstMember::Kind::Other, buffer_);
    }
  }
  // The parse ended well.
  void Finish() {
    // Without a match the result is the kind of the root, with no text. A match has already
    // written its own result and must not be overwritten.
    if (out_ != nullptr && !found_) {
      out_->kind = root_kind_;
      out_->text.clear();
    }
  }

 private:
  bool Watching(std::size_t depth) const noexcept { return out_ != nullptr && !found_ && depth == 1; }
  void Found(FirstMember::Kind kind, std::string_view text) {
    out_->kind = kind;
    // The copy comes before buffer_ is cleared below, because `text` may be a view of that buffer.
    out_->text.assign(text);
    found_ = true;
    pending_ = false;
    buffer_.clear();
  }

  std::string_view key_;
  FirstMember* out_;
  FirstMember::Kind root_kind_ = FirstMember::Kind::NotJson;
  std::string buffer_;
  bool pending_ = false;
  bool found_ = false;
};

// The parser's handler: builds the document (when kBuild) the way Boost.JSON's own parser
// does, refuses numbers beyond the double range, and feeds the probe.
template <bool kBuild>
class Handler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Handler(std::string_view key, FirstMember* first) : probe_(key, first) {}

  json::value_stack& Stack() { return *stack_; }
  FirstMemberProbe& Probe() { return probe_; }
  bool Overflowed() const noexcept { return overflow_; }
  void StartDocument(json::storage_ptr sp) {
    if constexpr (kBuild) {
      // The stack works inside temp_, which is part of this handler, so the handler must stay
      // where it is while the stack exists. This call must come before the first event when
      // building.
      stack_.emplace(json::storage_ptr(), temp_, sizeof temp_);
      stack_->reset(std::move(sp));
    }
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    // The probe gets the depth outside the container, so the root opens at 0 and the root's
    // members are seen at 1.
    probe_.Open(depth_++, true);
    return true;
  }
  bool on_object_end(std::size_t n, error_code&) {
    --depth_;
    if constexpr (kBuild) stack_->push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) {
    probe_.Open(depth_++, false);
    return true;
  }
  bool on_array_end(std::size_t n, error_code&) {
    --depth_;
    if constexpr (kBuild) stack_->push_array(n);
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    probe_.KeyPart(depth_, s);
    if constexpr (kBuild) stack_->push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    probe_.Key(depth_, s);
    if constexpr (kBuild) stack_->push_key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    probe_.StringPart(depth_, s);
    if constexpr (kBuild) stack_->push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    probe_.String(depth_, s);
    if constexpr (kBuild) stack_->push_string(s);
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    probe_.NumberPart(depth_, s);
    number_.Part(s);
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code&) {
    // The integer is already converted exactly; parts left behind would otherwise be put in front
    // of the next real number's text.
    number_.Clear();
    probe_.Scalar(depth_, s);
    if constexpr (kBuild) stack_->push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view s, error_code&) {
    number_.Clear();
    probe_.Scalar(depth_, s);
    if constexpr (kBuild) stack_->push_uint64(u);
    return true;
  }
  bool on_double(double d, string_view s, error_code& ec) {
    // The range test comes before the probe and the stack see the number, so a refused number
    // leaves no trace in either. The probe receives the spelling of the text, so 1.50 is noted as
    // "1.50".
    if (!number_.Nearest(s, d)) {
      overflow_ = true;
      ec = json::error::exponent_overflow;
      return false;
    }
    probe_.Scalar(depth_, s);
    if constexpr (kBuild) stack_->push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    probe_.Scalar(depth_, b ? "true" : "false");
    if constexpr (kBuild) stack_->push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    probe_.Scalar(depth_, "null");
    if constexpr (kBuild) stack_->push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  FirstMemberProbe probe_;
  detail::JsonNumberText number_;
  // The stack's first room, as Boost.JSON's own parse has it, before it takes heap memory.
  unsigned char temp_[kBuild ? 4096 : 1];
  std::optional<json::value_stack> stack_;
  std::size_t depth_ = 0;
  bool overflow_ = false;
};

json::parse_options StrictOptions() {
  json::parse_options opt;
  opt.max_depth = kMaxDepth;
  opt.allow_comments = false;
  opt.allow_trailing_commas = false;
  opt.allow_invalid_utf8 = false;
  return opt;
}

// One complete pass over `text`; the error code tells how it ended.
template <bool kBuild>
void RunParser(json::basic_parser<Handler<kBuild>>& p, std::string_view text, error_code& ec) {
  // `false` says that no more text follows, so a document cut short is an error here. The parser
  // stops after one value, and in `1 2` the second number is what makes n smaller than the size.
  const std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && n < text.size()) ec = json::error::extra_data;
  if (!ec) p.handler().Probe().Finish();
}

boost::json::value Parse(std::string_view text, std::string_view key, FirstMember* first) {
  json::basic_parser<Handler<true>> p(StrictOptions(), key, first);
  // The default resource: a counted (shared) arena would cost an atomic count per value.
  p.handler().StartDocument(json::storage_ptr());
  error_code ec;
  RunParser(p, text, ec);
  if (ec) {
    // The probe may have written its match before the error: {"a":1,"b"} notes a and fails later.
    // The reset keeps the caller from using a member of a broken document.
    if (first != nullptr) *first = FirstMember{};
    throw JsonReadError("read JSON error: " +
                        (p.handler().Overflowed() ? std::string("number out of range") : ec.message()));
  }
  return p.handler().Stack().release();
}

}  // namespace

// The null pointer leaves the probe idle, so the empty key is not compared with anything.
boost::json::value ParseJson(std::string_view text) { return Parse(text, {}, nullptr); }

boost::json::value ParseJson(std::string_view text, std::string_view key, FirstMember& first) {
  return Parse(text, key, &first);
}

FirstMember FindFirstMember(std::string_view text, std::string_view key) {
  FirstMember first;
  // StartDocument is not called because this handler builds nothing and has no stack to set up. An
  // error is reported through the returned value instead of an exception.
  json::basic_parser<Handler<false>> p(StrictOptions(), key, &first);
  error_code ec;
  RunParser(p, text, ec);
  if (ec) first = FirstMember{};
  return first;
}

}  // namespace tessra
