// The text forms of a model; the objective and the constraints print through their own
// formatters under the process-wide print options.
#include <stdexcept>

#include "tessra/model/model.hpp"

namespace tessra {

void FormatModel(const Model&, TextKind, fmt::memory_buffer&) {
  throw std::logic_error("model text is not built yet");
}

}  // namespace tessra
