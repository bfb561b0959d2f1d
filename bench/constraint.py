"""Constraints at the Python boundary: the first read of one_hot(x).penalty over 3,000 binary
variables (about 4.5 million quadratic terms) and of a less_equal penalty of the same size, the
construction of a constraint over a 200,000-term binary quadratic (its range estimate), and
one_hot(x, axis=1) over a 1000 x 1000 array. Each figure is the best of a few runs; every run
builds a fresh constraint, so that the penalty is generated, not read from the cache."""

import random
import time
import warnings

import tolvane


def best(f, repeat=5):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    x = tolvane.VariableGenerator().array("Binary", 3000)
    one_hot = best(lambda: tolvane.one_hot(x).penalty)
    terms = len(tolvane.one_hot(x).penalty)
    print(f"one_hot(x).penalty, 3000 binary variables:      {one_hot * 1e3:8.1f} ms  ({terms} terms)")
    # Each less_equal penalty issues its integer slack variable, so every run takes a fresh array.
    arrays = [tolvane.VariableGenerator().array("Binary", 3000) for _ in range(5)]
    runs = iter(arrays)
    less_equal = best(lambda: tolvane.less_equal(next(runs), 1500).penalty)
    print(f"less_equal(x, 1500).penalty, 3000 variables:    {less_equal * 1e3:8.1f} ms")

    rng = random.Random(7)
    q = tolvane.VariableGenerator().array("Binary", 632)
    linear = tolvane.Poly()
    for i in range(632):
        linear += rng.uniform(-1, 1) * q[i]
    quadratic = linear**2
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        estimate = best(lambda: tolvane.less_equal(quadratic, 1.0))
    print(f"less_equal over a {len(quadratic)}-term binary quadratic: {estimate * 1e3:8.1f} ms  (the range estimate)")

    grid = tolvane.VariableGenerator().array("Binary", (1000, 1000))
    rows = best(lambda: tolvane.one_hot(grid, axis=1), repeat=3)
    print(f"one_hot(x, axis=1), 1000 x 1000:                {rows * 1e3:8.1f} ms  (1000 constraints)")


if __name__ == "__main__":
    main()
