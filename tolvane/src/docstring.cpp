/*
 * Rebuilds the docstrings of a pybind11 module from the function records behind its functions,
 * methods and properties. While bindings are made, the Attach functions store documentation,
 * signature templates and star-argument data in side tables keyed by function record.
 * RenderModuleDocstrings then walks the module and its classes, follows each overload chain, turns
 * every overload into a signature and passes signatures and records to RenderDocstring. The walk
 * must come after the bindings and their attachments, since it reads only what is in the tables at
 * that time.
 */
#include "tolvane/docstring.hpp"

#include <cctype>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace py = pybind11;

namespace tolvane {

// Owns the copies that AttachDoc makes, while the lookup table holds bare pointers to them.
// Growing the vector moves the shared pointers but not the records, so those pointers stay valid;
// removing an entry would leave one dangling.
std::vector<std::shared_ptr<docstring>> DocstringRegistry;

namespace detail {
namespace {
// Function records live as long as their functions, which live as long as the module.
std::unordered_map<const py::detail::function_record*, const docstring*>& Records() {
  // The map is made on first use, so it does not depend on the order of static initialization. It
  // is never deleted, so no destructor can take it away during shutdown. The two tables below
  // follow the same pattern.
  static auto* m = new std::unordered_map<const py::detail::function_record*, const docstring*>();
  return *m;
}
std::unordered_map<const py::detail::function_record*, const char*>& Templates() {
  static auto* m = new std::unordered_map<const py::detail::function_record*, const char*>();
  return *m;
}
std::unordered_map<const py::detail::function_record*, StarArgs>& Stars() {
  static auto* m = new std::unordered_map<const py::detail::function_record*, StarArgs>();
  return *m;
}
}  // namespace

// Copies the record, so the caller's object need not outlive the call. A second call for the same
// function record redirects the lookup to the new copy, and the old copy stays in the registry.
void AttachDoc(py::detail::function_record* rec, const docstring& record) {
  auto shared = std::make_shared<docstring>(record);
  DocstringRegistry.push_back(shared);
  Records()[rec] = shared.get();
}
// Stores the pointer and not the characters, so the template text must live until rendering is
// done, as a string literal does.
void AttachSig(py::detail::function_record* rec, const char* text) { Templates()[rec] = text; }
void AttachStarArgs(py::detail::function_record* rec, const StarArgs& star) { Stars()[rec] = star; }

// Uses find because operator[] would insert an empty entry for a function that has no record. Null
// tells the caller that nothing was attached.
const docstring* RecordOf(const py::detail::function_record* rec) {
  auto it = Records().find(rec);
  return it == Records().end() ? nullptr : it->second;
}
const char* SignatureTemplateOf(const py::detail::function_record* rec) {
  auto it = Templates().find(rec);
  return it == Templates().end() ? nullptr : it->second;
}
const StarArgs* StarArgsOf(const py::detail::function_record* rec) {
  auto it = Stars().find(rec);
  return it == Stars().end() ? nullptr : &it->second;
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Reading overloads from pybind11's function records.

namespace {

// Splits at top-level ", " (brackets nest).
std::vector<std::string> SplitTopLevel(std::string_view s) {
  // "x: Dict[str, int], y: int" gives two parts, because the comma inside the brackets is met at
  // depth 1. Empty input gives no parts.
  std::vector<std::string> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '[' || c == '(' || c == '{') ++depth;
    if (c == ']' || c == ')' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      parts.emplace_back(s.substr(start, i - start));
      start = i + 1;
      while (start < s.size() && s[start] == ' ') ++start;
      // The loop's own increment brings i back to start, so the first character of the next part
      // is still examined; it may be an opening bracket.
      i = start - 1;
    }
  }
  if (start < s.size()) parts.emplace_back(s.substr(start));
  return parts;
}

// Gives "tolvane" for a module function and a name such as "tolvane.Poly" for a member of a class.
// Without a scope, or when an attribute lookup raises, the result is empty and rendering goes on.
std::string ScopeName(const py::detail::function_record* rec) {
  if (!rec->scope) return {};
  try {
    py::handle scope = rec->scope;
    if (PyModule_Check(scope.ptr())) return py::str(scope.attr("__name__"));
    return py::str(scope.attr("__module__")).cast<std::string>() + "." +
           py::str(scope.attr("__qualname__")).cast<std::string>();
  } catch (py::error_already_set&) {
    PyErr_Clear();
    return {};
  }
}

// The bare "*" is written once, before the first keyword-only parameter. A positional-only a
// followed by a keyword-only k with default 1 becomes "f(a, /, *, k = 1)". An empty type or return
// text drops its separator too.
std::string JoinLine(const std::string& name, const std::vector<SignatureParam>& params, const std::string& ret) {
  std::string line = name + "(";
  bool kw_started = false;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) line += ", ";
    const auto& p = params[i];
    if (p.keyword_only && !kw_started) {
      line += "*, ";
      kw_started = true;
    }
    line += p.name;
    if (!p.type.empty()) line += ": " + p.type;
    if (p.has_default) line += " = " + p.default_text;
    // The marker stands where positional-only parameters give way to others; a signature of
    // positional-only ones alone shows none.
    if (p.positional_only && i + 1 < params.size() && !params[i + 1].positional_only) line += ", /";
  }
  line += ")";
  if (!ret.empty()) line += " -> " + ret;
  return line;
}

// The position just after the parenthesis that closes the one at `open`.
std::size_t MatchingClose(std::string_view s, std::size_t open) {
  // The result is the index of the closing bracket itself: "(a, b)" with open = 0 gives 5. Text
  // that never closes gives its full length.
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(' || s[i] == '[' || s[i] == '{') ++depth;
    if ((s[i] == ')' || s[i] == ']' || s[i] == '}') && --depth == 0) return i;
  }
  return s.size();
}

// The qualified names of the module's classes in a type text, in order ("tolvane.Poly").
std::vector<std::string> QualifiedNames(std::string_view text) {
  std::vector<std::string> names;
  for (std::size_t p = 0; (p = text.find("tolvane.", p)) != std::string_view::npos;) {
    // Skips the 8 characters of "tolvane.". The scan below accepts dots for nested classes, then
    // drops trailing ones that belong to the surrounding text.
    std::size_t e = p + 8;
    while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_' || text[e] == '.'))
      ++e;
    while (e > p + 8 && text[e - 1] == '.') --e;
    names.emplace_back(text.substr(p, e - p));
    p = e;
  }
  return names;
}

// Expands a type template: "@in@out@" picks one of two spellings, and each "%" takes the next
// class named in the overload's own type text at that position (the scope class when none).
std::string ExpandTemplateType(std::string_view type, bool output, const std::vector<std::string>& names,
                               const std::string& scope) {
  // With names {"tolvane.Poly"} and scope "tolvane.Array", "Sequence[%] | %" becomes
  // "Sequence[tolvane.Poly] | tolvane.Array", since the second "%" finds no name left. A spelling
  // picked from an "@" group is copied as it stands, so a "%" inside it is not replaced.
  std::string r;
  std::size_t next = 0;
  for (std::size_t i = 0; i < type.size(); ++i) {
    if (type[i] == '@') {
      const std::size_t m = type.find('@', i + 1);
      // The npos test matters because npos + 1 wraps to 0 and would restart the search at the
      // front. Without all three marks, the "@" is copied as an ordinary character.
      const std::size_t e = m == std::string_view::npos ? std::string_view::npos : type.find('@', m + 1);
      if (e != std::string_view::npos) {
        r += output ? type.substr(m + 1, e - m - 1) : type.substr(i + 1, m - i - 1);
        i = e;
        continue;
      }
    }
    if (type[i] == '%') {
      r += next < names.size() ? names[next++] : scope;
      continue;
    }
    r += type[i];
  }
  return r;
}

RenderedSignature FromPybind(const py::detail::function_record* rec) {
  RenderedSignature sig;
  const std::string_view s(rec->signature ? rec->signature : "()");
  // The parameter list ends at the parenthesis that matches the first one.
  int depth = 0;
  std::size_t close = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(' || s[i] == '[') ++depth;
    if (s[i] == ')' || s[i] == ']') {
      if (--depth == 0 && s[i] == ')') {
        close = i;
        break;
      }
    }
  }
  const std::string_view inner = s.substr(1, close > 0 ? close - 1 : 0);
  // The search starts at the closing parenthesis, so an arrow inside a parameter cannot pass for
  // the return type.
  const std::size_t arrow = s.find("-> ", close);
  if (arrow != std::string_view::npos) sig.return_type = std::string(s.substr(arrow + 3));
  bool kw = false;
  std::size_t index = 0;
  for (auto& part : SplitTopLevel(inner)) {
    // The markers leave index alone and add no entry, so positions in params count real
    // parameters. FromTemplate relies on this when it looks up own.params by index.
    if (part == "*") {
      kw = true;
      continue;
    }
    if (part == "/") continue;
    SignatureParam p;
    std::string rest = part;
    // The default is cut off before the colon is sought, because default text can hold a colon
    // itself: "x: dict = {'a': 1}" gives the type "dict" and the default "{'a': 1}".
    const std::size_t eq = rest.find(" = ");
    if (eq != std::string::npos) {
      p.has_default = true;
      p.default_text = rest.substr(eq + 3);
      rest.resize(eq);
    }
    const std::size_t colon = rest.find(": ");
    p.name = rest.substr(0, colon);
    if (colon != std::string::npos) p.type = rest.substr(colon + 2);
    if (index == 0 && rec->is_method && p.name == "self") p.type.clear();
    p.keyword_only = kw;
    sig.params.push_back(std::move(p));
    ++index;
  }
  sig.line = JoinLine(rec->name, sig.params, sig.return_type);
  return sig;
}

RenderedSignature FromTemplate(const py::detail::function_record* rec, const char* tmpl) {
  // The template supplies types, and the function record supplies names and defaults. pybind11's
  // own signature is parsed first because it shows which classes the "%" marks stand for. The
  // template must begin with its opening parenthesis. For a method __add__ without named
  // arguments, "({%}, {float}) -> %" can give "__add__(self, arg0: float) -> tolvane.Poly".
  const RenderedSignature own = FromPybind(rec);
  RenderedSignature sig;
  const std::string_view t(tmpl);
  const std::size_t close = MatchingClose(t, 0);
  const std::string_view inner = close > 1 ? t.substr(1, close - 1) : std::string_view{};
  const std::size_t arrow = t.find("-> ", close);
  const std::string scope = ScopeName(rec);
  if (arrow != std::string_view::npos)
    sig.return_type = ExpandTemplateType(t.substr(arrow + 3), true, QualifiedNames(own.return_type), scope);
  const StarArgs* star = detail::StarArgsOf(rec);
  std::size_t index = 0;
  for (auto& part : SplitTopLevel(inner)) {
    SignatureParam p;
    std::string_view type = part;
    if (type.size() >= 2 && type.front() == '{' && type.back() == '}') type = type.substr(1, type.size() - 2);
    // The parameter that takes the further positional arguments shows as "*name".
    if (rec->has_args && index == rec->nargs_pos) {
      const char* name = star != nullptr                                    ? star->name
                         : index < rec->args.size() && rec->args[index].name ? rec->args[index].name
                                                                              : "args";
      p.name = std::string("*") + name;
      if (star != nullptr && star->type != nullptr) type = star->type;
    } else if (index < rec->args.size() && rec->args[index].name) p.name = rec->args[index].name;
    else if (index == 0 && rec->is_method) p.name = "self";
    else p.name = "arg" + std::to_string(index - (rec->is_method ? 1 : 0));
    // `self` shows without its type, as in the binding library this design follows.
    if (!(index == 0 && rec->is_method)) {
      const std::vector<std::string> names =
          index < own.params.size() ? QualifiedNames(own.params[index].type) : std::vector<std::string>{};
      p.type = ExpandTemplateType(type, false, names, scope);
    }
    if (index < rec->args.size() && rec->args[index].descr) {
      p.has_default = true;
      p.default_text = rec->args[index].descr;
    }
    // Parameters after "*args" are keyword-only in Python already, so they are not flagged here;
    // otherwise JoinLine would add a second star.
    p.keyword_only = !rec->has_args && index >= rec->nargs_pos;
    p.positional_only = index < rec->nargs_pos_only;
    sig.params.push_back(std::move(p));
    ++index;
  }
  sig.line = JoinLine(rec->name, sig.params, sig.return_type);
  return sig;
}

// Recognizes a pybind11 function by the unnamed capsule in its self slot, which holds the function
// record. Other callables give null, and the callers then leave their documentation alone.
py::detail::function_record* RecordOfFunction(PyObject* f) {
  if (f == nullptr || !PyCFunction_Check(f)) return nullptr;
  PyObject* self = PyCFunction_GET_SELF(f);
  if (self == nullptr || !PyCapsule_CheckExact(self) || PyCapsule_GetName(self) != nullptr) return nullptr;
  return static_cast<py::detail::function_record*>(PyCapsule_GetPointer(self, nullptr));
}

std::string RenderFromRecords(py::detail::function_record* head, bool property) {
  std::vector<RenderedSignature> sigs;
  std::vector<const docstring*> records;
  // Each overload adds one entry to both vectors, so equal indexes belong together. An overload
  // without documentation adds a null record to keep them aligned.
  for (auto* r = head; r != nullptr; r = r->next) {
    const char* tmpl = detail::SignatureTemplateOf(r);
    sigs.push_back(tmpl ? FromTemplate(r, tmpl) : FromPybind(r));
    records.push_back(detail::RecordOf(r));
  }
  return RenderDocstring(head->name ? head->name : "", sigs, records, property);
}

void RenderFunction(PyObject* f) {
  auto* head = RecordOfFunction(f);
  if (head == nullptr) return;
  const std::string text = RenderFromRecords(head, false);
  auto* fn = reinterpret_cast<PyCFunctionObject*>(f);
  // pybind11 strdup'ed the previous text and frees it the same way when overloads are added.
  std::free(const_cast<char*>(fn->m_ml->ml_doc));
  // The duplicate outlives the local string and comes from malloc, which the free above requires
  // of whatever text it finds on a later call.
  fn->m_ml->ml_doc = strdup(text.c_str());
}

// Declared ahead because RenderAttribute and RenderClass call each other for nested classes.
void RenderClass(py::handle cls, std::unordered_set<PyObject*>& seen);

void RenderAttribute(py::handle value, std::unordered_set<PyObject*>& seen) {
  PyObject* v = value.ptr();
  if (PyInstanceMethod_Check(v)) {
    RenderFunction(PyInstanceMethod_GET_FUNCTION(v));
  } else if (PyCFunction_Check(v)) {
    RenderFunction(v);
  } else if (PyObject_TypeCheck(v, &PyStaticMethod_Type) || PyObject_TypeCheck(v, &PyClassMethod_Type)) {
    py::object fn = py::reinterpret_borrow<py::object>(value).attr("__func__");
    RenderFunction(fn.ptr());
  } else if (PyObject_TypeCheck(v, &PyProperty_Type)) {
    py::object prop = py::reinterpret_borrow<py::object>(value);
    py::object getter = prop.attr("fget");
    PyObject* g = getter.ptr();
    if (PyInstanceMethod_Check(g)) g = PyInstanceMethod_GET_FUNCTION(g);
    // Only the getter supplies the text. The result is set on the property object, since that is
    // where Python looks for a property's documentation. A property without a getter gives no
    // record and stays as it is.
    if (auto* head = RecordOfFunction(g)) prop.attr("__doc__") = py::str(RenderFromRecords(head, true));
  } else if (PyType_Check(v)) {
    RenderClass(value, seen);
  }
}

void RenderClass(py::handle cls, std::unordered_set<PyObject*>& seen) {
  // Stops a class that is reachable by several names, or through itself, from being walked again.
  if (!seen.insert(cls.ptr()).second) return;
  py::object module = py::getattr(cls, "__module__", py::none());
  if (module.is_none() || py::str(module).cast<std::string>() != "tolvane") return;
  // Reads the type's own dictionary, because getattr would run the descriptor protocol and hide
  // static methods and properties behind their results. Inherited members are absent here and are
  // rendered with the class that defines them.
  py::dict d = py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict);
  for (auto item : d) RenderAttribute(item.second, seen);
}

}  // namespace

void RenderModuleDocstrings(py::module_& m) {
  // One set serves the whole walk, so a class met both in the module and inside another class is
  // rendered once.
  std::unordered_set<PyObject*> seen;
  py::dict d = m.attr("__dict__");
  for (auto item : d) RenderAttribute(item.second, seen);
}

}  // namespace tolvane
