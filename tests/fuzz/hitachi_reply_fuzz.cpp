// The Hitachi reply reader on arbitrary bytes: it reads a record or refuses with one of its two
// errors, never anything else; a record that reads is written as its text form, which must read
// again to the same record.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fuzz_support.hpp"
#include "tessra/client/hitachi/client.hpp"
#include "tessra/client/common/json_parse.hpp"

namespace {

using namespace tessra;

std::optional<HitachiClientResult> Read(std::string_view text) {
  try {
    return ReadHitachiReply(text);
  } catch (const JsonReadError&) {
  } catch (const std::runtime_error& e) {
    if (std::string_view(e.what()).rfind("Failed to parse JSON response: ", 0) != 0) throw;
  }
  return std::nullopt;
}

bool Same(const HitachiClientResult& a, const HitachiClientResult& b) {
  const HitachiClientResultResult& p = a.result;
  const HitachiClientResultResult& q = b.result;
  return a.status == b.status && a.message == b.message && a.job_id == b.job_id &&
         p.execution_time == q.execution_time && p.energies == q.energies && p.spins == q.spins &&
         p.averaged_energy == q.averaged_energy && p.averaged_spins == q.averaged_spins;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SilenceChannels(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto first = Read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first) return 0;
  const std::string written = fmt::format("{}", *first);
  const auto again = Read(written);
  if (!again || !Same(*first, *again)) {
    std::fprintf(stderr, "the text form of a read reply does not read back the same:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
