#pragma once
// tessra::VariableGenerator: where a script obtains decision variables. Each generator owns one
// fresh allocator; every polynomial built from its variables shares it.
//   text form  {"variables": [{name: q_0, id: 0, type: Binary}, ...]}             ("{}")
//   repr form  VariableGenerator({"variables": [Variable({name: q_0, ...})]})    ("{:r}")

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tessra/poly/poly.hpp"
#include "tessra/variable/allocator.hpp"
#include "tessra/variable/variable.hpp"

namespace tessra {

class VariableGenerator {
 public:
  /// A generator over a new allocator (no variables; prefixes q, s, n, x).
  VariableGenerator();

  /// Issues one variable with the given bounds and returns it as a one-term polynomial. Without
  /// a name it is numbered in its type's run (q_0, q_1, ...); a name is stored as the variable's
  /// explicit name and leaves the run untouched. Bound refusals throw std::invalid_argument; an
  /// unnamed call has advanced the run counter by then.
  Poly Scalar(VariableType type, std::optional<double> lower, std::optional<double> upper,
              std::string name = {});

  /// One handle per issued variable, in index order.
  std::vector<VariableWrapper> Variables() const;

  // The array form of the generator (`Array`, an unnamed block as a PolyArray) lives with the
  // PolyArray type.

  /// Never null.
  std::shared_ptr<VariableAllocator> allocator;
};

/// Appends the text (or, with `repr`, the repr) form of a generator.
void AppendText(std::string& out, const VariableGenerator& generator, bool repr);

}  // namespace tessra

template <>
struct fmt::formatter<tessra::VariableGenerator> : tessra::detail::PlainOrReprFormatter<tessra::VariableGenerator> {};
