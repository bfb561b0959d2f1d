import gc

import numpy as np
import pytest

import tolvane
from tolvane import Matrix, PolyArray, VariableGenerator


@pytest.fixture(autouse=True)
def default_print_options():
    yield
    tolvane.set_printoptions(full_print=False, array_threshold=1000, precision=15)


# ---- the generator's array and matrix methods ----


@pytest.mark.parametrize(
    "args, kwargs, names",
    [
        (("Binary", 3), {}, ["q_0", "q_1", "q_2"]),
        (("Binary", (2, 2)), {}, ["q_{0,0}", "q_{0,1}", "q_{1,0}", "q_{1,1}"]),
        (("Binary", 2, 2), {}, ["q_{0,0}", "q_{0,1}", "q_{1,0}", "q_{1,1}"]),
        (("Binary",), {}, ["q"]),
        (("Integer", ()), {"bounds": (0, 5), "name": "z"}, ["z"]),
        ((), {"type": "ising", "shape": 2, "name": "s"}, ["s_0", "s_1"]),
    ],
)
def test_array_forms(args, kwargs, names):
    a = VariableGenerator().array(*args, **kwargs)
    flat = a.to_list()
    flat = [flat] if not isinstance(flat, list) else np.asarray(flat, dtype=object).ravel().tolist()
    assert [str(p) for p in flat] == names


def test_array_bounds_and_prefixes():
    g = VariableGenerator()
    z = g.array("Integer", (), bounds=(0, 5), name="z")
    v = g.variables[0]
    assert (v.lower_bound, v.upper_bound) == (0, 5)
    assert len(g.array("Binary", (0, 3))) == 0
    assert str(g.array("Binary", 1)[0]) == "q'_0"  # the empty block took the prefix q
    with pytest.raises(OverflowError, match="4294967296, 4294967296 exceeds the maximum size 18446744073709551615"):
        g.array("Binary", (4294967296, 4294967296))
    assert str(g.array("Binary", 1)[0]) == "q''_0"  # the refused block took none
    assert str(z) == "z"


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (("Binary", -1), {}, ValueError, "negative dimensions are not allowed"),
        (("Binary", (2, -1)), {}, ValueError, "invalid 'shape': (2, -1)"),
        (("Binary", 2, -1), {}, ValueError, "invalid 'shape': (2, -1)"),
        (("Binary", (2.0,)), {}, ValueError, "invalid 'shape': (2.0,)"),
        (("Binary", 2), {"bounds": (0,)}, ValueError, "invalid 'bounds': (0,)"),
        (("Binary", 2), {"bounds": (0.5, None)}, ValueError, "A Binary variable takes {0, 1}"),
        (("bin", 2), {}, ValueError, "conversion from string bin to enum type VariableType failed"),
        (("Binary", 2), {"bounds": [0, 1]}, TypeError, "incompatible function arguments"),
    ],
)
def test_array_refusals(args, kwargs, error, message):
    with pytest.raises(error) as info:
        VariableGenerator().array(*args, **kwargs)
    assert message in str(info.value)


def test_shape_is_read_before_bounds_and_type():
    with pytest.raises(ValueError, match="negative dimensions"):
        VariableGenerator().array("nope", -1, bounds=(0,))
    with pytest.raises(ValueError, match="invalid 'bounds'"):
        VariableGenerator().matrix("nope", 2, bounds=(0,))


# ---- matrix forms ----


@pytest.mark.parametrize(
    "args, q_shape, p_shape",
    [(("Binary", 3), (3, 3), (3,)), (("Binary", (2, 3)), (2, 3, 2, 3), (2, 3)), (("Binary", 2, 2), (2, 2, 2, 2), (2, 2)),
     (("Binary", ()), (), ())],
)
def test_matrix_forms(args, q_shape, p_shape):
    m = VariableGenerator().matrix(*args)
    assert isinstance(m, Matrix)
    assert m.quadratic.shape == q_shape and m.linear.shape == p_shape
    assert not m.quadratic.any() and m.constant == 0.0


def test_indices_run_across_methods():
    g = VariableGenerator()
    g.scalar("Binary")
    g.array("Binary", 3)
    m = g.matrix("Binary", 2)
    assert [v.id for v in g.variables] == [0, 1, 2, 3, 4, 5]
    assert str(m.to_poly() + 0) == "0"
    m.linear[:] = [1, 2]
    assert str(m.to_poly()) == "q''_0 + 2 q''_1"


def test_coefficients_are_views_of_the_matrix():
    g = VariableGenerator()
    m = g.matrix("Binary", 3)
    q = m.quadratic
    q[0, 1] = 2
    assert m.quadratic[0, 1] == 2.0
    assert str(m.to_poly()) == "2 q_0 q_1"
    m.quadratic = np.ones((3, 3))
    assert q.tolist() == [[1.0] * 3] * 3  # the earlier view sees the assigned values
    m.quadratic = m.quadratic.T * np.arange(3)  # a value computed from the target
    assert m.quadratic.tolist() == [[0, 1, 2]] * 3
    m.quadratic = np.arange(9.0).reshape(3, 3)
    m.quadratic = m.quadratic.T  # the value aliases the storage
    assert m.quadratic.tolist() == [[0, 3, 6], [1, 4, 7], [2, 5, 8]]
    m.linear = np.array([1, 2, 3], dtype=np.int8)
    assert m.linear.tolist() == [1, 2, 3]
    m.linear = np.array([0.5, 0.5, 0.5], dtype=np.float16)
    assert m.linear.tolist() == [0.5] * 3
    del m
    gc.collect()
    assert q.tolist() == [[0, 3, 6], [1, 4, 7], [2, 5, 8]]  # the view keeps the matrix alive


@pytest.mark.parametrize(
    "attribute, value, error, message",
    [
        ("quadratic", np.zeros((2, 2)), ValueError, "Cannot assign an array with different shape, expected shape is {3, 3}"),
        ("linear", np.zeros(2), ValueError, "Cannot assign an array with different shape, expected shape is {3}"),
        ("linear", [1, 2, 3], TypeError, "incompatible function arguments"),
        ("constant", "x", TypeError, "incompatible function arguments"),
    ],
)
def test_setter_refusals_leave_the_matrix(attribute, value, error, message):
    m = VariableGenerator().matrix("Binary", 3)
    m.quadratic[1, 1] = 4
    with pytest.raises(error) as info:
        setattr(m, attribute, value)
    assert message in str(info.value)
    assert m.quadratic[1, 1] == 4 and not m.linear.any()


def test_constant_and_variable_array():
    g = VariableGenerator()
    m = g.matrix("Binary", (2, 2))
    m.constant = 3
    assert type(m.constant) is float and m.constant == 3.0
    x = m.variable_array
    assert isinstance(x, PolyArray) and m.variable_array is x
    assert str(x) == "[[q_{0,0}, q_{0,1}],\n [q_{1,0}, q_{1,1}]]"
    x[0, 0] = 7  # the cache itself changes
    assert str(m.variable_array[0, 0]) == "7"
    del m
    gc.collect()
    assert str(x[1, 1]) == "q_{1,1}"


def test_to_poly_folds_by_type():
    cases = {"Binary": "2 q_0 q_1 + q_0 + 3 q_1", "Ising": "2 s_0 s_1 + 4", "Integer": "n_0^2 + 2 n_0 n_1 + 3 n_1^2"}
    for t, expected in cases.items():
        m = VariableGenerator().matrix(t, 2)
        m.quadratic = np.array([[1.0, 2.0], [0.0, 3.0]])
        assert str(m.to_poly()) == expected


def test_equality():
    g = VariableGenerator()
    m = g.matrix("Binary", 2)
    assert m == m and not (m != m)
    assert (m == 1) is False and (m != 1) is True
    other = g.matrix("Binary", 2)
    assert m != other  # other variables
    m.constant = float("nan")
    assert not (m == m)


def test_text_forms():
    m = VariableGenerator().matrix("Binary", 2)
    m.quadratic[0, 1] = 2
    assert str(m) == (
        "(x^T) Q x + (p^T) x + c\n"
        "where:\n"
        "  x = [q_0, q_1],\n"
        "  Q = [[ 0.,  2.],\n"
        "       [ 0.,  0.]],\n"
        "  p = [ 0.,  0.],\n"
        "  c = 0"
    )
    assert repr(m) == (
        "Matrix({\n"
        "  variable_array: [q_0, q_1],\n"
        "  quadratic: [[ 0.,  2.],\n"
        "              [ 0.,  0.]],\n"
        "  linear: [ 0.,  0.],\n"
        "  constant: 0\n"
        "})"
    )
    assert m._repr_latex_() == (
        "$\\displaystyle \\begin{array}{l}x^\\top Qx + p^\\top x + c\\\\\\text{where:}\\\\\\quad\\begin{aligned}"
        "x=&\\left[\\begin{matrix}q_0& q_1\\end{matrix}\\right],\\\\"
        "Q=&\\left[\\begin{matrix} 0.&  2.\\\\ 0.&  0.\\end{matrix}\\right],\\\\"
        "p=&\\left[\\begin{matrix} 0.&  0.\\end{matrix}\\right],\\\\c=&\\ 0\\end{aligned}\\end{array}$"
    )


def test_text_forms_under_the_print_options():
    m = VariableGenerator().matrix("Binary", 5)
    m.quadratic = np.arange(25.0).reshape(5, 5)
    tolvane.set_printoptions(array_threshold=4)
    q_lines = str(m).split("\n")[3:9]
    assert q_lines[0] == "  Q = [[  0.,   1., ...,   3.,   4.],"  # the width of the shown 24
    assert q_lines[2] == "       ...,"
    latex = m._repr_latex_()
    tolvane.set_printoptions(full_print=True)
    assert "..." not in str(m)
    assert m._repr_latex_() == latex  # the LaTeX form ignores the print options
