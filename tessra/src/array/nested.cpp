#include "tessra/array/nested.hpp"

#include <algorithm>
#include <stdexcept>

#include "tessra/runtime/format.hpp"

namespace tessra {

void NestedShape::Enter(std::size_t depth) {
  if (depth >= kMaxDimensions)
    throw std::invalid_argument(Format(
        "maximum supported dimension for an array is {}, but the given sequence nests deeper", kMaxDimensions));
}

void NestedShape::RecordLength(std::size_t depth, std::size_t length) {
  // A sequence may report after its children (its length is known once it is walked), so a
  // depth can be met before the depths above it.
  if (depth >= lengths_.size()) lengths_.resize(depth + 1, kUnset);
  if (lengths_[depth] == kUnset)
    lengths_[depth] = length;
  else if (lengths_[depth] != length)
    ragged_ = true;
}

void NestedShape::RecordLeaf(std::size_t depth) noexcept {
  if (!has_leaves_) {
    min_leaf_depth_ = max_leaf_depth_ = depth;
    has_leaves_ = true;
    return;
  }
  min_leaf_depth_ = std::min(min_leaf_depth_, depth);
  max_leaf_depth_ = std::max(max_leaf_depth_, depth);
}

ArrayShape NestedShape::Finish() const {
  const std::size_t deepest = lengths_.empty() ? 0 : lengths_.size() - 1;
  if (ragged_ || (has_leaves_ && (min_leaf_depth_ != deepest || max_leaf_depth_ != deepest)))
    throw std::invalid_argument("The requested array has an inhomogeneous shape");
  ShapeProduct(lengths_);
  return lengths_;
}

}  // namespace tessra
