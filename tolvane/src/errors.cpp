/*
 * Registers a pybind11 translator that raises Python's KeyboardInterrupt for
 * tessra::KeyboardInterrupt; other exceptions leave the handler and go on to the remaining
 * translators.
 */
#include "tolvane/errors.hpp"

#include <pybind11/pybind11.h>

#include "tessra/runtime/errors.hpp"

namespace py = pybind11;

namespace tolvane {

void RegisterExceptionTranslators() {
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const tessra::KeyboardInterrupt&) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
  });
}

}  // namespace tolvane
