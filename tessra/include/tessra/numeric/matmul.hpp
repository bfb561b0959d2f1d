#pragma once
// Matrix products (NumPy matmul rules) and dot products (NumPy dot rules) of arrays whose
// elements are polynomials or numbers, on one template over the two operands' element types.
//
// Every product runs the same stages: the entry checks the shapes and handles 0-d operands and
// two vectors itself; otherwise it checks that all polynomial elements share one allocator,
// creates the result and hands 2-D blocks to the row-range engine, whose row bodies build each
// result element in a PolyBuilder of its own. What differs between element types is one
// PairRule<L, R> (how a pair of elements contributes to an element); what differs between
// operand shapes is only the operand kind of the views (a plain array, a 1-D operand promoted
// to a matrix, a batch slice), which reaches elements through two strides either way.
//
// The polynomial-array instances are compiled in matmul.cpp; the pair rules and instances with a
// number array on either side, read in place, are those of num_products.hpp.
//
// Costs: one pass over the operands for the allocator check and the linear-form test; then
// O(Σ term pairs) in element builders, split over the pool by result rows (a product with one
// row, such as a vector times a matrix, runs on the calling thread).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "tessra/array/num_array.hpp"
#include "tessra/array/poly_array.hpp"
#include "tessra/numeric/accumulate.hpp"
#include "tessra/numeric/linear_form.hpp"
#include "tessra/numeric/row_range.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/poly/substitute.hpp"  // FunctionRef

namespace tessra {

/// The result of a product: a Poly for two vectors (and, for dot, two 0-d operands), else a new
/// PolyArray that shares storage with neither operand.
using MatMulResult = std::variant<Poly, PolyArray>;

inline constexpr const char* kMatMulOperand0Message =
    "matmul: Input operand 0 does not have enough dimensions (has 0, gufunc core with signature "
    "(n?,k),(k,m?)->(n?,m?) requires 1)";
inline constexpr const char* kMatMulOperand1Message =
    "matmul: Input operand 1 does not have enough dimensions (has 0, gufunc core with signature "
    "(n?,k),(k,m?)->(n?,m?) requires 1)";
inline constexpr const char* kCoreDimMismatchMessage =
    "matmul: Input operand 1 has a mismatch in its core dimension 0, with gufunc signature "
    "(n?,k),(k,m?)->(n?,m?) (size {} is different from {})";
inline constexpr const char* kInvalidOperandShapesMessage = "Invalid operand shapes";
inline constexpr const char* kNotAlignedMessage = "shapes ({}) and ({}) not aligned: {} (dim {}) != {} (dim {})";

/// The format text with its two "{}" filled by first and second, in decimal.
std::string FormatCoreDimMismatch(std::string_view format, const std::size_t& first, const std::size_t& second);
/// The not-aligned text of a dot whose right operand is the column view (k, 1) of a vector.
std::string FormatNotAlignedForVector(std::string_view format, std::span<const std::size_t> left_shape,
                                      const std::array<std::size_t, 2>& right_pair, std::size_t right_size,
                                      std::size_t right_axis, std::size_t left_size, std::size_t left_axis);
/// The not-aligned text of a dot whose right operand is an array of two or more dimensions.
std::string FormatNotAlignedForArray(std::string_view format, std::span<const std::size_t> left_shape,
                                     std::span<const std::size_t> right_shape, std::size_t right_size,
                                     std::size_t right_axis, std::size_t left_size, std::size_t left_axis);

/// left @ right with NumPy's matmul rules (1-D promotion, batch broadcasting). Shape errors
/// (std::invalid_argument) come first, then the allocator check over every element; products
/// run on the pool by result rows.
MatMulResult MatMulPolyArray(const PolyArray& left, const PolyArray& right);
/// numpy.dot(left, right): 0-d operands multiply element-wise, two vectors give a Poly, else the
/// sum over left's last and right's second-to-last axis (a 1-D right operand as (k, 1)).
MatMulResult DotPolyArray(const PolyArray& left, const PolyArray& right);

/// The same products with a number array of any of the eleven element types on one side; the
/// shape rules, messages and result kinds are those of the polynomial-array products
/// (num_products.hpp).
MatMulResult MatMulPolyArray(const PolyArray& left, const NumArrayVariant& right);
MatMulResult MatMulPolyArray(const NumArrayVariant& left, const PolyArray& right);
MatMulResult DotPolyArray(const PolyArray& left, const NumArrayVariant& right);
MatMulResult DotPolyArray(const NumArrayVariant& left, const PolyArray& right);

// ---- operands ----------------------------------------------------------------------------

/// A read-only reference to an N-dimensional operand: its element at index (i0, ..., in) lies
/// at data[Σ i·stride] (strides in elements).
template <class E>
struct ArrayRef {
  const E* data = nullptr;
  std::span<const std::size_t> shape;
  std::span<const std::ptrdiff_t> strides;
  std::size_t Rank() const noexcept { return shape.size(); }
};
inline ArrayRef<Poly> MakeArrayRef(const PolyArray& a) noexcept {
  return ArrayRef<Poly>{a.data(), std::span<const std::size_t>(a.shape()), std::span<const std::ptrdiff_t>(a.strides())};
}
// A number array becomes an operand through MakeNumberRef (num_products.hpp), which reads a bool
// element as its byte.

/// Operand kinds of the 2-D engine: E itself (a plain 2-D array), Reshape2<E> (a vector seen as
/// (1, k) on the left or (k, 1) on the right) and Slice3<K> (one batch slice of a kind K).
template <class E>
struct Reshape2 {};
template <class K>
struct Slice3 {};

namespace detail {
template <class K>
struct KindTraits {
  using Element = K;
};
template <class E>
struct KindTraits<Reshape2<E>> {
  using Element = typename KindTraits<E>::Element;
};
template <class K>
struct KindTraits<Slice3<K>> {
  using Element = typename KindTraits<K>::Element;
};
template <class K>
struct IsPromoted : std::false_type {};
template <class E>
struct IsPromoted<Reshape2<E>> : std::true_type {};
template <class K>
struct IsPromoted<Slice3<K>> : IsPromoted<K> {};
}  // namespace detail

/// The element type of an operand kind.
template <class K>
using ElementOf = typename detail::KindTraits<K>::Element;
/// Whether an operand kind holds polynomials (and so has an allocator and a linear form).
template <class K>
inline constexpr bool kIsPolyKind = std::is_same_v<ElementOf<K>, Poly>;

/// A 2-D strided view of kind K: element (i, j) at data[i·row_stride + j·col_stride].
template <class K>
struct MatrixView {
  using Element = ElementOf<K>;
  const Element* data = nullptr;
  std::size_t rows = 0, cols = 0;
  std::ptrdiff_t row_stride = 0, col_stride = 0;

  const Element& operator()(std::size_t i, std::size_t j) const noexcept {
    return data[static_cast<std::ptrdiff_t>(i) * row_stride + static_cast<std::ptrdiff_t>(j) * col_stride];
  }
  /// The element as the linear-form body reads a number operand.
  const Element& At(std::size_t i, std::size_t j) const noexcept { return (*this)(i, j); }
};

// ---- element-pair rules ----------------------------------------------------------------

/// How one pair (left element, right element) contributes to a product element. Every
/// instance supplies: Terms (its share of the element builder's size hint), Accumulate (adds the
/// pair's product), AddLinear (the linear-form body's term, from a LinearTerm for a polynomial
/// side and the element for a number side) and Multiply (the element-wise product of dot with a
/// 0-d operand).
template <class L, class R>
struct PairRule;

template <>
struct PairRule<Poly, Poly> {
  static std::uint64_t Terms(const Poly& a, const Poly& b) noexcept {
    return SaturatingMultiply(a.TermCount(), b.TermCount());
  }
  static void Accumulate(PolyBuilder& builder, const Poly& a, const Poly& b) { AccumulateProduct(builder, a, b); }
  static void AddLinear(PolyBuilder& builder, const LinearTerm& a, const LinearTerm& b) {
    builder.AddQuadraticTerm(a.var, b.var, a.coef * b.coef);
  }
  static Poly Multiply(const Poly& a, const Poly& b) { return a * b; }
};

// ---- scans -------------------------------------------------------------------------------

/// The allocator of the first element of v (row-major) that has one; empty when none has or
/// when the view holds numbers.
template <class K>
std::shared_ptr<VariableAllocator> FindCommonAllocator(const MatrixView<K>& v) {
  if constexpr (kIsPolyKind<K>) {
    for (std::size_t i = 0; i < v.rows; ++i)
      for (std::size_t j = 0; j < v.cols; ++j)
        if (const auto& a = v(i, j).Allocator()) return a;
  }
  return {};
}

/// The linear form of a polynomial view, absent at the first element that is not one degree-1
/// term; a view without elements has an empty form. O(elements).
template <class K>
std::optional<LinearForm> ToLinearForm(const MatrixView<K>& v) {
  static_assert(kIsPolyKind<K>);
  LinearForm form;
  form.cols = v.cols;
  form.var.resize(v.rows * v.cols);
  form.coef.resize(v.rows * v.cols);
  for (std::size_t i = 0; i < v.rows; ++i)
    for (std::size_t j = 0; j < v.cols; ++j) {
      LinearTerm t;
      if (!ReadLinearTerm(v(i, j), t)) return std::nullopt;
      form.var[i * v.cols + j] = t.var;
      form.coef[i * v.cols + j] = t.coef;
    }
  return form;
}

/// What the linear-form body reads of an operand: the linear form of a polynomial view (absent
/// when it has none), a number view itself.
template <class K>
auto LinearReading(const MatrixView<K>& v) {
  if constexpr (kIsPolyKind<K>)
    return ToLinearForm(v);
  else
    return std::optional<MatrixView<K>>(v);
}

/// Throws std::invalid_argument (the allocator mismatch text) when two polynomial elements of
/// the operands (each walked in full) have different allocators. Number operands pass.
template <class L, class R>
void CheckOperandAllocators(const ArrayRef<L>& a, const ArrayRef<R>& b);

namespace detail {

/// The pair walk of one product element: called with a visitor, it calls visitor(left element,
/// right element) once per contraction index in ascending order.
template <class L, class R>
using ForEachPair = FunctionRef<void(FunctionRef<void(const L&, const R&)>)>;

/// Builds one product element: walks the pairs once to size a builder with their Terms, then
/// again to accumulate every pair. One function for every operand kind of an element type pair.
template <class L, class R>
Poly BuildMatMulElement(const std::shared_ptr<VariableAllocator>& allocator, ForEachPair<L, R> pairs) {
  using Rule = PairRule<L, R>;
  std::uint64_t hint = 0;
  pairs([&](const L& x, const R& y) { hint = SaturatingAdd(hint, Rule::Terms(x, y)); });
  PolyBuilder builder(allocator, static_cast<std::size_t>(CapTermHint(hint, allocator, false)));
  pairs([&](const L& x, const R& y) { Rule::Accumulate(builder, x, y); });
  return builder.Finish();
}

/// The inner product Σ a[t]·b[t] of two vectors of equal length, in one element builder.
template <class L, class R>
Poly InnerProduct(const ArrayRef<L>& a, const ArrayRef<R>& b) {
  const MatrixView<L> va{a.data, 1, a.shape[0], 0, a.strides[0]};
  const MatrixView<R> vb{b.data, b.shape[0], 1, b.strides[0], 0};
  std::shared_ptr<VariableAllocator> allocator = FindCommonAllocator(va);
  if (!allocator) allocator = FindCommonAllocator(vb);
  return BuildMatMulElement<L, R>(allocator, [&](FunctionRef<void(const L&, const R&)> visit) {
    for (std::size_t t = 0; t < va.cols; ++t) visit(va(0, t), vb(t, 0));
  });
}

/// The offsets of the row-major positions of `shape` under `strides` (one per position).
std::vector<std::ptrdiff_t> PositionOffsets(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides);

/// Strides of an operand's batch axes aligned (at their ends) to a batch shape of `batch_rank`
/// axes: 0 for an axis the operand lacks or has with extent 1.
std::vector<std::ptrdiff_t> AlignedBatchStrides(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                                                std::size_t operand_batch_rank, std::size_t batch_rank);

/// The broadcast of two batch shapes; std::invalid_argument "Invalid operand shapes".
std::vector<std::size_t> BroadcastBatchShapes(std::span<const std::size_t> a, std::span<const std::size_t> b);

/// Throws the product's overflow error (shape written as given) when the extents' product
/// exceeds 64 bits.
inline void CheckWorkingShape(std::initializer_list<std::size_t> extents) {
  ShapeProduct(std::span<const std::size_t>(extents.begin(), extents.size()));
}

/// A new row-major array of `shape` holding, at each position of `source` (row-major), op of
/// the element there.
template <class E, class Op>
PolyArray MapOperand(const ArrayRef<E>& source, Op&& op) {
  PolyArray result = NewPolyArray(source.shape);
  Poly* out = result.data();
  ForEachStrided(source.data, source.shape, source.strides, [&](const E& x) { *out++ = op(x); });
  return result;
}

}  // namespace detail

// ---- the 2-D engine ----------------------------------------------------------------------

/// C = A·B for A (n, k) and B (k, m) into out[i·m + j] (fresh empty polynomials): finds the
/// allocator (left first), picks the linear-form body when every polynomial operand has a
/// linear form, else the general body, and runs it over row ranges on the pool.
template <class LK, class RK>
void MatMulImpl2D(Poly* out, const MatrixView<LK>& a, const MatrixView<RK>& b) {
  using Rule = PairRule<ElementOf<LK>, ElementOf<RK>>;
  const std::size_t n = a.rows, k = a.cols, m = b.cols;
  std::shared_ptr<VariableAllocator> allocator = FindCommonAllocator(a);
  if (!allocator) allocator = FindCommonAllocator(b);
  const auto form_a = LinearReading(a);
  const auto form_b = LinearReading(b);
  const std::size_t chunks = RowChunkCount(n);
  if (form_a && form_b) {
    // One term per pair: no polynomial is multiplied.
    ParallelForRows(0, n, chunks, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i)
        for (std::size_t j = 0; j < m; ++j) {
          PolyBuilder builder(allocator, k);
          for (std::size_t h = 0; h < k; ++h) Rule::AddLinear(builder, form_a->At(i, h), form_b->At(h, j));
          out[i * m + j] = builder.Finish();
        }
    });
    return;
  }
  ParallelForRows(0, n, chunks, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i)
      for (std::size_t j = 0; j < m; ++j)
        out[i * m + j] = detail::BuildMatMulElement<ElementOf<LK>, ElementOf<RK>>(
            allocator, [&](detail::FunctionRef<void(const ElementOf<LK>&, const ElementOf<RK>&)> visit) {
              for (std::size_t h = 0; h < k; ++h) visit(a(i, h), b(h, j));
            });
  });
}

namespace detail {

/// The 2-D view of a plain operand of two or more dimensions (its last two axes), or of a
/// promoted vector: (1, k) on the left, (k, 1) on the right.
template <class K, bool kLeft>
MatrixView<K> OperandMatrix(const ArrayRef<ElementOf<K>>& x, std::ptrdiff_t offset) {
  if constexpr (IsPromoted<K>::value) {
    const std::size_t k = x.shape[0];
    if constexpr (kLeft)
      return MatrixView<K>{x.data + offset, 1, k, 0, x.strides[0]};
    else
      return MatrixView<K>{x.data + offset, k, 1, x.strides[0], 0};
  } else {
    const std::size_t r = x.Rank();
    return MatrixView<K>{x.data + offset, x.shape[r - 2], x.shape[r - 1], x.strides[r - 2], x.strides[r - 1]};
  }
}

/// The batched product of kinds LK and RK (one of them may be promoted): core check, batch
/// shape, allocator check, then one engine call per batch slice, in order, into one result of
/// shape batch + (n, m) without the promoted axis.
template <class LK, class RK>
PolyArray MatMulBatched(const ArrayRef<ElementOf<LK>>& a, const ArrayRef<ElementOf<RK>>& b) {
  constexpr bool kLeftPromoted = IsPromoted<LK>::value, kRightPromoted = IsPromoted<RK>::value;
  const std::size_t ra = a.Rank(), rb = b.Rank();
  const std::size_t k = kLeftPromoted ? a.shape[0] : a.shape[ra - 1];
  const std::size_t kb = kRightPromoted ? b.shape[0] : b.shape[rb - 2];
  if (kb != k) throw std::invalid_argument(FormatCoreDimMismatch(kCoreDimMismatchMessage, kb, k));
  const std::size_t n = kLeftPromoted ? 1 : a.shape[ra - 2];
  const std::size_t m = kRightPromoted ? 1 : b.shape[rb - 1];
  const std::size_t batch_a = kLeftPromoted ? 0 : ra - 2, batch_b = kRightPromoted ? 0 : rb - 2;
  std::vector<std::size_t> batch;
  if (kLeftPromoted)
    batch.assign(b.shape.begin(), b.shape.begin() + static_cast<std::ptrdiff_t>(batch_b));
  else if (kRightPromoted)
    batch.assign(a.shape.begin(), a.shape.begin() + static_cast<std::ptrdiff_t>(batch_a));
  else
    batch = BroadcastBatchShapes(a.shape.first(batch_a), b.shape.first(batch_b));
  const std::size_t d = ShapeProduct(batch);
  CheckWorkingShape({d, n, m});
  std::vector<std::size_t> shape = batch;
  if (!kLeftPromoted) shape.push_back(n);
  if (!kRightPromoted) shape.push_back(m);
  CheckOperandAllocators(a, b);
  PolyArray result = NewPolyArray(shape);
  const std::vector<std::ptrdiff_t> sa = AlignedBatchStrides(a.shape, a.strides, batch_a, batch.size());
  const std::vector<std::ptrdiff_t> sb = AlignedBatchStrides(b.shape, b.strides, batch_b, batch.size());
  std::vector<std::size_t> index(batch.size(), 0);
  std::ptrdiff_t oa = 0, ob = 0;
  for (std::size_t t = 0; t < d; ++t) {
    MatMulImpl2D<Slice3<LK>, Slice3<RK>>(result.data() + t * n * m, OperandMatrix<Slice3<LK>, true>(a, oa),
                                         OperandMatrix<Slice3<RK>, false>(b, ob));
    // Next batch number: the last batch axis fastest.
    for (std::size_t p = batch.size(); p-- > 0;) {
      oa += sa[p];
      ob += sb[p];
      if (++index[p] < batch[p]) break;
      oa -= static_cast<std::ptrdiff_t>(batch[p]) * sa[p];
      ob -= static_cast<std::ptrdiff_t>(batch[p]) * sb[p];
      index[p] = 0;
    }
  }
  return result;
}

}  // namespace detail

/// NumPy matmul of two operands of element types L and R (one of them Poly).
template <class L, class R>
MatMulResult MatMul(const ArrayRef<L>& a, const ArrayRef<R>& b) {
  const std::size_t ra = a.Rank(), rb = b.Rank();
  if (ra == 0) throw std::invalid_argument(kMatMulOperand0Message);
  if (rb == 0) throw std::invalid_argument(kMatMulOperand1Message);
  if (ra == 1 && rb == 1) {
    if (b.shape[0] != a.shape[0])
      throw std::invalid_argument(FormatCoreDimMismatch(kCoreDimMismatchMessage, b.shape[0], a.shape[0]));
    CheckOperandAllocators(a, b);
    return detail::InnerProduct(a, b);
  }
  if (ra == 1) return detail::MatMulBatched<Reshape2<L>, R>(a, b);
  if (rb == 1) return detail::MatMulBatched<L, Reshape2<R>>(a, b);
  if (ra == 2 && rb == 2) {
    if (b.shape[0] != a.shape[1])
      throw std::invalid_argument(FormatCoreDimMismatch(kCoreDimMismatchMessage, b.shape[0], a.shape[1]));
    CheckOperandAllocators(a, b);
    PolyArray result = NewPolyArray(std::array<std::size_t, 2>{a.shape[0], b.shape[1]});
    MatMulImpl2D<L, R>(result.data(), detail::OperandMatrix<L, true>(a, 0), detail::OperandMatrix<R, false>(b, 0));
    return result;
  }
  return detail::MatMulBatched<L, R>(a, b);
}

// ---- dot ---------------------------------------------------------------------------------

/// The left operand of a dot as a matrix (o, k): row i is the i-th position of shape[:-1].
template <class K>
struct DotRowsView {
  using Element = ElementOf<K>;
  const Element* data = nullptr;
  std::vector<std::ptrdiff_t> rows;  ///< offset of each row
  std::ptrdiff_t step = 0;           ///< stride along the contracted axis
  std::size_t k = 0;
  const Element& operator()(std::size_t i, std::size_t t) const noexcept {
    return data[rows[i] + static_cast<std::ptrdiff_t>(t) * step];
  }
  /// The allocator of the first element (row-major) that has one; empty for numbers.
  std::shared_ptr<VariableAllocator> FirstAllocator() const {
    if constexpr (kIsPolyKind<K>) {
      for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t t = 0; t < k; ++t)
          if (const auto& a = (*this)(i, t).Allocator()) return a;
    }
    return {};
  }
};

/// The right operand of a dot as blocks (L, k, m): block j is the j-th position of shape[:-2];
/// for a vector (kind Reshape2) one block (k, 1).
template <class K>
struct DotBlocksView {
  using Element = ElementOf<K>;
  const Element* data = nullptr;
  std::vector<std::ptrdiff_t> blocks;  ///< offset of each block
  std::ptrdiff_t row_step = 0, col_step = 0;
  std::size_t k = 0, m = 0;
  const Element& operator()(std::size_t j, std::size_t t, std::size_t e) const noexcept {
    return data[blocks[j] + static_cast<std::ptrdiff_t>(t) * row_step + static_cast<std::ptrdiff_t>(e) * col_step];
  }
  /// The allocator of the first element (row-major) that has one; empty for numbers.
  std::shared_ptr<VariableAllocator> FirstAllocator() const {
    if constexpr (kIsPolyKind<K>) {
      for (std::size_t j = 0; j < blocks.size(); ++j)
        for (std::size_t t = 0; t < k; ++t)
          for (std::size_t e = 0; e < m; ++e)
            if (const auto& a = (*this)(j, t, e).Allocator()) return a;
    }
    return {};
  }
};

/// The multi-dimensional dot core: a (..., k) with b2 (..., k, m) of kind RK (Reshape2 for a
/// vector seen as (k, 1)); alignment check, result of shape a.shape[:-1] + b2.shape[:-2] + (m)
/// (without the trailing 1 of the column view), rows of a spread over the pool.
template <class L, class RK>
PolyArray DotImplMultiDim(const ArrayRef<L>& a, const ArrayRef<ElementOf<RK>>& b) {
  constexpr bool kColumn = detail::IsPromoted<RK>::value;
  const std::size_t ra = a.Rank(), rb = b.Rank();
  const std::size_t k = a.shape[ra - 1];
  const std::size_t kb = kColumn ? b.shape[0] : b.shape[rb - 2];
  if (kb != k) {
    if constexpr (kColumn)
      throw std::invalid_argument(FormatNotAlignedForVector(kNotAlignedMessage, a.shape, {kb, 1}, kb, 0, k, ra - 1));
    else
      throw std::invalid_argument(FormatNotAlignedForArray(kNotAlignedMessage, a.shape, b.shape, kb, rb - 2, k, ra - 1));
  }
  const auto lead_a = a.shape.first(ra - 1);
  const auto lead_b = kColumn ? std::span<const std::size_t>() : b.shape.first(rb - 2);
  const std::size_t o = ShapeProduct(lead_a), blocks = ShapeProduct(lead_b);
  const std::size_t m = kColumn ? 1 : b.shape[rb - 1];
  detail::CheckWorkingShape({o, blocks, m});
  std::vector<std::size_t> shape(lead_a.begin(), lead_a.end());
  shape.insert(shape.end(), lead_b.begin(), lead_b.end());
  if (!kColumn) shape.push_back(m);
  CheckOperandAllocators(a, b);
  PolyArray result = NewPolyArray(shape);

  DotRowsView<L> left{a.data, detail::PositionOffsets(lead_a, a.strides.first(ra - 1)), a.strides[ra - 1], k};
  DotBlocksView<RK> right;
  right.data = b.data;
  right.k = k;
  right.m = m;
  if constexpr (kColumn) {
    right.blocks = {0};
    right.row_step = b.strides[0];
  } else {
    right.blocks = detail::PositionOffsets(lead_b, b.strides.first(rb - 2));
    right.row_step = b.strides[rb - 2];
    right.col_step = b.strides[rb - 1];
  }
  std::shared_ptr<VariableAllocator> allocator = left.FirstAllocator();
  if (!allocator) allocator = right.FirstAllocator();
  Poly* out = result.data();
  ParallelForRows(0, o, RowChunkCount(o), [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i)
      for (std::size_t j = 0; j < blocks; ++j)
        for (std::size_t e = 0; e < m; ++e)
          out[(i * blocks + j) * m + e] = detail::BuildMatMulElement<L, ElementOf<RK>>(
              allocator, [&](detail::FunctionRef<void(const L&, const ElementOf<RK>&)> visit) {
                for (std::size_t t = 0; t < k; ++t) visit(left(i, t), right(j, t, e));
              });
  });
  return result;
}

/// numpy.dot of two operands of element types L and R (one of them Poly).
template <class L, class R>
MatMulResult Dot(const ArrayRef<L>& a, const ArrayRef<R>& b) {
  using Rule = PairRule<L, R>;
  if (a.Rank() == 0) {
    CheckOperandAllocators(a, b);
    if (b.Rank() == 0) return Rule::Multiply(*a.data, *b.data);
    return detail::MapOperand(b, [&](const R& y) { return Rule::Multiply(*a.data, y); });
  }
  if (b.Rank() == 0) {
    CheckOperandAllocators(a, b);
    return detail::MapOperand(a, [&](const L& x) { return Rule::Multiply(x, *b.data); });
  }
  if (a.Rank() == 1 && b.Rank() == 1) {
    if (b.shape[0] != a.shape[0])
      throw std::invalid_argument(FormatCoreDimMismatch(kCoreDimMismatchMessage, b.shape[0], a.shape[0]));
    CheckOperandAllocators(a, b);
    return detail::InnerProduct(a, b);
  }
  if (b.Rank() == 1) return DotImplMultiDim<L, Reshape2<R>>(a, b);
  return DotImplMultiDim<L, R>(a, b);
}

// ---------------------------------------------------------------------------------------------

namespace detail {
/// The allocator shared by every element of x, checked against `found` (adopted when empty).
void UnifyOperandAllocator(const ArrayRef<Poly>& x, std::shared_ptr<VariableAllocator>& found);
}  // namespace detail

template <class L, class R>
void CheckOperandAllocators(const ArrayRef<L>& a, const ArrayRef<R>& b) {
  std::shared_ptr<VariableAllocator> found;
  if constexpr (std::is_same_v<L, Poly>) detail::UnifyOperandAllocator(a, found);
  if constexpr (std::is_same_v<R, Poly>) detail::UnifyOperandAllocator(b, found);
}

}  // namespace tessra
