// The QPLIB reader on arbitrary bytes: reading never crashes; a model that reads and that the
// writer accepts is written back and must read again. A bound reaching the file's infinity value
// is written with a warning that the file may not read back, so such a write is no round trip.
#include <exception>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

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

bool wide_bound_warned = false;

std::string WriteText(const Read& read) {
  wide_bound_warned = false;
  std::ostringstream out;
  qplib::WriteQplib(qplib::PrepareQplib(read.first), out);
  if (wide_bound_warned) throw std::runtime_error("a bound reaches the infinity value");
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceChannels();
  WarningOutput = [](WarnCategory, std::string message) {
    if (message.find("which QPLIB reads as infinity") != std::string::npos) wide_bound_warned = true;
    return true;
  };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::CheckRoundTrip(data, size, ReadText, WriteText, "QPLIB");
}
