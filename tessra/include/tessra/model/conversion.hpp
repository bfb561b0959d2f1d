#pragma once
// Model conversion: a Model becomes an intermediate model that holds only what a solver's
// AcceptableDegrees accept, and an IntermediateMapping that maps the intermediate variables back
// onto the input variables. The planner decides the steps and each constraint's fate; the
// driver runs the steps in their fixed order on a ConversionPlan, compacts the variables into a
// new allocator and builds the intermediate model. Runs on the calling thread, takes no lock;
// steps append variables to the input model's allocator, where they stay.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessra/constraint/constraint.hpp"
#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/model/model.hpp"
#include "tessra/poly/conversion_enums.hpp"
#include "tessra/poly/conversion_mapping.hpp"

namespace tessra {

/// The options of one conversion (the Python method and the solve functions fill it).
struct ConversionOptions {
  IntegerEncodingMethod integer_encoding_method = IntegerEncodingMethod::Default;
  RealEncodingMethod real_encoding_method = RealEncodingMethod::Random16;
  QuadratizationMethod quadratization_method = QuadratizationMethod::Substitute;
  double substitution_multiplier = 1.0;
};

/// The steps a plan asks for.
struct ConversionSteps {
  bool integer_to_binary = false;
  bool real_to_binary = false;
  bool reduce_degree = false;
  bool binary_to_ising = false;
  bool ising_to_binary = false;
};

/// What becomes of one constraint.
enum class ConstraintDisposition : std::uint8_t {
  Drop = 0,      ///< left out (decided in advance, or a constant penalty)
  Keep = 1,      ///< stays a constraint, with an empty penalty
  Penalize = 2,  ///< carries its converted penalty
};

/// The verdict of one polynomial on one target form (binary-only or Ising-only).
enum class FormStatus : int {
  Satisfied = 0,    ///< acceptable and already in the form
  Convertible = 1,  ///< acceptable once the other kind is mapped into it
  Forbidden = 2,    ///< not accepted at the polynomial's degree
};

/// One constraint under conversion.
struct ConversionEntry {
  ConstraintDisposition disposition = ConstraintDisposition::Drop;
  bool is_equality = false;           ///< a Keep entry whose operator is ==
  bool reduce_as_constraint = false;  ///< the lhs is reduced under the constraint rows
  double weight = 1.0;
  PolyValRefVariant lhs;              ///< first a reference to the condition's polynomial
  PolyValRefVariant penalty;          ///< empty for Keep and Drop, else first a reference
  DegreeVector lhs_degrees{};
  DegreeVector penalty_degrees{};
};

/// The working state of one conversion, owned by the driver for one run.
struct ConversionPlan {
  PolyValRefVariant objective;
  DegreeVector objective_degrees{};
  /// One per input constraint in input order, then one per constraint of degree reduction.
  std::vector<ConversionEntry> entries;
  /// The composed mapping from the input variables to the current ones.
  IntermediateMapping::Tables tables;
  /// Constraints made by degree reduction; a deque, so entries may refer to their polynomials.
  std::deque<Constraint> added_constraints;
  VariableTypeImages images;
  ConversionSteps steps;
  FormStatus binary_form = FormStatus::Satisfied;
  FormStatus ising_form = FormStatus::Satisfied;
};

/// The outcome of checking one polynomial against one row: an error text (already wrapped), or
/// the steps it needs and its two form verdicts.
struct DegreeCheckResult {
  std::optional<std::string> error;
  bool integer_to_binary = false;
  bool real_to_binary = false;
  bool reduce_degree = false;
  FormStatus binary_form = FormStatus::Satisfied;
  FormStatus ising_form = FormStatus::Satisfied;
};

/// "Model conversion failed: {inner}. For details of model conversion, please see {page}".
std::string WrapConversionMessage(std::string_view inner);

/// The check of one degree vector against one row; never throws. `is_objective` is true for the
/// objective and for penalties, false for a left-hand side that would stay a constraint.
DegreeCheckResult CheckDegreesForConversion(const DegreeVector& degrees, const DegreeRow& row,
                                            QuadratizationMethod method, bool is_objective);

/// The plan of a conversion: steps, form verdicts and one entry per constraint. Builds (and
/// caches) the penalties of constraints that become penalties. std::invalid_argument with a
/// wrapped message when no plan serves the model.
ConversionPlan PlanModelConversion(const Model& model, const AcceptableDegrees& degrees,
                                   const ConversionOptions& options);

/// The whole conversion. std::invalid_argument for refusals, mixed allocators, non-finite
/// numbers and the steps' own errors; other errors of the steps pass through.
std::pair<Model, IntermediateMapping> ConvertToIntermediateModel(const Model& model, const AcceptableDegrees& degrees,
                                                                 const ConversionOptions& options);

// ---- the stages, for the driver and the tests ----

/// The allocator the steps add variables to: the objective's, else the first left-hand side's;
/// std::invalid_argument on a second one (penalties of Penalize entries are checked too).
std::shared_ptr<VariableAllocator> ConversionReferenceAllocator(const Model& model, const ConversionPlan& plan);

/// Integer -> Binary over the plan's polynomials with one encoding table.
void RunIntegerEncodingStep(ConversionPlan& plan, IntegerEncodingMethod method,
                            const std::shared_ptr<VariableAllocator>& allocator);
/// Real -> Binary over the plan's polynomials with one encoding table.
void RunRealEncodingStep(ConversionPlan& plan, RealEncodingMethod method,
                         const std::shared_ptr<VariableAllocator>& allocator);
/// Ising -> Binary; `mixed_only` selects only polynomials holding both kinds.
void RunIsingToBinaryStep(ConversionPlan& plan, bool mixed_only, const std::shared_ptr<VariableAllocator>& allocator);
/// Binary -> Ising over every polynomial holding Binary variables.
void RunBinaryToIsingStep(ConversionPlan& plan, const std::shared_ptr<VariableAllocator>& allocator);
/// Quadratizes the objective and every penalty whose Binary or Ising degree is above 2.
void RunQuadratizationStep(ConversionPlan& plan);
/// The substitution step; returns the substitution constraints in creation order.
std::vector<Constraint> RunSubstitutionStep(ConversionPlan& plan, Degree d_obj, Degree d_eq, Degree d_ineq,
                                            double multiplier, bool quadratic_equality,
                                            const std::shared_ptr<VariableAllocator>& allocator);
/// Moves the constraints into the plan and appends an entry for each (Keep for an empty or
/// constant penalty, else Penalize).
void AddSubstitutionConstraints(ConversionPlan& plan, std::vector<Constraint>&& constraints);

/// Moves every plan polynomial onto a new allocator holding exactly the used variables, densely
/// renumbered, and composes the renumbering into the plan's tables restricted to keys below n.
void CompactVariables(ConversionPlan& plan, const std::shared_ptr<VariableAllocator>& allocator, std::uint64_t n);

/// The intermediate model (converted objective, surviving constraints rebuilt) and the tables.
std::pair<Model, IntermediateMapping::Tables> BuildIntermediateModel(ConversionPlan& plan,
                                                                     const ConstraintList& input);
/// Appends the converted form of one constraint (nothing for a Drop entry).
void AppendConvertedConstraint(ConversionPlan& plan, Model& model, const Constraint& source, std::size_t entry);
/// std::invalid_argument when the objective or a constraint holds NaN or infinity.
void CheckModelFinite(const Model& model);

}  // namespace tessra
