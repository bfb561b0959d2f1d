// The DA reply readers on arbitrary bytes: every reply record reads or refuses with an exception,
// never crashes; a result that reads decodes into rows of any width and has a text form. The result reply is read
// both ways, in one pass and through its parsed document, which must agree exactly: the same
// record (doubles to the bit, configurations in order) or the same exception type and text.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

#include "fuzz_support.hpp"
#include "json_reply_support.hpp"
#include "tessra/client/da/client.hpp"
#include "tessra/client/da/reply.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/json_writer.hpp"
#include "tessra/client/common/text_form.hpp"

namespace {

using namespace tessra;

template <class R>
void TryRead(std::string_view text) {
  try {
    (void)ParseFujitsuDA4Reply<R>(text);
  } catch (const std::exception&) {
  }
}

bool Same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool Same(const FujitsuDA4ClientQuboResponse& a, const FujitsuDA4ClientQuboResponse& b) {
  const auto& x = a.qubo_solution;
  const auto& y = b.qubo_solution;
  if (a.status != b.status || a.message != b.message || x.result_status != y.result_status ||
      !Same(x.timing.solve_time, y.timing.solve_time) ||
      !Same(x.timing.total_elapsed_time, y.timing.total_elapsed_time) || x.progress.size() != y.progress.size() ||
      x.solutions.size() != y.solutions.size())
    return false;
  for (std::size_t i = 0; i < x.progress.size(); ++i) {
    const auto& p = x.progress[i];
    const auto& q = y.progress[i];
    if (!Same(p.energy, q.energy) || !Same(p.penalty_energy, q.penalty_energy) || !Same(p.time, q.time)) return false;
  }
  for (std::size_t i = 0; i < x.solutions.size(); ++i) {
    const auto& s = x.solutions[i];
    const auto& t = y.solutions[i];
    if (!Same(s.energy, t.energy) || !Same(s.penalty_energy, t.penalty_energy) || s.frequency != t.frequency ||
        s.configuration.values_container() != t.configuration.values_container())
      return false;
  }
  return true;
}

// The record, or the exception's type and text.
struct Outcome {
  std::optional<FujitsuDA4ClientQuboResponse> record;
  std::string failure;
};

template <class Read>
Outcome ReadWith(Read read) {
  Outcome o;
  try {
    o.record = read();
  } catch (const std::exception& e) {
    o.failure = fmt::format("{}: {}", typeid(e).name(), e.what());
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return tessra::fuzz::SilenceChannels(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TryRead<FujitsuDA4ClientJobID>(text);
  TryRead<FujitsuDA4ClientMessage>(text);
  TryRead<FujitsuDA4ClientCommonError>(text);
  TryRead<FujitsuDA4ClientJobStatusList>(text);
  TryRead<FujitsuDA4ClientJobStatus>(text);
  try {
    // The text form of whatever reads must be written: the console shows it.
    if (const auto health = ReadFujitsuDA4HealthCheckReply(text)) (void)JsonTextForm(ToJsonObject(*health), "");
  } catch (const JsonWriteError& e) {
    fuzz::Fail(fmt::format("health check record text: {}", e.what()));
  } catch (const std::exception&) {
  }

  const Outcome one_pass = ReadWith([&] { return ParseFujitsuDA4Reply<FujitsuDA4ClientQuboResponse>(text); });
  const Outcome document = ReadWith([&] {
    FujitsuDA4ClientQuboResponse r;
    ReadFujitsuDA4Reply(ParseJsonFirstDuplicateWins(text, {"configuration"}), r);
    return r;
  });
  if (one_pass.failure != document.failure)
    fuzz::Fail(fmt::format("one pass: '{}', document: '{}'", one_pass.failure, document.failure));
  if (one_pass.record && !Same(*one_pass.record, *document.record)) fuzz::Fail("the two reads give other records");

  if (!one_pass.record) return 0;
  try {
    (void)JsonTextForm(ToJsonObject(*one_pass.record), "p");
  } catch (const std::exception& e) {
    fuzz::Fail(fmt::format("result text: {}", e.what()));
  }
  try {
    const FujitsuDA4ClientResult result{FujitsuDA4ClientQuboResponse(*one_pass.record)};
    for (const std::size_t width : {0, 1, 3, 64}) (void)DecodeFujitsuDA4Result(result, width);
  } catch (const std::exception&) {
  }
  return 0;
}
