/*
 * Sums terms and polynomials into one Poly along one of two ways. The sparse way stages terms of
 * degree at most two as packed 64-bit keys beside an array of coefficients, sets compressed
 * addends apart, and builds and merges them all at the end. The hash map way adds terms to maps,
 * in large buffers through a ring that prefetches buckets. The variable count and the number of
 * terms decide the way, and a term or variable that does not fit moves the work to the map.
 * Committed buffers share the builder's form, and Finish commits the open one before it joins
 * them.
 */
#include "tessra/poly/builder.hpp"

#include <algorithm>

#include "map_prefetch.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {

namespace detail {

void TracePolyBuilder(std::string_view event, std::string_view reason, std::uint64_t terms, std::uint64_t variables,
                      const std::source_location& location) {
  // Read once, on the first call, and kept for the life of the process: a later change of the
  // setting has no effect here.
  static const bool enabled = IsPolyTraceEnabled();
  if (!enabled) return;
  Log(LogLevel::Debug, Format("PolyBuilder {}: {} ({} terms, {} variables) from {}:{} in {}", event, reason, terms,
                              variables, location.file_name(), location.line(), location.function_name()));
}

}  // namespace detail

// ---- the term pipeline ----

Poly::TermPipeline::TermPipeline(Poly& target, std::source_location location) : target_(&target) {
  // Insert writes straight into the target's term map, so the target has to be in map form before
  // the first term is pushed.
  target.LeaveSparseForm(location);
}

// Staged terms are discarded: every reader flushes explicitly before it reads the target, and a
// destructor that inserted could fail (memory) while an exception unwinds, ending the process.
Poly::TermPipeline::~TermPipeline() = default;

// Adds the slot's term to the target's map and leaves an empty key in place of the moved-from one.
// It changes neither head_ nor count_, so the callers keep the ring consistent.
void Poly::TermPipeline::Insert(std::size_t slot) {
  Term& t = slots_[slot];
  detail::AddIntoMap(target_->terms_, std::move(t.first), t.second);
  t.first = Symbols();
}

// Delays each insertion by up to kSlots pushes, which gives the prefetched bucket time to arrive
// in the cache before it is used.
void Poly::TermPipeline::Push(Term&& term) {
  const std::size_t h = static_cast<std::size_t>(head_);
  // In a full ring the head is also the oldest slot, so its term goes into the map before the new
  // one overwrites it, and the count stays at kSlots.
  if (count_ == kSlots)
    Insert(h);
  else
    ++count_;
  const std::uint64_t hash = SymbolsHash{}(term.first);
  hashes_[h] = hash;
  // An empty map is skipped, as it has no bucket worth fetching.
  if (!target_->terms_.empty()) detail::PrefetchBucket(target_->terms_, hash);
  slots_[h] = std::move(term);
  head_ = (h + 1) % kSlots;
}

void Poly::TermPipeline::Flush() {
  // The oldest staged term lies count_ slots behind the head. Adding kSlots first keeps the
  // unsigned difference from wrapping: with head 2 and count 3 the walk starts at slot kSlots - 1,
  // then takes slots 0 and 1.
  std::size_t slot = static_cast<std::size_t>((head_ + kSlots - count_) % kSlots);
  for (std::uint64_t i = 0; i < count_; ++i, slot = (slot + 1) % kSlots) Insert(slot);
  head_ = 0;
  count_ = 0;
}

// ---- buffers ----

using Buffer = PolyBuilder::Buffer;

// Only the storage of the chosen form is prepared: the two parallel arrays when staging, or else
// the map, with a pipeline when enough terms are expected.
Buffer::Buffer(std::shared_ptr<VariableAllocator> alloc, SparsePlan p, std::uint64_t expected)
    : allocator(std::move(alloc)), plan(p), expected_terms(expected) {
  if (plan.sparse) {
    keys.reserve(expected);
    coefficients.reserve(expected);
  } else {
    PrepareMap(expected);
  }
}

Buffer::Buffer(Buffer&& o) noexcept
    : allocator(std::move(o.allocator)),
      plan(o.plan),
      expected_terms(o.expected_terms),
      keys(std::move(o.keys)),
      coefficients(std::move(o.coefficients)),
      poly(std::move(o.poly)),
      pipeline(std::move(o.pipeline)) {
  // The pipeline points at the poly inside its buffer, and that poly now has another address.
  // Without this, staged terms would go into the moved-from buffer.
  if (pipeline) pipeline->Retarget(poly);
}

Buffer& Buffer::operator=(Buffer&& o) noexcept {
  if (this != &o) {
    pipeline.reset();  // its staged terms belong to the poly that is about to be replaced
    allocator = std::move(o.allocator);
    plan = o.plan;
    expected_terms = o.expected_terms;
    keys = std::move(o.keys);
    coefficients = std::move(o.coefficients);
    poly = std::move(o.poly);
    pipeline = std::move(o.pipeline);
    if (pipeline) pipeline->Retarget(poly);
  }
  return *this;
}

Buffer::~Buffer() = default;  // staged terms die with the poly they were meant for

// An upper bound on the distinct terms: staged entries with the same key are counted separately
// until they are merged.
std::size_t Buffer::TermCount() const noexcept {
  if (plan.sparse) return keys.size();
  return poly.TermCount() + (pipeline ? pipeline->Staged() : 0);
}

// Stages the term if it fits a packed key; otherwise the whole buffer leaves staging first and the
// term follows into the map.
void Buffer::AddTerm(Symbols&& key, double c) {
  if (plan.sparse) {
    const std::uint32_t k = key.size();
    if (k <= 2) {
      const IndexType m = k == 0 ? 0 : key.back();
      // Indices have to stay below the sentinel, because the sentinel in a key marks an absent
      // variable.
      if (m < plan.sentinel) {
        const std::uint32_t S = plan.sentinel;
        // With S = 5, a constant packs as (5, 5), variable 3 as (5, 3) and the product of
        // variables 1 and 3 as (1, 3).
        keys.push_back(k == 0 ? detail::PackKey(S, S) : k == 1 ? detail::PackKey(S, key[0]) : detail::PackKey(key[0], key[1]));
        coefficients.push_back(c);
        return;
      }
    }
    MoveToHashMap();
  }
  AddToMap(Poly::Term(std::move(key), c));
}

void Buffer::AddToMap(Poly::Term&& term) {
  if (pipeline) {
    pipeline->Push(std::move(term));
    return;
  }
  if (CountsAsZero(term.second)) return;
  detail::AddIntoMap(poly.Expression(), std::move(term.first), term.second);
}

// Reserves room for n terms and attaches the allocator. A pipeline is worth its overhead only from
// kPipelineTerms on.
void Buffer::PrepareMap(std::uint64_t n) {
  poly.Expression().reserve(static_cast<std::size_t>(n));
  poly.UnifyAllocator(allocator);
  if (n >= kPipelineTerms) {
    // Destroying a pipeline discards what it has staged, so the old one is flushed before it is
    // replaced.
    if (pipeline) pipeline->Flush();
    pipeline.reset();
    pipeline = std::make_unique<Poly::TermPipeline>(poly);
  }
}

// Turns the staged keys back into terms and adds them to the map in staging order. This is
// one-way: nothing sets the buffer's plan back to sparse.
void Buffer::MoveToHashMap() {
  plan.sparse = false;
  detail::MiVector<std::uint64_t> staged = std::move(keys);
  detail::MiVector<double> staged_coefficients = std::move(coefficients);
  // A moved-from vector has no guaranteed content. Emptying both keeps keys.size() at zero for the
  // code that counts staged keys.
  keys = {};
  coefficients = {};
  // With 100 terms expected but 250 already staged, room for 250 is reserved.
  PrepareMap(std::max<std::uint64_t>(expected_terms, staged.size()));
  const std::uint32_t S = plan.sentinel;
  for (std::size_t i = 0; i < staged.size(); ++i)
    AddToMap(Poly::Term(detail::DecodeEntryKey(detail::PackedRow(staged[i]), detail::PackedColumn(staged[i]), S),
                        staged_coefficients[i]));
}

void Buffer::AddLinearSlow(IndexType i, double c) {
  if (plan.sparse) MoveToHashMap();
  AddToMap(Poly::Term(Symbols(i), c));
}

void Buffer::AddQuadraticSlow(IndexType lo, IndexType hi, double c) {
  if (plan.sparse) MoveToHashMap();
  AddToMap(Poly::Term(Symbols(lo, hi), c));
}

void Buffer::AddConstant(double c) {
  if (plan.sparse) {
    keys.push_back(detail::PackKey(plan.sentinel, plan.sentinel));
    coefficients.push_back(c);
    return;
  }
  // The addition works on the poly directly, so terms still in the ring have to reach it first.
  if (pipeline) pipeline->Flush();
  poly += c;
}

// Stages the longest prefix that fits. The index i carries over to the second loop, so no term is
// added twice: if the third of five terms has degree three, two are staged and converted, and the
// last three go to the map.
void Buffer::AddTerms(std::span<const Poly::Term> terms, const std::shared_ptr<VariableAllocator>& list_allocator) {
  std::size_t i = 0;
  if (plan.sparse) {
    for (; i < terms.size(); ++i) {
      const Symbols& key = terms[i].first;
      const std::uint32_t k = key.size();
      if (k > 2 || (k != 0 && key.back() >= plan.sentinel)) break;
      const std::uint32_t S = plan.sentinel;
      keys.push_back(k == 0 ? detail::PackKey(S, S) : k == 1 ? detail::PackKey(S, key[0]) : detail::PackKey(key[0], key[1]));
      coefficients.push_back(terms[i].second);
    }
    if (i == terms.size()) return;
    MoveToHashMap();
  }
  poly.UnifyAllocator(list_allocator);
  for (; i < terms.size(); ++i) AddToMap(Poly::Term(terms[i]));
}

// ---- the builder ----

PolyBuilder::PolyBuilder(std::shared_ptr<VariableAllocator> allocator, std::size_t expected_terms,
                         std::source_location location)
    : allocator_(std::move(allocator)),
      result_(allocator_, 0.0),
      expected_terms_(expected_terms),
      location_(location) {
  if (allocator_) {
    const std::uint64_t n = allocator_->VariableCount();
    // The sparse way needs about four terms per variable, capped at 2048: 100 variables ask for
    // 400 expected terms, and 1000 variables for 2048. The variable count becomes the sentinel.
    if (n >= 1 && n <= kMaxSparseVariables && expected_terms_ >= std::min<std::uint64_t>(4 * n, 2048))
      plan_ = SparsePlan{static_cast<std::uint32_t>(n), true};
  }
  buffered_ = expected_terms_ >= kBufferedTerms || plan_.sparse;
  if (!buffered_) result_.terms_.reserve(static_cast<std::size_t>(expected_terms_));
  if (!plan_.sparse) TraceDeclined(expected_terms_);
}

// Without an expected count the sparse form is only a guess, which Finish checks against the
// number of staged keys. With a null allocator the guess stays open until Add brings one.
PolyBuilder::PolyBuilder(std::shared_ptr<VariableAllocator> allocator, std::source_location location)
    : allocator_(std::move(allocator)), result_(allocator_, 0.0), speculative_(true), buffered_(true),
      location_(location) {
  TrySparseForm();
}

PolyBuilder::~PolyBuilder() = default;

// The tests follow the constructor's conditions in order, so the last reason is left for a builder
// whose variable count was acceptable.
void PolyBuilder::TraceDeclined(std::uint64_t expected) {
  const std::uint64_t n = allocator_ ? allocator_->VariableCount() : 0;
  const char* reason = !allocator_               ? "no variable allocator"
                       : n == 0                  ? "no variable"
                       : n > kMaxSparseVariables ? "too many variables"
                                                 : "too few terms for the variable count";
  detail::TracePolyBuilder("declined the sparse form", reason, expected, n, location_);
}

void PolyBuilder::TrySparseForm() {
  if (!allocator_) return;
  const std::uint64_t n = allocator_->VariableCount();
  // Buffers that already exist were made under the map plan and cannot join the sparse way.
  // Clearing speculative_ also stops Add from trying again.
  if (n == 0 || n > kMaxSparseVariables || !buffers_.empty() || current_) {
    speculative_ = false;
    const char* reason = n == 0                     ? "no variable"
                         : n <= kMaxSparseVariables ? "a term is already on the hash map"
                                                    : "too many variables";
    detail::TracePolyBuilder("declined the sparse form", reason, result_.TermCount(), n, location_);
    return;
  }
  plan_ = SparsePlan{static_cast<std::uint32_t>(n), true};
  // Finish compares the staged keys with this value; it is the same bound that the other
  // constructor puts on expected terms.
  sparse_threshold_ = std::min<std::uint64_t>(4 * n, 2048);
  if (!result_.empty()) {
    // Constants added before the allocator was known move to the sparse way.
    Poly taken = std::move(result_);
    // The result must be empty on the sparse way, since MoveToHashMap overwrites it.
    result_ = Poly(allocator_, 0.0);
    StartBuffer();
    Buffer& b = *current_;
    const std::size_t at = b.keys.size(), n_terms = taken.TermCount();
    b.keys.resize(at + n_terms);
    b.coefficients.resize(at + n_terms);
    taken.WritePackedTerms(b.keys.data() + at, b.coefficients.data() + at, plan_.sentinel, 0, n_terms);
  }
}

void PolyBuilder::AddTerm(Symbols&& key, double c) {
  // Zero terms are dropped before either way sees them.
  if (CountsAsZero(c)) return;
  // On the sparse way the result map is never read: a term must reach a buffer or it is lost.
  if (plan_.sparse) {
    if (!current_) StartBuffer();
    current_->AddTerm(std::move(key), c);
    return;
  }
  detail::AddIntoMap(result_.Expression(), std::move(key), c);
}

// Reduces a square by the variable's type before adding it: an Ising variable squared is 1, so
// only the constant c remains, and a Binary one squared is itself. Other types keep the square.
// Equal indices need a non-null allocator_.
void PolyBuilder::AddQuadraticDirect(IndexType i, IndexType j, double c) {
  if (i != j) return AddTerm(Symbols(i, j), c);
  switch (allocator_->TypeOf(i)) {
    case VariableType::Ising: return AddTerm(Symbols(), c);
    case VariableType::Binary: return AddTerm(Symbols(i), c);
    default: return AddTerm(Symbols(i, i), c);
  }
}

void PolyBuilder::StartBuffer() { current_.emplace(allocator_, plan_, expected_terms_); }

// Brings the builder and the buffer to the same form, so the entries of buffers_ are all staged or
// all maps. One map-form buffer moves the whole builder to the map; a staged buffer that arrives
// later is converted by itself.
void PolyBuilder::AddBuffer(Buffer&& buffer) {
  if (plan_.sparse && !buffer.plan.sparse) MoveToHashMap("a buffer holds a term of degree three or higher");
  if (!plan_.sparse && buffer.plan.sparse) buffer.MoveToHashMap();
  buffers_.push_back(std::move(buffer));
}

void PolyBuilder::CommitCurrentBuffer() {
  if (!current_) return;
  // The buffer is taken out and current_ emptied first, so the next term on the sparse way opens a
  // new buffer.
  Buffer b = std::move(*current_);
  current_.reset();
  AddBuffer(std::move(b));
}

// Adopts the first allocator it meets and rejects a different one before anything is added. The
// addend is then kept compressed, staged as packed keys, or added to the result map.
void PolyBuilder::Add(const Poly& p) {
  if (p.Allocator()) {
    if (!allocator_) {
      allocator_ = p.Allocator();
      result_.UnifyAllocator(allocator_);
    } else if (allocator_ != p.Allocator()) {
      throw std::invalid_argument(kAllocatorMismatchMessage);
    }
  }
  // A speculative builder that started without an allocator gets its chance at the sparse form
  // here.
  if (!plan_.sparse && speculative_ && allocator_) TrySparseForm();
  if (plan_.sparse) {
    const bool high_degree = !p.IsSparse() && p.Degree() >= 3;
    // A variable issued after the plan was made can have an index equal to the sentinel, and its
    // keys would then read as constants.
    if (!high_degree && plan_.sentinel >= allocator_->VariableCount()) {
      if (p.empty()) return;
      if (p.IsSparse()) {
        polys_.push_back(p);
        return;
      }
      if (!current_) StartBuffer();
      Buffer& b = *current_;
      if (!b.Staging()) {
        // The current buffer has left staging: its keys are no longer read, so the terms go
        // through its map.
        b.AddTerms(std::span<const Poly::Term>(p.TermMap().values_container().data(), p.TermCount()), p.Allocator());
        return;
      }
      // The size before the resize is where this addend's block begins, so it is written behind
      // the keys already staged.
      const std::size_t at = b.keys.size(), n = p.TermCount();
      b.keys.resize(at + n);
      b.coefficients.resize(at + n);
      p.WritePackedTerms(b.keys.data() + at, b.coefficients.data() + at, plan_.sentinel, 0, n);
      return;
    }
    // This converts the committed buffers and compressed addends. The open buffer is untouched and
    // joins when it is committed.
    MoveToHashMap(high_degree ? "an addend of degree three or higher" : "the variable count grew");
  }
  result_ += p;
}

namespace {

// Runs piece(c, lo, hi) on the pool for the non-empty pieces [c K, (c + 1) K) of [0, count),
// K = ceil(count / pieces).
template <class Piece>
void ForEachPiece(std::uint64_t count, std::size_t pieces, const Piece& piece) {
  // Rounding up can leave trailing pieces short or empty: 10 items in 4 pieces give K = 3 and the
  // ranges 0-3, 3-6, 6-9 and 9-10. pieces must be at least 1.
  const std::uint64_t K = (count + pieces - 1) / pieces;
  ParallelFor(0, pieces, pieces, [&](std::size_t cb, std::size_t ce) {
    for (std::size_t c = cb; c < ce; ++c) {
      const std::uint64_t lo = c * K, hi = std::min<std::uint64_t>((c + 1) * K, count);
      if (lo < hi) piece(c, lo, hi);
    }
  });
}

// One piece of the addends: its first allocator and whether another differs from it; on
// examination also its compressed addends and its map-form addends with prefix sums of their
// terms. Only the polynomials' own fields are read, not their terms.
struct AddendScan {
  // Points at the addend's own shared pointer, which avoids touching its reference count from
  // several threads. It is valid only while the addends live.
  const std::shared_ptr<VariableAllocator>* allocator = nullptr;
  bool mismatch = false;
  std::vector<const Poly*> compressed;
  detail::MiVector<const Poly*> mapped;
  // One entry longer than mapped: addend k owns the positions from prefix[k] up to prefix[k + 1].
  detail::MiVector<std::uint64_t> prefix{0};
};

bool HasTermAboveDegreeTwo(const Poly& p, std::size_t first, std::size_t last) {
  const Poly::Term* t = p.TermMap().values_container().data();
  for (std::size_t k = first; k < last; ++k)
    if (t[k].first.size() > 2) return true;
  return false;
}

// The staged buffer of the scanned map-form addends, in order; empty when one has a term above
// degree two.
std::optional<PolyBuilder::Buffer> StageMapped(std::vector<AddendScan>& scans,
                                               const std::shared_ptr<VariableAllocator>& allocator,
                                               PolyBuilder::SparsePlan plan) {
  // The pieces' map-form addends and prefix sums joined in order.
  detail::MiVector<const Poly*> mapped;
  detail::MiVector<std::uint64_t> prefix;
  if (scans.size() == 1) {
    mapped = std::move(scans[0].mapped);
    prefix = std::move(scans[0].prefix);
  } else {
    // Exclusive running totals of addends and terms. Two pieces with 2 and 3 addends holding 7 and
    // 4 terms give first = {0, 2, 5} and base = {0, 7, 11}.
    std::vector<std::uint64_t> first{0}, base{0};
    for (const AddendScan& s : scans) {
      first.push_back(first.back() + s.mapped.size());
      base.push_back(base.back() + s.prefix.back());
    }
    mapped.resize(first.back());
    prefix.resize(first.back() + 1);
    prefix[0] = 0;
    ParallelFor(0, scans.size(), scans.size(), [&](std::size_t cb, std::size_t ce) {
      for (std::size_t c = cb; c < ce; ++c)
        for (std::size_t k = 0; k < scans[c].mapped.size(); ++k) {
          mapped[first[c] + k] = scans[c].mapped[k];
          // The shift by one skips each piece's leading zero, which equals the last sum of the
          // piece before.
          prefix[first[c] + k + 1] = base[c] + scans[c].prefix[k + 1];
        }
    });
  }
  const std::uint64_t F = prefix.back();
  PolyBuilder::Buffer buffer(allocator, plan, 0);
  buffer.keys.resize(F);
  buffer.coefficients.resize(F);
  const std::size_t pieces = PoolPieces(F, kCheapItemsPerPiece);
  // One char per piece lets threads set their flags without sharing a memory location, which a
  // packed vector of bool would not.
  std::vector<char> high_degree(pieces, 0);
  const std::uint32_t S = plan.sentinel;
  // Each position is written by exactly one piece: the buffer's order is the addends' order
  // whatever the number of pieces. Terms above degree two are found here, where they are read.
  ForEachPiece(F, pieces, [&](std::size_t c, std::uint64_t lo, std::uint64_t hi) {
    // Finds the last addend that starts at or before lo. With prefix {0, 4, 9} and lo = 5 it is
    // addend 1, entered at its term 1.
    std::size_t e = static_cast<std::size_t>(std::upper_bound(prefix.begin(), prefix.end(), lo) - prefix.begin()) - 1;
    // A piece may begin and end inside an addend: with the same prefix, the range 3-6 takes term 3
    // of addend 0 and then terms 0 and 1 of addend 1.
    for (std::uint64_t pos = lo; pos < hi; ++e) {
      const std::uint64_t end = std::min(prefix[e + 1], hi);
      const auto from = static_cast<std::size_t>(pos - prefix[e]), to = static_cast<std::size_t>(end - prefix[e]);
      if (HasTermAboveDegreeTwo(*mapped[e], from, to)) high_degree[c] = 1;
      mapped[e]->WritePackedTerms(buffer.keys.data() + pos, buffer.coefficients.data() + pos, S, from, to);
      pos = end;
    }
  });
  // The builder has not been changed yet, so the caller can still add all addends through the map.
  if (std::find(high_degree.begin(), high_degree.end(), 1) != high_degree.end()) return std::nullopt;
  return buffer;
}

}  // namespace

// Adds many polynomials at once: a parallel scan sorts them by form, the allocators are checked,
// and then the map-form ones are staged together or, if that fails, everything is summed in the
// result map.
void PolyBuilder::AddPolys(std::span<const Poly* const> polys) {
  const bool examine = plan_.sparse && plan_.sentinel >= allocator_->VariableCount();
  // A scan reads a few fields of each addend, which is cheap work.
  std::vector<AddendScan> scans(PoolPieces(polys.size(), kCheapItemsPerPiece / 4));
  ForEachPiece(polys.size(), scans.size(), [&](std::size_t c, std::uint64_t lo, std::uint64_t hi) {
    AddendScan& s = scans[c];
    if (examine) {
      // Reserved, not touched: most addends of a large sum are usually map-form ones.
      s.mapped.reserve(hi - lo);
      s.prefix.reserve(hi - lo + 1);
    }
    for (std::uint64_t i = lo; i < hi; ++i) {
      const Poly* p = polys[i];
      if (p->Allocator()) {
        if (!s.allocator)
          s.allocator = &p->Allocator();
        else if (*s.allocator != p->Allocator())
          s.mismatch = true;
      }
      // Placed after the allocator check, so an empty addend with a foreign allocator is still
      // rejected.
      if (!examine || p->empty()) continue;
      if (p->IsSparse()) {
        s.compressed.push_back(p);
        continue;
      }
      s.mapped.push_back(p);
      s.prefix.push_back(s.prefix.back() + p->TermCount());
    }
  });
  // Allocators, before anything is added.
  std::shared_ptr<VariableAllocator> reference = allocator_;
  // Each piece has compared its addends with its own first allocator, so comparing those first
  // ones covers every addend.
  for (const AddendScan& s : scans) {
    if (s.mismatch) throw std::invalid_argument(kAllocatorMismatchMessage);
    if (!s.allocator) continue;
    if (!reference)
      reference = *s.allocator;
    else if (reference != *s.allocator)
      throw std::invalid_argument(kAllocatorMismatchMessage);
  }
  if (!allocator_ && reference) {
    allocator_ = reference;
    result_.UnifyAllocator(allocator_);
  }
  if (plan_.sparse && !examine) MoveToHashMap("the variable count grew");
  if (plan_.sparse) {
    std::optional<Buffer> staged = StageMapped(scans, allocator_, plan_);
    if (staged) {
      // Compressed addends are recorded only once staging has succeeded; otherwise the loop at the
      // end would add them a second time.
      for (const AddendScan& s : scans)
        for (const Poly* p : s.compressed) polys_.push_back(*p);
      if (!staged->keys.empty()) buffers_.push_back(std::move(*staged));
      return;
    }
    MoveToHashMap("an addend of degree three or higher");
  }
  // An upper bound, since terms shared between addends are counted more than once; it avoids
  // rehashing during the sum.
  std::size_t total = result_.TermCount();
  for (const Poly* p : polys) total += p->TermCount();
  result_.Expression().reserve(total);
  for (const Poly* p : polys) result_ += *p;
}

std::uint64_t PolyBuilder::StagedKeyCount() const noexcept {
  std::uint64_t n = 0;
  for (const Buffer& b : buffers_) n += b.keys.size();
  return n;
}

// Builds one compressed form from all the staged buffers and merges it with the compressed
// addends.
Poly PolyBuilder::BuildSparse() {
  // A single compressed addend with nothing staged is the answer already.
  if (buffers_.empty() && polys_.size() == 1) return std::move(polys_.front());
  std::vector<std::shared_ptr<const detail::QuadCsr>> forms;
  forms.reserve(polys_.size() + 1);
  for (const Poly& p : polys_) forms.push_back(p.SparseForm());
  // With no addends at all this still builds a form from zero blocks, so forms is never empty
  // below.
  if (!buffers_.empty() || polys_.empty()) {
    std::vector<detail::QuadTermBlock> blocks;
    blocks.reserve(buffers_.size());
    for (const Buffer& b : buffers_)
      blocks.push_back(detail::QuadTermBlock{std::span<const std::uint64_t>(b.keys.data(), b.keys.size()),
                                             std::span<const double>(b.coefficients.data(), b.coefficients.size())});
    forms.push_back(std::make_shared<const detail::QuadCsr>(detail::BuildQuadCsr(blocks, plan_.sentinel)));
  }
  if (forms.size() == 1) return Poly(allocator_, std::move(forms.front()));
  std::vector<const detail::QuadCsr*> inputs;
  inputs.reserve(forms.size());
  for (const auto& f : forms) inputs.push_back(f.get());
  return Poly(allocator_, std::make_shared<const detail::QuadCsr>(detail::MergeQuadCsrMany(inputs, plan_.sentinel)));
}

void PolyBuilder::MoveToHashMap(std::string_view reason) {
  // Must come before the clearing, as it reads the buffers and addends that are cleared
  // afterwards.
  result_ = BuildSparse();
  plan_.sparse = false;
  speculative_ = false;
  polys_.clear();
  buffers_.clear();
  detail::TracePolyBuilder("moved to the hash map", reason, result_.TermCount(),
                           allocator_ ? allocator_->VariableCount() : 0, location_);
}

// Each buffer is converted on its own, without building a compressed form first. Finish calls this
// only when there are no compressed addends, as they would be left out.
void PolyBuilder::GiveUpSparse() {
  // Traced before the conversion, which empties the keys being counted.
  detail::TracePolyBuilder("gave up the speculative sparse form", "too few terms for the variable count",
                           StagedKeyCount(), plan_.sentinel, location_);
  plan_.sparse = false;
  speculative_ = false;
  for (Buffer& b : buffers_) b.MoveToHashMap();
}

Poly PolyBuilder::Finish() {
  CommitCurrentBuffer();
  // With 100 variables the threshold is 400, so 399 staged keys give up and 400 stay sparse.
  // Duplicate keys count too.
  if (plan_.sparse && speculative_ && polys_.empty() && StagedKeyCount() < sparse_threshold_) GiveUpSparse();
  if (plan_.sparse) return BuildSparse();
  Poly answer = std::move(result_);
  for (Buffer& b : buffers_) {
    if (b.pipeline) {
      // Terms still in the ring would be lost with the pipeline, so they are flushed before the
      // poly is moved away.
      b.pipeline->Flush();
      b.pipeline.reset();
    }
    // The first non-empty map is taken over whole instead of being copied term by term.
    if (answer.empty())
      answer = std::move(b.poly);
    else
      answer += std::move(b.poly);
  }
  buffers_.clear();
  answer.UnifyAllocator(allocator_);
  return answer;
}

}  // namespace tessra
