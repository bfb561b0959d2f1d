#pragma once
// Capped message lists behind every validation report of the model files, and the report of
// NaN and infinite values in a model.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessra/model/model.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra::loader {

/// Stores the first `capacity` messages and counts all of them, so that the omission line
/// gives the true number left out.
struct MessageList {
  std::vector<std::string> lines;
  std::size_t count = 0;
  std::size_t capacity = 50;

  MessageList() { lines.reserve(capacity); }

  template <class... Args>
  void Add(fmt::format_string<detail::FormatArgType<Args>...> format, Args&&... args) {
    if (count < capacity) lines.push_back(Format(format, std::forward<Args>(args)...));
    ++count;
  }
  bool empty() const noexcept { return count == 0; }

  /// Nothing without messages; else the header, the stored lines and, when some were left
  /// out, `omitted_format` filled with their number, joined by line feeds.
  std::optional<std::string> Render(std::string_view header, std::string_view omitted_format) const;
};

/// The NaN and infinity problems of a model under `header`: a non-finite objective coefficient,
/// and per constraint (named by its label, or its 0-based position) a non-finite left-hand-side
/// coefficient or bound. Nothing when every value is finite.
std::optional<std::string> ReportNonFiniteValues(const Model& model, std::string_view header);

/// The readers' report of NaN and infinity in the model read from a file of the format ("LP",
/// "QPLIB"), or nothing.
std::optional<std::string> ReportNonFiniteInFile(const Model& model, std::string_view format_name);

/// Whether some coefficient of p is NaN or infinite (either representation).
bool HasNonFiniteCoefficient(const Poly& p) noexcept;

/// The name of constraint `position` in messages: its label, or the position in decimal.
std::string ConstraintName(const Constraint& constraint, std::size_t position);

}  // namespace tessra::loader
