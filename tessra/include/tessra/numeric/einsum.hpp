#pragma once
// Einstein summation over polynomial arrays and float64 number arrays with NumPy's subscript
// language: parsing and checking of the subscripts, ellipsis broadcasting, the index table,
// and the evaluation into PolyBuilders on the worker pool, with fast paths for operands whose
// elements are all single degree-1 terms.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessra/array/num_array.hpp"
#include "tessra/array/poly_array.hpp"
#include "tessra/poly/poly.hpp"

namespace tessra {

/// One operand: a float64 number array or a polynomial array, both only read.
using EinsumOperand = std::variant<NumArray<double>*, PolyArray*>;

/// The value of subscripts over the operands: a Poly when the output has no index, else a new
/// PolyArray of the output shape. All checks (std::invalid_argument, and std::runtime_error for
/// 64 or more broadcast dimensions) precede any work; polynomial elements of two allocators
/// are refused (std::invalid_argument). Large sums run on the pool.
std::variant<Poly, PolyArray> EinSumPolyArray(const std::string& subscripts, const std::vector<EinsumOperand>& operands);

/// The numbers of a view of any element type as a float64 view over `storage`, which receives
/// them as doubles in row-major order (bool bytes read as 0 or 1).
NumArray<double> ReadAsDoubles(const NumArrayVariant& source, std::vector<double>& storage);

/// Label bytes: a letter stands for itself and 0..62 for a broadcast dimension of the ellipsis;
/// 64 marks the ellipsis while parsing, 127 a size-1 dimension the broadcast makes redundant.
inline constexpr char kEllipsisLabel = 64;
inline constexpr char kBroadcastOneLabel = 127;

/// The parsed subscripts: one label list per input group; the output when "->" was given.
struct EinsumSubscripts {
  std::vector<std::string> inputs;
  std::optional<std::string> output;
};

/// One entry of the index table: a label, its loop counter and its size.
struct IndexRange {
  char label = 0;
  std::uint64_t index = 0;
  std::uint64_t end = 0;
};

/// The checked plan of one einsum: every operand's labels (ellipsis expanded), the index table
/// (one entry per label other than 127, in order of first appearance), the output labels and
/// the output shape.
struct EinsumPlan {
  std::vector<std::string> labels;
  std::vector<IndexRange> table;
  std::string output;
  std::vector<std::size_t> output_shape;
};

/// Parses the subscripts string (the character scan and its messages only).
EinsumSubscripts ParseEinsumSubscripts(std::string_view subscripts);

/// Parses and checks the subscripts against the operands' shapes, in the order that decides
/// which message a faulty call gets.
EinsumPlan PlanEinsum(std::string_view subscripts, std::span<const std::span<const std::size_t>> shapes);

}  // namespace tessra
