// The coefficient-matrix objective: construction, conversion to a polynomial, evaluation,
// coefficient assignment and equality. Pure C++ (no Python), so the C++ tests reach it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <source_location>
#include <stdexcept>

#include "tessra/array/format.hpp"
#include "tessra/array/generate.hpp"
#include "tessra/array/print.hpp"
#include "tessra/poly/builder.hpp"
#include "tessra/poly/evaluate.hpp"
#include "tessra/poly/tolerance.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/runtime/settings.hpp"
#include "tolvane/matrix.hpp"

namespace tolvane {

namespace {

// Gives the shape of the quadratic array: (2, 3) becomes (2, 3, 2, 3). Its flat size is then n * n
// for n variables, which the loops over q depend on.
std::vector<std::size_t> Doubled(const std::vector<std::size_t>& shape) {
  std::vector<std::size_t> q(shape);
  q.insert(q.end(), shape.begin(), shape.end());
  return q;
}

void AssignValues(xt::xarray<double>& target, const tessra::NumArrayVariant& values) {
  const auto& shape = tessra::NumArrayShape(values);
  // The four-iterator form also compares the number of dimensions. There is no broadcasting: a
  // scalar or a single row is refused for a larger target.
  if (!std::equal(shape.begin(), shape.end(), target.shape().begin(), target.shape().end()))
    throw std::invalid_argument(
        tessra::Format("Cannot assign an array with different shape, expected shape is {{{}}}",
                       tessra::JoinExtents(std::span<const std::size_t>(target.shape().data(), target.dimension()))));
  // Read everything first: the source may be a view of the target itself (m.quadratic.T).
  std::vector<double> read;
  read.reserve(target.size());
  tessra::ForEachNumberAsDouble(values, [&](double v) { read.push_back(v); });
  // Writes into the existing buffer instead of replacing the array, so NumPy views handed out
  // earlier stay valid and show the new values.
  std::copy(read.begin(), read.end(), target.data());
}

}  // namespace

// Starts with zero coefficients for n consecutive variables, the first of which has index
// first_index. The variables must already exist in the allocator.
Matrix::Matrix(std::shared_ptr<tessra::VariableAllocator> alloc, tessra::IndexType first_index,
               const std::vector<std::size_t>& shape)
    : quadratic(xt::zeros<double>(Doubled(shape))),
      linear(xt::zeros<double>(shape)),
      first(first_index),
      allocator(std::move(alloc)) {
  // Tests the member, since the parameter has been moved from by now.
  if (!allocator) throw std::invalid_argument("Variable allocator must not be null");
  const std::size_t n = linear.size();
  // The last index used must exist: with first = 4 and n = 6 it is 9, so the allocator needs at
  // least 10 variables. The sum is taken in 64 bits so that it cannot wrap, and n > 0 keeps n - 1
  // from doing so.
  if (n > 0 && std::uint64_t{first} + (n - 1) >= allocator->VariableCount())
    throw std::invalid_argument("Invalid variable allocator");
}

// Passes over the coefficients twice: once to count the terms for the builder, once to add them.
// Both passes use CountsAsZero, so the count equals the number of Add calls and coefficients close
// to zero leave no term.
tessra::Poly Matrix::ToPoly() const {
  const std::size_t n = VariableCount();
  const double* q = quadratic.data();
  const double* p = linear.data();
  std::size_t terms = tessra::CountsAsZero(constant) ? 0 : 1;
  for (std::size_t k = 0; k < n * n; ++k) terms += tessra::CountsAsZero(q[k]) ? 0 : 1;
  for (std::size_t k = 0; k < n; ++k) terms += tessra::CountsAsZero(p[k]) ? 0 : 1;
  tessra::PolyBuilder builder(allocator, terms, std::source_location::current());
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t s = 0; s < n; ++s) {
      // Position r * n + s is row r, column s of the flattened array; with n = 6, row 1 and column
      // 2 give 8. Entries (r, s) and (s, r) are added separately, so Q need not be symmetric.
      const double v = q[r * n + s];
      if (!tessra::CountsAsZero(v))
        builder.AddQuadraticTerm(static_cast<tessra::IndexType>(first + r), static_cast<tessra::IndexType>(first + s),
                                 v);
    }
  for (std::size_t r = 0; r < n; ++r)
    if (!tessra::CountsAsZero(p[r])) builder.AddLinearTerm(static_cast<tessra::IndexType>(first + r), p[r]);
  if (!tessra::CountsAsZero(constant)) builder.AddConstant(constant);
  return builder.Finish();
}

// Builds the array on first use and keeps it, so later calls return the same object. It creates no
// new variables but covers those from `first` on, in the shape of linear.
tessra::PolyArray& Matrix::VariableArray() const {
  if (!variable_array) {
    const tessra::ArrayShape shape(linear.shape().begin(), linear.shape().end());
    variable_array = tessra::VariablePolyArray(allocator, first, shape);
  }
  return *variable_array;
}

void Matrix::AssignQuadratic(const tessra::NumArrayVariant& values) { AssignValues(quadratic, values); }
void Matrix::AssignLinear(const tessra::NumArrayVariant& values) { AssignValues(linear, values); }

// Compares coefficients exactly, without the tolerance used in ToPoly, so a NaN makes a matrix
// unequal even to itself. Allocators are compared by identity: equal numbers over the variables of
// two generators are not equal matrices.
bool Matrix::operator==(const Matrix& o) const {
  // The shapes are compared first because this form of std::equal takes its length from the left
  // range alone.
  if (quadratic.shape() != o.quadratic.shape() || !std::equal(quadratic.begin(), quadratic.end(), o.quadratic.begin()))
    return false;
  if (linear.shape() != o.linear.shape() || !std::equal(linear.begin(), linear.end(), o.linear.begin())) return false;
  if (!(constant == o.constant) || first != o.first || allocator != o.allocator) return false;
  if (variable_array.has_value() != o.variable_array.has_value()) return false;
  if (!variable_array) return true;
  const tessra::PolyArray& a = *variable_array;
  const tessra::PolyArray& b = *o.variable_array;
  if (a.shape() != b.shape()) return false;
  // ForEachElement visits one array at a time, so the elements of a are collected as pointers and
  // then matched while walking b. The equal shapes keep k within left.
  std::vector<const tessra::Poly*> left;
  left.reserve(a.size());
  tessra::ForEachElement(a, [&](const tessra::Poly& p) { left.push_back(&p); });
  std::size_t k = 0;
  bool equal = true;
  // Once equal is false the && skips the comparison and k stops moving, which does no harm as the
  // result is settled.
  tessra::ForEachElement(b, [&](const tessra::Poly& p) { equal = equal && *left[k++] == p; });
  return equal;
}

// Computes x^T Q x + p^T x + c. The values are indexed by the allocator's variable index, so
// position r of the matrix reads values[first + r]; extra entries are ignored.
double EvaluateMatrixForm(const Matrix& m, std::span<const double> values, const std::optional<double>& default_value) {
  const std::size_t n = m.VariableCount();
  if (values.size() < std::size_t{m.first} + n) throw std::invalid_argument(kMatrixValuesTooShortMessage);
  const tessra::VariableAllocator& allocator = *m.allocator;
  auto value_of = [&](std::size_t r) {
    const double v = values[m.first + r];
    // NaN marks a variable without a value. The caller's default then comes before the default of
    // the variable's type.
    if (!std::isnan(v)) return v;
    if (default_value) return *default_value;
    return tessra::detail::TypeDefaultValue(allocator.Record(static_cast<tessra::IndexType>(m.first + r)));
  };
  const double* q = m.quadratic.data();
  const double* p = m.linear.data();
  double g = m.constant;
  for (std::size_t r = 0; r < n; ++r) {
    const double h = value_of(r);
    const auto index = static_cast<tessra::IndexType>(m.first + r);
    // A value out of range brings a warning, not an error, and the sum goes on. Defaults are
    // checked as well. The test sits in the outer loop and not in value_of, which runs again for
    // each column and would repeat the warning.
    if (!tessra::VariableValueCheck(allocator.Record(index), h))
      tessra::Warn(tessra::detail::OutOfBoundsMessage(allocator, index, h));
    // With x = (1, 2), Q = [[1, 3], [0, 2]], p = (4, 5) and c = 7, row 0 takes g from 7 to 8, 14
    // and, with the linear part, 18. Row 1 adds 0, 8 and 10, which gives 36.
    for (std::size_t s = 0; s < n; ++s) g += (value_of(s) * h) * q[r * n + s];
    g += h * p[r];
  }
  return g;
}

// Allocates the variables and wraps them in a zero matrix. Allocation has to come first, as the
// constructor checks the index range against the allocator. The matrix shares ownership of the
// allocator with the generator.
Matrix GenerateMatrix(tessra::VariableGenerator& generator, tessra::VariableType type,
                      const std::vector<std::size_t>& shape, std::optional<double> lower, std::optional<double> upper,
                      std::string name) {
  tessra::VariableAllocator& allocator = *generator.allocator;
  if (name.empty()) name = allocator.TakeNamePrefix(type);
  const tessra::IndexType first = allocator.Allocate(type, std::move(name), shape, lower, upper);
  return Matrix(generator.allocator, first, shape);
}

namespace {

// Continuation lines of an inserted text start under the text's first character.
std::string Indented(const std::string& text, std::size_t indent) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
  return out;
}

}  // namespace

// Appends to out without clearing it. It asks for the variable array, so formatting a matrix also
// creates that array if it was not there yet.
void AppendMatrix(std::string& out, const Matrix& m, tessra::PolyFormatMode mode) {
  const tessra::PolyArray& x = m.VariableArray();
  const std::string c = tessra::Format("{}", m.constant);
  if (mode == tessra::PolyFormatMode::Latex) {
    const std::string lx = tessra::LatexPostProcess(tessra::PolyArrayText(
        x, tessra::kDefaultArrayPrintLimits,
        [](const tessra::Poly& p) { return tessra::FormatPoly(p, tessra::PolyFormatMode::Text); }));
    out += "\\begin{array}{l}x^\\top Qx + p^\\top x + c\\\\\\text{where:}\\\\\\quad\\begin{aligned}";
    out += "x=" + lx + ",\\\\";
    out += "Q=" + NumberArrayLatex(m.quadratic) + ",\\\\";
    out += "p=" + NumberArrayLatex(m.linear) + ",\\\\";
    // When the array text starts with an alignment mark, the constant gets one too, so that it
    // lines up with the arrays in the aligned block.
    out += (!lx.empty() && lx.front() == '&') ? "c=&\\ " + c : "c=" + c;
    out += "\\end{aligned}\\end{array}";
    return;
  }
  const std::string xt = tessra::FormatPolyArray(x, tessra::PolyFormatMode::Text);
  const std::string qt = NumberArrayText(m.quadratic);
  const std::string pt = NumberArrayText(m.linear);
  if (mode == tessra::PolyFormatMode::Repr) {
    out += "Matrix({\n";
    // The indent is the width of the label in front: two spaces plus "variable_array: " make 18. A
    // changed label needs a changed number, here and in the lines below.
    out += "  variable_array: " + Indented(xt, 18) + ",\n";
    out += "  quadratic: " + Indented(qt, 13) + ",\n";
    out += "  linear: " + Indented(pt, 10) + ",\n";
    out += "  constant: " + c + "\n";
    out += "})";
    return;
  }
  out += "(x^T) Q x + (p^T) x + c\n";
  out += "where:\n";
  out += "  x = " + Indented(xt, 6) + ",\n";
  out += "  Q = " + Indented(qt, 6) + ",\n";
  out += "  p = " + Indented(pt, 6) + ",\n";
  out += "  c = " + c;
}

std::string NumberArrayText(const xt::xarray<double>& array) {
  const auto& options = tessra::GlobalPrintOptions;
  // A precision setting of 0 is passed on as -1, the value NumberArrayLatex uses too. Larger
  // settings are capped at INT_MAX so that the cast to int cannot turn negative.
  const int precision =
      options.precision == 0 ? -1 : static_cast<int>(std::min<std::uint32_t>(options.precision, INT_MAX));
  return tessra::NumberArrayLayout(array.data(), std::span<const std::size_t>(array.shape().data(), array.dimension()),
                                   std::span<const std::ptrdiff_t>(array.strides().data(), array.dimension()),
                                   tessra::ArrayLimitsFor(options.array_threshold), precision);
}

// Uses fixed limits and precision, so the global print options affect the text forms but not the
// LaTeX one.
std::string NumberArrayLatex(const xt::xarray<double>& array) {
  return tessra::LatexPostProcess(tessra::NumberArrayLayout(
      array.data(), std::span<const std::size_t>(array.shape().data(), array.dimension()),
      std::span<const std::ptrdiff_t>(array.strides().data(), array.dimension()), tessra::kDefaultArrayPrintLimits,
      -1));
}

}  // namespace tolvane
