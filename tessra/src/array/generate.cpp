/*
 * Creates arrays whose elements are single variables with consecutive indices. GenerateArray
 * reserves the indices from the generator's allocator, while VariablePolyArray takes a first index
 * that the caller already has.
 */
#include "tessra/array/generate.hpp"

namespace tessra {

namespace {

// Numbers the elements in storage order: with first 5 and shape {2, 3}, the first row holds
// variables 5, 6, 7 and the second 8, 9, 10. The array must be contiguous, as a new one is.
void FillVariables(PolyArray& a, const std::shared_ptr<VariableAllocator>& allocator, IndexType first) {
  Poly* out = a.data();
  for (std::size_t k = 0; k < a.size(); ++k) out[k] = Poly(allocator, Symbols(static_cast<IndexType>(first + k)));
}

}  // namespace

PolyArray VariablePolyArray(const std::shared_ptr<VariableAllocator>& allocator, IndexType first,
                            const ArrayShape& shape) {
  PolyArray a = NewPolyArray(shape);
  FillVariables(a, allocator, first);
  return a;
}

PolyArray GenerateArray(VariableGenerator& generator, VariableType type, const ArrayShape& shape) {
  VariableAllocator& allocator = *generator.allocator;
  PolyArray a = NewPolyArray(shape);
  const IndexType first = allocator.Allocate(type, allocator.TakeNamePrefix(type), shape);
  FillVariables(a, generator.allocator, first);
  return a;
}

PolyArray GenerateArray(VariableGenerator& generator, VariableType type, const ArrayShape& shape,
                        std::optional<double> lower, std::optional<double> upper, std::string name) {
  VariableAllocator& allocator = *generator.allocator;
  // Made before Allocate is called, so a failure to create the array uses up no variables or name
  // prefix.
  PolyArray a = NewPolyArray(shape);
  if (name.empty()) name = allocator.TakeNamePrefix(type);
  const IndexType first = allocator.Allocate(type, std::move(name), shape, lower, upper);
  FillVariables(a, generator.allocator, first);
  return a;
}

}  // namespace tessra
