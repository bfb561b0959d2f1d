"""The memory a valid reply of some 40 MB costs while a client reads it.

Each client solves a tiny model against its fake service, whose solve route answers a reply of
about 40 MB: a good result behind a member of 20 million numbers that no record names. The solve
runs in a child process of its own (the module holds the interpreter lock, and the peak must be
the solve's alone): the child resets its peak resident size through /proc/self/clear_refs, solves,
and reports the growth of the peak (VmHWM) over its resident size before (VmRSS). The reply text
itself takes its size once; reading it must not add more than twice that again.
"""

import json
import os
import subprocess
import sys

import pytest

from fake_service import FakeService

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")
NUMBERS = 20_000_000  # "7," each: 40 MB
LIMIT = 3  # the peak growth at most this many times the reply's size

# Per client: its plug-in (the routes besides the solve), how it is made for the service at
# `url`, its solve route, and the result members of the reply for the model x0 x1 - x2 + 2 x0 x2,
# whose best assignment is (0, 0, 1) with objective -1.
CLIENTS = {
    "TolvaneAEClient": ("engine", 'tolvane.TolvaneAEClient(token="tok", url=url)', "/v1/sync/solve",
                        '"solutions":[{"time_stamp_ms":1.0,"objective":-1.0,"values":[0,0,1],"status":"Feasible"}],'
                        '"execution_time_ms":12.5,"version":"1.1.0"'),
    "VarlentaClient": ("legacy_engine", 'tolvane.VarlentaClient(token="tok", url=url)', "/solve",
                       '"execution_time":{"annealing_time":12.5,"time_stamps":[1.5]},"energies":[-1.0],'
                       '"spins":[[0,0,1]],"feasibilities":[true],'
                       '"execution_parameters":{"num_gpus":1,"timeout":10000,"version":"0.10.1"},"message":""'),
    "ToshibaSQBM2Client": ("sqbm", 'tolvane.ToshibaSQBM2Client(token="tok", url=url)', "/solver/qubo",
                           '"id":"job-1","value":-1.0,"result":[0,0,1],"param":{},"count":1,"time":0.25,'
                           '"wait":0.0,"message":"","runs":1,"others":[]'),
}

CHILD = r"""
import json, sys
spec = json.loads(sys.argv[1])
sys.path.insert(0, spec["common"])
import peak_memory
import tolvane

x = tolvane.VariableGenerator().array("Binary", 3)
model = tolvane.Model(x[0] * x[1] - x[2] + 2 * x[0] * x[2])
client = eval(spec["make"], {"tolvane": tolvane, "url": spec["url"]})
start = peak_memory.reset()
result = tolvane.solve(model, client)
growth = peak_memory.growth(start)
print(json.dumps({"growth": growth, "objective": result.best.objective, "solutions": len(result.solutions)}))
"""


def reply_text(members):
    return '{"diagnostics":[' + "7," * (NUMBERS - 1) + "7]," + members + "}"


@pytest.fixture(scope="module")
def child_results():
    services, children, sizes = [], {}, {}
    try:
        for name, (plugin, make, route, members) in CLIENTS.items():
            service = FakeService(plugin)
            services.append(service)
            text = reply_text(members)
            sizes[name] = len(text)
            service.route("POST", route, {"body": text, "content_type": "application/json"})
            spec = {"make": make, "url": service.url, "common": os.path.join(FIXTURES, "client", "common")}
            children[name] = subprocess.Popen([sys.executable, "-c", CHILD, json.dumps(spec)],
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out = {}
        for name, child in children.items():
            stdout, stderr = child.communicate()
            out[name] = (child.returncode, stdout, stderr, sizes[name])
        return out
    finally:
        for service in services:
            service.stop()


@pytest.mark.parametrize("name", CLIENTS)
def test_a_large_valid_reply_is_read_in_little_more_than_its_size(child_results, name):
    returncode, stdout, stderr, size = child_results[name]
    assert returncode == 0, stderr
    r = json.loads(stdout)
    assert size >= 40_000_000
    assert r["objective"] == -1.0 and r["solutions"] == 1  # the reply was read, past its extra member
    assert r["growth"] < LIMIT * size, f"peak growth {r['growth'] / size:.2f} times the reply's {size} bytes"
