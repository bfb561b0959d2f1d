"""solve with a client written in Python, and operations on a large Result.

1. Mapping back through encodings: 300 integer variables in 0..63 (1,800 intermediate binaries),
   a 3,000-term objective and 30 linear constraints; the client returns 2,000 solutions as NumPy
   rows. The figure is solve's own time (conversion, reading the reply, mapping back, evaluating
   objective and constraints, building the Result): the call's time minus the time spent inside
   the client's `solve`. The conversion alone is shown beside it.
2. A Result of 100 solves x 1,000 solutions: sort, a filter toggle, iteration over every solution,
   and split into one Result per solve.
3. The travelling-salesperson yardstick (x[t, i] binary, the tour length as one einsum, one-hot
   constraints over both axes, converted to a binary QUBO) through a client that returns 100
   prepared solutions, half feasible tours and half random bits: the time before the client (the
   conversion), in it and after it (reading the reply, mapping back, objective, constraints,
   feasibility, sorting), on one thread and on the full pool, medians of several runs. Every
   configuration gives the same results (objectives, feasibility, order, values), checked by a
   digest. With --baseline DIR the same yardstick also runs on the module in DIR (today's code,
   built elsewhere) and the after-client phase is shown as a ratio to it.
The figures of 1 and 2 are the best of a few runs.

    python3 bench/solve.py                       # all three
    python3 bench/solve.py --tsp 100 200         # the yardstick alone, at these sizes
    python3 bench/solve.py --tsp --baseline DIR  # and against the module in DIR
"""

import argparse
import hashlib
import json
import os
import random
import statistics
import subprocess
import sys
import time

import numpy as np

import tolvane


def best(f, repeat=3):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


class RowsClient:
    """Returns the same rows every solve; records the time spent in its own solve."""

    def __init__(self, rows, acceptable_degrees):
        self.rows = rows
        self.acceptable_degrees = acceptable_degrees
        self.own = 0.0

    def solve(self, objective, constraints, dry_run):
        t = time.perf_counter()
        reply = Reply([(row, 0.001) for row in self.rows])
        self.own += time.perf_counter() - t
        return reply


class Reply:
    def __init__(self, solutions):
        self._solutions = solutions
        self._response_time = 0.0
        self._execution_time = 0.0


def mapping_back():
    rng = random.Random(11)
    n = tolvane.VariableGenerator().array("Integer", 300, bounds=(0, 63))
    pairs = set()
    while len(pairs) < 2700:
        i, j = rng.randrange(300), rng.randrange(300)
        pairs.add((min(i, j), max(i, j)))
    objective = tolvane.Poly()
    for i, j in sorted(pairs):
        objective += rng.uniform(-1, 1) * n[i] * n[j]
    for i in range(300):
        objective += rng.uniform(-1, 1) * n[i]
    constraints = tolvane.ConstraintList()
    for _ in range(30):
        members = rng.sample(range(300), 20)
        constraints.append(tolvane.less_equal(sum((n[i] for i in members), tolvane.Poly()), 600))
    model = tolvane.Model(objective, constraints)
    degrees = tolvane.AcceptableDegrees({"Binary": "Quadratic"}, {"Binary": "Linear"}, {"Binary": "Linear"})
    intermediate, _ = model.to_intermediate_model(degrees)
    width = len(intermediate.objective.variables)
    rows = [row for row in np.random.default_rng(3).integers(0, 2, size=(2000, width)).astype(np.float64)]
    client = RowsClient(rows, degrees)

    def run():
        client.own = 0.0
        t = time.perf_counter()
        r = tolvane.solve(model, client, sort_solution=False, filter_solution=False)
        run.overhead = time.perf_counter() - t - client.own
        assert len(r) == 2000

    overheads = []
    for _ in range(3):
        run()
        overheads.append(run.overhead)
    conversion = best(lambda: model.to_intermediate_model(degrees))
    print(f"solve minus the client, {width} binaries, {len(objective)} terms, 2000 solutions: "
          f"{min(overheads) * 1e3:8.1f} ms  (of it the conversion: {conversion * 1e3:.1f} ms)")


def result_operations():
    x = tolvane.VariableGenerator().array("Binary", 10)
    model = tolvane.Model(sum((k * x[k] for k in range(10)), tolvane.Poly()), tolvane.less_equal(x[0] + x[1], 1))
    rows = [row for row in np.random.default_rng(5).integers(0, 2, size=(1000, 10)).astype(np.float64)]
    degrees = tolvane.AcceptableDegrees({"Binary": "Quadratic"}, {"Binary": "Linear"}, {"Binary": "Linear"})
    client = RowsClient(rows, degrees)

    def fresh():
        return tolvane.solve(model, client, num_solves=100, sort_solution=False, filter_solution=False)

    results = [fresh() for _ in range(3)]
    runs = iter(results)
    sort = best(lambda: next(runs).sort())
    r = results[0]

    def toggle():
        r.filter_solution = True
        r.filter_solution = False

    filter_toggle = best(toggle)
    iteration = best(lambda: [s.objective for s in r])
    split = best(lambda: [len(part) for part in r.split])
    print(f"Result of 100 solves x 1000 solutions: sort {sort * 1e3:.1f} ms, filter on and off "
          f"{filter_toggle * 1e3:.1f} ms, iteration {iteration * 1e3:.1f} ms, split {split * 1e3:.1f} ms")


TSP_LAMBDA = 2.0
TSP_SOLUTIONS = 100
TSP_REPEAT = 5


class PhaseClient:
    """Returns prepared rows; notes when its solve began and ended."""

    def __init__(self, rows, acceptable_degrees):
        self.rows = rows
        self.acceptable_degrees = acceptable_degrees
        self.entered = self.left = 0.0

    def solve(self, objective, constraints, dry_run):
        self.entered = time.perf_counter()
        reply = Reply([(row, 0.001) for row in self.rows])
        self.left = time.perf_counter()
        return reply


def tsp_model(n):
    cities = np.random.default_rng(2026).uniform(0.0, 1.0, size=(n, 2))
    d = np.linalg.norm(cities[:, None, :] - cities[None, :, :], axis=-1)
    q = tolvane.VariableGenerator().array("Binary", (n, n), name="q")
    objective = tolvane.einsum("ij,ki,kj->", d, q, q.roll(-1, axis=0))
    constraints = (tolvane.one_hot(q, axis=1) + tolvane.one_hot(q, axis=0)) * TSP_LAMBDA
    return tolvane.Model(objective, constraints)


def tsp_rows(n, count):
    """Half feasible tours (one city per step, each city once), half random bits; the model's
    variables pass through the binary conversion unchanged, so row index t * n + i is q[t, i]."""
    rng = np.random.default_rng(7)
    rows = []
    for k in range(count):
        if k % 2 == 0:
            row = np.zeros(n * n)
            row[np.arange(n) * n + rng.permutation(n)] = 1.0
        else:
            row = rng.integers(0, 2, size=n * n).astype(np.float64)
        rows.append(row)
    return rows


def digest(result):
    h = hashlib.sha256()
    for s in result:
        h.update(np.float64(s.objective).tobytes())
        h.update(b"1" if s.feasible else b"0")
        h.update(np.asarray(list(s.values.values()), dtype=np.float64).tobytes())
    for v in result.intermediate.values_list:
        h.update(np.asarray(list(v.values()), dtype=np.float64).tobytes())
    return h.hexdigest()[:16]


def tsp_child(n, threads, solutions):
    tolvane.set_num_threads(threads)
    model = tsp_model(n)
    client = PhaseClient(tsp_rows(n, solutions), tolvane.AcceptableDegrees({"Binary": "Quadratic"}))
    phases = {"before": [], "in": [], "after": []}
    for _ in range(TSP_REPEAT):
        start = time.perf_counter()
        result = tolvane.solve(model, client)
        end = time.perf_counter()
        phases["before"].append(client.entered - start)
        phases["in"].append(client.left - client.entered)
        phases["after"].append(end - client.left)
    assert len(result) == (solutions + 1) // 2, len(result)  # the tours, and only they, are feasible
    print(json.dumps({"median": {k: statistics.median(v) for k, v in phases.items()},
                      "low": {k: min(v) for k, v in phases.items()}, "digest": digest(result)}))


def spawn_tsp(n, threads, solutions, module_dir=None):
    env = dict(os.environ)
    if module_dir:
        env["PYTHONPATH"] = module_dir
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--tsp-child", str(n), str(threads),
                          str(solutions)], check=True, capture_output=True, text=True, env=env)
    return json.loads(out.stdout.splitlines()[-1])


def load():
    return "load {:.1f} {:.1f} {:.1f}".format(*os.getloadavg())


def tsp_yardstick(sizes, baseline=None, solutions=TSP_SOLUTIONS):
    for n in sizes:
        configs = [("1 thread", 1, None), ("full pool", 0, None)]
        if baseline:
            configs += [("today, 1 thread", 1, baseline), ("today, full pool", 0, baseline)]
        runs = {name: spawn_tsp(n, threads, solutions, module) for name, threads, module in configs}
        print(f"TSP n = {n}, {solutions} solutions ({load()}), medians of {TSP_REPEAT} (lowest in brackets):")
        print(f"  {'':18s} {'before':>16s} {'in the client':>16s} {'after':>16s}  digest")
        for name, r in runs.items():
            cells = " ".join(f"{r['median'][k] * 1e3:7.2f} ({r['low'][k] * 1e3:6.2f})" for k in ("before", "in", "after"))
            print(f"  {name:18s} {cells}  {r['digest']}")
        after = {name: r["median"]["after"] for name, r in runs.items()}
        print(f"  after the client: full pool {after['1 thread'] / after['full pool']:.2f}x faster than one thread")
        if baseline:
            print(f"  after the client against today: full pool {after['today, full pool'] / after['full pool']:.2f}x, "
                  f"one thread {after['today, 1 thread'] / after['1 thread']:.2f}x faster")
        digests = {r["digest"] for r in runs.values()}
        print("  results identical in every configuration" if len(digests) == 1 else "  RESULTS DIFFER")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tsp", nargs="*", type=int, metavar="N",
                        help="run only the travelling-salesperson yardstick (default sizes 100 and 200)")
    parser.add_argument("--solutions", type=int, default=TSP_SOLUTIONS, help="solutions per solve of the yardstick")
    parser.add_argument("--baseline", metavar="DIR", help="a module folder of today's code to compare with")
    args = parser.parse_args()
    if args.tsp is None:
        mapping_back()
        result_operations()
    tsp_yardstick(args.tsp or [100, 200], args.baseline, args.solutions)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--tsp-child":
        tsp_child(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    else:
        main()
