#pragma once
// Shared fixtures of the array and product tests: element access by multi-index, arrays filled
// from a function, arrays of variables, random polynomials of degree at most two, and the text
// of a thrown exception.

#include <initializer_list>
#include <random>
#include <string>

#include "poly_test_support.hpp"
#include "tessra/array/poly_array.hpp"

namespace tessra::testing {

/// The element at a multi-index, through the array's strides.
inline const Poly& At(const PolyArray& a, std::initializer_list<std::size_t> index) {
  std::ptrdiff_t offset = 0;
  std::size_t d = 0;
  for (std::size_t i : index) offset += static_cast<std::ptrdiff_t>(i) * a.strides()[d++];
  return a.data()[offset];
}

/// A row-major array whose k-th element is make(k).
template <class F>
PolyArray Filled(const ArrayShape& shape, F make) {
  PolyArray a = NewPolyArray(shape);
  for (std::size_t k = 0; k < a.size(); ++k) a.data()[k] = make(k);
  return a;
}

/// The array of variables first, first + 1, ... of the allocator.
inline PolyArray Variables(const Alloc& al, const ArrayShape& shape, IndexType first = 0) {
  return Filled(shape, [&](std::size_t k) { return Var(al, first + static_cast<IndexType>(k)); });
}

/// Random polynomials of degree at most two over the first n variables (0 to 3 terms each, so
/// constants and empty polynomials are among them).
inline PolyArray RandomPolys(const Alloc& al, const ArrayShape& shape, std::uint32_t seed, IndexType n) {
  std::mt19937 rng(seed);
  return Filled(shape, [&](std::size_t) {
    Poly p;
    const int terms = static_cast<int>(rng() % 4);
    for (int t = 0; t < terms; ++t) {
      const double c = static_cast<double>(static_cast<int>(rng() % 7) - 3);
      switch (rng() % 3) {
        case 0: p += Poly(al, c); break;
        case 1: p += Poly(al, Poly::Term(Symbols(static_cast<IndexType>(rng() % n)), c)); break;
        default:
          p += Poly(al, Poly::Term(Symbols(static_cast<IndexType>(rng() % n), static_cast<IndexType>(rng() % n)), c));
      }
    }
    return p;
  });
}

/// The text of the exception f throws, or "(no exception)".
template <class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace tessra::testing
