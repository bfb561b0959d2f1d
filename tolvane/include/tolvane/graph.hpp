#pragma once
// What the graph clients' bindings use of the graph binding: a hardware graph as a Python
// `Graph`, and edge lists as Python lists.

#include <pybind11/pybind11.h>

#include <span>

#include "tessra/embedding/physical_graph.hpp"

namespace tolvane {

/// A new `Graph` holding a copy of the view (for a client's `graph` property). The storage
/// behind the view must live until the process ends (a built-in or cached graph).
pybind11::object GraphToPython(const tessra::PhysicalGraphView& view);

/// A new list of 2-tuples of int, in order.
pybind11::list EdgesToPyList(std::span<const tessra::NodePair> edges);

}  // namespace tolvane
