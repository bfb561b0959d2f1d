// The legacy engine client's reply reading on arbitrary bytes, taken as the reply of each
// exchange: a synchronous result, a job submission, a health reply and a job poll. Every reader
// of the reply's text agrees with the reader of its document (the same record, or the same
// exception); a reply that does not read fails only with the runtime errors the transport turns
// into "Failed to parse JSON response" (or the job's own error text); a result that reads
// decodes, sorted or not, into one row and one time per spin row, and its text forms read back
// into an equal record.
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "json_reply_support.hpp"
#include "tessra/client/engine/common.hpp"
#include "tessra/client/common/job_status.hpp"
#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/text_form.hpp"
#include "tessra/client/varlenta/client.hpp"
#include "tessra/client/varlenta/result.hpp"
#include "tessra/client/varlenta/solve.hpp"

namespace {

using namespace tessra;

void CheckDecode(VarlentaClientResult& r) {
  std::size_t width = 0;
  for (const auto& row : r.spins) width = std::max(width, row.size());
  const std::vector<double>& stamps = r.execution_time.time_stamps;
  const std::size_t rows = r.spins.size();
  const std::size_t m = std::min(rows, stamps.size());
  for (const bool sorted : {true, false}) {
    r.sorted = sorted;
    const DecodedSolve d = DecodeVarlentaResult(r, width);
    if (d.rows.size() != rows || d.solution_times.size() != rows) fuzz::Fail("not one row and one time per spin row");
    for (std::size_t i = 0; i < rows; ++i) {
      const auto& spins = r.spins[i];
      if (d.rows[i].size() != width) fuzz::Fail("a row of another width");
      for (std::size_t j = 0; j < width; ++j)
        if (j < spins.size() ? d.rows[i][j] != spins[j] : !std::isnan(d.rows[i][j])) fuzz::Fail("a spin out of place");
      // The reply's last m stamps, latest first when sorted; 0.0 for the rows after them.
      const double expected = i >= m ? 0.0 : sorted ? stamps[stamps.size() - 1 - i] : stamps[stamps.size() - m + i];
      if (d.solution_times[i] != expected) fuzz::Fail("a time out of place");
    }
  }
  if (width > 0 && fuzz::Succeeds<std::runtime_error>("Decode", [&] { DecodeVarlentaResult(r, width - 1); }))
    fuzz::Fail("a spin row longer than the model decodes");
}

void CheckTextForms(const VarlentaClientResult& r) {
  const std::string compact = fmt::format("{}", r);
  for (const std::string& text : {compact, fmt::format("{:p}", r)}) {
    VarlentaClientResult back;
    if (!fuzz::Succeeds<std::runtime_error>("text form", [&] { back = ReadVarlentaClientResult(text); }) ||
        fmt::format("{}", back) != compact)
      fuzz::Fail("a text form does not read back equal: " + text);
  }
}

std::string Shown(const VarlentaClientResult& r) { return fmt::format("{}", r); }
std::string Shown(const VarlentaClientJob& j) {
  return fmt::format("{} {} {}", j.status, j.submitted_at, j.location.value_or("(none)"));
}
std::string Shown(const VarlentaClientHealth& h) { return h.status + " " + h.version; }

// The result as the transport reads it, checked against the document road.
void ResultReply(std::string_view reply) {
  fuzz::SameRoads(
      "result", [&] { return Shown(ReadVarlentaClientResult(reply)); },
      [&] { return Shown(ReadVarlentaClientResult(ParseJson(reply))); });
  VarlentaClientResult r;
  if (fuzz::Succeeds<std::runtime_error>("result", [&] { r = ReadVarlentaClientResult(reply); })) {
    CheckDecode(r);
    CheckTextForms(r);
  }
}

void SubmissionReply(std::string_view reply) {
  fuzz::SameRoads(
      "job", [&] { return Shown(ReadVarlentaClientJob(reply)); },
      [&] { return Shown(ReadVarlentaClientJob(ParseJson(reply))); });
  std::optional<std::string> location;
  fuzz::Succeeds<std::runtime_error>("job", [&] { location = ReadVarlentaClientJob(reply).location; });
  if (location) (void)IsJobLocationPath(*location);
}

void HealthReply(std::string_view reply) {
  fuzz::SameRoads(
      "version", [&] { return Shown(ReadVarlentaClientHealth(reply)); },
      [&] { return Shown(ReadVarlentaClientHealth(ParseJson(reply))); });
  fuzz::Succeeds<std::runtime_error>("version", [&] { (void)ReadVarlentaClientHealth(reply); });
  // Whether the engine takes jobs is decided from the "version" member as the document holds
  // it (the last of repeated ones), and only when that is a text.
  std::optional<std::string> version;
  try {
    const boost::json::value document = ParseJson(reply);
    if (const boost::json::object* root = document.if_object())
      if (const boost::json::value* v = root->if_contains("version"))
        if (v->is_string()) version.emplace(v->get_string().data(), v->get_string().size());
  } catch (const JsonReadError&) {
  }
  bool takes = false;
  const bool decided =
      fuzz::Succeeds<std::runtime_error>("engine takes jobs", [&] { takes = detail::VarlentaEngineTakesJobs(reply); });
  if (decided != version.has_value()) fuzz::Fail("a job decision without a version text, or none with one");
  if (takes && version->rfind("0.", 0) != 0) fuzz::Fail("a job decision from another version text");
}

void PollReply(std::string_view reply) {
  const std::optional<fuzz::PollDocument> poll = fuzz::ReadPollDocument(reply);
  if (!poll) return;
  const boost::json::value& document = poll->document;
  VarlentaClientJobStatus status{};
  if (!fuzz::Succeeds<std::bad_optional_access>(
          "status", [&] { status = static_cast<VarlentaClientJobStatus>(ReadJobStatusField(poll->status)); }))
    return;
  if (status == VarlentaClientJobStatus::Error) {
    fuzz::SameRoads(
        "job error", [&] { return ReadJobErrorText(reply); }, [&] { return ReadJobErrorText(document); });
    fuzz::Succeeds<std::runtime_error>("job error", [&] { (void)ReadJobErrorText(reply); });
  } else if (status == VarlentaClientJobStatus::Completed) {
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
