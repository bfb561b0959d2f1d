#pragma once
// The client written in Python (kind 9), as far as it is pure C++: the client handle, the
// record kept per solve and the decoding of a reply's value lists. The protocol calls into the
// interpreter live in the binding layer, which owns the object handles.

#include <cstddef>
#include <memory>
#include <vector>

#include "tessra/solve/run_loop.hpp"

namespace tessra {

/// A client object used through the Python protocol; the handle is borrowed from the caller.
struct CustomClientWrapper {
  void* object = nullptr;
};

/// The reply of one solve: the object the client's `solve` returned (released by its deleter),
/// one values list and one time (milliseconds) per solution, in reply order.
struct CustomClientResultWrapper {
  std::shared_ptr<void> object;
  std::vector<std::vector<double>> values_lists;
  std::vector<double> solution_times;
};

/// A values list of the reply fitted to `width` entries: a longer one draws the warning "the
/// length of values array in response too large; expected length is <= {}, actual {}" and is
/// cut, a shorter one is padded with NaN.
void FitValuesToWidth(std::vector<double>& values, std::size_t width);

/// One intermediate row per values list (fitted, then moved out of the record) and the
/// record's solution times.
DecodedSolve DecodeCustomClientResult(CustomClientResultWrapper& record, std::size_t width);

}  // namespace tessra
