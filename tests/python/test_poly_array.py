import copy
import gc
import types

import numpy as np
import pytest

import tolvane
from tolvane import Poly, PolyArray, VariableGenerator, newaxis, where


def shape_of(a):
    # The shape through `where`, whose result broadcasts a's shape with two scalars.
    return where(False, a, 0).to_numpy().shape


def texts(a):
    return [str(p) for p in np.asarray(a.to_list(), dtype=object).ravel()] if a.to_list() != [] else []


@pytest.fixture
def gen():
    return VariableGenerator()


@pytest.fixture(autouse=True)
def default_print_options():
    yield
    tolvane.set_printoptions(full_print=False, array_threshold=1000, array_latex_threshold=10)


# ---- construction ----


@pytest.mark.parametrize(
    "value, shape",
    [
        ([], (0,)),
        ([[], []], (2, 0)),
        ([[[]]], (1, 1, 0)),
        ([[1, 2], (3, 4)], (2, 2)),
        ([range(3), (i for i in range(3))], (2, 3)),
        ([b"ab"], (1, 2)),
        ([np.array(5.0), 2], (2,)),
        ([np.array([1, 2]), [3, 4]], (2, 2)),
        ([np.array([7])], (1, 1)),  # a one-element array is a level, not a number
        (np.zeros((2, 3)), (2, 3)),
        (np.array(4), ()),
    ],
)
def test_construction_shapes(value, shape):
    assert shape_of(PolyArray(value)) == shape


def test_construction_leaves(gen):
    x = gen.scalar("Binary")
    a = PolyArray([1e-11, True, 7, 2.5, x])
    assert [str(p) for p in a.to_list()] == ["0", "1", "7", "2.5", "q_0"]
    assert PolyArray([b"ab"]).to_list() == [[Poly(97), Poly(98)]]
    p = x + 1
    scalar = PolyArray(p)
    assert shape_of(scalar) == ()
    p += 5
    assert str(scalar) == "q_0 + 1"


RAGGED = "The requested array has an inhomogeneous shape"


@pytest.mark.parametrize(
    "value, error, message",
    [
        ([[1], [2, 3, 4], [5, 6]], ValueError, RAGGED),
        ([[1, 2], [3, [4]]], ValueError, RAGGED),
        ([1, [2]], ValueError, RAGGED),
        ([[], [[]]], ValueError, RAGGED),
        (["ab"], TypeError, "cannot cast an element of sequence from ab to Poly"),
        ([None], TypeError, "cannot cast an element of sequence from None to Poly"),
        ([{1: 2}], TypeError, "cannot cast an element of sequence from {1: 2} to Poly"),
        ([[1], ["x"]], TypeError, "cannot cast an element of sequence from x to Poly"),  # before the ragged check
        ((1, 2), TypeError, "incompatible constructor arguments"),
        (3, TypeError, "incompatible constructor arguments"),
        (np.array(["a"]), TypeError, "incompatible constructor arguments"),
    ],
)
def test_construction_refusals(value, error, message):
    with pytest.raises(error, match=message.replace("{", r"\{").replace("}", r"\}")):
        PolyArray(value)


def test_nesting_depth_limit():
    deep = []
    for _ in range(63):
        deep = [deep]
    assert str(PolyArray(deep)) == "[]"  # 64 dimensions, the last of extent 0
    with pytest.raises(ValueError, match="maximum supported dimension for an array is 64, but the given sequence"):
        PolyArray([deep])


def test_construction_copies_the_polyarray_argument_refused(gen):
    a = gen.array("Binary", 2)
    with pytest.raises(TypeError):
        PolyArray(a)


# ---- the class surface ----


def test_typing_markers_and_class_attributes():
    assert tolvane.Dim0 == tuple[()]
    assert tolvane.Dim2 == tuple[tolvane.N, tolvane.N]
    assert tolvane.Dim4 == tuple[tolvane.N, tolvane.N, tolvane.N, tolvane.N]
    alias = PolyArray[tolvane.Dim2]
    assert isinstance(alias, types.GenericAlias)
    assert alias.__origin__ is PolyArray and alias.__args__ == (tolvane.Dim2,)
    assert isinstance(PolyArray.Iterator[tolvane._Dim], types.GenericAlias)
    assert PolyArray.__nb_signature__ == "class PolyArray(typing.Generic[_Dim])"
    assert tolvane._Dim.__name__ == "_Dim"
    assert PolyArray.__Dim.__name__ == "__Dim"
    assert tolvane._Ts.__name__ == "_Ts"
    assert newaxis is None
    assert type(PolyArray.__array_priority__) is int and PolyArray.__array_priority__ == 10
    assert not hasattr(PolyArray([1]), "__dict__")


@pytest.mark.parametrize(
    "cls, name", [(tolvane.N, "N"), (tolvane.Dim, "Dim"), (PolyArray.Iterator, "PolyArray.Iterator")]
)
def test_marker_classes_have_no_constructor(cls, name):
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"tolvane.{name}: no constructor defined!"


# ---- indexing ----

INVALID = (
    "only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and integer or boolean arrays are valid "
    "indices"
)


@pytest.mark.parametrize(
    "shape, key, expected",
    [
        ((3,), -1, "q_2"),
        ((3,), np.int64(1), "q_1"),
        ((3,), np.array(1), "q_1"),
        ((3,), True, "q_1"),
        ((2, 3), (0, 1), "q_{0,1}"),
        ((2, 3), (1, -1), "q_{1,2}"),
        ((2, 3), (np.int64(1), np.array(0)), "q_{1,0}"),
        ((), (), "q"),
    ],
)
def test_index_keys_giving_elements(gen, shape, key, expected):
    a = gen.array("Binary", shape)
    e = a[key]
    assert isinstance(e, Poly) and str(e) == expected


@pytest.mark.parametrize(
    "shape, key, view_shape, first",
    [
        ((2, 3), 0, (3,), "q_{0,0}"),
        ((2, 3), (0, 1, Ellipsis), (), "q_{0,1}"),
        ((2, 3), (None, 0), (1, 3), "q_{0,0}"),
        ((2, 3), (), (2, 3), "q_{0,0}"),
        ((2, 3), (slice(None), 2), (2,), "q_{0,2}"),
        ((2, 3), (Ellipsis, 1), (2,), "q_{0,1}"),
        ((), Ellipsis, (), "q"),
        ((), None, (1,), "q"),
        ((4,), slice(None, None, -1), (4,), "q_3"),
        ((4,), slice(3, 1), (0,), None),
        ((4,), slice(5, None), (0,), None),
        ((6,), slice(1, None, 2), (3,), "q_1"),
    ],
)
def test_index_keys_giving_views(gen, shape, key, view_shape, first):
    a = gen.array("Binary", shape)
    v = a[key]
    assert isinstance(v, PolyArray)
    assert shape_of(v) == view_shape
    if first is not None:
        flat = v.to_list()
        while isinstance(flat, list):
            flat = flat[0]
        assert str(flat) == first


@pytest.mark.parametrize(
    "shape, key, error, message",
    [
        ((3,), 3, IndexError, "index 3 is out of bounds for axis 0 with size 3"),
        ((3,), -4, IndexError, "index -4 is out of bounds for axis 0 with size 3"),
        ((2, 3), (1, 5), IndexError, "index 5 is out of bounds for axis 1 with size 3"),
        ((2, 3), (0, 0, 0), IndexError, "too many indices for array: array is 2-dimensional, but 3 were indexed"),
        ((2, 3), (0, 0, [1]), IndexError, "too many indices for array: array is 2-dimensional, but 3 were indexed"),
        ((2, 3), (Ellipsis, Ellipsis), IndexError, "an index can only have a single ellipsis ('...')"),
        ((2, 3), (0.5, 0), IndexError, INVALID),
        ((2, 3), ([0, 1], 0), IndexError, INVALID),
        ((), 0, IndexError, "too many indices for array: array is 0-dimensional, but 1 were indexed"),
        ((), slice(None), IndexError, "too many indices for array: array is 0-dimensional, but 1 were indexed"),
        ((4,), slice(None, None, 0), ValueError, "slice step cannot be zero"),
        ((4,), 0.5, TypeError, "incompatible function arguments"),
        ((4,), [0, 1], TypeError, "incompatible function arguments"),
        ((4,), np.array([0, 1]), TypeError, "incompatible function arguments"),
        ((4,), 2**64, TypeError, "incompatible function arguments"),
    ],
)
def test_index_key_refusals(gen, shape, key, error, message):
    a = gen.array("Binary", shape)
    with pytest.raises(error) as info:
        a[key]
    assert message in str(info.value)


def test_elements_are_references(gen):
    a = gen.array("Binary", 3)
    e = a[1]
    e += 1
    assert str(a) == "[    q_0, q_1 + 1,     q_2]"
    assert a[1] is e  # the same element object while it lives
    for p in a:
        p *= 2
    assert str(a[0]) == "2 q_0"


def test_views_outlive_their_bases(gen):
    a = gen.array("Binary", (2, 3))
    first = a[1]
    second = first[1:]
    element = second[0]
    del a, first
    gc.collect()
    assert str(second) == "[q_{1,1}, q_{1,2}]"
    del second
    gc.collect()
    assert str(element) == "q_{1,1}"


def test_writes_through_views(gen):
    a = gen.array("Binary", (2, 3))
    a[:, 0][1] = 5
    assert str(a[1, 0]) == "5"
    row = next(iter(a))
    row[2] = 7
    assert str(a[0, 2]) == "7"


# ---- assignment ----


def _fresh(gen, shape):
    return gen.array("Binary", shape)


@pytest.mark.parametrize(
    "shape, key, value, expected",
    [
        ((3,), 1, 5, ["q_0", "5", "q_2"]),
        ((3,), 1, 0.0, ["q_0", "0", "q_2"]),
        ((3,), 1, 1e-11, ["q_0", "0", "q_2"]),
        ((3,), 1, True, ["q_0", "1", "q_2"]),
        ((3,), 1, 2**40, ["q_0", "1099511627776", "q_2"]),
        ((3,), 0, np.array(7), ["7", "q_1", "q_2"]),
        ((3,), 0, np.array([7]), ["7", "q_1", "q_2"]),
        ((3,), 0, np.array([[7]]), ["7", "q_1", "q_2"]),
        ((3,), slice(None), 5, ["5", "5", "5"]),
        ((3,), slice(2, 2), [7], ["q_0", "q_1", "q_2"]),
        ((3,), slice(None), np.array([1.5, 2, 3]), ["1.5", "2", "3"]),
        ((3,), None, [1, 2, 3], ["1", "2", "3"]),
        ((2, 3), slice(None), [10, 20, 30], ["10", "20", "30", "10", "20", "30"]),
        ((2, 3), slice(None), [[1], [2]], ["1", "1", "1", "2", "2", "2"]),
        ((), (), 5, ["5"]),
        ((), Ellipsis, 5, ["5"]),
    ],
)
def test_assignment_values_by_target(gen, shape, key, value, expected):
    a = _fresh(gen, shape)
    a[key] = value
    got = a.to_list()
    flat = [got] if not isinstance(got, list) else np.asarray(got, dtype=object).ravel().tolist()
    assert [str(p) for p in flat] == expected


def test_numbers_written_to_elements_and_regions(gen):
    # An element keeps its allocator; a region's elements become constants without one.
    a = gen.array("Binary", 3)
    foreign = VariableGenerator().scalar("Binary")
    a[1] = 5
    with pytest.raises(ValueError, match="different variable allocator"):
        a[1] + foreign
    a[:] = 5
    assert str(a[1] + foreign) == "q_0 + 5"


@pytest.mark.parametrize(
    "shape, key, value, error, message",
    [
        ((3,), 0, [1], ValueError, "setting an array element with a sequence."),
        ((3,), 0, PolyArray([1]), ValueError, "setting an array element with a sequence."),
        ((3,), 0, np.array([1, 2]), ValueError, "setting an array element with a sequence."),
        ((2, 3), (slice(None), 0), [1, 2, 3], ValueError,
         "could not broadcast input array from shape (3) into shape (2)"),
        ((3,), slice(None), [[1, 2, 3]], ValueError,
         "could not broadcast input array from shape (1, 3) into shape (3)"),
        ((3,), slice(2, 2), [1, 2], ValueError, "could not broadcast input array from shape (2) into shape (0)"),
        ((), Ellipsis, [5], ValueError, "could not broadcast input array from shape (1) into shape ()"),
        ((), 0, 5, IndexError, "too many indices for array: array is 0-dimensional, but 1 were indexed"),
        ((3,), 10, [1, 2], IndexError, "index 10 is out of bounds for axis 0 with size 3"),
        ((3,), 10, None, TypeError, "incompatible function arguments"),
        ((3,), 0, (1, 2), TypeError, "incompatible function arguments"),
        ((3,), 0, "s", TypeError, "incompatible function arguments"),
        ((3,), slice(None), np.array([1j, 2, 3]), ValueError, "incompatible with dtype code 5 tensor"),
    ],
)
def test_assignment_refusals_leave_the_array(gen, shape, key, value, error, message):
    a = _fresh(gen, shape)
    before = str(a)
    with pytest.raises(error) as info:
        a[key] = value
    assert message in str(info.value)
    assert str(a) == before


@pytest.mark.parametrize(
    "value_key, target_key, expected",
    [
        (slice(0, 2), slice(1, None), ["q_0", "q_0", "q_1"]),
        (slice(1, None), slice(0, 2), ["q_1", "q_2", "q_2"]),
        (slice(None, None, -1), slice(None), ["q_2", "q_1", "q_0"]),
        (slice(None), slice(None), ["q_0", "q_1", "q_2"]),
    ],
)
def test_assignment_from_an_overlapping_view(gen, value_key, target_key, expected):
    a = gen.array("Binary", 3)
    a[target_key] = a[value_key]
    assert [str(p) for p in a.to_list()] == expected


# ---- powers, casts, copies ----


def test_powers_and_complement():
    g = VariableGenerator()
    x, y = g.scalar("Binary"), g.scalar("Binary")
    s, v = g.scalar("Ising"), g.scalar("Integer")
    a = PolyArray([x, s, v, x + y, 2 * v + 1])
    assert [str(p) for p in (a**2).to_list()] == ["q_0", "1", "n_0^2", "2 q_0 q_1 + q_0 + q_1", "4 n_0^2 + 4 n_0 + 1"]
    assert [str(p) for p in (a**0).to_list()] == ["1"] * 5
    assert [str(p) for p in (~PolyArray([1, 0, 2 * x + 1, s])).to_list()] == ["0", "1", "- 2 q_0", "- s_0 + 1"]
    with pytest.raises(ValueError, match="exponent value must be greater than or equal to 0"):
        a**-1
    view = a[3:]
    same = view
    view **= 2
    assert view is same
    assert str(a[3]) == "2 q_0 q_1 + q_0 + q_1"
    before = str(a)
    with pytest.raises(ValueError):
        a **= -1
    assert str(a) == before
    assert a.__pow__(1.5) is NotImplemented


@pytest.mark.parametrize(
    "value, as_int, as_float",
    [
        (PolyArray(np.array(3.7)), 3, 3.7),
        (PolyArray(np.array(-2.5)), -2, -2.5),
        (PolyArray([[[5]]]), 5, 5.0),
        (PolyArray([1, 7])[1:], 7, 7.0),
        (PolyArray(np.array(0.0)), 0, 0.0),
    ],
)
def test_scalar_casts(value, as_int, as_float):
    assert int(value) == as_int and value.__index__() == as_int and float(value) == as_float


@pytest.mark.parametrize("value", [PolyArray([1, 2]), PolyArray([]), "variable"])
def test_scalar_casts_refused(gen, value):
    if value == "variable":
        value = gen.array("Binary", 1)
    message = "only size-1 arrays with constants can be converted to Python scalars"
    with pytest.raises(TypeError, match=message):
        value.__index__()
    for cast in (int, float):
        with pytest.raises(ValueError, match=message):
            cast(value)
    with pytest.raises(ValueError, match="only size-1 arrays with constants of 0 or 1 can be converted to bool"):
        bool(value)


def test_bool_cast():
    assert bool(PolyArray([1])) is True and bool(PolyArray(np.array(0))) is False
    for bad in (PolyArray([2]), PolyArray([0.5])):
        with pytest.raises(ValueError):
            bool(bad)


def test_copies_own_their_elements(gen):
    a = gen.array("Binary", (2, 3))
    t = a[:, 1:]
    for c in (+a, a.copy(), copy.copy(a), copy.deepcopy(a), -(-a)):
        assert str(c) == str(a)
        c[0, 0] = 9
        assert str(a[0, 0]) == "q_{0,0}"
    tc = t.copy()
    del a, t
    gc.collect()
    assert str(tc) == "[[q_{0,1}, q_{0,2}],\n [q_{1,1}, q_{1,2}]]"
    memo = {}
    copy.deepcopy(tc, memo)
    with pytest.raises(TypeError):
        tc.__deepcopy__()
    assert str(-PolyArray([gen.scalar("Binary") + 1])) == "[- q'_0 - 1]"


# ---- iteration and length ----


def test_iteration(gen):
    a = gen.array("Binary", (2, 3))
    rows = list(a)
    assert len(rows) == 2 and all(isinstance(r, PolyArray) for r in rows)
    assert [shape_of(r) for r in rows] == [(3,), (3,)]
    assert [shape_of(r) for r in gen.array("Binary", (2, 3, 4))] == [(3, 4), (3, 4)]
    flat = list(gen.array("Binary", 3))
    assert all(isinstance(p, Poly) for p in flat)
    zero_d = gen.array("Binary", ())
    assert len(zero_d) == 0 and [str(p) for p in zero_d] == ["q'''"]
    assert len(gen.array("Binary", (0, 5))) == 0 and list(gen.array("Binary", (0, 5))) == []
    it = iter(gen.array("Binary", 1))
    next(it)
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)


def test_iterated_items_keep_the_array_alive(gen):
    it = iter(gen.array("Binary", (2, 2)))
    row = next(it)
    del it
    gc.collect()
    assert str(row) == "[q_{0,0}, q_{0,1}]"


# ---- text forms ----


def test_text_forms(gen):
    a = gen.array("Binary", (2, 2))
    assert str(a) == "[[q_{0,0}, q_{0,1}],\n [q_{1,0}, q_{1,1}]]"
    assert repr(a) == "PolyArray([[q_{0,0}, q_{0,1}],\n           [q_{1,0}, q_{1,1}]])"
    assert a._repr_latex_() == (
        "$\\displaystyle \\begin{aligned}&\\left[\\begin{matrix}q_{0,0}& q_{0,1}\\\\q_{1,0}& q_{1,1}"
        "\\end{matrix}\\right]\\end{aligned}$"
    )
    one = gen.array("Binary", 2)
    assert one._repr_latex_() == "$\\displaystyle [q'_0, q'_1]$"
    assert repr(PolyArray([])) == "PolyArray([])"
    assert PolyArray([[], []])._repr_latex_() == (
        "$\\displaystyle \\begin{aligned}&\\left[\\begin{matrix}\\end{matrix}\\right]\\end{aligned}$"
    )
    zero_d = PolyArray(VariableGenerator().scalar("Binary") + 1)
    assert (str(zero_d), repr(zero_d), zero_d._repr_latex_()) == (
        "q_0 + 1",
        "PolyArray(q_0 + 1)",
        "$\\displaystyle q_0 + 1$",
    )


@pytest.mark.parametrize(
    "options, size, expected",
    [
        ({}, 1000, None),
        ({"array_threshold": 4}, 5, "[0, 1, ..., 3, 4]"),
        ({"array_threshold": 1}, 3, "[0, ..., 2]"),
        ({"array_threshold": 1, "full_print": True}, 3, "[0, 1, 2]"),
        ({"array_threshold": 0}, 1000, None),
        ({"array_threshold": 0}, 1001, "[0, ..., 0]"),
    ],
)
def test_summaries_under_the_print_options(options, size, expected):
    tolvane.set_printoptions(**options)
    text = str(PolyArray(np.arange(size) % 10))
    if expected is None:
        assert "..." not in text
    else:
        assert text == expected


def test_latex_threshold_and_elements_in_text_form(gen):
    a = PolyArray(np.arange(24).reshape(12, 2))
    latex = a._repr_latex_()
    assert " 8&  9\\\\...& \\\\14& 15" in latex
    tolvane.set_printoptions(poly_latex_threshold=2)
    b = PolyArray([[sum(gen.array("Binary", 3)), 1], [2, 3]])
    assert "q_0 + q_1 + q_2" in b._repr_latex_()
    tolvane.set_printoptions(poly_latex_threshold=10)


# ---- conversions, selection, substitution ----


def test_to_list_and_to_numpy(gen):
    a = gen.array("Binary", (2, 3))
    rows = a.to_list()
    assert [[str(p) for p in r] for r in rows] == [["q_{0,0}", "q_{0,1}", "q_{0,2}"], ["q_{1,0}", "q_{1,1}", "q_{1,2}"]]
    rows[0][0] += 1
    assert str(a[0, 0]) == "q_{0,0}"
    assert isinstance(PolyArray(gen.scalar("Binary")).tolist(), Poly)
    assert PolyArray([[], []]).to_list() == []
    n = PolyArray(np.arange(6.0).reshape(2, 3))
    out = n.to_numpy()
    assert out.dtype == np.float64 and out.tolist() == [[0, 1, 2], [3, 4, 5]]
    assert PolyArray(np.array(2.5)).tonumpy().shape == ()
    with pytest.raises(RuntimeError, match="bad cast"):
        PolyArray([2.5, gen.scalar("Binary")]).to_numpy()


def test_where(gen):
    x, y = gen.scalar("Binary"), gen.scalar("Binary")
    assert [str(p) for p in where([True, False], x, y).to_list()] == ["q_0", "q_1"]
    assert [str(p) for p in where(np.array([0.0, 2.0]), x, y).to_list()] == ["q_1", "q_0"]
    assert [str(p) for p in where([True, False], np.array([1, 2]), y).to_list()] == ["1", "q_1"]
    assert str(where(condition=False, x=x, y=2**40)) == "1099511627776"
    grid = PolyArray([[1, 2], [3, 4]])
    assert str(where(True, grid, 0)) == str(grid)
    assert str(where(False, grid, 0)) == "[[0, 0],\n [0, 0]]"
    with pytest.raises(TypeError, match="^cannot cast an element of sequence from 1 to bool $"):
        where([1, 0], x, y)
    # y is converted first, then x, then the condition: the first bad one of these reports.
    with pytest.raises(ValueError, match="inhomogeneous shape"):
        where([1, 0], [[1], [2, 3]], x)
    with pytest.raises(TypeError, match="cannot cast an element of sequence from .* to Poly"):
        where([1, 0], x, [object()])
    with pytest.raises(ValueError) as info:
        where(np.zeros((2, 3), dtype=bool), PolyArray([1, 2, 3]), np.zeros(4))
    assert str(info.value) == "operands could not be broadcast together with shapes (2,3) (3,) (4,) "


def test_substitute(gen):
    a = gen.array("Binary", (2, 2))
    b = a[:, 1]
    s = b.substitute({a[0, 1]: 1, a[1, 1]: a[0, 0]})
    assert [str(p) for p in s.to_list()] == ["1", "q_{0,0}"]
    with pytest.raises(TypeError, match="key must be a single variable"):
        a.substitute({a[0, 0] + 1: 0})
    other = VariableGenerator().scalar("Binary")
    with pytest.raises(ValueError, match="different variable allocator"):
        a.substitute({other: 1})


def test_documentation_records():
    assert PolyArray.__getitem__.__doc__.count("print(q[1, newaxis])  # Output:") == 1
    assert "Iterate over the first axis" in PolyArray.__iter__.__doc__
    doc = where.__doc__
    assert "condition (" in doc and "x (" in doc and "y (" in doc
    assert PolyArray.copy.__doc__.count("Return a copy of the array.") == 1
