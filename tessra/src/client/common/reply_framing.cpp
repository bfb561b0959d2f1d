/*
 * Checks the framing of a reply as its bytes arrive, storing none of them. HeadCounter takes the
 * head one character at a time and reports the first limit passed; ChunkFraming follows a chunked
 * body through a state machine. Both keep their state between calls, so it does not matter where
 * the reads split the reply.
 */
#include "tessra/client/common/reply_framing.hpp"

#include <algorithm>
#include <cstdint>

namespace tessra::detail {

namespace {

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ReplyBound HeadCounter::Add(char c) noexcept {
  if (++bytes_ > limits_.header_bytes) return ReplyBound::HeaderBytes;
  // Before the increment line_ is the position of c, so the flag survives while the first five
  // characters spell HTTP/.
  if (line_ < 5) status_line_ = (line_ == 0 || status_line_) && c == "HTTP/"[line_];
  ++line_;
  if (status_line_ && line_ > limits_.status_line_bytes) return ReplyBound::StatusLine;
  if (c == '\n') {
    // line_ already counts the newline: 1 is a bare LF, 2 after a CR is CR LF.
    const bool empty = line_ == 1 || (line_ == 2 && cr_);
    // The library takes a line ending with CR LF as a field, and skips any other.
    if (!empty && cr_ && !status_line_ && ++fields_ > limits_.header_fields) return ReplyBound::HeaderFields;
    previous_line_empty_ = empty;
    line_ = 0;
    status_line_ = false;
  }
  // Set after the newline test, which needs to know about the character before.
  cr_ = c == '\r';
  return ReplyBound::None;
}

bool ChunkFraming::Add(const char* data, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n && state_ != State::Bad; ++i) {
    const char c = data[i];
    if ((state_ == State::Size || state_ == State::SizeRest) && ++line_ > kMaxLineBytes) {
      state_ = State::Bad;
      too_long_ = true;
      break;
    }
    switch (state_) {
      case State::Size:
        if (const int d = HexValue(c); d >= 0) {
          // Another digit would push the top bits out. Otherwise the size builds up digit by
          // digit: 1A gives 1 * 16 + 10 = 26.
          if (size_ > (UINT64_MAX >> 4)) {
            state_ = State::Bad;
          } else {
            size_ = size_ * 16 + static_cast<std::uint64_t>(d);
            digits_ = true;
          }
          break;
        }
        if (!digits_) {
          state_ = State::Bad;
          break;
        }
        // Falls through because this character may itself be the LF that ends the line.
        state_ = State::SizeRest;
        [[fallthrough]];
      case State::SizeRest:  // a chunk extension, up to the line's end
        if (c == '\n') state_ = size_ == 0 ? State::TrailerCr : State::Data;
        break;
      case State::Data: {
        // Takes a run of data in one step. size_ is above 0 in this state, so take is at least 1
        // and the loop's own ++i makes up the difference. With 5 bytes due and 3 at hand, 2 remain
        // for the next call.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size_, n - i));
        size_ -= take;
        data_bytes_ += take;
        i += take - 1;
        if (size_ == 0) state_ = State::DataCr;
        break;
      }
      case State::DataCr: state_ = c == '\r' ? State::DataLf : State::Bad; break;
      case State::DataLf:
        state_ = c == '\n' ? State::Size : State::Bad;
        // size_ needs no reset: the data state has counted it down to 0.
        digits_ = false;
        line_ = 0;
        break;
      // The library reads no trailer fields: the empty line follows the last chunk at once.
      case State::TrailerCr: state_ = c == '\r' ? State::TrailerLf : State::Bad; break;
      case State::TrailerLf: state_ = c == '\n' ? State::Done : State::Bad; break;
      case State::Done:
      case State::Bad: state_ = State::Bad; break;
    }
  }
  return state_ != State::Bad;
}

}  // namespace tessra::detail
