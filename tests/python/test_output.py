"""Where the solvers' text goes: Orvo prints on the process's streams, the
front ends through Python (sys.stdout with disp on, the `orvosolver` logger
with disp off) and never on the file descriptors."""

import logging
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

from orvosolver import minimize
from orvosolver.pyorvo import Orvo
from problems import (constrained_problems, hs71_eq, hs71_eq_jac, hs71_ineq, hs71_ineq_jac,
                      rosenbrock_nan_beyond)

X0 = np.array([-1.2, 1.0])
NUM_CORR = 5


# The lines this solve makes the core write whatever verbose says, with the
# stream they go to by default and the level of their log record.
ALWAYS_WRITTEN = [
    ("encountered INF or NAN in function value or gradient", "out", logging.WARNING),
    ("zooming back into feasible region", "out", logging.DEBUG),
    ("refresh() called", "out", logging.DEBUG),
    ("STP = STPMAX", "err", logging.DEBUG),
]


def solve_with_minimize(**options):
    # The reference preset: Orvo's method, so that the two solves compare.
    return minimize(rosenbrock_nan_beyond, X0, jac=True,
                    options={"preset": "reference", "maxcor": NUM_CORR, **options})


def test_minimize_writes_nothing_on_the_descriptors_and_logs_what_the_core_says(capfd, caplog):
    caplog.set_level(logging.DEBUG, logger="orvosolver")
    solve_with_minimize()
    assert capfd.readouterr() == ("", "")
    levels = {}
    for record in caplog.records:
        assert record.name == "orvosolver"
        levels.setdefault(record.getMessage(), set()).add(record.levelno)
    for text, _, level in ALWAYS_WRITTEN:
        assert levels.get(text) == {level}, (text, levels)


def test_orvo_still_prints_the_same_lines_on_the_process_streams(capfd, caplog):
    caplog.set_level(logging.DEBUG, logger="orvosolver")
    calls = []

    def counted(x):
        calls.append(1)
        return rosenbrock_nan_beyond(x)
    x, *_, status, _, _ = Orvo().solve_unconstrained(
        counted, X0, np.full(2, -np.inf), np.full(2, np.inf), 1e-8, NUM_CORR, 50000, False)
    out, err = capfd.readouterr()
    for text, stream, _ in ALWAYS_WRITTEN:
        assert text + "\n" in (out if stream == "out" else err), text
    assert not caplog.records
    # The same solve as minimize's: the sink changes where text goes, not the arithmetic.
    again = solve_with_minimize()
    assert (again.orvo_status, again.nfev) == (status, len(calls))
    np.testing.assert_array_equal(again.x, x)


@pytest.mark.parametrize("constrained", [False, True], ids=["bounded", "constrained"])
def test_disp_prints_the_table_through_sys_stdout(constrained, capsys):
    # verbose for L-BFGS-B (its disp is SciPy's deprecated no-op), disp
    # (or verbose) for the augmented Lagrangian.
    if constrained:
        hs71 = constrained_problems()[-1]
        minimize(hs71.fg, hs71.x0, jac=True, bounds=(hs71.lb, hs71.ub),
                 constraints=[{"type": "ineq", "fun": hs71_ineq, "jac": hs71_ineq_jac},
                              {"type": "eq", "fun": hs71_eq, "jac": hs71_eq_jac}],
                 options={"disp": True})
        expected = ["Iteration", "rho = ", "problem solved with"]
    else:
        solve_with_minimize(verbose=True)
        expected = ["Iteration", "FunEval", "refresh() called"]
    out, err = capsys.readouterr()  # sys-level capture: fd-level writes never get here
    for text in expected:
        assert text in out
    if not constrained:
        assert "STP = STPMAX" in err


def test_in_a_fresh_interpreter_nothing_reaches_the_terminal():
    # Without pytest's logging handlers: the package's NullHandler keeps
    # Python's last-resort handler from printing the warnings on stderr.
    program = ("from problems import rosenbrock_nan_beyond\n"
               "from orvosolver import minimize\n"
               "result = minimize(rosenbrock_nan_beyond, [-1.2, 1.0], jac=True,\n"
               f"                  options={{'preset': 'reference', 'maxcor': {NUM_CORR}}})\n"
               "assert result.nfev > 100, result\n")
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(__file__).resolve().parent))
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                         env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    assert (run.stdout, run.stderr) == ("", "")
