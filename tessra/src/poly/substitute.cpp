#include "tessra/poly/substitute.hpp"

#include <cmath>
#include <stdexcept>

#include "map_prefetch.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/poly/evaluate.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {

namespace {

// The kept indices of a term: at most 2^31 of them (the list's capacity doubles from 4).
void AppendKept(std::vector<IndexType>& kept, IndexType i) {
  if (kept.size() >= (std::size_t{1} << 31)) throw std::length_error("SmallVector size overflow");
  kept.push_back(i);
}

// Substitution by numbers: for each term the factor of the values met and the key of the
// indices kept; `scale` folds one value into the factor and says whether the term vanished.
template <class ValueOf, class Scale>
Poly SubstituteNumbers(const Poly& p, ValueOf value_of, Scale scale) {
  Poly result(p.Allocator(), 0.0);
  detail::PolyMapType& out = result.Expression();
  std::vector<IndexType> kept;
  kept.reserve(4);
  for (const auto& [key, c] : p) {
    kept.clear();
    double h = c;
    bool vanished = false;
    for (IndexType i : key) {
      const std::optional<double> v = value_of(i);
      if (!v) {
        AppendKept(kept, i);
        continue;
      }
      if (!VariableValueCheck(p.Allocator()->Record(i), *v))
        Warn(detail::OutOfBoundsMessage(*p.Allocator(), i, *v));
      if (!vanished) vanished = scale(h, *v);
    }
    if (vanished || CountsAsZero(h)) continue;
    detail::AddIntoMap(out, Symbols(kept.data(), kept.data() + kept.size()), h);
  }
  return result;
}

}  // namespace

Poly Poly::Substitute(std::span<const double> values) const {
  if (values.empty()) return *this;
  return SubstituteNumbers(
      *this,
      [&](IndexType i) -> std::optional<double> {
        if (i < values.size() && !std::isnan(values[i])) return values[i];
        return std::nullopt;
      },
      // The running product is tested after each factor, as scaling a polynomial does.
      [](double& h, double v) {
        if (CountsAsZero(v)) return true;
        h *= v;
        return CountsAsZero(h);
      });
}

Poly Poly::Substitute(const ValueMap& values) const {
  if (values.empty()) return *this;
  return SubstituteNumbers(
      *this,
      [&](IndexType i) -> std::optional<double> {
        const auto it = values.find(i);
        if (it == values.end()) return std::nullopt;
        return it->second;
      },
      // A plain product; only the finished coefficient is tested.
      [](double& h, double v) {
        h *= v;
        return false;
      });
}

namespace detail {

namespace {

struct Expansion {
  PolyBuilder& builder;
  const VariableAllocator* target;
  std::vector<const Poly*> replacements;

  void Expand(std::size_t d, const Symbols& k, double c) {
    if (d == replacements.size()) {
      builder.AddSingleTerm(Symbols(k), c);
      return;
    }
    for (const auto& [kr, a] : *replacements[d]) {
      if (!k.empty() && !kr.empty())
        Expand(d + 1, MultiplySymbols(k, kr, *target), a * c);
      else
        Expand(d + 1, k.empty() ? kr : k, a * c);
    }
  }
};

}  // namespace

Poly SubstitutePolys(const Poly& p, const std::shared_ptr<VariableAllocator>& target, SubstitutionLookup lookup) {
  auto check = [&](const std::shared_ptr<VariableAllocator>& a) {
    if (a && target && a != target) throw std::invalid_argument(kAllocatorMismatchMessage);
  };
  // Counting pass: the exact number of expanded terms, with every allocator checked.
  std::uint64_t expected = 0;
  for (const auto& [key, c] : p) {
    std::uint64_t product = 1;
    for (IndexType i : key) {
      const Poly* r = lookup(i);
      if (r) {
        check(r->Allocator());
        product *= r->TermCount();
      } else {
        check(p.Allocator());
      }
    }
    expected += product;
  }
  PolyBuilder builder(target, expected, std::source_location::current());
  Expansion expansion{builder, target.get(), {}};
  std::vector<IndexType> kept;
  for (const auto& [key, c] : p) {
    kept.clear();
    expansion.replacements.clear();
    for (IndexType i : key) {
      const Poly* r = lookup(i);
      if (r) {
        check(r->Allocator());
        expansion.replacements.push_back(r);
      } else {
        check(p.Allocator());
        AppendKept(kept, i);
      }
    }
    expansion.Expand(0, Symbols(kept.data(), kept.data() + kept.size()), c);
  }
  return builder.Finish();
}

Poly SubstituteByMap(const Poly& p, const SubstitutionMap& map, const std::shared_ptr<VariableAllocator>& target) {
  if (map.empty()) return p;
  const std::shared_ptr<VariableAllocator>& t = target ? target : p.Allocator();
  return SubstitutePolys(p, t, [&map](IndexType i) -> const Poly* {
    const auto it = map.find(i);
    return it == map.end() ? nullptr : &it->second;
  });
}

}  // namespace detail
}  // namespace tessra
