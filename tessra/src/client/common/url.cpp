#include "tessra/client/common/url.hpp"

#include <algorithm>
#include <stdexcept>

#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}
// A control character in a host would reach the Host header and the TLS name as it is.
bool IsHostChar(char c) { return c != ':' && c != '/' && c != '?' && c != '#' && !IsControl(c); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// The grammar is the full match of
//   ^(?:([a-z]+)://)?(?:([^:@]+?):([^:@]+?)@)?([^:/?#]+)(?::(\d+))?(/[^:?#]*[^:/?#])?/?
// written out by hand: the host and the port are greedy and no shorter run can be followed by
// what comes next, so each piece has one candidate, and the two optional groups are tried
// present first, then absent, as a backtracking matcher would.

// host[:port][/path][/] over the whole of `r`.
bool MatchHostPortPath(std::string_view r, ServiceUrl& out) {
  std::size_t i = 0;
  while (i < r.size() && IsHostChar(r[i])) ++i;
  if (i == 0) return false;
  std::string_view host = r.substr(0, i);
  std::string_view port;
  if (i < r.size() && r[i] == ':') {
    std::size_t j = i + 1;
    while (j < r.size() && IsDigit(r[j])) ++j;
    if (j == i + 1) return false;
    port = r.substr(i + 1, j - i - 1);
    i = j;
  }
  std::string_view rest = r.substr(i);
  std::string_view path;
  if (!rest.empty() && rest != "/") {
    if (rest.front() != '/' || rest.find_first_of(":?#") != npos) return false;
    if (rest.back() == '/') rest.remove_suffix(1);  // one trailing '/' is dropped
    if (rest.size() < 2 || rest.back() == '/') return false;
    path = rest;
  }
  out.host.assign(host);
  out.port.assign(port);
  out.path.assign(path);
  return true;
}

// [user:password@]host... ; user and password non-empty, free of ':' and '@'.
bool MatchAuthority(std::string_view r, ServiceUrl& out) {
  const std::size_t colon = r.find_first_of(":@");
  if (colon != npos && colon > 0 && r[colon] == ':') {
    const std::size_t at = r.find_first_of(":@", colon + 1);
    if (at != npos && at > colon + 1 && r[at] == '@' && MatchHostPortPath(r.substr(at + 1), out)) {
      out.user.assign(r.substr(0, colon));
      out.password.assign(r.substr(colon + 1, at - colon - 1));
      return true;
    }
  }
  out.user.clear();
  out.password.clear();
  return MatchHostPortPath(r, out);
}

[[noreturn]] void ThrowInvalidUrl(std::string_view text) {
  throw std::invalid_argument("Invalid URL: " + MaskUrlPassword(text));
}

// 0 for a port outside 1 to 65535.
unsigned PortValue(std::string_view digits) {
  unsigned v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 65535) return 0;
  }
  return v;
}

}  // namespace

std::uint16_t ServiceUrl::PortNumber() const { return static_cast<std::uint16_t>(PortValue(port)); }

ServiceUrl ParseServiceUrl(std::string_view text) {
  ServiceUrl url;
  bool matched = false;
  std::size_t k = 0;
  while (k < text.size() && IsLower(text[k])) ++k;
  if (k > 0 && text.substr(k, 3) == "://" && MatchAuthority(text.substr(k + 3), url)) {
    url.scheme.assign(text.substr(0, k));
    matched = true;
  }
  if (!matched) {
    matched = MatchAuthority(text, url);
    url.scheme = "http";
  }
  if (!matched || (url.scheme != "http" && url.scheme != "https")) ThrowInvalidUrl(text);
  if (url.port.empty()) url.port = url.scheme == "https" ? "443" : "80";
  if (PortValue(url.port) == 0) ThrowInvalidUrl(text);
  return url;
}

bool HoldsControlCharacter(std::string_view text, bool tab_allowed) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && !(tab_allowed && c == '\t')) || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

void CheckRequestSetting(std::string_view name, std::string_view value) {
  if (name == "token") {
    // A tab is a header value's own; any other control character is not.
    if (HoldsControlCharacter(value, true))
      throw std::invalid_argument(Format("{} must not contain control characters other than tab", name));
  } else if (name == "url" || name == "proxy") {
    // CR, LF or NUL would reach the request line or a header as they are. Anything else, white
    // space included, is stored: such a URL fails when a request is made.
    if (std::any_of(value.begin(), value.end(), IsControl))
      throw std::invalid_argument(Format("{} must not contain control characters", name));
  }
}

void AppendPercentEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::string MaskUrlPassword(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  const std::size_t start = scheme_end == npos ? 0 : scheme_end + 3;
  const std::size_t colon = text.find_first_of(":@", start);
  if (colon == npos || text[colon] != ':') return std::string(text);
  // The last '@': a password may itself hold ':' or '@'.
  const std::size_t at = text.rfind('@');
  if (at == npos || at <= colon + 1) return std::string(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, colon + 1)).append("***").append(text.substr(at));
  return out;
}

}  // namespace tessra
