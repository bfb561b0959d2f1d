"""The D-Wave clients against fake vendor packages (nothing leaves the process), each figure a ratio
to a baseline timed in the same run, best of a few runs.

1. The QUBO dictionary of a QPU-sized embedded polynomial (5,600 linear and 40,000 quadratic terms)
   sent to a sampler that does nothing (and keeps nothing): the client's own solve against a Python
   dict comprehension over the same (i, j, c) lists. Target: at least 2x faster.
2. (Decoding a Leap solve's samples is timed in bench/client/dwave_bench.cpp.)
3. The hardware graph of a 5,760-qubit solver with 40,000 couplers: the first read against the
   second (served from the cache). Target: the second at least 1,000x faster.
4. A constrained-model dry run (10,000 integer variables, 50,000 quadratic terms, 2,000 between
   constraints of 20 terms) on a dimod that does nothing: against a Python loop making the same
   vendor calls. Target: at least 2x faster.
"""

import pathlib
import random
import sys
import time
import types

import numpy as np

import tolvane
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))  # bench/_timing.py
from _timing import best  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "client" / "dwave"
                       / "vendor"))
import dwave.system.samplers as samplers  # noqa: E402
from dimod.sampleset import SampleSet  # noqa: E402

rng = random.Random(7)
vendor = samplers.vendor


def report(name, ours, base, target, faster):
    ratio = base / ours if faster else ours / base
    verdict = ("ok" if ratio >= target else "MISSED") if faster else ("ok" if ratio <= target else "MISSED")
    what = "faster" if faster else "of the baseline"
    print(f"{name}: ours {ours * 1e3:.2f} ms, baseline {base * 1e3:.2f} ms, {ratio:.1f}x {what} "
          f"(target {'>=' if faster else '<='} {target}x) {verdict}")


def qubo_dictionary():
    n, m = 5600, 40000
    gen = tolvane.VariableGenerator()
    q = gen.array("Binary", n)
    pairs = set()
    while len(pairs) < m:
        i, j = sorted(rng.sample(range(n), 2))
        pairs.add((i, j))
    pairs = sorted(pairs)
    lin = [rng.uniform(-1, 1) for _ in range(n)]
    quad = [rng.uniform(-1, 1) for _ in range(m)]
    poly = tolvane.sum([lin[i] * q[i] for i in range(n)]) + tolvane.sum(
        [c * q[i] * q[j] for (i, j), c in zip(pairs, quad)])
    I = list(range(n)) + [i for i, _ in pairs]
    J = list(range(n)) + [j for _, j in pairs]
    C = lin + quad
    answer = vendor.answer = SampleSet(np.zeros((1, 1), dtype=np.int8), [0], [0.0], {})
    client = tolvane.DWaveSamplerClient()
    client.solve(poly)
    assert len(vendor.calls[-1][1][0]) == n + m
    vendor.calls.clear()
    # From here on the sampler does nothing and keeps nothing (the fake would record every call),
    # so that the dictionary goes when the solve ends, as the comprehension's goes when it is timed.
    recording = samplers.DWaveSampler.sample_qubo
    samplers.DWaveSampler.sample_qubo = lambda self, q, **kwargs: answer
    try:
        ours = best(lambda: client.solve(poly), repeat=15)
        base = best(lambda: {(i, j): c for i, j, c in zip(I, J, C)}, repeat=15)
    finally:
        samplers.DWaveSampler.sample_qubo = recording
    report("QUBO dictionary, 45,600 terms", ours, base, 2.0, True)


def hardware_graph():
    n, m = 5760, 40000
    edges = set()
    while len(edges) < m:
        i, j = sorted(rng.sample(range(n), 2))
        edges.add((i, j))
    edges = sorted(edges)
    adjacency = {i: [] for i in range(n)}
    for i, j in edges:
        adjacency[i].append(j)
        adjacency[j].append(i)
    vendor.properties = {"num_qubits": n, "topology": {"type": "pegasus", "shape": [16]}}
    vendor.adjacency = adjacency
    vendor.nodelist = list(range(n))
    vendor.edgelist = edges
    counter = iter(range(10 ** 6))

    def fresh():
        vendor.solver_id = f"bench-graph-{next(counter)}"
        return tolvane.DWaveSamplerClient()

    first = best(lambda c: c.graph, repeat=5, setup=fresh)
    client = fresh()
    client.graph
    second = best(lambda: client.graph, repeat=50)
    report("hardware graph, second read", second, first, 1000.0, True)


# The models of a dimod that does nothing: every method is a builtin that takes any arguments and
# returns at once, so both sides pay the calls' least cost and the figure is the caller's.
_ignore = "".format


class NoOpModel:
    offset = 0.0
    add_variable = _ignore
    add_linear = _ignore
    add_quadratic = _ignore


class NoOpCQM:
    add_constraint = _ignore
    set_objective = _ignore


def constrained_model():
    n, m, k, width = 10000, 50000, 2000, 20
    gen = tolvane.VariableGenerator()
    x = gen.array("Integer", n, bounds=(0, 10))
    pairs = [tuple(sorted(rng.sample(range(n), 2))) for _ in range(m)]
    coefficients = [rng.uniform(-1, 1) for _ in range(m)]
    objective = tolvane.sum([c * x[i] * x[j] for (i, j), c in zip(pairs, coefficients)])
    groups = [rng.sample(range(n), width) for _ in range(k)]
    constraints = tolvane.ConstraintList([tolvane.clamp(tolvane.sum([x[i] for i in g]), (1, 50)) for g in groups])
    fake = types.ModuleType("dimod")
    fake.QuadraticModel = NoOpModel
    fake.ConstrainedQuadraticModel = NoOpCQM
    saved = sys.modules["dimod"]
    sys.modules["dimod"] = fake
    try:
        client = tolvane.LeapHybridCQMSamplerClient()
        ours = best(lambda: client.solve(objective, constraints, dry_run=True), repeat=7)
        # The same vendor calls from Python over the terms read once up front.
        terms = [(list(t), c) for t, c in objective.items()] if hasattr(objective, "items") else None
        obj_terms = [(i, j, c) for (i, j), c in zip(pairs, coefficients)]
        lower, upper = 0.0, 10.0

        def python_loop():
            cqm = fake.ConstrainedQuadraticModel()
            for g in groups:
                for sense, rhs in ((">=", 1.0), ("<=", 50.0)):
                    qm = fake.QuadraticModel()
                    for v in g:
                        qm.add_variable("INTEGER", v, lower_bound=lower, upper_bound=upper)
                        qm.add_linear(v, 1.0)
                    cqm.add_constraint(qm, sense, rhs)
            qm = fake.QuadraticModel()
            seen = set()
            for i, j, c in obj_terms:
                for v in (i, j):
                    if v not in seen:
                        seen.add(v)
                        qm.add_variable("INTEGER", v, lower_bound=lower, upper_bound=upper)
                qm.add_quadratic(i, j, c)
            cqm.set_objective(qm)

        del terms
        base = best(python_loop, repeat=7)
    finally:
        sys.modules["dimod"] = saved
    report("constrained-model dry run", ours, base, 2.0, True)


if __name__ == "__main__":
    t = time.perf_counter()
    qubo_dictionary()
    hardware_graph()
    constrained_model()
    print(f"({time.perf_counter() - t:.1f} s)")
