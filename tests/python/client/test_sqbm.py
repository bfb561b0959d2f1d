"""ToshibaSQBM2Client, the SQBM+ client with its stand-in transport: the Python surface (settings,
Solver, Parameters, text forms, the nested classes), the degrees per solver form and service
version, the HDF5 Qubo and Pubo bodies as the fake service reads them with h5py, the QPLIB body as
it reads it with the project's own reader, the query string, the decoding of replies through
tolvane.solve and parallel_solve, the health check, dry runs, dumps and refusals."""

import datetime
import io
import json
import logging
import os
import re
import signal
import sys
import time
import urllib.request

import h5py
import numpy as np
import pytest

import tolvane
from tolvane import Degree, ToshibaSQBM2Client, VariableGenerator

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "fixtures"))
from fake_service import FakeService  # noqa: E402

Solver = ToshibaSQBM2Client.Solver
DEFAULT_URL = ToshibaSQBM2Client().url


@pytest.fixture(scope="module")
def sqbm_service():
    # The fake reads QPLIB bodies with this very module.
    with FakeService("sqbm", config={"tolvane_path": os.path.dirname(tolvane.__file__)}) as service:
        yield service


@pytest.fixture
def sqbm(sqbm_service):
    sqbm_service.reset()
    return sqbm_service


@pytest.fixture
def client(sqbm):
    return ToshibaSQBM2Client(token="tok", url=sqbm.url + "/api")


@pytest.fixture
def q():
    return VariableGenerator().array("Binary", 4)


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.DEBUG, logger="tolvane")
    return lambda level: [r.getMessage() for r in caplog.records if r.name == "tolvane" and r.levelno == level]


def decoded(service):
    """The bodies the fake read with h5py, oldest first."""
    with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(service.url + "/__sqbm__/decoded") as r:
        return json.loads(r.read())


def pretty(obj):
    """What obj._repr_pretty_ hands a printer: the texts and the group's open and close."""
    calls = []

    class Printer:
        def text(self, s):
            calls.append(s)

        def breakable(self, sep=" "):
            pass

        def group(self, indent, open, close):
            calls.append(open)

            class G:
                def __enter__(self):
                    pass

                def __exit__(self, *a):
                    calls.append(close)

            return G()

    obj._repr_pretty_(Printer(), False)
    return calls


def reply(result=(), others=(), time=0.5, **extra):
    body = {"value": -1.0, "result": list(result), "param": {}, "count": 3, "id": "job-7", "time": time, "wait": 0.25,
            "message": "done", "runs": 2, "others": [{"value": 0.5, "result": list(o), "param": {}, "count": 1}
                                                     for o in others]}
    body.update(extra)
    return {"json": body}


# ---- settings, Solver and text forms ----


def test_constructor_settings_and_defaults():
    a, b = ToshibaSQBM2Client(), ToshibaSQBM2Client("", "", None)
    assert str(a) == str(b) == ('{"url":"https://sqbm.tolvane.invalid","token":"","compression":true,'
                                '"objective_format":"Auto","solver":"Qubo","parameters":{}}')
    assert isinstance(a, tolvane.BaseClient)
    assert a.proxy is None and a.write_request_data is None and a.write_response_data is None
    assert a.compression is True and a.objective_format == tolvane.ObjectiveFormat.Auto and a.solver == Solver.Qubo
    c = ToshibaSQBM2Client("t", "http://127.0.0.1:9/x", "http://p:1")
    assert (c.token, c.url, c.proxy) == ("t", "http://127.0.0.1:9/x", "http://p:1")
    with pytest.raises(ValueError, match="^url is empty$"):
        c.url = ""
    assert c.url == "http://127.0.0.1:9/x"
    c.solver, c.objective_format, c.compression = "PUBO", "dense", False
    assert (c.solver, c.objective_format, c.compression) == (Solver.Pubo, tolvane.ObjectiveFormat.Dense, False)
    with pytest.raises(ValueError, match="^conversion from string qubo  to enum type ToshibaSQBM2ClientSolver failed$"):
        c.solver = "qubo "
    c.write_request_data = "req.h5"
    assert c.write_request_data.name == "req.h5"
    for bad in [dict(token=1), dict(url=b"x"), dict(proxy=3)]:
        with pytest.raises(TypeError):
            ToshibaSQBM2Client(**bad)
    for attribute, value in [("solver", 1), ("compression", 1), ("write_response_data", 3)]:
        with pytest.raises(TypeError):
            setattr(c, attribute, value)
    for nested in [ToshibaSQBM2Client.Parameters, ToshibaSQBM2Client.Solution, ToshibaSQBM2Client.Result]:
        with pytest.raises(TypeError):
            nested()


def test_solver_members():
    assert [(m.name, m.value) for m in Solver] == [("Qubo", 0), ("Qplib", 1), ("Pubo", 2)]
    assert str(Solver.Qplib) == "Qplib" and repr(Solver.Qplib) == "ToshibaSQBM2ClientSolver.Qplib"
    assert Solver.__qualname__ == "ToshibaSQBM2Client.Solver" and Solver.Qubo != 0


def test_text_forms_hide_secrets():
    c = ToshibaSQBM2Client(token="secret", url="https://user:pw@sqbm.test/v2", proxy="http://me:hunter2@proxy.test:8080")
    c.write_response_data = "out.json"
    assert str(c) == ('{"url":"https://user:***@sqbm.test/v2","token":"***","proxy":"http://me:***@proxy.test:8080",'
                      '"compression":true,"objective_format":"Auto","solver":"Qubo",'
                      '"write_response_data":"out.json","parameters":{}}')
    assert repr(c) == f"ToshibaSQBM2Client({c})" and c.token == "secret"
    assert str(c.parameters) == "{}" and repr(c.parameters) == "ToshibaSQBM2Client.Parameters({})"
    with pytest.raises(AttributeError):
        c.parameters = c.parameters
    calls = pretty(c)
    assert calls[0] == "ToshibaSQBM2Client({" and calls[-1] == "})" and '"token": "***",' in calls
    assert "secret" not in "".join(calls)


def test_documentation_records():
    assert ToshibaSQBM2Client.version.__doc__.startswith("Version of the service.")
    assert "sends a request to the service" in ToshibaSQBM2Client.version.__doc__
    assert ToshibaSQBM2Client.url.__doc__.startswith("URL of the service that the client sends to.")
    assert ToshibaSQBM2Client.compression.__doc__.startswith("Whether the client compresses the body of the request.")
    assert "Send the objective function and the constraints to the solver." in ToshibaSQBM2Client.solve.__doc__


# ---- degrees ----


B, R = tolvane.VariableType.Binary, tolvane.VariableType.Real


@pytest.mark.parametrize("solver, version, objective, constraints", [
    ("Qubo", None, {B: Degree.Quadratic}, {}),
    ("Pubo", None, {B: Degree.Quartic, R: Degree.Quartic}, {}),
    ("Qplib", "1.9.9", {B: Degree.Quadratic}, {B: Degree.Linear}),
    ("Qplib", "2.0.0", {B: Degree.Quadratic}, {B: Degree.Linear}),
    ("Qplib", "2.0.1", {B: Degree.Quadratic, R: Degree.Quadratic}, {B: Degree.Linear, R: Degree.Linear}),
    ("Qplib", "2.1.0-rc.1", {B: Degree.Quadratic, R: Degree.Quadratic}, {B: Degree.Linear, R: Degree.Linear}),
])
def test_acceptable_degrees(sqbm, client, solver, version, objective, constraints):
    if version:
        sqbm.configure(version=version)
    client.solver = solver
    d = client.acceptable_degrees
    zero = {t: Degree.Zero for t in tolvane.VariableType}
    assert d.objective == {**zero, **objective}
    assert d.equality_constraints == d.inequality_constraints == {**zero, **constraints}
    assert len(sqbm.requests(path="/version")) == (solver == "Qplib")


def test_version_requests_and_refused_version_texts(sqbm, client, q):
    sqbm.configure(version="2.3.4")
    assert client.version == "2.3.4"
    (get,) = sqbm.requests()
    assert get.method == "GET" and get.url_path == "/api/version" and get.headers["Authorization"] == "Bearer tok"
    client.solver = "Qplib"
    sqbm.configure(version="2.0")
    for read in [lambda: client.acceptable_degrees, lambda: tolvane.solve(q[0] * q[1] - q[2], client)]:
        with pytest.raises(ValueError, match=r"^invalid version string: 2\.0$"):
            read()
    sqbm.route("GET", "/version", {"json": {"release": "2.0.0"}})
    with pytest.raises(RuntimeError, match="no version text"):
        client.version


# ---- the Qubo body ----


def read_body(data):
    with h5py.File(io.BytesIO(data), "r") as f:
        g = f["qubo"]
        return dict(g.attrs), {name: g[name][()] for name in g}


@pytest.mark.parametrize("objective_format, compression, form", [
    ("Sparse", True, "sparse"), ("Sparse", False, "sparse"), ("Dense", True, "dense"), ("Auto", False, "dense"),
])
def test_body_read_back(sqbm, client, q, objective_format, compression, form):
    client.objective_format, client.compression = objective_format, compression
    f = 2 * q[0] * q[3] - q[1] + 0.5 * q[2] * q[3] + 4
    client.solve(f)
    (post,) = sqbm.requests(path="/solver/qubo")
    assert post.url_path == "/api/solver/qubo" and post.query == {}
    assert post.headers["Content-Type"] == "application/octet-stream" and post.gzip == compression
    assert post.headers["Authorization"] == "Bearer tok"
    (body,) = decoded(sqbm)
    assert body["attributes"] == {"num_variables": [4, "uint64"], "offset": [4.0, "float64"]}
    sets = body["datasets"]
    for d in sets.values():
        assert d["shuffle"] and d["compression"] == "gzip" and d["compression_opts"] == 4 and d["chunks"]
    if form == "dense":
        assert list(sets) == ["dense"] and sets["dense"]["dtype"] == "float64"
        # rows (0,0..3), (1,1..3), (2,2..3), (3,3)
        assert sets["dense"]["data"] == [0, 0, 0, 2, -1, 0, 0, 0, 0.5, 0]
    else:
        assert sorted(sets) == ["index", "value"]
        assert sets["index"]["dtype"] == "uint32" and sets["value"]["dtype"] == "float64"
        terms = {tuple(i): v for i, v in zip(sets["index"]["data"], sets["value"]["data"])}
        assert terms == {(0, 3): 2.0, (1, 1): -1.0, (2, 3): 0.5} and sets["index"]["shape"] == [3, 2]


def test_auto_follows_the_fill_rule_and_constraints_become_penalties(sqbm, client, q):
    client.solve(q[0] * q[1] - q[2])  # 3 terms of 0.3 x 10: dense
    client.solve(q[0] - q[3])  # no two-variable term: sparse
    client.solve(q[0] * q[3])  # 1 term: sparse
    # The penalty of q2 + q3 == 1 joins the objective; the constraint's variables count.
    client.objective_format = "Sparse"
    client.solve(q[0] - q[1], tolvane.equal_to(q[2] + q[3], 1))
    *auto, penalized = decoded(sqbm)
    assert [list(body["datasets"]) for body in auto] == [["dense"], ["index", "value"], ["index", "value"]]
    assert penalized["attributes"]["num_variables"][0] == 4 and penalized["attributes"]["offset"][0] == 1.0
    terms = {tuple(i): v for i, v in zip(penalized["datasets"]["index"]["data"], penalized["datasets"]["value"]["data"])}
    assert terms == {(0, 0): 1.0, (1, 1): -1.0, (2, 2): -1.0, (3, 3): -1.0, (2, 3): 2.0}


def test_a_large_sparse_body_spans_several_chunks(sqbm, client):
    m = VariableGenerator().matrix("Binary", 400)
    m.quadratic = np.triu(np.arange(1.0, 400 * 400 + 1).reshape(400, 400))
    p = m.to_poly()
    client.objective_format = "Sparse"
    client.write_request_data = None
    client.solve(p)
    (post,) = sqbm.requests(path="/solver/qubo")
    attributes, sets = read_body(post.body)
    assert len(sets["value"]) == 400 * 401 // 2 > 65536 and attributes["num_variables"] == 400
    got = {(int(i), int(j)): v for (i, j), v in zip(sets["index"], sets["value"])}
    assert got[(0, 0)] == 1.0 and got[(399, 399)] == 160000.0 and got[(5, 7)] == 5 * 400 + 8


# ---- replies and decoding ----


def test_own_solve_returns_the_raw_result(sqbm, client, q):
    sqbm.configure(replies=[reply([1, 0, 1, 1], others=[[0, 0, 1, 1]], time=1.5)])
    r = client.solve(q[0] * q[1] - q[2] - q[3])
    assert isinstance(r, ToshibaSQBM2Client.Result) and isinstance(r, ToshibaSQBM2Client.Solution)
    assert (r.value, r.count, r.id, r.message, r.runs) == (-1.0, 3, "job-7", "done", 2)
    assert r.time.total_seconds() == 1.5 and r.wait.total_seconds() == 0.25
    assert r.result.tolist() == [1, 0, 1, 1] and not r.result.flags.writeable
    (other,) = r.others
    assert isinstance(other, ToshibaSQBM2Client.Solution) and other.result.tolist() == [0, 0, 1, 1]
    assert str(other.param) == "{}" and other.count == 1
    assert json.loads(str(r))["others"][0]["result"] == [0.0, 0.0, 1.0, 1.0]
    del r
    assert other.value == 0.5  # the list element keeps its record alive


@pytest.mark.parametrize("result, others, rows", [
    # rows by position; missing positions stay NaN; values beyond the variables are dropped
    ([1, 0], [[0, 1, 1, 0, 1]], [[1, 0, None, None], [0, 1, 1, 0]]),
    ([1, 1, 1, 1, 1, 1], [], [[1, 1, 1, 1]]),
])
def test_solve_decodes_rows_by_position(sqbm, client, q, result, others, rows):
    sqbm.configure(replies=[reply(result, others, time=0.125)])
    r = tolvane.solve(q[0] + q[1] + q[2] + q[3] - 2 * q[0] * q[1], client, sort_solution=False)
    assert len(r.solutions) == len(rows)
    for solution, row in zip(r.solutions, rows):
        # a variable without a value (NaN) is absent
        assert [solution.values[q[i]] if q[i] in solution.values else None for i in range(4)] == row
        assert solution.time.total_seconds() == 0.125
    assert r.execution_time.total_seconds() == 0.125
    assert r.client_result.result.tolist() == result


def test_no_feasible_solution_is_an_empty_result(sqbm, client, q, logs):
    sqbm.configure(replies=[reply([], [], time=2.0)])
    r = tolvane.solve(q[0] - q[1], client)
    assert len(r.solutions) == 0 and r.num_solves == 1
    assert logs(logging.WARNING) == ["the SQBM+ service found no feasible solution"]
    assert r.client_result.result.size == 0 and r.client_result.others == [] and r.client_result.id == "job-7"


def test_client_result_is_an_independent_copy(sqbm, client, q):
    sqbm.configure(replies=[reply([1, 0, 0, 1], others=[[0, 1, 0, 0]])])
    r = tolvane.solve(q[0] * q[3] - q[1], client)
    a, b = r.client_result, r.client_result
    assert a is not b and str(a) == str(b)
    view = a.result
    del r, b
    assert view.tolist() == [1, 0, 0, 1] and a.others[0].result.tolist() == [0, 1, 0, 0]


def test_bad_replies_are_runtime_errors(sqbm, client, q):
    sqbm.configure(replies=[{"json": {"value": "low"}}, {"json": [1]}, {"status": 500, "body": "boom"}])
    for message in ["^double is not constructible from JSON string$",
                    "^tessra::ToshibaSQBM2ClientResult is not constructible from JSON$", "^500: Internal Server Error"]:
        with pytest.raises(RuntimeError, match=message):
            client.solve(q[0] - q[1])


def test_parallel_solve_two_jobs(sqbm, client, q):
    results = tolvane.parallel_solve([q[0] * q[1] - q[2], q[2] - q[3] + 1], client)
    assert [r.best.objective for r in results] == [0.0, 1.0]  # the fake answers all zeros
    assert len(decoded(sqbm)) == 2


# ---- dry runs, dumps, refusals ----


def test_dry_runs_write_the_body_and_send_nothing(sqbm, client, q, tmp_path):
    client.write_request_data = tmp_path / "req.h5"
    client.objective_format = "Sparse"
    assert client.solve(q[0] * q[1] - q[2], dry_run=True) is None
    attributes, sets = read_body((tmp_path / "req.h5").read_bytes())
    assert attributes["num_variables"] == 3 and sorted(sets) == ["index", "value"]
    r = tolvane.solve(q[0] - q[3], client, dry_run=True, num_solves=2)
    assert len(r.solutions) == 0 and r.client_result is None
    # the intermediate model holds the two variables used
    assert read_body((tmp_path / "req.h5").read_bytes())[0]["num_variables"] == 2
    assert sqbm.requests() == []
    client.write_request_data = tmp_path / "missing" / "req.h5"
    with pytest.raises(RuntimeError, match="^ios_base::failbit set$"):
        client.solve(q[0] - q[1])
    assert sqbm.requests() == []  # a failed request dump stops before sending


def test_response_dump(sqbm, client, q, tmp_path, logs):
    sqbm.configure(replies=[reply([1, 0])])
    client.write_response_data = tmp_path / "resp.json"
    client.solve(q[0] - q[1])
    assert json.loads((tmp_path / "resp.json").read_text())["id"] == "job-7"
    client.write_response_data = tmp_path / "missing" / "resp.json"
    r = client.solve(q[0] - q[1])
    assert r.id == "job-7"  # kept although its copy failed
    assert logs(logging.WARNING) == [f"failed to write response data to {tmp_path / 'missing' / 'resp.json'}: "
                                     "ios_base::failbit set"]


def test_own_solve_checks(sqbm, client, q):
    for objective, constraint in [(q[0] * 0 + 3, None), (q[0] * 0 + 3, tolvane.less_equal(q[0] + q[1], 2))]:
        with pytest.raises(ValueError, match="^ToshibaSQBM2Client cannot treat a model with no variables$"):
            client.solve(objective) if constraint is None else client.solve(objective, constraint)
    with pytest.raises(ValueError, match="^the objective polynomial does not fit the degrees that the Qubo solver"):
        client.solve(q[0] * q[1] * q[2])
    z = VariableGenerator().array("Integer", 2, bounds=(0, 3))
    with pytest.raises(ValueError, match="^the objective polynomial does not fit the degrees that the Qubo solver"):
        client.solve(z[0] + z[1])
    with pytest.raises(ValueError, match="^the penalty of a constraint does not fit the degrees that the Qubo solver"):
        client.solve(q[0], tolvane.equal_to(q[1] * q[2] * q[3], 1))
    assert sqbm.requests() == []
    # tolvane.solve converts what the client cannot take
    r = tolvane.solve(z[0] * z[1] - z[0], client)
    assert len(r.solutions) == 1 and r.best.values[z[0]] == 0


# ---- Parameters ----


NAMES = ["steps", "loops", "timeout", "maxout", "maxwait", "target", "algo", "dt", "C"]
RULE = {
    "steps": "steps must be an int >= 0",
    "loops": "loops must be an int >= 0",
    "timeout": "timeout must be a finite number of seconds >= 0 or a datetime.timedelta >= 0",
    "maxout": "maxout must be an int >= 1",
    "maxwait": "maxwait must be a finite number of seconds >= 0 or a datetime.timedelta >= 0",
    "target": "target must be a finite float",
    "algo": "algo must be a str",
    "dt": "dt must be a finite float > 0",
    "C": "C must be a finite float >= 0",
}


def test_parameters_set_read_clear_and_text_forms():
    c = ToshibaSQBM2Client(token="secret")
    p = c.parameters
    assert [getattr(p, name) for name in NAMES] == [None] * 9 and str(p) == "{}"
    # set out of order: the text forms keep the order of the query
    p.C, p.algo, p.dt, p.target = 0, "sa", np.float32(0.5), -3
    p.maxwait, p.maxout, p.timeout = datetime.timedelta(milliseconds=250), np.int64(2), 1.5
    p.loops, p.steps = 0, 100
    assert (p.steps, p.loops, p.maxout, p.algo) == (100, 0, 2, "sa")
    assert p.timeout == datetime.timedelta(seconds=1.5) and p.maxwait == datetime.timedelta(milliseconds=250)
    assert (p.target, p.dt, p.C) == (-3.0, 0.5, 0.0) and type(p.target) is float
    text = ('{"steps":100,"loops":0,"timeout":1.5,"maxout":2,"maxwait":0.25,"target":-3.0,"algo":"sa","dt":0.5,'
            '"C":0.0}')
    assert str(p) == text and repr(p) == f"ToshibaSQBM2Client.Parameters({text})"
    assert str(c).endswith(f',"parameters":{text}}}') and '"token":"***"' in str(c)
    calls = pretty(p)
    assert calls[0] == "ToshibaSQBM2Client.Parameters({" and '"algo": "sa",' in calls and calls[-1] == "})"
    # a timedelta comes back as it was set
    p.timeout = datetime.timedelta(microseconds=9)
    assert p.timeout == datetime.timedelta(microseconds=9) and '"timeout":9e-06' in str(p)
    for name in NAMES:
        setattr(p, name, None)
    assert str(p) == "{}" and c.parameters.steps is None


@pytest.mark.parametrize("name, value, error", [
    ("steps", -1, ValueError), ("steps", 2**63, ValueError), ("steps", 1.0, TypeError), ("steps", "3", TypeError),
    ("loops", -1, ValueError), ("loops", np.float64(2), TypeError),
    ("timeout", -0.001, ValueError), ("timeout", datetime.timedelta(microseconds=-1), ValueError),
    ("timeout", float("inf"), ValueError), ("timeout", float("nan"), ValueError), ("timeout", "1", TypeError),
    ("maxout", 0, ValueError), ("maxout", -5, ValueError), ("maxout", 1.5, TypeError),
    ("maxwait", -1, ValueError), ("maxwait", float("nan"), ValueError), ("maxwait", [1], TypeError),
    ("target", float("-inf"), ValueError), ("target", float("nan"), ValueError), ("target", "0", TypeError),
    ("algo", 1, TypeError), ("algo", b"sa", TypeError),
    ("dt", 0, ValueError), ("dt", -0.5, ValueError), ("dt", float("inf"), ValueError), ("dt", "0.1", TypeError),
    ("C", -1e-300, ValueError), ("C", float("nan"), ValueError), ("C", 1j, TypeError),
])
def test_parameter_refusals_name_the_parameter_and_its_range(name, value, error):
    p = ToshibaSQBM2Client().parameters
    setattr(p, name, "sa" if name == "algo" else 1)
    before = str(p)
    with pytest.raises(error, match=f"^{re.escape(RULE[name])}$"):
        setattr(p, name, value)
    assert str(p) == before


def test_query_string_of_the_solve_and_the_echo(sqbm, client, q):
    p = client.parameters
    p.steps, p.loops, p.timeout, p.maxout = 100, 0, datetime.timedelta(microseconds=9), 1
    p.maxwait, p.target, p.algo, p.dt, p.C = 2, -1e5, "a b+c/é&=", 0.1, 0
    r = client.solve(q[0] * q[1] - q[2])
    (post,) = sqbm.requests(path="/solver/qubo")
    assert post.path == ("/api/solver/qubo?steps=100&loops=0&timeout=9e-06&maxout=1&maxwait=2&target=-1e%2B05"
                         "&algo=a%20b%2Bc%2F%C3%A9%26%3D&dt=0.1&C=0")
    assert post.query["algo"] == ["a b+c/é&="] and post.query["target"] == ["-1e+05"]
    # the service's echo fills the solution's parameters
    assert (r.param.steps, r.param.algo, r.param.timeout) == (100, "a b+c/é&=", datetime.timedelta(microseconds=9))
    assert json.loads(str(r))["param"]["maxwait"] == 2.0
    for name in NAMES:
        setattr(p, name, None)
    client.solve(q[0] * q[1] - q[2])
    assert sqbm.requests(path="/solver/qubo")[-1].path == "/api/solver/qubo"


def test_result_parameters_are_copies_with_their_own_checks(sqbm, client, q):
    client.parameters.steps = 7
    r = tolvane.solve(q[0] - q[1], client)
    a = r.client_result
    assert a.param.steps == 7
    a.param.steps = 9
    with pytest.raises(ValueError, match=f"^{RULE['steps']}$"):
        a.param.steps = -1
    assert (a.param.steps, r.client_result.param.steps, client.parameters.steps) == (9, 7, 7)


# ---- the Qplib form ----


def test_qplib_knapsack_through_solve(sqbm, client, tmp_path):
    sqbm.configure(solve=True)
    client.solver = "Qplib"
    q = VariableGenerator().array("Binary", 5)
    weights, values, capacity = [4, 3, 5, 2, 6], [7, 4, 8, 3, 9], 10
    objective = -sum(v * q[i] for i, v in enumerate(values))
    capacity_constraint = tolvane.less_equal(sum(w * q[i] for i, w in enumerate(weights)), capacity)
    best = max((x for x in np.ndindex(*[2] * 5) if np.dot(x, weights) <= capacity), key=lambda x: np.dot(x, values))
    assert best == (1, 0, 0, 0, 1)  # the one optimum: 16
    r = tolvane.solve(tolvane.Model(objective, capacity_constraint), client)
    assert [r.best.values[q[i]] for i in range(5)] == list(best) and r.best.objective == -16.0
    assert r.best.feasible and capacity_constraint.is_satisfied(r.best.values)
    (post,) = sqbm.requests(path="/solver/qplib")
    assert post.url_path == "/api/solver/qplib" and post.query == {} and post.gzip
    assert post.headers["Content-Type"] == "application/octet-stream" and post.headers["Authorization"] == "Bearer tok"
    (body,) = decoded(sqbm)
    # the constraint travels as a constraint: no slack variable, no penalty in the objective
    assert [v[:2] for v in body["variables"]] == [[f"q_{i}", "Binary"] for i in range(5)]
    assert body["objective"] == "- 7 q_0 - 4 q_1 - 8 q_2 - 3 q_3 - 9 q_4"
    assert body["constraints"] == ["4 q_0 + 3 q_1 + 5 q_2 + 2 q_3 + 6 q_4 <= 10 (weight: 1)"]
    # the client's own solve sends the text save_qplib writes for the same model
    client.solve(objective, capacity_constraint)
    tolvane.save_qplib(tolvane.Model(objective, capacity_constraint), tmp_path / "model.qplib")
    assert sqbm.requests(path="/solver/qplib")[-1].body == (tmp_path / "model.qplib").read_bytes()


def test_qplib_real_variables_by_service_version(sqbm, client):
    client.solver = "Qplib"
    g = VariableGenerator()
    q, x = g.array("Binary", 2), g.array("Real", 2, bounds=(-1, 2))
    objective, constraint = x[0] * x[1] + q[0] - x[0], tolvane.less_equal(x[0] + q[1], 1)
    sqbm.configure(version="2.0.0")
    with pytest.raises(ValueError, match="^the objective polynomial does not fit the degrees that the Qplib solver"):
        client.solve(objective)
    with pytest.raises(ValueError, match="^the left-hand side of an inequality constraint does not fit the degrees "
                                         "that the Qplib solver accepts$"):
        client.solve(q[0] * q[1], constraint)
    assert sqbm.requests(path="/solver/qplib") == []
    # tolvane.solve encodes the real variables in binary ones for this service
    tolvane.solve(tolvane.Model(objective, constraint), client)
    assert {v[1] for v in decoded(sqbm)[-1]["variables"]} == {"Binary"}
    sqbm.configure(version="2.0.1")
    client.solve(objective, constraint)
    tolvane.solve(tolvane.Model(objective, constraint), client)
    for body in decoded(sqbm)[-2:]:
        assert sorted(body["variables"]) == [["q_0", "Binary", None, None], ["q_1", "Binary", None, None],
                                             ["x_0", "Real", -1.0, 2.0], ["x_1", "Real", -1.0, 2.0]]
        (c,) = body["constraints"]
        assert "<= 1 (weight: 1)" in c and "x_0" in c and "q_1" in c


def ising_model():
    s = VariableGenerator().array("Ising", 2)
    return s[0] * s[1], None


def cubic_model():
    q = VariableGenerator().array("Binary", 3)
    return q[0] * q[1] * q[2], None


def blank_name_model():
    q = VariableGenerator().array("Binary", 2, name="a b")
    return q[0] * q[1], tolvane.less_equal(q[0] + q[1], 1)


@pytest.mark.parametrize("model", [ising_model, cubic_model, blank_name_model])
def test_a_model_the_writer_refuses_sends_nothing(sqbm, client, tmp_path, model):
    client.solver = "Qplib"
    objective, constraint = model()
    m = tolvane.Model(objective) if constraint is None else tolvane.Model(objective, constraint)
    with pytest.raises(Exception) as saved:
        tolvane.save_qplib(m, tmp_path / "m.qplib")
    refusal = dict(expected_exception=type(saved.value), match=f"^{re.escape(str(saved.value))}$")
    with pytest.raises(**refusal):
        client.solve(objective) if constraint is None else client.solve(objective, constraint)
    assert sqbm.requests() == []  # not even the version
    if model is blank_name_model:  # tolvane.solve converts the others into what the writer takes
        with pytest.raises(**refusal):
            tolvane.solve(m, client)
        assert sqbm.requests(path="/solver/qplib") == []


# ---- the Pubo form ----


def test_pubo_body_holds_the_quartic_terms(sqbm, client, q):
    sqbm.configure(solve=True)
    client.solver = "Pubo"
    f = -5 * q[0] * q[1] * q[2] * q[3] + q[0] + q[1] + q[2] + 0.5 * q[3] * q[1] + 2
    r = tolvane.solve(f, client)
    assert r.best.objective == 0.5 and [r.best.values[q[i]] for i in range(4)] == [1, 1, 1, 1]
    (post,) = sqbm.requests(path="/solver/pubo")
    assert post.url_path == "/api/solver/pubo" and post.headers["Content-Type"] == "application/octet-stream"
    (body,) = decoded(sqbm)
    # no quadratization: four variables, the quartic term as it is
    assert body["attributes"] == {"num_variables": [4, "uint64"], "offset": [2.0, "float64"]}
    sets = body["datasets"]
    assert sorted(sets) == ["index", "value"] and sets["index"]["dtype"] == "uint32"
    assert sets["index"]["shape"] == [5, 4] and sets["value"]["dtype"] == "float64"
    for d in sets.values():
        assert d["shuffle"] and d["compression"] == "gzip" and d["compression_opts"] == 4 and d["chunks"]
    terms = {tuple(i): v for i, v in zip(sets["index"]["data"], sets["value"]["data"])}
    assert terms == {(0, 1, 2, 3): -5.0, (0, 4, 4, 4): 1.0, (1, 4, 4, 4): 1.0, (2, 4, 4, 4): 1.0, (1, 3, 4, 4): 0.5}


def test_pubo_own_solve_real_powers_penalties_and_checks(sqbm, client):
    client.solver = "Pubo"
    g = VariableGenerator()
    q, x, r = g.array("Binary", 3), g.array("Real", 2, bounds=(0, 2)), g.array("Binary", 3)
    # a power of a real variable repeats it; a constraint joins as its penalty
    client.solve(x[0] * x[0] * x[1] * q[0] - q[1], tolvane.equal_to(q[1] + q[2], 1))
    (body,) = decoded(sqbm)
    assert body["attributes"]["num_variables"][0] == 5 and body["attributes"]["offset"][0] == 1.0
    terms = {tuple(i): v for i, v in zip(body["datasets"]["index"]["data"], body["datasets"]["value"]["data"])}
    assert terms == {(0, 3, 3, 4): 1.0, (1, 5, 5, 5): -2.0, (2, 5, 5, 5): -1.0, (1, 2, 5, 5): 2.0}
    for objective, constraint, message in [
        (x[0] * x[1] * x[0] * x[1] * q[0], None, "the objective polynomial does not fit the degrees that the Pubo"),
        (q[0], tolvane.equal_to(q[0] * q[1] * q[2] + r[0] * r[1] * r[2], 1),
         "the penalty of a constraint does not fit the degrees that the Pubo solver accepts"),
        (g.array("Integer", 1, bounds=(0, 3))[0] * q[0], None, "the objective polynomial does not fit"),
    ]:
        with pytest.raises(ValueError, match=f"^{message}"):
            client.solve(objective) if constraint is None else client.solve(objective, constraint)
    assert len(decoded(sqbm)) == 1


# ---- every form, dumps ----


@pytest.mark.parametrize("solver", ["Qubo", "Qplib", "Pubo"])
def test_every_form_through_solve_and_parallel_solve(sqbm, client, q, solver):
    sqbm.configure(solve=True)
    client.solver = solver
    f, g = q[0] * q[1] - q[2] - q[0], q[2] - q[3] + 1
    assert tolvane.solve(f, client).best.objective == -2.0
    results = tolvane.parallel_solve([f, g], client)
    assert [r.best.objective for r in results] == [-2.0, 0.0]
    assert [results[0].best.values[q[i]] for i in range(3)] == [1, 0, 1]
    assert client.solve(g).value == 0.0
    assert len(sqbm.requests(path=f"/solver/{solver.lower()}")) == 4


@pytest.mark.parametrize("solver", ["Qplib", "Pubo"])
def test_request_and_response_dumps_of_each_form(sqbm, client, q, tmp_path, solver):
    client.solver = solver
    client.write_request_data, client.write_response_data = tmp_path / "request", tmp_path / "response.json"
    objective, constraint = q[0] * q[1] - q[2], tolvane.less_equal(q[0] + q[1], 1)
    client.solve(objective, constraint)
    (post,) = sqbm.requests(path=f"/solver/{solver.lower()}")
    sent = (tmp_path / "request").read_bytes()
    assert sent == post.body and post.gzip  # the body as built, before the transfer's compression
    assert sent.startswith(b"! ---") if solver == "Qplib" else sent.startswith(b"\x89HDF\r\n\x1a\n")
    assert json.loads((tmp_path / "response.json").read_text())["id"] == "job-1"
    # dry runs write the same body and send no solve
    (tmp_path / "request").unlink()
    assert client.solve(objective, constraint, dry_run=True) is None
    assert (tmp_path / "request").read_bytes() == sent
    r = tolvane.solve(tolvane.Model(objective, constraint), client, dry_run=True)
    assert r.client_result is None and (tmp_path / "request").exists()
    assert len(sqbm.requests(path=f"/solver/{solver.lower()}")) == 1


# ---- health check ----


@pytest.mark.parametrize("health, message", [
    (None, None),
    ({"status": 204}, None),
    ({"status": 503, "body": "maintenance"}, "503: Service Unavailable\n  maintenance"),
    ({"status": 500}, "500: Internal Server Error"),
    ({"status": 429, "json": {"error": "slow down"}}, '429: Too Many Requests\n  {"error":"slow down"}'),
])
def test_health_check(sqbm, client, health, message):
    if health:
        sqbm.configure(health=health)
    if message is None:
        assert client.health_check() is None
    else:
        with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
            client.health_check()
    (get,) = sqbm.requests()  # a failure is final: no retry
    assert get.method == "GET" and get.url_path == "/api/healthcheck" and get.headers["Authorization"] == "Bearer tok"


def test_health_check_is_interruptible(sqbm, client):
    sqbm.configure(health={"delay_ms": 30000, "sigint_ms": 200, "json": {"status": "ok"}})
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        client.health_check()
    assert time.monotonic() - start < 10  # not the 30 s of the reply
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
