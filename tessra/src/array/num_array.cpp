/*
 * Wraps described numeric buffers as typed views and copies such views into double or polynomial
 * arrays. LoadNumArray picks the element type at run time and returns it as a variant alternative,
 * which the other functions visit without needing to know the type. The views borrow their memory,
 * so the buffer must stay alive while one is in use; the converted arrays are independent of it.
 */
#include "tessra/array/num_array.hpp"

#include <stdexcept>

#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

// The in_place_type tag names the alternative outright, so the variant is built directly as a
// NumArray<T>.
template <class T>
NumArrayVariant MakeView(const NumArrayDescription& d, std::size_t count) {
  using Buffer = xt::xbuffer_adaptor<const T*, xt::no_ownership, std::allocator<T>>;
  return NumArrayVariant(std::in_place_type<NumArray<T>>, Buffer(static_cast<const T*>(d.data), count), d.shape,
                         d.strides);
}

}  // namespace

NumArrayVariant LoadNumArray(const NumArrayDescription& d) {
  if (d.lanes != 1 || !d.cpu)
    throw std::invalid_argument("incompatible with tensor of vectorized types or not cpu types");
  // Starts at 1 so that a 0-dimensional array counts one element; shape {2, 3} gives 6, and an
  // extent of 0 gives 0.
  std::size_t count = 1;
  for (std::size_t e : d.shape) count *= e;
  switch (d.kind) {
    case NumKind::Int:
      switch (d.bits) {
        case 64: return MakeView<std::int64_t>(d, count);
        case 32: return MakeView<std::int32_t>(d, count);
        case 16: return MakeView<std::int16_t>(d, count);
        case 8: return MakeView<std::int8_t>(d, count);
        default: throw std::invalid_argument(Format("incompatible with int{} tensor", d.bits));
      }
    case NumKind::UInt:
      switch (d.bits) {
        case 64: return MakeView<std::uint64_t>(d, count);
        case 32: return MakeView<std::uint32_t>(d, count);
        case 16: return MakeView<std::uint16_t>(d, count);
        case 8: return MakeView<std::uint8_t>(d, count);
        default: throw std::invalid_argument(Format("incompatible with uint{} tensor", d.bits));
      }
    case NumKind::Float:
      switch (d.bits) {
        case 64: return MakeView<double>(d, count);
        case 32: return MakeView<float>(d, count);
        default: throw std::invalid_argument(Format("incompatible with float{} tensor", d.bits));
      }
    case NumKind::Bool:
      // A bool of another width leaves the switch and gets the dtype code error below, not one
      // that names its width.
      if (d.bits == 8) return MakeView<bool>(d, count);
      break;
    default:
      break;
  }
  throw std::invalid_argument(Format("incompatible with dtype code {} tensor", static_cast<unsigned>(d.kind)));
}

const std::vector<std::size_t>& NumArrayShape(const NumArrayVariant& array) noexcept {
  // The explicit return type keeps this a reference into the variant; a deduced one would copy the
  // shape and leave the result dangling. The reference is valid only as long as the array.
  return std::visit([](const auto& a) -> const std::vector<std::size_t>& { return a.shape(); }, array);
}

// Integers beyond 2^53 in magnitude may be rounded, as a double cannot hold them all exactly.
xt::xarray<double> NumArrayToDoubles(const NumArrayVariant& array) {
  xt::xarray<double> result = xt::xarray<double>::from_shape(NumArrayShape(array));
  double* out = result.data();
  ForEachNumberAsDouble(array, [&](double v) { *out++ = v; });
  return result;
}

PolyArray NumArrayToPolyArray(const NumArrayVariant& array) {
  PolyArray result = NewPolyArray(NumArrayShape(array));
  Poly* out = result.data();
  // Adds to the fresh element instead of assigning, which relies on new elements starting as zero.
  ForEachNumberAsDouble(array, [&](double v) { *out++ += v; });
  return result;
}

}  // namespace tessra
