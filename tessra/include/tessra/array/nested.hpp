#pragma once
// The core side of converting nested sequences into arrays: the array type over shared leaves
// of any element type, the recorder of the nesting that checks the depth limit and that the
// input is rectangular, and the wrapping of the collected leaves without a copy.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include <boost/container/vector.hpp>
#include <xtensor/xarray.hpp>
#include <xtensor/xbuffer_adaptor.hpp>

#include "tessra/array/poly_array.hpp"

namespace tessra {

/// An array over shared element storage of T (PolyArray for T = Poly).
template <class T>
using SharedArray = xt::xarray_adaptor<xt::xbuffer_adaptor<T*, xt::no_ownership, std::shared_ptr<T[]>>,
                                       xt::layout_type::dynamic, std::vector<std::size_t>>;
static_assert(std::is_same_v<SharedArray<Poly>, PolyArray>);

/// The converted leaves in walk order. Every element, bool included, is its own object, so the
/// block can become the array's storage directly.
template <class T>
using Leaves = boost::container::vector<T>;

/// Records the nesting met by a walk: the depth limit, one length per depth, and where leaves
/// were met. The shape is known, and checked, once the walk is over.
class NestedShape {
 public:
  /// At most 64 dimensions: the deepest sequence has depth 63 (the top level is depth 0).
  static constexpr std::size_t kMaxDimensions = 64;

  /// Entering a sequence at `depth`: std::invalid_argument "maximum supported dimension for an
  /// array is 64, but the given sequence nests deeper" at depth 64 or more.
  void Enter(std::size_t depth);
  /// A sequence at `depth` held `length` items.
  void RecordLength(std::size_t depth, std::size_t length);
  /// A leaf was met inside a sequence at `depth`.
  void RecordLeaf(std::size_t depth) noexcept;
  /// The shape, after the walk: std::invalid_argument "The requested array has an inhomogeneous
  /// shape" unless every sequence of one depth has one length and every leaf lies at the deepest
  /// depth; then the shape product check (std::overflow_error).
  ArrayShape Finish() const;

 private:
  static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  std::vector<std::size_t> lengths_;
  bool ragged_ = false;
  bool has_leaves_ = false;
  std::size_t min_leaf_depth_ = 0;
  std::size_t max_leaf_depth_ = 0;
};

/// The array of `shape` over the leaves, row-major; the storage co-owns the leaves' vector.
template <class T>
SharedArray<T> MakeSharedArray(std::shared_ptr<Leaves<T>> leaves, const ArrayShape& shape) {
  const std::size_t n = ShapeProduct(shape);
  T* first = leaves->data();
  std::shared_ptr<T[]> storage(std::move(leaves), first);
  using Buffer = xt::xbuffer_adaptor<T*, xt::no_ownership, std::shared_ptr<T[]>>;
  return SharedArray<T>(Buffer(first, n, std::move(storage)), shape, xt::layout_type::row_major);
}

}  // namespace tessra
