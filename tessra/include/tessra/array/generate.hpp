#pragma once
// Blocks of variables issued as arrays: the array form of tessra::VariableGenerator. Element k
// in row-major order is the polynomial of the block's variable first + k.

#include <optional>
#include <string>

#include "tessra/array/poly_array.hpp"
#include "tessra/variable/generator.hpp"

namespace tessra {

/// An unnamed, unbounded block of `shape` (it takes a fresh prefix even when it has no element).
/// The shape product is checked before the allocator changes.
PolyArray GenerateArray(VariableGenerator& generator, VariableType type, const ArrayShape& shape);

/// A block whose every variable carries the bounds, named `name` (a fresh prefix when empty).
/// The shape product is checked before the allocator changes; bound refusals leave no variable.
PolyArray GenerateArray(VariableGenerator& generator, VariableType type, const ArrayShape& shape,
                        std::optional<double> lower, std::optional<double> upper, std::string name);

/// The array of the single-variable polynomials first, first + 1, ... in row-major order of
/// `shape`, over the allocator.
PolyArray VariablePolyArray(const std::shared_ptr<VariableAllocator>& allocator, IndexType first,
                            const ArrayShape& shape);

}  // namespace tessra
