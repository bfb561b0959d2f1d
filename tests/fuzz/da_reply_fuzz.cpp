// The DA reply readers on arbitrary bytes: every reply record reads or refuses with an exception,
// never crashes; a result that reads decodes into rows of any width.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "fuzz_support.hpp"
#include "tessra/client/fujitsu_da.hpp"
#include "tessra/client/fujitsu_da_reply.hpp"

namespace {

using namespace tessra;

template <class R>
void TryRead(std::string_view text) {
  try {
    (void)ParseFujitsuDA4Reply<R>(text);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return tessra::fuzz::SilenceChannels(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TryRead<FujitsuDA4ClientJobID>(text);
  TryRead<FujitsuDA4ClientMessage>(text);
  TryRead<FujitsuDA4ClientCommonError>(text);
  TryRead<FujitsuDA4ClientJobStatusList>(text);
  try {
    const FujitsuDA4ClientResult result(ParseFujitsuDA4Reply<FujitsuDA4ClientQuboResponse>(text));
    for (const std::size_t width : {0, 1, 3, 64}) (void)DecodeFujitsuDA4Result(result, width);
  } catch (const std::exception&) {
  }
  return 0;
}
