// The comparison and logical operators of the Python `PolyArray` class and their operand
// casters. Each body converts its operand (a list into an array once, a NumPy array into a view
// without a copy) and calls the core.
#include "tolvane/array/logic.hpp"

#include <variant>

#include "tessra/array/compare.hpp"
#include "tessra/array/logical.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/array/nested_sequence.hpp"
#include "tolvane/poly.hpp"
#include "tolvane/array/poly_array.hpp"
#include "tolvane/array/docs.hpp"

namespace py = pybind11;

namespace tolvane {

namespace logic {

bool LoadCompareOperand(py::handle src, bool convert, CompareOperand& out) {
  if ((out.array = PolyArrayFromHandle(src)) != nullptr) return true;
  // The method has one overload, so the binding converts from the start: every alternative is
  // tried without conversion first (a one-element NumPy array is an array, not its number).
  if ((out.is_scalar = arithmetic::LoadPolyOrNumber(src, false, out.scalar))) return true;
  if (arithmetic::LoadListOrNdarray(src, out.sequence)) return true;
  return convert && (out.is_scalar = arithmetic::LoadPolyOrNumber(src, true, out.scalar));
}

bool LoadTruthNdarray(py::handle src, bool convert, TruthNdarray& out) {
  if (!LoadNumpyArray(src, out.array)) return false;
  const tessra::NumKind kind = out.array.description.kind;
  if (kind == tessra::NumKind::Bool && out.array.description.bits == 8) return true;
  if (!convert || !(kind == tessra::NumKind::Int || kind == tessra::NumKind::UInt || kind == tessra::NumKind::Float))
    return false;
  // NumPy's own conversion (non-zero is true); the copy is held by the operand.
  py::object converted;
  try {
    converted = py::module_::import("numpy").attr("asarray")(out.array.source).attr("astype")("bool", py::arg("order") = "K");
  } catch (py::error_already_set&) {
    return false;
  }
  return LoadNumpyArray(converted, out.array);
}

bool LoadTruthArray(py::handle src, bool convert, TruthArray& out) {
  if (PyList_Check(src.ptr())) {
    out.list = py::reinterpret_borrow<py::object>(src);
    return true;
  }
  return LoadTruthNdarray(src, convert, out.ndarray);
}

tessra::NumArray<bool> TruthsOf(const TruthNdarray& a) { return std::get<tessra::NumArray<bool>>(LoadNumArray(a.array)); }

}  // namespace logic

namespace {

using tessra::CompareOp;
using tessra::LogicalOp;
using tessra::PolyArray;
using logic::CompareOperand;
using logic::TruthArray;
namespace docs = polyarray_docs;

// ---- comparisons ----

template <CompareOp Op>
tessra::OwnedNumArray<bool> CompareWith(const PolyArray& self, const CompareOperand& o) {
  if (o.array) return tessra::ComparePolyArray<Op>(self, *o.array);
  if (o.is_scalar)
    return o.scalar.poly ? tessra::ComparePolyArray<Op>(self, *o.scalar.poly)
                         : tessra::ComparePolyArray<Op>(self, o.scalar.number);
  if (o.sequence.list)
    return tessra::ComparePolyArray<Op>(self, nb_range_to_xtarray<tessra::Poly>(py::list(o.sequence.list)));
  return tessra::ComparePolyArray<Op>(self, LoadNumArray(o.sequence.array));
}

template <CompareOp Op>
py::array Compare(const PolyArray& self, const CompareOperand& o) {
  return ToNumpyArray(CompareWith<Op>(self, o));
}

// ---- logical operators ----

// f(view) over the truth values of a list or an array operand (alive for the call).
template <class F>
decltype(auto) WithTruths(const TruthArray& o, F&& f) {
  if (o.list) {
    const tessra::SharedArray<bool> truths = nb_range_to_xtarray<bool>(py::list(o.list));
    return f(tessra::TruthView(truths.data(), tessra::ArrayShape(truths.shape().begin(), truths.shape().end()),
                               tessra::ArrayStrides(truths.strides().begin(), truths.strides().end())));
  }
  return f(logic::TruthsOf(o.ndarray));
}

// self op operand.
template <LogicalOp Op>
PolyArray WithScalar(const PolyArray& self, const PolyOrBool& o) {
  return o.poly ? tessra::ArrayLogical<Op>(self, *o.poly) : tessra::ArrayLogical<Op>(self, o.value);
}
template <LogicalOp Op>
PolyArray WithTruthArray(const PolyArray& self, const TruthArray& o) {
  return WithTruths(o, [&](const tessra::NumArray<bool>& t) { return tessra::ArrayLogical<Op>(self, t); });
}
template <LogicalOp Op>
PolyArray WithArray(const PolyArray& self, const PolyArray& other) {
  return tessra::ArrayLogical<Op>(self, other);
}

// operand op self: a polynomial stays the left operand; truth values give what self op t gives.
template <LogicalOp Op>
PolyArray ScalarWith(const PolyArray& self, const PolyOrBool& o) {
  return o.poly ? tessra::ArrayLogical<Op>(*o.poly, self) : tessra::ArrayLogical<Op>(self, o.value);
}

// self op= operand; the same Python object goes back.
template <LogicalOp Op>
PolyArray& ScalarInPlace(PolyArray& self, const PolyOrBool& o) {
  if (o.poly) tessra::ArrayLogicalInPlace<Op>(self, *o.poly);
  else tessra::ArrayLogicalInPlace<Op>(self, o.value);
  return self;
}
template <LogicalOp Op>
PolyArray& TruthArrayInPlace(PolyArray& self, const TruthArray& o) {
  WithTruths(o, [&](const tessra::NumArray<bool>& t) { tessra::ArrayLogicalInPlace<Op>(self, t); });
  return self;
}
template <LogicalOp Op>
PolyArray& ArrayInPlace(PolyArray& self, const PolyArray& other) {
  tessra::ArrayLogicalInPlace<Op>(self, other);
  return self;
}

// A scalar operand keeps self's axes; an array operand may add axes, except in place.
constexpr const char* kScalarSig = "({%}, {% | bool}) -> tolvane.PolyArray[_Dim]";
constexpr const char* kTruthArraySig = "({%}, {list | ndarray[dtype=bool]}) -> tolvane.PolyArray[Dim]";
constexpr const char* kInPlaceTruthArraySig = "({%}, {list | ndarray[dtype=bool]}) -> tolvane.PolyArray[_Dim]";
constexpr const char* kArraySig = "({%}, {tolvane.PolyArray[Dim]}) -> tolvane.PolyArray[Dim]";
constexpr const char* kInPlaceArraySig = "({%}, {tolvane.PolyArray[__Dim]}) -> tolvane.PolyArray[Dim]";

// The plain method (three overloads), its reflection (two) and the in-place method (three) of
// one operation, in this order.
template <LogicalOp Op>
void DefineLogical(py::class_<PolyArray>& cls, const char* name, const char* reflected, const char* in_place) {
  const auto op = py::is_operator();
  const auto same_object = py::return_value_policy::reference;
  cls.def(name, &WithScalar<Op>, op, Doc{docs::kLogical}, Sig{kScalarSig});
  cls.def(name, &WithTruthArray<Op>, op, Sig{kTruthArraySig});
  cls.def(name, &WithArray<Op>, op, py::arg("arg"), Sig{kArraySig});
  cls.def(reflected, &ScalarWith<Op>, op, Doc{docs::kLogical}, Sig{kScalarSig});
  cls.def(reflected, &WithTruthArray<Op>, op, Sig{kTruthArraySig});
  cls.def(in_place, &ScalarInPlace<Op>, op, same_object, Doc{docs::kInPlaceLogical}, Sig{kScalarSig});
  cls.def(in_place, &TruthArrayInPlace<Op>, op, same_object, Sig{kInPlaceTruthArraySig});
  cls.def(in_place, &ArrayInPlace<Op>, op, same_object, py::arg("arg"), Sig{kInPlaceArraySig});
}

}  // namespace

void BindPolyArrayComparisons(py::class_<PolyArray>& cls) {
  constexpr const char* sig = "({%}, {% | % | float | int | list | ndarray}) -> numpy.ndarray[dtype=bool]";
  const auto op = py::is_operator();
  cls.def("__eq__", &Compare<CompareOp::Equal>, op, Doc{docs::kCompare}, Sig{sig});
  cls.def("__ne__", &Compare<CompareOp::NotEqual>, op, Doc{docs::kCompare}, Sig{sig});
}

void BindPolyArrayLogical(py::class_<PolyArray>& cls) {
  DefineLogical<LogicalOp::And>(cls, "__and__", "__rand__", "__iand__");
  DefineLogical<LogicalOp::Or>(cls, "__or__", "__ror__", "__ior__");
  DefineLogical<LogicalOp::Xor>(cls, "__xor__", "__rxor__", "__ixor__");
}

}  // namespace tolvane
