/*
 * Implements arithmetic, queries and comparison for polynomials whose terms live either in a hash
 * map or in a shared, immutable compressed form of degree at most two. While sparse_ is set it
 * holds the terms; otherwise terms_ does. Operations first try to stay compressed by building a
 * new form and swapping the pointer, and otherwise expand the entries into the map through
 * LeaveSparseForm. Copies can share a form because it is replaced, not edited. Coefficients that
 * count as zero are dropped along the way, which lets term counts decide emptiness and equality.
 */
#include "tessra/poly/poly.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "map_prefetch.hpp"
#include "tessra/runtime/errors.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {
namespace {

// The place that every mutation through Poly::Expression() reports in its trace.
const std::source_location& ExpressionLocation() {
  static constexpr std::source_location kLocation = std::source_location::current();
  return kLocation;
}

// A compressed entry (row, column) of form f is the constant term.
bool IsConstantEntry(const detail::QuadCsr& f, std::uint64_t row, std::uint64_t k) {
  // The sentinel means "no variable" in either position: (sentinel, v) is the linear term of v,
  // and the sentinel twice is the constant.
  return f.rows[row] == f.sentinel && f.columns[k] == f.sentinel;
}

void FlipSigns(detail::PolyMapType& m) {
  for (auto it = m.begin(); it != m.end(); ++it) it.value() = -it.value();
}

}  // namespace

namespace detail {

void TracePolyLeftSparse(std::uint64_t terms, const std::source_location& location) {
  // The setting is read on the first call and kept for the life of the process.
  static const bool enabled = IsPolyTraceEnabled();
  if (!enabled) return;
  Log(LogLevel::Debug, Format("Poly left the sparse form ({} terms) from {}:{} in {}", terms, location.file_name(),
                              location.line(), location.function_name()));
}

}  // namespace detail

// ---- value semantics ----

Poly::Poly(Poly&& o) noexcept
    : allocator_(std::move(o.allocator_)), terms_(std::move(o.terms_)), sparse_(std::move(o.sparse_)) {}

Poly& Poly::operator=(const Poly& o) {
  if (this != &o) {
    allocator_ = o.allocator_;
    terms_ = o.terms_;
    sparse_ = o.sparse_;
  }
  return *this;
}

Poly& Poly::operator=(Poly&& o) noexcept {
  if (this != &o) {
    sparse_ = std::move(o.sparse_);
    terms_ = std::move(o.terms_);
    allocator_ = std::move(o.allocator_);
  }
  return *this;
}

Poly::Poly(std::shared_ptr<VariableAllocator> allocator, Symbols key) : allocator_(std::move(allocator)) {
  terms_.try_emplace(std::move(key), 1.0);
}

Poly::Poly(std::shared_ptr<VariableAllocator> allocator, const Term& term) : allocator_(std::move(allocator)) {
  // A coefficient that counts as zero is not stored, which leaves an empty polynomial.
  if (!CountsAsZero(term.second)) terms_.try_emplace(term.first, term.second);
}

// Going through += applies the same zero test, so a zero constant gives an empty polynomial.
Poly::Poly(std::shared_ptr<VariableAllocator> allocator, double c) : allocator_(std::move(allocator)) { *this += c; }

Poly::Poly(std::shared_ptr<VariableAllocator> allocator, std::shared_ptr<const detail::QuadCsr> form) noexcept
    : allocator_(std::move(allocator)), sparse_(std::move(form)) {}

// An iterator addresses either an entry number in the form or a slot in the map's contiguous entry
// array, so begin and end must be taken while the polynomial keeps the same representation.
Poly::const_iterator Poly::begin() const noexcept {
  if (sparse_) return const_iterator(sparse_.get(), 0);
  return const_iterator(terms_.values_container().data());
}

Poly::const_iterator Poly::end() const noexcept {
  if (sparse_) return const_iterator(sparse_.get(), sparse_->EntryCount());
  return const_iterator(terms_.values_container().data() + terms_.size());
}

// A missing allocator is compatible with any other and is adopted from the other side. Two present
// ones must be the same object; equal contents are not enough.
void Poly::UnifyAllocator(const std::shared_ptr<VariableAllocator>& other) {
  if (!other) return;
  if (!allocator_) {
    allocator_ = other;
    return;
  }
  if (allocator_ != other) throw std::invalid_argument(kAllocatorMismatchMessage);
}

// ---- representations ----

detail::PolyMapType& Poly::Expression() {
  // Callers get a mutable map, so the terms have to be moved there first; otherwise their edits
  // would go to a map that is not being read.
  if (sparse_) LeaveSparseForm(ExpressionLocation());
  return terms_;
}

void Poly::LeaveSparseForm(std::source_location location) {
  if (!sparse_) return;
  // Moving the pointer out switches the polynomial to its map, while the local owner keeps the
  // entries alive for the walk below.
  const std::shared_ptr<const detail::QuadCsr> form = std::move(sparse_);
  const std::size_t n = form->EntryCount();
  detail::TracePolyLeftSparse(n, location);
  terms_.reserve(n);
  // Keys of a form are unique; should one repeat, the first coefficient stays.
  detail::WalkWithLookahead(terms_, detail::CsrWalker(*form), n,
                            [this](Symbols&& key, double c) { terms_.try_emplace(std::move(key), c); });
}

// Adds without touching a hash map where possible. False means nothing was changed and the caller
// must add term by term; two compressed operands always succeed here.
bool Poly::TryAddSparse(const Poly& other) {
  if (!other.sparse_) return false;
  if (other.sparse_->EntryCount() == 0) return true;
  if (sparse_) {
    if (sparse_->EntryCount() == 0) {
      sparse_ = other.sparse_;
      return true;
    }
    // The merge reads the old form through raw pointers, so sparse_ is replaced after the merged
    // form is complete. The larger sentinel stays above the variable indices of both inputs.
    const detail::QuadCsr* inputs[2] = {sparse_.get(), other.sparse_.get()};
    auto merged = std::make_shared<const detail::QuadCsr>(
        detail::MergeQuadCsrMany(inputs, std::max(sparse_->sentinel, other.sparse_->sentinel)));
    sparse_ = std::move(merged);
    return true;
  }
  // A map that holds terms cannot take on a form, but an empty one can simply share it.
  if (!terms_.empty()) return false;
  sparse_ = other.sparse_;
  return true;
}

namespace {
template <class Walker>
void AddWalked(detail::PolyMapType& map, Walker walker, std::size_t n) {
  // Forwarding moves keys that the compressed walker decodes into temporaries and copies those
  // that a term vector still owns.
  detail::WalkWithLookahead(map, walker, n, [&map](auto&& key, double c) {
    detail::AddIntoMap(map, std::forward<decltype(key)>(key), c);
  });
}
}  // namespace

void Poly::AddTerms(const Poly& source) {
  if (source.sparse_) {
    // The source's form is held alive even if the source is this polynomial.
    const std::shared_ptr<const detail::QuadCsr> form = source.sparse_;
    LeaveSparseForm();
    AddWalked(terms_, detail::CsrWalker(*form), form->EntryCount());
    return;
  }
  AddTerms(source.terms_);
}

void Poly::AddTerms(const detail::PolyMapType& source) {
  LeaveSparseForm();
  AddWalked(terms_, detail::TermSpanWalker{source.values_container().data()}, source.size());
}

// Unlike a map, a span may repeat a key; repeats are summed.
void Poly::AddTerms(std::span<const Term> source) {
  LeaveSparseForm();
  AddWalked(terms_, detail::TermSpanWalker{source.data()}, source.size());
}

// Adds this polynomial's terms to t and then takes over t's storage. Callers use it when t has
// more terms, so that the smaller side is the one hashed and inserted.
Poly& Poly::AbsorbInto(Poly&& t) {
  t.UnifyAllocator(allocator_);
  if (sparse_ && sparse_->EntryCount() != 0) {
    LeaveSparseForm(ExpressionLocation());
    t.AddTerms(terms_);
  } else if (!sparse_ && !terms_.empty()) {
    t.AddTerms(terms_);
  }
  *this = std::move(t);
  return *this;
}

namespace {
// Replaces p's form by the copy that `make` returns; false (nothing changed) without one.
template <class Make>
bool ReplaceForm(std::shared_ptr<const detail::QuadCsr>& form, Make make) {
  if (!form) return false;
  std::optional<detail::QuadCsr> f = make(*form);
  if (!f) return false;
  // Other polynomials may share the old form, so a new one is installed here and theirs stays as
  // it was.
  form = std::make_shared<const detail::QuadCsr>(std::move(*f));
  return true;
}
}  // namespace

bool Poly::NegateSparseForm() {
  return ReplaceForm(sparse_, [](const detail::QuadCsr& f) { return f.Negated(); });
}

bool Poly::MultiplySparseForm(double x) {
  return ReplaceForm(sparse_, [x](const detail::QuadCsr& f) { return f.Scaled(x); });
}

bool Poly::DivideSparseForm(double x) {
  return ReplaceForm(sparse_, [x](const detail::QuadCsr& f) { return f.Divided(x); });
}

// Writes entries first to last - 1 as packed index pairs, starting at keys[0] and coefficients[0],
// and puts the caller's sentinel in place of the form's own. Terms must have degree at most two,
// since the map branch packs no more than two indices.
void Poly::WritePackedTerms(std::uint64_t* keys, double* coefficients, std::uint32_t sentinel, std::size_t first,
                            std::size_t last) const {
  if (first >= last) return;
  if (sparse_) {
    const detail::QuadCsr& f = *sparse_;
    auto map = [&](std::uint32_t v) { return v == f.sentinel ? sentinel : v; };
    // Finds the row containing entry `first`: the last row whose start is not beyond it. With
    // offsets {0,2,2,5} and first = 2 the search returns position 3, so row 2 is chosen and the
    // empty row 1 is passed over.
    std::size_t row = static_cast<std::size_t>(
        std::upper_bound(f.offsets.begin(), f.offsets.begin() + static_cast<std::ptrdiff_t>(f.RowCount()), first) -
        f.offsets.begin()) - 1;
    for (std::size_t k = first; k < last; ++k) {
      while (f.offsets[row + 1] <= k) ++row;
      *keys++ = detail::PackKey(map(f.rows[row]), map(f.columns[k]));
      *coefficients++ = f.coefficients[k];
    }
    return;
  }
  const Term* t = terms_.values_container().data();
  for (std::size_t k = first; k < last; ++k) {
    const Symbols& key = t[k].first;
    const std::uint32_t n = key.size();
    *keys++ = n == 0 ? detail::PackKey(sentinel, sentinel)
                     : n == 1 ? detail::PackKey(sentinel, key[0])
                              : detail::PackKey(key[0], key[1]);
    *coefficients++ = t[k].second;
  }
}

// ---- additive arithmetic ----

Poly& Poly::operator+=(const Poly& other) {
  UnifyAllocator(other.allocator_);
  if (TryAddSparse(other)) return *this;
  const std::size_t m = other.TermCount(), n = TermCount();
  // Copying `other` pays off only when it is clearly larger, by more than about a seventh. With n
  // = 70, m = 80 gives 80 <= 80 and adds directly, while m = 81 gives 81 > 80 and copies. Adding a
  // polynomial to itself has m = n and takes the direct path.
  if (m <= n + m / 8) {
    AddTerms(other);
  } else {
    Poly t(other);
    AbsorbInto(std::move(t));
  }
  return *this;
}

Poly& Poly::operator+=(Poly&& other) {
  UnifyAllocator(other.allocator_);
  if (TryAddSparse(other)) return *this;
  // No copy is needed for a temporary, so the roles swap as soon as it has more terms.
  if (other.TermCount() > TermCount()) return AbsorbInto(std::move(other));
  // Self-addition must be caught before the moving path, which would empty the very map it is
  // filling.
  if (&other == this) {
    AddTerms(terms_);
    return *this;
  }
  other.LeaveSparseForm(ExpressionLocation());
  LeaveSparseForm();
  // The temporary's keys are moved rather than copied.
  auto& src = other.terms_;
  const std::size_t n = src.size();
  auto* entries = const_cast<Term*>(src.values_container().data());
  // The walker hashes keys 32 entries ahead of the one being moved, so it does not read a key that
  // has already been moved out.
  detail::WalkWithLookahead(terms_, detail::TermSpanWalker{entries}, n, [&](const Symbols& key, double c) {
    detail::AddIntoMap(terms_, std::move(const_cast<Symbols&>(key)), c);
  });
  src.clear();  // its keys were moved out: leave it a valid empty polynomial
  return *this;
}

Poly& Poly::operator+=(double x) {
  // Returning before Expression() is called keeps a compressed polynomial compressed when nothing
  // is added.
  if (CountsAsZero(x)) return *this;
  detail::AddIntoMap(Expression(), Symbols(), x);
  return *this;
}

// The negated operand is a separate temporary, so subtracting a polynomial from itself is well
// defined and leaves it empty.
Poly& Poly::operator-=(const Poly& other) { return *this += -other; }

Poly& Poly::operator-=(Poly&& other) {
  // The operand is negated in its own storage, which saves the copy that the const overload makes.
  if (!other.NegateSparseForm()) FlipSigns(other.Expression());
  Poly t(std::move(other));
  return *this += std::move(t);
}

Poly Poly::operator-() const {
  // Copying a compressed polynomial shares its form; the negation then replaces the pointer in t
  // alone.
  Poly t(*this);
  if (t.NegateSparseForm()) return t;
  FlipSigns(t.Expression());
  return t;
}

// ---- scaling ----

namespace {
// Replaces each coefficient by op(c); a result that counts as zero is erased and the entry moved
// into its place is visited next.
template <class Op>
void TransformMap(detail::PolyMapType& m, Op op) {
  // The end is read again on each pass because erasing shrinks the map.
  for (auto it = m.begin(); it != m.end();) {
    const double v = op(it->second);
    if (CountsAsZero(v)) {
      it = m.erase(it);
    } else {
      it.value() = v;
      ++it;
    }
  }
}
}  // namespace

Poly& Poly::operator*=(double x) {
  // Scaling by zero clears both representations but keeps the allocator.
  if (CountsAsZero(x)) {
    sparse_.reset();
    terms_.clear();
    return *this;
  }
  if (MultiplySparseForm(x)) return *this;
  TransformMap(Expression(), [x](double c) { return c * x; });
  return *this;
}

Poly& Poly::operator/=(double x) {
  if (DivideSparseForm(x)) return *this;
  // Dividing rounds once per coefficient; multiplying by a reciprocal would round twice.
  TransformMap(Expression(), [x](double c) { return c / x; });
  return *this;
}

// ---- products ----

namespace {
// Both forms of *=: when self is a lone constant it scales `other`, copied or moved in.
template <class P>
Poly& MultiplyInPlace(Poly& self, P&& other) {
  if (other.empty()) return self *= 0.0;
  if (other.IsSingleConstant()) return self *= other.AsConstant();
  // A constant factor skips the allocator check, and self takes over the allocator of `other`. The
  // constant is read before self is overwritten; for an empty self it is 0, so the final scaling
  // empties the result.
  if (self.IsZeroOrConstant()) {
    const double c = self.AsConstant();
    self = std::forward<P>(other);
    return self *= c;
  }
  if (self.Allocator() != other.Allocator()) throw std::invalid_argument(kAllocatorMismatchMessage);
  // The product is computed from both operands before self is assigned, so `other` may be self, as
  // in squaring.
  self = detail::MultiplyPolys(self, other);
  return self;
}
}  // namespace

Poly& Poly::operator*=(const Poly& other) { return MultiplyInPlace(*this, other); }
Poly& Poly::operator*=(Poly&& other) { return MultiplyInPlace(*this, std::move(other)); }

// ---- queries ----

bool Poly::IsSingleConstant() const noexcept {
  if (TermCount() != 1) return false;
  // The sentinel's row comes last, so a lone constant can be found only there.
  if (sparse_) return IsConstantEntry(*sparse_, sparse_->RowCount() - 1, 0);
  return terms_.values_container()[0].first.empty();
}

bool Poly::IsZeroOrConstant() const noexcept { return empty() || IsSingleConstant(); }

// True for a single linear term whose coefficient is 1 within tolerance; 2x is not a variable.
bool Poly::IsVariable() const noexcept {
  if (TermCount() != 1) return false;
  double c;
  if (sparse_) {
    const detail::QuadCsr& f = *sparse_;
    if (f.rows.back() != f.sentinel || f.RowCount() != 1 || f.columns[0] == f.sentinel) return false;
    c = f.coefficients[0];
  } else {
    const Term& t = terms_.values_container()[0];
    if (t.first.size() != 1) return false;
    c = t.second;
  }
  return c + kZeroTolerance >= 1 && c <= kOnePlusTolerance;
}

// An empty polynomial reads as 0, and anything with a variable throws, so callers test
// IsZeroOrConstant first.
double Poly::AsConstant() const {
  if (empty()) return 0.0;
  if (!IsSingleConstant()) throw BadCast();
  return sparse_ ? sparse_->coefficients[0] : terms_.values_container()[0].second;
}

// The polynomial must not be empty, since begin() is dereferenced unchecked.
Poly::Term Poly::FirstTerm() const { return *begin(); }

// The zero polynomial has degree -1, which sets it apart from a nonzero constant with degree 0.
std::int32_t Poly::Degree() const noexcept {
  if (empty()) return -1;
  if (sparse_) {
    const detail::QuadCsr& f = *sparse_;
    if (f.RowCount() > 1) return 2;
    // Columns ascend and the sentinel is the largest, so a sentinel in first place means that the
    // constant stands alone.
    return f.columns[0] == f.sentinel ? 0 : 1;
  }
  std::uint32_t d = 0;
  for (const Term& t : terms_.values_container()) d = std::max(d, t.first.size());
  return static_cast<std::int32_t>(d);
}

bool Poly::HasConstantTerm() const noexcept {
  if (sparse_) {
    const detail::QuadCsr& f = *sparse_;
    // These bounds enclose the sentinel's row, where a constant can only be the last entry. The
    // row may be empty when there are just quadratic terms, hence the test e > b.
    const std::uint64_t b = f.offsets[f.RowCount() - 1], e = f.offsets[f.RowCount()];
    return e > b && f.columns[e - 1] == f.sentinel;
  }
  return detail::TermMapFind(terms_, Symbols()) != terms_.end();
}

double Poly::ConstantTerm() const noexcept {
  // The constant is the last entry of the last row, hence the last coefficient of the form.
  if (sparse_) return HasConstantTerm() ? sparse_->coefficients.back() : 0.0;
  const auto it = detail::TermMapFind(terms_, Symbols());
  return it == terms_.end() ? 0.0 : it->second;
}

// ---- equality ----

namespace {
// Comparing sums instead of a difference lets equal infinities agree, as their difference would be
// NaN. NaN agrees with nothing, itself included.
bool Agree(double a, double b) noexcept { return a <= b + kZeroTolerance && b <= a + kZeroTolerance; }

// Two forms with the same sentinel compared as stored.
bool SameForms(const detail::QuadCsr& a, const detail::QuadCsr& b) {
  // Entries are compared position by position, so both forms must list their terms in the same
  // order.
  if (a.EntryCount() != b.EntryCount() || a.RowCount() != b.RowCount()) return false;
  for (std::size_t r = 0; r < a.RowCount(); ++r)
    if (a.rows[r] != b.rows[r] || a.offsets[r + 1] != b.offsets[r + 1]) return false;
  for (std::size_t k = 0; k < a.EntryCount(); ++k)
    if (a.columns[k] != b.columns[k] || !Agree(a.coefficients[k], b.coefficients[k])) return false;
  return true;
}
}  // namespace

bool Poly::operator==(const Poly& other) const {
  if (allocator_ && other.allocator_ && allocator_ != other.allocator_)
    throw std::invalid_argument(kAllocatorMismatchMessage);
  // Keys are unique, so equal counts together with a match for each term on one side prove
  // equality in both directions.
  if (TermCount() != other.TermCount()) return false;
  if (sparse_ && other.sparse_ && sparse_->sentinel == other.sparse_->sentinel)
    return SameForms(*sparse_, *other.sparse_);
  if (!other.sparse_) return detail::MatchTermsInMap(*this, other.terms_);
  // The other side is expanded into a temporary map, which leaves both operands in their current
  // representation.
  const detail::PolyMapType m = detail::CollectTermMap(other);
  return detail::MatchTermsInMap(*this, m);
}

bool Poly::operator==(double x) const noexcept {
  const std::size_t n = TermCount();
  // An empty polynomial equals any number that counts as zero, not just exact 0.
  if (n == 0) return CountsAsZero(x);
  if (n != 1 || !IsSingleConstant()) return false;
  return Agree(x, AsConstant());
}

namespace detail {

PolyMapType CollectTermMap(const Poly& p) {
  if (!p.IsSparse()) return p.TermMap();
  PolyMapType m;
  const QuadCsr& f = *p.SparseForm();
  m.reserve(f.EntryCount());
  WalkWithLookahead(m, CsrWalker(f), f.EntryCount(), [&m](Symbols&& key, double c) { m.try_emplace(std::move(key), c); });
  return m;
}

PolyMapType::const_iterator TermMapFind(const PolyMapType& m, const Symbols& k) {
  if (m.empty()) return m.end();
  return m.find(k);
}

// Checks one direction only: extra terms in m go unnoticed, so the caller must have compared the
// counts.
bool MatchTermsInMap(const Poly& p, const PolyMapType& m) {
  for (const auto& [key, c] : p) {
    const auto it = TermMapFind(m, key);
    if (it == m.end() || !Agree(c, it->second)) return false;
  }
  return true;
}

// ---- monomial products ----

Symbols MultiplySymbols(const Symbols& ka, const Symbols& kb, const VariableAllocator& allocator) {
  const std::uint32_t na = ka.size(), nb = kb.size();
  if (na == 1 && nb == 1) {
    const IndexType i = ka[0], j = kb[0];
    if (i != j) return Symbols(i, j);
    // The type decides what a square becomes: a binary variable stays itself, an Ising variable
    // squares to 1 and leaves the empty key, and the others keep the index twice.
    switch (allocator.TypeOf(i)) {
      case VariableType::Binary: return Symbols(i);
      case VariableType::Ising: return Symbols();
      default: return Symbols(i, i);
    }
  }
  const std::uint64_t total = std::uint64_t{na} + nb;
  if (total > 0xFFFFFFFFull) throw std::length_error("SmallVector size overflow");
  // The merge writes at most one index per input index, so this capacity bounds the raw writes
  // through w; the real length is set at the end.
  Symbols out = Symbols::WithCapacity(total);
  IndexType* w = out.data();
  std::uint32_t written = 0;
  const IndexType *a = ka.begin(), *ae = ka.end(), *b = kb.begin(), *be = kb.end();
  // Merges two ascending keys, taking the smaller front index and counting its occurrences on both
  // sides. For {1,3} times {3,4}, binary variables give {1,3,4}, Ising {1,4} and integers
  // {1,3,3,4}. Unsorted input would leave equal indices apart and unreduced.
  while (a != ae || b != be) {
    IndexType t;
    if (b == be || (a != ae && *a <= *b))
      t = *a;
    else
      t = *b;
    std::uint64_t m = 0;
    while (a != ae && *a == t) ++a, ++m;
    while (b != be && *b == t) ++b, ++m;
    if (m == 1) {
      w[written++] = t;
      continue;
    }
    switch (allocator.TypeOf(t)) {
      case VariableType::Binary: w[written++] = t; break;
      case VariableType::Ising:
        // Pairs of an Ising variable cancel to 1, so an odd power leaves one factor and an even
        // power none.
        if (m % 2 == 1) w[written++] = t;
        break;
      default:
        for (std::uint64_t r = 0; r < m; ++r) w[written++] = t;
    }
  }
  out.SetSize(written);
  return out;
}

Symbols MultiplySymbols(const Symbols& ka, const Symbols& kb, const Poly& p) {
  // An empty key needs no type look-up, so the allocator, which a constant may lack, is
  // dereferenced only when both keys hold variables.
  if (ka.empty()) return kb;
  if (kb.empty()) return ka;
  return MultiplySymbols(ka, kb, *p.Allocator());
}

}  // namespace detail

// ---- free arithmetic ----

Poly operator+(const Poly& a, const Poly& b) {
  // The operand with more terms is copied, and the smaller one is then added to it.
  if (b.TermCount() > a.TermCount()) {
    Poly r(b);
    r += a;
    return r;
  }
  Poly r(a);
  r += b;
  return r;
}

Poly operator+(const Poly& a, double x) {
  Poly r(a);
  r += x;
  return r;
}
Poly operator+(double x, const Poly& a) { return a + x; }

Poly operator-(const Poly& a, const Poly& b) {
  Poly r(a);
  r -= b;
  return r;
}

Poly operator-(const Poly& a, double x) {
  Poly r(a);
  r += -x;
  return r;
}

Poly operator-(double x, const Poly& a) {
  Poly r = -a;
  r += x;
  return r;
}

// Consumes p: its signs are flipped in place and its storage becomes the result, so no terms are
// copied.
Poly operator-(double c, Poly&& p) {
  if (!p.NegateSparseForm()) FlipSigns(p.Expression());
  Poly r(std::move(p));
  r += c;
  return r;
}

Poly operator*(const Poly& a, const Poly& b) {
  if (a.IsZeroOrConstant() || b.IsZeroOrConstant()) {
    // When both are constant, a is the scale. A zero operand scales by 0, which empties the
    // result.
    const bool a_scales = a.IsZeroOrConstant();
    Poly r(a_scales ? b : a);
    r *= (a_scales ? a : b).AsConstant();
    return r;
  }
  if (a.Allocator() != b.Allocator()) throw std::invalid_argument(kAllocatorMismatchMessage);
  return detail::MultiplyPolys(a, b);
}

Poly operator*(const Poly& a, double x) {
  Poly r(a);
  r *= x;
  return r;
}
Poly operator*(double x, const Poly& a) { return a * x; }

Poly operator/(const Poly& p, double v) {
  Poly r(p);
  r /= v;
  return r;
}

// ---- logical operations ----

Poly& Poly::operator&=(bool t) {
  // The logical operators read a polynomial as a 0/1 value, so "and" with false is the zero
  // polynomial and with true changes nothing.
  if (!t) *this = Poly(allocator_, 0.0);
  return *this;
}

Poly& Poly::operator|=(bool t) {
  if (t) *this = Poly(allocator_, 1.0);
  return *this;
}

Poly& Poly::operator|=(const Poly& other) {
  // Computes x | y as x + (1 - x)y: for x = y = 1 that is 1 + 0 = 1. The second summand is
  // finished before *this changes, so `other` may be *this.
  Poly t = -*this;
  t += 1.0;
  t *= other;
  return *this += std::move(t);
}

Poly& Poly::operator^=(bool t) {
  // Negating a 0/1 value is 1 - x.
  if (t) {
    Poly r = -*this;
    r += 1.0;
    *this = std::move(r);
  }
  return *this;
}

Poly& Poly::operator^=(const Poly& other) {
  // Computes x ^ y as x + (1 - 2x)y: for x = y = 1 that is 1 - 1 = 0, and for x = 0, y = 1 it is 0
  // + 1 = 1.
  Poly t(*this);
  t *= 2.0;
  Poly q = 1.0 - std::move(t);
  q *= other;
  return *this += std::move(q);
}

Poly operator&(const Poly& a, const Poly& b) { return a * b; }
Poly operator&(const Poly& a, bool t) { return t ? a : Poly(a.Allocator(), 0.0); }
Poly operator&(bool t, const Poly& a) { return a & t; }

Poly operator|(const Poly& a, const Poly& b) {
  // Uses a + b - ab: two ones give 2 - 1 = 1. The product is moved into the subtraction, so it is
  // negated without another copy.
  Poly p = a * b;
  Poly s = a + b;
  s -= std::move(p);
  return s;
}
Poly operator|(const Poly& a, bool t) { return t ? Poly(a.Allocator(), 1.0) : a; }
Poly operator|(bool t, const Poly& a) { return a | t; }

Poly operator^(const Poly& a, const Poly& b) {
  // Uses a + b - 2ab: two ones give 2 - 2 = 0, while a single one leaves 1.
  Poly t(a);
  t *= 2.0;
  t *= b;
  Poly s = a + b;
  s -= std::move(t);
  return s;
}
Poly operator^(const Poly& a, bool t) {
  if (!t) return a;
  Poly r = -a;
  r += 1.0;
  return r;
}
Poly operator^(bool t, const Poly& a) { return a ^ t; }

}  // namespace tessra
