#pragma once
// Mapping one solver answer back onto the user's variables.

#include <cstdint>

#include "tessra/model/model.hpp"
#include "tessra/poly/conversion_mapping.hpp"
#include "tessra/solve/solution.hpp"
#include "tessra/solve/values.hpp"

namespace tessra {

/// The solution over the input variables of `model` for one intermediate value set: every
/// covered input variable below `num_variables` gets its value through the mapping (NaN where
/// the intermediate values do not determine it); the objective and the constraints are then
/// evaluated, a variable without value taking its type's substitute. Feasible when every
/// condition holds within 1e-10. O(expression terms + model terms).
Solution MakeSolution(const Values& intermediate, double time, const IntermediateMapping& mapping, const Model& model,
                      std::uint32_t num_variables);

}  // namespace tessra
