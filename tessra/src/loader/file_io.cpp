/*
 * Reads whole regular files into memory, replaces files atomically, and checks or repairs UTF-8
 * text. A writer creates a temporary file beside its target, hands out a stream that buffers into
 * the descriptor, and moves the temporary over the target only in Commit(). A writer destroyed
 * before that removes the temporary and leaves the target as it was. Write errors are held in the
 * stream buffer until Commit() asks for them, so a caller has to commit to learn whether the data
 * was written. Paths pass through the UTF-8 repair before they enter an error message.
 */
#include "tessra/loader/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <vector>

namespace tessra::loader {
namespace {

namespace fs = std::filesystem;

// The process's file-creation mask, read without changing it (umask() would race other threads).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  // Used when /proc cannot be read or has no such line; a new file then gets mode 0644.
  return 022;
}

// A stream buffer over a file descriptor that remembers the first write error.
class FdStreamBuf : public std::streambuf {
 public:
  explicit FdStreamBuf(int fd) : fd_(fd), buffer_(1 << 16) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  int Error() const noexcept { return error_; }

 protected:
  // Empties the full buffer, then stores the character that did not fit. A failed drain returns
  // eof, which the ostream turns into its bad state.
  int_type overflow(int_type ch) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  // Writes all pending bytes, going on after partial writes. Once an error is recorded nothing
  // more is written, and the pending bytes are dropped, since the pointers are reset either way.
  bool Drain() {
    const char* p = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    while (left > 0 && error_ == 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
      } else if (n == 0) {
        // A write that accepts nothing would repeat forever, so it counts as an error.
        error_ = EIO;
      } else {
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
  }

  int fd_;
  std::vector<char> buffer_;
  int error_ = 0;
};

}  // namespace

// Returns 0 when no well-formed sequence starts at i, which must be below s.size(). Example E2 82
// AC: n is 3, E2 & 0F gives 2, adding 82 gives 0x82, and adding AC gives 0x20AC.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n = 0;
  unsigned int lowest = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2, lowest = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, lowest = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, lowest = 0x10000;
  else return 0;
  if (i + n > s.size()) return 0;
  unsigned int cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800) and surrogates.
  if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string PathToUtf8(const fs::path& path) { return ToValidUtf8(path.native()); }

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      // One U+FFFD replaces one bad byte and scanning resumes at the next, so a sequence cut off
      // after two of its three bytes yields two marks.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ReadRegularFile(const fs::path& path) {
  // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Failed to open file " + PathToUtf8(path));
  struct stat st {};
  // Checking the descriptor, not the path, ties the test to the file that is then read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error("Not a regular file " + PathToUtf8(path));
  }
  std::string text;
  // The size is only a hint; reading goes on to the end of the file, even if it has grown.
  text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      const int e = errno;
      ::close(fd);
      throw std::runtime_error("Failed to read file " + PathToUtf8(path) + ": " + std::strerror(e));
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The stream writes through buf, and buf through fd; stream is declared last of the three so that
// it is destroyed first. fd is -1 once closed.
struct AtomicFileWriter::State {
  std::string display;
  fs::path target;
  std::string temp;
  int fd = -1;
  std::unique_ptr<FdStreamBuf> buf;
  std::unique_ptr<std::ostream> stream;
  bool committed = false;

  [[noreturn]] void Fail(int error) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    ::unlink(temp.c_str());
    throw std::runtime_error("Failed to write file " + display + ": " + std::strerror(error));
  }
};

AtomicFileWriter::AtomicFileWriter(const fs::path& target) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.display = PathToUtf8(target);
  const auto refuse = [&] { throw std::runtime_error("Failed to open file " + s.display); };
  if (target.empty() || !target.has_filename()) refuse();

  // Replace what a link points to, not the link.
  std::error_code ec;
  s.target = target;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    // If the link cannot be resolved, the given path stays the target.
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) s.target = resolved;
  }
  struct stat st {};
  const bool exists = ::stat(s.target.c_str(), &st) == 0;
  // The final rename would put a plain file in place of a device or FIFO. A missing target is
  // accepted.
  if (exists && !S_ISREG(st.st_mode)) refuse();

  // rename() works only within one file system, so the temporary goes into the target's folder.
  fs::path folder = s.target.parent_path();
  if (folder.empty()) folder = ".";
  // The cut leaves room for the 11 bytes of dot and suffix within the usual 255-byte name limit.
  std::string name = s.target.filename().native().substr(0, 200);
  std::string pattern = (folder / ("." + name + ".tmpXXXXXX")).native();
  // mkostemp() writes the chosen name back into pattern.
  s.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (s.fd < 0) refuse();
  s.temp = pattern;
  // The new file gets the old one's permissions, or those a new file would have.
  ::fchmod(s.fd, exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask()));
  s.buf = std::make_unique<FdStreamBuf>(s.fd);
  s.stream = std::make_unique<std::ostream>(s.buf.get());
}

AtomicFileWriter::~AtomicFileWriter() {
  if (!state_ || state_->committed) return;
  state_->stream.reset();
  if (state_->fd >= 0) ::close(state_->fd);
  if (!state_->temp.empty()) ::unlink(state_->temp.c_str());
}

std::ostream& AtomicFileWriter::Stream() { return *state_->stream; }

// The order is what makes the replacement atomic: the data is flushed, checked and synced before
// the rename, so the target never shows a partial file.
void AtomicFileWriter::Commit() {
  State& s = *state_;
  s.stream->flush();
  if (s.buf->Error() != 0) s.Fail(s.buf->Error());
  // The stream can fail without a failed write, for example in formatting; no errno exists then.
  if (!*s.stream) s.Fail(EIO);
  if (::fsync(s.fd) != 0) s.Fail(errno);
  // Cleared before the call so that Fail() does not close the descriptor a second time.
  const int fd = s.fd;
  s.fd = -1;
  if (::close(fd) != 0) s.Fail(errno);
  if (::rename(s.temp.c_str(), s.target.c_str()) != 0) s.Fail(errno);
  s.committed = true;
}

}  // namespace tessra::loader
