// The Model binding: the conversion enums, AcceptableDegrees, Model, and the lookup members of
// IntermediateMapping.
#include "tolvane/model.hpp"

#include <Python.h>

#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/poly/format.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/variable/variable.hpp"
#include "tolvane/bind.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/constraint.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/matrix.hpp"

namespace py = pybind11;

namespace tolvane {

using tessra::AcceptableDegrees;
using tessra::Constraint;
using tessra::ConstraintList;
using tessra::Degree;
using tessra::DegreeRow;
using tessra::IntermediateMapping;
using tessra::Model;
using tessra::Poly;
using tessra::VariableType;

// ---- argument types -------------------------------------------------------------------------

/// An objective argument: a Poly (shared) or a Matrix (converted to a new Poly).
struct ObjectiveArg {
  // Non-null after a successful load, because LoadAs refuses None and the Matrix path builds a new
  // object.
  std::shared_ptr<Poly> poly;
};
/// A constraint argument: one Constraint (shared) or a ConstraintList (read in place).
struct ConstraintArg {
  // After a successful load exactly one of the two fields is set. Code that reads them tests the
  // list pointer first and otherwise takes the constraint.
  std::shared_ptr<Constraint> constraint;
  const ConstraintList* list = nullptr;
};
/// The right operand of + and +=: a Poly, a Constraint or a ConstraintList.
struct ModelOperand {
  // Borrowed pointer with no ownership, good for the duration of the bound call. A successful load
  // sets one of the three fields, and the others stay null.
  const Poly* poly = nullptr;
  std::shared_ptr<Constraint> constraint;
  const ConstraintList* list = nullptr;
};
/// A dict keyed by variable types with degree values (only an actual dict, subclasses included).
struct DegreeDict {
  // Holds a counted reference, so copies of this struct share one Python dict. A
  // default-constructed value creates a new empty dict and therefore needs the GIL.
  py::dict dict;
};

namespace {

// None is no object of any of these classes (pybind11 would read it as a null pointer).
template <class T>
bool LoadAs(py::handle src, bool convert, T& out) {
  if (src.is_none()) return false;
  py::detail::make_caster<T> caster;
  // The output is written only after the load succeeds, so a failed attempt leaves it as it was
  // and the caller can go on to the next alternative.
  if (!caster.load(src, convert)) return false;
  out = py::detail::cast_op<T>(std::move(caster));
  return true;
}

// Gives the address of the loaded object instead of a copy. The local caster is gone when this
// returns, so T must be a type whose caster refers to the object inside the Python instance. A
// caster that stores the value itself would leave the pointer dangling.
template <class T>
bool LoadPointer(py::handle src, bool convert, const T*& out) {
  if (src.is_none()) return false;
  py::detail::make_caster<T> caster;
  if (!caster.load(src, convert)) return false;
  out = &py::detail::cast_op<const T&>(caster);
  return true;
}

// Tries Poly before Matrix. A Poly is shared with the caller, so later changes to it are seen on
// both sides, while a Matrix is turned into a separate Poly that has no further link to it.
bool LoadObjective(py::handle src, bool convert, std::shared_ptr<Poly>& out) {
  if (LoadAs(src, convert, out)) return true;
  const Matrix* matrix = nullptr;
  if (!LoadPointer(src, convert, matrix)) return false;
  out = std::make_shared<Poly>(matrix->ToPoly());
  return true;
}

// The short-circuit keeps the fields exclusive: the list is not tried once a single constraint has
// loaded.
bool LoadConstraint(py::handle src, bool convert, ConstraintArg& out) {
  return LoadAs(src, convert, out.constraint) || LoadPointer(src, convert, out.list);
}

// Same scheme as LoadConstraint with Poly tried first. On failure the output keeps its null
// fields.
bool LoadOperand(py::handle src, bool convert, ModelOperand& out) {
  std::shared_ptr<Poly> poly;
  if (LoadAs(src, convert, poly)) {
    out.poly = poly.get();  // the Python object keeps it alive for the call
    return true;
  }
  return LoadAs(src, convert, out.constraint) || LoadPointer(src, convert, out.list);
}

// Every alternative without implicit conversions first, then (when allowed) with them.
template <class T, class Load>
bool LoadInTwoPasses(py::handle src, bool convert, T& out, Load load) {
  // An exact match with a later alternative must win over an implicit conversion to an earlier
  // one. For a ModelOperand with convert set, the order is Poly, Constraint and ConstraintList as
  // they are, then the same three with conversion. With convert off, the first pass decides alone.
  return load(src, false, out) || (convert && load(src, true, out));
}

}  // namespace

// Accepts whatever can stand for a model: a Model, an objective (Poly or Matrix) or constraints. A
// Model is copy-assigned to the output, and the other forms build a fresh one. The output is
// untouched when false is returned. The two passes wrap the whole chain, so an exact
// ConstraintList is found before a conversion to Model is tried.
bool LoadModelLike(py::handle src, bool convert, Model& out) {
  return LoadInTwoPasses(src, convert, out, [](py::handle h, bool c, Model& m) {
    const Model* model = nullptr;
    if (LoadPointer(h, c, model)) {
      m = *model;
      return true;
    }
    std::shared_ptr<Poly> objective;
    if (LoadObjective(h, c, objective)) {
      m = Model(std::move(objective));
      return true;
    }
    ConstraintArg constraint;
    if (!LoadConstraint(h, c, constraint)) return false;
    // The list is read through a borrowed pointer, which works because the Python argument is
    // still held by the caller at this point.
    m = constraint.list ? Model(*constraint.list) : Model(std::move(constraint.constraint));
    return true;
  });
}

}  // namespace tolvane

namespace pybind11::detail {
// These specialisations must be visible before the bindings below use the argument types.
// Otherwise pybind11 would fall back to its generic caster, which expects a registered class. The
// macro declares the member named value that load fills, and its text is the type name pybind11
// puts in generated signatures.
template <>
struct type_caster<tolvane::ObjectiveArg> {
  PYBIND11_TYPE_CASTER(tolvane::ObjectiveArg, const_name("tolvane.Poly | tolvane.Matrix"));
  bool load(handle src, bool convert) {
    return tolvane::LoadInTwoPasses(src, convert, value.poly, tolvane::LoadObjective);
  }
};
template <>
struct type_caster<tolvane::ConstraintArg> {
  PYBIND11_TYPE_CASTER(tolvane::ConstraintArg, const_name("tolvane.Constraint | tolvane.ConstraintList"));
  bool load(handle src, bool convert) { return tolvane::LoadInTwoPasses(src, convert, value, tolvane::LoadConstraint); }
};
template <>
struct type_caster<tolvane::ModelOperand> {
  PYBIND11_TYPE_CASTER(tolvane::ModelOperand,
                       const_name("tolvane.Poly | tolvane.Constraint | tolvane.ConstraintList"));
  bool load(handle src, bool convert) { return tolvane::LoadInTwoPasses(src, convert, value, tolvane::LoadOperand); }
};
template <>
struct type_caster<tolvane::DegreeDict> {
  PYBIND11_TYPE_CASTER(tolvane::DegreeDict, const_name("dict[tolvane.VariableType, tolvane.Degree]"));
  // The convert flag is ignored: a list of pairs or another mapping type is refused in both
  // passes. Keys and values are not looked at here; LoadAcceptableDegreesRow reads them later and
  // reports bad degrees with its own message.
  bool load(handle src, bool) {
    if (!PyDict_Check(src.ptr())) return false;
    value.dict = reinterpret_borrow<dict>(src);
    return true;
  }
  // pybind11 expects a new reference from cast, hence the increment; the struct keeps its own. The
  // Python side receives the same dict object, not a copy.
  static handle cast(const tolvane::DegreeDict& d, return_value_policy, handle) { return d.dict.inc_ref(); }
};
}  // namespace pybind11::detail

namespace tolvane {
namespace {

// ---- documentation ----------------------------------------------------------------------------

const EnumDocs kIntegerEncodingDocs{
    "Encoding method for integer variables during model conversion.",
    {"Unary encoding.", "Linear encoding.", "Binary encoding.", "Automatically choose an encoding method."},
    {}};
const EnumDocs kRealEncodingDocs{
    "Encoding method for real variables during model conversion.",
    {"Randomized 4-bit encoding.", "Randomized 8-bit encoding.", "Randomized 16-bit encoding.",
     "Randomized 32-bit encoding."},
    {}};
// The last list holds additional names. The number in an entry matches the position of a
// description above it: 0 goes with IshikawaKZFD and 1 with the substitution method.
const EnumDocs kQuadratizationDocs{
    "Method used to reduce higher-order terms during conversion.",
    {"IshikawaKZFD quadratization method.", "Substitution-based quadratization method."},
    {{"ISHIKAWA_KZFD", 0, "deprecated, use IshikawaKZFD"}, {"SUBSTITUTION", 1, "deprecated, use Substitute"}}};
// Six descriptions for the values 0 to 5, the same range that DegreeFromPython accepts for a plain
// integer.
const EnumDocs kDegreeDocs{"Polynomial degree enumeration.",
                           {"Degree 0 (constant).", "Degree 1.", "Degree 2.", "Degree 3.", "Degree 4.",
                            "Degree 5 or higher."},
                           {}};

// The argument texts start with self and then follow the parameter order of the constructor, so a
// new parameter needs its text at the matching place.
const docstring kDegreesInitDoc{
    .summary = "Construct acceptable degree settings.",
    .args = {"self", "Acceptable degrees for objective terms by variable type.",
             "Acceptable degrees for equality constraints by variable type.",
             "Acceptable degrees for inequality constraints by variable type."},
};
const docstring kDegreesObjectiveDoc{.summary = "Acceptable degrees for objective terms."};
const docstring kDegreesEqualityDoc{.summary = "Acceptable degrees for equality constraints."};
const docstring kDegreesInequalityDoc{.summary = "Acceptable degrees for inequality constraints."};
const docstring kDegreesStrDoc{
    .summary = "Return a human-readable string representation of the acceptable degrees."};
const docstring kDegreesReprDoc{
    .summary = "Return a developer-friendly string representation of the acceptable degrees."};

const char* const kObjectiveArgDoc = "Objective function.";
const char* const kConstraintArgDoc = "Constraints to include.";
// Shared by the docs of + and +=, which take the same operands.
const char* const kOperandDescription =
    "A polynomial goes to the objective function, and a constraint or a constraint list goes to the constraints.";

const docstring kInitDoc{.summary = "Construct a model. If no arguments are given, create an empty model with zero "
                                    "objective and no constraints."};
const docstring kInitObjectiveDoc{
    .summary = "If a polynomial is given, construct a model with the polynomial as the objective.",
    .args = {"self", kObjectiveArgDoc}};
const docstring kInitConstraintDoc{.summary = "If constraints are given, Construct a model with the constraints.",
                                   .args = {"self", kConstraintArgDoc}};
// No summary here: the two single-argument overloads already describe what each part does.
const docstring kInitBothDoc{.args = {"self", kObjectiveArgDoc, kConstraintArgDoc}};
const docstring kEqDoc{
    .summary = "Tell whether the two models have the same objective function and the same constraints."};
const docstring kNeDoc{.summary = "Tell whether the two models differ. This is the negation of ``==``."};
const docstring kAddDoc{.summary = "Give a new model that holds the right side in addition.",
                        .description = kOperandDescription};
const docstring kIaddDoc{.summary = "Add the right side to the model.", .description = kOperandDescription};
const docstring kSubDoc{.summary = "Give a new model whose objective function is this one minus the polynomial."};
const docstring kIsubDoc{.summary = "Subtract the polynomial from the objective function of the model."};
const docstring kObjectiveDoc{
    .summary = "Objective function held by the model.",
    .description = "A model always holds the objective function as a :class:`~tolvane.Poly`. If you give a "
                   ":class:`~tolvane.Matrix`, the model converts it, and a later write to that matrix does not "
                   "reach the model."};
const docstring kConstraintsDoc{.summary = "Constraints held by the model."};
const docstring kVariablesDoc{
    .summary = "List of variables in the model.",
    .description = "Equivalent to :meth:`~tolvane.Model.get_variables` with ``with_penalty=False``."};
const docstring kGetVariablesDoc{
    .summary = "Return the variables appearing in the model.",
    .description = "When ``with_penalty`` is ``True``, this may trigger penalty construction for constraints and "
                   "include auxiliary variables introduced by the penalty formulation.",
    .args = {"self", "Whether to include auxiliary variables introduced by penalty formulation."},
    .returns = "Variables that appear in the model.",
    .returns_detail = "One polynomial for each variable, in the order of the variable ID."};
const docstring kToIntermediateDoc{
    .summary = "Convert the model to an intermediate model according to degree and encoding settings.",
    .description = "Performs variable conversion (integer/real to binary as needed), optional degree reduction, and "
                   "variable remapping based on the required degrees.",
    .args = {"self", "Acceptable degree settings.", "Integer variable conversion method.",
             "Real variable conversion method.", "Quadratization method.",
             "Multiplier for substitution penalty scaling (used only with ``QuadratizationMethod.Substitute``)."},
    .returns = "Converted model and mapping information.",
    .returns_detail = "The model that holds only the accepted degrees, and the map that gives the intermediate "
                      "expression of each input variable."};
const docstring kToUnconstrainedDoc{
    .summary = "Convert model constraints into penalty form and return an unconstrained objective polynomial.",
    .returns = "Unconstrained objective polynomial.",
    .returns_detail = "The objective function with the penalty function of every constraint added to it."};
const docstring kCopyDoc{.summary = "Return a copy of the model.", .returns = "Copy of the model."};
const docstring kStrDoc{.summary = "Return a human-readable string representation of the model."};
const docstring kReprDoc{.summary = "Return a developer-friendly string representation of the model."};
const docstring kLatexDoc{.summary = "Return a LaTeX representation string for rich display in IPython."};

// ---- AcceptableDegrees ----------------------------------------------------------------------

[[noreturn]] void ThrowNotADegree(py::handle value) {
  throw std::invalid_argument(
      tessra::Format("conversion from {} to enum type Degree failed", py::str(value).cast<std::string>()));
}

// Reads one degree given as an enum member, a name or an integer, tried in that order. For
// example, the member for degree 2, its name and the integer 2 give the same result, while 6, -1
// or 2.0 end in a ValueError. A Python bool is an int subclass, so True reads as 1.
Degree DegreeFromPython(py::handle value) {
  py::detail::make_caster<Degree> member;
  if (member.load(value, false)) return py::detail::cast_op<Degree>(member);
  if (PyUnicode_Check(value.ptr())) {
    const std::string text = value.cast<std::string>();
    // An unknown name throws here so that the message can say the value was a string.
    if (auto d = tessra::ParseDegreeName(text)) return *d;
    throw std::invalid_argument(
        tessra::Format("conversion from string {} to enum type Degree failed", text));
  }
  if (PyLong_Check(value.ptr())) {
    int overflow = 0;
    // For an integer too large for long long, such as 2**70, this call sets the overflow flag and
    // leaves no Python exception pending, so the function can throw its own error.
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // The range check comes before the cast so that the result is one of the six degrees.
    if (overflow == 0 && v >= 0 && v <= 5) return static_cast<Degree>(v);
  }
  ThrowNotADegree(value);
}

// Turns a Python dict into a row indexed by the numeric value of VariableType. It looks up each
// type in the dict instead of walking the dict, so types that are absent keep degree 0 and other
// keys have no effect. With {"Integer": 2}, the Integer entry becomes degree 2 and the rest stay
// 0.
DegreeRow LoadAcceptableDegreesRow(const py::dict& dict) {
  DegreeRow row{};
  for (std::size_t t = 0; t < row.size(); ++t) {
    const auto type = static_cast<VariableType>(t);
    py::object member = py::cast(type);
    py::str name(std::string(tessra::VariableTypeName(type)));
    // A key may be the enum member or its name. When a dict holds both for one type, the member
    // wins and the name is not read.
    if (dict.contains(member))
      row[t] = DegreeFromPython(dict[member]);
    else if (dict.contains(name))
      row[t] = DegreeFromPython(dict[name]);
  }
  return row;
}

// Inverse of LoadAcceptableDegreesRow, except that it writes an entry for every type, zeros
// included, and uses enum members as keys. The dict is new on each call.
DegreeDict AcceptableDegreesRowToDict(const DegreeRow& row) {
  DegreeDict d;
  for (std::size_t t = 0; t < row.size(); ++t) d.dict[py::cast(static_cast<VariableType>(t))] = py::cast(row[t]);
  return d;
}

void BindAcceptableDegrees(py::module_& m) {
  py::class_<AcceptableDegrees> cls(
      m, "AcceptableDegrees",
      "Container of acceptable polynomial degrees by variable type for objective and constraints.");
  // Casting enum values happens right here, at binding time, so Degree and VariableType must
  // already be convertible to Python. The three constructor defaults share this one dict, which
  // works because the constructor just reads it.
  const DegreeDict zero = AcceptableDegreesRowToDict(DegreeRow{});
  const char* const row_type =
      "dict[typing.Literal['Binary', 'Ising', 'Integer', 'Real'] | %, typing.Literal['Zero', 'Linear', 'Quadratic', "
      "'Cubic', 'Quartic', 'HighOrder'] | % | int]";
  // Static because Sig receives a bare character pointer, and the text must outlive this function.
  // In the pattern, doubled braces come out as single ones, so {{%}} becomes {%} and {{{0}}}
  // becomes the row type text inside one pair of braces, repeated for the three rows.
  static const std::string init_sig = tessra::Format("({{%}}, {{{0}}}, {{{0}}}, {{{0}}}) -> None", row_type);
  cls.def(py::init([](const DegreeDict& objective, const DegreeDict& equality, const DegreeDict& inequality) {
            AcceptableDegrees d;
            d.objective = LoadAcceptableDegreesRow(objective.dict);
            d.equality_constraints = LoadAcceptableDegreesRow(equality.dict);
            d.inequality_constraints = LoadAcceptableDegreesRow(inequality.dict);
            return d;
          }),
          py::arg("objective") = zero, py::arg("equality_constraints") = zero,
          py::arg("inequality_constraints") = zero, Doc{kDegreesInitDoc}, Sig{init_sig.c_str()});
  // Defines one read-only property per row. The getter captures the member pointer by value since
  // it lives on after this function returns. It builds a fresh dict on each read, so writing to
  // the returned dict does not change the AcceptableDegrees object.
  const auto row_property = [&](const char* name, DegreeRow AcceptableDegrees::*row, const docstring& doc) {
    cls.def_property_readonly(
        name,
        py::cpp_function([row](const AcceptableDegrees& d) { return AcceptableDegreesRowToDict(d.*row); },
                         Sig{"({%}) -> dict[%, %]"}),
        Doc{doc});
  };
  row_property("objective", &AcceptableDegrees::objective, kDegreesObjectiveDoc);
  row_property("equality_constraints", &AcceptableDegrees::equality_constraints, kDegreesEqualityDoc);
  row_property("inequality_constraints", &AcceptableDegrees::inequality_constraints, kDegreesInequalityDoc);
  cls.def("__str__", [](const AcceptableDegrees& d) { return fmt::format("{}", d); }, Doc{kDegreesStrDoc},
          Sig{"({%}) -> str"});
  cls.def("__repr__", [](const AcceptableDegrees& d) { return fmt::format("{:r}", d); }, Doc{kDegreesReprDoc},
          Sig{"({%}) -> str"});
}

// ---- IntermediateMapping ----------------------------------------------------------------------

// The class and the namespace object it was created in; owned references kept for the life of
// the process (releasing them after the interpreter finalised would crash).
PyObject* MappingClass = nullptr;
PyObject* MappingScope = nullptr;

// The input variable a key stands for: a single variable of the mapping's source allocator.
std::optional<tessra::IndexType> MappingKey(const IntermediateMapping& map, const Poly& key) {
  // Variable IDs have meaning only within their allocator, so a key from another allocator must be
  // refused; its ID could otherwise hit an unrelated entry. The IsVariable test also has to come
  // first, as it is what makes taking the first index of the first term valid below.
  if (!key.IsVariable() || !map.source_allocator || key.Allocator() != map.source_allocator) return std::nullopt;
  return key.FirstTerm().first[0];
}

void BindIntermediateMapping() {
  // A namespace with the qualified name of its final place, so that the class and the
  // signatures that name it carry that name from the start.
  py::object scope = py::module_::import("types").attr("SimpleNamespace")();
  // Both attributes must be set before the class is created, because pybind11 reads them from the
  // scope at that moment. The class then gets the qualified name
  // Result.ModelConversion.IntermediateMapping in module tolvane.
  scope.attr("__qualname__") = "Result.ModelConversion";
  scope.attr("__module__") = "tolvane";
  IntermediateMappingClass cls(scope, "IntermediateMapping",
                               "Mapping between original and intermediate variables during model conversion.");
  cls.def("__len__", [](const IntermediateMapping& map) { return map.Size(); }, Sig{"({%}) -> int"});
  cls.def("__bool__", [](const IntermediateMapping& map) { return map.Size() > 0; }, Sig{"({%}) -> bool"});
  cls.def(
      "__contains__",
      [](const IntermediateMapping& map, const Poly& key) {
        const auto v = MappingKey(map, key);
        return v && map.Contains(*v);
      },
      Sig{"({%}, {%}) -> bool"});
  // Fallback for keys that are not a Poly: a test such as 3 in mapping gives False instead of a
  // TypeError. It accepts every object, so it has to stay after the Poly overload, which it would
  // otherwise hide.
  cls.def("__contains__", [](const IntermediateMapping&, py::handle) { return false; }, Sig{"({%}, {object}) -> bool"});
  // There is no fallback overload as for __contains__, so a key of an unrelated type raises
  // TypeError. A Poly that is no single variable, belongs to another allocator or has no entry
  // raises KeyError with the polynomial's text.
  cls.def(
      "__getitem__",
      [](const IntermediateMapping& map, const Poly& key) {
        if (const auto v = MappingKey(map, key))
          if (auto e = map.Find(*v)) return std::move(*e);
        throw py::key_error(tessra::FormatPoly(key, tessra::PolyFormatMode::Text));
      },
      Sig{"({%}, {%}) -> %"});
  // Giving up ownership here means no destructor drops these references. A non-null MappingClass
  // is also the sign, for BindModel and GetIntermediateMappingClass, that the class exists.
  MappingScope = scope.release().ptr();
  MappingClass = cls.release().ptr();
}

// ---- Model ------------------------------------------------------------------------------------

void SetConstraints(Model& m, const ConstraintArg& c) {
  if (c.list)
    m.SetConstraints(*c.list);
  else
    m.SetConstraints(c.constraint);
}

// The objective may be null: the constructor that takes constraints alone passes nullptr.
Model WithConstraints(std::shared_ptr<Poly> objective, const ConstraintArg& c) {
  Model m(std::move(objective));
  SetConstraints(m, c);
  return m;
}

// The last return relies on the caster's promise that one field is set: with neither pointer
// present, the operand must be a single constraint.
Model Plus(const Model& m, const ModelOperand& o) {
  if (o.poly) return m + *o.poly;
  if (o.list) return m + *o.list;
  return m + o.constraint;
}

// The model's own constraint vector, as a list that keeps the Python model alive.
std::shared_ptr<ConstraintList> ConstraintsView(py::object self) {
  Model& m = self.cast<Model&>();
  // The cast above must come before this release, which empties self. The reference it held now
  // belongs to the deleter. If creating the shared_ptr throws, the standard has it call the
  // deleter, so the reference is still returned.
  PyObject* owner = self.release().ptr();
  return std::shared_ptr<ConstraintList>(&m.constraints, [owner](ConstraintList*) {
    // A view may be destroyed after the interpreter has shut down, when touching a reference count
    // is no longer allowed; the reference is then simply left.
    if (!Py_IsInitialized()) return;
    // The last owner may be C++ code on a thread that does not hold the GIL, which Py_DECREF
    // requires.
    py::gil_scoped_acquire gil;
    Py_DECREF(owner);
  });
}

// The pattern is known only at run time, so fmt cannot check it at compile time; a bad one throws
// fmt::format_error when called.
std::string ModelText(const Model& m, const char* pattern) { return fmt::format(fmt::runtime(pattern), m); }

void BindModelClass(py::module_& m) {
  py::class_<Model> cls(m, "Model", "Combinatorial optimization model containing objective and constraints.");
  // With this tag, an operand that matches no overload makes the method return NotImplemented
  // instead of raising TypeError. Python can then try the reflected operator, and comparing a
  // Model with an unrelated object falls back to identity.
  const auto op = py::is_operator();

  cls.def(py::init<>(), Doc{kInitDoc}, Sig{"({%}) -> None"});
  // This overload and the next both take one argument, and the casters tell them apart by its
  // type. Both refuse None, so Model(None) raises TypeError and does not give an empty model.
  cls.def(py::init([](const ObjectiveArg& o) { return Model(o.poly); }), py::arg("objective"),
          Doc{kInitObjectiveDoc}, Sig{"({%}, {% | %}) -> None"});
  cls.def(py::init([](const ConstraintArg& c) { return WithConstraints(nullptr, c); }), py::arg("constraint"),
          Doc{kInitConstraintDoc}, Sig{"({%}, {% | %}) -> None"});
  cls.def(py::init([](const ObjectiveArg& o, const ConstraintArg& c) { return WithConstraints(o.poly, c); }),
          py::arg("objective"), py::arg("constraint"), Doc{kInitBothDoc}, Sig{"({%}, {% | %}, {% | %}) -> None"});

  // Defining __eq__ without __hash__ makes pybind11 set __hash__ to None, so models cannot be dict
  // keys or set members.
  cls.def(
      "__eq__", [](const Model& a, const Model& b) { return a == b; }, op, Doc{kEqDoc},
      Sig{"({%}, {object}) -> bool"});
  cls.def(
      "__ne__", [](const Model& a, const Model& b) { return a != b; }, op, Doc{kNeDoc},
      Sig{"({%}, {object}) -> bool"});
  // Takes and returns the Python object itself, so after m += x the name m still refers to the
  // same object, and other references to it see the change. Returning a Model by value would
  // rebind the name to a new object.
  cls.def(
      "__iadd__",
      [](py::object self, const ModelOperand& o) {
        Model& model = self.cast<Model&>();
        if (o.poly)
          model += *o.poly;
        else if (o.list)
          model += *o.list;
        else
          model += o.constraint;
        return self;
      },
      op, Doc{kIaddDoc}, Sig{"({%}, {% | % | %}) -> %"});
  cls.def("__add__", &Plus, op, Doc{kAddDoc}, Sig{"({%}, {% | % | %}) -> %"});
  // For p + m Python passes the model as the first argument here too, so the same function serves
  // both sides and computes m + p.
  cls.def("__radd__", &Plus, op, Doc{kAddDoc}, Sig{"({%}, {% | % | %}) -> %"});
  cls.def(
      "__isub__",
      [](py::object self, const Poly& p) {
        self.cast<Model&>() -= p;
        return self;
      },
      op, Doc{kIsubDoc}, Sig{"({%}, {%}) -> %"});
  cls.def(
      "__sub__", [](const Model& a, const Poly& p) { return a - p; }, op, Doc{kSubDoc}, Sig{"({%}, {%}) -> %"});

  // The setter takes the same argument as the constructor: a Matrix has already become a new Poly
  // by the time SetObjective is called.
  cls.def_property(
      "objective", py::cpp_function([](const Model& a) { return a.objective; }, Sig{"({%}) -> %"}),
      py::cpp_function([](Model& a, const ObjectiveArg& o) { a.SetObjective(o.poly); },
                       Sig{"({%}, {% | %}) -> None"}),
      Doc{kObjectiveDoc});
  // The getter's list points at the model's own member, so a list fetched before an assignment
  // refers to the same storage as one fetched after it.
  cls.def_property("constraints", py::cpp_function(&ConstraintsView, Sig{"({%}) -> %"}),
                   py::cpp_function([](Model& a, const ConstraintArg& c) { SetConstraints(a, c); },
                                    Sig{"({%}, {% | %}) -> None"}),
                   Doc{kConstraintsDoc});

  // Pairs each variable ID with the allocator it belongs to, which Python needs to treat it as a
  // polynomial. Shared by the property and get_variables, which copy this stateless lambda because
  // they outlive the function.
  const auto variables = [](const Model& a, bool with_penalty) {
    const auto records = a.GetVariables(with_penalty);
    std::vector<tessra::VariableWrapper> out;
    out.reserve(records.size());
    // The common allocator is requested only when there is a variable to attach it to; a model
    // without variables gives an empty list.
    if (!records.empty()) {
      const auto allocator = a.CommonAllocator();
      for (const tessra::VariableRecord& r : records) out.push_back(tessra::VariableWrapper{r.id, allocator});
    }
    return out;
  };
  cls.def_property_readonly(
      "variables",
      py::cpp_function([variables](const Model& a) { return variables(a, false); },
                       Sig{"({%}) -> @collections.abc.Sequence@list@[%]"}),
      Doc{kVariablesDoc});
  cls.def(
      "get_variables", [variables](const Model& a, StrictBool with_penalty) { return variables(a, with_penalty); },
      py::arg("with_penalty") = StrictBool{false}, Doc{kGetVariablesDoc},
      Sig{"({%}, {bool}) -> @collections.abc.Sequence@list@[%]"});

  // Resolves the enum arguments, runs the conversion and returns the pair as a Python tuple. The
  // enum defaults are cast to Python while this method is being defined, so their types have to be
  // bound earlier.
  cls.def(
      "to_intermediate_model",
      [](const Model& a, const AcceptableDegrees& degrees,
         const EnumOrName<tessra::IntegerEncodingMethod>& integer_method,
         const EnumOrName<tessra::RealEncodingMethod>& real_method,
         EnumOrName<tessra::QuadratizationMethod> quadratization_method, double substitution_multiplier) {
        const tessra::ConversionOptions options =
            MakeConversionOptions(integer_method, real_method, std::move(quadratization_method), substitution_multiplier);
        auto [model, mapping] = tessra::ConvertToIntermediateModel(a, degrees, options);
        // Both results are moved out of the local pair, the mapping into a shared_ptr that hands
        // its ownership to Python.
        return std::make_tuple(std::move(model), std::make_shared<IntermediateMapping>(std::move(mapping)));
      },
      py::arg("acceptable_degrees"), py::arg("integer_encoding_method") = tessra::IntegerEncodingMethod::Default,
      py::arg("real_encoding_method") = tessra::RealEncodingMethod::Random16,
      py::arg("quadratization_method") = tessra::QuadratizationMethod::Substitute,
      py::arg("substitution_multiplier") = 1.0, Doc{kToIntermediateDoc},
      Sig{"({%}, {%}, {typing.Literal['Unary', 'Linear', 'Binary', 'Default'] | %}, {typing.Literal['Random4', "
          "'Random8', 'Random16', 'Random32'] | %}, {typing.Literal['IshikawaKZFD', 'Substitute'] | %}, {float}) -> "
          "tuple[%, %]"});
  cls.def(
      "to_unconstrained_poly", [](const Model& a) { return a.CalcUnconstrainedObjectivePoly(); },
      Doc{kToUnconstrainedDoc}, Sig{"({%}) -> %"});
  cls.def("copy", [](const Model& a) { return a.Copy(); }, Doc{kCopyDoc}, Sig{"({%}) -> %"});
  cls.def("__str__", [](const Model& a) { return ModelText(a, "{}"); }, Doc{kStrDoc}, Sig{"({%}) -> str"});
  cls.def("__repr__", [](const Model& a) { return ModelText(a, "{:r}"); }, Doc{kReprDoc}, Sig{"({%}) -> str"});
  cls.def(
      "_repr_latex_", [](const Model& a) { return ModelText(a, "$\\displaystyle {:l}$"); }, Doc{kLatexDoc},
      Sig{"({%}) -> str"});
}

}  // namespace

// Gathers the conversion settings from arguments given as enum members or names. The
// quadratization method takes its own route through ToQuadratizationMethod and is passed by value
// so that it can be moved there. The multiplier is copied as given.
tessra::ConversionOptions MakeConversionOptions(const EnumOrName<tessra::IntegerEncodingMethod>& integer_method,
                                                const EnumOrName<tessra::RealEncodingMethod>& real_method,
                                                EnumOrName<tessra::QuadratizationMethod> quadratization_method,
                                                double substitution_multiplier) {
  tessra::ConversionOptions options;
  options.integer_encoding_method = ResolveEnumOrName(integer_method);
  options.real_encoding_method = ResolveEnumOrName(real_method);
  options.quadratization_method = tessra::ToQuadratizationMethod(std::move(quadratization_method));
  options.substitution_multiplier = substitution_multiplier;
  return options;
}

// Must be called after BindModel, or it throws std::logic_error, which pybind11 reports as
// RuntimeError. The returned handle takes a reference of its own, so the one kept in MappingClass
// stays intact.
IntermediateMappingClass GetIntermediateMappingClass() {
  if (MappingClass == nullptr) throw std::logic_error("IntermediateMapping is registered by BindModel");
  return py::reinterpret_borrow<IntermediateMappingClass>(MappingClass);
}

// Attaches the class to its real parent. The class keeps the qualified name it was created with,
// so the scope should be Result.ModelConversion for the name to lead back to it.
void NestIntermediateMappingClass(py::handle scope) { scope.attr("IntermediateMapping") = GetIntermediateMappingClass(); }

// The order matters: the enums come first because later bindings cast enum values for their
// defaults, and the mapping class precedes Model because to_intermediate_model returns it.
void BindModel(py::module_& m) {
  BindEnum<tessra::IntegerEncodingMethod>(m, kIntegerEncodingDocs);
  BindEnum<tessra::RealEncodingMethod>(m, kRealEncodingDocs);
  BindEnum<tessra::QuadratizationMethod>(m, kQuadratizationDocs);
  BindEnum<Degree>(m, kDegreeDocs);
  BindAcceptableDegrees(m);
  // An existing mapping class is kept, since pybind11 rejects registering the same C++ type twice.
  if (MappingClass == nullptr) BindIntermediateMapping();
  BindModelClass(m);
}

}  // namespace tolvane
