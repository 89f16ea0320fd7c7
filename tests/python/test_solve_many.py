"""orvosolver.solve_many: the same results as solving one by one, on a process
pool and on a Dask cluster, in order, with failures kept to their own
results."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
from concurrent.futures import Executor, ProcessPoolExecutor, ThreadPoolExecutor

import numpy as np
import pytest

from orvosolver import Status, minimize, solve_many
from problems import hs71_eq, hs71_eq_jac, hs71_ineq, hs71_ineq_jac, rosenbrock

# Most functions here live at module level, so that the executors which
# pickle them by reference (the caller's process pools) can run them too.


def hs71_objective(x):
    s = x[0] + x[1] + x[2]
    return x[0] * x[3] * s + x[2], np.array([x[3] * (s + x[0]), x[0] * x[3], x[0] * x[3] + 1.0,
                                             x[0] * s])




HS71 = dict(fun=hs71_objective, x0=[1.0, 5.0, 5.0, 1.0], jac=True, bounds=[(1.0, 5.0)] * 4,
            constraints=[{"type": "ineq", "fun": hs71_ineq, "jac": hs71_ineq_jac},
                         {"type": "eq", "fun": hs71_eq, "jac": hs71_eq_jac}],
            options={"ctol": 1e-6, "maxcor": 5})

# A multistart of Rosenbrock in four variables under bounds that cut off the
# minimiser: the starts differ, and so do the iterations to the solution.
STARTS = [np.array(x0) for x0 in ([-1.2, 1.0, -1.2, 1.0], [0.0, 0.0, 0.0, 0.0],
                                  [1.5, -1.0, 0.3, 2.0], [-2.0, -2.0, 2.0, 2.0])]
MULTISTART = dict(jac=True, bounds=[(-3.0, 0.5), (None, None)] * 2, options={"maxcor": 5})


def assert_same_results(results, expected):
    assert len(results) == len(expected)
    for got, want in zip(results, expected):
        assert got.keys() == want.keys()
        for key in want:
            np.testing.assert_array_equal(comparable(got[key]), comparable(want[key]),
                                          err_msg=key)


def comparable(value):
    # An operator (the result's hess_inv) compares by its matrix.
    return value.todense() if hasattr(value, "todense") else value


def one_by_one():
    return [minimize(rosenbrock, x0, **MULTISTART) for x0 in STARTS]


def test_a_multistart_on_the_default_process_pool_matches_solving_one_by_one():
    results = solve_many(STARTS, rosenbrock, **MULTISTART)
    expected = one_by_one()
    assert len({r.nit for r in expected}) > 1  # the results do come back in order
    assert_same_results(results, expected)


def test_problems_given_as_dicts_override_the_common_arguments():
    problems = [HS71, {"x0": STARTS[1]}, {"x0": STARTS[2], "fun": rosenbrock, "bounds": None}]
    results = solve_many(problems, rosenbrock, **MULTISTART)
    assert_same_results(results, [minimize(**HS71),
                                  minimize(rosenbrock, STARTS[1], **MULTISTART),
                                  minimize(rosenbrock, STARTS[2], jac=True,
                                           options={"maxcor": 5})])
    assert results[0].success and "multipliers" in results[0]


def raises_on_the_fifth_call():
    calls = []

    def fun(x):
        calls.append(x)
        if len(calls) == 5:
            raise ArithmeticError("lost precision")
        return rosenbrock(x)

    return fun


def holds_a_lock():
    lock = threading.Lock()

    def fun(x):
        with lock:
            return rosenbrock(x)

    return fun


def test_a_failing_solve_is_reported_in_its_own_result_and_the_others_go_on():
    problems = [STARTS[0],
                {"x0": [[1.0, 2.0]]},
                {"x0": STARTS[1], "fun": holds_a_lock()},  # a lock pickles in no way
                STARTS[2]]
    results = solve_many(problems, rosenbrock, **MULTISTART)
    expected = one_by_one()
    assert_same_results([results[0], results[3]], [expected[0], expected[2]])
    for failed in results[1:3]:
        assert (failed.status, failed.success, failed.nit, failed.nfev) == (-1, False, 0, 0)
        assert np.isnan(failed.fun)
    assert results[1].message == "ValueError: x0 must be one-dimensional, got shape (1, 2)"
    assert "pickle" in results[2].message.lower()
    np.testing.assert_array_equal(results[2].x, STARTS[1])


def stop_at_iteration(nit, intermediate_result):
    if intermediate_result.nit >= nit:
        raise StopIteration


def hs71_as_lambdas():
    common = dict(fun=lambda x: hs71_objective(x)[0], jac=lambda x: hs71_objective(x)[1],
                  bounds=[(1.0, 5.0)] * 4, options={"ctol": 1e-6},
                  constraints=[{"type": "ineq", "fun": lambda x: np.prod(x) - 25.0,
                                "jac": lambda x: np.prod(x) / x},
                               {"type": "eq", "fun": lambda x: x @ x - 40.0,
                                "jac": lambda x: 2.0 * x}])
    return common, lambda intermediate_result: stop_at_iteration(3, intermediate_result)


def shifted_rosenbrock_in_a_ball(shift):
    """Closures over the local array centre: Rosenbrock moved by shift,
    within a ball about the shift that cuts off its minimiser, and a
    callback that stops a solve once it nears the ball's edge."""
    centre = np.array(shift, dtype=float)

    def fun(x):
        return rosenbrock(x - centre)

    def room(x):
        return 2.0 - (x - centre) @ (x - centre)

    def room_jac(x):
        return -2.0 * (x - centre)

    def stop_near(x):
        if room(x) < 0.1:
            raise StopIteration

    common = dict(fun=fun, jac=True, options={"maxcor": 5},
                  constraints={"type": "ineq", "fun": room, "jac": room_jac})
    return common, stop_near


@pytest.mark.parametrize("make", [hs71_as_lambdas,
                                  lambda: shifted_rosenbrock_in_a_ball([0.5, -0.5, 0.25, 0.0])],
                         ids=["lambdas", "closures"])
def test_lambdas_and_closures_run_on_the_default_pool_as_they_do_here(make):
    common, callback = make()
    problems = [STARTS[0], STARTS[1], {"x0": STARTS[2], "callback": callback}]
    results = solve_many(problems, **common)
    expected = [minimize(x0=STARTS[0], **common), minimize(x0=STARTS[1], **common),
                minimize(x0=STARTS[2], callback=callback, **common)]
    assert expected[0].success and expected[2].orvo_status == Status.STOPPED
    assert expected[2].status == 99  # SciPy's status for a callback's StopIteration
    assert_same_results(results, expected)


def test_functions_of_an_interactive_main_run_on_a_spawned_default_pool():
    # Code typed at a prompt or in a notebook lives in a __main__ that a
    # spawned worker cannot import, so its functions must travel by value:
    # into the pool and, after the lambda kills its worker, into the process
    # where a suspect runs alone.
    script = textwrap.dedent("""
        import multiprocessing, os
        import numpy as np
        from orvosolver import minimize, solve_many

        multiprocessing.set_start_method("spawn")
        scale = np.array([1.0, 10.0, 100.0])

        def fun(x):
            return float(scale @ (x - 1.0) ** 2), 2.0 * scale * (x - 1.0)

        starts = [[-1.0, 2.0, 0.5], [3.0, -2.0, 0.0]]
        results = solve_many(starts + [{"x0": starts[0], "fun": lambda x: os._exit(3)}],
                             fun, jac=True, bounds=[(None, 0.5)] * 3)
        for got, x0 in zip(results, starts):
            want = minimize(fun, x0, jac=True, bounds=[(None, 0.5)] * 3)
            assert want.success
            for key in want:
                if key != "hess_inv":
                    np.testing.assert_array_equal(got[key], want[key], err_msg=key)
            np.testing.assert_array_equal(got.hess_inv.todense(), want.hess_inv.todense())
        print(results[2].message)
        """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == DIED.format("exit code 3")


class RefusedHere:
    """Pickles, but cannot be unpickled: as a function of a module that the
    worker processes cannot import."""

    def __reduce__(self):
        return refuse_to_unpickle, ()

    def __call__(self, x):
        return rosenbrock(x)


def refuse_to_unpickle():
    raise ImportError("not in this process")


def test_arguments_that_a_worker_cannot_unpickle_fail_only_their_own_solve():
    # The worker unpickles them before the solve begins: that must not end
    # it and so break the pool for the solves beside it.
    results = solve_many([STARTS[0], {"x0": STARTS[1], "fun": RefusedHere()}, STARTS[2]],
                         rosenbrock, **MULTISTART)
    expected = one_by_one()
    assert_same_results([results[0], results[2]], [expected[0], expected[2]])
    assert (results[1].status, results[1].message) == (-1, "ImportError: not in this process")
    np.testing.assert_array_equal(results[1].x, STARTS[1])


def test_an_exception_inside_a_solve_is_reported_by_any_executor():
    # A thread pool needs no pickling: the closure's exception reaches the
    # result from inside the solve.
    with ThreadPoolExecutor(max_workers=2) as pool:
        results = solve_many([{"x0": STARTS[0], "fun": raises_on_the_fifth_call()},
                              STARTS[1]], rosenbrock, executor=pool, **MULTISTART)
        assert pool.submit(abs, -1).result() == 1  # an executor given is left running
    assert results[0].message == "ArithmeticError: lost precision"
    assert_same_results(results[1:], one_by_one()[1:2])


def test_no_problems_give_no_results():
    assert solve_many([], rosenbrock) == []


def test_a_dask_cluster_runs_the_solves_through_its_executor():
    distributed = pytest.importorskip("distributed")
    # Threads of one process keep the cluster quick to start on a small
    # machine; two of them run solves side by side.
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        results = solve_many(STARTS + [HS71], rosenbrock, executor=client.get_executor(),
                             **MULTISTART)
    assert_same_results(results, one_by_one() + [minimize(**HS71)])


# Worker deaths and exits.  The functions are instances of module-level
# classes, so that each solve counts its own calls: a worker unpickles a
# fresh copy per solve.


class DiesAtCall:
    """Rosenbrock, but the process running the solve dies at its call-th
    evaluation: by os._exit(3), or killed by a signal."""

    def __init__(self, call, kill_by=None):
        self.call, self.kill_by, self.calls = call, kill_by, 0

    def __call__(self, x):
        self.calls += 1
        if self.calls == self.call:
            if self.kill_by is not None:
                os.kill(os.getpid(), self.kill_by)
            os._exit(3)
        return rosenbrock(x)


class DiesOnce:
    """Rosenbrock, but the first process to evaluate it dies; the marker file
    tells every later one that this has happened."""

    def __init__(self, marker):
        self.marker = str(marker)

    def __call__(self, x):
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL))
        except FileExistsError:
            return rosenbrock(x)
        os._exit(3)


DIED = "BrokenProcessPool: the worker process running this solve died ({})"
EIGHT = [STARTS[i % len(STARTS)] for i in range(8)]


@pytest.mark.parametrize("culprits", [
    pytest.param({2: (lambda tmp: DiesAtCall(5), "exit code 3")}, id="an exit mid-solve"),
    pytest.param({0: (lambda tmp: DiesAtCall(1), "exit code 3")},
                 id="an exit at the first evaluation"),
    pytest.param({1: (lambda tmp: DiesAtCall(3), "exit code 3"),
                  6: (lambda tmp: DiesAtCall(1, signal.SIGKILL), "killed by signal SIGKILL")},
                 id="two culprits, one killed by a signal"),
    # Broke the pool once, but runs when tried again: not a culprit.
    pytest.param({3: (lambda tmp: DiesOnce(tmp / "died"), None)},
                 id="a death that does not recur"),
    pytest.param({4: (lambda tmp: lambda x: os._exit(3), "exit code 3")},
                 id="a lambda that exits"),
    pytest.param({i: (lambda tmp, call=1 + i % 2: DiesAtCall(call), "exit code 3")
                  for i in range(8)}, id="every solve dies"),
])
def test_a_worker_that_dies_fails_only_its_own_solve_on_the_default_pool(culprits, tmp_path):
    problems = [{"x0": x0, "fun": culprits[i][0](tmp_path)} if i in culprits else x0
                for i, x0 in enumerate(EIGHT)]
    results = solve_many(problems, rosenbrock, **MULTISTART)
    assert len(results) == len(EIGHT)
    for i, (result, x0) in enumerate(zip(results, EIGHT)):
        died = culprits.get(i, (None, None))[1]
        if died is None:
            assert_same_results([result], [minimize(rosenbrock, x0, **MULTISTART)])
        else:
            assert (result.status, result.success, result.message) == (-1, False,
                                                                        DIED.format(died))
            np.testing.assert_array_equal(result.x, x0)


class Abandon(BaseException):
    """Not an Exception: a user's own way out of a computation."""


def exits(x):
    sys.exit(3)


def abandons(x):
    raise Abandon("gave up")


class Interrupts:
    """A bound whose conversion to float is interrupted."""

    def __float__(self):
        raise KeyboardInterrupt


@pytest.fixture(params=["default pool", "thread pool"])
def executor(request):
    if request.param == "default pool":
        yield None
    else:
        with ThreadPoolExecutor(max_workers=2) as pool:
            yield pool


@pytest.mark.parametrize("fun, message", [(exits, "SystemExit: 3"),
                                          (abandons, "Abandon: gave up")])
def test_an_exit_or_another_base_exception_fails_only_its_own_solve(executor, fun, message):
    results = solve_many([STARTS[0], {"x0": STARTS[1], "fun": fun}, STARTS[2]], rosenbrock,
                         executor=executor, **MULTISTART)
    expected = one_by_one()
    assert_same_results([results[0], results[2]], [expected[0], expected[2]])
    assert (results[1].status, results[1].success, results[1].message) == (-1, False, message)


def test_an_interrupt_still_stops_solve_many(executor):
    with pytest.raises(KeyboardInterrupt):
        solve_many([STARTS[0], {"x0": STARTS[1], "bounds": [(Interrupts(), None)] * 4},
                    STARTS[2]], rosenbrock, executor=executor, **MULTISTART)


class CallersExecutor(Executor):
    """The caller's executor: runs the solves on a pool, and counts the
    shutdowns asked of it."""

    def __init__(self, pool):
        self.pool, self.shutdowns = pool, 0

    def submit(self, fn, /, *args, **kwargs):
        return self.pool.submit(fn, *args, **kwargs)

    def shutdown(self, wait=True, *, cancel_futures=False):
        self.shutdowns += 1


def initializer_fails():
    raise RuntimeError("no thread today")


@pytest.mark.parametrize("make_pool, finished, broken", [
    # One worker: the first solve is done before the culprit, next in line,
    # kills the worker; the rest are lost with the pool.
    pytest.param(lambda: ProcessPoolExecutor(max_workers=1), 1,
                 "BrokenProcessPool: A process in the process pool was terminated abruptly",
                 id="a process pool whose worker dies"),
    pytest.param(lambda: ThreadPoolExecutor(max_workers=1, initializer=initializer_fails), 0,
                 "BrokenThreadPool: A thread initializer failed", id="a thread pool that breaks"),
])
def test_a_broken_executor_given_is_not_replaced(make_pool, finished, broken):
    with make_pool() as pool:
        callers = CallersExecutor(pool)
        results = solve_many([STARTS[0], {"x0": STARTS[1], "fun": DiesAtCall(1)}, STARTS[2],
                              STARTS[3]], rosenbrock, executor=callers, **MULTISTART)
    assert callers.shutdowns == 0
    assert_same_results(results[:finished], one_by_one()[:finished])
    for result in results[finished:]:
        assert (result.status, result.success) == (-1, False)
        assert result.message.startswith(broken), result.message
