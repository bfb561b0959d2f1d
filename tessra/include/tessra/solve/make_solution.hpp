#pragma once
// Mapping one solver answer back onto the user's variables.

#include <cstdint>
#include <span>
#include <vector>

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

/// MakeSolution of every set, in order (times[k] is set k's time): the same solutions to the
/// bit, and the same warnings in the same order. The sets are taken eight at a time, each term
/// of the objective and of the constraints read once for the eight; the blocks run on the pool
/// above about 65,536 terms x sets per piece. A set that draws a warning is made again on the
/// calling thread by MakeSolution, after the others.
std::vector<Solution> MakeSolutions(std::span<const Values* const> sets, std::span<const double> times,
                                    const IntermediateMapping& mapping, const Model& model,
                                    std::uint32_t num_variables);

}  // namespace tessra
