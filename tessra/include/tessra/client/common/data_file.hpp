#pragma once
// The request and response dump files of the web clients: the text exactly as sent or
// received, nothing added, the file created or truncated.

#include <filesystem>
#include <ios>
#include <optional>
#include <string_view>

#include "tessra/client/common/json_writer.hpp"

namespace tessra {

/// A dump that could not be written: std::ios_base::failure whose text is exactly
/// "ios_base::failbit set" (opening or writing failed) or "ios_base::badbit set" (the stream
/// broke while writing or closing).
class DataFileError : public std::ios_base::failure {
 public:
  explicit DataFileError(bool bad);
  const char* what() const noexcept override;

 private:
  bool bad_;
};

/// Whether a dump setting names a file: set and not empty (a path, or the text of one).
template <class Path>
bool IsDataFileSet(const std::optional<Path>& path) noexcept {
  return path && !path->empty();
}

/// Writes the text to `path` in one write, no final line break; DataFileError on failure.
void WriteTextDataFile(const std::filesystem::path& path, std::string_view text);
/// The same for a JSON text.
void WriteJsonDataFile(const std::filesystem::path& path, const JsonText& text);
/// Writes a reply whose effect has already happened on the service (a solve answered, a job
/// submitted or cancelled) to `path` when it is set. Failing would lose what the reply brought,
/// so a dump that cannot be written is the warning "failed to write response data to {path}:
/// {reason}" instead.
void WriteResponseDataFile(const std::optional<std::filesystem::path>& path, std::string_view reply);

}  // namespace tessra
