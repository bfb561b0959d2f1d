#pragma once
// The products of polynomial arrays at the Python boundary, shared by the module functions
// `matmul` and `dot` and by the operators `@` of `PolyArray`: the operand that may be a
// PolyArray or a NumPy array, the dispatch to the core products, and the registration of the
// operators on the PolyArray class.

#include <pybind11/pybind11.h>

#include "tessra/array/poly_array.hpp"
#include "tessra/numeric/matmul.hpp"
#include "tolvane/array/numpy_intake.hpp"

namespace tolvane {

/// A product operand ("tolvane.PolyArray | ndarray"): a PolyArray taken by reference, else a
/// NumPy array (any numeric buffer). None and everything else do not match.
struct ProductOperand {
  const tessra::PolyArray* array = nullptr;  ///< null: the operand is `numbers`
  NumpyArray numbers;
};

/// A PolyArray argument ("tolvane.PolyArray") that never takes None.
struct PolyArrayOperand {
  const tessra::PolyArray* array = nullptr;
};

bool LoadProductOperand(pybind11::handle src, ProductOperand& out);

/// left @ right and numpy.dot(left, right), in the operands' order; numbers on either side.
tessra::MatMulResult MatMulOperands(const ProductOperand& left, const ProductOperand& right);
tessra::MatMulResult DotOperands(const ProductOperand& left, const ProductOperand& right);

/// `__matmul__` and `__rmatmul__` of the PolyArray class, in this order.
void RegisterPolyArrayProducts(pybind11::handle cls);

}  // namespace tolvane

namespace pybind11::detail {

template <>
struct type_caster<tolvane::ProductOperand> {
  PYBIND11_TYPE_CASTER(tolvane::ProductOperand, const_name("tolvane.PolyArray | ndarray"));
  bool load(handle src, bool) { return tolvane::LoadProductOperand(src, value); }
};

template <>
struct type_caster<tolvane::PolyArrayOperand> {
  PYBIND11_TYPE_CASTER(tolvane::PolyArrayOperand, const_name("tolvane.PolyArray"));
  bool load(handle src, bool);
};

}  // namespace pybind11::detail
