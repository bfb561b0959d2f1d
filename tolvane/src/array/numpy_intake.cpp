// Reading numeric buffers of NumPy arrays (and other buffer exporters) through the buffer
// protocol.
#include "tolvane/array/numpy_intake.hpp"

#include <bit>
#include <stdexcept>
#include <string>
#include <string_view>

namespace py = pybind11;

namespace tolvane {

namespace {

struct BufferRelease {
  void operator()(Py_buffer* b) const {
    PyBuffer_Release(b);
    delete b;
  }
};

// The kind of a buffer format, by its type letter; nothing for formats that are not numbers
// (objects, strings, structures, pointers).
std::optional<tessra::NumKind> KindOf(std::string_view letters) {
  if (letters == "Zf" || letters == "Zd" || letters == "Zg") return tessra::NumKind::Complex;
  if (letters.size() != 1) return std::nullopt;
  switch (letters[0]) {
    case 'b': case 'h': case 'i': case 'l': case 'q': case 'n': return tessra::NumKind::Int;
    case 'B': case 'H': case 'I': case 'L': case 'Q': case 'N': return tessra::NumKind::UInt;
    case 'e': case 'f': case 'd': case 'g': return tessra::NumKind::Float;
    case '?': return tessra::NumKind::Bool;
    default: return std::nullopt;
  }
}

struct Format {
  std::optional<tessra::NumKind> kind;
  bool foreign_order = false;
};

Format ReadFormat(const char* format) {
  std::string_view f = format == nullptr ? "B" : format;
  Format r;
  if (!f.empty() && (f[0] == '@' || f[0] == '=' || f[0] == '<' || f[0] == '>' || f[0] == '!')) {
    const bool big = f[0] == '>' || f[0] == '!';
    const bool little = f[0] == '<';
    r.foreign_order = (std::endian::native == std::endian::little) ? big : little;
    f.remove_prefix(1);
  }
  r.kind = KindOf(f);
  return r;
}

std::shared_ptr<Py_buffer> GetBuffer(PyObject* o) {
  auto* view = new Py_buffer();
  if (PyObject_GetBuffer(o, view, PyBUF_RECORDS_RO) != 0) {
    delete view;
    PyErr_Clear();
    return nullptr;
  }
  return std::shared_ptr<Py_buffer>(view, BufferRelease{});
}

// A NumPy copy of the array: in native byte order, or (for an unaligned buffer) aligned. Null
// when NumPy cannot make one.
py::object NumpyCopy(py::handle src, bool native_order) {
  try {
    py::object numpy = py::module_::import("numpy");
    py::object a = numpy.attr("asarray")(src);
    if (native_order) return a.attr("astype")(a.attr("dtype").attr("newbyteorder")("="));
    return numpy.attr("array")(a, py::arg("copy") = true);
  } catch (py::error_already_set&) {
    PyErr_Clear();
    return py::object();
  }
}

// Exact ndarrays describe their element type in their buffer format already.
bool IsExactNdarray(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  return std::string_view(t->tp_name) == "numpy.ndarray";
}

}  // namespace

bool LoadNumpyArray(py::handle src, NumpyArray& out) {
  PyObject* o = src.ptr();
  if (o == nullptr || PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || !PyObject_CheckBuffer(o))
    return false;
  py::object source = py::reinterpret_borrow<py::object>(src);
  // NumPy scalars of kinds that are not numbers (datetime, timedelta, object, strings) export
  // their raw bytes as an unsigned byte buffer: they are no number arrays.
  if (!IsExactNdarray(o)) {
    py::object dtype = py::getattr(source, "dtype", py::none());
    if (!dtype.is_none()) {
      py::object kind = py::getattr(dtype, "kind", py::none());
      if (PyUnicode_Check(kind.ptr())) {
        const std::string k = kind.cast<std::string>();
        if (k.size() == 1 && std::string_view("MmOSUV").find(k[0]) != std::string_view::npos) return false;
      }
    }
  }
  std::shared_ptr<Py_buffer> buffer = GetBuffer(o);
  if (!buffer) return false;
  Format format = ReadFormat(buffer->format);
  if (!format.kind) return false;
  // A foreign byte order is converted to the native one; a second look must find it native.
  if (format.foreign_order && buffer->itemsize > 1) {
    source = NumpyCopy(src, true);
    if (!source || !(buffer = GetBuffer(source.ptr()))) return false;
    format = ReadFormat(buffer->format);
    if (!format.kind || format.foreign_order) return false;
  }
  const auto itemsize = static_cast<std::ptrdiff_t>(buffer->itemsize);
  const auto ndim = static_cast<std::size_t>(buffer->ndim);
  tessra::NumArrayDescription d;
  d.kind = *format.kind;
  d.bits = static_cast<std::uint32_t>(itemsize * 8);
  d.shape.assign(buffer->shape, buffer->shape + ndim);
  d.strides.resize(ndim);
  std::ptrdiff_t contiguous = itemsize;
  for (std::size_t i = ndim; i-- > 0;) {
    const std::ptrdiff_t bytes = buffer->strides != nullptr ? buffer->strides[i] : contiguous;
    contiguous *= static_cast<std::ptrdiff_t>(d.shape[i]);
    // The stride of an axis with at most one position is never used.
    if (d.shape[i] <= 1) continue;
    if (bytes % itemsize != 0) throw std::invalid_argument(kMisalignedStridesMessage);
    d.strides[i] = bytes / itemsize;
  }
  // Elements are read as typed values, so their addresses must be aligned to the type: an
  // unaligned buffer (strides are multiples of the item size by now) is read from an aligned copy.
  const auto align = static_cast<std::uintptr_t>(d.kind == tessra::NumKind::Complex ? itemsize / 2 : itemsize);
  if (align > 1 && reinterpret_cast<std::uintptr_t>(buffer->buf) % align != 0) {
    py::object copy = NumpyCopy(source, false);
    if (!copy) return false;
    return LoadNumpyArray(copy, out);
  }
  d.data = buffer->buf;
  out.source = std::move(source);
  out.buffer = std::move(buffer);
  out.description = std::move(d);
  return true;
}

tessra::BoolView ToBoolView(const NumpyArray& a, std::vector<std::uint8_t>& storage) {
  const tessra::NumArrayDescription& d = a.description;
  if (d.kind == tessra::NumKind::Bool && d.bits == 8)
    return tessra::BoolView{static_cast<const std::uint8_t*>(d.data), d.shape, d.strides};
  const tessra::NumArrayVariant numbers = LoadNumArray(a);
  storage.clear();
  std::visit([&](const auto& v) { tessra::ForEachNumber(v, [&](auto x) { storage.push_back(x != 0 ? 1 : 0); }); },
             numbers);
  return tessra::BoolView{storage.data(), d.shape, tessra::RowMajorStrides(d.shape)};
}

}  // namespace tolvane
