#include "tessra/client/common/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "tessra/client/common/cancel.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {

namespace {

// Deflate's window: a block primed with this much of what precedes it finds the same matches
// as one stream does.
constexpr std::size_t kWindowBytes = 32768;
// What zlib writes as a gzip header at the default level on Unix: magic, deflate, no flags, no
// time, no extra flags, operating system 3.
constexpr unsigned char kGzipHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};

struct CompressedBlock {
  std::string bytes;
  std::uint32_t crc = 0;
};

[[noreturn]] void ThrowZlibError(const char* what) {
  throw GzipError(std::string("gzip compression failed: ") + what);
}

// Raw deflate of [first, last) of data, primed with the window before it; the last block
// finishes the stream, the others end with a sync flush (a byte boundary, no final bit).
CompressedBlock DeflateBlock(std::string_view data, std::size_t first, std::size_t last) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    if (z.msg == nullptr) throw std::bad_alloc();
    ThrowZlibError(z.msg);
  }
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
  const std::size_t primed = std::min(first, kWindowBytes);
  if (primed > 0 && deflateSetDictionary(&z, bytes + first - primed, static_cast<uInt>(primed)) != Z_OK)
    ThrowZlibError("dictionary");
  CompressedBlock block;
  block.crc = static_cast<std::uint32_t>(crc32(0, bytes + first, static_cast<uInt>(last - first)));
  const bool final = last == data.size();
  // The bound of the data plus room for the flush marker; grown should a block need more.
  block.bytes.resize(deflateBound(&z, static_cast<uLong>(last - first)) + 16);
  z.next_in = const_cast<Bytef*>(bytes + first);
  z.avail_in = static_cast<uInt>(last - first);
  for (;;) {
    const std::size_t done = z.total_out;
    z.next_out = reinterpret_cast<Bytef*>(block.bytes.data()) + done;
    z.avail_out = static_cast<uInt>(block.bytes.size() - done);
    const int status = deflate(&z, final ? Z_FINISH : Z_SYNC_FLUSH);
    if (status == Z_STREAM_ERROR) ThrowZlibError("stream error");
    if (final ? status == Z_STREAM_END : z.avail_out != 0) break;
    // Only a full output buffer asks for another call.
    if (z.avail_out != 0) ThrowZlibError("no progress");
    block.bytes.resize(block.bytes.size() * 2);
  }
  block.bytes.resize(z.total_out);
  return block;
}

void AppendLittleEndian32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
}

}  // namespace

std::string GzipCompress(std::string_view data, const CancelMark* cancel) {
  // zlib counts in 32-bit units; a block is far below that.
  static_assert(kGzipBlockBytes <= 0x7fffffff);
  const std::size_t blocks = std::max<std::size_t>(1, (data.size() + kGzipBlockBytes - 1) / kGzipBlockBytes);
  std::vector<CompressedBlock> parts(blocks);
  // A block is milliseconds of work: each is worth a task.
  ParallelFor(0, blocks, PoolPieces(blocks, 1), [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) {
      if (cancel != nullptr && cancel->IsSet()) return;
      parts[k] = DeflateBlock(data, k * kGzipBlockBytes, std::min(data.size(), (k + 1) * kGzipBlockBytes));
    }
  });
  if (cancel != nullptr) cancel->ThrowIfSet();

  std::size_t size = sizeof kGzipHeader + 8;
  for (const CompressedBlock& p : parts) size += p.bytes.size();
  std::string out;
  out.reserve(size);
  out.append(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader);
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t k = 0; k < blocks; ++k) {
    out.append(parts[k].bytes);
    const std::size_t length = std::min(data.size(), (k + 1) * kGzipBlockBytes) - k * kGzipBlockBytes;
    crc = crc32_combine(crc, parts[k].crc, static_cast<z_off_t>(length));
    std::string().swap(parts[k].bytes);
  }
  AppendLittleEndian32(out, static_cast<std::uint32_t>(crc));
  AppendLittleEndian32(out, static_cast<std::uint32_t>(data.size() & 0xffffffffu));
  return out;
}

}  // namespace tessra
