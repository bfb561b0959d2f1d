#pragma once
// Translation of core exceptions at the Python boundary. pybind11's own translator already maps
// invalid_argument/domain_error/length_error/range_error to ValueError, out_of_range to
// IndexError, overflow_error to OverflowError, bad_alloc to MemoryError and every other
// std::exception to RuntimeError; this adds the system's own types.

namespace tolvane {
void RegisterExceptionTranslators();
}
