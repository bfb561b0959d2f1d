// The arithmetic operators of the Python `PolyArray` class and their operand casters. Each body
// converts its operand (a list into an array once, a NumPy array into a view without a copy)
// and calls the array arithmetic of the core.
#include "tolvane/array/arithmetic.hpp"

#include <utility>

#include "tessra/array/arithmetic.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/array/nested_sequence.hpp"
#include "tolvane/poly.hpp"
#include "tolvane/array/docs.hpp"

namespace py = pybind11;

namespace tolvane {

namespace arithmetic {

bool LoadNumber(py::handle src, bool convert, double& out) {
  PyObject* o = src.ptr();
  if (o == nullptr) return false;
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  if (PyLong_CheckExact(o)) {
    py::detail::make_caster<Int32> in_range;
    if (in_range.load(src, false)) {
      out = static_cast<Int32&>(in_range).value;
      return true;
    }
  }
  if (!convert) return false;
  // The float protocol (which also reads __index__), then the 32-bit index reading.
  const double d = PyFloat_AsDouble(o);
  if (!(d == -1.0 && PyErr_Occurred())) {
    out = d;
    return true;
  }
  PyErr_Clear();
  py::detail::make_caster<Int32> index;
  if (!index.load(src, true)) return false;
  out = static_cast<Int32&>(index).value;
  return true;
}

bool LoadPolyOrNumber(py::handle src, bool convert, PolyOrNumber& out) {
  if ((out.poly = PolyFromHandle(src)) != nullptr) return true;
  return LoadNumber(src, convert, out.number);
}

bool LoadListOrNdarray(py::handle src, ListOrNdarray& out) {
  if (PyList_Check(src.ptr())) {
    out.list = py::reinterpret_borrow<py::object>(src);
    return true;
  }
  return LoadNumpyArray(src, out.array);
}

bool LoadInPlaceDivisor(py::handle src, bool convert, InPlaceDivisor& out) {
  out.is_number = true;
  if (LoadNumber(src, false, out.number)) return true;
  out.is_number = false;
  if (LoadListOrNdarray(src, out.operand)) return true;
  out.is_number = convert && LoadNumber(src, true, out.number);
  return out.is_number;
}

}  // namespace arithmetic

namespace {

using tessra::ArithmeticOp;
using tessra::ArrayArithmetic;
using tessra::ArrayArithmeticInPlace;
using tessra::PolyArray;
using arithmetic::InPlaceDivisor;
using arithmetic::ListOrNdarray;
using arithmetic::PolyOrNumber;
namespace docs = polyarray_docs;

// A list operand as an array of polynomials (numbers become constants without allocator).
PolyArray PolyArrayOfList(const ListOrNdarray& o) { return nb_range_to_xtarray<tessra::Poly>(py::list(o.list)); }

// f(view) over the doubles a list of numbers converts into (alive for the call).
template <class F>
decltype(auto) WithListNumbers(const ListOrNdarray& o, F&& f) {
  const tessra::SharedArray<double> numbers = nb_range_to_xtarray<double>(py::list(o.list));
  return f(tessra::LoadNumArray(tessra::NumArrayDescription{
      numbers.data(), tessra::NumKind::Float, 64, 1, true,
      tessra::ArrayShape(numbers.shape().begin(), numbers.shape().end()),
      tessra::ArrayStrides(numbers.strides().begin(), numbers.strides().end())}));
}

// self op operand.
template <ArithmeticOp Op>
PolyArray WithScalar(const PolyArray& self, const PolyOrNumber& o) {
  return o.poly ? ArrayArithmetic<Op>(self, *o.poly) : ArrayArithmetic<Op>(self, o.number);
}
template <ArithmeticOp Op>
PolyArray WithListOrArray(const PolyArray& self, const ListOrNdarray& o) {
  if (o.list) return ArrayArithmetic<Op>(self, PolyArrayOfList(o));
  return ArrayArithmetic<Op>(self, LoadNumArray(o.array));
}
template <ArithmeticOp Op>
PolyArray WithArray(const PolyArray& self, const PolyArray& other) {
  return ArrayArithmetic<Op>(self, other);
}

// operand op self, for the reflected methods.
template <ArithmeticOp Op>
PolyArray ScalarWith(const PolyArray& self, const PolyOrNumber& o) {
  return o.poly ? ArrayArithmetic<Op>(*o.poly, self) : ArrayArithmetic<Op>(o.number, self);
}
template <ArithmeticOp Op>
PolyArray ListOrArrayWith(const PolyArray& self, const ListOrNdarray& o) {
  if (o.list) return ArrayArithmetic<Op>(PolyArrayOfList(o), self);
  return ArrayArithmetic<Op>(LoadNumArray(o.array), self);
}

// self op= operand; the same Python object goes back.
template <ArithmeticOp Op>
PolyArray& ScalarInPlace(PolyArray& self, const PolyOrNumber& o) {
  if (o.poly) ArrayArithmeticInPlace<Op>(self, *o.poly);
  else ArrayArithmeticInPlace<Op>(self, o.number);
  return self;
}
template <ArithmeticOp Op>
PolyArray& ListOrArrayInPlace(PolyArray& self, const ListOrNdarray& o) {
  if (o.list) ArrayArithmeticInPlace<Op>(self, PolyArrayOfList(o));
  else ArrayArithmeticInPlace<Op>(self, LoadNumArray(o.array));
  return self;
}
template <ArithmeticOp Op>
PolyArray& ArrayInPlace(PolyArray& self, const PolyArray& other) {
  ArrayArithmeticInPlace<Op>(self, other);
  return self;
}

// Division by numbers only; a list divisor holds numbers, not polynomials.
PolyArray DivideByNumber(const PolyArray& self, arithmetic::Number d) {
  return ArrayArithmetic<ArithmeticOp::Divide>(self, d.value);
}
PolyArray DivideByListOrArray(const PolyArray& self, const ListOrNdarray& o) {
  const auto divide = [&](const tessra::NumArrayVariant& v) { return ArrayArithmetic<ArithmeticOp::Divide>(self, v); };
  return o.list ? WithListNumbers(o, divide) : divide(LoadNumArray(o.array));
}

// Divides in place, then hands back a new object over the same elements (as `Poly` does).
PolyArray DivideInPlace(PolyArray& self, const InPlaceDivisor& d) {
  const auto divide = [&](const tessra::NumArrayVariant& v) { ArrayArithmeticInPlace<ArithmeticOp::Divide>(self, v); };
  if (d.is_number) ArrayArithmeticInPlace<ArithmeticOp::Divide>(self, d.number);
  else if (d.operand.list) WithListNumbers(d.operand, divide);
  else divide(LoadNumArray(d.operand.array));
  return self;
}

constexpr const char* kScalarSig = "({%}, {% | float | int}) -> tolvane.PolyArray[_Dim]";
constexpr const char* kListSig = "({%}, {list | ndarray}) -> tolvane.PolyArray[Dim]";
constexpr const char* kInPlaceListSig = "({%}, {list | ndarray}) -> tolvane.PolyArray[_Dim]";
constexpr const char* kArraySig = "({%}, {tolvane.PolyArray[Dim]}) -> tolvane.PolyArray[Dim]";
constexpr const char* kInPlaceArraySig = "({%}, {tolvane.PolyArray[__Dim]}) -> tolvane.PolyArray[Dim]";

// The plain method (three overloads) and its reflection (two) of one operation.
template <ArithmeticOp Op>
void DefinePlainAndReflected(py::class_<PolyArray>& cls, const char* name, const char* reflected) {
  const auto op = py::is_operator();
  cls.def(name, &WithScalar<Op>, op, Doc{docs::kArithmetic}, Sig{kScalarSig});
  cls.def(name, &WithListOrArray<Op>, op, Sig{kListSig});
  cls.def(name, &WithArray<Op>, op, py::arg("arg"), Sig{kArraySig});
  cls.def(reflected, &ScalarWith<Op>, op, Doc{docs::kArithmetic}, Sig{kScalarSig});
  cls.def(reflected, &ListOrArrayWith<Op>, op, Sig{kListSig});
}

// The in-place method (three overloads) of one operation; each returns the receiver itself.
template <ArithmeticOp Op>
void DefineInPlace(py::class_<PolyArray>& cls, const char* name) {
  const auto op = py::is_operator();
  const auto same_object = py::return_value_policy::reference;
  cls.def(name, &ScalarInPlace<Op>, op, same_object, Doc{docs::kInPlaceArithmetic}, Sig{kScalarSig});
  cls.def(name, &ListOrArrayInPlace<Op>, op, same_object, Sig{kInPlaceListSig});
  cls.def(name, &ArrayInPlace<Op>, op, same_object, py::arg("arg"), Sig{kInPlaceArraySig});
}

}  // namespace

void BindPolyArrayArithmetic(py::class_<PolyArray>& cls) {
  const auto op = py::is_operator();
  DefinePlainAndReflected<ArithmeticOp::Add>(cls, "__add__", "__radd__");
  DefineInPlace<ArithmeticOp::Add>(cls, "__iadd__");
  DefinePlainAndReflected<ArithmeticOp::Subtract>(cls, "__sub__", "__rsub__");
  DefineInPlace<ArithmeticOp::Subtract>(cls, "__isub__");
  DefinePlainAndReflected<ArithmeticOp::Multiply>(cls, "__mul__", "__rmul__");
  DefineInPlace<ArithmeticOp::Multiply>(cls, "__imul__");
  cls.def("__truediv__", &DivideByNumber, op, Doc{docs::kArithmetic},
          Sig{"({%}, {float | int}) -> tolvane.PolyArray[_Dim]"});
  cls.def("__truediv__", &DivideByListOrArray, op, Sig{kListSig});
  cls.def("__itruediv__", &DivideInPlace, op, Sig{"({%}, {float | int | list | ndarray}) -> tolvane.PolyArray[_Dim]"});
}

}  // namespace tolvane
