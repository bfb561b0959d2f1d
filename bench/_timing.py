"""Timing helper shared by the Python benchmarks (run from bench/, so it imports as a module)."""

import time


def best(f, repeat=5, setup=None):
    """The shortest of `repeat` runs of f() in seconds; with `setup`, f(setup()) and only f timed."""
    times = []
    for _ in range(repeat):
        state = setup() if setup else None
        start = time.perf_counter()
        f(state) if setup else f()
        times.append(time.perf_counter() - start)
    return min(times)
