// The Hitachi reply read in one pass of the JSON parser's events straight into the record: a
// reply of twenty full-lattice spin lists is some 75 MB of text, whose document would take
// several times that. Scalars convert by the reading rules of every record (JsonRead); a value
// of the wrong shape marks the reply unreadable and the rest of the text is only checked, so
// that text which is no JSON still reports the parse error.

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessra/client/common/http_client.hpp"
#include "tessra/client/hitachi/client.hpp"
#include "tessra/client/common/json_parse_events.hpp"
#include "tessra/client/common/json_read.hpp"

namespace tessra {

namespace {

namespace json = boost::json;
using json::error_code;
using json::string_view;

// What the next value is for.
enum class Slot : std::uint8_t {
  Root,
  Skip,  // a member of another key: ignored, containers and all
  Status,
  Message,
  JobId,
  Result,
  ExecutionTime,
  Energies,
  Spins,
  AveragedEnergy,
  AveragedSpins,
  Energy,            // an element of "energies"
  SpinList,          // an element of "spins"
  Spin,              // an element of one spin list
  SpinPart,          // an element of one spin
  AveragedSpin,      // an element of "averaged_spins"
  AveragedSpinPart,  // an element of one averaged spin
  Unexpected,        // a value where the record has none (an element of a container of no list)
};

// The containers the reader is inside of.
enum class Frame : std::uint8_t { Root, Result, Energies, Spins, SpinList, Spin, AveragedSpins, AveragedSpin };

template <class T>
bool Convert(const json::value& v, T& out) {
  try {
    JsonRead<T>::Read(v, out);
    return true;
  } catch (const JsonCastError&) {
    return false;
  }
}

// The value of a spin triple. An averaged value beyond single precision is out of its range:
// narrowed, it would be an infinity that no text form of the record can write.
bool ConvertValue(const json::value& v, std::int8_t& out) { return Convert(v, out); }
bool ConvertValue(const json::value& v, float& out) {
  double d = 0.0;
  if (!Convert(v, d) || !(std::fabs(d) <= std::numeric_limits<float>::max())) return false;
  out = static_cast<float>(d);
  return true;
}

class ReplyEvents {
 public:
  explicit ReplyEvents(HitachiClientResult& out) : out_(out) { frames_.reserve(8); }

  bool Bad() const noexcept { return bad_; }

  bool on_object_begin(error_code&) {
    if (Ignoring()) return Enter();
    switch (Expected()) {
      case Slot::Root: frames_.push_back(Frame::Root); break;
      case Slot::Result:
        out_.result = HitachiClientResultResult{};
        frames_.push_back(Frame::Result);
        break;
      case Slot::Skip: return Enter();
      default: return Fail();
    }
    return true;
  }
  bool on_object_end(std::size_t, error_code&) { return Leave(); }

  bool on_array_begin(error_code&) {
    if (Ignoring()) return Enter();
    switch (Expected()) {
      case Slot::Energies:
        out_.result.energies.clear();
        frames_.push_back(Frame::Energies);
        break;
      case Slot::Spins:
        out_.result.spins.clear();
        frames_.push_back(Frame::Spins);
        break;
      case Slot::AveragedSpins:
        out_.result.averaged_spins.emplace();
        frames_.push_back(Frame::AveragedSpins);
        break;
      case Slot::SpinList:
        out_.result.spins.emplace_back();
        frames_.push_back(Frame::SpinList);
        break;
      case Slot::Spin:
        out_.result.spins.back().emplace_back();
        part_ = 0;
        frames_.push_back(Frame::Spin);
        break;
      case Slot::AveragedSpin:
        out_.result.averaged_spins->emplace_back();
        part_ = 0;
        frames_.push_back(Frame::AveragedSpin);
        break;
      case Slot::Skip: return Enter();
      default: return Fail();
    }
    return true;
  }
  bool on_array_end(std::size_t, error_code&) { return Leave(); }

  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (!Ignoring()) text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (Ignoring()) return true;
    text_.append(s.data(), s.size());
    key_ = frames_.back() == Frame::Root ? RootSlot(text_) : ResultSlot(text_);
    text_.clear();
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    if (!Ignoring()) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    if (Ignoring()) return true;
    const Slot slot = Expected();
    if (slot == Slot::Message || slot == Slot::JobId) {
      // One copy of the text (a message may be huge): the reply's bytes, or the parts moved.
      std::string& target = slot == Slot::Message ? out_.message.emplace() : out_.job_id;
      if (text_.empty()) {
        target.assign(s.data(), s.size());
      } else {
        text_.append(s.data(), s.size());
        target = std::move(text_);
      }
    } else if (slot != Slot::Skip) {
      Fail();
    }
    text_.clear();
    return true;
  }

  bool on_int64(std::int64_t i, string_view, error_code&) { return Scalar(json::value(i)); }
  bool on_uint64(std::uint64_t u, string_view, error_code&) { return Scalar(json::value(u)); }
  bool on_double(double d, string_view, error_code&) { return Scalar(json::value(d)); }
  bool on_bool(bool b, error_code&) { return Scalar(json::value(b)); }
  bool on_null(error_code&) {
    // Every member of the record refuses null (an absent key keeps its default instead).
    if (!Ignoring() && Expected() != Slot::Skip) Fail();
    return true;
  }

 private:
  static Slot RootSlot(std::string_view key) {
    if (key == "status") return Slot::Status;
    if (key == "message") return Slot::Message;
    if (key == "job_id") return Slot::JobId;
    if (key == "result") return Slot::Result;
    return Slot::Skip;
  }
  static Slot ResultSlot(std::string_view key) {
    if (key == "execution_time") return Slot::ExecutionTime;
    if (key == "energies") return Slot::Energies;
    if (key == "spins") return Slot::Spins;
    if (key == "averaged_energy") return Slot::AveragedEnergy;
    if (key == "averaged_spins") return Slot::AveragedSpins;
    return Slot::Skip;
  }

  // Inside a skipped value, or after the reply was found unreadable.
  bool Ignoring() const noexcept { return skipped_ > 0 || bad_; }

  Slot Expected() const noexcept {
    if (frames_.empty()) return Slot::Root;
    switch (frames_.back()) {
      case Frame::Root:
      case Frame::Result: return key_;
      case Frame::Energies: return Slot::Energy;
      case Frame::Spins: return Slot::SpinList;
      case Frame::SpinList: return Slot::Spin;
      case Frame::Spin: return Slot::SpinPart;
      case Frame::AveragedSpins: return Slot::AveragedSpin;
      case Frame::AveragedSpin: return Slot::AveragedSpinPart;
    }
    return Slot::Unexpected;
  }

  bool Enter() noexcept {
    ++skipped_;
    return true;
  }
  bool Leave() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    if (bad_) return true;
    const Frame f = frames_.back();
    frames_.pop_back();
    // A spin of fewer than three elements lacks one.
    if ((f == Frame::Spin || f == Frame::AveragedSpin) && part_ < 3) Fail();
    return true;
  }
  bool Fail() noexcept {
    bad_ = true;
    return true;
  }

  bool Scalar(const json::value& v) {
    if (Ignoring()) return true;
    bool ok = true;
    HitachiClientResultResult& r = out_.result;
    switch (Expected()) {
      case Slot::Skip: break;
      case Slot::Status: ok = Convert(v, out_.status); break;
      case Slot::ExecutionTime: {
        std::int64_t n = 0;
        ok = Convert(v, n);
        r.execution_time = std::chrono::nanoseconds(n);
        break;
      }
      case Slot::Energy: {
        double e = 0.0;
        ok = Convert(v, e);
        r.energies.push_back(e);
        break;
      }
      case Slot::AveragedEnergy: {
        double e = 0.0;
        ok = Convert(v, e);
        r.averaged_energy = e;
        break;
      }
      case Slot::SpinPart: {
        HitachiSpin& s = r.spins.back().back();
        ok = Part(v, s.x, s.y, s.spin);
        break;
      }
      case Slot::AveragedSpinPart: {
        HitachiAveragedSpin& s = r.averaged_spins->back();
        ok = Part(v, s.x, s.y, s.value);
        break;
      }
      default: ok = false;
    }
    if (!ok) Fail();
    return true;
  }

  // The next element of a spin triple; a fourth one is one too many.
  template <class V>
  bool Part(const json::value& v, std::uint32_t& x, std::uint32_t& y, V& value) {
    switch (part_++) {
      case 0: return Convert(v, x);
      case 1: return Convert(v, y);
      case 2: return ConvertValue(v, value);
      default: return false;
    }
  }

  HitachiClientResult& out_;
  std::vector<Frame> frames_;
  std::string text_;
  Slot key_ = Slot::Skip;
  std::size_t skipped_ = 0;
  std::uint32_t part_ = 0;
  bool bad_ = false;
};

}  // namespace

HitachiClientResult ReadHitachiReply(std::string_view text) {
  HitachiClientResult out;
  ReplyEvents events(out);
  ParseJsonEvents(text, events);
  if (events.Bad()) throw std::runtime_error("Failed to parse JSON response: " + ReplyTextForMessage(text));
  return out;
}

}  // namespace tessra
