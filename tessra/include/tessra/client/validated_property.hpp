#pragma once
// The accessor through which a Python property reads and writes one client setting: an
// optional getter hook or a read address, and an optional setter hook (which checks and
// stores) or a write address. The addresses and the hooks point into the record that owns the
// setting, so an accessor is never copied: an owner's copy and move constructors bind fresh
// accessors to their own values.

#include <functional>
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
