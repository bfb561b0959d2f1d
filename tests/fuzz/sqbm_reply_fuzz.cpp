// The SQBM+ reply reader on arbitrary bytes: it agrees with the reader of the reply's document
// (the same record, or the same exception), reads or refuses with an exception, never crashes;
// a result that reads decodes into rows of any width and has its JSON text form.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "json_reply_support.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/json_writer.hpp"
#include "tessra/client/sqbm/client.hpp"
#include "tessra/client/sqbm/solve.hpp"

namespace {
std::string Shown(const tessra::ToshibaSQBM2ClientResult& r) { return tessra::WriteJsonText(tessra::ToJsonObject(r)).str(); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return tessra::fuzz::SilenceChannels(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tessra::fuzz::SameRoads(
      "result", [&] { return Shown(tessra::ReadToshibaSQBM2ClientResult(text)); },
      [&] { return Shown(tessra::detail::ReadToshibaSQBM2ClientResult(tessra::ParseJson(text))); });
  try {
    const tessra::ToshibaSQBM2ClientResult result = tessra::ReadToshibaSQBM2ClientResult(text);
    for (const std::size_t width : {0, 1, 3, 64}) (void)tessra::DecodeToshibaSQBM2Result(result, width);
  } catch (const std::exception&) {
  }
  return 0;
}
