"""The interrupt key at the very start of a solve, in fresh processes (the first solve of each).

A SIGINT that comes after a solve has begun but before its first blocking call has put the
program's handler in place waits in the interpreter; the first blocking call must take it as a
stop before it sends anything. Each child writes a line right before it calls solve or
parallel_solve, and the test sends SIGINT a swept delay after that line. The submission route
never answers (hostile.py's "silent"), so a lost key would leave the child waiting: it must
raise KeyboardInterrupt at once, and the service must see no request that arrived clearly after
the key. Each child talks under a path prefix of its own, by which its requests are told apart.

Besides the sweep: a key during a long embedding (which runs on) stops the solve at the blocking
step after it, with nothing sent; a job written in Python under parallel_solve stays the
interpreter's to interrupt; a KeyboardInterrupt raised in Python code that a solve runs stays one.
"""

import json
import os
import random
import select
import signal
import subprocess
import sys
import time
import warnings
from concurrent.futures import ThreadPoolExecutor

import pytest

import tolvane
from fake_service import FakeService

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
MODULE_DIR = os.path.dirname(os.path.abspath(tolvane.__file__))
BOUND = 2.0  # seconds from the key to KeyboardInterrupt; a lost key waits for a second one
# A request may still arrive this long after the parent sent the key: one already on its way, or
# one sent before the child's handler ran (signal delivery waits for a thread to be scheduled).
SLACK = 0.05
WORKERS = max(2, min(8, os.cpu_count() or 2))

# Per road: the service's plug-in, the client (made as `c` for the service at `url`), and the
# submission route, which stays silent; what a client sends before it is answered as usual.
ROADS = {
    "TolvaneAEClient sync": ("engine", 'c = tolvane.TolvaneAEClient(token="tok", url=url)', "/v1/sync/solve"),
    "TolvaneAEClient job": ("engine", 'c = tolvane.TolvaneAEClient(token="tok", url=url)\n'
                            "c.parameters.time_limit_ms = 10\nc.async_threshold_ms = 1", "/v1/async/solve"),
    "VarlentaClient sync": ("legacy_engine", 'c = tolvane.VarlentaClient(token="tok", url=url)', "/solve"),
    "VarlentaClient job": ("legacy_engine", 'c = tolvane.VarlentaClient(token="tok", url=url)\n'
                           "c.parameters.timeout = 1\nc.async_threshold = 0", "/v0/async/solve"),
    "FujitsuDA4Client job": ("da", 'c = tolvane.FujitsuDA4Client(token="tok", url=url + "/da")', "/async/qubo/solve"),
    "ToshibaSQBM2Client sync": ("sqbm", 'c = tolvane.ToshibaSQBM2Client(token="tok", url=url)', "/solver/qubo"),
    "HitachiClient sync": ("hitachi", 'c = tolvane.HitachiClient(token="tok", url=url)', "/solve"),
}
PARALLEL = ["TolvaneAEClient sync", "VarlentaClient job", "FujitsuDA4Client job", "ToshibaSQBM2Client sync",
            "HitachiClient sync"]

CHILD = r"""
import json, signal, sys, time
spec = json.loads(sys.argv[1])
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.path[:0] = spec["sys_path"]
import tolvane

def make(code, url):
    scope = {"tolvane": tolvane, "url": url}
    exec(code, scope)
    return scope["c"]

x = tolvane.VariableGenerator().array("Binary", spec["size"])
if spec["size"] == 3:
    model = tolvane.Model(x[0] * x[1] - x[2] + 2 * x[0] * x[2])
else:  # a ring: the embedding takes a while, the request is small
    model = tolvane.Model(tolvane.sum([x[i] * x[(i + 1) % spec["size"]] - x[i] for i in range(spec["size"])]))
class Spinning:
    # A client written in Python: it announces itself and spins in Python code for a while.
    acceptable_degrees = tolvane.AcceptableDegrees({"Binary": "Quadratic"})

    def solve(self, objective, constraints, dry_run):
        print("start", flush=True)
        end = time.monotonic() + 20
        while time.monotonic() < end:
            time.sleep(0.002)

clients = [make(code, url) for code, url in spec["clients"]]
line = "start"
if spec["measure"]:  # a dry run first tells how long the embedding takes here
    t = time.monotonic()
    tolvane.solve(model, clients[0], dry_run=True)
    line = str(time.monotonic() - t)
try:
    if spec["spinning"]:  # the web jobs only build their requests; the key comes while it spins
        tolvane.parallel_solve(model, clients + [Spinning()], dry_run=[True] * len(clients) + [False])
    else:
        print(line, flush=True)
        if spec["parallel"]:
            tolvane.parallel_solve(model, clients)
        else:
            tolvane.solve(model, clients[0])
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
except BaseException as e:
    outcome = f"{type(e).__name__}: {e}"
print(json.dumps({"outcome": outcome, "at": time.monotonic()}), flush=True)
"""


def read_line(child, timeout):
    ready, _, _ = select.select([child.stdout], [], [], timeout)
    return child.stdout.readline() if ready else ""


def run_child(module_dir, clients, delay, parallel=False, size=3, measure=False, spinning=False):
    """One child: its line, SIGINT `delay` seconds after it (a fraction of the measured dry run
    with `measure`), and the outcome; a lost key gets a second SIGINT after BOUND."""
    spec = {"sys_path": [module_dir, os.path.join(FIXTURES, "client", "common")], "clients": clients,
            "parallel": parallel, "size": size, "measure": measure, "spinning": spinning}
    child = subprocess.Popen([sys.executable, "-c", CHILD, json.dumps(spec)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    run = {"delay": delay, "sent": None, "outcome": None, "seconds": None, "second_key": False}
    try:
        line = read_line(child, 60)
        if line:
            if measure:
                run["dry_run"] = float(line)
                delay = run["delay"] = delay * float(line)
            time.sleep(delay)
            run["sent"] = time.monotonic()
            os.kill(child.pid, signal.SIGINT)
            done = read_line(child, BOUND)
            if not done:
                run["second_key"] = True
                os.kill(child.pid, signal.SIGINT)
                done = read_line(child, 20)
            if done:
                reply = json.loads(done)
                run["outcome"], run["seconds"] = reply["outcome"], reply["at"] - run["sent"]
    finally:
        try:
            _, stderr = child.communicate(timeout=30)
        except subprocess.TimeoutExpired:  # a child deaf to two keys: the run has failed
            child.kill()
            child.communicate()
            raise
    run["stderr"] = stderr[-2000:]
    return run


class Services:
    """One fake service per plug-in, each with every submission route of its roads silent."""

    def __init__(self):
        self.by_plugin = {}
        for plugin, _, route in ROADS.values():
            if plugin not in self.by_plugin:
                self.by_plugin[plugin] = FakeService(plugin, "hostile")
            self.by_plugin[plugin].route("POST", route, {"kind": "silent"})
        self.next_prefix = 0

    def client(self, road):
        """The client of `road` under a fresh prefix, as the child makes it, and that prefix."""
        plugin, code, _ = ROADS[road]
        self.next_prefix += 1
        prefix = f"/run{self.next_prefix}"
        return (code, self.by_plugin[plugin].url + prefix), (plugin, prefix)

    def requests(self):
        """Every logged request as (plug-in, path, arrival)."""
        return [(plugin, r.url_path, r.time) for plugin, s in self.by_plugin.items() for r in s.requests()]

    def close(self):
        for service in self.by_plugin.values():
            service.stop()


def late_requests(run, requests):
    """The requests of the run's clients that arrived more than SLACK after its key: seconds after it."""
    return sorted(t - run["sent"] for plugin, path, t in requests
                  if (plugin, path.split("/")[1]) in run["prefixes"] and t > run["sent"] + SLACK)


def sweep(module_dir, runs_per_road, parallel_runs, seed=20240):
    """Every road, then parallel_solve over several web clients, at random delays of 0-50 ms."""
    rng = random.Random(seed)
    services = Services()
    try:
        plans = []
        for road in ROADS:
            for _ in range(runs_per_road):
                client, prefix = services.client(road)
                plans.append((road, [client], [prefix], False, rng.uniform(0, 0.05)))
        for _ in range(parallel_runs):
            pairs = [services.client(road) for road in PARALLEL]
            plans.append(("parallel_solve", [c for c, _ in pairs], [p for _, p in pairs], True, rng.uniform(0, 0.05)))
        with ThreadPoolExecutor(WORKERS) as pool:
            futures = [pool.submit(run_child, module_dir, clients, delay, parallel) for _, clients, _, parallel, delay
                       in plans]
            runs = [f.result() for f in futures]
        requests = services.requests()
    finally:
        services.close()
    for (road, _, prefixes, _, _), run in zip(plans, runs):
        run["road"], run["prefixes"] = road, [(plugin, prefix[1:]) for plugin, prefix in prefixes]
        run["late"] = late_requests(run, requests)
    return runs


def lost(run):
    return run["outcome"] != "KeyboardInterrupt" or run["second_key"] or run["seconds"] > BOUND


@pytest.fixture(scope="module")
def swept():
    return sweep(MODULE_DIR, runs_per_road=72, parallel_runs=40)


@pytest.mark.parametrize("road", list(ROADS) + ["parallel_solve"])
def test_a_key_right_after_the_start_stops_the_solve_before_it_sends(swept, road):
    runs = [r for r in swept if r["road"] == road]
    assert len(runs) >= 40
    assert [r for r in runs if lost(r)] == []
    assert [r for r in runs if r["late"]] == []


@pytest.mark.parametrize("parallel", [False, True], ids=["solve", "parallel_solve"])
def test_a_key_during_the_embedding_stops_before_the_request(parallel):
    # 500 variables on the King's graph: the key comes a quarter into the embedding, which runs
    # on as it must; the stop comes at the first blocking step after it, which sends nothing.
    services = Services()
    try:
        client, prefix = services.client("HitachiClient sync")
        run = run_child(MODULE_DIR, [client], 0.25, parallel=parallel, size=500, measure=True)
        requests = services.requests()
    finally:
        services.close()
    assert run["outcome"] == "KeyboardInterrupt" and not run["second_key"], run
    assert run["seconds"] < run["dry_run"] + BOUND, run
    assert [p for plugin, p, _ in requests if plugin == "hitachi" and p.startswith(prefix[1] + "/")] == []


def test_a_job_of_python_code_under_parallel_solve_stays_the_interpreters_to_interrupt():
    # While the client written in Python runs, the caller holds no guard of its own: the key
    # reaches the interpreter, which raises KeyboardInterrupt inside that code.
    services = Services()
    try:
        pairs = [services.client(road) for road in PARALLEL]
        runs = [run_child(MODULE_DIR, [c for c, _ in pairs], delay, spinning=True) for delay in (0.0, 0.02)]
    finally:
        services.close()
    for run in runs:
        assert run["outcome"] == "KeyboardInterrupt" and not run["second_key"] and run["seconds"] < BOUND, run


def test_a_keyboard_interrupt_raised_in_python_code_the_solve_runs_stays_one():
    # A key that came before the first blocking call surfaces in the first Python code the solve
    # runs: here the display of the request builder's warning, which raises it once. It ends the
    # solve as KeyboardInterrupt (not as a failed solve that the next one follows), sending nothing.
    raised = []

    def show(*args, **kwargs):
        if not raised:
            raised.append(True)
            raise KeyboardInterrupt

    with FakeService("hitachi") as service:
        client = tolvane.HitachiClient(token="tok", url=service.url)
        client.parameters.type = 3  # a coefficient of 1.5 is rounded, with a warning
        s = tolvane.VariableGenerator().array("Ising", 2)
        with warnings.catch_warnings():
            warnings.simplefilter("always")
            warnings.showwarning = show
            with pytest.raises(KeyboardInterrupt):
                tolvane.solve(s[0] * s[1] * 1.5, client, num_solves=2)
        assert raised and service.requests() == []
