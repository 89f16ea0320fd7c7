"""A hostile or careless caller: no failure passes for success, no user
function can end or hang the caller, and harmless inputs are not refused."""

import re
import subprocess
import sys
import textwrap
import threading
import types

import numpy as np
import pytest

from orvosolver import Status, minimize, minimize_batch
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


def test_an_objective_failing_at_the_final_point_of_no_variables_is_status_5(monkeypatch, capfd):
    monkeypatch.setattr(sys, "unraisablehook", sys.__unraisablehook__)
    # With n = 0 the only evaluations are the first (with the penalty) and
    # the final one (without it): a failure of the final one must not pass
    # for a converged solve with f = NaN.
    empty = np.zeros(0)
    fg = RaiseOnCall(lambda x: (7.0, empty), [2], RuntimeError("boom"))
    x, y, f, pg, compl, status, outer, nfev, nit = orvo_constrained(
        fg=fg, n=0, c=lambda x: np.zeros(1), cjprod=lambda x, v: empty)
    assert fg.count == 2
    assert np.isnan(f) and status == 5
    out, err = capfd.readouterr()
    assert "at the final point" in out and "RuntimeError: boom" in err


@pytest.mark.parametrize("call, error, match", [
    (lambda: minimize(quad, None), TypeError, "x0 must be an array of numbers, got None"),
    (lambda: orvo_constrained(y0=np.zeros(2)), ValueError, "y0 has 2 elements but cl has 1"),
    (lambda: orvo_bounded(lb=np.array([np.nan, 0.0])), ValueError, "lb contains NaN"),
    (lambda: orvo_constrained(cu=np.array([np.nan])), ValueError, "cu contains NaN"),
    # What a user's function returns, and the options: NumPy's message
    # follows the name of the function or the option.
    (lambda: minimize(lambda x: (1.0, "ab"), np.zeros(2), jac=True), ValueError,
     "^the gradient returned by fun must be numbers .*got str 'ab': could not convert"),
    (lambda: minimize(quad, np.zeros(2), constraints={"type": "ineq", "fun": lambda x: "ab"}),
     ValueError, r"^constraints\[0\] \(its fun\) must be numbers .*got str 'ab'"),
    (lambda: minimize(quad, np.zeros(2), constraints=[
        {"type": "eq", "fun": lambda x: x.sum(), "jac": lambda x: [["a", "b"]]}]),
     ValueError, r"^constraints\[0\] \(its jac\) must be numbers .*got a list"),
    (lambda: minimize(quad, np.zeros(2), constraints={"type": "eq", "fun": lambda x: x.sum()},
                      options={"multipliers": "ab"}),
     TypeError, r"^options\['multipliers'\] must be an array of numbers"),
    (lambda: minimize_batch(lambda X: (np.sum(X**2, axis=1), [[1.0, 2.0], [1.0]]),
                            np.zeros((2, 2)), jac=True),
     ValueError, r"^the gradients of fun \(its second value\) must be numbers .*inhomogeneous"),
    (lambda: minimize_batch(lambda X: "ab", np.zeros((2, 2))), ValueError,
     "^fun must be numbers .*got str 'ab'"),
    (lambda: minimize_batch(lambda X: (np.sum(X**2, axis=1), 2 * X), np.zeros((2, 2)), jac=True,
                            constraints={"type": "eq", "fun": lambda X: X.sum(axis=1),
                                         "jtprod": lambda X, V: V * np.ones_like(X)},
                            options={"multipliers": ["a", "b"]}),
     ValueError, r"^options\['multipliers'\] must be numbers .*got a list"),
], ids=["x0_none", "y0_length", "nan_lb", "nan_cu", "gradient_text", "constraint_text",
        "constraint_jac_text", "multipliers_text", "batch_ragged_gradients", "batch_fun_text",
        "batch_multipliers_text"])
def test_bad_arguments_are_named(call, error, match):
    with pytest.raises(error, match=match):
        call()


# ---------------------------------------------------------------------------
# User functions that write into their arguments


def vandal(function):
    """The wrapped function, that overwrites every array it is given with NaN
    after computing its answer (a copy, so the answer is the honest one)."""

    def wrapped(*args):
        out = function(*args)
        out = tuple(np.array(part) for part in out) if isinstance(out, tuple) else np.array(out)
        for arg in args:
            if isinstance(arg, np.ndarray) and arg.flags.writeable:
                arg[...] = np.nan
        return out

    return wrapped


def vandal_callback(intermediate_result):
    intermediate_result.x[...] = np.nan


def rosenbrock_value(x):
    return rosenbrock(x)[0]


def rosenbrock_gradient(x):
    return rosenbrock(x)[1]


def two_blocks(wrap, kind="jac"):
    # HS71's constraints as two dicts, their derivatives as asked.
    from problems import hs71_eq, hs71_eq_jac, hs71_ineq, hs71_ineq_jac
    derivative = {"jac": (hs71_ineq_jac, hs71_eq_jac),
                  "jtprod": (lambda x, v: hs71_ineq_jac(x) * v[0],
                             lambda x, v: hs71_eq_jac(x) * v[0]),
                  "differences": (None, None)}[kind]
    blocks = []
    for fun, der, type_ in zip((hs71_ineq, hs71_eq), derivative, ("ineq", "eq")):
        block = {"type": type_, "fun": wrap(fun)}
        if der is not None:
            block[kind] = wrap(der)
        blocks.append(block)
    return blocks


HS71_ARGS = dict(bounds=[(1.0, 5.0)] * 4)

MUTATING_CALLS = {
    "jac_true": lambda w: minimize(w(rosenbrock), [-1.2, 1.0], jac=True),
    "jac_callable": lambda w: minimize(w(rosenbrock_value), [-1.2, 1.0],
                                       jac=w(rosenbrock_gradient)),
    "differences": lambda w: minimize(w(rosenbrock_value), [-1.2, 1.0],
                                      bounds=[(-2.0, 0.5), (-2.0, 2.0)]),
    "three_point": lambda w: minimize(w(rosenbrock_value), [-1.2, 1.0], jac="3-point"),
    "vectorized": lambda w: minimize(w(lambda X: np.apply_along_axis(rosenbrock_value, 0, X)),
                                     [-1.2, 1.0], options={"vectorized": True}),
    "callback_of_the_point": lambda w: minimize(rosenbrock, [-1.2, 1.0], jac=True,
                                                callback=w(lambda xk: None)),
    "callback_of_the_result": lambda w: minimize(
        w(rosenbrock_value), [-1.2, 1.0], jac=w(rosenbrock_gradient),
        callback=vandal_callback if w is vandal else (lambda intermediate_result: None)),
    "constraints_jac": lambda w: minimize(HS71.fg, HS71.x0, jac=True,
                                          constraints=two_blocks(w), **HS71_ARGS),
    "constraints_jtprod": lambda w: minimize(HS71.fg, HS71.x0, jac=True,
                                             constraints=two_blocks(w, "jtprod"), **HS71_ARGS),
    "constraints_differences": lambda w: minimize(
        HS71.fg, HS71.x0, jac=True, constraints=two_blocks(w, "differences"), **HS71_ARGS),
}


@pytest.mark.parametrize("call", MUTATING_CALLS.values(), ids=MUTATING_CALLS.keys())
def test_a_function_that_writes_into_its_arguments_changes_nothing(call):
    # The solve is the one the same functions give without the writes: the
    # point, the counts, and the violation computed after the solve.
    clean = call(lambda function: function)
    written = call(vandal)
    assert clean.status == 0
    np.testing.assert_array_equal(written.x, clean.x)
    for key in ("fun", "nit", "nfev", "status", "maxcv", "multipliers"):
        np.testing.assert_array_equal(written.get(key), clean.get(key), err_msg=key)


def batch_rosenbrock(X):
    a, b = X[:, 0], X[:, 1]
    F = (1.0 - a) ** 2 + 100.0 * (b - a * a) ** 2
    G = np.stack([-2.0 * (1.0 - a) - 400.0 * a * (b - a * a), 200.0 * (b - a * a)], axis=1)
    return F, G


def batch_hs71_blocks(wrap):
    def ineq(X):
        return np.prod(X, axis=1) - 25.0

    def eq(X):
        return np.sum(X * X, axis=1) - 40.0

    return [{"type": "ineq", "fun": wrap(ineq),
             "jtprod": wrap(lambda X, V: np.prod(X, axis=1, keepdims=True) / X * V)},
            {"type": "eq", "fun": wrap(eq), "jac": wrap(lambda X: 2.0 * X)}]


def batch_hs71_fg(X):
    f = X[:, 0] * X[:, 3] * X[:, :3].sum(axis=1) + X[:, 2]
    G = np.stack([X[:, 3] * (2 * X[:, 0] + X[:, 1] + X[:, 2]), X[:, 0] * X[:, 3],
                  X[:, 0] * X[:, 3] + 1.0, X[:, 0] * X[:, :3].sum(axis=1)], axis=1)
    return f, G


BATCH_MUTATING_CALLS = {
    "jac_true": lambda w: minimize_batch(w(batch_rosenbrock), [[-1.2, 1.0], [2.0, 2.0]],
                                         jac=True),
    "jac_callable": lambda w: minimize_batch(w(lambda X: batch_rosenbrock(X)[0]),
                                             [[-1.2, 1.0], [2.0, 2.0]],
                                             jac=w(lambda X: batch_rosenbrock(X)[1])),
    "differences": lambda w: minimize_batch(w(lambda X: batch_rosenbrock(X)[0]),
                                            [[-1.2, 1.0], [2.0, 2.0]]),
    "constraints": lambda w: minimize_batch(
        batch_hs71_fg, [HS71.x0, [2.0, 3.0, 4.0, 2.0]], jac=True, bounds=Bounds_1_5,
        constraints=batch_hs71_blocks(w)),
}
Bounds_1_5 = (np.ones(4), np.full(4, 5.0))


@pytest.mark.parametrize("call", BATCH_MUTATING_CALLS.values(), ids=BATCH_MUTATING_CALLS.keys())
def test_a_batch_function_that_writes_into_its_arguments_changes_nothing(call):
    clean = call(lambda function: function)
    written = call(vandal)
    assert np.all(clean.status == 0)
    for key in ("x", "fun", "nit", "nfev", "status") + (
            ("maxcv", "multipliers") if "maxcv" in clean.keys() else ()):
        np.testing.assert_array_equal(getattr(written, key), getattr(clean, key), err_msg=key)


# ---------------------------------------------------------------------------
# Constraints that have no values


@pytest.mark.parametrize("constraints", [
    {"type": "ineq", "fun": lambda x: np.zeros(0)},
    [{"type": "eq", "fun": lambda x: []}, {"type": "ineq", "fun": lambda x: np.zeros(0)}],
], ids=["one_block", "two_blocks"])
def test_constraints_of_no_values_still_give_a_constrained_result(constraints):
    bounds = [(-INF, 0.5), (None, None)]
    plain = minimize(quad, np.full(2, 3.0), jac=True, bounds=bounds)
    result = minimize(quad, np.full(2, 3.0), jac=True, bounds=bounds, constraints=constraints)
    np.testing.assert_array_equal(result.x, plain.x)
    assert result.status == plain.status == 0
    assert result.multipliers.shape == (0,) and result.maxcv == 0.0
    assert result.kkt_residual == np.max(np.abs(plain.projected_gradient))
    assert minimize(quad, np.full(2, 3.0), jac=True, constraints=constraints,
                    options={"multipliers": []}).success
    with pytest.raises(ValueError, match="multipliers'\\] has 1 values but the constraints have 0"):
        minimize(quad, np.full(2, 3.0), jac=True, constraints=constraints,
                 options={"multipliers": 1.0})


def test_batch_constraints_of_no_values_still_give_a_constrained_result():
    X0 = np.array([[3.0, 3.0], [-2.0, 0.0], [0.5, 7.0]])
    empty = {"type": "ineq", "fun": lambda X: np.zeros((len(X), 0)),
             "jtprod": lambda X, V: np.zeros_like(X)}
    plain = minimize_batch(batch_rosenbrock, X0, jac=True)
    result = minimize_batch(batch_rosenbrock, X0, jac=True, constraints=empty)
    np.testing.assert_array_equal(result.x, plain.x)
    assert result.multipliers.shape == (3, 0)
    np.testing.assert_array_equal(result.maxcv, np.zeros(3))
    assert result[1].multipliers.shape == (0,) and result[1].maxcv == 0.0
    with pytest.raises(ValueError, match="has 2 values but the constraints have 0"):
        minimize_batch(batch_rosenbrock, X0, jac=True, constraints=empty,
                       options={"multipliers": [1.0, 2.0]})


# ---------------------------------------------------------------------------
# Finite differences at a point that is not finite


def test_differences_at_an_infinite_start_fail_the_evaluation_not_the_call():
    # No quotient exists there: the evaluation fails as a NaN one does, and
    # the solve says so (SciPy's L-BFGS-B: status 2, ABNORMAL, too).
    x0 = [INF, 1.0]
    result = minimize(lambda x: float(x @ x), x0)
    assert (result.status, result.success) == (2, False)
    assert result.message.startswith("ABNORMAL")
    result = minimize(quad, x0, jac=True, constraints={"type": "ineq", "fun": lambda x: x[0]})
    assert (result.orvo_status, result.success) == (Status.NONFINITE_START, False)


# ---------------------------------------------------------------------------
# A worker pool that cannot start


def test_a_pool_that_cannot_start_its_threads_raises_and_says_how_many():
    # Under an address-space limit with room for a few dozen thread stacks,
    # in a child process: it must end, with an error that counts the
    # threads, where it used to wait for good.
    program = textwrap.dedent("""
        import re, resource
        import numpy as np
        from orvosolver import minimize_batch
        status = open("/proc/self/status").read()
        size = int(re.search(r"VmSize:\\s+(\\d+)", status).group(1)) * 1024
        limit = size + (256 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            minimize_batch(lambda X: (np.sum(X * X, axis=1), 2 * X), np.ones((2000, 3)),
                           jac=True, options={"threads": 1000})
        except RuntimeError as error:
            print(error)
        else:
            print("solved")
    """)
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert re.fullmatch(r"worker pool: could not start thread (\d+) of 1000 \((\d+) started, "
                        r"all stopped\): .*\n", done.stdout), done.stdout
    started = re.match(r".*thread (\d+) of 1000 \((\d+) started", done.stdout)
    assert int(started.group(2)) == int(started.group(1)) - 1
