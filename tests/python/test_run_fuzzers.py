"""scripts/run-fuzzers against stand-in targets: a time-out that the input does not repeat alone is
the machine's, and fuzzing goes on; one that it repeats, or a crash, fails the run."""

import json
import os
import stat
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "run-fuzzers")

# A target that plays its part from a script: one outcome per fuzzing run ("ok", "timeout",
# "crash") and one per input run alone ("fast", "slow"), each run logged.
TARGET = r"""#!{python}
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "plan.json")) as f:
    plan = json.load(f)
log = os.path.join(here, "runs.log")
runs = open(log).read().split() if os.path.exists(log) else []
alone = not any(a.startswith("-max_total_time=") for a in sys.argv[1:])
kind = "alone" if alone else "fuzz"
outcome = plan[kind][sum(r.startswith(kind) for r in runs)]
with open(log, "a") as f:
    f.write(kind + ":" + outcome + "\n")
prefix = next(a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("-artifact_prefix=")) if not alone else ""
if outcome == "timeout":
    open(prefix + "timeout-abc123", "w").write("input")
    sys.exit(70)
if outcome == "crash":
    open(prefix + "crash-def456", "w").write("input")
    sys.exit(1)
sys.exit(70 if outcome == "slow" else 0)
"""


def run(tmp_path, fuzz, alone=()):
    folder = tmp_path / "tests" / "fuzz"
    folder.mkdir(parents=True)
    target = folder / "demo_fuzz"
    target.write_text(TARGET.replace("{python}", sys.executable))
    target.chmod(target.stat().st_mode | stat.S_IEXEC)
    (folder / "plan.json").write_text(json.dumps({"fuzz": fuzz, "alone": list(alone)}))
    (folder / "targets.txt").write_text(f"demo_fuzz {tmp_path}\n")
    done = subprocess.run(["sh", SCRIPT, str(tmp_path), "30"], capture_output=True, text=True, timeout=60)
    runs = (folder / "runs.log").read_text().split()
    return done.returncode, runs, sorted(os.listdir(tmp_path / "fuzz-artifacts"))


@pytest.mark.parametrize("fuzz, alone, status, runs, artifacts", [
    (["ok"], [], 0, ["fuzz:ok"], []),
    (["timeout", "ok"], ["fast"], 0, ["fuzz:timeout", "alone:fast", "fuzz:ok"], ["demo_fuzz-stalled-abc123"]),
    (["timeout", "timeout", "ok"], ["fast", "fast"], 0,
     ["fuzz:timeout", "alone:fast", "fuzz:timeout", "alone:fast", "fuzz:ok"], ["demo_fuzz-stalled-abc123"]),
    (["timeout"], ["slow"], 1, ["fuzz:timeout", "alone:slow"], ["demo_fuzz-timeout-abc123"]),
    (["crash"], [], 1, ["fuzz:crash"], ["demo_fuzz-crash-def456"]),
])
def test_a_time_out_fails_only_when_the_input_is_slow_alone(tmp_path, fuzz, alone, status, runs, artifacts):
    assert run(tmp_path, fuzz, alone) == (status, runs, artifacts)
