#pragma once
// The comparison (==, !=) and logical (&, |, ^ plain, reflected and in place) operators of the
// Python `PolyArray` class, and the operand types they take. Casters of alternatives try every
// alternative without conversion first; in the converting pass of overload resolution they try
// them again, with conversion.

#include <pybind11/pybind11.h>

#include "tessra/array/num_array.hpp"
#include "tessra/array/poly_array.hpp"
#include "tolvane/array/numpy_intake.hpp"
#include "tolvane/array/arithmetic.hpp"

namespace tolvane {

namespace logic {

/// The right operand of == and != ("PolyArray | Poly | float | int | list | ndarray"): an
/// array, else a polynomial or a number by the rules of arithmetic::PolyOrNumber, else a list or
/// a numeric buffer; the number rules with conversion only after all of these. None, tuples,
/// strings and ints too large for a double fit none.
struct CompareOperand {
  const tessra::PolyArray* array = nullptr;  ///< set: the operand is this array
  bool is_scalar = false;                    ///< set: the operand is `scalar`
  arithmetic::PolyOrNumber scalar;
  arithmetic::ListOrNdarray sequence;  ///< otherwise
};

/// A NumPy array of truth values ("ndarray[dtype=bool]"): a bool buffer (read-only ones too);
/// in the converting pass also an integer or floating-point buffer, which NumPy converts to bool
/// (non-zero is true). Complex and other buffers never.
struct TruthNdarray {
  NumpyArray array;
};

/// A list (or list subclass, whatever its items) or a NumPy array of truth values
/// ("list | ndarray[dtype=bool]").
struct TruthArray {
  pybind11::object list;  ///< set: the operand is this list
  TruthNdarray ndarray;
};

bool LoadCompareOperand(pybind11::handle src, bool convert, CompareOperand& out);
bool LoadTruthNdarray(pybind11::handle src, bool convert, TruthNdarray& out);
bool LoadTruthArray(pybind11::handle src, bool convert, TruthArray& out);

/// The truth view of an accepted array (its buffer read in place).
tessra::NumArray<bool> TruthsOf(const TruthNdarray& a);

}  // namespace logic

/// Registers __eq__ and __ne__ on the class.
void BindPolyArrayComparisons(pybind11::class_<tessra::PolyArray>& cls);
/// Registers __and__, __rand__, __iand__, __or__, __ror__, __ior__, __xor__, __rxor__ and
/// __ixor__ on the class, with their overloads in their fixed order.
void BindPolyArrayLogical(pybind11::class_<tessra::PolyArray>& cls);

}  // namespace tolvane

namespace pybind11::detail {

template <>
struct type_caster<tolvane::logic::CompareOperand> {
  PYBIND11_TYPE_CASTER(tolvane::logic::CompareOperand,
                       const_name("tolvane.PolyArray | tolvane.Poly | float | int | list | ndarray"));
  bool load(handle src, bool convert) { return tolvane::logic::LoadCompareOperand(src, convert, value); }
};

template <>
struct type_caster<tolvane::logic::TruthNdarray> {
  PYBIND11_TYPE_CASTER(tolvane::logic::TruthNdarray, const_name("ndarray[dtype=bool]"));
  bool load(handle src, bool convert) { return tolvane::logic::LoadTruthNdarray(src, convert, value); }
};

template <>
struct type_caster<tolvane::logic::TruthArray> {
  PYBIND11_TYPE_CASTER(tolvane::logic::TruthArray, const_name("list | ndarray[dtype=bool]"));
  bool load(handle src, bool convert) { return tolvane::logic::LoadTruthArray(src, convert, value); }
};

}  // namespace pybind11::detail
