#pragma once
// Gzip compression of request bodies, in independent blocks on the worker pool: one valid gzip
// member whose deflate stream is the blocks' streams one after another (each but the last ends
// on a byte boundary with a sync flush, and each block is primed with the 32 KiB before it), as
// parallel gzip tools write it. zlib's default level; the ratio is that of one stream within a
// few bytes per block.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessra {

class CancelMark;

/// The bytes of one block: large enough that a block pays for its task and its flush marker.
inline constexpr std::size_t kGzipBlockBytes = std::size_t{1} << 20;

/// zlib refused a block (lack of memory is std::bad_alloc instead).
class GzipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The gzip member of `data` (no file name, no time, operating system Unix). Blocks run on the
/// pool from two blocks on; a set `cancel` mark skips the blocks not yet begun and ends the call
/// with its KeyboardInterrupt. O(bytes).
std::string GzipCompress(std::string_view data, const CancelMark* cancel = nullptr);

}  // namespace tessra
