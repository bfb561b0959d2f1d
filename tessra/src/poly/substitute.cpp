#include "tessra/poly/substitute.hpp"

#include <cmath>
#include <stdexcept>

#include <deque>

#include <boost/unordered/unordered_flat_map.hpp>

#include "map_prefetch.hpp"
#include "product_kernel.hpp"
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

// A replacement read once: its terms for the short-key products, and its degree.
struct Replacement {
  const Poly* poly;
  std::vector<ProductTerm> terms;
  std::int32_t degree;
};

// Each variable's replacement, looked up once per distinct index (the lookup is called on the
// calling thread only); allocators are checked at the first occurrence of each index.
class ReplacementTable {
 public:
  ReplacementTable(const Poly& p, const std::shared_ptr<VariableAllocator>& target, SubstitutionLookup lookup)
      : p_(p), target_(target), lookup_(lookup) {
    const std::size_t vars = p.Allocator() ? p.Allocator()->VariableCount() : 0;
    // A dense table when it is small next to the work; a hash map otherwise.
    if (vars <= 8 * p.TermCount() + 1024) dense_.assign(vars, kUnknown);
  }

  /// The replacement of i, or null.
  const Replacement* Find(IndexType i) {
    std::int32_t slot;
    if (i < dense_.size()) {
      slot = dense_[i];
      if (slot == kUnknown) slot = dense_[i] = Resolve(i);
    } else {
      auto [it, inserted] = sparse_.try_emplace(i, kUnknown);
      if (inserted) it->second = Resolve(i);
      slot = it->second;
    }
    return slot < 0 ? nullptr : &replacements_[static_cast<std::size_t>(slot)];
  }
  /// The replacement of an index already met by Find; read only, so pool tasks may call it.
  const Replacement* Resolved(IndexType i) const {
    const std::int32_t slot = i < dense_.size() ? dense_[i] : sparse_.find(i)->second;
    return slot < 0 ? nullptr : &replacements_[static_cast<std::size_t>(slot)];
  }

 private:
  static constexpr std::int32_t kUnknown = -2, kNone = -1;
  void Check(const std::shared_ptr<VariableAllocator>& a) const {
    if (a && target_ && a != target_) throw std::invalid_argument(kAllocatorMismatchMessage);
  }
  std::int32_t Resolve(IndexType i) {
    const Poly* r = lookup_(i);
    if (r == nullptr) {
      Check(p_.Allocator());
      return kNone;
    }
    Check(r->Allocator());
    auto [it, inserted] = by_poly_.try_emplace(r, static_cast<std::int32_t>(replacements_.size()));
    if (inserted) replacements_.push_back(Replacement{r, ReadProductTerms(*r), r->Degree()});
    return it->second;
  }

  const Poly& p_;
  const std::shared_ptr<VariableAllocator>& target_;
  SubstitutionLookup lookup_;
  std::vector<std::int32_t> dense_;
  boost::unordered_flat_map<IndexType, std::int32_t> sparse_;
  boost::unordered_flat_map<const Poly*, std::int32_t> by_poly_;
  std::deque<Replacement> replacements_;  // stable addresses
};

// Calls f(term) for the terms [first, last) of p in stored order.
template <class F>
void ForEachTermIn(const Poly& p, std::size_t first, std::size_t last, F&& f) {
  if (!p.IsSparse()) {
    const Poly::Term* t = p.TermMap().values_container().data();
    for (std::size_t k = first; k < last; ++k) {
      const Symbols& key = t[k].first;
      const std::uint32_t n = key.size();
      f(ProductTerm{&key, n, n > 0 ? key[0] : 0, n > 1 ? key[1] : 0, t[k].second});
    }
    return;
  }
  const QuadCsr& form = *p.SparseForm();
  std::size_t row = static_cast<std::size_t>(
      std::upper_bound(form.offsets.begin(), form.offsets.begin() + static_cast<std::ptrdiff_t>(form.RowCount()), first) -
      form.offsets.begin()) - 1;
  for (std::size_t k = first; k < last; ++k) {
    while (form.offsets[row + 1] <= k) ++row;
    const std::uint32_t r = form.rows[row], c = form.columns[k];
    const double v = form.coefficients[k];
    if (r != form.sentinel)
      f(ProductTerm{nullptr, 2, r, c, v});
    else if (c != form.sentinel)
      f(ProductTerm{nullptr, 1, c, 0, v});
    else
      f(ProductTerm{nullptr, 0, 0, 0, v});
  }
}

// Streams the expansion of terms into one target: a builder (by its single-term rule) or a
// buffer. Short keys are multiplied and staged without making a Symbols.
template <class Target>
class Expander {
 public:
  Expander(Target& target, const ReplacementTable& table, const VariableAllocator* types)
      : target_(target), table_(table), types_(types), records_(types ? types->records.data() : nullptr) {}

  void Term(const ProductTerm& term) {
    kept_.clear();
    reps_.clear();
    const IndexType pair[2] = {term.i0, term.i1};
    const IndexType* idx = term.key ? term.key->data() : pair;
    for (std::uint32_t k = 0; k < term.n; ++k) {
      const Replacement* r = table_.Resolved(idx[k]);
      if (r)
        reps_.push_back(r);
      else
        AppendKept(kept_, idx[k]);
    }
    if (kept_.size() <= 2) {
      const ProductTerm k{nullptr, static_cast<std::uint32_t>(kept_.size()), kept_.size() > 0 ? kept_[0] : 0,
                          kept_.size() > 1 ? kept_[1] : 0, 0};
      Fast(0, k, term.c);
    } else {
      General(0, Symbols(kept_.data(), kept_.data() + kept_.size()), term.c);
    }
  }

 private:
  void Fast(std::size_t d, const ProductTerm& k, double c) {
    if (d == reps_.size()) return Emit(k, c);
    for (const ProductTerm& r : reps_[d]->terms) {
      ProductTerm out;
      if (r.n <= 2 && SmallProduct(k, r, records_, out))
        Fast(d + 1, out, r.c * c);
      else
        General(d + 1, Multiply(k.Key(), r.Key()), r.c * c);
    }
  }
  void General(std::size_t d, const Symbols& k, double c) {
    if (d == reps_.size()) return EmitKey(Symbols(k), c);
    for (const ProductTerm& r : reps_[d]->terms) General(d + 1, Multiply(k, r.Key()), r.c * c);
  }
  Symbols Multiply(const Symbols& a, const Symbols& b) const {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return MultiplySymbols(a, b, *types_);
  }
  void Emit(const ProductTerm& k, double c) {
    PolyBuilder::Buffer* b = BufferOf();
    std::uint64_t packed;
    if (b && b->plan.sparse && PackTerm(k, b->plan.sentinel, packed)) {
      b->keys.push_back(packed);
      b->coefficients.push_back(c);
      return;
    }
    EmitKey(k.Key(), c);
  }
  void EmitKey(Symbols&& k, double c) {
    if (PolyBuilder::Buffer* b = BufferOf())
      b->AddTerm(std::move(k), c);
    else
      Builder().AddTerm(std::move(k), c);
  }
  PolyBuilder::Buffer* BufferOf() {
    if constexpr (std::is_same_v<Target, PolyBuilder::Buffer>) {
      return &target_;
    } else {
      if (!target_.HasCurrentBuffer()) {
        if (!target_.IsBuffered()) return nullptr;
        target_.StartBuffer();
      }
      return &target_.CurrentBuffer();
    }
  }
  PolyBuilder& Builder() {
    if constexpr (std::is_same_v<Target, PolyBuilder>)
      return target_;
    else
      __builtin_unreachable();
  }

  Target& target_;
  const ReplacementTable& table_;
  const VariableAllocator* types_;
  const VariableRecord* records_;
  std::vector<IndexType> kept_;
  std::vector<const Replacement*> reps_;
};

constexpr std::uint64_t kTermsPerPiece = 4096;

}  // namespace

Poly SubstitutePolys(const Poly& p, const std::shared_ptr<VariableAllocator>& target, SubstitutionLookup lookup) {
  ReplacementTable table(p, target, lookup);
  // Counting pass: the exact number of expanded terms (every allocator checked before anything
  // is built), and whether every expanded term is sure to have degree at most two.
  std::uint64_t expected = 0;
  bool at_most_quadratic = true;
  ForEachTermIn(p, 0, p.TermCount(), [&](const ProductTerm& t) {
    std::uint64_t product = 1;
    std::int64_t degree = 0;
    const IndexType pair[2] = {t.i0, t.i1};
    const IndexType* idx = t.key ? t.key->data() : pair;
    for (std::uint32_t k = 0; k < t.n; ++k) {
      const Replacement* r = table.Find(idx[k]);
      product *= r ? r->poly->TermCount() : 1;
      degree += r ? std::max(r->degree, 0) : 1;
    }
    expected += product;
    at_most_quadratic = at_most_quadratic && degree <= 2;
  });
  PolyBuilder builder(target, expected, std::source_location::current());
  const VariableAllocator* types = target ? target.get() : p.Allocator().get();
  const std::size_t n = p.TermCount();

  // Every expanded term stages when the builder is sparse and no term exceeds degree two (all
  // indices were issued before the plan was made): the expansion can then be split into
  // contiguous ranges whose buffers are added in order, which stages the same sequence.
  std::size_t pieces = 1;
  if (builder.IsSparse() && at_most_quadratic) pieces = std::min(PoolPieces(expected, kTermsPerPiece), n);
  if (pieces <= 1) {
    Expander<PolyBuilder> expander(builder, table, types);
    ForEachTermIn(p, 0, n, [&](const ProductTerm& t) { expander.Term(t); });
    return builder.Finish();
  }
  std::vector<std::optional<PolyBuilder::Buffer>> buffers(pieces);
  const PolyBuilder::SparsePlan plan = builder.Plan();
  ParallelFor(0, pieces, pieces, [&](std::size_t b, std::size_t e) {
    for (std::size_t piece = b; piece < e; ++piece) {
      const std::size_t first = n * piece / pieces, last = n * (piece + 1) / pieces;
      buffers[piece].emplace(target, plan, expected * (last - first) / n + 1);
      Expander<PolyBuilder::Buffer> expander(*buffers[piece], table, types);
      ForEachTermIn(p, first, last, [&](const ProductTerm& t) { expander.Term(t); });
    }
  });
  builder.ReserveBuffers(pieces);
  for (auto& buffer : buffers) builder.AddBuffer(std::move(*buffer));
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
