"""VarlentaClient, the legacy annealing-engine client: its Python surface (settings, durations,
text forms, the nested parameter and result classes) and its roads to the fake legacy engine
(the client's own solve, tolvane.solve and parallel_solve, synchronous and as a polled job, dry
runs, the interrupt key)."""

import datetime
import json
import logging
import os
import pathlib
import signal
import sys
import time

import numpy as np
import pytest

import tolvane
from tolvane import VariableGenerator, VarlentaClient

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "fixtures"))
from fake_service import FakeService  # noqa: E402
from python_clients import RecordingPrinter  # noqa: E402

DEFAULT_URL = VarlentaClient().url
TRIVIAL = ("The given model is trivial and cannot be handled by the solver. All of the solutions will be the "
           "default value and client_result will be None.")


@pytest.fixture(scope="module")
def engine_service():
    with FakeService("legacy_engine") as service:
        yield service


@pytest.fixture
def engine(engine_service):
    engine_service.reset()
    return engine_service


@pytest.fixture
def client(engine):
    return VarlentaClient(token="tok", url=engine.url + "/v0api")


@pytest.fixture
def q():
    return VariableGenerator().array("Binary", 3)


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.DEBUG, logger="tolvane")
    return lambda level: [r.getMessage() for r in caplog.records if r.name == "tolvane" and r.levelno == level]


# ---- settings and text forms ----


def test_constructors_and_defaults():
    a, b = VarlentaClient(), VarlentaClient("", "", None)
    assert str(a) == str(b)
    assert json.loads(str(a)) == {"url": DEFAULT_URL, "token": "", "compression": True, "objective_format": "Auto",
                                  "parameters": {"outputs": {}}}
    assert list(json.loads(str(a))) == ["url", "token", "compression", "objective_format", "parameters"]
    assert a.proxy is None and a.write_request_data is None and a.write_response_data is None
    assert a.async_threshold is None and a.objective_format == tolvane.ObjectiveFormat.Auto
    c = VarlentaClient(url="http://127.0.0.1:9/x", proxy="http://p:1", token="t")
    assert (c.url, c.proxy, c.token) == ("http://127.0.0.1:9/x", "http://p:1", "t")
    with pytest.raises(ValueError, match="^url is empty$"):
        a.url = ""
    assert a.url == DEFAULT_URL
    for bad in [dict(token=1), dict(url=b"x"), dict(proxy=3)]:
        with pytest.raises(TypeError):
            VarlentaClient(**bad)
    for nested in [VarlentaClient.Parameters, VarlentaClient.Parameters.Outputs, VarlentaClient.Result,
                   VarlentaClient.Result.ExecutionTime, VarlentaClient.Result.ExecutionParameters]:
        with pytest.raises(TypeError):
            nested()
    assert isinstance(a, tolvane.BaseClient)


def test_text_forms_hide_secrets():
    c = VarlentaClient(token="secret", url="https://user:pw@engine.test/v0", proxy="http://me:hunter2@proxy.test:8080")
    c.write_request_data = "req.json"
    c.async_threshold = 1500
    assert str(c) == ('{"url":"https://user:***@engine.test/v0","token":"***","proxy":"http://me:***@proxy.test:8080",'
                      '"compression":true,"objective_format":"Auto","write_request_data":"req.json",'
                      '"async_threshold":1500,"parameters":{"outputs":{}}}')
    assert repr(c) == f"VarlentaClient({c})"
    p = RecordingPrinter()
    c._repr_pretty_(p, False)
    shown = p.output()
    assert shown.startswith("VarlentaClient({") and shown.endswith("})") and '"token": "***",' in shown
    assert all(secret not in shown for secret in ("secret", ":pw@", "hunter2"))
    assert c.token == "secret"  # the getter shows it
    c.proxy = "http://proxy.test:8080"
    assert json.loads(str(c))["proxy"] == "http://proxy.test:8080"
    c.proxy = None
    assert "proxy" not in json.loads(str(c))


def test_pretty_display():
    p = RecordingPrinter()
    params = VarlentaClient().parameters
    params.num_gpus = 2
    assert params._repr_pretty_(p, False) is None
    assert p.calls == [("group", 4, "VarlentaClient.Parameters({", "})"), ("breakable", ""), ("text", '"outputs": {},'),
                       ("breakable", " "), ("text", '"num_gpus": 2'), ("breakable", ""), ("end", (None, None, None))]
    p = RecordingPrinter()
    params.outputs._repr_pretty_(p, True)
    assert p.calls == [("text", "VarlentaClient.Parameters.Outputs(...)")]
    with pytest.raises(TypeError):
        params._repr_pretty_(RecordingPrinter(), 1)


def test_properties_refuse_loose_types(tmp_path):
    c = VarlentaClient()
    with pytest.raises(TypeError):
        c.compression = 1
    c.compression = False
    assert c.compression is False
    c.objective_format = "DENSE"
    assert c.objective_format == tolvane.ObjectiveFormat.Dense
    with pytest.raises(ValueError, match="^conversion from string fast to enum type ObjectiveFormat failed$"):
        c.objective_format = "fast"
    with pytest.raises(TypeError):
        c.objective_format = None
    assert c.objective_format == tolvane.ObjectiveFormat.Dense
    for path in [str(tmp_path / "a"), os.fsencode(tmp_path / "a"), tmp_path / "a"]:
        c.write_response_data = path
        assert c.write_response_data == pathlib.Path(tmp_path / "a")
    c.write_response_data = None
    assert c.write_response_data is None
    with pytest.raises(TypeError):
        c.write_request_data = 3


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


@pytest.mark.parametrize("value, ms", [
    (1500, 1500), (datetime.timedelta(seconds=1.5), 1500), (1.5, 1500), (2.5, 2500), (0, 0),
    (datetime.timedelta(microseconds=1999), 1), (datetime.timedelta(days=30), 2_592_000_000),
    (datetime.timedelta.max, 86_399_999_999_999_999), (Index(7), 7), (2_000_000.0, 2_000_000_000),
])
@pytest.mark.parametrize("owner, name", [("parameters", "timeout"), ("client", "async_threshold")])
def test_durations(owner, name, value, ms):
    c = VarlentaClient()
    target = c.parameters if owner == "parameters" else c
    setattr(target, name, value)
    assert getattr(target, name) == datetime.timedelta(milliseconds=ms)
    text = json.loads(str(target))
    assert text[name] == ms
    setattr(target, name, None)
    assert getattr(target, name) is None and name not in json.loads(str(target))


@pytest.mark.parametrize("owner, name", [("parameters", "timeout"), ("client", "async_threshold")])
def test_durations_refused(owner, name):
    c = VarlentaClient()
    target = c.parameters if owner == "parameters" else c
    setattr(target, name, 5)
    for bad in [2 ** 31, -2 ** 31 - 1, float("nan"), float("inf"), 1e30, "1", [1], Index(2 ** 40)]:
        with pytest.raises(TypeError):
            setattr(target, name, bad)
    for negative in [-1, -0.5, datetime.timedelta(milliseconds=-3)]:
        with pytest.raises(ValueError, match=f"^{name} must be >= 0$"):
            setattr(target, name, negative)
    assert getattr(target, name) == datetime.timedelta(milliseconds=5)
    setattr(target, name, datetime.timedelta(microseconds=-1))  # truncated toward zero: 0 ms
    assert getattr(target, name) == datetime.timedelta(0)


def test_parameters_and_outputs():
    c = VarlentaClient()
    p = c.parameters
    assert str(p) == '{"outputs":{}}' and repr(p) == 'VarlentaClient.Parameters({"outputs":{}})'
    p.outputs.sort = False
    assert c.parameters.outputs.sort is False
    assert str(p) == '{"outputs":{"sort":false}}'
    p.outputs.sort = None
    assert str(p) == '{"outputs":{}}'
    for name in ["spins", "energies", "sort", "duplicate", "feasibilities"]:
        with pytest.raises(TypeError):
            setattr(p.outputs, name, 1)
    with pytest.raises(TypeError):
        p.outputs.num_outputs = 2.0
    p.outputs.num_outputs = -3
    assert p.outputs.num_outputs == -3
    with pytest.raises(ValueError, match="^num_gpus must be >= 0$"):
        p.num_gpus = -1
    p.num_gpus = 0
    with pytest.raises(TypeError):
        p.penalty_calibration = 0
    p.penalty_calibration = True
    assert str(c.parameters) == '{"outputs":{"num_outputs":-3},"num_gpus":0,"penalty_calibration":true}'
    assert json.loads(str(c))["parameters"] == json.loads(str(p))
    # The views keep their owners alive.
    outputs = VarlentaClient().parameters.outputs
    outputs.spins = True
    assert str(outputs) == '{"spins":true}'


def test_acceptable_degrees_is_new_at_every_read():
    c = VarlentaClient()
    d = c.acceptable_degrees
    assert d.objective == {tolvane.VariableType.Binary: tolvane.Degree.Quadratic, tolvane.VariableType.Ising: tolvane.Degree.Zero,
                           tolvane.VariableType.Integer: tolvane.Degree.Zero, tolvane.VariableType.Real: tolvane.Degree.Zero}
    assert set(d.equality_constraints.values()) == {tolvane.Degree.Zero}
    assert set(d.inequality_constraints.values()) == {tolvane.Degree.Zero}
    assert c.acceptable_degrees is not d


# ---- the client's own solve ----


def test_dry_runs_send_nothing(q, tmp_path, engine, client):
    client.write_request_data = tmp_path / "req.json"
    assert client.solve(q[0] * q[1] + 2 * q[2], dry_run=True) is None
    assert json.loads((tmp_path / "req.json").read_text()) == {"outputs": {}, "matrix": [[0.0, 1.0, 0.0], [0.0, 0.0], [2.0]],
                                                               "constant": 0.0}
    assert client.solve(tolvane.equal_to(q[0] + q[1], 1), dry_run=True) is None
    assert json.loads((tmp_path / "req.json").read_text())["constraints"][0]["condition"]["op"] == "EQ"
    for bad in [0, 1, None]:
        with pytest.raises(TypeError):
            client.solve(q[0], dry_run=bad)
    with pytest.raises(ValueError, match="^No variable appears in the objective function"):
        client.solve(tolvane.Poly(3), dry_run=True)
    with pytest.raises(ValueError, match="^the degree of the objective polynomial is too high to solve"):
        client.solve(q[0] * q[1] * q[2], dry_run=True)
    assert engine.requests() == []


def test_solve_returns_the_raw_result(q, engine, client):
    engine.configure(message="engine says hi")
    r = client.solve(-q[0] - q[1] + 3 * q[0] * q[1], tolvane.less_equal(q[0] + q[2], 1))
    health, post = engine.requests()
    assert health.method == "GET" and health.url_path == "/v0api/health"
    assert post.url_path == "/v0api/solve" and post.gzip and post.headers["Content-Type"] == "application/json"
    assert health.headers["Authorization"] == post.headers["Authorization"] == "Bearer tok"
    assert post.json()["constraints"][0]["condition"]["op"] == "LE"
    assert isinstance(r, VarlentaClient.Result)
    assert r.message == "engine says hi"
    assert [list(s) for s in r.spins] in ([[1, 0, 0]], [[0, 1, 0]])
    assert r.spins[0].dtype == np.int8 and r.energies.dtype == np.float64 and r.feasibilities.dtype == np.bool_
    assert list(r.energies) == [-1.0] and list(r.feasibilities) == [True]
    a, b = r.energies, r.energies
    assert np.shares_memory(a, b)
    with pytest.raises(ValueError, match="read-only"):
        a[0] = 1
    t = r.execution_time
    assert t.annealing_time == datetime.timedelta(microseconds=12500)
    assert t.time_stamps == [datetime.timedelta(microseconds=1500)]
    e = r.execution_parameters
    assert e.timeout == datetime.timedelta(seconds=10) and e.num_gpus == 1 and e.version == "0.10.1"
    assert list(e.penalty_multipliers) == [1.0]
    text = json.loads(str(r))
    assert list(text) == ["execution_time", "energies", "spins", "feasibilities", "execution_parameters", "message"]
    assert text["spins"] == [[int(v) for v in r.spins[0]]] and repr(r) == f"VarlentaClient.Result({r})"
    del r
    assert list(a) == [-1.0]  # the view keeps its result alive


def test_matrix_objective_warns_once(q, engine, client):
    g = VariableGenerator()
    g.array("Binary", 3)
    m = g.matrix("Binary", 2)
    m.quadratic[0, 1] = 1
    with pytest.warns(Warning, match="the first variable id in the matrix is not 0") as w:
        client.solve(m)
    assert len([x for x in w if "first variable id" in str(x.message)]) == 1


def test_version_reads_the_health_reply(engine, client):
    engine.configure(version="0.9.2")
    assert client.version == "0.9.2"
    assert client.version == "0.9.2"
    assert [r.url_path for r in engine.requests()] == ["/v0api/health"] * 2
    engine.route("GET", "/health", {"json": {"status": "ok"}}, {"body": "down"}, {"json": {"version": 9}})
    assert client.version == ""
    for text in ["down", '{"version":9}']:
        with pytest.raises(RuntimeError, match=f"^Failed to parse JSON response: {text}$"):
            client.version


def test_response_dump_and_unreadable_reply(q, tmp_path, engine, client):
    client.write_response_data = tmp_path / "resp.txt"
    engine.route("POST", "/solve", {"body": "not json"})
    with pytest.raises(RuntimeError, match="^Failed to parse JSON response: not json$"):
        client.solve(q[0])
    assert (tmp_path / "resp.txt").read_text() == "not json"


# ---- tolvane.solve and parallel_solve ----


def test_solve_end_to_end(q, engine, client, logs):
    model = tolvane.Model(q[0] + q[1] - 2 * q[2], tolvane.equal_to(q[0] + q[1], 1))
    client.parameters.outputs.num_outputs = 2
    r = tolvane.solve(model, client, num_solves=2)
    assert len(engine.requests(path="/solve")) == 2
    assert r.best.objective == -1.0 and r.best.feasible
    assert r.best.values[q[2]] == 1.0
    assert isinstance(r.client_result, VarlentaClient.Result)
    assert r.execution_time == datetime.timedelta(microseconds=25000)  # 12.5 ms per solve
    # Per solve the rows (0, 0, 1) (infeasible, filtered out) and (0, 1, 1) come back sorted, so
    # the second row takes the first of the stamps (1.5, 3.0).
    assert [s.time for s in r] == [datetime.timedelta(microseconds=1500)] * 2


def test_job_road_end_to_end(q, engine, client, tmp_path, logs):
    engine.configure(version="0.10.1", polls=["InProgress", "Result"])
    client.parameters.timeout = 1  # a short estimate keeps the running wait short
    client.async_threshold = 0
    client.write_response_data = tmp_path / "resp.json"
    r = tolvane.solve(q[0] - q[1], client)
    assert [x.url_path for x in engine.requests()] == ["/v0api/health", "/v0api/v0/async/solve",
                                                         "/v0api/v0/async/jobs/job-1", "/v0api/v0/async/jobs/job-1"]
    assert r.best.values[q[1]] == 1.0 and r.best.values[q[0]] == 0.0
    assert json.loads((tmp_path / "resp.json").read_text())["spins"] == [[0, 1]]
    assert any(m.startswith("async job is running and estimated remaining time is") for m in logs(logging.DEBUG))


def test_trivial_and_dry_runs_make_no_request(q, engine, client, tmp_path, logs):
    r = tolvane.solve(tolvane.Model(tolvane.Poly(1)), client, num_solves=3)
    assert logs(logging.WARNING) == [TRIVIAL] * 3 and r.client_result is None
    client.write_request_data = tmp_path / "req.json"
    tolvane.solve(q[0] * q[1], client, dry_run=True, num_solves=2)
    assert json.loads((tmp_path / "req.json").read_text())["outputs"] == {}
    assert engine.requests() == []


def test_a_failed_solve_is_logged_and_skipped(q, engine, client, logs):
    engine.route("POST", "/solve", {"json": {"spins": [[1]]}}, {"status": 500, "json": {"error": "busy"}}, then="pass")
    r = tolvane.solve(q[0], client, num_solves=3)
    assert logs(logging.ERROR) == ["solve 1: RuntimeError: 500: Internal Server Error, busy",
                                   "1 cases out of 3 solves failed"]
    assert r.num_solves == 2


def test_parallel_solve(q, engine, client):
    results = tolvane.parallel_solve([q[0] - q[1], q[1] - q[2]], client)
    assert [r.best.objective for r in results] == [-1.0, -1.0]
    assert len(engine.requests(path="/solve")) == 2


# ---- the interrupt key ----


@pytest.mark.parametrize("where", ["health", "post", "sleep"])
def test_interrupt(q, engine, client, where):
    if where == "health":
        engine.route("GET", "/health", {"delay_ms": 30000, "sigint_ms": 200, "json": {"version": "0.10.1"}})
    elif where == "post":
        engine.route("POST", "/solve", {"delay_ms": 30000, "sigint_ms": 200})
    else:  # the signal comes during the first wait of 1,000 ms after the job is posted
        client.parameters.timeout = 10
        client.async_threshold = 0
        engine.route("POST", "/v0/async/solve", {"json": {"location": "/v0/async/jobs/job-1"}, "sigint_ms": 100})
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        client.solve(q[0])
    assert time.monotonic() - start < 10  # not the 30 s of the reply
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    with pytest.raises(KeyboardInterrupt):  # the interpreter's handler is back at the signal level too
        signal.raise_signal(signal.SIGINT)
    assert not engine.requests(path="/v0/async/jobs/{id}")
    engine.reset()  # the abandoned request is answered to nobody; the next solve is not disturbed
    client.parameters.timeout = None
    assert client.solve(q[0]).spins[0].tolist() == [0]
