"""TolvaneAEClient from Python against the fake engine (tests/fixtures/client/tolvane_ae/engine.py): the
class and its setters, text forms, results, both roads, interrupts, the run loop under solve and
parallel_solve, and the client's own solve."""

import datetime
import json
import logging
import os
import pathlib
import signal
import sys

import numpy as np
import pytest

import tolvane
from tolvane import ObjectiveFormat, TolvaneAEClient, VariableGenerator, parallel_solve, solve

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "fixtures"))
from fake_service import FakeService  # noqa: E402
from python_clients import RecordingPrinter  # noqa: E402

Solver = TolvaneAEClient.Solver
Status = TolvaneAEClient.Result.Solution.Status
TRIVIAL = ("The given model is trivial and cannot be handled by the solver. All of the solutions will be the "
           "default value and client_result will be None.")
NO_VARIABLE = ("No variable appears in the objective function or in the constraints. Give TolvaneAEClient a model "
               "that has a variable with a coefficient that is not 0")
DEFAULT_TEXT = ('{"url":"https://engine.tolvane.invalid","token":"","compression":true,"objective_format":"Auto",'
                '"solver":"Constraint","parameters":{}}')


@pytest.fixture(scope="module")
def module_engine():
    with FakeService("engine") as s:
        yield s


@pytest.fixture
def engine(module_engine):
    module_engine.reset()
    return module_engine


@pytest.fixture
def client(engine):
    return TolvaneAEClient(token="tok", url=engine.url)


@pytest.fixture
def q():
    return VariableGenerator().array("Binary", 3)


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.DEBUG, logger="tolvane")

    def messages(level):
        return [r.getMessage() for r in caplog.records if r.name == "tolvane" and r.levelno == level]

    return messages


def posts(engine):
    return [r for r in engine.requests() if r.method == "POST"]


# ---- the class -----------------------------------------------------------------------------------


def test_defaults_and_constructors():
    c = TolvaneAEClient()
    assert str(c) == DEFAULT_TEXT and repr(c) == f"TolvaneAEClient({DEFAULT_TEXT})"
    assert str(TolvaneAEClient(token="", url="", proxy=None)) == DEFAULT_TEXT
    assert isinstance(c, tolvane.BaseClient)
    assert c.proxy is None and c.write_request_data is None and c.async_threshold_ms is None
    assert c.solver is Solver.Constraint and c.objective_format is ObjectiveFormat.Auto and c.compression is True
    p = c.parameters
    assert str(p) == "{}" and repr(p) == "TolvaneAEClient.Parameters({})"
    assert [p.time_limit_ms, p.num_gpus, p.penalty_weight_calibration, p.duplicate_solutions] == [None] * 4
    with pytest.raises(TypeError):
        TolvaneAEClient(token=1)
    with pytest.raises(AttributeError):
        c.parameters = p


ms = datetime.timedelta(milliseconds=1)
SETTERS = [
    ("url", "http://h:1", "http://h:1"), ("url", "", ValueError("url is empty")), ("url", b"x", TypeError),
    ("url", None, TypeError), ("token", "s", "s"), ("token", 5, TypeError),
    ("proxy", "http://p:3128", "http://p:3128"), ("proxy", None, None), ("proxy", 1, TypeError),
    ("compression", False, False), ("compression", 1, TypeError), ("compression", np.bool_(True), TypeError),
    ("objective_format", "DENSE", ObjectiveFormat.Dense), ("objective_format", "dense", ObjectiveFormat.Dense),
    ("objective_format", ObjectiveFormat.Sparse, ObjectiveFormat.Sparse),
    ("objective_format", "dense ", ValueError("conversion from string dense  to enum type ObjectiveFormat failed")),
    ("objective_format", 1, TypeError),
    ("solver", "pubo", Solver.Pubo), ("solver", "QUBO", Solver.Qubo), ("solver", Solver.Qubo, Solver.Qubo),
    ("solver", "qubo ", ValueError("conversion from string qubo  to enum type TolvaneAEClientSolver failed")),
    ("solver", ObjectiveFormat.Dense, TypeError),
    ("write_request_data", "a.json", pathlib.Path("a.json")), ("write_request_data", pathlib.Path("b"), pathlib.Path("b")),
    ("write_response_data", b"c", pathlib.Path("c")), ("write_response_data", None, None),
    ("write_request_data", 3, TypeError), ("write_request_data", "a\0.json", ValueError("embedded null byte")),
    ("write_response_data", pathlib.Path("c\0d"), ValueError("embedded null byte")),
    ("async_threshold_ms", 1500.5, datetime.timedelta(seconds=1, microseconds=500500)),
    ("async_threshold_ms", datetime.timedelta(seconds=2), datetime.timedelta(seconds=2)),
    ("async_threshold_ms", 1000, datetime.timedelta(seconds=1)), ("async_threshold_ms", None, None),
    ("async_threshold_ms", -1.0, ValueError("async_threshold_ms must be >= 0")), ("async_threshold_ms", "1", TypeError),
    ("parameters.time_limit_ms", 1000, 1000 * ms), ("parameters.time_limit_ms", 0.0, 0 * ms),
    ("parameters.time_limit_ms", datetime.timedelta(seconds=2), 2000 * ms), ("parameters.time_limit_ms", None, None),
    ("parameters.time_limit_ms", -0.5, ValueError("time_limit_ms must be >= 0")),
    ("parameters.time_limit_ms", "5", TypeError),
    ("parameters.num_gpus", 0, 0), ("parameters.num_gpus", np.int64(3), 3), ("parameters.num_gpus", None, None),
    ("parameters.num_gpus", -1, ValueError("num_gpus must be >= 0")), ("parameters.num_gpus", 1.5, TypeError),
    ("parameters.num_gpus", 2 ** 31, TypeError), ("parameters.num_gpus", -2 ** 31 - 1, TypeError),
    ("parameters.penalty_weight_calibration", True, True), ("parameters.penalty_weight_calibration", 1, TypeError),
    ("parameters.duplicate_solutions", False, False), ("parameters.duplicate_solutions", None, None),
    ("parameters.duplicate_solutions", 0, TypeError),
]


@pytest.mark.parametrize("name, value, expected", SETTERS)
def test_setters(name, value, expected):
    c = TolvaneAEClient()
    owner, attr = (c.parameters, name.split(".")[1]) if name.startswith("parameters.") else (c, name)
    before = getattr(owner, attr)
    if isinstance(expected, type) or isinstance(expected, Exception):
        kind = expected if isinstance(expected, type) else type(expected)
        with pytest.raises(kind) as info:
            setattr(owner, attr, value)
        if isinstance(expected, Exception):
            assert str(info.value) == str(expected)
        assert getattr(owner, attr) == before  # a refused value changes nothing
    else:
        setattr(owner, attr, value)
        got = getattr(owner, attr)
        assert got == expected and type(got) is type(expected)


def test_parameters_belong_to_the_client(engine):
    c = TolvaneAEClient(url=engine.url)
    p = c.parameters
    del c
    p.time_limit_ms = 1500.5  # the record lives on with its client
    assert repr(p) == 'TolvaneAEClient.Parameters({"time_limit_ms":1500.5})'
    p.time_limit_ms = 1e20  # beyond datetime.timedelta
    with pytest.raises(OverflowError):
        p.time_limit_ms


def test_acceptable_degrees_follow_the_solver():
    binary = tolvane.VariableType.Binary
    c = TolvaneAEClient()
    assert c.acceptable_degrees.equality_constraints[binary] is tolvane.Degree.Quartic
    c.solver = "Qubo"
    d = c.acceptable_degrees
    assert d.objective[binary] is tolvane.Degree.Quadratic
    assert all(str(v) == "Zero" for v in d.equality_constraints.values())
    assert all(str(v) == "Zero" for v in d.inequality_constraints.values())


def test_enums():
    assert [m.name for m in Solver] == ["Constraint", "Pubo", "Qubo"]
    assert str(Solver.Pubo) == "Pubo" and repr(Solver.Pubo) == "TolvaneAEClientSolver.Pubo"
    assert [m.name for m in Status] == ["Infeasible", "Feasible", "Optimal"]
    assert str(Status.Optimal) == "Optimal" and repr(Status.Optimal) == "TolvaneAEClientSolutionStatus.Optimal"
    assert Status.Feasible != 1 and Solver.__qualname__ == "TolvaneAEClient.Solver"
    assert Status.__qualname__ == "TolvaneAEClient.Result.Solution.Status"


def test_text_forms_hide_secrets():
    c = TolvaneAEClient(token="s3cret", url="https://user:pw0@127.0.0.1:9/x", proxy="http://u:pp1@proxy:3128")
    c.write_request_data = "req.json"
    c.async_threshold_ms = 2
    c.parameters.num_gpus = 2
    text = str(c)
    assert text == ('{"url":"https://user:***@127.0.0.1:9/x","token":"***","proxy":"http://u:***@proxy:3128",'
                    '"compression":true,"objective_format":"Auto","solver":"Constraint",'
                    '"write_request_data":"req.json","async_threshold_ms":2.0,"parameters":{"num_gpus":2}}')
    assert repr(c) == f"TolvaneAEClient({text})"
    p = RecordingPrinter()
    c._repr_pretty_(p, False)
    shown = p.output()
    assert shown.startswith("TolvaneAEClient({") and shown.endswith("})")
    for secret in ("s3cret", "pw0", "pp1"):
        assert secret not in text and secret not in shown
    assert ("text", '"token": "***",') in p.calls
    assert p.calls[-7:] == [("text", '"parameters": {'), ("breakable", " "), ("text", '    "num_gpus": 2'),
                            ("breakable", " "), ("text", "}"), ("breakable", ""), ("end", (None, None, None))]
    p = RecordingPrinter()
    c._repr_pretty_(p, True)
    assert p.calls == [("text", "TolvaneAEClient(...)")]
    with pytest.raises(TypeError):
        c._repr_pretty_(p, 1)
    p = RecordingPrinter()
    c.parameters._repr_pretty_(p, False)
    assert p.output() == 'TolvaneAEClient.Parameters({"num_gpus": 2})'


def test_documentation():
    doc = TolvaneAEClient.async_threshold_ms.__doc__
    assert "Time above which the client sends the request asynchronously, in milliseconds." in doc
    assert "The value is negative." in doc
    assert "The client compresses by default." in TolvaneAEClient.compression.__doc__
    assert "Reading this property sends a request to the service." in TolvaneAEClient.version.__doc__
    solve_doc = TolvaneAEClient.solve.__doc__
    assert solve_doc.count("Send the objective function and the constraints to the engine.") == 1
    assert "The objective function that the engine minimizes." in solve_doc


# ---- results -------------------------------------------------------------------------------------


def test_result_and_solutions(engine, client, q):
    engine.configure(solutions=[{"values": [1, 0], "time_stamp_ms": 1500.5, "objective": -2.0, "status": "Optimal"},
                                {"values": []}],
                     result={"warnings": ["slow"], "num_flips": 2 ** 64 - 1})
    r = client.solve(q[0] + q[1])
    assert isinstance(r, TolvaneAEClient.Result)
    first, second = r.solutions
    assert r.solutions[0] is not first  # every read makes new objects
    assert first.time_stamp_ms == datetime.timedelta(seconds=1, microseconds=500500)
    assert first.objective == -2.0 and first.status is Status.Optimal and second.status is Status.Feasible
    values = first.values
    assert values.dtype == np.int8 and values.tolist() == [1, 0] and not values.flags.writeable
    with pytest.raises(ValueError):
        values[0] = 0
    del first, r
    assert values.tolist() == [1, 0]  # the view keeps its solution alive
    assert len(second.values) == 0 and '"values":[]' in str(second)
    assert repr(second).startswith("TolvaneAEClient.Result.Solution({")

    r = client.solve(q[0] + q[1])
    assert r.execution_time_ms == datetime.timedelta(microseconds=12500)
    assert r.queue_time_ms == datetime.timedelta(microseconds=1500)
    tz = datetime.timezone(datetime.timedelta(hours=9))
    assert r.submitted_at == datetime.datetime(2026, 1, 2, 3, 4, 5, 123456, tzinfo=tz)
    assert r.started_at == datetime.datetime(2026, 1, 2, 3, 4, 6, 500000, tzinfo=tz)
    assert (r.num_gpus, r.num_samplings, r.num_flips) == (1, 100, 2 ** 64 - 1)
    assert r.warnings == ["slow"] and r.version == "1.1.0"
    assert repr(r).startswith('TolvaneAEClient.Result({"solutions":[{"time_stamp_ms":1500.5,')

    engine.configure(solutions=[], result={"submitted_at": "2026-01-02T03:04:05+09:00"})
    r = client.solve(q[0] + q[1])
    assert r.solutions == [] and str(r).startswith('{"solutions":[],')
    with pytest.raises(ValueError):
        r.submitted_at  # no fractional seconds


# ---- transport -----------------------------------------------------------------------------------


@pytest.mark.parametrize("time_limit, threshold, path", [
    (None, None, "/v1/sync/solve"), (30, None, "/v1/sync/solve"), (None, 0, "/v1/sync/solve"),
    (30, 30, "/v1/sync/solve"), (31, 30, "/v1/async/solve")])
def test_road_by_threshold(engine, client, q, time_limit, threshold, path):
    engine.configure(states=["Completed"])
    client.parameters.time_limit_ms = time_limit
    client.async_threshold_ms = threshold
    client.objective_format = "Sparse"
    client.solve(q[0] + q[1])
    log = engine.requests()
    assert [(r.method, r.url_path) for r in log[:2]] == [("GET", "/v1/health"), ("POST", path)]


@pytest.mark.parametrize("compression", [True, False])
def test_request_form(engine, q, compression):
    c = TolvaneAEClient(token="tok", url=engine.url + "/api/")
    c.compression = compression
    c.objective_format = "Sparse"
    c.solve(q[0] + 2 * q[1])
    health, post = engine.requests()
    assert (health.url_path, post.url_path) == ("/api/v1/health", "/api/v1/sync/solve")
    assert post.gzip is compression and post.headers["Content-Type"] == "application/json"
    assert post.json() == {"sparse_objective": [[1.0, 0], [2.0, 1]], "constraints": []}
    for r in (health, post):
        assert r.headers["Authorization"] == "Bearer tok" and r.headers["User-Agent"] == "VarlentaTolvane/1.7.3"
    engine.reset()
    TolvaneAEClient(url=engine.url).solve(q[0], dry_run=False)
    assert all("Authorization" not in r.headers for r in engine.requests())


def test_dump_files(engine, client, q, tmp_path):
    client.write_request_data = tmp_path / "request.json"
    client.write_response_data = tmp_path / "response.json"
    client.objective_format = "Sparse"
    reply = '{ "solutions" : [ ], "version" : "1.1.0" }'
    engine.route("POST", "/v1/sync/solve", {"body": reply})
    client.solve(q[0])
    assert (tmp_path / "request.json").read_text() == posts(engine)[0].text
    assert (tmp_path / "response.json").read_text() == reply  # as it arrived
    client.parameters.time_limit_ms = 5
    client.async_threshold_ms = 0
    engine.configure(states=["Completed"], solutions=[], completed_status=False)
    client.solve(q[0])
    written = (tmp_path / "response.json").read_text()
    assert json.loads(written)["solutions"] == [] and " " not in written  # the final reply, compact


def test_polling_schedule_and_logs(engine, client, q, logs):
    client.parameters.time_limit_ms = 50
    client.async_threshold_ms = 0
    engine.configure(states=["Waiting", "InProgress", "InProgress", "Completed"])
    r = client.solve(q[0])
    assert r.execution_time_ms == datetime.timedelta(microseconds=12500)
    log = engine.requests()
    assert [(r.method, r.url_path) for r in log] == [("GET", "/v1/health"), ("POST", "/v1/async/solve")] + [
        ("GET", "/v1/jobs/job-1")] * 4
    gaps = [b.time - a.time for a, b in zip(log[1:], log[2:])]
    # first wait and the wait after Waiting: min(limit, 1000) = 50 ms; running: at least 100 ms
    assert gaps[0] >= 0.05 and gaps[1] >= 0.05 and gaps[2] >= 0.1 and gaps[3] >= 0.1
    debug = logs(logging.DEBUG)
    assert debug[0] == "async job is waiting to run"
    assert len(debug) == 3 and all(m.startswith("async job is running and estimated remaining time is ")
                                   and m.endswith(" ms") for m in debug[1:])
    remaining = [int(m.split()[-2]) for m in debug[1:]]
    assert remaining[0] <= 50 and remaining[1] < 0  # truncated toward zero; negative once overrun


@pytest.mark.parametrize("script, error", [
    ({"method": "POST", "path": "/v1/async/solve", "reply": {"json": {"status": "Submitted"}}},
     'Failed to parse JSON response: {"status":"Submitted"}'),
    ({"method": "POST", "path": "/v1/async/solve", "reply": {"json": {"location": "http://x/v1/jobs/job-1"}}},
     'Failed to parse JSON response: {"location":"http://x/v1/jobs/job-1"}'),
    ({"method": "GET", "path": "/v1/jobs/{id}", "reply": {"json": {"status": "Error", "error": "out of GPUs"}}},
     "out of GPUs"),
    ({"method": "GET", "path": "/v1/jobs/{id}", "reply": {"json": {"status": "Paused"}}}, "Unknown job status: Paused"),
    ({"method": "GET", "path": "/v1/jobs/{id}", "reply": {"body": "<html>"}}, "Failed to parse JSON response: <html>"),
])
def test_job_failures(engine, client, q, script, error):
    client.parameters.time_limit_ms = 5
    client.async_threshold_ms = 0
    engine.script(script)
    with pytest.raises(RuntimeError) as info:
        client.solve(q[0])
    assert str(info.value) == error
    if script["method"] == "POST":
        assert not engine.requests(path="/v1/jobs/{id}")  # a refused location is never polled


@pytest.mark.parametrize("method, path, reply, error", [
    ("POST", "/v1/sync/solve", {"status": 400, "json": {"error": "bad input"}}, "400: Bad Request, bad input"),
    ("POST", "/v1/sync/solve", {"status": 500, "body": " "}, "500: Internal Server Error"),
    ("POST", "/v1/sync/solve", {"status": 502, "body": "<html>"}, "502: Bad Gateway\n  <html>"),
    ("POST", "/v1/sync/solve", {"status": 200, "body": "[1"}, "Failed to parse JSON response: [1"),
    ("GET", "/v1/health", {"status": 404, "body": "hidden"}, "404: Not Found"),
    ("GET", "/v1/health", {"status": 500, "body": "oops"}, "500: Internal Server Error, oops"),
])
def test_status_texts(engine, client, q, method, path, reply, error):
    engine.route(method, path, reply)
    with pytest.raises(RuntimeError) as info:
        client.solve(q[0])
    assert str(info.value) == error
    assert len(engine.requests(path=path)) == 1  # none of these is retried


def test_version_is_fetched_on_every_read(engine, client):
    assert client.version == "1.1.0" and client.version == "1.1.0"
    assert len(engine.requests(path="/v1/health")) == 2
    engine.route("GET", "/v1/health", {"body": "nope"})
    with pytest.raises(RuntimeError, match="^Failed to parse JSON response: nope$"):
        client.version


def test_dense_requests_fetch_the_version_once_per_url_and_token(engine, client, q):
    objective = q[0] * q[1] + q[1] * q[2] + q[0]  # dense under Auto
    client.solve(objective)
    client.solve(objective)
    assert len(engine.requests(path="/v1/health")) == 3  # the lookup, then one before each POST
    assert "dense_objective" in posts(engine)[0].json()
    client.token = "other"
    client.solve(objective)
    assert len(engine.requests(path="/v1/health")) == 5


@pytest.mark.parametrize("where", ["post", "poll", "wait"])
def test_interrupt(engine, client, q, where):
    client.objective_format = "Sparse"
    late = {"delay_ms": 30000, "sigint_ms": 100}
    if where == "post":
        engine.route("POST", "/v1/sync/solve", dict(late, json={}))
    else:
        client.parameters.time_limit_ms = 1000 if where == "wait" else 5
        client.async_threshold_ms = 0
        if where == "poll":
            engine.route("GET", "/v1/jobs/{id}", dict(late, json={}))
        else:  # the signal comes during the first wait of 1000 ms
            engine.route("POST", "/v1/async/solve", {"json": {"location": "/v1/jobs/job-1"}, "sigint_ms": 100})
    previous = signal.getsignal(signal.SIGINT)
    with pytest.raises(KeyboardInterrupt):
        client.solve(q[0])
    assert signal.getsignal(signal.SIGINT) is previous
    assert_interpreter_takes_the_key()
    assert len(engine.requests(path="/v1/jobs/{id}")) == (1 if where == "poll" else 0)


def assert_interpreter_takes_the_key():
    # The interpreter's own handler is back at the signal level, not only in its table.
    with pytest.raises(KeyboardInterrupt):
        signal.raise_signal(signal.SIGINT)


def test_interrupt_ends_every_parallel_job(engine, client, q):
    client.objective_format = "Sparse"
    hanging = {"delay_ms": 30000, "json": {}}
    engine.route("POST", "/v1/sync/solve", dict(hanging, sigint_ms=100), hanging)  # the first POST signals
    with pytest.raises(KeyboardInterrupt):
        parallel_solve([q[0], q[1], q[0] + q[1]], client)
    assert_interpreter_takes_the_key()
    engine.reset()
    assert len(parallel_solve([q[0], q[1]], client)) == 2  # the abandoned requests disturb nothing


# ---- the run loop --------------------------------------------------------------------------------


def test_solve_maps_values_back(engine, client):
    g = VariableGenerator()
    n = g.scalar("Integer", bounds=(0, 3))
    x = g.scalar("Binary")
    # The intermediate model: x is variable 0, n = q_1 + 2 q_2 over the variables 1 and 2.
    engine.configure(solutions=[{"values": [0, 1, 1], "time_stamp_ms": 7.0}])
    r = solve(tolvane.Model((n - 3) ** 2 + x), client)
    assert r.best.values[n] == 3.0 and r.best.values[x] == 0.0 and r.best.objective == 0.0
    assert r.best.time == datetime.timedelta(microseconds=7000)
    assert isinstance(r.client_result, TolvaneAEClient.Result) and r.execution_time == datetime.timedelta(
        microseconds=12500)
    assert len(posts(engine)) == 1


def test_failed_solves(engine, client, q, logs):
    good = {"json": {"solutions": [{"values": [1, 0, 0], "status": "Feasible"}]}}
    engine.route("POST", "/v1/sync/solve", good, {"status": 500}, good)
    r = solve(q[0] + q[1] + q[2], client, num_solves=3)
    assert r.num_solves == 2
    assert logs(logging.ERROR) == ["solve 1: RuntimeError: 500: Internal Server Error", "1 cases out of 3 solves failed"]
    engine.route("POST", "/v1/sync/solve", {"status": 500})
    with pytest.raises(RuntimeError, match="^all solves failed$"):
        solve(q[0], client, num_solves=2)
    with pytest.raises(RuntimeError, match="^500: Internal Server Error$"):
        solve(q[0], client)  # one solve: its error
    engine.reset()
    engine.configure(solutions=[{"values": [0, 0, 0, 0, 0]}])
    with pytest.raises(RuntimeError, match=r"^the length of values array in response too large; expected length is "
                                           r"<= 3, actual 5$"):
        solve(q[0] + q[1] + q[2], client, num_solves=2)


def test_trivial_model_sends_nothing(engine, client, q, logs):
    r = solve(tolvane.Model(q[0] * 0 + 1, tolvane.greater_equal(q[0] + q[1], 0)), client, num_solves=2,
              filter_solution=False)
    assert logs(logging.WARNING) == [TRIVIAL, TRIVIAL] and engine.requests() == []
    assert r.num_solves == 2 and r.client_result is None


def test_dry_run_writes_the_request_once_per_solve(engine, client, q, tmp_path):
    client.write_request_data = tmp_path / "request.json"
    client.objective_format = "Sparse"
    client.parameters.penalty_weight_calibration = True  # each build under Constraint warns once
    with pytest.warns(Warning) as warned:
        r = solve(tolvane.Model(q[0] + q[1], tolvane.one_hot(q)), client, dry_run=True, num_solves=3)
    assert [str(w.message) for w in warned] == ["Only PUBO or QUBO solvers support penalty_weight_calibration. "
                                                "Ignored."] * 3
    assert r.num_solves == 3 and len(r) == 0 and engine.requests() == []
    body = json.loads((tmp_path / "request.json").read_text())
    assert body["sparse_objective"] == [[1.0, 0], [1.0, 1]]
    assert body["constraints"] == [{"expression": [[1.0, 0], [1.0, 1], [1.0, 2]], "lower": 1.0, "upper": 1.0}]


def test_qubo_sends_the_constraints_as_penalties(client, q, tmp_path):
    client.write_request_data = tmp_path / "request.json"
    client.solver = "Qubo"
    client.objective_format = "Sparse"
    solve(tolvane.Model(q[0] + q[1], tolvane.one_hot(q) * 2.0), client, dry_run=True)
    body = json.loads((tmp_path / "request.json").read_text())
    assert "constraints" not in body and len(body["penalties"]) == 1
    penalty = body["penalties"][0]
    assert (penalty["threshold"], penalty["weight"]) == (0.0, 2.0)
    assert sorted(penalty["expression"]) == sorted([[-1.0, 0], [2.0, 0, 1], [2.0, 0, 2], [-1.0, 1], [2.0, 1, 2],
                                                    [-1.0, 2], [1.0]])  # (q0 + q1 + q2 - 1)^2


def test_parallel_jobs_share_one_client(engine, client, q, logs):
    client.parameters.time_limit_ms = 5
    client.async_threshold_ms = 0
    engine.configure(states=["InProgress", "Completed"], solutions=[{"values": [1, 0, 0]}],
                     result={"warnings": ["from the engine"]})
    models = [tolvane.Model(q[0] + k * q[1], tolvane.one_hot(q)) for k in range(4)]
    results = parallel_solve(models, client)
    assert len(results) == 4 and all(r.best.values[q[0]] == 1.0 for r in results)
    assert len(posts(engine)) == 4
    assert logs(logging.WARNING) == ["from the engine"] * 4  # queued on the pool, delivered at collection


def test_parallel_jobs_write_whole_dumps(client, tmp_path):
    # The jobs of one client write its dump path from the pool: each write must stay whole.
    x = VariableGenerator().array("Binary", 1500)
    client.objective_format = "Sparse"
    client.write_request_data = tmp_path / "request.json"
    models = [tolvane.Model((x[: 50 + 180 * k] * 1.5).sum()) for k in range(8)]
    for _ in range(5):
        parallel_solve(models, client, dry_run=True)
        body = json.loads((tmp_path / "request.json").read_text())
        assert len(body["sparse_objective"]) in {50 + 180 * k for k in range(8)}


# ---- the client's own solve ----------------------------------------------------------------------


def test_own_solve_overloads(engine, client, q, tmp_path):
    client.write_request_data = tmp_path / "request.json"
    client.objective_format = "Sparse"
    one_hot = tolvane.one_hot(q)
    cases = [
        ((q[0],), {"sparse_objective": [[1.0, 0]], "constraints": []}),
        ((one_hot,), {"sparse_objective": [], "constraints": [
            {"expression": [[1.0, 0], [1.0, 1], [1.0, 2]], "lower": 1.0, "upper": 1.0}]}),
        ((q[0], tolvane.ConstraintList([one_hot])), {"sparse_objective": [[1.0, 0]], "constraints": [
            {"expression": [[1.0, 0], [1.0, 1], [1.0, 2]], "lower": 1.0, "upper": 1.0}]}),
    ]
    for args, body in cases:
        assert client.solve(*args, dry_run=True) is None
        assert json.loads((tmp_path / "request.json").read_text()) == body
        assert engine.requests() == []
        assert isinstance(client.solve(*args), TolvaneAEClient.Result)
        assert engine.requests(clear=True)[-1].json() == body
    for bad in (1, None, 0):
        with pytest.raises(TypeError):
            client.solve(q[0], dry_run=bad)
    for dry_run in (True, False):
        with pytest.raises(ValueError, match=f"^{NO_VARIABLE}$"):
            client.solve(tolvane.ConstraintList(), dry_run=dry_run)
    assert engine.requests() == []


def test_own_solve_of_a_matrix(engine, client, tmp_path):
    g = VariableGenerator()
    g.array("Binary", 3)
    shifted = g.matrix("Binary", 2)
    shifted.linear = np.array([1.0, 2.0])
    client.write_request_data = tmp_path / "request.json"
    with pytest.warns(Warning, match="the first variable id in the matrix is not 0, which may cause an inefficiency "
                                     "in the solver."):
        client.solve(shifted, dry_run=True)
    assert json.loads((tmp_path / "request.json").read_text())["sparse_objective"] == [[1.0, 3], [2.0, 4]]
