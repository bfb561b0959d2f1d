#pragma once
// NumPy arrays at the Python boundary. An argument of type NumpyArray accepts any object that
// offers a numeric buffer (NumPy arrays and scalars, memoryviews): the element type is chosen by
// its kind and item size, byte strides must be multiples of the item size, and a non-native byte
// order is converted to native by NumPy first. Object, string, datetime and structured arrays are
// not arrays here (the argument does not match). The buffer stays held while the value lives.
//
// The way back: ToNumpyArray hands an owned number array to NumPy without copying.

#include <memory>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <xtensor/xarray.hpp>

#include "tessra/array/num_array.hpp"
#include "tessra/array/where.hpp"

namespace tolvane {

/// A numeric buffer read from a Python object, with the object's buffer held.
struct NumpyArray {
  /// The object whose buffer is held (the argument, or its native-order copy).
  pybind11::object source;
  std::shared_ptr<Py_buffer> buffer;
  tessra::NumArrayDescription description;
};

/// "incompatible with tensor whose byte strides are not multiples of its item size"
inline constexpr const char* kMisalignedStridesMessage =
    "incompatible with tensor whose byte strides are not multiples of its item size";

/// Reads `src` as a numeric buffer. False (no Python error pending) when it is not one;
/// std::invalid_argument for strides that are not multiples of the item size.
bool LoadNumpyArray(pybind11::handle src, NumpyArray& out);

/// The typed view of the buffer (LoadNumArray: its messages for refused element types).
inline tessra::NumArrayVariant LoadNumArray(const NumpyArray& a) { return tessra::LoadNumArray(a.description); }

/// The buffer as truth values (non-zero is true); bool buffers are read in place, others are
/// converted into `storage`.
tessra::BoolView ToBoolView(const NumpyArray& a, std::vector<std::uint8_t>& storage);

/// A NumPy array that owns `a` (through a capsule) and shows its buffer without a copy.
template <class T>
pybind11::array ToNumpyArray(xt::xarray<T>&& a) {
  auto* owned = new xt::xarray<T>(std::move(a));
  pybind11::capsule owner(owned, [](void* p) { delete static_cast<xt::xarray<T>*>(p); });
  std::vector<pybind11::ssize_t> shape(owned->shape().begin(), owned->shape().end());
  std::vector<pybind11::ssize_t> strides;
  strides.reserve(shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // Extent-1 axes carry stride 0 in xtensor; NumPy wants the row-major byte stride there.
    pybind11::ssize_t s = static_cast<pybind11::ssize_t>(sizeof(T));
    for (std::size_t j = i + 1; j < shape.size(); ++j) s *= shape[j];
    strides.push_back(s);
  }
  return pybind11::array(pybind11::dtype::of<T>(), shape, strides, owned->data(), owner);
}

}  // namespace tolvane

namespace pybind11::detail {
template <>
struct type_caster<tolvane::NumpyArray> {
  PYBIND11_TYPE_CASTER(tolvane::NumpyArray, const_name("ndarray"));
  bool load(handle src, bool) { return tolvane::LoadNumpyArray(src, value); }
};
}  // namespace pybind11::detail
