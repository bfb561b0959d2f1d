import operator

import numpy as np
import pytest

from tolvane import Poly, PolyArray, VariableGenerator

DTYPES = [np.int64, np.int32, np.int16, np.int8, np.uint64, np.uint32, np.uint16, np.uint8, np.bool_, np.float64,
          np.float32]
ARITHMETIC = {
    "p + a": lambda p, a: p + a,
    "a + p": lambda p, a: a + p,
    "p - a": lambda p, a: p - a,
    "a - p": lambda p, a: a - p,
    "p * a": lambda p, a: p * a,
    "a * p": lambda p, a: a * p,
    "p / a": lambda p, a: p / a,
}
LOGICAL = {
    "p & a": lambda p, a: p & a,
    "a & p": lambda p, a: a & p,
    "p | a": lambda p, a: p | a,
    "a | p": lambda p, a: a | p,
    "p ^ a": lambda p, a: p ^ a,
    "a ^ p": lambda p, a: a ^ p,
}


def flat(a):
    """The elements of an array in row-major order."""
    return list(np.array(a.tolist(), dtype=object).ravel())


def numbers(dtype):
    """An array of `dtype` with zeros, ones and larger values (negative ones where signed)."""
    values = np.array([[0, 1, 2], [3, 100, 7]])
    if np.issubdtype(dtype, np.signedinteger) or np.issubdtype(dtype, np.floating):
        values = values * np.array([1, -1, 1])
    return values.astype(dtype)


def views(a):
    """The array and strided or read-only views of it."""
    return [a, a.T, a[::-1], a[:, ::2], a[1], a[0, 2, ...], np.asfortranarray(a), np.broadcast_to(a[0], (2, 3))]


def assert_elements(result, want):
    assert isinstance(result, PolyArray)
    got = flat(result)
    assert len(got) == len(want)
    for k, (p, q) in enumerate(zip(got, want)):
        assert p == q and str(p) == str(q), f"element {k}: {p} != {q}"


@pytest.fixture
def p():
    g = VariableGenerator()
    x = g.array("Binary", 2)
    return 3 * x[0] - 2 * x[0] * x[1] + 5


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("name", list(ARITHMETIC))
def test_constant_arithmetic_against_numpy(dtype, name):
    op = ARITHMETIC[name]
    c = 2.5
    for a in views(numbers(dtype)):
        result = op(Poly(c), a)
        with np.errstate(divide="ignore", invalid="ignore"):
            want = op(c, a.astype(np.float64))
        assert isinstance(result, PolyArray)
        got = result.to_numpy()
        assert got.shape == want.shape
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-9)


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("name", list(ARITHMETIC))
def test_each_element_is_the_number_operator(p, dtype, name):
    """Every element is what the operator of `Poly` with the element as a float gives."""
    op = ARITHMETIC[name]
    text = str(p)
    for a in views(numbers(dtype)):
        assert_elements(op(p, a), [op(p, float(v)) for v in np.asarray(a).ravel()])
    assert str(p) == text


@pytest.mark.parametrize("name", list(LOGICAL))
def test_logical_operators(p, name):
    op = LOGICAL[name]
    truths = np.array([[True, False, True], [False, False, True]])
    for a in views(truths) + [truths.astype(np.int64) * 2 - 1, truths.astype(np.float32)]:
        want = [op(p, bool(v)) for v in np.asarray(a).ravel()]
        assert_elements(op(p, a), want)
    # With a constant without allocator the elements are plain numbers, as NumPy's own operators say.
    for c in (0, 1):
        result = op(Poly(float(c)), truths)
        np.testing.assert_array_equal(result.to_numpy(), op(np.full(truths.shape, bool(c)), truths).astype(float))


def test_logical_element_rules():
    x = VariableGenerator().scalar("Binary")
    a = np.array([True, False, True])
    assert [str(e) for e in flat(x & a)] == ["q_0", "0", "q_0"]
    assert [str(e) for e in flat(x | a)] == ["1", "q_0", "1"]
    assert [str(e) for e in flat(x ^ a)] == ["- q_0 + 1", "q_0", "- q_0 + 1"]
    assert [str(e) for e in flat((1 + x) ^ a)] == ["- q_0", "q_0 + 1", "- q_0"]
    assert [str(e) for e in flat(Poly(2.5) ^ a)] == ["-1.5", "2.5", "-1.5"]
    # The zeros and ones carry the polynomial's allocator.
    other = VariableGenerator().scalar("Binary")
    with pytest.raises(ValueError, match="different variable allocator"):
        flat(x & a)[1] | other


@pytest.mark.parametrize(
    "dtype, value, constant",
    [(np.uint64, 2**64 - 1, 2.0**64), (np.int64, 2**53 + 1, 2.0**53), (np.int64, -(2**63), -(2.0**63)),
     (np.int8, -128, -128.0), (np.float32, 0.1, float(np.float32(0.1)))],
)
def test_element_conversions(dtype, value, constant):
    a = np.array([value], dtype=dtype)
    x = VariableGenerator().scalar("Binary")
    assert flat(x + a)[0] == x + constant
    assert flat(x - a)[0] == x - constant and flat(a - x)[0] == constant - x
    assert flat(x * a)[0] == x * constant and flat(x / a)[0] == x / constant


def test_shapes():
    x = VariableGenerator().scalar("Binary")
    for op in list(ARITHMETIC.values()) + [operator.and_, operator.or_, operator.xor]:
        r = op(x, np.array(True) if op in (operator.and_, operator.or_, operator.xor) else np.array(4.0))
        assert isinstance(r, PolyArray) and r.shape == ()
        empty = op(x, np.zeros((2, 0), dtype=bool))
        assert isinstance(empty, PolyArray) and empty.shape == (2, 0)
    # Numbers and NumPy scalars go to the number overloads; a 0-d array does not.
    assert isinstance(x / np.float64(2.0), Poly) and isinstance(x / 2, Poly)
    assert isinstance(x / np.array(2.0), PolyArray) and isinstance(x - np.array(2.0), PolyArray)


def test_special_values():
    x = VariableGenerator().scalar("Binary")
    p = 3 * x + 2e-9

    def texts(a):
        return [str(e) for e in flat(a)]

    with np.errstate(all="ignore"):
        assert texts(p / np.array([1.0, 100.0])) == [str(p), "0.03 q_0"]
        by_zero, by_inf, by_nan = flat(p / np.array([0.0, np.inf, np.nan]))
    assert list(by_zero.as_dict().values()) == [np.inf, np.inf]
    assert str(by_inf) == "0" and all(np.isnan(list(by_nan.as_dict().values())))
    assert texts(Poly() / np.zeros(2)) == ["0", "0"]
    assert texts(x * np.array([0, 1e-11, 2.0])) == ["0", "0", "2 q_0"]
    assert texts(x + np.array([0.0, 1e-11, -1e-10])) == ["q_0"] * 3
    assert texts((x + 3) + np.array([-3, -3 + 5e-11])) == ["q_0", "q_0"]
    assert texts(Poly() + np.array([2, 0])) == ["2", "0"]
    assert texts(np.array([2, 0]) - Poly()) == ["2", "0"]


@pytest.mark.parametrize(
    "array, message",
    [(np.zeros(3, dtype=np.float16), "incompatible with float16 tensor"),
     (np.zeros(3, dtype=np.complex128), "incompatible with dtype code 5 tensor")],
)
def test_refused_element_types(array, message):
    x = VariableGenerator().scalar("Binary")
    for op in ARITHMETIC.values():
        with pytest.raises(ValueError, match=f"^{message}$"):
            op(x, array)


def test_operands_that_are_not_taken():
    x = VariableGenerator().scalar("Binary")
    for operand in ([1.0, 2.0], (1, 2), None):
        with pytest.raises(TypeError):
            x + operand
    # Complex arrays are never truth values.
    with pytest.raises(TypeError):
        x & np.zeros(2, dtype=np.complex128)
    assert Poly.__array_priority__ == 10
