#pragma once
// Service and proxy URLs of the web clients: their parsing and the masking of a password in
// any text that shows one.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessra {

/// The parts of a service or proxy URL. Scheme, host and port are never empty after parsing;
/// the path begins with '/' and never ends with it, or is empty.
struct ServiceUrl {
  std::string scheme;
  std::string host;
  std::string port;  ///< decimal digits as written
  std::string path;
  std::string user;
  std::string password;

  /// The port as a number (1 to 65535 after parsing).
  std::uint16_t PortNumber() const;
};

/// Parses "[scheme://][user:password@]host[:port][/path][/]"; the scheme is "http" or "https"
/// (lower case), the port 1 to 65535, the host free of control characters; O(length), no
/// regular expression. Throws
/// std::invalid_argument "Invalid URL: {}" with the text, its password masked.
ServiceUrl ParseServiceUrl(std::string_view text);

/// Whether `text` holds a C0 control character (tab excepted when `tab_allowed`), DEL or a C1
/// control character (U+0080 to U+009F, 0xC2 0x80 to 0xC2 0x9F in UTF-8). O(length).
bool HoldsControlCharacter(std::string_view text, bool tab_allowed = false) noexcept;

/// Refuses a client setting that goes into a request line or header as it is, when it is set:
/// a "token" holding a control character other than tab (C0, DEL or C1: std::invalid_argument
/// "token must not contain control characters other than tab"), a "url" or "proxy" holding a
/// C0 control character or DEL ("url must not contain control characters"). White space and any
/// other text pass: a URL is parsed when a request is made. Any other name passes. The value is
/// never shown.
void CheckRequestSetting(std::string_view name, std::string_view value);

/// Appends `text` with every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX, so that
/// it is one path segment or one query value whatever it holds.
void AppendPercentEncoded(std::string& out, std::string_view text);

/// The text with its URL password shown as "***": after the first "://" (or from the start),
/// when the first ':' or '@' is a ':', everything from there to the last '@' is the password.
/// An empty password and a text without one stay as they are.
std::string MaskUrlPassword(std::string_view text);

}  // namespace tessra
