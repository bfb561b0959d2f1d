import os
import signal
import sys

# A run started in the background of a non-interactive shell inherits an ignored SIGINT, and the
# interpreter then keeps it ignored; the interrupt tests need the interpreter's own handler.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

# The built module lives in the build tree; `make test` sets PYTHONPATH, this covers running
# pytest by hand from the repository (a PYTHONPATH, as the sanitizer build sets, wins).
_build = os.path.join(os.path.dirname(__file__), "..", "..", "build", "python")
if os.path.isdir(_build) and _build not in sys.path and "PYTHONPATH" not in os.environ:
    sys.path.insert(0, os.path.abspath(_build))

# The fake web service of the client tests (tests/fixtures/client/common/fake_service.py, README in
# tests/fixtures).
import pytest  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures", "client", "common"))
from fake_service import FakeService, make_test_certificates  # noqa: E402


@pytest.fixture(scope="session")
def tls_certificates(tmp_path_factory):
    """A throwaway CA and a server certificate for 127.0.0.1 and localhost (`TestCertificates`)."""
    return make_test_certificates(tmp_path_factory.mktemp("tls"))


@pytest.fixture
def start_fake_service(request):
    """start_fake_service(*plugins, tls=False, config=None) starts a `FakeService`; all are stopped
    at the end of the test."""
    started = []

    def start(*plugins, tls=False, config=None):
        certificates = request.getfixturevalue("tls_certificates") if tls else None
        started.append(FakeService(*plugins, tls=certificates, config=config))
        return started[-1]

    yield start
    for service in started:
        service.stop()


@pytest.fixture
def fake_service(start_fake_service):
    """A plain `FakeService` (no plug-in, plain HTTP) for one test."""
    return start_fake_service()
