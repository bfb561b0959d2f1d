// The last stages of a conversion: variable compaction into a new allocator and the building of
// the intermediate model.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <stdexcept>

#include "tessra/model/conversion.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {

namespace {

using Op = Conditional::Operator;

// f(i, first, last) over the entries of polys[i] (compressed-form entries or term-map entries)
// for every part of a pool piece of at least kCheapItemsPerPiece entries of all the polynomials:
// a large objective and many small penalties are walked alike.
template <class F>
void ForEachEntryRange(std::span<const Poly* const> polys, const F& f) {
  // prefix[i] is the global number of the first entry of polys[i], which lets a piece start or
  // stop inside a polynomial. Term counts 3, 0 and 5 give 0, 3, 3, 8; cut into two pieces of 4,
  // the first piece calls f(0, 0, 3) and f(2, 0, 1), the second f(2, 1, 5).
  std::vector<std::uint64_t> prefix(polys.size() + 1, 0);
  for (std::size_t i = 0; i < polys.size(); ++i) prefix[i + 1] = prefix[i] + polys[i]->TermCount();
  const std::uint64_t total = prefix.back();
  const std::size_t pieces = PoolPieces(total, kCheapItemsPerPiece);
  const std::uint64_t per_piece = (total + pieces - 1) / pieces;
  ParallelFor(0, pieces, pieces, [&](std::size_t cb, std::size_t ce) {
    for (std::size_t c = cb; c < ce; ++c) {
      // Rounding per_piece up can put the last start beyond the total: 5 entries in 4 pieces make
      // per_piece 2, so piece 3 starts at 6 with stop at 5. The loop below then does not run, and
      // the index found for that start is not used.
      std::uint64_t at = c * per_piece;
      const std::uint64_t stop = std::min(at + per_piece, total);
      // The last prefix not above `at` is wanted, so that empty polynomials sharing the same
      // prefix value are stepped over.
      auto i = static_cast<std::size_t>(std::upper_bound(prefix.begin(), prefix.end(), at) - prefix.begin()) - 1;
      for (; at < stop; ++i) {
        const std::uint64_t end = std::min(prefix[i + 1], stop);
        if (end > at) f(i, at - prefix[i], end - prefix[i]);
        at = end;
      }
    }
  });
}

// f(variable index) for every index in the entries [first, last) of p.
template <class F>
void ForEachVariableIndexIn(const Poly& p, std::uint64_t first, std::uint64_t last, const F& f) {
  if (const auto& form = p.SparseForm()) {
    const std::uint32_t sentinel = form->sentinel;
    // The closing offset is left out of the search, so r stays a valid row. With offsets 0, 2, 2,
    // 5 and first = 2, the search passes the empty row 1 and lands on row 2.
    const auto rows_end = form->offsets.begin() + static_cast<std::ptrdiff_t>(form->RowCount());
    auto r = static_cast<std::size_t>(std::upper_bound(form->offsets.begin(), rows_end, first) - form->offsets.begin()) - 1;
    for (std::uint64_t k = first; k < last; ++r) {
      const std::uint64_t end = std::min(form->offsets[r + 1], last);
      // The row index is reported once for each range that touches the row, not once per entry. A
      // row split between two ranges is reported by both, so f must tolerate repeats. The sentinel
      // stands in a slot that holds no variable and is skipped.
      if (k < end && form->rows[r] != sentinel) f(form->rows[r]);
      for (; k < end; ++k)
        if (form->columns[k] != sentinel) f(form->columns[k]);
    }
    return;
  }
  // The term map keeps its entries in one contiguous array, which is what allows a range to be
  // addressed by entry number.
  const Poly::Term* terms = p.TermMap().values_container().data();
  for (std::uint64_t k = first; k < last; ++k)
    for (IndexType i : terms[k].first) f(i);
}

bool RangeFinite(const Poly& p, std::uint64_t first, std::uint64_t last) {
  if (const auto& form = p.SparseForm()) {
    for (std::uint64_t k = first; k < last; ++k)
      if (!std::isfinite(form->coefficients[k])) return false;
    return true;
  }
  const Poly::Term* terms = p.TermMap().values_container().data();
  for (std::uint64_t k = first; k < last; ++k)
    if (!std::isfinite(terms[k].second)) return false;
  return true;
}

// One flag per variable below `count`: whether a term of one of the polynomials holds it.
std::vector<char> UsedVariables(std::span<const Poly* const> polys, std::size_t count) {
  // One bit per variable, 64 to a word: variable 70 is bit 6 of word 1. The words are atomic
  // because pieces running at the same time can meet variables of the same word.
  std::vector<std::atomic<std::uint64_t>> words((count + 63) / 64);
  ForEachEntryRange(polys, [&](std::size_t i, std::uint64_t first, std::uint64_t last) {
    ForEachVariableIndexIn(*polys[i], first, last, [&](IndexType v) {
      if (v >= count) return;
      std::atomic<std::uint64_t>& w = words[v >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (v & 63);
      // The plain load first spares a write to a shared cache line when the bit is already set,
      // the common case for a variable in many terms. Relaxed order is enough since the bits carry
      // no other data and are read only after the pass.
      if ((w.load(std::memory_order_relaxed) & bit) == 0) w.fetch_or(bit, std::memory_order_relaxed);
    });
  });
  std::vector<char> used(count, 0);
  for (std::size_t v = 0; v < count; ++v) used[v] = (words[v >> 6].load(std::memory_order_relaxed) >> (v & 63)) & 1;
  return used;
}

// Whether every coefficient of each polynomial is finite, one flag per polynomial.
std::vector<char> FiniteFlags(std::span<const Poly* const> polys) {
  // Pieces can share a polynomial, so its flag is atomic, and it only ever goes from false to
  // true. A polynomial without entries is not visited and counts as finite.
  std::vector<std::atomic<bool>> broken(polys.size());
  ForEachEntryRange(polys, [&](std::size_t i, std::uint64_t first, std::uint64_t last) {
    if (!RangeFinite(*polys[i], first, last)) broken[i].store(true, std::memory_order_relaxed);
  });
  std::vector<char> finite(polys.size());
  for (std::size_t i = 0; i < polys.size(); ++i) finite[i] = !broken[i].load(std::memory_order_relaxed);
  return finite;
}

// A new allocator of the used variables in ascending old index: same types, bounds and
// displayed names, and the source's naming state.
std::shared_ptr<VariableAllocator> CompactAllocator(const VariableAllocator& source, const std::vector<char>& used,
                                                    RemapTable* remap) {
  // Each kept variable gets the next free index, so the new records are dense and in the old
  // order. With flags 0, 1, 1, 0, 1 the old indices 1, 2, 4 become 0, 1, 2. If one name range
  // covers all five from offset 0, it becomes two: first 0, count 2, offset 1, and first 2, count
  // 1, offset 4.
  auto out = std::make_shared<VariableAllocator>();
  out->base_prefixes = source.base_prefixes;
  out->run_prefixes = source.run_prefixes;
  out->run_counters = source.run_counters;
  std::size_t kept = 0;
  for (char u : used) kept += u != 0;
  out->records.reserve(kept);
  if (remap) remap->reserve(kept);
  const auto& ranges = source.name_ranges;
  // The source range that the last new range was made from, while it may still be extended.
  constexpr std::size_t kNone = SIZE_MAX;
  std::size_t open_range = kNone;
  IndexType previous = 0;
  for (std::size_t v = 0; v < used.size(); ++v) {
    if (!used[v]) continue;
    const auto old_index = static_cast<IndexType>(v);
    const auto i = static_cast<IndexType>(out->records.size());
    VariableRecord record = source.Record(old_index);
    record.id = i;
    out->records.push_back(std::move(record));
    if (remap) remap->emplace(old_index, i);
    // The test on i is needed because previous starts at 0, which is not a kept variable yet; old
    // index 1 as the first one kept would otherwise seem to follow it.
    const bool follows = i > 0 && previous + 1 == old_index;
    previous = old_index;
    if (auto it = source.names.find(old_index); it != source.names.end()) {
      out->names.emplace(i, it->second);
      // An explicit name takes precedence over a range and ends the open one. Extending that range
      // afterwards would make it cover the new index of the named variable instead of the next
      // one.
      open_range = kNone;
      continue;
    }
    // The search needs the source ranges sorted by first. The candidate is the last range starting
    // at or before old_index, and the count check then rejects an index lying in a gap behind it.
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), std::uint64_t{old_index},
                                        [](std::uint64_t x, const NameRange& r) { return x < r.first; });
    if (after == ranges.begin() || old_index - std::prev(after)->first >= std::prev(after)->count) {
      open_range = kNone;
      continue;
    }
    const std::size_t r = static_cast<std::size_t>(std::prev(after) - ranges.begin());
    // Both conditions matter: neighbours may belong to different ranges, and two variables of one
    // range may have a dropped one between them, which leaves a jump in the offsets.
    if (follows && open_range == r) {
      ++out->name_ranges.back().count;
      continue;
    }
    const NameRange& source_range = ranges[r];
    out->name_ranges.push_back(NameRange{i, 1, source_range.offset + (old_index - source_range.first),
                                         source_range.base, source_range.shape});
    open_range = r;
  }
  return out;
}

// Renumbering by an increasing map keeps every key sorted and a compressed form's structure, so
// the arrays are mapped in place of rebuilding the polynomial term by term.
Poly RemapIncreasing(const Poly& p, const std::vector<IndexType>& to,
                     const std::shared_ptr<VariableAllocator>& allocator) {
  if (const auto& form = p.SparseForm()) {
    const std::uint32_t old_sentinel = form->sentinel;
    const auto sentinel = static_cast<std::uint32_t>(allocator->VariableCount());
    // The sentinel moves to the new variable count, above every new index, so it still sorts last.
    // A variable missing from the remap has 0 in `to`, so this is only valid for polynomials that
    // UsedVariables has seen.
    const auto map = [&](std::uint32_t i) { return i == old_sentinel ? sentinel : to[i]; };
    auto f = std::make_shared<detail::QuadCsr>();
    f->sentinel = sentinel;
    f->rows.resize(form->rows.size());
    std::transform(form->rows.begin(), form->rows.end(), f->rows.begin(), map);
    f->columns.resize(form->columns.size());
    std::transform(form->columns.begin(), form->columns.end(), f->columns.begin(), map);
    f->offsets.assign(form->offsets.begin(), form->offsets.end());
    f->coefficients.assign(form->coefficients.begin(), form->coefficients.end());
    return Poly(allocator, std::shared_ptr<const detail::QuadCsr>(std::move(f)));
  }
  Poly r(allocator, 0.0);
  if (p.TermMap().empty()) return r;
  detail::PolyMapType& terms = r.Expression();
  terms.reserve(p.TermCount());
  // The map is one to one, so distinct keys stay distinct and no coefficients have to be merged.
  for (const auto& [key, c] : p.TermMap()) {
    Symbols k = Symbols::WithCapacity(key.size());
    for (std::uint32_t i = 0; i < key.size(); ++i) k.data()[i] = to[key[i]];
    k.SetSize(key.size());
    terms.emplace(std::move(k), c);
  }
  return r;
}

Poly Reseat(PolyValRefVariant& p, const std::shared_ptr<VariableAllocator>& allocator) {
  if (p.index() == 0) return detail::ReseatPoly(std::move(std::get<0>(p)), allocator);
  return detail::ReseatPoly(PolyOf(p), allocator);
}

// The polynomial held by value is moved out, a referred one copied.
Poly TakePoly(PolyValRefVariant& p) {
  if (p.index() == 0) return std::move(std::get<0>(p));
  return PolyOf(p);
}

}  // namespace

void CompactVariables(ConversionPlan& plan, const std::shared_ptr<VariableAllocator>& allocator, std::uint64_t n) {
  // Without an allocator there is nothing to renumber, but the tables are still composed so that
  // they are completed with n.
  if (!allocator) {
    plan.tables = ComposeTables(std::move(plan.tables), IntermediateMapping::Tables{}, nullptr, n);
    return;
  }
  const std::size_t count = allocator->VariableCount();
  std::vector<const Poly*> polys{&PolyOf(plan.objective)};
  polys.reserve(1 + 2 * plan.entries.size());
  // Entries of every disposition are counted, dropped ones too, because the rewrite below visits
  // them all and needs a new index for each of their variables.
  for (const ConversionEntry& e : plan.entries) {
    polys.push_back(&PolyOf(e.lhs));
    polys.push_back(&PolyOf(e.penalty));
  }
  const std::vector<char> used = UsedVariables(polys, count);
  // Three cases follow from the flags. 1, 1, 1 keeps all; 1, 1, 0 is a prefix with first_unused 2,
  // where the kept indices do not change; 1, 0, 1 needs a remap, 0 to 0 and 2 to 1. If no variable
  // is used, the prefix has length 0.
  const std::size_t first_unused = static_cast<std::size_t>(std::find(used.begin(), used.end(), 0) - used.begin());
  const bool all_used = first_unused == count;
  const bool prefix = !all_used && std::find(used.begin() + static_cast<std::ptrdiff_t>(first_unused), used.end(), 1) == used.end();

  IntermediateMapping::Tables step;
  std::shared_ptr<VariableAllocator> target;
  if (all_used) {
    // Even when nothing is dropped the intermediate model gets an allocator object of its own.
    target = std::make_shared<VariableAllocator>(*allocator);
    step.identity_prefix = count;
  } else {
    target = CompactAllocator(*allocator, used, prefix ? nullptr : &step.remap);
    step.identity_prefix = prefix ? first_unused : 0;
  }
  step.target_allocator = target;
  std::vector<IndexType> to;
  if (!all_used && !prefix) {
    to.assign(count, 0);
    for (const auto& [v, w] : step.remap) to[v] = w;
  }
  // In the first two cases the indices stay as they are and only the allocator is exchanged, which
  // lets polynomials held by value be moved.
  const auto rewrite = [&](PolyValRefVariant& p) {
    if (all_used || prefix)
      p = Reseat(p, target);
    else
      p = RemapIncreasing(PolyOf(p), to, target);
  };
  rewrite(plan.objective);
  for (ConversionEntry& e : plan.entries) {
    rewrite(e.lhs);
    rewrite(e.penalty);
  }
  plan.tables = ComposeTables(std::move(plan.tables), std::move(step), target, n);
}

void AppendConvertedConstraint(ConversionPlan& plan, Model& model, const Constraint& source, std::size_t entry) {
  ConversionEntry& e = plan.entries[entry];
  // A dropped entry adds nothing, so later constraints move up and positions in the new model can
  // be lower than entry numbers.
  if (e.disposition == ConstraintDisposition::Drop) return;
  Poly lhs = TakePoly(e.lhs);
  Poly penalty = TakePoly(e.penalty);
  const Conditional& c = source.Condition();
  auto constraint = std::make_shared<Constraint>(Conditional(std::move(lhs), c.op, c.leftmost, c.right), std::nullopt,
                                                 std::move(penalty), source.Label(), PenaltyFormulation::Default,
                                                 source.Threshold());
  // The weight the constraint has after construction is kept as a factor: a source weight of 3 and
  // a constructed weight of 2 give 6.
  constraint->SetWeight(source.Weight() * constraint->Weight());
  model.constraints.push_back(std::move(constraint));
}

// Entries are matched by position: the input's constraints come first, then the added ones from
// input.size() on. The polynomials and tables are moved out, so the plan is spent afterwards.
std::pair<Model, IntermediateMapping::Tables> BuildIntermediateModel(ConversionPlan& plan,
                                                                     const ConstraintList& input) {
  Model model(std::make_shared<Poly>(TakePoly(plan.objective)));
  IntermediateMapping::Tables tables = std::move(plan.tables);
  model.constraints.reserve(plan.entries.size());
  for (std::size_t i = 0; i < input.size(); ++i) AppendConvertedConstraint(plan, model, *input[i], i);
  for (std::size_t j = 0; j < plan.added_constraints.size(); ++j)
    AppendConvertedConstraint(plan, model, plan.added_constraints[j], input.size() + j);
  CheckModelFinite(model);
  return {std::move(model), std::move(tables)};
}

void CheckModelFinite(const Model& model) {
  // The coefficients are read on the pool; the verdicts are then taken in the checking order.
  static const Poly kNoPenalty;
  std::vector<const Poly*> polys{model.objective.get()};
  polys.reserve(1 + 2 * model.constraints.size());
  for (const auto& k : model.constraints) {
    polys.push_back(&k->Condition().lhs);
    polys.push_back(k->StoredPenalty() ? k->StoredPenalty().get() : &kNoPenalty);
  }
  const std::vector<char> finite_poly = FiniteFlags(polys);
  if (!finite_poly[0])
    throw std::invalid_argument("The objective function contains NaN or Inf, which Tolvane Model class cannot handle.");
  for (std::size_t i = 0; i < model.constraints.size(); ++i) {
    Constraint& k = *model.constraints[i];
    const Conditional& c = k.Condition();
    // leftmost must be finite whatever the operator is, which is stricter than the check in
    // ReportNonFiniteValues. The first failing constraint decides the message, and its number is
    // zero-based.
    const bool finite = std::isfinite(k.Weight()) && finite_poly[1 + 2 * i] && std::isfinite(c.right) &&
                        std::isfinite(c.leftmost) && (!k.StoredPenalty() || finite_poly[2 + 2 * i]);
    if (!finite)
      throw std::invalid_argument(
          Format("The {}th constraint contains NaN or Inf, which Tolvane Model class cannot handle.", i));
  }
}

}  // namespace tessra
