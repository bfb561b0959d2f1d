import gc
import logging

import numpy as np
import pytest

from tolvane import Poly, PolyArray, VariableGenerator

COPY_LOG = "Incompatible shape for in-place modification; returning copy"


def numbers(*shape):
    # An array of `shape` holding 1, 2, 3, ... in row-major order.
    n = int(np.prod(shape)) if shape else 1
    return PolyArray(np.arange(1, n + 1, dtype=float).reshape(shape))


def items(a):
    # The elements' texts in row-major order of a's own indices.
    return [str(p) for p in a.flatten()]


def check_result(r, result):
    # A text: a Poly with that text; else the pair (shape, element texts) of a PolyArray.
    if isinstance(result, str):
        assert isinstance(r, Poly) and str(r) == result
    else:
        assert isinstance(r, PolyArray)
        assert (r.shape, items(r)) == result


def check_error(exc, message, f, *args, **kwargs):
    with pytest.raises(exc) as info:
        f(*args, **kwargs)
    assert str(info.value) == message


@pytest.fixture
def gen():
    return VariableGenerator()


@pytest.fixture
def copy_log(caplog):
    caplog.set_level(logging.WARNING, logger="tolvane")

    def records():
        return [r.getMessage() for r in caplog.records if r.name == "tolvane"]

    return records


# ---- shape queries, reshape ----


@pytest.mark.parametrize(
    "shape, size, ndim", [((), 1, 0), ((2, 3), 6, 2), ((0, 3), 0, 2), ((4,), 4, 1)]
)
def test_shape_queries(shape, size, ndim):
    a = numbers(*shape)
    assert (a.shape, a.size, a.ndim) == (shape, size, ndim)


@pytest.mark.parametrize(
    "shape, args, result",
    [
        ((2, 3), (-1,), (6,)),
        ((2, 3), (2, -1), (2, 3)),
        ((2, 3), ((2, -1),), (2, 3)),
        ((2, 3), (-1, 3), (2, 3)),
        ((2, 3), (-5, 2), (3, 2)),
        ((2, 3), (np.int64(6),), (6,)),
        ((2, 3), (6, 1), (6, 1)),
        ((), ((),), ()),
        ((), (1,), (1,)),
        ((), (-1,), (1,)),
        ((1,), (True,), (1,)),
        ((1,), (), ()),
        ((0, 3), (3, 0), (3, 0)),
    ],
)
def test_reshape_shapes(shape, args, result):
    a = numbers(*shape)
    r = a.reshape(*args)
    assert r.shape == result
    assert items(r) == items(a)


@pytest.mark.parametrize(
    "shape, args, exc, message",
    [
        ((2, 3), (-1, -1), ValueError, "can only specify one unknown dimension"),
        ((2, 3), (4, -1), ValueError, "cannot reshape array of size 6 into shape (4, -1)"),
        ((2, 3), (4,), ValueError, "cannot reshape array of size 6 into shape (4)"),
        ((2, 3), (), ValueError, "cannot reshape array of size 6 into shape ()"),
        ((0,), (0, -1), ValueError, "cannot reshape array of size 0 into shape (0, -1)"),
        ((2, 3), ([2, 3],), TypeError, "shape must be int or tuple of ints"),
        ((2, 3), ((2.0, 3),), TypeError, "shape must be int or tuple of ints"),
        ((2, 3), (2, "3"), TypeError, "shape must be int or tuple of ints"),
        ((2, 3), (2**31, 1), TypeError, "shape must be int or tuple of ints"),
    ],
)
def test_reshape_errors(shape, args, exc, message):
    check_error(exc, message, numbers(*shape).reshape, *args)


def test_reshape_overflow():
    with pytest.raises(OverflowError, match="array size overflow"):
        PolyArray([]).reshape(2**31 - 1, 2**31 - 1, 2**31 - 1, 2**31 - 1, 0)


def test_reshape_views_write_through_and_copies_log(copy_log):
    a = numbers(2, 3)
    r = a.reshape(6)
    r[4] = 50
    assert str(a[1, 1]) == "50"
    assert copy_log() == []

    t = a.T
    c = t.reshape(6)
    assert items(c) == ["1", "4", "2", "50", "3", "6"]
    assert copy_log() == [COPY_LOG]
    c[0] = 0
    assert str(a[0, 0]) == "1"


def test_flat_and_ravel_view_or_copy(copy_log):
    a = numbers(4, 4)
    for flat in (a[:, ::2].flat, a[:, ::2].ravel(), a[1, ::2].flat):
        flat[0] = flat[0] + 100
    assert str(a[0, 0]) == "201"  # both views of the first element wrote through
    assert str(a[1, 0]) == "105"
    assert copy_log() == []
    copied = a[::2, :].ravel()
    assert copied.shape == (8,)
    copied[0] = 0
    assert str(a[0, 0]) == "201"
    assert copy_log() == [COPY_LOG]
    assert a.flat is not a.flat


def test_shape_setter_reshapes_in_place():
    a = numbers(2, 3)
    before = a.view()
    a.shape = 6
    assert a.shape == (6,) and before.shape == (2, 3)
    a[1] = 20
    assert str(before[0, 1]) == "20"
    a.shape = (3, -1)
    assert a.shape == (3, 2)

    v = a.view()
    v.shape = (6,)
    assert a.shape == (3, 2)

    t = numbers(2, 3).T
    check_error(RuntimeError, "Incompatible shape for in-place modification.", setattr, t, "shape", 6)
    assert t.shape == (3, 2)
    check_error(ValueError, "cannot reshape array of size 6 into shape (4)", setattr, t, "shape", 4)
    with pytest.raises(TypeError):
        t.shape = [3, 2]


def test_views_outlive_their_base(gen):
    chains = [gen.array("Binary", (2, 3)).T, gen.array("Binary", (2, 3)).reshape(3, 2).view()]
    gc.collect()
    assert [items(c) for c in chains] == [
        ["q_{0,0}", "q_{1,0}", "q_{0,1}", "q_{1,1}", "q_{0,2}", "q_{1,2}"],
        ["q'_{0,0}", "q'_{0,1}", "q'_{0,2}", "q'_{1,0}", "q'_{1,1}", "q'_{1,2}"],
    ]


# ---- views and axis permutations ----


@pytest.mark.parametrize(
    "call, shape",
    [
        (lambda a: a.T, (4, 3, 2)),
        (lambda a: a.transpose(), (4, 3, 2)),
        (lambda a: a.transpose(None), (4, 3, 2)),
        (lambda a: a.transpose((1, 0, 2)), (3, 2, 4)),
        (lambda a: a.transpose(1, 0, 2), (3, 2, 4)),
        (lambda a: a.transpose((-2, -3, -1)), (3, 2, 4)),
        (lambda a: a.swapaxes(-1, 0), (4, 3, 2)),
        (lambda a: a.swapaxes(axis1=1, axis2=1), (2, 3, 4)),
        (lambda a: a.view(), (2, 3, 4)),
    ],
)
def test_axis_permutation_shapes(call, shape):
    assert call(numbers(2, 3, 4)).shape == shape


def test_permuted_views_share_elements():
    a = numbers(2, 3)
    t = a.T
    assert items(t) == ["1", "4", "2", "5", "3", "6"]
    t[1, 0] = 20
    assert str(a[0, 1]) == "20"
    a[1, 2] = 60
    assert str(a.swapaxes(0, 1)[2, 1]) == "60"
    assert items(a.transpose(1, 0)) == items(t)


@pytest.mark.parametrize(
    "shape, call, exc, message",
    [
        ((2, 3), lambda a: a.transpose((0, 0)), ValueError, "Wrong permutation"),
        ((2, 3), lambda a: a.transpose((1,)), ValueError, "Wrong permutation"),
        ((2, 3), lambda a: a.transpose(1), ValueError, "Wrong permutation"),
        ((2, 3), lambda a: a.transpose((0, 2)), ValueError, "axis 2 is out of bounds for self of dimension 2"),
        ((2, 3), lambda a: a.transpose((-3, 0)), ValueError, "axis -3 is out of bounds for self of dimension 2"),
        ((2, 3), lambda a: a.transpose((0, 1.5)), TypeError, "axes must be a tuple of ints"),
        ((2, 3), lambda a: a.transpose((5, 1.5)), TypeError, "axes must be a tuple of ints"),
        ((2, 3), lambda a: a.transpose([1, 0]), TypeError, "axes must be a tuple of ints"),
        ((3,), lambda a: a.transpose(1), ValueError, "axis 1 is out of bounds for self of dimension 1"),
        ((), lambda a: a.transpose((0,)), ValueError, "axis 0 is out of bounds for self of dimension 0"),
        ((2, 3), lambda a: a.swapaxes(2, 5), ValueError, "axis1: axis 2 is out of bounds for array of dimension 2"),
        ((2, 3), lambda a: a.swapaxes(0, -3), ValueError, "axis2: axis -3 is out of bounds for array of dimension 2"),
        ((), lambda a: a.swapaxes(0, 0), ValueError, "axis1: axis 0 is out of bounds for array of dimension 0"),
    ],
)
def test_axis_permutation_errors(shape, call, exc, message):
    check_error(exc, message, call, numbers(*shape))


def test_zero_dimensional_views_and_swapaxes_type():
    s = numbers()
    for v in (s.T, s.view(), s.transpose(), s.transpose(())):
        assert v.shape == ()
    assert numbers(3).transpose(0).shape == (3,)
    with pytest.raises(TypeError):
        numbers(2, 3).swapaxes(0, 1.0)


# ---- diagonal, fill ----


@pytest.mark.parametrize(
    "shape, kwargs, result_shape, result",
    [
        ((3, 4), {}, (3,), ["1", "6", "11"]),
        ((3, 4), {"offset": 1}, (3,), ["2", "7", "12"]),
        ((3, 4), {"offset": -1}, (2,), ["5", "10"]),
        ((3, 4), {"offset": 4}, (0,), []),
        ((3, 4), {"offset": -3}, (0,), []),
        ((3, 4), {"axis1": -1, "axis2": -2}, (3,), ["1", "6", "11"]),
        ((2, 3, 4), {"axis1": 0, "axis2": 2}, (3, 2), ["1", "14", "5", "18", "9", "22"]),
        ((2, 3, 4), {"axis1": 2, "axis2": 0}, (3, 2), ["1", "14", "5", "18", "9", "22"]),
        ((0, 5), {}, (0,), []),
    ],
)
def test_diagonal(shape, kwargs, result_shape, result):
    d = numbers(*shape).diagonal(**kwargs)
    assert d.shape == result_shape
    assert items(d) == result


@pytest.mark.parametrize(
    "shape, kwargs, message",
    [
        ((3, 4), {"axis1": -5}, "axis1: axis -5 is out of bounds for array of dimension 2"),
        ((3, 4), {"axis2": 2}, "axis2: axis 2 is out of bounds for array of dimension 2"),
        ((3, 4), {"axis1": 1, "axis2": -1}, "axis1 and axis2 cannot be the same"),
        ((3,), {}, "axis2: axis 1 is out of bounds for array of dimension 1"),
        ((), {}, "axis1: axis 0 is out of bounds for array of dimension 0"),
    ],
)
def test_diagonal_errors(shape, kwargs, message):
    check_error(ValueError, message, numbers(*shape).diagonal, **kwargs)


def test_diagonal_is_a_copy_of_a_view_in_its_own_order():
    a = numbers(3, 4)
    assert items(a.T.diagonal()) == ["1", "6", "11"]
    d = a.diagonal()
    d[0] = 0
    assert str(a[0, 0]) == "1"
    with pytest.raises(TypeError):
        a.diagonal(1.0)


@pytest.mark.parametrize(
    "value, text",
    [(0, "0"), (1e-12, "0"), (2, "2"), (2.0, "2"), (True, "1"), (np.int64(3), "3"), (2**40, "1099511627776"),
     # Other objects with a float conversion fill with their number.
     (np.array([3.5]), "3.5"), (PolyArray(np.array(2.5)), "2.5")],
)
def test_fill_numbers(value, text):
    a = numbers(2, 2)
    assert a.fill(value) is None
    assert items(a) == [text] * 4


def test_fill_through_views(gen):
    x = gen.scalar("Binary")
    a = numbers(2, 3)
    a.T[2].fill(x)  # the last column
    assert items(a) == ["1", "2", "q_0", "4", "5", "q_0"]
    a[0, 2] += 1
    assert str(a[1, 2]) == "q_0"  # every element is its own copy
    a[:, 0].view().fill(a[1, 1])
    assert items(a)[:4] == ["5", "2", "q_0 + 1", "5"]
    PolyArray([]).fill(1)
    s = numbers()
    s.fill(x + 2)
    assert items(s) == ["q_0 + 2"]
    with pytest.raises(TypeError):
        a.fill("x")


# ---- flatten, roll ----


def test_flatten_copies_in_the_arrays_own_order():
    a = numbers(2, 3)
    f = a.T.flatten()
    assert f.shape == (6,) and items(f) == ["1", "4", "2", "5", "3", "6"]
    f[0] = 0
    assert str(a[0, 0]) == "1"
    assert numbers().flatten().shape == (1,)


@pytest.mark.parametrize(
    "shape, shift, axis, result",
    [
        ((4,), 1, None, ["4", "1", "2", "3"]),
        ((4,), -1, None, ["2", "3", "4", "1"]),
        ((4,), 5, None, ["4", "1", "2", "3"]),
        ((4,), 4, None, ["1", "2", "3", "4"]),
        ((2, 3), 1, None, ["6", "1", "2", "3", "4", "5"]),
        ((2, 3), 1, 0, ["4", "5", "6", "1", "2", "3"]),
        ((2, 3), 1, 1, ["3", "1", "2", "6", "4", "5"]),
        ((2, 3), -1, 1, ["2", "3", "1", "5", "6", "4"]),
        ((2, 3), 4, -1, ["3", "1", "2", "6", "4", "5"]),
        ((), 7, None, ["1"]),
        ((0, 3), 5, 1, []),
    ],
)
def test_roll(shape, shift, axis, result):
    a = numbers(*shape)
    r = a.roll(shift, axis)
    assert r.shape == a.shape
    assert items(r) == result


@pytest.mark.parametrize(
    "shape, axis, message",
    [
        ((2, 3), 2, "*axis: *axis 2 is out of bounds for array of dimension 2"),
        ((2, 3), -3, "*axis: *axis -3 is out of bounds for array of dimension 2"),
        ((), 0, "*axis: *axis 0 is out of bounds for array of dimension 0"),
        ((0, 3), 2, "*axis: *axis 2 is out of bounds for array of dimension 2"),
    ],
)
def test_roll_errors(shape, axis, message):
    check_error(ValueError, message, numbers(*shape).roll, 1, axis=axis)


def test_roll_refuses_tuples_and_shares_nothing():
    a = numbers(2, 3)
    with pytest.raises(TypeError):
        a.roll((1, 1), (0, 1))
    r = a.roll(1)
    r[0, 0] = 0
    assert str(a[1, 2]) == "6"


# ---- nonzero ----


def test_nonzero(gen):
    x = gen.scalar("Binary")
    a = PolyArray([[0, x], [2, 0]])
    rows, cols = a.nonzero()
    assert rows.dtype == np.uint64 and cols.dtype == np.uint64
    assert rows.tolist() == [0, 1] and cols.tolist() == [1, 0]
    b = PolyArray([[0, x], [0, 2]])
    assert [i.tolist() for i in b.nonzero()] == [[0, 1], [1, 1]]
    assert [i.tolist() for i in b.T.nonzero()] == [[1, 1], [0, 1]]
    c = PolyArray([x - x, 1e-11, 1e-9])
    assert [i.tolist() for i in c.nonzero()] == [[2]]
    assert [i.tolist() for i in PolyArray(np.array(3.0)).nonzero()] == [[0]]
    assert [i.tolist() for i in PolyArray(np.array(0.0)).nonzero()] == [[]]
    assert [i.tolist() for i in PolyArray(np.zeros((0, 3))).nonzero()] == [[], []]


# ---- repeat ----


@pytest.mark.parametrize(
    "shape, args, kwargs, result_shape, result",
    [
        ((3,), ([0, 1, 2],), {}, (3,), ["2", "3", "3"]),
        ((3,), ([2, 0, 1],), {}, (3,), ["1", "1", "3"]),
        ((3,), (2,), {}, (6,), ["1", "1", "2", "2", "3", "3"]),
        ((3,), ([0, 0, 0],), {}, (0,), []),
        ((2, 2), (2,), {"axis": None}, (8,), ["1", "1", "2", "2", "3", "3", "4", "4"]),
        ((2, 2), ([1, 2],), {"axis": 0}, (3, 2), ["1", "2", "3", "4", "3", "4"]),
        ((2, 2), ([0, 2], 1), {}, (2, 2), ["2", "2", "4", "4"]),
        ((2, 2), (2,), {"axis": -1}, (2, 4), ["1", "1", "2", "2", "3", "3", "4", "4"]),
        ((2, 2), (True,), {"axis": np.int32(0)}, (2, 2), ["1", "2", "3", "4"]),
        ((2, 3), (0,), {}, (0,), []),
        ((2, 3), (0,), {"axis": 1}, (2, 0), []),
        ((1, 4), ([2],), {"axis": 0}, (2, 4), ["1", "2", "3", "4"] * 2),
        ((), ([3],), {}, (3,), ["1", "1", "1"]),
        ((3,), ([np.int64(1), True, 0],), {}, (2,), ["1", "2"]),
    ],
)
def test_repeat(shape, args, kwargs, result_shape, result):
    r = numbers(*shape).repeat(*args, **kwargs)
    assert r.shape == result_shape
    assert items(r) == result


BROADCAST = "operands could not be broadcast together with shape ({},) ({},)"


@pytest.mark.parametrize(
    "shape, args, exc, message",
    [
        ((3,), ([2], 0), ValueError, BROADCAST.format(3, 1)),
        ((), ([2, 2],), ValueError, BROADCAST.format(1, 2)),
        ((3,), ([1, 1],), ValueError, BROADCAST.format(3, 2)),
        ((2, 2), (1, 2), ValueError, "axis 2 is out of bounds for array of dimension 2"),
        ((2, 2), (1, -3), ValueError, "axis -3 is out of bounds for array of dimension 2"),
        ((3,), ([1, -1, 1.5],), ValueError, "negative dimensions are not allowed"),
        ((3,), ([1, 1.5, -1],), TypeError, "repeats must be int or list of ints"),
        ((1,), ([1.0],), TypeError, "repeats must be int or list of ints"),
        ((1,), (["1"],), TypeError, "repeats must be int or list of ints"),
        ((3,), (-1,), ValueError, "negative dimensions are not allowed"),
        ((3,), (-1, 5), ValueError, "negative dimensions are not allowed"),  # the sign before the axis
        ((3,), (["x"], 5), TypeError, "repeats must be int or list of ints"),  # the items before the axis
        ((3,), ([1], 5), ValueError, "axis 5 is out of bounds for array of dimension 1"),  # the axis before the length
    ],
)
def test_repeat_errors(shape, args, exc, message):
    check_error(exc, message, numbers(*shape).repeat, *args)


def test_repeat_unmatched_and_copies(copy_log):
    a = numbers(2, 2)
    for bad in ((1, 2), 1.5, np.array([1, 2])):
        with pytest.raises(TypeError) as info:
            a.repeat(bad)
        assert "repeats must" not in str(info.value)
    r = a.T.repeat(2)
    assert items(r) == ["1", "1", "3", "3", "2", "2", "4", "4"]
    assert copy_log() == [COPY_LOG]
    r[0] = 0
    assert str(a[0, 0]) == "1"


# ---- take ----


@pytest.mark.parametrize(
    "shape, args, kwargs, result",
    [
        ((2, 3), (-1,), {}, "6"),
        ((2, 3), ([5, 0, -6],), {}, ((3,), ["6", "1", "1"])),
        ((2, 3), ([],), {}, ((0,), [])),
        ((2, 3), (1,), {"axis": 1}, ((2,), ["2", "5"])),
        ((2, 3), ([1],), {"axis": 1}, ((2, 1), ["2", "5"])),
        ((2, 3), ([2, 0, 2], -1), {}, ((2, 3), ["3", "1", "3", "6", "4", "6"])),
        ((2, 3), ([],), {"axis": 0}, ((0, 3), [])),
        ((3,), ([2, 0, 2],), {"axis": 0}, ((3,), ["3", "1", "3"])),
        ((3,), (-1,), {"axis": 0}, "3"),
        ((3,), (True,), {"axis": np.int64(0)}, "2"),
        ((3,), ([True, np.int8(2)],), {}, ((2,), ["2", "3"])),
        ((0, 3), ([1],), {"axis": 1}, ((0, 1), [])),
        ((0, 3), (1,), {"axis": 1}, ((0,), [])),
        ((0, 3), ([],), {}, ((0,), [])),
        ((), (0,), {}, "1"),
        ((), ([0, -1, 0],), {}, ((3,), ["1", "1", "1"])),
    ],
)
def test_take(shape, args, kwargs, result):
    r = numbers(*shape).take(*args, **kwargs)
    check_result(r, result)


@pytest.mark.parametrize(
    "shape, args, exc, message",
    [
        ((2, 3), (7,), IndexError, "index 7 is out of bounds for axis 0 with size 6"),
        ((2, 3), ([0, -7],), IndexError, "index -7 is out of bounds for axis 0 with size 6"),
        ((2, 3), ([5], -1), IndexError, "index 5 is out of bounds for axis 1 with size 3"),
        ((2, 0), (0, 1), IndexError, "index 0 is out of bounds for axis 1 with size 0"),
        ((2, 3), (0, -3), ValueError, "axis -3 is out of bounds for array of dimension 2"),
        ((), (0, 0), ValueError, "axis 0 is out of bounds for array of dimension 0"),
        ((3,), ([0, 9, "x"], 0), TypeError, "indices must be int or list of ints"),
        ((3,), ([0, 9, 5], 0), IndexError, "index 9 is out of bounds for axis 0 with size 3"),
        ((3,), (["x"], 5), ValueError, "axis 5 is out of bounds for array of dimension 1"),
        ((3,), ([1.0],), TypeError, "indices must be an int or list of ints"),
        ((3,), ([1.0], 0), TypeError, "indices must be int or list of ints"),
    ],
)
def test_take_errors(shape, args, exc, message):
    check_error(exc, message, numbers(*shape).take, *args)


def test_take_unmatched_and_copies():
    a = numbers(2, 3)
    for bad in (1.0, (0, 1), np.array([0]), 2**64):
        with pytest.raises(TypeError) as info:
            a.take(bad)
        assert "indices must" not in str(info.value)
    assert items(a.T.take([1])) == ["4"]
    r = a.take([0, 1], axis=0)
    r[0, 0] = 0
    assert str(a[0, 0]) == "1"
    a[0, 1] = 20
    assert str(r[0, 1]) == "2"


# ---- sums ----


def test_sum_of_all_elements(gen):
    q = gen.array("Binary", (2, 3))
    total = q.sum()
    assert isinstance(total, Poly)
    assert str(total) == "q_{0,0} + q_{0,1} + q_{0,2} + q_{1,0} + q_{1,1} + q_{1,2}"
    assert str(q.sum(None)) == str(total) == str(q.T.sum(axis=None))
    assert str(PolyArray(np.zeros((3, 0))).sum()) == "0"
    assert str(numbers(2, 2).sum()) == "10"
    assert str(PolyArray(q[1, 2]).sum()) == "q_{1,2}"
    other = VariableGenerator().scalar("Binary")
    check_error(
        ValueError,
        "arithmetic operation between polynomials with different variable allocator is invalid",
        PolyArray([q[0, 0], other]).sum,
    )


@pytest.mark.parametrize(
    "shape, axis, result",
    [
        ((3,), 0, "6"),
        ((2, 3), 0, ((3,), ["5", "7", "9"])),
        ((2, 3), 1, ((2,), ["6", "15"])),
        ((2, 3), -1, ((2,), ["6", "15"])),
        ((2, 3), (0, 1), "21"),
        ((2, 3), (1, 0), "21"),
        ((2, 3), (), ((2, 3), ["1", "2", "3", "4", "5", "6"])),
        ((2, 3), np.int64(1), ((2,), ["6", "15"])),
        ((2, 3), True, ((2,), ["6", "15"])),
        ((2, 3, 4), (2, 0), ((3,), ["68", "100", "132"])),
        ((), 0, "1"),
        ((), -1, "1"),
        ((), (0,), "1"),
        ((), (), "1"),
        ((0, 3), 0, ((3,), ["0", "0", "0"])),
        ((3, 0), 0, ((0,), [])),
        ((0,), 0, "0"),
    ],
)
def test_sum_along_axes(shape, axis, result):
    r = numbers(*shape).sum(axis=axis)
    check_result(r, result)


@pytest.mark.parametrize(
    "shape, axis, exc, message",
    [
        ((2, 3), 5, IndexError, "axis 5 is out of bounds for array of dimension 2"),
        ((2, 3), -3, IndexError, "axis -3 is out of bounds for array of dimension 2"),
        ((2, 3), (0, 5), IndexError, "axis 5 is out of bounds for array of dimension 2"),
        ((), 1, IndexError, "axis 1 is out of bounds for array of dimension 0"),
        ((), (0, 0), IndexError, "axis 0 is out of bounds for array of dimension 0"),
        ((2, 3), (0, -2), ValueError, "duplicate value in 'axis'"),
        ((2, 3), (0, 1.5), TypeError, "argument (0, 1.5) cannot be interpreted as axes"),
    ],
)
def test_sum_errors(shape, axis, exc, message):
    check_error(exc, message, numbers(*shape).sum, axis)


def test_sum_views_and_unmatched_axes(gen):
    q = gen.array("Binary", (2, 3))
    assert items(q.T.sum(axis=1)) == items(q.sum(axis=0))
    assert items(q[:, ::2].sum(axis=0)) == ["q_{0,0} + q_{1,0}", "q_{0,2} + q_{1,2}"]
    same = numbers(2, 3).sum(())
    for bad in ([0], 1.0, "0"):
        with pytest.raises(TypeError) as info:
            q.sum(bad)
        assert "cannot be interpreted" not in str(info.value)
    same[0, 0] = 0
    assert items(same)[0] == "0"


def test_large_sums_match_their_serial_form(gen):
    import tolvane

    x = gen.array("Binary", (4, 10000))
    try:
        tolvane.set_num_threads(1)
        serial = (x.sum(), x.sum(axis=0), x.sum(axis=1))
    finally:
        tolvane.set_num_threads(0)
    pooled = (x.sum(), x.sum(axis=0), x.sum(axis=1))
    assert str(serial[0]) == str(pooled[0])
    assert items(serial[1]) == items(pooled[1]) and items(serial[2]) == items(pooled[2])


@pytest.mark.parametrize(
    "method, line",
    [
        ("transpose", "transpose(self, *axes: int) -> tolvane.PolyArray[_Dim]"),
        ("reshape", "reshape(self, *shape: int) -> tolvane.PolyArray[Dim]"),
    ],
)
def test_starred_overloads_name_their_parameter(method, line):
    assert line in getattr(PolyArray, method).__doc__.splitlines()
