"""Finite-difference gradients and Jacobians: SciPy's step rules, accuracy
against analytic derivatives, bounds that are never left, and one call per
gradient for vectorized functions."""

import numpy as np
import pytest

from orvosolver._differences import Differences

try:
    from scipy.optimize import approx_derivative
except ImportError:  # SciPy keeps it in a private module
    from scipy.optimize._numdiff import approx_derivative

EPS = np.finfo(float).eps
INF = np.inf
METHODS = ["2-point", "3-point"]


# --- test functions of x / scale, so that large |x| keeps sensible scales ----
# Written with x[i] (a row when x is 2-D), they take one point or an (n, k)
# array of points as columns.

def smooth(u):
    return np.exp(0.5 * u[0]) + u[0] * u[1] + np.sin(u[1] + 0.5 * u[2]) + 0.5 * u[2] ** 2


def smooth_gradient(u):
    c = np.cos(u[1] + 0.5 * u[2])
    return np.array([0.5 * np.exp(0.5 * u[0]) + u[1], u[0] + c, 0.5 * c + u[2]])


def vector(u):
    return np.array([u[0] * u[1], np.sin(u[2]) - u[0], np.exp(0.3 * u[0]) - u[2] ** 2])


def vector_jacobian(u):
    return np.array([[u[1], u[0], 0.0],
                     [-1.0, 0.0, np.cos(u[2])],
                     [0.3 * np.exp(0.3 * u[0]), 0.0, -2.0 * u[2]]])


def scaled(fun, scale):
    def at(x):
        x = np.asarray(x)
        return fun(x / (scale if x.ndim == 1 else scale[:, None]))
    return at


ONES = np.ones(3)
# Powers of two, so that x / scale adds no rounding of its own.
LARGE = 2.0 ** np.array([17, 15, 21])

# (x, lb, ub, scale); x = scale * u with u of order one where |x| is large.
CASES = {
    "free at 0": ([0.0, 0.0, 0.0], -INF, INF, ONES),
    "free, negative": ([-1.5, -0.7, -0.3], -INF, INF, ONES),
    "free, large |x|": (LARGE * [1.0, -1.0, 0.5], -INF, INF, LARGE),
    "on lower bounds": ([0.0, -1.0, 2.0], [0.0, -1.0, 2.0], INF, ONES),
    "on upper bounds": ([0.0, -1.0, 2.0], -INF, [0.0, -1.0, 2.0], ONES),
    "1e-9 from a bound": ([0.5, -0.5, 0.0], [0.5 - 1e-9, -0.5 - 1e-9, -1e-9], INF, ONES),
    # Narrower than either step: each variable a different way to fit.
    "box narrower than the step": ([0.2, -0.4, 1.0], [0.2 - 1e-9, -0.4 - 3e-9, 1.0 - 4e-9],
                                   [0.2 + 5e-9, -0.4 + 4e-9, 1.0 + 1e-9], ONES),
    "large |x|, room on one side": (LARGE * [1.0, -1.0, 0.5], LARGE * [1.0, -1.0, 0.5] - 1e-4,
                                    INF, LARGE),
}
# Those with room for the full step on at least one side.
ROOMY = ["free at 0", "free, negative", "free, large |x|", "on lower bounds",
         "on upper bounds", "large |x|, room on one side"]


def case(name):
    x, lb, ub, scale = CASES[name]
    x = np.asarray(x, dtype=float)
    return x, np.broadcast_to(lb, x.shape) * 1.0, np.broadcast_to(ub, x.shape) * 1.0, scale


class Recorded:
    """A function that keeps a copy of every point it is given."""

    def __init__(self, fun):
        self.fun = fun
        self.points = []
        self.calls = 0

    def __call__(self, x):
        self.calls += 1
        x = np.asarray(x)
        self.points.extend(np.atleast_2d(x.T).copy() if x.ndim == 2 else [x.copy()])
        return self.fun(x)


def rounding_tolerance(x, points, values):
    """What rounding the values (and the formulas) allows: eps |f| / step
    for each variable, with step the largest offset taken along it."""
    offsets = np.abs(np.array(points) - x)
    step = np.max(offsets, axis=0)
    return 64 * EPS * np.max(np.abs(values)) / np.where(step > 0, step, INF)


def in_order(points):
    return np.array(sorted(map(tuple, points)))


def derivatives(d, kind, fun, x, at_x):
    if kind == "gradient":
        return d.gradient(fun, x, at_x)
    return d.jacobian(fun, x, at_x)


KINDS = {"gradient": (smooth, smooth_gradient), "jacobian": (vector, vector_jacobian)}


# --- SciPy's conventions ------------------------------------------------------

@pytest.mark.parametrize("name", list(CASES))
@pytest.mark.parametrize("kind", list(KINDS))
@pytest.mark.parametrize("method", METHODS)
def test_same_points_and_derivatives_as_scipy(method, kind, name):
    x, lb, ub, scale = case(name)
    fun = scaled(KINDS[kind][0], scale)
    ours, theirs = Recorded(fun), Recorded(fun)
    mine = derivatives(Differences(method, lb, ub), kind, ours, x, fun(x))
    ref = approx_derivative(theirs, x, method=method, f0=fun(x), bounds=(lb, ub))

    # The same step rules give the same points (up to the rounding of x + h).
    assert len(ours.points) == len(theirs.points)
    np.testing.assert_allclose(in_order(ours.points), in_order(theirs.points), rtol=4 * EPS,
                               atol=0)

    values = [fun(p) for p in ours.points] + [fun(x)]
    tol = rounding_tolerance(x, ours.points, values)
    assert np.all(np.abs(mine - ref) <= tol + 1e-12 * np.abs(ref)), (mine, ref, tol)


@pytest.mark.parametrize("name", ROOMY)
@pytest.mark.parametrize("kind", list(KINDS))
@pytest.mark.parametrize("method, rtol", [("2-point", 1e-7), ("3-point", 2e-10)])
def test_accuracy_against_analytic_derivatives(method, rtol, kind, name):
    # Forward differences are first-order (error of order sqrt(eps)), central
    # and one-sided three-point ones second-order (eps^(2/3), the one-sided
    # weights 4, 3, 1 amplifying rounding a little more); in the variables
    # u = x / scale the derivatives and values are of order one.
    x, lb, ub, scale = case(name)
    fun, exact = KINDS[kind]
    at = scaled(fun, scale)
    got = derivatives(Differences(method, lb, ub), kind, at, x, at(x))
    want = exact(x / scale)
    size = max(1.0, np.max(np.abs(fun(x / scale))), np.max(np.abs(want)))
    np.testing.assert_allclose(got * scale, want, rtol=0, atol=rtol * size)


# --- bounds ---------------------------------------------------------------------

def guarded(fun, lb, ub):
    """fun, failing the test if called anywhere outside [lb, ub]."""
    def at(x):
        cols = x if x.ndim == 2 else x[:, None]
        outside = (cols < lb[:, None]) | (cols > ub[:, None])
        assert not outside.any(), f"evaluated outside the bounds at {cols[:, outside.any(0)].T}"
        return fun(x)
    return at


# Rounding puts x + (ub - x) above ub for this pair: only clipping keeps
# the step to the bound inside.
X_ROUNDS, UB_ROUNDS = -1.1128805109368012e-11, -9.063371220702186e-15
BOXES = {
    "x on lb": ([0.3, -2.0, 0.0], [0.3, -2.0, 0.0], [1.0, 0.0, 1.0]),
    "x on ub": ([0.3, -2.0, 0.0], [-1.0, -3.0, -1.0], [0.3, -2.0, 0.0]),
    "box narrower than the step": ([0.3, -2.0, 0.0], [0.3 - 2e-9, -2.0, -1e-10],
                                   [0.3 + 1e-9, -2.0 + 3e-9, 1e-10]),
    "box one ulp wide": ([0.3, -2.0, 1.0], [0.3, np.nextafter(-2.0, -3.0), 1.0],
                         [np.nextafter(0.3, 1.0), -2.0, np.nextafter(1.0, 2.0)]),
    "x + (ub - x) rounds past ub": ([X_ROUNDS, X_ROUNDS, 0.5], [X_ROUNDS, X_ROUNDS - 1e-11, 0.0],
                                    [UB_ROUNDS, UB_ROUNDS, 0.5]),
    "some lb == ub": ([0.3, -2.0, 0.0], [0.3, -2.0, -1.0], [0.3, 5.0, 0.0]),
}


@pytest.mark.parametrize("name", list(BOXES))
@pytest.mark.parametrize("vectorized", [False, True])
@pytest.mark.parametrize("method", METHODS)
def test_never_evaluates_outside_the_bounds(method, vectorized, name):
    x, lb, ub = (np.array(v, dtype=float) for v in BOXES[name])
    d = Differences(method, lb, ub, vectorized=vectorized)
    g = d.gradient(guarded(smooth, lb, ub), x, smooth(x))
    J = d.jacobian(guarded(vector, lb, ub), x, vector(x))
    _, g2 = d.value_and_gradient(guarded(smooth, lb, ub), x)
    assert np.isfinite(g).all() and np.isfinite(J).all()
    np.testing.assert_array_equal(g, g2)
    # Where the box leaves at least 1e-10 the differences still carry the
    # derivative; a variable without room has derivative 0.
    room = np.maximum(x - lb, ub - x)
    some = room >= 1e-10
    np.testing.assert_allclose(g[some], smooth_gradient(x)[some], atol=1e-4)
    np.testing.assert_allclose(J[:, some], vector_jacobian(x)[:, some], atol=1e-4)
    assert np.all(g[room == 0] == 0) and np.all(J[:, room == 0] == 0)


@pytest.mark.parametrize("vectorized", [False, True])
@pytest.mark.parametrize("method", METHODS)
def test_fixed_variables_get_zero_and_cost_nothing(method, vectorized):
    x = np.array([0.3, -2.0, 0.7])
    fixed = np.array([True, False, True])
    lb = np.where(fixed, x, -INF)
    ub = np.where(fixed, x, INF)
    f = Recorded(smooth)
    g = Differences(method, lb, ub, vectorized=vectorized).gradient(f, x, smooth(x))
    assert np.all(g[fixed] == 0.0)
    np.testing.assert_allclose(g[~fixed], smooth_gradient(x)[~fixed], rtol=1e-6)
    moved = np.array(f.points) != x
    assert not moved[:, fixed].any() and len(f.points) == (1 if method == "2-point" else 2)

    # Nothing free: no evaluation at all.
    f = Recorded(smooth)
    g = Differences(method, x, x, vectorized=vectorized).gradient(f, x, smooth(x))
    assert f.calls == 0 and np.all(g == 0.0)


# --- calls ----------------------------------------------------------------------

@pytest.mark.parametrize("name", ["free, negative", "on upper bounds",
                                  "box narrower than the step"])
@pytest.mark.parametrize("method", METHODS)
def test_vectorized_makes_one_call_and_agrees_with_pointwise(method, name):
    x, lb, ub, scale = case(name)
    n, per = len(x), (1 if method == "2-point" else 2)
    f, c = scaled(smooth, scale), scaled(vector, scale)
    f0, c0 = f(x), c(x)
    pointwise = Differences(method, lb, ub)
    expected = [pointwise.gradient(f, x, f0), pointwise.jacobian(c, x, c0),
                *pointwise.value_and_gradient(f, x), *pointwise.values_and_jacobian(c, x)]
    assert pointwise.calls == 4 * per * n + 2

    vectorized = Differences(method, lb, ub, vectorized=True)
    fv, cv = Recorded(f), Recorded(c)
    got, shapes = [], []
    for call, fun, args in [(vectorized.gradient, fv, (f0,)), (vectorized.jacobian, cv, (c0,)),
                            (vectorized.value_and_gradient, fv, ()),
                            (vectorized.values_and_jacobian, cv, ())]:
        before = len(fun.points)
        out = call(fun, x, *args)
        got.extend(out if isinstance(out, tuple) else [out])
        shapes.append((fun.calls, len(fun.points) - before))
    # One call each, with every point of the gradient (and x, when its value
    # is wanted) as a column.
    assert shapes == [(1, per * n), (1, per * n), (2, per * n + 1), (2, per * n + 1)]
    assert vectorized.calls == 4
    np.testing.assert_array_equal(fv.points[per * n], x)

    # The same points, so the same results up to the rounding of the values.
    assert got[2] == f0 and np.array_equal(got[4], c0)
    for mine, ref, fun in zip(got, expected, [f, c, f, f, c, c]):
        tol = rounding_tolerance(x, fv.points, [fun(p) for p in fv.points])
        assert np.all(np.abs(mine - ref) <= tol + 1e-12 * np.abs(ref)), (mine, ref)


@pytest.mark.parametrize("method", METHODS)
def test_function_may_keep_or_modify_its_argument(method):
    x = np.array([0.5, -1.0, 2.0])
    x_before = x.copy()
    kept = []

    def greedy(p):
        assert p.dtype == np.float64 and p.shape == (3,)
        value = smooth(p)
        kept.append(p)
        p[:] = 1e3  # must not leak into later points or into x
        return value

    g = Differences(method).gradient(greedy, x, smooth(x))
    np.testing.assert_array_equal(x, x_before)
    assert len({id(p) for p in kept}) == len(kept)
    np.testing.assert_allclose(g, smooth_gradient(x), rtol=1e-6)


# --- errors -----------------------------------------------------------------------

SHAPE_ERRORS = [
    # (vectorized, call, returns, words in the message)
    (False, "gradient", lambda x: np.ones(2), ["objective", "(2,)", "one value"]),
    (True, "gradient", lambda X: np.ones((2, X.shape[1])), ["objective", "(2, 6)", "(6,)"]),
    (True, "value_and_gradient", lambda X: np.ones(X.shape[1] + 1), ["(8,)", "(7,)"]),
    (False, "jacobian", lambda x: np.ones(4), ["objective", "(4,)", "3 values"]),
    (False, "jacobian", lambda x: np.ones((3, 1)), ["(3, 1)", "3 values"]),
    (True, "jacobian", lambda X: np.ones((4, X.shape[1])), ["(4, 6)", "(3, 6)"]),
    (True, "values_and_jacobian", lambda X: np.ones(X.shape[1]), ["(7,)", "(m, 7)"]),
]


@pytest.mark.parametrize("vectorized, call, returns, words", SHAPE_ERRORS)
def test_wrong_shapes_are_reported(vectorized, call, returns, words):
    d = Differences("3-point", vectorized=vectorized)
    x = np.array([0.5, -1.0, 2.0])
    extra = {"gradient": (1.0,), "jacobian": (np.zeros(3),)}.get(call, ())
    with pytest.raises(ValueError) as error:
        getattr(d, call)(returns, x, *extra, name="objective")
    for word in words:
        assert word in str(error.value)


@pytest.mark.parametrize("method", METHODS)
def test_a_row_of_values_is_accepted(method):
    # One row (1, k) of a scalar function, or k values of a function of one
    # value: nothing to misread, so accepted like their plain shapes.
    x = np.array([0.5, -1.0, 2.0])
    pointwise, vectorized = Differences(method), Differences(method, vectorized=True)
    np.testing.assert_allclose(
        vectorized.gradient(lambda X: smooth(X)[None, :], x, smooth(x)),
        pointwise.gradient(smooth, x, smooth(x)), rtol=1e-6)
    np.testing.assert_allclose(
        vectorized.jacobian(smooth, x, [smooth(x)]),
        pointwise.jacobian(lambda p: [smooth(p)], x, [smooth(x)]), rtol=1e-6)


@pytest.mark.parametrize("settings, x, words", [
    (dict(method="central"), None, "method"),
    (dict(lb=[[0.0]]), None, "one-dimensional"),
    (dict(lb=[0.0, np.nan]), None, "NaN"),
    (dict(lb=[0.0, 0.0]), np.zeros(3), "bounds have 2 values but x has 3"),
    (dict(ub=[1.0, 0.0, 1.0]), np.ones(3), r"x\[1\] = 1.0 lies outside its bounds"),
    (dict(), [0.0, np.inf, 0.0], "finite"),
])
def test_bad_settings_and_points_are_refused(settings, x, words):
    with pytest.raises(ValueError, match=words):
        d = Differences(**settings)
        if x is not None:
            d.gradient(smooth, x, 1.0)
