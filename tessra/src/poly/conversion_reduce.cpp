// Degree reduction: quadratization term by term with auxiliary variables, and substitution of
// variable pairs by new variables tied to them by equality constraints.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "conversion_expand.hpp"
#include "tessra/constraint/conditional.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/poly/conversion.hpp"

namespace tessra {
namespace {

using TermList = std::vector<Poly::Term>;

// a·x_1⋯x_d for a > 0 (one auxiliary per two degrees) and for a <= 0 (one auxiliary).
void QuadratizeBinaryTerm(const Symbols& x, double a, VariableAllocator& allocator, TermList& out) {
  // Quadratize sends only terms of degree three or more here. The terms written equal a·x_1⋯x_d
  // once they are minimised over the auxiliaries, not for arbitrary auxiliary values.
  const std::uint32_t d = x.size();
  if (a > 0) {
    const std::uint32_t m = (d - 1) / 2;
    const IndexType w = allocator.AddVariables(VariableType::Binary, m);
    for (std::uint32_t i = 0; i < d; ++i)
      for (std::uint32_t j = i + 1; j < d; ++j) out.emplace_back(Symbols(x[i], x[j]), a);
    // Makes d/2 - 1 passes: none for d = 3, one for d = 4 or 5. Writing the bound as l + 2 keeps
    // the unsigned arithmetic from wrapping.
    for (std::uint32_t l = 0; l + 2 <= d / 2; ++l) {
      for (std::uint32_t j = 0; j < d; ++j) out.emplace_back(Symbols(x[j], w + l), -2.0 * a);
      out.emplace_back(Symbols(w + l), static_cast<double>(4 * l + 3) * a);
    }
    // An odd degree gives its last auxiliary half the coupling. For d = 3 and a = 1, all ones give
    // 3 + w(-3 + 1), whose minimum is 1; two ones give 1 + w(-2 + 1), whose minimum is 0.
    if (d % 2 == 1) {
      const IndexType last = w + m - 1;
      for (std::uint32_t j = 0; j < d; ++j) out.emplace_back(Symbols(x[j], last), -a);
      out.emplace_back(Symbols(last), static_cast<double>(d - 2) * a);
    }
    return;
  }
  // The sum is a·w·(S - (d - 1)) with S the number of ones. Only S = d makes the bracket positive,
  // so w = 1 then yields a; otherwise w = 0 gives the minimum, 0.
  const IndexType w = allocator.AddVariables(VariableType::Binary, 1);
  for (std::uint32_t j = 0; j < d; ++j) out.emplace_back(Symbols(x[j], w), a);
  out.emplace_back(Symbols(w), -static_cast<double>(d - 1) * a);
}

// a·s_1⋯s_d over Ising variables with Ising auxiliaries.
void QuadratizeIsingTerm(const Symbols& s, double a, VariableAllocator& allocator, TermList& out) {
  const std::uint32_t d = s.size();
  const bool odd = d % 2 == 1;
  const double A = std::abs(a);
  // Parity and sign together select the number of auxiliaries, the linear terms and the constant:
  // d = 4 takes two auxiliaries for a < 0 and one for a > 0.
  const bool case1 = (odd && a > 0) || (!odd && a < 0);
  const std::uint32_t m = case1 ? d / 2 : (d - 1) / 2;
  const IndexType w = allocator.AddVariables(VariableType::Ising, m);
  for (std::uint32_t i = 0; i < d; ++i) {
    for (std::uint32_t j = i + 1; j < d; ++j) out.emplace_back(Symbols(s[i], s[j]), A);
    if (odd) out.emplace_back(Symbols(s[i]), case1 ? A : -A);
  }
  // Signed, because the factor below can be negative: d = 3, l = 0 in case1 gives 0 - 6 + 4 = -2.
  const auto dd = static_cast<std::int64_t>(d);
  for (std::uint32_t l = 0; l < m; ++l) {
    for (std::uint32_t j = 0; j < d; ++j) out.emplace_back(Symbols(s[j], w + l), -2.0 * A);
    const std::int64_t factor = 8 * static_cast<std::int64_t>(l) - 2 * dd + (case1 ? 4 : 8);
    out.emplace_back(Symbols(w + l), static_cast<double>(factor) * A);
  }
  // The constant makes the minimum equal the product itself, not merely differ from it by an
  // offset. For d = 3, a = 1 it is 3: all spins at 1 give 3 + 3 - 8 + 3 = 1, and all at -1 give 3
  // - 3 - 4 + 3 = -1.
  const double df = static_cast<double>(d), d2 = df * df;
  const double bracket = odd ? d2 - df : case1 ? d2 + df - 2 : d2 - 3 * df + 2;
  out.emplace_back(Symbols(), (A * 0.5) * bracket);
}

// Terms of degree two or less pass unchanged. The auxiliaries are added to the input's own
// allocator, and each higher term gets its own, with no sharing between terms.
Poly Quadratize(const Poly& p) {
  const auto& allocator = p.Allocator();
  TermList list;
  list.reserve(p.TermCount());
  for (const auto& [key, a] : p) {
    if (key.size() <= 2) {
      list.emplace_back(key, a);
      continue;
    }
    const auto all = [&, &k = key](VariableType t) {
      return std::all_of(k.begin(), k.end(), [&](IndexType i) { return allocator->TypeOf(i) == t; });
    };
    if (all(VariableType::Binary))
      QuadratizeBinaryTerm(key, a, *allocator, list);
    else if (all(VariableType::Ising))
      QuadratizeIsingTerm(key, a, *allocator, list);
    else
      throw std::invalid_argument("Quadratization of a term other than binary-only or Ising-only is not supported");
  }
  // Different terms can yield the same pair or constant, so all of them go through one builder;
  // the list size is an upper bound on the result.
  PolyBuilder builder(allocator, list.size());
  for (auto& [key, c] : list) builder.AddSingleTerm(std::move(key), c);
  return builder.Finish();
}

[[noreturn]] void ThrowCannotReduce() {
  throw std::invalid_argument("Cannot reduce degree to the required degree by Substitute method");
}

}  // namespace

Poly QuadratizeIshikawaKZFD(const Poly& p) { return Quadratize(p); }
PolyValRefVariant QuadratizeIshikawaKZFD(const PolyValRefVariant& p) {
  return detail::AsResult<PolyValRefVariant>(Quadratize(PolyOf(p)));
}

namespace detail {

using Manager = SubstitutionManager;

namespace {
// The Binary indices of a key (in key order) and the other indices (in key order).
void SplitKey(const Symbols& key, const VariableAllocator& allocator, Manager::IndexList& binary,
              Manager::IndexList& other) {
  binary.clear();
  other.clear();
  for (IndexType i : key) (allocator.TypeOf(i) == VariableType::Binary ? binary : other).push_back(i);
}

// Keeps the order of the rest but shifts later elements down, so when two positions are removed
// the higher one must go first.
void RemoveAt(Manager::IndexList& list, std::size_t i) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(i)); }
}  // namespace

// Counts how often each Binary pair occurs in terms above the target degree, to guide
// CreateSubstitutions. It has to run before ReduceDegree to have an effect, and counts add up over
// calls. With target 2, x1x2x3 and x1x2x4 give the pair (1, 2) a count of 2 and the others 1.
void Manager::CountPairs(const PolyValRefVariant& input, Degree target) {
  const Poly& p = PolyOf(input);
  if (target == Degree::HighOrder || !p.Allocator()) return;
  const auto t = static_cast<std::size_t>(DegreeValue(target));
  IndexList binary, other;
  for (const auto& [key, c] : p) {
    if (key.size() <= t) continue;
    SplitKey(key, *p.Allocator(), binary, other);
    // Terms whose other variables alone exceed the target cannot be reduced and are not counted;
    // testing this first also keeps the subtraction from wrapping.
    if (other.size() > t || binary.size() <= t - other.size()) continue;
    for (std::size_t i = 0; i < binary.size(); ++i)
      for (std::size_t j = i + 1; j < binary.size(); ++j) ++pair_counts_[MakePairKey(binary[i], binary[j])];
  }
}

// Terms are reduced in stored order and substitutions persist in the manager, so a later term or
// call reuses the variables an earlier one introduced. Coefficients stay as they are; only keys
// change.
template <class PolyType>
PolyConvertType<PolyType> Manager::ReduceDegree(const PolyType& input, Degree target, double multiplier,
                                                bool new_weight_from_coefficient) {
  const Poly& p = InputPoly(input);
  std::vector<Poly::Term> reduced;
  reduced.reserve(p.TermCount());
  for (const auto& [key, c] : p)
    reduced.emplace_back(ReduceTerm(key, target, c, multiplier, new_weight_from_coefficient, p.Allocator()), c);
  PolyBuilder builder(p.Allocator(), reduced.size());
  for (auto& [key, c] : reduced) builder.AddSingleTerm(std::move(key), c);
  return AsResult<PolyType>(builder.Finish());
}

template Poly Manager::ReduceDegree<Poly>(const Poly&, Degree, double, bool);
template PolyValRefVariant Manager::ReduceDegree<PolyValRefVariant>(const PolyValRefVariant&, Degree, double, bool);

Symbols Manager::ReduceTerm(const Symbols& key, Degree target, double coefficient, double multiplier,
                            bool new_weight_from_coefficient, const std::shared_ptr<VariableAllocator>& allocator) {
  const auto t = static_cast<std::size_t>(DegreeValue(target));
  if (target == Degree::HighOrder || key.size() <= t) return key;
  IndexList binary, other;
  SplitKey(key, *allocator, binary, other);
  const IndexList initial = binary;
  // Only Binary variables can be merged, so the others must fit, with one place left if any Binary
  // one exists. Target 2 with two Integer variables and one Binary needs 3 and throws. Past this
  // check the budget is at least 1.
  if (t < other.size() + (binary.empty() ? 0 : 1)) ThrowCannotReduce();
  const std::size_t budget = t - other.size();
  const double y = multiplier * coefficient;
  ReuseSubstitutions(binary, budget, std::abs(y));
  // The weight of a newly created substitution comes from the coefficient alone or from the scaled
  // one; its absolute value is used, so the sign of the term does not matter.
  const double x = new_weight_from_coefficient ? coefficient : y;
  while (binary.size() > budget) CreateSubstitutions(binary, budget, std::abs(x), allocator);
  // This term is done, so its original pairs leave the counts, which then describe the terms still
  // to come. The test for a positive count keeps pairs that were never counted from wrapping below
  // zero.
  for (std::size_t i = 0; i < initial.size(); ++i)
    for (std::size_t j = i + 1; j < initial.size(); ++j)
      if (auto it = pair_counts_.find(MakePairKey(initial[i], initial[j])); it != pair_counts_.end() && it->second > 0)
        --it.value();
  // New variables were appended at the back and the types were separated, so the key must be
  // sorted again.
  SmallIndexList out(other.begin(), other.end());
  out.insert(out.end(), binary.begin(), binary.end());
  std::sort(out.begin(), out.end());
  return Symbols(out.data(), out.data() + out.size());
}

// Replaces known pairs until the budget is met or no known pair is left. The scan restarts after
// each hit, since the new variable may itself form a known pair. The weight grows with every
// reuse, so it reflects all terms that rely on the substitution.
void Manager::ReuseSubstitutions(IndexList& list, std::size_t budget, double increment) {
  while (list.size() > budget && list.size() > 1 && !substitutions_.empty()) {
    bool found = false;
    for (std::size_t i = 0; i < list.size() && !found; ++i) {
      for (std::size_t j = i + 1; j < list.size(); ++j) {
        auto it = substitutions_.find(MakePairKey(list[i], list[j]));
        if (it == substitutions_.end()) continue;
        it.value().weight += increment;
        const IndexType z = it->second.variable;
        RemoveAt(list, j);
        RemoveAt(list, i);
        list.push_back(z);
        found = true;
        break;
      }
    }
    if (!found) return;
  }
}

// One pass over the pairs present at entry; the new variables are paired only in the next call,
// hence the caller's loop. With x1 to x5, budget 2 and equal counts, the first pass merges (1, 2)
// and (3, 4), leaving three variables, and a second pass merges once more.
void Manager::CreateSubstitutions(IndexList& list, std::size_t budget, double weight,
                                  const std::shared_ptr<VariableAllocator>& allocator) {
  struct Candidate {
    std::uint64_t count;
    IndexType first, second;
  };
  boost::container::small_vector<Candidate, 8> candidates;
  if (list.size() * (list.size() - 1) / 2 > 0xFFFFFFFFull) throw std::length_error("SmallVector size overflow");
  for (std::size_t i = 0; i < list.size(); ++i)
    for (std::size_t j = i + 1; j < list.size(); ++j) {
      std::uint64_t count = 0;
      if (auto it = pair_counts_.find(MakePairKey(list[i], list[j])); it != pair_counts_.end()) count = it->second;
      candidates.push_back(Candidate{count, list[i], list[j]});
    }
  // Most frequent pairs come first, and ties go by index, so the choice does not depend on how the
  // sort treats equal elements.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  });
  for (const Candidate& cand : candidates) {
    if (list.size() <= budget) return;
    const auto ia = std::find(list.begin(), list.end(), cand.first);
    const auto ib = std::find(list.begin(), list.end(), cand.second);
    // An earlier candidate of this pass may have consumed one of the two variables.
    if (ia == list.end() || ib == list.end() || ia == ib) continue;
    const IndexType z = allocator->AddVariables(VariableType::Binary, 1);
    // The pair has no entry yet: ReuseSubstitutions stops above the budget only when no pair of
    // the list is known, and later pairs contain a new variable.
    substitutions_.emplace(MakePairKey(cand.first, cand.second), Substitution{z, weight});
    RemoveAt(list, static_cast<std::size_t>(ib - list.begin()));
    // Looked up again because the erase above may have invalidated the first iterator.
    RemoveAt(list, static_cast<std::size_t>(std::find(list.begin(), list.end(), cand.first) - list.begin()));
    list.push_back(z);
  }
}

Constraint MakeSubstitutionConstraint(const std::shared_ptr<VariableAllocator>& allocator, double multiplier,
                                      bool quadratic_equality, IndexType x, IndexType y, IndexType z, double weight) {
  Poly lhs(allocator, Poly::Term(Symbols(x, y), 1.0));
  lhs += Poly(allocator, Poly::Term(Symbols(z), -1.0));
  // For Binary values this penalty is 0 exactly when z = x·y: (1, 1, 1) gives 1 - 2 - 2 + 3 = 0,
  // while (1, 1, 0) gives 1, (1, 0, 1) gives 1 and (0, 0, 1) gives 3. With quadratic_equality set
  // it stays empty.
  Poly penalty;
  if (!quadratic_equality) {
    penalty = Poly(allocator, Poly::Term(Symbols(x, y), 1.0));
    penalty += Poly(allocator, Poly::Term(Symbols(x, z), -2.0));
    penalty += Poly(allocator, Poly::Term(Symbols(y, z), -2.0));
    penalty += Poly(allocator, Poly::Term(Symbols(z), 3.0));
  }
  Constraint constraint(Conditional(std::move(lhs), Conditional::Operator::EQ, 0.0, 0.0), penalty, "",
                        PenaltyFormulation::Default);
  constraint.SetWeight(weight * multiplier);
  return constraint;
}

}  // namespace detail
}  // namespace tessra
