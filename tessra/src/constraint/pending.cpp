// Placeholder bodies until the constraint core is written.
#include <stdexcept>

#include "tessra/constraint/format.hpp"

namespace tessra {
// The text form of a condition needs the polynomial formatter, which is not in yet.
void FormatConditional(const Conditional&, TextKind, fmt::memory_buffer&) {
  throw std::logic_error("condition text is not built yet");
}
}  // namespace tessra
