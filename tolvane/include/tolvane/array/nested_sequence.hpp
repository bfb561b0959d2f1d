#pragma once
// Nested Python sequences into arrays: the one conversion of a nested list into an array of
// polynomials, doubles or truth values, used by every operation that accepts a list operand,
// and the element casters that decide what counts as a number or a polynomial inside one.
//
// Only objects without axes (numbers, NumPy scalars, 0-d arrays, polynomials) are leaves;
// anything with a length or ndim >= 1 is a nesting level, so the shape never depends on the
// element values. Tuples, lists, iterators and other sequences nest; a str never does.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <pybind11/pybind11.h>

#include "tessra/array/nested.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/variable/variable.hpp"  // ParseFormatLetter

namespace tolvane {

/// The interpreter's float protocol; nothing (error cleared) when it does not read the object.
std::optional<double> FloatProtocol(PyObject* o);
/// An int or an object with __index__, read in 64 bits; nothing (error cleared) otherwise.
std::optional<std::int64_t> IndexProtocol(PyObject* o);

/// The element caster of the polynomial instance: a `Poly` gives a copy; with conversion a
/// number gives its constant polynomial (no allocator). Nothing else converts.
struct PolyLikeCaster {
  static std::optional<tessra::Poly> FromPython(pybind11::handle o, bool convert);
};

/// The element caster of the double instance: an exact float; with `float_conversion` the float
/// protocol; with `integer_fallback` the integer readings (64 and 32 bits, True and False).
struct DoubleCaster {
  static std::optional<double> FromPython(pybind11::handle o, bool integer_fallback, bool float_conversion);
};

/// The scalar reading of an object that is a tuple, list, dict, slice, iterator or sequence
/// (a 0-d NumPy array, for instance); nothing for every other object. Never unpacks.
template <class T>
std::optional<T> LoadFromIterable(pybind11::handle o, bool convert);
template <>
std::optional<double> LoadFromIterable<double>(pybind11::handle o, bool convert);
template <>
std::optional<std::ptrdiff_t> LoadFromIterable<std::ptrdiff_t>(pybind11::handle o, bool convert);

/// The array of T (tessra::Poly, double or bool) that a nested list describes: shape from the
/// nesting (at most 64 dimensions), rectangular input only, the leaves becoming the storage.
/// std::invalid_argument for too deep or ragged input; TypeError "cannot cast an element of
/// sequence from {} to {}" for a leaf of another kind; Python errors propagate.
template <class T>
tessra::SharedArray<T> nb_range_to_xtarray(const pybind11::list& list);

extern template tessra::SharedArray<tessra::Poly> nb_range_to_xtarray<tessra::Poly>(const pybind11::list&);
extern template tessra::SharedArray<double> nb_range_to_xtarray<double>(const pybind11::list&);
extern template tessra::SharedArray<bool> nb_range_to_xtarray<bool>(const pybind11::list&);

}  // namespace tolvane

/// A Python object in a message: "{}" its str(), "{:r}" its repr(); Python errors propagate.
template <>
struct fmt::formatter<pybind11::handle> {
  bool repr = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    repr = tessra::detail::ParseFormatLetter(ctx, "r") == 'r';
    return ctx.begin();
  }
  template <class Ctx>
  auto format(pybind11::handle o, Ctx& ctx) const {
    const std::string s = repr ? std::string(pybind11::repr(o)) : std::string(pybind11::str(o));
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};
