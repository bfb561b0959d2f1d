#pragma once
// How a web client sends the objective: the user's choice (ObjectiveFormat), the decision that
// turns it into the form actually sent, and the dense upper-triangular matrix of a polynomial.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tessra/poly/poly.hpp"
#include "tessra/runtime/enum_traits.hpp"

namespace tessra {

/// The user's choice of the objective's form in a request.
enum class ObjectiveFormat : std::uint8_t {
  Auto = 0,    ///< the smaller of the two forms
  Dense = 1,   ///< an upper-triangular matrix
  Sparse = 2,  ///< a list of terms
};

template <>
struct EnumTraits<ObjectiveFormat> {
  static constexpr std::string_view name = "ObjectiveFormat";
  static constexpr std::string_view py_name = "tolvane.ObjectiveFormat";
  static constexpr std::array<EnumMember<ObjectiveFormat>, 3> members{{
      {ObjectiveFormat::Auto, "Auto"},
      {ObjectiveFormat::Dense, "Dense"},
      {ObjectiveFormat::Sparse, "Sparse"},
  }};
};

/// A name matched ignoring ASCII case over the whole text; std::invalid_argument
/// "conversion from string {} to enum type ObjectiveFormat failed" otherwise.
inline ObjectiveFormat ObjectiveFormatFromString(std::string_view text) { return EnumFromString<ObjectiveFormat>(text); }

/// What a client tells ChooseObjectiveFormat about the request at hand.
struct DenseFormatSupport {
  std::uint64_t num_variables = 0;     ///< the least dimension the matrix must have
  bool dense_preferred = false;        ///< the caller's judgement (e.g. PrefersDenseFormat)
  bool supported = true;               ///< whether the service takes a dense objective at all
  std::uint64_t max_num_variables = 0; ///< the largest dimension the service takes; 0: no limit
  std::string_view unsupported_reason; ///< quoted in the warning when `supported` is false
};

/// The dense form of an objective: the constant and the upper triangle, diagonal included, row
/// by row (row i holds (i, i) ... (i, n-1)).
struct DenseUpperTriangle {
  std::uint64_t size = 0;
  double constant = 0.0;
  std::vector<double> values;

  /// The all-zero triangle of dimension n: n(n+1)/2 values.
  static DenseUpperTriangle Zeros(std::uint64_t n);
  /// The place of entry (i, j), i <= j < size, in `values`.
  constexpr std::uint64_t Index(std::uint64_t i, std::uint64_t j) const noexcept {
    return i * (2 * size - i + 1) / 2 + (j - i);
  }
};

/// The most entries a dense objective may hold: more than max(2^24, 8 x terms) entries is too
/// large, so a forced Dense over a few high-index terms never allocates gigabytes.
std::uint64_t DenseEntryLimit(std::size_t term_count) noexcept;

/// The largest variable index in any term; empty for an empty or constant polynomial. O(terms).
std::optional<IndexType> MaxVariableIndex(const Poly& p);

/// The dimension of the dense form: max(num_variables, MaxVariableIndex + 1), in 64 bits.
std::uint64_t DenseDimension(const Poly& p, std::uint64_t num_variables);

/// The fill rule: dense when n > 0, no term has three or more factors and the term count
/// (constant included) is at least 0.3 x n(n+1)/2. O(terms).
bool PrefersDenseFormat(const Poly& objective, std::uint64_t num_variables);

/// True: send the dense form; false: the sparse form. Sparse never looks at the objective;
/// Dense sends dense whenever it is possible and else warns once ("the objective function is
/// sent in a sparse format because {}."); Auto sends dense only when it is possible, the
/// objective has a two-factor term and `dense_preferred` holds, and never warns. O(terms).
bool ChooseObjectiveFormat(ObjectiveFormat format, const Poly& objective, const DenseFormatSupport& support);

/// Adds every coefficient into `dense` (sized and zeroed by the caller): the constant to
/// `constant`, x_i to (i, i), x_i x_j to (i, j) whole. Three or more factors throw
/// std::invalid_argument; an index at or beyond `dense.size` throws std::out_of_range. O(terms).
void ToDenseUpperTriangle(const Poly& p, DenseUpperTriangle& dense);

}  // namespace tessra
