"""Matrix and dot products of polynomial arrays with NumPy arrays of the eleven element types, on
either side, with NumPy as the oracle."""

import zlib

import numpy as np
import pytest

import tolvane as tv

DTYPES = [np.int64, np.int32, np.int16, np.int8, np.uint64, np.uint32, np.uint16, np.uint8, np.bool_,
          np.float64, np.float32]
OPERAND_0 = ("matmul: Input operand 0 does not have enough dimensions (has 0, gufunc core with signature "
             "(n?,k),(k,m?)->(n?,m?) requires 1)")
OPERAND_1 = OPERAND_0.replace("operand 0", "operand 1")
CORE = ("matmul: Input operand 1 has a mismatch in its core dimension 0, with gufunc signature "
        "(n?,k),(k,m?)->(n?,m?) (size {} is different from {})")
ALLOCATOR = "arithmetic operation between polynomials with different variable allocator is invalid"
REFUSED = "incompatible with tensor whose data is unaligned or not in native byte order"


@pytest.fixture(autouse=True)
def all_threads():
    yield
    tv.set_num_threads(0)


def numbers(rng, shape, dtype):
    """Values of the element type with zeros among them; floats are halves, so that every product
    and sum is exact and NumPy's order of summation does not matter."""
    if dtype is np.bool_:
        return rng.integers(0, 2, size=shape).astype(np.bool_)
    if np.issubdtype(dtype, np.floating):
        return (rng.integers(-6, 7, size=shape) / 2).astype(dtype)
    low = 0 if np.issubdtype(dtype, np.unsignedinteger) else -5
    return rng.integers(low, 6, size=shape).astype(dtype)


class Operand:
    """A PolyArray of real variables, each times a factor plus an offset (the offset makes every
    element two terms, so the general body runs; without it the linear-form body runs), together
    with the values of its variables and of its elements."""

    def __init__(self, gen, rng, shape, general):
        x = gen.array("Real", shape)
        scale = rng.integers(1, 4, size=shape).astype(float)
        offset = rng.integers(-3, 4, size=shape).astype(float) if general else np.zeros(shape)
        elements = [x[i] * scale[i] + offset[i] for i in np.ndindex(*shape)]
        if not shape:
            self.poly = tv.PolyArray(elements[0])
        elif elements:
            self.poly = tv.PolyArray(elements).reshape(shape)
        else:
            self.poly = x
        values = rng.integers(-4, 5, size=shape).astype(float)
        self.mapping = {x[i]: values[i] for i in np.ndindex(*shape)}
        self.values = values * scale + offset

    def evaluate(self, result):
        if isinstance(result, tv.Poly):
            return float(result.substitute(self.mapping))
        return result.substitute(self.mapping).to_numpy()


# (shape of the polynomial operand, shape of the number operand) with the polynomial on the left;
# the left-side products use the shapes exchanged.
MATMUL_SHAPES = [
    ((3,), (3,)),
    ((2, 3), (3,)),
    ((3,), (3, 4)),
    ((2, 3), (3, 4)),
    ((2, 1, 2, 3), (5, 3, 2)),
    ((3,), (2, 3, 4)),
    ((4, 2, 3), (3,)),
    ((2, 0), (0, 3)),
]
DOT_SHAPES = [
    ((), ()),
    ((), (2, 3)),
    ((2, 3), ()),
    ((3,), (3,)),
    ((2, 3), (3,)),
    ((3,), (3, 4)),
    ((2, 3), (5, 3, 4)),
    ((2, 2, 3), (3, 2)),
]


def check(result, operand, expected):
    assert isinstance(result, tv.Poly) == (np.ndim(expected) == 0)
    np.testing.assert_array_equal(operand.evaluate(result), expected)


@pytest.mark.parametrize("general", [False, True], ids=["linear", "general"])
@pytest.mark.parametrize("shapes", MATMUL_SHAPES, ids=str)
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda t: np.dtype(t).name)
def test_matmul_equals_numpy(dtype, shapes, general):
    rng = np.random.default_rng(zlib.crc32(repr((np.dtype(dtype).name, shapes, general)).encode()))
    sp, sn = shapes
    p = Operand(tv.VariableGenerator(), rng, sp, general)
    n = numbers(rng, sn, dtype)
    expected = np.matmul(p.values, n.astype(float))
    for result in (p.poly @ n, tv.matmul(p.poly, n)):
        check(result, p, expected)
    # The numbers on the left: NumPy gives way to the PolyArray's reflected operator.
    q = Operand(tv.VariableGenerator(), rng, sn, general)
    m = numbers(rng, sp, dtype)
    expected = np.matmul(m.astype(float), q.values)
    for result in (m @ q.poly, tv.matmul(m, q.poly), q.poly.__rmatmul__(m)):
        check(result, q, expected)


@pytest.mark.parametrize("general", [False, True], ids=["linear", "general"])
@pytest.mark.parametrize("shapes", DOT_SHAPES, ids=str)
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda t: np.dtype(t).name)
def test_dot_equals_numpy(dtype, shapes, general):
    rng = np.random.default_rng(zlib.crc32(repr((np.dtype(dtype).name, shapes, general, "dot")).encode()))
    sp, sn = shapes
    p = Operand(tv.VariableGenerator(), rng, sp, general)
    n = numbers(rng, sn, dtype)
    check(tv.dot(p.poly, n), p, np.dot(p.values, n.astype(float)))
    q = Operand(tv.VariableGenerator(), rng, sn, general)
    m = numbers(rng, sp, dtype)
    check(tv.dot(m, q.poly), q, np.dot(m.astype(float), q.values))


def test_non_contiguous_numbers_read_like_their_copies():
    rng = np.random.default_rng(5)
    p = Operand(tv.VariableGenerator(), rng, (3, 4), True)
    n = numbers(rng, (6, 8), np.int16)
    views = [n[::2, ::2].T, n[::-2, 1:7:2], np.asfortranarray(n[:4, :3])]
    for v in views[:2]:
        np.testing.assert_array_equal(p.evaluate(v @ p.poly), v.astype(float) @ p.values)
        np.testing.assert_array_equal(p.evaluate(tv.dot(v, p.poly)), np.dot(v.astype(float), p.values))
    np.testing.assert_array_equal(p.evaluate(p.poly @ views[2]), p.values @ views[2].astype(float))


# ---- exact results -------------------------------------------------------------------------


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda t: np.dtype(t).name)
def test_symbolic_results(dtype):
    gen = tv.VariableGenerator()
    x = gen.array("Binary", (3,))
    w = np.array([1, 0, 1], dtype=dtype)
    assert str(x @ w) == str(w @ x) == str(tv.dot(x, w)) == "q_0 + q_2"
    m = np.array([[1, 1], [0, 1]], dtype=dtype)
    y = gen.array("Binary", (2, 2), name="y")
    assert str(m @ y) == "[[y_{0,0} + y_{1,0}, y_{0,1} + y_{1,1}],\n [          y_{1,0},           y_{1,1}]]"
    assert str(y @ m) == "[[          y_{0,0}, y_{0,0} + y_{0,1}],\n [          y_{1,0}, y_{1,0} + y_{1,1}]]"


def test_number_widening():
    gen = tv.VariableGenerator()
    x = gen.array("Binary", (2,))
    # float32 numbers are widened exactly; a float32 at or below 1e-10 counts as zero.
    assert str(x @ np.array([0.1, 2], dtype=np.float32)) == "0.100000001490116 q_0 + 2 q_1"
    assert str(x @ np.array([1e-11, 3], dtype=np.float32)) == "3 q_1"
    assert str(tv.dot(x, np.array([1e-10, -1e-10]))) == "0"
    assert [c for _, c in x @ np.array([1.0000001e-10, 0])] == [1.0000001e-10]
    # 64-bit integers beyond 2^53 round to the nearest double; uint64 stays positive.
    big = (x @ np.array([2**53 + 1, 0], dtype=np.int64)) - 2**53 * x[0]
    assert big == 0
    assert (np.array([2**63, 0], dtype=np.uint64) @ x) == 2.0**63 * x[0]
    # A NaN is never zero.
    nan = x @ np.array([np.nan, 0.0])
    assert "nan" in str(nan)


def test_bool_bytes_other_than_one_are_true_everywhere():
    gen = tv.VariableGenerator()
    x = gen.array("Binary", (3,))
    b = np.array([2, 0, 255], dtype=np.uint8).view(np.bool_)
    expected = str(x[0] + x[2])
    assert str(x @ b) == str(b @ x) == str(tv.dot(x, b)) == str(tv.dot(b, x)) == expected
    column = b.reshape(3, 1)
    assert str((x.reshape(1, 3) @ column)[0, 0]) == expected
    assert str((column.T @ x.reshape(3, 1))[0, 0]) == expected
    scalar = np.array(7, dtype=np.uint8).view(np.bool_)
    assert str(tv.dot(x, scalar)) == str(x)


def test_zero_numbers_keep_the_allocator():
    gen = tv.VariableGenerator()
    x = gen.array("Binary", (3,))
    zero = x @ np.zeros(3, dtype=np.int32)
    assert zero == 0
    # The empty result still belongs to x's generator: adding another generator's variable fails.
    other = tv.VariableGenerator().array("Binary", (1,))
    with pytest.raises(ValueError, match=ALLOCATOR):
        zero + other[0]


# ---- messages ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "poly_shape,number_shape,numbers_left,message",
    [
        ((), (), False, OPERAND_0),
        ((3,), (), False, OPERAND_1),
        ((), (3,), False, OPERAND_0),
        ((3,), (), True, OPERAND_0),
        ((), (3,), True, OPERAND_1),
        ((3,), (2,), False, CORE.format(2, 3)),
        ((2, 5), (2, 3), True, CORE.format(2, 3)),
        ((4, 3), (2,), False, CORE.format(2, 3)),
        ((6, 2, 7), (5, 4, 3), True, CORE.format(2, 3)),
        ((2, 2, 3), (3, 3, 4), False, "Invalid operand shapes"),
        ((3, 4, 5), (2, 2, 3), True, CORE.format(4, 3)),
    ],
)
def test_matmul_messages(poly_shape, number_shape, numbers_left, message):
    p = tv.VariableGenerator().array("Binary", poly_shape)
    n = np.ones(number_shape, dtype=np.uint32)
    calls = [lambda: n @ p, lambda: tv.matmul(n, p)] if numbers_left else [lambda: p @ n, lambda: tv.matmul(p, n)]
    for call in calls:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message


@pytest.mark.parametrize(
    "left,right,numbers_left,message",
    [
        ((3,), (4,), True, CORE.format(4, 3)),
        ((2, 3), (4,), True, "shapes (2, 3) and (4, 1) not aligned: 4 (dim 0) != 3 (dim 1)"),
        ((2, 3), (4, 5), False, "shapes (2, 3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 1)"),
        ((3,), (4, 5), True, "shapes (3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 0)"),
        ((2, 3), (6, 4, 5), False, "shapes (2, 3) and (6, 4, 5) not aligned: 4 (dim 1) != 3 (dim 1)"),
    ],
)
def test_dot_messages(left, right, numbers_left, message):
    gen = tv.VariableGenerator()
    with pytest.raises(ValueError) as e:
        if numbers_left:
            tv.dot(np.ones(left, dtype=np.float32), gen.array("Binary", right))
        else:
            tv.dot(gen.array("Binary", left), np.ones(right, dtype=np.int8))
    assert str(e.value) == message


def test_two_allocators_are_refused_even_where_the_number_is_zero():
    x = tv.VariableGenerator().array("Binary", (2,))
    y = tv.VariableGenerator().array("Binary", (2,))
    mixed = tv.PolyArray([x[0], y[1]])
    zeros = np.zeros(2, dtype=np.int64)
    for call in (lambda: mixed @ zeros, lambda: zeros @ mixed, lambda: tv.dot(mixed, zeros),
                 lambda: tv.dot(zeros, mixed), lambda: tv.dot(mixed, np.int64(0)),
                 lambda: mixed.reshape(2, 1) @ np.ones((1, 3))):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == ALLOCATOR


def test_operands_that_are_not_number_arrays():
    x = tv.VariableGenerator().array("Binary", (3,))
    for other in (2, 2.5, [1, 2, 3], None, "abc"):
        with pytest.raises(TypeError):
            x @ other
        with pytest.raises(TypeError):
            other @ x
        with pytest.raises(TypeError):
            tv.matmul(x, other)
        with pytest.raises(TypeError):
            tv.dot(other, x)
    with pytest.raises(ValueError, match="incompatible with float16 tensor"):
        x @ np.ones(3, dtype=np.float16)
    with pytest.raises(ValueError, match="incompatible with dtype code 5 tensor"):
        np.ones(3, dtype=np.complex128) @ x
    # A NumPy scalar is a 0-d array.
    with pytest.raises(ValueError, match="Input operand 1 does not have enough dimensions"):
        x @ np.float64(2)


def test_buffers_that_would_need_a_copy_are_refused():
    x = tv.VariableGenerator().array("Binary", (3,))
    swapped = np.array([1, 2, 3], dtype=">i4" if np.little_endian else "<i4")
    unaligned = np.frombuffer(bytes(25), dtype=np.int64, offset=1)
    for bad in (swapped, unaligned):
        for call in (lambda: x @ bad, lambda: bad @ x, lambda: tv.matmul(bad, x), lambda: tv.dot(x, bad),
                     lambda: tv.dot(bad, x)):
            with pytest.raises(ValueError) as e:
                call()
            assert str(e.value) == REFUSED
    # One-byte elements have no byte order.
    assert str(x @ np.array([1, 0, 1], dtype="|i1")) == str(x[0] + x[2])
    # A field of a packed record: byte strides that are not multiples of the item size.
    packed = np.zeros(3, dtype=[("a", "i1"), ("b", "<i4")])["b"]
    with pytest.raises(ValueError, match="byte strides are not multiples of its item size"):
        x @ packed
