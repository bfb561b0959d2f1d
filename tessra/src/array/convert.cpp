/*
 * Turns polynomial arrays into arrays of numbers, or maps them to new polynomial arrays with
 * values or polynomials substituted in. Numeric results are filled through a running pointer, so
 * ForEachElement must visit elements in the order in which the new xarray stores them. Where an
 * allocator is given, it is checked for each element just before that element is computed, so a
 * mismatch can throw partway. The input is only read, and the unfinished result is dropped.
 */
#include "tessra/array/convert.hpp"

#include <stdexcept>

#include "tessra/poly/evaluate.hpp"

namespace tessra {

namespace {

// Compares allocators by address. A null other, or an element without an allocator, passes, so
// constants mix with values from elsewhere.
void CheckAllocator(const Poly& p, const VariableAllocator* other) {
  if (other != nullptr && p.Allocator() && p.Allocator().get() != other)
    throw std::invalid_argument(kAllocatorMismatchMessage);
}

xt::xarray<double> NewNumbers(const PolyArray& a) {
  return xt::xarray<double>::from_shape(a.shape());
}

}  // namespace

xt::xarray<double> ArrayConstants(const PolyArray& a) {
  xt::xarray<double> out = NewNumbers(a);
  double* d = out.data();
  ForEachElement(a, [&](const Poly& p) { *d++ = p.AsConstant(); });
  return out;
}

xt::xarray<double> EvaluateArray(const PolyArray& a, std::span<const double> values,
                                 const VariableAllocator* values_allocator, const std::optional<double>& default_value) {
  xt::xarray<double> out = NewNumbers(a);
  double* d = out.data();
  ForEachElement(a, [&](const Poly& p) {
    CheckAllocator(p, values_allocator);
    *d++ = EvaluatePoly(p, values, default_value);
  });
  return out;
}

PolyArray SubstituteArrayValues(const PolyArray& a, std::span<const double> values,
                                const VariableAllocator* values_allocator) {
  return MapPolyArray(a, [&](const Poly& p) {
    CheckAllocator(p, values_allocator);
    return p.Substitute(values);
  });
}

PolyArray SubstituteArray(const PolyArray& a, const detail::ParsedValueMapping& mapping) {
  return MapPolyArray(a, [&](const Poly& p) {
    CheckAllocator(p, mapping.allocator.get());
    return p.Substitute(mapping.values);
  });
}

PolyArray SubstituteArray(const PolyArray& a, const detail::ParsedPolyMapping& mapping) {
  return MapPolyArray(a, [&](const Poly& p) {
    CheckAllocator(p, mapping.allocator.get());
    return detail::SubstituteByMap(p, mapping.polys, nullptr);
  });
}

}  // namespace tessra
