"""The benchmark problem sets: every analytic derivative against central
differences, and every stated minimiser against its optimal value.

A wrong gradient makes a solver comparison meaningless (each solver fails
in its own way), and a wrong f* turns every "solved" count around, so both
are checked for every problem of every set.
"""

import numpy as np
import pytest

from benchmarks.problems import (bound_constrained, hock_schittkowski, large_scale, mgh,
                                 scalable)

SMALL_N = 10

# Set (e) at two small sizes: the smallest instance of a family can hide an
# index error that only a longer chain of constraints shows.
ALL = (mgh.problems() + bound_constrained.problems() + scalable.problems(SMALL_N)
       + hock_schittkowski.problems() + large_scale.problems(12) + large_scale.problems(31))
CONSTRAINED = [p for p in ALL if p.c is not None]
WITH_SOLUTION = [p for p in ALL if p.x_star is not None]
BOUND_SOLUTIONS = [p for p in WITH_SOLUTION if p.c is None]


def ids(p):
    return p.name


def check_points(p):
    """x0 and a nearby point, both inside the bounds: a gradient can be right
    at a special point (zeros, symmetry) and wrong elsewhere."""
    rng = np.random.default_rng(abs(hash(p.name)) % 2**32)
    x0 = np.clip(p.x0, p.lb, p.ub)
    x1 = x0 + 0.1 * rng.standard_normal(p.n) * np.maximum(1.0, np.abs(x0))
    # Stay strictly inside finite bounds (HATFLD* take square roots there).
    lo = p.lb + 1e-3 * np.maximum(1.0, np.abs(np.nan_to_num(p.lb)))
    hi = p.ub - 1e-3 * np.maximum(1.0, np.abs(np.nan_to_num(p.ub)))
    x1 = np.where(lo < hi, np.clip(x1, lo, hi), x0)
    return [x0, x1]


def central_differences(func, x):
    """Central differences of a scalar- or vector-valued func, one column per
    variable, with the step scaled to the variable."""
    cols = []
    for j in range(x.size):
        h = 1e-6 * max(1.0, abs(x[j]))
        e = np.zeros_like(x)
        e[j] = h
        cols.append((np.asarray(func(x + e)) - np.asarray(func(x - e))) / (2.0 * h))
    return np.array(cols).T


def assert_derivative_close(analytic, numeric, value_scale, what):
    # Truncation error O(h^2) relative to the derivative, plus the rounding
    # of values of size value_scale divided by the step.
    tol = 1e-5 * np.maximum(1.0, np.abs(numeric)) + 1e-8 * value_scale
    bad = np.abs(analytic - numeric) > tol
    assert not bad.any(), (f"{what}: analytic {np.asarray(analytic)[bad][:5]} vs central "
                           f"differences {np.asarray(numeric)[bad][:5]}")


@pytest.mark.parametrize("p", ALL, ids=ids)
def test_gradient_matches_central_differences(p):
    for x in check_points(p):
        f, g = p.fg(x)
        assert np.shape(g) == (p.n,)
        numeric = central_differences(lambda v: p.fg(v)[0], x)
        assert_derivative_close(np.asarray(g, dtype=float), numeric, 1.0 + abs(f),
                                f"{p.name} gradient")


@pytest.mark.parametrize("p", CONSTRAINED, ids=ids)
def test_constraint_derivatives_match_central_differences(p):
    rng = np.random.default_rng(7)
    for x in check_points(p):
        c = np.asarray(p.c(x), dtype=float)
        assert c.shape == (p.m,)
        numeric = central_differences(p.c, x).reshape(p.m, p.n)
        scale = 1.0 + np.abs(c).max()
        if p.jac is not None:
            assert_derivative_close(np.asarray(p.jac(x)), numeric, scale, f"{p.name} jac")
        if p.jac_structure is not None:
            assert_derivative_close(p.jac_sparse(x).toarray(), numeric, scale,
                                    f"{p.name} jac_sparse")
        v = rng.standard_normal(p.m)
        assert_derivative_close(np.asarray(p.cjprod(x, v)), numeric.T @ v,
                                scale * np.abs(v).sum(), f"{p.name} cjprod")


SPARSE = [p for p in CONSTRAINED if p.jac_structure is not None]


@pytest.mark.parametrize("p", SPARSE, ids=ids)
def test_sparse_jacobian_keeps_its_pattern(p):
    """Ipopt is told the pattern once and then given values in that order:
    the values must come one per listed entry at every point, and the
    pattern must cover every entry that is ever nonzero (a random dense
    point has no accidental zeros)."""
    rows, cols = p.jac_structure
    assert rows.shape == cols.shape and rows.ndim == 1
    assert rows.min() >= 0 and rows.max() < p.m and cols.min() >= 0 and cols.max() < p.n
    # A repeated entry would be summed by SciPy but not by Ipopt.
    assert np.unique(rows * p.n + cols).size == rows.size
    rng = np.random.default_rng(3)
    for x in check_points(p):
        assert p.jac_values(x).shape == rows.shape
        numeric = central_differences(p.c, x + 1e-3 * rng.standard_normal(p.n)).reshape(p.m, p.n)
        outside = np.ones((p.m, p.n), dtype=bool)
        outside[rows, cols] = False
        assert np.all(np.abs(numeric[outside]) < 1e-6), f"{p.name}: nonzero outside the pattern"


WITH_HESSIAN = [p for p in CONSTRAINED if p.hess_structure is not None]


@pytest.mark.parametrize("p", WITH_HESSIAN, ids=ids)
def test_lagrangian_hessian_matches_central_differences(p):
    """Ipopt's exact-Hessian run reads the lower triangle on a fixed
    pattern: it must be the lower triangle, hold each entry once, and give
    sigma Hess f + sum_i lambda_i Hess c_i (a wrong sign of either term, or
    a multiplier put on the wrong row, shows here)."""
    rows, cols = p.hess_structure
    assert np.all(rows >= cols) and rows.max() < p.n
    assert np.unique(rows * p.n + cols).size == rows.size
    rng = np.random.default_rng(11)
    for x in check_points(p):
        sigma, lam = 0.7, rng.standard_normal(p.m)
        numeric = central_differences(lambda v: sigma * p.fg(v)[1] + p.cjprod(v, lam), x)
        analytic = p.hess_sparse(x, sigma, lam).toarray()
        assert_derivative_close(analytic, numeric, 1.0 + np.abs(numeric).max(),
                                f"{p.name} Hessian of the Lagrangian")


@pytest.mark.parametrize("family", list(large_scale.FAMILIES))
@pytest.mark.parametrize("n", [100, 1000])
def test_large_scale_families_have_about_the_requested_size(family, n):
    p = large_scale.problem(family, n)
    assert abs(p.n - n) <= 5
    assert p.lb.size == p.ub.size == p.n and p.cl.size == p.cu.size == p.m > 0
    assert np.all(p.cl <= p.cu)
    assert np.all(np.isfinite(p.fg(p.x0)[0])) and np.all(np.isfinite(p.c(p.x0)))


@pytest.mark.parametrize("p", WITH_SOLUTION, ids=ids)
def test_stated_minimiser_has_the_optimal_value(p):
    x = np.asarray(p.x_star, dtype=float)
    assert np.all(x >= p.lb) and np.all(x <= p.ub), "x_star outside the bounds"
    # Hock & Schittkowski print x* rounded to about seven digits: at that
    # point the constraints hold to about 1e-5, and f (whose gradient does
    # not vanish on active constraints) moves by about 1e-6 relative (hs77:
    # 1.04e-6).  Every other x_star is exact, or rounded only in the last bit.
    rel = 1e-10
    if p.c is not None:
        rel = 1e-5
        c = p.c(x)
        assert np.all(c >= p.cl - 1e-4) and np.all(c <= p.cu + 1e-4), f"x_star infeasible: {c}"
    assert p.fg(x)[0] == pytest.approx(p.f_star, rel=rel, abs=1e-14)


@pytest.mark.parametrize("p", BOUND_SOLUTIONS, ids=ids)
def test_stated_minimiser_is_stationary_under_the_bounds(p):
    # The projected gradient vanishes at a minimiser under bounds; this
    # catches an x_star (and so an f_star) that is merely feasible.
    x = np.asarray(p.x_star, dtype=float)
    g = np.asarray(p.fg(x)[1])
    pg = x - np.clip(x - g, p.lb, p.ub)
    assert np.abs(pg).max() <= 1e-7 * max(1.0, np.abs(g).max())


@pytest.mark.parametrize("n", [SMALL_N, 1000])
def test_scalable_problems_have_the_requested_size(n):
    for p in scalable.problems(n):
        assert p.n == n and p.lb.size == n and p.ub.size == n
        assert np.size(p.x_star) == n
