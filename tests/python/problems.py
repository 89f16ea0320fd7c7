"""Test problems with known solutions, as the callables orvosolver expects.

Objectives return (f, g); constraint functions return c(x); the products
return J(x)^T v.  The constrained problems are from Hock & Schittkowski,
"Test Examples for Nonlinear Programming Codes" (1981), with their published
solutions.
"""

from dataclasses import dataclass, field

import numpy as np

INF = np.inf


def rosenbrock(x):
    """Extended Rosenbrock: sum over pairs 100 (x1 - x0^2)^2 + (1 - x0)^2."""
    x0, x1 = x[0::2], x[1::2]
    t1 = x1 - x0**2
    t2 = 1.0 - x0
    g = np.empty_like(x)
    g[0::2] = -400.0 * x0 * t1 - 2.0 * t2
    g[1::2] = 200.0 * t1
    return float(np.sum(100.0 * t1**2 + t2**2)), g


def rosenbrock_start(n):
    x = np.ones(n)
    x[0::2] = -1.2
    return x


def beale(x):
    a, b = x
    t = (1.5 - a + a * b, 2.25 - a + a * b**2, 2.625 - a + a * b**3)
    da = (b - 1.0, b**2 - 1.0, b**3 - 1.0)
    db = (a, 2.0 * a * b, 3.0 * a * b**2)
    f = sum(ti**2 for ti in t)
    g = np.array([sum(2.0 * ti * di for ti, di in zip(t, da)),
                  sum(2.0 * ti * di for ti, di in zip(t, db))])
    return f, g


def wood(x):
    x1, x2, x3, x4 = x
    f = (100.0 * (x2 - x1**2) ** 2 + (1.0 - x1) ** 2 + 90.0 * (x4 - x3**2) ** 2
         + (1.0 - x3) ** 2 + 10.1 * ((x2 - 1.0) ** 2 + (x4 - 1.0) ** 2)
         + 19.8 * (x2 - 1.0) * (x4 - 1.0))
    g = np.array([
        -400.0 * x1 * (x2 - x1**2) - 2.0 * (1.0 - x1),
        200.0 * (x2 - x1**2) + 20.2 * (x2 - 1.0) + 19.8 * (x4 - 1.0),
        -360.0 * x3 * (x4 - x3**2) - 2.0 * (1.0 - x3),
        180.0 * (x4 - x3**2) + 20.2 * (x4 - 1.0) + 19.8 * (x2 - 1.0),
    ])
    return f, g


def tridiagonal_quadratic(n):
    """0.5 x'Ax - b'x with A = tridiag(-1, 2, -1) and b = 1: strictly convex."""
    def fg(x):
        ax = 2.0 * x
        ax[1:] -= x[:-1]
        ax[:-1] -= x[1:]
        return float(0.5 * x @ ax - x.sum()), ax - 1.0
    return fg


@dataclass
class BoundProblem:
    name: str
    fg: object
    x0: np.ndarray
    lb: np.ndarray
    ub: np.ndarray
    x_star: np.ndarray
    f_star: float


def _free(n):
    return np.full(n, -INF), np.full(n, INF)


def bound_problems():
    rosen_ub10 = np.full(10, INF)
    rosen_ub10[0::2] = 0.5
    pair_star = np.tile([0.5, 0.25], 5)
    # The box 0 <= x <= 10 cuts the unconstrained minimiser x_i = i (n + 1 - i) / 2
    # of the quadratic, so about half the variables end on the upper bound.
    quad_n = 20
    return [
        BoundProblem("rosenbrock2", rosenbrock, rosenbrock_start(2), *_free(2), np.ones(2), 0.0),
        BoundProblem("rosenbrock10", rosenbrock, rosenbrock_start(10), *_free(10), np.ones(10),
                     0.0),
        BoundProblem("rosenbrock2_ub", rosenbrock, rosenbrock_start(2), np.full(2, -INF),
                     np.array([0.5, INF]), np.array([0.5, 0.25]), 0.25),
        BoundProblem("rosenbrock10_ub", rosenbrock, rosenbrock_start(10), np.full(10, -INF),
                     rosen_ub10, pair_star, 1.25),
        BoundProblem("beale", beale, np.array([1.0, 1.0]), *_free(2), np.array([3.0, 0.5]), 0.0),
        BoundProblem("wood", wood, np.array([-3.0, -1.0, -3.0, -1.0]), *_free(4), np.ones(4), 0.0),
        BoundProblem("quadratic20_box", tridiagonal_quadratic(quad_n), np.zeros(quad_n),
                     np.zeros(quad_n), np.full(quad_n, 10.0), None, None),
    ]


@dataclass
class ConstrainedProblem:
    name: str
    fg: object
    c: object
    cjprod: object
    x0: np.ndarray
    lb: np.ndarray
    ub: np.ndarray
    cl: np.ndarray
    cu: np.ndarray
    x_star: np.ndarray
    f_star: float
    y0: np.ndarray = field(default=None)

    def __post_init__(self):
        if self.y0 is None:
            self.y0 = np.zeros(len(self.cl))


def _hs6():
    def fg(x):
        return (1.0 - x[0]) ** 2, np.array([-2.0 * (1.0 - x[0]), 0.0])

    def c(x):
        return np.array([10.0 * (x[1] - x[0] ** 2)])

    def cjprod(x, v):
        return np.array([-20.0 * x[0], 10.0]) * v[0]

    return ConstrainedProblem("hs6", fg, c, cjprod, np.array([-1.2, 1.0]), *_free(2),
                              np.zeros(1), np.zeros(1), np.ones(2), 0.0)


def _hs21():
    def fg(x):
        return 0.01 * x[0] ** 2 + x[1] ** 2 - 100.0, np.array([0.02 * x[0], 2.0 * x[1]])

    def c(x):
        return np.array([10.0 * x[0] - x[1]])

    def cjprod(x, v):
        return np.array([10.0, -1.0]) * v[0]

    return ConstrainedProblem("hs21", fg, c, cjprod, np.array([-1.0, -1.0]),
                              np.array([2.0, -50.0]), np.array([50.0, 50.0]),
                              np.array([10.0]), np.array([INF]), np.array([2.0, 0.0]), -99.96)


def _hs28():
    def fg(x):
        a, b = x[0] + x[1], x[1] + x[2]
        return a**2 + b**2, np.array([2.0 * a, 2.0 * (a + b), 2.0 * b])

    def c(x):
        return np.array([x[0] + 2.0 * x[1] + 3.0 * x[2]])

    def cjprod(x, v):
        return np.array([1.0, 2.0, 3.0]) * v[0]

    return ConstrainedProblem("hs28", fg, c, cjprod, np.array([-4.0, 1.0, 1.0]), *_free(3),
                              np.ones(1), np.ones(1), np.array([0.5, -0.5, 0.5]), 0.0)


def _hs35():
    def fg(x):
        x1, x2, x3 = x
        f = (9.0 - 8.0 * x1 - 6.0 * x2 - 4.0 * x3 + 2.0 * x1**2 + 2.0 * x2**2 + x3**2
             + 2.0 * x1 * x2 + 2.0 * x1 * x3)
        g = np.array([-8.0 + 4.0 * x1 + 2.0 * x2 + 2.0 * x3,
                      -6.0 + 4.0 * x2 + 2.0 * x1,
                      -4.0 + 2.0 * x3 + 2.0 * x1])
        return f, g

    def c(x):
        return np.array([x[0] + x[1] + 2.0 * x[2]])

    def cjprod(x, v):
        return np.array([1.0, 1.0, 2.0]) * v[0]

    return ConstrainedProblem("hs35", fg, c, cjprod, np.full(3, 0.5), np.zeros(3),
                              np.full(3, INF), np.array([-INF]), np.array([3.0]),
                              np.array([4.0 / 3.0, 7.0 / 9.0, 4.0 / 9.0]), 1.0 / 9.0)


def _hs71():
    def fg(x):
        s = x[0] + x[1] + x[2]
        f = x[0] * x[3] * s + x[2]
        g = np.array([x[3] * (s + x[0]), x[0] * x[3], x[0] * x[3] + 1.0, x[0] * s])
        return f, g

    def c(x):
        return np.array([np.prod(x), x @ x])

    def cjprod(x, v):
        p = np.prod(x)
        return (p / x) * v[0] + 2.0 * x * v[1]

    return ConstrainedProblem("hs71", fg, c, cjprod, np.array([1.0, 5.0, 5.0, 1.0]),
                              np.ones(4), np.full(4, 5.0), np.array([25.0, 40.0]),
                              np.array([INF, 40.0]),
                              np.array([1.0, 4.7429994, 3.8211503, 1.3794082]), 17.0140173)


def constrained_problems():
    return [_hs6(), _hs21(), _hs28(), _hs35(), _hs71()]


# Hock & Schittkowski problem 71's constraints in SciPy's dict form: the
# product constraint is an inequality (>= 0), the norm an equality.  Module
# level so that worker processes can import them.
def hs71_ineq(x):
    return np.prod(x) - 25.0


def hs71_ineq_jac(x):
    return np.prod(x) / x


def hs71_eq(x):
    return x @ x - 40.0


def hs71_eq_jac(x):
    return 2.0 * x


def rosenbrock_nan_beyond(x):
    """Rosenbrock, NaN where a variable exceeds 1.05, just past the minimiser
    (1, 1).  From (-1.2, 1) with 5 pairs, long steps land in the NaN region
    and are cut back, steps reach the largest step the search allows, and
    near the edge a line search fails, so the memory is refreshed: the
    solve makes the core write its diagnostics."""
    if np.any(x > 1.05):
        return float("nan"), np.full_like(x, np.nan)
    f = 100.0 * (x[1] - x[0] ** 2) ** 2 + (1.0 - x[0]) ** 2
    g = np.array([-400.0 * x[0] * (x[1] - x[0] ** 2) - 2.0 * (1.0 - x[0]),
                  200.0 * (x[1] - x[0] ** 2)])
    return f, g
