// The D-Wave clients' pure part: the relay-token digest and routing, the QPU parameter records
// and the text-form objects.
#include "tessra/client/dwave/client.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <type_traits>

#include <boost/json/array.hpp>

namespace tessra {

// The result is the lowercase hex text of SHA-256 over the salt followed directly by the token. A
// 32-byte digest always gives 64 characters. Each OpenSSL step that fails throws, so a partial
// digest is never returned.
std::string DigestTokenHex(const std::string& token, std::string_view salt) {
  // The owning pointer frees the context on the throwing paths below as well as on return.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx) throw std::runtime_error("openssl context create failed");
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("openssl digest init failed");
  // Salt and token go in one after the other: no copy of the token is left in freed memory.
  if (EVP_DigestUpdate(ctx.get(), salt.data(), salt.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), token.data(), token.size()) != 1)
    throw std::runtime_error("openssl digest update failed");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) throw std::runtime_error("openssl digest final failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first and a leading zero is kept: 0x3A becomes "3a" and 0x05
    // becomes "05".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

// A token is taken for a relay token when it has exactly 38 characters and begins with the marker.
// Any other token, an empty one included, is returned unchanged with its URL.
std::pair<std::string, std::string> ResolveDWaveEndpointAndToken(const std::string& token, const std::string& url) {
  const bool relay_token = token.size() == 38 && std::string_view(token).starts_with(kRelayTokenMarker);
  if (!relay_token) return {token, url};
  // The match is exact, so a URL that differs by as little as a trailing slash counts as the
  // caller's own and is kept, while the token is still replaced by its digest.
  const bool default_url = url == kDefaultDWaveEndpoint;
  return {DigestTokenHex(token, kRelayTokenSalt), default_url ? std::string(kRelayDWaveEndpoint) : url};
}

// ---- QPU parameters ------------------------------------------------------------------------------

DWaveSamplerClientParameters::DWaveSamplerClientParameters() {
  // Every accessor reads and writes its own value, as the table pairs them.
  ForEachDWaveParameter([this](const auto& d) {
    // The table holds member pointers, applied here to this object. The accessors then keep raw
    // addresses into its values, so they are valid for this object alone and must be set up anew
    // for each copy.
    auto& record = this->*d.record;
    record.get_source = &(values.*d.value);
    record.set_target = &(values.*d.value);
  });
}

// Delegating first binds the accessors to this object's own values, and then the values alone are
// copied. A memberwise copy would leave the accessors pointing into the source, and dangling once
// it is gone.
DWaveSamplerClientParameters::DWaveSamplerClientParameters(const DWaveSamplerClientParameters& o)
    : DWaveSamplerClientParameters() {
  values = o.values;
}

DWaveSamplerClientParameters::DWaveSamplerClientParameters(DWaveSamplerClientParameters&& o) noexcept
    : DWaveSamplerClientParameters() {
  values = std::move(o.values);
}

namespace {

boost::json::value ParameterJson(const std::vector<double>& v) {
  boost::json::array a;
  a.reserve(v.size());
  for (const double x : v) a.emplace_back(x);
  return a;
}
boost::json::value ParameterJson(const DWaveSchedule& v) {
  boost::json::array a;
  a.reserve(v.size());
  for (const auto& [first, second] : v) a.emplace_back(boost::json::array{first, second});
  return a;
}
boost::json::value ParameterJson(const DWaveInitialState& v) {
  boost::json::object o;
  for (const auto& [key, state] : v) o[std::to_string(key)] = state;
  return o;
}
boost::json::value ParameterJson(DWaveSamplerClientAnswerMode v) {
  // The enum's number is used as an index, so the members table must list the names in the order
  // of the enum values, starting at 0 and without gaps.
  return boost::json::string(EnumTraits<DWaveSamplerClientAnswerMode>::members[static_cast<std::size_t>(v)].name);
}
boost::json::value ParameterJson(const std::string& v) { return boost::json::string(v); }
template <class T>
  requires std::is_arithmetic_v<T>
boost::json::value ParameterJson(T v) {
  return boost::json::value(v);
}

}  // namespace

boost::json::object DWaveSamplerClientParameters::ToJsonObject() const {
  boost::json::object o;
  ForEachDWaveParameter([&](const auto& d) {
    // The test is whether the parameter is set, not what it holds: a set 0 or false is written,
    // and an unset parameter leaves no key at all.
    if (const auto& v = values.*d.value) o[d.name] = ParameterJson(*v);
  });
  return o;
}

// ---- the client's text form ------------------------------------------------------------------------

namespace dwave_client_detail {

boost::json::object ClientJsonObject(const DWaveClientSettings& s, boost::json::object parameters) {
  boost::json::object o;
  o["url"] = s.url;
  o["token"] = s.token;
  // A solver named in the settings wins, and the resolved one fills in when that name is empty.
  o["solver"] = s.solver.empty() ? s.resolved_solver : s.solver;
  if (s.proxy) o["proxy"] = *s.proxy;
  if (s.compress_qpu_problem_data) o["compress_qpu_problem_data"] = *s.compress_qpu_problem_data;
  if (s.write_request_data) o["write_request_data"] = s.write_request_data->string();
  if (s.write_response_data) o["write_response_data"] = s.write_response_data->string();
  o["parameters"] = std::move(parameters);
  return o;
}

}  // namespace dwave_client_detail

}  // namespace tessra
