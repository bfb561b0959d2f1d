#pragma once
// The Python side of the PolyArray shape operations: the argument types of shapes, axes,
// repeat counts and take indices with this system's integer rules, the hand-over of numeric
// results to NumPy, and the functions that register the shape, view, selection, sum and text
// members on the PolyArray class (called by its binding unit at their places in its order).
//
// Integer rules: an exact `int` is always read; in the converting pass of overload resolution
// (at once for a name with one overload) an `int` subclass (a bool) is read as well, and any
// other object through __index__ (NumPy integers); floats and strings never. The value must fit
// the target type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <xtensor/xarray.hpp>

#include "tessra/array/poly_array.hpp"
#include "tolvane/poly.hpp"

namespace tolvane {

/// An integer by the rules above, or nothing (no Python error pending).
std::optional<std::int64_t> ReadInt64(pybind11::handle o, bool convert);
std::optional<std::int32_t> ReadInt32(pybind11::handle o, bool convert);

/// A signed integer argument of type T ("int") by the rules above.
template <class T>
struct IntArg {
  T value = 0;
};

/// A shape argument ("int | tuple[int, ...]"): one 32-bit int (an exact int; in the converting
/// pass any integer), or a tuple (or subclass) held as given.
struct ShapeArg {
  std::variant<std::int32_t, pybind11::tuple> value;
};

/// An axis argument ("int | tuple[int, ...]"): None, one 32-bit int, or a tuple, read like
/// ShapeArg. A list does not match.
struct AxisArg {
  std::variant<std::monostate, std::int32_t, pybind11::tuple> value;
};

/// The counts of `repeat` ("int | list[int]"): one 64-bit int, or a list (or subclass).
struct RepeatsArg {
  std::variant<std::int64_t, pybind11::list> value;
};

/// The indices of `take` ("int | list[int]"): one 64-bit int, or a list (or subclass).
struct IndicesArg {
  std::variant<std::int64_t, pybind11::list> value;
};

/// The items of a tuple as 32-bit ints (conversion allowed); nothing when any item does not
/// convert.
std::optional<std::vector<std::int32_t>> LoadIntSequence(pybind11::handle tuple);
/// The items of a list as 64-bit ints (conversion allowed); nothing when any item does not.
std::optional<std::vector<std::int64_t>> LoadIndexList(pybind11::handle list);

/// `format` with str(object) in place of its one "{}".
std::string FormatArgumentMessage(std::string_view format, pybind11::handle object);

/// The requested entries of a shape argument. TypeError "shape must be int or tuple of ints"
/// for a tuple item that is not an integer.
std::vector<std::int32_t> ShapeEntries(const ShapeArg& shape);

/// A NumPy float64 array over the storage of `a` without copying: the storage moves to the
/// heap, owned by a capsule that frees it when NumPy releases the array. Writable, row-major.
pybind11::array ToNumpyArray(xt::xarray<double>&& a);

/// The properties `size`, `ndim`, `flat`, `shape` and `T`, in this order.
void RegisterPolyArrayShapeProperties(pybind11::handle cls);
/// `view`, `transpose` (2), `swapaxes`, `diagonal`, `fill`, `flatten`, `ravel`, `roll`,
/// `repeat` (2), `reshape` (2), `sum` (2), `take` and `nonzero`, in this order.
void RegisterPolyArrayShapeMethods(pybind11::handle cls);

/// The bodies of `evaluate` (registered with the `Values` class): the numeric value of every
/// element as a NumPy array (the allocator check first, per element in row-major order)...
pybind11::array EvaluateArrayBody(const tessra::PolyArray& a, ValueVector values,
                                  const std::optional<double>& default_value);
/// ... and, for `default=None`, the array with the variables that have a value replaced.
tessra::PolyArray PartialEvaluateArrayBody(const tessra::PolyArray& a, ValueVector values);

}  // namespace tolvane

namespace pybind11::detail {

template <class T>
struct type_caster<tolvane::IntArg<T>> {
  PYBIND11_TYPE_CASTER(tolvane::IntArg<T>, const_name("int"));
  bool load(handle src, bool convert) {
    std::optional<std::int64_t> v = tolvane::ReadInt64(src, convert);
    if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) return false;
    value.value = static_cast<T>(*v);
    return true;
  }
  static handle cast(tolvane::IntArg<T> v, return_value_policy, handle) { return PyLong_FromLongLong(v.value); }
};

template <>
struct type_caster<tolvane::ShapeArg> {
  PYBIND11_TYPE_CASTER(tolvane::ShapeArg, const_name("int | tuple[int, ...]"));
  bool load(handle src, bool convert);
};

template <>
struct type_caster<tolvane::AxisArg> {
  PYBIND11_TYPE_CASTER(tolvane::AxisArg, const_name("int | tuple[int, ...]"));
  bool load(handle src, bool convert);
};

template <>
struct type_caster<tolvane::RepeatsArg> {
  PYBIND11_TYPE_CASTER(tolvane::RepeatsArg, const_name("int | list[int]"));
  bool load(handle src, bool convert);
};

template <>
struct type_caster<tolvane::IndicesArg> {
  PYBIND11_TYPE_CASTER(tolvane::IndicesArg, const_name("int | list[int]"));
  bool load(handle src, bool convert);
};

}  // namespace pybind11::detail
