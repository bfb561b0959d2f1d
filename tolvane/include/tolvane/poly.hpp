#pragma once
// The operand types of the Python `Poly` class and of every binding that takes polynomial
// operands: numbers, polynomial-or-number, polynomial-or-bool, 32-bit exponents, and the
// substitution mapping; plus the evaluation bodies shared by the `Poly` methods.
//
// Each operand type has a pybind11 caster with this system's acceptance rules. Casters of
// alternatives try each alternative without conversion first, then (in the converting pass of
// overload resolution) each again with conversion, the polynomial before the number.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>

#include "tessra/poly/poly.hpp"
#include "tessra/poly/substitute.hpp"
#include "tessra/variable/variable.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/enum.hpp"  // the caster of VariableType

namespace tolvane {

/// A number operand ("float"): a float, an int (bool included) or a NumPy scalar; in the
/// converting pass any other object the float protocol reads, except objects with axes (a
/// PolyArray of one element must reach its own reflected operator, not become a number).
struct Number {
  double value = 0.0;
};

/// A polynomial or a number ("Poly | float"); `poly` points into the argument's Python object.
struct PolyOrNumber {
  const tessra::Poly* poly = nullptr;  ///< null: the operand is `number`
  double number = 0.0;
};

/// A polynomial or exactly True or False ("Poly | bool"); 0 and 1 are no bools.
struct PolyOrBool {
  const tessra::Poly* poly = nullptr;  ///< null: the operand is `value`
  bool value = false;
};

/// A signed 32-bit integer ("int"): an int in range; in the converting pass also an object with
/// __index__ whose value is in range. Floats never.
struct Int32 {
  std::int32_t value = 0;
};

/// A substitution mapping, read once: numbers (number substitution) when every value is a number
/// or a constant polynomial, else polynomials. A mapping that is neither does not match.
struct SubstitutionMapping {
  std::variant<tessra::detail::ParsedValueMapping, tessra::detail::ParsedPolyMapping> parsed;
  /// The allocator of the mapping's keys (null when no key had one).
  const std::shared_ptr<tessra::VariableAllocator>& Allocator() const;
};

/// The polynomial held by a Python `Poly` (or subclass) object; null for anything else.
tessra::Poly* PolyFromHandle(pybind11::handle o);
/// The handle held by a Python `Variable` object; null for anything else.
const tessra::VariableWrapper* VariableFromHandle(pybind11::handle o);

/// Reads a number by the rules of `Number`; false (no Python error pending) when it does not.
bool LoadNumber(pybind11::handle src, bool convert, double& out);

/// Reads a mapping of numbers: keys `Variable`s or single-variable `Poly`s, values numbers or
/// constant `Poly`s. Empty when some key or value is of another kind. A `Poly` key that is not
/// a single variable raises TypeError "key must be a single variable"; keys of two allocators
/// throw std::invalid_argument; errors of the mapping protocol propagate.
std::optional<tessra::detail::ParsedValueMapping> ParseValueMapping(pybind11::handle mapping);
/// The same keys; values polynomials (stored) or numbers (constant polynomials, inserted only
/// when the variable has no entry yet). Empty when some key or value is of another kind.
std::optional<tessra::detail::ParsedPolyMapping> ParsePolyMapping(pybind11::handle mapping);

/// p with the mapped variables replaced; the mapping's allocator must be p's when both exist.
tessra::Poly SubstituteMapping(const tessra::Poly& p, const SubstitutionMapping& mapping);

/// Throws std::invalid_argument (the allocator mismatch text) when both allocators exist and
/// are different objects.
void CheckSameAllocator(const std::shared_ptr<tessra::VariableAllocator>& a,
                        const std::shared_ptr<tessra::VariableAllocator>& b);

// ---- evaluation by a value vector (the bodies behind `evaluate` and `decode`) ----

/// The migration guide that deprecation messages point to.
inline constexpr const char* kMigrationGuideUrl = "https://tolvane.dev/docs/tolvane/v1/migration.html";

/// The values of one variable allocator, indexed by variable index; NaN means "no value".
struct ValueVector {
  const std::shared_ptr<tessra::VariableAllocator>& allocator;
  std::span<const double> values;
};

/// `evaluate` without `default` or with a float: the allocator check, then the value.
double EvaluateBody(const tessra::Poly& p, ValueVector values, const std::optional<double>& default_value);
/// `evaluate` with `default=None`: the allocator check, then the partial evaluation.
tessra::Poly PartialEvaluateBody(const tessra::Poly& p, ValueVector values);
/// `decode` in its three forms: the deprecation warning, then what `evaluate` does, without the
/// allocator check.
double DecodeBody(const tessra::Poly& p, ValueVector values, const std::optional<double>& default_value);
tessra::Poly PartialDecodeBody(const tessra::Poly& p, ValueVector values);

}  // namespace tolvane

namespace pybind11::detail {

template <>
struct type_caster<tolvane::Number> {
  PYBIND11_TYPE_CASTER(tolvane::Number, const_name("float"));
  bool load(handle src, bool convert) { return tolvane::LoadNumber(src, convert, value.value); }
  static handle cast(tolvane::Number n, return_value_policy, handle) { return PyFloat_FromDouble(n.value); }
};

template <>
struct type_caster<tolvane::PolyOrNumber> {
  PYBIND11_TYPE_CASTER(tolvane::PolyOrNumber, const_name("tolvane.Poly | float"));
  bool load(handle src, bool convert) {
    if ((value.poly = tolvane::PolyFromHandle(src)) != nullptr) return true;
    if (tolvane::LoadNumber(src, false, value.number)) return true;
    return convert && tolvane::LoadNumber(src, true, value.number);
  }
};

template <>
struct type_caster<tolvane::PolyOrBool> {
  PYBIND11_TYPE_CASTER(tolvane::PolyOrBool, const_name("tolvane.Poly | bool"));
  bool load(handle src, bool) {
    if ((value.poly = tolvane::PolyFromHandle(src)) != nullptr) return true;
    if (src.ptr() != Py_True && src.ptr() != Py_False) return false;
    value.value = src.ptr() == Py_True;
    return true;
  }
};

template <>
struct type_caster<tolvane::Int32> {
  PYBIND11_TYPE_CASTER(tolvane::Int32, const_name("int"));
  bool load(handle src, bool convert);
  static handle cast(tolvane::Int32 n, return_value_policy, handle) { return PyLong_FromLong(n.value); }
};

template <>
struct type_caster<tolvane::SubstitutionMapping> {
  PYBIND11_TYPE_CASTER(tolvane::SubstitutionMapping,
                       const_name("collections.abc.Mapping[tolvane.Poly, tolvane.Poly | float | int] | "
                                  "collections.abc.Mapping[tolvane.Variable, tolvane.Poly | float | int]"));
  bool load(handle src, bool convert);
};

}  // namespace pybind11::detail
