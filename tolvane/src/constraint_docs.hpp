/*
 * Holds the text of the Python documentation for constraints as constant strings and docstring
 * records, with no logic of its own. Plain C strings carry the class and enum texts and the
 * argument texts that several records share, so one wording serves many overloads. A record fills
 * in just the fields it needs, and one that stands beside a fuller overload may give only its
 * arguments and return text. A record takes effect once AttachDoc ties a copy of it to a pybind11
 * function record, from where the rendering pass hands it on together with the signatures.
 */
#pragma once
// Documentation records of the constraint unit: PenaltyFormulation, Constraint, ConstraintList
// and the constraint functions.

#include "tolvane/docstring.hpp"

namespace tolvane::constraint_docs {

// An inline variable lets several translation units include this header and still share one
// definition. The compiler joins adjacent literals without adding anything, so a piece that
// continues a sentence needs its own trailing space.
inline const char* const kPenaltyFormulationClass =
    "Penalty function formulation strategy used for constraint conversion. The Tolvane SDK first rewrites an "
    "inequality constraint as ``a <= f <= b``, and this enum selects the algorithm that turns that form into a "
    "penalty function. See :doc:`the penalty method page </penalty>` for the derivation of each formulation.";

// The entries carry no names, so position alone links a text to its enumerator. Only commas part
// the six texts, and a dropped comma would join two of them without an error. For the shortcut in
// the second entry, take a = 2 and b = 3: (f - 2) * (f - 3) / 2 gives 0 at f = 2 and f = 3, and 1
// at f = 1 and f = 4. At f = 2.5 it gives -0.125, below the feasible value 0, which is why the
// text asks for integer values.
inline const char* const kPenaltyFormulationMembers[] = {
    "Use :attr:`~tolvane.PenaltyFormulation.IntegerVariable` when every variable and every coefficient of the "
    "constraint is an integer, and :attr:`~tolvane.PenaltyFormulation.RealVariable` otherwise.",
    "Issue an integer auxiliary variable ``n`` that takes a value between ``a`` and ``b``, and use the penalty "
    "function of the equality ``f - n == 0``. When ``b - a == 1``, use ``(f - a) * (f - b) / 2`` and issue no "
    "variable. This is exact only when the constraint takes integer values.",
    "Issue a real auxiliary variable ``x`` that takes a value between ``a`` and ``b``, and use the penalty function "
    "of the equality ``f - x == 0``.",
    "Use :attr:`~tolvane.PenaltyFormulation.LinearRelaxation` when the left-hand side is quadratic or higher and "
    "one of its bounds agrees with the range of the constraint, and "
    ":attr:`~tolvane.PenaltyFormulation.QuadraticRelaxation` otherwise. A relaxation is not an exact penalty "
    "function, so run the solver more than one time with different weights and keep the best feasible solution.",
    "Use Lagrangian relaxation. Give a normalized ``f - a`` when the lower bound of ``f`` agrees with ``a``, and a "
    "normalized ``b - f`` when its upper bound agrees with ``b``. Fall back to "
    ":attr:`~tolvane.PenaltyFormulation.QuadraticRelaxation` when neither agrees. A relaxation is not an exact "
    "penalty function.",
    "Use Lagrangian relaxation and give a normalized ``(f - (a + b) / 2) ** 2``. A relaxation is not an exact "
    "penalty function.",
};

inline const char* const kConstraintClass =
    "Constraint class representing equality or inequality conditions on polynomial expressions.";
inline const char* const kConstraintListClass = "List-like container of :class:`~tolvane.Constraint` objects.";

// ---- Constraint ----

inline const char* const kLeft = "Left-hand side polynomial.";
inline const char* const kPenalty = "Penalty polynomial.";
inline const char* const kLabel = "Constraint label.";
inline const char* const kThreshold = "Satisfaction threshold.";

// The args entries have no parameter names, so their order must follow the parameters, with "self"
// holding the first place. Designated initializers must name the fields in the order in which the
// struct declares them, so summary has to stay before args. This record gives the summary for the
// group of constructors.
inline const docstring constraint_init_bounds_doc{
    .summary = "Construct a constraint from bounds and a penalty polynomial.",
    .args = {"self", kLeft, "Bounds as ``(lower, upper)``. At least one must be specified.", kPenalty, kLabel,
             kThreshold},
};
// The summary is left to constraint_init_bounds_doc. One value replaces the pair of bounds in the
// third place, and the other five places are the same. The next two records differ from this one
// only in that third entry.
inline const docstring constraint_init_eq_doc{
    .args = {"self", kLeft, "Right-hand side value for equality.", kPenalty, kLabel, kThreshold},
};
inline const docstring constraint_init_le_doc{
    .args = {"self", kLeft, "Upper bound value.", kPenalty, kLabel, kThreshold},
};
inline const docstring constraint_init_ge_doc{
    .args = {"self", kLeft, "Lower bound value.", kPenalty, kLabel, kThreshold},
};
// The refusal is worded for negative values, so zero is not part of it. The description and the
// raises entry both state the rule and must change together.
inline const docstring constraint_weight_doc{
    .summary = "Constraint weight.",
    .description = "Larger values enforce this constraint more strongly when penalty methods are used. The setter "
                   "refuses a negative value.",
    .raises = {{"ValueError", "The setter received a negative weight."}},
};
inline const docstring constraint_label_doc{.summary = "Constraint label used for identification."};
// The error needs three things at once: an inequality, an unknown range, and a formulation that is
// not a relaxation. An equality falls outside it, and so does an inequality that uses one of the
// relaxation formulations described in kPenaltyFormulationMembers.
inline const docstring constraint_penalty_doc{
    .summary = "Penalty polynomial associated with this constraint.",
    .description = "The penalty function is zero when the constraint holds and positive otherwise. An inequality "
                   "over a left-hand side whose range is unknown has no exact penalty function, so it needs a "
                   "relaxation formulation.",
    .returns = "Penalty expression used for this constraint.",
    .returns_detail = "The polynomial that the conversion adds to the objective function.",
    .raises = {{"RuntimeError", "The constraint is an inequality, the range of its left-hand side is unknown, and "
                                "the penalty formulation is not a relaxation."}},
};
// The third element is worded for one or more values because a condition can have one bound or
// two: ``f <= 3`` needs one number, ``1 <= f <= 3`` needs a pair.
inline const docstring constraint_conditional_doc{
    .summary = "Constraint condition as ``(left, op, right)`` tuple.",
    .returns = "Left polynomial, operator literal, and right-hand side value(s).",
};
// Shares its method with constraint_is_satisfied_mapping_doc, which repeats the return text but
// not the summary. The two records differ in the form in which the variable values arrive.
inline const docstring constraint_is_satisfied_values_doc{
    .summary = "Check whether the constraint is satisfied.",
    .args = {"self", "Values for variables, typically ``result.best.values``."},
    .returns = "``True`` if the condition is satisfied.",
};
inline const docstring constraint_is_satisfied_mapping_doc{
    .args = {"self", "Mapping from variable to numeric value."},
    .returns = "``True`` if the condition is satisfied.",
};
// Addition collects and does not sum: the two constraints stay separate entries of the new list,
// each with its own condition.
inline const docstring constraint_add_doc{
    .summary = "Combine two constraints into a :class:`~tolvane.ConstraintList`.",
    .returns = "A new :class:`~tolvane.ConstraintList` containing both constraints.",
};
// Weight and label count as much as the condition. If c has weight 1, then c and c * 2 have the
// same condition but are unequal, because the weights are 1 and 2.
inline const docstring constraint_eq_doc{
    .summary = "Tell whether the two constraints have the same condition, the same weight, and the same label."};
inline const docstring constraint_ne_doc{
    .summary = "Tell whether the two constraints differ. This is the negation of ``==``."};
// Scaling acts on the weight and leaves the condition alone. With weight 2 and coefficient 3, this
// form gives a new constraint of weight 6 and the first one keeps 2; the in-place form below turns
// the first one's own weight into 6.
inline const docstring constraint_mul_doc{
    .summary = "Give a new constraint whose weight is the weight of this one times the coefficient."};
inline const docstring constraint_imul_doc{.summary = "Multiply the weight of the constraint by the coefficient."};
inline const docstring constraint_truediv_doc{
    .summary = "Give a new constraint whose weight is the weight of this one divided by the coefficient."};
inline const docstring constraint_itruediv_doc{.summary = "Divide the weight of the constraint by the coefficient."};

// ---- ConstraintList ----

inline const docstring constraint_list_len_doc{.summary = "Number of constraints in the list."};
// The result is a separate list, so both operands keep their length. The in-place form that
// follows lengthens the left operand instead.
inline const docstring constraint_list_add_doc{
    .summary = "Give a new constraint list that holds the constraints of both sides."};
inline const docstring constraint_list_iadd_doc{
    .summary = "Add the constraints of the right side to the constraint list."};
// Order counts: [a, b] and [b, a] are different lists unless a equals b.
inline const docstring constraint_list_eq_doc{
    .summary = "Tell whether the two lists hold the same constraints in the same order."};
inline const docstring constraint_list_ne_doc{
    .summary = "Tell whether the two lists differ. This is the negation of ``==``."};
// The coefficient reaches the weights one by one, so their ratios stay the same: weights 1 and 4
// times 3 become 3 and 12.
inline const docstring constraint_list_mul_doc{
    .summary = "Give a new list in which the weight of every constraint is multiplied by the coefficient."};
inline const docstring constraint_list_imul_doc{
    .summary = "Multiply the weight of every constraint in the list by the coefficient."};
inline const docstring constraint_list_truediv_doc{
    .summary = "Give a new list in which the weight of every constraint is divided by the coefficient."};
inline const docstring constraint_list_itruediv_doc{
    .summary = "Divide the weight of every constraint in the list by the coefficient."};
// Unlike the shallow copy described further down, this one duplicates the constraints too, so a
// weight changed in the copy does not show in the source list. The dictionary is the memo that
// Python passes to ``__deepcopy__``.
inline const docstring constraint_list_deepcopy_doc{
    .summary = "Give a copy of the list that holds a copy of every constraint.",
    .args = {"self", "Dictionary that :func:`copy.deepcopy` uses."},
};
// In a list of three, -1 means index 2 and -3 means index 0, while 3 and -4 raise the IndexError.
inline const docstring constraint_list_getitem_doc{
    .summary = "Give the constraint at the index. A negative index counts from the end.",
    .args = {"self", "Index of the constraint."},
    .raises = {{"IndexError", "The index is outside the list."}},
};
// The index must name an existing place, so assignment cannot lengthen the list; append, extend
// and insert do that.
inline const docstring constraint_list_setitem_doc{
    .summary = "Replace the constraint at the index. A negative index counts from the end.",
    .args = {"self", "Index of the constraint.", "Constraint that takes its place."},
    .raises = {{"IndexError", "The index is outside the list."}},
};
inline const docstring constraint_list_append_doc{.summary = "Append a constraint to the end of the list."};
inline const docstring constraint_list_extend_doc{.summary = "Extend the list with constraints from a sequence."};
inline const docstring constraint_list_insert_doc{.summary = "Insert a constraint at a given position."};
inline const docstring constraint_list_remove_doc{.summary = "Remove the first matching constraint from the list."};
inline const docstring constraint_list_pop_doc{
    .summary = "Remove and return a constraint.",
    .args = {"self", "Index to pop. If omitted, pop the last item."},
    .returns = "Popped constraint.",
};
// Shallow means that the new list has its own sequence of entries but refers to the same
// constraints, in contrast to constraint_list_deepcopy_doc.
inline const docstring constraint_list_copy_doc{.summary = "Return a shallow copy of the constraint list."};
inline const docstring constraint_list_clear_doc{.summary = "Remove all constraints from the list."};
inline const docstring constraint_list_count_doc{
    .summary = "Return the number of occurrences of a constraint in the list.",
    .args = {"self", "Constraint to count."},
    .returns = "Number of occurrences.",
};
inline const docstring constraint_list_index_doc{
    .summary = "Return the index of the first occurrence of a constraint.",
    .args = {"self", "Constraint to find."},
    .returns = "Index of the first match.",
};
// Covers the search limited to part of the list. It adds the two range arguments and leaves the
// summary to constraint_list_index_doc.
inline const docstring constraint_list_index_range_doc{
    .args = {"self", "Constraint to find.", "Start index.", "End index."},
    .returns = "Index of the first match.",
};
inline const docstring constraint_list_reverse_doc{.summary = "Reverse the constraint list in place."};

// ---- module functions ----

inline const char* const kRight = "Right-hand side value.";
// The choice matters because a relaxation can penalize feasible values. With bounds 1 and 3, the
// quadratic form (f - 2) ** 2 is 0 at f = 2 but 1 at f = 1 and f = 3, although both satisfy the
// constraint.
inline const char* const kFormulation = "Penalty formulation method.";
inline const char* const kArray = "Array of polynomials to reduce.";
inline const char* const kAxis = "Axis or axes to reduce.";
inline const char* const kBounds = "Bounds as ``(lower, upper)``.";
inline const char* const kConstraintObject = "Constraint object.";
// For an array of shape (3, 4), reducing axis 1 leaves three slices and so three constraints,
// while reducing both axes leaves a single constraint.
inline const char* const kArrayReturns =
    "Single constraint when all axes are reduced; otherwise one constraint per remaining slice.";
// This is a macro and not a constant like those above, because only a literal can be joined to
// neighbouring literals at compile time. It has no semicolon since it stands inside an
// initializer, and the text before each use ends with a newline so that this paragraph starts on
// its own line. The #undef at the end keeps the name from reaching files that include this header.
#define TOLVANE_AXIS_FORMS                                                                                     \
  "For an array with ``axis`` specified, reduce along the given axis or axes. Return a "                       \
  ":class:`~tolvane.Constraint` if all axes are reduced, or a :class:`~tolvane.ConstraintList` with one "     \
  "constraint per remaining slice otherwise."

// No formulation argument appears here: the formulations turn inequalities into penalties, and an
// equality needs no such choice.
inline const docstring equal_to_doc{
    .summary = "Create an equality constraint.",
    .description = "For a single polynomial ``poly``, constrain ``poly == right``.\nFor an array with "
                   "``axis=None`` (default), constrain the sum of all elements of ``array`` to be equal to right, "
                   "returning a single :class:`~tolvane.Constraint`.\n" TOLVANE_AXIS_FORMS,
    .args = {kLeft, kRight, kLabel},
    .returns = kConstraintObject,
};
inline const docstring equal_to_array_doc{.args = {kArray, kRight, kLabel, kAxis}, .returns = kArrayReturns};
// The right-hand side is fixed, so args has no entry for it. For three binary variables, the sum
// equals 1 exactly when one of them is 1 and the others are 0.
inline const docstring one_hot_doc{
    .summary = "Create a one-hot constraint.",
    .description = "Equivalent to :func:`~tolvane.equal_to` with right-hand side ``1``.\nFor a single polynomial "
                   "``poly``, constrain ``poly == 1``.\nFor an array with ``axis=None`` (default), constrain the "
                   "sum of all elements of ``array`` to be equal to 1, returning a single "
                   ":class:`~tolvane.Constraint`.\n" TOLVANE_AXIS_FORMS,
    .args = {kLeft, kLabel},
    .returns = kConstraintObject,
};
inline const docstring one_hot_array_doc{.args = {kArray, kLabel, kAxis}, .returns = kArrayReturns};
// With the default axis, the bound applies to the total and not to the elements: [1, 1, 1] breaks
// ``<= 2`` although no element exceeds 2.
inline const docstring less_equal_doc{
    .summary = "Create a less-than-or-equal constraint.",
    .description = "For a single polynomial ``poly``, constrain ``poly <= right``.\nFor an array with "
                   "``axis=None`` (default), constrain the sum of all elements of ``array`` to be less than or "
                   "equal to right, returning a single :class:`~tolvane.Constraint`.\n" TOLVANE_AXIS_FORMS,
    .args = {kLeft, kRight, kLabel, kFormulation},
    .returns = kConstraintObject,
};
// The axis text comes last, after label and formulation, in line with the other array records.
inline const docstring less_equal_array_doc{.args = {kArray, kRight, kLabel, kFormulation, kAxis},
                                            .returns = kArrayReturns};
inline const docstring greater_equal_doc{
    .summary = "Create a greater-than-or-equal constraint.",
    .description = "For a single polynomial ``poly``, constrain ``poly >= right``.\nFor an array with "
                   "``axis=None`` (default), constrain the sum of all elements of ``array`` to be greater than or "
                   "equal to right, returning a single :class:`~tolvane.Constraint`.\n" TOLVANE_AXIS_FORMS,
    .args = {kLeft, kRight, kLabel, kFormulation},
    .returns = kConstraintObject,
};
inline const docstring greater_equal_array_doc{.args = {kArray, kRight, kLabel, kFormulation, kAxis},
                                               .returns = kArrayReturns};
// The bounds travel as one pair, so they take one place in args. One ``None`` leaves that side
// open, but two would leave nothing to constrain, hence the ValueError.
inline const docstring clamp_doc{
    .summary = "Create a range constraint.",
    .description = "Constrain the expression to lie within bounds. ``(None, upper)`` is equivalent to "
                   ":func:`~tolvane.less_equal`, ``(lower, None)`` to :func:`~tolvane.greater_equal`.\nFor a single "
                   "polynomial ``poly``, constrain ``lower <= poly <= upper``.\nFor an array with ``axis=None`` "
                   "(default), constrain the sum of all elements of ``array`` to lie within bounds, returning a "
                   "single :class:`~tolvane.Constraint`.\n" TOLVANE_AXIS_FORMS,
    .args = {kLeft, kBounds, kLabel, kFormulation},
    .returns = kConstraintObject,
    .raises = {{"ValueError", "Both bounds are ``None``."}},
};
inline const docstring clamp_array_doc{.args = {kArray, kBounds, kLabel, kFormulation, kAxis},
                                       .returns = kArrayReturns};
// The last axis holds the chain of variables and the other axes only count chains: shape (2, 3, 4)
// gives 6 constraints over 4 variables each. By default 0, 0, 1, 1 is an accepted pattern, while
// 0, 1, 0, 1 is not, since it falls back to 0. A wall lies between two neighbours, so a chain
// needs at least two elements.
inline const docstring domain_wall_doc{
    .summary = "Create domain wall constraints for a variable array.",
    .description = "For 1D arrays, return a single constraint. For higher-dimensional arrays, apply the same "
                   "construction to each slice of the last axis and return a constraint list.",
    .args = {"Array of binary or Ising variables.", "Base label for generated constraints.",
             "If ``True`` (default), the wall transitions from ``0`` to ``1``; if ``False``, from ``1`` to ``0``."},
    .returns = "Single constraint for 1D input; otherwise one constraint per slice on the last axis.",
    .raises = {{"ValueError", "The last axis of the array is shorter than two elements, or the array holds a "
                              "variable that is neither binary nor Ising."}},
};
#undef TOLVANE_AXIS_FORMS

}  // namespace tolvane::constraint_docs
