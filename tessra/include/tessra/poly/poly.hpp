#pragma once
// tessra::Poly, the polynomial value type, in one of two representations: the term map (any
// polynomial) or a shared read-only compressed quadratic form (large results of degree <= 2
// made by the builder). The first change of its terms converts a compressed polynomial to the
// term map. No stored coefficient ever counts as zero (CountsAsZero).

#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <type_traits>
#include <utility>

#include "tessra/poly/quad_csr.hpp"
#include "tessra/poly/symbols.hpp"
#include "tessra/poly/term_map.hpp"
#include "tessra/poly/tolerance.hpp"
#include "tessra/variable/allocator.hpp"

namespace tessra {

/// "arithmetic operation between polynomials with different variable allocator is invalid"
inline constexpr const char* kAllocatorMismatchMessage =
    "arithmetic operation between polynomials with different variable allocator is invalid";

class Poly {
 public:
  using Term = std::pair<Symbols, double>;
  class const_iterator;
  class TermPipeline;

  /// The zero polynomial without allocator.
  Poly() noexcept = default;
  /// Shares the allocator and the compressed form; copies the term map in order.
  Poly(const Poly&) = default;
  /// Takes all three members; the source is left empty without allocator.
  Poly(Poly&& o) noexcept;
  Poly& operator=(const Poly& o);
  Poly& operator=(Poly&& o) noexcept;
  ~Poly() = default;

  /// The single term key with coefficient 1.0 (the empty key gives the constant 1).
  Poly(std::shared_ptr<VariableAllocator> allocator, Symbols key);
  /// The single term, or no term when its coefficient counts as zero.
  Poly(std::shared_ptr<VariableAllocator> allocator, const Term& term);
  /// The constant c bound to the allocator (the zero polynomial when c counts as zero).
  Poly(std::shared_ptr<VariableAllocator> allocator, double c);
  /// A polynomial in the compressed form (its term map empty); null form gives the zero polynomial.
  Poly(std::shared_ptr<VariableAllocator> allocator, std::shared_ptr<const detail::QuadCsr> form) noexcept;

  // ---- members ----
  /// The allocator of the variables; null for a polynomial that has met no variable.
  const std::shared_ptr<VariableAllocator>& Allocator() const noexcept { return allocator_; }
  /// The term map (empty while the polynomial is compressed). Read only.
  const detail::PolyMapType& TermMap() const noexcept { return terms_; }
  /// The compressed form, or null.
  const std::shared_ptr<const detail::QuadCsr>& SparseForm() const noexcept { return sparse_; }
  /// Whether the terms are held by a compressed form.
  bool IsSparse() const noexcept { return sparse_ != nullptr; }
  /// Number of terms: entries of the compressed form, else of the term map. O(1).
  std::size_t TermCount() const noexcept { return sparse_ ? sparse_->EntryCount() : terms_.size(); }
  /// The same as TermCount(), and whether there is no term (range names).
  std::size_t size() const noexcept { return TermCount(); }
  bool empty() const noexcept { return TermCount() == 0; }
  /// Walks the terms in term order (map order, or the form's (row, column) order).
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  /// Calls f(key, coefficient) for every term in term order.
  template <class F>
  void ForEachTerm(F&& f) const;

  /// The allocator rule: adopt `other` when this has none; different allocators throw
  /// std::invalid_argument (kAllocatorMismatchMessage) and change nothing.
  void UnifyAllocator(const std::shared_ptr<VariableAllocator>& other);
  /// Mutable term map; a compressed polynomial leaves its form first (traced at this accessor).
  detail::PolyMapType& Expression();
  /// Converts the compressed form to the term map in term order; no-op without a form.
  void LeaveSparseForm(std::source_location location = std::source_location::current());
  /// Adds `other` within the compressed form when possible; false: nothing done.
  bool TryAddSparse(const Poly& other);
  /// Adds every entry of the source into the term map (leaving a form first), hashing 32
  /// entries ahead. New keys are appended in the source's order.
  void AddTerms(const Poly& source);
  void AddTerms(const detail::PolyMapType& source);
  void AddTerms(std::span<const Term> source);
  /// Adds this polynomial's terms into t, then moves t into this; returns this.
  Poly& AbsorbInto(Poly&& t);
  /// Replaces the form by a negated copy; false without a form or when the copy is declined.
  bool NegateSparseForm();
  /// Replaces the form by a scaled copy; false without a form or when the copy is declined.
  bool MultiplySparseForm(double x);
  /// Replaces the form by a divided copy; false without a form or when the copy is declined.
  bool DivideSparseForm(double x);
  /// Writes terms [first, last) as packed keys with sentinel S (the form's own sentinel read
  /// as S) into consecutive places of keys and coefficients. Degree must be at most two.
  void WritePackedTerms(std::uint64_t* keys, double* coefficients, std::uint32_t sentinel, std::size_t first,
                        std::size_t last) const;

  // ---- additive arithmetic ----
  /// Adds other (merged within the compressed form when both allow it). O(smaller side).
  Poly& operator+=(const Poly& other);
  /// Adds a temporary, reusing its storage when it is the larger side.
  Poly& operator+=(Poly&& other);
  /// Adds the constant term (nothing when x counts as zero; leaves a compressed form).
  Poly& operator+=(double x);
  /// Adds the negation of other (other may be this).
  Poly& operator-=(const Poly& other);
  /// Negates other in its own storage and adds it; other is left empty without allocator.
  Poly& operator-=(Poly&& other);
  /// Adds -x as the constant term.
  Poly& operator-=(double x) { return *this += -x; }
  /// The negation (a compressed form stays compressed when it can).
  Poly operator-() const;
  /// Unary plus: a copy.
  Poly operator+() const { return *this; }

  // ---- multiplicative arithmetic ----
  /// The in-place product; zero and constant operands scale instead of multiplying. Runs on
  /// the pool above 4,096 term pairs.
  Poly& operator*=(const Poly& other);
  /// The same, moving other in where the product is other itself.
  Poly& operator*=(Poly&& other);
  /// Scales every coefficient; a factor that counts as zero empties the polynomial.
  Poly& operator*=(double x);
  /// Divides every coefficient (a division, not a product by 1/x); x is not tested.
  Poly& operator/=(double x);

  // ---- logical operations (truth values as 0/1 polynomials) ----
  /// true: unchanged; false: the zero polynomial bound to this allocator.
  Poly& operator&=(bool t);
  /// The in-place product.
  Poly& operator&=(const Poly& other) { return *this *= other; }
  /// true: the constant 1 bound to this allocator; false: unchanged.
  Poly& operator|=(bool t);
  /// a + (1 - a) b.
  Poly& operator|=(const Poly& other);
  /// true: 1 - a; false: unchanged.
  Poly& operator^=(bool t);
  /// a + (1 - 2a) b.
  Poly& operator^=(const Poly& other);
  // Numbers are not truth values: refuse the silent conversion to bool.
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  Poly& operator&=(T) = delete;
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  Poly& operator|=(T) = delete;
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  Poly& operator^=(T) = delete;

  // ---- queries ----
  /// Exactly one term, one index, coefficient within 1e-10 of 1.
  bool IsVariable() const noexcept;
  /// Exactly one term, with the empty key.
  bool IsSingleConstant() const noexcept;
  /// No terms, or exactly one term with the empty key.
  bool IsZeroOrConstant() const noexcept;
  /// 0.0 without terms, the coefficient of a single constant term; else tessra::BadCast.
  double AsConstant() const;
  /// The first term in term order (copied); the polynomial must have a term.
  Term FirstTerm() const;
  /// -1 without terms, else the greatest key length.
  std::int32_t Degree() const noexcept;
  /// Whether the constant term is present.
  bool HasConstantTerm() const noexcept;
  /// The constant term's coefficient, 0.0 when absent.
  double ConstantTerm() const noexcept;

  // ---- equality (coefficients within 1e-10, monomials exact) ----
  /// Same monomials with agreeing coefficients; different allocators throw.
  bool operator==(const Poly& other) const;
  /// A constant (or empty, as 0) within 1e-10 of x.
  bool operator==(double x) const noexcept;

  // ---- substitution ----
  /// Partial evaluation: variables with a (non-NaN) value are replaced, the others stay.
  /// Out-of-domain values warn at every occurrence. Result in the term map form.
  Poly Substitute(std::span<const double> values) const;
  /// Number substitution by a map; out-of-domain values warn at every occurrence.
  Poly Substitute(const ValueMap& values) const;

 private:
  friend class PolyBuilder;
  std::shared_ptr<VariableAllocator> allocator_;
  detail::PolyMapType terms_;
  std::shared_ptr<const detail::QuadCsr> sparse_;
};

/// Reads the terms of either form as (key, coefficient) pairs in term order.
class Poly::const_iterator {
 public:
  using value_type = Poly::Term;
  using reference = const value_type&;
  using pointer = const value_type*;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::forward_iterator_tag;

  const_iterator() = default;
  /// Over a term map, at entry p.
  explicit const_iterator(const value_type* p) noexcept : map_(p) {}
  /// Over a compressed form, at entry k.
  const_iterator(const detail::QuadCsr* form, std::uint64_t k) noexcept : csr_(form, k), sparse_(true) {}
  reference operator*() const noexcept { return sparse_ ? *csr_ : *map_; }
  pointer operator->() const noexcept { return &**this; }
  const_iterator& operator++() noexcept {
    if (sparse_)
      ++csr_;
    else
      ++map_;
    return *this;
  }
  const_iterator operator++(int) noexcept {
    auto t = *this;
    ++*this;
    return t;
  }
  bool operator==(const const_iterator& o) const noexcept { return sparse_ ? csr_ == o.csr_ : map_ == o.map_; }
  /// Decodes the current compressed entry into the pair held by the iterator (no-op on a map).
  void Load() noexcept {
    if (sparse_) csr_.Load();
  }

 private:
  const value_type* map_ = nullptr;
  detail::QuadCsr::const_iterator csr_;
  bool sparse_ = false;
};

/// Stages up to 32 terms in front of a term map, computing each key's hash 32 insertions early
/// and prefetching its bucket; terms enter the map in push order, exactly as direct insertion.
/// The target must outlive the pipeline and not move while it exists (see Retarget).
class Poly::TermPipeline {
 public:
  static constexpr std::size_t kSlots = 32;
  /// Targets `target`; a compressed target leaves its form first.
  explicit TermPipeline(Poly& target, std::source_location location = std::source_location::current());
  /// Flushes.
  ~TermPipeline();
  TermPipeline(const TermPipeline&) = delete;
  TermPipeline& operator=(const TermPipeline&) = delete;

  /// Stages a term; the oldest staged term is inserted first when 32 are staged.
  void Push(Term&& term);
  /// Inserts every staged term, oldest first (skip zero; sum; erase a zero sum).
  void Flush();
  /// Points the pipeline at the new place of its target (after the owner moved it).
  void Retarget(Poly& target) noexcept { target_ = &target; }
  /// Number of staged terms.
  std::size_t Staged() const noexcept { return static_cast<std::size_t>(count_); }

 private:
  void Insert(std::size_t slot);
  Poly* target_;
  Term slots_[kSlots];
  std::uint64_t hashes_[kSlots] = {};
  std::uint64_t head_ = 0;
  std::uint64_t count_ = 0;
};

template <class F>
void Poly::ForEachTerm(F&& f) const {
  for (const auto& [key, c] : *this) f(key, c);
}

// ---- free arithmetic ----
/// The sum; copies the operand with more terms and adds the other into it.
Poly operator+(const Poly& a, const Poly& b);
/// a + x and x + a.
Poly operator+(const Poly& a, double x);
Poly operator+(double x, const Poly& a);
/// a - b: a copy of a, then -= b.
Poly operator-(const Poly& a, const Poly& b);
/// a - x.
Poly operator-(const Poly& a, double x);
/// x - a.
Poly operator-(double x, const Poly& a);
/// c - p, negating p in its own storage; p is left empty without allocator.
Poly operator-(double c, Poly&& p);
/// The product; a zero or constant factor scales a copy of the other. Pool above 4,096 pairs.
Poly operator*(const Poly& a, const Poly& b);
/// a scaled by x, and x scaling a.
Poly operator*(const Poly& a, double x);
Poly operator*(double x, const Poly& a);
/// p with every coefficient divided by v (no test of v).
Poly operator/(const Poly& p, double v);

// ---- free logical operations ----
/// AND: the product.
Poly operator&(const Poly& a, const Poly& b);
/// AND with a truth value: a copy of a, or the zero polynomial bound to a's allocator.
Poly operator&(const Poly& a, bool t);
Poly operator&(bool t, const Poly& a);
/// OR: a + b - ab.
Poly operator|(const Poly& a, const Poly& b);
/// OR with a truth value: the constant 1 bound to a's allocator, or a copy of a.
Poly operator|(const Poly& a, bool t);
Poly operator|(bool t, const Poly& a);
/// XOR: a + b - (2a) b.
Poly operator^(const Poly& a, const Poly& b);
/// XOR with a truth value: 1 - a, or a copy of a.
Poly operator^(const Poly& a, bool t);
Poly operator^(bool t, const Poly& a);
// Numbers are not truth values.
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
Poly operator&(const Poly&, T) = delete;
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
Poly operator|(const Poly&, T) = delete;
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
Poly operator^(const Poly&, T) = delete;

namespace detail {

/// The product of two polynomials of the same allocator (the caller checks): every pair of
/// terms into a planned builder, split over the pool above 4,096 pairs.
Poly MultiplyPolys(const Poly& a, const Poly& b);

/// The product key of ka and kb with the power rules of the variable types taken from p's
/// allocator: Binary x·x = x, Ising s·s = 1, Integer and Real keep the power.
Symbols MultiplySymbols(const Symbols& ka, const Symbols& kb, const Poly& p);
/// The same with the types read from an allocator.
Symbols MultiplySymbols(const Symbols& ka, const Symbols& kb, const VariableAllocator& allocator);

/// The trace of a conversion from the compressed form (debug level, TOLVANE_TRACE_POLY only).
void TracePolyLeftSparse(std::uint64_t terms, const std::source_location& location);

/// A term map holding every term of p in term order (a copy of p's map, or built from its form).
PolyMapType CollectTermMap(const Poly& p);
/// The entry of key k in m, or m.end().
PolyMapType::const_iterator TermMapFind(const PolyMapType& m, const Symbols& k);
/// Whether every term of p is in m with a coefficient agreeing within 1e-10.
bool MatchTermsInMap(const Poly& p, const PolyMapType& m);

}  // namespace detail

using detail::CollectTermMap;
using detail::TermMapFind;

}  // namespace tessra
