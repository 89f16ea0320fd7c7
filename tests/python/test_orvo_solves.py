"""End-to-end solves: bound-constrained problems against SciPy's L-BFGS-B and
problems with general constraints against their published solutions."""

import subprocess
import sys

import numpy as np
import pytest
from scipy.optimize import Bounds, minimize

from orvosolver.pyorvo import Orvo
from problems import bound_problems, constrained_problems

NUM_CORR = 5
PGTOL = 1e-8
MAXITER = 10000
# Our default factr is 100: the relative-reduction test uses 100 * eps, which
# is SciPy's ftol.
FTOL = 100.0 * np.finfo(float).eps


def projected_gradient(g, x, lb, ub):
    return np.minimum(np.maximum(g, x - ub), x - lb)


@pytest.mark.parametrize("problem", bound_problems(), ids=lambda p: p.name)
def test_bound_constrained_solve_finds_scipys_minimiser(problem, evaluation_counts):
    x, f, pg, status, iterations, nfev = Orvo().solve_unconstrained(
        problem.fg, problem.x0, problem.lb, problem.ub, PGTOL, NUM_CORR, MAXITER, False)
    ref = minimize(problem.fg, problem.x0, jac=True, method="L-BFGS-B",
                   bounds=Bounds(problem.lb, problem.ub),
                   options={"maxcor": NUM_CORR, "gtol": PGTOL, "ftol": FTOL,
                            "maxiter": MAXITER})
    evaluation_counts.append((problem.name, nfev, ref.nfev, iterations, ref.nit))
    print(f"\n{problem.name}: orvo nfev={nfev} iter={iterations}, "
          f"scipy nfev={ref.nfev} iter={ref.nit}")

    assert status == 0
    assert ref.success
    np.testing.assert_allclose(x, ref.x, rtol=0, atol=1e-6)
    assert f == pytest.approx(ref.fun, rel=1e-9, abs=1e-12)
    if problem.x_star is not None:
        np.testing.assert_allclose(x, problem.x_star, rtol=0, atol=1e-6)
        assert f == pytest.approx(problem.f_star, abs=1e-10)
    # The reported f and projected gradient belong to the reported x.
    f_at_x, g_at_x = problem.fg(x)
    assert f == f_at_x
    np.testing.assert_array_equal(pg, projected_gradient(g_at_x, x, problem.lb, problem.ub))
    assert 1 <= iterations < nfev


@pytest.mark.parametrize("problem", constrained_problems(), ids=lambda p: p.name)
def test_constrained_solve_reaches_the_published_solution(problem):
    tol = 1e-6
    x, y, f, pg, complementarity, status, outer, nfev, inner = Orvo().solve_constrained(
        problem.fg, problem.x0, problem.lb, problem.ub, problem.y0, problem.c, problem.cjprod,
        problem.cl, problem.cu, 1e-8, tol, NUM_CORR, 100, False)
    print(f"\n{problem.name}: x={x} y={y} f={f} status={status} outer={outer} "
          f"inner={inner} nfev={nfev}")

    assert status == 0
    np.testing.assert_allclose(x, problem.x_star, rtol=0, atol=1e-5)
    assert f == pytest.approx(problem.f_star, abs=1e-6)
    assert f == problem.fg(x)[0]
    c = problem.c(x)
    assert np.all(c >= problem.cl - tol) and np.all(c <= problem.cu + tol)
    assert complementarity > -tol
    # Multipliers: y_i > 0 only at an active upper limit, y_i < 0 only at an
    # active lower one, and the Lagrangian's gradient vanishes on the
    # variables that are off their bounds.
    assert np.all((y <= 1e-8) | (c >= problem.cu - 1e-5))
    assert np.all((y >= -1e-8) | (c <= problem.cl + 1e-5))
    grad_lagrangian = problem.fg(x)[1] + problem.cjprod(x, y)
    free = (x > problem.lb + 1e-6) & (x < problem.ub - 1e-6)
    assert np.abs(grad_lagrangian[free]).max() < 1e-4
    assert 0 <= outer <= inner <= nfev


def test_hs71_multipliers_match_the_published_ones():
    # The multipliers of HS71 at its solution, as reported for this standard
    # example in the Ipopt documentation, with the same sign convention.
    hs71 = constrained_problems()[-1]
    assert hs71.name == "hs71"
    _, y, *_ = Orvo().solve_constrained(
        hs71.fg, hs71.x0, hs71.lb, hs71.ub, hs71.y0, hs71.c, hs71.cjprod, hs71.cl, hs71.cu,
        1e-8, 1e-6, NUM_CORR, 100, False)
    np.testing.assert_allclose(y, [-0.55229366, 0.16146857], atol=1e-5)


def test_hs35_multiplier_solves_the_kkt_conditions():
    # At x* = (4/3, 7/9, 4/9) all three variables are free and grad f = (-2/9,
    # -2/9, -4/9) = -y (1, 1, 2): the only multiplier is y = 2/9.
    hs35 = constrained_problems()[3]
    assert hs35.name == "hs35"
    _, y, *_ = Orvo().solve_constrained(
        hs35.fg, hs35.x0, hs35.lb, hs35.ub, hs35.y0, hs35.c, hs35.cjprod, hs35.cl, hs35.cu,
        1e-8, 1e-6, NUM_CORR, 100, False)
    np.testing.assert_allclose(y, [2.0 / 9.0], atol=1e-5)


def test_demo_runs_and_reports_both_solves():
    out = subprocess.run([sys.executable, "-m", "orvosolver"], capture_output=True, text=True,
                         check=True, timeout=120).stdout
    assert out.count("orvo_status: 0 (CONVERGED)") == 2
    # HS71's multipliers at the solution, to the accuracy the constraint
    # tolerance (1e-6) allows; the printed digits beyond it follow rounding.
    line = next(ln for ln in out.splitlines() if "multipliers:" in ln)
    printed = np.array(line.split("[")[1].split("]")[0].split(), dtype=float)
    np.testing.assert_allclose(printed, [-0.552294, 0.161469], atol=1e-5)
    assert "2 of 2 solves converged." in out
