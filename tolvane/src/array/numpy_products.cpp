// The number-array operands of the products: the shared buffer intake, without its copies.
#include "tolvane/array/numpy_products.hpp"

#include <stdexcept>

namespace tolvane {

bool LoadProductNumbers(pybind11::handle src, NumpyArray& out) {
  if (src.is_none() || !LoadNumpyArray(src, out)) return false;
  // The intake holds a copy instead of the argument exactly when the argument's buffer could not
  // be read in place.
  if (!out.source.is(src)) {
    out = NumpyArray{};
    throw std::invalid_argument(kCopiedBufferMessage);
  }
  return true;
}

}  // namespace tolvane
