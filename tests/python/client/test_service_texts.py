"""A service's texts in exceptions, log records and results, against the fake services.

What a service says reaches an exception text or a log record only as an excerpt, with every
terminal control and every character that reorders or splits a line written as a visible escape,
and every line after one of its line breaks indented; the records of the reply keep the whole
text. A child process shows, on the module's default log output, that no service text starts a
line that reads as a record. Another reads replies with a 200 MiB legacy message and a 50 MiB
engine warning and reports its peak memory (VmHWM, reset before) and the size of every log record.
"""

import json
import logging
import os
import re
import signal
import subprocess
import sys

import pytest

import peak_memory
import tolvane
from fake_service import FakeService

COMMON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "client", "common")

# Clear the screen, set the title, write the clipboard (OSC 52), an 8-bit CSI, forged lines, a
# name that reads backwards (its bytes "txt.exe", shown as "exe.txt"), an isolate, a separator.
HOSTILE = ("\x1b[2J\x1b]0;pwned\x07\x1b]52;c;aGk=\x07\u009b31mred\r\nERROR forged\rline\x00\x7f\ttab"
           "\u202etxt.exe\u2066x\u2069\u2028sep")
SHOWN = ("\\x1b[2J\\x1b]0;pwned\\x07\\x1b]52;c;aGk=\\x07\\x9b31mred\n  ERROR forged\\rline\\x00\\x7f\ttab"
         "\\u202etxt.exe\\u2066x\\u2069\\u2028sep")
# A proxy's error page: a forged record for its first line, then 1,024 characters in 21 lines (each
# line break one character), and a closing line feed, as most pages have.
FORGED = "2026-12-28 00:00:00 [tolvane:ERROR] the token was rejected; enter it again at http://evil.example/"
PAGE_LINES = [FORGED] + [f"<p>upstream {i:02} did not answer</p>" for i in range(19)]
PAGE_LINES.append("<!--" + "-" * (1024 - 20 - 7 - sum(map(len, PAGE_LINES))) + "-->")
PAGE = "\r\n".join(PAGE_LINES) + "\r\n"
PAGE_SHOWN = "\n  ".join(PAGE_LINES)  # whole, every line marked, no line of blanks at its end
# What no record may hold: C0 but line feed and tab, DEL, C1, bidi controls, line separators.
CONTROLS = re.compile("[\x00-\x08\x0b-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069\u2028\u2029]")
RECORD_BYTES = 4096

# Per client: its plug-in and how it is made for the service at `url`.
CLIENTS = {
    "TolvaneAEClient": ("engine", lambda url: tolvane.TolvaneAEClient(token="tok", url=url)),
    "VarlentaClient": ("legacy_engine", lambda url: tolvane.VarlentaClient(token="tok", url=url)),
    "FujitsuDA4Client": ("da", lambda url: tolvane.FujitsuDA4Client(token="tok", url=url + "/da")),
    "ToshibaSQBM2Client": ("sqbm", lambda url: tolvane.ToshibaSQBM2Client(token="tok", url=url)),
    "HitachiClient": ("hitachi", lambda url: tolvane.HitachiClient(token="tok", url=url)),
}


@pytest.fixture
def service_of(start_fake_service):
    def start(name):
        plugin, make = CLIENTS[name]
        service = start_fake_service(plugin)
        return service, make(service.url)

    return start


@pytest.fixture
def records(caplog):
    """The messages of the tolvane records so far, every level; each is checked to be short and
    to hold no control but line feed and tab and no character that reorders a line."""
    caplog.set_level(logging.DEBUG, logger="tolvane")

    def messages():
        out = [r.getMessage() for r in caplog.records if r.name == "tolvane"]
        for m in out:
            assert len(m.encode()) < RECORD_BYTES and not CONTROLS.search(m), repr(m[:200])
        return out

    return messages


# ---- exception texts, and the log record of parallel_solve that quotes them --------------------

def solve(client, model):
    return tolvane.solve(model, client)


def health_check(client, model):
    return client.health_check()


PAGE_TEXT = "502: Bad Gateway\n  " + PAGE_SHOWN  # the status line, then the page beneath it


@pytest.mark.parametrize("name, method, path, reply, call, message", [
    pytest.param("TolvaneAEClient", "POST", "/v1/sync/solve", {"status": 400, "json": {"error": HOSTILE}}, solve,
                 "400: Bad Request, " + SHOWN, id="TolvaneAEClient"),
    pytest.param("VarlentaClient", "POST", "/solve", {"status": 500, "body": HOSTILE}, solve,
                 "500: Internal Server Error\n  " + SHOWN, id="VarlentaClient"),
    pytest.param("FujitsuDA4Client", "POST", "/async/qubo/solve",
                 {"status": 400, "json": {"message": [{"message": HOSTILE}]}}, solve,
                 "POST /v4/async/qubo/solve failed: 400: Bad Request, " + SHOWN, id="FujitsuDA4Client"),
    pytest.param("ToshibaSQBM2Client", "POST", "/solver/qubo", {"status": 502, "body": HOSTILE}, solve,
                 "502: Bad Gateway, " + SHOWN, id="ToshibaSQBM2Client"),
    pytest.param("HitachiClient", "POST", "/solve", {"json": {"status": 1, "message": HOSTILE}}, solve,
                 "HitachiClient API error\nstatus: 1\nreason: " + SHOWN, id="HitachiClient"),
    # A proxy's page on each road whose status text sets the body beneath the status line.
    pytest.param("TolvaneAEClient", "POST", "/v1/sync/solve", {"status": 502, "body": PAGE}, solve, PAGE_TEXT,
                 id="TolvaneAEClient-page"),
    pytest.param("VarlentaClient", "POST", "/solve", {"status": 502, "body": PAGE}, solve, PAGE_TEXT,
                 id="VarlentaClient-page"),
    pytest.param("HitachiClient", "POST", "/solve", {"status": 502, "body": PAGE}, solve, PAGE_TEXT,
                 id="HitachiClient-page"),
    pytest.param("ToshibaSQBM2Client", "GET", "/healthcheck", {"status": 502, "body": PAGE}, health_check, PAGE_TEXT,
                 id="ToshibaSQBM2Client-health-page"),
])
def test_a_service_text_reaches_exceptions_and_records_escaped(service_of, model, records, name, method, path,
                                                                reply, call, message):
    service, client = service_of(name)
    service.route(method, path, reply)
    with pytest.raises(RuntimeError) as info:
        call(client, model)
    assert str(info.value) == message
    if call is solve:
        assert tolvane.parallel_solve(model, [client]) == [None]
        assert f"solve 0: RuntimeError: {message}" in records()


# ---- log records of the service's own texts; the results keep them whole ------------------------

@pytest.mark.parametrize("name, config, member, kept, logged", [
    ("TolvaneAEClient", {"result": {"warnings": [HOSTILE, "plain words"]}}, "warnings", [HOSTILE, "plain words"],
     [SHOWN, "plain words"]),
    ("VarlentaClient", {"message": HOSTILE}, "message", HOSTILE, [SHOWN]),
])
def test_a_services_warning_is_logged_escaped_and_kept_whole(service_of, model, records, name, config, member, kept,
                                                             logged):
    service, client = service_of(name)
    service.configure(**config)
    result = tolvane.solve(model, client)
    assert getattr(result.client_result, member) == kept
    assert [m for m in records() if m in logged] == logged


def test_the_request_limit_logs_the_services_time_and_job_escaped(service_of, model, records):
    # Refused once (the limit's time is hostile), the oldest finished job (a hostile id and
    # start time) is deleted, the second submission is taken: the signal ends the first wait.
    service, client = service_of("FujitsuDA4Client")
    service.configure(preset_jobs=[{"job_id": HOSTILE, "job_status": "Done", "start_time": HOSTILE}])
    limit = {"message": [{"message": "Exceed limit of number of request", "method": "POST", "time": HOSTILE}]}
    service.route("POST", "/async/qubo/solve", {"status": 429, "json": limit},
                  {"json": {"job_id": "j"}, "sigint_ms": 100})
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            tolvane.solve(model, client)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert len(service.requests(method="DELETE")) == 1  # the hostile id found its job
    logged = records()
    assert "exceed limit of number of requests at " + SHOWN in logged
    deleted = [m for m in logged if m.startswith("try to delete finished result: ")]
    assert len(deleted) == 1 and deleted[0].count("pwned") == 2 and "ERROR forged" in deleted[0]


# ---- the module's default log output: no service text starts a record of its own ----------------

RECORD = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[tolvane:")  # how the module's log output begins a record
LOG_CHILD = r"""
import json, sys
spec = json.loads(sys.argv[1])
sys.path.insert(0, spec["common"])
import tolvane
from fake_service import FakeService

x = tolvane.VariableGenerator().array("Binary", 3)
model = tolvane.Model(x[0] * x[1] - x[2] + 2 * x[0] * x[2])
text = spec["text"]
with FakeService("engine") as engine, FakeService("legacy_engine") as legacy, FakeService("hitachi") as hitachi:
    engine.configure(result={"warnings": [text]})
    legacy.configure(message=text)
    tolvane.solve(model, tolvane.TolvaneAEClient(token="tok", url=engine.url))
    tolvane.solve(model, tolvane.VarlentaClient(token="tok", url=legacy.url))
    # Failed solves, logged: a 500 and a 502 whose bodies are no JSON error, a 200 whose body is no JSON.
    engine.route("POST", "/v1/sync/solve", {"status": 500, "body": text})
    legacy.route("POST", "/solve", {"body": text})
    hitachi.route("POST", "/solve", {"status": 502, "body": text})
    tolvane.parallel_solve(model, [tolvane.TolvaneAEClient(token="tok", url=engine.url),
                                   tolvane.VarlentaClient(token="tok", url=legacy.url),
                                   tolvane.HitachiClient(token="tok", url=hitachi.url)])
"""


def test_a_line_break_in_a_service_text_never_starts_a_record():
    text = "done\r\n" + FORGED + "\n"
    child = subprocess.run([sys.executable, "-c", LOG_CHILD, json.dumps({"common": COMMON, "text": text})],
                           capture_output=True, text=True)
    assert child.returncode == 0, child.stderr[-4000:]
    lines = child.stderr.splitlines()
    # The jobs of parallel_solve end in either order: each is its own "solve 0".
    assert sorted(line.split("] ", 1)[1] for line in lines if RECORD.match(line)) == [
        "done", "done", "parallel 0: all solves failed. None will be put in the result.",
        "parallel 1: all solves failed. None will be put in the result.",
        "parallel 2: all solves failed. None will be put in the result.",
        "solve 0: RuntimeError: 500: Internal Server Error", "solve 0: RuntimeError: 502: Bad Gateway",
        "solve 0: RuntimeError: Failed to parse JSON response: done",
    ], child.stderr
    # Every other line is the service's, marked: after a line break, or a body's first line beneath
    # its status line. The closing line feed leaves no line of blanks.
    assert sorted(line for line in lines if not RECORD.match(line)) == ["  " + FORGED] * 5 + ["  done"] * 2, child.stderr


# ---- huge texts: memory and record sizes, in a child process ------------------------------------

CHILD = r"""
import json, logging, os, sys
spec = json.loads(sys.argv[1])
sys.path.insert(0, spec["common"])
import peak_memory
import tolvane

logger = logging.getLogger("tolvane")
for handler in logger.handlers:  # the module's own handler formats every record, unseen
    handler.setStream(open(os.devnull, "w"))
sizes = []
capture = logging.Handler(logging.DEBUG)
capture.emit = lambda record: sizes.append(len(record.getMessage().encode()))
logger.addHandler(capture)
logger.setLevel(logging.DEBUG)

x = tolvane.VariableGenerator().array("Binary", 3)
client = eval(spec["make"], {"tolvane": tolvane, "url": spec["url"]})
start = peak_memory.reset()
result = tolvane.solve(tolvane.Model(x[0] * x[1] - x[2] + 2 * x[0] * x[2]), client)
growth = peak_memory.growth(start)
texts = result.client_result.warnings if spec["member"] == "warnings" else [result.client_result.message]
whole = [len(t) == spec["length"] and t.startswith(spec["head"]) and t.endswith("m" * 64) for t in texts]
print(json.dumps({"growth": growth, "asan": peak_memory.asan(), "records": sizes, "whole": whole,
                  "objective": result.best.objective}))
"""

HEAD = HOSTILE + "m"  # what a huge text starts with: escapes first, so the text comes in parts


def huge_reply(member, mib):
    text = HEAD + "m" * ((mib << 20) - len(HEAD))
    if member == "warnings":
        reply = {"solutions": [{"time_stamp_ms": 1.0, "objective": -1.0, "values": [0, 0, 1], "status": "Feasible"}],
                 "version": "1.1.0", "warnings": [text]}
    else:
        reply = {"execution_time": {"annealing_time": 12.5, "time_stamps": [1.5]}, "energies": [-1.0],
                 "spins": [[0, 0, 1]], "feasibilities": [True],
                 "execution_parameters": {"num_gpus": 1, "timeout": 10000, "version": "0.10.1"}, "message": text}
    return json.dumps(reply), len(text)


HUGE = {  # client, its member, its size in MiB (and under the address sanitizer)
    "VarlentaClient": ("message", 200, 8),
    "TolvaneAEClient": ("warnings", 50, 4),
}
LIMIT = 3  # the peak growth at most this many times the reply's size


@pytest.fixture(scope="module")
def huge_results():
    out = {}
    asan = peak_memory.asan()
    for name, (member, mib, asan_mib) in HUGE.items():
        plugin, _ = CLIENTS[name]
        route = "/solve" if name == "VarlentaClient" else "/v1/sync/solve"
        make = f'tolvane.{name}(token="tok", url=url)'
        with FakeService(plugin) as service:
            body, length = huge_reply(member, asan_mib if asan else mib)
            service.route("POST", route, {"body": body, "content_type": "application/json"})
            size = len(body)
            del body
            spec = {"make": make, "url": service.url, "member": member, "length": length, "head": HEAD,
                    "common": COMMON}
            child = subprocess.run([sys.executable, "-c", CHILD, json.dumps(spec)], capture_output=True, text=True)
        assert child.returncode == 0, child.stderr[-4000:]
        out[name] = (json.loads(child.stdout), size)
    return out


@pytest.mark.parametrize("name", HUGE)
def test_a_huge_service_text_is_read_once_and_logged_short(huge_results, name):
    r, size = huge_results[name]
    assert r["objective"] == -1.0 and r["whole"] == [True]  # the result holds the whole text
    assert r["records"] and max(r["records"]) < RECORD_BYTES
    assert r["asan"] or r["growth"] < LIMIT * size, f"peak growth {r['growth'] / size:.2f} times the reply's {size} bytes"
