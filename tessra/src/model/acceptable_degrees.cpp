/*
 * Writes a degree row as a braced list of type and degree pairs, taking each entry's position in
 * the row as its VariableType value.
 */
#include "tessra/model/acceptable_degrees.hpp"

namespace tessra {

void FormatDegreeRow(const DegreeRow& row, bool repr, fmt::memory_buffer& out) {
  auto it = std::back_inserter(out);
  it = '{';
  for (std::size_t t = 0; t < row.size(); ++t) {
    if (t) fmt::format_to(it, ", ");
    const auto type = static_cast<VariableType>(t);
    if (repr)
      fmt::format_to(it, "{:r}: {:r}", type, row[t]);
    else
      fmt::format_to(it, "{}: {}", type, row[t]);
  }
  it = '}';
}

}  // namespace tessra
