#pragma once
// The shared types of the polynomial conversions and the IntermediateMapping that a model
// conversion returns: for each input variable, its expression in the intermediate model's
// variables or the one intermediate variable that stands for it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>

#include "tessra/poly/poly.hpp"
#include "tessra/poly/substitute.hpp"
#include "tessra/poly/term_map.hpp"

namespace tessra {

/// A polynomial held by value (alternative 0) or referred to (alternative 1, owned by the input
/// model or by a constraint of the conversion). A valueless variant throws on every access.
using PolyValRefVariant = std::variant<Poly, std::reference_wrapper<const Poly>>;

/// The polynomial held or referred to; std::bad_variant_access when valueless.
inline const Poly& PolyOf(const PolyValRefVariant& v) {
  if (v.index() == 1) return std::get<1>(v).get();
  return std::get<0>(v);
}

/// The result type of a conversion routine given PolyType.
template <class PolyType>
using PolyConvertType =
    std::conditional_t<std::is_same_v<std::remove_cvref_t<PolyType>, PolyValRefVariant>, PolyValRefVariant, Poly>;

/// The polynomial of a routine's input (a Poly, or the one a variant holds).
template <class PolyType>
const Poly& InputPoly(const PolyType& p) {
  if constexpr (std::is_same_v<std::remove_cvref_t<PolyType>, PolyValRefVariant>)
    return PolyOf(p);
  else
    return p;
}

/// Variable index to variable index, in insertion order (open addressing, load factor 0.8).
using RemapTable = detail::DenseOrderedMap<IndexType, IndexType, IndexHash>;

/// The Binary image of each Ising variable mapped so far and the Ising image of each Binary
/// variable mapped so far; every pair is entered into both maps, so each is the other's inverse.
struct VariableTypeImages {
  RemapTable binary_of_ising;
  RemapTable ising_of_binary;
};

/// Per VariableType (Binary, Ising, Integer, Real) the highest degree of a term holding a
/// variable of that type, capped at 5.
using DegreeVector = std::array<std::int32_t, 4>;

class IntermediateMapping {
 public:
  /// The relation of input variables to current (or, finished, intermediate) variables.
  struct Tables {
    SubstitutionMap expressions;  ///< input variable -> polynomial over the target allocator
    RemapTable remap;             ///< input variable -> intermediate variable
    /// Above 0: every v below it stands for v itself, and remap is not consulted.
    std::uint64_t identity_prefix = 0;
    /// The intermediate model's allocator; set whenever a pass-through is recorded.
    std::shared_ptr<VariableAllocator> target_allocator;

    Tables() = default;
    Tables(const Tables&) = default;
    Tables& operator=(const Tables&) = default;
    Tables(Tables&&) noexcept = default;
    Tables& operator=(Tables&&) noexcept = default;

    /// In expressions; else below the identity prefix when it is above 0; else in remap.
    bool Contains(IndexType v) const;
    /// No expression, no remap entry, identity prefix 0.
    bool IsEmpty() const noexcept { return expressions.empty() && remap.empty() && identity_prefix == 0; }
    /// Whether pass-throughs are the identity prefix (else the remap table).
    bool PassesByPrefix() const noexcept { return identity_prefix > 0; }
    /// The pass-through image of v, if any.
    std::optional<IndexType> PassThrough(IndexType v) const;
    /// Number of pass-through pairs.
    std::uint64_t PassThroughCount() const noexcept { return identity_prefix > 0 ? identity_prefix : remap.size(); }
    /// Calls f(v, w) for every pass-through pair in table order.
    template <class F>
    void ForEachPassThrough(F&& f) const;
  };

  /// The input model's allocator (null when the input model has none).
  std::shared_ptr<VariableAllocator> source_allocator;
  Tables tables;

  /// Whether input variable v has a value after the conversion (see Tables::Contains).
  bool Contains(IndexType v) const { return tables.Contains(v); }
  /// Number of input variables covered: expressions plus pass-throughs not shadowed by one.
  std::uint64_t Size() const;
  /// The expression of v, or its pass-through variable as a polynomial over the target
  /// allocator; none when v is not covered.
  std::optional<Poly> Find(IndexType v) const;
  /// Calls f(v, expression) for every covered input variable: the expression table in order,
  /// then the pass-throughs in table order (each as a single-variable polynomial).
  template <class F>
  void ForEachEntry(F&& f) const;
  /// Writes the value of every covered input variable v below input.size() into input[v]
  /// from the intermediate values (by intermediate index; NaN or a missing value counts as the
  /// type default). Entries of uncovered variables are left as they are.
  void MapValues(std::span<const double> intermediate, std::span<double> input) const;
};

/// The composition of accumulated tables with one step's tables onto the target allocator;
/// with a restriction N only keys below N are kept. The inputs are consumed.
IntermediateMapping::Tables ComposeTables(IntermediateMapping::Tables&& accumulated, IntermediateMapping::Tables&& step,
                                          const std::shared_ptr<VariableAllocator>& target,
                                          std::optional<std::uint64_t> restriction);

namespace detail {

/// Every index of every term mapped through the table (missing index: std::out_of_range), keys
/// sorted; the result lives on `allocator`. Built by a planned builder sized for p's terms.
template <class PolyType>
PolyConvertType<PolyType> RemapImpl(const PolyType& p, const std::shared_ptr<VariableAllocator>& allocator,
                                    const RemapTable& remap);

/// The same terms on another allocator: a compressed form is shared, a term map copied. O(terms)
/// for a term map, O(1) for a compressed form.
Poly ReseatPoly(const Poly& p, const std::shared_ptr<VariableAllocator>& allocator);
/// The same, taking the term map over from a polynomial held by value. O(1).
Poly ReseatPoly(Poly&& p, const std::shared_ptr<VariableAllocator>& allocator);

/// Calls f(i) for every variable index of every term (an index once per occurrence); reads a
/// compressed form's arrays directly, without decoding terms.
template <class F>
void ForEachVariableIndex(const Poly& p, F&& f);

}  // namespace detail

// ---------------------------------------------------------------------------------------------

template <class F>
void IntermediateMapping::Tables::ForEachPassThrough(F&& f) const {
  if (identity_prefix > 0) {
    for (std::uint64_t v = 0; v < identity_prefix; ++v) f(static_cast<IndexType>(v), static_cast<IndexType>(v));
    return;
  }
  for (const auto& [v, w] : remap) f(v, w);
}

template <class F>
void detail::ForEachVariableIndex(const Poly& p, F&& f) {
  if (const auto& form = p.SparseForm()) {
    const std::uint32_t sentinel = form->sentinel;
    for (std::size_t r = 0; r < form->RowCount(); ++r) {
      const std::uint64_t begin = form->offsets[r], end = form->offsets[r + 1];
      if (begin == end) continue;
      if (form->rows[r] != sentinel) f(form->rows[r]);
      for (std::uint64_t k = begin; k < end; ++k)
        if (form->columns[k] != sentinel) f(form->columns[k]);
    }
    return;
  }
  for (const auto& [key, c] : p.TermMap())
    for (IndexType i : key) f(i);
}

template <class F>
void IntermediateMapping::ForEachEntry(F&& f) const {
  for (const auto& [v, e] : tables.expressions) f(v, e);
  tables.ForEachPassThrough([&](IndexType v, IndexType w) {
    if (tables.expressions.find(v) == tables.expressions.end()) f(v, Poly(tables.target_allocator, Symbols(w)));
  });
}

}  // namespace tessra
