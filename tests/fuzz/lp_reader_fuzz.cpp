// The LP reader on arbitrary bytes: reading never crashes; a model that reads and that the
// writer accepts is written back and must read again.
#include <exception>
#include <optional>
#include <sstream>

#include "fuzz_support.hpp"
#include "tessra/loader/lp_reader.hpp"
#include "tessra/loader/lp_writer.hpp"

namespace {

using namespace tessra;
using namespace tessra::loader;
using Read = std::pair<Model, VariableGenerator>;

// The reader refuses with an error text or with an exception from a validator.
std::optional<Read> ReadText(const std::string& bytes) {
  try {
    LpReadResult result = ReadLp(LpTextFromBytes(bytes), "fuzz.lp", PenaltyFormulation::Default);
    if (auto* read = std::get_if<0>(&result)) return std::move(*read);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string WriteText(const Read& read) {
  std::ostringstream out;
  WriteLpText(read.first, CheckLpModel(read.first, true), out);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SilenceChannels(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::CheckRoundTrip(data, size, ReadText, WriteText, "LP");
}
