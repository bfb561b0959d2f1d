"""solve and parallel_solve end to end with clients written in Python: the protocol, dry runs, the
trivial model, the failure policy, feasibility, argument rules and broadcasting."""

import datetime
import logging
import os
import sys
import warnings

import numpy as np
import pytest

import tolvane
from tolvane import VariableGenerator, parallel_solve, solve

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
from python_clients import Reply, ScriptedClient, degrees  # noqa: E402

TRIVIAL = ("The given model is trivial and cannot be handled by the solver. All of the solutions will be the "
           "default value and client_result will be None.")


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.DEBUG, logger="tolvane")

    def messages(level=logging.ERROR):
        return [r.getMessage() for r in caplog.records if r.name == "tolvane" and r.levelno == level]

    return messages


@pytest.fixture
def q():
    return VariableGenerator().array("Binary", 3)


# ---- the road from model to result ----


def test_integer_model_is_encoded_solved_and_mapped_back():
    g = VariableGenerator()
    n = g.array("Integer", 2, bounds=(0, 3))
    model = tolvane.Model((n[0] - 2) ** 2 + n[1], tolvane.less_equal(n[0] + n[1], 3))
    seen = []

    class Exhaustive:
        acceptable_degrees = degrees(constraints="Linear")

        def solve(self, objective, constraints, dry_run):
            seen.append((len(objective.variables), len(constraints)))
            k = 4  # two binary variables per integer in 0..3
            rows = [[(i >> b) & 1 for b in range(k)] for i in range(2 ** k)]
            return Reply([(row, 0.001) for row in rows])

    r = solve(model, Exhaustive())
    assert seen == [(4, 1)]
    assert r.best.values[n[0]] == 2.0 and r.best.values[n[1]] == 0.0
    assert r.best.objective == 0.0 and r.best.feasible
    assert len(r) == 10  # the pairs with n0 + n1 <= 3
    assert all(s.values[n[0]] + s.values[n[1]] <= 3 for s in r)
    assert [s.objective for s in r] == sorted(s.objective for s in r)
    assert r.intermediate.num_variables == 4
    assert len(r.intermediate.mapping) == 2


@pytest.mark.parametrize("make", [
    lambda q: q[0] + q[1],
    lambda q: tolvane.Model(q[0] + q[1]),
])
def test_poly_and_model_solve_alike(q, make):
    r = solve(make(q), ScriptedClient([[1, 0, 0], [1, 1, 0]]))
    assert [s.objective for s in r] == [1, 2]


def test_matrix_constraint_and_list_as_models():
    g = VariableGenerator()
    m = g.matrix("Binary", 2)
    m.linear[:] = [1, -1]
    r = solve(m, ScriptedClient([[1, 1], [0, 1]]))
    assert [s.objective for s in r] == [-1, 0]
    x = g.array("Binary", 2)
    c = tolvane.equal_to(x[0] + x[1], 1)
    client = ScriptedClient([[1, 0], [1, 1]], acceptable_degrees=degrees(constraints="Linear"))
    for model in [c, tolvane.ConstraintList([c])]:
        r = solve(model, client, filter_solution=False, sort_solution=False)
        assert [s.feasible for s in r] == [True, False]
        assert [s.objective for s in r] == [0, 0]
    with pytest.raises(TypeError):
        solve(None, client)


def test_client_receives_the_converted_model_every_solve(q):
    client = ScriptedClient([[1, 0, 0]], acceptable_degrees=degrees(constraints="Linear"))
    model = tolvane.Model(q[0] + q[1] + q[2], tolvane.one_hot(q))
    r = solve(model, client, num_solves=2)
    assert len(client.calls) == 2
    (o1, c1, d1), (o2, c2, d2) = client.calls
    assert isinstance(o1, tolvane.Poly) and isinstance(c1, tolvane.ConstraintList)
    assert o1 is not o2 and c1 is not c2 and d1 is False
    assert str(o1) == str(r.intermediate.model.objective)
    assert r.client_result is not None and r.num_solves == 2


def test_dry_run(q):
    client = ScriptedClient([[1, 0, 0]])
    r = solve(q[0] + q[1], client, dry_run=True, num_solves=2)
    assert [c[2] for c in client.calls] == [True, True]
    assert r.num_solves == 2 and len(r) == 0 and r.client_result is None
    assert r.execution_time == datetime.timedelta(0)
    with pytest.raises(TypeError):
        solve(q[0], client, True)
    for bad in [1, None]:
        with pytest.raises(TypeError):
            solve(q[0], client, dry_run=bad)


def test_trivial_model_never_calls_the_client(q, logs):
    client = ScriptedClient([[1]])
    r = solve(tolvane.Model(tolvane.Poly(3), tolvane.less_equal(q[0], 5)), client, num_solves=3,
              filter_solution=False)
    assert client.calls == []
    assert logs(logging.WARNING) == [TRIVIAL] * 3
    assert r.num_solves == 3 and len(r) == 3 and r.client_result is None
    assert [s.objective for s in r] == [3, 3, 3]
    assert len(r[0].values) == 0


def test_acceptable_degrees_is_read_once_per_call(q):
    class Counting(ScriptedClient):
        reads = 0

        @property
        def acceptable_degrees(self):
            Counting.reads += 1
            return degrees()

        @acceptable_degrees.setter
        def acceptable_degrees(self, value):
            pass

    client = Counting([[1, 0, 0]])
    solve(q[0], client, num_solves=0)
    solve(q[0], client, num_solves=3)
    assert Counting.reads == 2 and len(client.calls) == 3


# ---- the protocol and its failures ----


@pytest.mark.parametrize(
    "attribute, value",
    [("_solutions", "not a list"), ("_solutions", [([1, "a"], 0.1)]), ("_solutions", [([1], 0.1, 2)]),
     ("_solutions", [([1], 1)]), ("_response_time", 0), ("_execution_time", 1)],
)
def test_reply_of_the_wrong_form(q, attribute, value, logs):
    reply = Reply([([1], 0.001)])
    setattr(reply, attribute, value)
    name = attribute if attribute != "_solutions" else "_solutions"
    message = {
        "_solutions": "the return type of Reply._solutions() must be list[tuple[list[float], datetime.timedelta]]",
        "_response_time": "the return type of Reply._response_time() must be datetime.timedelta",
        "_execution_time": "the return type of Reply._execution_time() must be datetime.timedelta",
    }[name]
    with pytest.raises(TypeError, match=message.replace("[", r"\[").replace("]", r"\]").replace("(", r"\(")
                       .replace(")", r"\)")):
        solve(q[0], ScriptedClient(reply))
    with pytest.raises(RuntimeError, match="all solves failed"):
        solve(q[0], ScriptedClient(reply), num_solves=3)
    assert logs() == [f"solve {i}: RuntimeError: {message}" for i in range(3)]


def test_some_solves_fail(q, logs):
    bad = Reply([([1], 0.001)], execution_time=1)
    client = ScriptedClient([[1, 0, 0]], bad, [[0, 1, 0]])
    r = solve(q[0] + q[1], client, num_solves=3)
    assert r.num_solves == 2
    assert logs()[-1] == "1 cases out of 3 solves failed"
    assert logs()[0].startswith("solve 1: RuntimeError: the return type of Reply._execution_time()")
    assert [s.objective for s in r] == [1, 1]


@pytest.mark.parametrize(
    "solutions, response_time, values, ms",
    [
        ((([1, True, 0.5], 0.001),), 0.25, [1.0, 1.0, 0.5], 250.0),
        ([(np.array([1.0, 0.0, 1.0]), datetime.timedelta(microseconds=1500))],
         datetime.timedelta(seconds=1, microseconds=500), [1.0, 0.0, 1.0], 1000.5),
        ([((np.int64(1), 0), 0.001)], 0.0, [1.0, 0.0, None], 0.0),
        ([([1], 0.001)], datetime.timedelta(days=500_000_000), [1.0, None, None], 4.32e16),  # beyond 64-bit µs
    ],
)
def test_reply_forms_that_are_accepted(solutions, response_time, values, ms):
    x = VariableGenerator().array("Real", 3)
    client = ScriptedClient(Reply(solutions, response_time=response_time),
                            acceptable_degrees=degrees("Linear", types=("Real",)))
    r = solve(x[0] + x[1] + x[2], client)
    assert [r.best.values[v] if v in r.best.values else None for v in x] == values
    assert r.response_time.total_seconds() * 1000 == pytest.approx(ms)


def test_values_lists_are_fitted_to_the_variables(q):
    with pytest.warns(Warning, match=r"the length of values array in response too large; expected length is <= 3, "
                                     r"actual 4"):
        r = solve(q[0] + q[1] + q[2], ScriptedClient([[1, 1, 1, 1], [1]], fit=False), filter_solution=False,
                  sort_solution=False)
    assert list(r[0].values.values()) == [1.0, 1.0, 1.0]
    assert list(r[1].values.values()) == [1.0]


def test_values_list_changed_while_it_converts(q):
    class Shrinking:
        def __float__(self):
            values.clear()  # the rest of the list goes while the first value converts
            return 1.0

    values = [Shrinking(), 0.0, 1.0, 1.0, 1.0]
    r = solve(q[0] + q[1] + q[2], ScriptedClient(Reply([(values, 0.001)])), filter_solution=False)
    assert list(r.best.values.items()) == [(q[0], 1.0)]


def test_empty_solutions_keep_the_solve(q):
    r = solve(q[0], ScriptedClient([]))
    assert r.num_solves == 1 and len(r) == 0 and r.response_time == datetime.timedelta(milliseconds=2)


@pytest.mark.parametrize("num_solves", [1, 3])
def test_python_errors_escape(q, num_solves):
    client = ScriptedClient(ZeroDivisionError("from the client"))
    with pytest.raises(ZeroDivisionError, match="from the client"):
        solve(q[0], client, num_solves=num_solves)
    assert len(client.calls) == 1

    class ReturnsNone(ScriptedClient):
        def solve(self, *args):
            return None

    with pytest.raises(AttributeError, match="_solutions"):
        solve(q[0], ReturnsNone(), num_solves=num_solves)
    with pytest.raises(KeyboardInterrupt):
        solve(q[0], ScriptedClient(KeyboardInterrupt()), num_solves=num_solves)


def test_acceptable_degrees_errors(q):
    class NoDegrees:
        def solve(self, *args):
            return None

    with pytest.raises(AttributeError, match="acceptable_degrees"):
        solve(q[0], NoDegrees())
    for value in [None, "Quadratic"]:
        with pytest.raises(TypeError, match=r"the return type of ScriptedClient.Degrees\(\) must be "
                                            r"tolvane.AcceptableDegrees"):
            solve(q[0], ScriptedClient(acceptable_degrees=value or 0))


def test_conversion_follows_the_degrees(q):
    client = ScriptedClient([[1, 1, 1]], acceptable_degrees=degrees("Quadratic", types=("Ising",)))
    r = solve(q[0] * q[1] + q[2], client)
    assert "Ising" in repr(r.intermediate.model.objective.variables[0].type)
    with pytest.raises(ValueError, match="Model conversion failed"):
        solve(q[0] * q[1] * q[2], ScriptedClient(acceptable_degrees=degrees("Linear")),
              quadratization_method="IshikawaKZFD")


# ---- feasibility ----


@pytest.mark.parametrize(
    "make, value, feasible",
    [
        (lambda x: tolvane.equal_to(x, 1), 1 + 5e-11, True),
        (lambda x: tolvane.equal_to(x, 1), 1 + 2e-10, False),
        (lambda x: tolvane.less_equal(x, 1), 1 + 5e-11, True),
        (lambda x: tolvane.greater_equal(x, 1), 1 - 5e-11, True),
        (lambda x: tolvane.clamp(x, (0, 1)), -5e-11, True),
        (lambda x: tolvane.clamp(x, (0, 1)), -2e-10, False),
    ],
)
def test_feasibility_tolerance(make, value, feasible):
    x = VariableGenerator().scalar("Real", bounds=(-5, 5))
    client = ScriptedClient([[value]], acceptable_degrees=degrees("Linear", "Linear", types=("Real",)))
    r = solve(tolvane.Model(x, make(x)), client, filter_solution=False)
    assert r[0].feasible is feasible


def test_filter_and_sort_flags(q):
    model = tolvane.Model(q[0] + 2 * q[1], tolvane.less_equal(q[0] + q[1], 1))
    script = [[0, 1], [1, 1], [1, 0]]
    client = ScriptedClient(script, acceptable_degrees=degrees(constraints="Linear"))
    assert [s.objective for s in solve(model, client)] == [1, 2]
    assert [s.objective for s in solve(model, client, sort_solution=False)] == [2, 1]
    assert [s.objective for s in solve(model, client, filter_solution=False)] == [1, 2, 3]
    for flag in ["filter_solution", "sort_solution"]:
        with pytest.raises(TypeError):
            solve(model, client, **{flag: 1})


# ---- the same results on one thread and on the full pool ----


def tsp_case():
    """The travelling-salesperson model over 30 cities: half tours, half random bits."""
    n = 30
    d = np.random.default_rng(4).uniform(0.0, 1.0, size=(n, n))
    q = VariableGenerator().array("Binary", (n, n))
    objective = tolvane.einsum("ij,ki,kj->", d, q, q.roll(-1, axis=0))
    model = tolvane.Model(objective, tolvane.one_hot(q, axis=1) + tolvane.one_hot(q, axis=0))
    rng = np.random.default_rng(5)
    rows = []
    for k in range(64):
        if k % 2 == 0:
            row = np.zeros(n * n)
            row[np.arange(n) * n + rng.permutation(n)] = 1.0
        else:
            row = rng.integers(0, 2, size=n * n).astype(np.float64)
        rows.append(row.tolist())
    return model, rows, degrees(constraints="Linear")


def mixed_case():
    """Integers (encoded), Ising and binary variables, every pair in the objective; some rows
    short, some with gaps, some with a value that draws warnings."""
    g = VariableGenerator()
    n, s, b = g.array("Integer", 40, bounds=(0, 6)), g.array("Ising", 40), g.array("Binary", 20)
    x = [n[i] for i in range(40)] + [s[i] for i in range(40)] + [b[i] for i in range(20)]
    rng = np.random.default_rng(6)
    objective = tolvane.Poly()
    for i in range(100):
        objective += rng.uniform(-2, 2) * x[i]
        for j in range(i + 1, 100):
            objective += rng.uniform(-2, 2) * x[i] * x[j]
    constraints = tolvane.ConstraintList()
    constraints.append(tolvane.less_equal(n.sum(), 120))
    constraints.append(tolvane.greater_equal(s.sum(), -6))
    constraints.append(tolvane.equal_to(b[0] + n[0], 2))
    rows = []
    for k in range(300):
        row = rng.integers(0, 2, size=400).astype(np.float64)
        if k % 5 == 1:
            row = row[:100]
        if k % 5 == 2:
            row[k % 7::7] = np.nan
        if k % 41 == 3:
            row[k % 100] = 0.5
        rows.append(row.tolist())
    return tolvane.Model(objective, constraints), rows, degrees(constraints="Linear")


@pytest.mark.parametrize("case", [tsp_case, mixed_case], ids=["tsp", "encodings and Ising"])
def test_results_are_the_same_on_one_thread_and_on_the_pool(case):
    def run(threads):
        # A model of its own: each conversion of a model issues new intermediate variables.
        model, rows, acceptable = case()
        tolvane.set_num_threads(threads)
        try:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                r = solve(model, ScriptedClient(rows, acceptable_degrees=acceptable), filter_solution=False)
        finally:
            tolvane.set_num_threads(0)
        solutions = [(s.objective.hex(), s.feasible, [str(k) for k in s.values.keys()], list(s.values.values()))
                     for s in r]
        intermediate = [list(v.values()) for v in r.intermediate.values_list]
        return solutions, intermediate, [str(w.message) for w in caught]

    one, pool = run(1), run(0)
    assert one == pool
    solutions = one[0]
    assert len(solutions) == (64 if case is tsp_case else 300)
    assert 0 < sum(feasible for _, feasible, _, _ in solutions) < len(solutions)


# ---- options ----


def test_option_names_and_values(q):
    client = ScriptedClient([[1, 0, 0]])
    g = VariableGenerator()
    n = g.scalar("Integer", bounds=(0, 5))
    unary = solve(n, ScriptedClient([[1, 1, 1, 1, 1]]), integer_encoding_method="uNaRy")
    enum = solve(n, ScriptedClient([[1, 1, 1, 1, 1]]), integer_encoding_method=tolvane.IntegerEncodingMethod.Unary)
    assert unary.intermediate.num_variables == enum.intermediate.num_variables == 5
    assert solve(q[0], client, embedding_timeout=datetime.timedelta(seconds=10), substitution_multiplier=2)
    with pytest.raises(ValueError, match="conversion from string Nowhere to enum type EmbeddingMethod failed"):
        solve(q[0], client, embedding_method="Nowhere")
    with pytest.raises(ValueError, match="num_solves must be greater than or equal to 0"):
        solve(q[0], client, num_solves=-1, integer_encoding_method="bad")
    with pytest.raises(ValueError, match="conversion from string bad to enum type IntegerEncodingMethod failed"):
        solve(q[0], client, integer_encoding_method="bad")
    with pytest.raises(ValueError, match="different variable allocator"):
        solve(tolvane.Model(q[0], tolvane.equal_to(VariableGenerator().scalar("Binary"), 1)), client)


def test_solve_documentation():
    doc = solve.__doc__
    assert doc.startswith("solve(model: tolvane.Model | tolvane.Poly | tolvane.Matrix | tolvane.Constraint | "
                          "tolvane.ConstraintList, client: tolvane._BaseClient, *, dry_run: typing.Literal[False] = "
                          "False, ")
    assert "dry_run: typing.Literal[True], " in doc
    assert "Solve a combinatorial optimization problem." in doc
    assert parallel_solve.__doc__.startswith("parallel_solve(model: collections.abc.Sequence[tolvane.Model | ")
    assert "-> list[tolvane.Result | None]" in parallel_solve.__doc__


# ---- parallel_solve ----


def test_parallel_broadcasting(q):
    client = ScriptedClient([[1, 0, 0]])
    results = parallel_solve([q[0], q[0] + q[1]], client)
    assert [r.best.objective for r in results] == [1, 1]
    results = parallel_solve(q[0], [client, ScriptedClient([[1, 1, 1]])], num_solves=(1, 3))
    assert [r.num_solves for r in results] == [1, 3]
    assert [len(parallel_solve(q[0], client)), len(parallel_solve((q[0],), [client, client]))] == [1, 2]
    mixed = parallel_solve(tolvane.Model(q[0]), [client] * 2, integer_encoding_method=["Unary", "binary"],
                           embedding_timeout=[datetime.timedelta(seconds=5), 5.0], dry_run=[True, False])
    assert [len(r) for r in mixed] == [0, 1]
    # A ConstraintList is one model, not a sequence of one-constraint models.
    constraints = tolvane.ConstraintList([tolvane.equal_to(q[0], 1), tolvane.equal_to(q[1], 0)])
    assert len(parallel_solve(constraints, client)) == 1


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(concurrency=-1, model=[]), "concurrency must be greater than or equal to 0"),
        (dict(integer_encoding_method=["Unary", "nothing"], model=[]),
         "conversion from string nothing to enum type IntegerEncodingMethod failed"),
        (dict(model=[], client=[]), "at least one of model, client must be specified"),
        (dict(model=[0, 0]), "model and client must have the same length"),
        (dict(num_solves=[1, 2]), "num_solves must have the same length as that of the model or client"),
        (dict(sort_solution=[True, False]), "sort_solution must have the same length as that of the model or client"),
        (dict(num_solves=-1), "num_solves must be greater than or equal to 0"),
    ],
)
def test_parallel_argument_checks(q, kwargs, message):
    client = ScriptedClient([[1]])
    args = dict(model=q[0], client=[client] * 3)
    args.update(kwargs)
    if args["model"] == [0, 0]:
        args["model"] = [q[0], q[1]]
    with pytest.raises(ValueError, match=message):
        parallel_solve(args.pop("model"), args.pop("client"), **args)
    assert client.calls == []
    with pytest.raises(TypeError):
        parallel_solve(q[0], client, dry_run=1)


def test_parallel_failed_jobs_are_none(q, logs):
    good = ScriptedClient([[1, 0, 0]])
    failing = ScriptedClient(Reply([], execution_time=1))
    partial = ScriptedClient([[1, 0, 0]], Reply([], execution_time=1), [[0, 1, 0]])
    results = parallel_solve(q[0] + q[1], [good, failing, partial], num_solves=[1, 1, 3])
    assert results[0].best.objective == 1 and results[1] is None and results[2].num_solves == 2
    assert logs() == [
        "solve 0: RuntimeError: the return type of Reply._execution_time() must be datetime.timedelta",
        "solve 1: RuntimeError: the return type of Reply._execution_time() must be datetime.timedelta",
        "parallel 1: all solves failed. None will be put in the result.",
        "parallel 2: 1 cases out of 3 tries failed",
    ]
    assert parallel_solve(q[0], good, num_solves=0) == [None]


def test_parallel_holds_every_client_for_the_call(q):
    class MadeOnAccess:
        def __len__(self):
            return 3

        def __getitem__(self, i):
            if i >= 3:
                raise IndexError(i)
            return ScriptedClient([[1, 0, 0]])

    assert [r.best.objective for r in parallel_solve(q[0], MadeOnAccess())] == [1, 1, 1]

    class Emptying(ScriptedClient):
        def solve(self, *args):
            clients.clear()  # the list was the only other holder of the later clients
            return super().solve(*args)

    clients = [Emptying([[1, 0, 0]])] + [ScriptedClient([[1, 0, 0]]) for _ in range(3)]
    assert [r.num_solves for r in parallel_solve(q[0], clients)] == [1, 1, 1, 1]


def test_parallel_python_errors_escape(q):
    with pytest.raises(ZeroDivisionError):
        parallel_solve(q[0], [ScriptedClient([[1]]), ScriptedClient(ZeroDivisionError())])
