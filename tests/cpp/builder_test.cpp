#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "poly_test_support.hpp"
#include "tessra/poly/power.hpp"
#include "tessra/poly/substitute.hpp"

namespace tessra {
namespace {

using namespace tessra::testing;

// The builder's traces are read once per process: switch them on before any builder runs.
[[maybe_unused]] const bool kTraceOn = (setenv("TOLVANE_TRACE_POLY", "1", 1), true);

// The trace lines of one kind ("PolyBuilder <event>: <reason> (<terms> terms, <n> variables)").
std::vector<std::string> Traces(const CaptureMessages& c) {
  std::vector<std::string> out;
  for (const std::string& m : c.logs) {
    if (m.rfind("PolyBuilder ", 0) != 0 && m.rfind("Poly left", 0) != 0) continue;
    out.push_back(m.substr(0, m.find(" from ")));
  }
  return out;
}

// Compressed forms identical entry by entry, coefficients bit for bit.
void ExpectSameForm(const Poly& a, const Poly& b) {
  ASSERT_TRUE(a.IsSparse());
  ASSERT_TRUE(b.IsSparse());
  const detail::QuadCsr &x = *a.SparseForm(), &y = *b.SparseForm();
  EXPECT_EQ(x.sentinel, y.sentinel);
  EXPECT_TRUE(x.rows == y.rows);
  EXPECT_TRUE(x.offsets == y.offsets);
  EXPECT_TRUE(x.columns == y.columns);
  ASSERT_EQ(x.coefficients.size(), y.coefficients.size());
  EXPECT_EQ(std::memcmp(x.coefficients.data(), y.coefficients.data(), x.coefficients.size() * sizeof(double)), 0);
}

TEST(BuilderPlanTest, DecisionsByVariablesAndEstimate) {
  struct Case {
    int variables;  // -1: no allocator
    std::size_t expected;
    bool sparse, buffered;
    const char* trace;  // nullptr: no trace
  } cases[] = {
      {100, 399, false, false, "PolyBuilder declined the sparse form: too few terms for the variable count (399 terms, 100 variables)"},
      {100, 400, true, true, nullptr},
      {1000, 2047, false, false, "PolyBuilder declined the sparse form: too few terms for the variable count (2047 terms, 1000 variables)"},
      {1000, 2048, true, true, nullptr},
      {0, 5000, false, false, "PolyBuilder declined the sparse form: no variable (5000 terms, 0 variables)"},
      {-1, 65535, false, false, "PolyBuilder declined the sparse form: no variable allocator (65535 terms, 0 variables)"},
      {-1, 65536, false, true, "PolyBuilder declined the sparse form: no variable allocator (65536 terms, 0 variables)"},
  };
  for (const Case& c : cases) {
    CaptureMessages capture;
    PolyBuilder b(c.variables < 0 ? nullptr : MakeAllocator(static_cast<std::size_t>(c.variables)), c.expected);
    EXPECT_EQ(b.IsSparse(), c.sparse) << c.variables << " " << c.expected;
    EXPECT_EQ(b.IsBuffered(), c.buffered) << c.variables << " " << c.expected;
    if (c.sparse) {
      EXPECT_EQ(b.Plan().sentinel, static_cast<std::uint32_t>(c.variables));
    }
    if (!c.buffered) {
      EXPECT_GE(b.Result().TermMap().bucket_count(), c.expected);  // reserved
    }
    EXPECT_EQ(Traces(capture), c.trace ? std::vector<std::string>{c.trace} : std::vector<std::string>{});
  }
}

TEST(BuilderBufferTest, PipelineFromTheThreshold) {
  auto a = MakeAllocator(10);
  PolyBuilder::Buffer small(a, {}, 8191), large(a, {}, 8192);
  EXPECT_EQ(small.pipeline, nullptr);
  ASSERT_NE(large.pipeline, nullptr);

  // Through the pipeline, terms enter the map in push order with the same sums and erasures.
  std::mt19937 rng(1);
  std::uniform_int_distribution<IndexType> var(0, 9);
  std::vector<std::pair<Symbols, double>> terms;
  for (int k = 0; k < 3000; ++k) {
    const double c = (k % 7 == 0) ? 1e-12 : (k % 2 ? 1.0 : -1.0);
    terms.emplace_back(Symbols(var(rng), var(rng)), c);
  }
  PolyBuilder direct(a, 10);
  for (auto& [k, c] : terms) {
    direct.AddTerm(k, c);
    large.AddTerm(k, c);
  }
  large.AddConstant(2.0);  // flushes the pipeline first, so the constant comes last
  direct.AddTerm(Symbols(), 2.0);
  large.pipeline->Flush();
  EXPECT_EQ(TermsOf(large.poly), TermsOf(direct.Finish()));

  PolyBuilder::Buffer flushed(a, {}, 8192);
  flushed.AddTerm(Symbols(1u), 1.0);
  flushed.AddConstant(1e-11);  // nothing added, but the pipeline is flushed
  EXPECT_EQ(flushed.pipeline->Staged(), 0u);
  EXPECT_EQ(TermsOf(flushed.poly), (TermList{{{1}, 1}}));
}

TEST(BuilderTermTest, EntryPointsFoldByType) {
  auto a = std::make_shared<VariableAllocator>();
  const IndexType q = a->AddVariable(VariableType::Binary), s = a->AddVariable(VariableType::Ising),
                  n = a->AddVariable(VariableType::Integer), x = a->AddVariable(VariableType::Real);
  a->AddVariables(VariableType::Binary, 996);
  struct Case {
    IndexType i, j;
    TermList expected;
  } cases[] = {{q, q, {{{q}, 2}}}, {s, s, {{{}, 2}}}, {n, n, {{{n, n}, 2}}}, {x, x, {{{x, x}, 2}}}, {x, q, {{{q, x}, 2}}}};
  for (const Case& c : cases) {
    PolyBuilder direct(a, 10);  // neither sparse nor buffered
    ASSERT_FALSE(direct.IsBuffered());
    direct.AddQuadraticTerm(c.i, c.j, 2);
    EXPECT_EQ(TermsOf(direct.Finish()), c.expected);

    PolyBuilder staged(a, 5000);
    ASSERT_TRUE(staged.IsSparse());
    staged.AddQuadraticTerm(c.j, c.i, 2);
    EXPECT_EQ(TermsOf(staged.Finish()), c.expected);

    PolyBuilder::Buffer mapped(a, {}, 10);
    mapped.AddQuadraticTerm(c.i, c.j, 2);
    EXPECT_EQ(TermsOf(mapped.poly), c.expected);
  }

  PolyBuilder b(a, 5000);
  b.AddLinearTerm(7, 0.0);  // a zero is staged unchanged and dropped by the build
  b.AddConstant(3);
  b.AddQuadraticTerm(9, 8, 1);
  b.AddQuadraticTerm(8, 9, -1);  // same packed key: cancels in the build
  EXPECT_EQ(b.CurrentBuffer().keys.size(), 4u);
  EXPECT_EQ(b.CurrentBuffer().keys[1], detail::PackKey(1000, 1000));
  EXPECT_EQ(b.CurrentBuffer().keys[2], b.CurrentBuffer().keys[3]);
  EXPECT_EQ(TermsOf(b.Finish()), (TermList{{{}, 3}}));

  PolyBuilder::Buffer cancel(a, {}, 10);
  cancel.AddLinearTerm(5, 1.5);
  cancel.AddLinearTerm(5, -1.5);
  EXPECT_TRUE(cancel.poly.empty());
}

TEST(BuilderTermTest, TermsThatCannotBeStaged) {
  auto a = MakeAllocator(10);
  {
    CaptureMessages capture;
    PolyBuilder b(a, 100);
    b.AddQuadraticTerm(0, 1, 1);
    b.AddSingleTerm(Key({0, 1, 2}), 2);
    EXPECT_FALSE(b.CurrentBuffer().Staging());
    b.AddQuadraticTerm(1, 0, 3);
    const Poly p = b.Finish();
    EXPECT_FALSE(p.IsSparse());
    EXPECT_EQ(TermsOf(p), (TermList{{{0, 1}, 4}, {{0, 1, 2}, 2}}));
    EXPECT_EQ(Traces(capture), (std::vector<std::string>{
                                   "PolyBuilder moved to the hash map: a buffer holds a term of degree three or higher "
                                   "(0 terms, 10 variables)"}));
  }
  {
    PolyBuilder b(a, 100);
    b.AddLinearTerm(3, 1);
    const IndexType late = a->AddVariable(VariableType::Binary);  // index equal to the sentinel
    b.AddLinearTerm(late, 2);
    EXPECT_FALSE(b.CurrentBuffer().Staging());
    EXPECT_EQ(TermsOf(b.Finish()), (TermList{{{3}, 1}, {{late}, 2}}));
  }
  {
    PolyBuilder b(a, 100);
    b.AddLinearTerm(0, 1);
    b.AddLinearTerm(0, -1);
    b.AddLinearTerm(1, 1e-11);
    const Poly p = b.Finish();
    EXPECT_TRUE(p.IsSparse());
    EXPECT_TRUE(p.empty());
  }
  {
    // A key handed straight to AddTerm on the sparse way is kept, staged or not.
    PolyBuilder b(a, 100);
    b.AddTerm(Key({2, 5}), 1.5);
    b.AddTerm(Key({4}), -2);
    b.AddLinearTerm(4, 0.5);
    const Poly p = b.Finish();
    EXPECT_TRUE(p.IsSparse());
    EXPECT_EQ(TermsOf(p), (TermList{{{2, 5}, 1.5}, {{4}, -1.5}}));
    PolyBuilder c(a, 100);
    c.AddTerm(Key({1, 2, 3}), 1);
    EXPECT_EQ(TermsOf(c.Finish()), (TermList{{{1, 2, 3}, 1}}));
  }
}

TEST(BuilderAddTest, WholePolynomials) {
  auto a = MakeAllocator(100), other = MakeAllocator(3);
  const Poly big = CompressedPoly(a, {{{0, 1}, 1}, {{2}, 2}});
  {
    PolyBuilder b(a, 5000);
    b.Add(big);
    EXPECT_EQ(b.Finish().SparseForm(), big.SparseForm());
  }
  {
    PolyBuilder b(a, 5000);
    const Poly p = b.Finish();
    ASSERT_TRUE(p.IsSparse());
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(p.SparseForm()->RowCount(), 1u);
  }
  {
    PolyBuilder b(nullptr);
    b.Add(Poly(a, 0.0));
    EXPECT_EQ(b.Allocator(), a);
    EXPECT_TRUE(b.Finish().empty());
  }
  {
    PolyBuilder b(a, 5000);
    const std::vector<Poly> mixed{Var(a, 0), Var(other, 0)};
    EXPECT_THROW(b.Add(mixed), std::invalid_argument);
    EXPECT_THROW(b.Add(Var(other, 1)), std::invalid_argument);
    EXPECT_TRUE(b.Finish().empty());
  }
  {
    // A polynomial added after the current buffer left staging still reaches the result.
    PolyBuilder b(a, 5000);
    b.AddSingleTerm(Key({0, 1, 2}), 1);
    ASSERT_FALSE(b.CurrentBuffer().Staging());
    b.Add(MapPoly(a, {{{3, 4}, 2}, {{5}, 3}}));
    b.Add(CompressedPoly(a, {{{6}, 4}}));
    const Poly p = b.Finish();
    EXPECT_TRUE(p == MapPoly(a, {{{0, 1, 2}, 1}, {{3, 4}, 2}, {{5}, 3}, {{6}, 4}}));
  }
  {
    CaptureMessages capture;
    PolyBuilder b(a, 5000);
    b.Add(Var(a, 1));
    b.Add(MapPoly(a, {{{0, 1, 2}, 1}}));
    const Poly p = b.Finish();
    EXPECT_TRUE(p == MapPoly(a, {{{1}, 1}, {{0, 1, 2}, 1}}));
    EXPECT_EQ(Traces(capture), (std::vector<std::string>{"PolyBuilder moved to the hash map: an addend of degree "
                                                         "three or higher (0 terms, 100 variables)"}));
  }
}

TEST(BuilderSpeculativeTest, ThresholdAndLateAllocator) {
  auto a = MakeAllocator(100);
  // n distinct terms of degree at most two: x_i, then x_a x_(a+d) for d = 1, 2, ...
  auto terms_of = [&](std::size_t n) {
    TermList t;
    for (IndexType i = 0; i < n; ++i) {
      const IndexType a = i % 100, d = i / 100;
      if (d == 0)
        t.push_back({{a}, 1.0});
      else
        t.push_back({{std::min(a, (a + d) % 100), std::max(a, (a + d) % 100)}, 1.0});
    }
    return MapPoly(a, t);
  };
  {
    CaptureMessages capture;
    PolyBuilder b(nullptr);
    b.Add(Poly(nullptr, 2.0));
    b.Add(Poly(nullptr, 3.0));
    const Poly p = b.Finish();
    EXPECT_FALSE(p.IsSparse());
    EXPECT_TRUE(p == 5.0);
    EXPECT_TRUE(Traces(capture).empty());
  }
  {
    CaptureMessages capture;
    PolyBuilder b(a);
    b.Add(terms_of(399));
    const Poly p = b.Finish();
    EXPECT_FALSE(p.IsSparse());
    EXPECT_EQ(p.TermCount(), 399u);
    EXPECT_EQ(Traces(capture), (std::vector<std::string>{"PolyBuilder gave up the speculative sparse form: too few "
                                                         "terms for the variable count (399 terms, 100 variables)"}));
  }
  {
    PolyBuilder b(a);
    b.Add(terms_of(400));
    EXPECT_TRUE(b.Finish().IsSparse());
  }
  {
    PolyBuilder b(a);
    b.Add(Var(a, 3));
    b.Add(CompressedPoly(a, {{{4}, 1}}));
    EXPECT_TRUE(b.Finish().IsSparse());
  }
  for (std::size_t extra : {1u, 500u}) {
    // Constants met before the allocator move into the buffer as the constant key.
    PolyBuilder b(nullptr);
    b.Add(Poly(nullptr, 2.0));
    b.Add(terms_of(extra));
    ASSERT_TRUE(b.HasCurrentBuffer());
    EXPECT_EQ(b.CurrentBuffer().keys.front(), detail::PackKey(100, 100));
    const Poly p = b.Finish();
    EXPECT_EQ(p.IsSparse(), extra >= 400);
    EXPECT_EQ(p.ConstantTerm(), 2.0);
    EXPECT_EQ(p.TermCount(), extra + 1);
  }
}

TEST(BuildQuadCsrTest, Cases) {
  struct Case {
    std::uint32_t sentinel;
    std::vector<std::uint64_t> keys;
    std::vector<double> coefficients;
    std::vector<std::uint32_t> rows;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> columns;
    std::vector<double> result;
  };
  using detail::PackKey;
  const Case cases[] = {
      {7, {}, {}, {7}, {0, 0}, {}, {}},
      {10, {PackKey(3, 5), PackKey(3, 5), PackKey(10, 2)}, {1.5, 2.5, -1}, {3, 10}, {0, 1, 2}, {5, 2}, {4.0, -1}},
      {10, {PackKey(2, 4), PackKey(2, 4), PackKey(10, 10)}, {1e-3, -1e-3, 2}, {10}, {0, 1}, {10}, {2}},
      {10, {PackKey(1, 3), PackKey(1, 3), PackKey(1, 4)}, {5e-11, 5e-11, 1}, {1, 10}, {0, 1, 1}, {4}, {1}},
      {10, {PackKey(4, 9), PackKey(4, 2), PackKey(4, 7)}, {1, 2, 3}, {4, 10}, {0, 3, 3}, {2, 7, 9}, {2, 3, 1}},
  };
  for (const Case& c : cases) {
    const detail::QuadTermBlock block{c.keys, c.coefficients};
    const detail::QuadCsr f = detail::BuildQuadCsr(std::span(&block, 1), c.sentinel);
    EXPECT_EQ(std::vector<std::uint32_t>(f.rows.begin(), f.rows.end()), c.rows);
    EXPECT_EQ(std::vector<std::uint64_t>(f.offsets.begin(), f.offsets.end()), c.offsets);
    EXPECT_EQ(std::vector<std::uint32_t>(f.columns.begin(), f.columns.end()), c.columns);
    EXPECT_EQ(std::vector<double>(f.coefficients.begin(), f.coefficients.end()), c.result);
  }
  const std::vector<std::uint64_t> nan_key{detail::PackKey(10, 1)};
  const std::vector<double> nan_coef{std::numeric_limits<double>::quiet_NaN()};
  const detail::QuadTermBlock nan_block{nan_key, nan_coef};
  EXPECT_EQ(detail::BuildQuadCsr(std::span(&nan_block, 1), 10).EntryCount(), 1u);
  EXPECT_EQ(detail::BuildQuadCsr({}, 4).RowCount(), 1u);

  // Both sizes of row and column sets (bitset below 4 terms per index, all indices above).
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::uint32_t> var(0, 99);
  for (std::size_t T : {300u, 404u, 20000u}) {
    std::vector<std::uint64_t> keys;
    std::vector<double> coefs;
    auto a = MakeAllocator(100);
    Poly reference(a, 0.0);
    for (std::size_t k = 0; k < T; ++k) {
      std::uint32_t i = var(rng), j = var(rng);
      if (i > j) std::swap(i, j);
      const bool linear = k % 4 == 0;
      keys.push_back(linear ? detail::PackKey(100, j) : detail::PackKey(i, j));
      coefs.push_back(static_cast<double>(k % 5) - 2);
      reference += Poly(a, Poly::Term(linear ? Symbols(j) : Symbols(i, j), coefs.back()));
    }
    const detail::QuadTermBlock block{keys, coefs};
    const Poly built(a, std::make_shared<const detail::QuadCsr>(detail::BuildQuadCsr(std::span(&block, 1), 100)));
    EXPECT_TRUE(built == reference) << T;
  }
}

// Random polynomials of degree at most two (or one) over n variables.
Poly RandomPoly(const Alloc& a, std::size_t n, std::size_t terms, std::mt19937& rng, bool linear = false) {
  std::uniform_int_distribution<IndexType> var(0, static_cast<IndexType>(n - 1));
  std::uniform_real_distribution<double> coef(-1, 1);
  TermList t;
  for (std::size_t k = 0; k < terms; ++k) {
    IndexType i = var(rng), j = var(rng);
    if (i > j) std::swap(i, j);
    if (linear || k % 3 == 0)
      t.push_back({{i}, coef(rng)});
    else if (i != j)
      t.push_back({{i, j}, coef(rng)});
  }
  t.push_back({{}, 0.5});
  return MapPoly(a, t);
}

TEST(DeterminismTest, CompressedResultsAreIdenticalForAnyThreadLimit) {
  auto a = MakeAllocator(300);
  std::mt19937 rng(11);
  const Poly p = RandomPoly(a, 300, 400, rng, true), q = RandomPoly(a, 300, 300, rng, true);
  std::vector<Poly> addends;
  for (int k = 0; k < 40; ++k) addends.push_back(RandomPoly(a, 300, 300, rng));
  addends.push_back(p * q);

  // The reference sums term by term in a term map, whatever the thread count.
  Poly product_reference(a, 0.0), square_reference(a, 0.0), sum_reference(a, 0.0);
  for (const auto& [kp, cp] : p.TermMap())
    for (const auto& [kq, cq] : q.TermMap())
      product_reference += Poly(a, Poly::Term(detail::MultiplySymbols(kp, kq, p), cp * cq));
  for (const auto& [k1, c1] : p.TermMap())
    for (const auto& [k2, c2] : p.TermMap())
      square_reference += Poly(a, Poly::Term(detail::MultiplySymbols(k1, k2, p), c1 * c2));
  for (const Poly& x : addends) {
    Poly m = x;
    m.Expression();
    sum_reference += m;
  }

  // The left factor read from a compressed form, and a substitution x_i -> 1 - x_(i+150).
  PolyBuilder pb(a, 5000);
  pb.Add(p);
  const Poly p_compressed = pb.Finish();
  ASSERT_TRUE(p_compressed.IsSparse());
  SubstitutionMap complement;
  for (IndexType i = 0; i < 150; ++i) complement.insert_or_assign(i, 1.0 - Var(a, i + 150));

  std::vector<Poly> products, compressed_products, squares, sums, substituted;
  for (std::uint32_t threads : {1u, 2u, 8u, 16u}) {
    ScopedThreads scope(threads);
    products.push_back(p * q);
    compressed_products.push_back(p_compressed * q);
    squares.push_back(Square(p));
    PolyBuilder b(a);
    b.Add(addends);
    sums.push_back(b.Finish());
    substituted.push_back(detail::SubstituteByMap(products.back(), complement, nullptr));
  }
  for (std::size_t k = 0; k < products.size(); ++k) {
    ExpectSameForm(products[0], products[k]);
    ExpectSameForm(products[0], compressed_products[k]);
    ExpectSameForm(squares[0], squares[k]);
    ExpectSameForm(sums[0], sums[k]);
    ExpectSameForm(substituted[0], substituted[k]);
  }
  Poly substituted_reference(a, 0.0);
  for (const auto& [key, c] : products[0]) {
    Poly t(nullptr, c);
    for (IndexType i : key) t *= i < 150 ? 1.0 - Var(a, i + 150) : Var(a, i);
    substituted_reference += t;
  }
  EXPECT_TRUE(substituted[0] == substituted_reference);
  EXPECT_TRUE(products[0] == product_reference);
  EXPECT_TRUE(squares[0] == square_reference);
  EXPECT_TRUE(sums[0] == sum_reference);
}

// Sizes at which building, merging and staging split into several pool pieces: the results stay
// identical bit for bit whatever the thread limit.
TEST(DeterminismTest, LargeBuildsMergesAndSumsAreIdenticalForAnyThreadLimit) {
  constexpr std::uint32_t kVariables = 3000;
  auto a = MakeAllocator(kVariables);
  std::mt19937 rng(17);
  std::uniform_int_distribution<std::uint32_t> var(0, kVariables - 1);
  std::uniform_real_distribution<double> coef(-1, 1);
  const std::size_t T = 16 * kCheapItemsPerPiece + 123;  // duplicates included
  std::vector<std::uint64_t> keys(T);
  std::vector<double> coefs(T);
  for (std::size_t k = 0; k < T; ++k) {
    std::uint32_t i = var(rng), j = var(rng);
    if (i > j) std::swap(i, j);
    keys[k] = k % 5 == 0 ? detail::PackKey(kVariables, j) : detail::PackKey(i, j);
    coefs[k] = coef(rng);
  }
  const detail::QuadTermBlock block{keys, coefs};
  std::vector<Poly> parts;  // compressed forms for the merge
  for (int k = 0; k < 4; ++k) parts.push_back(RandomPoly(a, kVariables, 3 * kCheapItemsPerPiece / 4, rng));
  for (Poly& p : parts) {
    PolyBuilder one(a, p.TermCount());
    one.Add(p);
    p = one.Finish();
    ASSERT_TRUE(p.IsSparse());
  }
  std::vector<Poly> mapped;  // map-form addends, staged in pieces
  for (int k = 0; k < 400; ++k) mapped.push_back(RandomPoly(a, kVariables, 900, rng));

  std::vector<Poly> built, merged, summed;
  for (std::uint32_t threads : {1u, 2u, 8u, 16u}) {
    ScopedThreads scope(threads);
    built.emplace_back(a, std::make_shared<const detail::QuadCsr>(detail::BuildQuadCsr(std::span(&block, 1), kVariables)));
    std::vector<const detail::QuadCsr*> forms;
    for (const Poly& p : parts) forms.push_back(p.SparseForm().get());
    merged.emplace_back(a, std::make_shared<const detail::QuadCsr>(detail::MergeQuadCsrMany(forms, kVariables)));
    PolyBuilder b(a);
    b.Add(mapped);
    summed.push_back(b.Finish());
  }
  for (std::size_t k = 1; k < built.size(); ++k) {
    ExpectSameForm(built[0], built[k]);
    ExpectSameForm(merged[0], merged[k]);
    ExpectSameForm(summed[0], summed[k]);
  }
}

TEST(DeterminismTest, TermMapProductsHoldTheSameTerms) {
  // Degree three and more: the term-map way, split over the pool.
  auto a = MakeAllocator(60, VariableType::Integer);
  std::mt19937 rng(2);
  const Poly p = RandomPoly(a, 60, 90, rng), q = RandomPoly(a, 60, 90, rng);
  const Poly serial = [&] {
    ScopedThreads scope(1);
    return p * q * p;
  }();
  const Poly parallel = p * q * p;
  EXPECT_FALSE(parallel.IsSparse());
  EXPECT_TRUE(serial == parallel);
}

}  // namespace
}  // namespace tessra
