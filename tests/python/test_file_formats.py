import os
import pathlib
import random
import shutil
import subprocess
import sys
import textwrap
import warnings

import pytest

import tolvane
from tolvane import PenaltyFormulation, VariableGenerator, load_lp, load_qplib, save_lp, save_qplib

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
GLPSOL = shutil.which("glpsol")


# ---- helpers -------------------------------------------------------------------------------------


def poly_terms(p):
    """The terms of a polynomial keyed by variable names, so models of different generators compare."""
    return sorted((tuple(sorted(v.name for v in key)), round(c, 9)) for key, c in p)


def model_form(model):
    constraints = []
    for c in model.constraints:
        lhs, op, right = c.conditional
        constraints.append((c.label, op, right, poly_terms(lhs)))
    variables = {v.name: (str(v.type), v.lower_bound, v.upper_bound) for v in model.variables}
    return poly_terms(model.objective), constraints, variables


def value_at(poly, generator, values):
    """The value of a polynomial at values given by variable name."""
    by_name = {v.name: v for v in generator.variables}
    return float(poly.substitute({by_name[name]: x for name, x in values.items() if name in by_name}))


@pytest.fixture
def every_kind():
    """A model over every variable type that files carry, with every constraint kind."""
    g = VariableGenerator()
    b = g.scalar("Binary", name="b")
    c = g.scalar("Binary", name="c")
    n = g.scalar("Integer", bounds=(-3, 7), name="n")
    k = g.scalar("Integer", name="k")
    r = g.scalar("Real", bounds=(0, None), name="r")
    u = g.scalar("Real", bounds=(None, 2.5), name="u")
    w = g.scalar("Real", name="w")
    objective = 2 * b * c - 1.5 * n * r + 0.25 * r * r + 3 * k - u + 0.125 * w + 4
    constraints = [
        tolvane.equal_to(b + c + n, 1, "eq"),
        tolvane.less_equal(n * r + 2 * k, 9, "le"),
        tolvane.greater_equal(u - w + 1, -2),
        tolvane.clamp(r + w, (-1, 5), "range"),
    ]
    model = tolvane.Model(objective)
    for x in constraints:
        model += x
    return model


# ---- round trips ---------------------------------------------------------------------------------


@pytest.mark.parametrize("save,load", [(save_lp, load_lp), (save_qplib, load_qplib)], ids=["lp", "qplib"])
def test_round_trip_keeps_the_model(tmp_path, every_kind, save, load):
    path = tmp_path / "model.txt"
    save(every_kind, path)
    back, generator = load(path)
    objective, constraints, variables = model_form(back)
    source_objective, source_constraints, source_variables = model_form(every_kind)
    assert objective == source_objective
    assert variables == source_variables
    if load is load_lp:
        # LP has no two-sided constraint: the range is written as two.
        low, high = constraints[-2:]
        assert (low[0], low[1], low[2]) == ("range_l", "GE", -1.0)
        assert (high[0], high[1], high[2]) == ("range_r", "LE", 5.0)
        constraints = constraints[:-2]
        source_constraints = source_constraints[:-1]
    # The constant of a left-hand side moves to the bound.
    source_constraints[2] = ("", "GE", -3.0, [(("u",), 1.0), (("w",), -1.0)])
    assert constraints == source_constraints
    assert {v.name for v in generator.variables} == set(variables)


def one_sided(model, split_labels):
    """The constraints as one-sided relations with the constant of the left-hand side moved over.

    LP holds no two-sided constraint (a range becomes label_l and label_r), and a range whose sides
    agree reads back from QPLIB as an equality."""
    out = []
    for c in model.constraints:
        lhs, op, right = c.conditional
        terms = poly_terms(lhs)
        k = sum(v for key, v in terms if key == ())
        terms = [t for t in terms if t[0] != ()]
        label = c.label[:-2] if split_labels and c.label.endswith(("_l", "_r")) else c.label
        if op == "BW" and (split_labels or right[0] != right[1]):
            out += [(label, "GE", round(right[0] - k, 9), terms), (label, "LE", round(right[1] - k, 9), terms)]
        elif op == "BW":
            out.append((label, "EQ", round(right[0] - k, 9), terms))
        else:
            out.append((label, op, round(right - k, 9), terms))
    return sorted(out, key=repr)


def random_model(rng):
    g = VariableGenerator()
    variables = []
    for i in range(rng.randint(1, 6)):
        kind = rng.choice(["Binary", "Integer", "Real"])
        bounds = None if kind == "Binary" else (rng.choice([None, 0, -3, 1.5]), rng.choice([None, 5, 10.5]))
        variables.append(g.scalar(kind, bounds=bounds, name=f"v{i}") if bounds else g.scalar(kind, name=f"v{i}"))
    numbers = [0.5, -1, 2, 3.25, -0.125, 1e-5, 123456.789, -7, 1 / 3, 2**-30, 1e15]

    def poly():
        p = tolvane.Poly()
        for _ in range(rng.randint(1, 5)):
            term = rng.choice(numbers)
            for _ in range(rng.randint(0, 2)):
                term = term * rng.choice(variables)
            p += term
        return p

    model = tolvane.Model(poly())
    for j in range(rng.randint(0, 4)):
        lhs, label, right = poly(), rng.choice(["", f"c{j}"]), rng.choice(numbers)
        kind = rng.choice([tolvane.equal_to, tolvane.less_equal, tolvane.greater_equal, tolvane.clamp])
        model += kind(lhs, (right, right + 4) if kind is tolvane.clamp else right, label)
    return model


@pytest.mark.parametrize("save,load", [(save_lp, load_lp), (save_qplib, load_qplib)], ids=["lp", "qplib"])
def test_random_models_round_trip(tmp_path, save, load):
    rng = random.Random(2024)
    path = tmp_path / "model.txt"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # constraints infeasible on their ranges warn
        for _ in range(60):
            model = random_model(rng)
            save(model, path)
            back, _ = load(path)
            objective, _, variables = model_form(back)
            source_objective, _, source_variables = model_form(model)
            assert objective == source_objective
            # Only the variables in use are written; QPLIB reads an integer within [0, 1] as binary.
            for name, kind in variables.items():
                if kind != source_variables[name]:
                    assert load is load_qplib and source_variables[name] == ("Integer", 0, 1) and kind[0] == "Binary"
            assert one_sided(back, load is load_lp) == one_sided(model, load is load_lp)


@pytest.mark.parametrize("source", ["lp/production.lp", "qplib/small.qplib"])
@pytest.mark.parametrize("save,load", [(save_lp, load_lp), (save_qplib, load_qplib)], ids=["lp", "qplib"])
def test_files_cross_both_formats(tmp_path, source, save, load):
    """Each fixture (a maximisation among them) read, written in either format and read back."""
    model, _ = (load_lp if source.endswith(".lp") else load_qplib)(FIXTURES / source)
    save(model, tmp_path / "again")
    back, _ = load(tmp_path / "again")
    assert model_form(back)[::2] == model_form(model)[::2]
    assert one_sided(back, load is load_lp) == one_sided(model, load is load_lp)


def test_maximize_reads_as_the_negated_objective(tmp_path):
    model, g = load_lp(FIXTURES / "lp" / "production.lp")
    assert str(model.objective) == "0.5 make_a^2 + 0.5 make_a make_b - 3 make_a - 2 make_b + 0.5 overtime + 10 open"
    assert [c.label for c in model.constraints] == ["labour", "demand_a", "mix", "cap"]
    assert str(model.constraints[2].conditional[0]) == "make_a - make_b"
    types = {v.name: str(v.type) for v in g.variables}
    assert types == {"make_a": "Real", "make_b": "Integer", "overtime": "Real", "open": "Binary"}
    by_name = {v.name: v for v in g.variables}
    assert (by_name["make_b"].lower_bound, by_name["make_b"].upper_bound) == (0, 25)
    assert (by_name["overtime"].lower_bound, by_name["overtime"].upper_bound) == (None, None)
    # Written back, the file keeps the model (as a minimisation).
    save_lp(model, tmp_path / "again.lp")
    again, _ = load_lp(tmp_path / "again.lp")
    assert model_form(again) == model_form(model)


def test_qplib_fixture():
    model, g = load_qplib(FIXTURES / "qplib" / "small.qplib", "relaxation")
    assert str(model.objective) == "x^2 - x on + 2 z^2 - 1.5 x + 2 z + 0.5"
    assert [(c.label, c.conditional[1], c.conditional[2]) for c in model.constraints] == [
        ("budget", "BW", (1.0, 4.0)),
        ("zcap", "LE", 1.0),
    ]
    assert [str(v.type) for v in g.variables] == ["Real", "Binary", "Real"]
    assert (g.variables[0].lower_bound, g.variables[0].upper_bound) == (0, 10)
    maximised, _ = load_qplib(FIXTURES / "qplib" / "small.qplib")
    assert model_form(maximised)[0] == model_form(model)[0]


def test_qplib_entries_follow_the_half_xqx_convention(tmp_path):
    g = VariableGenerator()
    x, y = g.scalar("Real", name="x"), g.scalar("Real", name="y")
    save_qplib(tolvane.Model(3 * x * y + 5 * x * x), tmp_path / "q.qplib")
    lines = (tmp_path / "q.qplib").read_text().split("\n")
    start = lines.index("# quadratic terms")
    assert lines[start + 1 : start + 4] == ["2", "1 1 10", "2 1 3"]


# ---- the LP dialect ------------------------------------------------------------------------------

ACCEPTED = [
    ("minimize\n x + y\n", "x + y", []),
    ("MIN\n obj: 2x + 3 y\n", "2 x + 3 y", []),
    ("maximize\n x -1 y\n", "- x + y", []),
    ("minimize\n x\nst\n c: x+y<=3\n", "x", [("c", "LE", 3.0)]),
    ("minimize\n x\nsubject to\n stock: stock - x >= 1\n", "x", [("stock", "GE", 1.0)]),
    ("minimize\n x\nsuch that\n x>=1\n x = 0.5\nend\n", "x", [("", "GE", 1.0), ("", "EQ", 0.5)]),
    ("minimize\r\n x \\ a comment\r\n\r\nend", "x", []),
    ("minimize\n [ x * y ] / 2\n", "0.5 x y", []),
]


@pytest.mark.parametrize("text,objective,constraints", ACCEPTED)
def test_accepted_lp(tmp_path, text, objective, constraints):
    path = tmp_path / "m.lp"
    path.write_bytes(text.encode())
    model, _ = load_lp(path)
    assert str(model.objective) == objective
    assert [(c.label, c.conditional[1], c.conditional[2]) for c in model.constraints] == constraints


REFUSED = [
    ("", "{}:?:?:\nthe file holds no section of the LP format"),
    ("minimize\n x +\n", "{}:?:?:\nunexpected token `Eof()`, expecting \"[\", identifier or number"),
    ("minimize\n x\nsubject to\n c: x >< 1\n", "{}:4:2:\nunexpected token `Ident(\"c\")`, expecting eof\n c: x >< 1\n ^"),
    ("minimize\n x ^ 2.5\n", "{}:2:6:\nrhs of exponentiation must be an integer\n x ^ 2.5\n     ^^^"),
    ("minimize\n x ^ 100000\n", "{}:2:2:\nrhs of exponent is too large\n x ^ 100000\n ^"),
    ("bounds\n x <= -1\n", "{}:2:7:\nthe upper bound (-1) should not be less than the lower bound (0)\n"
     "note: the lower bound is set to zero by default\n x <= -1\n      ^^"),
    ("minimize\n x\nsemi-continuous\n x\n", "{}:3:1:\nsemi-conti section must be empty\nsemi-continuous\n^^^^^^^^^^^^^^^"),
    # CR LF line ends read as text: the quoted line ends without its carriage return.
    ("bounds\r\n x <= -5\r\n", "{}:2:7:\nthe upper bound (-5) should not be less than the lower bound (0)\n"
     "note: the lower bound is set to zero by default\n x <= -5\n      ^^"),
]


@pytest.mark.parametrize("text,message", REFUSED)
def test_refused_lp(tmp_path, text, message):
    path = tmp_path / "m.lp"
    path.write_text(text)
    with pytest.raises(RuntimeError) as e:
        load_lp(path)
    assert str(e.value) == message.format(path)


QPLIB_NAMED = b"n\nLBN\nminimize\n1\n0\n1\n1 1\n0\n1e20\n0\n0\n0\n0\n1\n1 %s\n0\n"


@pytest.mark.parametrize(
    "load,text,message",
    [
        (load_lp, b"minimize\n x +\n\xff\xfe: ^\n", "identifier is not valid UTF-8 text"),
        (load_lp, b"minimize\n caf\xe9\n", "identifier is not valid UTF-8 text: \"caf\ufffd\""),
        (load_qplib, b"n\nLBN\nminimize\n\xff\n", "Cannot read a finite number from the line \"\ufffd\""),
        (load_qplib, QPLIB_NAMED % b"caf\xe9", "The name on the line \"1 caf\ufffd\" is not valid UTF-8 text"),
    ],
)
def test_bytes_that_are_not_utf8(tmp_path, load, text, message):
    """Names reach Python as str, so a name in another encoding is refused where it stands, and
    messages that quote the file are valid text."""
    path = tmp_path / "m"
    path.write_bytes(text)
    with pytest.raises(RuntimeError, match=message):
        load(path)
    path.write_bytes(text.replace(b"\xe9", "\u00e9".encode()))
    if b"caf" in text:
        model, _ = load(path)
        assert str(model.objective) == "caf\u00e9"


def test_refused_bounds_raise_value_error(tmp_path):
    path = tmp_path / "m.lp"
    path.write_text("bounds\nx <= 1\nx >= 2\n")
    with pytest.raises(ValueError, match="the lower bound must be less than or equal to the upper bound"):
        load_lp(path)


# ---- arguments and files -------------------------------------------------------------------------


def test_paths_and_formulations(tmp_path):
    path = tmp_path / "m.lp"
    path.write_text("minimize\nx\nsubject to\nx <= 1\nx = 0\n")
    forms = [model_form(load_lp(p)[0]) for p in (path, str(path), os.fsencode(path))]
    assert forms[0] == forms[1] == forms[2]
    model, _ = load_lp(path, "relaxation")
    assert model.constraints[0].conditional[1] == "LE"
    assert [str(c.penalty) != "" for c in model.constraints]
    with pytest.raises(ValueError, match="conversion from string Relax to enum type PenaltyFormulation failed"):
        load_lp(tmp_path / "missing.lp", "Relax")  # the name is checked before the file
    with pytest.raises(TypeError):
        load_lp(42)


@pytest.mark.parametrize("load", [load_lp, load_qplib])
def test_missing_and_irregular_files(tmp_path, load):
    with pytest.raises(RuntimeError, match="^Failed to open file missing.lp$"):
        load("missing.lp")
    with pytest.raises(RuntimeError, match="^Not a regular file "):
        load(tmp_path)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(RuntimeError, match="^Not a regular file "):  # returns at once: no writer is awaited
        load(fifo)


def test_save_argument_rules(tmp_path, every_kind):
    with pytest.raises(TypeError):
        save_lp(every_kind, tmp_path / "m.lp", 1)
    with pytest.raises(TypeError):
        save_qplib(every_kind.objective, tmp_path / "m.qplib")
    constant = tolvane.Model(every_kind.objective)
    with pytest.raises(RuntimeError, match="^Objective function should not contain a constant$"):
        save_lp(constant, tmp_path / "m.lp", allow_constant=False)
    assert not (tmp_path / "m.lp").exists()


@pytest.mark.parametrize("save", [save_lp, save_qplib])
def test_writers_refuse_models_they_cannot_write(tmp_path, save):
    g, h = VariableGenerator(), VariableGenerator()
    x, y = g.scalar("Binary", name="x"), g.scalar("Binary", name="x")
    z = h.scalar("Binary", name="z")
    s = g.scalar("Ising", name="s")
    target = tmp_path / "m"
    target.write_text("old")
    cases = [
        (tolvane.Model(x, tolvane.less_equal(z, 1)), ValueError, "different variable allocator"),
        (tolvane.Model(x + y), RuntimeError, "Some variables have duplicate names"),
        (tolvane.Model(s), RuntimeError, "Ising variable is contained in the given model"),
        (tolvane.Model(x * x * g.scalar("Integer", name="n") * g.scalar("Integer", name="k")), RuntimeError,
         "The degree of the polynomial should be less than 3"),
        (tolvane.Model(x * float("nan")), ValueError, "format validation failed. Give a finite value"),
    ]
    for model, error, message in cases:
        with pytest.raises(error, match=message):
            save(model, target)
    assert target.read_text() == "old"
    assert sorted(os.listdir(tmp_path)) == ["m"]


def test_name_rules(tmp_path):
    g = VariableGenerator()
    model = tolvane.Model(g.scalar("Binary", name="#hash") + g.scalar("Binary", name="a b") + g.scalar("Binary", name="x<y"))
    with pytest.raises(RuntimeError) as lp:
        save_lp(model, tmp_path / "m.lp")
    assert str(lp.value).splitlines() == [
        "LP format validation failed. Please rename the following:",
        '  - Variable name contains whitespace/control character(s) at position [1]: "a b"',
        '  - Variable name contains forbidden character(s) in LP format at position [1]: "x<y"',
    ]
    with pytest.raises(RuntimeError) as qplib:
        save_qplib(model, tmp_path / "m.qplib")
    assert str(qplib.value).splitlines() == [
        "QPLIB format validation failed. Please rename the following:",
        '  - Variable name starts with a character that QPLIB format forbids there: "#hash"',
        '  - Variable name contains whitespace/control character(s) at position [1]: "a b"',
    ]
    with pytest.warns(Warning, match="Consider renaming the following:\n  - Variable name starts with a reserved word"):
        save_lp(tolvane.Model(g.scalar("Binary", name="total")), tmp_path / "t.lp")


def test_warnings_come_before_the_file_is_touched(tmp_path):
    g = VariableGenerator()
    x = g.scalar("Real", bounds=(0, 1e21), name="x")
    weighted = tolvane.less_equal(x, 1, "c") * 2
    target = tmp_path / "m"
    target.write_text("old")
    with pytest.warns(Warning, match="non-default weight"):
        save_lp(tolvane.Model(x, weighted), tmp_path / "w.lp")
    with pytest.warns(Warning, match="1 variable\\(s\\) have a bound whose absolute value reaches 1e\\+20"):
        save_qplib(tolvane.Model(x), tmp_path / "w.qplib")
    # A warning turned into an error ends the call before the file is opened.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for save, model in ((save_lp, tolvane.Model(x, weighted)), (save_qplib, tolvane.Model(x))):
            with pytest.raises(RuntimeError):
                save(model, target)
    assert target.read_text() == "old"


def test_write_failure_is_reported(tmp_path):
    # A file-size limit makes the write fail as a full disk would; run apart from this process.
    script = textwrap.dedent(
        f"""
        import resource, signal, sys, tolvane
        g = tolvane.VariableGenerator()
        p = tolvane.Poly()
        for _ in range(5000):
            p += g.scalar("Binary")
        model = tolvane.Model(p)
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
        for save in (tolvane.save_lp, tolvane.save_qplib):
            try:
                save(model, {str(tmp_path / "m")!r})
            except RuntimeError as e:
                print(e)
        """
    )
    (tmp_path / "m").write_text("old")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, check=True).stdout
    lines = out.splitlines()
    assert len(lines) == 2
    assert all(line.startswith(f"Failed to write file {tmp_path / 'm'}: ") for line in lines)
    assert (tmp_path / "m").read_text() == "old"
    assert os.listdir(tmp_path) == ["m"]


def test_documentation():
    assert load_lp.__doc__.splitlines()[2:5] == [
        "Load an LP file and construct a model.",
        "",
        "The LP format follows a supported subset of the Gurobi LP format.",
    ]
    assert "If the model is invalid for the QPLIB format" in save_qplib.__doc__


# ---- files written by another tool ---------------------------------------------------------------

WEIGHT = {i: 2 + (3 * i) % 5 for i in range(1, 7)}
VALUE = {i: 4 + (7 * i) % 9 for i in range(1, 7)}

# The source models of tests/fixtures/glpk, as functions of values by name: the objective (as
# written, before the sense) and each constraint as (label, operator, lhs - rhs).
SOURCES = {
    "knapsack": (
        True,
        lambda v: sum(VALUE[i] * v[f"take({i})"] for i in VALUE) + 2.5 * v["extra"],
        [
            ("capacity", "LE", lambda v: sum(WEIGHT[i] * v[f"take({i})"] for i in WEIGHT) + 4 * v["extra"] - 15),
            ("pair", "GE", lambda v: v["take(1)"] + v["take(2)"] - 1),
            ("tie", "EQ", lambda v: v["take(3)"] - v["take(4)"]),
        ],
        {**{f"take({i})": (0, 1) for i in range(1, 7)}, "extra": (0, 3)},
    ),
    "blend": (
        False,
        lambda v: 2 * v["a"] - 3 * v["b"] + 0.25 * v["c"] + v["d"] - v["e"],
        [
            ("mix", "EQ", lambda v: v["a"] + v["b"] + v["c"] + v["d"] + v["e"] - 10),
            ("low", "GE", lambda v: v["a"] - 2 * v["b"] + 4),
            ("high", "LE", lambda v: 3 * v["c"] - v["d"] - 12),
            ("scaled", "LE", lambda v: 1e-3 * v["a"] + 12345.678 * v["b"] + 7 - 99999),
        ],
        {"a": (0, 10), "b": (-5, 20), "c": (-20, 20), "d": (-20, 8), "e": (1.5, 1.5)},
    ),
}


def glpsol(*args):
    subprocess.run([GLPSOL, *map(str, args)], check=True, capture_output=True)


@pytest.mark.skipif(GLPSOL is None, reason="glpsol (Debian package glpk-utils) is not installed")
@pytest.mark.parametrize("name", sorted(SOURCES))
def test_lp_files_written_by_glpsol(tmp_path, name):
    maximize, objective, constraints, ranges = SOURCES[name]
    path = tmp_path / f"{name}.lp"
    glpsol("--math", FIXTURES / "glpk" / f"{name}.mod", "--wlp", path)
    model, g = load_lp(path)
    assert [(c.label, c.conditional[1]) for c in model.constraints] == [(label, op) for label, op, _ in constraints]
    rng = random.Random(7)
    for _ in range(5):
        point = {n: rng.randint(int(lo), int(hi)) if lo != hi else lo for n, (lo, hi) in ranges.items()}
        sign = -1 if maximize else 1
        assert value_at(model.objective, g, point) == pytest.approx(sign * objective(point))
        for c, (_, _, difference) in zip(model.constraints, constraints):
            lhs, _, right = c.conditional
            assert value_at(lhs, g, point) - right == pytest.approx(difference(point))
    # glpsol reads what this system writes: its own rewrite of the file loads as the same model.
    save_lp(model, tmp_path / "ours.lp")
    glpsol("--lp", tmp_path / "ours.lp", "--wlp", tmp_path / "back.lp")
    back, _ = load_lp(tmp_path / "back.lp")
    assert model_form(back) == model_form(model)


# The same problem twice: as a model of this system and as MathProg for glpsol. Short names keep
# glpsol's report on one line per column.
MATHPROG_EVERY_KIND = """
var b binary;
var c binary;
var n integer, >= -3, <= 7;
var k integer, <= 4;
var j integer;
var r >= 0;
var u <= 2.5;
var w >= -1, <= 1;
var f;
minimize obj: -2 * b - c + 3 * n - k + 2 * j + r - u + 0.5 * w + f;
s.t. eq: b + c + n = 1;
s.t. le: n + 2 * k <= 9;
s.t. ge: u - w + f >= -2;
s.t. range: -1 <= r + w - j <= 5;
s.t. jl: j >= -6;
end;
"""


def linear_every_kind():
    g = VariableGenerator()
    b, c = g.scalar("Binary", name="b"), g.scalar("Binary", name="c")
    n = g.scalar("Integer", bounds=(-3, 7), name="n")
    k = g.scalar("Integer", bounds=(None, 4), name="k")
    j = g.scalar("Integer", bounds=(None, None), name="j")
    r = g.scalar("Real", bounds=(0, None), name="r")
    u = g.scalar("Real", bounds=(None, 2.5), name="u")
    w = g.scalar("Real", bounds=(-1, 1), name="w")
    f = g.scalar("Real", bounds=(None, None), name="f")
    model = tolvane.Model(-2 * b - c + 3 * n - k + 2 * j + r - u + 0.5 * w + f)
    for x in (
        tolvane.equal_to(b + c + n, 1, "eq"),
        tolvane.less_equal(n + 2 * k, 9, "le"),
        tolvane.greater_equal(u - w + f, -2, "ge"),
        tolvane.clamp(r + w - j, (-1, 5), "range"),
        tolvane.greater_equal(j, -6, "jl"),
    ):
        model += x
    return model, g


def glpsol_solution(report):
    """The objective value and the column activities of a glpsol report."""
    text = report.read_text()
    objective = float(text.split("Objective:")[1].split("=")[1].split()[0])
    columns = text.split("Column name")[1].split("\n\n")[0].splitlines()[2:]
    values = {}
    for line in columns:
        fields = line.replace("*", " ").split()
        values[fields[1]] = float(fields[2])
    return objective, values


@pytest.mark.skipif(GLPSOL is None, reason="glpsol (Debian package glpk-utils) is not installed")
def test_glpsol_reads_what_this_system_writes_as_the_same_problem(tmp_path):
    model, g = linear_every_kind()
    save_lp(model, tmp_path / "ours.lp", allow_constant=False)
    (tmp_path / "same.mod").write_text(MATHPROG_EVERY_KIND)
    glpsol("--lp", tmp_path / "ours.lp", "-o", tmp_path / "ours.txt", "--wlp", tmp_path / "back.lp")
    glpsol("--math", tmp_path / "same.mod", "-o", tmp_path / "same.txt")
    optimum, point = glpsol_solution(tmp_path / "ours.txt")
    assert optimum == pytest.approx(glpsol_solution(tmp_path / "same.txt")[0])
    # glpsol's optimum of our file is a feasible point of the model with that objective value.
    assert value_at(model.objective, g, point) == pytest.approx(optimum)
    by_name = {v.name: v for v in g.variables}
    for name, x in point.items():
        v = by_name[name]
        assert (v.lower_bound is None or x >= v.lower_bound - 1e-9) and (v.upper_bound is None or x <= v.upper_bound + 1e-9)
    for c in model.constraints:
        lhs, op, right = c.conditional
        value = value_at(lhs, g, point)
        low, high = {"EQ": (right, right), "LE": (None, right), "GE": (right, None), "BW": right}[op]
        assert (low is None or value >= low - 1e-9) and (high is None or value <= high + 1e-9), c
    # glpsol's rewrite loads as the same model; it declares binaries as integers within [0, 1].
    back, _ = load_lp(tmp_path / "back.lp")
    objective, constraints, variables = model_form(back)
    source_objective, source_constraints, source_variables = model_form(model)
    source_variables.update({name: ("Integer", 0, 1) for name in ("b", "c")})
    assert (objective, variables) == (source_objective, source_variables)
    assert [c[:3] for c in constraints] == [c[:3] for c in source_constraints[:3]] + [
        ("range_l", "GE", -1.0), ("range_r", "LE", 5.0), ("jl", "GE", -6.0)]
