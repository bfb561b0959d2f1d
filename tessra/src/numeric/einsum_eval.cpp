// The back half of einsum: every output value as the sum, over the indices not in the output,
// of the product of one element of every operand, accumulated in PolyBuilders.

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "tessra/numeric/accumulate.hpp"
#include "tessra/numeric/einsum.hpp"
#include "tessra/numeric/linear_form.hpp"
#include "tessra/numeric/row_range.hpp"
#include "tessra/poly/builder.hpp"

namespace tessra {

namespace {

/// The linear reading of one polynomial operand, in row-major order of its shape.
struct MonomialArray {
  std::vector<IndexType> var;
  std::vector<double> coef;
  ArrayStrides strides;  ///< row-major strides of the operand's shape
};

/// A list of terms (equal keys may repeat; no zero test) and the polynomial whose allocator
/// types the variables when keys are multiplied.
class TermProduct {
 public:
  void Reset(const Poly& p, double f) {
    terms_.clear();
    source_ = &p;
    if (CountsAsZero(f)) return;
    for (const auto& [key, c] : p) terms_.emplace_back(key, c * f);
  }

  void MultiplyBy(const Poly& q, std::vector<Poly::Term>& scratch) {
    if (terms_.empty()) return;
    if (q.empty()) {
      terms_.clear();
      return;
    }
    if (terms_.size() == 1 && terms_[0].first.empty()) {
      const double c = terms_[0].second;
      Reset(q, c);
      return;
    }
    if (q.IsSingleConstant()) {
      const double c = q.ConstantTerm();
      for (Poly::Term& t : terms_) t.second *= c;
      return;
    }
    if (source_->Allocator() != q.Allocator()) throw std::invalid_argument(kAllocatorMismatchMessage);
    if (q.TermCount() == 1) {
      const Poly::Term k = q.FirstTerm();
      for (Poly::Term& t : terms_) {
        t.first = detail::MultiplySymbols(t.first, k.first, *source_);
        t.second *= k.second;
      }
      return;
    }
    scratch.clear();
    scratch.reserve(terms_.size() * q.TermCount());
    for (const Poly::Term& a : terms_)
      for (const auto& [key, c] : q) scratch.emplace_back(detail::MultiplySymbols(a.first, key, *source_), a.second * c);
    std::swap(terms_, scratch);
  }

  std::span<const Poly::Term> Terms() const noexcept { return terms_; }
  const std::shared_ptr<VariableAllocator>& Allocator() const noexcept { return source_->Allocator(); }

 private:
  std::vector<Poly::Term> terms_;
  const Poly* source_ = nullptr;
};

// Where a pass adds its contribution: a builder (by its single-term rule) or a task's buffer.
struct BuilderSink {
  PolyBuilder* builder;
  void Quadratic(IndexType i, IndexType j, double c) { builder->AddQuadraticTerm(i, j, c); }
  void Linear(IndexType i, double c) { builder->AddLinearTerm(i, c); }
  void Constant(double c) { builder->AddConstant(c); }
  void Terms(const TermProduct& p) { AddTermList(*builder, p.Terms(), p.Allocator()); }
};
struct BufferSink {
  PolyBuilder::Buffer* buffer;
  void Quadratic(IndexType i, IndexType j, double c) { buffer->AddQuadraticTerm(i, j, c); }
  void Linear(IndexType i, double c) { buffer->AddLinearTerm(i, c); }
  void Constant(double c) { buffer->AddConstant(c); }
  void Terms(const TermProduct& p) { buffer->AddTerms(p.Terms(), p.Allocator()); }
};

/// Everything the loop reads, shared read-only by the shares of one call. Operand o's element
/// at a loop position lies at Σ index[e]·stride[o·entries + e] from its data; numeric operands
/// come first, then polynomial ones.
struct EinsumLoop {
  std::vector<std::uint64_t> sizes;  // per table entry, in loop order
  std::vector<std::ptrdiff_t> strides;
  std::vector<const double*> numbers;
  std::vector<const Poly*> polys;
  std::optional<std::vector<MonomialArray>> monomials;

  std::size_t Operands() const noexcept { return numbers.size() + polys.size(); }
  std::ptrdiff_t Stride(std::size_t o, std::size_t e) const noexcept { return strides[o * sizes.size() + e]; }
};

/// Calls f(offsets) at every position of entries [first, last), entry `first` over [lo, hi) and
/// the others over their sizes, the last entry fastest; `offsets` (one per operand) start at
/// the base of the walk and are back there on return. Without entries f runs once.
template <class F>
void Walk(const EinsumLoop& loop, std::size_t first, std::size_t last, std::uint64_t lo, std::uint64_t hi,
          std::ptrdiff_t* offsets, F&& f) {
  if (first == last) {
    f(offsets);
    return;
  }
  if (lo >= hi) return;
  const std::size_t n_ops = loop.Operands();
  auto shift = [&](std::size_t e, std::ptrdiff_t by) {
    for (std::size_t o = 0; o < n_ops; ++o) offsets[o] += by * loop.Stride(o, e);
  };
  auto start_of = [&](std::size_t e) { return e == first ? lo : 0; };
  auto end_of = [&](std::size_t e) { return e == first ? hi : loop.sizes[e]; };
  const std::size_t inner = last - 1;
  const auto inner_count = static_cast<std::ptrdiff_t>(end_of(inner) - start_of(inner));
  std::vector<std::ptrdiff_t> step(n_ops);
  for (std::size_t o = 0; o < n_ops; ++o) step[o] = loop.Stride(o, inner);
  std::vector<std::uint64_t> index(last - first);
  for (std::size_t e = first; e < last; ++e) index[e - first] = start_of(e);
  shift(first, static_cast<std::ptrdiff_t>(lo));
  for (;;) {
    for (std::ptrdiff_t c = 0; c < inner_count; ++c) {
      f(offsets);
      for (std::size_t o = 0; o < n_ops; ++o) offsets[o] += step[o];
    }
    for (std::size_t o = 0; o < n_ops; ++o) offsets[o] -= inner_count * step[o];
    // Carry into the outer entries, odometer style.
    std::size_t e = inner;
    for (;;) {
      if (e == first) {
        shift(first, -static_cast<std::ptrdiff_t>(lo));
        return;
      }
      --e;
      shift(e, 1);
      if (++index[e - first] < end_of(e)) break;
      shift(e, -static_cast<std::ptrdiff_t>(end_of(e) - start_of(e)));
      index[e - first] = start_of(e);
    }
  }
}

/// How a pass adds its contribution, chosen once per call: no polynomial operand (a constant),
/// one or two operands of single degree-1 terms (a linear or a quadratic term), or the general
/// product of the elements.
enum class LoopPath { kConstant, kLinear, kQuadratic, kGeneral };

LoopPath PathOf(const EinsumLoop& loop) noexcept {
  if (loop.polys.empty()) return LoopPath::kConstant;
  if (!loop.monomials) return LoopPath::kGeneral;
  return loop.polys.size() == 2 ? LoopPath::kQuadratic : LoopPath::kLinear;
}

/// One pass of the loop: the numeric factor at the present offsets, then the path's term.
template <class Sink, LoopPath kPath>
class PositionBody {
 public:
  PositionBody(const EinsumLoop& loop, Sink sink) : loop_(loop), sink_(sink) {}
  void SetSink(Sink sink) { sink_ = sink; }

  void operator()(const std::ptrdiff_t* offsets) {
    const std::size_t n_num = loop_.numbers.size();
    double factor = 1.0;
    for (std::size_t o = 0; o < n_num; ++o) factor *= loop_.numbers[o][offsets[o]];
    if constexpr (kPath == LoopPath::kConstant) {
      sink_.Constant(factor);
    } else if constexpr (kPath == LoopPath::kGeneral) {
      product_.Reset(loop_.polys[0][offsets[n_num]], factor);
      for (std::size_t p = 1; p < loop_.polys.size(); ++p)
        product_.MultiplyBy(loop_.polys[p][offsets[n_num + p]], scratch_);
      sink_.Terms(product_);
    } else {
      if (CountsAsZero(factor)) return;
      const MonomialArray& m0 = (*loop_.monomials)[0];
      const std::ptrdiff_t p0 = offsets[n_num];
      if constexpr (kPath == LoopPath::kQuadratic) {
        const MonomialArray& m1 = (*loop_.monomials)[1];
        const std::ptrdiff_t p1 = offsets[n_num + 1];
        sink_.Quadratic(m0.var[p0], m1.var[p1], factor * m0.coef[p0] * m1.coef[p1]);
      } else {
        sink_.Linear(m0.var[p0], factor * m0.coef[p0]);
      }
    }
  }

 private:
  const EinsumLoop& loop_;
  Sink sink_;
  TermProduct product_;
  std::vector<Poly::Term> scratch_;
};

/// Calls f(body) with a PositionBody of the loop's path over `sink`.
template <class Sink, class F>
void WithPositionBody(const EinsumLoop& loop, Sink sink, F&& f) {
  switch (PathOf(loop)) {
    case LoopPath::kConstant: {
      PositionBody<Sink, LoopPath::kConstant> body(loop, sink);
      return f(body);
    }
    case LoopPath::kLinear: {
      PositionBody<Sink, LoopPath::kLinear> body(loop, sink);
      return f(body);
    }
    case LoopPath::kQuadratic: {
      PositionBody<Sink, LoopPath::kQuadratic> body(loop, sink);
      return f(body);
    }
    case LoopPath::kGeneral: {
      PositionBody<Sink, LoopPath::kGeneral> body(loop, sink);
      return f(body);
    }
  }
}

/// The common allocator of every element of the polynomial operands; two different ones throw.
std::shared_ptr<VariableAllocator> FindEinsumAllocator(std::span<PolyArray* const> polys) {
  std::shared_ptr<VariableAllocator> found;
  for (const PolyArray* a : polys)
    ForEachElement(*a, [&](const Poly& p) {
      const auto& al = p.Allocator();
      if (!al || al == found) return;
      if (found) throw std::invalid_argument(kAllocatorMismatchMessage);
      found = al;
    });
  return found;
}

/// The linear readings of one or two polynomial operands; nothing for other counts or when an
/// element is not a single degree-1 term.
std::optional<std::vector<MonomialArray>> MakeMonomialArrays(std::span<PolyArray* const> polys) {
  if (polys.empty() || polys.size() > 2) return std::nullopt;
  std::vector<MonomialArray> out;
  for (const PolyArray* a : polys) {
    MonomialArray m;
    m.var.reserve(a->size());
    m.coef.reserve(a->size());
    bool linear = true;
    ForEachElement(*a, [&](const Poly& p) {
      LinearTerm t;
      if (!linear || !(linear = ReadLinearTerm(p, t))) return;
      m.var.push_back(t.var);
      m.coef.push_back(t.coef);
    });
    if (!linear) return std::nullopt;
    m.strides = RowMajorStrides(std::span<const std::size_t>(a->shape()));
    out.push_back(std::move(m));
  }
  return out;
}

/// An upper bound of the loop positions whose numeric factor is not zero: per numeric operand,
/// its non-zero elements times the sizes of the entries it does not vary along.
std::uint64_t NonZeroPositionBound(std::span<NumArray<double>* const> numbers, std::span<const std::string> labels,
                                   const std::vector<IndexRange>& table, std::uint64_t positions) {
  std::uint64_t bound = positions;
  for (std::size_t o = 0; o < numbers.size(); ++o) {
    const NumArray<double>& a = *numbers[o];
    std::uint64_t nonzero = 0;
    ForEachNumber(a, [&](double x) { nonzero += CountsAsZero(x) ? 0 : 1; });
    std::uint64_t count = nonzero;
    for (const IndexRange& r : table) {
      bool varies = false;
      for (std::size_t d = 0; d < labels[o].size(); ++d) varies = varies || (labels[o][d] == r.label && a.shape()[d] > 1);
      if (!varies) count = SaturatingMultiply(count, r.end);
    }
    bound = std::min(bound, count);
  }
  return bound;
}

/// Splits [0, n) into s parts as the pool loop does: the caller's last part [h, n), the front
/// over min(h, s - 1) tasks, the first ones one longer. Returns the part boundaries.
std::vector<std::uint64_t> SplitRange(std::uint64_t n, std::size_t s) {
  const std::uint64_t h = n * (s - 1) / s;
  const std::uint64_t m = std::min<std::uint64_t>(h, s - 1);
  std::vector<std::uint64_t> bounds{0};
  if (m > 0) {
    const std::uint64_t q = h / m, r = h % m;
    for (std::uint64_t t = 1; t < m; ++t) bounds.push_back(t * q + std::min(t, r));
    bounds.push_back(h);
  }
  bounds.push_back(n);
  return bounds;
}

bool AnyOperandEmpty(const std::vector<EinsumOperand>& operands) {
  return std::any_of(operands.begin(), operands.end(), [](const EinsumOperand& op) {
    return std::visit([](const auto* a) { return a->size() == 0; }, op);
  });
}

}  // namespace

std::variant<Poly, PolyArray> EinSumPolyArray(const std::string& subscripts, const std::vector<EinsumOperand>& operands) {
  std::vector<std::span<const std::size_t>> shapes;
  shapes.reserve(operands.size());
  for (const EinsumOperand& op : operands)
    shapes.push_back(std::visit([](const auto* a) { return std::span<const std::size_t>(a->shape()); }, op));
  EinsumPlan plan = PlanEinsum(subscripts, shapes);

  // The operands split by kind, each keeping its labels.
  std::vector<NumArray<double>*> numbers;
  std::vector<PolyArray*> polys;
  std::vector<std::string> number_labels, poly_labels;
  for (std::size_t o = 0; o < operands.size(); ++o) {
    if (const auto* n = std::get_if<NumArray<double>*>(&operands[o])) {
      numbers.push_back(*n);
      number_labels.push_back(plan.labels[o]);
    } else {
      polys.push_back(std::get<PolyArray*>(operands[o]));
      poly_labels.push_back(plan.labels[o]);
    }
  }

  if (plan.table.empty()) {
    // Every operand has rank 0.
    const std::shared_ptr<VariableAllocator> allocator = FindEinsumAllocator(polys);
    double factor = 1.0;
    for (const NumArray<double>* n : numbers) factor *= n->data()[0];
    Poly result;
    if (polys.empty()) {
      result += 1.0;
    } else {
      result = polys[0]->data()[0];
      for (std::size_t p = 1; p < polys.size(); ++p) result *= polys[p]->data()[0];
    }
    result *= factor;
    return result;
  }

  const bool scalar = plan.output.empty();
  std::optional<PolyArray> result;
  if (!scalar) result = NewPolyArray(plan.output_shape);
  if (AnyOperandEmpty(operands)) {
    if (scalar) return Poly();
    return std::move(*result);
  }

  // Loop order: a scalar result splits its largest index; an array result walks its output
  // entries first (in output order), then the contracted ones.
  std::vector<IndexRange>& table = plan.table;
  if (scalar) {
    std::stable_sort(table.begin(), table.end(), [](const IndexRange& a, const IndexRange& b) { return a.end > b.end; });
  } else {
    for (std::size_t p = 0; p < plan.output.size(); ++p) {
      const auto it = std::find_if(table.begin() + static_cast<std::ptrdiff_t>(p), table.end(),
                                   [&](const IndexRange& r) { return r.label == plan.output[p]; });
      std::swap(table[p], *it);
    }
  }

  const std::shared_ptr<VariableAllocator> allocator = FindEinsumAllocator(polys);
  EinsumLoop loop;
  loop.monomials = MakeMonomialArrays(polys);
  const std::size_t entries = table.size();
  for (const IndexRange& r : table) loop.sizes.push_back(r.end);
  loop.strides.assign((numbers.size() + polys.size()) * entries, 0);
  auto add_strides = [&](std::size_t o, const std::string& labels, std::span<const std::size_t> shape,
                         std::span<const std::ptrdiff_t> strides) {
    for (std::size_t d = 0; d < labels.size(); ++d) {
      if (labels[d] == kBroadcastOneLabel || shape[d] == 1) continue;
      const auto e = static_cast<std::size_t>(
          std::find_if(table.begin(), table.end(), [&](const IndexRange& r) { return r.label == labels[d]; }) - table.begin());
      loop.strides[o * entries + e] += strides[d];
    }
  };
  for (std::size_t o = 0; o < numbers.size(); ++o) {
    loop.numbers.push_back(numbers[o]->data());
    add_strides(o, number_labels[o], numbers[o]->shape(), numbers[o]->strides());
  }
  for (std::size_t p = 0; p < polys.size(); ++p) {
    loop.polys.push_back(polys[p]->data());
    const std::span<const std::ptrdiff_t> strides =
        loop.monomials ? std::span<const std::ptrdiff_t>((*loop.monomials)[p].strides) : polys[p]->strides();
    add_strides(numbers.size() + p, poly_labels[p], polys[p]->shape(), strides);
  }
  // The fast paths and a result without polynomials have degree at most two.
  const bool degree_two = loop.monomials.has_value() || polys.empty();
  const std::size_t budget = IsPoolWorker() ? 1 : WorkerBudget();
  std::vector<std::ptrdiff_t> base(loop.Operands(), 0);

  if (scalar) {
    std::uint64_t positions = 1;
    for (std::uint64_t s : loop.sizes) positions = SaturatingMultiply(positions, s);
    const std::uint64_t bound = NonZeroPositionBound(numbers, number_labels, table, positions);
    const std::uint64_t hint = CapTermHint(bound, allocator, degree_two);
    const std::uint64_t size0 = loop.sizes[0];
    // A position walks the operands, multiplies and stages a term: the work of a few cheap items,
    // so a piece carries a quarter of the pool's count of those (a 25-city tour stays serial).
    const std::uint64_t workers = budget < 2 ? 1 : PoolPieces(positions, kCheapItemsPerPiece / 4);
    const auto shares = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(size0 / 4, 1), workers));
    PolyBuilder builder(allocator, static_cast<std::size_t>(hint));
    // Staging takes one key per position: on the sparse way the bound reserves them (address
    // space only until written), where the capped hint would make them grow, copy and fault
    // again several times over.
    const std::uint64_t staged = builder.IsSparse() ? std::min(bound, kMaxStagingHint) : hint;
    if (shares == 1) {
      // The builder-level choice made once: a buffered builder's terms go to its buffer.
      auto run = [&](auto sink) {
        WithPositionBody(loop, sink, [&](auto& body) { Walk(loop, 0, entries, 0, size0, base.data(), body); });
      };
      if (builder.IsBuffered()) {
        builder.StartBuffer();
        if (builder.IsSparse()) {
          builder.CurrentBuffer().keys.reserve(staged);
          builder.CurrentBuffer().coefficients.reserve(staged);
        }
        run(BufferSink{&builder.CurrentBuffer()});
      } else {
        run(BuilderSink{&builder});
      }
      return builder.Finish();
    }
    const std::vector<std::uint64_t> bounds = SplitRange(size0, shares);
    const std::size_t parts = bounds.size() - 1;
    const std::uint64_t per_index = positions / size0;
    std::vector<std::optional<PolyBuilder::Buffer>> buffers(parts);
    ParallelFor(0, parts, parts, [&](std::size_t first, std::size_t last) {
      for (std::size_t s = first; s < last; ++s) {
        const std::uint64_t expected = std::min(SaturatingMultiply(bounds[s + 1] - bounds[s], per_index), staged);
        PolyBuilder::Buffer buffer(builder.Allocator(), builder.Plan(), expected);
        std::vector<std::ptrdiff_t> offsets(loop.Operands(), 0);
        WithPositionBody(loop, BufferSink{&buffer},
                         [&](auto& body) { Walk(loop, 0, entries, bounds[s], bounds[s + 1], offsets.data(), body); });
        buffers[s].emplace(std::move(buffer));
      }
    });
    builder.ReserveBuffers(parts);
    for (auto& b : buffers) builder.AddBuffer(std::move(*b));
    return builder.Finish();
  }

  // An array result: one builder per output element, shares along the first output dimension.
  const std::size_t outputs = plan.output.size();
  std::uint64_t hint = 1;
  for (std::size_t e = outputs; e < entries; ++e) hint = SaturatingMultiply(hint, loop.sizes[e]);
  for (const PolyArray* a : polys) {
    std::size_t most = 1;
    ForEachElement(*a, [&](const Poly& p) { most = std::max(most, p.TermCount()); });
    hint = SaturatingMultiply(hint, most);
  }
  hint = CapTermHint(hint, allocator, degree_two);
  const std::size_t n0 = plan.output_shape[0];
  const std::size_t shares = budget >= 2 && n0 >= 8 ? std::min(n0 / 4, budget) : 1;
  const std::size_t row_elements = result->size() / n0;
  Poly* out = result->data();
  ParallelFor(0, n0, shares, [&](std::size_t first, std::size_t last) {
    std::vector<std::ptrdiff_t> offsets(loop.Operands(), 0);
    std::size_t at = first * row_elements;
    const std::uint64_t contracted_end = outputs < entries ? loop.sizes[outputs] : 0;
    WithPositionBody(loop, BuilderSink{nullptr}, [&](auto& body) {
      Walk(loop, 0, outputs, first, last, offsets.data(), [&](std::ptrdiff_t* element_offsets) {
        PolyBuilder builder(allocator, static_cast<std::size_t>(hint));
        body.SetSink(BuilderSink{&builder});
        Walk(loop, outputs, entries, 0, contracted_end, element_offsets, body);
        out[at++] = builder.Finish();
      });
    });
  });
  return std::move(*result);
}

}  // namespace tessra
