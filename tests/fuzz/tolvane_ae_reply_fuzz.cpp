// The annealing-engine client's reply reading on arbitrary bytes, taken as the reply of each
// exchange: a synchronous result, a job submission, a health reply and a job poll. Every reader
// of the reply's text agrees with the reader of its document (the same record, or the same
// exception); a reply that does not read fails only in the way the transport turns into "Failed
// to parse JSON response" (or the job's own error text); a result that reads decodes into one
// row per solution, and its text forms read back into an equal record.
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fuzz_support.hpp"
#include "json_reply_support.hpp"
#include "tessra/client/engine/common.hpp"
#include "tessra/client/common/job_status.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/text_form.hpp"
#include "tessra/client/tolvane_ae/client.hpp"
#include "tessra/client/tolvane_ae/solve.hpp"

namespace {

using namespace tessra;
using Traits = ClientTraits<TolvaneAEClient>;

void CheckDecode(TolvaneAEClientResult& r) {
  std::size_t width = 0;
  for (const auto& s : r.solutions) width = std::max(width, s.values.size());
  const DecodedSolve d = Traits::Decode(r, width, nullptr);
  if (d.rows.size() != r.solutions.size() || d.solution_times.size() != r.solutions.size())
    fuzz::Fail("not one row and one time per solution");
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    const auto& values = r.solutions[i].values;
    if (d.rows[i].size() != width) fuzz::Fail("a row of another width");
    for (std::size_t j = 0; j < width; ++j)
      if (j < values.size() ? d.rows[i][j] != values[j] : !std::isnan(d.rows[i][j])) fuzz::Fail("a value out of place");
    if (d.solution_times[i] != r.solutions[i].time_stamp_ms) fuzz::Fail("a time out of place");
  }
  if (width > 0 && fuzz::Succeeds<std::runtime_error>("Decode", [&] { Traits::Decode(r, width - 1, nullptr); }))
    fuzz::Fail("a values array longer than the model decodes");
}

void CheckTextForms(const TolvaneAEClientResult& r) {
  const boost::json::object shown = ToJsonObject(r);
  for (const char* spec : {"", "p"}) {
    const std::string text = JsonTextForm(shown, spec);
    TolvaneAEClientResult back;
    if (!fuzz::Succeeds<std::runtime_error>("text form", [&] { back = ReadTolvaneAEClientResult(text); }) ||
        ToJsonObject(back) != shown)
      fuzz::Fail("a text form does not read back equal: " + text);
  }
}

std::string Shown(const TolvaneAEClientResult& r) { return WriteJsonText(ToJsonObject(r)).str(); }
std::string Shown(const TolvaneAEClientJob& j) {
  return fmt::format("{} {} {}", EnumName(j.status), j.submitted_at, j.location.value_or("(none)"));
}
std::string Shown(const TolvaneAEClientHealth& h) { return h.status + " " + h.version; }

// The result as the transport reads it, checked against the document road.
void ResultReply(std::string_view reply) {
  fuzz::SameRoads(
      "result", [&] { return Shown(ReadTolvaneAEClientResult(reply)); },
      [&] { return Shown(ReadTolvaneAEClientResult(ParseJson(reply))); });
  TolvaneAEClientResult r;
  if (fuzz::Succeeds<std::runtime_error>("result", [&] { r = ReadTolvaneAEClientResult(reply); })) {
    CheckDecode(r);
    CheckTextForms(r);
  }
}

void SubmissionReply(std::string_view reply) {
  fuzz::SameRoads(
      "job", [&] { return Shown(ReadTolvaneAEClientJob(reply)); },
      [&] { return Shown(ReadTolvaneAEClientJob(ParseJson(reply))); });
  std::optional<std::string> location;
  fuzz::Succeeds<std::exception>("job", [&] { location = ReadTolvaneAEClientJob(reply).location; });
  if (location) (void)IsJobLocationPath(*location);
}

void HealthReply(std::string_view reply) {
  fuzz::SameRoads(
      "health", [&] { return Shown(ReadTolvaneAEClientHealth(reply)); },
      [&] { return Shown(ReadTolvaneAEClientHealth(ParseJson(reply))); });
  fuzz::Succeeds<std::runtime_error>("health", [&] { (void)ReadTolvaneAEClientHealth(reply); });
}

void PollReply(std::string_view reply) {
  const std::optional<fuzz::PollDocument> poll = fuzz::ReadPollDocument(reply);
  if (!poll) return;
  const boost::json::value& document = poll->document;
  TolvaneAEClientJobStatus status{};
  if (!fuzz::Succeeds<UnknownJobStatus>("status", [&] { status = ReadJobStatusField(poll->status); })) return;
  if (status == TolvaneAEClientJobStatus::Error) {
    fuzz::SameRoads(
        "job error", [&] { return ReadJobErrorText(reply); }, [&] { return ReadJobErrorText(document); });
    fuzz::Succeeds<std::runtime_error>("job error", [&] { (void)ReadJobErrorText(reply); });
  } else if (status == TolvaneAEClientJobStatus::Completed) {
    ResultReply(reply);  // the transport reads the poll's text as it reads a synchronous reply
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SilenceChannels(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  ResultReply(reply);
  SubmissionReply(reply);
  HealthReply(reply);
  PollReply(reply);
  return 0;
}
