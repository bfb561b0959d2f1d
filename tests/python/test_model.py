import enum
import gc
import warnings

import pytest

import tolvane
from tolvane import (AcceptableDegrees, ConstraintList, Degree, IntegerEncodingMethod, Model, QuadratizationMethod,
                     RealEncodingMethod, VariableGenerator, VariableType)


@pytest.fixture
def g():
    return VariableGenerator()


@pytest.fixture
def q(g):
    """Four binary variables of one generator."""
    return [g.scalar("Binary") for _ in range(4)]


def binary_quadratic():
    return AcceptableDegrees({"Binary": "Quadratic"}, {"Binary": "Quadratic"}, {"Binary": "Quadratic"})


# ---- enums ----

@pytest.mark.parametrize("cls, members", [
    (IntegerEncodingMethod, [("Unary", 0), ("Linear", 1), ("Binary", 2), ("Default", 3)]),
    (RealEncodingMethod, [("Random4", 0x104), ("Random8", 0x108), ("Random16", 0x110), ("Random32", 0x120)]),
    (QuadratizationMethod, [("IshikawaKZFD", 0), ("Substitute", 1)]),
    (Degree, [("Zero", 0), ("Linear", 1), ("Quadratic", 2), ("Cubic", 3), ("Quartic", 4), ("HighOrder", 5)]),
])
def test_enum_members(cls, members):
    assert issubclass(cls, enum.Enum) and not issubclass(cls, int)
    assert [(m.name, m.value) for m in cls] == members
    first = next(iter(cls))
    assert first != first.value
    assert str(first) == members[0][0]
    assert repr(first) == f"{cls.__name__}.{members[0][0]}"
    assert cls.__doc__


def test_enum_docs_and_aliases():
    assert IntegerEncodingMethod.Default.__doc__ == "Automatically choose an encoding method."
    assert Degree.HighOrder.__doc__ == "Degree 5 or higher."
    alias = QuadratizationMethod.ISHIKAWA_KZFD
    assert alias.name == "ISHIKAWA_KZFD"
    assert alias.__doc__ == "deprecated, use IshikawaKZFD"
    assert str(alias) == "IshikawaKZFD"
    assert repr(alias) == "QuadratizationMethod.IshikawaKZFD"
    assert str(QuadratizationMethod.SUBSTITUTION) == "Substitute"
    assert QuadratizationMethod["SUBSTITUTION"] is QuadratizationMethod.SUBSTITUTION
    assert QuadratizationMethod(0) is QuadratizationMethod.IshikawaKZFD
    assert len(list(QuadratizationMethod)) == 2


# ---- AcceptableDegrees ----

ALL_TYPES = [VariableType.Binary, VariableType.Ising, VariableType.Integer, VariableType.Real]


def test_acceptable_degrees_defaults():
    d = AcceptableDegrees()
    for row in (d.objective, d.equality_constraints, d.inequality_constraints):
        assert list(row.items()) == [(t, Degree.Zero) for t in ALL_TYPES]
    assert d.objective is not d.objective
    zero = "{Binary: Zero, Ising: Zero, Integer: Zero, Real: Zero}"
    assert str(d) == f'{{"objective": {zero}, "equality_constraints": {zero}, "inequality_constraints": {zero}}}'
    assert repr(d).startswith('AcceptableDegrees({"objective": {VariableType.Binary: Degree.Zero, ')
    assert d != AcceptableDegrees()


def test_acceptable_degrees_reading_rows():
    d = AcceptableDegrees({VariableType.Binary: 2, "Real": "quadratic", "Ising": Degree.Linear},
                          equality_constraints={"binary": 3, "Integer": "QUADRATIC", "Ising": True},
                          inequality_constraints={VariableType.Binary: 1, "Binary": 3})
    assert list(d.objective.values()) == [Degree.Quadratic, Degree.Linear, Degree.Zero, Degree.Quadratic]
    assert list(d.equality_constraints.values()) == [Degree.Zero, Degree.Linear, Degree.Quadratic, Degree.Zero]
    assert d.inequality_constraints[VariableType.Binary] is Degree.Linear
    assert str(AcceptableDegrees({"Binary": 2})).startswith(
        '{"objective": {Binary: Quadratic, Ising: Zero, Integer: Zero, Real: Zero}')


@pytest.mark.parametrize("value, message", [
    (6, "conversion from 6 to enum type Degree failed"),
    (-1, "conversion from -1 to enum type Degree failed"),
    (2.0, "conversion from 2.0 to enum type Degree failed"),
    (None, "conversion from None to enum type Degree failed"),
    (VariableType.Ising, "conversion from Ising to enum type Degree failed"),
    (2 ** 40, "conversion from 1099511627776 to enum type Degree failed"),
    ("Quad", "conversion from string Quad to enum type Degree failed"),
])
def test_acceptable_degrees_bad_values(value, message):
    with pytest.raises(ValueError) as e:
        AcceptableDegrees({"Real": value})
    assert str(e.value) == message


def test_acceptable_degrees_refusals():
    with pytest.raises(ValueError, match="conversion from 7 to"):
        AcceptableDegrees({"Real": 7}, {"Binary": 9})
    with pytest.raises(TypeError):
        AcceptableDegrees([("Binary", 2)])
    assert AcceptableDegrees.__init__.__doc__.splitlines()[2] == "Construct acceptable degree settings."


# ---- Model: parts, operators, text ----

def test_default_model_text():
    m = Model()
    assert str(m) == "minimize:\n  0"
    assert repr(m) == "Model({\n  objective: 0,\n  constraints: []\n})"
    assert m._repr_latex_() == "$\\displaystyle \\begin{array}{l}\\text{minimize:}\\\\\\quad 0\\\\\\end{array}$"
    assert len(m.constraints) == 0


def test_model_text_with_constraints(q):
    m = Model(q[0] * q[1], tolvane.equal_to(q[0] + q[1], 1, label="c"))
    m += tolvane.less_equal(q[0] + q[2], 1)
    assert str(m) == ("minimize:\n  q_0 q_1\nsubject to:\n  c: q_0 + q_1 == 1 (weight: 1),\n"
                      "  q_0 + q_2 <= 1 (weight: 1)")
    assert repr(m) == ("Model({\n  objective: q_0 q_1,\n  constraints: [c: q_0 + q_1 == 1 (weight: 1),\n"
                       "                q_0 + q_2 <= 1 (weight: 1)]\n})")


def test_objective_is_the_given_poly(q):
    f = q[0] + q[1]
    m = Model(f)
    assert m.objective is f
    f += q[2]
    assert str(m.objective) == "q_0 + q_1 + q_2"
    o = m.objective
    o += q[3]
    assert str(f) == "q_0 + q_1 + q_2 + q_3"
    m.objective = q[3]
    assert m.objective is q[3]


def test_constraints_view_changes_the_model(q):
    m = Model(q[0])
    view = m.constraints
    view.append(tolvane.equal_to(q[0] + q[1], 1))
    assert len(m.constraints) == 1
    m.constraints = tolvane.equal_to(q[2] + q[3], 1)
    assert len(view) == 1 and str(view[0]) == "q_2 + q_3 == 1 (weight: 1)"
    del m
    gc.collect()
    assert len(view) == 1  # the view keeps the model alive


def test_constructors(q):
    c = tolvane.equal_to(q[0] + q[1], 1)
    lst = ConstraintList([c, c])
    assert len(Model(c).constraints) == 1
    assert len(Model(lst).constraints) == 2
    assert len(Model(q[0], lst).constraints) == 2
    assert str(Model(constraint=c).objective) == "0"
    for bad in (1, "x", None, [c], q):
        with pytest.raises(TypeError):
            Model(bad)


def test_equality_and_arithmetic(q):
    f = q[0] * q[1]
    c = tolvane.equal_to(q[0] + q[1], 1)
    assert Model(f, c) == Model(f, c)
    assert Model(f) != Model(q[0] * q[1])
    assert (Model(f) == 1) is False
    m = Model(f)
    same = m
    m += c
    assert m is same and len(m.constraints) == 1
    n = m + q[2]
    assert n is not m and str(n.objective) == "q_0 q_1 + q_2" and str(m.objective) == "q_0 q_1"
    r = tolvane.less_equal(q[2] + q[3], 1) + m
    assert str(r.constraints[0]) == str(c)  # the left operand still goes after the model's own
    assert len(r.constraints) == 2
    m -= q[0]
    assert str(f) == "q_0 q_1 - q_0"
    assert str((m - q[1]).objective) == "q_0 q_1 - q_0 - q_1"
    m += m.constraints
    assert len(m.constraints) == 2
    for bad in (lambda: m + m, lambda: m - c, lambda: q[0] - m, lambda: m + 1.5):
        with pytest.raises(TypeError):
            bad()


def test_mixed_allocators(q):
    other = VariableGenerator().scalar("Binary")
    m = Model(q[0])
    with pytest.raises(ValueError, match="different variable allocator"):
        m += other
    m += tolvane.less_equal(other, 1)
    assert len(m.constraints) == 1  # accepted; reported by the operations that need one allocator
    with pytest.raises(ValueError, match="different variable allocator"):
        m.get_variables()
    with pytest.raises(ValueError, match="different variable allocator"):
        m.to_intermediate_model(binary_quadratic())


def test_variables(g, q):
    n = g.scalar("Integer", bounds=(0, 3))
    m = Model(q[3] + q[1], tolvane.less_equal(q[0] + 2 * n, 4))
    assert [v.id for v in m.variables] == [0, 1, 3, 4]
    with_penalty = m.get_variables(with_penalty=True)
    assert len(with_penalty) > 4 and with_penalty[-1].id > 4
    for bad in (1, None):
        with pytest.raises(TypeError):
            m.get_variables(bad)


def test_copy_is_independent(q):
    m = Model(q[0] + q[1], tolvane.equal_to(q[0] + q[1], 1))
    c = m.copy()
    assert c != m
    o = c.objective
    o += q[2]
    assert str(m.objective) == "q_0 + q_1"


def test_unconstrained_poly(q):
    c = tolvane.equal_to(q[0] + q[1], 1)
    c.weight = 2.0
    m = Model(q[0] * q[1], c)
    assert str(m.to_unconstrained_poly()) == "5 q_0 q_1 - 2 q_0 - 2 q_1 + 2"
    assert str(Model(q[0]).to_unconstrained_poly()) == "q_0"


def test_warnings_of_penalties_built_on_the_pool_reach_the_caller(g):
    x = g.array("Binary", (200, 50))
    # Each penalty warns (the integer sums can never be 1.5); the work is large enough for the pool.
    m = Model(x.sum(), ConstraintList([tolvane.equal_to(x[i].sum(), 1.5) for i in range(200)]))
    tolvane.set_num_threads(4)
    try:
        with warnings.catch_warnings(record=True) as w:
            warnings.simplefilter("always")
            m.to_unconstrained_poly()
    finally:
        tolvane.set_num_threads(0)
    assert len(w) == 200 and all("The LHS always takes an integer value" in str(x.message) for x in w)


# ---- conversion ----

def test_to_intermediate_model(g, q):
    n = g.scalar("Integer", bounds=(0, 5))
    m = Model(q[0] * q[1] + n, tolvane.equal_to(q[0] + q[1], 1))
    model, mapping = m.to_intermediate_model(binary_quadratic())
    assert type(mapping).__qualname__ == "Result.ModelConversion.IntermediateMapping"
    # The encoding variables q_4, q_5, q_6 keep their names on the intermediate allocator.
    assert str(model) == "minimize:\n  q_0 q_1 + q_4 + 2 q_5 + 2 q_6\nsubject to:\n  q_0 + q_1 == 1 (weight: 1)"
    assert [v.id for v in model.variables] == [0, 1, 2, 3, 4]
    assert len(mapping) == 3 and mapping
    assert str(mapping[n]) == "q_4 + 2 q_5 + 2 q_6"
    assert str(mapping[q[0]]) == "q_0"
    assert q[0] in mapping and q[3] not in mapping and 2 * q[0] not in mapping and "q_0" not in mapping
    for key in (q[3], q[0] + q[1], VariableGenerator().scalar("Binary")):
        with pytest.raises(KeyError) as e:
            mapping[key]
        assert e.value.args[0] == str(key)


def terms(model):
    """The objective's coefficients and the constraints' weights, independent of variable names."""
    return sorted(c for _, c in model.objective), [k.weight for k in model.constraints]


def test_method_names_in_any_case(g):
    x = [g.scalar("Ising") for _ in range(3)]
    n = g.scalar("Integer", bounds=(0, 10))
    m = Model(x[0] * x[1] * x[2] + n)
    d = binary_quadratic()
    tolvane.set_seed(3)
    a, _ = m.to_intermediate_model(d, IntegerEncodingMethod.Binary, RealEncodingMethod.Random4,
                                   QuadratizationMethod.Substitute, 2.0)
    b, _ = m.to_intermediate_model(d, "BINARY", "random4", "substitute", substitution_multiplier=2.0)
    assert terms(a) == terms(b)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        c, _ = m.to_intermediate_model(d, quadratization_method=QuadratizationMethod.SUBSTITUTION)
    with pytest.raises(ValueError) as e:
        m.to_intermediate_model(d, quadratization_method="SUBSTITUTION")
    assert str(e.value) == "conversion from string SUBSTITUTION to enum type QuadratizationMethod failed"
    with pytest.raises(ValueError, match="conversion from string Random64 to enum type RealEncodingMethod failed"):
        m.to_intermediate_model(d, real_encoding_method="Random64")
    with pytest.raises(TypeError):
        m.to_intermediate_model({"Binary": 2})


def test_conversion_refusal_is_a_value_error(q):
    with pytest.raises(ValueError, match="^Model conversion failed: degree reduction to less than quadratic"):
        Model(q[0] * q[1]).to_intermediate_model(AcceptableDegrees({"Binary": 1}))


def test_encoding_asked_by_one_row_is_planned_for_every_polynomial(g):
    # The inequality row refuses Integer variables, so n is encoded everywhere, the objective
    # and the equality included, although their rows accept n as it is.
    n = g.scalar("Integer", bounds=(0, 3))
    s = g.scalar("Ising")
    q = g.scalar("Binary")
    ising_linear = {"Ising": 1, "Integer": "HighOrder"}
    m = Model(n * n + s, tolvane.less_equal(n + s, 2))
    with pytest.raises(ValueError, match="degree reduction to less than quadratic"):  # n*n is quadratic once encoded
        m.to_intermediate_model(AcceptableDegrees(ising_linear, ising_linear, {"Ising": 1}))
    m = Model(q + n, tolvane.equal_to(n * n, 1, "e"))
    model, _ = m.to_intermediate_model(AcceptableDegrees({"Binary": 2}, {"Binary": 1, "Integer": "HighOrder"}))
    (k,) = model.constraints
    assert k.label == "e" and k.conditional[0].degree() == 2
    assert k.penalty.degree() == 2  # not kept as a quadratic equality the row refuses: penalised


def test_docstrings():
    assert Model.__doc__ == "Combinatorial optimization model containing objective and constraints."
    assert "Return the variables appearing in the model." in Model.get_variables.__doc__
    assert Model.objective.__doc__.startswith("Objective function held by the model.")
    assert "get_variables(self, with_penalty: bool = False)" in Model.get_variables.__doc__


def test_mapping_of_constant_and_dropped_parts(g, q):
    model, mapping = Model().to_intermediate_model(AcceptableDegrees())
    assert len(mapping) == 0 and not mapping
    assert q[0] not in mapping
    m = Model(q[0] * q[1], tolvane.less_equal(q[2] + q[3], 5))  # always satisfied: dropped
    model, mapping = m.to_intermediate_model(binary_quadratic())
    assert len(model.constraints) == 0
    assert q[2] not in mapping and q[0] in mapping


def test_real_encoding_follows_the_seed(g):
    r = g.scalar("Real", bounds=(-1, 2))
    m = Model(r * r)
    weights = []
    for method in ("Random8", RealEncodingMethod.Random8):
        tolvane.set_seed(9)
        _, mapping = m.to_intermediate_model(binary_quadratic(), real_encoding_method=method)
        weights.append([c for key, c in mapping[r] if key])
        assert [c for key, c in mapping[r] if not key] == [-1.0]
    assert weights[0] == weights[1]  # the same weights, on new variables
    assert len(weights[0]) == 8 and all(c > 0 for c in weights[0])
    assert abs(sum(weights[0]) - 3) < 1e-12
    with pytest.raises(ValueError, match="does not support infinite bounds"):
        Model(g.scalar("Real")).to_intermediate_model(binary_quadratic())


def test_in_place_addition_of_its_own_objective(q):
    m = Model(q[0] + q[1])
    m += m.objective
    assert str(m.objective) == "2 q_0 + 2 q_1"
    m -= m.objective
    assert str(m.objective) == "0"


def test_matrix_objective_is_converted(g):
    import numpy as np
    mat = g.matrix("Binary", 2)
    mat.quadratic = np.array([[0.0, 1.0], [0.0, 0.0]])
    mat.linear = np.array([2.0, 0.0])
    m = Model(mat)
    assert str(m.objective) == "q_0 q_1 + 2 q_0"
    mat.linear = np.array([5.0, 5.0])
    assert str(m.objective) == "q_0 q_1 + 2 q_0"
    m.objective = mat
    assert str(m.objective) == "q_0 q_1 + 5 q_0 + 5 q_1"
    x = mat.variable_array
    both = Model(mat, tolvane.equal_to(x[0] + x[1], 1))
    assert len(both.constraints) == 1
    assert both.objective is not Model(mat).objective


def test_poly_plus_constraint_shares_the_objective():
    gen = tolvane.VariableGenerator()
    x = gen.array("Binary", 3)
    p = x.sum()
    c = tolvane.one_hot(x)
    for m in (p + c, c + p, p + tolvane.ConstraintList([c])):
        assert isinstance(m, tolvane.Model)
        assert len(m.constraints) == 1 and m.constraints[0] is c
    model = p + c
    p += 5
    assert model.objective == p


def test_matrix_plus_constraints():
    gen = tolvane.VariableGenerator()
    mat = gen.matrix("Binary", 2)
    c = tolvane.one_hot(mat.variable_array)
    for m in (mat + c, c + mat):
        assert m.objective == mat.to_poly()
        assert m.constraints[0] is c
    assert len((mat + tolvane.ConstraintList()).constraints) == 0
    with pytest.raises(TypeError):
        mat + 1
