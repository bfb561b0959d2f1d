"""GurobiClient against the fake Gurobi library: the client record and its paths, the parameter
kinds and text forms, the result view, the client's own solve and tune, interrupts, and
tolvane.solve / parallel_solve end to end."""

import datetime
import enum
import itertools
import json
import logging
import math
import os
import pathlib
import signal
import sys

import numpy as np
import pytest

import tolvane
from tolvane import GurobiClient, VariableGenerator

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "fixtures"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "fixtures", "client", "gurobi"))
from gurobi_fake import FULL, MINIMAL, FakeGurobi  # noqa: E402
from python_clients import RecordingPrinter  # noqa: E402

SECRETS = ["cloud_secret_key", "cs_auth_token", "csapi_secret", "server_password", "worker_password"]
Status = GurobiClient.Result.OptimizationStatusCode


@pytest.fixture(scope="module")
def fake_library():
    return FakeGurobi()


@pytest.fixture
def fake(fake_library):
    fake_library.reset()
    yield fake_library
    assert fake_library.wait_idle(), "a model or an environment was left alive"
    assert fake_library.null_errormsg_calls() == 0
    fake_library.reset()


@pytest.fixture
def client(fake):
    c = GurobiClient(FULL)
    c.parameters.seed = 1
    return c


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.DEBUG, logger="tolvane")

    def messages(level):
        return [r.getMessage() for r in caplog.records if r.name == "tolvane" and r.levelno == level]

    return messages


def pretty(obj, cycle=False):
    p = RecordingPrinter()
    obj._repr_pretty_(p, cycle)
    return p.calls


def pretty_texts(obj):
    """The group's opening and the text lines of the console display."""
    calls = pretty(obj)
    return [calls[0]] + [c for c in calls if c[0] == "text"]


# ---- the client record --------------------------------------------------------------------------


def test_new_client_and_its_text_forms():
    c = GurobiClient()
    assert c.library_path is None and c.write_request_data is None and c.write_response_data is None
    assert str(c) == '{"parameters":{}}'
    assert repr(c) == 'GurobiClient({"parameters":{}})'
    assert isinstance(c, tolvane.BaseClient)
    assert pretty_texts(c) == [("group", 4, "GurobiClient({", "})"), ("text", '"parameters": {}')]
    assert pretty(c, True) == [("text", "GurobiClient(...)")]
    with pytest.raises(TypeError):
        c._repr_pretty_(RecordingPrinter(), 1)


def test_library_path_rules(fake):
    with pytest.raises(ValueError, match="^library_path must not be empty$"):
        GurobiClient("")
    with pytest.raises(TypeError):
        GurobiClient(None)
    c = GurobiClient(FULL)
    assert c.library_path == FULL
    with pytest.raises(ValueError, match="^library_path must not be empty$"):
        c.library_path = ""
    assert c.library_path == FULL
    with pytest.raises(TypeError):
        c.library_path = pathlib.Path(FULL)
    c.library_path = None
    assert c.library_path is None


@pytest.mark.parametrize("attr, value", [
    ("library_path", "lib.so\0x"), ("write_request_data", "m.sol\0.lp"), ("write_response_data", "m.lp\0.sol")])
def test_paths_holding_a_nul_are_refused(attr, value):
    # The library reads a path up to its NUL: another file than the one named.
    c = GurobiClient()
    with pytest.raises(ValueError, match=f"^{attr} must not contain a null character$"):
        setattr(c, attr, value)
    assert getattr(c, attr) is None
    if attr == "library_path":
        with pytest.raises(ValueError, match="null character"):
            GurobiClient(value)


MODEL_MESSAGE = ("invalid file extension {} for saving the model. Valid extensions are .mps, .rew, .lp, or .rlp for "
                 "writing the model itself, .dua or .dlp for writing the dualized model (only pure LP).")
SOLUTION_MESSAGE = "invalid file extension {} for saving the solution. Valid extensions are .sol or .json."


@pytest.mark.parametrize("attr, value, refused", [
    ("write_request_data", "model.mps.gz", None),
    ("write_request_data", "dir/model.lp", None),
    ("write_request_data", "m.dlp", None),
    ("write_request_data", "", None),
    ("write_request_data", "model.txt", ".txt"),
    ("write_request_data", "model", ""),
    ("write_request_data", "model.gz", ""),
    ("write_request_data", "MODEL.MPS", ".MPS"),
    ("write_request_data", "model.lp.gz.gz", ".gz"),
    ("write_response_data", "sol.json.bz2", None),
    ("write_response_data", "x.sol", None),
    ("write_response_data", "sol.lp", ".lp"),
])
def test_dump_path_extensions(attr, value, refused):
    c = GurobiClient()
    setattr(c, attr, "keep.json" if attr == "write_response_data" else "keep.lp")
    before = getattr(c, attr)
    if refused is None:
        setattr(c, attr, value)
        assert getattr(c, attr) == value
    else:
        message = (MODEL_MESSAGE if attr == "write_request_data" else SOLUTION_MESSAGE).format(refused)
        with pytest.raises(ValueError) as e:
            setattr(c, attr, value)
        assert str(e.value) == message
        assert getattr(c, attr) == before
    setattr(c, attr, None)
    assert getattr(c, attr) is None


def test_text_lists_the_paths_first_and_parameters_last():
    c = GurobiClient("lib.so")
    c.write_response_data = "s.sol"
    c.write_request_data = ""
    c.parameters.threads = 2
    assert str(c) == ('{"write_request_data":"","write_response_data":"s.sol","library_path":"lib.so",'
                      '"parameters":{"threads":2}}')


def test_parameters_are_the_clients_own():
    c = GurobiClient()
    params = c.parameters
    params.threads = 4
    assert c.parameters.threads == 4 and '"threads":4' in str(c)
    assert isinstance(params, GurobiClient.Parameters)
    with pytest.raises(AttributeError):
        c.parameters = params
    params.time_limit = 5.0
    with pytest.raises(AttributeError):
        del params.time_limit
    assert params.time_limit == datetime.timedelta(seconds=5)
    with pytest.raises(TypeError):
        GurobiClient.Parameters()
    del c
    assert params.threads == 4  # the parameter object keeps its client alive


# ---- parameter kinds ------------------------------------------------------------------------------


@pytest.mark.parametrize("name, value, expected", [
    ("agg_fill", 2 ** 31 - 1, 2 ** 31 - 1),
    ("agg_fill", -2 ** 31, -2 ** 31),
    ("agg_fill", 2 ** 31, TypeError),
    ("agg_fill", True, 1),
    ("agg_fill", 3.0, TypeError),
    ("agg_fill", np.int64(7), 7),
    ("agg_fill", "1", TypeError),
    ("mip_gap", 1, 1.0),
    ("mip_gap", True, 1.0),
    ("mip_gap", "x", TypeError),
    ("mip_gap", 10 ** 400, TypeError),
    ("mip_gap", math.inf, math.inf),
    ("mip_gap", np.float32(0.5), 0.5),
    ("log_to_console", True, True),
    ("log_to_console", 1, TypeError),
    ("log_to_console", np.bool_(True), TypeError),
    ("cloud_host", "", ""),
    ("cloud_host", b"x", TypeError),
    ("cloud_host", "\ud800", TypeError),
    ("log_file", "rel/x.log", pathlib.Path("rel/x.log")),
    ("log_file", pathlib.Path("a/b"), pathlib.Path("a/b")),
    ("log_file", b"c", pathlib.Path("c")),
    ("log_file", "a\0b", TypeError),
    ("log_file", 3, TypeError),
    ("time_limit", 90.5, datetime.timedelta(seconds=90, microseconds=500000)),
    ("time_limit", datetime.timedelta(days=1), datetime.timedelta(days=1)),
    ("time_limit", 60, datetime.timedelta(seconds=60)),
    ("time_limit", -1.5, datetime.timedelta(days=-1, seconds=86398, microseconds=500000)),
    ("time_limit", 1e-7, datetime.timedelta(0)),
    ("time_limit", "1", TypeError),
])
def test_parameter_kinds(name, value, expected):
    params = GurobiClient().parameters
    assert getattr(params, name) is None
    if expected is TypeError:
        previous = {"agg_fill": 5, "mip_gap": 0.5, "log_to_console": False, "cloud_host": "h",
                    "log_file": "p", "time_limit": 2.0}[name]
        setattr(params, name, previous)
        before = getattr(params, name)
        with pytest.raises(TypeError):
            setattr(params, name, value)
        assert getattr(params, name) == before
    else:
        setattr(params, name, value)
        got = getattr(params, name)
        assert got == expected and type(got) is type(expected)
    setattr(params, name, None)
    assert getattr(params, name) is None


@pytest.mark.parametrize("span", [
    datetime.timedelta(microseconds=9), datetime.timedelta(seconds=1, microseconds=15),
    datetime.timedelta(days=-3, microseconds=1), datetime.timedelta(days=100000, microseconds=41)])
def test_a_timedelta_gives_its_microseconds_divided_once(span):
    # ((days * 86400 + seconds) * 10**6 + microseconds) / 10**6, the same double as total_seconds()
    params = GurobiClient().parameters
    params.time_limit = span
    assert json.loads(str(params))["time_limit"] == span.total_seconds()


@pytest.mark.parametrize("seconds", [math.nan, math.inf, -math.inf, 1e9 * 86400.0])
def test_time_spans_beyond_timedelta_raise_on_reading(seconds):
    params = GurobiClient().parameters
    params.tune_time_limit = seconds
    with pytest.raises(OverflowError):
        params.tune_time_limit
    params.tune_time_limit = 1.0  # the stored value can be overwritten
    assert params.tune_time_limit == datetime.timedelta(seconds=1)


def test_parameter_text_order_and_kinds():
    params = GurobiClient().parameters
    assert str(params) == "{}" and repr(params) == "GurobiClient.Parameters({})"
    assert pretty_texts(params) == [("group", 4, "GurobiClient.Parameters({", "})")]
    params.threads = 3
    params.agg_fill = 1
    params.log_to_console = False
    params.time_limit = datetime.timedelta(minutes=1)
    params.mip_gap = 1
    params.log_file = pathlib.Path("logs/run.log")
    assert str(params) == ('{"log_to_console":false,"agg_fill":1,"log_file":"logs/run.log","mip_gap":1.0,'
                           '"threads":3,"time_limit":60.0}')
    params.cutoff = math.inf
    with pytest.raises(RuntimeError, match="write JSON error"):
        str(params)


def test_secrets_are_masked_in_every_text_form():
    c = GurobiClient()
    for name in SECRETS:
        setattr(c.parameters, name, "s3cret-" + name)
    c.parameters.username = "visible"
    texts = [str(c), repr(c), str(c.parameters), repr(c.parameters)]
    texts += [str(call) for call in pretty(c) + pretty(c.parameters)]
    for text in texts:
        assert "s3cret" not in text
    for name in SECRETS:
        assert f'"{name}":"***"' in str(c.parameters)
        assert getattr(c.parameters, name) == "s3cret-" + name
    assert '"username":"visible"' in str(c)
    c.parameters.server_password = ""
    assert '"server_password":""' in str(c.parameters)


@pytest.mark.parametrize("name", SECRETS)
def test_type_errors_hide_secret_parameters(name):
    # The binding's message for incompatible arguments shows the value given, but not a secret.
    params = GurobiClient().parameters
    with pytest.raises(TypeError) as info:
        setattr(params, name, b"s3cret")
    assert "Invoked with: " in str(info.value) and "s3cret" not in str(info.value)
    with pytest.raises(TypeError) as info:
        params.username = b"shown"
    assert "shown" in str(info.value)


# ---- parameters reaching the library --------------------------------------------------------------


def test_parameters_are_applied_in_catalogue_order(client, fake):
    q = VariableGenerator().array("Binary", 2)
    client.parameters.time_limit = datetime.timedelta(minutes=2)
    client.parameters.server_password = "clear"
    client.parameters.log_file = pathlib.Path("logs/x.log")
    client.parameters.mip_gap = 0.25
    client.solve(q[0] + q[1], dry_run=True)
    assert [line for line in fake.log() if line.split(" ")[0].endswith("param")] == [
        "GRBsetintparam LogToConsole 0", "GRBsetstrparam LogFile logs/x.log", "GRBsetdblparam MIPGap 0.25",
        "GRBsetintparam Seed 1", "GRBsetstrparam ServerPassword clear", "GRBsetdblparam TimeLimit 120"]


# ---- the client's own solve and tune --------------------------------------------------------------


def test_solve_overloads(client, fake):
    q = VariableGenerator().array("Binary", 2)
    assert isinstance(client.solve(q[0] + q[1]), GurobiClient.Result)
    assert isinstance(client.solve(q[0], False), GurobiClient.Result)
    assert client.solve(q[0], dry_run=True) is None
    assert client.solve(q[0], True) is None
    for bad in [1, 0, None]:
        with pytest.raises(TypeError):
            client.solve(q[0], dry_run=bad)
    with pytest.raises(TypeError):
        client.solve("x")


def test_a_single_constraint_is_a_list_of_one(client, fake):
    q = VariableGenerator().array("Binary", 2)
    c = tolvane.less_equal(q[0] + q[1], 1)
    seen = []
    for arg in [c, tolvane.ConstraintList([c])]:
        fake.reset()
        r = client.solve(arg)
        seen.append(fake.lines("GRBadd"))
        assert r.status == Status.Optimal
    assert seen[0] == seen[1] and len(seen[0]) == 2


def test_a_matrix_objective_warns_when_it_starts_late(client, fake):
    g = VariableGenerator()
    g.array("Binary", 3)
    m = g.matrix("Binary", 2)
    m.quadratic = np.array([[1.0, -2.0], [0.0, 1.0]])
    with pytest.warns(Warning, match="^the first variable id in the matrix is not 0, which may cause an "
                                     "inefficiency in the solver.$"):
        r = client.solve(m)
    assert len(r.x) == 5  # the variables from index 0 up to the highest one used


def test_degree_errors(client, fake):
    g = VariableGenerator()
    q = g.array("Binary", 3)
    s = g.scalar("Ising")
    for objective in [q[0] * q[1] * q[2], s]:
        with pytest.raises(ValueError, match="^the degree of the objective polynomial is too high to solve$"):
            client.solve(objective)
    other = VariableGenerator().scalar("Binary")
    with pytest.raises(ValueError, match="^arithmetic operation between polynomials with different variable "
                                         "allocator is invalid$"):
        client.solve(tolvane.ConstraintList([tolvane.less_equal(q[0], 1), tolvane.less_equal(other, 1)]))
    assert fake.count("GRBloadenv") == 0


def test_files_of_a_run_and_a_dry_run(client, fake, tmp_path):
    q = VariableGenerator().array("Binary", 2)
    client.write_request_data = str(tmp_path / "m.lp")
    client.write_response_data = str(tmp_path / "m.sol")
    client.solve(q[0] + q[1], dry_run=True)
    assert (tmp_path / "m.lp").read_text().startswith("fake model")
    assert not (tmp_path / "m.sol").exists()
    client.solve(q[0] - q[1])
    assert (tmp_path / "m.sol").read_text().startswith("fake solution")
    fake.reset()
    client.tune(q[0] - q[1])
    assert fake.count("GRBwrite") == 0 and fake.count("GRBsetcallbackfunc") == 0


def test_tune_loads_the_best_result_and_keeps_nothing(client, fake):
    q = VariableGenerator().array("Binary", 2)
    before = str(client)
    fake.set("tune_results", 2)
    assert client.tune(q[0] + q[1]) is None
    assert fake.lines("GRBgettuneresult") == ["GRBgettuneresult 0"]
    assert client.tune(tolvane.less_equal(q[0] + q[1], 1)) is None
    assert client.tune(q[0], tolvane.less_equal(q[0] + q[1], 1)) is None
    assert str(client) == before


def test_version_and_acceptable_degrees(fake, logs):
    c = GurobiClient(FULL)
    assert c.version == "12.0.3"
    fake.set("version", "9.5.1")
    assert c.version == "9.5.1"  # read from the library on each access
    c.library_path = FULL
    loads = len([m for m in logs(logging.DEBUG) if m.startswith("Gurobi library loaded")])
    c.version
    assert len([m for m in logs(logging.DEBUG) if m.startswith("Gurobi library loaded")]) == loads + 1
    d = c.acceptable_degrees
    for row in [d.objective, d.equality_constraints, d.inequality_constraints]:
        assert row == {tolvane.VariableType.Binary: tolvane.Degree.Quadratic,
                       tolvane.VariableType.Ising: tolvane.Degree.Zero,
                       tolvane.VariableType.Integer: tolvane.Degree.Quadratic,
                       tolvane.VariableType.Real: tolvane.Degree.Quadratic}
    with pytest.raises(RuntimeError, match="^library is not loaded$"):
        GurobiClient("/nowhere/libgurobi.so").version


def test_library_found_below_gurobi_home(fake, tmp_path, monkeypatch, logs):
    (tmp_path / "lib").mkdir()
    (tmp_path / "lib" / "libgurobi100.so").symlink_to(FULL)
    monkeypatch.setenv("GUROBI_HOME", str(tmp_path) + "/")
    assert GurobiClient().version == "12.0.3"
    debug = logs(logging.DEBUG)
    assert debug[-1] == "Gurobi library loaded: " + str(tmp_path / "lib" / "libgurobi100.so")
    assert debug[-2] == "failed to load library: " + str(tmp_path / "lib" / "libgurobi110.so")


# ---- the result view ----------------------------------------------------------------------------


def test_result_view(client, fake):
    g = VariableGenerator()
    q = g.array("Binary", 2)
    n = g.scalar("Integer", bounds=(0, 3))
    r = client.solve((n - 2) ** 2 - 3 * q[0] + q[0] * q[1])
    assert r.status == Status.Optimal
    assert str(r.status) == "Optimal" and repr(r.status) == "OptimizationStatusCode.Optimal"
    assert isinstance(r.runtime, datetime.timedelta)
    assert r.obj_val == -3.0 and r.sol_count == 10 and r.bar_iter_count == 0
    assert r.farkas_proof is None
    x = r.x
    assert x.dtype == np.float64 and list(x) == [1.0, 0.0, 2.0]
    with pytest.raises(ValueError):
        x[0] = 5.0
    assert len(r.xn) == 10 and all(isinstance(a, np.ndarray) for a in r.xn)
    assert list(r.xn[0]) == [1.0, 0.0, 2.0] and r.xn[0] is not r.xn[0]
    assert len(r.pool_obj_val) == 10 and r.pool_obj_val[0] == -3.0
    assert r.var_names == ["C0", "C1", "C2"]
    stamps = r.time_stamps
    assert stamps and all(isinstance(o, float) and isinstance(t, datetime.timedelta) for o, t in stamps)
    text = str(r)
    assert text.startswith('{"status":"Optimal","runtime":') and "time_stamps" not in text
    assert '"x":[1.0,0.0,2.0]' in text
    assert repr(r) == f"GurobiClient.Result({text})"
    assert pretty(r, True) == [("text", "GurobiClient.Result(...)")]
    assert pretty(r)[0] == ("group", 4, "GurobiClient.Result({", "})")
    del r
    assert list(x) == [1.0, 0.0, 2.0]  # the view keeps its result alive
    with pytest.raises(TypeError):
        GurobiClient.Result()


def test_result_without_a_solution(client, fake):
    q = VariableGenerator().array("Binary", 1)
    with pytest.warns(Warning, match="infeasible constraint"):
        infeasible = tolvane.greater_equal(q[0], 2)
    r = client.solve(q[0], infeasible)
    assert r.status == Status.Infeasible
    assert r.x is None and r.obj_val is None
    assert r.sol_count == 0 and len(r.pool_obj_val) == 0 and r.xn == []
    assert r.var_names == ["C0"]
    assert '"pool_obj_val":[],"xn":[]' in str(r)


def test_status_enumeration():
    assert issubclass(Status, enum.Enum) and not issubclass(Status, int)
    assert [m.value for m in Status] == list(range(18))
    assert Status(14).name == "Inprogress"
    assert [m.name for m in Status][:3] == ["Unknown", "Loaded", "Optimal"]


# ---- interrupts ---------------------------------------------------------------------------------


@pytest.mark.parametrize("library, stop", [(FULL, "GRBterminate"), (MINIMAL, "callback")])
def test_interrupt_of_a_long_optimisation(fake, tmp_path, library, stop):
    lib = fake if library == FULL else FakeGurobi(MINIMAL)
    lib.reset()
    lib.set("long_optimize", 1)
    lib.set("sigint_after_polls", 5)
    c = GurobiClient(library)
    c.write_response_data = str(tmp_path / "m.sol")
    q = VariableGenerator().array("Binary", 2)
    handler = signal.getsignal(signal.SIGINT)
    with pytest.raises(KeyboardInterrupt):
        c.solve(q[0] + q[1])
    assert signal.getsignal(signal.SIGINT) is handler
    assert lib.wait_idle(), "the worker frees the model and its environment once the library returns"
    assert not (tmp_path / "m.sol").exists()
    assert lib.count("GRBterminate") == (1 if stop == "GRBterminate" else 0)
    lib.reset()


def test_interrupt_of_a_tuning_run(fake):
    fake.set("long_tune", 1)
    fake.set("sigint_after_polls", 5)
    c = GurobiClient(FULL)
    q = VariableGenerator().array("Binary", 2)
    with pytest.raises(KeyboardInterrupt):
        c.tune(q[0] + q[1])
    assert fake.wait_idle()
    assert fake.count("GRBterminate") == 1


# ---- solve and parallel_solve -------------------------------------------------------------------


def brute_force(objective, constraints, variables, domains):
    best = None
    for values in itertools.product(*domains):
        point = dict(zip(variables, values))
        if all(c.is_satisfied(point) for c in constraints):
            f = float(objective.substitute(point))
            best = f if best is None else min(best, f)
    return best


def mixed_model(shift):
    g = VariableGenerator()
    q = g.array("Binary", 2)
    n = g.scalar("Integer", bounds=(-1, 3))
    objective = (n - shift) ** 2 - 2 * q[0] + q[0] * q[1] + q[1] * n
    constraint = tolvane.less_equal(q[0] + q[1] + n, 3)
    return tolvane.Model(objective, constraint), [q[0], q[1], n], [[0, 1], [0, 1], range(-1, 4)]


def test_solve_reaches_the_exhaustive_optimum(client, fake):
    model, variables, domains = mixed_model(2)
    r = tolvane.solve(model, client)
    want = brute_force(model.objective, model.constraints, variables, domains)
    assert r.best.objective == want and r.best.feasible
    assert isinstance(r.client_result, GurobiClient.Result)
    assert r.client_result is not r.client_result  # a copy per read
    assert r.client_result.status == Status.Optimal


def test_parallel_solve_of_several_jobs(client, fake):
    jobs = [mixed_model(shift) for shift in (0, 1, 2, 3)]
    results = tolvane.parallel_solve([m for m, _, _ in jobs], client)
    for (model, variables, domains), r in zip(jobs, results):
        assert r.best.objective == brute_force(model.objective, model.constraints, variables, domains)


def test_parallel_jobs_write_whole_model_files(client, fake, tmp_path):
    # The jobs of one client write its model file from the pool: each write must stay whole.
    models = [tolvane.Model(VariableGenerator().array("Binary", n).sum()) for n in (1, 22, 333, 4, 55, 666, 7, 88)]
    client.write_request_data = str(tmp_path / "m.lp")
    whole = set()
    for model in models:
        tolvane.solve(model, client, dry_run=True)
        whole.add((tmp_path / "m.lp").read_text())
    assert len(whole) == len(models)
    fake.set("write_pause_ms", 2)
    for _ in range(5):
        tolvane.parallel_solve(models, client, dry_run=True)
        assert (tmp_path / "m.lp").read_text() in whole


def test_a_dropped_pool_gives_one_solution(client, fake):
    model, _, _ = mixed_model(2)
    fake.set("fail:GRBgetdblattrarray:Xn#1", 10005)
    r = tolvane.solve(model, client, filter_solution=False)
    assert len(r) == 1
    assert r.client_result.xn is None and r.client_result.sol_count == 10


def test_solve_without_a_library(fake, monkeypatch):
    monkeypatch.delenv("GUROBI_HOME", raising=False)
    model, _, _ = mixed_model(1)
    with pytest.raises(RuntimeError, match="^could not find the Gurobi library$"):
        tolvane.solve(model, GurobiClient("/nowhere/libgurobi.so"))


def test_dry_run_through_solve(client, fake, tmp_path):
    model, _, _ = mixed_model(1)
    client.write_request_data = str(tmp_path / "m.mps")
    r = tolvane.solve(model, client, dry_run=True)
    assert len(r) == 0
    assert (tmp_path / "m.mps").exists() and fake.count("GRBoptimize") == 0
