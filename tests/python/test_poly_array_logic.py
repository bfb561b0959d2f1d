import operator

import numpy as np
import pytest

from tolvane import Poly, PolyArray, VariableGenerator

BROADCAST = "operands could not be broadcast together"
ALLOCATOR = "arithmetic operation between polynomials with different variable allocator is invalid"
NOT_RESIZEABLE = "xbuffer_storage not resizeable"
OPS = {"and": operator.and_, "or": operator.or_, "xor": operator.xor}
IN_PLACE = {"and": operator.iand, "or": operator.ior, "xor": operator.ixor}


def flat(a):
    """The elements of an array in row-major order."""
    return list(np.array(a.tolist(), dtype=object).ravel())


def objects(a):
    """An operand as a NumPy object array, so that NumPy's broadcasting and Python's operators of
    `Poly` and `bool` give the reference result."""
    if isinstance(a, PolyArray):
        out = np.empty(a.shape, dtype=object)
        for k, p in enumerate(flat(a)):
            out.flat[k] = p
        return out
    if isinstance(a, np.ndarray):
        return a.astype(bool).astype(object)
    if isinstance(a, list):
        return np.array(a, dtype=object)
    out = np.empty((), dtype=object)  # a Poly or a bool
    out[()] = a
    return out


def assert_same(result, want):
    assert isinstance(result, PolyArray)
    assert result.shape == np.shape(want)
    for k, (p, q) in enumerate(zip(flat(result), np.ravel(want))):
        assert p == q, f"element {k}: {p} != {q}"


@pytest.fixture
def g():
    return VariableGenerator()


@pytest.fixture
def x(g):
    return g.array("Binary", (2, 3))


def right_operands(x, g):
    y = g.scalar("Binary")
    return {
        "True": True,
        "False": False,
        "element": x[0, 1],
        "poly": y + 1,
        "list row": [True, False, True],
        "list column": [[True], [False]],
        "bool row": np.array([True, False, True]),
        "bool column": np.array([[False], [True]]),
        "bool 0-d": np.array(True),
        "bool transposed": np.array([[True, False], [False, True], [True, True]]).T,
        "bool reversed": np.array([True, False, False])[::-1],
        "read-only": np.broadcast_to(np.array([True, False, True]), (2, 3)),
        "int64": np.array([0, 2, -1]),
        "float": np.array([[0.0], [0.5]]),
        "array": x,
        "array row": x[1],
        "array transposed": x.T.T,
        "array column view": x.T[1:2].T,
        "other array": g.array("Binary", (2, 1)),
    }


CASES = ["True", "False", "element", "poly", "list row", "list column", "bool row", "bool column", "bool 0-d",
         "bool transposed", "bool reversed", "read-only", "int64", "float", "array", "array row", "array transposed",
         "array column view", "other array"]


@pytest.mark.parametrize("name", list(OPS))
@pytest.mark.parametrize("case", CASES)
def test_plain_and_reflected(x, g, name, case):
    op = OPS[name]
    o = right_operands(x, g)[case]
    assert_same(op(x, o), op(objects(x), objects(o)))
    if not isinstance(o, PolyArray):
        assert_same(op(o, x), op(objects(o), objects(x)))
    # The operands are unchanged and the result owns its elements.
    r = op(x, o)
    r[0, 0] = 7
    assert str(x[0, 0]) == "q_{0,0}"


@pytest.mark.parametrize("name", list(OPS))
@pytest.mark.parametrize("case", CASES)
def test_in_place_gives_the_out_of_place_result(x, g, name, case):
    o = right_operands(x, g)[case]
    want = OPS[name](objects(x), objects(o))
    a = x.copy()
    before = a
    a = IN_PLACE[name](a, o)
    assert a is before
    assert_same(a, want)


@pytest.mark.parametrize("name", list(OPS))
def test_in_place_on_views_and_aliases(g, name):
    base = g.array("Binary", (3, 3))
    reference = objects(base)
    column = base[:, 0]
    column = IN_PLACE[name](column, [True, False, True])
    reference[:, 0] = OPS[name](reference[:, 0], np.array([True, False, True], dtype=object))
    assert_same(base, reference)
    # An operand sharing storage with self is read as it was before the call: an element of self,
    # a reversed view, self itself, a view of another shape.
    for make in (lambda a: a[0, 0], lambda a: a.T, lambda a: a[::-1, ::-1], lambda a: a, lambda a: a[1]):
        a = g.array("Binary", (2, 2))
        want = OPS[name](objects(a), objects(make(a)))
        a = IN_PLACE[name](a, make(a))
        assert_same(a, want)


@pytest.mark.parametrize(
    "shape, operand, want",
    [((3,), [[True, False, True]], (1, 3)), ((), [True], (1,)), ((0,), [], (0,)), ((0,), [True], (0,)),
     ((0,), [[True]], (1, 0)), ((2, 3), [True, False, True], (2, 3)), ((2, 3), np.array([[True], [False]]), (2, 3))],
)
def test_in_place_broadcast_shapes(g, shape, operand, want):
    a = g.array("Binary", shape) if shape else PolyArray(g.scalar("Binary"))
    a &= operand
    assert a.shape == want


@pytest.mark.parametrize(
    "shape, operand, error, message",
    [((3,), np.ones((2, 3), dtype=bool), RuntimeError, NOT_RESIZEABLE),
     ((2, 1), [[True] * 3] * 2, RuntimeError, NOT_RESIZEABLE),
     ((1,), [], RuntimeError, NOT_RESIZEABLE),
     ((2, 3), [True, False], ValueError, BROADCAST),
     ((3,), [], ValueError, BROADCAST)],
)
def test_in_place_refusals_leave_self_unchanged(g, shape, operand, error, message):
    a = g.array("Binary", shape)
    text = str(a)
    with pytest.raises(error, match=f"^{message}$"):
        a ^= operand
    assert str(a) == text and a.shape == shape


def test_allocator_rule(x):
    other = VariableGenerator().array("Binary", (2, 3))
    for op in OPS.values():
        with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
            op(x, other)
        with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
            op(other[0, 0], x)
    # AND with a constant bound to another allocator only scales; OR and XOR refuse it.
    bound = other[0, 0] & False | True
    assert_same(x & bound, objects(x))
    with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
        x | bound
    # The constants of a truth operand carry each element's allocator.
    with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
        (x & False)[0, 0] | other[0, 0]
    # A failed in-place operation changes nothing.
    text = str(x)
    for ix in IN_PLACE.values():
        with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
            ix(x, other)
        with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
            ix(x, other[1, 2])
    assert str(x) == text


@pytest.mark.parametrize("operand", [1, 0.0, 1.5, None, (True, False), "ab"], ids=repr)
def test_unsupported_operands(x, operand):
    for name, op in OPS.items():
        with pytest.raises(TypeError):
            op(x, operand)
        with pytest.raises(TypeError):
            op(operand, x)
        y = x
        with pytest.raises(TypeError):
            y = IN_PLACE[name](y, operand)
        assert getattr(PolyArray, f"__{name}__")(x, operand) is NotImplemented
        assert getattr(PolyArray, f"__r{name}__")(x, operand) is NotImplemented
    assert PolyArray.__rand__(x, x) is NotImplemented


@pytest.mark.parametrize(
    "operand, error, message",
    [([1, 0, 1], TypeError, "cannot cast an element of sequence from 1 to bool $"),
     ([True, None, True], TypeError, "cannot cast an element of sequence from None to bool $"),
     ([[True], [False, True]], ValueError, "The requested array has an inhomogeneous shape"),
     ([True, [False], True], ValueError, "The requested array has an inhomogeneous shape"),
     ([True, False], ValueError, BROADCAST),
     (np.array([1 + 1j, 0, 0]), None, None)],
)
def test_operand_refusals(x, operand, error, message):
    if error is None:  # complex arrays are not converted: no overload takes them
        with pytest.raises(TypeError):
            x & operand
        return
    for op in (lambda a, b: a & b, lambda a, b: b | a, operator.ixor):
        with pytest.raises(error, match=f"^{message}"):
            op(x[0], operand)


def test_truth_values_and_idempotence(g):
    x = g.array("Binary", 3)
    x[2] = 1

    def texts(a):
        return [str(p) for p in flat(a)]

    assert texts(x ^ True) == ["- q_0 + 1", "- q_1 + 1", "0"]
    assert texts(x | True) == ["1", "1", "1"] and texts(False ^ x) == texts(x)
    assert texts(x ^ x) == ["0", "0", "0"] and texts(x | x) == texts(x) and texts(x & x) == texts(x)
    n = g.array("Integer", 2, bounds=(0, 3))
    assert (n | n == 2 * n - n * n).all() and (n ^ n == 2 * n - 2 * n * n).all()
    # A zero-dimensional NumPy bool array or scalar acts as one truth value.
    assert texts(x & np.array(False)) == texts(x & np.False_) == ["0", "0", "0"]


def signature_lines(f):
    name = f.__name__
    return [line for line in f.__doc__.splitlines() if line.startswith(name + "(")]


def test_docs():
    for name in ("and", "or", "xor"):
        plain = getattr(PolyArray, f"__{name}__").__doc__
        assert "Perform an element-wise logical operation between two polynomial arrays" in plain
        assert "Perform an element-wise logical operation between" in getattr(PolyArray, f"__r{name}__").__doc__
        assert "Perform an element-wise logical operation in place" in getattr(PolyArray, f"__i{name}__").__doc__
        # A scalar operand keeps self's axes; an array operand may add some, except in place.
        assert signature_lines(getattr(PolyArray, f"__{name}__")) == [
            f"__{name}__(self, arg0: tolvane.Poly | bool) -> tolvane.PolyArray[_Dim]",
            f"__{name}__(self, arg0: list | ndarray[dtype=bool]) -> tolvane.PolyArray[Dim]",
            f"__{name}__(self, arg: tolvane.PolyArray[Dim]) -> tolvane.PolyArray[Dim]",
        ]
        assert signature_lines(getattr(PolyArray, f"__r{name}__")) == [
            f"__r{name}__(self, arg0: tolvane.Poly | bool) -> tolvane.PolyArray[_Dim]",
            f"__r{name}__(self, arg0: list | ndarray[dtype=bool]) -> tolvane.PolyArray[Dim]",
        ]
        assert signature_lines(getattr(PolyArray, f"__i{name}__")) == [
            f"__i{name}__(self, arg0: tolvane.Poly | bool) -> tolvane.PolyArray[_Dim]",
            f"__i{name}__(self, arg0: list | ndarray[dtype=bool]) -> tolvane.PolyArray[_Dim]",
            f"__i{name}__(self, arg: tolvane.PolyArray[__Dim]) -> tolvane.PolyArray[Dim]",
        ]
