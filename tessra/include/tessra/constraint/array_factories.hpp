#pragma once
// The constraint functions over polynomial arrays: the array is summed over all axes, one axis
// or several (as NumPy's sum without kept dimensions), and every polynomial of the result is
// constrained by one of the factories; the domain wall constrains each slice along the last axis.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "tessra/array/poly_array.hpp"
#include "tessra/constraint/factories.hpp"

namespace tessra {

/// Which axes to sum: all of them (monostate), one, or a list (possibly empty).
using AxisArgument = std::variant<std::monostate, std::int32_t, std::vector<std::int32_t>>;
/// A reduction's result: a polynomial when no axis remains, else an array of at least one axis.
using PolyOrArray = std::variant<Poly, PolyArray>;

/// The sum of `array` over the axes. Negative axes count from the end; out-of-range axes throw
/// std::out_of_range "axis {} is out of bounds for array of dimension {}", repeated ones
/// std::invalid_argument "duplicate value in 'axis'"; polynomials of different allocators the
/// allocator error. A 0-dimensional array summed over axis 0, -1 or no axis is its element.
/// Output elements are summed on the pool when there are many.
PolyOrArray SumByAxisArgument(const PolyArray& array, const AxisArgument& axis);

/// A factory applied to one summed polynomial (moved in) and its label.
using ElementFactory = std::function<Constraint(Poly&&, const std::string&)>;
/// One constraint with the label for a polynomial; for an array one constraint per element in
/// row-major order, labelled label0, label1, ... (empty labels stay empty).
ConstraintOrList ConstrainElements(PolyOrArray&& reduced, const std::string& label, const ElementFactory& make);

/// The domain wall of a one-dimensional array (one constraint, label unchanged), or of every
/// slice along the last axis of a higher-dimensional one, in row-major order of the leading
/// indices (a list, labelled as ConstrainElements labels). Slices are read in place.
ConstraintOrList DomainWall(const PolyArray& array, const std::string& label, bool ascending);

}  // namespace tessra
