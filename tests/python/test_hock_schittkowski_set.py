"""The Hock & Schittkowski benchmark set: derivatives against central
differences, and the published solutions against the definitions."""

import numpy as np
import pytest
from scipy.optimize import lsq_linear

from benchmarks.problems import hock_schittkowski

PROBLEMS = hock_schittkowski.problems()

# Central differences with step h = FD_STEP * max(1, |x_i|) are accurate to
# about 1e-9 relative on these problems; a wrong coefficient or sign shows up
# at order 1.
FD_STEP = 1e-6
FD_RTOL = 1e-6
# The published solutions carry about 7 significant digits.
PUBLISHED_RTOL = 1e-6
# A constraint counts as active at x* when its slack is below this fraction
# of its scale; the multipliers of the active set must then make the
# Lagrangian stationary to KKT_RTOL.
ACTIVE_RTOL = 1e-5
KKT_RTOL = 1e-5


def _central_gradient(fun, x):
    g = np.empty(x.size)
    for i in range(x.size):
        h = FD_STEP * max(1.0, abs(x[i]))
        e = np.zeros(x.size)
        e[i] = h
        g[i] = (fun(x + e) - fun(x - e)) / (2.0 * h)
    return g


def _points(p):
    """The start point and a seeded perturbation of it (the start points
    often sit where terms vanish, e.g. at zero)."""
    rng = np.random.default_rng(sum(map(ord, p.name)))
    return [p.x0, p.x0 + 0.1 * (1.0 + np.abs(p.x0)) * rng.uniform(-1.0, 1.0, p.n)]


def _constraint_scale(p, x):
    """1 + sum_j |J_ij x_j|: how much row i moves when x is rounded relative
    to its size, the yardstick for feasibility of a rounded x*."""
    return 1.0 + np.abs(p.jac(x) * x).sum(axis=1)


# The checks, one function each, shared with the validation set's tests
# (test_validation_set.py).


def check_shapes(p):
    assert p.m > 0
    assert p.fg(p.x0)[1].shape == (p.n,)
    assert p.c(p.x0).shape == (p.m,)
    assert p.jac(p.x0).shape == (p.m, p.n)
    assert np.all(p.cl <= p.cu)
    assert np.all(p.lb <= p.ub)


def check_gradient(p):
    for x in _points(p):
        g = p.fg(x)[1]
        g_fd = _central_gradient(lambda z: p.fg(z)[0], x)
        np.testing.assert_allclose(g, g_fd, rtol=0.0,
                                   atol=FD_RTOL * max(1.0, np.max(np.abs(g_fd))))


def check_jacobian_transpose_product(p):
    rng = np.random.default_rng(p.m)
    v = rng.standard_normal(p.m)
    for x in _points(p):
        jtv = p.cjprod(x, v)
        jtv_fd = _central_gradient(lambda z: v @ p.c(z), x)
        np.testing.assert_allclose(jtv, jtv_fd, rtol=0.0,
                                   atol=FD_RTOL * max(1.0, np.max(np.abs(jtv_fd))))


def check_objective_at_published_solution(p):
    f = p.fg(np.asarray(p.x_star, dtype=float))[0]
    assert abs(f - p.f_star) <= PUBLISHED_RTOL * max(1.0, abs(p.f_star))


def check_published_solution_is_feasible(p):
    x = np.asarray(p.x_star, dtype=float)
    assert np.all((p.lb <= x) & (x <= p.ub))
    c = p.c(x)
    violation = np.maximum(p.cl - c, 0.0) + np.maximum(c - p.cu, 0.0)
    np.testing.assert_array_less(violation, PUBLISHED_RTOL * _constraint_scale(p, x))


def kkt_residual(p, x):
    """How far grad f(x) is from J_A^T y + z over the active constraints and
    bounds, with the multiplier of a constraint at its lower limit >= 0, at
    its upper limit <= 0, of an equality free: the bounded least-squares
    residual relative to max(1, |grad f|).  An inequality written the wrong
    way round shows here, which feasibility alone cannot see at an active
    constraint."""
    g = p.fg(x)[1]
    c = p.c(x)
    near = ACTIVE_RTOL * _constraint_scale(p, x)
    bound_near = ACTIVE_RTOL * (1.0 + np.abs(x))
    # Active rows: the constraints, then the bounds as unit rows.
    normals = np.vstack([p.jac(x), np.eye(p.n)])
    at_lower = np.concatenate([np.abs(c - p.cl) <= near, np.abs(x - p.lb) <= bound_near])
    at_upper = np.concatenate([np.abs(c - p.cu) <= near, np.abs(x - p.ub) <= bound_near])
    active = at_lower | at_upper
    lo = np.where(at_lower & ~at_upper, 0.0, -np.inf)[active]
    hi = np.where(at_upper & ~at_lower, 0.0, np.inf)[active]
    residual = g
    if active.any():
        a = normals[active].T
        y = lsq_linear(a, g, bounds=(lo, hi), method="bvls").x
        residual = g - a @ y
    return np.max(np.abs(residual)) / max(1.0, np.max(np.abs(g)))


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_shapes(p):
    check_shapes(p)


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_gradient_matches_central_differences(p):
    check_gradient(p)


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_jacobian_transpose_product_matches_central_differences(p):
    check_jacobian_transpose_product(p)


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_objective_at_published_solution(p):
    check_objective_at_published_solution(p)


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_published_solution_is_feasible(p):
    check_published_solution_is_feasible(p)


@pytest.mark.parametrize("p", PROBLEMS, ids=lambda p: p.name)
def test_published_solution_is_a_kkt_point(p):
    assert kkt_residual(p, np.asarray(p.x_star, dtype=float)) <= KKT_RTOL
