#pragma once
// How a client kind joins solve and parallel_solve: its binding registers its ClientTraits
// instance (the run loops, through the kind table) together with its Python class test and the
// Python form of its record. Nothing in the drivers or in the result classes changes.

#include <pybind11/pybind11.h>

#include "tessra/solve/parallel.hpp"
#include "tolvane/result.hpp"

namespace tolvane {

namespace detail {
template <class Client>
struct ClientResultConverter {
  using Record = tessra::ClientResultType<Client>;
  static inline pybind11::object (*convert)(const Record&) = nullptr;
  static pybind11::object Call(const void* record) { return convert(*static_cast<const Record*>(record)); }
};
}  // namespace detail

/// Registers the kind of ClientTraits<Client>: the run loops, the class test (an instance of the
/// registered class of Client, no implicit conversion) and `client_result` (a copy of the record
/// as the client's nested Result class, or the Python object it holds).
template <class Client>
void RegisterSolveClient(pybind11::object (*client_result)(const tessra::ClientResultType<Client>&)) {
  namespace py = pybind11;
  tessra::RegisterClientKind<Client>();
  detail::ClientResultConverter<Client>::convert = client_result;
  ClientKindBinding& b = ClientKindBindings()[static_cast<std::size_t>(tessra::ClientTraits<Client>::kKind)];
  b.load = [](py::handle o, const void*& client) {
    py::detail::make_caster<Client> caster;
    if (o.is_none() || !caster.load(o, false)) return false;
    client = &py::detail::cast_op<const Client&>(caster);
    return true;
  };
  b.client_result = &detail::ClientResultConverter<Client>::Call;
}

/// Registers solve and parallel_solve in the module (the last step of BindResult).
void BindSolveFunctions(pybind11::module_& m);

}  // namespace tolvane
