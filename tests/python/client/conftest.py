"""Fixtures shared by the client tests."""

import pytest

import tolvane


@pytest.fixture
def model():
    """A tiny binary model that every web client accepts: three variables, quadratic."""
    x = tolvane.VariableGenerator().array("Binary", 3)
    return tolvane.Model(x[0] * x[1] - x[2] + 2 * x[0] * x[2])
