#include "tessra/client/da/reply.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "tessra/client/common/json_parse.hpp"
#include "tessra/client/common/json_parse_events.hpp"

namespace tessra {

// ---- descriptor tables ----

namespace {

/// What a record takes besides an object: the first member, when it is a text, from a bare
/// string; when it is a number, from a bare number or bool.
template <class R>
struct BareValue {
  static bool Read(const boost::json::value&, R&) { return false; }
};

template <auto Member>
struct BareTextMember {
  template <class R>
  static bool Read(const boost::json::value& v, R& out) {
    if (!v.is_string()) return false;
    out = R{};
    ReadJsonInto(v, out.*Member);
    return true;
  }
};

template <auto Member>
struct BareNumberMember {
  template <class R>
  static bool Read(const boost::json::value& v, R& out) {
    if (!v.is_number() && !v.is_bool()) return false;
    out = R{};
    ReadJsonInto(v, out.*Member);
    return true;
  }
};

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
  static void ReadNonObject(const boost::json::value& v, R& out) {
    if (!BareValue<R>::Read(v, out)) ThrowNotConstructible(JsonRecord<R>::name, v);
  }
};

}  // namespace

template <>
struct JsonRecord<FujitsuDA4ClientJobID> : DaTable<FujitsuDA4ClientJobID> {
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientJobID";
  static constexpr auto fields = std::to_array({JsonMember<&FujitsuDA4ClientJobID::job_id>("job_id")});
};

template <>
struct JsonRecord<FujitsuDA4ClientJobStatus> : DaTable<FujitsuDA4ClientJobStatus> {
  static constexpr std::string_view name = "tessra::FujitsuDA4ClientJobStatus";
  static constexpr auto fields = std::to_array({JsonMember<&FujitsuDA4ClientJobStatus::status>("status")});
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
  std::string_view text;
  JsonRead<std::string_view>::Read(v, text);
  for (const auto& m : EnumTraits<FujitsuDA4ClientJobStatusEnum>::members)
    if (m.name == text) {
      out = m.value;
      return;
    }
  ThrowUnknownName(text, Name());
}

double ReadTimingText(std::string_view text) noexcept {
  // from_chars takes neither a blank nor '+', reads the words inf and nan, and leaves the
  // value alone when nothing or an out-of-range number is found.
  double value = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void JsonRead<FujitsuDA4ClientSolverTiming, void>::Read(const boost::json::value& v,
                                                        FujitsuDA4ClientSolverTiming& out) {
  const boost::json::object* o = v.if_object();
  if (o == nullptr) ThrowRecordNotConstructible(Name());
  out = {};
  for (const auto& m : *o) {
    const std::string_view key(m.key().data(), m.key().size());
    double* target = key == "solve_time" ? &out.solve_time : key == "total_elapsed_time" ? &out.total_elapsed_time
                                                                                          : nullptr;
    if (target == nullptr) continue;
    const boost::json::string* s = m.value().if_string();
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
  ReadFujitsuDA4Reply(ParseJsonFirstDuplicateWins(text, {"configuration"}), out);
  return out;
}

template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientJobID&);
template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientJobStatus&);
template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientMessage&);
template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientCommonError&);
template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientJobStatusList&);
template void ReadFujitsuDA4Reply(const boost::json::value&, FujitsuDA4ClientQuboResponse&);
template FujitsuDA4ClientJobID ParseFujitsuDA4Reply(std::string_view);
template FujitsuDA4ClientJobStatus ParseFujitsuDA4Reply(std::string_view);
template FujitsuDA4ClientMessage ParseFujitsuDA4Reply(std::string_view);
template FujitsuDA4ClientCommonError ParseFujitsuDA4Reply(std::string_view);
template FujitsuDA4ClientJobStatusList ParseFujitsuDA4Reply(std::string_view);

// ---- the result reply, in one pass ----
//
// The result reply of the DA service read in one pass of the JSON parser's events straight into
// the record: a result of 32 solutions over 20,000 variables is some 9 MB of text, and building
// its document first cost as much again as reading it. The outcome is that of the document
// road (ParseJsonFirstDuplicateWins, then the descriptor-table reader) in every case:
//   - a repeated key of a record keeps its last value, yet stands where the key first occurred;
//     so a member that failed is forgiven by a later good value of its key, and of several
//     failed members the one whose key came first names the error;
//   - inside "configuration" the first of repeated keys stays and later ones are not read;
//   - an array's first failed element fails it, as does a configuration's first failed value;
//   - the failure is thrown only once the whole text parsed: text that is no JSON reports the
//     parse error first.
// Scalars convert through the very readers of the document road (JsonRead, the records'
// bare-value habits), so the messages are theirs.

namespace {

namespace json = boost::json;
using json::error_code;
using json::string_view;

// What the next value is read as.
enum class Target : std::uint8_t {
  Skip,           // an unknown member, a dropped repeated key, a value after a final failure
  Response,       // the root
  SolutionList,   // "qubo_solution"
  Status,
  Message,
  Progress,       // the sequence
  ProgressEntry,  // one of its elements
  ResultStatus,
  Solutions,
  Solution,
  Timing,
  TimingText,     // "solve_time", "total_elapsed_time"
  Real,           // energy, penalty_energy, time
  Frequency,
  Configuration,
  ConfigValue,
};

// The containers being read.
enum class Kind : std::uint8_t { Response, SolutionList, ProgressArray, Progress, SolutionArray, Solution, Timing, Configuration };

constexpr std::size_t kSlots = 4;  // the most members a record of the reply has

struct Frame {
  Kind kind;
  void* record;  // the record, sequence or configuration filled
  // Records: the order in which each member's key first occurred (-1: not yet) and the failure
  // of its latest value; sequences and configurations: their first failure, in `failure[0]`.
  std::array<std::int8_t, kSlots> position{-1, -1, -1, -1};
  std::array<std::exception_ptr, kSlots> failure{};
  std::int8_t keys = 0;  // keys met so far
  std::int8_t slot = 0;  // the member whose value is read next
  Target next = Target::Skip;

  // The failure the container reads as once closed.
  std::exception_ptr Outcome() const {
    std::exception_ptr first;
    std::int8_t at = kSlots;
    for (std::size_t i = 0; i < kSlots; ++i)
      if (failure[i] && position[i] < at) {
        first = failure[i];
        at = position[i];
      }
    return first;
  }
};

struct Member {
  std::string_view key;
  Target target;
};

// The members of each record, in the order of its descriptor table (the slot is the index).
constexpr std::array<Member, 3> kResponseMembers{
    {{"qubo_solution", Target::SolutionList}, {"status", Target::Status}, {"message", Target::Message}}};
constexpr std::array<Member, 4> kSolutionListMembers{{{"progress", Target::Progress},
                                                      {"result_status", Target::ResultStatus},
                                                      {"solutions", Target::Solutions},
                                                      {"timing", Target::Timing}}};
constexpr std::array<Member, 3> kProgressMembers{
    {{"energy", Target::Real}, {"penalty_energy", Target::Real}, {"time", Target::Real}}};
constexpr std::array<Member, 4> kSolutionMembers{{{"energy", Target::Real},
                                                  {"penalty_energy", Target::Real},
                                                  {"frequency", Target::Frequency},
                                                  {"configuration", Target::Configuration}}};
constexpr std::array<Member, 2> kTimingMembers{{{"solve_time", Target::TimingText}, {"total_elapsed_time", Target::TimingText}}};

template <std::size_t N>
int SlotOf(const std::array<Member, N>& members, std::string_view key) noexcept {
  for (std::size_t i = 0; i < N; ++i)
    if (members[i].key == key) return static_cast<int>(i);
  return -1;
}

// Reads v into out by the document road's reader; the failure, if any.
template <class T>
std::exception_ptr Convert(const json::value& v, T& out) {
  try {
    JsonRead<T>::Read(v, out);
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

// The failure of a value the record would read into a fresh T.
template <class T>
std::exception_ptr Refuse(const json::value& v) {
  T scratch{};
  return Convert(v, scratch);
}

class ResultEvents {
 public:
  explicit ResultEvents(FujitsuDA4ClientQuboResponse& out) : out_(out) { frames_.reserve(8); }

  /// The failure the reply reads as (null: it read).
  const std::exception_ptr& Failure() const noexcept { return root_failure_; }

  bool on_object_begin(error_code&) {
    if (skip_ > 0) return Enter();
    switch (const Target t = Next()) {
      case Target::Skip: return Enter();
      case Target::Response:
        out_ = {};
        Push(Kind::Response, &out_);
        return true;
      case Target::SolutionList: {
        auto& r = Top<FujitsuDA4ClientQuboResponse>().qubo_solution;
        r = {};
        Push(Kind::SolutionList, &r);
        return true;
      }
      case Target::ProgressEntry: {
        auto& p = Top<std::vector<FujitsuDA4ClientProgress>>().emplace_back();
        Push(Kind::Progress, &p);
        return true;
      }
      case Target::Solution: {
        auto& s = Top<std::vector<FujitsuDA4ClientQuboSolution>>().emplace_back();
        Push(Kind::Solution, &s);
        return true;
      }
      case Target::Timing: {
        auto& timing = Top<FujitsuDA4ClientQuboSolutionList>().timing;
        timing = {};
        Push(Kind::Timing, &timing);
        return true;
      }
      case Target::Configuration: {
        auto& c = Top<FujitsuDA4ClientQuboSolution>().configuration;
        c.clear();
        c.reserve(configuration_hint_);  // configurations of one reply have the same size
        Push(Kind::Configuration, &c);
        return true;
      }
      default:
        Settle(Read(t, json::value(json::object_kind)));
        return Enter();
    }
  }

  bool on_array_begin(error_code&) {
    if (skip_ > 0) return Enter();
    switch (const Target t = Next()) {
      case Target::Skip: return Enter();
      case Target::Progress: {
        auto& p = Top<FujitsuDA4ClientQuboSolutionList>().progress;
        p.clear();
        Push(Kind::ProgressArray, &p);
        return true;
      }
      case Target::Solutions: {
        auto& s = Top<FujitsuDA4ClientQuboSolutionList>().solutions;
        s.clear();
        Push(Kind::SolutionArray, &s);
        return true;
      }
      default:
        Settle(Read(t, json::value(json::array_kind)));
        return Enter();
    }
  }

  bool on_object_end(std::size_t, error_code&) { return Leave(); }
  bool on_array_end(std::size_t, error_code&) { return Leave(); }

  bool on_key_part(string_view s, std::size_t, error_code&) { return Part(s); }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (skip_ > 0) return true;
    const std::string_view key = Whole(s);
    Frame& f = frames_.back();
    if (f.kind == Kind::Configuration) {
      ConfigurationKey(f, key);
    } else {
      switch (f.kind) {
        case Kind::Response: RecordKey(f, kResponseMembers, key); break;
        case Kind::SolutionList: RecordKey(f, kSolutionListMembers, key); break;
        case Kind::Progress: RecordKey(f, kProgressMembers, key); break;
        case Kind::Solution: RecordKey(f, kSolutionMembers, key); break;
        default: RecordKey(f, kTimingMembers, key); break;
      }
    }
    text_.clear();
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code&) { return Part(s); }
  bool on_string(string_view s, std::size_t, error_code&) {
    if (skip_ > 0) return true;
    const std::string_view text = Whole(s);
    switch (const Target t = Next()) {
      case Target::Skip: break;
      case Target::Message:  // the gathered parts are moved, not copied: a message may be huge
        if (text_.empty())
          Top<FujitsuDA4ClientQuboResponse>().message.assign(text);
        else
          Top<FujitsuDA4ClientQuboResponse>().message = std::move(text_);
        Settle(nullptr);
        break;
      case Target::TimingText:
        *TimingMember() = ReadTimingText(text);
        Settle(nullptr);
        break;
      default: Settle(Read(t, json::value(json::string_view(text.data(), text.size()))));
    }
    text_.clear();
    return true;
  }

  bool on_bool(bool b, error_code&) {
    if (skip_ > 0) return true;
    if (Next() == Target::ConfigValue) {  // the bulk of a reply
      *value_ = b;
      return true;
    }
    return Scalar(json::value(b));
  }
  bool on_int64(std::int64_t i, string_view, error_code&) { return Scalar(json::value(i)); }
  bool on_uint64(std::uint64_t u, string_view, error_code&) { return Scalar(json::value(u)); }
  bool on_double(double d, string_view, error_code&) { return Scalar(json::value(d)); }
  bool on_null(error_code&) { return Scalar(json::value(nullptr)); }

 private:
  // A key or string handed over in parts, and its last part.
  bool Part(string_view s) {
    if (skip_ == 0) text_.append(s.data(), s.size());
    return true;
  }
  std::string_view Whole(string_view last) {
    if (text_.empty()) return std::string_view(last.data(), last.size());
    text_.append(last.data(), last.size());
    return text_;
  }

  template <class T>
  T& Top() noexcept {
    return *static_cast<T*>(frames_.back().record);
  }

  void Push(Kind kind, void* record) {
    Frame& f = frames_.emplace_back();
    f.kind = kind;
    f.record = record;
    if (kind == Kind::ProgressArray) f.next = Target::ProgressEntry;
    if (kind == Kind::SolutionArray) f.next = Target::Solution;
  }

  Target Next() const noexcept { return frames_.empty() ? root_ : frames_.back().next; }

  template <std::size_t N>
  void RecordKey(Frame& f, const std::array<Member, N>& members, std::string_view key) {
    const int slot = SlotOf(members, key);
    if (slot < 0) {
      f.next = Target::Skip;
      return;
    }
    if (f.position[slot] < 0) f.position[slot] = f.keys++;
    f.slot = static_cast<std::int8_t>(slot);
    f.next = members[slot].target;
  }

  // The first of repeated keys stays: a later one's value is not read.
  void ConfigurationKey(Frame& f, std::string_view key) {
    if (f.failure[0]) {
      f.next = Target::Skip;
      return;
    }
    auto& c = *static_cast<FujitsuDA4ClientConfiguration*>(f.record);
    auto [it, inserted] = c.try_emplace(std::string(key), false);
    f.next = inserted ? Target::ConfigValue : Target::Skip;
    if (inserted) value_ = &it.value();
  }

  double* TimingMember() noexcept {
    auto& timing = Top<FujitsuDA4ClientSolverTiming>();
    return frames_.back().slot == 0 ? &timing.solve_time : &timing.total_elapsed_time;
  }
  double* RealMember() noexcept {
    const Frame& f = frames_.back();
    if (f.kind == Kind::Progress) {
      auto& p = *static_cast<FujitsuDA4ClientProgress*>(f.record);
      return f.slot == 0 ? &p.energy : f.slot == 1 ? &p.penalty_energy : &p.time;
    }
    auto& s = *static_cast<FujitsuDA4ClientQuboSolution*>(f.record);
    return f.slot == 0 ? &s.energy : &s.penalty_energy;
  }

  bool Scalar(const json::value& v) {
    if (skip_ > 0) return true;
    if (const Target t = Next(); t != Target::Skip) Settle(Read(t, v));
    return true;
  }

  // Reads a value that is not entered (a scalar, or a container of the wrong kind, given
  // empty) as target t.
  std::exception_ptr Read(Target t, const json::value& v) {
    switch (t) {
      case Target::Response: return Convert(v, out_);
      case Target::SolutionList: return Convert(v, Top<FujitsuDA4ClientQuboResponse>().qubo_solution);
      case Target::Status: return Convert(v, Top<FujitsuDA4ClientQuboResponse>().status);
      case Target::Message: return Convert(v, Top<FujitsuDA4ClientQuboResponse>().message);
      case Target::Progress: return Refuse<std::vector<FujitsuDA4ClientProgress>>(v);
      case Target::ProgressEntry: return Convert(v, Top<std::vector<FujitsuDA4ClientProgress>>().emplace_back());
      case Target::ResultStatus: return Convert(v, Top<FujitsuDA4ClientQuboSolutionList>().result_status);
      case Target::Solutions: return Refuse<std::vector<FujitsuDA4ClientQuboSolution>>(v);
      case Target::Solution: return Convert(v, Top<std::vector<FujitsuDA4ClientQuboSolution>>().emplace_back());
      case Target::Timing: return Refuse<FujitsuDA4ClientSolverTiming>(v);
      case Target::TimingText: return std::make_exception_ptr(std::bad_optional_access());  // a timing text only
      case Target::Real: return Convert(v, *RealMember());
      case Target::Frequency: return Convert(v, Top<FujitsuDA4ClientQuboSolution>().frequency);
      case Target::Configuration: return Refuse<FujitsuDA4ClientConfiguration>(v);
      case Target::ConfigValue: return Convert(v, *value_);
      case Target::Skip: break;
    }
    return nullptr;
  }

  // The value just read (its failure, or null) settles the member, element or root it was for.
  void Settle(std::exception_ptr failure) {
    if (frames_.empty()) {
      root_failure_ = std::move(failure);
      root_ = Target::Skip;
      return;
    }
    Frame& f = frames_.back();
    switch (f.kind) {
      case Kind::ProgressArray:
      case Kind::SolutionArray:
      case Kind::Configuration:
        if (failure) {
          f.failure[0] = std::move(failure);
          f.next = Target::Skip;  // the first failure is final
        }
        break;
      default: f.failure[f.slot] = std::move(failure);  // a later value of the key replaces it
    }
  }

  bool Enter() noexcept {
    ++skip_;
    return true;
  }
  bool Leave() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    std::exception_ptr failure = frames_.back().Outcome();
    if (frames_.back().kind == Kind::Configuration)
      configuration_hint_ = static_cast<FujitsuDA4ClientConfiguration*>(frames_.back().record)->size();
    frames_.pop_back();
    Settle(std::move(failure));
    return true;
  }

  FujitsuDA4ClientQuboResponse& out_;
  std::vector<Frame> frames_;
  std::string text_;  // a key or string handed over in parts
  bool* value_ = nullptr;  // the configuration value read next
  std::size_t configuration_hint_ = 0;
  std::size_t skip_ = 0;  // containers open inside a value not read
  Target root_ = Target::Response;
  std::exception_ptr root_failure_;
};

}  // namespace

template <>
FujitsuDA4ClientQuboResponse ParseFujitsuDA4Reply<FujitsuDA4ClientQuboResponse>(std::string_view text) {
  FujitsuDA4ClientQuboResponse out;
  ResultEvents events(out);
  ParseJsonEvents(text, events);
  if (events.Failure()) std::rethrow_exception(events.Failure());
  return out;
}

}  // namespace tessra
