"""Products and einsum from Python at one thread and at the full pool (best of several runs)."""

import time

import numpy as np

import tolvane as tv


def best(f, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times) * 1e3


def main():
    rng = np.random.default_rng(7)
    cases = []
    for n in (50, 100, 200):
        c = rng.uniform(size=(n, 2))
        d = np.linalg.norm(c[:, None] - c[None], axis=-1)
        q = tv.VariableGenerator().array("Binary", (n, n))
        cases.append((f"tsp einsum n={n}", lambda d=d, q=q: tv.einsum("ij,ki,kj->", d, q[:-1], q[1:]), 5))
    x = tv.VariableGenerator().array("Binary", 2000)
    Q = rng.normal(size=(2000, 2000))
    cases.append(("x @ Q @ x, Q 2000x2000 float64", lambda: x @ Q @ x, 1))
    gen = tv.VariableGenerator()
    a, b = gen.array("Binary", (200, 200)), gen.array("Binary", (200, 200))
    cases.append(("A @ B, 200x200 binary", lambda: a @ b, 3))
    for name, f, runs in cases:
        f()  # warm the pool and the allocator
        figures = []
        for threads in (1, 0):
            tv.set_num_threads(threads)
            figures.append(best(f, runs))
        tv.set_num_threads(0)
        print(f"{name:34s} 1 thread {figures[0]:9.1f} ms   full pool {figures[1]:9.1f} ms   ratio {figures[0] / figures[1]:5.1f}")


if __name__ == "__main__":
    main()
