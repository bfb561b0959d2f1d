"""Graph colouring with tolvane, solved by a small simulated-annealing client written in Python.

Colour the nodes of a graph with K colours so that no edge joins two nodes of one colour, using
the low colours where possible. x[v, k] = 1 means that node v takes colour k:
  - one-hot constraints: every node takes exactly one colour;
  - objective: the number of edges whose ends share a colour, plus a small price per colour index.
The model is converted for the client (which takes binary quadratic objectives only, so the
constraints reach it with their penalties), solved several times, and mapped back onto x.
"""

import datetime
import time

import numpy as np

import tolvane

print(f"tolvane {tolvane.__version__}")
tolvane.set_seed(2026)

# A wheel of six around a hub (it needs three colours: the rim is an even cycle, the hub a third)
# and a pendant edge.
edges = [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (5, 0), (6, 0), (6, 1), (6, 2), (6, 3), (6, 4), (6, 5), (6, 7)]
nodes, colours = 8, 3

gen = tolvane.VariableGenerator()
x = gen.array("Binary", (nodes, colours), name="x")

conflicts = tolvane.sum([(x[u] * x[v]).sum() for u, v in edges])
price = 0.01 * tolvane.sum([k * x[:, k].sum() for k in range(colours)])
model = tolvane.Model(conflicts + price, tolvane.one_hot(x, axis=1) * 2.0)
tolvane.set_printoptions(poly_threshold=6)  # long polynomials print their first and last terms
print("\nmodel:")
print(model)
tolvane.set_printoptions(poly_threshold=1000)


class AnnealingReply:
    """What the client's solve returns: the protocol's three attributes."""

    def __init__(self, solutions, response_time, execution_time):
        self._solutions = solutions
        self._response_time = response_time
        self._execution_time = execution_time


class AnnealingClient:
    """Simulated annealing on a binary quadratic energy, many reads at once with NumPy."""

    acceptable_degrees = tolvane.AcceptableDegrees({"Binary": "Quadratic"})

    def __init__(self, reads=32, sweeps=300, seed=1):
        self.reads, self.sweeps = reads, sweeps
        self.rng = np.random.default_rng(seed)

    def solve(self, objective, constraints, dry_run):
        if dry_run:
            return None
        start = time.perf_counter()
        # The energy: the objective plus the weighted penalty of every constraint it was handed.
        energy = objective + tolvane.sum([c.penalty for c in constraints])
        n = max((v.id + 1 for v in energy.variables), default=0)
        linear, coupling = np.zeros(n), np.zeros((n, n))
        for key, c in energy.as_dict().items():
            if len(key) == 1:
                linear[key[0]] += c
            elif len(key) == 2 and key[0] != key[1]:
                coupling[key[0], key[1]] += c
                coupling[key[1], key[0]] += c
            elif len(key) == 2:
                linear[key[0]] += c  # b * b = b
        s = self.rng.integers(0, 2, size=(self.reads, n)).astype(float)
        found = time.perf_counter()
        times = np.zeros(self.reads)
        for t in np.geomspace(2.0, 0.02, self.sweeps):
            for i in range(n):
                flip = 1 - 2 * s[:, i]  # +1 sets, -1 clears
                delta = flip * (linear[i] + s @ coupling[i])
                accept = (delta <= 0) | (self.rng.random(self.reads) < np.exp(-np.maximum(delta, 0) / t))
                s[accept, i] += flip[accept]
                times[accept] = time.perf_counter() - found
        elapsed = time.perf_counter() - start
        solutions = [(row, datetime.timedelta(seconds=float(dt))) for row, dt in zip(s, times)]
        return AnnealingReply(solutions, response_time=elapsed, execution_time=time.perf_counter() - found)


result = tolvane.solve(model, AnnealingClient(), num_solves=3)

best = result.best
colouring = x.evaluate(best.values).argmax(axis=1)
print(f"\n{len(result)} feasible solutions from {result.num_solves} solves"
      f" ({result.intermediate.num_variables} binary variables after conversion)")
print("best colouring:", {v: int(c) for v, c in enumerate(colouring)})
print(f"objective {best.objective:g}, feasible {best.feasible},"
      f" conflicting edges {sum(colouring[u] == colouring[v] for u, v in edges)}")
print("one colour per node:", [c.is_satisfied(best.values) for c in model.constraints])
print(f"timings: total {result.total_time}, response {result.response_time}, execution {result.execution_time}")
print(f"best found after {best.time} in its solve")
