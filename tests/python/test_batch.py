"""minimize_batch: every problem of a batch gets exactly what minimize gives it
alone (x bit for bit, status, message, nit, nfev), whatever the window, the
threads and the executor; per-problem data and bounds reach their rows."""

from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

import numpy as np
import pytest
from scipy.optimize import NonlinearConstraint, OptimizeWarning

from orvosolver import BatchResult, Status, minimize, minimize_batch

N = 4
INF = np.inf


# Functions over rows, computed row by row the same way whatever the other
# rows are (elementwise operations and sums along a row), so that a row's
# values are those of the one-row call that minimize makes.

def rosen_rows(X, scale):
    x0, x1 = X[:, 0::2], X[:, 1::2]
    t = x1 - x0**2
    u = 1.0 - x0
    G = np.empty_like(X)
    G[:, 0::2] = -400.0 * x0 * t - 2.0 * u
    G[:, 1::2] = 200.0 * t
    F = np.sum(100.0 * t**2 + u**2, axis=1)
    # Row 3's scale is NaN: that row fails at its start, the others go on.
    return scale * F, scale[:, None] * G


def rosen_values(X, scale):
    return rosen_rows(X, scale)[0]


def one_row(function, scale):
    """The single-problem function that minimize calls, from the row one."""
    def fun(x):
        out = function(x[None, :], np.array([scale]))
        if isinstance(out, tuple):
            return float(out[0][0]), out[1][0]
        return float(out[0])
    return fun


def mixed_rows(k=24, seed=1):
    rng = np.random.default_rng(seed)
    X0 = rng.uniform(-2.0, 2.0, (k, N))
    lb = np.full((k, N), -INF)
    ub = np.full((k, N), INF)
    lb[1::3] = X0[1::3] - 1.0  # bounded rows, some ending on a bound
    ub[1::3] = np.minimum(X0[1::3] + 1.0, 0.5)
    ub[1::3] = np.maximum(ub[1::3], lb[1::3] + 0.1)
    lb[5], ub[5] = 1.0, 0.0   # inconsistent bounds
    scale = 1.0 + rng.uniform(0.0, 1.0, k)
    scale[3] = np.nan         # non-finite from the start
    return X0, lb, ub, scale


# The reasons SciPy's texts stand for in minimize's results without
# constraints; a batch states them in orvosolver's sentences.
SCIPY_REASONS = {
    "CONVERGENCE: NORM OF PROJECTED GRADIENT <= PGTOL": "projected_gradient",
    "CONVERGENCE: RELATIVE REDUCTION OF F <= FACTR*EPSMCH": "relative_reduction",
    "STOP: TOTAL NO. OF ITERATIONS REACHED LIMIT": "iteration_limit",
    "STOP: TOTAL NO. OF F,G EVALUATIONS EXCEEDS LIMIT": "evaluation_limit",
}


def our_message(alone):
    """minimize's message in orvosolver's words."""
    if "multipliers" in alone:  # with constraints, ours already
        return alone.message
    if alone.message.startswith("ABNORMAL: "):
        return alone.message[len("ABNORMAL: "):]
    return Status.describe(alone.orvo_status, reason=SCIPY_REASONS[alone.message])


def assert_rows_equal_minimize(result, singles):
    # A batch's statuses are orvosolver's codes, also without constraints:
    # minimize's orvo_status.  A row minimize refuses (None: inconsistent
    # bounds) has status 3 with its message, nothing evaluated.
    assert isinstance(result, BatchResult) and len(result) == len(singles)
    for i, alone in enumerate(singles):
        row = result[i]
        if alone is None:
            assert (row.status, row.success, row.nfev) == (Status.INFEASIBLE, False, 0), i
            assert row.message.startswith("Inconsistent bounds"), i
            continue
        np.testing.assert_array_equal(row.x, alone.x, err_msg=f"row {i}")
        assert (row.status, row.orvo_status, row.message, row.nit, row.nfev, row.njev,
                row.nfd) == (alone.orvo_status, alone.orvo_status, our_message(alone),
                             alone.nit, alone.nfev, alone.njev, alone.nfd), i
        np.testing.assert_array_equal(row.jac, alone.jac, err_msg=f"row {i}")
        for key in ("multipliers", "maxcv", "complementarity", "nit_outer"):
            if key in alone:
                np.testing.assert_array_equal(row[key], alone[key], err_msg=f"{key} row {i}")
    solved = [i for i, alone in enumerate(singles) if alone is not None]
    np.testing.assert_array_equal(result.x[solved], np.array([singles[i].x for i in solved]))
    np.testing.assert_array_equal(result.status[solved],
                                  [singles[i].orvo_status for i in solved])


def solve_rows_alone(function, X0, lb, ub, scale, **arguments):
    """minimize's solve of each row; None for a row with inconsistent
    bounds, which minimize refuses."""
    singles = []
    for i in range(len(X0)):
        call = dict(fun=one_row(function, scale[i]), x0=X0[i], bounds=(lb[i], ub[i]),
                    **arguments)
        if np.any(lb[i] > ub[i]):
            with pytest.raises(ValueError, match="An upper bound is less than the"):
                minimize(**call)
            singles.append(None)
        else:
            singles.append(minimize(**call))
    return singles


@pytest.mark.parametrize("jac", [True, None, "3-point"])
@pytest.mark.parametrize("options", [{}, {"window": 5, "threads": 2}, {"window": 1, "threads": 1}],
                         ids=["defaults", "window 5", "one at a time"])
def test_bounded_rows_equal_minimize_row_by_row(jac, options):
    X0, lb, ub, scale = mixed_rows()
    function = rosen_rows if jac is True else rosen_values
    result = minimize_batch(function, X0, jac=jac, bounds=(lb, ub), args=(scale,),
                            options={"maxcor": 5, "maxiter": 25, **options})
    singles = solve_rows_alone(function, X0, lb, ub, scale, jac=jac,
                               options={"maxcor": 5, "maxiter": 25})
    assert_rows_equal_minimize(result, singles)
    # The rows reach the paths they stand for.
    statuses = set(result.status)
    assert {0, 1, 3, 5} <= statuses
    assert not result.success[3] and result[5].message.startswith("Inconsistent bounds")


def hs71_rows(X):
    return (X[:, 0] * X[:, 3] * (X[:, 0] + X[:, 1] + X[:, 2]) + X[:, 2],
            np.column_stack([X[:, 3] * (2 * X[:, 0] + X[:, 1] + X[:, 2]), X[:, 0] * X[:, 3],
                             X[:, 0] * X[:, 3] + 1.0, X[:, 0] * (X[:, 0] + X[:, 1] + X[:, 2])]))


def hs71_constraints(X):
    return np.column_stack([np.prod(X, axis=1), np.sum(X * X, axis=1)])


def hs71_products(X, V):
    product = np.prod(X, axis=1)
    return V[:, :1] * (product[:, None] / X) + V[:, 1:] * 2.0 * X


def test_constrained_rows_equal_minimize_row_by_row():
    k = 12
    rhs = np.linspace(38.0, 42.0, k)
    rhs[4] = 200.0  # the norm cannot reach it inside the box: infeasible
    lower = np.column_stack([np.full(k, 25.0), rhs])
    upper = np.column_stack([np.full(k, INF), rhs])
    X0 = np.tile([1.0, 5.0, 5.0, 1.0], (k, 1))
    batch_constraint = {"type": "eq", "fun": lambda X, r: np.sum(X * X, axis=1) - r,
                        "jtprod": lambda X, V, r: 2.0 * X * V, "args": (rhs,)}
    inequality = NonlinearConstraint(
        lambda X: np.prod(X, axis=1), 25.0, INF,
        jac=lambda X: (np.prod(X, axis=1)[:, None] / X)[:, None, :])
    result = minimize_batch(hs71_rows, X0, jac=True, bounds=[(1.0, 5.0)] * N,
                            constraints=[inequality, batch_constraint],
                            options={"ctol": 1e-6, "window": 5})
    singles = []
    for i in range(k):
        cons = [NonlinearConstraint(lambda x: np.prod(x), 25.0, INF,
                                    jac=lambda x: np.prod(x) / x),
                {"type": "eq", "fun": lambda x, r: np.sum(x * x) - r,
                 "jtprod": lambda x, v, r: 2.0 * x * v[0], "args": (rhs[i],)}]
        singles.append(minimize(one_row(lambda X, s: hs71_rows(X), 1.0), X0[i], jac=True,
                                bounds=[(1.0, 5.0)] * N, constraints=cons,
                                options={"ctol": 1e-6}))
    assert_rows_equal_minimize(result, singles)
    assert result.status[0] == 0 and result.status[4] != 0
    assert lower.shape == upper.shape == (k, 2)


def test_per_problem_limits_of_a_nonlinear_constraint_reach_their_rows():
    k = 6
    rhs = np.linspace(38.0, 42.0, k)
    X0 = np.tile([1.0, 5.0, 5.0, 1.0], (k, 1))
    constraints = [NonlinearConstraint(lambda X: np.prod(X, axis=1), 25.0, INF,
                                       jac=lambda X: (np.prod(X, axis=1)[:, None] / X)[:, None]),
                   NonlinearConstraint(lambda X: np.sum(X * X, axis=1), rhs[:, None],
                                       rhs[:, None], jac=lambda X: 2.0 * X[:, None, :])]
    result = minimize_batch(hs71_rows, X0, jac=True, bounds=[(1.0, 5.0)] * N,
                            constraints=constraints, options={"ctol": 1e-6})
    assert result.success.all()
    np.testing.assert_allclose(np.sum(result.x**2, axis=1), rhs, atol=1e-5)
    assert result.multipliers.shape == (k, 2)


@pytest.mark.parametrize("make_executor", [lambda: ThreadPoolExecutor(3),
                                           lambda: ProcessPoolExecutor(2)],
                         ids=["threads", "processes"])
def test_an_executor_splits_the_batch_into_chunks_with_the_same_results(make_executor):
    X0, lb, ub, scale = mixed_rows(k=15)
    whole = minimize_batch(rosen_rows, X0, jac=True, bounds=(lb, ub), args=(scale,),
                           options={"maxcor": 5})
    with make_executor() as executor:
        split = minimize_batch(rosen_rows, X0, jac=True, bounds=(lb, ub), args=(scale,),
                               options={"maxcor": 5}, executor=executor)
    for key in whole.keys():
        np.testing.assert_array_equal(getattr(split, key), getattr(whole, key), err_msg=key)
    assert [r.message for r in split] == [r.message for r in whole]


def test_one_call_per_round_whatever_k():
    calls = []

    def counting(X, scale):
        calls.append(len(X))
        return rosen_rows(X, scale)

    X0, lb, ub, scale = mixed_rows(k=200)
    scale[3] = 1.0
    result = minimize_batch(counting, X0, jac=True, bounds=(lb, ub), args=(scale,),
                            options={"window": len(X0)})
    # Each round evaluates every waiting row in one call.
    assert len(calls) == max(result.nfev)
    assert sum(calls) == result.nfev.sum()


@pytest.mark.parametrize("arguments, error, match", [
    (dict(X0=np.zeros(3)), ValueError, r"X0 must be a \(k, n\) array"),
    (dict(bounds=(np.zeros((2, N)), np.ones((2, N)))), ValueError,
     r"per-problem bounds: lb has shape \(2, 4\), expected \(3, 4\)"),
    (dict(jac="cs"), ValueError, r"jac='cs' \(complex steps\) is not supported"),
    (dict(options={"disp": True}), ValueError, "disp.. is not supported"),
    (dict(constraints={"type": "eq", "fun": lambda X: X[:, 0]}), ValueError,
     "needs 'jtprod'"),
    (dict(fun=lambda X: (np.zeros(2), np.zeros((2, N)))), ValueError,
     "fun returned 2 values for 3 rows"),
])
def test_bad_arguments_are_refused(arguments, error, match):
    arguments = {"fun": lambda X: (np.sum(X**2, axis=1), 2 * X), "X0": np.ones((3, N)),
                 "jac": True, **arguments}
    with pytest.raises(error, match=match):
        minimize_batch(**arguments)


def test_an_unknown_option_is_told_the_names_each_front_end_takes():
    # It warns, as SciPy warns, naming the options the front end takes.
    def known(call):
        with pytest.warns(OptimizeWarning, match=r"^Unknown solver options: bogus") as record:
            call()
        text = str(record[0].message)
        return set(text[text.index("(known: ") + len("(known: "):text.rindex(")")].split(", "))

    fg = lambda X: (np.sum(X**2, axis=1), 2 * X)  # noqa: E731
    alone = known(lambda: minimize(lambda x: (x @ x, 2 * x), np.ones(N), jac=True,
                                   options={"bogus": 5}))
    batch = known(lambda: minimize_batch(fg, np.ones((3, N)), jac=True, options={"bogus": 5}))
    assert {"pgtol", "ctol", "maxfun", "multipliers", "vectorized", "disp"} <= alone
    assert not {"window", "threads"} & alone
    assert {"pgtol", "ctol", "maxfun", "multipliers", "window", "threads"} <= batch
    assert not {"vectorized", "disp", "verbose"} & batch


def test_an_exception_of_the_whole_call_propagates():
    def broken(X):
        raise RuntimeError("no data for these rows")

    with pytest.raises(RuntimeError, match="no data for these rows"):
        minimize_batch(broken, np.ones((4, 2)))


def test_progress_counts_every_problem_and_an_empty_batch_is_empty():
    seen = []
    X0, lb, ub, scale = mixed_rows(k=30)
    minimize_batch(rosen_rows, X0, jac=True, bounds=(lb, ub), args=(scale,),
                   options={"window": 7}, progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (30, 30)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)

    empty = minimize_batch(rosen_rows, np.empty((0, N)), jac=True, args=(np.empty(0),))
    assert len(empty) == 0 and empty.x.shape == (0, N) and list(empty) == []


@pytest.mark.parametrize("jac", [True, None])
def test_the_evaluation_limit_stops_each_row_where_minimize_stops(jac):
    X0, lb, ub, scale = mixed_rows(k=10)
    function = rosen_rows if jac is True else rosen_values
    maxfun = 40
    result = minimize_batch(function, X0, jac=jac, bounds=(lb, ub), args=(scale,),
                            options={"maxfun": maxfun, "window": 3})
    singles = solve_rows_alone(function, X0, lb, ub, scale, jac=jac,
                               options={"maxfun": maxfun})
    assert_rows_equal_minimize(result, singles)
    limited = [r for r in result if "evaluation limit (maxfun)" in r.message]
    assert limited and all(r.status == 1 and r.nfev > maxfun for r in limited)
