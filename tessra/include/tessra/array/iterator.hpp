#pragma once
// Iteration over the first axis of a polynomial array: arrays of fewer than two axes yield their
// elements (by reference into the storage), arrays of two or more yield views of the sub-arrays
// along the first axis.

#include <cstddef>
#include <variant>

#include "tessra/array/poly_array.hpp"

namespace tessra {

class PolyArrayIterator {
 public:
  /// The element of an array of 0 or 1 axes, or the view of one sub-array.
  using Item = std::variant<Poly*, PolyArray>;

  /// At the first position. The iterator shares the array's storage.
  explicit PolyArrayIterator(PolyArray array);

  /// Whether every item has been yielded.
  bool AtEnd() const noexcept;
  /// The item at the current position, then advances; AtEnd() must be false.
  Item Next();
  /// The array iterated (for element handles that co-own its block).
  const PolyArray& Array() const noexcept { return array_; }

 private:
  PolyArray array_;
  bool elements_;           // element state (fewer than two axes), else axis state
  std::size_t position_ = 0;  // element count so far, or the index along the first axis
  std::size_t end_ = 0;
  std::ptrdiff_t offset_ = 0;  // the current sub-array's (or element's) offset from data()
  ArrayShape sub_shape_;
  ArrayStrides sub_strides_;
};

}  // namespace tessra
