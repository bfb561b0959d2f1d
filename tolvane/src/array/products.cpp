// The matrix and dot products of polynomial arrays at the Python boundary: the operand caster,
// the dispatch on the operand kinds, and the operators @ of the PolyArray class.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tolvane/docstring.hpp"
#include "tolvane/functions.hpp"
#include "tolvane/array/numpy_products.hpp"
#include "tolvane/array/poly_array.hpp"
#include "tolvane/array/docs.hpp"

namespace py = pybind11;

namespace tolvane {

using tessra::MatMulResult;
using tessra::PolyArray;

bool LoadProductOperand(py::handle src, ProductOperand& out) {
  if ((out.array = PolyArrayFromHandle(src)) != nullptr) return true;
  return LoadProductNumbers(src, out.numbers);
}

namespace {

// Calls product(left, right) with each operand as a PolyArray or as the number array it holds.
template <class Product>
MatMulResult Dispatch(const ProductOperand& left, const ProductOperand& right, Product&& product) {
  if (left.array && right.array) return product(*left.array, *right.array);
  if (left.array) return product(*left.array, LoadNumArray(right.numbers));
  if (right.array) return product(LoadNumArray(left.numbers), *right.array);
  throw py::type_error("a product needs a PolyArray operand");
}

}  // namespace

MatMulResult MatMulOperands(const ProductOperand& left, const ProductOperand& right) {
  return Dispatch(left, right, [](const auto& a, const auto& b) { return tessra::MatMulPolyArray(a, b); });
}

MatMulResult DotOperands(const ProductOperand& left, const ProductOperand& right) {
  return Dispatch(left, right, [](const auto& a, const auto& b) { return tessra::DotPolyArray(a, b); });
}

void RegisterPolyArrayProducts(py::handle handle) {
  py::class_<PolyArray> cls = py::reinterpret_borrow<py::class_<PolyArray>>(handle);
  cls.def(
      "__matmul__",
      [](const PolyArray& self, const ProductOperand& other) { return MatMulOperands(ProductOperand{&self, {}}, other); },
      py::is_operator(), Doc{polyarray_docs::kMatmul}, Sig{"({%}, {% | ndarray}) -> Poly | PolyArray[Dim]"});
  cls.def(
      "__rmatmul__",
      [](const PolyArray& self, const ProductOperand& arg) { return MatMulOperands(arg, ProductOperand{&self, {}}); },
      py::arg("arg"), py::is_operator(), Doc{polyarray_docs::kMatmul},
      Sig{"({%}, {NDArray | PolyArray}) -> Poly | PolyArray[Dim]"});
}

}  // namespace tolvane

namespace pybind11::detail {

bool type_caster<tolvane::PolyArrayOperand>::load(handle src, bool) {
  return (value.array = tolvane::PolyArrayFromHandle(src)) != nullptr;
}

}  // namespace pybind11::detail
