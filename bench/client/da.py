"""Digital Annealer client: the request body of a large dry run against json.dumps of the same
structure, and reading a large job result against json.loads of its text.

Targets: the dry run (with its file write) at least 2x faster than json.dumps, its peak memory
below 3x the body; fetching and reading the result no slower than json.loads of the text alone.
"""

import json
import os
import sys
import tempfile

import numpy as np

import tolvane
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # bench/_timing.py
from _timing import best, peak_growth  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures", "client",
                                "common"))
from fake_service import FakeService  # noqa: E402

VARIABLES, TERMS, INEQUALITIES, INEQUALITY_SIZE, GROUPS, GROUP_SIZE = 20_000, 1_000_000, 1_000, 50, 200, 100


def dry_run_bench():
    rng = np.random.default_rng(7)
    x = tolvane.VariableGenerator().array("Binary", VARIABLES)
    i, j = rng.integers(0, VARIABLES, TERMS), rng.integers(0, VARIABLES, TERMS)
    objective = (x.take(i.tolist()) * x.take(j.tolist()) * rng.normal(size=TERMS)).sum()
    constraints = tolvane.ConstraintList()
    for _ in range(INEQUALITIES):
        picked = rng.choice(VARIABLES, INEQUALITY_SIZE, replace=False).tolist()
        constraints.append(tolvane.less_equal(x.take(picked).sum(), 10))
    for g in range(GROUPS):
        constraints.append(tolvane.one_hot(x[g * GROUP_SIZE:(g + 1) * GROUP_SIZE].sum()))
    client = tolvane.FujitsuDA4Client()
    client.set_one_way_one_hot_groups = True
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "request.json")
        client.write_request_data = path
        client.solve(objective, constraints, dry_run=True)  # the constraints' penalties are made once
        ours = best(lambda: client.solve(objective, constraints, dry_run=True), repeat=3)
        peak = peak_growth(lambda: client.solve(objective, constraints, dry_run=True))
        with open(path) as f:
            text = f.read()
    structure = json.loads(text)
    del text
    baseline = best(lambda: json.dumps(structure, separators=(",", ":")), repeat=3)
    size = os.path.getsize(path) if os.path.exists(path) else len(json.dumps(structure, separators=(",", ":")))
    print(f"dry run of {len(objective):,} objective terms, {INEQUALITIES} inequalities, {GROUPS} one-hot groups: "
          f"{ours * 1e3:.0f} ms with the file write; json.dumps {baseline * 1e3:.0f} ms; "
          f"ratio {baseline / ours:.2f}x (target >= 2)")
    if peak is not None:
        print(f"  body {size / 1e6:.1f} MB, peak growth {peak / 1e6:.1f} MB = {peak / size:.2f}x the body (target < 3)")


def reply_text(solutions=32, variables=VARIABLES, progress=10_000):
    rng = np.random.default_rng(3)
    values = rng.integers(0, 2, (solutions, variables)).astype(bool)
    return json.dumps({
        "status": "Deleted", "message": "",
        "qubo_solution": {
            "result_status": True,
            "progress": [{"energy": -float(k), "penalty_energy": 0.0, "time": k / 1000} for k in range(progress)],
            "solutions": [{"energy": -float(s), "penalty_energy": 0.0, "frequency": 1,
                           "configuration": {str(v): bool(values[s, v]) for v in range(variables)}}
                          for s in range(solutions)],
            "timing": {"solve_time": "1000", "total_elapsed_time": "1200"}}}, separators=(",", ":"))


def reading_bench():
    text = reply_text()
    with FakeService() as service:
        service.route("GET", "/async/jobs/result/{id}", {"body": text, "content_type": "application/json"})
        service.route("GET", "/healthcheck", {"json": {}})
        client = tolvane.FujitsuDA4Client(url=service.url + "/da")
        result = client.get_job_result("j")
        assert len(result.qubo_solution.solutions) == 32
        ours = best(lambda: client.get_job_result("j"), repeat=5)
    baseline = best(lambda: json.loads(text), repeat=5)
    print(f"result of 32 solutions x {VARIABLES:,} variables, 10,000 progress entries ({len(text) / 1e6:.1f} MB): "
          f"get_job_result over loopback {ours * 1e3:.0f} ms; json.loads {baseline * 1e3:.0f} ms; "
          f"ratio {baseline / ours:.2f}x (target >= 1)")


if __name__ == "__main__":
    dry_run_bench()
    reading_bench()
