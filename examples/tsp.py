"""A travelling-salesperson model: the tour length as one einsum, the tour rules as one-hot
constraints.

q[t, i] = 1 when the tour visits city i at step t. Consecutive steps t and t + 1 at cities i and
j add d[i, j], so the length of an open path is  Σ_{t,i,j} d[i, j] q[t, i] q[t + 1, j]  — the
einsum "ij,ki,kj->" over d, q[:-1] and q[1:] — and the step back from the last city to the first
closes the tour.
"""

import sys
import time

import numpy as np

import tolvane

n = int(sys.argv[1]) if len(sys.argv) > 1 else 100

rng = np.random.default_rng(2026)
cities = rng.uniform(0.0, 1.0, size=(n, 2))
d = np.linalg.norm(cities[:, None, :] - cities[None, :, :], axis=-1)

gen = tolvane.VariableGenerator()
q = gen.array("Binary", (n, n), name="q")

start = time.perf_counter()
path = tolvane.einsum("ij,ki,kj->", d, q[:-1], q[1:])
closing = tolvane.einsum("ij,i,j->", d, q[-1], q[0])
elapsed = time.perf_counter() - start
objective = tolvane.sum([path, closing])
print(f"{n} cities, {n * n} binary variables")
print(f"tour length: {len(path) + len(closing)} quadratic terms built in {elapsed * 1e3:.1f} ms")
print(f"objective: {len(objective)} terms")

# Every step visits one city, and every city is visited at one step.
constraints = tolvane.sum([tolvane.one_hot(q, axis=1), tolvane.one_hot(q, axis=0)])
print(f"constraints: {len(constraints)} one-hot conditions")

if n <= 4:
    print(objective)
