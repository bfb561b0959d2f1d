import operator

import numpy as np
import pytest

import tolvane
from tolvane import Poly, PolyArray, VariableGenerator

BROADCAST = "operands could not be broadcast together"
ALLOCATOR = "arithmetic operation between polynomials with different variable allocator is invalid"
NOT_RESIZEABLE = "xbuffer_storage not resizeable"


def nested_shape(t):
    shape = []
    while isinstance(t, list):
        shape.append(len(t))
        t = t[0] if t else None
    return tuple(shape)


def shape_of(a):
    return nested_shape(a.tolist())


def elements(a):
    """The elements of an array (or nested list) in row-major order."""
    out = []

    def walk(t):
        if isinstance(t, list):
            for u in t:
                walk(u)
        else:
            out.append(t)

    walk(a.tolist() if isinstance(a, PolyArray) else a)
    return out


def same(p, q):
    return Poly(q) == p if not isinstance(q, Poly) else p == q


def assert_elements(a, want):
    got = elements(a)
    assert len(got) == len(want)
    for k, (p, q) in enumerate(zip(got, want)):
        assert same(p, q), f"element {k}: {p} != {q}"


@pytest.fixture
def g():
    return VariableGenerator()


@pytest.fixture
def x(g):
    """x_k + (k + 1) for k = 0 .. 5 in shape (2, 3): every element has a constant term."""
    q = g.array("Binary", 2, 3)
    return q + np.arange(1, 7).reshape(2, 3)


# ---- operand kind x operator x shape --------------------------------------------------------

OPERATORS = {
    "+": (operator.add, lambda s, v: s + v),
    "-": (operator.sub, lambda s, v: s - v),
    "*": (operator.mul, lambda s, v: s * v),
    "r+": (lambda a, v: v + a, lambda s, v: v + s),
    "r-": (lambda a, v: v - a, lambda s, v: v - s),
    "r*": (lambda a, v: v * a, lambda s, v: v * s),
    "/": (operator.truediv, lambda s, v: s / v),
}


def scalar_operands(g):
    p = g.scalar("Binary") * 2 + 1
    return {
        "poly": p,
        "float": 2.5,
        "int": -3,
        "bool": True,
        "large int": 2**40,
        "numpy float64": np.float64(2.5),
        "numpy int32": np.int32(4),
        "0-d array": np.array(3.0),
    }


@pytest.mark.parametrize("name", list(OPERATORS))
def test_scalar_operands(g, x, name):
    apply, element = OPERATORS[name]
    for kind, v in scalar_operands(g).items():
        if name == "/" and kind == "poly":
            continue
        r = apply(x, v)
        assert isinstance(r, PolyArray) and r is not x, kind
        assert shape_of(r) == (2, 3), kind
        value = float(v) if not isinstance(v, Poly) else v
        assert_elements(r, [element(s, value) for s in elements(x)])


ARRAY_CASES = [
    # (shape of x, operand as nested list, result shape, result element (i, j) -> (x index, operand index))
    ((2, 3), [[1, 2, 3], [4, 5, 6]], (2, 3), lambda k: (k, k)),
    ((2, 3), [10, 20, 30], (2, 3), lambda k: (k, k % 3)),
    ((2, 1), [[1, 2, 3]], (2, 3), lambda k: (k // 3, k % 3)),
    ((3,), [[1], [2]], (2, 3), lambda k: (k % 3, k // 3)),
]


# Two PolyArrays always meet in the plain method, and no divisor is a polynomial.
ARRAY_FORMS = [(name, form) for name in OPERATORS for form in ("list", "ndarray", "float32", "PolyArray")
               if form != "PolyArray" or name in ("+", "-", "*")]


@pytest.mark.parametrize("name, form", ARRAY_FORMS)
@pytest.mark.parametrize("case", range(len(ARRAY_CASES)))
def test_array_operands_broadcast(g, name, form, case):
    xshape, operand, rshape, where = ARRAY_CASES[case]
    apply, element = OPERATORS[name]
    a = g.array("Binary", xshape) * 2 - 1
    values = elements(operand)
    if form == "list":
        v = operand
    elif form == "ndarray":
        v = np.array(operand, dtype=np.int64)
    elif form == "float32":
        v = np.array(operand, dtype=np.float32)
    else:
        v = PolyArray(operand) + g.scalar("Binary")
        values = elements(v)
    r = apply(a, v)
    assert isinstance(r, PolyArray)
    assert shape_of(r) == rshape
    xs = elements(a)
    want = []
    for k in range(int(np.prod(rshape))):
        i, j = where(k)
        want.append(element(xs[i], values[j]))
    assert_elements(r, want)


@pytest.mark.parametrize("name, form", ARRAY_FORMS)
def test_shapes_that_do_not_broadcast(g, name, form):
    apply, _ = OPERATORS[name]
    a = g.array("Binary", 2, 3)
    operand = {"list": [1, 2], "ndarray": np.array([1, 2]), "float32": np.array([1.0, 2.0], dtype=np.float32),
               "PolyArray": g.array("Binary", 2)}[form]
    with pytest.raises(ValueError, match=f"^{BROADCAST}$"):
        apply(a, operand)


def test_number_edge_values(g):
    q = g.array("Binary", 2)
    c = PolyArray([-1.0, 1.0]) + q
    assert_elements(q + 0, elements(q))
    assert_elements(q + 1e-11, elements(q))
    assert_elements(c + 1, [q[0], q[1] + 2])  # the constant -1 cancels away
    assert_elements(1 - PolyArray([1.0, 3.0]), [0, -2])
    assert_elements(q - (-2147483648), [q[0] + 2147483648.0, q[1] + 2147483648.0])
    assert_elements(q * 0, [Poly(), Poly()])
    inf = elements(q / 0)
    assert all(c == float("inf") for _, c in inf[0])
    assert_elements(q / 1e20, [Poly(), Poly()])
    nan = elements(q + float("nan"))[0]
    assert any(c != c for _, c in nan)


def test_numpy_element_types(g):
    q = g.array("Binary", 2)
    cases = [
        (np.array([2**63, 0], dtype=np.uint64), 9223372036854775808.0),
        (np.array([2**53 + 1, 0], dtype=np.int64), 9007199254740992.0),
        (np.array([True, False]), 1.0),
        (np.array([0.1, 0], dtype=np.float32), float(np.float32(0.1))),
        (np.array([-7, 0], dtype=np.int8), -7.0),
        (np.array([65535, 0], dtype=np.uint16), 65535.0),
    ]
    for arr, first in cases:
        assert_elements(q + arr, [q[0] + first, q[1]])
        assert_elements(arr - q, [first - q[0], -q[1]])
        assert_elements(q * arr, [q[0] * first, Poly()])
        r = arr + q  # NumPy yields to the array's reflected method
        assert isinstance(r, PolyArray)
    # A strided, reversed NumPy view is read in its own logical order.
    w = np.arange(6.0)[::-2]  # 5, 3, 1
    assert_elements(PolyArray([Poly(0)] * 3) + w, [5, 3, 1])


def test_views_as_operands_and_results_are_copies(g):
    x = g.array("Binary", 2, 3)
    rev = x[:, ::-1]
    assert_elements(rev + 1, [e + 1 for e in elements(rev.copy())])
    before = elements(x.copy())
    r = x + 0
    assert_elements(r, before)
    r += 5
    assert_elements(x, before)
    # A 0-d array broadcasts against a vector, and an empty array gives an empty result.
    zero_d = PolyArray(x[0, 0])
    assert shape_of(zero_d + np.array([1, 2])) == (2,)
    assert shape_of(PolyArray([]) + 1) == (0,)
    assert shape_of(PolyArray([x[0, 0]]) + np.zeros(0)) == (0,)


# ---- NotImplemented and refused operands --------------------------------------------------------


@pytest.mark.parametrize("bad", [None, "a", (1, 2), 10**400, {1: 2}])
@pytest.mark.parametrize("apply", [
    operator.add, operator.sub, operator.mul, operator.truediv,
    lambda a, v: v + a, lambda a, v: v - a, lambda a, v: v * a,
])
def test_unsupported_operands(g, bad, apply):
    a = g.array("Binary", 2)
    with pytest.raises(TypeError):
        apply(a, bad)


def test_not_implemented_is_returned(g):
    a = g.array("Binary", 2)
    q = g.scalar("Binary")
    for method in ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__",
                   "__iadd__", "__isub__", "__imul__", "__itruediv__"):
        assert getattr(a, method)("a") is NotImplemented, method
        assert getattr(a, method)(None) is NotImplemented, method
    assert a.__truediv__(q) is NotImplemented
    assert a.__truediv__(a) is NotImplemented
    with pytest.raises(TypeError):
        a / q
    with pytest.raises(TypeError):
        1 / a
    b = a
    with pytest.raises(TypeError):
        b += "a"
    assert b is a
    # Numbers in disguise divide: a constant Poly, a PolyArray of one constant element.
    assert_elements(a / Poly(2), [a[0] / 2, a[1] / 2])
    assert_elements(a / PolyArray([4.0]), [a[0] / 4, a[1] / 4])


def test_operator_signatures():
    doc = PolyArray.__add__.__doc__
    assert "tolvane.Poly | float | int" in doc
    assert "list | ndarray" in doc
    assert "tolvane.PolyArray[Dim]" in doc
    assert "using broadcasting rules" in doc
    assert "in place" in PolyArray.__iadd__.__doc__
    assert "float | int | list | ndarray" in PolyArray.__itruediv__.__doc__


# ---- the allocator rule ---------------------------------------------------------------------------


def test_allocator_rule(g):
    other = VariableGenerator()
    a = g.array("Binary", 3)
    p = other.scalar("Binary")
    for apply in (operator.add, operator.sub, operator.mul, lambda s, v: v - s, lambda s, v: v * s):
        with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
            apply(a, p)
    with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
        a + other.array("Binary", 3)
    with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
        a - [p, 1, 2]
    # Constants (no allocator) take the other side's; constant factors only scale.
    c = PolyArray([1, 2, 3])
    assert_elements(c - p, [1 - p, 2 - p, 3 - p])
    assert_elements(a * Poly(3.0), [3 * e for e in elements(a)])
    b = other.array("Binary", 3)
    assert_elements(c * b, [k * e for k, e in zip([1, 2, 3], elements(b))])


@pytest.mark.parametrize("apply", [
    lambda x, p: x.__iadd__(p),
    lambda x, p: x.__isub__(p),
    lambda x, p: x.__imul__(p),
    lambda x, p: x.__iadd__(PolyArray([[p, p, p], [p, p, p]])),
    lambda x, p: x.__imul__([p, p, p]),
])
def test_failed_in_place_changes_nothing(g, apply):
    other = VariableGenerator()
    p = other.scalar("Binary")
    x = PolyArray([[1, 2, 3], [4, 5, 0]])
    x[1, 2] = g.scalar("Binary")  # the only element with an allocator comes last
    before = elements(x.copy())
    with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
        apply(x, p)
    assert_elements(x, before)


# ---- in place -------------------------------------------------------------------------------------


IN_PLACE = {
    "+=": (operator.iadd, operator.add),
    "-=": (operator.isub, operator.sub),
    "*=": (operator.imul, operator.mul),
}


@pytest.mark.parametrize("name", list(IN_PLACE))
def test_in_place_keeps_identity_and_matches_plain(g, x, name):
    iop, op = IN_PLACE[name]
    for v in (2, 2.5, True, g.scalar("Binary"), [1, 2, 3], np.array([[1], [2]]), x.copy()):
        y = x.copy()
        want = elements(op(y, v))
        z = iop(y, v)
        assert z is y
        assert shape_of(y) == (2, 3)
        assert_elements(y, want)


@pytest.mark.parametrize("name", list(IN_PLACE))
def test_in_place_with_operands_sharing_its_elements(g, name):
    iop, op = IN_PLACE[name]

    def operands(x):
        yield x               # itself
        yield x[:, ::-1]      # same shape, overlapping view
        yield x[::-1, :]
        yield x[0]            # broadcast row view
        yield x[0, 1]         # an element of x itself
        if hasattr(PolyArray, "T"):
            yield x.T

    x0 = g.array("Binary", 2, 2) + np.array([[1, 2], [3, 4]])
    count = len(list(operands(x0.copy())))
    for k in range(count):
        x = x0.copy()
        v = list(operands(x))[k]
        want = elements(op(x, v))
        iop(x, v)
        assert_elements(x, want)


def test_in_place_views_write_into_their_base(g):
    x = g.array("Binary", 2, 3)
    before = elements(x.copy())
    v = x[0]
    v += 1
    assert_elements(x, [e + 1 for e in before[:3]] + before[3:])
    c = x[:, 0]
    c -= [1]
    assert_elements(x, [before[0], before[1] + 1, before[2] + 1, before[3] - 1, before[4], before[5]])
    s = x[1, ::2]
    s *= np.array([2.0, 3.0])
    assert_elements(x[1], [(before[3] - 1) * 2, before[4], before[5] * 3])


def test_in_place_shape_rules(g):
    x = g.array("Binary", 3)
    same_x = x
    x += [[1, 2, 3]]
    assert x is same_x and shape_of(x) == (1, 3)
    y = g.array("Binary", 3)
    before = elements(y.copy())
    for v, exc, text in [
        (np.zeros((2, 3)), RuntimeError, NOT_RESIZEABLE),
        ([[1, 2, 3], [4, 5, 6]], RuntimeError, NOT_RESIZEABLE),
        (np.zeros(2), ValueError, BROADCAST),
        ([], ValueError, BROADCAST),
    ]:
        for iop in (operator.iadd, operator.isub, operator.imul, operator.itruediv):
            with pytest.raises(exc, match=f"^{text}$"):
                iop(y, v)
            assert shape_of(y) == (3,)
            assert_elements(y, before)


def test_in_place_division_returns_a_new_handle(g):
    a = g.array("Binary", 2) * 4
    b = a
    a /= 2
    assert a is not b
    assert_elements(b, elements(a))
    a /= [2, 4]
    assert_elements(b, elements(a))
    with pytest.raises(RuntimeError, match=f"^{NOT_RESIZEABLE}$"):
        a /= [[1], [2]]


# ---- intake errors --------------------------------------------------------------------------------


@pytest.mark.parametrize("operand, exc, text", [
    (np.zeros(2, dtype=np.float16), ValueError, "incompatible with float16 tensor"),
    (np.zeros(2, dtype=np.complex128), ValueError, "incompatible with dtype code 5 tensor"),
    ([[1, 2], [3]], ValueError, "The requested array has an inhomogeneous shape"),
    ([1, "a"], TypeError, "cannot cast an element of sequence from a to Poly"),
])
def test_intake_errors(g, operand, exc, text):
    a = g.array("Binary", 2)
    for apply in (operator.add, operator.sub, operator.mul, lambda s, v: v + s, operator.iadd):
        with pytest.raises(exc) as info:
            apply(a, operand)
        assert str(info.value).startswith(text)


def test_list_divisor_holds_numbers(g):
    a = g.array("Binary", 2)
    assert_elements(a / [2, 4], [a[0] / 2, a[1] / 4])
    assert shape_of(a / [[1], [2]]) == (2, 2)
    with pytest.raises(TypeError, match="cannot cast an element of sequence from a to double"):
        a / [1, "a"]
    with pytest.raises(TypeError):
        a / [a[0], 1]
