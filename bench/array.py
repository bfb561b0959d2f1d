"""Polynomial arrays at the Python boundary: a 1000 x 1000 float64 NumPy array and the same
values as a nested list into a PolyArray, str() of a 1000 x 1000 array of variables, and 10^5
scalar element reads. The NumPy conversion is shown against the floor of making the same
constant polynomials from zeros (one pass that only allocates) and against a NumPy copy."""

import time

import numpy as np

import tolvane


def best(f, repeat=5):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    side = 1000
    values = np.arange(side * side, dtype=np.float64).reshape(side, side) % 97 + 0.5
    nested = values.tolist()
    zeros = np.zeros((side, side))

    from_numpy = best(lambda: tolvane.PolyArray(values))
    floor = best(lambda: tolvane.PolyArray(zeros))
    copy = best(lambda: values.copy())
    from_list = best(lambda: tolvane.PolyArray(nested), repeat=3)
    print(f"PolyArray(1000x1000 float64 ndarray): {from_numpy * 1e3:8.1f} ms")
    print(f"  of which the element block (zeros):  {floor * 1e3:8.1f} ms  (ratio {from_numpy / floor:.2f})")
    print(f"  a NumPy copy of the same data:       {copy * 1e3:8.1f} ms")
    print(f"PolyArray(1000x1000 nested list):     {from_list * 1e3:8.1f} ms  (ratio to ndarray {from_list / from_numpy:.2f})")

    x = tolvane.VariableGenerator().array("Binary", (side, side))
    text = best(lambda: str(x), repeat=3)
    tolvane.set_printoptions(full_print=True)
    full = best(lambda: str(x), repeat=1)
    tolvane.set_printoptions(full_print=False)
    print(f"str() of a 1000x1000 variable array:  {text * 1e3:8.1f} ms  (full_print: {full * 1e3:.0f} ms)")

    row = x[0]
    n = 100_000

    def reads():
        for i in range(n):
            row[i % side]

    def pairs():
        for i in range(n):
            x[i % side, 7]

    r1 = best(reads)
    r2 = best(pairs)
    print(f"1e5 scalar reads a[i]:                {r1 * 1e3:8.1f} ms  ({r1 / n * 1e9:.0f} ns each)")
    print(f"1e5 scalar reads a[i, j]:             {r2 * 1e3:8.1f} ms  ({r2 / n * 1e9:.0f} ns each)")


if __name__ == "__main__":
    main()
