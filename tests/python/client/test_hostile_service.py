"""Every web client against a hostile service (tests/fixtures/client/common/hostile.py).

Replies past a bound run in a child process per client (the five at once): it lowers the body
bound through the module's test hook, reads its peak memory around each call (VmHWM, reset
before it) and, last, takes a SIGINT during an endless body and watches its worker go. Replies
cut short are errors on every road: the first attempt's warning comes, and a SIGINT ends the
retry wait. Reply bytes that are not UTF-8 reach Python's exception replaced.
"""

import base64
import json
import logging
import os
import subprocess
import sys

import pytest

import tolvane
from fake_service import FakeService

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
BODY_BOUND = 16 << 20

# Per client: its plug-in, how it is made for the service at `url`, and the route of its
# submission, which a solve of a tiny model takes.
CLIENTS = {
    "TolvaneAEClient": ("engine", 'tolvane.TolvaneAEClient(token="tok", url=url)', "POST", "/v1/sync/solve"),
    "VarlentaClient": ("legacy_engine", 'tolvane.VarlentaClient(token="tok", url=url)', "POST", "/solve"),
    "FujitsuDA4Client": ("da", 'tolvane.FujitsuDA4Client(token="tok", url=url + "/da")', "POST", "/async/qubo/solve"),
    "ToshibaSQBM2Client": ("sqbm", 'tolvane.ToshibaSQBM2Client(token="tok", url=url)', "POST", "/solver/qubo"),
    "HitachiClient": ("hitachi", 'tolvane.HitachiClient(token="tok", url=url)', "POST", "/solve"),
}

PAST_A_BOUND = {
    "announced_huge": "the reply body exceeds 16 MiB",
    "endless_chunked": "the reply body exceeds 16 MiB",
    "endless_close": "the reply body exceeds 16 MiB",
    "endless_status_line": "the reply status line exceeds 4 KiB",
    "endless_header_line": "the reply headers exceed 64 KiB",
    "many_header_fields": "the reply headers exceed 100 fields",
}

# What every child process begins with: its spec, the module, the fake service, and readings of
# its own memory (kB) and threads.
PRELUDE = r"""
import json, logging, os, resource, sys, time
spec = json.loads(sys.argv[1])
sys.path[:0] = spec["sys_path"]
import tolvane
from fake_service import FakeService

def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key + ":"))

def threads():
    return len(os.listdir("/proc/self/task"))

# Under the address sanitizer freed memory waits in its quarantine: peaks tell nothing there.
with open("/proc/self/maps") as maps:
    asan = any("libasan" in line for line in maps)

def interrupted(model, client):
    try:
        tolvane.solve(model, client)
        return False
    except KeyboardInterrupt:
        return True
"""

CHILD = PRELUDE + r"""
if not asan:  # a reply read without bound fails here instead of taking the machine
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
tolvane._set_reply_limits(body=spec["bound"])
x = tolvane.VariableGenerator().array("Binary", 3)
model = tolvane.Model(x[0] * x[1] - x[2] + 2 * x[0] * x[2])
results = {}
with FakeService(spec["plugin"], "hostile") as s:
    url = s.url
    for kind in spec["kinds"]:
        s.reset()
        s.route(spec["method"], spec["route"], {"kind": kind})
        client = eval(spec["make"])
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # VmHWM starts again from the current use
        before, start = status("VmRSS"), time.monotonic()
        try:
            tolvane.solve(model, client)
            error = None
        except Exception as e:
            error = [type(e).__name__, str(e)]
        results[kind] = {"error": error, "seconds": time.monotonic() - start,
                         "peak_mib": (status("VmHWM") - before) / 1024}
    tolvane._set_reply_limits()  # the built-in bounds: the body is still read when the signal comes
    s.reset()
    s.route(spec["method"], spec["route"], {"kind": "endless_trickle", "sigint_ms": 300})
    client = eval(spec["make"])
    count = threads()
    stopped = interrupted(model, client)
    start = time.monotonic()
    while threads() > count and time.monotonic() - start < 10:
        time.sleep(0.005)
    gone = time.monotonic() - start
    rss = status("VmRSS")
    time.sleep(0.3)
    results["sigint"] = {"interrupted": stopped, "worker_gone_s": gone, "threads_left": threads() - count,
                         "growth_mib": (status("VmRSS") - rss) / 1024}
print(json.dumps(results))
"""


@pytest.fixture(scope="module")
def child_results():
    children = {}
    for name, (plugin, make, method, route) in CLIENTS.items():
        spec = {"sys_path": [os.path.join(FIXTURES, "client", "common"), FIXTURES], "plugin": plugin, "make": make,
                "method": method, "route": route, "kinds": list(PAST_A_BOUND) + ["gzip_bomb"], "bound": BODY_BOUND}
        children[name] = subprocess.Popen([sys.executable, "-c", CHILD, json.dumps(spec)], stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, text=True)
    out = {}
    for name, child in children.items():
        stdout, stderr = child.communicate()
        out[name] = (child.returncode, stdout, stderr)
    return out


def result_of(child_results, name):
    returncode, stdout, stderr = child_results[name]
    assert returncode == 0, stderr
    return json.loads(stdout)


@pytest.mark.parametrize("kind", PAST_A_BOUND)
@pytest.mark.parametrize("name", CLIENTS)
def test_a_reply_past_a_bound_ends_at_once_in_little_memory(child_results, name, kind):
    r = result_of(child_results, name)[kind]
    assert r["error"] == ["RuntimeError", PAST_A_BOUND[kind]]
    assert r["seconds"] < 10 and r["peak_mib"] < 128


@pytest.mark.parametrize("name", CLIENTS)
def test_a_gzip_bomb_nobody_asked_for_stays_compressed(child_results, name):
    # No client asks for gzip: the body is read as its 290 KiB and fails as the reply it is.
    r = result_of(child_results, name)["gzip_bomb"]
    assert r["error"][0] == "RuntimeError" and r["peak_mib"] < 128
    if name in ("TolvaneAEClient", "VarlentaClient"):
        assert r["error"][1].startswith("Failed to parse JSON response: \\x1f\ufffd\\x08\\x00")


@pytest.mark.parametrize("name", CLIENTS)
def test_a_worker_stopped_during_an_endless_body_is_gone(child_results, name):
    r = result_of(child_results, name)["sigint"]
    assert r["interrupted"] and r["threads_left"] <= 0
    assert r["worker_gone_s"] < 1 and r["growth_mib"] < 8


# ---- what the whole process holds: replies read side by side, and tunnels stopped --------------

PROCESS = PRELUDE + r"""
def sockets():
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink("/proc/self/fd/" + fd).startswith("socket:")
        except OSError:
            pass
    return count

x = tolvane.VariableGenerator().array("Binary", 3)
model = tolvane.Model(x[0] * x[1] - x[2] + 2 * x[0] * x[2])
out = {}
with FakeService("engine", "hostile") as s:
    # Six jobs at once, each against a body without end, under one lowered budget.
    tolvane._set_reply_limits(body=spec["budget"])
    s.route("POST", "/v1/sync/solve", {"kind": "endless_close"})
    clients = [tolvane.TolvaneAEClient(token="tok", url=s.url) for _ in range(6)]
    logged = []
    handler = logging.Handler()
    handler.emit = lambda record: logged.append(record.getMessage())
    logging.getLogger("tolvane").addHandler(handler)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status("VmRSS")
    results = tolvane.parallel_solve(model, clients)
    out["side_by_side"] = {"results": [r is not None for r in results], "growth_mb": (status("VmHWM") - before) * 1024 / 1e6,
                           "failures": [m for m in logged if m.startswith("solve ")], "asan": asan}

    # One reply announces nearly the whole budget and stalls after ten bytes: the three others,
    # read meanwhile, are whole, and so is the stalled one in the end.
    s.reset()
    solution = {"values": [0, 0, 0], "objective": 0.0, "status": "Feasible", "time_stamp_ms": 1.0}
    s.route("POST", "/v1/sync/solve", {"kind": "stalled_length", "json": {"solutions": [solution]},
                                       "announce": spec["budget"] - 50, "stall_ms": 1000}, then="pass")
    logged.clear()
    results = tolvane.parallel_solve(model, [tolvane.TolvaneAEClient(token="tok", url=s.url) for _ in range(4)])
    out["stalled"] = {"results": [r is not None for r in results], "posts": len(s.requests(method="POST")),
                      "failures": [m for m in logged if m.startswith("solve ")]}

    # Chunked bodies under a body bound of 1 MiB, their data padded to a size.
    tolvane._set_reply_limits(body=1 << 20)
    out["chunked"] = {}
    for size, piece in spec["chunked"]:
        s.reset()
        reply = {"solutions": [solution], "pad": ""}
        reply["pad"] = "p" * (size - len(json.dumps(reply, separators=(",", ":"))))
        s.route("POST", "/v1/sync/solve", {"kind": "chunked", "json": reply, "chunk": piece})
        try:
            outcome = tolvane.solve(model, tolvane.TolvaneAEClient(token="tok", url=s.url)).best.objective
        except RuntimeError as e:
            outcome = str(e)
        out["chunked"][f"{size}/{piece}"] = outcome
    tolvane._set_reply_limits()

    # A proxy that takes the CONNECT and never answers; the signal comes while the worker waits.
    s.reset()
    s.route("CONNECT", "/{target}", {"kind": "silent", "sigint_ms": 100})
    base = threads(), sockets()
    rounds = []
    for _ in range(5):
        client = tolvane.TolvaneAEClient(token="tok", url="https://service.invalid", proxy=s.url)
        stopped = interrupted(model, client)
        stop = time.monotonic()
        while (threads(), sockets()) > base and time.monotonic() - stop < 5:
            time.sleep(0.005)
        rounds.append({"interrupted": stopped, "gone_s": time.monotonic() - stop,
                       "threads_left": threads() - base[0], "sockets_left": sockets() - base[1]})
    out["tunnel"] = {"rounds": rounds, "connects": len(s.requests(method="CONNECT"))}
print(json.dumps(out))
"""
BUDGET = 64 << 20
KIB, MIB = 1 << 10, 1 << 20
# Data size, chunk size, and the outcome under a body bound of 1 MiB: the objective, or the error.
CHUNKED = [(200 * KIB, 1, 0.0), (200 * KIB, 16, 0.0), (200 * KIB, 4096, 0.0), (MIB, 1, 0.0),
           (MIB + 1, 1, "the reply body exceeds 1 MiB"), (MIB + 1, 4096, "the reply body exceeds 1 MiB")]


@pytest.fixture(scope="module")
def process_results():
    spec = {"sys_path": [os.path.join(FIXTURES, "client", "common"), FIXTURES], "budget": BUDGET,
            "chunked": [(size, piece) for size, piece, _ in CHUNKED]}
    child = subprocess.run([sys.executable, "-c", PROCESS, json.dumps(spec)], capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


def test_replies_read_side_by_side_share_one_budget(process_results):
    # The bound holds for every reply held at one time: six endless bodies together grow the
    # process by the budget and a read block each at most.
    r = process_results["side_by_side"]
    # Each fails as the first bound it meets: the budget of all (most often) or its own.
    assert r["results"] == [False] * 6
    assert len(r["failures"]) == 6 and set(r["failures"]) <= {
        "solve 0: RuntimeError: the replies held at once exceed 64 MiB",
        "solve 0: RuntimeError: the reply body exceeds 64 MiB"}
    assert r["asan"] or r["growth_mb"] < 192, r


def test_a_stalled_reply_holds_only_what_it_has_sent(process_results):
    # Announcing a length takes nothing of the budget: the other jobs are not refused meanwhile.
    assert process_results["stalled"] == {"results": [True] * 4, "posts": 4, "failures": []}


def test_a_chunked_body_is_counted_without_its_framing(process_results):
    # 1 MiB of data in 1-byte chunks is 6 MiB sent: the chunk lines and line ends are no body.
    assert process_results["chunked"] == {f"{size}/{piece}": outcome for size, piece, outcome in CHUNKED}


def test_a_stop_ends_a_tunnel_that_never_opens(process_results):
    # Each interrupted solve leaves no thread and no socket behind, within a second.
    r = process_results["tunnel"]
    assert r["connects"] == 5
    for done in r["rounds"]:
        assert done["interrupted"] and done["gone_s"] < 1, done
        assert done["threads_left"] <= 0 and done["sockets_left"] <= 0, done


# ---- replies cut short, and reply bytes that are not UTF-8, in this process --------------------


@pytest.fixture(scope="module")
def module_services():
    services = {plugin: FakeService(plugin, "hostile") for plugin, _, _, _ in CLIENTS.values()}
    yield services
    for service in services.values():
        service.stop()


@pytest.fixture
def service_of(module_services):
    for service in module_services.values():
        service.reset()

    def find(name):
        service = module_services[CLIENTS[name][0]]
        return service, eval(CLIENTS[name][1], {"tolvane": tolvane, "url": service.url})

    return find


@pytest.fixture
def warnings(caplog):
    caplog.set_level(logging.WARNING, logger="tolvane")
    return lambda: [r.getMessage() for r in caplog.records if r.name == "tolvane"]


def solve(client, model):
    return tolvane.solve(model, client)


def version(client, model):
    return client.version


def as_job(client, model):
    # Settings that send the solve as a polled job, with short waits.
    if isinstance(client, tolvane.TolvaneAEClient):
        client.parameters.time_limit_ms = 10
        client.async_threshold_ms = 1
    else:
        client.parameters.timeout = 1
        client.async_threshold = 0
    return tolvane.solve(model, client)


ROADS = [
    ("TolvaneAEClient", "GET", "/v1/health", version),
    ("TolvaneAEClient", "POST", "/v1/sync/solve", solve),
    ("TolvaneAEClient", "POST", "/v1/async/solve", as_job),
    ("TolvaneAEClient", "GET", "/v1/jobs/{id}", as_job),
    ("VarlentaClient", "GET", "/health", version),
    ("VarlentaClient", "POST", "/solve", solve),
    ("VarlentaClient", "POST", "/v0/async/solve", as_job),
    ("FujitsuDA4Client", "GET", "/healthcheck", lambda c, m: c.get_jobs()),
    ("FujitsuDA4Client", "GET", "/async/jobs", lambda c, m: c.get_jobs()),
    ("FujitsuDA4Client", "POST", "/async/qubo/solve", solve),
    ("FujitsuDA4Client", "GET", "/async/jobs/result/{id}", lambda c, m: c.get_job_result("j1")),
    ("FujitsuDA4Client", "DELETE", "/async/jobs/result/{id}", lambda c, m: c.delete_job_result("j1")),
    ("ToshibaSQBM2Client", "GET", "/version", version),
    ("ToshibaSQBM2Client", "POST", "/solver/qubo", solve),
    ("HitachiClient", "POST", "/solve", solve),
]
CUT = [(*road, "cut_chunked") for road in ROADS] + [(*road, "cut_length") for road in ROADS if road[3] is solve]


@pytest.mark.parametrize("name, method, path, call, kind", CUT)
def test_a_reply_cut_short_is_an_error_on_every_road(service_of, model, warnings, name, method, path, call, kind):
    # A cut chunked reply holds a whole JSON value: read as complete, it would be taken.
    service, client = service_of(name)
    service.route(method, path, {"kind": kind, "json": {}, "sigint_ms": 300})
    with pytest.raises(KeyboardInterrupt):  # the signal comes in the wait before the second attempt
        call(client, model)
    assert "Response error, retrying after sleep 1 second (1/3)" in warnings()
    assert len(service.requests(path=path, method=method)) == 1


NOT_UTF8 = base64.b64encode(b"\xff\xfe<p>\x00</p>").decode()
SHOWN = "\ufffd\ufffd<p>\\x00</p>"  # the NUL a control, shown escaped


@pytest.mark.parametrize("name, method, path, reply, call, message", [
    ("TolvaneAEClient", "POST", "/v1/sync/solve", {"base64": NOT_UTF8}, solve, "Failed to parse JSON response: " + SHOWN),
    ("TolvaneAEClient", "POST", "/v1/sync/solve", {"status": 500, "base64": NOT_UTF8}, solve,
     "500: Internal Server Error\n  " + SHOWN),
    ("TolvaneAEClient", "POST", "/v1/sync/solve", {"json": {"solutions": []}, "gzip": True}, solve,
     "Failed to parse JSON response: \\x1f\ufffd\\x08\\x00"),
    ("TolvaneAEClient", "GET", "/v1/health", {"base64": NOT_UTF8}, version, "Failed to parse JSON response: " + SHOWN),
    ("TolvaneAEClient", "GET", "/v1/jobs/{id}", {"base64": NOT_UTF8}, as_job, "Failed to parse JSON response: " + SHOWN),
    ("VarlentaClient", "POST", "/solve", {"base64": NOT_UTF8}, solve, "Failed to parse JSON response: " + SHOWN),
    ("VarlentaClient", "POST", "/solve", {"status": 400, "base64": NOT_UTF8}, solve, "400: Bad Request\n  " + SHOWN),
    ("VarlentaClient", "GET", "/health", {"base64": NOT_UTF8}, version, "Failed to parse JSON response: " + SHOWN),
    ("ToshibaSQBM2Client", "POST", "/solver/qubo", {"status": 502, "base64": NOT_UTF8}, solve,
     "502: Bad Gateway, " + SHOWN),
    ("HitachiClient", "POST", "/solve", {"status": 500, "base64": NOT_UTF8}, solve, "500: Internal Server Error\n  " + SHOWN),
])
def test_reply_bytes_that_are_not_utf8_reach_the_message_replaced(service_of, model, name, method, path, reply, call,
                                                                 message):
    service, client = service_of(name)
    service.route(method, path, reply)
    with pytest.raises(RuntimeError) as info:
        call(client, model)
    assert type(info.value) is RuntimeError and str(info.value).startswith(message)


def excerpt(text):
    return text[:1024] + f"... ({len(text.encode())} bytes in all)"


JUNK = "j" * (8 << 20)
EXCERPT = excerpt(JUNK)


@pytest.mark.parametrize("name, method, path, reply, call, message", [
    ("TolvaneAEClient", "POST", "/v1/sync/solve", {"body": JUNK}, solve, "Failed to parse JSON response: " + EXCERPT),
    ("TolvaneAEClient", "POST", "/v1/sync/solve", {"status": 500, "body": JUNK}, solve,
     "500: Internal Server Error\n  " + EXCERPT),
    ("TolvaneAEClient", "POST", "/v1/sync/solve", {"status": 400, "json": {"error": JUNK}}, solve,
     "400: Bad Request, " + EXCERPT),
    ("TolvaneAEClient", "GET", "/v1/jobs/{id}", {"body": JUNK}, as_job, "Failed to parse JSON response: " + EXCERPT),
    ("TolvaneAEClient", "GET", "/v1/jobs/{id}", {"json": {"status": JUNK}}, as_job, "Unknown job status: " + EXCERPT),
    ("TolvaneAEClient", "GET", "/v1/jobs/{id}", {"json": {"status": "Error", "error": JUNK}}, as_job, EXCERPT),
    ("VarlentaClient", "POST", "/solve", {"body": JUNK}, solve, "Failed to parse JSON response: " + EXCERPT),
    ("VarlentaClient", "GET", "/health", {"status": 503, "body": JUNK}, version, "503: Service Unavailable, " + EXCERPT),
    ("ToshibaSQBM2Client", "POST", "/solver/qubo", {"status": 502, "body": JUNK}, solve, "502: Bad Gateway, " + EXCERPT),
    ("HitachiClient", "POST", "/solve", {"json": {"status": JUNK}}, solve,
     "Failed to parse JSON response: " + excerpt(json.dumps({"status": JUNK}, separators=(",", ":")))),
])
def test_messages_quote_a_short_excerpt_of_the_reply(service_of, model, caplog, name, method, path, reply, call, message):
    service, client = service_of(name)
    service.route(method, path, reply)
    with pytest.raises(Exception) as info:
        call(client, model)
    assert str(info.value) == message
    if call is solve:  # parallel_solve logs the failure: the same excerpt
        caplog.set_level(logging.ERROR, logger="tolvane")
        assert tolvane.parallel_solve(model, [client]) == [None]
        assert f"solve 0: RuntimeError: {message}" in [r.getMessage() for r in caplog.records]


# ---- a status line within its bound under a small stack, in a child process --------------------

# A thread's default stack is the stack limit the process started with: this lowers the limit and
# then becomes the child.
SMALL_STACK = ("import os, resource, sys; limit = int(sys.argv[1]) << 10; "
               "resource.setrlimit(resource.RLIMIT_STACK, (limit, resource.getrlimit(resource.RLIMIT_STACK)[1])); "
               "os.execv(sys.argv[2], sys.argv[2:])")
STACK_CHILD = PRELUDE + r"""
x = tolvane.VariableGenerator().array("Binary", 3)
model = tolvane.Model(x[0] * x[1] - x[2] + 2 * x[0] * x[2])
out = [resource.getrlimit(resource.RLIMIT_STACK)[0] >> 10]
for call in spec["calls"]:
    client = tolvane.TolvaneAEClient(token="tok", url=spec["url"])
    try:
        if call == "solve":
            out.append(tolvane.solve(model, client).best.objective)
        else:
            out.append([r and r.best.objective for r in tolvane.parallel_solve(model, [client])])
    except Exception as e:
        out.append([type(e).__name__, str(e)])
print(json.dumps(out))
"""
ENGINE_REPLY = {"solutions": [{"time_stamp_ms": 1.0, "objective": -1.0, "values": [0, 0, 1], "status": "Feasible"}],
                "version": "1.1.0"}
LONG_LINE = "the reply status line exceeds 4 KiB"


def test_a_status_line_within_its_bound_is_read_under_a_small_stack(service_of):
    # Status lines of 4 KiB and one byte more, line end counted, each under solve and parallel_solve.
    cases = [(4096, "solve", -1.0), (4096, "parallel_solve", [-1.0]),
             (4097, "solve", ["RuntimeError", LONG_LINE]), (4097, "parallel_solve", [None])]
    service, _ = service_of("TolvaneAEClient")
    service.route("POST", "/v1/sync/solve", *[{"reason": "R" * (n - len("HTTP/1.1 200 \r\n")), "json": ENGINE_REPLY}
                                              for n, _, _ in cases])
    spec = {"sys_path": [os.path.join(FIXTURES, "client", "common"), FIXTURES], "url": service.url,
            "calls": [call for _, call, _ in cases]}
    child = subprocess.run([sys.executable, "-c", SMALL_STACK, "256", sys.executable, "-c", STACK_CHILD,
                            json.dumps(spec)], capture_output=True, text=True)
    assert child.returncode == 0, child.stderr[-4000:]
    assert json.loads(child.stdout) == [256] + [want for _, _, want in cases]
    assert f"solve 0: RuntimeError: {LONG_LINE}" in child.stderr
    assert len(service.requests(method="POST")) == len(cases)
