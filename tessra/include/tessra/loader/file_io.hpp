#pragma once
// Reading and writing model files safely. A file is read only when it is a regular file (a
// FIFO or device is never opened in a blocking way). A file is written to a temporary file in
// the target's folder that replaces the target by a rename only after every byte has reached
// it, so a failed write leaves an existing file as it was and reports the failure.

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace tessra::loader {

/// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD, so that a
/// message quoting file content or a path can become a Python str.
std::string ToValidUtf8(std::string_view text);

/// The length of the UTF-8 sequence at text[i] (i < size), or 0 when the bytes there are none
/// (a stray or cut sequence, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) noexcept;

/// Whether the text is valid UTF-8. Names read from a file must be: they reach Python as str.
bool IsValidUtf8(std::string_view text) noexcept;

/// The path as UTF-8 text for messages.
std::string PathToUtf8(const std::filesystem::path& path);

/// The whole content of a regular file. std::runtime_error "Failed to open file {path}" when it
/// cannot be opened, "Not a regular file {path}" when it is something else (a directory, a FIFO).
std::string ReadRegularFile(const std::filesystem::path& path);

/// Writes one file through a temporary file and a rename.
class AtomicFileWriter {
 public:
  /// Creates the temporary file next to `target` (symbolic links followed);
  /// std::runtime_error "Failed to open file {path}" when that is not possible or the target
  /// exists and is no regular file.
  explicit AtomicFileWriter(const std::filesystem::path& target);
  /// Removes the temporary file unless Commit succeeded.
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  /// Where the content goes (buffered).
  std::ostream& Stream();
  /// Flushes, syncs and closes the temporary file and renames it over the target;
  /// std::runtime_error "Failed to write file {path}: {reason}" on any failure (the target is
  /// then unchanged and the temporary file removed).
  void Commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessra::loader
