/*
 * Builds powers, negations and complements of polynomial arrays element by element, leaving the
 * input as it is except in PowerArrayInPlace.
 */
#include "tessra/array/elementwise.hpp"

#include <stdexcept>

#include "tessra/poly/power.hpp"

namespace tessra {

namespace {

void CheckExponent(std::int64_t exponent) {
  if (exponent < 0) throw std::invalid_argument(kNegativeExponentMessage);
}

}  // namespace

PolyArray PowerArray(const PolyArray& a, std::int64_t exponent) {
  CheckExponent(exponent);
  const auto n = static_cast<std::size_t>(exponent);
  return MapPolyArray(a, [n](const Poly& p) { return Power(p, n); });
}

// Computes every power into a separate array before moving them back, so a negative exponent
// throws while a still holds its old elements.
void PowerArrayInPlace(PolyArray& a, std::int64_t exponent) {
  PolyArray powers = PowerArray(a, exponent);
  Poly* in = powers.data();
  ForEachElement(a, [&](Poly& p) { p = std::move(*in++); });
}

PolyArray InvertArray(const PolyArray& a) {
  return MapPolyArray(a, [](const Poly& p) {
    Poly r = -p;
    r += 1.0;
    return r;
  });
}

PolyArray NegateArray(const PolyArray& a) {
  return MapPolyArray(a, [](const Poly& p) { return -p; });
}

}  // namespace tessra
