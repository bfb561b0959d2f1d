#pragma once
// The operators of the Python `Poly` class whose other operand is a NumPy array: + - * / with a
// numeric array and & | ^ with a boolean one, each giving a `PolyArray` of the array's shape.

#include <memory>

#include <pybind11/pybind11.h>

#include "tessra/poly/poly.hpp"

namespace tolvane {

/// Registers, in this order, the array overloads of __add__, __radd__, __sub__, __rsub__,
/// __mul__, __rmul__, __truediv__, __and__, __rand__, __or__, __ror__, __xor__ and __rxor__.
void BindPolyNumpyOperators(pybind11::class_<tessra::Poly, std::shared_ptr<tessra::Poly>>& cls);

}  // namespace tolvane
