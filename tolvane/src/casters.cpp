/*
 * Tests whether a Python object has axes: an integer ndim decides, so a zero-dimensional NumPy
 * array counts as having none.
 */
#include "tolvane/casters.hpp"

namespace py = pybind11;

namespace tolvane {

bool HasAxes(py::handle o) {
  if (PyUnicode_Check(o.ptr()) || PyBytes_Check(o.ptr())) return true;
  if (PyObject_HasAttrString(o.ptr(), "ndim")) {
    py::object nd = o.attr("ndim");
    if (PyLong_Check(nd.ptr())) return PyLong_AsLong(nd.ptr()) >= 1;
  }
  return PySequence_Check(o.ptr()) || PyObject_HasAttrString(o.ptr(), "__len__");
}

}  // namespace tolvane
