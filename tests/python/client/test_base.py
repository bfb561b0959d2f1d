import enum
import typing

import pytest

import tolvane
from tolvane import (BaseClient, FujitsuDA3cClient, FujitsuDA4Client, ObjectiveFormat, TolvaneAEClient,
                     ToshibaSQBM2Client, VarlentaClient)


def test_objective_format_members():
    assert [m.name for m in ObjectiveFormat] == ["Auto", "Dense", "Sparse"]
    assert issubclass(ObjectiveFormat, enum.Enum)
    assert ObjectiveFormat.Dense != 1 and ObjectiveFormat(1) is ObjectiveFormat.Dense
    assert str(ObjectiveFormat.Sparse) == "Sparse" and repr(ObjectiveFormat.Auto) == "ObjectiveFormat.Auto"
    assert ObjectiveFormat.__doc__ == "Format of the objective function that a client sends to a solver."
    assert ObjectiveFormat.Auto.__doc__ == "Send the smaller of the two formats. This is the default."
    assert ObjectiveFormat.Dense.__doc__.startswith("Send a dense matrix. The client warns you")
    assert ObjectiveFormat.Sparse.__doc__ == "Send a list of the terms."


def test_base_client_has_no_constructor():
    with pytest.raises(TypeError) as info:
        BaseClient()
    assert str(info.value) == "tolvane.BaseClient: no constructor defined!"
    assert BaseClient.__doc__ == "Base class of all clients in the Tolvane SDK"
    assert BaseClient.__module__ == "tolvane"


@pytest.mark.parametrize(
    "name, bound, covariant",
    [("_BaseClient", BaseClient, False), ("_BaseClient_co", BaseClient, True), ("_T", None, False)],
)
def test_type_variables(name, bound, covariant):
    tv = getattr(tolvane, name)
    assert isinstance(tv, typing.TypeVar) and tv.__name__ == name
    assert tv.__bound__ is bound and tv.__covariant__ is covariant and not tv.__contravariant__


@pytest.mark.parametrize("cls", [TolvaneAEClient, VarlentaClient, FujitsuDA4Client, FujitsuDA3cClient, ToshibaSQBM2Client])
@pytest.mark.parametrize("call", [
    lambda cls: cls(token="s3cret", url=1),
    # The DA clients take type_id second.
    lambda cls: cls("s3cret", *[None][:issubclass(cls, FujitsuDA4Client)], "https://u:pw0@h", 5),
    lambda cls: cls(proxy=b"http://u:pw0@proxy:8080"),
    lambda cls: setattr(cls(token="s3cret"), "token", b"s3cret"),
    lambda cls: setattr(cls(), "url", b"https://u:pw0@h"),
])
def test_type_errors_hide_secrets(cls, call):
    # The binding's message for incompatible arguments shows every argument but the secrets.
    with pytest.raises(TypeError) as info:
        call(cls)
    message = str(info.value)
    assert "incompatible" in message and "Invoked with: " in message and "***" in message
    assert "s3cret" not in message and "pw0" not in message


TOKEN_REFUSED = "token must not contain control characters other than tab"
URL_REFUSED = "{} must not contain control characters"


@pytest.mark.parametrize("cls", [TolvaneAEClient, VarlentaClient, FujitsuDA4Client, FujitsuDA3cClient, ToshibaSQBM2Client,
                                 tolvane.HitachiClient, tolvane.DWaveSamplerClient, tolvane.LeapHybridSamplerClient,
                                 tolvane.LeapHybridCQMSamplerClient])
@pytest.mark.parametrize("name, value, message", [
    ("token", "s3cret\n", TOKEN_REFUSED),  # as read from a file
    ("token", "s3cret\r\nX-Injected: 1", TOKEN_REFUSED),
    ("token", "s3\x00cret", TOKEN_REFUSED),
    ("token", "s3cret\x7f", TOKEN_REFUSED),
    ("token", "\x1b[2Js3cret", TOKEN_REFUSED),  # a terminal's escape, shown where the header is logged
    ("token", "s3\x0bcret", TOKEN_REFUSED),
    ("token", "s3\x85cret", TOKEN_REFUSED),
    ("url", "https://u:pw0@h\r\nX-Injected: 1/api", URL_REFUSED.format("url")),
    ("url", "https://ho\tst.example", URL_REFUSED.format("url")),
    ("url", "https://u:pw0@host/\x00api", URL_REFUSED.format("url")),
    ("url", "https://u:pw0@host/\x1b[2Japi", URL_REFUSED.format("url")),
    ("proxy", "http://u:pw0@proxy\n:8080", URL_REFUSED.format("proxy")),
    ("proxy", "http://u:pw0@proxy\x7f:8080", URL_REFUSED.format("proxy")),
])
def test_settings_that_cannot_go_into_a_request_are_refused(cls, name, value, message):
    # Refused when set, by the setter and the constructor alike, with the value never shown.
    client = cls()
    before = getattr(client, name)
    with pytest.raises(ValueError) as info:
        setattr(client, name, value)
    assert str(info.value) == message and getattr(client, name) == before
    with pytest.raises(ValueError) as info:
        cls(**{name: value})
    assert str(info.value) == message
    client.token, client.proxy = "s3cret\t", "http://proxy:8080"  # what may go into a header stays accepted


@pytest.mark.parametrize("cls", [TolvaneAEClient, VarlentaClient, FujitsuDA4Client, FujitsuDA3cClient, ToshibaSQBM2Client,
                                 tolvane.HitachiClient, tolvane.DWaveSamplerClient, tolvane.LeapHybridSamplerClient,
                                 tolvane.LeapHybridCQMSamplerClient])
@pytest.mark.parametrize("name, value", [
    ("url", "not a url"),
    ("url", "https://u:pw0@host/a b"),
    ("url", "https://host/\x85api\u2028\u00a0\u3000"),
    ("url", "https://host/\x9b"),  # a C1 character holds no byte that ends a line
    ("proxy", "http://proxy :8080"),
    ("proxy", "http://proxy\u2029:8080"),
])
def test_urls_that_are_no_valid_url_are_stored_when_set(cls, name, value):
    # A non-empty text is stored as it is, by the setter and the constructor; it fails at the request.
    client = cls()
    setattr(client, name, value)
    assert getattr(client, name) == value
    assert getattr(cls(**{name: value}), name) == value
