#pragma once
// The arithmetic operators of the Python `PolyArray` class (+, -, *, / plain, reflected and in
// place) and the operand types they take. Casters of alternatives try every alternative without
// conversion first; in the converting pass of overload resolution they try them again, with
// conversion.

#include <pybind11/pybind11.h>

#include "tessra/array/poly_array.hpp"
#include "tolvane/array/numpy_intake.hpp"

namespace tolvane {

namespace arithmetic {

/// A polynomial or a number ("Poly | float | int"). Without conversion: a `Poly`, an object of
/// exactly type float, or of exactly type int within the signed 32-bit range. With conversion
/// also any object that the float or index protocol reads (bool, larger ints, NumPy scalars, a
/// constant `Poly`...). `poly` points into the argument's Python object (never copied).
struct PolyOrNumber {
  const tessra::Poly* poly = nullptr;  ///< null: the operand is `number`
  double number = 0.0;
};

/// A number divisor ("float | int"): the number rules of PolyOrNumber without the polynomial.
struct Number {
  double value = 0.0;
};

/// A list (or list subclass) or an object with a numeric buffer ("list | ndarray"). Tuples and
/// other sequences are not lists here.
struct ListOrNdarray {
  pybind11::object list;  ///< set: the operand is this list
  NumpyArray array;
};

/// The divisor of `/=` ("float | int | list | ndarray"): every alternative is tried without
/// conversion before any is tried with it.
struct InPlaceDivisor {
  bool is_number = false;
  double number = 0.0;
  ListOrNdarray operand;  ///< when not a number
};

bool LoadNumber(pybind11::handle src, bool convert, double& out);
bool LoadPolyOrNumber(pybind11::handle src, bool convert, PolyOrNumber& out);
bool LoadListOrNdarray(pybind11::handle src, ListOrNdarray& out);
bool LoadInPlaceDivisor(pybind11::handle src, bool convert, InPlaceDivisor& out);

}  // namespace arithmetic

/// Registers __add__, __radd__, __iadd__, __sub__, __rsub__, __isub__, __mul__, __rmul__,
/// __imul__, __truediv__ and __itruediv__ on the class, with their overloads in their fixed order.
void BindPolyArrayArithmetic(pybind11::class_<tessra::PolyArray>& cls);

}  // namespace tolvane

namespace pybind11::detail {

template <>
struct type_caster<tolvane::arithmetic::PolyOrNumber> {
  PYBIND11_TYPE_CASTER(tolvane::arithmetic::PolyOrNumber, const_name("tolvane.Poly | float | int"));
  bool load(handle src, bool convert) { return tolvane::arithmetic::LoadPolyOrNumber(src, convert, value); }
};

template <>
struct type_caster<tolvane::arithmetic::Number> {
  PYBIND11_TYPE_CASTER(tolvane::arithmetic::Number, const_name("float | int"));
  bool load(handle src, bool convert) { return tolvane::arithmetic::LoadNumber(src, convert, value.value); }
};

template <>
struct type_caster<tolvane::arithmetic::ListOrNdarray> {
  PYBIND11_TYPE_CASTER(tolvane::arithmetic::ListOrNdarray, const_name("list | ndarray"));
  bool load(handle src, bool) { return tolvane::arithmetic::LoadListOrNdarray(src, value); }
};

template <>
struct type_caster<tolvane::arithmetic::InPlaceDivisor> {
  PYBIND11_TYPE_CASTER(tolvane::arithmetic::InPlaceDivisor, const_name("float | int | list | ndarray"));
  bool load(handle src, bool convert) { return tolvane::arithmetic::LoadInPlaceDivisor(src, convert, value); }
};

}  // namespace pybind11::detail
