#pragma once
// Read-only NumPy arrays over native storage (solution values, energies, chains): no copy; the
// array holds a reference to the Python object that owns the storage, which must not change
// while the array lives.

#include <cstdint>
#include <span>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace tolvane {

/// A one-dimensional read-only array over `values` that keeps `owner` alive.
template <class T>
pybind11::array_t<T> MakeReadOnlyArrayView(std::span<const T> values, pybind11::handle owner) {
  pybind11::array_t<T> a({static_cast<pybind11::ssize_t>(values.size())}, {static_cast<pybind11::ssize_t>(sizeof(T))},
                         values.data(), owner);
  pybind11::detail::array_proxy(a.ptr())->flags &= ~pybind11::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

/// int8 values (solution spins and bits).
inline pybind11::array_t<std::int8_t> MakeInt8ArrayView(std::span<const std::int8_t> values, pybind11::handle owner) {
  return MakeReadOnlyArrayView<std::int8_t>(values, owner);
}
/// float64 values.
inline pybind11::array_t<double> MakeFloat64ArrayView(std::span<const double> values, pybind11::handle owner) {
  return MakeReadOnlyArrayView<double>(values, owner);
}

/// A new list of references to the records `items`, each keeping `owner` (the Python object
/// that holds them) alive; no record is copied.
template <class T>
pybind11::list ViewList(const std::vector<T>& items, pybind11::handle owner) {
  pybind11::list out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    out[i] = pybind11::cast(&items[i], pybind11::return_value_policy::reference_internal, owner);
  return out;
}

/// The Python object that holds `record` (a property getter's own `self`), as the owner of a
/// view into it. The record must be held by a Python object.
template <class T>
pybind11::handle OwnerOf(const T& record) {
  return pybind11::cast(&record, pybind11::return_value_policy::reference);
}

}  // namespace tolvane
