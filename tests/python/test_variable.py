import math
import os
import sys

import pytest

import tolvane
from tolvane import Poly, Variable, VariableGenerator, VariableType

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
from python_clients import RecordingPrinter  # noqa: E402


def test_variable_type_members():
    assert [(m.name, m.value) for m in VariableType] == [("Binary", 0), ("Ising", 1), ("Integer", 2), ("Real", 3)]
    assert str(VariableType.Ising) == "Ising"
    assert repr(VariableType.Ising) == "VariableType.Ising"
    assert VariableType.__doc__ == "Enum of decision variable types: Binary, Ising, Integer, and Real."
    assert VariableType.Binary.__doc__ == "A variable taking the value 0 or 1."


def test_naming_sequence_with_primes_and_run_counters():
    g = VariableGenerator()
    issued = [
        g.scalar("Binary"),
        g.scalar("Binary"),
        g.scalar("Binary", name="a"),  # named: leaves the run alone
        g.scalar("Binary"),
        g.scalar("Integer"),
        g.scalar("Real"),
        g.scalar("Ising"),
        g.scalar("Integer", name="b"),
        g.scalar("Integer"),
    ]
    assert [p.name for p in issued] == ["q_0", "q_1", "a", "q_2", "n_0", "x_0", "s_0", "b", "n_1"]
    assert [p.id for p in issued] == list(range(9))
    assert [v.name for v in g.variables] == [p.name for p in issued]


def test_run_numbering_goes_past_ten():
    g = VariableGenerator()
    names = [g.scalar("Binary").name for _ in range(12)]
    assert names[9:] == ["q_9", "q_{10}", "q_{11}"]


@pytest.mark.parametrize("type_arg", ["integer", "INTEGER", "Integer", "iNtEgEr", VariableType.Integer])
def test_type_by_member_or_name(type_arg):
    assert VariableGenerator().scalar(type_arg).type == VariableType.Integer


@pytest.mark.parametrize("text", ["int", "Binary ", "binaryx", "", "reals"])
def test_unknown_type_name(text):
    with pytest.raises(ValueError, match=f"^conversion from string {text} to enum type VariableType failed$"):
        VariableGenerator().scalar(text)


@pytest.mark.parametrize(
    "kwargs",
    [{"type": 1}, {"type": b"Binary"}, {"type": "Real", "bounds": [0, 1]}, {"type": "Real", "name": 3},
     {"type": "Real", "name": b"x"}],
)
def test_scalar_argument_kinds_refused(kwargs):
    with pytest.raises(TypeError):
        VariableGenerator().scalar(**kwargs)


@pytest.mark.parametrize("bounds", [(0,), ("a", None), (0, 1, 2), (), (None, object())])
def test_invalid_bounds(bounds):
    with pytest.raises(ValueError) as e:
        VariableGenerator().scalar("Real", bounds=bounds)
    assert str(e.value) == f"invalid 'bounds': {bounds}"


def test_bounds_are_read_before_the_type():
    with pytest.raises(ValueError, match="invalid 'bounds'"):
        VariableGenerator().scalar("nope", bounds=(0,))


class Index:
    def __index__(self):
        return 4


@pytest.mark.parametrize(
    "bounds, lower, upper",
    [((None, 5), None, 5.0), ((1, 2.5), 1.0, 2.5), ((True, Index()), 1.0, 4.0), ((-math.inf, math.inf), None, None)],
)
def test_bounds_accepted(bounds, lower, upper):
    x = VariableGenerator().scalar("Integer", bounds=bounds)
    assert (x.lower_bound, x.upper_bound) == (lower, upper)


@pytest.mark.parametrize(
    "type_, bounds, message",
    [
        ("Integer", (5, 1), "the upper bound must be greater than or equal to the lower bound"),
        ("Real", (math.nan, None), "the lower bound must be a finite value or None"),
        ("Real", (None, math.nan), "the upper bound must be a finite value or None"),
        ("Real", (math.inf, None), "the lower bound must not be positive infinity, which leaves no value"),
        ("Real", (None, -math.inf), "the upper bound must not be negative infinity, which leaves no value"),
        (
            "Binary",
            (0.5, None),
            "A Binary variable takes {0, 1} and cannot carry the lower bound 0.5. Add a constraint with "
            "`equal_to` to fix the value, or use an Integer variable",
        ),
        (
            "Ising",
            (None, -2),
            "The upper bound -2 leaves no value for an Ising variable, which takes {-1, 1}. Give a variable of "
            "another type, or drop the bound",
        ),
    ],
)
def test_refused_bounds_issue_nothing_but_advance_the_run(type_, bounds, message):
    g = VariableGenerator()
    with pytest.raises(ValueError) as e:
        g.scalar(type_, bounds=bounds)
    assert str(e.value) == message
    assert g.variables == []
    assert g.scalar(type_).name.endswith("_1")


def test_binary_bounds_that_keep_both_values_are_dropped():
    x = VariableGenerator().scalar("Binary", bounds=(0, 1))
    assert (x.lower_bound, x.upper_bound) == (None, None)


def test_text_forms():
    g = VariableGenerator()
    assert str(g) == '{"variables": []}'
    assert repr(g) == 'VariableGenerator({"variables": []})'
    g.scalar("Binary")
    g.scalar("Integer", bounds=(0, 10))
    g.scalar("Real", bounds=(0.5, 1e20))
    g.scalar("Real")
    q, n, x, y = g.variables
    assert str(q) == "{name: q_0, id: 0, type: Binary}"
    assert repr(q) == "Variable({name: q_0, id: 0, type: Binary})"
    assert str(n) == "{name: n_0, id: 1, type: Integer, lower_bound: 0, upper_bound: 10}"
    assert str(x) == "{name: x_0, id: 2, type: Real, lower_bound: 0.5, upper_bound: 1e+20}"
    assert str(y) == "{name: x_1, id: 3, type: Real, lower_bound: -inf, upper_bound: inf}"
    assert str(g) == '{"variables": [' + ", ".join(map(str, g.variables)) + "]}"
    assert repr(g) == 'VariableGenerator({"variables": [' + ", ".join(map(repr, g.variables)) + "]})"


def test_variable_properties_write_through_to_every_handle():
    g = VariableGenerator()
    n = g.scalar("Integer")
    first, second = g.variables[0], g.variables[0]
    first.name = "cost"
    assert str(second).startswith("{name: cost, id: 0")
    assert str(n) == "cost"
    first.lower_bound = 3
    assert second.lower_bound == 3.0 and isinstance(second.lower_bound, float)
    first.upper_bound = 3
    first.lower_bound = None
    assert n.lower_bound is None and n.upper_bound == 3.0
    first.lower_bound = -math.inf
    assert first.lower_bound is None
    with pytest.raises(ValueError, match="^the lower bound must be less than or equal to the upper bound$"):
        first.lower_bound = 4
    with pytest.raises(ValueError, match="^the upper bound must not be negative infinity, which leaves no value$"):
        first.upper_bound = -math.inf
    assert first.upper_bound == 3.0
    first.name = ""
    assert first.name == ""
    assert first.id == 0 and first.type == VariableType.Integer


def test_binary_variable_bounds():
    v = VariableGenerator().scalar("Binary").as_variable()
    v.lower_bound = 0
    assert v.lower_bound is None
    with pytest.raises(ValueError, match="cannot carry the lower bound 1"):
        v.lower_bound = 1
    with pytest.raises(ValueError, match="^The lower bound 2 leaves no value for a Binary variable"):
        v.lower_bound = 2


@pytest.mark.parametrize("attr, value", [("name", 3), ("name", b"x"), ("lower_bound", "1"), ("upper_bound", [1])])
def test_variable_setters_refuse_other_kinds(attr, value):
    v = VariableGenerator().scalar("Real").as_variable()
    with pytest.raises(TypeError):
        setattr(v, attr, value)


@pytest.mark.parametrize("attr", ["id", "type"])
def test_variable_read_only_properties(attr):
    v = VariableGenerator().scalar("Real").as_variable()
    with pytest.raises(AttributeError):
        setattr(v, attr, 1)


def test_variable_equality_and_hash():
    g, h = VariableGenerator(), VariableGenerator()
    x = g.scalar("Binary")
    h.scalar("Binary")
    a, b = g.variables[0], x.as_variable()
    other = h.variables[0]
    assert a == b and not (a != b)
    assert hash(a) == hash(b)
    assert {a: 1}[b] == 1
    assert a != other and not (a == other)
    assert not (a == 3) and a != 3
    assert Variable.__eq__(a, 3) is NotImplemented
    with pytest.raises(TypeError):
        Variable()


def test_repr_pretty():
    g = VariableGenerator()
    g.scalar("Binary")
    g.scalar("Integer", bounds=(None, 5))
    q, n = g.variables
    p = RecordingPrinter()
    q._repr_pretty_(p, True)
    assert p.calls == [("text", "Variable(...)")]
    p = RecordingPrinter()
    n._repr_pretty_(p, False)
    assert p.calls == [
        ("group", 4, "Variable({", "})"),
        ("breakable", ""),
        ("text", '"name": n_0,'),
        ("breakable", " "),
        ("text", '"id": 1,'),
        ("breakable", " "),
        ("text", '"type": Integer,'),
        ("breakable", " "),
        ("text", '"lower_bound": -inf,'),
        ("breakable", " "),
        ("text", '"upper_bound": 5,'),
        ("breakable", ""),
        ("end", (None, None, None)),
    ]


def test_generator_outlives_nothing_it_issued():
    g = VariableGenerator()
    x = g.scalar("Binary")
    v = g.variables[0]
    del g
    assert str(v) == "{name: q_0, id: 0, type: Binary}"
    assert str(x + 1) == "q_0 + 1"


def test_generator_docs():
    assert VariableGenerator.__doc__ == (
        "Provides functionality to generate a decision variable or an array of decision variables."
    )
    doc = VariableGenerator.scalar.__doc__
    assert doc.splitlines()[0] == (
        "scalar(self, type: typing.Literal['Binary', 'Ising', 'Integer', 'Real'] | tolvane.VariableType, "
        "bounds: tuple[float | None, ...] = (None, None), name: str = '') -> tolvane.Poly"
    )
    assert "Generate a scalar variable." in doc
    # The overload that takes the extents as separate arguments shows them as one starred parameter.
    literal = "typing.Literal['Binary', 'Ising', 'Integer', 'Real'] | tolvane.VariableType"
    for name, result in [("array", "tolvane.PolyArray[Dim]"), ("matrix", "tolvane.Matrix")]:
        doc = getattr(VariableGenerator, name).__doc__
        assert doc.splitlines()[1] == f"{name}(self, type: {literal}, *shape: int) -> {result}"
        assert "        * \\*shape (int): The " in doc
    assert VariableGenerator.variables.__doc__.startswith("List of all variables created.")
    assert tolvane.Variable.lower_bound.__doc__.startswith("Lower bound of the variable.")


def test_scalar_returns_a_single_variable_poly():
    x = VariableGenerator().scalar("Real", name="speed")
    assert isinstance(x, Poly) and x.is_variable()
    assert x.name == "speed" and str(x) == "speed"
