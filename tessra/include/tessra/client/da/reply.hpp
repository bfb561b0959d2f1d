#pragma once
// The reply bodies of the Digital Annealer service and how they are read: the job state, the
// submission reply, the two error bodies, the job list and the result of a job. Every record
// is read by the foundation's descriptor-table reader (every key optional, unknown keys
// ignored, a repeated key keeps its last value; inside "configuration" the first value stays).
// On top of it the records keep the service readers' habits: a record that is given no object
// fails naming the JSON kind it got, a record whose first member is a text also takes a bare
// string, one whose first member is a number a bare number or bool; a sequence takes only an
// array. The result of a job, large, is read in one pass of the parser's events by the same
// rules, to the same record or the same exception.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>
#include <tsl/ordered_map.h>

#include "tessra/client/common/json_read.hpp"
#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

/// The state of a job on the service.
enum class FujitsuDA4ClientJobStatusEnum : std::int32_t {
  Done = 0,
  Running = 1,
  Waiting = 2,
  Canceled = 3,
  Error = 4,
  Deleted = 5,
};

template <>
struct EnumTraits<FujitsuDA4ClientJobStatusEnum> {
  static constexpr std::string_view name = "FujitsuDA4ClientJobStatusEnum";
  static constexpr std::string_view py_name = "tolvane.FujitsuDA4Client.JobStatus";
  static constexpr std::array members = {
      EnumMember<FujitsuDA4ClientJobStatusEnum>{FujitsuDA4ClientJobStatusEnum::Done, "Done"},
      EnumMember<FujitsuDA4ClientJobStatusEnum>{FujitsuDA4ClientJobStatusEnum::Running, "Running"},
      EnumMember<FujitsuDA4ClientJobStatusEnum>{FujitsuDA4ClientJobStatusEnum::Waiting, "Waiting"},
      EnumMember<FujitsuDA4ClientJobStatusEnum>{FujitsuDA4ClientJobStatusEnum::Canceled, "Canceled"},
      EnumMember<FujitsuDA4ClientJobStatusEnum>{FujitsuDA4ClientJobStatusEnum::Error, "Error"},
      EnumMember<FujitsuDA4ClientJobStatusEnum>{FujitsuDA4ClientJobStatusEnum::Deleted, "Deleted"},
  };
};

/// Running and Waiting; every other state counts as finished.
constexpr bool IsUnfinished(FujitsuDA4ClientJobStatusEnum s) noexcept {
  return s == FujitsuDA4ClientJobStatusEnum::Running || s == FujitsuDA4ClientJobStatusEnum::Waiting;
}

/// The reply of POST "/async/qubo/solve".
struct FujitsuDA4ClientJobID {
  std::string job_id;
};

/// The reply of POST "/async/jobs/cancel": the job's state.
struct FujitsuDA4ClientJobStatus {
  FujitsuDA4ClientJobStatusEnum status = FujitsuDA4ClientJobStatusEnum::Done;
};

/// The error body of status 429 (the request limit) and of some 400 replies.
struct FujitsuDA4ClientMessage {
  struct Messages {
    std::string message;
    std::string method;
    std::string time;
    std::string detail;
  };
  std::vector<Messages> message;
};

/// The error body of every other failure status.
struct FujitsuDA4ClientCommonError {
  struct Error {
    std::int32_t code = 0;
    std::string title;
    std::string message;
  };
  Error error;
};

/// One job of the job list; `start_time` is the service's text, never parsed here.
struct FujitsuDA4ClientJobStatusInfo {
  std::string job_id;
  FujitsuDA4ClientJobStatusEnum job_status = FujitsuDA4ClientJobStatusEnum::Done;
  std::string start_time;
};

/// The reply of GET "/async/jobs".
struct FujitsuDA4ClientJobStatusList {
  std::vector<FujitsuDA4ClientJobStatusInfo> job_status_list;
};

/// One point of the search's progress; `time` in seconds.
struct FujitsuDA4ClientProgress {
  double energy = 0.0;
  double penalty_energy = 0.0;
  double time = 0.0;
};

/// The value of each variable of a request under its decimal index. A hash map whose entries
/// stand in one dense sequence (in reply order), so reading and walking it stay sequential; the
/// sequence is one vector (reserved before a read), not the default deque of small blocks.
using FujitsuDA4ClientConfiguration =
    tsl::ordered_map<std::string, bool, std::hash<std::string>, std::equal_to<std::string>,
                     std::allocator<std::pair<std::string, bool>>, std::vector<std::pair<std::string, bool>>>;

/// One solution.
struct FujitsuDA4ClientQuboSolution {
  double energy = 0.0;
  double penalty_energy = 0.0;
  std::int32_t frequency = 0;
  FujitsuDA4ClientConfiguration configuration;
};

/// The service's times, in milliseconds (sent as decimal texts).
struct FujitsuDA4ClientSolverTiming {
  double solve_time = 0.0;
  double total_elapsed_time = 0.0;
};

struct FujitsuDA4ClientQuboSolutionList {
  std::vector<FujitsuDA4ClientProgress> progress;
  bool result_status = false;
  std::vector<FujitsuDA4ClientQuboSolution> solutions;
  FujitsuDA4ClientSolverTiming timing;
};

/// The reply of GET and DELETE "/async/jobs/result/{}".
struct FujitsuDA4ClientQuboResponse {
  FujitsuDA4ClientQuboSolutionList qubo_solution;
  FujitsuDA4ClientJobStatusEnum status = FujitsuDA4ClientJobStatusEnum::Done;
  std::string message;
};

/// The client result of one solve: the final reply and the milliseconds from the submission
/// to its receipt (0 for a result fetched by job id). Copies are deep.
struct FujitsuDA4ClientResult : FujitsuDA4ClientQuboResponse {
  double response_time_ms = 0.0;

  FujitsuDA4ClientResult() = default;
  explicit FujitsuDA4ClientResult(FujitsuDA4ClientQuboResponse&& reply, double response_time = 0.0)
      : FujitsuDA4ClientQuboResponse(std::move(reply)), response_time_ms(response_time) {}
};

/// The job state by its exact name; a non-string names std::basic_string_view<char>, another
/// text fails with "JSON string, {}, is not convertible to FujitsuDA4ClientJobStatusEnum".
template <>
struct JsonRead<FujitsuDA4ClientJobStatusEnum, void> {
  static std::string_view Name() { return EnumTraits<FujitsuDA4ClientJobStatusEnum>::name; }
  static void Read(const boost::json::value& v, FujitsuDA4ClientJobStatusEnum& out);
};

/// A configuration: an object whose values read as bools; the first of duplicate keys stays.
/// Failures name std::unordered_map<std::basic_string<char>, bool>.
template <>
struct JsonRead<FujitsuDA4ClientConfiguration, void> {
  static std::string_view Name() { return "std::unordered_map<std::basic_string<char>, bool>"; }
  static void Read(const boost::json::value& v, FujitsuDA4ClientConfiguration& out) {
    if (const boost::json::object* o = v.if_object()) out.reserve(o->size());
    detail::ReadJsonMap(v, out, Name());
  }
};

/// The timing's own reading: an object (else "FujitsuDA4ClientSolverTiming is not
/// constructible from JSON") whose two members are strings (else std::bad_optional_access)
/// read as the longest leading decimal number, 0 when there is none or it is out of range.
template <>
struct JsonRead<FujitsuDA4ClientSolverTiming, void> {
  static std::string_view Name() { return "FujitsuDA4ClientSolverTiming"; }
  static void Read(const boost::json::value& v, FujitsuDA4ClientSolverTiming& out);
};

/// The longest leading decimal number of a timing text (no blank, no '+'; "inf" and "nan"
/// words taken), 0 when there is none or it does not fit a double.
double ReadTimingText(std::string_view text) noexcept;

/// Reads a DA record from a parsed value by the rules above.
template <class R>
void ReadFujitsuDA4Reply(const boost::json::value& v, R& out);

/// Parses a reply text (JsonReadError when it is no JSON; repeated keys inside "configuration"
/// keep their first value) and reads it as R (JsonCastError and the timing errors above).
template <class R>
R ParseFujitsuDA4Reply(std::string_view text);
/// The result reply, large, is read in one pass of the parser's events with no document, to the
/// same record or the same exception as reading the parsed reply above would give.
template <>
FujitsuDA4ClientQuboResponse ParseFujitsuDA4Reply<FujitsuDA4ClientQuboResponse>(std::string_view text);

/// The reading of the records used by the client (explicitly instantiated in the reply unit).
extern template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientJobID&);
extern template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientJobStatus&);
extern template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientMessage&);
extern template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientCommonError&);
extern template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientJobStatusList&);
extern template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientQuboResponse&);
extern template FujitsuDA4ClientJobID ParseFujitsuDA4Reply(std::string_view);
extern template FujitsuDA4ClientJobStatus ParseFujitsuDA4Reply(std::string_view);
extern template FujitsuDA4ClientMessage ParseFujitsuDA4Reply(std::string_view);
extern template FujitsuDA4ClientCommonError ParseFujitsuDA4Reply(std::string_view);
extern template FujitsuDA4ClientJobStatusList ParseFujitsuDA4Reply(std::string_view);

}  // namespace tessra
