/*
 * Reads the service's JSON replies into records. Each record type has a table that pairs its
 * members with their JSON keys, and a shared base decides what happens when the reply holds
 * something other than an object. The job state and the timing have readers of their own, because
 * one is a name looked up in an enum table and the other carries numbers as text. Text replies are
 * parsed to a JSON value first and then take the same path as replies already parsed.
 */
#include "tessra/client/fujitsu_da_reply.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "tessra/client/json_parse.hpp"

namespace tessra {

// ---- descriptor tables ----

namespace {

/// What a record takes besides an object: the first member, when it is a text, from a bare
/// string; when it is a number, from a bare number or bool.
template <class R>
struct BareValue {
  // The general case takes no bare value. Returning false makes the caller throw, so a record type
  // accepts a bare value only through a specialisation below.
  static bool Read(const boost::json::value&, R&) { return false; }
};

// Fills one text member from a bare JSON string. For any other kind it returns false and leaves
// the output untouched.
template <auto Member>
struct BareTextMember {
  template <class R>
  static bool Read(const boost::json::value& v, R& out) {
    if (!v.is_string()) return false;
    // The reset clears what an earlier read left in the other members. A bare "abc" read as a job
    // ID gives a record whose job_id is "abc" and nothing else set.
    out = R{};
    ReadJsonInto(v, out.*Member);
    return true;
  }
};

// The numeric counterpart: null, strings, arrays and objects return false, again without touching
// the output.
template <auto Member>
struct BareNumberMember {
  template <class R>
  static bool Read(const boost::json::value& v, R& out) {
    if (!v.is_number() && !v.is_bool()) return false;
    out = R{};
    // A bare -3 read as a progress record sets energy to -3, while penalty_energy and time stay at
    // their defaults.
    ReadJsonInto(v, out.*Member);
    return true;
  }
};

// Each specialisation inherits Read from the helper for the member it names. They must stand
// before the first use of BareValue for their type, since C++ does not allow a specialisation
// after the general template has been instantiated for it.
template <>
struct BareValue<FujitsuDA4ClientJobID> : BareTextMember<&FujitsuDA4ClientJobID::job_id> {};
template <>
struct BareValue<FujitsuDA4ClientJobStatusInfo> : BareTextMember<&FujitsuDA4ClientJobStatusInfo::job_id> {};
template <>
struct BareValue<FujitsuDA4ClientMessage::Messages> : BareTextMember<&FujitsuDA4ClientMessage::Messages::message> {};
template <>
struct BareValue<FujitsuDA4ClientCommonError::Error> : BareNumberMember<&FujitsuDA4ClientCommonError::Error::code> {};
template <>
struct BareValue<FujitsuDA4ClientProgress> : BareNumberMember<&FujitsuDA4ClientProgress::energy> {};
template <>
struct BareValue<FujitsuDA4ClientQuboSolution> : BareNumberMember<&FujitsuDA4ClientQuboSolution::energy> {};

/// The service's habit for a record given no object: a bare value where the record takes one
/// (above), else "{record} is not constructible from JSON {kind}".
template <class R>
struct DaTable {
  // JsonRecord<R> derives from this base, yet the base uses JsonRecord<R>::name. That works
  // because the body is instantiated when it is first needed, by which time the derived table is
  // complete.
  static void ReadNonObject(const boost::json::value& v, R& out) {
    if (!BareValue<R>::Read(v, out)) ThrowNotConstructible(JsonRecord<R>::name, v);
  }
};

}  // namespace

// The tables share one pattern: the name is the one quoted in the error for an unfit value, and
// the fields tie each member to its key. A new member needs an entry here to be read from a reply.
template <>
struct JsonRecord<FujitsuDA4ClientJobID> : DaTable<FujitsuDA4ClientJobID> {
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientJobID";
  static constexpr auto fields = std::to_array({JsonMember<&FujitsuDA4ClientJobID::job_id>("job_id")});
};

template <>
struct JsonRecord<FujitsuDA4ClientMessage::Messages> : DaTable<FujitsuDA4ClientMessage::Messages> {
  using M = FujitsuDA4ClientMessage::Messages;
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientMessage::Messages";
  static constexpr auto fields = std::to_array({JsonMember<&M::message>("message"), JsonMember<&M::method>("method"),
                                                JsonMember<&M::time>("time"), JsonMember<&M::detail>("detail")});
};

template <>
struct JsonRecord<FujitsuDA4ClientCommonError::Error> : DaTable<FujitsuDA4ClientCommonError::Error> {
  using E = FujitsuDA4ClientCommonError::Error;
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientCommonError::Error";
  static constexpr auto fields = std::to_array(
      {JsonMember<&E::code>("code"), JsonMember<&E::title>("title"), JsonMember<&E::message>("message")});
};

template <>
struct JsonRecord<FujitsuDA4ClientJobStatusInfo> : DaTable<FujitsuDA4ClientJobStatusInfo> {
  using J = FujitsuDA4ClientJobStatusInfo;
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientJobStatusInfo";
  static constexpr auto fields = std::to_array({JsonMember<&J::job_id>("job_id"),
                                                JsonMember<&J::job_status>("job_status"),
                                                JsonMember<&J::start_time>("start_time")});
};

template <>
struct JsonRecord<FujitsuDA4ClientProgress> : DaTable<FujitsuDA4ClientProgress> {
  using P = FujitsuDA4ClientProgress;
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientProgress";
  static constexpr auto fields = std::to_array({JsonMember<&P::energy>("energy"),
                                                JsonMember<&P::penalty_energy>("penalty_energy"),
                                                JsonMember<&P::time>("time")});
};

template <>
struct JsonRecord<FujitsuDA4ClientQuboSolution> : DaTable<FujitsuDA4ClientQuboSolution> {
  using S = FujitsuDA4ClientQuboSolution;
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientQuboSolution";
  static constexpr auto fields =
      std::to_array({JsonMember<&S::energy>("energy"), JsonMember<&S::penalty_energy>("penalty_energy"),
                     JsonMember<&S::frequency>("frequency"), JsonMember<&S::configuration>("configuration")});
};

// This record and the four after it have no BareValue specialisation, so a bare string or number
// given for them ends in the "not constructible" error.
template <>
struct JsonRecord<FujitsuDA4ClientMessage> : DaTable<FujitsuDA4ClientMessage> {
  using M = FujitsuDA4ClientMessage;
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientMessage";
  static constexpr auto fields = std::to_array({JsonMember<&M::message>("message")});
};

template <>
struct JsonRecord<FujitsuDA4ClientCommonError> : DaTable<FujitsuDA4ClientCommonError> {
  using C = FujitsuDA4ClientCommonError;
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientCommonError";
  static constexpr auto fields = std::to_array({JsonMember<&C::error>("error")});
};

template <>
struct JsonRecord<FujitsuDA4ClientJobStatusList> : DaTable<FujitsuDA4ClientJobStatusList> {
  using L = FujitsuDA4ClientJobStatusList;
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientJobStatusList";
  static constexpr auto fields = std::to_array({JsonMember<&L::job_status_list>("job_status_list")});
};

template <>
struct JsonRecord<FujitsuDA4ClientQuboSolutionList> : DaTable<FujitsuDA4ClientQuboSolutionList> {
  using L = FujitsuDA4ClientQuboSolutionList;
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientQuboSolutionList";
  static constexpr auto fields =
      std::to_array({JsonMember<&L::progress>("progress"), JsonMember<&L::result_status>("result_status"),
                     JsonMember<&L::solutions>("solutions"), JsonMember<&L::timing>("timing")});
};

template <>
struct JsonRecord<FujitsuDA4ClientQuboResponse> : DaTable<FujitsuDA4ClientQuboResponse> {
  using Q = FujitsuDA4ClientQuboResponse;
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientQuboResponse";
  static constexpr auto fields =
      std::to_array({JsonMember<&Q::qubo_solution>("qubo_solution"),
                     JsonMember<&Q::status>("status"), JsonMember<&Q::message>("message")});
};

// ---- the job state and the timing ----

void JsonRead<FujitsuDA4ClientJobStatusEnum, void>::Read(const boost::json::value& v,
                                                         FujitsuDA4ClientJobStatusEnum& out) {
  // The text is a view into the JSON value, so it must not outlive it. Here it serves for the
  // comparison and the error text.
  std::string_view text;
  JsonRead<std::string_view>::Read(v, text);
  // Names are compared exactly, including case. When none matches, the output keeps its former
  // value and the unknown name is reported.
  for (const auto& m : EnumTraits<FujitsuDA4ClientJobStatusEnum>::members)
    if (m.name == text) {
      out = m.value;
      return;
    }
  ThrowUnknownName(text, Name());
}

// Reads the longest number at the start of the text and gives 0.0 when there is none. "12.5" and
// "12.5ms" both give 12.5, and "abc" gives 0.0.
double ReadTimingText(std::string_view text) noexcept {
  // from_chars takes neither a blank nor '+', reads the words inf and nan, and leaves the
  // value alone when nothing or an out-of-range number is found.
  double value = 0.0;
  // The returned end position and error code are dropped on purpose: trailing text is ignored, and
  // a failure shows as the 0.0 set above.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void JsonRead<FujitsuDA4ClientSolverTiming, void>::Read(const boost::json::value& v,
                                                        FujitsuDA4ClientSolverTiming& out) {
  const boost::json::object* o = v.if_object();
  if (o == nullptr) ThrowRecordNotConstructible(Name());
  // Resetting first means that a key missing from the reply leaves its default, not a time from an
  // earlier read.
  out = {};
  for (const auto& m : *o) {
    const std::string_view key(m.key().data(), m.key().size());
    // Picks the member to fill by key, with null for a key that is not known.
    double* target = key == "solve_time" ? &out.solve_time : key == "total_elapsed_time" ? &out.total_elapsed_time
                                                                                          : nullptr;
    // Unknown keys are skipped before their kind is checked, so they may hold anything.
    if (target == nullptr) continue;
    const boost::json::string* s = m.value().if_string();
    // The two known keys must hold strings: a JSON number 12 in place of "12" throws, and so does
    // null. Members filled before the throw keep their new values.
    if (s == nullptr) throw std::bad_optional_access();
    *target = ReadTimingText(std::string_view(s->data(), s->size()));
  }
}

// ---- entry points ----

template <class R>
void ReadFujitsuDA4Reply(const boost::json::value& v, R& out) {
  JsonRead<R>::Read(v, out);
}

template <class R>
R ParseFujitsuDA4Reply(std::string_view text) {
  R out{};
  // The parsed value is a temporary that dies at the end of this statement, so the record must own
  // its data and hold no views into the JSON.
  ReadFujitsuDA4Reply(ParseJsonFirstDuplicateWins(text, {"configuration"}), out);
  return out;
}

// The template bodies live in this source file, so other files can link against just the reply
// types instantiated here. A new reply type needs a line in this list and one in the list below.
template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientJobID&);
template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientMessage&);
template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientCommonError&);
template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientJobStatusList&);
template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientQuboResponse&);
// R appears in the return type alone, so callers must name it, and here it is deduced from the
// declared return type.
template FujitsuDA4ClientJobID ParseFujitsuDA4Reply(std::string_view);
template FujitsuDA4ClientMessage ParseFujitsuDA4Reply(std::string_view);
template FujitsuDA4ClientCommonError ParseFujitsuDA4Reply(std::string_view);
template FujitsuDA4ClientJobStatusList ParseFujitsuDA4Reply(std::string_view);
template FujitsuDA4ClientQuboResponse ParseFujitsuDA4Reply(std::string_view);

}  // namespace tessra
