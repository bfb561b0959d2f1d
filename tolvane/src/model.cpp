// The Model binding: the conversion enums, AcceptableDegrees, Model and the lookup members of
// IntermediateMapping.
#include "tolvane/model.hpp"

#include <stdexcept>
#include <utility>

namespace py = pybind11;

namespace tolvane {

tessra::ConversionOptions MakeConversionOptions(const EnumOrName<tessra::IntegerEncodingMethod>& integer_method,
                                                const EnumOrName<tessra::RealEncodingMethod>& real_method,
                                                EnumOrName<tessra::QuadratizationMethod> quadratization_method,
                                                double substitution_multiplier) {
  tessra::ConversionOptions options;
  options.integer_encoding_method = ResolveEnumOrName(integer_method);
  options.real_encoding_method = ResolveEnumOrName(real_method);
  options.quadratization_method = tessra::ToQuadratizationMethod(std::move(quadratization_method));
  options.substitution_multiplier = substitution_multiplier;
  return options;
}

IntermediateMappingClass GetIntermediateMappingClass() {
  throw std::logic_error("the IntermediateMapping class is not registered yet");
}

void NestIntermediateMappingClass(py::handle) {
  throw std::logic_error("the IntermediateMapping class is not registered yet");
}

}  // namespace tolvane
