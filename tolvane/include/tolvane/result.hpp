#pragma once
// What other binding units use of the result classes: durations as datetime.timedelta, the
// console pretty-printer protocol, the Python side of each client kind (its class test and its
// record's Python form) and the hooks through which the graph binding shows its views.

#include <pybind11/pybind11.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "tessra/solve/client_kind.hpp"
#include "tessra/solve/conversion_records.hpp"

namespace tolvane {

/// A duration in milliseconds as datetime.timedelta: whole days, whole seconds of the rest, and
/// microseconds as the integer part of the remaining milliseconds times 1000.
pybind11::object MillisecondsToTimedelta(double ms);
/// A whole number of std::chrono units (milliseconds, nanoseconds, ...) as datetime.timedelta,
/// exact down to the microsecond: days, seconds and microseconds each cut toward zero (finer
/// digits dropped), normalised by Python; OverflowError "days={}; must have magnitude <=
/// 999999999" beyond datetime's range.
template <class Rep, class Period>
  requires std::is_integral_v<Rep>
pybind11::object DurationToTimedelta(std::chrono::duration<Rep, Period> d);
/// datetime.timedelta(days, seconds, microseconds) as Python normalises it (OverflowError
/// beyond its range of days): the end of every conversion to a timedelta.
pybind11::object MakeTimedelta(int days, int seconds, int microseconds);
/// The milliseconds of a datetime.timedelta (or subclass): ((days * 86400 + seconds) * 10^6 +
/// microseconds) / 1000, the bracket in 64-bit integers; none for any other object.
std::optional<double> TimedeltaToMilliseconds(pybind11::handle o);

/// The calls of IPython's pretty-printer protocol on a printer object `p`.
class PrettyPrinter {
 public:
  explicit PrettyPrinter(pybind11::handle p) : p_(p) {}
  void Text(const std::string& s) const;
  /// breakable() with the printer's default separator.
  void Break() const;
  /// breakable("").
  void BreakEmpty() const;
  /// text(",") then breakable(): between two items.
  void Separator() const {
    Text(",");
    Break();
  }
  /// The object's own _repr_pretty_(p, False).
  void Nested(pybind11::handle object) const;
  /// A keyed item of a record: text("\"key\": "), the object's pretty form, then a separator.
  void KeyedItem(const char* key, pybind11::handle object) const;
  /// group(4, open, close) entered, breakable(""), body(), breakable(""), group left.
  template <class F>
  void Group(const char* open, const char* close, F&& body) const {
    pybind11::object g = p_.attr("group")(4, open, close);
    g.attr("__enter__")();
    BreakEmpty();
    body();
    BreakEmpty();
    g.attr("__exit__")(pybind11::none(), pybind11::none(), pybind11::none());
  }
  pybind11::handle Handle() const noexcept { return p_; }

 private:
  pybind11::handle p_;
};

/// The PolyArray methods `evaluate` (3) and `decode` (3) that take `Values`, in this order;
/// called at their place in the PolyArray class (the class `Values` is bound later, so the
/// signatures name it).
void RegisterPolyArrayEvaluation(pybind11::handle cls);

/// The Python side of one client kind, filled by the client's binding (RegisterSolveClient).
struct ClientKindBinding {
  /// Whether `o` is an instance of the kind's class (subclasses included, no conversion); then
  /// `client` points at the native client.
  bool (*load)(pybind11::handle o, const void*& client) = nullptr;
  /// The Python value of `client_result` for one record of the kind.
  pybind11::object (*client_result)(const void* record) = nullptr;
};

/// Per kind, in kind order.
std::array<ClientKindBinding, tessra::kClientKindCount>& ClientKindBindings();

/// How the graph binding shows a tessra::PhysicalGraphView: as a `Graph` that keeps `owner`
/// alive, and its pretty form. Empty until that binding installs them.
struct GraphViewHooks {
  pybind11::object (*to_python)(const tessra::PhysicalGraphView& view, pybind11::handle owner) = nullptr;
};
GraphViewHooks& GraphViewBinding();

// ---------------------------------------------------------------------------------------------

namespace detail {
pybind11::object TimedeltaOfWholeParts(std::int64_t days, std::int64_t seconds, std::int64_t microseconds);
}  // namespace detail

template <class Rep, class Period>
  requires std::is_integral_v<Rep>
pybind11::object DurationToTimedelta(std::chrono::duration<Rep, Period> d) {
  using namespace std::chrono;
  const auto whole_days = duration_cast<days>(d);
  const auto rest = d - whole_days;
  const auto whole_seconds = duration_cast<seconds>(rest);
  return detail::TimedeltaOfWholeParts(whole_days.count(), whole_seconds.count(),
                                       duration_cast<microseconds>(rest - whole_seconds).count());
}

}  // namespace tolvane
