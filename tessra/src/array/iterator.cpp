/*
 * Steps along the first axis of an array, giving element pointers for fewer than two dimensions
 * and sub-array views otherwise. Callers must test AtEnd before each Next, which does not check.
 */
#include "tessra/array/iterator.hpp"

namespace tessra {

PolyArrayIterator::PolyArrayIterator(PolyArray array) : array_(std::move(array)), elements_(array_.dimension() < 2) {
  if (elements_) {
    end_ = array_.size();
    return;
  }
  end_ = array_.shape()[0];
  sub_shape_.assign(array_.shape().begin() + 1, array_.shape().end());
  sub_strides_.assign(array_.strides().begin() + 1, array_.strides().end());
}

bool PolyArrayIterator::AtEnd() const noexcept { return position_ >= end_; }

PolyArrayIterator::Item PolyArrayIterator::Next() {
  // A 0-dimensional array has no stride to read; its size of 1 ends the walk after one element.
  const std::ptrdiff_t step = array_.dimension() == 0 ? 0 : array_.strides()[0];
  const std::ptrdiff_t offset = offset_;
  offset_ += step;
  ++position_;
  if (elements_) return const_cast<Poly*>(array_.data()) + offset;
  return CreatePolyArrayView(array_, offset, sub_shape_, sub_strides_);
}

}  // namespace tessra
