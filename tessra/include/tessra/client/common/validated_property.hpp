#pragma once
// The accessor through which a Python property reads and writes one client setting: an
// optional getter hook or a read address, and an optional setter hook (which checks and
// stores) or a write address. The addresses and the hooks point into the record that owns the
// setting, so an accessor is never copied: an owner's copy and move constructors bind fresh
// accessors to their own values.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessra {

template <class T>
struct ValidatedProperty {
  std::function<const T&()> get_hook;  ///< used for reading when set
  const T* get_source = nullptr;       ///< read when get_hook is empty
  std::function<void(T)> set_hook;     ///< checks and stores; std::invalid_argument refuses
  T* set_target = nullptr;             ///< assigned when set_hook is empty

  ValidatedProperty() = default;
  /// Reads and writes `value` directly.
  explicit ValidatedProperty(T* value) : get_source(value), set_target(value) {}
  /// Reads `value`; writes through `setter`, which checks the new value and stores it.
  ValidatedProperty(T* value, std::function<void(T)> setter)
      : get_source(value), set_hook(std::move(setter)), set_target(value) {}
  ValidatedProperty(const ValidatedProperty&) = delete;
  ValidatedProperty& operator=(const ValidatedProperty&) = delete;
};

/// The setter hook of a service URL: refuses the empty text (std::invalid_argument "url is
/// empty"), else stores the text at `target` and then runs `then` when given (to drop what the
/// old URL decided).
inline std::function<void(std::string)> NonEmptyUrlSetter(std::string* target, std::function<void()> then = {}) {
  return [target, then = std::move(then)](std::string url) {
    if (url.empty()) throw std::invalid_argument("url is empty");
    *target = std::move(url);
    if (then) then();
  };
}

/// The setter hook of an optional count or duration: refuses a negative value
/// (std::invalid_argument `message`), else stores it at `target` (none clears).
template <class T>
std::function<void(std::optional<T>)> NonNegativeSetter(std::optional<T>* target, const char* message) {
  return [target, message](std::optional<T> v) {
    if (v && *v < T{}) throw std::invalid_argument(message);
    *target = std::move(v);
  };
}

/// The current value: the getter hook's result, else the value at the read address.
template <class T>
const T& GetValidatedProperty(const ValidatedProperty<T>& p) {
  return p.get_hook ? p.get_hook() : *p.get_source;
}

/// Writes the value: through the setter hook (its exception propagates and nothing changes),
/// else by assignment at the write address (an empty optional empties the setting).
template <class T>
void SetValidatedProperty(const ValidatedProperty<T>& p, T value) {
  if (p.set_hook)
    p.set_hook(std::move(value));
  else
    *p.set_target = std::move(value);
}

}  // namespace tessra
