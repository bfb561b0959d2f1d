"""FujitsuDA4Client and FujitsuDA3cClient against the fake Digital Annealer service.

Solves use time_limit_sec 1, so the first poll comes 3 s after the submission; everything
else (settings, dry runs, job and result requests, refused submissions) sends no wait.
"""

import datetime
import json
import os
import signal
import sys
import time

import pytest

import tolvane
from tolvane import FujitsuDA3cClient, FujitsuDA4Client

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "fixtures"))
from fake_service import FakeService  # noqa: E402
from python_clients import RecordingPrinter  # noqa: E402

VENDOR = "https://da.service.invalid/da"
VENDOR_TYPE_ID = "https://da.service.invalid/dai"
LIMIT = {"message": [{"message": "Exceed limit of number of request", "method": "POST", "time": "t0"}]}


@pytest.fixture(scope="module")
def da_service():
    with FakeService("da") as service:
        yield service


@pytest.fixture
def da(da_service):
    da_service.reset()
    return da_service


def make_client(da, cls=FujitsuDA4Client, **kwargs):
    client = cls(token="secret", url=da.url + "/da", **kwargs)
    client.parameters.time_limit_sec = 1
    return client


@pytest.fixture
def x():
    return tolvane.VariableGenerator().array("Binary", 6)


def refused(kind, f, *args):
    with pytest.raises(kind) as info:
        f(*args)
    return str(info.value)


# ---- settings ---------------------------------------------------------------------------------


def test_constructor_and_settings():
    c = FujitsuDA4Client()
    assert (c.token, c.url, c.proxy, c.type_id, c.version) == ("", "", None, None, "v4")
    assert (c.write_request_data, c.write_response_data) == (None, None)
    assert (c.set_penalty_binary_polynomial, c.set_one_way_one_hot_groups, c.set_two_way_one_hot_groups,
            c.set_inequalities) == (True, False, False, True)
    c = FujitsuDA4Client(token="t", type_id="T", url="http://h/da", proxy="http://p:1")
    assert (c.token, c.type_id, c.url, c.proxy) == ("t", "T", "http://h/da", "http://p:1")
    assert refused(ValueError, setattr, c, "url", "") == "url is empty" and c.url == "http://h/da"
    for name in ("set_inequalities", "set_penalty_binary_polynomial"):
        refused(TypeError, setattr, c, name, 1)
        setattr(c, name, False)
        assert getattr(c, name) is False
    c.write_request_data = "out/request.json"
    assert str(c.write_request_data) == "out/request.json"
    c.proxy = None
    assert c.proxy is None
    refused(TypeError, FujitsuDA4Client, 1)
    v3c = FujitsuDA3cClient(url="http://h")
    assert isinstance(v3c, FujitsuDA4Client) and isinstance(v3c, tolvane.BaseClient) and v3c.version == "v3c"
    refused(AttributeError, setattr, c, "version", "v5")


@pytest.mark.parametrize("url, type_id, after", [
    (VENDOR, "T", VENDOR_TYPE_ID),
    (VENDOR_TYPE_ID, None, VENDOR),
    (VENDOR_TYPE_ID, "", VENDOR),
    (VENDOR_TYPE_ID, "U", VENDOR_TYPE_ID),
    ("http://127.0.0.1:1/da", "T", "http://127.0.0.1:1/da"),
])
def test_type_id_switches_a_vendor_url(url, type_id, after):
    c = FujitsuDA4Client(url=url)
    c.type_id = type_id
    assert (c.url, c.type_id) == (after, type_id)


PARAMETERS = ["num_run", "num_group", "num_output_solution", "gs_level", "gs_cutoff", "one_hot_level",
              "one_hot_cutoff", "internal_penalty", "penalty_auto_mode", "penalty_coef", "penalty_inc_rate",
              "max_penalty_coef", "time_limit_sec"]


def test_parameters():
    c = FujitsuDA4Client()
    p = c.parameters
    assert isinstance(p, FujitsuDA4Client.Parameters)
    for name in PARAMETERS + ["target_energy"]:
        assert getattr(p, name) is None, name
        setattr(p, name, 5)
        assert getattr(c.parameters, name) == 5, name  # the client's own record
        setattr(p, name, None)
    for name in PARAMETERS:
        refused(TypeError, setattr, p, name, 1.5)
    p.target_energy = -2.5
    assert c.parameters.target_energy == -2.5
    for name, bad, text in [("time_limit_sec", 0, "time_limit_sec must be in [1, 3600]"),
                            ("time_limit_sec", 3601, "time_limit_sec must be in [1, 3600]"),
                            ("num_run", 0, "num_run must be in [1, 1024]"),
                            ("num_run", 1025, "num_run must be in [1, 1024]")]:
        assert refused(ValueError, setattr, p, name, bad) == text
        assert getattr(p, name) is None
    p.num_group = -1  # no other range is checked
    refused(AttributeError, setattr, c, "parameters", FujitsuDA4Client.Parameters())
    assert FujitsuDA4Client.Parameters().num_group is None


def test_acceptable_degrees_follow_set_inequalities():
    c = FujitsuDA4Client()
    d = c.acceptable_degrees
    assert d.objective[tolvane.VariableType.Binary] == tolvane.Degree.Quadratic
    assert d.inequality_constraints[tolvane.VariableType.Binary] == tolvane.Degree.Linear
    assert d.equality_constraints[tolvane.VariableType.Binary] == tolvane.Degree.Zero
    c.set_inequalities = False
    assert c.acceptable_degrees.inequality_constraints[tolvane.VariableType.Binary] == tolvane.Degree.Zero


def test_text_forms():
    c = FujitsuDA4Client(token="secret", url="http://h/da", proxy="http://user:pw@p:1", type_id="T")
    c.parameters.time_limit_sec = 10
    c.parameters.target_energy = 1.0
    text = ('{"url":"http://h/da","token":"***","proxy":"http://user:***@p:1","type_id":"T","version":"v4",'
            '"set_penalty_binary_polynomial":true,"set_one_way_one_hot_groups":false,'
            '"set_two_way_one_hot_groups":false,"set_inequalities":true,'
            '"parameters":{"time_limit_sec":10,"target_energy":1.0}}')
    assert str(c) == text and repr(c) == f"FujitsuDA4Client({text})"
    assert repr(c.parameters) == 'FujitsuDA4Client.Parameters({"time_limit_sec":10,"target_energy":1.0})'
    assert repr(FujitsuDA3cClient()).startswith('FujitsuDA3cClient({"url":"","token":"","version":"v3c"')
    printer = RecordingPrinter()
    c._repr_pretty_(printer, False)
    shown = printer.output()
    assert shown.startswith('FujitsuDA4Client({"url": "http://h/da", "token": "***", "proxy": "http://user:***@p:1"')
    assert "secret" not in shown and "pw" not in shown
    printer = RecordingPrinter()
    c.parameters._repr_pretty_(printer, True)
    assert printer.output() == "FujitsuDA4Client.Parameters(...)"


def test_job_status_enum():
    JobStatus = FujitsuDA4Client.JobStatus
    assert [m.name for m in JobStatus] == ["Done", "Running", "Waiting", "Canceled", "Error", "Deleted"]
    assert JobStatus.__qualname__ == "FujitsuDA4Client.JobStatus" and JobStatus(5) is JobStatus.Deleted
    assert str(JobStatus.Error) == "Error" and repr(JobStatus.Error) == "FujitsuDA4ClientJobStatusEnum.Error"
    assert FujitsuDA4Client.QuboResponse is FujitsuDA4Client.Result


# ---- request bodies ---------------------------------------------------------------------------


def terms(*pairs):
    return {"terms": [{"c": c, "p": p} for c, p in pairs]}


def body_case(x):
    le = tolvane.less_equal(x[0] + x[1], 1)
    le.weight = 3.7
    huge = tolvane.greater_equal(x[0] + x[2], 1)
    huge.weight = 1e12
    eq = tolvane.equal_to(x[2] + x[3], 1)
    between = tolvane.clamp(x[0] + x[1] + x[2], (1, 2))
    quadratic = tolvane.less_equal(x[0] * x[1] + x[2], 1)
    return (x[0] * x[1] + 2 * x[2] + x[3], tolvane.ConstraintList([le, huge, eq, between]), quadratic)


EQ_PENALTY = [(-1.0, [2]), (2.0, [2, 3]), (-1.0, [3]), (1.0, [])]
INEQUALITIES = [
    {"terms": [{"c": 1.0, "p": [0]}, {"c": 1.0, "p": [1]}, {"c": -1.0, "p": []}], "lambda": 3},
    {"terms": [{"c": -1.0, "p": [0]}, {"c": -1.0, "p": [2]}, {"c": 1.0, "p": []}], "lambda": 1000000000},
    {"terms": [{"c": 1.0, "p": [0]}, {"c": 1.0, "p": [1]}, {"c": 1.0, "p": [2]}, {"c": -2.0, "p": []}], "lambda": 1},
    {"terms": [{"c": -1.0, "p": [0]}, {"c": -1.0, "p": [1]}, {"c": -1.0, "p": [2]}, {"c": 1.0, "p": []}], "lambda": 1},
]
OBJECTIVE = [(1.0, [0, 1]), (2.0, [2]), (1.0, [3])]


@pytest.mark.parametrize("inequalities, separate, expected", [
    (True, True, {"binary_polynomial": terms(*OBJECTIVE, (0.0, [])),
                  "penalty_binary_polynomial": terms(*EQ_PENALTY), "inequalities": INEQUALITIES}),
    # The objective is added into the penalty: x3 cancels, and the term map moves its last entry
    # into the freed place.
    (True, False, {"binary_polynomial": terms((1.0, [2]), (2.0, [2, 3]), (1.0, [0, 1]), (1.0, [])),
                   "inequalities": INEQUALITIES}),
    (False, True, None),
    (False, False, None),
])
def test_dry_run_bodies(x, tmp_path, inequalities, separate, expected):
    objective, constraints, _ = body_case(x)
    c = FujitsuDA4Client()
    c.set_inequalities, c.set_penalty_binary_polynomial = inequalities, separate
    c.write_request_data = tmp_path / "request.json"
    assert tolvane.solve(tolvane.Model(objective, constraints), c, dry_run=True).client_result is None
    via_solve = (tmp_path / "request.json").read_text()
    assert c.solve(objective, constraints, dry_run=True) is None
    assert (tmp_path / "request.json").read_text() == via_solve
    body = json.loads(via_solve)
    # Compact, in the service's member order.
    assert " " not in via_solve and "\n" not in via_solve
    keys = ["fujitsuDA3", "binary_polynomial"] + (["penalty_binary_polynomial"] if separate else []) + \
        (["inequalities"] if inequalities else [])
    assert list(body) == keys and body["fujitsuDA3"] == {}
    if expected is not None:
        assert {k: body[k] for k in expected} == expected
    else:
        # Every constraint is a penalty: one sum whatever the switch.
        penalty = body["penalty_binary_polynomial"] if separate else body["binary_polynomial"]
        assert len(penalty["terms"]) > len(EQ_PENALTY)


def test_dry_run_groups_and_checks(x, tmp_path):
    c = FujitsuDA4Client()
    c.write_request_data = tmp_path / "request.json"
    c.set_one_way_one_hot_groups = True
    c.parameters.internal_penalty = 1
    groups = tolvane.ConstraintList([tolvane.one_hot(x[0] + x[1] + x[2]), tolvane.one_hot(x[3] + x[4])])
    c.solve(x[1] * x[3], groups, dry_run=True)
    body = json.loads((tmp_path / "request.json").read_text())
    assert body["fujitsuDA3"] == {"one_way_one_hot_groups": {"numbers": [3, 2]}, "internal_penalty": 1}
    assert body["binary_polynomial"] == terms((1.0, [1, 3]), (0.0, [0]), (0.0, [1]), (0.0, [2]), (0.0, [3]),
                                              (0.0, [4]), (0.0, []))
    assert "penalty_binary_polynomial" not in body and body["inequalities"] == []

    spin = tolvane.VariableGenerator().array("Ising", 2)
    # The client's own solve checks what it is given; solve converts.
    assert refused(ValueError, c.solve, spin[0] * spin[1], True).startswith(
        "the degree of the objective polynomial is too high to solve.")
    assert refused(ValueError, c.solve, x[0], tolvane.equal_to(spin[0], 1), True) == \
        "arithmetic operation between polynomials with different variable allocator is invalid"
    tolvane.solve(spin[0] * spin[1], c, dry_run=True)
    # A matrix objective is taken as its polynomial.
    m = tolvane.VariableGenerator().matrix("Binary", 2)
    m.quadratic[0, 1] = 2
    c.solve(m, dry_run=True)
    assert json.loads((tmp_path / "request.json").read_text())["binary_polynomial"] == terms((2.0, [0, 1]), (0.0, []))


# ---- jobs and results (no wait) --------------------------------------------------------------


RESULT = {"status": "Deleted", "message": "fine", "qubo_solution": {
    "result_status": True, "timing": {"solve_time": "812.5", "total_elapsed_time": "7e2"},
    "progress": [{"energy": -1, "penalty_energy": 0, "time": 0.25}],
    "solutions": [{"energy": -1, "penalty_energy": 0, "frequency": 2, "configuration": {"0": True, "1": False}}]}}


def test_jobs_and_results(da):
    da.configure(preset_jobs=[
        {"job_id": "may", "job_status": "Running", "start_time": "2026-05-01T10:00:00+0900"},
        {"job_id": "april", "job_status": "Done", "start_time": "2026-04-30T23:59:59+0900"}])
    da.route("GET", "/async/jobs/result/{id}", {"json": RESULT})
    c = FujitsuDA4Client(token="secret", url=da.url + "/da")
    jobs = c.get_jobs()
    assert [(j.job_id, j.job_status) for j in jobs] == [("april", FujitsuDA4Client.JobStatus.Done),
                                                         ("may", FujitsuDA4Client.JobStatus.Running)]
    assert jobs[0].start_time == datetime.datetime(2026, 4, 30, 23, 59, 59,
                                                   tzinfo=datetime.timezone(datetime.timedelta(hours=9)))

    r = c.get_job_result("a/b")
    assert isinstance(r, FujitsuDA4Client.Result) and (r.status, r.message) == (FujitsuDA4Client.JobStatus.Deleted, "fine")
    q = r.qubo_solution
    assert q.result_status and q.timing.solve_time == datetime.timedelta(milliseconds=812.5)
    assert q.timing.total_elapsed_time == datetime.timedelta(milliseconds=700)
    assert q.progress[0].time == datetime.timedelta(milliseconds=250) and q.progress[0].energy == -1
    s = q.solutions[0]
    assert (s.energy, s.penalty_energy, s.frequency, s.configuration) == (-1, 0, 2, {"0": True, "1": False})
    del r, q
    assert s.configuration == {"0": True, "1": False}  # a view keeps its result alive

    assert c.delete_job_result("april").status == FujitsuDA4Client.JobStatus.Deleted
    assert refused(RuntimeError, c.delete_job_result, "april") == \
        "DELETE /v4/async/jobs/result/april failed: 404: Not Found, job april not found"
    assert refused(ValueError, c.get_job_result, "") == "job_id is empty"
    assert refused(ValueError, c.delete_job_result, "..") == "job_id .. is not a valid path segment"
    log = [(r.method, r.url_path) for r in da.requests()]
    assert log[:4] == [("GET", "/da/v1/healthcheck"), ("GET", "/da/v4/async/jobs"), ("GET", "/da/v1/healthcheck"),
                       ("GET", "/da/v4/async/jobs/result/a%2Fb")]


@pytest.mark.parametrize("reply, error", [
    ({"status": 400, "json": {"message": [{"message": "bad term"}]}},
     "POST /v4/async/qubo/solve failed: 400: Bad Request, bad term"),
    ({"status": 400, "json": {"message": [], "error": {"message": "bad body"}}},
     "POST /v4/async/qubo/solve failed: 400: Bad Request, bad body"),
    ({"status": 400, "json": [1]}, "bad optional access"),
    ({"status": 401, "json": {"error": {"code": 401, "message": "who are you"}}},
     "POST /v4/async/qubo/solve failed: 401: Unauthorized, who are you"),
    ({"status": 502, "body": "<html>bad gateway</html>", "content_type": "text/html"}, "read JSON error: syntax error"),
    ({"status": 429, "json": LIMIT},
     "POST /v4/async/qubo/solve failed: 429: Too Many Requests, Exceed limit of number of request"),
])
def test_refused_submissions(da, x, reply, error):
    da.route("POST", "/async/qubo/solve", reply)
    c = make_client(da)
    assert refused(RuntimeError, c.solve, x[0], False, False) == error
    assert [r.method for r in da.requests()] == ["GET", "POST"]


# ---- the job model by hand: submit, list, fetch, cancel (no wait) ---------------------------


JobStatus = FujitsuDA4Client.JobStatus


def route_log(da):
    return [(r.method, r.url_path) for r in da.requests()]


def test_async_solve_then_list_fetch_and_delete(da, x, tmp_path):
    da.configure(ones=[0], states=["Waiting", "Running", "Done", "Deleted"])
    c = make_client(da)
    c.write_request_data = tmp_path / "request.json"
    c.write_response_data = tmp_path / "response.json"
    job_id = c.async_solve(x[0] * x[1] - x[0])
    assert job_id == "da-job-1"
    post = da.requests(method="POST")[0]
    assert (tmp_path / "request.json").read_bytes() == post.body
    assert json.loads((tmp_path / "response.json").read_text()) == {"job_id": "da-job-1"}
    assert route_log(da) == [("GET", "/da/v1/healthcheck"), ("POST", "/da/v4/async/qubo/solve")]

    assert [(j.job_id, j.job_status) for j in c.get_jobs()] == [(job_id, JobStatus.Waiting)]
    assert [c.get_job_result(job_id).status for _ in range(2)] == [JobStatus.Waiting, JobStatus.Running]
    done = c.get_job_result(job_id)
    assert done.status == JobStatus.Done and done.qubo_solution.result_status
    assert done.qubo_solution.solutions[0].configuration == {"0": True, "1": False}
    assert c.delete_job_result(job_id).status == JobStatus.Deleted
    assert c.get_jobs() == []
    # Nothing was polled by the submission itself.
    assert len(da.requests(path="/async/jobs/result/{id}")) == 4


@pytest.mark.parametrize("form", ["objective", "constraint", "both"])
def test_async_solve_sends_the_body_of_solve(da, x, tmp_path, form):
    objective = x[0] * x[1] + 2 * x[2]
    constraints = tolvane.ConstraintList([tolvane.less_equal(x[0] + x[1], 1), tolvane.equal_to(x[2] + x[3], 1)])
    args = {"objective": (objective,), "constraint": (constraints,), "both": (objective, constraints)}[form]
    c = make_client(da)
    c.async_solve(*args)
    c.write_request_data = tmp_path / "request.json"
    c.solve(*args, dry_run=True)
    assert da.requests(method="POST")[0].body == (tmp_path / "request.json").read_bytes()


def test_async_solve_checks_and_refusals(da, x):
    c = make_client(da)
    spin = tolvane.VariableGenerator().array("Ising", 2)
    assert refused(ValueError, c.async_solve, spin[0] * spin[1]).startswith(
        "the degree of the objective polynomial is too high to solve.")
    assert refused(ValueError, c.async_solve, x[0], tolvane.equal_to(spin[0], 1)) == \
        "arithmetic operation between polynomials with different variable allocator is invalid"
    refused(TypeError, c.async_solve, x[0], True)  # no dry run here
    assert da.requests() == []
    # A matrix objective is taken as its polynomial, as by solve.
    m = tolvane.VariableGenerator().matrix("Binary", 2)
    m.quadratic[0, 1] = 2
    c.async_solve(m)
    assert da.requests(method="POST")[-1].json()["binary_polynomial"] == terms((2.0, [0, 1]), (0.0, []))

    # The service's limit on held jobs is the caller's: no listing, no deletion, no loop.
    da.configure(cap=1)
    assert refused(RuntimeError, c.async_solve, x[0]) == \
        "POST /v4/async/qubo/solve failed: 429: Too Many Requests, Exceed limit of number of request"
    assert route_log(da)[-2:] == [("GET", "/da/v1/healthcheck"), ("POST", "/da/v4/async/qubo/solve")]
    assert not da.requests(path="/async/jobs") and not da.requests(method="DELETE")


def test_cancel_job(da, x, tmp_path):
    da.configure(states=["Running"])  # held until canceled
    c = make_client(da)
    job_id = c.async_solve(x[0])
    c.write_response_data = tmp_path / "response.json"
    assert c.cancel_job(job_id) is JobStatus.Canceled
    cancel = da.requests(path="/async/jobs/cancel")
    assert [(r.method, r.url_path) for r in cancel] == [("POST", "/da/v4/async/jobs/cancel")]
    assert cancel[0].body == b'{"job_id":"da-job-1"}' and cancel[0].headers["Content-Type"] == "application/json"
    assert cancel[0].headers["X-Api-Key"] == "secret" and "Accept-Encoding" not in cancel[0].headers
    assert json.loads((tmp_path / "response.json").read_text()) == {"status": "Canceled"}
    # Health check first.
    assert route_log(da)[-2] == ("GET", "/da/v1/healthcheck")

    result = c.get_job_result(job_id)
    assert (result.status, result.message) == (JobStatus.Canceled, "canceled")
    assert [j.job_status for j in c.get_jobs()] == [JobStatus.Canceled]
    assert c.cancel_job(job_id) is JobStatus.Canceled  # a finished job keeps its state

    assert refused(RuntimeError, c.cancel_job, "nope") == \
        "POST /v4/async/jobs/cancel failed: 404: Not Found, job nope not found"
    sent = len(da.requests())
    for bad, text in [("", "job_id is empty"), ("a\nb", "job_id holds a control character"),
                      ("\x85", "job_id holds a control character")]:
        assert refused(ValueError, c.cancel_job, bad) == text
    refused(TypeError, c.cancel_job, 5)
    assert len(da.requests()) == sent


def test_cancel_paths_of_v3c_and_type_id(da):
    da.configure(preset_jobs=[{"job_id": "w", "job_status": "Waiting"}])
    assert make_client(da, FujitsuDA3cClient).cancel_job("w") is JobStatus.Canceled
    assert make_client(da, type_id="T").cancel_job("w") is JobStatus.Canceled
    assert route_log(da) == [("GET", "/da/v1/healthcheck"), ("POST", "/da/v3c/async/jobs/cancel"),
                             ("GET", "/da/v1/T/healthcheck"), ("POST", "/da/v1/T/async/jobs/cancel")]


@pytest.mark.parametrize("reply, error", [
    ({"json": {}}, None),
    ({"body": ""}, None),
    ({"json": {"error": {"code": 7, "title": "Busy", "message": "try later"}}}, (7, "Busy", "try later")),
    ({"json": {"error": {"code": 7}}}, (7, "", "")),
])
def test_health_check(da, reply, error):
    da.configure(health=reply)
    c = make_client(da)
    record = c.health_check()
    if error is None:
        assert record is None
    else:
        assert isinstance(record, FujitsuDA4Client.CommonError)
        assert (record.error.code, record.error.title, record.error.message) == error
    (request,) = da.requests()
    assert (request.method, request.url_path) == ("GET", "/da/v1/healthcheck")
    assert request.headers["X-Api-Key"] == "secret" and request.headers["Accept"] == "application/json"


def test_health_check_failures(da):
    c = make_client(da, type_id="T")
    da.configure(health={"status": 503, "json": {"error": {"message": "down"}}})
    assert refused(RuntimeError, c.health_check) == "GET /v1/T/healthcheck failed: 503: Service Unavailable, down"
    da.configure(health={"body": "OK"})
    assert refused(RuntimeError, c.health_check) == "read JSON error: syntax error"


@pytest.mark.parametrize("call", ["health_check", "async_solve", "cancel_job"])
def test_the_job_operations_are_interruptible(da, x, call):
    late = {"delay_ms": 30000, "sigint_ms": 200, "json": {}}
    path = {"health_check": "/healthcheck", "async_solve": "/async/qubo/solve", "cancel_job": "/async/jobs/cancel"}
    da.route("POST" if call != "health_check" else "GET", path[call], late)
    c = make_client(da)
    args = {"health_check": (), "async_solve": (x[0],), "cancel_job": ("j",)}[call]
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            getattr(c, call)(*args)
        assert time.monotonic() - start < 10  # not the 30 s of the reply
        assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    finally:
        signal.signal(signal.SIGINT, previous)


# ---- text forms of the replies ----------------------------------------------------------------


PROGRESS_TEXT = '{"energy":-1.0,"penalty_energy":0.0,"time":0.25}'
TIMING_TEXT = '{"solve_time":812.5,"total_elapsed_time":700.0}'
SOLUTION_TEXT = '{"energy":-1.0,"penalty_energy":0.0,"frequency":2,"configuration":{"0":true,"1":false}}'
LIST_TEXT = (f'{{"progress":[{PROGRESS_TEXT}],"result_status":true,"solutions":[{SOLUTION_TEXT}],'
             f'"timing":{TIMING_TEXT}}}')
RESULT_TEXT = f'{{"qubo_solution":{LIST_TEXT},"status":"Deleted","message":"fine"}}'
ERROR_TEXT = '{"code":503,"title":"Busy","message":"try \\"later\\""}'


def test_text_forms_of_the_replies(da):
    da.configure(preset_jobs=[{"job_id": "may", "job_status": "Running", "start_time": "2026-05-01T10:00:00+0900"}],
                 health={"json": {"error": {"code": 503, "title": "Busy", "message": 'try "later"'}}})
    da.route("GET", "/async/jobs/result/{id}", {"json": RESULT})
    c = FujitsuDA4Client(token="secret", url="http://user:pw@" + da.url.split("://")[1] + "/da")
    result = c.get_job_result("may")
    q = result.qubo_solution
    health = c.health_check()
    cases = [
        (result, "FujitsuDA4Client.Result", RESULT_TEXT),
        (q, "FujitsuDA4Client.QuboSolutionList", LIST_TEXT),
        (q.solutions[0], "FujitsuDA4Client.QuboSolution", SOLUTION_TEXT),
        (q.progress[0], "FujitsuDA4Client.Progress", PROGRESS_TEXT),
        (q.timing, "FujitsuDA4Client.SolverTiming", TIMING_TEXT),
        (c.get_jobs()[0], "FujitsuDA4Client.JobStatusInfo",
         '{"job_id":"may","job_status":"Running","start_time":"2026-05-01T10:00:00+0900"}'),
        (health, "FujitsuDA4Client.CommonError", f'{{"error":{ERROR_TEXT}}}'),
        (health.error, "FujitsuDA4Client.CommonError.Error", ERROR_TEXT),
    ]
    for record, name, text in cases:
        assert str(record) == text, name
        assert repr(record) == f"{name}({text})", name
        printer = RecordingPrinter()
        record._repr_pretty_(printer, False)
        shown = printer.output()
        assert json.loads(shown[len(name) + 1:-1]) == json.loads(text), name
        printer = RecordingPrinter()
        record._repr_pretty_(printer, True)
        assert printer.output() == f"{name}(...)", name
        assert "secret" not in shown + repr(record) and "pw" not in shown + repr(record), name
    # The client's own text still hides its secrets.
    assert '"token":"***"' in str(c) and "user:***@" in str(c) and "secret" not in repr(c)


# ---- solves (each waits 3 s before its first poll) -------------------------------------------


def test_solve_end_to_end(da, x, tmp_path):
    da.configure(ones=[1, 2], job_ids=["a/b c"], states=["Running", "Deleted"])
    c = make_client(da)
    c.write_request_data = tmp_path / "request.json"
    c.write_response_data = tmp_path / "response.json"
    model = tolvane.Model(x[0] * x[1] - x[1] - x[2], tolvane.less_equal(x[1] + x[2], 2))
    result = tolvane.solve(model, c)
    best = result.best
    assert [best.values[x[i]] for i in range(3)] == [0, 1, 1] and best.objective == -2
    assert result.execution_time == datetime.timedelta(milliseconds=812.5)
    assert result.response_time > datetime.timedelta(seconds=3)
    assert best.time == datetime.timedelta(milliseconds=250)  # the progress entry with its energies

    record = result.client_result
    assert isinstance(record, FujitsuDA4Client.Result) and record.status == FujitsuDA4Client.JobStatus.Deleted
    assert record.qubo_solution.solutions[0].configuration == {"0": False, "1": True, "2": True}

    requests = da.requests()
    assert [(r.method, r.url_path) for r in requests] == [
        ("GET", "/da/v1/healthcheck"), ("POST", "/da/v4/async/qubo/solve"),
        ("DELETE", "/da/v4/async/jobs/result/a%2Fb%20c"), ("DELETE", "/da/v4/async/jobs/result/a%2Fb%20c")]
    for r in requests:
        assert r.headers["Accept"] == "application/json" and r.headers["X-Api-Key"] == "secret"
        assert "Authorization" not in r.headers and "Accept-Encoding" not in r.headers and not r.gzip
    assert (tmp_path / "request.json").read_bytes() == requests[1].body
    assert json.loads(requests[1].body)["fujitsuDA3"] == {"time_limit_sec": 1}
    final = json.loads((tmp_path / "response.json").read_text())
    assert final["status"] == "Deleted" and final["qubo_solution"]["solutions"][0]["energy"] == -2


def test_parallel_solve_v3c_and_type_id(da, x, tmp_path, caplog):
    da.configure(ones=[0], states=["Deleted"])
    v3c = make_client(da, FujitsuDA3cClient)
    typed = make_client(da, type_id="T")
    typed.write_response_data = tmp_path / "missing" / "response.json"
    results = tolvane.parallel_solve([x[0] * x[1] - x[0], x[1] - x[0]], [v3c, typed])
    assert [r.best.values[x[0]] for r in results] == [1, 1]
    # Job ids go to the jobs in arrival order; the paths tell the clients apart.
    paths = sorted({(r.method, r.url_path.split("/da-job-")[0]) for r in da.requests()})
    assert paths == sorted([
        ("GET", "/da/v1/healthcheck"), ("POST", "/da/v3c/async/qubo/solve"), ("DELETE", "/da/v3c/async/jobs/result"),
        ("GET", "/da/v1/T/healthcheck"), ("POST", "/da/v1/T/async/qubo/solve"), ("DELETE", "/da/v1/T/async/jobs/result")])
    # A response dump that cannot be written is a warning; the result stays.
    assert any("failed to write response data to " + str(tmp_path / "missing" / "response.json") in m
               for m in caplog.messages)


def test_request_limit_frees_the_oldest_finished_job(da, x, caplog):
    da.configure(cap=1, states=["Deleted"], preset_jobs=[
        {"job_id": "old", "job_status": "Done", "start_time": "2026-04-30T23:59:59+0000"}])
    result = make_client(da).solve(x[0] - x[1])
    assert result.qubo_solution.result_status
    assert [(r.method, r.url_path) for r in da.requests()] == [
        ("GET", "/da/v1/healthcheck"), ("POST", "/da/v4/async/qubo/solve"), ("GET", "/da/v1/healthcheck"),
        ("GET", "/da/v4/async/jobs"), ("DELETE", "/da/v4/async/jobs/result/old"), ("POST", "/da/v4/async/qubo/solve"),
        ("DELETE", "/da/v4/async/jobs/result/da-job-1")]
    warnings = [m for m in caplog.messages if m.startswith(("exceed", "try to delete"))]
    assert warnings[0].startswith("exceed limit of number of requests at 2026-05-01T10:00:00")
    assert warnings[1] == ('try to delete finished result: '
                           '{"job_id":"old","job_status":"Done","start_time":"2026-04-30T23:59:59+0000"}')


def test_failed_job(da, x):
    da.configure(states=["Error"], message="boom")
    c = make_client(da)
    assert refused(RuntimeError, c.solve, x[0], tolvane.less_equal(x[0] + x[1], 1)) == "jobid: da-job-1 failed: boom"


def test_keyboard_interrupt_in_the_first_wait(da, x):
    da.route("POST", "/async/qubo/solve", {"json": {"job_id": "j"}, "sigint_ms": 200})
    c = make_client(da)
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            tolvane.solve(x[0] - x[1], c)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert [r.method for r in da.requests()] == ["GET", "POST"]  # interrupted before the first poll
