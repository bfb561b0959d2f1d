"""The travelling-salesperson yardstick of the conversion, at one thread and at the full pool.

For n cities: the tour length as one einsum over the n x n binary array q (with the step back to
the first city), one-hot constraints over both axes with weight LAMBDA, `to_intermediate_model`
to a binary QUBO, then `to_unconstrained_poly` of the intermediate model. Each phase is timed
(best of 3), and the same QUBO is built as NumPy COO triplets in the same run as the floor. Every
configuration runs in a fresh process, so that its peak resident memory is its own.

Targets: at n = 200 the full pool at least 1.5x faster than one thread and within 2x of the
floor; at n = 100 the full pool within 1.5x of the floor; peak memory below the floor's.

    python3 bench/conversion.py            # n = 100 and 200
    python3 bench/conversion.py 150        # other sizes
"""

import json
import os
import resource
import subprocess
import sys
import time

import numpy as np

LAMBDA = 2.0
REPEAT = 3
PHASES = ("einsum", "one_hot", "to_intermediate_model", "to_unconstrained_poly")


def distances(n):
    cities = np.random.default_rng(2026).uniform(0.0, 1.0, size=(n, 2))
    return np.linalg.norm(cities[:, None, :] - cities[None, :, :], axis=-1)


def run_tolvane(n, threads):
    import tolvane

    tolvane.set_num_threads(threads)
    d = distances(n)
    degrees = tolvane.AcceptableDegrees({"Binary": "Quadratic"})
    best = None
    for _ in range(REPEAT):
        q = tolvane.VariableGenerator().array("Binary", (n, n), name="q")
        marks = [time.perf_counter()]
        objective = tolvane.einsum("ij,ki,kj->", d, q, q.roll(-1, axis=0))
        marks.append(time.perf_counter())
        constraints = (tolvane.one_hot(q, axis=1) + tolvane.one_hot(q, axis=0)) * LAMBDA
        marks.append(time.perf_counter())
        intermediate, _ = tolvane.Model(objective, constraints).to_intermediate_model(degrees)
        marks.append(time.perf_counter())
        qubo = intermediate.to_unconstrained_poly()
        marks.append(time.perf_counter())
        times = [b - a for a, b in zip(marks, marks[1:])]
        if best is None or sum(times) < sum(best):
            best = times
        terms = len(qubo)
        del objective, constraints, intermediate, qubo, q
    return {"phases": dict(zip(PHASES, best)), "total": sum(best), "terms": terms}


def coo_floor(n, d):
    """Upper-triangular COO triplets of the same QUBO, duplicates left for the consumer to sum."""
    N = n * n
    t = np.arange(n, dtype=np.int64)
    city = t
    # Tour: q[t, i] q[t + 1, j] with weight d[i, j]; the last step returns to the first.
    a = (t[:, None, None] * n + city[None, :, None]) * np.ones((1, 1, n), dtype=np.int64)
    b = ((t[:, None, None] + 1) % n * n + city[None, None, :]) * np.ones((1, n, 1), dtype=np.int64)
    tour_rows, tour_cols = np.minimum(a, b).ravel(), np.maximum(a, b).ravel()
    tour_vals = np.broadcast_to(d[None, :, :], (n, n, n)).ravel()
    del a, b
    # One-hot penalties LAMBDA (sum - 1)^2: 2 LAMBDA per pair, -LAMBDA per variable and rule.
    iu, ju = np.triu_indices(n, 1)
    step_rows = (t[:, None] * n + iu[None, :]).ravel()
    step_cols = (t[:, None] * n + ju[None, :]).ravel()
    city_rows = (iu[None, :] * n + city[:, None]).ravel()
    city_cols = (ju[None, :] * n + city[:, None]).ravel()
    diagonal = np.arange(N, dtype=np.int64)
    rows = np.concatenate([tour_rows, step_rows, city_rows, diagonal])
    cols = np.concatenate([tour_cols, step_cols, city_cols, diagonal])
    pairs = 2 * step_rows.size
    vals = np.concatenate([tour_vals, np.full(pairs, 2 * LAMBDA), np.full(N, -2 * LAMBDA)])
    constant = 2 * n * LAMBDA
    return rows, cols, vals, constant


def run_floor(n):
    d = distances(n)
    best = None
    for _ in range(REPEAT):
        start = time.perf_counter()
        rows, cols, vals, _ = coo_floor(n, d)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        entries = rows.size
        del rows, cols, vals
    return {"total": best, "terms": entries}


def child(kind, n, threads):
    result = run_floor(n) if kind == "floor" else run_tolvane(n, threads)
    result["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps(result))


def spawn(kind, n, threads=0):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", kind, str(n), str(threads)],
                         check=True, capture_output=True, text=True, env=os.environ)
    return json.loads(out.stdout.splitlines()[-1])


def main(sizes):
    for n in sizes:
        floor = spawn("floor", n)
        one = spawn("tolvane", n, 1)
        full = spawn("tolvane", n, 0)
        print(f"n = {n}: {full['terms']} terms in the QUBO, {floor['terms']} COO entries")
        print(f"  {'phase':24s} {'1 thread':>10s} {'full pool':>10s} {'ratio':>7s}")
        for phase in PHASES:
            a, b = one["phases"][phase], full["phases"][phase]
            print(f"  {phase:24s} {a * 1e3:8.1f}ms {b * 1e3:8.1f}ms {a / b:6.2f}x")
        print(f"  {'total':24s} {one['total'] * 1e3:8.1f}ms {full['total'] * 1e3:8.1f}ms "
              f"{one['total'] / full['total']:6.2f}x")
        print(f"  NumPy COO floor {floor['total'] * 1e3:.1f} ms: one thread {one['total'] / floor['total']:.2f}x, "
              f"full pool {full['total'] / floor['total']:.2f}x the floor")
        print(f"  peak memory: one thread {one['peak_mb']:.0f} MB, full pool {full['peak_mb']:.0f} MB, "
              f"floor {floor['peak_mb']:.0f} MB")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        main([int(a) for a in sys.argv[1:]] or [100, 200])
