#include "tessra/client/common/data_file.hpp"

#include <fstream>
#include <mutex>

#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {

DataFileError::DataFileError(bool bad)
    : std::ios_base::failure(bad ? "ios_base::badbit set" : "ios_base::failbit set"), bad_(bad) {}

const char* DataFileError::what() const noexcept {
  // The library's own text appends the error category's message; ours is the bare bit.
  return bad_ ? "ios_base::badbit set" : "ios_base::failbit set";
}

namespace {
// The jobs of parallel_solve share their client's dump paths: two writes that overlap (one
// truncating while the other writes) would leave a file that neither wrote. One at a time, each
// write is whole, and the last one stands.
std::mutex DataFileMutex;
}  // namespace

void WriteTextDataFile(const std::filesystem::path& path, std::string_view text) {
  const std::lock_guard lock(DataFileMutex);
  std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out.is_open()) throw DataFileError(false);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A failed flush or close would lose the dump silently: both are checked.
  if (out) out.flush();
  if (out.bad()) throw DataFileError(true);
  if (out.fail()) throw DataFileError(false);
  out.close();
  if (out.fail()) throw DataFileError(true);
}

void WriteJsonDataFile(const std::filesystem::path& path, const JsonText& text) { WriteTextDataFile(path, text.view()); }

void WriteResponseDataFile(const std::optional<std::filesystem::path>& path, std::string_view reply) {
  if (!IsDataFileSet(path)) return;
  try {
    WriteTextDataFile(*path, reply);
  } catch (const std::ios_base::failure& e) {
    Log(LogLevel::Warning, Format("failed to write response data to {}: {}", path->string(), e.what()));
  }
}

}  // namespace tessra
