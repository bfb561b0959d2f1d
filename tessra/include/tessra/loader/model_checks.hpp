#pragma once
// The checks both model writers run before they open a file: the variables a file will hold,
// the name rules, non-finite values, shared names and ignored weights.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "tessra/loader/report.hpp"
#include "tessra/model/model.hpp"

namespace tessra::loader {

/// A variable of a model file: the allocator it was met with and its index.
struct ModelVariable {
  std::shared_ptr<VariableAllocator> allocator;
  IndexType id = 0;

  const VariableRecord& Record() const noexcept { return allocator->Record(id); }
  std::string Name() const { return allocator->GetName(id); }
};

/// The variables of the objective and of every left-hand side, once each, by ascending index.
/// O(terms).
std::vector<ModelVariable> CollectModelVariables(const Model& model);

/// The characters that the LP format does not allow inside a name.
inline constexpr std::string_view kLpForbiddenCharacters = "+-*^:/\\[]<>=";

/// The LP name rules for a variable name or constraint label ("Variable name" or "Constraint
/// label" as `kind`): errors for what the format cannot carry, warnings for what other readers
/// may stumble on. An empty name gets no message.
void ValidateLpName(std::string_view name, std::string_view kind, MessageList& errors, MessageList& warnings);

/// Whitespace and control bytes, and bytes of `forbidden`, in a name.
void CheckNameCharacters(std::string_view name, std::string_view kind, std::string_view forbidden,
                         std::string_view format_name, MessageList& errors);

/// std::invalid_argument with the report when a coefficient or bound of the model is NaN or
/// infinite ("LP" or "QPLIB" names the format).
void ValidateFinite(const Model& model, std::string_view format_name);

/// std::runtime_error listing the variables that share a name: a file would merge them into
/// one variable or lose their names.
void ValidateNames(const std::vector<ModelVariable>& variables);

/// A warning listing the constraints whose weight is not 1 (files carry no weights).
void WarnNonDefaultWeights(const ConstraintList& constraints);

/// Whether some term of the objective or a left-hand side has more than two variable indices.
bool HasTermAboveQuadratic(const Model& model);

/// "The degree of the polynomial should be less than 3"
inline constexpr const char* kDegreeMessage = "The degree of the polynomial should be less than 3";
/// "Ising variable is contained in the given model"
inline constexpr const char* kIsingMessage = "Ising variable is contained in the given model";

}  // namespace tessra::loader
