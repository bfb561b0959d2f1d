/*
 * Checks how a variable allocator issues indices, builds display names and stores bounds, through
 * expected strings, counts and exceptions. Scalars of one type share a numbered run, while unnamed
 * blocks each draw a fresh prefix from the same per-type sequence, so the order of calls decides
 * who gets the plain letter and who gets primes. Refused calls are followed by state checks,
 * because a failed allocation must not issue indices. The later tests exercise the bound rules on
 * a single record without an allocator, and the text forms of the type enum.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tessra/runtime/format.hpp"
#include "tessra/variable/allocator.hpp"

namespace tessra {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares false with everything, so a plain range check would not catch it; the bound rules
// need a case of their own for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lists names in index order, so comparing the list also checks which index each variable
// received.
std::vector<std::string> Names(const VariableAllocator& a) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < a.VariableCount(); ++i) out.push_back(a.GetName(static_cast<IndexType>(i)));
  return out;
}

// An unnamed block as the generator issues it: a fresh prefix, then the block.
IndexType UnnamedBlock(VariableAllocator& a, VariableType t, std::vector<std::size_t> shape) {
  // The prefix is drawn before the allocation runs, so it is used up even when the shape holds no
  // elements.
  return a.Allocate(t, a.TakeNamePrefix(t), shape);
}

TEST(VariableAllocatorTest, RunNamesAndPrimes) {
  VariableAllocator a;
  a.AddVariable(VariableType::Binary);
  a.AddVariable(VariableType::Binary);
  UnnamedBlock(a, VariableType::Binary, {3});
  a.AddVariable(VariableType::Binary);
  // The run resumes at q_2 after the block: its counter follows its own scalars, not the global
  // index, which is 5 here.
  EXPECT_EQ(Names(a), (std::vector<std::string>{"q_0", "q_1", "q'_0", "q'_1", "q'_2", "q_2"}));
  // The scalars before the array share one range until the array interrupts it.
  EXPECT_EQ(a.name_ranges.size(), 3u);

  VariableAllocator b;
  UnnamedBlock(b, VariableType::Binary, {3});
  b.AddVariable(VariableType::Binary);
  // The block came first and took the plain q, so the scalar run that starts afterwards gets the
  // primed prefix.
  EXPECT_EQ(Names(b), (std::vector<std::string>{"q_0", "q_1", "q_2", "q'_0"}));
}

TEST(VariableAllocatorTest, NamesByTypeBlockAndIndex) {
  VariableAllocator a;
  for (int i = 0; i < 11; ++i) a.AddVariable(VariableType::Binary);
  // An index of more than one digit is braced, while a single digit stays bare as in q_0.
  EXPECT_EQ(a.GetName(10), "q_{10}");
  EXPECT_EQ(a.name_ranges.size(), 1u);
  const IndexType n = a.AddVariable(VariableType::Integer);
  const IndexType x = a.AddVariable(VariableType::Real);
  const IndexType s = a.AddVariable(VariableType::Ising);
  EXPECT_EQ(a.GetName(n), "n_0");
  EXPECT_EQ(a.GetName(x), "x_0");
  EXPECT_EQ(a.GetName(s), "s_0");

  const IndexType first = UnnamedBlock(a, VariableType::Binary, {2, 3});
  EXPECT_EQ(a.GetName(first), "q'_{0,0}");
  // Elements are laid out row by row: in shape {2, 3}, offset 5 is 1 * 3 + 2, hence {1,2}.
  EXPECT_EQ(a.GetName(first + 5), "q'_{1,2}");
  const IndexType second = UnnamedBlock(a, VariableType::Binary, {2});
  EXPECT_EQ(a.GetName(second), "q''_0");

  const IndexType scalar = UnnamedBlock(a, VariableType::Binary, {});
  // An empty shape is one element without indices, so the name is the bare prefix.
  EXPECT_EQ(a.GetName(scalar), "q'''");
  const std::size_t before = a.VariableCount();
  EXPECT_EQ(UnnamedBlock(a, VariableType::Binary, {2, 0}), before);  // nothing issued, prime taken
  EXPECT_EQ(a.VariableCount(), before);
  EXPECT_EQ(a.TakeNamePrefix(VariableType::Binary), "q'''''");

  const IndexType y = a.Allocate(VariableType::Binary, "y", {2});
  // Two blocks may carry the same explicit name; each counts its elements from its own first
  // index.
  const IndexType y2 = a.Allocate(VariableType::Binary, "y", {20});
  EXPECT_EQ(a.GetName(y + 1), "y_1");
  EXPECT_EQ(a.GetName(y2 + 12), "y_{12}");

  // An empty name is kept as given and does not bring back the generated y_0.
  a.SetName(y, "");
  EXPECT_EQ(a.GetName(y), "");
  a.SetName(y, "cost");
  EXPECT_EQ(a.GetName(y), "cost");
  EXPECT_EQ(MakeIndexedName("q", {0, 0}), "q_{0,0}");
}

TEST(VariableAllocatorTest, ShapeOverflowAndVariableLimit) {
  VariableAllocator a;
  a.AddVariable(VariableType::Binary);
  try {
    // 2^32 * 2^32 is 2^64, one more than a 64-bit size can hold. The trailing 0 does not rescue
    // the shape, although the full product would be zero.
    a.Allocate(VariableType::Binary, "z", {4294967296ull, 4294967296ull, 0});
    FAIL();
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(),
                 "array size overflow: the product of the shape 4294967296, 4294967296, 0 exceeds the maximum size "
                 "18446744073709551615");
  }
  // Indices are 32-bit: an allocator refuses to go past 2^32 variables instead of wrapping.
  EXPECT_THROW(a.Allocate(VariableType::Binary, "z", {4294967296ull}), std::overflow_error);
  EXPECT_THROW(a.AddVariables(VariableType::Integer, 4294967296ull), std::overflow_error);
  // The refused calls leave the single variable and its range as they were, and the Integer run
  // has not even claimed a prefix.
  EXPECT_EQ(a.VariableCount(), 1u);
  EXPECT_EQ(a.name_ranges.size(), 1u);
  EXPECT_TRUE(a.run_prefixes[VariableTypeSlot(VariableType::Integer)].empty());
  // Adding zero variables returns the next free index, 1, and still claims no prefix, unlike an
  // empty block made through UnnamedBlock.
  EXPECT_EQ(a.AddVariables(VariableType::Integer, 0), 1u);
  EXPECT_TRUE(a.run_prefixes[VariableTypeSlot(VariableType::Integer)].empty());
}

TEST(VariableAllocatorTest, RefusedBoundsAppendNothing) {
  VariableAllocator a;
  try {
    a.AddVariable(VariableType::Integer, 5, 3);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "the upper bound must be greater than or equal to the lower bound");
  }
  EXPECT_EQ(a.VariableCount(), 0u);
  const IndexType id = a.AddVariable(VariableType::Integer, 0, 10);
  EXPECT_EQ(a.GetName(id), "n_1");  // the counter moved on with the refused variable

  // A refused bounded block leaves no name range over indices that were never issued.
  EXPECT_THROW(a.Allocate(VariableType::Integer, "y", {3}, 5.0, 3.0), std::invalid_argument);
  EXPECT_EQ(a.VariableCount(), 1u);
  const IndexType next = a.AddVariable(VariableType::Integer);
  // The refused block had an explicit name, so it used no number of the scalar run, which goes on
  // from n_1 to n_2.
  EXPECT_EQ(a.GetName(next), "n_2");

  const IndexType block = a.Allocate(VariableType::Real, "r", {2}, -1.0, 2.5);
  // One pair of bounds applies to the whole block, so the second element is checked rather than
  // the first.
  EXPECT_EQ(a.Record(block + 1).lower, -1.0);
  EXPECT_EQ(a.Record(block + 1).upper, 2.5);
  EXPECT_EQ(a.Record(block + 1).id, block + 1);
}

TEST(VariableRecordTest, BoundRules) {
  // For Binary and Ising, a bound that merely restates the domain is accepted but not stored, one
  // that would narrow it is refused with advice, and one that excludes every value gets a
  // different message. For Integer, an infinite bound on its open side is accepted and stored as
  // no bound.
  struct Case {
    VariableType type;
    bool lower;  // which bound is set
    double value;
    const char* error;  // nullptr: accepted
    std::optional<double> stored;
  } cases[] = {
      {VariableType::Binary, true, 0, nullptr, std::nullopt},
      {VariableType::Binary, false, 1, nullptr, std::nullopt},
      {VariableType::Binary, true, 0.5,
       "A Binary variable takes {0, 1} and cannot carry the lower bound 0.5. Add a constraint with `equal_to` to fix "
       "the value, or use an Integer variable",
       std::nullopt},
      {VariableType::Binary, true, 1,
       "A Binary variable takes {0, 1} and cannot carry the lower bound 1. Add a constraint with `equal_to` to fix the "
       "value, or use an Integer variable",
       std::nullopt},
      {VariableType::Binary, true, 2,
       "The lower bound 2 leaves no value for a Binary variable, which takes {0, 1}. Give a variable of another type, "
       "or drop the bound",
       std::nullopt},
      {VariableType::Ising, false, -2,
       "The upper bound -2 leaves no value for an Ising variable, which takes {-1, 1}. Give a variable of another "
       "type, or drop the bound",
       std::nullopt},
      {VariableType::Ising, true, -1, nullptr, std::nullopt},
      {VariableType::Integer, true, -kInf, nullptr, std::nullopt},
      {VariableType::Integer, true, kInf, "the lower bound must not be positive infinity, which leaves no value",
       std::nullopt},
      {VariableType::Integer, true, kNaN, "the lower bound must be a finite value or None", std::nullopt},
      {VariableType::Integer, false, -kInf, "the upper bound must not be negative infinity, which leaves no value",
       std::nullopt},
      {VariableType::Real, false, kNaN, "the upper bound must be a finite value or None", std::nullopt},
      {VariableType::Integer, true, 3, nullptr, 3.0},
      {VariableType::Real, false, 2.5, nullptr, 2.5},
  };
  for (const Case& c : cases) {
    VariableRecord r{0, c.type, std::nullopt, std::nullopt};
    // The check also stores the accepted bound in the record, which is why the stored value is
    // compared afterwards.
    auto set = [&] { c.lower ? r.CheckLowerBound(c.value) : r.CheckUpperBound(c.value); };
    if (c.error) {
      try {
        set();
        // Unlike FAIL, this does not return from the test, so the remaining cases still run.
        ADD_FAILURE() << c.value;
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    } else {
      EXPECT_NO_THROW(set());
    }
    // Refused cases are compared too: a bound that throws must leave the field unset.
    EXPECT_EQ(c.lower ? r.lower : r.upper, c.stored) << c.value;
  }

  VariableRecord n{0, VariableType::Integer, std::nullopt, 3.0};
  // Equal bounds are allowed and fix the value at 3. The refused 4 then leaves that lower bound in
  // place, and passing nullopt clears it.
  EXPECT_NO_THROW(n.CheckLowerBound(3.0));
  EXPECT_THROW(n.CheckLowerBound(4.0), std::invalid_argument);
  EXPECT_EQ(n.lower, 3.0);
  n.CheckLowerBound(std::nullopt);
  EXPECT_FALSE(n.lower.has_value());
}

TEST(VariableTypeTest, TextFormsAndNames) {
  EXPECT_EQ(Format("{}", VariableType::Ising), "Ising");
  EXPECT_EQ(Format("{:r}", VariableType::Ising), "VariableType.Ising");
  EXPECT_EQ(EnumFromString<VariableType>("bInArY"), VariableType::Binary);
  EXPECT_THROW(EnumFromString<VariableType>("bool"), std::invalid_argument);
  // A value outside the enumerators yields an empty name instead of throwing, whereas parsing an
  // unknown name throws.
  EXPECT_EQ(VariableTypeName(static_cast<VariableType>(7)), "");
  EXPECT_EQ(static_cast<int>(VariableType::Real), 3);
}

}  // namespace
}  // namespace tessra
