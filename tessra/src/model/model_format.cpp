// The text forms of a model; the objective and the constraints print through their own
// formatters under the process-wide print options.
#include <string>
#include <string_view>

#include "tessra/model/model.hpp"
#include "tessra/poly/format.hpp"

namespace tessra {

namespace {

// Appends text with every newline followed by `indent` spaces.
void AppendIndented(fmt::memory_buffer& out, std::string_view text, std::size_t indent) {
  // The first line gets no indent, because callers have already written its label or margin; with
  // indent 2, "a\nb" becomes "a\n  b".
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(std::string(indent, ' '));
  }
}

// The view borrows the buffer's storage, so use it before the buffer grows, is cleared or dies.
std::string_view View(const fmt::memory_buffer& b) { return std::string_view(b.data(), b.size()); }

void Append(fmt::memory_buffer& out, std::string_view text) { out.append(text); }

}  // namespace

// Appends to `out` without clearing it. model.objective must not be null, since it is dereferenced
// before the switch.
void FormatModel(const Model& model, TextKind kind, fmt::memory_buffer& out) {
  const std::string objective =
      FormatPoly(*model.objective, kind == TextKind::Latex ? PolyFormatMode::Latex : PolyFormatMode::Text);
  switch (kind) {
    case TextKind::Text: {
      Append(out, "minimize:\n  ");
      AppendIndented(out, objective, 2);
      if (model.constraints.empty()) return;
      Append(out, "\nsubject to:\n  ");
      fmt::memory_buffer one;
      for (std::size_t i = 0; i < model.constraints.size(); ++i) {
        if (i) Append(out, ",\n  ");
        // Empties the buffer that the rounds share, or View(one) would bring back the text of
        // earlier constraints.
        one.clear();
        FormatConstraint(*model.constraints[i], TextKind::Text, one);
        Append(out, View(one));
      }
      return;
    }
    case TextKind::Repr: {
      Append(out, "Model({\n  objective: ");
      // 13 is the width of "  objective: ", so continuation lines align under the polynomial's
      // first character; 15 does the same for "  constraints: ".
      AppendIndented(out, objective, 13);
      Append(out, ",\n  constraints: ");
      fmt::memory_buffer list;
      FormatConstraintList(model.constraints, TextKind::Text, list);
      AppendIndented(out, View(list), 15);
      Append(out, "\n})");
      return;
    }
    case TextKind::Latex: {
      // After C++ escaping, the six backslashes before quad are a LaTeX row break followed by
      // \quad.
      Append(out, "\\begin{array}{l}\\text{minimize:}\\\\\\quad ");
      Append(out, objective);
      Append(out, "\\\\");
      if (!model.constraints.empty()) {
        Append(out, "\\text{subject to:}\\\\\\quad ");
        fmt::memory_buffer list;
        FormatConstraintList(model.constraints, TextKind::Latex, list);
        Append(out, View(list));
      }
      Append(out, "\\end{array}");
      return;
    }
  }
}

}  // namespace tessra
