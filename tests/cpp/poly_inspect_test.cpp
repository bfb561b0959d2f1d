/*
 * Checks the degree tests and the variable listing on small hand-written polynomials. A table
 * gives the expected degree class for every term list, built first as a term map and then, where
 * it has terms, in the compressed form, so both storage forms must agree.
 */
#include <gtest/gtest.h>

#include <vector>

#include "poly_test_support.hpp"
#include "tessra/poly/inspect.hpp"

namespace tessra {
namespace {

using testing::Alloc;
using testing::CompressedPoly;
using testing::MakeAllocator;
using testing::MapPoly;
using testing::TermList;

TEST(PolyInspectTest, DegreeClassesInBothForms) {
  const Alloc a = MakeAllocator(3, VariableType::Integer);
  struct Case {
    const char* name;
    TermList terms;
    bool linear;
    bool quadratic;
  } cases[] = {
      {"empty", {}, true, true},
      {"constant", {{{}, 2.0}}, true, true},
      {"linear", {{{0}, 1.0}, {{2}, -1.0}, {{}, 3.0}}, true, true},
      {"quadratic", {{{0, 1}, 1.0}, {{2}, 1.0}}, false, true},
      {"square", {{{1, 1}, 1.0}}, false, true},
  };
  for (const Case& c : cases) {
    const Poly map = MapPoly(a, c.terms);
    EXPECT_EQ(IsLinear(map), c.linear) << c.name;
    EXPECT_EQ(IsQuadratic(map), c.quadratic) << c.name;
    if (c.terms.empty()) continue;
    const Poly sparse = CompressedPoly(a, c.terms);
    EXPECT_EQ(IsLinear(sparse), c.linear) << c.name << " (compressed)";
    // Expected true outright: a compressed entry has one row and one column, so its degree cannot
    // exceed two.
    EXPECT_TRUE(IsQuadratic(sparse)) << c.name << " (compressed)";
  }
  const Poly cubic = MapPoly(a, {{{0, 1, 2}, 1.0}});
  EXPECT_FALSE(IsLinear(cubic));
  EXPECT_FALSE(IsQuadratic(cubic));
}

TEST(PolyInspectTest, VariablesInOrderOfFirstOccurrence) {
  const Alloc a = MakeAllocator(5, VariableType::Integer);
  // The first term yields 3, 4; then 1 is new, the square of 4 and the constant add nothing, and
  // {0, 3} adds just 0.
  EXPECT_EQ(VariableIndices(MapPoly(a, {{{3, 4}, 1.0}, {{1}, 1.0}, {{4, 4}, 1.0}, {{}, 1.0}, {{0, 3}, 2.0}})),
            (std::vector<IndexType>{3, 4, 1, 0}));
  EXPECT_TRUE(VariableIndices(Poly(nullptr, 5.0)).empty());
}

}  // namespace
}  // namespace tessra
