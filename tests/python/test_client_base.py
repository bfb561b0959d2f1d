import enum
import typing

import pytest

import tolvane
from tolvane import BaseClient, ObjectiveFormat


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
