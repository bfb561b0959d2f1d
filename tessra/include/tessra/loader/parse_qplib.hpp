#pragma once
// The QPLIB reader: a file in the published QPLIB layout (a supported subset) into a Model
// over the variables of a fresh VariableGenerator.
//
// Quadratic entries follow the QPLIB convention: a file lists the lower triangle of a symmetric
// matrix Q of the term ½·xᵀQx, so an entry i j v with i ≠ j stands for v·xᵢ·xⱼ and an entry
// i i v for ½·v·xᵢ². Entries are not mirrored; one listed twice counts twice.
//
// Declared counts never drive allocations beyond what the file can hold: the numbers of
// variables and constraints are at most the file's size in bytes, and a section count must fit
// the lines that the rest of the file can hold.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessra/constraint/penalty_formulation.hpp"
#include "tessra/model/model.hpp"
#include "tessra/variable/generator.hpp"

namespace tessra::loader::qplib {

enum class ObjectiveType : unsigned char { Linear, Quadratic };
enum class ProblemSense : unsigned char { Maximize = 0, Minimize = 1 };

struct ObjectiveData {
  std::vector<IndexType> quadratic_i;  ///< 1-based, as in the file
  std::vector<IndexType> quadratic_j;
  std::vector<double> quadratic_values;
  std::vector<double> linear;  ///< one coefficient per variable
  double constant = 0.0;
};

struct QplibConstraintData {
  std::vector<std::uint64_t> quadratic_k;  ///< 1-based constraint index
  std::vector<IndexType> quadratic_i;
  std::vector<IndexType> quadratic_j;
  std::vector<double> quadratic_values;
  std::vector<std::uint64_t> linear_k;
  std::vector<IndexType> linear_i;
  std::vector<double> linear_values;
};

/// The sides of every constraint; a side set by a non-default line keeps its first value.
struct QplibConstraintBounds {
  std::vector<double> lower;  ///< by 0-based constraint index
  std::vector<double> upper;
};

struct QplibProblem {
  char objective_letter = 'L';
  char variable_letter = 'C';
  char constraint_letter = 'N';  ///< after mapping: B to N, C and D to Q
  ProblemSense sense = ProblemSense::Minimize;
  IndexType n = 0;
  std::uint64_t m = 0;
  ObjectiveData objective;
  QplibConstraintData constraints;
  double infinity = 1e20;
  QplibConstraintBounds sides;
  std::vector<double> lower;  ///< empty for letter B
  std::vector<double> upper;
  std::vector<VariableType> types;  ///< empty for letters B and C
  /// Names in the order of their first line; a name given twice stays with its first variable.
  std::vector<std::pair<std::string, IndexType>> variable_names;
  std::vector<std::string> constraint_names;  ///< m entries, empty where none is given

  ObjectiveType Objective() const noexcept {
    return objective_letter == 'L' ? ObjectiveType::Linear : ObjectiveType::Quadratic;
  }
};

/// Parses a whole QPLIB text. std::runtime_error with the reader's messages.
QplibProblem ParseQplibText(std::string_view text);
/// Parses the rest of a stream.
QplibProblem ParseQplib(std::istream& in);

/// The objective polynomial (negated for Maximize) over variables 0..n-1 of the allocator (the
/// file's variable i is index i-1), built by one PolyBuilder sized for every entry.
Poly MakeObjective(const std::shared_ptr<VariableAllocator>& allocator, const ObjectiveData& objective,
                   ObjectiveType type, ProblemSense sense, IndexType n);

/// The model and the generator of its variables; inequalities take `formulation`.
std::pair<Model, VariableGenerator> BuildQplibModel(const QplibProblem& problem, PenaltyFormulation formulation);

/// ParseQplib, then BuildQplibModel.
std::pair<Model, VariableGenerator> ReadQplib(std::istream& in, PenaltyFormulation formulation);
std::pair<Model, VariableGenerator> ReadQplibText(std::string_view text, PenaltyFormulation formulation);

}  // namespace tessra::loader::qplib
