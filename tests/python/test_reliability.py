"""A hostile or careless caller: no failure passes for success, no user
function can end or hang the caller, and harmless inputs are not refused."""

import sys
import threading
import types

import numpy as np
import pytest

from orvosolver import Status, minimize
from orvosolver.pyorvo import Orvo
from problems import constrained_problems, rosenbrock, rosenbrock_start

INF = np.inf
HS71 = constrained_problems()[-1]
assert HS71.name == "hs71"


def quad(x):
    return float(((x - 1.0) ** 2).sum()), 2.0 * (x - 1.0)


def sum_c(x):
    return np.array([x.sum()])


def sum_cjprod(x, v):
    return np.full(len(x), v[0])


def orvo_bounded(fg=quad, n=2, **changes):
    args = dict(fg=fg, x0=np.full(n, 3.0), lb=np.full(n, -INF), ub=np.full(n, INF), tol=1e-8,
                num_corr=5, maxiter=100, verbose=False)
    args.update(changes)
    return Orvo().solve_unconstrained(**args)


def orvo_constrained(fg=quad, c=sum_c, cjprod=sum_cjprod, n=2, **changes):
    # min sum (x - 1)^2 subject to sum x <= 1.
    args = dict(fg=fg, x0=np.full(n, 3.0), lb=np.full(n, -INF), ub=np.full(n, INF),
                y0=np.zeros(1), c=c, cjprod=cjprod, cl=np.array([-INF]), cu=np.array([1.0]),
                tol=1e-8, constraintsTol=1e-6, num_corr=5, maxiter=50, verbose=False)
    args.update(changes)
    return Orvo().solve_constrained(**args)


class RaiseOnCall:
    """The wrapped function, raising `error` at the listed calls (1-based)."""

    def __init__(self, function, calls, error):
        self.function, self.calls, self.error, self.count = function, set(calls), error, 0

    def __call__(self, *args):
        self.count += 1
        if self.count in self.calls:
            raise self.error
        return self.function(*args)


# ---------------------------------------------------------------------------
# Failures reported as success


@pytest.mark.parametrize("cl, cu", [(10.0, -10.0), (INF, 0.0), (1.0, 1.0 - 1e-12)])
def test_inconsistent_constraint_limits_are_status_3_before_any_evaluation(cl, cu, capfd):
    calls = []

    def fg(x):
        calls.append(x)
        return quad(x)

    result = orvo_constrained(fg=fg, cl=np.array([cl]), cu=np.array([cu]))
    status, nfev = result[5], result[7]
    assert (status, nfev) == (3, 0) and calls == []
    assert "constraint 0 has lower limit" in capfd.readouterr().out

    # minimize knows the limits before solving and says which constraint.
    con = types.SimpleNamespace(fun=lambda x: x[0], lb=cl, ub=cu,
                                jac=lambda x: np.array([[1.0, 0.0]]))
    with pytest.raises(ValueError, match=r"constraints\[0\]: its lower limit .* lies above"):
        minimize(quad, [3.0, 3.0], constraints=con)


@pytest.mark.parametrize("maxiter", [0, 1])
def test_the_outer_limit_with_unmet_constraints_is_status_1(maxiter):
    # From x0 = (3, 3) the constraint sum x <= 1 is violated by 5.
    x, y, f, pg, compl, status, outer, nfev, inner = orvo_constrained(maxiter=maxiter)
    assert (status, outer) == (1, maxiter)
    assert x.sum() > 1.0 + 1e-6


def interrupt_at(calls):
    return RaiseOnCall(quad, calls, KeyboardInterrupt)


def first_call_of_second_inner_run():
    # The first inner run makes nfev objective evaluations (all a solve with
    # one outer iteration counts); the next call starts the second run.
    return orvo_constrained(maxiter=1)[7] + 1


@pytest.mark.parametrize("solve, call, status_at", [
    (orvo_bounded, lambda: 1, 3),
    (orvo_constrained, lambda: 1, 5),
    (orvo_constrained, first_call_of_second_inner_run, 5),
], ids=["bounded_start", "constrained_start", "second_inner_run_start"])
def test_an_interrupt_at_a_first_evaluation_is_status_6(solve, call, status_at, capsys):
    result = solve(fg=interrupt_at({call()}))
    assert result[status_at] == 6
    assert "User pressed CTRL-C." in capsys.readouterr().out


def test_minimize_says_an_interrupt_at_the_start_stopped_it():
    result = minimize(interrupt_at({1}), [3.0, 3.0], jac=True)
    assert result.orvo_status == Status.STOPPED and "interrupt" in result.message
    assert result.status == 2 and result.message.startswith("ABNORMAL: ")


# ---------------------------------------------------------------------------
# A user's function can neither end nor hang the caller


class Custom(BaseException):
    """Neither an Exception nor KeyboardInterrupt, like SystemExit."""


FATAL = [
    ("fg_sys_exit", "fg", SystemExit(3)),
    ("fg_custom", "fg", Custom("custom")),
    ("c_sys_exit", "c", SystemExit("bye")),
    ("cjprod_generator_exit", "cjprod", GeneratorExit()),
]


def solve_raising(bridge, error, at=2):
    functions = {"fg": quad, "c": sum_c, "cjprod": sum_cjprod}
    functions[bridge] = RaiseOnCall(functions[bridge], {at}, error)
    if bridge == "fg":
        return orvo_bounded(fg=functions["fg"]), functions[bridge]
    return orvo_constrained(**functions), functions[bridge]


@pytest.mark.parametrize("label, bridge, error", FATAL, ids=[case[0] for case in FATAL])
def test_a_fatal_exception_is_raised_after_the_solve_and_cleanup_runs(label, bridge, error):
    cleaned = []
    with pytest.raises(type(error)) as raised:
        try:
            solve_raising(bridge, error)
        finally:
            cleaned.append(True)
    assert raised.value is error and cleaned == [True]


@pytest.mark.parametrize("label, bridge, error", FATAL, ids=[case[0] for case in FATAL])
def test_a_fatal_exception_in_a_thread_ends_that_thread_only(label, bridge, error):
    seen = []

    def work():
        try:
            solve_raising(bridge, error)
        except BaseException as e:  # noqa: BLE001 - what the thread saw
            seen.append(e)

    thread = threading.Thread(target=work)
    thread.start()
    thread.join(timeout=60)
    assert not thread.is_alive() and seen == [error]


def test_after_a_fatal_exception_the_function_is_not_called_again():
    fg = RaiseOnCall(quad, {2}, SystemExit(0))
    with pytest.raises(SystemExit):
        orvo_bounded(fg=fg)
    assert fg.count == 2


def test_an_ordinary_exception_is_reported_once(monkeypatch, capfd):
    hooked = []
    monkeypatch.setattr(sys, "excepthook", lambda *args: hooked.append(args))
    monkeypatch.setattr(sys, "unraisablehook", sys.__unraisablehook__)
    fg = RaiseOnCall(quad, {2, 3}, ValueError("transient"))
    status = orvo_bounded(fg=fg)[3]
    assert status == 0  # the solve steps back and goes on
    err = capfd.readouterr().err
    assert err.count("Traceback") == 2 and err.count("ValueError: transient") == 2
    assert err.count("Exception ignored in: 'orvosolver.pyorvo.callback_fg'") == 2
    assert hooked == []


# ---------------------------------------------------------------------------
# Inputs that were refused or mishandled


def read_only(values):
    arr = np.array(values, dtype=np.float64)
    arr.flags.writeable = False
    return arr


def test_read_only_arrays_are_accepted():
    bounds = dict(lb=np.full(2, -5.0), ub=np.full(2, 5.0))
    expected = orvo_constrained(**bounds)
    frozen = {name: read_only(value) for name, value in dict(
        x0=np.full(2, 3.0), y0=np.zeros(1), cl=np.array([-INF]), cu=np.array([1.0]),
        **bounds).items()}
    assert_same(orvo_constrained(**frozen), expected)

    x0 = np.frombuffer(np.array([-1.2, 1.0]).tobytes())  # read-only, as from a buffer
    result = minimize(rosenbrock, x0, jac=True,
                      bounds=(read_only([-2.0, -2.0]), read_only([0.5, 2.0])))
    plain = minimize(rosenbrock, [-1.2, 1.0], jac=True,
                     bounds=(np.array([-2.0, -2.0]), np.array([0.5, 2.0])))
    np.testing.assert_array_equal(result.x, plain.x)
    assert result.nfev == plain.nfev

    def read_only_gradient(x):
        f, g = rosenbrock(x)
        g.flags.writeable = False
        return f, g

    assert_same(orvo_bounded(fg=read_only_gradient, x0=rosenbrock_start(2)),
                orvo_bounded(fg=rosenbrock, x0=rosenbrock_start(2)))


def assert_same(a, b):
    for u, v in zip(a, b):
        np.testing.assert_array_equal(u, v)


def test_no_variables_or_no_constraints_are_solved():
    x, f, pg, status, nit, nfev = orvo_bounded(fg=lambda x: (7.0, np.zeros(0)), n=0)
    assert (x.size, f, status, nit, nfev) == (0, 7.0, 0, 0, 1)

    empty = np.zeros(0)
    unconstrained = orvo_bounded()
    x, y, f, pg, compl, status, outer, nfev, nit = orvo_constrained(
        y0=empty, cl=empty, cu=empty, c=lambda x: empty, cjprod=lambda x, v: np.zeros(len(x)))
    assert y.size == 0
    assert_same((x, f, pg, status, nit), unconstrained[:3] + (unconstrained[3], unconstrained[4]))


@pytest.mark.parametrize("call, error, match", [
    (lambda: minimize(quad, None), TypeError, "x0 must be an array of numbers, got None"),
    (lambda: orvo_constrained(y0=np.zeros(2)), ValueError, "y0 has 2 elements but cl has 1"),
    (lambda: orvo_bounded(lb=np.array([np.nan, 0.0])), ValueError, "lb contains NaN"),
    (lambda: orvo_constrained(cu=np.array([np.nan])), ValueError, "cu contains NaN"),
], ids=["x0_none", "y0_length", "nan_lb", "nan_cu"])
def test_bad_arguments_are_named(call, error, match):
    with pytest.raises(error, match=match):
        call()
