import math
import warnings

import pytest

import tolvane
from tolvane import Poly, VariableGenerator, VariableType


@pytest.fixture(autouse=True)
def default_print_options():
    yield
    tolvane.set_printoptions(full_print=False, precision=15, poly_threshold=1000, poly_latex_threshold=10)


@pytest.fixture
def v():
    """Binary q_0 .. q_3, integer n_0, n_1, Ising s_0, s_1 and real x_0, x_1 of one generator."""
    g = VariableGenerator()
    q = [g.scalar("Binary") for _ in range(4)]
    n = [g.scalar("Integer") for _ in range(2)]
    s = [g.scalar("Ising") for _ in range(2)]
    x = [g.scalar("Real") for _ in range(2)]

    class Vars:
        pass

    r = Vars()
    r.g, r.q, r.n, r.s, r.x = g, q, n, s, x
    return r


# ---- text forms ----------------------------------------------------------------------------


def test_text_forms(v):
    q0, q1, q2, q3 = v.q
    cases = [
        (Poly(), "0"),
        (Poly(-3), "-3"),
        (Poly(2.5), "2.5"),
        (-q0, "- q_0"),
        (1 - q0, "- q_0 + 1"),
        (2 * q0 * q1 - 3 * q2 + 1, "2 q_0 q_1 - 3 q_2 + 1"),
        (0.5 * v.n[0] ** 3 - v.n[0] ** 2, "0.5 n_0^3 - n_0^2"),
        (q1 * q2 + q0 * q3, "q_0 q_3 + q_1 q_2"),
        (q0 * 1.00000000005 + q1 * 1.0000000002, "q_0 + 1.0000000002 q_1"),
    ]
    for p, text in cases:
        assert str(p) == text
        assert repr(p) == f"Poly({text})"
        assert p._repr_latex_() == f"$\\displaystyle {text}$"
    assert "__format__" not in Poly.__dict__ and "_repr_pretty_" not in Poly.__dict__


@pytest.mark.parametrize(
    "options, n_terms, text, latex",
    [
        ({"poly_threshold": 4, "poly_latex_threshold": 4}, None,
         "q_0 + q_1 + ... - q_3 + 1", "q_0 + q_1 + \\cdots - q_3 + 1"),
        ({"poly_threshold": 4, "poly_latex_threshold": 4, "full_print": True}, None,
         "q_0 + q_1 + q_2 - q_3 + 1", "q_0 + q_1 + q_2 - q_3 + 1"),
        ({"poly_threshold": 3, "poly_latex_threshold": 10}, None, "q_0 + ... + 1", "q_0 + q_1 + q_2 - q_3 + 1"),
        ({"precision": 3}, 1, "0.333 q_0 + 1.23e+03 q_1", None),
    ],
)
def test_print_options(v, options, n_terms, text, latex):
    q0, q1, q2, q3 = v.q
    p = q0 + q1 + q2 - q3 + 1 if n_terms is None else q0 / 3 + 1234.5 * q1
    tolvane.set_printoptions(**options)
    assert str(p) == text
    assert repr(p) == f"Poly({text})"
    if latex is not None:
        assert p._repr_latex_() == f"$\\displaystyle {latex}$"


def test_default_thresholds():
    g = VariableGenerator()
    p = Poly()
    for _ in range(1001):
        p += g.scalar("Binary")
    text = str(p)
    assert text.count(" + ") == 1000 and " + ... + " in text
    assert text.startswith("q_0 + q_1") and text.endswith("q_{999} + q_{1000}")
    assert len(p._repr_latex_().split(" + ")) == 11  # 5 terms, \cdots, 5 terms


# ---- construction ------------------------------------------------------------------------


def test_constructors(v):
    assert len(Poly()) == 0 and Poly() == 0
    assert len(Poly(1e-11)) == 0
    assert Poly(2.5) == 2.5 and Poly(3) == 3
    assert str(Poly(v.q[0].as_variable())) == "q_0"
    constant = Poly(7) + 0 * v.q[0]
    assert Poly(constant) == 7
    other = VariableGenerator().scalar("Binary")
    assert str(Poly(constant) + other) == "q_0 + 7"  # a constant made from a Poly has no allocator
    for bad in (v.q[0], "1", None, [1.0]):
        with pytest.raises(TypeError):
            Poly(bad)


# ---- operators ---------------------------------------------------------------------------


def test_arithmetic_matrix(v):
    q0, q1 = v.q[:2]
    n0 = v.n[0]
    s0, s1 = v.s
    cases = [
        (q0 + q1, "q_0 + q_1"),
        (q0 + 2, "q_0 + 2"),
        (2 + q0, "q_0 + 2"),
        (q0 + True, "q_0 + 1"),
        (q0 - q1, "q_0 - q_1"),
        (q0 - 2, "q_0 - 2"),
        (2 - q0, "- q_0 + 2"),
        (q0 * q1, "q_0 q_1"),
        (q0 * q0, "q_0"),
        (s0 * s0, "1"),
        (n0 * n0, "n_0^2"),
        (3 * q0, "3 q_0"),
        (q0 * Poly(3.0), "3 q_0"),
        (q0 / 4, "0.25 q_0"),
        (+q0, "q_0"),
        (-q0, "- q_0"),
        (q0 - q0, "0"),
        (~q0, "- q_0 + 1"),
        (~n0, "- n_0 + 1"),
        (q0 & q1, "q_0 q_1"),
        (q0 & True, "q_0"),
        (q0 & False, "0"),
        (True & q0, "q_0"),
        (q0 | q1, "- q_0 q_1 + q_0 + q_1"),
        (q0 | True, "1"),
        (False | q0, "q_0"),
        (q0 ^ q1, "- 2 q_0 q_1 + q_0 + q_1"),
        (True ^ q0, "- q_0 + 1"),
        (q0 ^ False, "q_0"),
        (s0 * s1 * s0, "s_1"),
        ((q0 + 1) ** 0, "1"),
        ((q0 + q1) ** 1, "q_0 + q_1"),
        ((q0 + q1) ** 2, "2 q_0 q_1 + q_0 + q_1"),
        ((n0 + 1) ** 3, "n_0^3 + 3 n_0^2 + 3 n_0 + 1"),
        (q0 + tolvane_number(), "q_0 + 1.5"),
    ]
    for p, text in cases:
        assert isinstance(p, Poly)
        assert str(p) == text


class tolvane_number:
    """An object with __float__ only: a number in the converting pass."""

    def __float__(self):
        return 1.5


def test_division_by_zero_gives_infinities(v):
    assert str((v.q[0] - v.q[1]) / 0.0) == "inf q_0 - inf q_1"


def test_numpy_scalars_are_numbers(v):
    np = pytest.importorskip("numpy")
    for scalar in (np.float64(1), np.int32(1), np.float32(1)):
        r = v.q[0] + scalar
        assert isinstance(r, Poly) and str(r) == "q_0 + 1"
    assert Poly.__array_priority__ == 10 and type(Poly.__array_priority__) is int
    assert "__array_ufunc__" not in dir(Poly)


class Reflecting:
    """Stands for an operand of another class: it has a length (axes) and a float value."""

    def __len__(self):
        return 1

    def __float__(self):
        return 1.0

    def __radd__(self, other):
        return "reflected"

    __rsub__ = __rmul__ = __rtruediv__ = __rand__ = __ror__ = __rxor__ = __radd__


@pytest.mark.parametrize(
    "op",
    [
        lambda p, o: p + o,
        lambda p, o: p - o,
        lambda p, o: p * o,
        lambda p, o: p / o,
        lambda p, o: p & o,
        lambda p, o: p | o,
        lambda p, o: p ^ o,
    ],
)
def test_operands_with_axes_go_to_the_reflected_operator(v, op):
    assert op(v.q[0], Reflecting()) == "reflected"


@pytest.mark.parametrize(
    "expr",
    [
        lambda p: p + "a",
        lambda p: p + None,
        lambda p: p + [1.0],
        lambda p: p * p.as_variable(),
        lambda p: 1 / p,
        lambda p: p / p,
        lambda p: p & 1,
        lambda p: 1 | p,
        lambda p: p ^ 0,
        lambda p: p < 1,
        lambda p: p <= p,
        lambda p: 2**p,
        lambda p: abs(p),
        lambda p: p @ p,
    ],
)
def test_unaccepted_operands_raise_type_error(v, expr):
    with pytest.raises(TypeError):
        expr(v.q[0])


def test_comparisons(v):
    q0, q1 = v.q[:2]
    assert q0 + q1 == q1 + q0 and not (q0 + q1 != q1 + q0)
    assert (q0 + 1e-11) == q0
    assert q0 != q1
    assert Poly() == 1e-11 and Poly(1.0) == 1.0 + 5e-11 and not (Poly(1.0) == 1.001)
    assert (q0 == "a") is False and (q0 != None) is True  # noqa: E711
    assert Poly.__eq__(q0, "a") is NotImplemented


def test_hash_is_identity(v):
    a, b = v.q[0] + 1, v.q[0] + 1
    assert a == b and hash(a) != hash(b)
    assert len({a: 1, b: 2}) == 2 and {a: 1}[a] == 1


def test_power_exponents(v):
    p = v.q[0] + 1
    with pytest.raises(ValueError, match="^exponent value must be greater than or equal to 0$"):
        p**-1
    with pytest.raises(TypeError, match="incompatible function arguments"):
        p**2.5
    with pytest.raises(TypeError):
        p ** (2**31)

    class Two:
        def __index__(self):
            return 2

    assert str(p ** Two()) == "3 q_0 + 1"
    q = p
    q **= 0
    assert q is p and str(p) == "1"
    assert str(p + VariableGenerator().scalar("Binary")) == "q_0 + 1"  # the constant 1 has no allocator


def test_in_place_operators(v):
    q0, q1 = v.q[:2]
    p = q0 + 0
    same = p
    p += 1
    p -= q1
    p *= 2
    p |= False
    p ^= False
    p &= True
    assert p is same and str(p) == "2 q_0 - 2 q_1 + 2"
    p += p
    assert p is same and str(p) == "4 q_0 - 4 q_1 + 4"
    p *= p
    assert str(p) == "- 32 q_0 q_1 + 48 q_0 - 16 q_1 + 16"
    p -= p
    assert p is same and str(p) == "0"
    d = q0 + q1
    alias = d
    d /= 2
    assert d is not alias and str(d) == str(alias) == "0.5 q_0 + 0.5 q_1"


def test_allocator_rule(v):
    other = VariableGenerator().scalar("Binary")
    p = v.q[0] + 1
    message = "^arithmetic operation between polynomials with different variable allocator is invalid$"
    for expr in (lambda: p + other, lambda: p - other, lambda: p == other, lambda: p * other, lambda: p | other):
        with pytest.raises(ValueError, match=message):
            expr()
    before = str(p)
    for op in ("__iadd__", "__isub__", "__imul__", "__ior__", "__ixor__", "__iand__"):
        with pytest.raises(ValueError, match=message):
            getattr(p, op)(other)
        assert str(p) == before
    assert str(p * (Poly(3) + 0 * other)) == "3 q_0 + 3"  # a constant only scales
    empty = v.q[0] - v.q[0]
    with pytest.raises(ValueError):
        empty + other  # the empty difference keeps its allocator


# ---- casts and length --------------------------------------------------------------------


@pytest.mark.parametrize(
    "value, expected",
    [(2.7, 2), (-2.7, -2), (0.0, 0), (1e20, 100000000000000000000), (-(2.0**40), -(2**40))],
)
def test_int_follows_python(value, expected):
    p = Poly(value)
    assert int(p) == expected and p.__index__() == expected


@pytest.mark.parametrize(
    "value, error, message",
    [(math.inf, OverflowError, "cannot convert float infinity to integer"),
     (math.nan, ValueError, "cannot convert float NaN to integer")],
)
def test_int_of_non_finite_constants(value, error, message):
    with pytest.raises(error, match=f"^{message}$"):
        int(Poly(value))


def test_casts(v):
    q0 = v.q[0]
    assert int(Poly()) == 0 and float(Poly(2.5)) == 2.5
    assert [10, 11, 12, 13][Poly(3)] == 13
    for cast in (int, float, lambda p: [1][p]):
        with pytest.raises(ValueError, match="^only constant Poly can be converted to a number value$"):
            cast(q0 + 1)
    assert bool(Poly()) is False and bool(Poly(1.0)) is True and bool(Poly(1.00000000005)) is True
    for p in (Poly(0.5), Poly(2), q0):
        with pytest.raises(ValueError, match="^only constant Poly with 0 or 1 can be converted to a bool value$"):
            bool(p)
    assert len(Poly()) == 0 and len(2 * q0 * v.q[1] + 3) == 2 and len(q0) == 1


# ---- iteration ---------------------------------------------------------------------------


def test_iteration(v):
    q0, q1 = v.q[:2]
    terms = list(2 * q0 * q1 + 3)
    assert len(terms) == 2
    (variables, c), (constant_vars, k) = terms
    assert c == 2.0 and k == 3.0 and constant_vars == ()
    assert all(isinstance(x, Poly) for x in variables) and variables[0] == q0 and variables[1] == q1
    (square,) = list(v.n[0] * v.n[0])
    assert square[0] == (v.n[0], v.n[0]) and square[1] == 1.0
    assert list(Poly()) == []
    it = iter(q0)
    assert iter(it) is it and type(it) is Poly.Iterator
    next(it)
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)


def test_iterator_keeps_its_polynomial_alive(v):
    p = v.q[0] + v.q[1]
    it = iter(p)
    del p
    assert [c for _, c in it] == [1.0, 1.0]


def test_iterator_survives_changes_of_its_polynomial():
    g = VariableGenerator()
    p = g.scalar("Binary") + g.scalar("Binary") + 1
    seen = []
    for variables, c in p:
        seen.append(c)
        for _ in range(200):  # grows and rehashes the term map under the iteration
            p += g.scalar("Binary")
        p *= 3
    assert seen == [1.0, 1.0, 1.0]
    assert len(p) == 603


def test_large_products_in_the_compressed_form():
    g = VariableGenerator()
    s = Poly()
    for _ in range(200):
        s += g.scalar("Binary")
    square = s * s  # big enough for the compressed form
    assert len(square) == 200 * 199 // 2 + 200
    assert (square.is_linear(), square.is_quadratic(), square.degree()) == (False, True, 2)
    assert str(square).startswith("2 q_0 q_1 + 2 q_0 q_2 + ")
    it = iter(square)
    first = next(it)
    square += 5  # leaves the compressed form under the iteration
    rest = list(it)
    variables = [Poly(u) for u in g.variables]
    assert first == ((variables[0], variables[1]), 2.0)
    assert len(rest) == len(square) - 2 and rest[-1] == ((variables[199],), 1.0)


# ---- single-variable properties and variables --------------------------------------------


def test_single_variable_properties(v):
    n0 = v.n[0]
    assert n0.id == 4 and n0.type == VariableType.Integer and n0.name == "n_0"
    n0.name = "count"
    assert str(3 * n0) == "3 count" and v.g.variables[4].name == "count"
    n0.lower_bound = 2
    n0.upper_bound = 5.5
    assert (n0.lower_bound, n0.upper_bound) == (2.0, 5.5)
    n0.lower_bound = None
    assert n0.lower_bound is None
    assert n0.as_variable() == v.g.variables[4]
    with pytest.raises(ValueError, match="leaves no value for a Binary variable"):
        v.q[0].lower_bound = 2
    for attr in ("id", "type", "name", "lower_bound", "upper_bound"):
        with pytest.raises(RuntimeError, match="^Not a single variable but a polynomial or constant$"):
            getattr(2 * n0, attr)
    with pytest.raises(RuntimeError):
        (n0 + 1).name = "x"
    with pytest.raises(RuntimeError):
        Poly(1).as_variable()
    with pytest.raises(TypeError):
        n0.name = 3
    for attr in ("id", "type", "variables"):
        with pytest.raises(AttributeError):
            setattr(n0, attr, 1)


def test_variables_by_id(v):
    x, y = v.q[2], v.q[1]
    assert [u.id for u in (x * y + y).variables] == [1, 2]
    assert Poly(1).variables == []


# ---- substitution ------------------------------------------------------------------------


def test_substitution(v):
    q0, q1, q2 = v.q[:3]
    n0, n1 = v.n
    s0, s1 = v.s
    cases = [
        (n0 * n1 + n0, {n0: 1}, "n_1 + 1"),
        (n0 * n1 + n0, {n0: n1}, "n_1^2 + n_1"),
        (n0 - n1, {n0: n1, n1: n0}, "- n_0 + n_1"),
        (q0 * q1, {q1: q0}, "q_0"),
        (s0 * s1, {s1: s0}, "1"),
        (q0 * q1 + q2, {q0: 0}, "q_2"),
        (q0 + q1, {q0: q1}, "2 q_1"),
        (q0 + q1, {}, "q_0 + q_1"),
        (q0 + q1, {q0.as_variable(): 1}, "q_1 + 1"),
        (q0 + q1, {q0: Poly(1)}, "q_1 + 1"),
        (q0 + q1, {q0: Poly()}, "q_1"),
        (1e-6 * v.x[0] * v.x[1], {v.x[0]: 1e-5, v.x[1]: 1e6}, "1e-05"),  # one product, then the zero test
        (q0 + 1, {q0.as_variable(): 1, q0: 0}, "1"),  # the later item wins
        (Poly(2), {q0: 1}, "2"),
    ]
    for p, mapping, text in cases:
        before = str(p)
        assert str(p.substitute(mapping)) == text
        assert str(p.substitute(mapping=mapping)) == text
        assert str(p) == before


def test_substitution_warnings(v):
    q0, q1, x = v.q[0], v.q[1], v.x[0]
    with pytest.warns(Warning) as record:
        r = (q0 + q0 * q1).substitute({q0: 0.5})
    assert str(r) == "0.5 q_1 + 0.5"
    assert [str(w.message) for w in record] == ["Substituting variable q_0 with 0.5 is out of bounds."] * 2
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert str((q0 + q1).substitute({q0: 0.5, q1: x})) == "x_0 + 0.5"  # as polynomials: no check
        assert str(x.substitute({x: 1e300})) == "1e+300"


def test_substitution_refusals(v):
    q0, q1 = v.q[:2]
    p = q0 + q1
    with pytest.raises(TypeError, match="^key must be a single variable$"):
        p.substitute({2 * q0: 1})
    with pytest.raises(TypeError, match="^key must be a single variable$"):
        p.substitute({q0 + 1: q1})
    for mapping in ({"q_0": 1}, {q0: "1"}, {q0: [1.0]}, {1: 1}, 3, None):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            p.substitute(mapping)
    with pytest.raises(AttributeError):
        p.substitute([1])
    other = VariableGenerator().scalar("Binary")
    message = "^arithmetic operation between polynomials with different variable allocator is invalid$"
    for mapping in ({other: 1}, {other: q0}, {q0: 1, other: 2}):
        with pytest.raises(ValueError, match=message):
            p.substitute(mapping)
    with pytest.raises(ValueError, match=message):
        p.substitute({q0: other})


# ---- inspection --------------------------------------------------------------------------


def test_inspection(v):
    q0, q1 = v.q[:2]
    n0 = v.n[0]
    rows = [
        # poly, is_number, is_variable, is_linear, is_quadratic, degree
        (Poly(), True, False, True, True, -1),
        (Poly(3), True, False, True, True, 0),
        (q0, False, True, True, True, 1),
        (q0 * 1.00000000005, False, True, True, True, 1),
        (2 * q0, False, False, True, True, 1),
        (q0 + 1, False, False, True, True, 1),
        (q0 * q1, False, False, False, True, 2),
        (n0 * n0, False, False, False, True, 2),
        (n0**3, False, False, False, False, 3),
    ]
    for p, number, variable, linear, quadratic, degree in rows:
        assert (p.is_number(), p.is_variable(), p.is_linear(), p.is_quadratic(), p.degree()) == (
            number, variable, linear, quadratic, degree), str(p)


def test_as_dict(v):
    x0, x1 = v.n
    p = 3 * x0 - 2 * x0 * x1 + 5
    d = p.as_dict()
    assert d == {(): 5.0, (4,): 3.0, (4, 5): -2.0}
    assert list(d) == [k for k in (tuple(u.id for u in vs) for vs, _ in p)]
    assert p.asdict() == d and Poly().as_dict() == {}
    assert all(type(c) is float for c in d.values())


# ---- documentation -----------------------------------------------------------------------


def test_docs():
    assert Poly.__doc__ == "The polynomial class used for representing objective functions and constraints."
    assert "Add a polynomial, a number, an array, or a constraint to the polynomial." in Poly.__add__.__doc__
    assert Poly.__int__.__doc__.replace("__int__", "__index__") == Poly.__index__.__doc__
    assert Poly.asdict.__doc__.startswith(
        "asdict(self) -> dict[tuple[int, ...], float]\n\nalias of :meth:`~tolvane.Poly.as_dict`\n")
    assert Poly.name.__doc__.startswith("Variable name. Only valid for polynomials that represent a single variable.")
    assert "RuntimeError: The polynomial is not a single variable." in Poly.lower_bound.__doc__
    assert Poly.substitute.__doc__.splitlines()[0] == (
        "substitute(self, mapping: collections.abc.Mapping[tolvane.Poly, tolvane.Poly | float | int] | "
        "collections.abc.Mapping[tolvane.Variable, tolvane.Poly | float | int]) -> tolvane.Poly"
    )
    assert Poly.Iterator.__next__.__doc__.startswith(
        "__next__(self) -> tuple[tuple[tolvane.Poly, ...], float]")
    assert "ValueError: The exponent is negative." in Poly.__pow__.__doc__
