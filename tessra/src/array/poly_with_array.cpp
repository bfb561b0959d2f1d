#include "tessra/array/poly_with_array.hpp"

namespace tessra {

PolyArray BorrowedScalarArray(const Poly& p) {
  // An alias with no owner: the handle points at p and keeps nothing alive.
  PolyArrayStorage borrowed(PolyArrayStorage(), const_cast<Poly*>(&p));
  return MakePolyArray(std::move(borrowed), ArrayShape{});
}

}  // namespace tessra
