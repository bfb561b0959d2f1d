"""HitachiClient, the client of the Hitachi CMOS annealing machine: its Python surface (settings,
parameter records, result views, text forms) and its roads to the fake Hitachi service (the
client's own solve and dry run, failures)."""

import datetime
import gc
import itertools
import json
import logging
import os
import signal
import sys
import warnings

import numpy as np
import pytest

import tolvane
from tolvane import HitachiClient, VariableGenerator

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "fixtures"))
from fake_service import FakeService  # noqa: E402
from python_clients import RecordingPrinter  # noqa: E402

DEFAULT_URL = HitachiClient().url
DEGREE = ("the degree of the objective polynomial is too high to solve. The ising quadratic polynomial or ising "
          "matrix is required.")
EMPTY_PARAMETERS = {"outputs": {}, "parameters": {}, "type": 4}
TRIVIAL = ("The given model is trivial and cannot be handled by the solver. All of the solutions will be the "
           "default value and client_result will be None.")


@pytest.fixture(scope="module")
def hitachi_service():
    with FakeService("hitachi") as service:
        yield service


@pytest.fixture
def service(hitachi_service):
    hitachi_service.reset()
    return hitachi_service


@pytest.fixture
def client(service):
    return HitachiClient(token="tok", url=service.url + "/api/v2")


@pytest.fixture
def s():
    return VariableGenerator().array("Ising", 4)


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.DEBUG, logger="tolvane")
    return lambda level: [r.getMessage() for r in caplog.records if r.name == "tolvane" and r.levelno == level]


def reply(result, **root):
    return {"json": {"status": 0, "job_id": "j", **root, "result": result}}


# ---- settings and text forms ----


def test_constructors_and_defaults():
    a, b = HitachiClient(), HitachiClient("", "", None)
    assert DEFAULT_URL.startswith("https://") and DEFAULT_URL.endswith("/api/v2")
    assert str(a) == str(b) == json.dumps({"token": "", "url": DEFAULT_URL, "parameters": EMPTY_PARAMETERS},
                                          separators=(",", ":"))
    assert HitachiClient(token="t").url == DEFAULT_URL
    c = HitachiClient(url="http://127.0.0.1:9/x", proxy="http://p:1", token="t")
    assert (c.url, c.proxy, c.token) == ("http://127.0.0.1:9/x", "http://p:1", "t")
    with pytest.raises(ValueError, match="^url is empty$"):
        c.url = ""
    assert c.url == "http://127.0.0.1:9/x"
    assert (a.proxy, a.write_request_data, a.write_response_data) == (None, None, None)
    assert a.version == "v2"
    d = a.acceptable_degrees
    assert str(d) == ('{"objective": {Binary: Zero, Ising: Quadratic, Integer: Zero, Real: Zero}, '
                      '"equality_constraints": {Binary: Zero, Ising: Zero, Integer: Zero, Real: Zero}, '
                      '"inequality_constraints": {Binary: Zero, Ising: Zero, Integer: Zero, Real: Zero}}')
    for bad in [dict(token=1), dict(url=b"x"), dict(proxy=3)]:
        with pytest.raises(TypeError):
            HitachiClient(**bad)
    for nested in [HitachiClient.Parameters, HitachiClient.Parameters.Outputs,
                   HitachiClient.Parameters.TemperatureParameters, HitachiClient.Result, HitachiClient.Result.Result]:
        with pytest.raises(TypeError):
            nested()
    assert isinstance(a, tolvane.BaseClient)
    assert HitachiClient.Result.__doc__ == "Raw response that the solver returned."


def test_text_forms_hide_secrets(tmp_path):
    c = HitachiClient(token="secret", url="http://user:pw@127.0.0.1:1/api/v2", proxy="http://me:hunter2@proxy.test:8")
    c.write_request_data = tmp_path / "req.json"
    assert json.loads(str(c)) == {"token": "***", "url": "http://user:***@127.0.0.1:1/api/v2",
                                  "proxy": "http://me:***@proxy.test:8",
                                  "write_request_data": str(tmp_path / "req.json"),
                                  "parameters": EMPTY_PARAMETERS}
    assert list(json.loads(str(c))) == ["token", "url", "proxy", "write_request_data", "parameters"]
    assert repr(c) == f"HitachiClient({c})"
    assert (c.token, c.url) == ("secret", "http://user:pw@127.0.0.1:1/api/v2")
    c.parameters.type = 5
    assert json.loads(str(c))["parameters"]["type"] == 5
    p = RecordingPrinter()
    c.parameters.outputs._repr_pretty_(p, False)
    assert p.calls == [("group", 4, "HitachiClient.Parameters.Outputs({", "})"), ("breakable", ""), ("breakable", ""),
                       ("end", (None, None, None))]
    p = RecordingPrinter()
    c._repr_pretty_(p, True)
    assert p.calls == [("text", "HitachiClient(...)")]
    with pytest.raises(TypeError):
        c._repr_pretty_(RecordingPrinter(), 0)


@pytest.mark.parametrize("call", [
    lambda: HitachiClient(token="s3cret", url=1),
    lambda: HitachiClient("s3cret", "https://u:pw0@h/api/v2", 5),
    lambda: HitachiClient(proxy=b"http://u:pw0@proxy:8080"),
    lambda: setattr(HitachiClient(token="s3cret"), "token", b"s3cret"),
    lambda: setattr(HitachiClient(), "url", b"https://u:pw0@h"),
    lambda: setattr(HitachiClient(), "proxy", b"http://u:pw0@proxy:8080"),
])
def test_type_errors_hide_secrets(call):
    # The binding's message for incompatible arguments shows every argument but the secrets.
    with pytest.raises(TypeError) as info:
        call()
    message = str(info.value)
    assert "incompatible" in message and "Invoked with: " in message
    assert "s3cret" not in message and "pw0" not in message


# ---- parameter records ----


def test_parameters_defaults_and_names():
    p = HitachiClient().parameters
    assert (p.type, p.num_executions) == (4, None)
    assert all(getattr(p.outputs, n) is None for n in
               ["energies", "spins", "execution_time", "num_outputs", "averaged_spins", "averaged_energy"])
    assert all(getattr(p.parameters, n) is None for n in
               ["temperature_num_steps", "temperature_step_length", "temperature_initial", "temperature_target"])
    assert repr(p) == 'HitachiClient.Parameters({"outputs":{},"parameters":{},"type":4})'
    assert repr(p.outputs) == "HitachiClient.Parameters.Outputs({})"
    assert repr(p.parameters) == "HitachiClient.Parameters.Parameters({})"
    assert type(p.parameters).__name__ == "TemperatureParameters"
    printer = RecordingPrinter()
    p.parameters._repr_pretty_(printer, True)
    assert printer.calls == [("text", "HitachiClient.Parameters.Parameters(...)")]
    p.num_executions = 10
    assert list(json.loads(str(p)))[-1] == "num_executions"


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


@pytest.mark.parametrize("owner, name, accepted, refused", [
    ("outputs", "energies", [(True, True), (False, False)], [1, 0, "true"]),
    ("outputs", "averaged_spins", [(False, False)], [np.bool_(True)]),
    ("outputs", "num_outputs", [(3, 3), (np.int32(-4), -4), (Index(2), 2), (2 ** 31 - 1, 2 ** 31 - 1)],
     [2 ** 31, -2 ** 31 - 1, 2.0, "3"]),
    ("parameters", "temperature_num_steps", [(100, 100)], [1.5, "1"]),
    ("parameters", "temperature_initial", [(10, 10.0), (2.5, 2.5), (np.float32(0.5), 0.5)], ["1.0", [1.0]]),
    ("parameters", "temperature_target", [(float("inf"), float("inf"))], ["x"]),
    ("self", "num_executions", [(7, 7)], [7.0, "7"]),
])
def test_parameter_values(owner, name, accepted, refused):
    p = HitachiClient().parameters
    target = p if owner == "self" else getattr(p, owner)
    for value, back in accepted:
        setattr(target, name, value)
        got = getattr(target, name)
        assert got == back and type(got) is type(back)
    for value in refused:
        with pytest.raises(TypeError):
            setattr(target, name, value)
        assert getattr(target, name) == back
    setattr(target, name, None)
    assert getattr(target, name) is None and name not in str(target)


def test_type_and_non_finite_temperatures():
    c = HitachiClient()
    p = c.parameters
    for t in [3, 5]:
        p.type = t
        assert p.type == t
    for bad, error in [(6, ValueError), (2, ValueError), (4.0, TypeError), (None, TypeError), ("4", TypeError)]:
        with pytest.raises(error, match="^type 6 is not supported.$" if bad == 6 else None):
            p.type = bad
        assert p.type == 5
    p.parameters.temperature_target = float("inf")
    assert p.parameters.temperature_target == float("inf")
    for text in [lambda: str(p.parameters), lambda: str(p), lambda: repr(c)]:
        with pytest.raises(RuntimeError, match="^write JSON error: "):
            text()


def test_references_keep_their_owners_alive():
    c = HitachiClient()
    params = c.parameters
    outputs = c.parameters.outputs
    params.type = 5
    assert json.loads(str(c))["parameters"]["type"] == 5 and params.type == 5
    del c, params
    gc.collect()
    outputs.spins = True
    assert str(outputs) == '{"spins":true}'


# ---- the client's own solve ----


def test_solve_sends_cells_and_reads_the_reply(client, service, s):
    client.parameters.outputs.num_outputs = 2
    result = client.solve(s[0] * s[1] - s[1] * s[2] + 0.5 * s[3] + 3)
    assert isinstance(result, HitachiClient.Result)
    (post,) = service.requests()
    assert (post.method, post.url_path) == ("POST", "/api/v2/solve")
    assert post.headers["authorization"] == "Bearer tok" and post.headers["accept-encoding"] is None
    assert post.json() == {"outputs": {"num_outputs": 2}, "parameters": {}, "type": 4,
                           "model": [[0, 0, 1, 0, 1.0], [1, 0, 2, 0, -1.0], [3, 0, 3, 0, 0.5]]}
    assert (result.status, result.message, result.job_id) == (0, None, "job-1")
    assert list(result.result.energies) == [-2.5, -2.5]
    assert result.result.spins[0] == [(0, 0, -1), (1, 0, 1), (2, 0, 1), (3, 0, -1)]
    assert result.result.execution_time == datetime.timedelta(milliseconds=1.5)


def test_solve_without_token_sends_no_authorization(service, s):
    HitachiClient(url=service.url).solve(s[0] * s[1])
    (post,) = service.requests()
    assert post.url_path == "/solve" and post.headers["authorization"] is None


def test_matrix_objective_warns_about_its_first_variable(client, service):
    gen = VariableGenerator()
    gen.array("Ising", 3)
    m = gen.matrix("Ising", 2)
    m.quadratic = np.array([[0.0, 1.0], [0.0, 0.0]])
    with pytest.warns(Warning, match="^the first variable id in the matrix is not 0, which may cause an inefficiency "
                                     "in the solver.$") as record:
        client.solve(m)
    assert len(record) == 1
    assert service.requests()[0].json()["model"] == [[3, 0, 4, 0, 1.0]]


def test_dry_run_and_refusals_send_nothing(client, service, s, tmp_path):
    assert client.solve(s[0] * s[1], dry_run=True) is None
    client.write_request_data = tmp_path / "request.json"
    client.parameters.type = 3
    with pytest.warns(Warning, match="^Coefficient must be an integer for type 3. The coefficient will be rounded "
                                     "up.$"):
        assert client.solve(s[0] * s[1] * 1.5, True) is None
    assert json.loads((tmp_path / "request.json").read_text()) == {
        "outputs": {}, "parameters": {}, "type": 3, "model": [[0, 0, 1, 0, 2.0]]}
    with pytest.raises(TypeError):
        client.solve(s[0], dry_run=1)
    with pytest.raises(TypeError):
        client.solve(s[0], None)
    q = VariableGenerator().scalar("Binary")
    with pytest.raises(ValueError, match=f"^{DEGREE}$"):
        client.solve(q)
    with pytest.raises(ValueError, match="^HitachiClient cannot treat models with no variables$"):
        client.solve(s[0] - s[0] + 1)
    client.parameters.type = 5
    with pytest.raises(ValueError, match=r"^too many variables for Hitachi CMOS annealing machine \(type 5\)$"):
        client.solve(VariableGenerator().array("Ising", 384 * 384 + 1)[-1])
    assert service.requests() == []


@pytest.mark.parametrize("answer, message", [
    ({"status": 400, "body": "bad model"}, "^400: Bad Request\n  bad model$"),
    ({"status": 400, "body": "  "}, "^400: Bad Request$"),
    ({"status": 500, "json": {"error": "x"}}, '^500: Internal Server Error\n  {"error":"x"}$'),
    ({"json": {"status": 3, "message": "queue full"}}, "^HitachiClient API error\nstatus: 3\nreason: queue full$"),
    ({"json": {"status": 3}}, "^HitachiClient API error\nstatus: 3$"),
    ({"json": {"result": {"spins": [[[0, 0, 1, 1]]]}}},
     r'^Failed to parse JSON response: {"result":{"spins":\[\[\[0,0,1,1\]\]\]}}$'),
    ({"json": {"result": {"spins": [[[0, 0, 200]]]}}},
     r'^Failed to parse JSON response: {"result":{"spins":\[\[\[0,0,200\]\]\]}}$'),
    ({"json": {"message": None}}, r'^Failed to parse JSON response: {"message":null}$'),
])
def test_failures(client, service, s, tmp_path, answer, message):
    service.route("POST", "/solve", answer)
    client.write_request_data = tmp_path / "req.json"
    client.write_response_data = tmp_path / "resp.json"
    with pytest.raises(RuntimeError, match=message):
        client.solve(s[0] * s[1])
    assert (tmp_path / "req.json").read_bytes() == service.requests()[0].body
    assert (tmp_path / "resp.json").exists() == (answer.get("status", 200) == 200)


# ---- result views ----


def test_result_views(client, service, s):
    service.route("POST", "/solve", reply({"execution_time": 1_500_000_999, "energies": [-1.0, 0.0, 2.0],
                                           "spins": [[[3, 7, -1]], [], []], "averaged_spins": [[3, 7, 0.1]],
                                           "averaged_energy": 0.25, "more": 1}, other=[1]))
    r = client.solve(s[0])
    inner = r.result
    assert inner.execution_time == datetime.timedelta(seconds=1.5)
    e = inner.energies
    assert e.dtype == np.float64 and e.shape == (3,) and not e.flags.writeable
    with pytest.raises(ValueError):
        e[0] = 1.0
    del inner
    gc.collect()
    assert list(e) == [-1.0, 0.0, 2.0]  # the view keeps its record alive
    assert r.result is not r.result and str(r.result) == str(r.result)
    assert r.result.spins == [[(3, 7, -1)], [], []]
    assert r.result.averaged_spins == [(3, 7, 0.10000000149011612)]
    assert r.result.averaged_energy == 0.25
    assert repr(r.result).startswith("HitachiClient.Result.Result(")
    assert str(r) == ('{"status":0,"job_id":"j","result":{"execution_time":1500000999,"energies":[-1.0,0.0,2.0],'
                      '"spins":[[[3,7,-1]],[],[]],"averaged_energy":0.25,'
                      '"averaged_spins":[[3,7,0.10000000149011612]]}}')
    for name in ["status", "message", "job_id", "result"]:
        with pytest.raises(AttributeError):
            setattr(r, name, None)

    service.route("POST", "/solve", reply({"execution_time": 90_000 * 10 ** 9}))
    r = client.solve(s[0])
    assert r.result.execution_time == datetime.timedelta(days=1, seconds=3600)
    assert (r.result.averaged_spins, r.result.averaged_energy, r.message) == (None, None, None)
    assert str(r) == '{"status":0,"job_id":"j","result":{"execution_time":90000000000000,"energies":[],"spins":[]}}'


def test_interrupt_during_the_post(client, service, s):
    service.route("POST", "/solve", {"delay_ms": 30000, "sigint_ms": 200})
    with pytest.raises(KeyboardInterrupt):
        client.solve(s[0] * s[1])
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    service.reset()  # the abandoned request is answered to nobody; the next solve is not disturbed
    assert client.solve(s[0] * s[1]).status == 0


# ---- the King's graph and embedding on it ----


@pytest.mark.parametrize("machine, side", [(3, 512), (4, 512), (5, 384)])
def test_graph_of_each_type(machine, side):
    c = HitachiClient()
    c.parameters.type = machine
    g = c.graph
    assert isinstance(g, tolvane.Graph) and g.type == "Kings" and g.shape == [side, side]
    nodes, edges, adjacency = g.nodes, g.edges, g.adjacency
    assert nodes == list(range(side * side))
    assert len(edges) == 4 * side * side - 6 * side + 2
    assert edges[:4] == [(0, 1), (0, side + 1), (1, 2), (1, side + 2)]
    assert adjacency[0] == [1, side + 1, side] and len(adjacency) == side * side
    assert sorted(len(a) for a in adjacency[:side]) == [3, 3] + [5] * (side - 2)
    assert all(not (i % side == side - 1 and j % side == 0) for i, j in edges[:4 * side])


def test_embed_on_the_kings_graph(s):
    graph = HitachiClient().graph
    cycle = s[0] * s[1] + s[1] * s[2] + s[2] * s[3] - s[3] * s[0]
    assert tolvane.to_edges(cycle) == [(0, 1), (1, 2), (2, 3), (0, 3)]
    for method in ["Clique", "MINOR", tolvane.EmbeddingMethod.Parallel]:
        poly, chains, edges = tolvane.embed(cycle, graph, method, datetime.timedelta(seconds=5), 2.0)
        assert edges == [(0, 1), (1, 2), (2, 3), (0, 3)]
        assert len(chains) == 4 and all(c.dtype == np.uint32 and c.ndim == 1 and len(c) > 0 for c in chains)
        used = [int(v) for c in chains for v in c]
        assert len(used) == len(set(used)) and max(used) < 512 * 512
        assert {v.id for v in poly.variables} <= set(used)
    # The clique layout on a King's graph: (n - 1)^2 nodes.
    _, chains, _ = tolvane.embed(cycle, graph, "Clique")
    assert sum(len(c) for c in chains) == 9


# ---- tolvane.solve and parallel_solve ----


def brute_force_minimum(poly, spins):
    best = None
    for values in itertools.product((-1, 1), repeat=len(spins)):
        e = float(poly.substitute({v: x for v, x in zip(spins, values)}))
        best = e if best is None else min(best, e)
    return best


@pytest.mark.parametrize("machine, method, chain_strength", [
    (5, "Minor", 1.0), (4, "Clique", 3.0), (3, "Default", 3.0),
])
def test_solve_finds_the_optimum(client, service, s, machine, method, chain_strength):
    cycle = s[0] * s[1] + s[1] * s[2] + s[2] * s[3] - s[3] * s[0] + 0.5 * s[0]
    client.parameters.type = machine
    client.parameters.outputs.num_outputs = 3
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the rounding of chain couplings on the integer types
        r = tolvane.solve(cycle, client, embedding_method=method, chain_strength=chain_strength, num_solves=2)
    assert r.num_solves == 2 and len(service.requests()) == 2
    assert r.best.objective == brute_force_minimum(cycle, list(s))
    assert isinstance(r.client_result, HitachiClient.Result) and r.client_result.status == 0
    e = r.embedding
    assert e.dst_graph.type == "Kings" and e.dst_graph.shape == [HitachiLimits[machine]] * 2
    assert len(e.chains) == 4 and len(e.values_list) == 6 and len(e.chain_break_fractions) == 6
    request = service.requests()[0].json()
    assert request["type"] == machine and list(request)[-1] == "model"
    assert all(s.time == datetime.timedelta(milliseconds=1.5) for s in r)
    assert r.execution_time == datetime.timedelta(milliseconds=3)


HitachiLimits = {3: 512, 4: 512, 5: 384}


def cycle_model(s):
    return s[0] * s[1] + s[1] * s[2] + s[2] * s[3] - s[3] * s[0]


def hardware_width(client, model):
    """The variable count of the embedded polynomial: one above its largest node (the clique layout
    is the same on every run)."""
    r = tolvane.solve(model, client, dry_run=True, embedding_method="Clique")
    return max(v.id for v in r.embedding.poly.variables) + 1


@pytest.mark.parametrize("spins, message", [
    ([[[384, 0, 1]]], r"^one of the spin exceeded client limit; expected spin is 0 <= x < 384, 0 <= y < 384, "
                      r"actual x: 384 y: 0$"),
    ([[[0, 384, 1]]], r"^one of the spin exceeded client limit; expected spin is 0 <= x < 384, 0 <= y < 384, "
                      r"actual x: 0 y: 384$"),
    ([[[383, 383, 1]]], r"^converted index is out of range;expected range : 0<= index < {v}, actual 147455$"),
    ("too long", r"^the length of spin array in response too large; expected length is <= {v}, actual {v1}$"),
])
@pytest.mark.filterwarnings("ignore:Coefficient must be an integer")
def test_decoding_checks_end_the_run(client, service, s, spins, message):
    client.parameters.type = 5
    model = cycle_model(s)
    v = hardware_width(client, model)
    if spins == "too long":
        spins = [[[0, 0, 1]] * (v + 1)]
    service.configure(replies={"2": reply({"spins": spins})})
    with pytest.raises(RuntimeError, match=message.format(v=v, v1=v + 1)):
        tolvane.solve(model, client, embedding_method="Clique", num_solves=3)
    assert len(service.requests()) == 3  # every solve ran; the decoding ended the call


@pytest.mark.filterwarnings("ignore:Coefficient must be an integer")
def test_partial_spins_and_exactly_the_width(client, service, s):
    client.parameters.type = 5
    model = cycle_model(s)
    v = hardware_width(client, model)
    service.route("POST", "/solve", reply({"spins": [[[0, 0, -1]] * v, []], "energies": [0.0, 0.0]}))
    r = tolvane.solve(model, client, embedding_method="Clique", filter_solution=False)
    # V entries are accepted; the cells without a spin have no value.
    hardware = r.embedding.values_list
    assert len(hardware) == 2 and [v for _, v in hardware[0].items()] == [-1.0] and len(hardware[1]) == 0
    assert len(r) == 2 and len(r.intermediate.values_list[0]) == 1 and len(r.intermediate.values_list[1]) == 0


def test_trivial_model_sends_nothing(client, service, s, logs):
    r = tolvane.solve(s[0] - s[0] + 2, client, num_solves=2)
    assert service.requests() == []
    assert logs(logging.WARNING) == [TRIVIAL] * 2
    assert r.num_solves == 2 and r.client_result is None and [x.objective for x in r] == [2, 2]


def test_dry_run_sends_nothing_but_embeds(client, service, s, tmp_path):
    client.write_request_data = tmp_path / "request.json"
    r = tolvane.solve(cycle_model(s), client, dry_run=True, num_solves=2)
    assert service.requests() == []
    assert r.num_solves == 2 and len(r) == 0 and r.client_result is None
    assert r.embedding is not None and len(r.embedding.chains) == 4
    request = json.loads((tmp_path / "request.json").read_text())
    assert request["type"] == 4 and len(request["model"]) > 0
    client.parameters.type = 5
    client.parameters.parameters.temperature_initial = float("nan")
    with pytest.raises(RuntimeError, match="^write JSON error: "):
        tolvane.solve(cycle_model(s), client, dry_run=True)


def test_a_failed_solve_is_skipped(client, service, s, logs):
    service.configure(replies={"2": {"status": 500, "body": "down"}})
    r = tolvane.solve(cycle_model(s), client, num_solves=3)
    assert len(service.requests()) == 3 and r.num_solves == 2
    assert logs(logging.ERROR)[0] == "solve 1: RuntimeError: 500: Internal Server Error\n  down"
    service.configure(replies={"4": {"json": {"status": 2, "message": "no"}}})
    with pytest.raises(RuntimeError, match="^HitachiClient API error\nstatus: 2\nreason: no$"):
        tolvane.solve(cycle_model(s), client)  # a single solve rethrows


def test_refusals_of_the_machine_end_the_run(client, service, s):
    client.parameters.type = 5
    with pytest.raises(ValueError, match=r"^coefficient is out of the acceptable range for type 5 \(possibly due to "
                                         r"chain constraints\)$"):
        tolvane.solve(10 * s[0] * s[1], client, num_solves=3)
    assert service.requests() == []


def test_parallel_solve(client, service, s):
    models = [cycle_model(s), cycle_model(s) + s[1], s[0] * s[2]]
    clients = [client, HitachiClient(url=service.url), client]
    results = tolvane.parallel_solve(models, clients, embedding_method="Minor")
    assert len(service.requests()) == 3
    for model, r in zip(models, results):
        assert r.best.objective == brute_force_minimum(model, list(s))
        assert r.embedding.dst_graph.shape == [512, 512]


def test_https_verifies_the_service(start_fake_service, monkeypatch, s):
    service = start_fake_service("hitachi", tls=True)
    client = HitachiClient(token="tok", url=service.url + "/api/v2")
    with pytest.raises(RuntimeError):
        client.solve(s[0] * s[1])  # an unknown certificate authority: the token is never sent
    assert service.requests() == []
    monkeypatch.setenv("SSL_CERT_FILE", service.ca_file)
    assert client.solve(s[0] * s[1]).status == 0
    assert service.requests()[0].headers["authorization"] == "Bearer tok"
