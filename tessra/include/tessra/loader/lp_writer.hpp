#pragma once
// The LP writer. A model is written for minimisation, a between constraint as two constraints
// (label_l, label_r), a strict inequality as a non-strict one shifted by 1e-10; weights and
// penalty settings are not written, and only the variables that occur in the model are.
// Every check runs before the file is opened, so a refused model leaves the file system as it was.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tessra/loader/model_checks.hpp"
#include "tessra/model/model.hpp"

namespace tessra::loader {

/// Emits tokens into lines of at most `width` characters: a line that a token would overflow
/// is written out first (keeping a trailing blank), and a token longer than a line stands alone.
/// With `indent` every line starts with one blank, so that no name stands at the start of a
/// line, where readers look for section keywords (some take any prefix of one, such as "b").
class LpLineWriter {
 public:
  explicit LpLineWriter(std::ostream& out, std::int64_t width = 999) : out_(out), width_(width) {}

  /// Whether the lines started from now on begin with a blank.
  void SetIndent(bool indent) { indent_ = indent; }

  void WriteToken(std::string_view token);
  /// One blank, or the end of the line when it is full.
  void WriteSpace();
  /// Writes the current line (also an empty one) and a line feed.
  void EndLine();

 private:
  void StartLine() {
    if (line_.empty() && indent_) line_ = ' ';
  }

  std::ostream& out_;
  std::int64_t width_;
  std::string line_;
  bool indent_ = false;
};

/// The names of the model's variables by index, for writing.
class VariableNames {
 public:
  explicit VariableNames(const std::vector<ModelVariable>& variables);
  const std::string& operator[](IndexType id) const;

 private:
  std::vector<IndexType> ids_;  // ascending
  std::vector<std::string> names_;
};

/// Writes p as tokens: linear terms, then the quadratic ones in brackets, then (objective form
/// only) the constant; by ascending indices within a degree. The objective form doubles the
/// quadratic coefficients and ends the bracket with "/ 2". std::runtime_error for a term of
/// degree three or more.
void WriteQuadraticExpression(LpLineWriter& writer, const Poly& p, bool objective, const VariableNames& names);

/// Runs every check of the LP writer in order and returns the variables to write. Throws
/// std::invalid_argument (different allocators, non-finite values) or std::runtime_error (names,
/// constant objective without `allow_constant`, Ising variables, degree above two); warns
/// through Warn about names other readers may stumble on and ignored weights.
std::vector<ModelVariable> CheckLpModel(const Model& model, bool allow_constant);

/// Writes the LP text of a checked model.
void WriteLpText(const Model& model, const std::vector<ModelVariable>& variables, std::ostream& out);

/// Checks, then writes the file safely (temporary file and rename); write failures throw
/// std::runtime_error naming the path.
void SaveLp(const Model& model, const std::filesystem::path& path, bool allow_constant);

}  // namespace tessra::loader
