import numpy as np
import pytest

from tolvane import Poly, PolyArray, VariableGenerator

BROADCAST = "operands could not be broadcast together"
ALLOCATOR = "arithmetic operation between polynomials with different variable allocator is invalid"

VALUES = np.array([[0.0, 1.0, 2.0], [3.0, 4.0, -5.0]])
DTYPES = [np.int64, np.int32, np.int16, np.int8, np.uint64, np.uint32, np.uint16, np.uint8, np.bool_, np.float64,
          np.float32]


@pytest.fixture
def g():
    return VariableGenerator()


@pytest.fixture
def constants():
    """The constant polynomials of VALUES."""
    return PolyArray(VALUES)


def operands(dtype):
    """Arrays of `dtype` that broadcast with shape (2, 3), strided views among them."""
    full = np.array([[0, 1, 7], [3, 0, 1]]).astype(dtype)
    return [full, full[0], full[:, :1], full[:1], np.array(1).astype(dtype), full.T.copy().T, full[::-1, ::-1],
            np.asfortranarray(full)]


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
def test_numpy_operands_against_numpy(constants, dtype):
    for other in operands(dtype):
        for op in (lambda a, b: a == b, lambda a, b: a != b):
            got = op(constants, other)
            want = op(VALUES, other.astype(np.float64))
            assert isinstance(got, np.ndarray) and got.dtype == np.bool_
            np.testing.assert_array_equal(got, want)
            # NumPy on the left gives way to the array.
            np.testing.assert_array_equal(op(other, constants), want)


@pytest.mark.parametrize(
    "other",
    [2.0, 2, -5, True, False, 2**40, np.float64(3.0), np.int8(4), [[0, 1, 2]], [[0], [3]], [0.0, 1, True],
     [[0, 1, 2], [3, 4, -5]]],
    ids=repr,
)
def test_scalar_and_list_operands_against_numpy(constants, other):
    np.testing.assert_array_equal(constants == other, VALUES == np.asarray(other, dtype=np.float64))
    np.testing.assert_array_equal(constants != other, VALUES != np.asarray(other, dtype=np.float64))
    # With the array on the right, Python reaches the array's own method.
    np.testing.assert_array_equal(other == constants, VALUES == np.asarray(other, dtype=np.float64))


@pytest.mark.parametrize(
    "shape_a, shape_b, want",
    [((2, 3), (3,), (2, 3)), ((3, 1), (1, 4), (3, 4)), ((), (), ()), ((1, 3), (0, 3), (0, 3)), ((0, 3), (3,), (0, 3)),
     ((1,), (0,), (0,)),
     # A one-element operand is an array too: its axes count.
     ((), (1,), (1,)), ((3,), (1, 1), (1, 3)), ((1,), (1, 1, 1), (1, 1, 1))],
)
def test_broadcast_shapes(shape_a, shape_b, want):
    a = PolyArray(np.zeros(shape_a))
    for other in (np.zeros(shape_b), PolyArray(np.zeros(shape_b))):
        r = a == other
        assert r.shape == want and r.all()


@pytest.mark.parametrize("other", [np.zeros(2), PolyArray(np.zeros(2)), [0.0, 1.0], []], ids=repr)
def test_shapes_that_do_not_broadcast(other):
    with pytest.raises(ValueError, match=f"^{BROADCAST}$"):
        PolyArray(np.zeros((2, 3))) == other


def test_zero_dimensional_results_are_arrays():
    a = PolyArray(np.array(3.0))
    for r in (a == 3, a != np.array(3), a == a):
        assert isinstance(r, np.ndarray) and r.shape == () and r.dtype == np.bool_
    assert (a == 3)[()] and not (a != 3)[()]
    assert (a == []).shape == (0,)


def test_polynomials_compare_by_value(g):
    x = g.array("Binary", (2, 2))
    assert (x == x).all() and not (x != x).any()
    np.testing.assert_array_equal(x == x.T, [[True, False], [False, True]])
    np.testing.assert_array_equal(x.T == x.T.copy(), np.ones((2, 2), dtype=bool))
    assert (x + 1e-11 == x).all() and not (x + 2e-10 == x).any()
    np.testing.assert_array_equal(x == x[0, 1], [[False, True], [False, False]])
    np.testing.assert_array_equal(x[0, 1] == x, [[False, True], [False, False]])
    # A polynomial with a variable equals no number; a constant without allocator raises nothing.
    assert not (x == 0).any() and (x != 1).all()
    assert not (x == Poly(1.0)).any()
    np.testing.assert_array_equal(x[0] == [x[0, 0], 1], [True, False])


def test_allocator_rule(g):
    x = g.array("Binary", 3)
    other = VariableGenerator().scalar("Binary")
    for operand in (other, PolyArray([other, other, other]), [other, 0, 0]):
        with pytest.raises(ValueError, match=f"^{ALLOCATOR}$"):
            x == operand
    # Nothing is compared in an empty result; numbers and NumPy arrays never raise it.
    empty = PolyArray(np.zeros((0, 3)))
    assert (empty == other).shape == (0, 3)
    assert not (x == np.ones(3)).any()


@pytest.mark.parametrize("other", [None, (1, 2), "ab", 10**400, {1: 2}], ids=repr)
def test_unsupported_operands_fall_back_to_identity(constants, other):
    assert PolyArray.__eq__(constants, other) is NotImplemented
    assert PolyArray.__ne__(constants, other) is NotImplemented
    assert (constants == other) is False and (constants != other) is True


def test_special_numbers():
    nan, inf = float("nan"), float("inf")
    a = PolyArray([Poly(), Poly(), Poly(inf), Poly(inf), Poly(2.0**64), Poly(2.0**53)])
    np.testing.assert_array_equal(a == np.array([1e-11, nan, inf, 1.0, 0, 0]), [True, False, True, False, False, False])
    assert not (a == nan).any() and (a != nan).all()
    np.testing.assert_array_equal(a[4:] == np.array([2**64 - 1, 0], dtype=np.uint64), [True, False])
    np.testing.assert_array_equal(a[4:] == np.array([0, 2**53 + 1], dtype=np.int64), [False, True])
    np.testing.assert_array_equal(PolyArray([1.0, 0.0]) == np.array([True, False]), [True, True])


@pytest.mark.parametrize(
    "array, message",
    [(np.zeros(3, dtype=np.complex128), "incompatible with dtype code 5 tensor"),
     (np.zeros(3, dtype=np.float16), "incompatible with float16 tensor")],
)
def test_refused_element_types(constants, array, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        constants[0] == array


def test_list_refusals(constants):
    with pytest.raises(ValueError, match="^The requested array has an inhomogeneous shape$"):
        constants == [[1, 2, 3], [4, 5]]
    with pytest.raises(TypeError, match="^cannot cast an element of sequence from ab to Poly$"):
        constants == ["ab", 1, 2]


def test_read_only_and_strided_operands(constants):
    ro = np.broadcast_to(np.arange(3.0), (2, 3))
    assert not ro.flags.writeable
    np.testing.assert_array_equal(constants == ro, VALUES == ro)
    # Views of the polynomial array compare through their own strides.
    for view, values in ((constants[::-1, 1:], VALUES[::-1, 1:]), (constants[:, ::2], VALUES[:, ::2])):
        np.testing.assert_array_equal(view == values, np.ones(values.shape, dtype=bool))
        np.testing.assert_array_equal(view == values[0], values == values[0])


def test_results_own_their_memory(constants):
    r = constants == 0
    del constants
    r[0, 1] = True
    assert r.flags.writeable and r.flags.owndata is False and r.base is not None
    np.testing.assert_array_equal(r, [[True, True, False], [False, False, False]])


def test_docs():
    doc = PolyArray.__eq__.__doc__
    assert "Perform element-wise comparisons between two polynomial arrays" in doc
    assert "tolvane.PolyArray | tolvane.Poly | float | int | list | ndarray" in doc
    assert "numpy.ndarray[dtype=bool]" in doc and PolyArray.__ne__.__doc__.replace("__ne__", "__eq__") == doc


def test_copy_and_unary_operators(g):
    x = g.array("Binary", (2, 3))
    for a in (PolyArray(x[0, 0]), PolyArray(np.zeros((0, 3))), x[:, ::-2]):
        shape = a.shape
        for r in (+a, a.copy(), -(-a)):
            assert (r == a).shape == shape and (r == a).all()
        assert (-a + a == 0).shape == shape and (-a + a == 0).all()
    # The negation of a view is an array of its own; the base is unchanged.
    view = x[:, 1:]
    negated = -view
    negated[0, 0] = 5
    assert str(x[0, 1]) == "q_{0,1}" and (negated[1] == -view[1]).all()
