"""Graph embedding from Python: to_edges, EmbeddingMethod, the Graph class and embed's arguments.
Graph objects come only from graph clients (and their results); embedding on real graphs is tested
with those clients."""

import datetime

import pytest

import tolvane


@pytest.fixture
def gen():
    return tolvane.VariableGenerator()


def test_to_edges(gen):
    q = gen.array("Binary", 4)
    assert tolvane.to_edges(tolvane.Poly(2.5)) == []
    assert tolvane.to_edges(q[0] + 2 * q[0] * q[1]) == [(0, 0), (0, 1)]
    assert tolvane.to_edges(q[3] * q[2] - q[1]) == [(2, 3), (1, 1)]
    n = gen.scalar("Integer", bounds=(0, 3))
    assert tolvane.to_edges(n * n) == [(4, 4)]
    with pytest.raises(ValueError, match="^high-order polynomial cannot be converted to graph edges$"):
        tolvane.to_edges(q[0] * q[1] * q[2])
    with pytest.raises(TypeError):
        tolvane.to_edges("x")


def test_embedding_method():
    M = tolvane.EmbeddingMethod
    assert [m.name for m in M] == ["Default", "Minor", "Clique", "Parallel"]
    assert [m.value for m in M] == [0, 1, 2, 3]
    assert str(M.Clique) == "Clique"
    assert repr(M.Clique) == "EmbeddingMethod.Clique"
    assert M.__doc__.startswith("Graph embedding algorithm to apply.")
    assert M.Parallel.__doc__.startswith(
        "Perform minor and clique embedding in parallel, and select the result with shorter chains.")
    assert f"{M.Minor}" == "Minor"
    # solve and parallel_solve now default to the member.
    assert "embedding_method: typing.Literal['Default', 'Minor', 'Clique', 'Parallel'] | tolvane.EmbeddingMethod" \
        " = EmbeddingMethod.Default" in tolvane.solve.__doc__


def test_graph_has_no_constructor():
    with pytest.raises(TypeError, match=r"^tolvane\.Graph: no constructor defined!$"):
        tolvane.Graph()
    assert tolvane.Graph.__doc__.startswith("Physical graph information used by graph-embedding solvers.")
    assert tolvane.Graph.edges.__doc__.startswith("List of graph edges as node ID pairs.")
    assert tolvane.Graph.adjacency.__doc__.startswith("List of neighbor nodes for each node.")


def test_embed_signature_and_documents():
    doc = tolvane.embed.__doc__
    assert doc.startswith(
        "embed(poly: tolvane.Poly, client_graph: tolvane.Graph, embedding_method: typing.Literal['Default', "
        "'Minor', 'Clique', 'Parallel'] | tolvane.EmbeddingMethod = EmbeddingMethod.Default, embedding_timeout: "
        "datetime.timedelta = datetime.timedelta(seconds=10), chain_strength: float = 1.0) -> "
        "tuple[tolvane.Poly, list[numpy.ndarray[dtype=uint32]], list[tuple[int, int]]]")
    assert "Perform graph embedding and return embedding information." in doc
    assert "Weight of the chain penalty added to the objective function." in doc
    assert tolvane.to_edges.__doc__.startswith("to_edges(poly: tolvane.Poly) -> list[tuple[int, int]]")


@pytest.mark.parametrize("args", [
    ("not a graph",),
    (None,),
    (object(), "Clique"),
    (object(), tolvane.EmbeddingMethod.Minor, 5),
])
def test_embed_refuses_what_is_no_graph(gen, args):
    q = gen.array("Binary", 2)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        tolvane.embed(q[0] * q[1], *args)


def test_embed_refuses_a_poly_that_is_none():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        tolvane.embed(None, None, "Default", datetime.timedelta(seconds=1), 1.0)
