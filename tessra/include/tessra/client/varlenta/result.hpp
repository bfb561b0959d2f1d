#pragma once
// The replies of the legacy (version 0) annealing engine: the job record of a submission, the
// job status, the result of a solve with its timing block and parameter echo, and the health
// reply; their readers (descriptor tables for the shared JSON reader) and their text forms.
// All durations are milliseconds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/vector.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "tessra/client/common/json_read.hpp"
#include "tessra/client/common/text_form.hpp"
#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

/// The state of an engine job; its text form is the text the service sends.
enum class VarlentaClientJobStatus : std::int32_t { Submitted = 0, Waiting = 1, InProgress = 2, Error = 3, Completed = 4 };

template <>
struct EnumTraits<VarlentaClientJobStatus> {
  static constexpr std::string_view name = "VarlentaClientJobStatus";
  static constexpr std::array<EnumMember<VarlentaClientJobStatus>, 5> members{{
      {VarlentaClientJobStatus::Submitted, "Submitted"},
      {VarlentaClientJobStatus::Waiting, "Waiting"},
      {VarlentaClientJobStatus::InProgress, "InProgress"},
      {VarlentaClientJobStatus::Error, "Error"},
      {VarlentaClientJobStatus::Completed, "Completed"},
  }};
};

/// The reply to a job submission.
struct VarlentaClientJob {
  VarlentaClientJobStatus status = VarlentaClientJobStatus::Submitted;
  std::string submitted_at;             ///< as the service wrote it, never interpreted
  std::optional<std::string> location;  ///< the path of the job under the service URL
};

/// The timing block of a result.
struct VarlentaClientResultExecutionTime {
  double annealing_time = 0.0;
  double queue_time = 0.0;
  double cpu_time = 0.0;
  std::vector<double> time_stamps;  ///< one per returned solution
};

/// The engine's echo of the parameters it ran with.
struct VarlentaClientResultExecutionParameters {
  std::int32_t num_gpus = 0;
  std::int64_t timeout = 0;  ///< milliseconds
  std::int32_t num_iterations = 0;
  bool penalty_calibration = false;
  std::vector<double> penalty_multipliers;
  std::string version;
};

/// The reply to a solve, plus what the client measures and decides after the request.
struct VarlentaClientResult {
  VarlentaClientResultExecutionTime execution_time;
  std::vector<double> energies;
  std::vector<std::vector<std::int8_t>> spins;  ///< one row per returned solution
  boost::container::vector<bool> feasibilities;  ///< one byte per flag, contiguous
  VarlentaClientResultExecutionParameters execution_parameters;
  std::string message;
  bool sorted = true;          ///< no key: the request's sort switch (the solve loop orders times by it)
  double response_time = 0.0;  ///< no key: the measured time of the request
};

/// The reply to GET /health.
struct VarlentaClientHealth {
  std::string status;
  std::string version;
};

// ---- readers (the shared reading pattern: exact keys, unknown keys skipped, defaults kept) ----

/// A Boost.Container vector (the feasibility flags) reads as a list does.
template <class T, class A>
struct JsonRead<boost::container::vector<T, A>> {
  static std::string_view Name() {
    static const std::string name = "boost::container::vector<" + std::string(JsonRead<T>::Name()) + ">";
    return name;
  }
  static void Read(const boost::json::value& v, boost::container::vector<T, A>& out) {
    const boost::json::array* a = v.if_array();
    if (a == nullptr) ThrowNotConstructible(Name(), v);
    out.clear();
    out.resize(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) JsonRead<T>::Read((*a)[i], out[i]);
  }
};
template <class T, class A>
struct JsonStream<boost::container::vector<T, A>> : JsonListStream<boost::container::vector<T, A>> {};

template <>
struct JsonRecord<VarlentaClientJob> {
  static constexpr std::string_view name = "tessra::VarlentaClientJob";
  static constexpr auto fields = std::to_array({
      JsonMember<&VarlentaClientJob::status>("status"),
      JsonMember<&VarlentaClientJob::submitted_at>("submitted_at"),
      JsonMember<&VarlentaClientJob::location>("location"),
  });
};

template <>
struct JsonRecord<VarlentaClientResultExecutionTime> {
  static constexpr std::string_view name = "tessra::VarlentaClientResultExecutionTime";
  static constexpr auto fields = std::to_array({
      JsonMember<&VarlentaClientResultExecutionTime::annealing_time>("annealing_time"),
      JsonMember<&VarlentaClientResultExecutionTime::queue_time>("queue_time"),
      JsonMember<&VarlentaClientResultExecutionTime::cpu_time>("cpu_time"),
      JsonMember<&VarlentaClientResultExecutionTime::time_stamps>("time_stamps"),
  });
};

template <>
struct JsonRecord<VarlentaClientResultExecutionParameters> {
  using P = VarlentaClientResultExecutionParameters;
  static constexpr std::string_view name = "tessra::VarlentaClientResultExecutionParameters";
  static constexpr auto fields = std::to_array({
      JsonMember<&P::num_gpus>("num_gpus"),
      JsonMember<&P::timeout>("timeout"),
      JsonMember<&P::num_iterations>("num_iterations"),
      JsonMember<&P::penalty_calibration>("penalty_calibration"),
      JsonMember<&P::penalty_multipliers>("penalty_multipliers"),
      JsonMember<&P::version>("version"),
  });
};

template <>
struct JsonRecord<VarlentaClientResult> {
  static constexpr std::string_view name = "tessra::VarlentaClientResult";
  static constexpr auto fields = std::to_array({
      JsonMember<&VarlentaClientResult::execution_time>("execution_time"),
      JsonMember<&VarlentaClientResult::energies>("energies"),
      JsonMember<&VarlentaClientResult::spins>("spins"),
      JsonMember<&VarlentaClientResult::feasibilities>("feasibilities"),
      JsonMember<&VarlentaClientResult::execution_parameters>("execution_parameters"),
      JsonMember<&VarlentaClientResult::message>("message"),
  });
};

template <>
struct JsonRecord<VarlentaClientHealth> {
  static constexpr std::string_view name = "tessra::VarlentaClientHealth";
  static constexpr auto fields = std::to_array({
      JsonMember<&VarlentaClientHealth::status>("status"),
      JsonMember<&VarlentaClientHealth::version>("version"),
  });
};

/// A solve reply (its root value) as a result record; JsonCastError on a bad value. O(size).
inline VarlentaClientResult ReadVarlentaClientResult(const boost::json::value& v) {
  return ReadJson<VarlentaClientResult>(v);
}
inline VarlentaClientJob ReadVarlentaClientJob(const boost::json::value& v) { return ReadJson<VarlentaClientJob>(v); }
inline VarlentaClientHealth ReadVarlentaClientHealth(const boost::json::value& v) {
  return ReadJson<VarlentaClientHealth>(v);
}
/// The same straight from a reply's text (ReadJsonText: no document; what the document road
/// gives, or JsonReadError for text that is no JSON). O(length).
inline VarlentaClientResult ReadVarlentaClientResult(std::string_view reply) {
  return ReadJsonText<VarlentaClientResult>(reply);
}
inline VarlentaClientJob ReadVarlentaClientJob(std::string_view reply) { return ReadJsonText<VarlentaClientJob>(reply); }
inline VarlentaClientHealth ReadVarlentaClientHealth(std::string_view reply) {
  return ReadJsonText<VarlentaClientHealth>(reply);
}

// ---- text forms: the JSON keys of the reader, so that a text reads back into an equal record ----

boost::json::object ToJsonObject(const VarlentaClientResultExecutionTime& t);
boost::json::object ToJsonObject(const VarlentaClientResultExecutionParameters& p);
boost::json::object ToJsonObject(const VarlentaClientResult& r);

}  // namespace tessra

template <>
struct fmt::formatter<tessra::VarlentaClientResultExecutionTime>
    : tessra::JsonTextFormatter<tessra::VarlentaClientResultExecutionTime> {};
template <>
struct fmt::formatter<tessra::VarlentaClientResultExecutionParameters>
    : tessra::JsonTextFormatter<tessra::VarlentaClientResultExecutionParameters> {};
template <>
struct fmt::formatter<tessra::VarlentaClientResult> : tessra::JsonTextFormatter<tessra::VarlentaClientResult> {};
