/*
 * Turns a custom client's raw result into decoded rows that all have exactly the expected width.
 */
#include "tessra/solve/custom_client.hpp"

#include <limits>

#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {

void FitValuesToWidth(std::vector<double>& values, std::size_t width) {
  // With width 4, six values draw a warning and lose the last two, while two values get two NaN
  // entries without a warning.
  if (values.size() > width) {
    Warn(Format("the length of values array in response too large; expected length is <= {}, actual {}", width,
                values.size()));
    values.resize(width);
  } else if (values.size() < width) {
    values.resize(width, std::numeric_limits<double>::quiet_NaN());
  }
}

DecodedSolve DecodeCustomClientResult(CustomClientResultWrapper& record, std::size_t width) {
  DecodedSolve decoded;
  decoded.rows.reserve(record.values_lists.size());
  // The rows move into the intermediate values: nothing reads them from the record afterwards.
  for (auto& values : record.values_lists) {
    FitValuesToWidth(values, width);
    decoded.rows.push_back(std::move(values));
  }
  // Drops the emptied vectors, so the record does not keep rows whose contents were moved away.
  record.values_lists.clear();
  decoded.solution_times = record.solution_times;
  return decoded;
}

}  // namespace tessra
