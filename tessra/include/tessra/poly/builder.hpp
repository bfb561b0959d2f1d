#pragma once
// tessra::PolyBuilder: the one engine that assembles a polynomial from many single terms,
// whole polynomials and buffers filled by pool tasks. It stages terms of degree <= 2 as packed
// 64-bit keys and finishes them into the compressed form when the result is expected to be
// large for its variable count (the sparse way), and sums into term maps otherwise (the
// hash-map way), switching once when a term it cannot stage arrives.
//
// Calling order: construct (planned with an estimate, or speculative), add single terms by the
// single-term rule, whole polynomials with Add, or buffers filled by pool tasks (each made
// from Allocator() and Plan()) with AddBuffer in the order of the tasks' ranges; Finish once.

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <source_location>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tessra/poly/poly.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {

class PolyBuilder {
 public:
  /// The most variables for which the sparse way is possible (2^24).
  static constexpr std::uint64_t kMaxSparseVariables = std::uint64_t{1} << 24;
  /// A planned builder with at least this estimate is buffered.
  static constexpr std::uint64_t kBufferedTerms = 65536;
  /// A map prepared for at least this many terms inserts through a TermPipeline.
  static constexpr std::uint64_t kPipelineTerms = 8192;

  /// The plan every buffer of a builder is made with.
  struct SparsePlan {
    std::uint32_t sentinel = 0;  ///< the variable count when the sparse way was chosen
    bool sparse = false;         ///< the sparse way is chosen
  };

  /// A unit of parallel work: a pool task fills one buffer of its own. Movable, not copyable.
  /// While staging (plan.sparse) its terms are keys/coefficients and poly is empty; after it
  /// has left staging the keys are empty and its terms are in poly.
  class Buffer {
   public:
    /// Stages (reserving `expected_terms` keys) on a sparse plan, else prepares its map.
    Buffer(std::shared_ptr<VariableAllocator> allocator, SparsePlan plan, std::uint64_t expected_terms);
    Buffer(Buffer&& o) noexcept;
    Buffer& operator=(Buffer&& o) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    /// Releases everything; terms still staged in the pipeline are discarded with the poly.
    ~Buffer();

    /// Stages a term of degree <= 2 whose indices are below the sentinel; any other term makes
    /// the buffer leave staging and goes to its map. Staging applies no zero test.
    void AddTerm(Symbols&& key, double c);
    void AddTerm(const Symbols& key, double c) { AddTerm(Symbols(key), c); }
    /// Inserts into poly (through the pipeline when there is one); zero test, sum, erase.
    void AddToMap(Poly::Term&& term);
    /// Leaves staging: every staged key goes to the map in order. At most once.
    void MoveToHashMap();
    /// Reserves poly for n terms (with a pipeline from 8,192 terms); applies the allocator rule.
    void PrepareMap(std::uint64_t n);
    /// c·x_i.
    void AddLinearTerm(IndexType i, double c) {
      if (plan.sparse && i < plan.sentinel) {
        keys.push_back(detail::PackKey(plan.sentinel, i));
        coefficients.push_back(c);
        return;
      }
      AddLinearSlow(i, c);
    }
    /// c·x_i·x_j in either index order; i = j folds by the type of variable i.
    void AddQuadraticTerm(IndexType i, IndexType j, double c) {
      if (i == j) {
        const VariableType t = allocator->TypeOf(i);
        if (t == VariableType::Ising) return AddConstant(c);
        if (t == VariableType::Binary) return AddLinearTerm(i, c);
      }
      const IndexType lo = i < j ? i : j, hi = i < j ? j : i;
      if (plan.sparse && hi < plan.sentinel) {
        keys.push_back(detail::PackKey(lo, hi));
        coefficients.push_back(c);
        return;
      }
      AddQuadraticSlow(lo, hi, c);
    }
    /// The constant c (staged as (sentinel, sentinel), or added after the pipeline's terms).
    void AddConstant(double c);
    /// Adds a list of terms: staged while they fit, then (after applying the allocator rule with
    /// `list_allocator`) through AddToMap.
    void AddTerms(std::span<const Poly::Term> terms, const std::shared_ptr<VariableAllocator>& list_allocator);
    /// Whether the buffer stages packed keys.
    bool Staging() const noexcept { return plan.sparse; }
    /// Number of terms held (staged keys, else the map's entries plus the pipeline's).
    std::size_t TermCount() const noexcept;

    std::shared_ptr<VariableAllocator> allocator;
    SparsePlan plan;
    std::uint64_t expected_terms = 0;
    detail::MiVector<std::uint64_t> keys;
    detail::MiVector<double> coefficients;
    Poly poly;
    std::unique_ptr<Poly::TermPipeline> pipeline;  ///< targets poly; present from 8,192 terms

   private:
    void AddLinearSlow(IndexType i, double c);
    void AddQuadraticSlow(IndexType lo, IndexType hi, double c);
  };

  /// Planned: decides the plan at once from the allocator's variable count and the estimate.
  PolyBuilder(std::shared_ptr<VariableAllocator> allocator, std::size_t expected_terms,
              std::source_location location = std::source_location::current());
  /// Speculative: for sums of unknown size; the allocator may be null (taken from the first
  /// polynomial added that has one), and Finish keeps the sparse way only with enough terms.
  explicit PolyBuilder(std::shared_ptr<VariableAllocator> allocator,
                       std::source_location location = std::source_location::current());
  PolyBuilder(const PolyBuilder&) = delete;
  PolyBuilder& operator=(const PolyBuilder&) = delete;
  ~PolyBuilder();

  // ---- single terms (owner thread) ----
  /// Adds a term straight into the result's map (zero test, sum, erase).
  void AddTerm(Symbols&& key, double c);
  void AddTerm(const Symbols& key, double c) { AddTerm(Symbols(key), c); }
  /// A general term by the single-term rule: the current buffer, a new one when buffered,
  /// else straight into the result.
  void AddSingleTerm(Symbols&& key, double c) {
    if (BufferForSingleTerms() != nullptr)
      current_->AddTerm(std::move(key), c);
    else
      AddTerm(std::move(key), c);
  }
  /// c·x_i by the single-term rule.
  void AddLinearTerm(IndexType i, double c) {
    if (BufferForSingleTerms() != nullptr)
      current_->AddLinearTerm(i, c);
    else
      AddTerm(Symbols(i), c);
  }
  /// c·x_i·x_j by the single-term rule; i = j folds by the type of variable i.
  void AddQuadraticTerm(IndexType i, IndexType j, double c) {
    if (BufferForSingleTerms() != nullptr)
      current_->AddQuadraticTerm(i, j, c);
    else
      AddQuadraticDirect(i, j, c);
  }
  /// The constant c by the single-term rule.
  void AddConstant(double c) {
    if (BufferForSingleTerms() != nullptr)
      current_->AddConstant(c);
    else
      AddTerm(Symbols(), c);
  }
  /// Creates the current buffer from the allocator, plan and estimate (replacing one).
  void StartBuffer();

  // ---- whole polynomials and buffers (owner thread) ----
  /// Adds one polynomial: staged or kept as a shared form on the sparse way, summed otherwise.
  void Add(const Poly& p);
  /// Adds every polynomial of a range (any input range of Poly, also a transformed view);
  /// map-form addends are staged in parallel chunks of at least kCheapItemsPerPiece terms.
  template <class Range>
    requires(std::ranges::input_range<Range> && !std::is_same_v<std::remove_cvref_t<Range>, Poly> &&
             std::is_convertible_v<std::ranges::range_reference_t<Range>, const Poly&>)
  void Add(Range&& polys);
  /// Adds every polynomial of a list of pointers, in order.
  void AddPolys(std::span<const Poly* const> polys);
  /// Appends a finished buffer (made from this builder's allocator and plan).
  void AddBuffer(Buffer&& buffer);
  /// Moves the current buffer (if any) to the finished buffers through AddBuffer.
  void CloseBuffer() { CommitCurrentBuffer(); }
  /// Grows the buffer list to hold n more buffers.
  void ReserveBuffers(std::size_t n) { buffers_.reserve(buffers_.size() + n); }

  /// The result, in the compressed form on the sparse way; called once.
  Poly Finish();

  // ---- state ----
  /// The allocator of the result (null until known); pool tasks make their buffers with it.
  const std::shared_ptr<VariableAllocator>& Allocator() const noexcept { return allocator_; }
  /// The plan pool tasks make their buffers with.
  SparsePlan Plan() const noexcept { return plan_; }
  /// On the sparse way (the result will be compressed unless a term forces the hash map).
  bool IsSparse() const noexcept { return plan_.sparse; }
  /// Made without an estimate: Finish keeps the sparse way only with enough staged terms.
  bool IsSpeculative() const noexcept { return speculative_; }
  /// Single terms go into the current buffer rather than straight into the result.
  bool IsBuffered() const noexcept { return buffered_; }
  /// The estimate (the size hint of every buffer the builder starts).
  std::uint64_t ExpectedTerms() const noexcept { return expected_terms_; }
  /// The fewest staged terms for which a speculative plan stays sparse: min(4 n, 2048).
  std::uint64_t SparseThreshold() const noexcept { return sparse_threshold_; }
  /// Whether single terms have a current buffer to go to.
  bool HasCurrentBuffer() const noexcept { return current_.has_value(); }
  /// The current buffer (HasCurrentBuffer() must hold).
  Buffer& CurrentBuffer() noexcept { return *current_; }
  /// The hash-map way's running result.
  const Poly& Result() const noexcept { return result_; }
  /// The finished buffers so far.
  const std::vector<Buffer>& Buffers() const noexcept { return buffers_; }
  /// Where the builder was made (named by its traces).
  const std::source_location& Location() const noexcept { return location_; }

  /// Writes p's terms [first, last) as packed keys (Poly::WritePackedTerms).
  static void FillSparseRows(const Poly& p, std::uint64_t* keys, double* coefficients, std::uint32_t sentinel,
                             std::size_t first, std::size_t last) {
    p.WritePackedTerms(keys, coefficients, sentinel, first, last);
  }

 private:
  // The buffer single terms go to, started when the builder is buffered; null otherwise.
  Buffer* BufferForSingleTerms() {
    if (current_) return &*current_;
    if (!buffered_) return nullptr;
    StartBuffer();
    return &*current_;
  }
  void AddQuadraticDirect(IndexType i, IndexType j, double c);
  void TrySparseForm();
  void TraceDeclined(std::uint64_t expected);
  void CommitCurrentBuffer();
  void MoveToHashMap(std::string_view reason);
  void GiveUpSparse();
  Poly BuildSparse();
  std::uint64_t StagedKeyCount() const noexcept;

  std::shared_ptr<VariableAllocator> allocator_;
  SparsePlan plan_;
  std::vector<Buffer> buffers_;
  std::vector<Poly> polys_;
  Poly result_;
  std::uint64_t expected_terms_ = 0;
  std::uint64_t sparse_threshold_ = 0;
  bool speculative_ = false;
  bool buffered_ = false;
  std::optional<Buffer> current_;
  std::source_location location_;
};

namespace detail {

/// The builder trace "PolyBuilder {event}: {reason} ({terms} terms, {variables} variables)
/// from {file}:{line} in {function}", at debug level, only with TOLVANE_TRACE_POLY.
void TracePolyBuilder(std::string_view event, std::string_view reason, std::uint64_t terms,
                      std::uint64_t variables, const std::source_location& location);

using tessra::GetAll;
using tessra::WaitAll;

}  // namespace detail

// ---------------------------------------------------------------------------------------------

template <class Range>
  requires(std::ranges::input_range<Range> && !std::is_same_v<std::remove_cvref_t<Range>, Poly> &&
           std::is_convertible_v<std::ranges::range_reference_t<Range>, const Poly&>)
void PolyBuilder::Add(Range&& polys) {
  using Ref = std::ranges::range_reference_t<Range>;
  if constexpr (std::is_lvalue_reference_v<Ref>) {
    std::vector<const Poly*> list;
    if constexpr (std::ranges::sized_range<Range>) list.reserve(std::ranges::size(polys));
    for (const Poly& p : polys) list.push_back(&p);
    AddPolys(list);
  } else {
    // Elements made on the fly (a transformed view) are kept alive for the call.
    std::vector<Poly> owned;
    if constexpr (std::ranges::sized_range<Range>) owned.reserve(std::ranges::size(polys));
    for (auto&& p : polys) owned.push_back(Poly(std::forward<decltype(p)>(p)));
    std::vector<const Poly*> list;
    list.reserve(owned.size());
    for (const Poly& p : owned) list.push_back(&p);
    AddPolys(list);
  }
}

}  // namespace tessra
