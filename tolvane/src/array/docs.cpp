// The documentation records of the PolyArray binding unit, in the order they are built.
#include "tolvane/array/docs.hpp"

namespace tolvane::polyarray_docs {

namespace {
// Text used more than once below is kept here, so one edit reaches each record that names it.
// These are constexpr pointers to literals, so they are set before the records, which are built at
// run time, read them.
constexpr const char* kIndexArg = "An index specified as an integer, slice, ellipsis, or newaxis.";
constexpr const char* kIndexDescription =
    "Supports indexing with integers, slices, ellipsis, and newaxis. Advanced indexing with arrays of indices is "
    "not supported.";
constexpr const char* kValuesArg = "Values from optimization results, such as ``result.best.values``.";
constexpr const char* kDefaultArg = "The default numeric value used for variables not present in ``values``.";
// Describes the same third argument as kDefaultArg, but for a different overload: a number there
// stands in for missing variables, while ``None`` leaves them in place.
constexpr const char* kNoneDefaultArg = "Set to ``None`` to keep unassigned variables symbolic.";
// Pairs with kSubstituted: this one is for overloads that give numbers, the other for the ``None``
// overloads, whose elements may still hold variables.
constexpr const char* kEvaluated = "Evaluated numeric values with the same shape.";
constexpr const char* kSubstituted = "Array with substitutions applied.";
constexpr const char* kListReturns = "Nested representation of elements, or the scalar polynomial itself for 0D arrays.";
// Ends with a blank because kWhere appends the truth value, giving "where the condition is
// ``True``." for x and the ``False`` form for y.
constexpr const char* kOperandArg =
    "Array or scalar (``PolyArray``, ``Poly``, ``ndarray``, ``list``, ``float``, or ``int``) from which to select "
    "elements where the condition is ";
}  // namespace

// Attached to the scalar overload of each plain and reflected operator, `__truediv__` included;
// the list and array overloads pass only a signature. The wording must therefore suit all four
// operations and both operand orders.
const docstring kArithmetic{
    .summary = "Perform element-wise arithmetic between two polynomial arrays, or between a polynomial array and a "
               "scalar, using broadcasting rules."};
const docstring kUnary{.summary = "Perform an element-wise arithmetic operation."};
// DefineInPlace attaches this to the scalar overload of `__iadd__`, `__isub__` and `__imul__`.
// `__itruediv__` is bound with a signature alone, so a change here does not reach it.
const docstring kInPlaceArithmetic{
    .summary = "Perform element-wise arithmetic in place between two polynomial arrays, or between a polynomial "
               "array and a scalar, using broadcasting rules."};
// Shared by and, or and xor, plain and reflected, so it cannot name one operation. Lists and
// arrays of truth values appear only in the signatures of their own overloads.
const docstring kLogical{
    .summary = "Perform an element-wise logical operation between two polynomial arrays, or between a polynomial "
               "array and a boolean, using broadcasting rules. This is meaningful only for polynomials that take "
               "values 0 or 1."};
const docstring kInPlaceLogical{
    .summary = "Perform an element-wise logical operation in place between two polynomial arrays, or between a "
               "polynomial array and a boolean, using broadcasting rules. This is meaningful only for polynomials "
               "that take values 0 or 1."};
const docstring kIteratorNext{.summary = "Return the next element along the first axis of the array."};
const docstring kMatmul{
    .summary = "Perform matrix multiplication on two polynomial arrays. For arrays with three or more dimensions, "
               "the last two dimensions are treated as matrices and the remaining dimensions as batch dimensions. "
               "Broadcasting is applied to the batch dimensions."};
// Serves both `__eq__` and `__ne__`. Each has a single overload for all operand kinds, and the
// result type, a NumPy bool array rather than a PolyArray, is told by the signature.
const docstring kCompare{
    .summary = "Perform element-wise comparisons between two polynomial arrays, or between a polynomial array and "
               "a scalar, using broadcasting rules."};
// Both conditions must hold: an array of shape (1, 1) holding the constant 3 meets them, while one
// holding a variable meets only the first.
const docstring kCast{
    .summary = "Cast a polynomial array to a number. This is valid only when the array has exactly one element and "
               "that element is a constant polynomial."};
// Entries of `args` carry no parameter names, so they go by position, with "self" taking the first
// place. In the example the array has shape (3, 4): q[0] drops the first axis and leaves 4
// elements, q[:, 0] leaves 3, and q[1, newaxis] puts a new axis around row 1 for shape (1, 4). The
// printed output has to be kept in step with those shapes by hand.
const docstring kGetItem{
    .summary = "Return a polynomial or a polynomial subarray.",
    .description = kIndexDescription,
    .args = {"self", kIndexArg},
    .returns = "Selected element or slice, depending on the index.",
    .raises = {{"IndexError", "If any index is out of bounds."}, {"TypeError", "If index type is invalid."}},
    .example = ".. code-block:: python\n"
               "\n"
               "    from tolvane import VariableGenerator, newaxis\n"
               "\n"
               "    q = VariableGenerator().array(\"Binary\", (3, 4))\n"
               "    print(q[1, 2])  # Output: Poly(q_{1,2})\n"
               "    print(q[0])  # Output: PolyArray([q_{0,0}, q_{0,1}, q_{0,2}, q_{0,3}])\n"
               "    print(q[:, 0])   # Output: PolyArray([q_{0,0}, q_{1,0}, q_{2,0}])\n"
               "    print(q[..., 0])  # Output: PolyArray([q_{0,0}, q_{1,0}, q_{2,0}])\n"
               "    print(q[1, newaxis])  # Output: PolyArray([[q_{1,0}, q_{1,1}, q_{1,2}, q_{1,3}]])",
};
// Has no `returns`, since an item assignment yields no value in Python. The index texts are those
// of kGetItem, so both methods promise the same kinds of index.
const docstring kSetItem{
    .summary = "Assign a polynomial or a polynomial subarray.",
    .description = kIndexDescription,
    .args = {"self", kIndexArg, "Value to assign, compatible with the indexed shape."},
    .raises = {{"IndexError", "If any index is out of bounds."},
               {"TypeError", "If index type is invalid or value shape is incompatible."}},
};
const docstring kReprLatex{.summary = "Return a LaTeX string for rich display in IPython."};
const docstring kSize{.summary = "The total number of elements in the array."};
const docstring kNdim{.summary = "The number of dimensions of the array."};
// kFlat, kFlatten and kRavel differ in ownership: a view, a copy, and a view when possible. The
// distinction matters to callers who write into the result, so keep the three texts apart.
const docstring kFlat{.summary = "A 1D view of the array.",
                      .description = "Unlike :meth:`~tolvane.PolyArray.flatten`, this property is a view."};
// One text covers both reading and setting the property. Compatible means an equal element count:
// shape (3, 4) has 12 elements and can become (2, 6) but not (5, 2).
const docstring kShape{
    .summary = "The shape of the array.",
    .description = "Read this property to get the current shape as a tuple. Set this property to reshape the array "
                   "in-place if the requested shape is compatible with the current size."};
// The default order is the reversed one, so shape (2, 3, 4) is seen as (4, 3, 2).
const docstring kT{.summary = "A transposed view of the array.",
                   .description = "Equivalent to :meth:`~tolvane.PolyArray.transpose` with default axis order."};
const docstring kCopy{.summary = "Return a copy of the array.",
                      .description = "Each polynomial in the array is copied as well.",
                      .returns = "Copy of the array."};
const docstring kCopyDunder{
    .summary = "Copy the array.",
    .description = "Each polynomial in the array is copied as well. Equivalent to :meth:`~tolvane.PolyArray.copy`."};
// Shape (3, 4) yields 3 subarrays of shape (4,), and shape (3,) yields 3 polynomials. The line
// break in the text separates these two cases.
const docstring kIter{
    .summary = "Iterate over the first axis of the polynomial array.",
    .description = "If the array has one or fewer dimensions, each yielded item is a polynomial.\nIf the array has "
                   "two or more dimensions, each yielded item is a subarray with one fewer dimension."};
const docstring kLen{.summary = "Return the number of elements along the first axis."};
const docstring kView{.summary = "Return a view of the same underlying data.",
                      .returns = "View of the same underlying data."};
// A negative axis counts from the end: with three dimensions -1 stands for 2, so the permutation
// (0, -1, 1) means (0, 2, 1).
const docstring kTranspose{
    .summary = "Permute axes and return a transposed view.",
    .description = "If ``axes`` is not specified, the axis order is reversed. Negative axes are supported and are "
                   "normalized using the array dimension.",
    .args = {"self", "Axis permutation. If ``None``, the axis order is reversed."},
    .returns = "Array with permuted axes.",
    .raises = {{"ValueError", "If any axis is out of bounds or permutation is invalid."},
               {"TypeError", "If axes is not a tuple of integers."}},
};
// For the call style with separate integers. It reads fields of kTranspose, and records in one
// source file are initialized in the order they are defined, so it must stay below kTranspose;
// above it, the fields would not be built yet.
const docstring kTransposeArgs{
    .args = {"self", "Axis permutation specified as positional arguments."},
    .returns = kTranspose.returns,
    .raises = kTranspose.raises,
};
const docstring kSwapaxes{
    .summary = "Return a view with two axes swapped.",
    .args = {"self", "The first axis.", "The second axis."},
    .returns = "Array with the two axes swapped.",
    .raises = {{"ValueError", "If either axis is out of bounds."}},
};
// For shape (3, 4) with offset 0 on the two axes, the result holds the elements at (0, 0), (1, 1)
// and (2, 2). Being a copy, it does not pass later writes back to the source.
const docstring kDiagonal{
    .summary = "Return a diagonal extracted from the array.",
    .description = "Take the diagonal along ``axis1`` and ``axis2`` with optional ``offset``. Unlike NumPy, return a "
                   "copy.",
    .args = {"self", "Offset of the diagonal.", "First axis.", "Second axis."},
    .returns = "Diagonal extracted along the specified axes.",
    .raises = {{"ValueError", "If axes are out of bounds or identical."}},
};
const docstring kFill{.summary = "Fill all elements with a single polynomial or scalar value.",
                      .args = {"self", "The value to assign to all elements."}};
const docstring kFlatten{.summary = "Return a flattened 1D copy of the array.", .returns = "Flattened copy."};
const docstring kRavel{.summary = "Return a flattened 1D view when possible.", .returns = "Flattened view when possible."};
// Without an axis, elements can cross from the end of one row to the start of the next; with an
// axis, each stays within its own line along that axis.
const docstring kRoll{
    .summary = "Roll array elements along an axis.",
    .description = "If ``axis`` is ``None``, the array is rolled in flattened order. Unlike NumPy, ``roll`` is "
                   "provided as a method, and cannot roll multiple axes simultaneously.",
    .args = {"self", "The shift amount.", "Axis to roll. If ``None``, the array is rolled as a flattened array."},
    .returns = "Array with rolled elements.",
    .raises = {{"ValueError", "If axis is out of bounds."}},
};
// Two repetitions of a (2, 3) array give a 1D array of 12 elements without an axis, and shape (2,
// 6) along axis 1.
const docstring kRepeat{
    .summary = "Repeat elements of the array.",
    .description = "When ``axis`` is ``None``, repetitions are applied to the flattened array, and a 1D array is "
                   "returned.",
    .args = {"self", "The number of repetitions for each element, or a list of repetitions.",
             "Axis along which to repeat. If ``None``, the array is repeated as a flattened array."},
    .returns = "Array with repeated elements.",
    .raises = {{"ValueError",
                "If repeats contains negative values, axis is out of bounds, or shapes are incompatible."},
               {"TypeError", "If repeats is not an integer or list of integers."}},
};
// Derived from the finished kRepeat, so it must be defined after it.
const docstring kRepeatAxis = MakeOverloadDocstring(kRepeat);
// With 12 elements, (3, -1) infers 4 for the unknown axis. A second -1 would leave no single
// answer, hence the limit of one.
const docstring kReshape{
    .summary = "Return a reshaped view of the array.",
    .description = "The new shape must be compatible with the current size. At most one ``-1`` is allowed to infer "
                   "an unknown dimension.",
    .args = {"self", "The new shape specified as a tuple."},
    .returns = "Reshaped array.",
    .raises = {{"ValueError", "If shape is incompatible with current size."},
               {"TypeError", "If shape is not int/tuple of ints."}},
};
// The error texts come from kReshape, which must be defined first. They have to read well for both
// call styles, a tuple and separate integers.
const docstring kReshapeArgs{
    .args = {"self", "The new shape given as one integer for each axis."},
    .returns = kReshape.returns,
    .raises = kReshape.raises,
};
// For shape (3, 4), reducing axis 0 leaves 4 sums, while reducing both axes leaves a single
// polynomial; this is why the result type varies.
const docstring kSum{
    .summary = "Sum array elements over the specified axis or axes.",
    .description = "Without ``axis``, all elements are summed into a single polynomial. With ``axis``, the output "
                   "type depends on the reduced dimensions.",
    .args = {"self", "The axis or axes to reduce."},
    .returns = "Summation result. Shape depends on ``axis``.",
};
// Built from kSum, so the same order of definition applies as for kRepeatAxis.
const docstring kSumAxis = MakeOverloadDocstring(kSum);
// Without an axis, an index counts over the whole array: 5 is valid for shape (3, 4) although
// neither axis is that long. Along axis 0 the same index is out of bounds.
const docstring kTake{
    .summary = "Take elements from the array along an axis.",
    .description = "If ``axis`` is ``None``, indices are interpreted on the flattened array. Elements are always "
                   "copied, even when a view could be returned.",
    .args = {"self", "A single index or a list of indices.",
             "Axis to take from. If ``None``, flattened indexing is used."},
    .returns = "Selected elements. Shape depends on ``indices`` and ``axis``.",
    .raises = {{"IndexError", "If any index is out of bounds."},
               {"ValueError", "If axis is out of bounds."},
               {"TypeError", "If indices is not int or list of ints."}},
};
// A 2D array gives two index arrays; their entries at the same position together locate one
// element.
const docstring kNonzero{.summary = "Return the indices of non-zero elements.",
                         .returns = "Tuple of index arrays, one for each dimension."};
// The first of three records for the forms of one method. The full text stands here, and the other
// two add only what their `default` argument changes.
const docstring kEvaluate{
    .summary = "Evaluate each element by substituting variable values.",
    .description = "Pass optimization result values to get a NumPy array with the same shape. The behavior for "
                   "unassigned variables can be controlled by ``default``.",
    .args = {"self", kValuesArg},
    .returns = kEvaluated,
};
// With default 2, an element x*y where x is 1 and y is missing evaluates to 2.
const docstring kEvaluateDefault{.args = {"self", kValuesArg, kDefaultArg}, .returns = kEvaluated};
// Needs its own description because the kind of result changes: x + y with x given as 1 and y
// missing stays a polynomial, y + 1, so no numeric array can be returned.
const docstring kEvaluateNone{
    .description = "When ``default=None``, keep variables not present in ``values`` symbolic and return a "
                   ":class:`~tolvane.PolyArray`.",
    .args = {"self", kValuesArg, kNoneDefaultArg},
    .returns = kSubstituted,
};
// The three decode records mirror the evaluate ones and share their argument and result texts, so
// a change to those constants alters both methods.
const docstring kDecode{
    .summary = "Deprecated alias of :meth:`~tolvane.PolyArray.evaluate`.",
    .description = "This method is deprecated since Tolvane v1.0.0 and will be removed in a future version.",
    .args = {"self", kValuesArg},
    .returns = kEvaluated,
};
const docstring kDecodeDefault{.args = {"self", kValuesArg, kDefaultArg}, .returns = kEvaluated};
const docstring kDecodeNone{.args = {"self", kValuesArg, kNoneDefaultArg}, .returns = kSubstituted};
const docstring kSubstitute{
    .summary = "Substitute variables in all elements of the array.",
    .args = {"self", "A mapping from variables to numeric values or polynomials."},
    .returns = "Array after substitution.",
};
// A 0D array has no axis to become a list level, so its result is the bare polynomial and not a
// list of one element.
const docstring kToList{.summary = "Convert the polynomial array to nested Python lists.",
                        .description = "For 0D arrays, return the scalar polynomial itself.",
                        .returns = kListReturns};
const docstring kTolist{.summary = "Alias of :meth:`~tolvane.PolyArray.to_list`.", .returns = kListReturns};
const docstring kToNumpy{.summary = "Convert the polynomial array to a NumPy ``float64`` ndarray.",
                         .returns = "Converted NumPy array."};
const docstring kTonumpy{.summary = "Alias of :meth:`~tolvane.PolyArray.to_numpy`.", .returns = "Converted NumPy array."};
// There is no "self" entry: the texts belong to condition, x and y in that order. Two char
// pointers cannot be joined with +, hence the std::string around the shared prefix. As a
// broadcasting example, a condition of shape (3, 1) with x of shape (4,) and a scalar y gives
// shape (3, 4).
const docstring kWhere{
    .summary = "Select elements from x or y depending on condition.",
    .description = "Return a :class:`~tolvane.PolyArray` broadcast-compatible with ``x`` and ``y``, where each "
                   "element is ``x[i]`` if ``condition[i]`` is ``True``, otherwise ``y[i]``.\nAll of "
                   "``condition``, ``x``, and ``y`` are broadcast to a common shape.",
    .args = {"Condition array or scalar (``ndarray``, ``list`` of ``bool``, or ``bool``). If ``condition`` is an "
             "``ndarray`` with a numeric (``int``/``float``) dtype, it is implicitly converted to ``bool`` (non-zero "
             "elements are treated as ``True``, matching NumPy). If ``condition`` is a ``list``, its elements must "
             "be ``bool``-like; numeric elements are not supported.",
             std::string(kOperandArg) + "``True``.", std::string(kOperandArg) + "``False``."},
    .returns = "Result :class:`~tolvane.PolyArray`. Shape depends on broadcasting of ``condition``, ``x``, and "
               "``y``.",
};

}  // namespace tolvane::polyarray_docs
