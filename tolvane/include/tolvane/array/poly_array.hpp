#pragma once
// What the binding units of polynomial arrays share: handing elements and arrays to Python, the
// index key of __getitem__ and __setitem__, and the operand types of the PolyArray methods with
// this system's acceptance rules. Casters of alternatives try every alternative without
// conversion first, then (in the converting pass) every one again with conversion.

#include <cstdint>
#include <optional>

#include <pybind11/pybind11.h>

#include "tessra/array/index.hpp"
#include "tessra/array/poly_array.hpp"
#include "tolvane/array/numpy_intake.hpp"

namespace tolvane {

/// The array held by a Python `PolyArray` object; null for anything else.
tessra::PolyArray* PolyArrayFromHandle(pybind11::handle o);

/// The Python `Poly` of one element of `array` (not a copy): it co-owns the array's block and
/// keeps `array_object` (the Python object the element was reached through) alive.
pybind11::object ElementObject(pybind11::handle array_object, const tessra::PolyArray& array, tessra::Poly& element);

/// A key of basic indexing: None, a tuple, a slice, Ellipsis or an integer.
struct IndexArgument {
  tessra::IndexKey::Kind kind = tessra::IndexKey::Kind::None;
  bool tuple = false;
  pybind11::object object;  ///< the tuple or the slice
  std::int64_t integer = 0;
};

/// The parser's view of a key; tuple items are converted when the parser asks, in NumPy's order.
class PyIndexKey final : public tessra::IndexKey {
 public:
  explicit PyIndexKey(const IndexArgument& key) : key_(key) {}
  bool IsTuple() const override { return key_.tuple; }
  std::size_t ItemCount() const override;
  Kind ItemKind(std::size_t i) const override;
  std::int64_t IntegerValue(std::size_t) const override { return key_.integer; }
  std::optional<std::int64_t> ToInteger(std::size_t i) const override;
  tessra::SliceBounds AdjustSlice(std::size_t i, std::size_t extent) const override;

 private:
  PyObject* Item(std::size_t i) const;
  const IndexArgument& key_;
};

/// The value of __setitem__: a polynomial, a float, an int, a list, a NumPy array or an array.
struct SetItemValue {
  enum class Kind : std::uint8_t { Poly, Float, Int, List, NdArray, PolyArray };
  Kind kind = Kind::Float;
  const tessra::Poly* poly = nullptr;
  double number = 0.0;
  pybind11::object list;
  NumpyArray array;
  const tessra::PolyArray* polyarray = nullptr;
};

/// The argument of the constructor: a NumPy array, a list or a polynomial.
struct PolyArrayInit {
  enum class Kind : std::uint8_t { NdArray, List, Poly };
  Kind kind = Kind::List;
  NumpyArray array;
  pybind11::object list;
  const tessra::Poly* poly = nullptr;
};

/// The condition of `where`: a NumPy array (bool; others by NumPy's truth rule), a list of
/// truth values, or True or False.
struct WhereCondition {
  enum class Kind : std::uint8_t { NdArray, List, Bool };
  Kind kind = Kind::Bool;
  NumpyArray array;
  pybind11::object list;
  bool value = false;
};

/// A value operand of `where`: an array, a polynomial, a number, a NumPy array or a list.
struct WhereOperand {
  enum class Kind : std::uint8_t { PolyArray, Poly, Number, NdArray, List };
  Kind kind = Kind::Number;
  const tessra::PolyArray* polyarray = nullptr;
  const tessra::Poly* poly = nullptr;
  double number = 0.0;
  NumpyArray array;
  pybind11::object list;
};

/// A shape argument: an int in the signed 32-bit range (with conversion also an __index__
/// object), or a tuple of extents.
struct ShapeArgument {
  std::optional<std::int32_t> extent;  ///< the int form
  pybind11::object tuple;              ///< the tuple form
};

/// The shape of a shape argument: ValueError "negative dimensions are not allowed" for a negative
/// int, "invalid 'shape': {}" (str() of the tuple) for an item that is not a non-negative 64-bit
/// integer.
tessra::ArrayShape ReadShape(const ShapeArgument& shape);
/// The shape given as items of a tuple (the positional arguments of a call).
tessra::ArrayShape ReadShapeItems(const pybind11::tuple& items);

bool LoadShapeArgument(pybind11::handle src, bool convert, ShapeArgument& out);
bool LoadIndexArgument(pybind11::handle src, bool convert, IndexArgument& out);
bool LoadSetItemValue(pybind11::handle src, bool convert, SetItemValue& out);
bool LoadPolyArrayInit(pybind11::handle src, bool convert, PolyArrayInit& out);
bool LoadWhereCondition(pybind11::handle src, bool convert, WhereCondition& out);
bool LoadWhereOperand(pybind11::handle src, bool convert, WhereOperand& out);

}  // namespace tolvane

namespace pybind11::detail {

template <>
struct type_caster<tolvane::ShapeArgument> {
  PYBIND11_TYPE_CASTER(tolvane::ShapeArgument, const_name("int | tuple[int, ...]"));
  bool load(handle src, bool convert) { return tolvane::LoadShapeArgument(src, convert, value); }
};
template <>
struct type_caster<tolvane::IndexArgument> {
  PYBIND11_TYPE_CASTER(tolvane::IndexArgument, const_name("tuple | slice | types.EllipsisType | int"));
  bool load(handle src, bool convert) { return tolvane::LoadIndexArgument(src, convert, value); }
};
template <>
struct type_caster<tolvane::SetItemValue> {
  PYBIND11_TYPE_CASTER(tolvane::SetItemValue,
                       const_name("tolvane.Poly | float | int | list | ndarray | tolvane.PolyArray"));
  bool load(handle src, bool convert) { return tolvane::LoadSetItemValue(src, convert, value); }
};
template <>
struct type_caster<tolvane::PolyArrayInit> {
  PYBIND11_TYPE_CASTER(tolvane::PolyArrayInit, const_name("ndarray | list | tolvane.Poly"));
  bool load(handle src, bool convert) { return tolvane::LoadPolyArrayInit(src, convert, value); }
};
template <>
struct type_caster<tolvane::WhereCondition> {
  PYBIND11_TYPE_CASTER(tolvane::WhereCondition, const_name("ndarray[dtype=bool] | list | bool"));
  bool load(handle src, bool convert) { return tolvane::LoadWhereCondition(src, convert, value); }
};
template <>
struct type_caster<tolvane::WhereOperand> {
  PYBIND11_TYPE_CASTER(tolvane::WhereOperand,
                       const_name("tolvane.PolyArray | tolvane.Poly | float | int | ndarray | list"));
  bool load(handle src, bool convert) { return tolvane::LoadWhereOperand(src, convert, value); }
};

}  // namespace pybind11::detail
