#pragma once
// What the fuzz targets share: quiet log and warning channels (a reader's warnings are expected;
// printing them would drown libFuzzer's own output) and the read, write back, read again check
// of the file readers. A failed check aborts, which libFuzzer reports with the input saved.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "tessra/runtime/log.hpp"

namespace tessra::fuzz {

/// A failed check: aborts, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(std::string_view what) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

/// For LLVMFuzzerInitialize.
inline int SilenceChannels() {
  LoggingOutput = [](LogLevel, std::string) { return true; };
  WarningOutput = [](WarnCategory, std::string) { return true; };
  return 0;
}

/// Reads the input with `read` (text -> optional model, empty when the reader refuses it); a
/// model that reads and that `write` (model -> text, throwing when the writer refuses it) takes
/// must read again.
template <class Read, class Write>
int CheckRoundTrip(const std::uint8_t* data, std::size_t size, Read read, Write write, std::string_view format) {
  auto first = read(std::string(reinterpret_cast<const char*>(data), size));
  if (!first) return 0;
  std::string written;
  try {
    written = write(*first);
  } catch (const std::exception&) {
    return 0;  // the writer refuses what the format cannot hold
  }
  if (!read(written)) {
    std::fprintf(stderr, "a written %.*s model does not read again:\n%s\n", static_cast<int>(format.size()),
                 format.data(), written.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace tessra::fuzz
