/*
 * Parses one complete JSON text into a boost::json::value in which a repeated key can keep its
 * first value instead of its last, for objects held by chosen member names at whatever depth. The
 * parser sends events to a handler, which stacks finished values and keeps one frame for each open
 * object or array that is being built. A repeated key starts a skip, and the events of its value
 * build nothing until that value ends. The result is taken from the stack once the whole text has
 * been read without error.
 */
#include <string>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "tessra/client/json_parse.hpp"
#include "tessra/client/json_read.hpp"
#include "json_number.hpp"

namespace tessra {

namespace {

namespace json = boost::json;
using json::error_code;
using json::string_view;

// Builds the document as Boost.JSON's parser does, except inside the objects named by `keys`:
// there a key met before makes the handler drop the member (its value's events are skipped).
class FirstWinsHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // Copying an initializer_list copies no elements, so keys_ refers to the caller's list, which
  // must live until the parse is over.
  FirstWinsHandler(std::initializer_list<std::string_view> keys, json::storage_ptr sp) : keys_(keys) {
    stack_.reset(std::move(sp));
  }
  json::value Release() { return stack_.release(); }
  bool Overflowed() const noexcept { return overflow_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return Open(true); }
  bool on_object_end(std::size_t, error_code&) {
    if (Close()) {
      // The frame's own count is used because the parser also counts dropped members: for
      // {"a":1,"a":2} in a first-wins object it reports 2 while the stack holds one.
      stack_.push_object(frames_.back().members);
      frames_.pop_back();
      Counted();
    }
    return true;
  }
  bool on_array_begin(error_code&) { return Open(false); }
  bool on_array_end(std::size_t n, error_code&) {
    if (Close()) {
      frames_.pop_back();
      stack_.push_array(n);
      Counted();
    }
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (skip_ == 0) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (skip_ != 0) return true;
    // The key may come in pieces and is put together before anything reaches the stack, since a
    // key pushed there could not be withdrawn if it proved to be a repeat.
    key_.append(s.data(), s.size());
    Frame& f = frames_.back();
    if (f.first_wins && !f.seen.insert(key_).second) {
      skip_ = 1;  // drop this member: its value is skipped
    } else {
      stack_.push_key(key_);
      ++f.members;
      named_ = false;
      for (const std::string_view k : keys_) named_ = named_ || k == key_;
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
  bool on_number_part(string_view s, error_code&) {
    number_.Part(s);
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    number_.Clear();
    if (Scalar()) stack_.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.Clear();
    if (Scalar()) stack_.push_uint64(u);
    return true;
  }
  bool on_double(double d, string_view s, error_code& ec) {
    // The conversion runs inside a dropped value too, so a number out of range there still fails
    // the parse.
    if (!number_.Nearest(s, d)) {
      overflow_ = true;
      ec = json::error::exponent_overflow;
      return false;
    }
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
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  struct Frame {
    bool first_wins = false;
    std::size_t members = 0;
    boost::unordered_flat_set<std::string> seen;
  };

  // skip_: 0 when building; else 1 + the depth of open containers inside the dropped value.
  bool Open(bool object) {
    // For the repeat in {"a":1,"a":[2,[3]]} the counter starts at 1, the opening brackets raise it
    // to 3, and the closing ones lower it to 2 and then 1, which Close turns into 0.
    if (skip_ != 0) {
      ++skip_;
      return true;
    }
    Frame f;
    // An array uses up the mark as well: in {"k":[{"a":1,"a":2}]} with k listed, the inner object
    // follows the usual rule and its last a wins.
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
  void Counted() { named_ = false; }

  std::initializer_list<std::string_view> keys_;
  json::value_stack stack_;
  detail::JsonNumberText number_;
  std::vector<Frame> frames_;
  std::string key_;
  std::size_t skip_ = 0;
  bool named_ = false;  ///< the next value is held by a member named in keys_
  bool overflow_ = false;
};

}  // namespace

// The root object has no name, so it keeps the usual last-wins rule whatever the keys are. A
// failed parse throws JsonReadError.
boost::json::value ParseJsonFirstDuplicateWins(std::string_view text, std::initializer_list<std::string_view> keys) {
  json::parse_options opt;
  opt.max_depth = 256;
  json::basic_parser<FirstWinsHandler> p(opt, keys, json::storage_ptr());
  error_code ec;
  const std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && n < text.size()) ec = json::error::extra_data;
  if (ec)
    throw JsonReadError("read JSON error: " +
                        (p.handler().Overflowed() ? std::string("number out of range") : ec.message()));
  return p.handler().Release();
}

}  // namespace tessra
