import logging
import subprocess
import sys
import textwrap

import pytest

import tolvane


def test_version_and_logger():
    assert tolvane.__version__ == "1.7.3"
    logger = logging.getLogger("tolvane")
    assert logger.level == logging.INFO
    assert len(logger.handlers) == 1
    handler = logger.handlers[0]
    assert isinstance(handler, logging.StreamHandler)
    assert handler.formatter._fmt == "%(asctime)s [%(name)s:%(levelname)s] %(message)s"
    assert handler.formatter.datefmt == "%Y-%m-%d %H:%M:%S"


def test_set_seed_doc():
    assert tolvane.set_seed.__doc__ == (
        "set_seed(seed: int) -> None\n"
        "\n"
        "Set the seed for random number generation.\n"
        "\n"
        "This function sets the seed for random number generation in Tolvane. This affects randomized "
        "encoding methods.\n"
        "Note that this function does not affect the randomness of external solvers used through "
        "Tolvane clients.\n"
        "\n"
        "Args:\n"
        "    seed (int): Seed value to set.\n"
    )


def test_set_printoptions_signature_line():
    first = tolvane.set_printoptions.__doc__.splitlines()[0]
    assert first == (
        "set_printoptions(*, full_print: bool = None, precision: int = None, poly_threshold: int = None, "
        "poly_latex_threshold: int = None, array_threshold: int = None, array_latex_threshold: int = None, "
        "constraintlist_threshold: int = None, constraintlist_latex_threshold: int = None) -> None"
    )


@pytest.mark.parametrize(
    "cls, name", [(tolvane.Variable, "Variable"), (tolvane.Poly.Iterator, "Poly.Iterator"), (tolvane.Matrix, "Matrix")]
)
def test_classes_without_a_constructor_refuse_construction(cls, name):
    with pytest.raises(TypeError) as info:
        cls(1, key=2)
    assert str(info.value) == f"tolvane.{name}: no constructor defined!"


@pytest.mark.parametrize("value", [0, 1, 2, 10**6, 4294967295])
def test_set_num_threads_accepts(value):
    tolvane.set_num_threads(value)
    tolvane.set_num_threads(0)


@pytest.mark.parametrize("value", [-1, 4294967296, 1.5, "2", None])
def test_set_num_threads_refuses(value):
    with pytest.raises(TypeError):
        tolvane.set_num_threads(value)


@pytest.mark.parametrize("value", [-1, 4294967296, 0.0, "1"])
def test_set_seed_refuses(value):
    with pytest.raises(TypeError):
        tolvane.set_seed(value)


def test_set_seed_accepts_the_full_range():
    tolvane.set_seed(0)
    tolvane.set_seed(4294967295)
    tolvane.set_seed(seed=7)


@pytest.mark.parametrize(
    "kwargs",
    [
        {"full_print": 1},
        {"full_print": "yes"},
        {"precision": -1},
        {"precision": 4294967296},
        {"poly_threshold": 2.0},
        {"precision": 3, "array_threshold": -5},
    ],
)
def test_set_printoptions_refuses(kwargs):
    with pytest.raises(TypeError):
        tolvane.set_printoptions(**kwargs)


def test_set_printoptions_is_keyword_only():
    with pytest.raises(TypeError):
        tolvane.set_printoptions(True)
    tolvane.set_printoptions(precision=15)
    tolvane.set_printoptions(array_threshold=4294967295)
    tolvane.set_printoptions(full_print=None, array_threshold=1000)


def _run(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=60)


def test_pool_survives_fork():
    # The child of a fork gets a working pool (its threads are not inherited).
    out = _run(
        """
        import os, tolvane
        pid = os.fork()
        if pid == 0:
            tolvane.set_num_threads(2)
            tolvane.set_num_threads(0)
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status))
        """
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "0"


def test_interpreter_exits_cleanly_after_logging():
    out = _run(
        """
        import logging, tolvane
        logging.getLogger("tolvane").info("hello")
        """
    )
    assert out.returncode == 0, out.stderr
    assert "[tolvane:INFO] hello" in out.stderr


def test_works_when_another_extension_loaded_libstdcxx_first():
    # Extensions written in C++ load libstdc++ before us; the module must not hand memory
    # between its allocator and the one libstdc++ was bound to.
    out = _run(
        """
        import ctypes
        ctypes.CDLL("libstdc++.so.6")
        import tolvane
        g = tolvane.VariableGenerator()
        x = g.array("Binary", (20, 20))
        p = tolvane.einsum("ij,ij->", x, x) + x.sum() * 2
        print(len(p), str(x[0, 0]), repr(tolvane.one_hot(x[0]))[:10])
        """
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.split()[:2] == ["400", "q_{0,0}"]


def _under_address_sanitizer():
    with open("/proc/self/maps") as maps:
        return any("libasan" in line for line in maps)


# AddressSanitizer reports an allocation this large as an error of its own instead of failing it.
@pytest.mark.skipif(_under_address_sanitizer(), reason="provokes a huge allocation on purpose")
def test_exhausted_memory_is_a_memory_error():
    np = pytest.importorskip("numpy")
    from numpy.lib.stride_tricks import as_strided

    huge = as_strided(np.zeros(1, dtype=np.int8), shape=(2**31, 2**31), strides=(0, 0))
    with pytest.raises(MemoryError):
        tolvane.PolyArray(tolvane.Poly(2.0)) == huge


def test_a_failing_module_body_is_an_import_error_with_the_cause():
    out = _run(
        """
        import sys
        sys.modules["logging"] = None  # the module body's first import fails
        try:
            import tolvane
        except ImportError as e:
            print(e, "|", type(e.__cause__).__name__)
        """
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "Encountered an error while initializing the extension. | ModuleNotFoundError"


def test_core_warnings_reach_python_and_errors_replace_them():
    gen = tolvane.VariableGenerator()
    q = gen.scalar("Binary")
    with pytest.warns(Warning, match=r"^Substituting variable q_0 with 2 is out of bounds\.$"):
        assert str(q.substitute({q: 2})) == "2"
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeError, match="^Unknown internal error occurred$"):
            q.substitute({q: 2})
