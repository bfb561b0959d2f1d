// Polynomial core: products, the builder, compressed-form arithmetic, substitution and the
// term-map path, each at one thread, 8 threads and the full pool, with its ratio to a plain
// baseline measured in the same run (the same terms filled into a boost::unordered_flat_map,
// or memcpy for array copies). Counter x_baseline = time / baseline time.
#include <benchmark/benchmark.h>

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bench_timing.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/poly/power.hpp"
#include "tessra/poly/substitute.hpp"
#include "tessra/runtime/settings.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace {

using namespace tessra;
using Clock = std::chrono::steady_clock;
using FlatMap = boost::unordered_flat_map<std::uint64_t, double>;

using bench::Baseline;
using bench::Seconds;

// Runs op under a thread limit (0: the full pool), as bench::RunTimed does.
void RunTimed(benchmark::State& state, double baseline, const std::function<void()>& op) {
  // The thread limit is the only argument of these benchmarks, hence range(0).
  SetNumThreads(static_cast<std::uint32_t>(state.range(0)));
  bench::RunTimed(state, baseline, op);
  // Read before the limit is reset, so a run with argument 0 reports the budget it actually had.
  state.counters["threads"] = static_cast<double>(WorkerBudget());
  SetNumThreads(0);
}

std::shared_ptr<VariableAllocator> Binaries(std::size_t n) {
  auto a = std::make_shared<VariableAllocator>();
  a->AddVariables(VariableType::Binary, n);
  return a;
}

// s = sum of w_i x_i with distinct weights.
Poly WeightedSum(const std::shared_ptr<VariableAllocator>& a, std::size_t n, double scale) {
  PolyBuilder b(a, n);
  // For scale 1 the weights run from 1.0 to 1 + 0.001(n - 1), which is 3.999 for n = 3000. None is
  // zero, so every variable keeps its term.
  for (IndexType i = 0; i < n; ++i) b.AddLinearTerm(i, scale * (1.0 + 0.001 * i));
  return b.Finish();
}

// ---- 1. s·s over 3,000 binary variables ----

// The (index, coefficient) list of a linear polynomial, for the baselines.
std::vector<std::pair<IndexType, double>> LinearTerms(const Poly& p) {
  std::vector<std::pair<IndexType, double>> out;
  // Reads only the first variable of each key, so p must have no constant term and nothing above
  // degree one. WeightedSum meets this.
  for (const auto& [k, c] : p) out.emplace_back(k[0], c);
  return out;
}

// Members initialize in declaration order, and each one uses the one before it, so the order must
// stay a, s, terms.
struct Product {
  std::shared_ptr<VariableAllocator> a = Binaries(3000);
  Poly s = WeightedSum(a, 3000, 1.0);
  std::vector<std::pair<IndexType, double>> terms = LinearTerms(s);
};
Product& ProductData() {
  // Built on the first call and then shared by both squaring benchmarks and their baseline. The
  // benchmarks call this before RunTimed, which keeps the setup out of the measured operation.
  static Product d;
  return d;
}

double ProductBaseline() {
  const Product& d = ProductData();
  return Baseline("product", [&] {
    FlatMap m;
    // 4,501,500 keys: 4,498,500 pairs with i < j and 3,000 linear terms. Reserving them all avoids
    // rehashing during the fill.
    m.reserve(3000 * 3001 / 2);
    for (const auto& [i, ci] : d.terms)
      for (const auto& [j, cj] : d.terms) {
        // A binary variable satisfies x² = x, so the diagonal goes to a linear key, marked by
        // 3000, one past the last index. Ordering the pair makes (5, 2) and (2, 5) meet at the key
        // for (2, 5).
        const std::uint64_t key = i == j ? detail::PackKey(3000, i) : detail::PackKey(std::min(i, j), std::max(i, j));
        m[key] += ci * cj;
      }
    benchmark::DoNotOptimize(m.size());
  });
}

void BM_ProductSquareOfSum(benchmark::State& state) {
  const Product& d = ProductData();
  RunTimed(state, ProductBaseline(), [&] { benchmark::DoNotOptimize((d.s * d.s).TermCount()); });
}

void BM_SquareOfSum(benchmark::State& state) {
  const Product& d = ProductData();
  RunTimed(state, ProductBaseline(), [&] { benchmark::DoNotOptimize(Square(d.s).TermCount()); });
}

// ---- 2. the coefficient-matrix path: 16 million quadratic terms over 4,000 variables ----

constexpr IndexType kMatrix = 4000;
// Entries are at least 1 and not symmetric: (1, 0) gives 1.0001 and (0, 1) gives 1.0000001. The
// two are summed into one coefficient, and no sum can cancel to zero.
double MatrixEntry(IndexType r, IndexType s) { return 1.0 + 1e-4 * r + 1e-7 * s; }

double MatrixBaseline() {
  return Baseline("matrix", [] {
    FlatMap m;
    // The 16,000,000 additions land on 4000 · 4001 / 2 = 8,002,000 distinct keys.
    m.reserve(std::size_t{kMatrix} * (kMatrix + 1) / 2);
    for (IndexType r = 0; r < kMatrix; ++r)
      for (IndexType s = 0; s < kMatrix; ++s) {
        const std::uint64_t key = r == s ? detail::PackKey(kMatrix, r) : detail::PackKey(std::min(r, s), std::max(r, s));
        m[key] += MatrixEntry(r, s);
      }
    benchmark::DoNotOptimize(m.size());
  });
}

void BM_BuilderMatrixSerialFeed(benchmark::State& state) {
  static auto a = Binaries(kMatrix);
  RunTimed(state, MatrixBaseline(), [&] {
    // The builder is created inside the operation, so its construction and Finish are timed along
    // with the feed. The count passed is the number of additions, before equal pairs merge.
    PolyBuilder b(a, std::size_t{kMatrix} * kMatrix);
    for (IndexType r = 0; r < kMatrix; ++r)
      for (IndexType s = 0; s < kMatrix; ++s) b.AddQuadraticTerm(r, s, MatrixEntry(r, s));
    benchmark::DoNotOptimize(b.Finish().TermCount());
  });
}

void BM_BuilderMatrixPoolFeed(benchmark::State& state) {
  static auto a = Binaries(kMatrix);
  RunTimed(state, MatrixBaseline(), [&] {
    PolyBuilder b(a, std::size_t{kMatrix} * kMatrix);
    // Read inside the operation, after RunTimed has set the limit, so the number of pieces follows
    // the benchmark's argument.
    const std::size_t pieces = std::max<std::size_t>(1, WorkerBudget());
    // One plan is taken from the target builder and shared by all the buffers that are later added
    // to it.
    const PolyBuilder::SparsePlan plan = b.Plan();
    // The optionals let each task construct its own buffer in place. A task touches only the slots
    // in its range, so no lock is needed.
    std::vector<std::optional<PolyBuilder::Buffer>> parts(pieces);
    ParallelFor(0, pieces, pieces, [&](std::size_t pb, std::size_t pe) {
      for (std::size_t p = pb; p < pe; ++p) {
        // Neighbouring pieces share a boundary, so each row is fed exactly once even when the
        // division is uneven: three pieces get rows 0..1332, 1333..2665 and 2666..3999.
        const IndexType r0 = static_cast<IndexType>(kMatrix * p / pieces), r1 = static_cast<IndexType>(kMatrix * (p + 1) / pieces);
        parts[p].emplace(a, plan, std::uint64_t{r1 - r0} * kMatrix);
        for (IndexType r = r0; r < r1; ++r)
          for (IndexType s = 0; s < kMatrix; ++s) parts[p]->AddQuadraticTerm(r, s, MatrixEntry(r, s));
      }
    });
    b.ReserveBuffers(pieces);
    // Runs after ParallelFor has filled every slot. Buffers are added in row order, whichever task
    // finished first, and are moved from, so parts is spent afterwards.
    for (auto& part : parts) b.AddBuffer(std::move(*part));
    benchmark::DoNotOptimize(b.Finish().TermCount());
  });
}

// ---- 3. arithmetic on two 5-million-entry compressed polynomials ----

struct Compressed {
  // 3,162 variables give 3162 · 3163 / 2 = 5,000,703 terms. Scaling the sum by -0.5 scales its
  // square by 0.25, so q has the same terms as p, all positive, and p + q cancels nothing.
  std::shared_ptr<VariableAllocator> a = Binaries(3162);
  Poly p = Square(WeightedSum(a, 3162, 1.0));
  Poly q = Square(WeightedSum(a, 3162, -0.5));
};
Compressed& CompressedData() {
  static Compressed d;
  return d;
}

double FillBaseline(const std::string& name, std::initializer_list<const Poly*> polys) {
  return Baseline(name, [&] {
    FlatMap m;
    std::size_t n = 0;
    // This total is an upper bound on the keys; p and q hold the same ones, so their union needs
    // only half of it.
    for (const Poly* p : polys) n += p->TermCount();
    m.reserve(n);
    for (const Poly* p : polys) {
      // Dereferenced without a check, so each polynomial passed in must be in compressed form. The
      // entries of row r are offsets[r] up to offsets[r + 1], and rows[r] is the first half of
      // their key.
      const detail::QuadCsr& f = *p->SparseForm();
      for (std::size_t r = 0; r < f.RowCount(); ++r)
        for (std::uint64_t k = f.offsets[r]; k < f.offsets[r + 1]; ++k)
          m[detail::PackKey(f.rows[r], f.columns[k])] += f.coefficients[k];
    }
    benchmark::DoNotOptimize(m.size());
  });
}

double CopyBaseline() {
  const Compressed& d = CompressedData();
  return Baseline("copy", [&] {
    const detail::QuadCsr& f = *d.p.SparseForm();
    detail::QuadCsr c;
    // The arrays are sized first because memcpy needs existing storage; the allocation is
    // therefore part of the baseline.
    c.rows.resize(f.rows.size());
    c.offsets.resize(f.offsets.size());
    c.columns.resize(f.columns.size());
    c.coefficients.resize(f.coefficients.size());
    // The factors 4, 8, 4 and 8 are the element sizes in bytes of the four arrays and must follow
    // any change to the types in QuadCsr.
    std::memcpy(c.rows.data(), f.rows.data(), f.rows.size() * 4);
    std::memcpy(c.offsets.data(), f.offsets.data(), f.offsets.size() * 8);
    std::memcpy(c.columns.data(), f.columns.data(), f.columns.size() * 4);
    std::memcpy(c.coefficients.data(), f.coefficients.data(), f.coefficients.size() * 8);
    benchmark::DoNotOptimize(c.coefficients.data());
  });
}

void BM_CompressedAdd(benchmark::State& state) {
  const Compressed& d = CompressedData();
  RunTimed(state, FillBaseline("p+q", {&d.p, &d.q}), [&] { benchmark::DoNotOptimize((d.p + d.q).TermCount()); });
}
void BM_CompressedNegate(benchmark::State& state) {
  const Compressed& d = CompressedData();
  // Negation, like scaling by 2 below, changes coefficients but not which terms exist, so a plain
  // copy of the arrays is the yardstick.
  RunTimed(state, CopyBaseline(), [&] { benchmark::DoNotOptimize((-d.p).TermCount()); });
}
void BM_CompressedScale(benchmark::State& state) {
  const Compressed& d = CompressedData();
  RunTimed(state, CopyBaseline(), [&] { benchmark::DoNotOptimize((d.p * 2.0).TermCount()); });
}
void BM_CompressedPlusConstant(benchmark::State& state) {
  const Compressed& d = CompressedData();
  // p has no constant term, so adding 1.0 brings in a new term instead of updating one.
  RunTimed(state, FillBaseline("p", {&d.p}), [&] { benchmark::DoNotOptimize((d.p + 1.0).TermCount()); });
}

// ---- 4. x_i -> 1 - y_i in the product of (1) ----

struct Substitution {
  // Variables 0..2999 are the x_i and 3000..5999 the y_i, so y_i is variable 3000 + i.
  std::shared_ptr<VariableAllocator> a = Binaries(6000);
  Poly product;
  SubstitutionMap map;
  Substitution() {
    const Poly s = WeightedSum(a, 3000, 1.0);
    product = s * s;
    for (IndexType i = 0; i < 3000; ++i) map.insert_or_assign(i, 1.0 - Poly(a, Symbols(3000 + i)));
  }
};
Substitution& SubstitutionData() {
  static Substitution d;
  return d;
}

void BM_SubstituteComplement(benchmark::State& state) {
  const Substitution& d = SubstitutionData();
  const double baseline = Baseline("substitute", [&] {
    FlatMap m;
    m.reserve(d.product.TermCount() * 2);
    const detail::QuadCsr& f = *d.product.SparseForm();
    for (std::size_t r = 0; r < f.RowCount(); ++r)
      for (std::uint64_t k = f.offsets[r]; k < f.offsets[r + 1]; ++k) {
        const double c = f.coefficients[k];
        const std::uint32_t i = f.rows[r], j = f.columns[k];
        // The sentinel row holds the linear terms, where only the column names a variable.
        if (i == f.sentinel) {  // c x_j -> c - c y_j
          m[detail::PackKey(6000, 6000)] += c;
          m[detail::PackKey(6000, 3000 + j)] -= c;
          continue;
        }
        // c x_i x_j becomes c(1 - y_i)(1 - y_j) = c - c y_j - c y_i + c y_i y_j. In these keys
        // 6000 stands for "no variable". For i = 0, j = 1 the quadratic key is (3000, 3001);
        // adding 3000 to both keeps them in order.
        m[detail::PackKey(6000, 6000)] += c;
        m[detail::PackKey(6000, 3000 + j)] -= c;
        m[detail::PackKey(6000, 3000 + i)] -= c;
        m[detail::PackKey(3000 + i, 3000 + j)] += c;
      }
    benchmark::DoNotOptimize(m.size());
  });
  RunTimed(state, baseline,
           [&] { benchmark::DoNotOptimize(detail::SubstituteByMap(d.product, d.map, nullptr).TermCount()); });
}

// ---- 5. (sum of 200 integer variables)^3: the term-map path ----

void BM_CubeOfIntegerSum(benchmark::State& state) {
  // Integer variables keep x² distinct from x, so the cube has true degree-three terms, including
  // repeated variables.
  static auto a = [] {
    auto x = std::make_shared<VariableAllocator>();
    x->AddVariables(VariableType::Integer, 200);
    return x;
  }();
  static Poly s = WeightedSum(a, 200, 1.0);
  static const auto t = LinearTerms(s);
  const double baseline = Baseline("cube", [&] {
    FlatMap sq;
    // A pair is packed in base 200 with the smaller index first: (3, 5) becomes 3 · 200 + 5 = 605,
    // which the next loop unpacks by division and remainder.
    for (const auto& [i, ci] : t)
      for (const auto& [j, cj] : t) sq[std::uint64_t{std::min(i, j)} * 200 + std::max(i, j)] += ci * cj;
    FlatMap cube;
    // The number of ways to choose three of 200 variables with repetition: 200 · 201 · 202 / 6.
    cube.reserve(1353400);
    for (const auto& [key, c] : sq)
      for (const auto& [kk, ck] : t) {
        std::uint32_t v[3] = {static_cast<std::uint32_t>(key / 200), static_cast<std::uint32_t>(key % 200), kk};
        // Sorting brings every order of the same three variables to one key. Pair 605 with
        // variable 1 gives {1, 3, 5}, packed as (1 · 200 + 3) · 200 + 5 = 40605.
        std::sort(v, v + 3);
        cube[(std::uint64_t{v[0]} * 200 + v[1]) * 200 + v[2]] += c * ck;
      }
    benchmark::DoNotOptimize(cube.size());
  });
  RunTimed(state, baseline, [&] { benchmark::DoNotOptimize(Power(s, 3).TermCount()); });
}

// ---- a 100-city travelling-salesman model: 1 million objective terms, 200 squared one-hot
// penalties of 101 terms, summed into one compressed polynomial (about 2 million terms) ----

void BM_TravellingSalesman100(benchmark::State& state) {
  constexpr IndexType kCities = 100;
  static auto a = Binaries(kCities * kCities);
  // The time index wraps, so step 99 is followed by step 0 and the tour closes: x(5, 100) is x(5,
  // 0), variable 500.
  auto x = [](IndexType city, IndexType t) { return city * kCities + t % kCities; };
  auto distance = [](IndexType i, IndexType j) { return 1.0 + static_cast<double>((i * 7919 + j * 104729) % 1000); };
  const double baseline = Baseline("tsp", [&] {
    FlatMap m;
    // Objective pairs differ in both city and time, while penalty pairs share one of them, so they
    // never meet: 990,000 of each, plus 10,000 linear terms, stay just under the reserve.
    m.reserve(2000000);
    for (IndexType i = 0; i < kCities; ++i)
      for (IndexType j = 0; j < kCities; ++j)
        if (i != j)
          for (IndexType t = 0; t < kCities; ++t) {
            const IndexType u = x(i, t), v = x(j, t + 1);
            m[detail::PackKey(std::min(u, v), std::max(u, v))] += distance(i, j);
          }
    // Expands (sum - 1)² over each group: with x² = x, a variable gets 1 - 2 = -1 and each pair
    // gets 2. Kind 0 fixes the time and runs over cities; kind 1 fixes the city and runs over
    // times.
    for (int kind = 0; kind < 2; ++kind)
      for (IndexType g = 0; g < kCities; ++g)
        for (IndexType p = 0; p < kCities; ++p)
          for (IndexType q = p; q < kCities; ++q) {
            const IndexType u = kind ? x(g, p) : x(p, g), v = kind ? x(g, q) : x(q, g);
            m[p == q ? detail::PackKey(kCities * kCities, u) : detail::PackKey(std::min(u, v), std::max(u, v))] +=
                p == q ? -1.0 : 2.0;
          }
    benchmark::DoNotOptimize(m.size());
  });
  RunTimed(state, baseline, [&] {
    PolyBuilder objective(a, std::size_t{kCities} * kCities * (kCities - 1));
    for (IndexType i = 0; i < kCities; ++i)
      for (IndexType j = 0; j < kCities; ++j)
        if (i != j)
          for (IndexType t = 0; t < kCities; ++t) objective.AddQuadraticTerm(x(i, t), x(j, t + 1), distance(i, j));
    // The penalties are made on the pool, as a model makes its constraints' penalties.
    std::vector<Poly> terms(2 * kCities + 1);
    // Task k writes only terms[k + 1] and uses its own builder, so tasks share no mutable state.
    // Slot 0 is left for the objective.
    ParallelFor(0, 2 * kCities, WorkerBudget(), [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k) {
        // k below 100 is a time constraint and the rest are city constraints: k = 103 sums x(3, p)
        // over all times p.
        const bool by_city = k >= kCities;
        const auto g = static_cast<IndexType>(k % kCities);
        PolyBuilder sum(a, kCities + 1);
        for (IndexType p = 0; p < kCities; ++p) sum.AddLinearTerm(by_city ? x(g, p) : x(p, g), 1.0);
        sum.AddConstant(-1.0);
        terms[k + 1] = Square(sum.Finish());
      }
    });
    terms[0] = objective.Finish();
    PolyBuilder model(a);
    // The objective and the 200 penalties go in as one list, so slot 0 must be filled before this
    // call.
    model.Add(terms);
    benchmark::DoNotOptimize(model.Finish().TermCount());
  });
}

// One thread, 8 threads and the full pool (0).
void Threads(benchmark::internal::Benchmark* b) {
  // With manual time, the library reports the durations handed to it for each iteration instead of
  // its own clock, and MinTime asks for at least one second of them.
  b->Arg(1)->Arg(8)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

BENCHMARK(BM_ProductSquareOfSum)->Apply(Threads);
BENCHMARK(BM_SquareOfSum)->Apply(Threads);
BENCHMARK(BM_BuilderMatrixSerialFeed)->Apply(Threads);
BENCHMARK(BM_BuilderMatrixPoolFeed)->Apply(Threads);
BENCHMARK(BM_CompressedAdd)->Apply(Threads);
BENCHMARK(BM_CompressedNegate)->Apply(Threads);
BENCHMARK(BM_CompressedScale)->Apply(Threads);
BENCHMARK(BM_CompressedPlusConstant)->Apply(Threads);
BENCHMARK(BM_SubstituteComplement)->Apply(Threads);
BENCHMARK(BM_CubeOfIntegerSum)->Apply(Threads);
BENCHMARK(BM_TravellingSalesman100)->Apply(Threads);

}  // namespace

BENCHMARK_MAIN();
