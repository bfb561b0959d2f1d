#include "tessra/client/common/json_parse.hpp"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/json/value_stack.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "tessra/client/common/json_parse_events.hpp"
#include "tessra/client/common/json_read.hpp"

namespace tessra {

namespace detail {

boost::json::parse_options StrictJsonParseOptions() noexcept {
  boost::json::parse_options opt;
  opt.max_depth = 256;
  opt.allow_comments = false;
  opt.allow_trailing_commas = false;
  opt.allow_invalid_utf8 = false;
  return opt;
}

void ThrowJsonReadError(const boost::json::error_code& ec, bool number_overflow) {
  throw JsonReadError("read JSON error: " + (number_overflow ? std::string("number out of range") : ec.message()));
}

}  // namespace detail

namespace {

namespace json = boost::json;
using json::error_code;
using json::string_view;

// Nothing to note beside the document.
struct NoObserver {
  void KeyPart(std::size_t, string_view) {}
  void Key(std::size_t, string_view) {}
  void Open(std::size_t, bool) {}
  void Close(std::size_t, std::size_t) {}
  void StringPart(std::size_t, string_view) {}
  void String(std::size_t, string_view) {}
  void NumberPart(std::size_t, string_view) {}
  void Scalar(std::size_t, string_view) {}
};

// Notes the first root member named `key` during the parse.
class FirstMemberProbe : public NoObserver {
 public:
  FirstMemberProbe(std::string_view key, FirstMember* out) : key_(key), out_(out) {}

  void KeyPart(std::size_t depth, string_view s) {
    if (Watching(depth)) buffer_.append(s.data(), s.size());
  }
  void Key(std::size_t depth, string_view s) {
    if (!Watching(depth)) return;
    buffer_.append(s.data(), s.size());
    pending_ = buffer_ == key_;
    buffer_.clear();
  }
  // A container opens at `depth` (before it is entered).
  void Open(std::size_t depth, bool object) {
    if (depth == 0) {
      root_kind_ = object ? FirstMember::Kind::Missing : FirstMember::Kind::NotAnObject;
    } else if (pending_) {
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
    if (out_ != nullptr && !found_) {
      out_->kind = root_kind_;
      out_->text.clear();
    }
  }

 private:
  bool Watching(std::size_t depth) const noexcept { return out_ != nullptr && !found_ && depth == 1; }
  void Found(FirstMember::Kind kind, std::string_view text) {
    out_->kind = kind;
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

// Whether `key` is one of `keys`.
bool IsNamed(std::initializer_list<std::string_view> keys, std::string_view key) noexcept {
  for (const std::string_view k : keys)
    if (k == key) return true;
  return false;
}

// Counts the members of the objects held by members named in `keys` (anywhere below the root),
// as the text has them, duplicates included.
class NamedObjectCounter : public NoObserver {
 public:
  explicit NamedObjectCounter(std::initializer_list<std::string_view> keys) : keys_(keys) {}

  std::size_t Members() const noexcept { return members_; }
  /// Whether any such object holds a container.
  bool Nested() const noexcept { return nested_; }

  void KeyPart(std::size_t, string_view s) { key_.append(s.data(), s.size()); }
  void Key(std::size_t, string_view s) {
    if (key_.empty()) {
      named_ = IsNamed(keys_, std::string_view(s.data(), s.size()));
    } else {
      key_.append(s.data(), s.size());
      named_ = IsNamed(keys_, key_);
      key_.clear();
    }
  }
  void Open(std::size_t depth, bool object) {
    if (open_ > 0) nested_ = true;
    named_at_[depth] = object && named_;
    open_ += named_at_[depth];
    named_ = false;
  }
  void Close(std::size_t depth, std::size_t n) {
    if (!named_at_[depth]) return;
    members_ += n;
    --open_;
  }
  void String(std::size_t, string_view) { named_ = false; }
  void Scalar(std::size_t, string_view) { named_ = false; }

 private:
  std::initializer_list<std::string_view> keys_;
  std::string key_;
  std::array<bool, 257> named_at_{};  // per open container (the parse allows 256 levels)
  std::size_t open_ = 0;              // named objects open
  std::size_t members_ = 0;
  bool named_ = false;  // the next value is held by a named member
  bool nested_ = false;
};

// Builds the document the way Boost.JSON's own parser does (when kBuild) and shows the events
// to `observer` with the depth of the container they occur in (the root value at 0).
template <class Observer, bool kBuild = true>
class DocumentBuilder {
 public:
  explicit DocumentBuilder(Observer& observer) : observer_(observer) {
    if constexpr (kBuild) {
      stack_.emplace(json::storage_ptr(), temp_, sizeof temp_);
      // The default resource: a counted (shared) arena would cost an atomic count per value.
      stack_->reset(json::storage_ptr());
    }
  }
  json::value Release() { return stack_->release(); }

  bool on_object_begin(error_code&) {
    observer_.Open(depth_++, true);
    return true;
  }
  bool on_object_end(std::size_t n, error_code&) {
    observer_.Close(--depth_, n);
    if constexpr (kBuild) stack_->push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) {
    observer_.Open(depth_++, false);
    return true;
  }
  bool on_array_end(std::size_t n, error_code&) {
    observer_.Close(--depth_, n);
    if constexpr (kBuild) stack_->push_array(n);
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    observer_.KeyPart(depth_, s);
    if constexpr (kBuild) stack_->push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    observer_.Key(depth_, s);
    if constexpr (kBuild) stack_->push_key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    observer_.StringPart(depth_, s);
    if constexpr (kBuild) stack_->push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    observer_.String(depth_, s);
    if constexpr (kBuild) stack_->push_string(s);
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    observer_.NumberPart(depth_, s);
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code&) {
    observer_.Scalar(depth_, s);
    if constexpr (kBuild) stack_->push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view s, error_code&) {
    observer_.Scalar(depth_, s);
    if constexpr (kBuild) stack_->push_uint64(u);
    return true;
  }
  bool on_double(double d, string_view s, error_code&) {
    observer_.Scalar(depth_, s);
    if constexpr (kBuild) stack_->push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    observer_.Scalar(depth_, b ? "true" : "false");
    if constexpr (kBuild) stack_->push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    observer_.Scalar(depth_, "null");
    if constexpr (kBuild) stack_->push_null();
    return true;
  }

 private:
  Observer& observer_;
  // The stack's first room, as Boost.JSON's own parse has it, before it takes heap memory.
  unsigned char temp_[kBuild ? 4096 : 1];
  std::optional<json::value_stack> stack_;
  std::size_t depth_ = 0;
};

template <class Observer>
json::value BuildDocument(std::string_view text, Observer& observer) {
  DocumentBuilder<Observer> builder(observer);
  ParseJsonEvents(text, builder);
  return builder.Release();
}

// Builds the document as Boost.JSON's parser does, except inside the objects named by `keys`:
// there a key met before makes the reader drop the member (its value's events are skipped).
class FirstWinsBuilder {
 public:
  explicit FirstWinsBuilder(std::initializer_list<std::string_view> keys) : keys_(keys) {
    stack_.reset(json::storage_ptr());
  }
  json::value Release() { return stack_.release(); }

  bool on_object_begin(error_code&) { return Open(true); }
  bool on_object_end(std::size_t, error_code&) {
    if (Close()) {
      stack_.push_object(frames_.back().members);
      frames_.pop_back();
      named_ = false;
    }
    return true;
  }
  bool on_array_begin(error_code&) { return Open(false); }
  bool on_array_end(std::size_t n, error_code&) {
    if (Close()) {
      frames_.pop_back();
      stack_.push_array(n);
      named_ = false;
    }
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (skip_ == 0) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (skip_ != 0) return true;
    key_.append(s.data(), s.size());
    Frame& f = frames_.back();
    if (f.first_wins && !f.seen.insert(key_).second) {
      skip_ = 1;  // drop this member: its value is skipped
    } else {
      stack_.push_key(key_);
      ++f.members;
      named_ = IsNamed(keys_, key_);
    }
    key_.clear();
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    if (skip_ == 0) stack_.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    if (Scalar()) stack_.push_string(s);
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    if (Scalar()) stack_.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    if (Scalar()) stack_.push_uint64(u);
    return true;
  }
  bool on_double(double d, string_view, error_code&) {
    if (Scalar()) stack_.push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    if (Scalar()) stack_.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    if (Scalar()) stack_.push_null();
    return true;
  }

 private:
  struct Frame {
    bool first_wins = false;
    std::size_t members = 0;
    boost::unordered_flat_set<std::string> seen;
  };

  // skip_: 0 when building; else 1 + the depth of open containers inside the dropped value.
  bool Open(bool object) {
    if (skip_ != 0) {
      ++skip_;
      return true;
    }
    Frame f;
    f.first_wins = object && named_;
    named_ = false;
    frames_.push_back(std::move(f));
    return true;
  }
  // True when the container closed is one that is built.
  bool Close() {
    if (skip_ == 0) return true;
    if (--skip_ == 1) skip_ = 0;  // the dropped value ends with this container
    return false;
  }
  // True when the scalar is built.
  bool Scalar() {
    if (skip_ == 1) {
      skip_ = 0;  // the dropped value was this scalar
      return false;
    }
    if (skip_ != 0) return false;
    named_ = false;
    return true;
  }

  std::initializer_list<std::string_view> keys_;
  json::value_stack stack_;
  std::vector<Frame> frames_;
  std::string key_;
  std::size_t skip_ = 0;
  bool named_ = false;  ///< the next value is held by a member named in keys_
};

// Writes the events back as compact text, as the writer of a document writes its values; notes
// an object that repeats a key, whose document would differ (one member for the key). Keys are
// compared by hash: two that collide only cost the document road.
class CompactWriter {
 public:
  // The text's own length is room for the written text but for a few numbers written longer
  // (1e5 as 100000.0); room not written costs no memory.
  explicit CompactWriter(std::size_t room) : writer_(room) {}
  bool Repeated() const noexcept { return repeated_; }
  JsonText Finish() { return writer_.Finish(); }

  bool on_object_begin(error_code&) {
    if (repeated_) return true;
    writer_.BeginObject();
    if (objects_ == keys_.size()) keys_.emplace_back();
    keys_[objects_++].clear();
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    if (repeated_) return true;
    writer_.EndObject();
    --objects_;
    return true;
  }
  bool on_array_begin(error_code&) {
    if (!repeated_) writer_.BeginArray();
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    if (!repeated_) writer_.EndArray();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) { return Part(s); }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (repeated_) return true;
    const std::string_view key = Whole(s);
    repeated_ = !keys_[objects_ - 1].insert(boost::hash<std::string_view>()(key)).second;
    writer_.Key(key);
    part_.clear();
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) { return Part(s); }
  bool on_string(string_view s, std::size_t, error_code&) {
    if (repeated_) return true;
    writer_.String(Whole(s));
    part_.clear();
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    if (!repeated_) writer_.Int(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    if (!repeated_) writer_.Uint(u);
    return true;
  }
  bool on_double(double d, string_view, error_code&) {
    if (!repeated_) writer_.Real(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    if (!repeated_) writer_.Bool(b);
    return true;
  }
  bool on_null(error_code&) {
    if (!repeated_) writer_.Null();
    return true;
  }

 private:
  bool Part(string_view s) {
    if (!repeated_) part_.append(s.data(), s.size());
    return true;
  }
  std::string_view Whole(string_view last) {
    if (part_.empty()) return {last.data(), last.size()};
    part_.append(last.data(), last.size());
    return part_;
  }

  JsonWriter writer_;
  std::vector<boost::unordered_flat_set<std::size_t>> keys_;  // the key hashes of each open object
  std::size_t objects_ = 0;                                   // objects open
  std::string part_;
  bool repeated_ = false;
};

// The members of the objects held by members named in `keys` that the document holds; inside
// such objects only when `inside`.
std::size_t NamedObjectMembers(const json::value& v, std::initializer_list<std::string_view> keys, bool inside) {
  std::size_t n = 0;
  if (const json::object* o = v.if_object()) {
    for (const auto& m : *o) {
      const json::value& x = m.value();
      if (!x.is_structured()) continue;
      const bool named = x.is_object() && IsNamed(keys, std::string_view(m.key().data(), m.key().size()));
      if (named) n += x.get_object().size();
      if (!named || inside) n += NamedObjectMembers(x, keys, inside);
    }
  } else if (const json::array* a = v.if_array()) {
    for (const json::value& x : *a)
      if (x.is_structured()) n += NamedObjectMembers(x, keys, inside);
  }
  return n;
}

}  // namespace

boost::json::value ParseJson(std::string_view text) {
  NoObserver none;
  return BuildDocument(text, none);
}

boost::json::value ParseJson(std::string_view text, std::string_view key, FirstMember& first) {
  FirstMemberProbe probe(key, &first);
  try {
    json::value v = BuildDocument(text, probe);
    probe.Finish();
    return v;
  } catch (const JsonReadError&) {
    first = FirstMember{};
    throw;
  }
}

FirstMember FindFirstMember(std::string_view text, std::string_view key) {
  FirstMember first;
  FirstMemberProbe probe(key, &first);
  DocumentBuilder<FirstMemberProbe, false> events(probe);
  try {
    ParseJsonEvents(text, events);
  } catch (const JsonReadError&) {
    return FirstMember{};
  }
  probe.Finish();
  return first;
}

JsonText CompactJsonText(std::string_view text) {
  CompactWriter writer(text.size());
  ParseJsonEvents(text, writer);
  if (!writer.Repeated()) return writer.Finish();
  return WriteJsonText(ParseJson(text), JsonStyle::Compact);
}

boost::json::value ParseJsonFirstDuplicateWins(std::string_view text, std::initializer_list<std::string_view> keys) {
  // Replies seldom repeat a key: the plain document, counting what the named objects hold in
  // the text, serves unless the document holds fewer. Then a named object repeated a key (or a
  // dropped duplicate held named objects), and the text is read again keeping first members.
  NamedObjectCounter counter(keys);
  json::value document = BuildDocument(text, counter);
  if (NamedObjectMembers(document, keys, counter.Nested()) == counter.Members()) return document;
  document = nullptr;
  FirstWinsBuilder builder(keys);
  ParseJsonEvents(text, builder);
  return builder.Release();
}

}  // namespace tessra
