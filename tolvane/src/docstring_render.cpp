/*
 * Renders overload signatures and docstring records into one reStructuredText docstring.
 * RenderDocstring owns a Writer and hands it to the Write functions, which append to its text and
 * share its indent level; a function that raises the level lowers it again before returning. Each
 * returns without output when its part is empty and otherwise brings its own leading blank line (a
 * property's summary aside), so they can be called in sequence without separators. One remaining
 * overload gives flat sections; several give a merged summary, numbered blocks, then notes,
 * examples and epilogues.
 */
#include "tolvane/docstring_render.hpp"

#include <string_view>

namespace tolvane {

namespace {

class Writer {
 public:
  std::string out;
  int level = 0;

  // `lvl` must not be negative: the cast to size_t would turn it into a huge count.
  void Indent(int lvl) { out.append(static_cast<std::size_t>(4 * lvl), ' '); }
  void Indent() { Indent(level); }
  void LineEnd() { out += '\n'; }

  // Writes text split at line breaks, each piece followed by a line end; pieces after the first
  // are indented at `cont_level` (negative: not indented).
  void ByLines(std::string_view text, int cont_level) {
    // The caller has already indented the first piece. "a\nb" at level 1 gives "a" and "    b";
    // empty text still gives one line end.
    std::size_t start = 0;
    bool first = true;
    for (;;) {
      const std::size_t nl = text.find('\n', start);
      const std::string_view piece = text.substr(start, nl == std::string_view::npos ? text.size() - start : nl - start);
      if (!first && cont_level >= 0) Indent(cont_level);
      out += piece;
      LineEnd();
      first = false;
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
};

// Turns `*args` into `\*args`, so that reStructuredText does not read the star as emphasis markup.
std::string EscapeStars(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c == '*') r += '\\';
    r += c;
  }
  return r;
}

const docstring kEmpty{};

// The blank line parts the summary from the signature lines, which a property does not have.
void WriteSummary(Writer& w, const std::string& summary, bool property) {
  if (summary.empty()) return;
  if (!property) w.LineEnd();
  w.Indent();
  w.ByLines(summary, -1);
}

void WriteDescription(Writer& w, const docstring& r) {
  if (r.description.empty()) return;
  w.LineEnd();
  w.Indent();
  w.out += r.description;
  w.LineEnd();
}

// Texts in `r.args` belong to parameters by index, `self` included. An untyped leading `self` is
// left out, and a typed one is shown just when the record has no argument texts.
void WriteArgs(Writer& w, const std::vector<SignatureParam>& params, const docstring& r, bool bullet) {
  if (params.empty()) return;
  const bool self_first = params[0].name == "self";
  const bool show_self = r.args.empty() && !params[0].type.empty();
  // With `self` as the sole, hidden parameter the heading would have no entries below it.
  if (params.size() == 1 && self_first && !show_self) return;
  w.LineEnd();
  w.Indent();
  w.out += "Args:";
  w.LineEnd();
  ++w.level;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& p = params[i];
    // Skipping instead of erasing keeps `i` aligned with `r.args`.
    if (i == 0 && self_first && !show_self) continue;
    w.Indent();
    if (bullet) {
      w.out += "* ";
      w.out += EscapeStars(p.name);
    } else {
      w.out += p.name;
    }
    if (!p.type.empty()) {
      w.out += " (";
      w.out += bullet ? EscapeStars(p.type) : p.type;
      w.out += ")";
    }
    const std::string* text = i < r.args.size() && !r.args[i].empty() ? &r.args[i] : nullptr;
    // The colon introduces a text, a default or both: `axis` of type `int` with default `None` and
    // no text gives "axis (int): Defaults to ``None``."
    if (text != nullptr || p.has_default) w.out += ":";
    if (text != nullptr) {
      w.out += ' ';
      // ByLines would close the last line, but the default sentence has to follow on it.
      for (char c : *text) {
        if (c == '\n') {
          w.LineEnd();
          w.Indent(w.level + 1);
        } else {
          w.out += c;
        }
      }
    }
    if (p.has_default) {
      w.out += " Defaults to ``";
      w.out += p.default_text;
      w.out += "``.";
    }
    w.LineEnd();
  }
  --w.level;
}

void WriteReturns(Writer& w, const std::string& type, const docstring& r) {
  // A `None` return type is dropped when no text describes it; with a text it is written like
  // other types.
  if (r.returns.empty() && r.returns_detail.empty() && (type.empty() || type == "None")) return;
  w.LineEnd();
  w.Indent();
  w.out += "Returns:";
  w.LineEnd();
  ++w.level;
  bool wrote = false;
  if (!type.empty()) {
    w.Indent();
    w.out += EscapeStars(type);
    w.out += ":";
    if (!r.returns.empty()) {
      w.out += ' ';
      w.ByLines(r.returns, w.level + 1);
    } else {
      w.LineEnd();
    }
    wrote = true;
  } else if (!r.returns.empty()) {
    w.out += ' ';
    w.ByLines(r.returns, w.level + 1);
    wrote = true;
  }
  if (!r.returns_detail.empty()) {
    if (wrote) w.LineEnd();
    w.Indent();
    w.ByLines(r.returns_detail, w.level);
  }
  --w.level;
}

void WriteRaises(Writer& w, const docstring& r) {
  if (r.raises.empty()) return;
  w.LineEnd();
  w.Indent();
  w.out += "Raises:";
  w.LineEnd();
  ++w.level;
  for (const auto& [name, text] : r.raises) {
    if (name.empty()) continue;
    w.Indent();
    w.out += name;
    w.out += ":";
    if (!text.empty()) {
      w.out += ' ';
      w.ByLines(text, w.level + 1);
    } else {
      w.LineEnd();
    }
  }
  --w.level;
}

void WriteSection(Writer& w, const char* heading, const std::string& text) {
  if (text.empty()) return;
  w.LineEnd();
  w.Indent();
  w.out += heading;
  w.LineEnd();
  w.Indent(w.level + 1);
  w.ByLines(text, w.level + 1);
}

void WriteEpilogue(Writer& w, const docstring& r) {
  if (r.epilogue.empty()) return;
  w.LineEnd();
  w.Indent();
  w.ByLines(r.epilogue, w.level);
}

}  // namespace

// `overloads` and `records` run in parallel by index; a null record counts as an empty one.
std::string RenderDocstring(const std::string& name, const std::vector<RenderedSignature>& overloads,
                            const std::vector<const docstring*>& records, bool property) {
  Writer w;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < overloads.size(); ++i) {
    // A prefix test: "__init__(self, x)" does not match. Out of exactly two overloads, the
    // constructor without arguments loses its sections but keeps its signature line, so the other
    // one gets the flat layout.
    const bool default_ctor = overloads[i].line.rfind("__init__(self)", 0) == 0;
    if (!(overloads.size() == 2 && default_ctor)) kept.push_back(i);
  }
  auto rec = [&](std::size_t i) -> const docstring& { return records[i] ? *records[i] : kEmpty; };

  if (!property)
    for (const auto& o : overloads) {
      w.out += o.line;
      w.LineEnd();
    }

  if (kept.size() == 1) {
    const std::size_t i = kept[0];
    const auto& r = rec(i);
    WriteSummary(w, r.summary, property);
    WriteDescription(w, r);
    WriteArgs(w, overloads[i].params, r, false);
    WriteReturns(w, overloads[i].return_type, r);
    WriteRaises(w, r);
    WriteSection(w, "Note:", r.note);
    WriteSection(w, "Example:", r.example);
    WriteEpilogue(w, r);
    return w.out;
  }
  if (kept.empty()) return w.out;

  std::string summary = rec(kept[0]).summary;
  for (std::size_t k = 1; k < kept.size(); ++k)
    if (!rec(kept[k]).summary.empty()) {
      summary += ' ';
      summary += rec(kept[k]).summary;
    }
  if (summary.empty()) summary = name;
  if (property) summary += " property";
  WriteSummary(w, summary, property);
  for (std::size_t i : kept) WriteDescription(w, rec(i));
  w.LineEnd();
  bool earlier_kept = false;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const std::size_t i = kept[k];
    // The block heading is written before it is known whether a body follows. If none does, the
    // text is cut back to `mark`, which removes the separator too. Numbers are not reassigned:
    // with an empty second block out of three, "Overload 1." is followed by "Overload 3."
    const std::size_t mark = w.out.size();
    if (earlier_kept) w.LineEnd();
    w.Indent();
    w.out += ".. admonition:: Overload " + std::to_string(k + 1) + ".";
    w.LineEnd();
    const std::size_t body = w.out.size();
    ++w.level;
    WriteArgs(w, overloads[i].params, rec(i), true);
    WriteReturns(w, overloads[i].return_type, rec(i));
    WriteRaises(w, rec(i));
    --w.level;
    if (w.out.size() == body)
      w.out.resize(mark);
    else
      earlier_kept = true;
  }
  // Separate loops group the notes of the kept overloads ahead of their examples, and those ahead
  // of the epilogues.
  for (std::size_t i : kept) WriteSection(w, "Note:", rec(i).note);
  for (std::size_t i : kept) WriteSection(w, "Example:", rec(i).example);
  for (std::size_t i : kept) WriteEpilogue(w, rec(i));
  return w.out;
}

}  // namespace tolvane
