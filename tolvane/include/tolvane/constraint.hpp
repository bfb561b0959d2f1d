#pragma once
// What other binding units use of the constraint classes: reading Python objects as shared
// constraints by the element rule of ConstraintList.

#include <memory>
#include <optional>

#include <pybind11/pybind11.h>

#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/constraint_list.hpp"

namespace tolvane {

/// The constraint an item stands for: an instance of Constraint (subclasses included), shared
/// with the Python object; empty for anything else (None included). Nested containers are not
/// read.
std::shared_ptr<tessra::Constraint> LoadConstraintElement(pybind11::handle item);

/// A Python sequence read item by item by the element rule, after turning it into a list
/// (ValueError "failed to convert to list" when that fails); empty at the first item that is
/// not a constraint.
std::optional<tessra::ConstraintList> LoadConstraintSequence(pybind11::handle sequence);

}  // namespace tolvane
