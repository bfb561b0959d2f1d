"""The fake web service that the client tests share (tests/fixtures/client/common/fake_service.py)."""

import base64
import gzip
import http.client
import json
import signal
import ssl
import threading
import time
import urllib.error
import urllib.request

import pytest

from fake_service import match_path

_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def call(url, data=None, method=None, headers=None, opener=_DIRECT):
    """(status, headers, body) of one request; error statuses are answers too."""
    request = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    try:
        with opener.open(request, timeout=10) as reply:
            return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


@pytest.mark.parametrize("pattern, path, params", [
    ("/v1/health", "/v1/health", {}),
    ("/v1/health", "/api/v2/v1/health?x=1", {}),
    ("/v1/health", "/xv1/health", None),
    ("/v1/health", "/v1/health/", None),
    ("/v1/health", "/health", None),
    ("/async/jobs/result/{id}", "/da/async/jobs/result/a%2Fb", {"id": "a/b"}),
    ("/async/jobs/result/{id}", "/async/jobs/result/", None),
    ("/async/jobs", "/da/async/jobs/result/7", None),
])
def test_path_patterns_match_under_any_prefix(pattern, path, params):
    assert match_path(pattern, path) == params


def test_replies_follow_the_queue_then_repeat_or_pass(fake_service):
    fake_service.route("GET", "/v1/health", {"json": {"version": "1.1.0"}}, {"status": 503, "body": "busy"})
    fake_service.route("POST", "/solve", {"status": 201, "reason": "Made", "headers": {"X-Job": "7"}}, then="pass")
    fake_service.script(default={"status": 418, "body": "nothing here"})
    url = fake_service.url + "/api"

    assert call(url + "/v1/health")[0::2] == (200, b'{"version":"1.1.0"}')
    for _ in range(2):
        status, headers, body = call(url + "/v1/health")
        assert (status, headers["Content-Type"], body) == (503, "text/plain; charset=utf-8", b"busy")
    status, headers, _ = call(url + "/solve", b"{}")
    assert (status, headers["X-Job"]) == (201, "7")
    assert call(url + "/solve", b"{}")[0::2] == (418, b"nothing here")
    # The more specific route wins whatever the order.
    fake_service.route("POST", "/v0/async/solve", {"status": 202})
    assert call(url + "/v0/async/solve", b"{}")[0] == 202

    with pytest.raises(ValueError, match="unknown reply keys"):
        fake_service.route("GET", "/x", {"stauts": 200})
    fake_service.reset()
    assert call(url + "/v1/health")[0] == 404
    assert [r.path for r in fake_service.requests()] == ["/api/v1/health"]


@pytest.mark.parametrize("reply, content_type, body", [
    ({"json": [1, None]}, "application/json", b"[1,null]"),
    ({"body": "caf\u00e9"}, "text/plain; charset=utf-8", "caf\u00e9".encode()),
    ({"base64": base64.b64encode(b"\x00\xff").decode(), "content_type": "application/x-hdf5"},
     "application/x-hdf5", b"\x00\xff"),
    ({"body": "<html/>", "headers": [["Content-Type", "text/html"]]}, "text/html", b"<html/>"),
])
@pytest.mark.parametrize("compress", [False, True])
def test_reply_bodies(fake_service, reply, content_type, body, compress):
    fake_service.route("GET", "/r", dict(reply, gzip=compress))
    status, headers, data = call(fake_service.url + "/r")
    assert headers["Content-Type"] == content_type
    assert headers.get("Content-Encoding") == ("gzip" if compress else None)
    assert (gzip.decompress(data) if compress else data) == body


@pytest.mark.parametrize("compress", [False, True])
@pytest.mark.parametrize("chunked", [False, True])
def test_request_log(fake_service, compress, chunked):
    sent = json.dumps({"terms": list(range(100))}).encode()
    data = gzip.compress(sent) if compress else sent
    headers = {"Authorization": "Bearer t", "Content-Type": "application/json"}
    if compress:
        headers["Content-Encoding"] = "gzip"
    before = time.monotonic()
    call(fake_service.url + "/p/v1/sync/solve?a=1&a=2", iter([data[:10], data[10:]]) if chunked else data,
         method="POST", headers=headers)
    call(fake_service.url + "/p/v1/health")
    after = time.monotonic()

    post, health = fake_service.requests()
    assert (post.method, post.path, post.url_path, post.query) == \
        ("POST", "/p/v1/sync/solve?a=1&a=2", "/p/v1/sync/solve", {"a": ["1", "2"]})
    assert post.headers["authorization"] == "Bearer t"
    assert post.headers.get("Transfer-Encoding") == ("chunked" if chunked else None)
    assert (post.body, post.gzip, post.gzip_error) == (sent, compress, None)
    assert post.json() == {"terms": list(range(100))} and post.text == sent.decode()
    assert before <= post.time <= health.time <= after


def test_request_log_filters_and_bad_gzip(fake_service):
    call(fake_service.url + "/a/v1/health")
    call(fake_service.url + "/a/v1/sync/solve", b"\x1f\x8bnot gzip", headers={"Content-Encoding": "gzip"})
    health, = fake_service.requests("/v1/health", method="GET")
    assert health.path == "/a/v1/health" and health.body == b"" and health.text == ""
    solve, = fake_service.requests(method="POST")
    assert solve.gzip and solve.gzip_error and solve.body == b"\x1f\x8bnot gzip"
    assert len(fake_service.requests(clear=True)) == 2
    assert fake_service.requests() == []


def test_delay_and_closed_connection(fake_service):
    fake_service.route("GET", "/slow", {"delay_ms": 150, "body": "late"})
    fake_service.route("GET", "/drop", {"close": True})
    start = time.monotonic()
    assert call(fake_service.url + "/slow")[2] == b"late"
    assert time.monotonic() - start >= 0.15
    with pytest.raises(http.client.RemoteDisconnected):
        call(fake_service.url + "/drop")


def test_several_clients_at_once(fake_service):
    fake_service.route("GET", "/slow", {"delay_ms": 500})
    threads = [threading.Thread(target=call, args=(fake_service.url + "/slow",)) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    arrivals = [r.time for r in fake_service.requests()]
    # One connection at a time would have read each request after the previous reply.
    assert len(arrivals) == 4 and max(arrivals) - min(arrivals) < 0.5


def test_plugin_routes(start_fake_service):
    service = start_fake_service("jobs", config={"states": ["Waiting", "Completed"]})
    url = service.url + "/prefix"
    status, _, body = call(url + "/jobs", b'{"x": 1}')
    assert status == 201
    job = json.loads(body)
    statuses = [json.loads(call(url + job["location"])[2]) for _ in range(3)]
    assert statuses == [{"id": job["id"], "status": "Waiting"}] + 2 * [
        {"id": job["id"], "status": "Completed", "result": {"x": 1}}]
    assert service.requests()[1].route == "/jobs/{id}" and service.requests()[1].params == {"id": job["id"]}

    # A scripted route goes first and, with "pass", hands over to the plug-in when used up.
    service.route("POST", "/jobs", {"status": 503}, then="pass")
    service.configure(cap=2)
    assert [call(url + "/jobs", b"{}")[0] for _ in range(3)] == [503, 201, 429]
    assert call(url + job["location"], method="DELETE")[0] == 204
    assert call(url + job["location"])[0] == 404
    service.reset()  # forgets the jobs and the cap given after start-up
    assert [call(url + "/jobs", b"{}")[0] for _ in range(3)] == [201, 201, 201]


def test_tls_with_the_throwaway_ca(start_fake_service):
    service = start_fake_service(tls=True)
    assert service.url.startswith("https://127.0.0.1:")
    service.route("GET", "/v1/health", {"json": {"version": "1"}})
    trusted = urllib.request.build_opener(
        urllib.request.ProxyHandler({}),
        urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=service.ca_file)))
    with pytest.raises(urllib.error.URLError, match="CERTIFICATE_VERIFY_FAILED"):
        call(service.url + "/v1/health")
    for host in ("127.0.0.1", "localhost"):
        assert call(f"https://{host}:{service.port}/v1/health", opener=trusted)[2] == b'{"version":"1"}'
    assert len(service.requests()) == 2


class Interrupted(Exception):
    pass


@pytest.fixture
def sigint_raises():
    """While the test runs, SIGINT raises `Interrupted`; the interpreter's handler comes back after."""
    def handler(signum, frame):
        raise Interrupted

    previous = signal.signal(signal.SIGINT, handler)
    yield
    signal.signal(signal.SIGINT, previous)


def test_sigint_reaches_the_client_process(fake_service, sigint_raises):
    fake_service.route("POST", "/v1/sync/solve", {"delay_ms": 5000, "sigint_ms": 100})
    start = time.monotonic()
    with pytest.raises(Interrupted):
        call(fake_service.url + "/v1/sync/solve", b"{}")
    arrival = fake_service.requests()[0].time
    assert arrival + 0.1 <= time.monotonic() < start + 5


def test_reset_cancels_a_pending_sigint(fake_service, sigint_raises):
    fake_service.route("GET", "/a", {"sigint_ms": 200})
    call(fake_service.url + "/a")
    fake_service.reset()
    fake_service.route("GET", "/b", {"delay_ms": 400})
    call(fake_service.url + "/b")  # would be interrupted by the cancelled SIGINT


def test_the_process_ends_when_its_stdin_closes(start_fake_service):
    service = start_fake_service()
    service.stop()
    assert service._process.returncode == 0  # not killed after the grace time
    with pytest.raises(urllib.error.URLError, match="Connection refused"):
        call(service.url + "/v1/health")
