"""solve with a client written in Python, and operations on a large Result.

1. Mapping back through encodings: 300 integer variables in 0..63 (1,800 intermediate binaries),
   a 3,000-term objective and 30 linear constraints; the client returns 2,000 solutions as NumPy
   rows. The figure is solve's own time (conversion, reading the reply, mapping back, evaluating
   objective and constraints, building the Result): the call's time minus the time spent inside
   the client's `solve`. The conversion alone is shown beside it.
2. A Result of 100 solves x 1,000 solutions: sort, a filter toggle, iteration over every solution,
   and split into one Result per solve.
Each figure is the best of a few runs.
"""

import random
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


def main():
    mapping_back()
    result_operations()


if __name__ == "__main__":
    main()
