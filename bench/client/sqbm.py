"""ToshibaSQBM2Client: the Qubo body of 1,000,000 terms (sparse form) as an HDF5 image.

Ours: a dry run of the client's solve with the request dump on /dev/shm (or the temporary folder):
the checks, the format choice, the HDF5 image written chunk by chunk from the polynomial and the
dump file. Baseline, in the same run: h5py writing the same index and value arrays, with the same
chunks, shuffle and deflate level, into an in-memory file and taking its image. Target: ours
within 1.5x of the baseline.

Peak memory: the growth of the resident set during our call (the peak is reset first through
/proc/self/clear_refs) against the size of the body. Target: under 3x the body.
"""

import io
import os
import subprocess
import sys
import tempfile

import h5py
import numpy as np

import tolvane
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # bench/_timing.py
from _timing import best, peak_growth  # noqa: E402

N = 1414  # N(N + 1)/2 = 1,000,405 terms
CHUNK = 65536
LEVEL = 4


def make_objective():
    rng = np.random.default_rng(7)
    m = tolvane.VariableGenerator().matrix("Binary", N)
    m.quadratic = np.triu(rng.standard_normal((N, N)))
    m.constant = 1.5
    return m.to_poly()


def h5py_image(index, value, offset):
    buffer = io.BytesIO()
    with h5py.File(buffer, "w") as f:
        g = f.create_group("qubo")
        g.attrs["num_variables"] = np.uint64(N)
        g.attrs["offset"] = np.float64(offset)
        for name, data, chunks in (("index", index, (CHUNK, 2)), ("value", value, (CHUNK,))):
            g.create_dataset(name, data=data, chunks=chunks, shuffle=True, compression="gzip",
                             compression_opts=LEVEL, fillvalue=None)
    return buffer.getvalue()


def dump_path():
    folder = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
    return os.path.join(folder, f"tolvane-sqbm-bench-{os.getpid()}.h5")


def client_for(dump):
    client = tolvane.ToshibaSQBM2Client(url="http://127.0.0.1:9")
    client.objective_format = "Sparse"
    client.write_request_data = dump
    return client


def peak_only():
    """Run in a fresh process, so that no earlier run's freed memory hides the growth."""
    p = make_objective()
    dump = dump_path()
    try:
        print(peak_growth(lambda: client_for(dump).solve(p, dry_run=True), trim=True) // 1024)
    finally:
        if os.path.exists(dump):
            os.remove(dump)


def main():
    growth = int(subprocess.run([sys.executable, __file__, "--peak"], check=True, capture_output=True,
                                text=True).stdout)
    p = make_objective()
    dump = dump_path()
    client = client_for(dump)
    try:
        ours = best(lambda: client.solve(p, dry_run=True))
        with h5py.File(dump, "r") as f:
            index, value = f["qubo/index"][()], f["qubo/value"][()]
            offset = float(f["qubo"].attrs["offset"])
            terms = len(value)
        body = os.path.getsize(dump)
    finally:
        if os.path.exists(dump):
            os.remove(dump)
    baseline = best(lambda: h5py_image(index, value, offset))
    print(f"Qubo body, {terms} terms, {body / 2**20:.1f} MiB: ours {ours * 1e3:.0f} ms, h5py {baseline * 1e3:.0f} ms, "
          f"ratio {ours / baseline:.2f} (target <= 1.5)")
    print(f"peak memory growth {growth / 1024:.1f} MiB = {growth * 1024 / body:.2f} x the body (target < 3)")


if __name__ == "__main__":
    peak_only() if sys.argv[1:] == ["--peak"] else main()
