#pragma once
// tolvane::Matrix: an objective in coefficient form, x^T Q x + p^T x + c, over a contiguous
// block of variables x of one allocator (x's n variables are first, first + 1, ... in row-major
// order of its shape). Q has shape x.shape + x.shape, p shape x.shape. The coefficient arrays
// never move once made, since NumPy views handed to scripts point into them.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <xtensor/xarray.hpp>

#include "tessra/array/num_array.hpp"
#include "tessra/array/poly_array.hpp"
#include "tessra/array/format.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/variable/allocator.hpp"
#include "tessra/variable/generator.hpp"

namespace tolvane {

class Matrix {
 public:
  /// Q and p all zero, c = 0, the variable-array cache empty. std::invalid_argument
  /// "Variable allocator must not be null", or "Invalid variable allocator" when the block
  /// holds variables beyond the allocator's count.
  Matrix(std::shared_ptr<tessra::VariableAllocator> allocator, tessra::IndexType first,
         const std::vector<std::size_t>& shape);

  /// The number of variables n (the product of x's shape, 1 for no axes).
  std::size_t VariableCount() const noexcept { return linear.size(); }
  /// The objective as a polynomial: every entry that does not count as zero becomes a term (both
  /// triangles of Q; the diagonal folds by the variable type). The builder is told the exact
  /// number of terms in advance.
  tessra::Poly ToPoly() const;
  /// The cached array of x's single-variable polynomials, filled on first use (printing a
  /// matrix fills it too).
  tessra::PolyArray& VariableArray() const;
  const std::optional<tessra::PolyArray>& VariableArrayCache() const noexcept { return variable_array; }

  /// Replaces Q's (p's) values, keeping its storage. std::invalid_argument "Cannot assign an
  /// array with different shape, expected shape is {...}" for another shape. The source is
  /// read completely before Q (p) is written, so it may be a view of Q (p) itself.
  void AssignQuadratic(const tessra::NumArrayVariant& values);
  void AssignLinear(const tessra::NumArrayVariant& values);

  /// Same Q, p, c (as doubles: NaN is never equal), first, allocator (identity) and caches
  /// (both empty, or equal element by element).
  bool operator==(const Matrix& other) const;

  xt::xarray<double> quadratic;
  xt::xarray<double> linear;
  double constant = 0.0;
  tessra::IndexType first = 0;
  std::shared_ptr<tessra::VariableAllocator> allocator;
  mutable std::optional<tessra::PolyArray> variable_array;
};

/// Issues a block of variables of `shape` (bounds on each; a fresh prefix when `name` is empty)
/// and returns the zero objective over it.
Matrix GenerateMatrix(tessra::VariableGenerator& generator, tessra::VariableType type,
                      const std::vector<std::size_t>& shape, std::optional<double> lower = std::nullopt,
                      std::optional<double> upper = std::nullopt, std::string name = {});

/// "list size must not be less than number of variables"
inline constexpr const char* kMatrixValuesTooShortMessage = "list size must not be less than number of variables";

/// x^T Q x + p^T x + c for values indexed by variable index. A NaN value takes the default when
/// given, else its type's default; an inadmissible value draws the out-of-bounds warning once
/// per variable and is used. The order of the additions is fixed.
double EvaluateMatrixForm(const Matrix& matrix, std::span<const double> values,
                          const std::optional<double>& default_value);

/// Appends the text ("{}"), repr ("{:r}") or LaTeX ("{:l}") form of the matrix.
void AppendMatrix(std::string& out, const Matrix& m, tessra::PolyFormatMode mode);

/// The text of a float64 array under the array print options (threshold, edge items, precision).
std::string NumberArrayText(const xt::xarray<double>& array);
/// The LaTeX of a float64 array printed with the printer's default options.
std::string NumberArrayLatex(const xt::xarray<double>& array);

}  // namespace tolvane

template <>
struct fmt::formatter<tolvane::Matrix> : tessra::detail::PolyModeFormatter<tolvane::Matrix, tolvane::AppendMatrix> {};
