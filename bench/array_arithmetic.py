"""Element-wise PolyArray arithmetic from Python on 1000 x 1000 arrays of binary variables.

Prints the best of several runs per operation, in milliseconds and nanoseconds per element, and
its ratio to a plain copy of the array (the floor of every operation that makes a new array).
"""
import time

import numpy as np

import tolvane

SIDE = 1000
REPEATS = 5


def best_of(fn, setup=None):
    best = float("inf")
    for _ in range(REPEATS):
        state = setup() if setup else None
        start = time.perf_counter()
        fn(state)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    g = tolvane.VariableGenerator()
    a = g.array("Binary", SIDE, SIDE)
    b = g.array("Binary", SIDE, SIDE)
    w = np.random.default_rng(7).uniform(-1.0, 1.0, (SIDE, SIDE))
    n = SIDE * SIDE

    def minus_w(x):
        x -= w

    def times_two(x):
        x *= 2.0

    cases = [
        ("a.copy()", lambda _: a.copy(), None),
        ("a * 2.5", lambda _: a * 2.5, None),
        ("a / 3.0", lambda _: a / 3.0, None),
        ("a * W", lambda _: a * w, None),
        ("a * b", lambda _: a * b, None),
        ("a + a[::-1, ::-1]", lambda _: a + a[::-1, ::-1], None),
        ("a *= 2.0", times_two, a.copy),
        ("a -= W", minus_w, a.copy),
    ]
    if hasattr(tolvane.PolyArray, "T"):
        cases.insert(6, ("a + a.T", lambda _: a + a.T, None))
    baseline = None
    print(f"{'operation':<20}{'ms':>10}{'ns/element':>12}{'x copy':>9}")
    for name, fn, setup in cases:
        t = best_of(fn, setup)
        if baseline is None:
            baseline = t
        print(f"{name:<20}{t * 1e3:>10.1f}{t * 1e9 / n:>12.1f}{t / baseline:>9.2f}")


if __name__ == "__main__":
    main()
