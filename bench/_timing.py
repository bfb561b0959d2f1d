"""Timing and memory helpers shared by the Python benchmarks (run from bench/, so it imports as a module)."""

import ctypes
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


def resident_kib(field):
    """KiB of a line of /proc/self/status ("VmRSS", "VmHWM"); None when it has none."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return None


def peak_growth(f, trim=False):
    """Bytes the resident set grew by at its peak while f() ran, the peak reset first (with `trim`,
    freed memory handed back before); None where the peak cannot be reset."""
    if trim:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    try:
        with open("/proc/self/clear_refs", "w") as r:
            r.write("5")
    except OSError:
        return None
    before = resident_kib("VmRSS")
    f()
    return (resident_kib("VmHWM") - before) * 1024
