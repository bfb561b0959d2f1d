import numpy as np
import pytest

from tolvane import PolyArray, VariableGenerator


def values(a):
    out = a.to_numpy()
    return out.tolist()


@pytest.mark.parametrize(
    "dtype",
    ["int64", "int32", "int16", "int8", "uint64", "uint32", "uint16", "uint8", "float64", "float32",
     ">i4", ">f8", "<u2", "=i8", np.intc, np.int_, np.longlong, np.uintc],
)
def test_accepted_element_types(dtype):
    a = np.array([[0, 1, 2], [3, 4, 5]]).astype(dtype)
    assert values(PolyArray(a)) == [[0, 1, 2], [3, 4, 5]]


def test_bool_and_float_values():
    assert values(PolyArray(np.array([True, False]))) == [1, 0]
    a = PolyArray(np.array([[0.0, 2.5], [1e-12, -1.0]]))
    assert [str(p) for p in np.asarray(a.to_list(), dtype=object).ravel()] == ["0", "2.5", "0", "-1"]
    assert values(PolyArray(np.array([2**53 + 1], dtype=np.int64))) == [float(2**53)]


@pytest.mark.parametrize(
    "dtype, message",
    [
        ("float16", "incompatible with float16 tensor"),
        ("longdouble", "incompatible with float128 tensor"),
        ("complex128", "incompatible with dtype code 5 tensor"),
        ("complex64", "incompatible with dtype code 5 tensor"),
    ],
)
def test_refused_element_types(dtype, message):
    with pytest.raises(ValueError) as info:
        PolyArray(np.zeros(2, dtype=dtype))
    assert str(info.value) == message


@pytest.mark.parametrize(
    "array",
    [
        np.array([object()]),
        np.array(["ab"]),
        np.array([b"ab"]),
        np.array(["2020-01-01"], dtype="datetime64[D]"),
        np.array([1], dtype="timedelta64[s]"),
        np.zeros(2, dtype=[("a", "i4"), ("b", "f8")]),
        # Scalars of these kinds export their raw bytes as unsigned bytes.
        np.datetime64("2020-01-01"),
        np.timedelta64(5, "s"),
        np.str_("ab"),
    ],
)
def test_non_numeric_arrays_are_not_arrays(array):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        PolyArray(array)


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda: np.arange(10)[::-3], [9, 6, 3, 0]),
        (lambda: np.arange(12).reshape(3, 4)[::2, 1::2], [[1, 3], [9, 11]]),
        (lambda: np.arange(6).reshape(2, 3).T, [[0, 3], [1, 4], [2, 5]]),
        (lambda: np.arange(6.0).reshape(2, 3)[:, ::-1], [[2, 1, 0], [5, 4, 3]]),
        (lambda: np.broadcast_to(np.arange(3), (2, 3)), [[0, 1, 2], [0, 1, 2]]),
        (lambda: np.array(4.5), 4.5),
        (lambda: np.zeros((2, 0)), [[], []]),
        (lambda: memoryview(np.arange(3.0)), [0, 1, 2]),
    ],
)
def test_strided_views_read_in_logical_order(make, expected):
    assert values(PolyArray(make())) == expected


def test_buffers_the_reader_must_not_take_as_they_are():
    # Byte strides that are no multiple of the item size are refused.
    odd = np.ndarray(shape=(3,), dtype=np.int32, buffer=np.zeros(16, np.uint8), strides=(5,))
    with pytest.raises(ValueError, match="byte strides are not multiples of its item size"):
        PolyArray(odd)
    # An unaligned buffer is read from an aligned copy.
    raw = np.zeros(17, np.uint8)
    raw[1:9] = [1, 0, 0, 0, 2, 0, 0, 0]
    unaligned = np.ndarray(shape=(2,), dtype=np.int32, buffer=raw, offset=1)
    assert not unaligned.flags.aligned
    assert values(PolyArray(unaligned)) == [1, 2]


def test_conversion_copies_the_values():
    a = np.arange(3.0)
    p = PolyArray(a)
    a[0] = 9
    assert values(p) == [0, 1, 2]


@pytest.mark.parametrize(
    "value, expected",
    [
        (np.array(7), "7"),
        (np.array([7.5]), "7.5"),
        (np.array([[True]]), "1"),
        (np.float64(2.5), "2.5"),
        (np.int8(-3), "-3"),
    ],
)
def test_single_element_arrays_set_an_element(value, expected):
    a = VariableGenerator().array("Binary", 2)
    a[0] = value
    assert str(a[0]) == expected


@pytest.mark.parametrize(
    "value, message",
    [
        (np.array([1, 2]), "setting an array element with a sequence."),
        (np.zeros(0), "setting an array element with a sequence."),
        (np.array([1j]), "incompatible with dtype code 5 tensor"),
    ],
)
def test_element_refusals(value, message):
    a = VariableGenerator().array("Binary", 2)
    with pytest.raises(ValueError) as info:
        a[0] = value
    assert str(info.value) == message


def test_region_from_arrays_of_every_kind():
    a = VariableGenerator().array("Binary", (2, 3))
    a[:] = np.array([1, 2, 3], dtype=np.uint16)
    assert values(a) == [[1, 2, 3], [1, 2, 3]]
    a[:, 1] = np.array([True, False])
    assert values(a) == [[1, 1, 3], [1, 0, 3]]
    with pytest.raises(ValueError, match=r"could not broadcast input array from shape \(2\) into shape \(2, 3\)"):
        a[:] = np.zeros(2)
