#pragma once
// Documentation records and the renderer of the sectioned __doc__ layout. Pure C++: the binding
// layer reads overloads from its function records and hands them here.

#include <string>
#include <utility>
#include <vector>

namespace tolvane {

/// The documentation record of one function or overload; an empty field is an absent part.
struct docstring {
  std::string summary;
  std::string description;
  std::vector<std::string> args;  ///< one text per parameter, `self` of a method included
  std::string returns;
  std::string returns_detail;
  std::vector<std::pair<std::string, std::string>> raises;
  std::string note;
  std::string example;
  std::string epilogue;
};

/// One parameter of a rendered signature.
struct SignatureParam {
  std::string name;
  std::string type;
  std::string default_text;
  bool has_default = false;
  bool keyword_only = false;
  bool positional_only = false;
};

/// A rendered overload: the signature line and what the layout reads from it.
struct RenderedSignature {
  std::string line;  ///< "name(params) -> ret"
  std::vector<SignatureParam> params;
  std::string return_type;
};

/// Renders a __doc__ from overloads and their records (null: an empty record).
/// `property` switches to the property form (no signature lines, " property" on joined summaries).
std::string RenderDocstring(const std::string& name, const std::vector<RenderedSignature>& overloads,
                            const std::vector<const docstring*>& records, bool property);

}  // namespace tolvane
