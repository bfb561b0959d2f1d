#pragma once
// The per-polynomial conversions of a model conversion: encoding Integer and Real variables
// into Binary ones, mapping Ising and Binary variables onto each other, and reducing the degree
// by quadratization or by substitution. Each walks the polynomial's terms in stored order and
// issues new variables at first need in the polynomial's own allocator (where they stay), so
// equal inputs give equal results.

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "tessra/constraint/constraint.hpp"
#include "tessra/poly/conversion_enums.hpp"
#include "tessra/poly/conversion_mapping.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/poly/substitute.hpp"

namespace tessra {

/// The most Binary variables one Integer variable may be encoded into (2^32 - 1).
inline constexpr std::uint64_t kMaxIntegerEncodingVariables = 4294967295ull;

/// The number of Binary variables that encode the whole numbers lower..upper (already rounded)
/// under Unary, Linear or Binary; any other method std::logic_error "Unknown
/// IntegerEncodingMethod", a range of 2^64 or more std::overflow_error.
std::uint64_t IntegerEncodingVariableCount(double lower, double upper, IntegerEncodingMethod method);

/// Reduces a polynomial to degree at most 2 term by term with auxiliary variables (Binary
/// terms by the sign of their coefficient, Ising terms by the Ising rule); a term above degree 2
/// that is neither all Binary nor all Ising throws std::invalid_argument.
Poly QuadratizeIshikawaKZFD(const Poly& p);
PolyValRefVariant QuadratizeIshikawaKZFD(const PolyValRefVariant& p);

namespace detail {

/// The method that Default stands for at range d (Unary, Linear or Binary; others unchanged).
IntegerEncodingMethod ResolveIntegerEncodingMethod(std::uint64_t d, IntegerEncodingMethod method);

/// lower + sum c_i b_i over new Binary variables b_i taking exactly the whole numbers
/// lower..upper (bounds already whole). Issues the variables in the allocator.
Poly EncodeInteger(double lower, double upper, IntegerEncodingMethod method,
                   const std::shared_ptr<VariableAllocator>& allocator);

/// Replaces every Integer variable by its encoding (encoded at first occurrence into `table`,
/// which is shared by all polynomials of one conversion). Result by value, same allocator.
template <class PolyType>
PolyConvertType<PolyType> IntegerToBinaryImpl(const PolyType& p, IntegerEncodingMethod method, SubstitutionMap& table);

/// lower + sum a_i q_i over n new Binary variables whose coefficients sum to upper - lower;
/// the random weighting draws from the process-wide PCG32 engine.
Poly EncodeReal(double lower, double upper, RealEncodingMethod method,
                const std::shared_ptr<VariableAllocator>& allocator);

/// Replaces every Real variable by its encoding (encoded at first occurrence into `table`).
template <class PolyType>
PolyConvertType<PolyType> RealToBinaryImpl(const PolyType& p, RealEncodingMethod method, SubstitutionMap& table);

/// Replaces every Ising variable s by 2q - 1 with q its Binary image (created at first need,
/// remembered in `images`); records s -> 2q - 1 in `table`.
template <class PolyType>
PolyConvertType<PolyType> IsingToBinaryImpl(const PolyType& p, VariableTypeImages& images, SubstitutionMap& table);

/// Replaces every Binary variable q by (s + 1)/2 with s its Ising image (an Ising variable that
/// q was made from maps back to it); records q -> 0.5 s + 0.5 in `table`.
template <class PolyType>
PolyConvertType<PolyType> BinaryToIsingImpl(const PolyType& p, VariableTypeImages& images, SubstitutionMap& table);

/// The degree reduction by substitution: pairs of Binary variables are replaced by new Binary
/// variables z = x·y, chosen by how many terms still to be reduced share the pair, and reused
/// across every polynomial of one model.
class SubstitutionManager {
 public:
  /// Two variables in one 64-bit number: the first in the upper, the second in the lower half.
  using PairKey = std::uint64_t;
  struct Substitution {
    IndexType variable = 0;
    double weight = 0.0;
  };
  struct PairKeyHash {
    std::size_t operator()(PairKey k) const noexcept { return MixHash(k); }
  };
  /// Pair -> number of terms above their target (not yet reduced) that hold it; insertion order.
  using PairCountTable = DenseOrderedMap<PairKey, std::uint64_t, PairKeyHash>;
  /// Pair -> its substitution variable and weight; entries are only added, in creation order.
  using SubstitutionTable = DenseOrderedMap<PairKey, Substitution, PairKeyHash>;
  using IndexList = boost::container::small_vector<IndexType, 4>;

  static constexpr PairKey MakePairKey(IndexType first, IndexType second) noexcept {
    return (PairKey{first} << 32) | PairKey{second};
  }

  /// Counts the Binary pairs of every term above the target that the reduction will handle.
  void CountPairs(const PolyValRefVariant& p, Degree target);
  /// Every term reduced by ReduceTerm (multiplier scales the weight that the term adds).
  template <class PolyType>
  PolyConvertType<PolyType> ReduceDegree(const PolyType& p, Degree target, double multiplier,
                                         bool new_weight_from_coefficient);
  /// The key of one term brought to the target; std::invalid_argument "Cannot reduce degree to
  /// the required degree by Substitute method" when its non-Binary variables fill the target.
  Symbols ReduceTerm(const Symbols& key, Degree target, double coefficient, double multiplier,
                     bool new_weight_from_coefficient, const std::shared_ptr<VariableAllocator>& allocator);
  /// Replaces pairs that already have a substitution, scanning from the start after each.
  void ReuseSubstitutions(IndexList& list, std::size_t budget, double increment);
  /// Makes new substitutions for the pairs shared by the most terms (ties: smallest indices).
  void CreateSubstitutions(IndexList& list, std::size_t budget, double weight,
                           const std::shared_ptr<VariableAllocator>& allocator);

  const PairCountTable& PairCounts() const noexcept { return pair_counts_; }
  const SubstitutionTable& Substitutions() const noexcept { return substitutions_; }

 private:
  PairCountTable pair_counts_;
  SubstitutionTable substitutions_;
};

/// The constraint x·y - z == 0 of one substitution with weight `weight` times `multiplier`; its
/// penalty is empty when quadratic equalities are accepted, else x·y - 2xz - 2yz + 3z.
Constraint MakeSubstitutionConstraint(const std::shared_ptr<VariableAllocator>& allocator, double multiplier,
                                      bool quadratic_equality, IndexType x, IndexType y, IndexType z, double weight);

}  // namespace detail
}  // namespace tessra
