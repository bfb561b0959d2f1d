/*
 * Reads a `major.minor.patch` text into three 32-bit numbers in one left-to-right pass, where a
 * shared position moves from number to dot to number, and throws when the text does not fit.
 */
#include "tessra/client/common/version.hpp"

#include <stdexcept>
#include <string>

#include "tessra/client/common/http_client.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

// Reads one number at `pos`; false when there is none or it breaks the rules.
bool ReadNumber(std::string_view text, std::size_t& pos, std::uint32_t& out) {
  const std::size_t start = pos;
  std::uint64_t v = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(text[pos] - '0');
    // Checked after every digit, so the 64-bit `v` cannot wrap however long the text is:
    // 4294967295 passes, 4294967296 fails.
    if (v > UINT32_MAX) return false;
    ++pos;
  }
  const std::size_t digits = pos - start;
  if (digits == 0 || (digits > 1 && text[start] == '0')) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

VersionNumbers ParseVersion(std::string_view text) {
  VersionNumbers v;
  std::size_t pos = 0;
  const bool ok = ReadNumber(text, pos, v.major) && pos < text.size() && text[pos++] == '.' &&
                  ReadNumber(text, pos, v.minor) && pos < text.size() && text[pos++] == '.' &&
                  ReadNumber(text, pos, v.patch) &&
                  (pos == text.size() || text[pos] == '+' || text[pos] == '-');
  if (!ok) throw std::invalid_argument(Format("invalid version string: {}", ReplyTextForMessage(text)));
  return v;
}

}  // namespace tessra
