#pragma once
// The QPLIB writer and the checks that precede it. The file lists the lower triangle of the
// symmetric Q of ½·xᵀQx: a term w·xᵢ·xⱼ (i ≠ j) is written as the entry (larger index, smaller
// index, w) and a square w·xᵢ² as (i, i, 2w), so the reader of this system and other tools read
// back the same polynomial. Binary variables of an integer model are written as integers with
// bounds 0 and 1, which readers turn back into binary ones.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tessra/loader/model_checks.hpp"
#include "tessra/model/model.hpp"

namespace tessra::loader::qplib {

/// A polynomial of degree two at most, split by degree; each list by ascending indices.
struct TermSplit {
  double constant = 0.0;
  std::vector<Poly::Term> linear;
  std::vector<Poly::Term> quadratic;
};

/// std::runtime_error for a term of degree three or more.
TermSplit SplitTerms(const Poly& p);

/// What the writer needs of a checked model.
struct QplibExport {
  Model model;
  std::vector<ModelVariable> variables;
  TermSplit objective;
  std::vector<TermSplit> constraints;
  std::vector<Conditional> shifted;  ///< each condition with the left-hand side's constant moved over
  std::string type;                  ///< the three letters
};

/// Runs the export checks in order (allocators, names, finite values, shared names, weights,
/// Ising variables, degree), prepares the sections and gives the warnings about bounds that
/// QPLIB reads as infinite, all before any file is touched.
QplibExport PrepareQplib(const Model& model);

/// Writes the QPLIB text of a prepared model.
void WriteQplib(const QplibExport& prepared, std::ostream& out);
/// The same text in memory (a request body). O(terms).
std::string WriteQplibText(const QplibExport& prepared);

/// PrepareQplib, then the file written safely (temporary file and rename).
void SaveQplib(const Model& model, const std::filesystem::path& path);

}  // namespace tessra::loader::qplib
