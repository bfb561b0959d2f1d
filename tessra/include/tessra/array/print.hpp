#pragma once
// The bracketed text of arrays in the manner of NumPy, its summarised form for large arrays,
// and its LaTeX rewrite. The layout engine takes the texts of the shown elements; polynomial
// arrays give it their elements' text forms, number arrays the texts of NumberTexts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessra/array/poly_array.hpp"

namespace tessra {

/// How much of an array a print shows: arrays of more than `threshold` elements show only the
/// first and last `edge_items` items of every axis longer than 2 * edge_items.
struct ArrayPrintLimits {
  std::size_t threshold = 1000;
  std::size_t edge_items = 3;
};

/// The limits for a threshold print option: T = min(option, 2147483647), or 2147483647 under
/// full_print; a T of 0 leaves the default threshold 1000; edge items max(T / 2, 1).
ArrayPrintLimits ArrayLimitsFor(std::uint32_t threshold_option);
/// The printer's defaults (threshold 1000, 3 edge items).
inline constexpr ArrayPrintLimits kDefaultArrayPrintLimits{};

/// Calls f(offset) with the storage offset (from data(), in elements) of every element a print
/// with these limits shows, in row-major order. Nothing for an array without elements.
void ForEachShownElement(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                         const ArrayPrintLimits& limits, const std::function<void(std::ptrdiff_t)>& f);

/// The bracketed text of an array of `shape` from the texts of its shown elements (in the order
/// of ForEachShownElement). Lines hold floor(75 / (element_width + 2)) elements; an array of
/// size 0 is "[]" and one without axes its element's text.
std::string LayoutArrayText(std::span<const std::size_t> shape, std::span<const std::string> texts,
                            std::size_t element_width, const ArrayPrintLimits& limits);

/// Right-aligns texts to the longest of them, or leaves them when that exceeds 20 characters;
/// returns the width used (0 then).
std::size_t AlignElementTexts(std::vector<std::string>& texts);

/// The array text of a polynomial array under these limits, each shown element written by
/// `element_text` and right-aligned.
std::string PolyArrayText(const PolyArray& a, const ArrayPrintLimits& limits,
                          const std::function<std::string(const Poly&)>& element_text);

/// The texts of numbers as the number printer writes them (a shared width, the fewest decimals
/// up to `precision` that show every value, exponent form for very large or small magnitudes),
/// and the width the line limit counts.
struct NumberTexts {
  std::vector<std::string> texts;
  std::size_t width = 0;
};
NumberTexts FormatNumbers(std::span<const double> values, std::streamsize precision);

/// The array text of a strided block of doubles under these limits; `precision` -1 keeps the
/// stream's default of 6 significant digits.
std::string NumberArrayLayout(const double* data, std::span<const std::size_t> shape,
                              std::span<const std::ptrdiff_t> strides, const ArrayPrintLimits& limits,
                              int precision);

/// Replaces every match of `pattern`, left to right and without overlap, by callback(match).
std::string RegexReplaceWithCallback(const std::string& text, const std::regex& pattern,
                                     const std::function<std::string(const std::smatch&)>& callback);

/// Rewrites an array text into LaTeX rows (matrix environments, brackets opened and closed
/// across lines, elision rows). A text that is empty or does not begin with "[" is returned
/// unchanged.
std::string LatexPostProcess(const std::string& text);

}  // namespace tessra
