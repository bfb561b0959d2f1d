"""The travelling-salesperson yardstick of the conversion, at one thread and at the full pool.

For n cities: the n x n binary array q (the variables phase), the tour length as one einsum over q
(with the step back to the first city), one-hot constraints over both axes with weight LAMBDA,
`to_intermediate_model` to a binary QUBO, then `to_unconstrained_poly` of the intermediate model.
The same QUBO is built as NumPy COO triplets in the same run as the floor; the total is the four
conversion phases after the variables, the work the floor does too.

Every configuration runs in fresh processes (--runs of them), so that its peak resident memory is
its own; within a process each phase is timed --repeat times and its shortest time kept, and the
figures shown are the medians over the runs. The machine's load is printed with every size.

Targets: at n = 200 the full pool within 1.3x of the floor, at n = 100 within 1.2x; peak memory
on the full pool below the floor's; no phase slower on the full pool than on one thread.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time

import numpy as np

LAMBDA = 2.0
PHASES = ("variables", "einsum", "one_hot", "to_intermediate_model", "to_unconstrained_poly")
CONVERSION = PHASES[1:]


def distances(n):
    cities = np.random.default_rng(2026).uniform(0.0, 1.0, size=(n, 2))
    return np.linalg.norm(cities[:, None, :] - cities[None, :, :], axis=-1)


def run_tolvane(n, threads, repeat):
    import tolvane

    tolvane.set_num_threads(threads)
    d = distances(n)
    degrees = tolvane.AcceptableDegrees({"Binary": "Quadratic"})
    best = {phase: float("inf") for phase in PHASES}
    for _ in range(repeat):
        marks = [time.perf_counter()]
        q = tolvane.VariableGenerator().array("Binary", (n, n), name="q")
        marks.append(time.perf_counter())
        objective = tolvane.einsum("ij,ki,kj->", d, q, q.roll(-1, axis=0))
        marks.append(time.perf_counter())
        constraints = (tolvane.one_hot(q, axis=1) + tolvane.one_hot(q, axis=0)) * LAMBDA
        marks.append(time.perf_counter())
        intermediate, _ = tolvane.Model(objective, constraints).to_intermediate_model(degrees)
        marks.append(time.perf_counter())
        qubo = intermediate.to_unconstrained_poly()
        marks.append(time.perf_counter())
        for phase, a, b in zip(PHASES, marks, marks[1:]):
            best[phase] = min(best[phase], b - a)
        terms = len(qubo)
        del objective, constraints, intermediate, qubo, q
    return {"phases": best, "total": sum(best[p] for p in CONVERSION), "terms": terms}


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


def run_floor(n, repeat):
    d = distances(n)
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        rows, cols, vals, _ = coo_floor(n, d)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        entries = rows.size
        del rows, cols, vals
    return {"total": best, "terms": entries}


def child(kind, n, threads, repeat):
    result = run_floor(n, repeat) if kind == "floor" else run_tolvane(n, threads, repeat)
    result["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps(result))


def spawn(kind, n, threads, repeat):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", kind, str(n), str(threads),
                          str(repeat)], check=True, capture_output=True, text=True, env=os.environ)
    return json.loads(out.stdout.splitlines()[-1])


def medians(runs):
    """The median of every figure over the runs of one configuration."""
    out = {"total": statistics.median(r["total"] for r in runs), "terms": runs[0]["terms"],
           "peak_mb": statistics.median(r["peak_mb"] for r in runs)}
    if "phases" in runs[0]:
        out["phases"] = {p: statistics.median(r["phases"][p] for r in runs) for p in runs[0]["phases"]}
    return out


def load():
    return "load {:.1f} {:.1f} {:.1f}".format(*os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], epilog=__doc__.split("\n\n", 1)[1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sizes", nargs="*", type=int, default=[100, 200], metavar="N",
                        help="numbers of cities (default: 100 200)")
    parser.add_argument("--runs", type=int, default=3, help="fresh processes per configuration (default: 3)")
    parser.add_argument("--repeat", type=int, default=3, help="timings of each phase per process (default: 3)")
    args = parser.parse_args()
    for n in args.sizes:
        # The configurations take turns, so that a change of load falls on all of them alike.
        runs = {"floor": [], "one": [], "full": []}
        for _ in range(args.runs):
            runs["floor"].append(spawn("floor", n, 0, args.repeat))
            runs["one"].append(spawn("tolvane", n, 1, args.repeat))
            runs["full"].append(spawn("tolvane", n, 0, args.repeat))
        floor, one, full = (medians(runs[k]) for k in ("floor", "one", "full"))
        print(f"n = {n}: {full['terms']} terms in the QUBO, {floor['terms']} COO entries ({load()}; medians of "
              f"{args.runs} runs, each phase the best of {args.repeat})")
        print(f"  {'phase':24s} {'1 thread':>10s} {'full pool':>10s} {'ratio':>7s}")
        for phase in PHASES:
            a, b = one["phases"][phase], full["phases"][phase]
            print(f"  {phase:24s} {a * 1e3:8.1f}ms {b * 1e3:8.1f}ms {a / b:6.2f}x")
        print(f"  {'total (after variables)':24s} {one['total'] * 1e3:8.1f}ms {full['total'] * 1e3:8.1f}ms "
              f"{one['total'] / full['total']:6.2f}x")
        ratios = sorted(r["total"] / f["total"] for r, f in zip(runs["full"], runs["floor"]))
        print(f"  NumPy COO floor {floor['total'] * 1e3:.1f} ms: one thread {one['total'] / floor['total']:.2f}x, "
              f"full pool {full['total'] / floor['total']:.2f}x the floor (per run {ratios[0]:.2f}-{ratios[-1]:.2f}x)")
        print(f"  peak memory: one thread {one['peak_mb']:.0f} MB, full pool {full['peak_mb']:.0f} MB, "
              f"floor {floor['peak_mb']:.0f} MB")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    else:
        main()
