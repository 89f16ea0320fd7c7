"""The bridges between the solvers and the user's functions: the arrays they
hand over, interrupts, errors and bad results, and solves that run inside
another solve or beside it on another thread."""

import gc
import re
import sys
import threading

import numpy as np
import pytest

from orvosolver.pyorvo import Orvo
from problems import rosenbrock, rosenbrock_start

INF = np.inf


@pytest.fixture
def unraisables(monkeypatch):
    """What reaches sys.unraisablehook during the test: (type, message, object)."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook",
                        lambda args: seen.append((args.exc_type, str(args.exc_value),
                                                  args.object)))
    return seen


def solve_rosenbrock(fg, n=2, ub=None, maxiter=1000):
    lb = np.full(n, -INF)
    ub = np.full(n, INF) if ub is None else ub
    return Orvo.__new__(Orvo).solve_unconstrained(fg, rosenbrock_start(n), lb, ub, 1e-8, 5,
                                                  maxiter, False)


# min sum (x - 1)^2 subject to x0 + x1 + x2 <= 1, solved at x = 1/3, y = 4/3.
def quad_fg(x):
    return float(np.sum((x - 1.0) ** 2)), 2.0 * (x - 1.0)


def sum_c(x):
    return np.array([x.sum()])


def sum_cjprod(x, v):
    return np.full(len(x), v[0])


def assert_same_result(a, b):
    assert len(a) == len(b)
    for u, v in zip(a, b):
        np.testing.assert_array_equal(u, v)


def solve_quad(fg=quad_fg, c=sum_c, cjprod=sum_cjprod):
    return Orvo.__new__(Orvo).solve_constrained(
        fg, np.zeros(3), np.full(3, -INF), np.full(3, INF), np.zeros(1), c, cjprod,
        np.array([-INF]), np.array([1.0]), 1e-8, 1e-6, 5, 50, False)


class FailOn:
    """Wraps a function so that the calls numbered in `calls` (from 1) give
    `outcome(args)` instead: a result, or an exception to raise."""

    def __init__(self, function, calls, outcome):
        self.function, self.calls, self.outcome = function, calls, outcome
        self.count = 0

    def __call__(self, *args):
        self.count += 1
        if self.count in self.calls:
            result = self.outcome(*args)
            if isinstance(result, BaseException):
                raise result
            return result
        return self.function(*args)


def raising(exception):
    return lambda *args: exception


# ---------------------------------------------------------------------------
# The arrays handed to the user's functions


def test_arrays_kept_by_the_users_functions_stay_as_they_were_passed():
    kept, snapshots = [], []

    def fg(x):
        kept.append(x)
        snapshots.append(x.copy())
        return quad_fg(x)

    def cjprod(x, v):
        kept.extend((x, v))
        snapshots.extend((x.copy(), v.copy()))
        return sum_cjprod(x, v)

    solve_quad(fg=fg, cjprod=cjprod)
    gc.collect()
    # Whatever the solver did with its memory since, and after it was freed.
    filler = [np.full(3, 7.0) for _ in range(1000)]
    assert len(kept) > 10
    for arr, snapshot in zip(kept, snapshots):
        np.testing.assert_array_equal(arr, snapshot)
    assert not any(np.shares_memory(a, b) for a, b in zip(kept, kept[1:]))
    del filler


def test_a_function_that_modifies_its_argument_does_not_move_the_solver():
    def fg(x):
        result = rosenbrock(x)
        x[:] = 1e6
        return result

    x, f, _, status, *_ = solve_rosenbrock(fg)
    assert status == 0
    np.testing.assert_allclose(x, 1.0, atol=1e-6)


# ---------------------------------------------------------------------------
# KeyboardInterrupt: the solve ends with status 6 at the end of the iteration


def test_interrupt_in_fg_stops_the_solve_with_status_6(capsys, unraisables):
    fg = FailOn(rosenbrock, {4}, raising(KeyboardInterrupt()))
    result = solve_rosenbrock(fg)
    x, f, pg, status, iterations, nfev = result
    assert status == 6
    assert capsys.readouterr().out.count("User pressed CTRL-C.") == 1
    assert unraisables == []
    assert iterations < 5 and nfev == fg.count
    # The interrupted evaluation was not taken for a value: f belongs to x.
    assert f == rosenbrock(x)[0] and f < rosenbrock(rosenbrock_start(2))[0]


@pytest.mark.parametrize("bridge", ["fg", "c", "cjprod"])
def test_interrupt_in_a_constrained_solve_gives_status_6(bridge, capsys, unraisables):
    functions = {"fg": quad_fg, "c": sum_c, "cjprod": sum_cjprod}
    functions[bridge] = FailOn(functions[bridge], {3}, raising(KeyboardInterrupt()))
    x, y, f, pg, compl, status, outer, nfev, inner = solve_quad(**functions)
    assert status == 6
    assert capsys.readouterr().out.count("User pressed CTRL-C.") == 1
    assert unraisables == []
    assert f == quad_fg(x)[0]


def test_a_keyboard_interrupt_subclass_counts_as_an_interrupt(capsys):
    class Stop(KeyboardInterrupt):
        pass

    status = solve_rosenbrock(FailOn(rosenbrock, {4}, raising(Stop())))[3]
    assert status == 6
    assert "User pressed CTRL-C." in capsys.readouterr().out


def test_an_interrupt_does_not_stop_the_next_solve(capsys):
    assert solve_rosenbrock(FailOn(rosenbrock, {4}, raising(KeyboardInterrupt())))[3] == 6
    assert solve_rosenbrock(rosenbrock)[3] == 0


# ---------------------------------------------------------------------------
# Errors and bad results: reported, the outputs become NaN, the solve goes on


def bad_gradient(make):
    return lambda x: (rosenbrock(x)[0], make(x))


FG_FAILURES = [
    # (label, outcome of the first call, exception type, message)
    ("raises", raising(ValueError("broken objective")), ValueError, "broken objective"),
    ("three_values", lambda x: (*rosenbrock(x), 0), ValueError,
     r"too many values to unpack \(expected 2\)"),
    ("one_value", lambda x: (1.0,), ValueError, "need more than 1 value to unpack"),
    ("not_iterable", lambda x: 1.0, TypeError, "float"),
    ("f_not_a_number", lambda x: ("low", rosenbrock(x)[1]), TypeError, "must be real number"),
    ("gradient_list", bad_gradient(lambda x: list(rosenbrock(x)[1])), TypeError,
     "^the gradient returned by fg must be .*, got a list: Cannot convert list to numpy.ndarray"),
    ("gradient_float32", bad_gradient(lambda x: rosenbrock(x)[1].astype(np.float32)), ValueError,
     "^the gradient returned by fg must be .*dtype float32.*Buffer dtype mismatch"),
    ("gradient_2d", bad_gradient(lambda x: rosenbrock(x)[1].reshape(1, -1)), ValueError,
     r"Buffer has wrong number of dimensions \(expected 1, got 2\)"),
    ("gradient_strided", bad_gradient(lambda x: np.repeat(rosenbrock(x)[1], 2)[::2]), ValueError,
     "not C-contiguous"),
    ("gradient_empty", bad_gradient(lambda x: np.zeros(0)), IndexError,
     r"Out of bounds on buffer access \(axis 0\)"),
    ("gradient_none", bad_gradient(lambda x: None), IndexError,
     r"Out of bounds on buffer access \(axis 0\)"),
    ("gradient_short", bad_gradient(lambda x: rosenbrock(x)[1][:1]), ValueError,
     "the gradient returned by fg has 1 elements, expected 2"),
]


@pytest.mark.parametrize("label, outcome, error, message", FG_FAILURES,
                         ids=[case[0] for case in FG_FAILURES])
def test_bad_fg_at_the_start_is_reported_and_stops_with_status_5(
        label, outcome, error, message, capsys, unraisables):
    x, f, pg, status, iterations, nfev = solve_rosenbrock(FailOn(rosenbrock, {1}, outcome))
    assert (status, iterations, nfev) == (5, 0, 1)
    assert np.isnan(f)  # never the previous contents of the output
    assert len(unraisables) == 1
    exc_type, text, where = unraisables[0]
    assert exc_type is error and where == "orvosolver.pyorvo.callback_fg"
    assert re.search(message, text)
    err = capsys.readouterr().err
    assert "Traceback" in err and "callback_fg" in err


@pytest.mark.parametrize("label, outcome, error, message", FG_FAILURES,
                         ids=[case[0] for case in FG_FAILURES])
def test_bad_fg_inside_a_line_search_is_stepped_over(label, outcome, error, message,
                                                      unraisables):
    fg = FailOn(rosenbrock, {2, 5}, outcome)
    x, f, pg, status, iterations, nfev = solve_rosenbrock(fg)
    assert [u[0] for u in unraisables] == [error, error]
    assert status == 0
    np.testing.assert_allclose(x, 1.0, atol=1e-6)
    assert f == rosenbrock(x)[0]
    assert nfev == fg.count


def test_fg_failing_for_good_never_ends_in_a_success(unraisables):
    fg = FailOn(rosenbrock, set(range(6, 10**6)), raising(RuntimeError("gone")))
    x, f, pg, status, iterations, nfev = solve_rosenbrock(fg)
    assert status != 0
    assert len(unraisables) >= 1
    # The solve ends at the last point it could evaluate, with its value.
    assert f == rosenbrock(x)[0]


def short(n):
    return lambda *args: np.zeros(n)


CONSTRAINT_FAILURES = [
    # (label, bridge, outcome of the first call, exception type, message)
    ("c_raises", "c", raising(ZeroDivisionError("bad c")), ZeroDivisionError, "bad c"),
    ("c_list", "c", lambda x: [x.sum()], TypeError,
     "^the result of c must be .*Cannot convert list to numpy.ndarray"),
    ("c_none", "c", lambda x: None, IndexError, r"Out of bounds on buffer access \(axis 0\)"),
    ("c_short", "c", short(0), IndexError, r"Out of bounds on buffer access \(axis 0\)"),
    ("cjprod_raises", "cjprod", raising(LookupError("bad product")), LookupError, "bad product"),
    ("cjprod_int", "cjprod", lambda x, v: np.ones(3, dtype=np.int64), ValueError,
     "^the result of cjprod must be .*dtype int64.*Buffer dtype mismatch"),
    ("cjprod_short", "cjprod", short(2), ValueError,
     "the result of cjprod has 2 elements, expected 3"),
]


@pytest.mark.parametrize("label, bridge, outcome, error, message", CONSTRAINT_FAILURES,
                         ids=[case[0] for case in CONSTRAINT_FAILURES])
def test_bad_constraint_results_are_reported_under_their_bridge(
        label, bridge, outcome, error, message, capsys, unraisables):
    functions = {"c": sum_c, "cjprod": sum_cjprod}
    functions[bridge] = FailOn(functions[bridge], {1}, outcome)
    x, y, f, pg, compl, status, outer, nfev, inner = solve_quad(**functions)
    # The augmented objective at the start point is NaN: the inner solve
    # stops with status 5, and so does the outer one.
    assert status == 5
    assert len(unraisables) == 1
    exc_type, text, where = unraisables[0]
    assert exc_type is error and where == f"orvosolver.pyorvo.callback_{bridge}"
    assert re.search(message, text)
    assert f"callback_{bridge}" in capsys.readouterr().err


def test_a_short_constraint_result_is_reported_when_m_exceeds_it(unraisables):
    def fg(x):
        return float(x @ x), 2.0 * x

    status = Orvo.__new__(Orvo).solve_constrained(
        fg, np.ones(2), np.full(2, -INF), np.full(2, INF), np.zeros(3),
        lambda x: np.array([x[0], x[1]]), lambda x, v: v[:2].copy(),
        np.full(3, -1.0), np.full(3, 1.0), 1e-8, 1e-6, 5, 10, False)[5]
    assert status == 5
    assert unraisables[0][1] == "the result of c has 2 elements, expected 3"


def test_a_constraint_failure_inside_the_solve_is_stepped_over(unraisables):
    c = FailOn(sum_c, {3}, raising(RuntimeError("transient")))
    x, y, f, pg, compl, status, outer, nfev, inner = solve_quad(c=c)
    assert len(unraisables) == 1
    assert status == 0
    np.testing.assert_allclose(x, 1.0 / 3.0, atol=1e-6)
    np.testing.assert_allclose(y, [4.0 / 3.0], atol=1e-5)


# ---------------------------------------------------------------------------
# Solves inside a solve, and beside it on another thread


def test_a_solve_inside_a_users_function_leaves_the_outer_solve_intact(capsys):
    inner_results = []

    def outer_fg(x):
        if not inner_results:
            # A different problem, interrupted: only the inner solve stops.
            interrupting = FailOn(rosenbrock, {4}, raising(KeyboardInterrupt()))
            inner_results.append(solve_rosenbrock(interrupting, n=6))
            inner_results.append(solve_quad())
        return quad_fg(x)

    outer = Orvo.__new__(Orvo).solve_unconstrained(
        outer_fg, np.zeros(3), np.full(3, -INF), np.full(3, INF), 1e-8, 5, 100, False)
    reference = Orvo.__new__(Orvo).solve_unconstrained(
        quad_fg, np.zeros(3), np.full(3, -INF), np.full(3, INF), 1e-8, 5, 100, False)
    assert outer[3] == 0
    assert_same_result(outer, reference)
    inner_bound, inner_constrained = inner_results
    assert inner_bound[3] == 6 and inner_bound[0].shape == (6,)
    assert inner_constrained[5] == 0
    np.testing.assert_allclose(inner_constrained[0], 1.0 / 3.0, atol=1e-6)


def test_solves_on_two_threads_do_not_disturb_each_other(capsys):
    both_running = threading.Barrier(2, timeout=30)
    met = []

    def yielding(function, interrupt_at=None):
        count = [0]

        def fg(*args):
            count[0] += 1
            if count[0] == 1:
                both_running.wait()  # both solves are in progress from here on
                met.append(True)
            if count[0] == interrupt_at:
                raise KeyboardInterrupt
            threading.Event().wait(0.0005)  # let the other thread run
            return function(*args)
        return fg

    results = {}

    def bound():
        results["bound"] = solve_rosenbrock(yielding(rosenbrock), n=4)

    def constrained():
        results["constrained"] = solve_quad(fg=yielding(quad_fg, interrupt_at=3))

    threads = [threading.Thread(target=bound), threading.Thread(target=constrained)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert met == [True, True]

    # Each equals the same solve run alone; the interrupt stopped only its own.
    alone_bound = solve_rosenbrock(rosenbrock, n=4)
    assert_same_result(results["bound"], alone_bound)
    assert results["bound"][3] == 0
    assert results["constrained"][5] == 6
    assert capsys.readouterr().out.count("User pressed CTRL-C.") == 1
