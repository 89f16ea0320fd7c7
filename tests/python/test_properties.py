"""Properties of every solve, on generated inputs (Hypothesis): shapes,
dtypes, non-finite and extreme values, inverted or equal bounds and
limits, and user functions that misbehave (raise, return garbage or
non-finite values, write into their arguments, start a solve of their own).

Whatever the input, a call ends in an honest status or an exception that
names the problem; never a crash, a hang (a watchdog ends the run), or a
success at a non-finite point, outside the bounds, at a violated
constraint, or with a value that is not the objective's at x."""

import faulthandler
import math

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from orvosolver import Status, minimize, minimize_batch
from orvosolver.pyorvo import Orvo

INF = math.inf

# Overflow and invalid operations are what the generated values are for.
# Orvo reports a failing function through sys.unraisablehook, as it should.
pytestmark = [pytest.mark.filterwarnings("ignore::RuntimeWarning"),
              pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")]

# Derandomised: the same examples on every run (CI stays reproducible);
# raise max_examples locally to search further.
PROPERTY = settings(max_examples=80, deadline=None, database=None, derandomize=True,
                    suppress_health_check=[HealthCheck.too_slow])


@pytest.fixture(autouse=True)
def watchdog():
    # A hang would hold CI until its time-out: past this, the process dumps
    # every thread's stack and exits, failing the run.
    faulthandler.dump_traceback_later(300, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


# ---------------------------------------------------------------------------
# Generated values and problems

SPECIAL = [0.0, -0.0, 1e-300, -1e-300, 1e300, -1e300, INF, -INF, math.nan]
values = st.one_of(st.floats(-10.0, 10.0), st.sampled_from(SPECIAL))
limit = st.one_of(st.none(), st.floats(-5.0, 5.0), st.sampled_from([-INF, INF, 0.0]))


class Quadratic:
    """f(x) = sum w (x - c)^2 with its gradient, evaluated cleanly: the
    reference the results are checked against."""

    def __init__(self, w, c):
        self.w, self.c = np.asarray(w), np.asarray(c)

    def __call__(self, x):
        d = x - self.c
        return float(np.sum(self.w * d * d)), 2.0 * self.w * d


class Misbehaving:
    """The quadratic, misbehaving as `how` says at call `at` (1-based) or,
    for the writes and the nested solves, at every call."""

    def __init__(self, clean, how, at):
        self.clean, self.how, self.at, self.calls = clean, how, at, 0

    def __call__(self, x):
        self.calls += 1
        f, g = self.clean(x)
        if self.how == "writes":  # after reading it: the values stay honest
            x[:] = 1e300
        elif self.how == "nested":
            inner = minimize(lambda z: float(z[0] ** 2), np.ones(1), bounds=[(0.5, None)])
            assert inner.success
        elif self.calls == self.at:
            if self.how == "raises":
                raise ArithmeticError("generated failure")
            if self.how == "nan":
                return math.nan, g
            if self.how == "inf_gradient":
                return f, np.full_like(g, INF)
            if self.how == "text":
                return "not a number", g
            if self.how == "short_gradient":
                return f, g[:-1]
        return f, g


behaviour = st.tuples(
    st.sampled_from(["good", "raises", "nan", "inf_gradient", "text", "short_gradient",
                     "writes", "nested"]),
    st.integers(1, 12))


@st.composite
def bounded_problems(draw, max_n=5):
    n = draw(st.integers(1, max_n))
    w = draw(st.lists(st.floats(0.01, 100.0), min_size=n, max_size=n))
    c = draw(st.lists(st.floats(-20.0, 20.0), min_size=n, max_size=n))
    x0 = np.array(draw(st.lists(values, min_size=n, max_size=n)))
    bounds = draw(st.lists(st.tuples(limit, limit), min_size=n, max_size=n))
    return Quadratic(w, c), x0, bounds


def sides(bounds):
    lb = np.array([-INF if lo is None else lo for lo, _ in bounds])
    ub = np.array([INF if hi is None else hi for _, hi in bounds])
    return lb, ub


def assert_honest_success(x, f, clean, lb, ub):
    """What a success promises: a finite point inside the bounds, and f the
    objective's (finite) value there."""
    assert np.all(np.isfinite(x)) and math.isfinite(f)
    assert np.all(lb <= x) and np.all(x <= ub)
    assert f == clean(x.copy())[0]


def assert_names_the_problem(error, *names):
    message = str(error)
    assert message, f"{type(error).__name__} without a message"
    assert any(name in message for name in names), message


# ---------------------------------------------------------------------------
# minimize


@PROPERTY
@given(problem=bounded_problems(), misbehaviour=behaviour)
def test_minimize_is_honest_on_any_bounded_problem(problem, misbehaviour):
    clean, x0, bounds = problem
    how, at = misbehaviour
    fun = clean if how == "good" else Misbehaving(clean, how, at)
    lb, ub = sides(bounds)
    try:
        result = minimize(fun, x0, jac=True, bounds=bounds, options={"maxiter": 200})
    except ArithmeticError as error:  # the user's own exception, as SciPy lets it through
        assert how == "raises" and str(error) == "generated failure"
        return
    except (TypeError, ValueError) as error:
        if np.any(lb > ub):
            assert_names_the_problem(error, "bound")
        else:
            assert how in ("text", "short_gradient"), error
            assert_names_the_problem(error, "fun", "gradient")
        return
    assert not np.any(lb > ub), "inconsistent bounds were solved"
    assert result.orvo_status in set(Status)
    assert result.success == (result.orvo_status == Status.CONVERGED)
    if result.success:
        assert_honest_success(result.x, result.fun, clean, lb, ub)


@st.composite
def constrained_problems(draw):
    clean, x0, bounds = draw(bounded_problems(max_n=4))
    n = len(x0)
    m = draw(st.integers(1, 3))
    A = np.array(draw(st.lists(st.lists(st.floats(-3.0, 3.0), min_size=n, max_size=n),
                               min_size=m, max_size=m)))
    kinds = draw(st.lists(st.sampled_from(["eq", "ineq", "range", "inverted"]),
                          min_size=m, max_size=m))
    b = np.array(draw(st.lists(st.floats(-4.0, 4.0), min_size=m, max_size=m)))
    return clean, x0, bounds, A, kinds, b


def violation(A, kinds, b, x):
    """The largest violation of the constraints as generated (a range is
    b - 1 <= a x <= b + 1)."""
    worst = 0.0
    for a, kind, bi in zip(A, kinds, b):
        v = float(a @ x)
        if kind == "eq":
            worst = max(worst, abs(v - bi))
        elif kind == "ineq":
            worst = max(worst, bi - v)
        elif kind == "range":
            worst = max(worst, bi - 1.0 - v, v - bi - 1.0)
    return worst


def as_scipy_constraints(A, kinds, b, how, at):
    from scipy.optimize import LinearConstraint, NonlinearConstraint

    calls = [0]
    out = []
    for a, kind, bi in zip(A, kinds, b):
        if kind == "eq":
            out.append({"type": "eq", "fun": lambda x, a=a, bi=bi: a @ x - bi,
                        "jac": lambda x, a=a: a[None, :]})
        elif kind == "ineq":
            def fun(x, a=a, bi=bi):
                calls[0] += 1
                value = a @ x - bi
                if how == "writes":
                    x[:] = -1e300
                elif how == "raises" and calls[0] == at:
                    raise ArithmeticError("generated failure")
                elif how == "nan" and calls[0] == at:
                    return math.nan
                return value
            out.append({"type": "ineq", "fun": fun})
        elif kind == "range":
            out.append(NonlinearConstraint(lambda x, a=a: a @ x, bi - 1.0, bi + 1.0,
                                           jac=lambda x, a=a: a[None, :]))
        else:
            out.append(LinearConstraint(a[None, :], bi + 1.0, bi - 1.0))
    return out


@PROPERTY
@given(problem=constrained_problems(),
       misbehaviour=st.tuples(st.sampled_from(["good", "raises", "nan", "writes"]),
                              st.integers(1, 30)))
def test_minimize_is_honest_on_any_constrained_problem(problem, misbehaviour):
    clean, x0, bounds, A, kinds, b = problem
    how, at = misbehaviour
    lb, ub = sides(bounds)
    constraints = as_scipy_constraints(A, kinds, b, how, at)
    try:
        result = minimize(clean, x0, jac=True, bounds=bounds, constraints=constraints,
                          options={"maxiter": 50})
    except ArithmeticError as error:
        assert how == "raises" and str(error) == "generated failure"
        return
    except (TypeError, ValueError) as error:
        assert np.any(lb > ub) or "inverted" in kinds, error
        assert_names_the_problem(error, "bound", "limit", "constraint")
        return
    assert "inverted" not in kinds and not np.any(lb > ub), "inconsistent limits were solved"
    assert result.success == (result.orvo_status == Status.CONVERGED)
    if result.success:
        assert_honest_success(result.x, result.fun, clean, lb, ub)
        assert violation(A, kinds, b, result.x) <= 1e-5
        assert result.maxcv == pytest.approx(violation(A, kinds, b, result.x), abs=1e-12)


# ---------------------------------------------------------------------------
# minimize_batch: every row on its own


@st.composite
def batches(draw):
    n = draw(st.integers(1, 4))
    k = draw(st.integers(1, 6))
    w = np.array(draw(st.lists(st.floats(0.01, 100.0), min_size=n, max_size=n)))
    C = np.array(draw(st.lists(st.lists(st.floats(-20.0, 20.0), min_size=n, max_size=n),
                               min_size=k, max_size=k)))
    X0 = np.array(draw(st.lists(st.lists(values, min_size=n, max_size=n),
                                min_size=k, max_size=k)))
    bounds = draw(st.lists(st.tuples(limit, limit), min_size=n, max_size=n))
    return w, C, X0, bounds


@PROPERTY
@given(batch=batches(), how=st.sampled_from(["good", "nan_row", "writes"]))
def test_minimize_batch_is_honest_row_by_row(batch, how):
    w, C, X0, bounds = batch
    lb, ub = sides(bounds)

    def fun(X, C):
        D = X - C
        F, G = np.sum(w * D * D, axis=1), 2.0 * w * D
        if how == "nan_row":  # the first row's objective is NaN everywhere
            F = F.copy()
            F[C[:, 0] == C0] = math.nan
        elif how == "writes":
            X[:] = 1e300
        return F, G

    C0 = C[0, 0]
    result = minimize_batch(fun, X0, args=(C,), jac=True, bounds=bounds,
                            options={"maxiter": 200})
    for i, row in enumerate(result):
        assert row.status in set(Status)
        if np.any(lb > ub):  # a batch reports inconsistent bounds row by row
            assert row.status == Status.INFEASIBLE
        if how == "nan_row" and C[i, 0] == C0:
            assert not row.success
        if row.success:
            assert_honest_success(row.x, row.fun, Quadratic(w, C[i]), lb, ub)


# ---------------------------------------------------------------------------
# Orvo: any argument of any kind


def orvo_arguments(n):
    return dict(fg=Quadratic(np.ones(n), np.full(n, 0.5)), x0=np.zeros(n), lb=np.full(n, -1.0),
                ub=np.full(n, 2.0), tol=1e-8, num_corr=5, maxiter=100, verbose=False)


array_like = st.one_of(
    st.lists(values, max_size=4),
    st.sampled_from([None, "x", 3.0, b"abc"]),
    st.builds(lambda dtype, size: np.zeros(size, dtype=dtype),
              st.sampled_from([np.float64, np.float32, np.int64, np.int32, np.complex128,
                               np.bool_, object]),
              st.integers(0, 4)),
    st.builds(lambda rows: np.zeros((rows, 3)), st.integers(0, 3)),
    st.builds(lambda vals: np.array(vals, dtype=np.float64)[::2],
              st.lists(values, min_size=0, max_size=8)),
    st.builds(lambda vals: np.array(vals, dtype=np.float64), st.lists(values, min_size=3,
                                                                       max_size=3)),
)
scalar_like = st.one_of(st.integers(-2**40, 2**40), values, st.sampled_from([None, "1", [1]]))


@PROPERTY
@given(name=st.sampled_from(["x0", "lb", "ub", "tol", "num_corr", "maxiter"]),
       data=st.data())
def test_orvo_names_the_argument_it_refuses(name, data):
    args = orvo_arguments(3)
    args[name] = data.draw(array_like if name in ("x0", "lb", "ub") else scalar_like)
    calls = []
    clean = args["fg"]
    args["fg"] = lambda x: calls.append(1) or clean(x)
    try:
        x, f, pg, status, nit, nfev = Orvo().solve_unconstrained(**args)
    except (TypeError, ValueError, OverflowError) as error:
        assert calls == []
        assert_names_the_problem(error, name, "x0")  # a length is measured against x0
        return
    # Accepted: then it was an argument of the right kind.
    assert status in {int(s) for s in Status if s >= 0}
    lb, ub = args["lb"], args["ub"]
    if status == 0 and np.all(lb <= ub):
        assert_honest_success(x, f, clean, lb, ub)


@PROPERTY
@given(n=st.integers(0, 3), m=st.integers(0, 2), how=behaviour,
       c_values=st.lists(st.floats(-3.0, 3.0), min_size=6, max_size=6))
def test_orvo_constrained_solves_are_honest_for_any_size(n, m, how, c_values):
    # min sum (x - 0.5)^2 subject to -1 <= x_i - a_j <= 1 style limits on
    # a_j . x, the objective misbehaving as generated.
    clean = Quadratic(np.ones(n), np.full(n, 0.5))
    fg = clean if how[0] == "good" else Misbehaving(clean, how[0], how[1])
    A = np.array(c_values[:m * n]).reshape(m, n) if n else np.zeros((m, 0))
    lo = np.array(c_values[:m]) - 1.0
    x, y, f, pg, compl, status, outer, nfev, nit = Orvo().solve_constrained(
        fg, np.zeros(n), np.full(n, -2.0), np.full(n, 2.0), np.zeros(m),
        lambda x: A @ x, lambda x, v: A.T @ v, lo, lo + 2.0, 1e-8, 1e-6, 5, 50, False)
    assert status in {int(s) for s in Status if s >= 0}
    if status == 0:
        assert_honest_success(x, f, clean, np.full(n, -2.0), np.full(n, 2.0))
        values_ = A @ x
        assert np.all(values_ >= lo - 1e-5) and np.all(values_ <= lo + 2.0 + 1e-5)
