// Gzip compression of request bodies in blocks on the pool: one gzip member that zlib inflates to
// the input, the same bytes at any thread count, the ratio of one stream, and cancellation.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>

#include "poly_test_support.hpp"
#include "tessra/client/common/cancel.hpp"
#include "tessra/client/common/gzip.hpp"
#include "tessra/runtime/errors.hpp"

namespace tessra {
namespace {

// What zlib inflates the text to as a gzip stream; its end must be the text's end, and nothing
// may follow the member.
std::string Gunzip(const std::string& gz) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int status = Z_OK;
  char chunk[1 << 16];
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);
  inflateEnd(&z);
  return out;
}

// One gzip stream at zlib's default level, as the HTTP library writes it.
std::string OneStream(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A JSON-like text: numbers with some repetition, like a request body.
std::string Body(std::size_t bytes) {
  std::mt19937 rng(7);
  std::string s = "{\"terms\":[";
  while (s.size() < bytes) s += "[" + std::to_string(rng() % 100000) + "," + std::to_string(rng() % 997) + ",0.5],";
  s.resize(bytes);
  return s;
}

TEST(GzipCompress, InflatesToTheInputAtEveryBlockBoundary) {
  const std::string big = Body(3 * kGzipBlockBytes + kGzipBlockBytes / 2);
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, kGzipBlockBytes - 1, kGzipBlockBytes, kGzipBlockBytes + 1, big.size()}) {
    const std::string text = big.substr(0, size);
    EXPECT_TRUE(Gunzip(GzipCompress(text)) == text) << size;
  }
}

TEST(GzipCompress, SameBytesOnEveryThreadCountAndTheRatioOfOneStream) {
  const std::string text = Body(6 * kGzipBlockBytes + 12345);
  std::string serial;
  {
    testing::ScopedThreads one(1);
    serial = GzipCompress(text);
  }
  EXPECT_TRUE(GzipCompress(text) == serial);
  // Each block starts from the window before it: the blocks cost a few bytes each, no more.
  const double one_stream = static_cast<double>(OneStream(text).size());
  EXPECT_LT(static_cast<double>(serial.size()), one_stream * 1.02);
}

TEST(GzipCompress, CancelledCallEndsWithTheInterrupt) {
  CancelMark mark;
  mark.Set();
  EXPECT_THROW(GzipCompress(Body(3 * kGzipBlockBytes), &mark), KeyboardInterrupt);
}

}  // namespace
}  // namespace tessra
