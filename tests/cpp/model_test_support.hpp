#pragma once
// Shared fixtures of the model and conversion tests: variables of each type, constraints as
// shared objects, term comparison independent of term order, and exhaustive evaluation.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "poly_test_support.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/factories.hpp"
#include "tessra/model/model.hpp"
#include "tessra/poly/evaluate.hpp"

namespace tessra::testing {

/// Term key (as a vector) -> coefficient, independent of the term order.
using TermTable = std::map<std::vector<IndexType>, double>;

inline TermTable TableOf(const Poly& p) {
  TermTable t;
  for (const auto& [k, c] : p) t[std::vector<IndexType>(k.begin(), k.end())] = c;
  return t;
}

/// Compares two term tables with a relative tolerance.
inline ::testing::AssertionResult SameTerms(const TermTable& got, const TermTable& want) {
  bool ok = got.size() == want.size();
  for (const auto& [k, c] : want) {
    auto it = got.find(k);
    if (it == got.end() || std::abs(it->second - c) > 1e-9 * std::max(1.0, std::abs(c))) ok = false;
  }
  if (ok) return ::testing::AssertionSuccess();
  auto show = [](const TermTable& t) {
    std::string s;
    for (const auto& [k, c] : t) {
      s += "{";
      for (IndexType i : k) s += std::to_string(i) + " ";
      s += "}:" + std::to_string(c) + " ";
    }
    return s;
  };
  return ::testing::AssertionFailure() << "got " << show(got) << "\nwant " << show(want);
}

/// A variable of the type with optional bounds.
inline Poly NewVar(const Alloc& a, VariableType type, std::optional<double> lower = std::nullopt,
                   std::optional<double> upper = std::nullopt) {
  const IndexType i = a->AddVariable(type, lower.value_or(-INFINITY), upper.value_or(INFINITY));
  return Var(a, i);
}

inline std::shared_ptr<Constraint> Shared(Constraint&& c) { return std::make_shared<Constraint>(std::move(c)); }

/// The value of p with variable i taking values[i].
inline double ValueAt(const Poly& p, const std::vector<double>& values) { return EvaluatePoly(p, values, 0.0); }

/// Every assignment of `count` variables of a type (0/1 or -1/+1), as value vectors of `size`
/// whose entries `first .. first + count - 1` run through the assignments; `base` gives the rest.
template <class F>
void ForEachAssignment(std::vector<double> base, std::size_t first, std::size_t count, bool ising, F&& f) {
  for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << count); ++mask) {
    for (std::size_t i = 0; i < count; ++i) {
      const bool bit = (mask >> i) & 1u;
      base[first + i] = ising ? (bit ? 1.0 : -1.0) : (bit ? 1.0 : 0.0);
    }
    f(base);
  }
}

}  // namespace tessra::testing
