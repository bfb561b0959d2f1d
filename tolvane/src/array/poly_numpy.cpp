// The operators of a `Poly` with a NumPy array. Each converts the array into a view of its own
// memory (no copy) and calls the core, which makes every element from the polynomial and the
// array's element at that index.
#include "tolvane/array/poly_numpy.hpp"

#include "tessra/array/poly_with_array.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/array/numpy_intake.hpp"
#include "tolvane/array/logic.hpp"

namespace py = pybind11;

namespace tolvane {

namespace {

using tessra::ArithmeticOp;
using tessra::LogicalOp;
using tessra::Poly;
using tessra::PolyArray;

template <ArithmeticOp Op>
PolyArray PolyWithArray(const Poly& p, const NumpyArray& a) {
  return tessra::PolyWithNumbers<Op>(p, LoadNumArray(a));
}

template <ArithmeticOp Op>
PolyArray ArrayWithPoly(const Poly& p, const NumpyArray& a) {
  return tessra::NumbersWithPoly<Op>(LoadNumArray(a), p);
}

// The array may stand on either side: truth values give the same elements both ways.
template <LogicalOp Op>
PolyArray PolyWithTruths(const Poly& p, const logic::TruthNdarray& a) {
  return tessra::PolyWithTruths<Op>(p, logic::TruthsOf(a));
}

}  // namespace

void BindPolyNumpyOperators(py::class_<Poly, std::shared_ptr<Poly>>& cls) {
  const auto op = py::is_operator();
  const Sig numbers{"({%}, {ndarray}) -> tolvane.PolyArray[Dim]"};
  const Sig truths{"({%}, {ndarray[dtype=bool]}) -> tolvane.PolyArray[Dim]"};
  cls.def("__add__", &PolyWithArray<ArithmeticOp::Add>, op, numbers);
  cls.def("__radd__", &ArrayWithPoly<ArithmeticOp::Add>, op, numbers);
  cls.def("__sub__", &PolyWithArray<ArithmeticOp::Subtract>, op, numbers);
  cls.def("__rsub__", &ArrayWithPoly<ArithmeticOp::Subtract>, op, numbers);
  cls.def("__mul__", &PolyWithArray<ArithmeticOp::Multiply>, op, numbers);
  cls.def("__rmul__", &ArrayWithPoly<ArithmeticOp::Multiply>, op, numbers);
  cls.def("__truediv__", &PolyWithArray<ArithmeticOp::Divide>, op, numbers);
  cls.def("__and__", &PolyWithTruths<LogicalOp::And>, op, truths);
  cls.def("__rand__", &PolyWithTruths<LogicalOp::And>, op, truths);
  cls.def("__or__", &PolyWithTruths<LogicalOp::Or>, op, truths);
  cls.def("__ror__", &PolyWithTruths<LogicalOp::Or>, op, truths);
  cls.def("__xor__", &PolyWithTruths<LogicalOp::Xor>, op, truths);
  cls.def("__rxor__", &PolyWithTruths<LogicalOp::Xor>, op, truths);
}

}  // namespace tolvane
