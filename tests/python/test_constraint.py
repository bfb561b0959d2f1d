import copy
import math
import os
import sys
import warnings

import pytest

import tolvane
from tolvane import Constraint, ConstraintList, PenaltyFormulation, Poly, VariableGenerator

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
from python_clients import ScriptedClient, degrees  # noqa: E402


@pytest.fixture(autouse=True)
def default_print_options():
    yield
    tolvane.set_printoptions(full_print=False, precision=15, constraintlist_threshold=100,
                             constraintlist_latex_threshold=10)


@pytest.fixture
def q():
    """Three binary variables q_0, q_1, q_2 of one generator."""
    g = VariableGenerator()
    return [g.scalar("Binary") for _ in range(3)]


@pytest.fixture
def f(q):
    return q[0] + q[1] + q[2]


def caught(fn):
    """The warnings fn emits, as (category, text) pairs."""
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        result = fn()
    return result, [(x.category, str(x.message)) for x in w]


SUM_HINT = ("If you see this message when calling the built-in sum() function, it is recommended to use "
            "tolvane.sum() instead of the built-in function for efficiency")
LIST_SUM_HINT = "tolvane.sum() is recommended instead of built-in sum() for concatenating ConstraintList"


# ---- PenaltyFormulation ----------------------------------------------------------------------


def test_penalty_formulation_is_an_enum():
    import enum
    assert issubclass(PenaltyFormulation, enum.Enum)
    assert [m.name for m in PenaltyFormulation] == ["Default", "IntegerVariable", "RealVariable", "Relaxation",
                                                    "LinearRelaxation", "QuadraticRelaxation"]
    assert [m.value for m in PenaltyFormulation] == list(range(6))
    assert str(PenaltyFormulation.RealVariable) == "RealVariable"
    assert repr(PenaltyFormulation.RealVariable) == "PenaltyFormulation.RealVariable"
    assert PenaltyFormulation.Relaxation.__doc__.startswith("Use :attr:`~tolvane.PenaltyFormulation.LinearRelaxation`")


# ---- constructor and properties --------------------------------------------------------------


@pytest.mark.parametrize("args, kwargs, conditional", [
    (((0, 1),), {}, ("BW", (0.0, 1.0))),
    (((None, 1),), {}, ("LE", 1.0)),
    (((2, None),), {}, ("GE", 2.0)),
    (((1, 1 + 1e-11),), {}, ("EQ", 1.0)),
    ((1,), {}, ("EQ", 1.0)),
    ((), {"le": 1}, ("LE", 1.0)),
    ((), {"ge": 1}, ("GE", 1.0)),
])
def test_constructor_overloads(f, args, kwargs, conditional):
    p = 3 * f
    k = Constraint(f, *args, penalty=p, **kwargs) if kwargs else Constraint(f, *args, p)
    assert k.conditional[1:] == conditional
    assert k.label == ""
    assert k.weight == 1.0
    assert k.penalty == p  # a given penalty is used as it is


def test_constructor_refusals(f):
    with pytest.raises(TypeError):
        Constraint(f, (0, 1, 2), f)
    with pytest.raises(ValueError, match="at least one of lower or upper must not be None"):
        Constraint(f, (None, None), f)
    with pytest.raises(ValueError, match="invalid bounds for operator BW"):
        Constraint(f, (2, 1), f)


def test_weight_property(f):
    k = tolvane.less_equal(f, 2)
    k.weight = 2
    assert k.weight == 2.0 and type(k.weight) is float
    for bad, text in [(-1, "negative"), (math.inf, "non-finite"), (math.nan, "non-finite")]:
        with pytest.raises(ValueError, match=text):
            k.weight = bad
        assert k.weight == 2.0
    k.weight = -0.0
    assert k.weight == 0.0
    assert k.penalty == Poly()
    k.weight = 1
    assert k.weight == 1.0
    with pytest.raises(AttributeError):
        k.penalty = f
    with pytest.raises(AttributeError):
        k.conditional = (f, "EQ", 1.0)


def test_penalty_is_weighted(f):
    k = tolvane.equal_to(f, 1)
    base = k.penalty
    assert base == (f - 1) ** 2
    k.weight = 2
    assert k.penalty == 2 * base
    assert k.penalty is not k.penalty  # a new object every read


def test_penalty_errors_reach_python():
    g = VariableGenerator()
    a, b, d = (g.scalar("Integer") for _ in range(3))
    k, w = caught(lambda: tolvane.less_equal(a * b * d, 4))
    assert [t for _, t in w] == ["estimating min and max value for high-order polynomials of integer or real "
                                 "variables is currently NOT supported"]
    with pytest.raises(RuntimeError, match="failed to generate penalty: cannot estimate the range"):
        k.penalty


def test_label_property_is_shared(f):
    k = tolvane.equal_to(f, 1)
    lst = ConstraintList([k])
    k.label = "renamed"
    assert lst[0].label == "renamed"
    assert str(lst).startswith("[renamed: ")


@pytest.mark.parametrize("make", [
    lambda f, x, label: Constraint(f, 1, f, label),
    lambda f, x, label: tolvane.equal_to(f, 1, label),
    lambda f, x, label: tolvane.clamp(f, (0, 1), label),
    lambda f, x, label: tolvane.less_equal(x, 1, label, axis=0),
    lambda f, x, label: tolvane.domain_wall(x, label),
])
def test_label_is_a_str_only(f, q, make):
    x = tolvane.PolyArray(q)
    assert make(f, x, "é").label == "é"
    with pytest.raises(TypeError):
        make(f, x, b"c")
    k = tolvane.equal_to(f, 1, "c")
    with pytest.raises(TypeError):
        k.label = b"d"
    assert k.label == "c"


def test_conditional_is_a_copy(f):
    k = tolvane.less_equal(f, 3)
    left, op, right = k.conditional
    assert (op, right) == ("LE", 3.0) and left == f
    left += 7
    assert k.conditional[0] == f
    assert tolvane.clamp(f, (1, 2)).conditional[1:] == ("BW", (1.0, 2.0))


def test_array_priority():
    assert Constraint.__array_priority__ == 10 and type(Constraint.__array_priority__) is int
    assert ConstraintList.__array_priority__ == 10 and type(ConstraintList.__array_priority__) is int


# ---- operators -------------------------------------------------------------------------------


def test_weight_operators(f):
    k = tolvane.equal_to(f, 1)
    k2 = k * 2
    assert (k2.weight, k.weight) == (2.0, 1.0)
    assert k2 != k and not (k2 == k)
    assert (3 * k).weight == 3.0
    assert (k / 4).weight == 0.25
    same = k
    k *= 5
    assert same is k and k.weight == 5.0
    k /= 5
    assert same is k and k.weight == 1.0
    with pytest.raises(ValueError, match="penalty weight cannot be set to a negative value"):
        k * -1
    with pytest.raises(ValueError, match="non-finite"):
        k / 0
    assert k.weight == 1.0


def test_comparison_with_other_objects(f):
    k = tolvane.equal_to(f, 1)
    assert (k == 3) is False
    assert (k != "text") is True
    assert k == k
    assert tolvane.equal_to(f, 1) != tolvane.equal_to(f, 1)  # separate conditions


def test_constraint_addition_shares(f):
    k1, k2 = tolvane.equal_to(f, 1), tolvane.less_equal(f, 2)
    lst = k1 + k2
    assert type(lst) is ConstraintList
    assert lst[0] is k1 and lst[1] is k2
    k1.weight = 4
    assert lst[0].weight == 4.0


@pytest.mark.parametrize("start", [0, False])
def test_sum_start_returns_the_constraint(f, start):
    k = tolvane.equal_to(f, 1)
    r, w = caught(lambda: start + k)
    assert r is k
    assert w == [(FutureWarning, SUM_HINT)]


@pytest.mark.parametrize("start, error", [(1, ValueError), (True, ValueError), (0.0, TypeError),
                                          (2 ** 40, TypeError)])
def test_sum_start_refusals(f, start, error):
    k = tolvane.equal_to(f, 1)
    with pytest.raises(error):
        start + k
    lst = ConstraintList([k])
    with pytest.raises(error):
        start + lst


def test_builtin_sum(f):
    k1, k2 = tolvane.equal_to(f, 1), tolvane.less_equal(f, 2)
    r, w = caught(lambda: sum([k1, k2]))
    assert list(r) == [k1, k2] and len(w) == 1
    r, w = caught(lambda: sum([k1]))
    assert r is k1
    l1, l2 = ConstraintList([k1]), ConstraintList([k2])
    r, w = caught(lambda: sum([l1, l2]))
    assert list(r) == [k1, k2] and w == [(FutureWarning, LIST_SUM_HINT)]
    r, w = caught(lambda: sum([l1]))
    assert r is l1


def test_warning_turned_error_fails_the_call(f):
    k = tolvane.equal_to(f, 1)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeError, match="Unknown internal error occurred"):
            0 + k


# ---- factories -------------------------------------------------------------------------------


def test_factories(f):
    k = tolvane.equal_to(f, 2)
    assert k.conditional[1:] == ("EQ", 2.0) and k.weight == 1.0 and k.label == ""
    assert tolvane.one_hot(f, "h").conditional[1:] == ("EQ", 1.0)
    assert tolvane.one_hot(f, "h").label == "h"
    r = tolvane.less_equal(f, 3).conditional[2]
    assert r == 3.0 and type(r) is float
    assert tolvane.greater_equal(f, 1, "g").conditional[1:] == ("GE", 1.0)


@pytest.mark.parametrize("name", ["relaxation", "RELAXATION", "Relaxation", PenaltyFormulation.Relaxation])
def test_formulation_by_name_or_member(f, name):
    k = tolvane.less_equal(f, 2, penalty_formulation=name)
    assert k.penalty == (f - 1) ** 2  # the quadratic relaxation of a linear left-hand side


@pytest.mark.parametrize("name", ["Relaxation ", "linear_relaxation", "linear"])
def test_formulation_name_refused(f, name):
    with pytest.raises(ValueError, match=f"conversion from string {name} to enum type PenaltyFormulation failed"):
        tolvane.less_equal(f, 2, penalty_formulation=name)


def test_formulation_is_keyword_only(f):
    with pytest.raises(TypeError):
        tolvane.less_equal(f, 2, "", PenaltyFormulation.Relaxation)
    with pytest.raises(TypeError):
        tolvane.less_equal(f, 2, penalty_formulation=3)


def test_clamp_forms(f):
    assert tolvane.clamp(f, (1, 1 + 1e-11)).conditional[1:] == ("EQ", 1.0)
    assert tolvane.clamp(f, (None, 3)).conditional[1:] == ("LE", 3.0)
    assert tolvane.clamp(f, (1, None)).conditional[1:] == ("GE", 1.0)
    # A one-sided clamp keeps the formulation it was given.
    one_sided = tolvane.clamp(f, (None, 2), penalty_formulation="QuadraticRelaxation")
    assert one_sided.penalty == (f - 1) ** 2
    with pytest.raises(ValueError, match="the given bounds are not valid"):
        tolvane.clamp(f, (None, None))
    with pytest.raises(ValueError, match="invalid bounds for operator BW"):
        tolvane.clamp(f, (2, 1))
    with pytest.raises(ValueError, match="conversion from string bad"):
        tolvane.clamp(f, (None, None), penalty_formulation="bad")  # the name is resolved first
    with pytest.raises(TypeError):
        tolvane.clamp(f, (1, 2, 3))


def test_factories_copy_the_polynomial(f, q):
    p = f * 1
    k = tolvane.equal_to(p, 1)
    p += q[0]
    assert k.conditional[0] == f


def test_infeasible_condition_warns(q):
    _, w = caught(lambda: tolvane.less_equal(q[0] + q[1], -1))
    assert w == [(Warning, "infeasible constraint q_0 + q_1 <= -1: The possible left-hand-side value is 0 <= LHS <= 2,"
                           " and the penalty function will be 0 if generated")]
    _, w = caught(lambda: tolvane.less_equal(q[0] + q[1], 0))
    assert w == []


# ---- satisfaction ----------------------------------------------------------------------------


def test_is_satisfied_with_mapping(q):
    k = tolvane.equal_to(q[0] + q[1], 1)
    assert k.is_satisfied({q[0]: 1, q[1]: 0}) is True
    assert k.is_satisfied({q[0]: 1, q[1]: 1e-11}) is True
    r, w = caught(lambda: k.is_satisfied({q[0]: 1, q[1]: 1e-9}))
    assert r is False and len(w) == 1 and "out of bounds" in w[0][1]
    with pytest.raises(ValueError, match="Variable q_1 is not found in the map"):
        k.is_satisfied({q[0]: 1})
    with pytest.raises(ValueError, match="Variable q_1 is not found in the map"):
        k.is_satisfied({q[0]: 1, q[1]: math.nan})
    other = VariableGenerator().scalar("Binary")
    with pytest.raises(ValueError, match="different variable allocator"):
        k.is_satisfied({other: 1})
    with pytest.raises(TypeError):
        k.is_satisfied([1, 0])
    r, w = caught(lambda: tolvane.equal_to(q[0] * q[1] + q[0], 6).is_satisfied({q[0]: 2, q[1]: 2}))
    assert r is True and len([m for _, m in w if "out of bounds" in m]) == 2  # once per variable


def test_is_satisfied_with_values():
    g = VariableGenerator()
    q = g.array("Binary", 2)
    s = g.array("Ising", 2)
    client = ScriptedClient([[1, 1]], acceptable_degrees=degrees(types=("Binary", "Ising")))
    values = tolvane.solve(tolvane.Model(q[0] + s[0]), client).best.values
    assert {str(k): v for k, v in values.items()} == {"q_0": 1.0, "s_0": 1.0}
    # q_1 and s_1 hold no value: they take their type's default (0 and -1), without a warning.
    r, w = caught(lambda: [tolvane.equal_to(q[0] + q[1], 1).is_satisfied(values),
                           tolvane.equal_to(s[0] + s[1], 0).is_satisfied(values),
                           tolvane.less_equal(s[1], -1).is_satisfied(values),
                           tolvane.greater_equal(q[1], 1).is_satisfied(values),
                           tolvane.equal_to(Poly(3), 3).is_satisfied(values)])
    assert r == [True, True, True, False, True] and w == []
    with pytest.raises(ValueError, match="different variable allocator"):
        tolvane.equal_to(VariableGenerator().scalar("Binary"), 1).is_satisfied(values)


@pytest.mark.parametrize("make, value, ok", [
    (lambda f: tolvane.less_equal(f, 1), 1 + 0.5e-10, True),
    (lambda f: tolvane.clamp(f, (0, 2)), 2 + 1e-10, True),
    (lambda f: tolvane.clamp(f, (0, 2)), -1e-10, True),
    (lambda f: tolvane.clamp(f, (0, 2)), 2 + 1e-9, False),
])
def test_is_satisfied_tolerance(make, value, ok):
    g = VariableGenerator()
    x = g.scalar("Real")
    assert make(x).is_satisfied({x: value}) is ok


# ---- ConstraintList --------------------------------------------------------------------------


@pytest.fixture
def ks(f):
    return [tolvane.equal_to(f, i, f"c{i}") for i in range(4)]


def test_list_construction(ks):
    assert len(ConstraintList()) == 0
    lst = ConstraintList(ks)
    assert all(a is b for a, b in zip(lst, ks))
    assert all(a is b for a, b in zip(ConstraintList(lst), ks))
    assert all(a is b for a, b in zip(ConstraintList(k for k in ks), ks))
    with pytest.raises(TypeError, match="argument must be a sequence of Constraint"):
        ConstraintList([ks[0], 1])
    with pytest.raises(TypeError, match="argument must be a sequence of Constraint"):
        ConstraintList([ks[0], None])
    with pytest.raises(TypeError, match="argument must be an iterable of Constraint object"):
        ConstraintList(x for x in [ks[0], 1])
    with pytest.raises(TypeError):
        ConstraintList(5)

    def failing():
        yield ks[0]
        raise KeyError("inner")
    with pytest.raises(KeyError, match="inner"):
        ConstraintList(failing())


def test_empty_list(ks):
    lst = ConstraintList()
    with pytest.raises(IndexError, match="pop from empty list"):
        lst.pop()
    lst.reverse()
    lst.clear()
    assert lst == ConstraintList()
    assert (str(lst), repr(lst), lst._repr_latex_()) == (
        "[]", "ConstraintList([])", "$\\displaystyle \\begin{array}{l}\\end{array}$")


def test_list_concatenation_order(ks):
    lst = ConstraintList(ks[:2])
    for joined in (lst + ks[2], ks[2] + lst):
        assert [k.label for k in joined] == ["c0", "c1", "c2"]
    assert [k.label for k in lst + ConstraintList(ks[2:])] == ["c0", "c1", "c2", "c3"]
    same = lst
    lst += ks[3]
    lst += lst
    assert lst is same and [k.label for k in lst] == ["c0", "c1", "c3"] * 2
    lst.extend(lst)
    assert len(lst) == 12
    assert lst.__add__(3) is NotImplemented
    with pytest.raises(TypeError):
        lst + 3


def test_list_weight_scaling(ks):
    lst = ConstraintList(ks)
    other = ConstraintList(ks)
    scaled = lst * 2
    assert [k.weight for k in ks] == [1.0] * 4 and [k.weight for k in scaled] == [2.0] * 4
    assert scaled != lst
    assert 1 * lst == lst and (lst / 1) == lst
    assert [k.weight for k in (3 * lst)] == [3.0] * 4
    assert [k.weight for k in (lst / 4)] == [0.25] * 4
    same = lst
    lst *= 2
    assert lst is same and [k.weight for k in other] == [2.0] * 4
    lst /= 2
    assert [k.weight for k in other] == [1.0] * 4
    ks[0].weight = 0
    with pytest.raises(ValueError, match="penalty weight cannot be set to a negative value"):
        lst *= -1
    assert [k.weight for k in ks] == [0.0, 1.0, 1.0, 1.0]  # the zero weight passed, the next one refused


def test_list_access(ks):
    lst = ConstraintList(ks)
    assert lst[-1] is ks[3] and lst[0] is ks[0]
    for key in (4, -5):
        with pytest.raises(IndexError, match="list index out of range"):
            lst[key]
        with pytest.raises(IndexError, match="list index out of range"):
            lst[key] = ks[0]
    lst[1] = ks[0]
    assert lst[1] is ks[0]
    with pytest.raises(TypeError):
        lst[0:2]


def test_list_methods(ks):
    lst = ConstraintList(ks[:2])
    lst.insert(-1, ks[2])
    assert lst[0] is ks[2]
    lst.insert(100, ks[3])
    assert lst[-1] is ks[3]
    lst.append(ks[3])
    assert lst.count(ks[3]) == 2
    assert lst.index(ks[3]) == 3
    assert lst.index(ks[3], 4) == 4
    assert lst.index(ks[2], -5) == 0
    with pytest.raises(ValueError, match=r"c2: .* is not in ConstraintList"):
        lst.index(ks[2], 2, 1)
    with pytest.raises(IndexError, match="pop index out of range"):
        lst.pop(-1)
    assert lst.pop() is ks[3]
    assert lst.pop(0) is ks[2]
    lst.remove(ks[3])
    assert [k.label for k in lst] == ["c0", "c1"]
    with pytest.raises(ValueError, match=r"ConstraintList.remove\(x\): x not in ConstraintList"):
        lst.remove(ks[3])
    lst.reverse()
    assert [k.label for k in lst] == ["c1", "c0"]
    with pytest.raises(TypeError, match="ConstraintList.extend"):
        lst.extend([ks[0], 1])
    assert len(lst) == 2
    with pytest.raises(TypeError):
        lst.extend(k for k in ks)  # not a sequence
    lst.clear()
    assert len(lst) == 0


def test_list_copies(ks):
    lst = ConstraintList(ks)
    for shallow in (lst.copy(), copy.copy(lst)):
        assert all(a is b for a, b in zip(shallow, ks))
    deep = copy.deepcopy(lst)
    assert deep == lst
    assert all(a is not b and a == b for a, b in zip(deep, ks))
    assert lst.count(deep[0]) == 0
    assert deep[0] in lst  # membership uses equality
    with pytest.raises(ValueError):
        lst.remove(deep[0])
    deep[0].penalty  # generating the penalty of one side makes the two differ
    assert deep[0] != ks[0]


def test_list_iterator(ks):
    lst = ConstraintList(ks)
    it = iter(lst)
    assert iter(it) is it
    del lst
    assert [k.label for k in it] == ["c0", "c1", "c2", "c3"]  # the iterator kept the list alive
    with pytest.raises(StopIteration):
        next(it)
    lst = ConstraintList(ks)
    seen = []
    for k in lst:
        seen.append(k)
        lst.clear()  # shrinking while iterating ends the walk, never reads freed entries
    assert seen == [ks[0]]


def test_list_text_forms(ks):
    lst = ConstraintList(ks[:2])
    a, b = ks[0], ks[1]
    assert str(lst) == f"[{a},\n {b}]"
    assert repr(lst) == f"ConstraintList([{a!r},\n                {b!r}])"
    assert lst._repr_latex_() == (f"$\\displaystyle \\begin{{array}}{{l}}{a._repr_latex_()[15:-1]}\\\\"
                                  f"{b._repr_latex_()[15:-1]}\\end{{array}}$")


@pytest.mark.parametrize("threshold, n, shown", [
    (100, 100, 100), (100, 101, 100), (0, 2, 2), (1, 3, 2), (5, 6, 4), (5, 5, 5),
])
def test_list_elision(f, threshold, n, shown):
    tolvane.set_printoptions(constraintlist_threshold=threshold)
    lst = ConstraintList([tolvane.equal_to(f, 1, f"k{i}") for i in range(n)])
    text = str(lst)
    assert text.count("k") == shown
    assert ("..." in text) == (shown < n)
    tolvane.set_printoptions(full_print=True)
    assert str(lst).count("k") == n


def test_list_latex_elision(f):
    lst = ConstraintList([tolvane.equal_to(f, 1, f"k{i}") for i in range(11)])
    text = lst._repr_latex_()
    assert text.count("\\text{k") == 10 and "\\vdots" in text


# ---- text forms of a constraint ----------------------------------------------------------------


def test_constraint_text_forms(q):
    x = q[0]
    k = tolvane.less_equal(x, 1)
    assert str(k) == "q_0 <= 1 (weight: 1)"
    assert repr(k) == 'Constraint({conditional: q_0 <= 1, weight: 1, label: ""})'
    assert k._repr_latex_() == "$\\displaystyle q_0 \\le 1\\ (\\text{weight}\\colon\\ 1)$"
    b = tolvane.clamp(x, (1, 2.5), 'a_b{"')
    assert str(b) == 'a_b{": 1 <= q_0 <= 2.5 (weight: 1)'
    assert repr(b).endswith(', label: "a_b{""})')
    assert b._repr_latex_().startswith("$\\displaystyle \\text{a\\_b\\{\"}\\colon\\ 1 \\le ")
    tolvane.set_printoptions(precision=3)
    k.weight = 0.123456
    assert str(tolvane.equal_to(x, 1 / 3)) == "q_0 == 0.333 (weight: 1)"
    assert str(k) == "q_0 <= 1 (weight: 0.123)"
    tolvane.set_printoptions(precision=2 ** 32 - 1)  # clamped to what the formatter takes
    assert str(k).startswith("q_0 <= 1 (weight: 0.12345")


def test_documentation(f):
    doc = Constraint.__init__.__doc__
    assert doc.count("__init__(self, left: tolvane.Poly") == 4
    assert "Construct a constraint from bounds and a penalty polynomial." in doc
    assert doc.count(".. admonition:: Overload") == 4
    assert Constraint.weight.__doc__.startswith("Constraint weight.\n")
    pen = Constraint.penalty.__doc__
    assert ("Penalty expression used for this constraint.\n\n"
            "    The polynomial that the conversion adds to the objective function.") in pen
    eq = tolvane.equal_to.__doc__
    assert eq.count("Create an equality constraint.") == 1
    idx = ConstraintList.index.__doc__
    assert idx.count("Start index.") == 2 and idx.count("End index.") == 1
    clamp = tolvane.clamp.__doc__.split("\n\n")[2].split("\n")  # the description keeps its four lines
    assert len(clamp) == 4 and clamp[1] == "For a single polynomial ``poly``, constrain ``lower <= poly <= upper``."
    init = ConstraintList.__init__.__doc__
    assert "\n\n__init__\n" in init and "Overload 1." not in init and "Overload 3." in init


# ---- the forms over polynomial arrays --------------------------------------------------------


@pytest.fixture
def x():
    return VariableGenerator().array("Binary", (3, 4))


def total(x, cells):
    s = Poly()
    for c in cells:
        s += x[c]
    return s


@pytest.mark.parametrize("axis, expected", [
    (0, [[(i, j) for i in range(3)] for j in range(4)]),
    (1, [[(i, j) for j in range(4)] for i in range(3)]),
    (-1, [[(i, j) for j in range(4)] for i in range(3)]),
    ((), [[(i, j)] for i in range(3) for j in range(4)]),
])
def test_reduction_per_axis(x, axis, expected):
    r = tolvane.one_hot(x, "c", axis=axis)
    assert type(r) is ConstraintList
    assert [k.label for k in r] == [f"c{i}" for i in range(len(expected))]
    for k, cells in zip(r, expected):
        assert k.conditional == (total(x, cells), "EQ", 1.0)
    assert [k.label for k in tolvane.one_hot(x, axis=axis)] == [""] * len(expected)


@pytest.mark.parametrize("axis", [None, (0, 1), (1, 0), (-1, 0)])
def test_reduction_to_one_constraint(x, axis):
    k = tolvane.equal_to(x, 2, "all") if axis is None else tolvane.equal_to(x, 2, "all", axis=axis)
    assert type(k) is Constraint and k.label == "all"
    assert k.conditional == (total(x, [(i, j) for i in range(3) for j in range(4)]), "EQ", 2.0)


def test_array_factory_kinds(x):
    row = [(0, j) for j in range(4)]
    assert tolvane.less_equal(x, 2, axis=1)[0].conditional == (total(x, row), "LE", 2.0)
    assert tolvane.greater_equal(x, 1, axis=1)[0].conditional == (total(x, row), "GE", 1.0)
    assert tolvane.clamp(x, (1, 2), axis=1)[0].conditional == (total(x, row), "BW", (1.0, 2.0))
    assert tolvane.clamp(x, (1, 1 + 1e-11), axis=1)[0].conditional[1] == "EQ"
    relaxed = tolvane.less_equal(x, 2, penalty_formulation="Relaxation", axis=1)
    assert relaxed[0].penalty == (total(x, row) - 1) ** 2
    assert type(tolvane.clamp(x, (None, 3))) is Constraint


def test_array_factory_errors(x):
    with pytest.raises(ValueError, match="duplicate value in 'axis'"):
        tolvane.one_hot(x, axis=(0, -2))
    with pytest.raises(IndexError, match="axis 2 is out of bounds for array of dimension 2"):
        tolvane.one_hot(x, axis=2)
    with pytest.raises(TypeError, match=r"argument \(0, 'a'\) cannot be interpreted as axes"):
        tolvane.one_hot(x, axis=(0, "a"))
    with pytest.raises(TypeError):
        tolvane.one_hot(x, axis=[0])
    with pytest.raises(IndexError):  # the axis error comes before the formulation error
        tolvane.less_equal(x, 1, penalty_formulation="bad", axis=5)
    with pytest.raises(ValueError, match="conversion from string bad"):
        tolvane.less_equal(x, 1, penalty_formulation="bad")
    with pytest.raises(ValueError, match="the given bounds are not valid"):
        tolvane.clamp(x, (None, None), axis=1)
    other = VariableGenerator().array("Binary", 2)
    mixed = tolvane.PolyArray([x[0, 0], other[0]])
    with pytest.raises(ValueError, match="different variable allocator"):
        tolvane.one_hot(mixed)


def test_array_edge_shapes():
    g = VariableGenerator()
    assert tolvane.one_hot(g.array("Binary", (0, 3)), axis=1) == ConstraintList()
    assert tolvane.clamp(g.array("Binary", (0, 3)), (None, None), axis=1) == ConstraintList()
    empty_rows, w = caught(lambda: tolvane.one_hot(g.array("Binary", (3, 0)), axis=1))
    assert len(empty_rows) == 3 and all(k.conditional[0] == Poly() for k in empty_rows)
    assert len(w) == 3 and w[0][1].startswith("infeasible constraint 0 == 1:")  # one per constraint
    line = g.array("Binary", 5)
    assert type(tolvane.one_hot(line, "l", axis=0)) is Constraint
    k, w = caught(lambda: tolvane.one_hot(g.array("Binary", 0)))
    assert k.conditional[0] == Poly() and len(w) == 1


def test_domain_wall_forms():
    g = VariableGenerator()
    x = g.array("Binary", 3)
    k = tolvane.domain_wall(x, "w")
    assert type(k) is Constraint and k.label == "w"
    assert k.conditional == (x[0] + x[1] - x[0] * x[1] - x[1] * x[2], "EQ", 0.0)
    assert k.penalty == k.conditional[0]
    down = tolvane.domain_wall(x, ascending=False)
    assert down.conditional[0] == x[1] + x[2] - x[0] * x[1] - x[1] * x[2]
    s = g.array("Ising", 2)
    assert tolvane.domain_wall(s).conditional[0] == 0.25 + 0.25 * s[0] - 0.25 * s[1] - 0.25 * s[0] * s[1]
    grid = g.array("Binary", (3, 4))
    walls = tolvane.domain_wall(grid, "w")
    assert type(walls) is ConstraintList and [k.label for k in walls] == ["w0", "w1", "w2"]
    assert walls[2].conditional[0] == tolvane.domain_wall(tolvane.PolyArray([grid[2, j] for j in range(4)])).conditional[0]
    assert len(tolvane.domain_wall(g.array("Binary", (2, 3, 2)))) == 6
    assert len(tolvane.domain_wall(g.array("Binary", (1, 5)))) == 1
    assert tolvane.domain_wall(g.array("Binary", (0, 1))) == ConstraintList()


@pytest.mark.parametrize("shape", [(4, 1), 1, 0])
def test_domain_wall_length_error(shape):
    with pytest.raises(ValueError, match="length of polynomial array must be >= 2"):
        tolvane.domain_wall(VariableGenerator().array("Binary", shape))


def test_domain_wall_refusals():
    g = VariableGenerator()
    x, s = g.array("Binary", 2), g.array("Ising", 2)
    for elements in ([x[0], 2 * x[1]], [x[0], x[0] + x[1]], [x[0], s[0]], [x[0], Poly(1)],
                     [g.scalar("Integer"), g.scalar("Integer")]):
        with pytest.raises(ValueError, match="domain wall constraint supports only binary or Ising variables"):
            tolvane.domain_wall(tolvane.PolyArray(elements))
    other = VariableGenerator().scalar("Binary")
    with pytest.raises(ValueError, match="different variable allocator"):
        tolvane.domain_wall(tolvane.PolyArray([x[0], other]))
    with pytest.raises(TypeError):
        tolvane.domain_wall(x, "", True)  # ascending is keyword-only
    with pytest.raises(TypeError):
        tolvane.domain_wall(x, ascending=1)


def test_array_documentation():
    doc = tolvane.equal_to.__doc__
    assert doc.count("Create an equality constraint.") == 1
    assert doc.count("Array of polynomials to reduce.") == 2
    assert "array: tolvane.PolyArray[_Dim]" in doc and "array: tolvane.PolyArray[Dim]" in doc
    assert "*, axis: int | tuple[int, ...])" in doc
