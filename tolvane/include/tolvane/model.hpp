#pragma once
// What other binding units use of the Model binding: the model-like argument, the conversion
// options from Python arguments, and the Python class of tessra::IntermediateMapping.

#include <memory>

#include <pybind11/pybind11.h>

#include "tessra/model/conversion.hpp"
#include "tessra/model/model.hpp"
#include "tessra/poly/conversion_enums.hpp"
#include "tolvane/enum.hpp"

namespace tolvane {

/// A model-like argument: a Model (copied by the copy that shares its parts), a Poly (shared),
/// a Matrix (converted), a Constraint (shared) or a ConstraintList (its constraints), tried in
/// this order, first without and then with implicit conversions.
struct ModelLike {
  tessra::Model model;
};

/// Reads a model-like object; false when it is none of the five kinds.
bool LoadModelLike(pybind11::handle src, bool convert, tessra::Model& out);

/// The holder of tessra::IntermediateMapping in Python (conversion records share it).
using IntermediateMappingHolder = std::shared_ptr<tessra::IntermediateMapping>;
using IntermediateMappingClass = pybind11::class_<tessra::IntermediateMapping, IntermediateMappingHolder>;

/// The conversion options from the three enum-or-name arguments, resolved in the order
/// integer, real, quadratization (an unknown name raises ValueError before any work).
tessra::ConversionOptions MakeConversionOptions(const EnumOrName<tessra::IntegerEncodingMethod>& integer_method,
                                                const EnumOrName<tessra::RealEncodingMethod>& real_method,
                                                EnumOrName<tessra::QuadratizationMethod> quadratization_method,
                                                double substitution_multiplier);

/// The Python class of tessra::IntermediateMapping, registered by BindModel with its lookups
/// (__len__, __bool__, __contains__, __getitem__) under the qualified name
/// "Result.ModelConversion.IntermediateMapping" but attached to no scope. The results binding
/// attaches it to Result.ModelConversion (NestIntermediateMappingClass) and adds its views and
/// text forms through this handle.
IntermediateMappingClass GetIntermediateMappingClass();

/// Makes the class an attribute "IntermediateMapping" of `scope`.
void NestIntermediateMappingClass(pybind11::handle scope);

}  // namespace tolvane

namespace pybind11::detail {
template <>
struct type_caster<tolvane::ModelLike> {
  PYBIND11_TYPE_CASTER(tolvane::ModelLike, const_name("tolvane.Model | tolvane.Poly | tolvane.Matrix | "
                                                       "tolvane.Constraint | tolvane.ConstraintList"));
  bool load(handle src, bool convert) { return tolvane::LoadModelLike(src, convert, value.model); }
};
}  // namespace pybind11::detail
