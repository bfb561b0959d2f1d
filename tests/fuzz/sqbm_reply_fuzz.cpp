// The SQBM+ reply reader on arbitrary bytes: it reads or refuses with an exception, never
// crashes; a result that reads decodes into rows of any width and has its JSON text form.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include <boost/json/serialize.hpp>

#include "fuzz_support.hpp"
#include "tessra/client/sqbm/client.hpp"
#include "tessra/client/sqbm/solve.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return tessra::fuzz::SilenceChannels(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const tessra::ToshibaSQBM2ClientResult result = tessra::ReadToshibaSQBM2ClientResult(text);
    for (const std::size_t width : {0, 1, 3, 64}) (void)tessra::DecodeToshibaSQBM2Result(result, width);
    (void)boost::json::serialize(tessra::ToJsonObject(result));
  } catch (const std::exception&) {
  }
  return 0;
}
