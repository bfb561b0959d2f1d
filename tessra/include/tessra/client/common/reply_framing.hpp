#pragma once
// The framing of a reply as its bytes arrive, in order, whoever reads them: the counting of the
// status line and the header section against the reply bounds, and the chunks of a chunked
// body. The HTTP client's reading stream feeds every byte the library takes through them.

#include <cstddef>
#include <cstdint>

#include "tessra/client/common/http_client.hpp"

namespace tessra::detail {

/// The bound a reply went past; Budget: the replies held together reached the process's budget.
enum class ReplyBound : std::uint8_t { None, StatusLine, HeaderBytes, HeaderFields, Body, ChunkLine, Budget };

/// Counts a reply's status line and header section as its bytes arrive, in order.
class HeadCounter {
 public:
  explicit HeadCounter(const ReplyLimits& limits) noexcept : limits_(limits) {}
  /// Counts one byte; the bound it goes past, or None.
  ReplyBound Add(char c) noexcept;
  /// Whether the bytes so far end with an empty line (the end of a head, an interim one included).
  bool AtEmptyLine() const noexcept { return line_ == 0 && previous_line_empty_; }

 private:
  ReplyLimits limits_;
  std::size_t bytes_ = 0;
  std::size_t fields_ = 0;
  std::size_t line_ = 0;  // bytes of the line being read
  bool status_line_ = false;  // the line begins with "HTTP/": the library matches it with a regex
  bool cr_ = false;           // the last byte was CR
  bool previous_line_empty_ = false;
};

/// Follows the framing of a chunked body byte by byte: the library takes a body cut inside a
/// chunk-end line, or one with bytes after a chunk's data, for a whole one, and reads a chunk
/// line of any length into memory.
class ChunkFraming {
 public:
  /// The longest chunk line (size and extensions).
  static constexpr std::size_t kMaxLineBytes = std::size_t{4} << 10;
  /// Follows `n` more bytes; false once the framing is broken (then for good).
  bool Add(const char* data, std::size_t n) noexcept;
  /// Whether what broke it was a chunk line longer than kMaxLineBytes (a bound, not a cut).
  bool LineTooLong() const noexcept { return too_long_; }
  /// The last chunk and the empty line after it have been read, and nothing more.
  bool Complete() const noexcept { return state_ == State::Done; }
  /// The bytes of the chunks' data so far: the body, without its chunk lines and line ends.
  std::uint64_t DataBytes() const noexcept { return data_bytes_; }

 private:
  enum class State : std::uint8_t { Size, SizeRest, Data, DataCr, DataLf, TrailerCr, TrailerLf, Done, Bad };
  State state_ = State::Size;
  std::uint64_t size_ = 0;
  std::uint64_t data_bytes_ = 0;
  std::size_t line_ = 0;  // bytes of the chunk line so far
  bool digits_ = false;
  bool too_long_ = false;
};

}  // namespace tessra::detail
