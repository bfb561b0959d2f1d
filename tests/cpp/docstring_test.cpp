/*
 * Compares the text RenderDocstring produces with complete expected strings, so blank lines,
 * indentation and the closing newline all count. Each table row pairs signatures built by the two
 * small helpers with docstring records and a property flag. One loop turns the row's records into
 * the pointer list the renderer takes and compares the result. A new layout rule needs only a new
 * row.
 */
#include <gtest/gtest.h>

#include "tolvane/docstring_render.hpp"

namespace tolvane {
namespace {

// The flag is separate from the text: passing a default text alone leaves has_default false, so a
// row that expects "Defaults to" must pass true as well.
SignatureParam P(std::string name, std::string type, std::string def = {}, bool has_default = false) {
  SignatureParam p;
  p.name = std::move(name);
  p.type = std::move(type);
  p.default_text = std::move(def);
  p.has_default = has_default;
  return p;
}

RenderedSignature S(std::string line, std::vector<SignatureParam> params, std::string ret) {
  return RenderedSignature{std::move(line), std::move(params), std::move(ret)};
}

// Records pair with overloads by position, and args with params in the same way. For m(self, y)
// the args are {"self", "Y."}, so y takes the second text and the entry for self only holds its
// place.
struct Case {
  const char* name;
  std::vector<RenderedSignature> overloads;
  std::vector<docstring> records;
  bool property;
  std::string expected;
};

TEST(DocstringRenderTest, Layouts) {
  // In the three-overload row the empty third record still yields a signature line but no
  // admonition block, and the two summaries share one line. In the property row the signature line
  // disappears while the return type stays.
  const Case cases[] = {
      {"summary and one parameter",
       {S("f(x: int) -> None", {P("x", "int")}, "None")},
       {docstring{.summary = "Do it.", .args = {"The value."}}},
       false,
       "f(x: int) -> None\n\nDo it.\n\nArgs:\n    x (int): The value.\n"},
      {"default follows the text",
       {S("f(x: int = 3) -> int", {P("x", "int", "3", true)}, "int")},
       {docstring{.summary = "S.", .args = {"X."}, .returns = "The result.\nSecond line."}},
       false,
       "f(x: int = 3) -> int\n\nS.\n\nArgs:\n    x (int): X. Defaults to ``3``.\n\nReturns:\n"
       "    int: The result.\n        Second line.\n"},
      {"self is not listed when the record has parameter texts",
       {S("m(self, y: float) -> str", {P("self", ""), P("y", "float")}, "str")},
       {docstring{.summary = "M.", .args = {"self", "Y."}, .returns_detail = "Detail."}},
       false,
       "m(self, y: float) -> str\n\nM.\n\nArgs:\n    y (float): Y.\n\nReturns:\n    str:\n\n    Detail.\n"},
      {"raises, note, example and epilogue",
       {S("g() -> None", {}, "None")},
       {docstring{.summary = "G.",
                  .raises = {{"ValueError", "When bad.\nReally."}, {"TypeError", ""}},
                  .note = "A note.\nTwo.",
                  .example = ">>> g()",
                  .epilogue = "End.\nFin."}},
       false,
       "g() -> None\n\nG.\n\nRaises:\n    ValueError: When bad.\n        Really.\n    TypeError:\n\nNote:\n"
       "    A note.\n    Two.\n\nExample:\n    >>> g()\n\nEnd.\nFin.\n"},
      {"two overloads give admonition blocks with bullets",
       {S("h(a: int) -> None", {P("a", "int")}, "None"), S("h(*b: str) -> None", {P("*b", "str")}, "None"),
        S("h() -> None", {}, "None")},
       {docstring{.summary = "First.", .args = {"A."}}, docstring{.summary = "Second.", .args = {"B."}},
        docstring{}},
       false,
       "h(a: int) -> None\nh(*b: str) -> None\nh() -> None\n\nFirst. Second.\n\n"
       ".. admonition:: Overload 1.\n\n    Args:\n        * a (int): A.\n\n"
       ".. admonition:: Overload 2.\n\n    Args:\n        * \\*b (str): B.\n"},
      {"a default constructor beside one other overload is disregarded",
       {S("__init__(self) -> None", {P("self", "")}, "None"),
        S("__init__(self, n: int) -> None", {P("self", ""), P("n", "int")}, "None")},
       {docstring{.summary = "Empty."}, docstring{.summary = "Sized.", .args = {"self", "Size."}}},
       false,
       "__init__(self) -> None\n__init__(self, n: int) -> None\n\nSized.\n\nArgs:\n    n (int): Size.\n"},
      {"property form",
       {S("shape(self) -> tuple", {P("self", "")}, "tuple")},
       {docstring{.summary = "The shape."}},
       true,
       "The shape.\n\nReturns:\n    tuple:\n"},
      {"no return section for None",
       {S("k() -> None", {}, "None")},
       {docstring{.summary = "K."}},
       false,
       "k() -> None\n\nK.\n"},
  };
  for (const auto& c : cases) {
    std::vector<const docstring*> records;
    // These pointers refer to elements of the row itself, which stays unchanged until the call
    // below has returned.
    for (const auto& r : c.records) records.push_back(&r);
    // The row name is streamed so that a failure tells which layout broke.
    EXPECT_EQ(RenderDocstring("fn", c.overloads, records, c.property), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tolvane
