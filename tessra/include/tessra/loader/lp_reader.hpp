#pragma once
// ReadLp: the text of an LP file into a Model and the VariableGenerator of its variables, or
// one error text with the file, line, column and a marked copy of the source line.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tessra/constraint/penalty_formulation.hpp"
#include "tessra/loader/lp_lexer.hpp"
#include "tessra/model/model.hpp"
#include "tessra/variable/generator.hpp"

namespace tessra::loader {

/// The model and its generator, or the error text.
using LpReadResult = std::variant<std::pair<Model, VariableGenerator>, std::string>;

/// The bytes of an LP file as the reader takes them: read as text, so a carriage return directly
/// before a line feed is dropped, and ending with a line feed (an empty file reads as one).
std::string LpTextFromBytes(std::string bytes);

/// Reads the whole text (which the file functions end with a line feed). Inequalities take
/// `formulation`; equalities the default one. The maximize sense is stored as the negated
/// objective. Variables are numbered as met: the objective's, then the bounds section's, then
/// the constraints'. Bound validators and constraint factories may throw (std::invalid_argument).
LpReadResult ReadLp(std::string_view text, std::string_view file_name, PenaltyFormulation formulation);

/// "{file}:{line}:{column}:\n{message}\n{source line}\n{spaces}{carets}", or "{file}:?:?:\n{message}"
/// for an error without a position (an empty span).
std::string FormatLpError(std::string_view text, std::string_view file_name, const LpParseError& error);

}  // namespace tessra::loader
