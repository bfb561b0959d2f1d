// The QPLIB reader on arbitrary bytes: reading never crashes; a model that reads and that the
// writer accepts is written back and must read again.
#include <exception>
#include <optional>
#include <sstream>

#include "fuzz_support.hpp"
#include "tessra/loader/parse_qplib.hpp"
#include "tessra/loader/qplib_writer.hpp"

namespace {

using namespace tessra;
using namespace tessra::loader;
using Read = std::pair<Model, VariableGenerator>;

std::optional<Read> ReadText(const std::string& text) {
  try {
    return qplib::ReadQplibText(text, PenaltyFormulation::Default);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string WriteText(const Read& read) {
  std::ostringstream out;
  qplib::WriteQplib(qplib::PrepareQplib(read.first), out);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SilenceChannels(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::CheckRoundTrip(data, size, ReadText, WriteText, "QPLIB");
}
