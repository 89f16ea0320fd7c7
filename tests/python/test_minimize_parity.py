"""minimize as a SciPy user expects it: gradients and Jacobians by finite
differences (never evaluated outside the bounds), the evaluation limit
maxfun, the reason a solve stopped without convergence, and hess_inv."""

import numpy as np
import pytest
from scipy.optimize import Bounds, LbfgsInvHessProduct, NonlinearConstraint
from scipy.optimize import minimize as scipy_minimize

from orvosolver import Status, minimize
from orvosolver._inverse_hessian import PlainLbfgsInverseHessian
from problems import bound_problems, constrained_problems, rosenbrock, rosenbrock_start

BOUND_PROBLEMS = {p.name: p for p in bound_problems()}
HS71 = constrained_problems()[-1]
assert HS71.name == "hs71"


def value_only(fg):
    return lambda x, *args: fg(x)[0]


class Recorder:
    """f alone, counting its calls and refusing points outside the box."""

    def __init__(self, fg, lb, ub, vectorized=False):
        self.fg, self.lb, self.ub, self.vectorized = fg, lb, ub, vectorized
        self.calls = 0

    def __call__(self, x):
        self.calls += 1
        points = x if self.vectorized else x[:, None]
        assert points.ndim == 2
        outside = (points < self.lb[:, None]) | (points > self.ub[:, None])
        if outside.any():
            raise AssertionError(f"evaluated outside the bounds at {points.T[outside.any(0)]}")
        values = np.array([self.fg(p)[0] for p in points.T])
        return values if self.vectorized else float(values[0])


# ---------------------------------------------------------------------------
# Finite differences


@pytest.mark.parametrize("jac", [None, False, "2-point", "3-point"])
@pytest.mark.parametrize("name", list(BOUND_PROBLEMS))
def test_differences_reach_the_analytic_minimiser_without_leaving_the_box(name, jac):
    p = BOUND_PROBLEMS[name]
    bounds = Bounds(p.lb, p.ub)
    exact = minimize(p.fg, p.x0, jac=True, bounds=bounds)
    fun = Recorder(p.fg, p.lb, p.ub)
    result = minimize(fun, p.x0, jac=jac, bounds=bounds)
    assert exact.success and result.success, result.message
    # Both solves end by the relative reduction of f (factr * eps = 2.2e-9),
    # so f ends within about 1e-9 of f*, and on a valley as flat as
    # Rosenbrock's (least curvature about 0.4) x up to sqrt(2e-9 / 0.4) ~ 7e-5
    # from the minimiser: where in that range a run stops depends on the
    # rounding of the difference quotients (SciPy's own forward and central
    # differences stop 1.9e-5 and 1.3e-5 away on the n = 10 case).
    # f itself: within twice the relative-reduction tolerance (SciPy's own
    # 3-point run ends at 8.4e-10 above f* = 0 on the n = 10 case).
    np.testing.assert_allclose(result.x, exact.x, rtol=0, atol=1e-4 * (1 + np.abs(exact.x).max()))
    assert result.fun <= exact.fun + 4.4e-9 * (1.0 + abs(exact.fun))
    # nfev counts every call, the differences' included; each gradient
    # was approximated, with n (or 2n) calls besides f's own.
    assert result.nfev == fun.calls
    assert result.nfd == result.njev > 0
    per_gradient = len(p.x0) * (2 if jac == "3-point" else 1)
    assert result.nfev >= result.njev * (per_gradient + 1)


@pytest.mark.parametrize("start", ["at the lower bounds", "at the upper bounds", "narrow box"])
def test_no_difference_steps_out_of_the_box(start):
    # Starts on the bounds, and a box narrower than any difference step.
    n = 4
    lb, ub = np.full(n, -0.5), np.full(n, 0.3)
    x0 = {"at the lower bounds": lb, "at the upper bounds": ub,
          "narrow box": np.full(n, 0.1)}[start]
    if start == "narrow box":
        lb, ub = x0 - 1e-12, x0 + 1e-12
    for jac in ("2-point", "3-point"):
        fun = Recorder(rosenbrock, lb, ub)
        result = minimize(fun, x0, jac=jac, bounds=Bounds(lb, ub))
        assert result.status == 0, result.message
        assert np.all((lb <= result.x) & (result.x <= ub))


def test_vectorized_makes_one_call_per_gradient_and_the_same_solve():
    p = BOUND_PROBLEMS["rosenbrock10_ub"]
    for jac in ("2-point", "3-point"):
        pointwise = minimize(Recorder(p.fg, p.lb, p.ub), p.x0, jac=jac, bounds=Bounds(p.lb, p.ub))
        fun = Recorder(p.fg, p.lb, p.ub, vectorized=True)
        result = minimize(fun, p.x0, jac=jac, bounds=Bounds(p.lb, p.ub),
                          options={"vectorized": True})
        assert result.success
        assert result.nfev == fun.calls == result.njev
        np.testing.assert_allclose(result.x, pointwise.x, rtol=0, atol=1e-9)
        assert result.nit == pointwise.nit


def test_args_reach_the_function_of_the_differences():
    seen = set()

    def shifted(x, shift, scale):
        seen.add((shift, scale))
        return scale * float(np.sum((x - shift) ** 2))

    result = minimize(shifted, np.zeros(3), jac=None, args=(2.0, 3.0))
    assert seen == {(2.0, 3.0)}
    np.testing.assert_allclose(result.x, 2.0, atol=1e-6)


def hs71_both(x):
    return np.array([np.prod(x), x @ x])


HS71_BOUNDS = Bounds(1.0, 5.0)
HS71_CONSTRAINTS = {
    "dict without jac": [{"type": "ineq", "fun": lambda x: np.prod(x) - 25.0},
                         {"type": "eq", "fun": lambda x: x @ x - 40.0}],
    "dict with '3-point'": [{"type": "ineq", "fun": lambda x: np.prod(x) - 25.0,
                             "jac": "3-point"},
                            {"type": "eq", "fun": lambda x: x @ x - 40.0, "jac": "3-point"}],
    "NonlinearConstraint default": NonlinearConstraint(hs71_both, [25.0, 40.0], [np.inf, 40.0]),
    "vectorized": NonlinearConstraint(lambda X: np.vstack([np.prod(X, axis=0),
                                                           np.sum(X * X, axis=0)]),
                                      [25.0, 40.0], [np.inf, 40.0]),
}


@pytest.mark.parametrize("constraints", HS71_CONSTRAINTS.values(), ids=HS71_CONSTRAINTS.keys())
def test_constraint_jacobians_by_differences_reach_the_published_solution(constraints):
    vectorized = constraints is HS71_CONSTRAINTS["vectorized"]
    if vectorized:
        fun = Recorder(HS71.fg, np.ones(4), np.full(4, 5.0), vectorized=True)
        jac = None
    else:
        fun, jac = HS71.fg, True
    result = minimize(fun, HS71.x0, jac=jac, bounds=HS71_BOUNDS, constraints=constraints,
                      options={"ctol": 1e-6, "vectorized": vectorized})
    assert result.success, result.message
    np.testing.assert_allclose(result.x, HS71.x_star, atol=1e-5)
    np.testing.assert_allclose(result.multipliers, [-0.55229366, 0.16146857], atol=1e-4)
    assert result.nfd_constraints > 0


# ---------------------------------------------------------------------------
# The evaluation limit and the reasons for status 1

# At most maxls = 20 trials of one line search (SciPy's default), and up to
# 31 halvings back from non-finite values: SciPy's rule lets the count pass
# the limit by those.
LINE_SEARCH_TRIALS = 20 + 31


@pytest.mark.parametrize("case", ["analytic", "differences", "constrained"])
# (A limit within the last inner run's final stretch, 39 to 48 evaluations of
# the constrained case, is not passed by any iteration before it converges.)
@pytest.mark.parametrize("maxfun", [1, 15, 35])
def test_maxfun_stops_after_the_iteration_that_passes_it(case, maxfun):
    if case == "constrained":
        arguments = dict(fun=HS71.fg, x0=HS71.x0, jac=True, bounds=HS71_BOUNDS,
                         constraints=HS71_CONSTRAINTS["NonlinearConstraint default"])
        per_evaluation = 1
    else:
        x0 = rosenbrock_start(4)
        fun, jac = (rosenbrock, True) if case == "analytic" else (value_only(rosenbrock), None)
        arguments = dict(fun=fun, x0=x0, jac=jac)
        per_evaluation = 1 if case == "analytic" else 1 + len(x0)
    unlimited = minimize(**arguments)
    assert unlimited.nfev > maxfun  # the limit binds
    result = minimize(**arguments, options={"maxfun": maxfun})
    assert result.status == 1 and not result.success
    assert result.orvo_status == Status.NOT_CONVERGED
    assert maxfun < result.nfev <= maxfun + LINE_SEARCH_TRIALS * per_evaluation
    # The solve is the unlimited one's up to where it stopped.
    assert result.nit < unlimited.nit
    if case == "constrained":
        assert "evaluation limit (maxfun)" in result.message
    else:
        # SciPy's defaults, rule and message: SciPy's L-BFGS-B stops at the
        # same point.
        assert result.message == "STOP: TOTAL NO. OF F,G EVALUATIONS EXCEEDS LIMIT"
        theirs = scipy_minimize(**arguments, method="L-BFGS-B", options={"maxfun": maxfun})
        assert (theirs.status, theirs.message) == (result.status, result.message)
        assert (theirs.nit, theirs.nfev) == (result.nit, result.nfev)


def test_a_limit_not_reached_changes_nothing():
    free = minimize(rosenbrock, rosenbrock_start(4), jac=True)
    limited = minimize(rosenbrock, rosenbrock_start(4), jac=True, options={"maxfun": free.nfev})
    assert limited.status == free.status == 0
    np.testing.assert_array_equal(limited.x, free.x)
    assert limited.nfev == free.nfev


def wrong_gradient(x):
    # The gradient points uphill: no step along -g lowers f.
    f, g = rosenbrock(x)
    return f, -g


@pytest.mark.parametrize("arguments, status, message", [
    # Without constraints SciPy's status and message: its own text for the
    # iteration limit, "ABNORMAL: " and ours for another stop.
    (dict(fun=rosenbrock, x0=rosenbrock_start(4), options={"maxiter": 3}), 1,
     "STOP: TOTAL NO. OF ITERATIONS REACHED LIMIT"),
    (dict(fun=wrong_gradient, x0=rosenbrock_start(4)), 2,
     "ABNORMAL: Stopped without convergence: the line search failed twice"),
    (dict(fun=HS71.fg, x0=HS71.x0, bounds=HS71_BOUNDS, options={"maxiter": 1},
          constraints=HS71_CONSTRAINTS["NonlinearConstraint default"]), 1,
     "Stopped without convergence: the limit of outer iterations was reached"),
    (dict(fun=wrong_gradient, x0=rosenbrock_start(4),
          constraints={"type": "ineq", "fun": lambda x: 10.0 - x @ x}), 1,
     "Stopped without convergence: the line search of the last subproblem failed twice"),
], ids=["iterations", "line search", "outer iterations", "subproblem's line search"])
def test_status_1_says_which_limit_ended_the_solve(arguments, status, message):
    result = minimize(**arguments, jac=True)
    assert result.orvo_status == Status.NOT_CONVERGED
    assert result.status == status and not result.success
    assert result.message.startswith(message)


# ---------------------------------------------------------------------------
# jac and hess_inv


def test_jac_is_the_gradient_at_x_and_the_projected_gradient_is_kept():
    p = BOUND_PROBLEMS["rosenbrock10_ub"]
    result = minimize(p.fg, p.x0, jac=True, bounds=Bounds(p.lb, p.ub))
    gradient = p.fg(result.x)[1]
    np.testing.assert_array_equal(result.jac, gradient)
    # On the upper bounds the gradient points out of the box (negative);
    # the projected gradient is small everywhere.
    on_bound = result.x == p.ub
    assert on_bound.any() and np.all(gradient[on_bound] < -0.1)
    assert np.abs(result.projected_gradient).max() < 1e-8


def bfgs_matrix(theta, sk, yk):
    """B from B0 = theta I and the pairs oldest first, by the BFGS update."""
    b = theta * np.eye(sk.shape[1])
    for s, y in zip(sk, yk):
        bs = b @ s
        b = b - np.outer(bs, bs) / (s @ bs) + np.outer(y, y) / (y @ s)
    return b


@pytest.mark.parametrize("m, maxiter", [(5, 4), (5, 12), (3, 30)],
                         ids=["partly filled", "wrapped", "wrapped often"])
def test_hess_inv_is_the_inverse_of_the_final_limited_memory_matrix(m, maxiter):
    x0 = rosenbrock_start(6)
    result = minimize(rosenbrock, x0, jac=True, options={"maxcor": m, "maxiter": maxiter})
    h = result.hess_inv
    assert h.shape == (6, 6) and len(h.sk) == min(m, maxiter - 1)
    dense = h.todense()
    b = bfgs_matrix(h.theta, h.sk, h.yk)
    np.testing.assert_allclose(dense @ b, np.eye(6), atol=1e-8)
    np.testing.assert_allclose(dense, dense.T, rtol=1e-12, atol=1e-14)
    rng = np.random.default_rng(3)
    v, V = rng.standard_normal(6), rng.standard_normal((6, 3))
    np.testing.assert_allclose(h @ v, dense @ v, rtol=1e-12)
    np.testing.assert_allclose(h.matvec(v), dense @ v, rtol=1e-12)
    np.testing.assert_allclose(h @ V, dense @ V, rtol=1e-12)
    # The operator works without SciPy too.
    plain = PlainLbfgsInverseHessian(h.sk, h.yk, h.theta)
    np.testing.assert_allclose(plain @ v, dense @ v, rtol=1e-12)
    np.testing.assert_allclose(plain.todense(), dense, rtol=1e-12)


def test_hess_inv_against_scipys_on_identical_iterations():
    # Eight iterations on Rosenbrock: both solvers take the same steps, so
    # they keep the same correction pairs.
    x0 = rosenbrock_start(4)
    ours = minimize(rosenbrock, x0, jac=True, options={"maxcor": 10, "maxiter": 8})
    theirs = scipy_minimize(rosenbrock, x0, jac=True, method="L-BFGS-B",
                            options={"maxiter": 8, "maxcor": 10})
    assert ours.nit == theirs.nit == 8
    np.testing.assert_allclose(ours.x, theirs.x, rtol=1e-13)
    h, s = ours.hess_inv, theirs.hess_inv
    np.testing.assert_allclose(h.sk, s.sk, rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(h.yk, s.yk, rtol=1e-12, atol=1e-13)
    # SciPy's operator starts its recursion from H0 = I, ours from I / theta
    # (the solver's B0 = theta I).  Scaling every y by 1 / theta turns one
    # into the other: H(s, y / theta; H0 = I) = theta H(s, y; H0 = I / theta).
    rescaled = LbfgsInvHessProduct(s.sk, s.yk / h.theta)
    v = np.arange(1.0, 5.0)
    np.testing.assert_allclose(h @ v, (rescaled @ v) / h.theta, rtol=1e-10)
    np.testing.assert_allclose(h.todense(), rescaled.todense() / h.theta, rtol=1e-10,
                               atol=1e-14)
