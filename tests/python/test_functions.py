"""sum, einsum, matmul and dot, with NumPy as the oracle for every numeric result."""

import builtins

import numpy as np
import pytest

import tolvane as tv

CORE = (
    "matmul: Input operand 1 has a mismatch in its core dimension 0, with gufunc signature "
    "(n?,k),(k,m?)->(n?,m?) (size {} is different from {})"
)
ALLOCATOR = "arithmetic operation between polynomials with different variable allocator is invalid"


@pytest.fixture(autouse=True)
def all_threads():
    yield
    tv.set_num_threads(0)


class Valued:
    """Arrays of real variables together with the values that substitute them."""

    def __init__(self, seed=0):
        self.gen = tv.VariableGenerator()
        self.rng = np.random.default_rng(seed)
        self.values = {}

    def array(self, shape):
        x = self.gen.array("Real", shape)
        v = self.rng.integers(-4, 5, size=shape).astype(float)
        for index in np.ndindex(*shape):
            self.values[x[index]] = v[index]
        return x, v

    def number(self, result):
        """A product's value once every variable has its value."""
        if isinstance(result, tv.Poly):
            return float(result.substitute(self.values))
        return result.substitute(self.values).to_numpy()


MATMUL_SHAPES = [
    ((3,), (3,)),
    ((3,), (3, 4)),
    ((2, 3), (3,)),
    ((2, 3), (3, 4)),
    ((3,), (2, 3, 4)),
    ((5, 2, 3), (3,)),
    ((2, 1, 3, 4), (5, 4, 6)),
    ((1, 2, 3), (4, 3, 2)),
    ((3, 0), (0, 2)),
    ((0, 3, 4), (4, 5)),
    ((0,), (0,)),
]


@pytest.mark.parametrize("sa,sb", MATMUL_SHAPES)
def test_matmul_equals_numpy(sa, sb):
    w = Valued()
    (a, va), (b, vb) = w.array(sa), w.array(sb)
    expected = np.matmul(va, vb)
    for result in (a @ b, tv.matmul(a, b)):
        assert isinstance(result, tv.Poly) == (np.ndim(expected) == 0)
        np.testing.assert_array_equal(w.number(result), expected)


@pytest.mark.parametrize("sa,sb", MATMUL_SHAPES[:8])
@pytest.mark.parametrize("dtype", [np.int64, np.float64, np.bool_, np.float32])
def test_matmul_with_numpy_operands(sa, sb, dtype):
    w = Valued(1)
    a, va = w.array(sa)
    n = (w.rng.integers(-3, 4, size=sb) % (2 if dtype is np.bool_ else 7)).astype(dtype)
    np.testing.assert_array_equal(w.number(a @ n), np.matmul(va, n.astype(float)))
    np.testing.assert_array_equal(w.number(tv.matmul(a, n)), np.matmul(va, n.astype(float)))
    b, vb = w.array(sb)
    m = w.rng.integers(-3, 4, size=sa).astype(dtype)
    np.testing.assert_array_equal(w.number(m @ b), np.matmul(m.astype(float), vb))
    np.testing.assert_array_equal(w.number(tv.matmul(m, b)), np.matmul(m.astype(float), vb))


DOT_SHAPES = [
    ((), ()),
    ((), (2, 3)),
    ((2, 2), ()),
    ((3,), (3,)),
    ((2, 3), (3,)),
    ((3,), (3, 4)),
    ((3,), (2, 3, 4)),
    ((2, 3), (5, 3, 4)),
    ((5, 2, 3), (7, 3, 4)),
    ((2, 0), (0, 3)),
    ((0, 3), (3, 4)),
]


@pytest.mark.parametrize("sa,sb", DOT_SHAPES)
def test_dot_equals_numpy(sa, sb):
    w = Valued(2)
    (a, va), (b, vb) = w.array(sa), w.array(sb)
    expected = np.dot(va, vb)
    result = tv.dot(a, b)
    assert isinstance(result, tv.Poly) == (np.ndim(expected) == 0)
    np.testing.assert_array_equal(w.number(result), expected)
    n = w.rng.integers(-3, 4, size=sb)
    np.testing.assert_array_equal(w.number(tv.dot(a, n)), np.dot(va, n))
    m = w.rng.integers(-3, 4, size=sa)
    np.testing.assert_array_equal(w.number(tv.dot(m, b)), np.dot(m, vb))


def test_views_read_like_their_copies():
    w = Valued(3)
    a, va = w.array((4, 3))
    b, vb = w.array((4, 5))
    np.testing.assert_array_equal(w.number(a.T @ b), va.T @ vb)
    np.testing.assert_array_equal(w.number(tv.dot(a[::2].T, b[::-2])), np.dot(va[::2].T, vb[::-2]))
    np.testing.assert_array_equal(w.number(tv.einsum("ij,ik->jk", a[1:], b[:3])), np.einsum("ij,ik->jk", va[1:], vb[:3]))


EINSUM_CASES = [
    ("ij,jk->ik", [(2, 3), (3, 4)]),
    ("ij,jk", [(2, 3), (3, 4)]),
    ("ii", [(3, 3)]),
    ("ii->i", [(3, 3)]),
    ("ba", [(2, 3)]),
    ("bA", [(2, 3)]),
    ("i,i", [(3,), (3,)]),
    ("i,i", [(1,), (3,)]),
    ("i,j->ij", [(2,), (3,)]),
    ("ijk->kji", [(2, 3, 4)]),
    ("...i,...i->...i", [(1, 3), (4, 3)]),
    ("...i,...i->...i", [(2, 1, 3), (5, 3)]),
    ("i...,i...", [(2, 3), (2, 3)]),
    ("ij,ki,kj->", [(4, 4), (3, 4), (3, 4)]),
    ("ij,jk,k->i", [(2, 3), (3, 4), (4,)]),
    (",", [(), ()]),
    ("ij->", [(0, 2)]),
    ("ij->j", [(0, 2)]),
]


@pytest.mark.parametrize("subscripts,shapes", EINSUM_CASES)
def test_einsum_equals_numpy(subscripts, shapes):
    w = Valued(4)
    expected_values = []
    # Every operand as polynomials, then every other one as a NumPy array.
    polys = []
    for s in shapes:
        x, v = w.array(s)
        polys.append(x)
        expected_values.append(v)
    expected = np.einsum(subscripts, *expected_values)
    result = tv.einsum(subscripts, *polys)
    assert isinstance(result, tv.Poly) == (np.ndim(expected) == 0)
    np.testing.assert_array_equal(w.number(result), expected)
    mixed = [v if k % 2 else x for k, (x, v) in enumerate(zip(polys, expected_values))]
    np.testing.assert_array_equal(w.number(tv.einsum(subscripts, *mixed)), expected)


def test_einsum_of_numbers_only_and_other_dtypes():
    a = np.arange(6).reshape(2, 3)
    assert float(tv.einsum("ij,ij", a, a)) == float(np.einsum("ij,ij", a, a))
    np.testing.assert_array_equal(tv.einsum("ij->ji", a).to_numpy(), a.T)
    b = np.array([True, False, True])
    assert float(tv.einsum("i,i", b.astype(np.int8), b)) == 2.0


def test_symbolic_results_print_exactly():
    gen = tv.VariableGenerator()
    x = gen.array("Binary", (2, 2), name="x")
    y = gen.array("Binary", (2, 2), name="y")
    assert str(x @ y) == "[[x_{0,0} y_{0,0} + x_{0,1} y_{1,0}, x_{0,0} y_{0,1} + x_{0,1} y_{1,1}],\n [x_{1,0} y_{0,0} + x_{1,1} y_{1,0}, x_{1,0} y_{0,1} + x_{1,1} y_{1,1}]]"
    assert str(tv.einsum("ij,ij", x, x)) == "x_{0,0} + x_{0,1} + x_{1,0} + x_{1,1}"
    s = gen.array("Ising", 3, name="s")
    assert str(tv.einsum("i,i", s, s)) == "3"
    assert str(tv.dot(s, np.array([2, 0, -1]))) == "2 s_0 - s_2"
    assert str(tv.einsum("i,i", s, np.array([1e-12, 1.0, 0.0]))) == "s_1"


def test_thread_limits_give_identical_results():
    gen = tv.VariableGenerator()
    q = gen.array("Binary", (30, 30))
    d = np.random.default_rng(5).integers(0, 9, size=(30, 30)).astype(float)
    results = []
    for threads in (1, 8):
        tv.set_num_threads(threads)
        results.append((str(tv.einsum("ij,ki,kj->", d, q[:-1], q[1:])), str(q @ q.T), str(tv.dot(q, q[0]))))
    assert results[0] == results[1]


# ---- errors ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "sa,sb,message",
    [
        ((), (), "matmul: Input operand 0 does not have enough dimensions (has 0, gufunc core with signature (n?,k),(k,m?)->(n?,m?) requires 1)"),
        ((3,), (), "matmul: Input operand 1 does not have enough dimensions (has 0, gufunc core with signature (n?,k),(k,m?)->(n?,m?) requires 1)"),
        ((3,), (2,), CORE.format(2, 3)),
        ((2, 3), (4, 5), CORE.format(4, 3)),
        ((3,), (2, 4, 5), CORE.format(4, 3)),
        ((2, 3, 4), (5,), CORE.format(5, 4)),
        ((2, 3, 4), (3, 4, 5), "Invalid operand shapes"),
        ((2, 3, 4), (3, 5, 6), CORE.format(5, 4)),
    ],
)
def test_matmul_messages(sa, sb, message):
    gen = tv.VariableGenerator()
    a, b = gen.array("Binary", sa), gen.array("Binary", sb)
    with pytest.raises(ValueError) as e:
        a @ b
    assert str(e.value) == message


@pytest.mark.parametrize(
    "sa,sb,message",
    [
        ((3,), (4,), CORE.format(4, 3)),
        ((2, 3), (4,), "shapes (2, 3) and (4, 1) not aligned: 4 (dim 0) != 3 (dim 1)"),
        ((2, 3), (4, 5), "shapes (2, 3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 1)"),
        ((2, 3), (6, 4, 5), "shapes (2, 3) and (6, 4, 5) not aligned: 4 (dim 1) != 3 (dim 1)"),
        ((3,), (4, 5), "shapes (3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 0)"),
    ],
)
def test_dot_messages(sa, sb, message):
    gen = tv.VariableGenerator()
    with pytest.raises(ValueError) as e:
        tv.dot(gen.array("Binary", sa), gen.array("Binary", sb))
    assert str(e.value) == message


DOT_MESSAGE = "einstein sum subscripts string contains a '.' that is not part of an ellipsis('...')"


@pytest.mark.parametrize(
    "subscripts,shapes,message",
    [
        ("i j", [(2,)], "invalid subscript ' ' in einstein sum subscripts string, subscripts must be letters"),
        ("i\u00e9", [(2,)], "invalid subscript '\u00e9' in einstein sum subscripts string, subscripts must be letters"),
        ("i.j", [(2,)], DOT_MESSAGE),
        ("i..j", [(2,)], DOT_MESSAGE),
        ("....", [(2,)], DOT_MESSAGE),
        ("...i...", [(2,)], DOT_MESSAGE),
        ("...->......", [(2,)], "einstein sum subscripts string contains a '.' that is not part of an ellipsis ('...')"),
        ("i->i,j", [(2,)], "invalid subscript ',' in einstein sum subscripts string, subscripts must be letters"),
        ("i->j", [(2,)], "einstein sum subscripts string included output subscript 'j' which never appeared in an input"),
        ("i->ii", [(2,)], "einstein sum subscripts string includes output subscript 'i' multiple times"),
        ("...i->i", [(2,)], "output has more dimensions than subscripts given in einstein sum, but no '...' ellipsis provided to broadcast the extra dimensions."),
        ("i", [(2,), (2,)], "more operands provided to einstein sum function than specified in the subscripts string"),
        ("i,j", [(2,)], "fewer operands provided to einstein sum function than specified in the subscripts string"),
        ("ij", [(2,)], "einstein sum subscripts string contains too many subscripts for operand 0"),
        ("i", [(2, 2)], "operand has more dimensions than subscripts given in einstein sum, but no '...' ellipsis provided to broadcast the extra dimensions."),
        ("i,i", [(2,), (3,)], "operands could not be broadcast together with remapped shapes"),
    ],
)
def test_einsum_messages(subscripts, shapes, message):
    operands = [np.zeros(s) for s in shapes]
    with pytest.raises(ValueError) as e:
        tv.einsum(subscripts, *operands)
    assert str(e.value) == message


def test_einsum_operand_errors():
    x = tv.VariableGenerator().array("Binary", 2)
    for bad in ([1, 2], (1, 2), 3, 2.5, None):
        with pytest.raises(TypeError, match="^invalid data type for einsum$"):
            tv.einsum("i,i", x, bad)
    with pytest.raises(TypeError, match="^must specify the einstein sum subscripts string and at least one operand$"):
        tv.einsum("i")
    with pytest.raises(TypeError):
        tv.einsum(b"i", x)


def test_two_generators_are_refused_by_every_product():
    x = tv.VariableGenerator().array("Binary", (2, 2))
    y = tv.VariableGenerator().array("Binary", (2, 2))
    z = tv.VariableGenerator().array("Binary", (3, 2, 2))
    for call in (
        lambda: x @ y,
        lambda: x @ z,
        lambda: x[0] @ y,
        lambda: x[0] @ y[0],
        lambda: tv.dot(x, y),
        lambda: tv.dot(x, z),
        lambda: tv.einsum("ij,jk->ik", x, y),
        lambda: tv.einsum("ij,ij", x, y),
        lambda: tv.sum([x[0, 0], y[0, 0]]),
    ):
        with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
            call()


def test_products_take_no_keywords_and_refuse_other_operands():
    x = tv.VariableGenerator().array("Binary", 2)
    with pytest.raises(TypeError):
        tv.matmul(x, arg1=x)
    for call in (lambda: tv.dot(None, x), lambda: tv.dot(x, None), lambda: tv.matmul(None, x),
                 lambda: tv.dot(np.ones(2), np.ones(2)), lambda: x @ [1, 2], lambda: x @ 2):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(ValueError, match="incompatible with dtype code"):
        tv.dot(x, np.ones(2, dtype=complex))


# ---- sum ---------------------------------------------------------------------------------


def test_sum_of_arrays():
    gen = tv.VariableGenerator()
    a = gen.array("Binary", (2, 3))
    assert str(tv.sum(a)) == str(a.sum()) == str(tv.sum(a, None))
    assert isinstance(tv.sum(a, (0, 1)), tv.Poly)
    assert isinstance(tv.sum(array=a, axis=(1, 0)), tv.Poly)
    assert str(tv.sum(a, 0)) == str(a.sum(0))
    assert isinstance(tv.sum(a[0], 0), tv.Poly)
    with pytest.raises(TypeError, match=r"^argument \(0, 'x'\) cannot be interpreted as axes$"):
        tv.sum(a, (0, "x"))
    with pytest.raises(IndexError):
        tv.sum(a, 2)


def test_sum_of_items():
    gen = tv.VariableGenerator()
    x, y = gen.scalar("Binary"), gen.scalar("Binary")
    assert tv.sum([]) == 0 and type(tv.sum([])) is int
    assert tv.sum(iter([])) == 0
    single = tv.sum([x])
    assert str(single) == str(x) and single is not x
    assert tv.sum([1, 2.5]) == 3.5
    assert str(tv.sum([x, 1, 2.5])) == str(x + 3.5)
    assert str(tv.sum([x, True])) == str(x + 1)
    assert str(tv.sum(p for p in [x, y])) == str(tv.sum([x, y]))
    assert str(tv.sum((x, y))) == str(x + y)  # a tuple goes to Python's own sum
    assert str(tv.sum([x, y], 10)) == str(x + y + 10)
    with pytest.raises(TypeError):
        tv.sum([x, None])


def test_sum_keeps_many_quadratics_compressed_and_matches_pairwise_addition():
    gen = tv.VariableGenerator()
    q = gen.array("Binary", 200)
    items = [q[i] * q[(i * 7 + 3) % 200] for i in range(200)] * 30
    assert str(tv.sum(items)) == str(builtins.sum(items))
    cubic = items + [q[0] * q[1] * q[2]]
    assert str(tv.sum(cubic)) == str(builtins.sum(cubic))


def test_sum_of_constraints():
    gen = tv.VariableGenerator()
    x, y = gen.scalar("Binary"), gen.scalar("Binary")
    c1, c2 = tv.equal_to(x, 1), tv.equal_to(y, 0)
    cl = tv.ConstraintList([c2])
    result = tv.sum([c1, cl])
    assert isinstance(result, tv.ConstraintList)
    assert len(result) == 2 and result[0] is not None
    assert isinstance(tv.sum(iter([c1, c2])), tv.ConstraintList)
    if hasattr(tv, "Model"):
        assert isinstance(tv.sum([x, c1]), tv.Model)


def test_mapped_and_deprecated_sums():
    gen = tv.VariableGenerator()
    q = gen.array("Binary", 12)
    f = lambda i: q[i]  # noqa: E731
    expected = {
        (3,): [0, 1, 2],
        (2, 5): [2, 3, 4],
        (0, 10, 3): [0, 3, 6, 9],
        (10, 0, -3): [10, 7, 4, 1],
        (4, 4): [],
        (5, 0): [],
    }
    for args, values in expected.items():
        with pytest.warns(DeprecationWarning, match=r"^tolvane\.sum\((start|start, stop|start, stop, step), func\) is deprecated"):
            result = tv.sum(*args, f)
        assert str(result) == str(builtins.sum([q[v] for v in values], tv.Poly()))
    with pytest.warns(DeprecationWarning), pytest.raises(ValueError, match="^'step' must not be zero$"):
        tv.sum(0, 10, 0, f)
    with pytest.warns(DeprecationWarning):
        assert str(tv.sum(stop=3, func=f)) == str(q[0] + q[1] + q[2])

    calls = []
    def g(v):
        calls.append(v)
        return q[v]
    assert str(tv.sum([2, 0, 1], g)) == str(q[2] + q[0] + q[1]) and calls == [2, 0, 1]
    assert str(tv.sum(range(4), f)) == str(q[0] + q[1] + q[2] + q[3])
    assert str(tv.sum({3: "a", 5: "b"}, f)) == str(q[3] + q[5])
    assert str(tv.sum((i for i in range(2)), f)) == str(q[0] + q[1])
    for bad in (lambda i: "text", lambda i: None):
        with pytest.raises(RuntimeError, match="^bad cast$"):
            tv.sum([1], bad)
    # None as func matches only in the converting pass, which a list never reaches (Python's own
    # sum takes it first); an int range does.
    with pytest.warns(DeprecationWarning), pytest.raises(RuntimeError, match="^bad function call$"):
        tv.sum(3, None)
    with pytest.warns(DeprecationWarning):
        assert str(tv.sum(0, None)) == str(tv.Poly())
    other = tv.VariableGenerator().array("Binary", 2)
    with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
        tv.sum([0, 1], lambda i: q[0] if i == 0 else other[0])

    class Unlistable:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            raise KeyError(i)

    with pytest.raises(ValueError, match="^failed to convert to list$"):
        tv.sum(Unlistable(), f)


class NextOnly:
    """An iterator with __next__ but no __iter__, as the iterator forms of sum accept it."""

    def __init__(self, items):
        self.items = list(items)

    def __next__(self):
        if not self.items:
            raise StopIteration
        return self.items.pop(0)


def test_sums_walk_iterators_without_iter():
    q = tv.VariableGenerator().array("Binary", 4)
    assert str(tv.sum(NextOnly([q[0], q[2], 1.5]))) == str(q[0] + q[2] + 1.5)
    assert tv.sum(NextOnly([])) == 0
    fetched = []

    def f(i):
        fetched.append(i)
        return q[i]

    assert str(tv.sum(NextOnly([3, 1]), f)) == str(q[3] + q[1]) and fetched == [3, 1]


def test_module_functions_carry_their_documentation():
    assert tv.einsum.__doc__.startswith("einsum(subscripts: str, *operands: tolvane.PolyArray | numpy.ndarray)")
    assert "Matrix multiplication for polynomial arrays and NumPy arrays." in tv.matmul.__doc__
    assert "Compute dot product for polynomial arrays and NumPy arrays." in tv.dot.__doc__
    lines = tv.sum.__doc__.splitlines()
    assert lines[0] == "sum(array: tolvane.PolyArray[_Dim], axis: None = None) -> tolvane.Poly"
    assert lines[10] == "sum(iterable: Iterable, /, start: object = 0) -> typing.Any"
    assert lines[2] == ("sum(arg: collections.abc.Sequence[tolvane.Poly | float] | collections.abc.Iterator[tolvane.Poly | "
                        "float]) -> tolvane.Poly")  # positional-only alone: no marker
