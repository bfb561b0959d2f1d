"""Values, Result and its nested views: lookups, text forms, ordering, filtering and splitting."""

import datetime
import math
import os
import re
import sys

import pytest

import tolvane
from tolvane import Result, Values, VariableGenerator

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
from python_clients import RecordingPrinter, Reply, ScriptedClient, degrees  # noqa: E402

INF = float("inf")
NAN = float("nan")


def solve(model, *script, **kwargs):
    client_kwargs = {}
    if "acceptable_degrees" in kwargs:
        client_kwargs["acceptable_degrees"] = kwargs.pop("acceptable_degrees")
    return tolvane.solve(model, ScriptedClient(*script, **client_kwargs), **kwargs)


@pytest.fixture
def q():
    return VariableGenerator().array("Binary", 3)


@pytest.fixture
def one_hot_result(q):
    """Objective q0 + 2 q1 + 3 q2 under one-hot, with solutions in the order the client gave."""
    model = tolvane.Model(q[0] + 2 * q[1] + 3 * q[2], tolvane.one_hot(q))
    script = [[0, 1, 0], [1, 1, 0], [0, 0, 1], [1, 0, 0]]
    return solve(model, script, acceptable_degrees=degrees(constraints="Linear"), sort_solution=False,
                 filter_solution=False)


# ---- Values ----


def test_values_lookup_by_key_kind(q):
    r = solve(q[0] + q[1] + q[2], [[1, 0]], filter_solution=False)
    v = r.best.values
    other = VariableGenerator().array("Binary", 3)
    assert v[q[0]] == 1.0 and v[q[1]] == 0.0
    assert len(v) == 2 and bool(v)
    for key in [q[2], 2 * q[0], q[0] + 1, q[0] * q[1], tolvane.Poly(1), other[0]]:
        assert key not in v
        with pytest.raises(KeyError, match=re.escape(str(key))):
            v[key]
    assert q[0] * (1 + 5e-11) in v
    assert 3 not in v and q[0].as_variable() not in v and None not in v
    with pytest.raises(TypeError):
        v[3]


def test_values_without_any_value(q):
    r = solve(q[0], [[]])
    v = r.best.values
    assert len(v) == 0 and not v
    assert list(v.keys()) == [] and list(v.items()) == []
    assert repr(v) == "Values({})" and str(v) == "{}"
    with pytest.raises(KeyError):
        v[q[0]]


def test_infinite_values_are_absent():
    g = VariableGenerator()
    x = g.array("Real", 2)
    r = solve(x[0] - x[1], [[INF, INF], [1.0, INF]], acceptable_degrees=degrees("Linear", types=("Real",)),
              sort_solution=False)
    assert len(r[0].values) == 0 and x[0] not in r[0].values
    assert math.isnan(r[0].objective)
    assert list(r[1].values.items()) == [(x[0], 1.0)]


def test_views_iterate_from_the_start_and_keep_their_mapping_alive(q):
    r = solve(q[0] + q[1] + q[2], [[1, 0, 1]])
    keys = r.best.values.keys()
    assert next(keys).id == 0
    assert next(keys).id == 1
    assert len(keys) == 3 and keys
    assert [k.id for k in keys] == [0, 1, 2]
    assert [k.id for k in keys] == [0, 1, 2]  # each loop starts a new view
    next(keys)
    with pytest.raises(StopIteration):
        next(keys)
    assert q[2] in keys and 3 not in keys
    values, items = r.best.values.values(), r.best.values.items()
    del r
    assert list(values) == [1.0, 0.0, 1.0]
    assert [(k.id, x) for k, x in items] == [(0, 1.0), (1, 0.0), (2, 1.0)]


def test_values_come_in_variable_order(q):
    r = solve(q[2] + q[0] + q[1], [[1, 0, 1]])
    assert [k.id for k in r.best.values] == [0, 1, 2]


def test_values_text_forms(q):
    with pytest.warns(Warning, match="Substituting variable q_1 with 0.5 is out of bounds."):
        r = solve(q[0] + q[1] + q[2], [[1, 0.5]], filter_solution=False)
    v = r.best.values
    assert repr(v) == "Values({Poly(q_0): 1, Poly(q_1): 0.5})"
    assert str(v) == "{q_0: 1, q_1: 0.5}"
    assert repr(v.keys()) == "Values.KeysView([Poly(q_0), Poly(q_1)])" and str(v.keys()) == "[q_0, q_1]"
    assert repr(v.values()) == "Values.ValuesView([1, 0.5])" and str(v.values()) == "[1, 0.5]"
    assert repr(v.items()) == "Values.ItemsView([(Poly(q_0), 1), (Poly(q_1), 0.5)])"
    assert str(v.items()) == "[(q_0, 1), (q_1, 0.5)]"
    p = RecordingPrinter()
    v._repr_pretty_(p, False)
    assert p.calls == [("group", 4, "Values({", "})"), ("breakable", ""), ("text", "Poly(q_0): 1"), ("text", ","),
                       ("breakable", " "), ("text", "Poly(q_1): 0.5"), ("breakable", ""), ("end", (None, None, None))]
    p = RecordingPrinter()
    v._repr_pretty_(p, True)
    assert p.calls == [("text", "Values(...)")]
    with pytest.raises(TypeError):
        v._repr_pretty_(p, 1)


def test_values_serve_evaluation(q):
    r = solve(q[0] + q[1], [[1, 1]])
    v = r.best.values
    assert (q[0] + 2 * q[1]).evaluate(v) == 3.0
    assert list(q.evaluate(v)) == [1.0, 1.0, 0.0]
    assert tolvane.equal_to(q[0] + q[1], 2).is_satisfied(v)
    with pytest.raises(ValueError, match="different variable allocator"):
        VariableGenerator().scalar("Binary").evaluate(v)


# ---- the intermediate mapping ----


def test_mapping_of_an_encoded_integer():
    g = VariableGenerator()
    n = g.scalar("Integer", bounds=(0, 3), name="n")
    b = g.scalar("Binary", name="b")
    r = solve(n + b, [[1, 1, 1]])
    m = r.intermediate.mapping
    assert len(m) == 2 and m and n in m and b in m
    assert str(m[n]) == "q_0 + 2 q_1"
    assert str(m[b]) == "b"  # a pass-through keeps its name
    assert [str(k) for k in m] == ["n", "b"]  # expressions first, then pass-throughs
    assert repr(m) == "IntermediateMapping({Poly(n): Poly(q_0 + 2 q_1), Poly(b): Poly(b)})"
    assert str(m) == "{n: q_0 + 2 q_1, b: b}"
    assert repr(m.items()) == "IntermediateMapping.ItemsView([(Poly(n), Poly(q_0 + 2 q_1)), (Poly(b), Poly(b))])"
    assert str(m.values()) == "[q_0 + 2 q_1, b]"
    assert repr(m.keys()) == "IntermediateMapping.KeysView([Poly(n), Poly(b)])"
    for key in [2 * n, n + 1, VariableGenerator().scalar("Binary")]:
        assert key not in m
        with pytest.raises(KeyError):
            m[key]
    expression = m[n]
    expression += 5
    assert str(m[n]) == "q_0 + 2 q_1"
    assert r.best.values[n] == 3.0
    assert "Return the intermediate expression of the input variable." in type(m).__getitem__.__doc__


# ---- solutions, ordering, filtering ----


def test_filter_switches_the_active_solutions(one_hot_result):
    r = one_hot_result
    assert [s.objective for s in r] == [2, 3, 3, 1]
    assert [s.feasible for s in r] == [True, False, True, True]
    assert len(r) == len(r.solutions) == 4
    r.filter_solution = True
    assert [s.objective for s in r] == [2, 3, 1]
    assert len(r) == len(r.solutions) == 3
    assert len(r.intermediate.values_list) == 3
    with pytest.raises(TypeError):
        r.filter_solution = 1
    assert r.filter_solution is True


def test_sort_is_live_and_realigns_the_value_lists(one_hot_result):
    r = one_hot_result
    solutions, values = r.solutions, r.intermediate.values_list
    r.sort()
    assert [s.objective for s in solutions] == [1, 2, 3, 3]
    assert [s.feasible for s in solutions] == [True, True, True, False]
    for s, v in zip(r, values):
        assert s.values[next(iter(s.values))] == v[next(iter(v))]
    r.sort()
    assert [s.objective for s in r] == [1, 2, 3, 3]


@pytest.mark.parametrize(
    "script, filter_solution, best, error",
    [
        ([[1, 0, 0], [0, 1, 0]], True, 1, None),
        ([[1, 1, 0], [0, 1, 1]], True, None, "result has no feasible solution"),
        ([[1, 1, 0], [0, 1, 1]], False, 3, None),
        ([], True, None, "result has no solution"),
    ],
)
def test_best(q, script, filter_solution, best, error):
    model = tolvane.Model(q[0] + 2 * q[1] + 3 * q[2], tolvane.one_hot(q))
    r = solve(model, script, acceptable_degrees=degrees(constraints="Linear"), filter_solution=filter_solution)
    if error:
        with pytest.raises(RuntimeError, match=error):
            r.best
        assert not r and len(r) == 0
        assert "best" not in repr(r)
    else:
        assert r.best.objective == best


def test_indexing(one_hot_result):
    r = one_hot_result
    assert r[-1].objective == 1 and r[0].objective == 2 and r[-4].objective == 2
    for key in [4, -5]:
        with pytest.raises(IndexError, match="list index out of range"):
            r[key]
        with pytest.raises(IndexError, match="list index out of range"):
            r.solutions[key]
    with pytest.raises(TypeError):
        r[0:1]
    last = r.intermediate.values_list[-1]
    assert list(last.values()) == [1.0, 0.0, 0.0]


def test_solution_fields_and_lifetime(q):
    r = solve(q[0], [[1]])
    best = r.best
    del r
    assert best.feasible is True and best.objective == 1.0
    assert best.time == datetime.timedelta(microseconds=1000)
    assert best.values[q[0]] == 1.0


# ---- split ----


def test_split_cuts_one_result_per_solve(q):
    model = tolvane.Model(q[0] + 2 * q[1] + 3 * q[2], tolvane.one_hot(q))
    script = ([[0, 1, 0], [1, 1, 0]], [], [[0, 0, 1], [1, 0, 0]])
    r = solve(model, *script, num_solves=3, acceptable_degrees=degrees(constraints="Linear"))
    assert r.num_solves == 3 and len(r.split) == 3
    assert [s.objective for s in r] == [1, 2, 3]
    parts = list(r.split)
    assert [[s.objective for s in p] for p in parts] == [[2], [], [1, 3]]
    assert [p.num_solves for p in parts] == [1, 1, 1]
    assert [len(p.intermediate.values_list) for p in parts] == [1, 0, 2]
    assert [s.objective for s in r.split[-1]] == [1, 3]
    assert list(r.split) and [p.num_solves for p in r.split] == [1, 1, 1]  # every loop starts again
    view = r.split
    assert [next(view).num_solves for _ in range(3)] == [1, 1, 1]
    with pytest.raises(StopIteration):
        next(view)
    with pytest.raises(IndexError, match="list index out of range"):
        r.split[3]
    assert r.split[2].client_result is r.client_result  # the last solve's reply
    assert repr(r.split).startswith("Result.SplitView([Result({")


def test_split_timing_and_client_results(q):
    replies = [Reply([([1, 0, 0], 0.001)], response_time=0.25, execution_time=datetime.timedelta(seconds=1)),
               Reply([([0, 1, 0], 0.001)], response_time=0.5, execution_time=1.5)]
    r = solve(q[0] + q[1] + q[2], *replies, num_solves=2)
    assert r.response_time == datetime.timedelta(milliseconds=750)
    assert r.execution_time == datetime.timedelta(milliseconds=2500)
    first, second = r.split
    assert first.client_result is replies[0] and second.client_result is replies[1]
    assert first.response_time == datetime.timedelta(milliseconds=250)
    assert first.total_time <= r.total_time
    del r  # a one-solve result shares the lists and lives on its own
    assert first.best.values[q[0]] == 1.0 and second.best.objective == 1.0


# ---- text forms of the result classes ----


def test_solution_and_list_text_forms(q):
    r = solve(q[0] + 2 * q[1], [[1, 0], [0, 1]])
    best = r.best
    expected = ('Solution({"values": Values({Poly(q_0): 1, Poly(q_1): 0}), "feasible": true, "objective": 1, "time": '
                'datetime.timedelta(microseconds=1000)})')
    assert repr(best) == expected
    assert str(best) == '{"values": {q_0: 1, q_1: 0}, "feasible": true, "objective": 1, "time": 0:00:00.001000}'
    assert repr(r.solutions) == "SolutionList([" + expected + ", " + repr(r[1]) + "])"
    assert str(r.solutions) == "[" + str(best) + ", " + str(r[1]) + "]"
    values = r.intermediate.values_list
    assert repr(values) == "ValuesList([Values({Poly(q_0): 1, Poly(q_1): 0}), Values({Poly(q_0): 0, Poly(q_1): 1})])"
    assert str(values) == "[{q_0: 1, q_1: 0}, {q_0: 0, q_1: 1}]"
    p = RecordingPrinter()
    best._repr_pretty_(p, False)
    assert p.calls[:6] == [("group", 4, "Solution({", "})"), ("breakable", ""), ("text", '"values": '),
                           ("group", 4, "Values({", "})"), ("breakable", ""), ("text", "Poly(q_0): 1")]
    assert ("text", '"feasible": true,') in p.calls and ("text", '"objective": 1,') in p.calls
    assert p.output() == expected


def test_model_conversion_text_forms(q):
    r = solve(q[0], [[1]])
    mc = r.intermediate
    assert repr(mc) == ('ModelConversion({"model": ' + repr(mc.model) + ', "mapping": ' + repr(mc.mapping) +
                        ', "values_list": ' + repr(mc.values_list) + ', "num_variables": 1})')
    assert str(mc).startswith('ModelConversion({"model": ' + str(mc.model) + ', "mapping": {q_0: q_0}')
    assert mc.num_variables == 1 and isinstance(mc.model, tolvane.Model)
    p = RecordingPrinter()
    mc._repr_pretty_(p, False)
    assert p.output() == repr(mc)


def test_result_text_forms(q):
    r = solve(q[0], [[1]])
    times = re.compile(r'"total_time": datetime\.timedelta\([^)]*\)')
    text = repr(r)
    assert text.startswith('Result({"best": ' + repr(r.best) + ', "solutions": ' + repr(r.solutions) +
                           ', "filter_solution": True, "num_solves": 1, "intermediate": ' + repr(r.intermediate) +
                           ', "embedding": None, "client_result": ' + repr(r.client_result))
    assert text.endswith('"execution_time": datetime.timedelta(microseconds=1000), '
                         '"response_time": datetime.timedelta(microseconds=2000)})')
    assert times.search(text)
    assert str(r).startswith('{"best": ' + str(r.best) + ', "solutions": ')
    p = RecordingPrinter()
    r._repr_pretty_(p, False)
    assert p.output() == text
    assert p.calls[-3] == ("text", '"response_time": datetime.timedelta(microseconds=2000)')
    p = RecordingPrinter()
    r._repr_pretty_(p, True)
    assert p.calls == [("text", "Result(...)")]


def test_result_without_solves(q):
    r = solve(q[0], num_solves=0)
    assert r.num_solves == 0 and len(r) == 0 and r.client_result is None
    assert r.execution_time == datetime.timedelta(0) and r.response_time == datetime.timedelta(0)
    assert repr(r).startswith('Result({"solutions": SolutionList([]), "filter_solution": True, "num_solves": 0')
    assert str(r.solutions) == "[]"
    p = RecordingPrinter()
    r._repr_pretty_(p, False)
    assert '"client_result": None' in p.output()


def test_result_is_generic_and_not_constructible():
    assert Result[object] is not None
    with pytest.raises(TypeError):
        Result()
    with pytest.raises(TypeError):
        Values()


def test_duration_conversion(q):
    r = solve(q[0], Reply([([1], 90061.0015)], response_time=90061.0015, execution_time=0.0))
    assert r.response_time == datetime.timedelta(days=1, hours=1, minutes=1, seconds=1, microseconds=1500)
    assert r.best.time == r.response_time


@pytest.mark.parametrize(
    "seconds, error, message",
    [
        (NAN, ValueError, "cannot convert float NaN to integer"),
        (INF, OverflowError, "cannot convert float infinity to integer"),
        (1e15, OverflowError, "Python int too large to convert to C int"),
        (1e14, OverflowError, "must have magnitude <= 999999999"),
    ],
)
def test_durations_beyond_timedelta_raise_as_timedelta_does(q, seconds, error, message):
    r = solve(q[0], Reply([([1], seconds)], response_time=seconds))
    for read in [lambda: r.best.time, lambda: r.response_time, lambda: repr(r)]:
        with pytest.raises(error, match=message):
            read()
    assert len(r) == 1 and r.best.objective == 1.0


def test_typing_descriptors_exist_for_signatures_only(q):
    assert "instance" in Result._ClientResultDescriptor.__get__.__doc__
    assert "tolvane.Result.GraphConversion" in Result._EmbeddingDescriptor.__get__.__doc__
    with pytest.raises(TypeError):
        Result._ClientResultDescriptor()
    assert solve(q[0], [[1]]).embedding is None
