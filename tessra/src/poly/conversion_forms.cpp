// Mapping Ising variables onto Binary ones (s = 2q - 1) and back (q = (s + 1)/2).
#include <bit>
#include <stdexcept>

#include <boost/unordered/unordered_flat_map.hpp>

#include "conversion_expand.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/poly/conversion.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {
namespace {

// One direction of the mapping: which variables are replaced, by images of which type, and
// what each replaced variable stands for in its image.
struct FormMapping {
  VariableType source;
  VariableType target;
  RemapTable VariableTypeImages::*forward;   // source variable -> image
  RemapTable VariableTypeImages::*backward;  // image -> source variable
  double linear;                             // the image's coefficient in the expression
  double constant;                           // the expression's constant
};

constexpr FormMapping kIsingToBinary{VariableType::Ising, VariableType::Binary, &VariableTypeImages::binary_of_ising,
                                     &VariableTypeImages::ising_of_binary, 2.0, -1.0};
constexpr FormMapping kBinaryToIsing{VariableType::Binary, VariableType::Ising, &VariableTypeImages::ising_of_binary,
                                     &VariableTypeImages::binary_of_ising, 0.5, 0.5};

// c·Π(2q_i - 1) = Σ_P c·2^|P|·(-1)^(k-|P|)·Π_{i∈P} q_i; c·Π((s_i + 1)/2) = Σ_P c/2^k·Π_{i∈P} s_i.
double SubsetCoefficient(const FormMapping& m, double c, std::uint32_t k, std::uint64_t mask) {
  const int bits = std::popcount(mask);
  if (m.source == VariableType::Ising) {
    const double v = c * static_cast<double>(std::uint64_t{1} << bits);
    return ((k - static_cast<std::uint32_t>(bits)) & 1u) ? -v : v;
  }
  return c / static_cast<double>(std::uint64_t{1} << k);
}

Poly MapForm(const Poly& p, const FormMapping& m, VariableTypeImages& images, SubstitutionMap& table) {
  const auto& allocator = p.Allocator();
  if (!allocator) return p;
  boost::unordered_flat_map<IndexType, IndexType> cache;
  // The image of v: created at first need, remembered both ways, recorded in the table.
  const auto image = [&](IndexType v) -> IndexType {
    if (auto it = cache.find(v); it != cache.end()) return it->second;
    RemapTable& forward = images.*m.forward;
    IndexType w;
    if (auto it = forward.find(v); it != forward.end()) {
      w = it->second;
    } else {
      w = allocator->AddVariables(m.target, 1);
      forward.emplace(v, w);
      (images.*m.backward).emplace(w, v);
    }
    cache.emplace(v, w);
    Poly e(allocator, Poly::Term(Symbols(w), m.linear));
    e += m.constant;
    table.insert_or_assign(v, std::move(e));
    return w;
  };
  const auto is_factor = [&](IndexType i) { return allocator->TypeOf(i) == m.source; };
  // First pass: the images in the order the expansion asks for them (terms in stored order,
  // factors in partition order), and the number of terms it yields.
  detail::SmallIndexList list;
  std::uint64_t expected = 0;
  bool quadratic = true;
  for (const auto& [key, c] : p) {
    quadratic = quadratic && key.size() <= 2;
    list.assign(key.begin(), key.end());
    const std::size_t front = detail::PartitionFactors(list, is_factor);
    const std::size_t k = list.size() - front;
    if (k >= 64)
      throw std::invalid_argument(Format("cannot convert a term of {} {} variables: its expansion needs 2^{} terms", k,
                                         VariableTypeName(m.source), k));
    for (std::size_t i = front; i < list.size(); ++i) image(list[i]);
    expected = detail::SaturatingAdd(expected, std::uint64_t{1} << k);
  }
  PolyBuilder builder(allocator, static_cast<std::size_t>(std::min<std::uint64_t>(expected, SIZE_MAX)));
  // A compressed result has a canonical term order, so the linear and constant terms of the
  // expansion can be summed here first: a quadratic term then stages one key, not four.
  const bool aggregate = quadratic && builder.IsSparse();
  std::vector<double> linear(aggregate ? allocator->VariableCount() : 0, 0.0);
  double constant = 0.0;
  detail::SmallIndexList indices;
  boost::container::small_vector<IndexType, 8> factor_images;
  for (const auto& [key, c] : p) {
    list.assign(key.begin(), key.end());
    const std::size_t front = detail::PartitionFactors(list, is_factor);
    const auto k = static_cast<std::uint32_t>(list.size() - front);
    if (k == 0) {
      builder.AddSingleTerm(Symbols(key), c);
      continue;
    }
    factor_images.clear();
    for (std::size_t i = front; i < list.size(); ++i) factor_images.push_back(cache.at(list[i]));
    if (list.size() <= 2) {
      // Terms of degree two or less go to the builder without building keys.
      const auto add = [&, c = c](std::uint64_t mask) {
        const double coefficient = SubsetCoefficient(m, c, k, mask);
        IndexType chosen[2];
        std::size_t n = 0;
        for (std::size_t i = 0; i < front; ++i) chosen[n++] = list[i];
        for (std::uint32_t i = 0; i < k; ++i)
          if (mask & (std::uint64_t{1} << i)) chosen[n++] = factor_images[i];
        if (n == 2)
          builder.AddQuadraticTerm(chosen[0], chosen[1], coefficient);
        else if (aggregate)
          (n == 0 ? constant : linear[chosen[0]]) += coefficient;
        else if (n == 0)
          builder.AddConstant(coefficient);
        else
          builder.AddLinearTerm(chosen[0], coefficient);
      };
      for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << k); ++mask) add(mask);
      continue;
    }
    const std::uint64_t subsets = std::uint64_t{1} << k;
    for (std::uint64_t mask = 0; mask < subsets; ++mask) {
      indices.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(front));
      for (std::uint32_t i = 0; i < k; ++i)
        if (mask & (std::uint64_t{1} << i)) indices.push_back(factor_images[i]);
      builder.AddSingleTerm(detail::NormalizedKey(indices, *allocator), SubsetCoefficient(m, c, k, mask));
    }
  }
  for (std::size_t i = 0; i < linear.size(); ++i)
    if (linear[i] != 0.0) builder.AddLinearTerm(static_cast<IndexType>(i), linear[i]);
  if (constant != 0.0) builder.AddConstant(constant);
  return builder.Finish();
}

}  // namespace

namespace detail {

template <class PolyType>
PolyConvertType<PolyType> IsingToBinaryImpl(const PolyType& p, VariableTypeImages& images, SubstitutionMap& table) {
  return AsResult<PolyType>(MapForm(InputPoly(p), kIsingToBinary, images, table));
}

template <class PolyType>
PolyConvertType<PolyType> BinaryToIsingImpl(const PolyType& p, VariableTypeImages& images, SubstitutionMap& table) {
  return AsResult<PolyType>(MapForm(InputPoly(p), kBinaryToIsing, images, table));
}

template Poly IsingToBinaryImpl<Poly>(const Poly&, VariableTypeImages&, SubstitutionMap&);
template PolyValRefVariant IsingToBinaryImpl<PolyValRefVariant>(const PolyValRefVariant&, VariableTypeImages&,
                                                                SubstitutionMap&);
template Poly BinaryToIsingImpl<Poly>(const Poly&, VariableTypeImages&, SubstitutionMap&);
template PolyValRefVariant BinaryToIsingImpl<PolyValRefVariant>(const PolyValRefVariant&, VariableTypeImages&,
                                                                SubstitutionMap&);

}  // namespace detail
}  // namespace tessra
