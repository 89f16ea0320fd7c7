"""The option tables as the front ends read them: every field of the core's
option structs has a documented row, every row reaches the native solver,
and the front ends resolve names, aliases, presets and values from them."""

import math
import pathlib
import re
import warnings

import numpy as np
import pytest

import orvosolver
from orvosolver import _core
from orvosolver._options import OptimizeWarning, PRESETS, resolve, specs

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _fields(header, struct):
    """The data members of a struct, read from its header (the part between
    `struct NAME {` and the first static member function)."""
    text = (ROOT / "solver" / header).read_text()
    body = text[text.index(f"struct {struct} {{"):]
    body = body[:body.index("static ")]
    return set(re.findall(r"^\s+[\w:<>]+\s+(\w+)\s*(?:=[^;]*)?;", body, re.M))


# Which row reads each field: a row's key is the field's name, except for
# the tolerance that factr and ftol set in units (tolFun), and the inner
# options, which the augmented Lagrangian's rows forward.
@pytest.mark.skipif(not (ROOT / "solver").is_dir(), reason="needs the source tree")
@pytest.mark.parametrize("owner, header, struct, renamed", [
    ("lbfgsb", "LBFGSBOptions.hpp", "LBFGSBOptions", {"tolFun": "factr"}),
    ("auglag", "AugmentedLagrangianOptions.hpp", "AugmentedLagrangianOptions",
     {"inner": "maxls"}),
])
def test_every_field_of_the_struct_has_a_documented_row(owner, header, struct, renamed):
    keys = {row["key"]: row for row in _core.option_specs(owner)}
    for field in _fields(header, struct):
        key = renamed.get(field, field)
        assert key in keys, f"{struct}::{field} has no row in the option table"
        assert len(keys[key]["doc"]) > 40, f"{key}'s documentation is too short"


@pytest.mark.parametrize("owner", ["lbfgsb", "auglag"])
@pytest.mark.parametrize("preset", PRESETS)
def test_every_row_reaches_the_native_solver(owner, preset):
    """Each row set to a value other than the preset's travels the way a
    solve's options do and reads back from the solver; the other rows keep
    the preset's values."""
    table = specs(owner)
    base = _core.applied_options(owner, (preset, []))
    assert base == [float(option.defaults[preset]) for option in table]
    twins = {"factr", "ftol"}  # one member in two units
    for option in table:
        current = float(option.defaults[preset])
        if option.type == "bool":
            value = 1.0 - current
        elif option.type == "int":
            value = current + 1.0 if option.accepts(current + 1.0) else current - 1.0
        else:
            value = 2.0 * current + 0.5
        applied = _core.applied_options(owner, (preset, [(option.row, value)]))
        assert applied[option.row] == value, option.name
        others = [i for i, other in enumerate(table)
                  if i != option.row and not {other.name, option.name} <= twins]
        assert [applied[i] for i in others] == [base[i] for i in others], option.name


def test_a_value_outside_a_row_is_refused_by_the_core_too():
    row = next(option.row for option in specs("lbfgsb") if option.name == "maxls")
    with pytest.raises(ValueError, match=r"maxls must be an integer in \[0, 2147483647\]"):
        _core.applied_options("lbfgsb", ("reference", [(row, -1.0)]))


@pytest.mark.parametrize("options, checks", [
    # SciPy's names and ours land on the same rows.
    ({"gtol": 1e-7}, {"pgtol": 1e-7}),
    ({"pgtol": 1e-7}, {"pgtol": 1e-7}),
    ({"ftol": 1e-10}, {"ftol": 1e-10}),
    ({"factr": 10.0}, {"factr": 10.0}),
    ({"maxiter": 100.0}, {"maxiter": 100}),       # an integral float, as SciPy takes it
    ({"maxiter": 4.2}, {"maxiter": 5}),           # n >= 4.2 from n = 5 on
    ({"maxiter": np.int64(7)}, {"maxiter": 7}),
    ({"maxls": np.float64(3.0)}, {"maxls": 3}),
    ({"accept_warnings": np.True_}, {"accept_warnings": True}),
])
def test_names_aliases_and_numbers_resolve_to_the_rows(options, checks):
    resolved = resolve(options, constrained=False)
    for name, value in checks.items():
        assert resolved.value(name) == value
        assert type(resolved.value(name)) is type(value)


@pytest.mark.parametrize("options, error, match", [
    ({"maxiter": 2.5j}, TypeError, r"options\['maxiter'\] must be an integer"),
    ({"maxiter": -1}, ValueError, r"options\['maxiter'\] must be an integer in \[0, "),
    ({"maxls": float("nan")}, ValueError, r"options\['maxls'\] must be .*got nan"),
    ({"gtol": -1.0}, ValueError, r"options\['gtol'\] must be non-negative"),
    ({"gtol": "small"}, TypeError, r"options\['gtol'\] must be a number"),
    ({"accept_warnings": 2}, TypeError, r"options\['accept_warnings'\] must be True or False"),
    ({"gtol": 1e-6, "pgtol": 1e-7}, ValueError, "options 'gtol' and 'pgtol' set the same thing"),
    ({"ftol": 1e-9, "factr": 1e7}, ValueError, "options 'ftol' and 'factr' set the same thing"),
    ({"preset": "fast"}, ValueError, r"options\['preset'\] must be 'reference' or 'recommended'"),
    ({"initial_penalty": 0.0}, ValueError, "must be positive and finite"),
    ({"penalty_factor": 1.0}, ValueError, "must be finite and above 1"),
])
def test_bad_values_name_the_option_and_what_it_allows(options, error, match):
    with pytest.raises(error, match=match):
        resolve(options, constrained=True)


def test_unknown_names_warn_as_scipy_does_and_the_other_solvers_options_pass():
    with pytest.warns(OptimizeWarning, match="Unknown solver options: bogus") as record:
        resolve({"bogus": 1, "maxcor": 5}, constrained=False)
    # The names it is told are the ones the call takes.
    assert "maxcor" in str(record[0].message) and "penalty_factor" in str(record[0].message)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # An option of the augmented Lagrangian on a bounded solve: accepted,
        # unused, checked all the same.
        resolve({"penalty_factor": 3.0}, constrained=False)
        with pytest.raises(ValueError, match="finite and above 1"):
            resolve({"penalty_factor": 0.5}, constrained=False)


def test_the_presets_are_the_cores():
    """The front ends' defaults are the core's presets: reference is Orvo's
    method, recommended SciPy's defaults for SciPy's options."""
    ref = {option.name: option.defaults["reference"] for option in specs("lbfgsb")}
    rec = {option.name: option.defaults["recommended"] for option in specs("lbfgsb")}
    assert (ref["pgtol"], ref["maxiter"], ref["factr"], ref["maxls"]) == (1e-8, 50000, 100.0, 0)
    assert not any(ref[name] for name in ("accept_warnings", "dense_model", "fortran_tests"))
    assert (rec["pgtol"], rec["maxiter"], rec["maxls"]) == (1e-5, 15000, 20)
    assert math.isclose(rec["ftol"], 2.220446049250313e-09, rel_tol=1e-15)
    constrained = {option.name: option.defaults["recommended"] for option in specs("auglag")}
    assert constrained["constraints_tol"] == 1e-6 and constrained["pgtol"] == 1e-8


def test_show_options_documents_every_row():
    text = orvosolver.show_options(disp=False)
    for owner in ("lbfgsb", "auglag", "front end", "batch"):
        for option in specs(owner):
            assert option.name in text and option.doc[:30] in text
    only = orvosolver.show_options("L-BFGS-B", disp=False)
    assert "keep_memory" not in only and "maxls" in only and "maxcor (or m)" in only
    with pytest.raises(ValueError, match="method must be"):
        orvosolver.show_options("SLSQP", disp=False)
