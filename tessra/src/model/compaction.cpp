// The last stages of a conversion: variable compaction into a new allocator and the building of
// the intermediate model.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tessra/model/conversion.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

using Op = Conditional::Operator;

void MarkUsed(const Poly& p, std::vector<char>& used) {
  detail::ForEachVariableIndex(p, [&](IndexType i) {
    if (i < used.size()) used[i] = 1;
  });
}

// A new allocator of the used variables in ascending old index: same types, bounds and
// displayed names, and the source's naming state.
std::shared_ptr<VariableAllocator> CompactAllocator(const VariableAllocator& source, const std::vector<char>& used,
                                                    RemapTable* remap) {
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
    const bool follows = i > 0 && previous + 1 == old_index;
    previous = old_index;
    if (auto it = source.names.find(old_index); it != source.names.end()) {
      out->names.emplace(i, it->second);
      open_range = kNone;
      continue;
    }
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), std::uint64_t{old_index},
                                        [](std::uint64_t x, const NameRange& r) { return x < r.first; });
    if (after == ranges.begin() || old_index - std::prev(after)->first >= std::prev(after)->count) {
      open_range = kNone;
      continue;
    }
    const std::size_t r = static_cast<std::size_t>(std::prev(after) - ranges.begin());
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

bool IsFinite(const Poly& p) { return detail::AllCoefficientsFinite(p); }

}  // namespace

void CompactVariables(ConversionPlan& plan, const std::shared_ptr<VariableAllocator>& allocator, std::uint64_t n) {
  if (!allocator) {
    plan.tables = ComposeTables(std::move(plan.tables), IntermediateMapping::Tables{}, nullptr, n);
    return;
  }
  const std::size_t count = allocator->VariableCount();
  std::vector<char> used(count, 0);
  MarkUsed(PolyOf(plan.objective), used);
  for (const ConversionEntry& e : plan.entries) {
    MarkUsed(PolyOf(e.lhs), used);
    MarkUsed(PolyOf(e.penalty), used);
  }
  const std::size_t first_unused = static_cast<std::size_t>(std::find(used.begin(), used.end(), 0) - used.begin());
  const bool all_used = first_unused == count;
  const bool prefix = !all_used && std::find(used.begin() + static_cast<std::ptrdiff_t>(first_unused), used.end(), 1) == used.end();

  IntermediateMapping::Tables step;
  std::shared_ptr<VariableAllocator> target;
  if (all_used) {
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
  if (e.disposition == ConstraintDisposition::Drop) return;
  Poly lhs = TakePoly(e.lhs);
  Poly penalty = TakePoly(e.penalty);
  const Conditional& c = source.Condition();
  auto constraint = std::make_shared<Constraint>(Conditional(std::move(lhs), c.op, c.leftmost, c.right), std::nullopt,
                                                 std::move(penalty), source.Label(), PenaltyFormulation::Default,
                                                 source.Threshold());
  constraint->SetWeight(source.Weight() * constraint->Weight());
  model.constraints.push_back(std::move(constraint));
}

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
  if (!IsFinite(*model.objective))
    throw std::invalid_argument("The objective function contains NaN or Inf, which Tolvane Model class cannot handle.");
  for (std::size_t i = 0; i < model.constraints.size(); ++i) {
    Constraint& k = *model.constraints[i];
    const Conditional& c = k.Condition();
    const bool finite = std::isfinite(k.Weight()) && IsFinite(c.lhs) && std::isfinite(c.right) &&
                        std::isfinite(c.leftmost) && (!k.StoredPenalty() || IsFinite(*k.StoredPenalty()));
    if (!finite)
      throw std::invalid_argument(
          Format("The {}th constraint contains NaN or Inf, which Tolvane Model class cannot handle.", i));
  }
}

}  // namespace tessra
