"""The three D-Wave clients against the fake vendor packages (tests/fixtures/client/dwave/vendor): settings and
their caches, parameter sets, text forms, sampling requests, constrained models, the hardware graph,
and kinds 2 to 4 of solve and parallel_solve."""

import collections
import datetime
import hashlib
import json
import logging
import os
import pathlib
import sys
import tracemalloc

import numpy as np
import pytest

import tolvane
from tolvane import (DWaveSamplerClient, LeapHybridCQMSamplerClient, LeapHybridSamplerClient, VariableGenerator,
                     parallel_solve, solve)

FIXTURES = pathlib.Path(__file__).resolve().parents[2] / "fixtures"
sys.path.insert(0, str(FIXTURES))
sys.path.insert(0, str(FIXTURES / "client" / "dwave"))
import fake_clique_modules  # noqa: E402
from python_clients import RecordingPrinter  # noqa: E402

FAKES = str(FIXTURES / "client" / "dwave" / "vendor")
DEFAULT_URL = "https://solver-api.dwave.invalid/sapi"
RELAY_URL = "https://relay.tolvane.invalid/api/dwave"
MARKER = "TLVDW-"
SALT = "5f2a9c07d4e1b6830a7c5e92f1d4b08a3c6e9f2174d0b5a8e3c1f6092b7d4a5e"
TRIVIAL = ("The given model is trivial and cannot be handled by the solver. All of the solutions will be the "
           "default value and client_result will be None.")
CLIENTS = [DWaveSamplerClient, LeapHybridSamplerClient, LeapHybridCQMSamplerClient]
VENDOR_CLASS = {DWaveSamplerClient: "DWaveSampler", LeapHybridSamplerClient: "LeapHybridSampler",
                LeapHybridCQMSamplerClient: "LeapHybridCQMSampler"}


def _vendor_modules():
    return [n for n in sys.modules if n.split(".")[0] in ("dwave", "dimod")]


@pytest.fixture
def vendor(monkeypatch):
    """The fake packages on sys.path for one test, dropped from sys.modules after it."""
    for name in _vendor_modules():
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.syspath_prepend(FAKES)
    import dwave.cloud.client  # noqa: F401
    import dwave.system.samplers as samplers
    yield samplers.vendor
    for name in _vendor_modules():
        del sys.modules[name]


@pytest.fixture
def cloud(vendor):
    import dwave.cloud.client as c
    return c.cloud


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.DEBUG, logger="tolvane")
    return lambda level: [r.getMessage() for r in caplog.records if r.name == "tolvane" and r.levelno == level]


def sample_set(samples, variables, info, energies=None):
    from dimod.sampleset import SampleSet
    return SampleSet(np.asarray(samples, dtype=np.int8), variables, energies, info)


# ---- settings and their caches -------------------------------------------------------------------

@pytest.mark.parametrize("cls", CLIENTS)
def test_defaults_constructors_and_sampler_arguments(vendor, cls):
    c = cls()
    assert (c.url, c.token, c.proxy, c.compress_qpu_problem_data, c.write_request_data) == (DEFAULT_URL, "", None,
                                                                                           None, None)
    assert str(c) == '{"url":"%s","token":"","solver":"","parameters":{}}' % DEFAULT_URL
    c = cls("tok", "", "", "http://u:pw@proxy:8080")
    assert c.url == DEFAULT_URL and c.proxy == "http://u:pw@proxy:8080"
    c.properties  # creates the sampler
    assert vendor.constructions == [(VENDOR_CLASS[cls], [("token", "tok"), ("endpoint", DEFAULT_URL),
                                                         ("proxy", "http://u:pw@proxy:8080"), ("solver", None)], ())]
    c.properties
    assert len(vendor.constructions) == 1  # cached
    c.compress_qpu_problem_data = False
    c.solver = "named"
    c.properties
    assert vendor.constructions[-1][1][3:] == [("solver", "named"), ("compress_qpu_problem_data", False)]
    with pytest.raises(ValueError, match="^url is empty$"):
        c.url = ""
    assert c.url == DEFAULT_URL
    c.properties
    assert len(vendor.constructions) == 2  # the refused write dropped nothing
    with pytest.raises(AttributeError):
        c.parameters = type(c.parameters)()
    for name, value in [("token", 1), ("solver", None), ("url", b"x"), ("proxy", 3), ("compress_qpu_problem_data", 1)]:
        with pytest.raises(TypeError):
            setattr(c, name, value)


@pytest.mark.parametrize("token, url, sent_token, endpoint", [
    (MARKER + "a" * 32, DEFAULT_URL, "digest", RELAY_URL),
    (MARKER + "a" * 32, "https://mine.invalid/sapi", "digest", "https://mine.invalid/sapi"),
    (MARKER + "a" * 31, DEFAULT_URL, "same", DEFAULT_URL),
    (MARKER + "a" * 33, DEFAULT_URL, "same", DEFAULT_URL),
    ("X" * 38, DEFAULT_URL, "same", DEFAULT_URL),
])
def test_relay_token_routing(vendor, cloud, token, url, sent_token, endpoint):
    c = LeapHybridSamplerClient(token=token, url=url)
    expected = hashlib.sha256((SALT + token).encode()).hexdigest() if sent_token == "digest" else token
    c.properties
    assert vendor.constructions[0][1][:2] == [("token", expected), ("endpoint", endpoint)]
    c.solver_names
    assert cloud.calls[0] == ("Client", "hybrid", {"token": expected, "endpoint": endpoint, "proxy": None})
    assert token in c.token and "***" in str(c)  # read in clear, shown hidden


def test_solver_identity_cache(vendor):
    c = DWaveSamplerClient()
    vendor.solver_id = "first"
    assert str(c) == '{"url":"%s","token":"","solver":"","parameters":{}}' % DEFAULT_URL and not vendor.constructions
    assert c.solver == "first" and vendor.to_id_calls == 1
    c.solver  # kept
    assert vendor.to_id_calls == 1 and '"solver":"first"' in str(c)
    c.solver = "named"
    assert c.solver == "named"
    c.solver = ""
    vendor.solver_id = "second"
    assert c.solver == "first" and vendor.to_id_calls == 1  # the earlier identity, no vendor call
    c.token = "t2"
    assert c.solver == "second" and vendor.to_id_calls == 2 and len(vendor.constructions) == 2
    assert c.version == "second"  # no "version" in the properties
    vendor.properties = dict(vendor.properties, version="9.1")
    assert c.version == "9.1" and c.properties is vendor.properties


@pytest.mark.parametrize("cls, module, filters", [
    (DWaveSamplerClient, "qpu", {"online": True}),
    (LeapHybridSamplerClient, "hybrid", {"online": True, "supported_problem_types__contains": "bqm"}),
    (LeapHybridCQMSamplerClient, "hybrid", {"online": True, "supported_problem_types__contains": "cqm"}),
])
def test_solver_names(vendor, cloud, cls, module, filters):
    c = cls(proxy="http://p")
    names = c.solver_names
    assert cloud.calls == [("Client", module, {"token": "", "endpoint": DEFAULT_URL, "proxy": "http://p"}),
                           ("get_solvers", module, filters)]
    assert names == (["Advantage_fake"] if module == "qpu" else ["hybrid_" + filters[
        "supported_problem_types__contains"] + "_fake"])
    assert not vendor.constructions
    cloud.answer = ("not", "a list")
    with pytest.raises(RuntimeError, match="^bad cast$"):
        c.solver_names


def test_missing_vendor_package(monkeypatch):
    monkeypatch.setitem(sys.modules, "dwave.system.samplers", None)
    monkeypatch.setitem(sys.modules, "dwave.cloud.client.qpu", None)
    c = DWaveSamplerClient()
    with pytest.raises(ImportError):
        c.properties
    with pytest.raises(ImportError):
        c.solver_names


# ---- parameter sets ---------------------------------------------------------------------------------

TD = datetime.timedelta


@pytest.mark.parametrize("name, value, read", [
    ("anneal_offsets", [1, 2.5], [1.0, 2.5]),
    ("anneal_offsets", np.array([0.5]), [0.5]),
    ("anneal_schedule", [(0, 0), [20, 1.0]], [(0.0, 0.0), (20.0, 1.0)]),
    ("annealing_time", 20, 20.0),
    ("annealing_time", TD(milliseconds=1), 1000.0),
    ("annealing_time", 0.5, 0.5),
    ("programming_thermalization", np.float32(2.0), 2.0),
    ("readout_thermalization", TD(days=1, microseconds=3), 86400000003.0),
    ("answer_mode", "Histogram", DWaveSamplerClient.AnswerMode.histogram),
    ("answer_mode", DWaveSamplerClient.AnswerMode.raw, DWaveSamplerClient.AnswerMode.raw),
    ("auto_scale", True, True),
    ("flux_biases", (), []),
    ("h_gain_schedule", [(1, 2)], [(1.0, 2.0)]),
    ("initial_state", {3: 1, 1: -1}, {1: -1, 3: 1}),
    ("label", "", ""),
    ("num_reads", 2147483647, 2147483647),
    ("reinitialize_state", False, False),
])
def test_qpu_parameter_writes(name, value, read):
    p = DWaveSamplerClient.Parameters()
    setattr(p, name, value)
    assert getattr(p, name) == read and type(getattr(p, name)) is type(read)
    setattr(p, name, None)
    assert getattr(p, name) is None and str(p) == "{}"


@pytest.mark.parametrize("name, value, error", [
    ("num_reads", 2147483648, TypeError),
    ("num_reads", 1.0, TypeError),
    ("annealing_time", "20", TypeError),
    ("auto_scale", 1, TypeError),
    ("anneal_offsets", "12", TypeError),
    ("anneal_offsets", [1, "x"], TypeError),
    ("anneal_schedule", [(1, 2, 3)], TypeError),
    ("initial_state", [(1, 1)], TypeError),
    ("initial_state", {1: 2 ** 31}, TypeError),
    ("label", 5, TypeError),
    ("answer_mode", "foo", ValueError),
    ("answer_mode", 1, TypeError),
])
def test_qpu_parameter_refusals(name, value, error):
    p = DWaveSamplerClient.Parameters()
    p.num_reads, p.answer_mode, p.initial_state = 7, "raw", {1: 1}
    before = str(p)
    with pytest.raises(error) as e:
        setattr(p, name, value)
    assert str(p) == before
    if error is ValueError:
        assert str(e.value) == "conversion from string foo to enum type DWaveSamplerClientAnswerMode failed"


def test_qpu_parameter_text_forms():
    P = DWaveSamplerClient.Parameters
    p = P()
    assert (str(p), repr(p)) == ("{}", "DWaveSamplerClient.Parameters({})")
    printer = RecordingPrinter()
    p._repr_pretty_(printer, False)
    assert printer.output() == "DWaveSamplerClient.Parameters({})"
    p.num_reads = 100
    p.answer_mode = "RAW"
    p.initial_state = {3: 1, 1: -1}
    p.anneal_schedule = [(0, 0), (1, 1)]
    p.annealing_time = 2
    assert str(p) == ('{"anneal_schedule":[[0.0,0.0],[1.0,1.0]],"annealing_time":2.0,"answer_mode":"raw",'
                      '"initial_state":{"1":-1,"3":1},"num_reads":100}')
    A = DWaveSamplerClient.AnswerMode
    assert [m.name for m in A] == ["histogram", "raw"] and [m.value for m in A] == [0, 1]
    assert (str(A.raw), repr(A.raw)) == ("raw", "DWaveSamplerClientAnswerMode.raw")
    names = [n for n in vars(P) if not n.startswith("_")]
    assert names[-3:] == ["annealing_time", "programming_thermalization", "readout_thermalization"]
    assert P.annealing_time.__doc__ is not None and "microseconds" in P.annealing_time.__doc__


@pytest.mark.parametrize("cls", [LeapHybridSamplerClient, LeapHybridCQMSamplerClient])
@pytest.mark.parametrize("value, stored, read", [
    (10, 10.0, TD(seconds=10)),
    (TD(minutes=2), 120.0, TD(minutes=2)),
    (-1.5, -1.5, TD(seconds=-1.5)),
    (1e-7, 1e-7, TD(0)),
    (TD(microseconds=249), 0.000249, TD(microseconds=249)),
    (2.675, 2.675, TD(seconds=2.675)),
])
def test_leap_time_limit(cls, value, stored, read):
    p = cls.Parameters()
    p.time_limit = value
    p.label = "run"
    assert p.time_limit == read and json.loads(str(p)) == {"label": "run", "time_limit": stored}
    assert str(p).index("label") < str(p).index("time_limit")
    assert repr(cls.Parameters()) == cls.__name__ + ".Parameters({})"
    with pytest.raises(TypeError):
        p.time_limit = "1"
    with pytest.raises(TypeError):
        p.label = 3
    p.time_limit = None
    assert p.time_limit is None and str(p) == '{"label":"run"}'


@pytest.mark.parametrize("cls", CLIENTS)
def test_client_text_forms(cls):
    c = cls("secret", "", "", "http://user:pw@proxy.invalid:3128")
    c.parameters.label = "L"
    c.write_request_data = "req.txt"
    text = str(c)
    assert json.loads(text) == {"url": DEFAULT_URL, "token": "***", "solver": "",
                                "proxy": "http://user:***@proxy.invalid:3128", "write_request_data": "req.txt",
                                "parameters": {"label": "L"}}
    assert repr(c) == cls.__name__ + "(" + text + ")" and "secret" not in repr(c) and "pw" not in text
    assert c.token == "secret" and c.write_request_data == pathlib.Path("req.txt")
    printer = RecordingPrinter()
    c._repr_pretty_(printer, True)
    assert printer.calls == [("text", cls.__name__ + "(...)")]
    assert (cls is DWaveSamplerClient) == hasattr(cls, "graph")


@pytest.mark.parametrize("cls", CLIENTS)
@pytest.mark.parametrize("call, shown", [
    (lambda cls: cls(token="s3cret", solver="named", url=1), "solver='named'"),
    (lambda cls: cls("s3cret", "named", "https://u:pw0@h/sapi", 5), "'named', 'https://u:***@h/sapi', 5"),
    (lambda cls: cls(proxy=b"http://u:pw0@proxy:8080"), "proxy=b'http://u:***@proxy:8080'"),
    (lambda cls: setattr(cls(token="s3cret"), "token", b"s3cret"), "'***'"),
    (lambda cls: setattr(cls(), "url", b"https://u:pw0@h"), "b'https://u:***@h'"),
    (lambda cls: setattr(cls(), "proxy", b"http://u:pw0@proxy:8080"), "b'http://u:***@proxy:8080'"),
])
def test_type_errors_hide_secrets(cls, call, shown):
    # The binding's TypeError for incompatible arguments shows the arguments, the solver name in
    # clear, but neither the token nor a URL's password.
    with pytest.raises(TypeError, match="incompatible") as info:
        call(cls)
    message = str(info.value)
    assert shown in message.partition("Invoked with: ")[2]
    assert "s3cret" not in message and "pw0" not in message


# ---- sampling requests (the clients' own solve) ----------------------------------------------------------

def test_qubo_and_ising_requests(vendor, tmp_path):
    gen = VariableGenerator()
    x = gen.array("Binary", 2)
    c = DWaveSamplerClient()
    c.write_request_data = tmp_path / "req.txt"
    ss = c.solve(x[0] * x[1] + 2 * x[0] - 3)
    method, args, kwargs = vendor.calls[-1]
    assert method == "sample_qubo" and args == ({(0, 1): 1.0, (0, 0): 2.0},) and kwargs == {}
    assert ss.record.energy.tolist() == [-3.0]  # the offset, added in place
    assert (tmp_path / "req.txt").read_text() == "{(0, 1): 1.0, (0, 0): 2.0}"
    s = VariableGenerator().array("Ising", 2)
    c.parameters.num_reads = 100
    c.parameters.answer_mode = "raw"
    c.solve(s[0] * s[1] + 0.5 * s[1])
    method, args, kwargs = vendor.calls[-1]
    assert method == "sample_ising" and args == ()
    assert list(kwargs.items()) == [("h", {1: 0.5}), ("J", {(0, 1): 1.0}), ("answer_mode", "raw"), ("num_reads", 100)]
    assert (tmp_path / "req.txt").read_text() == "{'h': {1: 0.5}, 'J': {(0, 1): 1.0}}"
    assert c.solve(s[0], dry_run=True) is None and len(vendor.calls) == 2
    c.write_request_data = ""
    c.solve(s[0], dry_run=True)
    assert (tmp_path / "req.txt").read_text() == "{'h': {0: 1.0}, 'J': {}}"


def test_every_qpu_parameter_reaches_the_sampler_in_table_order(vendor):
    p = DWaveSamplerClient().parameters
    values = dict(anneal_offsets=[0.1], anneal_schedule=[(0.0, 0.0)], annealing_time=5.5, answer_mode="histogram",
                  auto_scale=True, fast_anneal=False, flux_biases=[0.2], flux_drift_compensation=True,
                  h_gain_schedule=[(1.0, 0.5)], initial_state={2: 1, 0: 0}, label="L", num_reads=3,
                  programming_thermalization=1.0, readout_thermalization=2.0, reduce_intersample_correlation=False,
                  reinitialize_state=True)
    c = DWaveSamplerClient()
    for name, value in reversed(list(values.items())):
        setattr(c.parameters, name, value)
    c.solve(VariableGenerator().array("Binary", 1)[0])
    kwargs = vendor.calls[-1][2]
    assert list(kwargs) == list(values) and kwargs["initial_state"] == {0: 0, 2: 1}
    assert list(kwargs["initial_state"]) == [0, 2] and kwargs["anneal_schedule"] == [(0.0, 0.0)]
    assert isinstance(p, DWaveSamplerClient.Parameters)


@pytest.mark.parametrize("cls", [DWaveSamplerClient, LeapHybridSamplerClient])
def test_input_checks(vendor, cls):
    gen = VariableGenerator()
    q = gen.array("Binary", 3)
    s = gen.array("Ising", 2)
    n = gen.scalar("Integer", bounds=(0, 3))
    degree = {DWaveSamplerClient: "the degree of the objective polynomial is too high to solve. A binary quadratic "
                                  "polynomial is required.",
              LeapHybridSamplerClient: "unsupported variable type is detected. The binary quadratic polynomial is "
                                       "required."}[cls]
    c = cls()
    cases = [(tolvane.Poly(5), cls.__name__ + " cannot treat a polynomial with no variables"),
             (q[0] * 0, cls.__name__ + " cannot treat a polynomial with no variables"),
             (q[0] + s[0], "polynomials that contain both binary and Ising variables is not allowed"),
             (q[0] * q[1] * q[2] + s[0], degree),
             (n + 1, degree)]
    for poly, message in cases:
        for dry_run in (False, True):
            with pytest.raises(ValueError) as e:
                c.solve(poly, dry_run=dry_run)
            assert str(e.value) == message
    assert not vendor.constructions and not vendor.calls
    with pytest.raises(TypeError):
        c.solve(q[0], dry_run=1)


def test_leap_solves_a_matrix(vendor, tmp_path):
    gen = VariableGenerator()
    gen.array("Binary", 3)
    m = gen.matrix("Binary", 2)
    m.linear = np.array([1.0, 2.0])
    c = LeapHybridSamplerClient()
    c.write_request_data = tmp_path / "req.txt"
    with pytest.warns(Warning, match="^the first variable id in the matrix is not 0, which may cause an inefficiency"):
        assert c.solve(m, dry_run=True) is None
    assert not vendor.calls and (tmp_path / "req.txt").read_text() == "{(3, 3): 1.0, (4, 4): 2.0}"


def test_time_readers_and_response_dump(vendor, tmp_path, logs):
    c = LeapHybridSamplerClient()
    c.parameters.time_limit = 5
    c.write_response_data = tmp_path / "resp.txt"
    q = VariableGenerator().array("Binary", 2)
    ss = c.solve(q[0] + 1)
    assert vendor.calls[-1][2] == {"time_limit": 5.0}
    assert (tmp_path / "resp.txt").read_text() == repr(ss).replace("[1.0]", "[0.0]")  # written before the offset
    # A dump that cannot be written keeps the sample set (logged).
    c.write_response_data = tmp_path
    assert c.solve(q[0] + 1).record.energy.tolist() == [1.0]
    assert logs(logging.WARNING) and str(tmp_path) in logs(logging.WARNING)[0]


@pytest.mark.parametrize("cls, kind", [
    (DWaveSamplerClient, "Binary"), (LeapHybridSamplerClient, "Ising"), (LeapHybridCQMSamplerClient, "Integer"),
])
def test_requests_hold_no_stray_references(vendor, cls, kind):
    """The dictionaries and models own their keys and values alone; repeated solves keep no object
    (ints above the interpreter's small-int cache, so that each index has its own)."""
    gen = VariableGenerator()
    gen.array("Binary", 300)
    v = gen.array(kind, 60, bounds=(-3, 4)) if kind == "Integer" else gen.array(kind, 60)
    poly = sum((0.5 + k) * v[k] * v[k + 1] for k in range(59)) + 2.5 * v[0] + 1.0
    args = (poly, tolvane.clamp(v[0] + v[1], (-2, 2))) if kind == "Integer" else (poly,)
    answer = sample_set([[1] * 60], list(range(300, 360)), {"timing": {"qpu_access_time": 1.0}, "run_time": 1})
    vendor.answer = answer
    c = cls()
    c.solve(*args)
    if kind == "Integer":
        request = vendor.calls[-1][1][0]
        models = [op[1] for op in request.ops]
        # The op (and the objective's attribute), the list, the loop variable and the argument.
        assert [sys.getrefcount(m) for m in models] == [4] * (len(models) - 1) + [5]

        def passed():  # the index ints and floats the calls passed (the offset is the fake's own)
            return (x for m in models for op in m.ops if op[0] != "offset" for x in op
                    if type(x) is float or type(x) is int and x >= 300)

        # Each is shared by the calls that pass it, and held by nothing else.
        holders = collections.Counter(id(x) for x in passed())
        assert all(sys.getrefcount(x) == holders[id(x)] + 3 for x in passed())  # + both loops and the argument
    else:
        d = vendor.calls[-1][1][0] if kind == "Binary" else vendor.calls[-1][2]["J"]
        h = {} if kind == "Binary" else vendor.calls[-1][2]["h"]
        assert all(sys.getrefcount(key) == 3 and sys.getrefcount(d[key]) == 2 for key in d)
        # Each index int is shared by the keys that name it, and held by nothing else.
        holders = collections.Counter(id(i) for key in d for i in key) + collections.Counter(id(i) for i in h)
        assert all(sys.getrefcount(i) == holders[id(i)] + 2 for key in d for i in key)
    vendor.calls.clear()
    before = sys.getrefcount(answer)
    tracemalloc.start()
    try:
        grown = []
        for rounds in (300, 100):  # the first fills the interpreter's caches
            held = tracemalloc.get_traced_memory()[0]
            for _ in range(rounds):
                c.solve(*args)
                c.solve(*args, dry_run=True)
                vendor.calls.clear()
            grown.append(tracemalloc.get_traced_memory()[0] - held)
    finally:
        tracemalloc.stop()
    # One object kept per term and call would be more than 60 x 200 x 24 bytes.
    assert grown[1] < 16384 and sys.getrefcount(answer) == before


# ---- constrained models -------------------------------------------------------------------------------

def ops_of(model):
    return [tuple(getattr(o, "ops", o) for o in op) for op in model.ops]


def test_constrained_model_operations(vendor, tmp_path):
    gen = VariableGenerator()
    x = gen.array("Binary", 2)
    n = gen.scalar("Integer", bounds=(None, 5))
    r = gen.scalar("Real", bounds=(-1, 1))
    c = LeapHybridCQMSamplerClient()
    c.write_request_data = tmp_path / "req.txt"
    k_eq = tolvane.equal_to(x[0] + x[1], 1)
    k_bw = tolvane.clamp(n + 2, (0, 4))
    # A quadratic Real term does not fit: its weighted penalty joins the objective.
    k_real = tolvane.Constraint(r * r + x[0], (None, 1), penalty=x[0] * x[1])
    k_real.weight = 2.0
    c.parameters.label = "cqm"
    c.solve(x[0] * x[1] + n * n + 3, tolvane.ConstraintList([k_eq, k_bw, k_real]))
    method, (cqm,), kwargs = vendor.calls[-1]
    assert method == "sample_cqm" and kwargs == {"label": "cqm"}
    ops = ops_of(cqm)
    var = {0: ("add_variable", "BINARY", 0, 0.0, None), 1: ("add_variable", "BINARY", 1, 0.0, None),
           2: ("add_variable", "INTEGER", 2, -9007199254740991.0, 5.0), 3: ("add_variable", "REAL", 3, -1.0, 1.0)}
    assert ops[0] == ("add_constraint", [var[0], ("add_linear", 0, 1.0), var[1], ("add_linear", 1, 1.0)], "==", 1.0)
    lhs = [var[2], ("add_linear", 2, 1.0), ("offset", 2.0)]
    assert ops[1:3] == [("add_constraint", lhs, ">=", 0.0), ("add_constraint", lhs, "<=", 4.0)]
    assert ops[3][0] == "set_objective" and len(ops) == 4
    objective = ops[3][1]
    assert objective == [var[0], var[1], ("add_quadratic", 0, 1, 3.0), var[2], ("add_quadratic", 2, 2, 1.0),
                         ("offset", 3.0)]
    assert (tmp_path / "req.txt").read_text() == str(cqm)


@pytest.mark.parametrize("args, message", [
    (lambda x: (tolvane.Poly(1),), "LeapHybridCQMSamplerClient cannot treat a polynomial with no variables"),
    (lambda x: (tolvane.Poly(1), tolvane.greater_equal(x[0] + x[1], 0)),
     "LeapHybridCQMSamplerClient cannot treat a model with no variables"),
    (lambda x: (tolvane.ConstraintList(),), "LeapHybridCQMSamplerClient cannot treat a model with no variables"),
    (lambda x: (x[0], tolvane.equal_to(VariableGenerator().array("Binary", 2).sum(), 1)),
     "arithmetic operation between polynomials with different variable allocator is invalid"),
])
def test_constrained_model_checks(vendor, args, message):
    x = VariableGenerator().array("Binary", 3)
    c = LeapHybridCQMSamplerClient()
    for dry_run in (False, True):
        with pytest.raises(ValueError) as e:
            c.solve(*args(x), dry_run=dry_run)
        assert str(e.value) == message
    assert not vendor.calls


def test_constrained_model_degree_check_and_constraints_alone(vendor):
    gen = VariableGenerator()
    x = gen.array("Binary", 3)
    c = LeapHybridCQMSamplerClient()
    with pytest.raises(ValueError, match=r"^unsupported variable type is detected\. The binary quaratic polynomial"):
        c.solve(x[0] * x[1] * x[2])
    c.solve(tolvane.equal_to(x[0] + x[1], 1))
    cqm = vendor.calls[-1][1][0]
    assert ops_of(cqm)[-1] == ("set_objective", [])  # an empty objective
    assert len(c.solve(x[0]).variables) == 1


@pytest.mark.parametrize("kind, bounds, sent", [
    ("Binary", None, ("BINARY", 0.0, None)),
    ("Ising", None, ("SPIN", 0.0, None)),
    ("Integer", None, ("INTEGER", -9007199254740991.0, None)),
    ("Integer", (None, 5), ("INTEGER", -9007199254740991.0, 5.0)),
    ("Integer", (-3, None), ("INTEGER", -3.0, None)),
    ("Real", None, ("REAL", -1e30, None)),
    ("Real", (-1, 1), ("REAL", -1.0, 1.0)),  # two values of one slot in the build's float cache
    ("Real", (2.5, 7.5), ("REAL", 2.5, 7.5)),
])
def test_constrained_model_variable_bounds(vendor, kind, bounds, sent):
    gen = VariableGenerator()
    v = gen.scalar(kind, bounds=bounds) if bounds else gen.scalar(kind)
    x = gen.scalar("Binary")
    c = LeapHybridCQMSamplerClient()
    c.solve(v + x, tolvane.less_equal(v + x, 10))
    cqm = vendor.calls[-1][1][0]
    for _, model, *_ in ops_of(cqm):
        assert model[0] == ("add_variable", sent[0], 0, sent[1], sent[2])


# ---- the hardware graph -------------------------------------------------------------------------------

def ring_graph(vendor, solver_id, n=4, extra=None):
    vendor.solver_id = solver_id
    vendor.properties = {"num_qubits": n + 1, "topology": {"type": "PeGaSuS", "shape": [2]}}
    vendor.adjacency = {i: [(i - 1) % n, (i + 1) % n] for i in range(n)}
    vendor.nodelist = list(range(n)) + [n]  # qubit n has no adjacency item
    vendor.edgelist = [(i, (i + 1) % n) for i in range(n)]
    if extra:
        extra(vendor)


def test_graph_is_read_once_per_identity(vendor):
    ring_graph(vendor, "graph-once")
    g = DWaveSamplerClient().graph
    assert (str(g.type), list(g.shape), list(g.nodes)) == ("Pegasus", [2], [0, 1, 2, 3, 4])
    assert [tuple(e) for e in g.edges] == [(0, 1), (1, 2), (2, 3), (3, 0)]
    assert [list(a) for a in g.adjacency] == [[3, 1], [0, 2], [1, 3], [2, 0], []]
    reads = list(vendor.reads)
    assert reads == ["properties", "adjacency", "nodelist", "edgelist"]
    vendor.properties = {"num_qubits": 1}  # never read again for this identity
    g2 = DWaveSamplerClient(solver="other-name").graph
    assert vendor.reads == reads and list(g2.nodes) == [0, 1, 2, 3, 4]


@pytest.mark.parametrize("extra, error, text", [
    (lambda v: v.adjacency.update({7: [0]}), RuntimeError, "qubit index 7 "),
    (lambda v: v.adjacency.update({0: [9]}), RuntimeError, "qubit index 9 "),
    (lambda v: v.nodelist.append(5), RuntimeError, "qubit index 5 "),
    (lambda v: v.edgelist.append((1, 6)), RuntimeError, "qubit index 6 "),
    (lambda v: v.edgelist.append((1, 2, 3)), RuntimeError, "^bad cast$"),
    (lambda v: v.adjacency.update({-1: [0]}), RuntimeError, "^bad cast$"),
    (lambda v: setattr(v, "adjacency", [(0, [1])]), RuntimeError, "^bad cast$"),
    (lambda v: v.properties.pop("topology"), KeyError, "topology"),
    (lambda v: v.properties.update(num_qubits=-1), RuntimeError, "^bad cast$"),
    (lambda v: v.properties.update(num_qubits=5.0), RuntimeError, "^bad cast$"),
])
def test_vendor_graph_refusals_leave_the_cache_unchanged(vendor, request, extra, error, text):
    ring_graph(vendor, request.node.name, extra=extra)
    with pytest.raises(error, match=text):
        DWaveSamplerClient().graph
    ring_graph(vendor, request.node.name)
    vendor.properties["topology"]["type"] = "hexagon"
    assert str(DWaveSamplerClient().graph.type) == "Unknown"  # nothing was stored by the failures


# ---- embedding on the solver's graph: Graph, embed and the vendor's clique searches -------------------

CELL_EDGES = [(i, j) for i in range(4) for j in range(4, 8)]  # one Chimera cell, K4,4
TRIANGLE_CHAINS = {0: [0, 4], 1: [1, 5], 2: [6]}


def cell_graph(vendor, solver_id, topology="chimera", shape=(1, 1, 4)):
    """The solver's graph: one Chimera cell, under the given topology name and shape."""
    vendor.solver_id = solver_id
    vendor.properties = {"num_qubits": 8, "topology": {"type": topology, "shape": list(shape)}}
    vendor.adjacency = {v: [b if a == v else a for a, b in CELL_EDGES if v in (a, b)] for v in range(8)}
    vendor.nodelist = list(range(8))
    vendor.edgelist = list(CELL_EDGES)
    return DWaveSamplerClient().graph


def triangle(gen=None):
    x = (gen or VariableGenerator()).array("Binary", 3)
    return x[0] * x[1] + x[1] * x[2] + x[0] * x[2]


def test_graph_of_the_solver(vendor, request):
    g = cell_graph(vendor, request.node.name)
    assert isinstance(g, tolvane.Graph) and g.type == "Chimera" and g.shape == [1, 1, 4]
    assert g.nodes == list(range(8)) and g.edges == CELL_EDGES and g.adjacency[0] == [4, 5, 6, 7]
    g.nodes.append(9)  # a new list on every read
    assert g.nodes == list(range(8))
    text = ('{"type": Chimera, "shape": [1, 1, 4], "nodes": [0, 1, 2, 3, 4, 5, 6, 7], "edges": [' +
            ", ".join(f"({a}, {b})" for a, b in CELL_EDGES) + '], "adjacency": [' +
            ", ".join(str(a) for a in g.adjacency) + "]}")
    assert str(g) == text and repr(g) == "Graph(" + text + ")"
    printer = RecordingPrinter()
    g._repr_pretty_(printer, True)
    assert printer.calls == [("text", "Graph(...)")]


def test_graph_pretty_form(vendor):
    # Two qubits and one coupler; qubit 2 works with no coupler, qubit 1 is dead.
    vendor.solver_id = "pretty-graph"
    vendor.properties = {"num_qubits": 3, "topology": {"type": "zephyr", "shape": [1, 2]}}
    vendor.adjacency = {0: [2], 2: [0]}
    vendor.nodelist, vendor.edgelist = [0, 2], [(0, 2)]
    printer = RecordingPrinter()
    DWaveSamplerClient().graph._repr_pretty_(printer, False)
    E, B, S = ("breakable", ""), ("breakable", " "), ("text", ",")

    def group(*body):
        return [("group", 4, "[", "]"), E, *body, E, ("end", (None, None, None))]

    assert printer.calls == [
        ("group", 4, "Graph({", "})"), E, ("text", '"type": Zephyr,'), B,
        ("text", '"shape": '), *group(("text", "1"), S, B, ("text", "2")), S, B,
        ("text", '"nodes": '), *group(("text", "0"), S, B, ("text", "2")), S, B,
        ("text", '"edges": '), *group(("text", "(0, 2)")), S, B,
        ("text", '"adjacency": '), *group(*group(("text", "2")), S, B, *group(), S, B, *group(("text", "0"))),
        E, ("end", (None, None, None))]
    assert printer.output() == '{"type": Zephyr, "shape": [1, 2], "nodes": [0, 2], "edges": [(0, 2)], ' \
        '"adjacency": [[2], [], [0]]}'.join(["Graph(", ")"])


@pytest.mark.parametrize("topology, shape, constructor", [
    ("Chimera", (1, 1, 4), "chimera_graph"),
    ("pegasus", (2,), "pegasus_graph"),
    ("ZEPHYR", (1, 4), "zephyr_graph"),
])
def test_vendor_clique_calls(vendor, monkeypatch, request, topology, shape, constructor):
    g = cell_graph(vendor, request.node.name, topology, shape)
    calls = fake_clique_modules.install(monkeypatch, TRIANGLE_CHAINS)
    poly, chains, edges = tolvane.embed(triangle(), g, "Clique")
    assert [c.tolist() for c in chains] == [[0, 4], [1, 5], [6]] and edges == [(0, 1), (1, 2), (0, 2)]
    assert {v.id for v in poly.variables} == {0, 1, 4, 5, 6}
    [graph] = calls.graphs
    assert (graph.constructor, graph.args) == (constructor, shape)
    assert list(graph.kwargs.items()) == [("node_list", list(range(8))), ("edge_list", CELL_EDGES)]
    assert calls.cliques == [(3, graph)] and all(type(a) is int for a in graph.args)


@pytest.mark.parametrize("answer, missing, clique, default", [
    ({}, None, "^clique embedding failed: the problem size may be too large to embed in the target graph$", None),
    ({0: [0], 3: [1]}, None, "^minorminer.busclique.find_clique_embedding returns invalid chain map$", "same"),
    ([(0, [0])], None, "^bad cast$", "same"),
    ({0: ["a"]}, None, "^bad cast$", "same"),
    ({"0": [0]}, None, "^bad cast$", "same"),
    (TRIANGLE_CHAINS, "dwave.graphs", ImportError, "same"),
    (TRIANGLE_CHAINS, "minorminer", ImportError, "same"),
])
def test_vendor_clique_failures(vendor, monkeypatch, request, answer, missing, clique, default):
    """Only an empty dict lets Default go on to the minor search; every other failure ends it."""
    g = cell_graph(vendor, request.node.name)
    fake_clique_modules.install(monkeypatch, answer, missing=missing)
    for method, expected in (("Clique", clique), ("Default", clique if default == "same" else default)):
        if expected is None:
            _, chains, _ = tolvane.embed(triangle(), g, method)
            assert len(chains) == 3 and all(len(c) for c in chains)
        elif isinstance(expected, str):
            with pytest.raises(RuntimeError, match=expected):
                tolvane.embed(triangle(), g, method)
        else:
            with pytest.raises(expected):
                tolvane.embed(triangle(), g, method)


def test_vendor_clique_without_some_keys(vendor, monkeypatch, request):
    g = cell_graph(vendor, request.node.name)
    fake_clique_modules.install(monkeypatch, {0: [0], 2: [4]})
    x = VariableGenerator().array("Binary", 3)
    _, chains, edges = tolvane.embed(x[0] * x[2], g, "Clique")
    assert [c.tolist() for c in chains] == [[0], [], [4]] and edges == [(0, 2)]


@pytest.mark.parametrize("method, timeout, answer, outcome", [
    ("Clique", TD(0), TRIANGLE_CHAINS, "chains"),
    ("Default", TD(0), TRIANGLE_CHAINS, "chains"),  # the clique step succeeds: no minor search
    ("Default", TD(0), {}, "timeout"),
    ("Minor", TD(0), None, "timeout"),
    ("Minor", -1.5, None, "timeout"),
    ("Minor", float("nan"), None, "timeout"),
    ("Parallel", 0.0, TRIANGLE_CHAINS, "timeout"),  # after its clique step
    ("Minor", TD(minutes=1, microseconds=500000), None, "chains"),
    ("Minor", 5.0, None, "chains"),
    ("Minor", 5, None, "type"),
])
def test_embed_timeouts(vendor, monkeypatch, request, method, timeout, answer, outcome):
    g = cell_graph(vendor, request.node.name)
    calls = fake_clique_modules.install(monkeypatch, answer)
    if outcome == "chains":
        _, chains, _ = tolvane.embed(triangle(), g, method, timeout)
        assert len(chains) == 3 and all(len(c) for c in chains)
    elif outcome == "timeout":
        with pytest.raises(ValueError, match="^timeout must be positive$"):
            tolvane.embed(triangle(), g, method, timeout)
    else:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            tolvane.embed(triangle(), g, method, timeout)
    assert len(calls.cliques) == (method != "Minor" and outcome != "type")


def test_qpu_solve_with_vendor_cliques(vendor, monkeypatch, request):
    cell_graph(vendor, request.node.name)
    calls = fake_clique_modules.install(monkeypatch, TRIANGLE_CHAINS)

    def answer(method, args, kwargs):
        qubits = sorted({v for key in args[0] for v in key})
        return sample_set([[1] * len(qubits)], qubits, {"timing": {"qpu_access_time": 10.0}})

    vendor.answer = answer
    gen = VariableGenerator()
    r = solve(triangle(gen), DWaveSamplerClient(), num_solves=2)
    assert [list(c) for c in r.embedding.chains] == [[0, 4], [1, 5], [6]] and len(calls.cliques) == 1
    assert r.embedding.dst_graph.type == "Chimera" and r.best.objective == 3.0


# ---- kinds 2 to 4 of solve --------------------------------------------------------------------------

def test_leap_solve_rows_by_label(vendor):
    gen = VariableGenerator()
    q = gen.array("Binary", 3)
    vendor.answer = sample_set([[1, 0], [0, 1]], [np.int64(2), 0], {"run_time": 4000})
    for cls in (LeapHybridSamplerClient, LeapHybridCQMSamplerClient):
        r = solve(q[0] + q[1] + 2 * q[2], cls(), filter_solution=False, sort_solution=False)
        values = [[s.values[v] if v in s.values.keys() else np.nan for v in q] for s in r.solutions]
        assert values[0][0] == 0.0 and values[0][2] == 1.0 and np.isnan(values[0][1])
        assert values[1][0] == 1.0 and values[1][2] == 0.0
        assert r.execution_time == TD(milliseconds=4) and all(s.time == TD(milliseconds=4) for s in r.solutions)
        assert r.client_result is vendor.answer and r.client_result is r.client_result


def test_leap_cqm_solve_keeps_constraints_and_integers(vendor):
    gen = VariableGenerator()
    n = gen.scalar("Integer", bounds=(0, 5))
    x = gen.scalar("Binary")
    vendor.answer = lambda method, args, kwargs: sample_set([[3, 1]], [0, 1], {"run_time": 1000})
    r = solve(tolvane.Model((n - 3) ** 2 + x, tolvane.less_equal(n + x, 4)), LeapHybridCQMSamplerClient())
    assert r.best.values[n] == 3.0 and r.best.values[x] == 1.0
    cqm = vendor.calls[-1][1][0]
    assert ops_of(cqm)[0][0] == "add_constraint" and ops_of(cqm)[0][2] == "<="
    assert ("add_variable", "INTEGER", 0, 0.0, 5.0) in ops_of(cqm)[0][1]


def test_qpu_solve_embeds_and_votes(vendor):
    gen = VariableGenerator()
    x = gen.array("Binary", 3)
    ring_graph(vendor, "qpu-triangle")

    def answer(method, args, kwargs):
        qubits = sorted({v for key in args[0] for v in key})
        samples = [[1] * len(qubits), [(k % 2) for k in range(len(qubits))]]
        return sample_set(samples, qubits, {"timing": {"qpu_access_time": 2500.0}})

    vendor.answer = answer
    r = solve(x[0] * x[1] + x[1] * x[2] + x[0] * x[2], DWaveSamplerClient(), embedding_method="Minor",
              filter_solution=False, sort_solution=False)
    emb = r.embedding
    chains = [list(c) for c in emb.chains]
    assert sorted(q for c in chains for q in c) == sorted(set(q for c in chains for q in c)) and len(chains) == 3
    assert str(emb.dst_graph.type) == "Pegasus"
    qubits = sorted(q for c in chains for q in c)
    hardware = [dict(zip(qubits, [1] * len(qubits))), dict(zip(qubits, [k % 2 for k in range(len(qubits))]))]
    for s, hw, fraction in zip(r.solutions, hardware, emb.chain_break_fractions):
        broken = 0
        for v, chain in enumerate(chains):
            votes = [hw[q] for q in chain]
            ones, zeros = votes.count(1), votes.count(0)
            broken += ones > 0 and zeros > 0
            assert s.values[x[v]] == (0.0 if zeros > ones else 1.0)
        assert fraction == pytest.approx(broken / 3)
    assert emb.chain_break_fractions[0] == 0.0 and r.execution_time == TD(microseconds=2500)
    assert method_of(vendor) == "sample_qubo"


def method_of(vendor):
    return vendor.calls[-1][0]


def test_trivial_models_and_dry_runs(vendor, logs, tmp_path):
    gen = VariableGenerator()
    q = gen.array("Binary", 2)
    ring_graph(vendor, "qpu-trivial")
    for cls in CLIENTS:
        c = cls()
        r = solve(tolvane.Model(q[0] * 0 + 1, tolvane.greater_equal(q[0] + q[1], 0)) if cls is not DWaveSamplerClient
                  else tolvane.Model(q[0] * 0 + 1), c, num_solves=2, filter_solution=False)
        assert r.num_solves == 2 and r.client_result is None and len(r.solutions) == 2
        assert r.response_time == TD(0) and r.execution_time == TD(0)
    assert logs(logging.WARNING) == [TRIVIAL] * 6 and not vendor.calls
    for cls in CLIENTS:
        c = cls()
        c.write_request_data = tmp_path / (cls.__name__ + ".txt")
        r = solve(q[0] * q[1] + q[0], c, dry_run=True, num_solves=2, embedding_method="Minor")
        assert r.num_solves == 2 and len(r.solutions) == 0 and c.write_request_data.exists()
    assert not vendor.calls


def test_failure_policy(vendor, logs, tmp_path):
    q = VariableGenerator().array("Binary", 2)
    c = LeapHybridSamplerClient()
    vendor.error = ValueError("refused by the vendor")
    with pytest.raises(ValueError, match="^refused by the vendor$"):
        solve(q[0] + q[1], c, num_solves=3)
    assert len(vendor.calls) == 1  # a Python error ends the run
    vendor.error = None
    vendor.answer = sample_set([[1, 1]], [0, 1], {"timing": {}})
    with pytest.raises(KeyError):
        solve(q[0] + q[1], c, num_solves=3)
    vendor.answer = None
    c.write_request_data = tmp_path  # a directory: every request dump fails, a runtime error
    with pytest.raises(RuntimeError, match="^all solves failed$"):
        solve(q[0] + q[1], c, num_solves=2)
    assert logs(logging.ERROR)[0].startswith("solve 0: RuntimeError: ")
    c.write_request_data = None
    c.write_response_data = tmp_path  # a failing response dump keeps the result
    r = solve(q[0] + q[1], c, num_solves=3)
    assert r.num_solves == 3 and r.client_result is not None


class OddStrides:
    """A sample array whose float64 copy has strides that are not whole elements."""

    def astype(self, dtype, order):
        return np.ndarray((2, 2), dtype=np.float64, buffer=bytearray(64), strides=(20, 12))


@pytest.mark.parametrize("samples, variables, text", [
    (OddStrides(), [0, 1], r"^incompatible with tensor of vectorized types or not cpu types$"),
    ([[1, 0]], [0, 1, 2], r"^the sample array of shape \(1, 2\) does not hold 2 samples of 3 variables$"),
    (np.zeros(2), [0, 1, 2], r"^the sample array of shape \(2,\) does not hold 2 samples of 3 variables$"),
    (np.zeros((2, 0)), [0], r"^the sample array of shape \(2, 0\) does not hold 2 samples of 1 variables$"),
    ([[1, 0]], [0, 5], r"^sample set variable 5 is out of range for a model of 3 variables$"),
    ([[1, 0]], [0, "a"], r"^bad cast$"),
])
def test_sample_sets_that_do_not_fit(vendor, samples, variables, text):
    q = VariableGenerator().array("Binary", 3)
    ss = sample_set([[0, 0]], variables, {"run_time": 1})
    ss.record.sample = samples if isinstance(samples, OddStrides) else np.asarray(samples, dtype=np.int8)
    ss.__class__ = type("TwoRecords", (type(ss),), {"__len__": lambda self: 2})
    vendor.answer = ss
    with pytest.raises(RuntimeError, match=text):
        solve(q[0] + q[1] + q[2], LeapHybridSamplerClient(), num_solves=2)


def test_parallel_solve_runs_the_kinds_on_the_calling_thread(vendor):
    q = VariableGenerator().array("Binary", 2)
    vendor.answer = lambda method, args, kwargs: sample_set([[1, 0]], [0, 1], {"run_time": 1000})
    results = parallel_solve([q[0] + q[1]] * 3, [LeapHybridSamplerClient(), LeapHybridCQMSamplerClient(),
                                                 LeapHybridSamplerClient()])
    assert len(results) == 3 and all(r.best.values[q[0]] == 1.0 for r in results)
    assert [m for m, _, _ in vendor.calls] == ["sample_qubo", "sample_cqm", "sample_qubo"]
