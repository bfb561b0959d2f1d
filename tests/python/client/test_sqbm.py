"""ToshibaSQBM2Client, the SQBM+ client with its stand-in transport: the Python surface (settings,
Solver, text forms, the nested classes), the degrees per solver form and service version, the
HDF5 Qubo body as the fake service reads it with h5py, the decoding of replies through
tolvane.solve and parallel_solve, dry runs, dumps and refusals."""

import io
import json
import logging
import os
import re
import sys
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
NOT_BUILT = "the SQBM+ {} request form is not built"


@pytest.fixture(scope="module")
def sqbm_service():
    with FakeService("sqbm") as service:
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

    c._repr_pretty_(Printer(), False)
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


@pytest.mark.parametrize("solver", ["Qplib", "Pubo"])
def test_qplib_and_pubo_forms_are_refused(sqbm, client, q, solver, tmp_path):
    client.solver = solver
    client.write_request_data = tmp_path / "req.h5"
    for call in [lambda: client.solve(q[0] * q[1] - q[2]), lambda: client.solve(q[0] - q[1], dry_run=True),
                 lambda: tolvane.solve(q[0] * q[1] - q[2], client),
                 lambda: tolvane.solve(q[0] * q[1] - q[2], client, dry_run=True)]:
        with pytest.raises(RuntimeError, match=f"^{re.escape(NOT_BUILT.format(solver))}$"):
            call()
    assert sqbm.requests(path="/solver/qubo") == [] and not (tmp_path / "req.h5").exists()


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
