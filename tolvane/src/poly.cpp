// The Python class `Poly` and its nested `Iterator`, registered name by name in their fixed
// order. Overloads whose bodies belong to other subsystems are inserted where the comments mark
// their place.
#include <Python.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/poly/format.hpp"
#include "tessra/poly/power.hpp"
#include "tessra/poly/tolerance.hpp"
#include "tessra/poly/inspect.hpp"
#include "tessra/solve/values.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/model.hpp"
#include "tolvane/poly.hpp"
#include "tolvane/array/poly_numpy.hpp"

namespace py = pybind11;

namespace tolvane {
namespace {

// ---- documentation records, in their fixed order ----

const docstring kAddDoc{
    .summary = "Add a polynomial, a number, an array, or a constraint to the polynomial.",
    .description = "The result is a :class:`~tolvane.Poly` for a polynomial or a number, a "
                   ":class:`~tolvane.PolyArray` for an array, and a :class:`~tolvane.Model` for a "
                   ":class:`~tolvane.Constraint` or a :class:`~tolvane.ConstraintList`.",
};
const docstring kSubDoc{.summary = "Subtract a polynomial or a number from the polynomial."};
const docstring kRsubDoc{.summary = "Subtract the polynomial from a number."};
// One record serves both __mul__ and __rmul__, because a product with a number does not depend on
// the side. Subtraction does, so __rsub__ has a record of its own.
const docstring kMulDoc{.summary = "Multiply the polynomial by a polynomial or by a number."};
const docstring kTruedivDoc{.summary = "Divide the polynomial by a number."};
const docstring kEqDoc{
    .summary = "Tell whether the two sides are the same polynomial.",
    .description = "This compares the terms, so it gives a :class:`bool` and not a constraint. Use "
                   ":func:`~tolvane.equal_to` to make a constraint that asks for equality.",
};
const docstring kNeDoc{
    .summary = "Tell whether the two sides are different polynomials.",
    .description = "This is the negation of ``==``. It gives a :class:`bool` and not a constraint.",
};
const docstring kPosDoc{.summary = "Give a copy of the polynomial."};
const docstring kNegDoc{.summary = "Give the polynomial in which every coefficient has the opposite sign."};
const docstring kPowDoc{
    .summary = "Raise the polynomial to a power. The exponent must be an integer that is 0 or larger.",
    .raises = {{"ValueError", "The exponent is negative."}},
};
const docstring kIpowDoc{
    .summary = "Raise the polynomial to a power in place. The exponent must be an integer that is 0 or larger.",
    .raises = {{"ValueError", "The exponent is negative."}},
};
const docstring kAndDoc{
    .summary = "Logical AND of two polynomials. This is meaningful only for polynomials that take values 0 or 1.",
    .description = "``q_0 & q_1`` is equivalent to ``q_0 * q_1``.",
};
// With both sides 1 the formula gives -1 + 1 + 1 = 1, and with one side 1 and the other 0 it gives
// 0 + 1 + 0 = 1. For values other than 0 and 1 it is plain arithmetic with no logical meaning.
const docstring kOrDoc{
    .summary = "Logical OR of two polynomials. This is meaningful only for polynomials that take values 0 or 1.",
    .description = "``q_0 | q_1`` is equivalent to ``-q_0 * q_1 + q_0 + q_1``.",
};
// With both sides 1 the formula gives -2 + 1 + 1 = 0, and with exactly one side 1 it gives 1. The
// factor 2 is the only difference from the OR formula.
const docstring kXorDoc{
    .summary = "Logical XOR of two polynomials. This is meaningful only for polynomials that take values 0 or 1.",
    .description = "``q_0 ^ q_1`` is equivalent to ``-2 * q_0 * q_1 + q_0 + q_1``.",
};
const docstring kInvertDoc{
    .summary = "Logical NOT of a polynomial. This is meaningful only for polynomials that take values 0 or 1.",
    .description = "``~q_0`` is equivalent to ``1 - q_0``.",
};
const docstring kLenDoc{.summary = "Return the number of terms in the polynomial."};
const docstring kBoolDoc{
    .summary = "Cast a polynomial to a boolean value. Only valid for constant polynomials that take values 0 or 1."};
const docstring kIntDoc{
    .summary = "Cast a polynomial to an integer. Only valid for constant polynomials.",
    .raises = {{"ValueError", "The polynomial is not a constant."}},
};
const docstring kFloatDoc{
    .summary = "Cast a polynomial to a float value. Only valid for constant polynomials.",
    .raises = {{"ValueError", "The polynomial is not a constant."}},
};
const docstring kIndexDoc{
    .summary = "Cast a polynomial to an integer. Only valid for constant polynomials.",
    .raises = {{"ValueError", "The polynomial is not a constant."}},
};
const docstring kIterDoc{
    .summary = "Iterate over the terms in the polynomial.",
    .description = "Each term is represented as a tuple of a tuple of variables and a coefficient.\nFor example, the "
                   "polynomial ``3 * x_0 * x_1 - 2 * x_0 + 5`` is iterated as ``((Poly(x_0), Poly(x_1)), 3.0)``, "
                   "``((Poly(x_0),), -2.0)``, and ``((), 5.0)``.",
};
// Shared by the records of the properties that go through SingleVariable. It has to stay above
// them: objects at namespace scope that need run-time initialisation are set up in the order of
// their definitions, so a record placed higher would read a vector that does not exist yet.
const std::vector<std::pair<std::string, std::string>> kNotSingleVariable{
    {"RuntimeError", "The polynomial is not a single variable."}};
const docstring kIdDoc{.summary = "Variable ID. Only valid for polynomials that represent a single variable.",
                       .raises = kNotSingleVariable};
const docstring kTypeDoc{.summary = "Variable type. Only valid for polynomials that represent a single variable.",
                         .raises = kNotSingleVariable};
const docstring kNameDoc{.summary = "Variable name. Only valid for polynomials that represent a single variable.",
                         .raises = kNotSingleVariable};
const docstring kLowerBoundDoc{
    .summary = "Lower bound of the variable. Only valid for polynomials that represent a single variable.",
    .raises = kNotSingleVariable};
const docstring kUpperBoundDoc{
    .summary = "Upper bound of the variable. Only valid for polynomials that represent a single variable.",
    .raises = kNotSingleVariable};
const docstring kAsVariableDoc{
    .summary = "Return the variable representation of the polynomial. Only valid for polynomials that represent a "
               "single variable.",
    .raises = kNotSingleVariable};
const docstring kVariablesDoc{.summary = "List of all variables in the polynomial."};
// The three `evaluate` records and the `decode` record serve the overloads that take `Values`.
const docstring kEvaluateDoc{
    .summary = "Evaluate the polynomial by substituting variables using the given values.",
    .description =
        "This method is usually used to obtain optimization results in array form.\n\nWhen the keyword argument "
        "``default`` is absent, a variable that ``values`` does not contain takes the default value of its "
        "type:\n\n- a binary variable takes ``0``;\n- an Ising variable takes ``-1``;\n- an integer or a real "
        "variable takes ``0`` when its bounds contain ``0``, the upper bound when they do not, and the lower bound "
        "when it has no upper bound.",
    .args = {"self", "Values obtained from optimization results, e.g. ``result.best.values``."},
    .raises = {{"ValueError", "``values`` comes from another :class:`~tolvane.VariableGenerator` than the one that "
                              "made the variables of this polynomial."}},
};
// There is no summary here or in kEvaluateNoneDoc, because both describe further overloads of the
// same method and the summary stands in kEvaluateDoc.
const docstring kEvaluateDefaultDoc{
    .description = "If the keyword argument ``default`` is specified with a float value, variables that are not "
                   "specified in ``values`` will be substituted by that value.",
    .args = {"self", "Values that can be obtained from optimization results, e.g. ``result.best.values``.",
             "The default value for variables not specified in ``values``."},
};
const docstring kEvaluateNoneDoc{
    .description = "If the keyword argument ``default`` is specified with ``None``, variables that are not specified "
                   "in ``values`` will remain as symbolic variables without substitution.",
    .args = {"self", "Values obtained from optimization results, e.g. ``result.best.values``.",
             "Set to ``None`` to keep variables not specified in ``values`` symbolic."},
};
// Only the decode overload without `default` carries this record; the two overloads that take
// `default` are registered without one.
const docstring kDecodeDoc{
    .summary = "Equivalent to :meth:`~tolvane.Poly.evaluate`.",
    .description = std::string("This method is deprecated since Tolvane v1.0.0 and will be removed in a future "
                               "version.\nPlease see the migration guide for details: ") +
                   kMigrationGuideUrl,
};
const docstring kSubstituteDoc{
    .summary = "Assign numbers or other polynomials to variables in the polynomial.",
    .args = {"self", "Key-value pairs of variables and replacement values.\nEach value can be a number or another "
                     "polynomial."},
};
const docstring kIsNumberDoc{.summary = "Return ``True`` if the polynomial is a constant polynomial."};
const docstring kIsVariableDoc{.summary = "Return ``True`` if the polynomial represents a single variable."};
const docstring kIsLinearDoc{.summary = "Return ``True`` if the polynomial is linear."};
const docstring kIsQuadraticDoc{.summary = "Return ``True`` if the polynomial is quadratic."};
const docstring kDegreeDoc{.summary = "Return the degree of the polynomial."};
const docstring kAsDictDoc{
    .summary = "Return the dictionary representation of the polynomial.",
    .description = "The polynomial is represented as a dictionary where keys are tuples of variable indices and "
                   "values are coefficients. For example, the polynomial ``3 * x_0 - 2 * x_0 * x_1 + 5`` will be "
                   "represented as ``{(): 5, (0,): 3, (0, 1): -2}``.",
};

// ---- bodies ----

using tessra::Poly;

// The iteration state: a snapshot of the polynomial taken by __iter__, so that changing the
// polynomial during the iteration never touches storage the iterator reads. Copies share the
// (immutable) snapshot and continue independently.
struct PolyIterator {
  // Owns the polynomial that current and end point into, so it must live as long as they do. It is
  // also declared first on purpose: members are initialised in declaration order, and both
  // iterators are made from it.
  std::shared_ptr<const Poly> snapshot;
  // The position belongs to each copy of the iterator, while the terms it points at are shared.
  // Advancing one copy therefore leaves the others where they were.
  Poly::const_iterator current;
  Poly::const_iterator end;
  // A term's key holds bare variable indices, so Next needs the allocator to turn each index back
  // into a one-variable Poly.
  std::shared_ptr<tessra::VariableAllocator> allocator;

  // Copies the whole polynomial, so each call of __iter__ costs time and memory in proportion to
  // its size. begin and end are taken from the copy and not from p; iterators into p would break
  // as soon as p changed.
  explicit PolyIterator(const Poly& p)
      : snapshot(std::make_shared<const Poly>(p)),
        current(snapshot->begin()),
        end(snapshot->end()),
        allocator(p.Allocator()) {}

  // Gives one term as a pair of a tuple of one-variable polynomials and the coefficient. The
  // constant term has an empty key, so 5 comes out as ((), 5.0). At the end current is not moved,
  // so further calls keep raising StopIteration.
  py::tuple Next() {
    if (current == end) throw py::stop_iteration();
    // The term is held in a local before the iterator moves on, and key refers to that local, so
    // everything below stays valid after the increment.
    const Poly::Term term = *current;
    ++current;
    const tessra::Symbols& key = term.first;
    PyObject* vars = PyTuple_New(static_cast<Py_ssize_t>(key.size()));
    // Python has already set its own error when the allocation fails. It is cleared first, so that
    // the ValueError thrown here is the only one the caller sees.
    if (vars == nullptr) {
      PyErr_Clear();
      throw py::value_error("failed to create tuple object");
    }
    // Ownership is taken before the tuple is filled. If making one of the elements throws, the
    // tuple is released together with the slots already set, and Python accepts the slots that are
    // still null when it frees a tuple.
    py::tuple variables = py::reinterpret_steal<py::tuple>(vars);
    // PyTuple_SET_ITEM takes over the reference it is given, hence release(). It neither checks
    // bounds nor drops an old element, which is right only for a new tuple of exactly key.size()
    // slots that nobody else has seen.
    for (std::uint32_t i = 0; i < key.size(); ++i)
      PyTuple_SET_ITEM(vars, i, py::cast(Poly(allocator, tessra::Symbols(key[i]))).release().ptr());
    // The raw pointer vars must not be used after this move, since the ownership it relied on has
    // passed on.
    return py::make_tuple(std::move(variables), term.second);
  }
};

// The constant of p; ValueError for anything with a variable.
double ConstantValue(const Poly& p) {
  // AsConstant reports a polynomial that is no constant with std::bad_cast. Translating it here
  // gives __float__, and through ConstantToInt also __int__ and __index__, the same ValueError.
  try {
    return p.AsConstant();
  } catch (const std::bad_cast&) {
    throw py::value_error("only constant Poly can be converted to a number value");
  }
}

// Python's int(float) of the constant: no wrap-around; infinity and NaN raise as Python does.
py::object ConstantToInt(const Poly& p) {
  // PyLong_FromDouble cuts off the fraction towards zero, so 2.7 gives 2 and -2.7 gives -2.
  // Infinity sets OverflowError and NaN sets ValueError, which the next line passes on.
  PyObject* r = PyLong_FromDouble(ConstantValue(p));
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// False for the empty polynomial, true for a lone constant within 1e-10 of 1, else ValueError.
bool ConstantToBool(const Poly& p) {
  // A polynomial without terms is zero, so it is answered before the constant term is looked at.
  if (p.empty()) return false;
  if (p.IsZeroOrConstant()) {
    const double c = p.ConstantTerm();  // a stored constant never counts as zero
    // The window has a tolerance on both sides, so that rounding in earlier arithmetic does not
    // turn a 1 into an error. With 1e-10, a constant of 1 - 5e-11 becomes 1.00000000005 on the
    // left and passes, while 0.5 fails the first test and 2 fails the second.
    if (c + tessra::kZeroTolerance >= 1 && c <= tessra::kOnePlusTolerance) return true;
  }
  // Reached both by a polynomial with variables and by a constant such as 0.5 or 2. Raising,
  // instead of answering true, stops a condition on a symbolic expression from being taken
  // silently.
  throw py::value_error("only constant Poly with 0 or 1 can be converted to a bool value");
}

// The record of the single variable of p; RuntimeError for any other polynomial.
tessra::IndexType SingleVariable(const Poly& p) {
  // The test must come before the next line, which reads the first index of the first term: a
  // constant has an empty key and an empty polynomial has no term at all. The std::runtime_error
  // reaches Python as RuntimeError.
  if (!p.IsVariable()) throw std::runtime_error("Not a single variable but a polynomial or constant");
  return p.FirstTerm().first[0];
}
// The record is kept by the allocator and not by the polynomial, which is why a const Poly gives
// out a mutable reference. A change made through it is seen by every polynomial that uses the same
// variable of that allocator. SingleVariable runs first, so no record is looked up for other
// polynomials.
tessra::VariableRecord& SingleVariableRecord(const Poly& p) {
  const tessra::IndexType id = SingleVariable(p);
  return p.Allocator()->Record(id);
}

std::vector<tessra::VariableWrapper> VariablesOf(const Poly& p) {
  std::vector<tessra::IndexType> ids = tessra::VariableIndices(p);
  // Sorting by index makes the list independent of the order in which the terms are stored: for
  // x_2 * x_0 + x_1 the indices come out as 0, 1, 2.
  std::sort(ids.begin(), ids.end());
  std::vector<tessra::VariableWrapper> out;
  out.reserve(ids.size());
  // An index means something only together with its allocator, so each wrapper carries both and
  // can be used after p is gone.
  for (tessra::IndexType id : ids) out.push_back(tessra::VariableWrapper{id, p.Allocator()});
  return out;
}

py::dict PolyToDict(const Poly& p) {
  PyObject* d = PyDict_New();
  if (d == nullptr) {
    PyErr_Clear();
    throw py::value_error("failed to create dict object");
  }
  // From here on out owns the dictionary and d is only a borrowed pointer to it, so any throw in
  // the loop releases what was built so far.
  py::dict out = py::reinterpret_steal<py::dict>(d);
  for (const auto& [key, c] : p) {
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(key.size()));
    if (t == nullptr) {
      PyErr_Clear();
      throw py::value_error("failed to create tuple object");
    }
    // Owned before it is filled, so a failure while an index is being made frees the partly filled
    // tuple.
    py::tuple indices = py::reinterpret_steal<py::tuple>(t);
    for (std::uint32_t i = 0; i < key.size(); ++i) {
      PyObject* index = PyLong_FromUnsignedLong(key[i]);
      if (index == nullptr) throw py::error_already_set();
      // Takes over the reference to index, so there must be no Py_DECREF for it here.
      PyTuple_SET_ITEM(t, i, index);
    }
    py::float_ coefficient(c);
    // Unlike the tuple macro, PyDict_SetItem adds references of its own, so indices and
    // coefficient can drop theirs at the end of each round. The key is hashed at this point and
    // therefore has to be complete already.
    if (PyDict_SetItem(d, t, coefficient.ptr()) != 0) throw py::error_already_set();
  }
  return out;
}

// An in-place operator body: changes the receiver's value and hands back the receiver itself.
template <class Arg, class F>
auto InPlace(F f) {
  // The receiver arrives as the Python object and the same object is returned, so p += q keeps the
  // identity of p. Returning a Poly by value would bind the name to a new object and cut off
  // everything that shares the old one. Arg is named by the caller because it selects the argument
  // conversion; F is deduced.
  return [f](py::object self, Arg arg) {
    f(self.cast<Poly&>(), arg);
    return self;
  };
}

// `other` may be the receiver itself (p += p): work from a copy then.
template <class F>
void WithDistinctOperand(Poly& self, const Poly& other, F f) {
  // Compares addresses and not values: only the very same object is a danger, because the operator
  // would read terms it is changing. Two separate polynomials that happen to be equal take the
  // direct path without a copy.
  if (&self == &other) {
    const Poly copy = other;
    f(self, copy);
  } else {
    f(self, other);
  }
}

void CheckExponent(std::int32_t n) {
  // Zero passes. Callers run this before they cast the exponent to std::size_t, where -1 would
  // turn into the largest value of that type. pybind11 turns std::invalid_argument into
  // ValueError.
  if (n < 0) throw std::invalid_argument("exponent value must be greater than or equal to 0");
}

}  // namespace

// Registration order matters: pybind11 tries the overloads of one name in the order they were
// added, so moving a block can change which body serves a call.
void BindPoly(py::module_& m) {
  // The holder is a shared_ptr so that the constraint operators at the end can pass the polynomial
  // itself on to a model without copying it.
  py::class_<Poly, std::shared_ptr<Poly>> cls(
      m, "Poly", "The polynomial class used for representing objective functions and constraints.");
  // NumPy compares this value with that of its arrays, which is 0. The higher one makes an array
  // on the left give way to the reflected operators of Poly, instead of applying its own operator
  // to each element.
  cls.attr("__array_priority__") = py::int_(10);
  // With this mark an operand that fits no overload yields NotImplemented, so Python can still try
  // the other operand's method before it raises TypeError.
  const auto op = py::is_operator();

  // Constructors, operators with a polynomial, a number or a bool.
  cls.def(py::init<>(), Sig{"({%}) -> None"});
  // Starts from the empty polynomial and adds the number, so a constant made here is treated just
  // like one that comes from addition, zero included.
  cls.def(py::init([](double v) {
            Poly p;
            p += v;
            return p;
          }),
          Sig{"({%}, {float}) -> None"});
  cls.def(py::init([](const tessra::VariableWrapper& v) { return Poly(v.allocator, tessra::Symbols(v.id)); }),
          Sig{"({%}, {%}) -> None"});

  // o.poly is null when the operand is a number, and only then may o.number be used. The other
  // operators that take PolyOrNumber follow the same rule.
  cls.def(
      "__add__",
      [](const Poly& self, PolyOrNumber o) { return o.poly ? self + *o.poly : self + o.number; }, op, Doc{kAddDoc},
      Sig{"({%}, {% | float}) -> %"});
  // A sum does not depend on the order, so the reflected form can reuse self + x. __rsub__ below
  // cannot do this and keeps the number on the left.
  cls.def(
      "__radd__", [](const Poly& self, Number x) { return self + x.value; }, op, Doc{kAddDoc},
      Sig{"({%}, {float}) -> %"});
  // p += p hands the receiver in as its own operand, which is why the polynomial branch goes
  // through WithDistinctOperand. A number cannot alias the receiver and is added directly.
  cls.def("__iadd__", InPlace<PolyOrNumber>([](Poly& self, PolyOrNumber o) {
            if (o.poly) WithDistinctOperand(self, *o.poly, [](Poly& a, const Poly& b) { a += b; });
            else self += o.number;
          }),
          op, Sig{"({%}, {% | float}) -> %"});
  cls.def(
      "__sub__", [](const Poly& self, PolyOrNumber o) { return o.poly ? self - *o.poly : self - o.number; }, op,
      Doc{kSubDoc}, Sig{"({%}, {% | float}) -> %"});
  cls.def(
      "__rsub__", [](const Poly& self, Number x) { return x.value - self; }, op, Doc{kRsubDoc},
      Sig{"({%}, {float}) -> %"});
  cls.def("__isub__", InPlace<PolyOrNumber>([](Poly& self, PolyOrNumber o) {
            if (o.poly) WithDistinctOperand(self, *o.poly, [](Poly& a, const Poly& b) { a -= b; });
            else self -= o.number;
          }),
          op, Sig{"({%}, {% | float}) -> %"});
  cls.def(
      "__mul__", [](const Poly& self, PolyOrNumber o) { return o.poly ? self * *o.poly : self * o.number; }, op,
      Doc{kMulDoc}, Sig{"({%}, {% | float}) -> %"});
  cls.def(
      "__rmul__", [](const Poly& self, Number x) { return self * x.value; }, op, Doc{kMulDoc},
      Sig{"({%}, {float}) -> %"});
  // The copy for p *= p matters here above all, as each term of the operand is needed for the
  // whole product while the receiver is being replaced.
  cls.def("__imul__", InPlace<PolyOrNumber>([](Poly& self, PolyOrNumber o) {
            if (o.poly) WithDistinctOperand(self, *o.poly, [](Poly& a, const Poly& b) { a *= b; });
            else self *= o.number;
          }),
          op, Sig{"({%}, {% | float}) -> %"});
  cls.def(
      "__truediv__", [](const Poly& self, Number x) { return self / x.value; }, op, Doc{kTruedivDoc},
      Sig{"({%}, {float}) -> %"});
  // Divides the receiver in place but hands back a new object holding the divided value.
  cls.def(
      "__itruediv__",
      [](Poly& self, Number x) {
        self /= x.value;
        // Python binds the name on the left to this copy. After p /= 2 another name for the old
        // object also shows the divided value, but later changes of p no longer reach it.
        return Poly(self);
      },
      op, Sig{"({%}, {float}) -> %"});
  // An operand that converts to neither a polynomial nor a number yields NotImplemented. Python
  // then falls back to comparing identity, so the comparison gives False and does not raise.
  cls.def(
      "__eq__", [](const Poly& self, PolyOrNumber o) { return o.poly ? self == *o.poly : self == o.number; }, op,
      Doc{kEqDoc}, Sig{"({%}, {object}) -> bool"});
  // Negates the very expression that __eq__ uses, so the two operators cannot disagree; a change
  // to one has to be made in the other.
  cls.def(
      "__ne__", [](const Poly& self, PolyOrNumber o) { return !(o.poly ? self == *o.poly : self == o.number); }, op,
      Doc{kNeDoc}, Sig{"({%}, {object}) -> bool"});
  // Returns a real copy, so an in-place operator applied to the result leaves the original as it
  // was.
  cls.def(
      "__pos__", [](const Poly& self) { return Poly(self); }, op, Doc{kPosDoc}, Sig{"({%}) -> %"});
  cls.def(
      "__neg__", [](const Poly& self) { return -self; }, op, Doc{kNegDoc}, Sig{"({%}) -> %"});
  cls.def(
      "__and__", [](const Poly& self, PolyOrBool o) { return o.poly ? self & *o.poly : self & o.value; }, op,
      Doc{kAndDoc}, Sig{"({%}, {% | bool}) -> %"});
  cls.def(
      "__rand__", [](const Poly& self, StrictBool b) { return b.value & self; }, op, Doc{kAndDoc},
      Sig{"({%}, {bool}) -> %"});
  // The bitwise in-place operators need the same guard as the arithmetic ones, since p &= p, p |=
  // p and p ^= p also pass the receiver as its own operand.
  cls.def("__iand__", InPlace<PolyOrBool>([](Poly& self, PolyOrBool o) {
            if (o.poly) WithDistinctOperand(self, *o.poly, [](Poly& a, const Poly& b) { a &= b; });
            else self &= o.value;
          }),
          op, Sig{"({%}, {% | bool}) -> %"});
  cls.def(
      "__or__", [](const Poly& self, PolyOrBool o) { return o.poly ? self | *o.poly : self | o.value; }, op,
      Doc{kOrDoc}, Sig{"({%}, {% | bool}) -> %"});
  cls.def(
      "__ror__", [](const Poly& self, StrictBool b) { return b.value | self; }, op, Doc{kOrDoc},
      Sig{"({%}, {bool}) -> %"});
  cls.def("__ior__", InPlace<PolyOrBool>([](Poly& self, PolyOrBool o) {
            if (o.poly) WithDistinctOperand(self, *o.poly, [](Poly& a, const Poly& b) { a |= b; });
            else self |= o.value;
          }),
          op, Sig{"({%}, {% | bool}) -> %"});
  cls.def(
      "__xor__", [](const Poly& self, PolyOrBool o) { return o.poly ? self ^ *o.poly : self ^ o.value; }, op,
      Doc{kXorDoc}, Sig{"({%}, {% | bool}) -> %"});
  cls.def(
      "__rxor__", [](const Poly& self, StrictBool b) { return b.value ^ self; }, op, Doc{kXorDoc},
      Sig{"({%}, {bool}) -> %"});
  cls.def("__ixor__", InPlace<PolyOrBool>([](Poly& self, PolyOrBool o) {
            if (o.poly) WithDistinctOperand(self, *o.poly, [](Poly& a, const Poly& b) { a ^= b; });
            else self ^= o.value;
          }),
          op, Sig{"({%}, {% | bool}) -> %"});
  cls.def(
      "__invert__",
      [](const Poly& self) {
        // Builds 1 - q as -q + 1 on a local, so the receiver stays unchanged: q = 1 gives 0 and q
        // = 0 gives 1.
        Poly r = -self;
        r += 1.0;
        return r;
      },
      op, Doc{kInvertDoc}, Sig{"({%}) -> %"});

  // Operators with a NumPy array, each giving a PolyArray ("tolvane.PolyArray[Dim]"), no record:
  //   __add__ 2, __radd__ 2, __sub__ 2 "({%}, {ndarray}) -> %";
  //   __rsub__ 2, __mul__ 2, __rmul__ 2, __truediv__ 2 "({%}, {ndarray}) -> %";
  //   __and__ 2, __rand__ 2, __or__ 2, __ror__ 2, __xor__ 2, __rxor__ 2
  //   "({%}, {ndarray[dtype=bool]}) -> %".
  BindPolyNumpyOperators(cls);

  // Length, powers, casts and text forms.
  cls.def(
      "__len__", [](const Poly& self) { return self.TermCount(); }, Doc{kLenDoc}, Sig{"({%}) -> int"});
  // Registered without the operator mark, so an exponent that does not convert raises TypeError at
  // once and the right operand is not asked.
  cls.def(
      "__pow__",
      [](const Poly& self, Int32 n) {
        CheckExponent(n.value);
        return tessra::Power(self, static_cast<std::size_t>(n.value));
      },
      Doc{kPowDoc}, Sig{"({%}, {int}) -> %"});
  cls.def(
      "__ipow__",
      [](py::object self, Int32 n) {
        CheckExponent(n.value);
        Poly& p = self.cast<Poly&>();
        // The power is computed into a separate object while p is still whole. If Power throws, p
        // keeps its old value.
        Poly r = tessra::Power(p, static_cast<std::size_t>(n.value));
        // Assigns into the existing C++ object instead of replacing it, so every holder of this
        // polynomial, a model included, sees the new value.
        p = std::move(r);
        return self;
      },
      Doc{kIpowDoc}, Sig{"({%}, {int}) -> %"});
  cls.def("__int__", &ConstantToInt, Doc{kIntDoc}, Sig{"({%}) -> int"});
  // Makes a constant polynomial usable where Python asks for an integer, such as a list index or
  // range. It shares the body of __int__, so a fraction is cut off here too.
  cls.def("__index__", &ConstantToInt, Doc{kIndexDoc}, Sig{"({%}) -> int"});
  cls.def("__float__", &ConstantValue, Doc{kFloatDoc}, Sig{"({%}) -> float"});
  // Python would otherwise take the truth value from __len__, and any polynomial with at least one
  // term would count as true, whatever it stands for.
  cls.def("__bool__", &ConstantToBool, Doc{kBoolDoc}, Sig{"({%}) -> bool"});
  cls.def(
      "__str__", [](const Poly& self) { return tessra::FormatPoly(self, tessra::PolyFormatMode::Text); },
      Sig{"({%}) -> str"});
  cls.def(
      "__repr__", [](const Poly& self) { return tessra::FormatPoly(self, tessra::PolyFormatMode::Repr); },
      Sig{"({%}) -> str"});
  // Notebooks look for a method of this name to show an object as mathematics. The dollar signs
  // mark the formula, and the display style is asked for because inline formulas are set smaller.
  cls.def(
      "_repr_latex_",
      [](const Poly& self) {
        return "$\\displaystyle " + tessra::FormatPoly(self, tessra::PolyFormatMode::Latex) + "$";
      },
      Sig{"({%}) -> str"});

  // Nested in Poly and given no constructor, so the module's last pass over its classes makes
  // Poly.Iterator() raise TypeError. Its __iter__ returns the same object by reference; a copy
  // would advance on its own, and a loop over a partly used iterator would not move the original.
  py::class_<PolyIterator>(cls, "Iterator")
      .def(
          "__iter__", [](PolyIterator& it) -> PolyIterator& { return it; }, py::return_value_policy::reference,
          Sig{"({%}) -> %"})
      .def("__next__", &PolyIterator::Next, Sig{"({%}) -> tuple[tuple[tolvane.Poly, ...], float]"});

  // Iteration, single-variable properties and variables.
  cls.def(
      "__iter__", [](const Poly& self) { return PolyIterator(self); }, py::keep_alive<0, 1>(), Doc{kIterDoc},
      Sig{"({%}) -> %"});
  // The accessors in this group are built as cpp_function by hand, so each getter and setter
  // carries its own record and signature. is_method has to be given explicitly for the same
  // reason.
  cls.def_property_readonly(
      "id",
      py::cpp_function([](const Poly& self) { return SingleVariable(self); }, py::is_method(cls), Doc{kIdDoc},
                       Sig{"({%}) -> int"}));
  cls.def_property_readonly("type", py::cpp_function([](const Poly& self) { return SingleVariableRecord(self).type; },
                                                     py::is_method(cls), Doc{kTypeDoc}, Sig{"({%}) -> %"}));
  // The name is kept by the allocator, so renaming through one polynomial shows in every other one
  // that uses this variable.
  cls.def_property(
      "name",
      py::cpp_function([](const Poly& self) { return self.Allocator()->GetName(SingleVariable(self)); },
                       py::is_method(cls), Doc{kNameDoc}, Sig{"({%}) -> str"}),
      py::cpp_function(
          [](const Poly& self, py::str name) {
            // The text is converted before anything is touched, so a string that cannot be encoded
            // as UTF-8 raises and leaves the old name in place.
            std::string text = name;
            // SingleVariable is evaluated before SetName is entered, so a polynomial that is no
            // single variable raises without any name being changed.
            self.Allocator()->SetName(SingleVariable(self), std::move(text));
          },
          py::is_method(cls), Doc{kNameDoc}, Sig{"({%}, {str}) -> None"}));
  // The getter reads the record on each access, so it shows the current bound whichever polynomial
  // was used to set it. An absent bound comes out as None.
  cls.def_property(
      "lower_bound",
      py::cpp_function([](const Poly& self) { return SingleVariableRecord(self).lower; }, py::is_method(cls),
                       Doc{kLowerBoundDoc}, Sig{"({%}) -> float | None"}),
      py::cpp_function([](const Poly& self,
                          std::optional<double> v) { SingleVariableRecord(self).CheckLowerBound(v); },
                       py::is_method(cls), Doc{kLowerBoundDoc}, Sig{"({%}, {float}) -> None"}));
  cls.def_property(
      "upper_bound",
      py::cpp_function([](const Poly& self) { return SingleVariableRecord(self).upper; }, py::is_method(cls),
                       Doc{kUpperBoundDoc}, Sig{"({%}) -> float | None"}),
      py::cpp_function([](const Poly& self,
                          std::optional<double> v) { SingleVariableRecord(self).CheckUpperBound(v); },
                       py::is_method(cls), Doc{kUpperBoundDoc}, Sig{"({%}, {float}) -> None"}));
  // Gives the same pair of index and allocator that the constructor from a variable takes, so the
  // result can be turned back into a Poly.
  cls.def(
      "as_variable",
      [](const Poly& self) { return tessra::VariableWrapper{SingleVariable(self), self.Allocator()}; },
      Doc{kAsVariableDoc}, Sig{"({%}) -> %"});
  // Collected anew on each access, so the list is a snapshot; adding to it does not change the
  // polynomial. In a loop it is cheaper to keep the result.
  cls.def_property_readonly("variables", py::cpp_function(&VariablesOf, py::is_method(cls), Doc{kVariablesDoc},
                                                          Sig{"({%}) -> @collections.abc.Sequence@list@[%]"}));

  // Evaluation by `Values` (registered later in the module, hence named in the signatures).
  const auto vector_of = [](const tessra::Values& v) { return ValueVector{v.Allocator(), v.RawValues()}; };
  // The three evaluate overloads differ in `default`: absent, a number, or None. This one passes
  // std::nullopt, which tells EvaluateBody that no default was given, and that is not the same as
  // a default of 0.
  cls.def(
      "evaluate",
      [vector_of](const Poly& self, const tessra::Values& v) { return EvaluateBody(self, vector_of(v), std::nullopt); },
      py::arg("values"), Doc{kEvaluateDoc}, Sig{"({%}, {tolvane.Values}) -> float"});
  cls.def(
      "evaluate",
      [vector_of](const Poly& self, const tessra::Values& v, double d) {
        return EvaluateBody(self, vector_of(v), d);
      },
      py::arg("values"), py::arg("default"), Doc{kEvaluateDefaultDoc}, Sig{"({%}, {tolvane.Values}, {float}) -> float"});
  // The py::none parameter matches None alone, and None does not convert to double, so this
  // overload and the one before it cannot take each other's calls. The result is a polynomial and
  // not a number, since variables may remain in it.
  cls.def(
      "evaluate",
      [vector_of](const Poly& self, const tessra::Values& v, py::none) {
        return PartialEvaluateBody(self, vector_of(v));
      },
      py::arg("values"), py::arg("default"), Doc{kEvaluateNoneDoc}, Sig{"({%}, {tolvane.Values}, {None}) -> %"});
  // The decode overloads mirror those of evaluate one for one but go through DecodeBody and
  // PartialDecodeBody. A change in how evaluate chooses its overload has to be repeated here.
  cls.def(
      "decode",
      [vector_of](const Poly& self, const tessra::Values& v) { return DecodeBody(self, vector_of(v), std::nullopt); },
      py::arg("values"), Doc{kDecodeDoc}, Sig{"({%}, {tolvane.Values}) -> float"});
  cls.def(
      "decode",
      [vector_of](const Poly& self, const tessra::Values& v, double d) {
        return DecodeBody(self, vector_of(v), d);
      },
      py::arg("values"), py::arg("default"), Sig{"({%}, {tolvane.Values}, {float}) -> float"});
  cls.def(
      "decode",
      [vector_of](const Poly& self, const tessra::Values& v, py::none) {
        return PartialDecodeBody(self, vector_of(v));
      },
      py::arg("values"), py::arg("default"), Sig{"({%}, {tolvane.Values}, {None}) -> %"});

  // Substitution and inspection.
  cls.def("substitute", &SubstituteMapping, py::arg("mapping"), Doc{kSubstituteDoc},
          Sig{"({%}, {collections.abc.Mapping[%, % | float | int] | collections.abc.Mapping[%, % | float | int]}) "
              "-> %"});
  // The empty polynomial counts as a number too, in line with __bool__, which treats it as 0.
  cls.def(
      "is_number", [](const Poly& self) { return self.IsZeroOrConstant(); }, Doc{kIsNumberDoc},
      Sig{"({%}) -> bool"});
  // The same test guards SingleVariable, so when this gives True the properties id, type and name
  // do not raise for want of a single variable.
  cls.def(
      "is_variable", [](const Poly& self) { return self.IsVariable(); }, Doc{kIsVariableDoc}, Sig{"({%}) -> bool"});
  cls.def("is_linear", &tessra::IsLinear, Doc{kIsLinearDoc}, Sig{"({%}) -> bool"});
  cls.def("is_quadratic", &tessra::IsQuadratic, Doc{kIsQuadraticDoc}, Sig{"({%}) -> bool"});
  cls.def(
      "degree", [](const Poly& self) { return self.Degree(); }, Doc{kDegreeDoc}, Sig{"({%}) -> int"});
  cls.def("as_dict", &PolyToDict, Doc{kAsDictDoc}, Sig{"({%}) -> dict[tuple[int, ...], float]"});
  {
    const docstring as_dict_alias{.summary = "alias of :meth:`~tolvane.Poly.as_dict`"};
    // Both names are bound to the same function, so as_dict and asdict cannot drift apart.
    cls.def("asdict", &PolyToDict, Doc{as_dict_alias}, Sig{"({%}) -> dict[tuple[int, ...], float]"});
  }

  // Operators with a constraint (__add__ 3, __radd__ 3): the model's objective is this very
  // polynomial, shared, so later in-place changes of the Python object show in the model; the
  // reflected form gives the same model.
  {
    // Because the model holds this object, p += 1 shows in it, while p = p + 1 only binds the name
    // p to a new polynomial and leaves the model as it was.
    auto plus = [](std::shared_ptr<Poly> self, const ConstraintArg& c) { return WithConstraints(std::move(self), c); };
    const char* sig = "({%}, {tolvane.Constraint | tolvane.ConstraintList}) -> tolvane.Model";
    // Added after the overloads for polynomials, numbers and arrays, so a constraint is tried
    // last. No record is given here, as the one on the first __add__ already describes this case.
    cls.def("__add__", plus, py::is_operator(), Sig{sig});
    cls.def("__radd__", plus, py::is_operator(), Sig{sig});
  }

  // Equality is by value; hashing stays by identity.
  RestoreIdentityHash(cls);
}

}  // namespace tolvane
