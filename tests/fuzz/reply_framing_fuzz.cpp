// The framing of replies on arbitrary bytes, fed in pieces of arbitrary sizes: the chunks of a
// chunked body are whole exactly when a line-by-line reading of the text says so, and their data
// is counted as that reading counts it, however the bytes are split; the head counter stops at
// the byte, and with the bound, that a line-by-line count of the same bytes names. Input: a
// split seed, a mode byte, four bytes of bounds (heads), then the bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_support.hpp"
#include "tessra/client/common/reply_framing.hpp"

namespace {

using namespace tessra;
using detail::ChunkFraming;
using detail::HeadCounter;
using detail::ReplyBound;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole chunked body: chunk lines of hex digits and anything up to LF (at most the line bound
// with the LF), each chunk's data and CR LF, the last chunk, CR LF and nothing after. `data`:
// the bytes of the chunks' data.
bool WholeChunkedBody(std::string_view s, std::uint64_t& data) {
  std::size_t i = 0;
  data = 0;
  for (;;) {
    const std::size_t lf = s.find('\n', i);
    if (lf == std::string_view::npos || lf - i + 1 > ChunkFraming::kMaxLineBytes) return false;
    std::uint64_t size = 0;
    std::size_t k = i;
    for (; k < lf && Hex(s[k]) >= 0; ++k) {
      if (size > (UINT64_MAX >> 4)) return false;
      size = size * 16 + static_cast<std::uint64_t>(Hex(s[k]));
    }
    if (k == i) return false;
    i = lf + 1;
    if (size == 0) return s.substr(i) == "\r\n";
    if (s.size() - i < size) return false;
    i += static_cast<std::size_t>(size);
    data += size;
    if (s.substr(i, 2) != "\r\n") return false;
    i += 2;
  }
}

// Splits `s` into pieces whose sizes come from `seed`.
template <class F>
void InPieces(std::string_view s, std::uint8_t seed, F&& feed) {
  std::uint32_t state = seed * 2654435761u + 1;
  while (!s.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(s.size(), 1 + (state >> 16) % 97);
    feed(s.substr(0, n));
    s.remove_prefix(n);
  }
}

void CheckChunks(std::string_view text, std::uint8_t seed) {
  ChunkFraming whole;
  const bool whole_ok = whole.Add(text.data(), text.size());
  ChunkFraming split;
  bool split_ok = true;
  InPieces(text, seed, [&](std::string_view piece) { split_ok = split.Add(piece.data(), piece.size()) && split_ok; });
  if (whole_ok != split_ok || whole.Complete() != split.Complete() || whole.DataBytes() != split.DataBytes())
    fuzz::Fail("the framing depends on the split");
  std::uint64_t data = 0;
  if (whole.Complete() != WholeChunkedBody(text, data))
    fuzz::Fail(whole.Complete() ? "the framing takes a broken body for whole" : "the framing refuses a whole body");
  if (whole.Complete() && !whole_ok) fuzz::Fail("a whole body reads as broken");
  // The body bound counts the data alone; it can never pass the bytes that came.
  if (whole.Complete() && whole.DataBytes() != data) fuzz::Fail("the framing counts other bytes than the data");
  if (whole.DataBytes() > text.size()) fuzz::Fail("the framing counts more data than came");
}

// The first bound the bytes of a head go past, and the byte that does it, counted line by line.
std::pair<ReplyBound, std::size_t> FirstBoundPassed(std::string_view s, const detail::ReplyLimits& limits) {
  const std::string_view status = "HTTP/";
  std::size_t fields = 0;
  for (std::size_t start = 0; start < s.size();) {
    const std::size_t lf = s.find('\n', start);
    const std::size_t last = lf == std::string_view::npos ? s.size() - 1 : lf;
    // Whether the line's first p bytes (at most five) are those of a status line.
    const auto status_line = [&](std::size_t p) {
      const std::size_t n = std::min<std::size_t>(p, 5);
      return s.substr(start, n) == status.substr(0, n);
    };
    for (std::size_t i = start; i <= last; ++i) {
      if (i + 1 > limits.header_bytes) return {ReplyBound::HeaderBytes, i};
      const std::size_t p = i - start + 1;
      if (status_line(p) && p > limits.status_line_bytes) return {ReplyBound::StatusLine, i};
    }
    if (lf != std::string_view::npos) {
      const std::size_t p = lf - start + 1;
      const bool cr = p >= 2 && s[lf - 1] == '\r';
      const bool empty = p == 1 || (p == 2 && cr);
      if (!empty && cr && !status_line(p) && ++fields > limits.header_fields) return {ReplyBound::HeaderFields, lf};
    }
    start = last + 1;
  }
  return {ReplyBound::None, s.size()};
}

void CheckHead(std::string_view text, const std::uint8_t* bounds) {
  detail::ReplyLimits limits;
  limits.header_bytes = 1 + (bounds[0] | bounds[1] << 8) % 4096;
  limits.header_fields = bounds[2] % 24;
  limits.status_line_bytes = bounds[3] % 96;
  HeadCounter counter(limits);
  std::pair<ReplyBound, std::size_t> got{ReplyBound::None, text.size()};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const ReplyBound b = counter.Add(text[i]); b != ReplyBound::None) {
      got = {b, i};
      break;
    }
  }
  const auto want = FirstBoundPassed(text, limits);
  if (got != want)
    fuzz::Fail("the head counter stops at byte " + std::to_string(got.second) + " with bound " +
               std::to_string(static_cast<int>(got.first)) + ", not at " + std::to_string(want.second) + " with " +
               std::to_string(static_cast<int>(want.first)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SilenceChannels(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 6), size - 6);
  if (data[1] % 2 == 0)
    CheckChunks(text, data[0]);
  else
    CheckHead(text, data + 2);
  return 0;
}
