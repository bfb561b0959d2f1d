/*
 * Records how variables of an input polynomial are expressed on a target allocator, and chains
 * such records when one conversion follows another. Tables hold polynomial expressions and
 * pass-throughs; the latter are either an identity prefix [0, n) or an explicit remap, and a
 * non-zero prefix hides the remap. Where a key has both an expression and a pass-through, Size,
 * Find and MapValues let the expression win. ComposeTables joins accumulated tables with the next
 * step, and RewriteExpression re-seats, renumbers or expands the stored polynomials for it.
 * MapValues goes the other way, from values of converted variables to values of the input.
 */
#include "tessra/poly/conversion_mapping.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "conversion_expand.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/poly/evaluate.hpp"

namespace tessra {

using Tables = IntermediateMapping::Tables;

// ---- lookups ----

bool Tables::Contains(IndexType v) const {
  if (expressions.find(v) != expressions.end()) return true;
  if (identity_prefix > 0) return v < identity_prefix;
  return remap.find(v) != remap.end();
}

// Consults the pass-throughs alone: an index that also has an expression still gets its image
// here, which is why Find tests the expressions first.
std::optional<IndexType> Tables::PassThrough(IndexType v) const {
  if (identity_prefix > 0) {
    if (v < identity_prefix) return v;
    return std::nullopt;
  }
  if (auto it = remap.find(v); it != remap.end()) return it->second;
  return std::nullopt;
}

std::uint64_t IntermediateMapping::Size() const {
  std::uint64_t n = tables.expressions.size();
  if (tables.identity_prefix > 0) {
    n += tables.identity_prefix;
    // A key with both an expression and a place in the prefix counts once: prefix 5 with
    // expressions for 3 and 9 gives 2 + 5 - 1 = 6.
    for (const auto& [v, e] : tables.expressions)
      if (v < tables.identity_prefix) --n;
    return n;
  }
  for (const auto& [v, w] : tables.remap)
    if (tables.expressions.find(v) == tables.expressions.end()) ++n;
  return n;
}

std::optional<Poly> IntermediateMapping::Find(IndexType v) const {
  if (auto it = tables.expressions.find(v); it != tables.expressions.end()) return it->second;
  if (auto w = tables.PassThrough(v)) return Poly(tables.target_allocator, Symbols(*w));
  return std::nullopt;
}

// Keys beyond the end of `input` are skipped, and entries of `input` that the tables do not cover
// keep the value the caller put there.
void IntermediateMapping::MapValues(std::span<const double> intermediate, std::span<double> input) const {
  for (const auto& [v, e] : tables.expressions)
    if (v < input.size()) input[v] = EvaluatePoly(e, intermediate, std::nullopt);
  const VariableAllocator* target = tables.target_allocator.get();
  tables.ForEachPassThrough([&](IndexType v, IndexType w) {
    if (v >= input.size() || tables.expressions.find(v) != tables.expressions.end()) return;
    // A value that is absent or NaN counts as unset and is replaced by the default of the target
    // variable's type; if the target does not know w either, the entry stays as it was.
    if (w < intermediate.size() && !std::isnan(intermediate[w]))
      input[v] = intermediate[w];
    else if (target != nullptr && w < target->VariableCount())
      input[v] = detail::TypeDefaultValue(target->Record(w));
  });
}

// ---- re-seating and renumbering ----

namespace detail {

// Keeps indices and coefficients and changes only the allocator, so it is right only where each
// index means the same variable on both allocators.
Poly ReseatPoly(const Poly& p, const std::shared_ptr<VariableAllocator>& allocator) {
  if (p.IsSparse()) return Poly(allocator, p.SparseForm());
  Poly r(allocator, 0.0);
  if (!p.TermMap().empty()) r.Expression() = p.TermMap();
  return r;
}

Poly ReseatPoly(Poly&& p, const std::shared_ptr<VariableAllocator>& allocator) {
  if (p.IsSparse()) return Poly(allocator, p.SparseForm());
  Poly r(allocator, 0.0);
  if (!p.TermMap().empty()) r.Expression() = std::move(p.Expression());
  return r;
}

template <class PolyType>
PolyConvertType<PolyType> RemapImpl(const PolyType& input, const std::shared_ptr<VariableAllocator>& allocator,
                                    const RemapTable& remap) {
  const Poly& p = InputPoly(input);
  PolyBuilder builder(allocator, p.TermCount());
  SmallIndexList indices;
  for (const auto& [key, c] : p) {
    indices.clear();
    for (IndexType i : key) {
      // The table must cover every variable of the polynomial; RewriteExpression checks that
      // before it calls, so a gap does not throw there.
      auto it = remap.find(i);
      if (it == remap.end()) throw std::out_of_range("remap table: key not found");
      indices.push_back(it->second);
    }
    // Renumbering need not preserve order: with 1 -> 7 and 2 -> 4 the key {1, 2} becomes {7, 4}
    // and has to be sorted to {4, 7}.
    std::sort(indices.begin(), indices.end());
    builder.AddSingleTerm(Symbols(indices.data(), indices.data() + indices.size()), c);
  }
  return builder.Finish();
}

template Poly RemapImpl<Poly>(const Poly&, const std::shared_ptr<VariableAllocator>&, const RemapTable&);
template PolyValRefVariant RemapImpl<PolyValRefVariant>(const PolyValRefVariant&,
                                                        const std::shared_ptr<VariableAllocator>&, const RemapTable&);

}  // namespace detail

// ---- composition ----

namespace {

// Calls f(v, w) for the pass-throughs of t whose key is below `limit` (all when absent).
template <class F>
void ForEachPassThroughBelow(const Tables& t, std::optional<std::uint64_t> limit, F&& f) {
  if (t.identity_prefix > 0) {
    // A limit of 3 on a prefix of 5 visits 0, 1 and 2. Keys that also have an expression are
    // visited too.
    const std::uint64_t end = limit ? std::min(*limit, t.identity_prefix) : t.identity_prefix;
    for (std::uint64_t v = 0; v < end; ++v) f(static_cast<IndexType>(v), static_cast<IndexType>(v));
    return;
  }
  for (const auto& [v, w] : t.remap)
    if (!limit || v < *limit) f(v, w);
}

void CheckSameAllocator(const Poly& p, const std::shared_ptr<VariableAllocator>& target) {
  if (p.Allocator() && target && p.Allocator() != target) throw std::invalid_argument(kAllocatorMismatchMessage);
}

// E rewritten by the step tables s onto the target allocator: each variable by s's expression,
// else by its pass-through image, else by itself when E already lives on the target; a term
// with a variable that has none of these is dropped.
Poly RewriteExpression(const Poly& e, const Tables& s, const std::shared_ptr<VariableAllocator>& target) {
  // When the step holds only pass-throughs and they cover every variable of E, no product needs
  // expanding: an identity prefix leaves the indices alone and a remap renumbers them.
  if (s.expressions.empty()) {
    bool covered = true;
    for (const auto& [key, c] : e) {
      for (IndexType x : key)
        if (!(s.identity_prefix > 0 ? x < s.identity_prefix : s.remap.find(x) != s.remap.end())) {
          covered = false;
          break;
        }
      if (!covered) break;
    }
    if (covered) return s.identity_prefix > 0 ? detail::ReseatPoly(e, target) : detail::RemapImpl(e, target, s.remap);
  }
  const bool same_allocator = e.Allocator() == target;
  PolyBuilder builder(target, e.TermCount());
  // Replacement term lists, looked up once per variable.
  boost::unordered_flat_map<IndexType, std::vector<Poly::Term>> cache;
  std::vector<std::span<const Poly::Term>> factors;
  for (const auto& [key, c] : e) {
    factors.clear();
    bool dropped = false;
    for (IndexType x : key) {
      auto hit = cache.find(x);
      if (hit == cache.end()) {
        std::vector<Poly::Term> terms;
        if (auto it = s.expressions.find(x); it != s.expressions.end()) {
          CheckSameAllocator(it->second, target);
          terms = detail::TermsInOrder(it->second);
        } else if (auto w = s.PassThrough(x)) {
          terms.emplace_back(Symbols(*w), 1.0);
        } else if (same_allocator) {
          terms.emplace_back(Symbols(x), 1.0);
        } else {
          dropped = true;
          break;
        }
        hit = cache.emplace(x, std::move(terms)).first;
      }
      // The spans stay valid while the cache grows, because a rehash moves the vectors but not
      // their heap buffers. A variable repeated in the key enters once per occurrence, so its
      // replacement is raised to that power.
      factors.emplace_back(hit->second);
    }
    if (dropped) continue;
    // For 2·x·y with x -> 3a + 1 and y -> b this adds 6ab and 2b. A replacement without terms is
    // zero and removes the whole term.
    detail::AddExpandedProduct(builder, {}, factors, c, *target);
  }
  return builder.Finish();
}

}  // namespace

// `a` maps the input to an intermediate form and `s` maps that form to `target`; the result maps
// the input straight to `target`. With a restriction n, only keys below n are kept.
Tables ComposeTables(Tables&& a, Tables&& s, const std::shared_ptr<VariableAllocator>& target,
                     std::optional<std::uint64_t> restriction) {
  const auto allowed = [&](std::uint64_t k) { return !restriction || k < *restriction; };
  if (a.IsEmpty()) {
    if (!restriction) return std::move(s);
    const std::uint64_t n = *restriction;
    // The step can be handed over whole only if none of its keys reaches n and no remap lies
    // hidden behind a prefix; otherwise a filtered table is built.
    bool fits = s.identity_prefix <= n && !(s.identity_prefix > 0 && !s.remap.empty());
    for (const auto& [v, e] : s.expressions) fits = fits && v < n;
    for (const auto& [v, w] : s.remap) fits = fits && v < n;
    if (fits) return std::move(s);
    Tables r;
    r.target_allocator = target;
    for (auto& [v, e] : s.expressions)
      if (allowed(v)) r.expressions.emplace(v, e);
    // A prefix that is cut becomes explicit entries: prefix 5 with n = 3 leaves 0 -> 0, 1 -> 1 and
    // 2 -> 2 in the remap.
    ForEachPassThroughBelow(s, restriction, [&](IndexType v, IndexType w) { r.remap.emplace(v, w); });
    return r;
  }

  Tables r;
  // 1. The expressions of a, rewritten by the step.
  for (const auto& [v, e] : a.expressions)
    if (allowed(v)) r.expressions.emplace(v, RewriteExpression(e, s, target));
  // 2. The pass-throughs of a, followed through the step.
  ForEachPassThroughBelow(a, restriction, [&](IndexType v, IndexType w) {
    if (auto w2 = s.PassThrough(w)) {
      r.remap.emplace(v, *w2);
      // Set together with a remap entry, since Find builds the polynomial of a pass-through on
      // this allocator.
      r.target_allocator = target;
    } else if (auto it = s.expressions.find(w); it != s.expressions.end()) {
      CheckSameAllocator(it->second, target);
      r.expressions.emplace(v, it->second);
    } else if (target == a.target_allocator) {
      r.remap.emplace(v, w);
      r.target_allocator = target;
    } else {
      // The step says nothing of w and w does not live on the target, so v becomes zero, just as
      // RewriteExpression drops a term with such a variable.
      r.expressions.emplace(v, Poly(target, 0.0));
    }
  });
  // 3. What the step says of variables that a does not cover.
  for (const auto& [u, e] : s.expressions)
    if (allowed(u) && !a.Contains(u)) r.expressions.emplace(u, e);
  ForEachPassThroughBelow(s, restriction, [&](IndexType u, IndexType w) {
    // Keys of `a` take precedence: there u names an input variable already followed through the
    // step above, and its entry must not be replaced by the step's own.
    if (a.Contains(u)) return;
    r.remap.emplace(u, w);
    r.target_allocator = target;
  });
  return r;
}

}  // namespace tessra
