#pragma once
// Basic indexing of polynomial arrays: integers, slices, `...`, new axes and tuples of these,
// with NumPy's rules and messages. ParseIndex turns a key into an element position or a slice
// list; the element and view helpers apply it. Indexing never copies elements.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "tessra/array/poly_array.hpp"

namespace tessra {

/// One integer key on a one-dimensional array, normalised into [0, extent).
struct LinearIndex {
  std::size_t index = 0;
};
/// One normalised index per axis: the key names exactly one element by integers alone.
struct ElementIndex {
  std::vector<std::size_t> indices;
};
/// One entry of a slice list.
struct SliceEntry {
  enum class Kind : std::uint8_t { Integer, Range, NewAxis, Ellipsis };
  Kind kind = Kind::Integer;
  std::size_t start = 0;    ///< Integer: the index; Range: the first position
  std::ptrdiff_t step = 1;  ///< Range only
  std::size_t length = 0;   ///< Range only: the number of positions
};
using SliceList = std::vector<SliceEntry>;
using ParsedIndex = std::variant<LinearIndex, ElementIndex, SliceList>;

/// A Python slice adjusted to an extent by the interpreter's own rules.
struct SliceBounds {
  std::ptrdiff_t start = 0;
  std::ptrdiff_t stop = 0;
  std::ptrdiff_t step = 1;
  std::size_t length = 0;
};

/// The key as the parser reads it. The binding implements it over the Python object, so that
/// items are converted lazily, in the order NumPy reports their errors.
class IndexKey {
 public:
  enum class Kind : std::uint8_t { None, Ellipsis, Slice, Integer, Other };
  virtual ~IndexKey() = default;
  /// Whether the key is a tuple of items; otherwise it is its own single item.
  virtual bool IsTuple() const = 0;
  /// Number of items (1 for a key that is not a tuple).
  virtual std::size_t ItemCount() const = 0;
  /// The item's kind; Integer is an item already converted (a key that is not a tuple).
  virtual Kind ItemKind(std::size_t i) const = 0;
  /// The value of an Integer item.
  virtual std::int64_t IntegerValue(std::size_t i) const = 0;
  /// An Other item converted to an integer with implicit conversions, or nothing.
  virtual std::optional<std::int64_t> ToInteger(std::size_t i) const = 0;
  /// A Slice item adjusted to `extent`; errors of the interpreter propagate.
  virtual SliceBounds AdjustSlice(std::size_t i, std::size_t extent) const = 0;
};

/// Parses a key against a shape. std::out_of_range (IndexError) with NumPy's messages.
ParsedIndex ParseIndex(const IndexKey& key, std::span<const std::size_t> shape);

/// Where a slice list puts a view: its first element's offset from the base's data, its shape
/// and strides (in elements).
struct ViewGeometry {
  std::ptrdiff_t offset = 0;
  ArrayShape shape;
  ArrayStrides strides;
};
/// The geometry of the view that a slice list selects from an array of this shape and strides.
ViewGeometry ApplySliceList(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                            const SliceList& slices);

/// The element a LinearIndex or ElementIndex names (reached by offset arithmetic).
Poly& IndexedElement(const PolyArray& array, const LinearIndex& index) noexcept;
Poly& IndexedElement(const PolyArray& array, const ElementIndex& index) noexcept;
/// The view a slice list selects; it co-owns the array's block.
PolyArray IndexedView(const PolyArray& array, const SliceList& slices);

}  // namespace tessra
