"""solve_many and minimize_batch on a Dask cluster of worker processes: the
results of solving in the calling process, and a worker killed mid-batch
either retried elsewhere (every result comes back) or, when it dies every
time, failing its own problems only, with the cause in their messages."""

import os
import signal
import sys

import numpy as np
import pytest

from orvosolver import Status, minimize, minimize_batch, solve_many

distributed = pytest.importorskip("distributed")
cloudpickle = pytest.importorskip("cloudpickle")
dask = pytest.importorskip("dask")

import problems  # noqa: E402  (after the skips: the module is only for the workers)

# The workers are new processes that cannot import the test modules: the
# functions travel by value.
THIS = sys.modules[__name__]

STARTS = np.array([[-1.2, 1.0, -1.2, 1.0], [0.0, 0.0, 0.0, 0.0],
                   [1.5, -1.0, 0.3, 2.0], [-2.0, -2.0, 2.0, 2.0]])
SOLVE = dict(jac=True, bounds=[(-3.0, 0.5), (None, None)] * 2, options={"maxcor": 5})
CULPRIT = 1.75  # the start's last coordinate that marks the row whose worker dies


def kill_this_worker():
    os.kill(os.getpid(), signal.SIGKILL)


def first_to_arrive(marker):
    """True for the first process to ask (it creates the marker file)."""
    try:
        os.close(os.open(marker, os.O_CREAT | os.O_EXCL))
    except FileExistsError:
        return False
    return True


class KillsItsWorker:
    """Rosenbrock, but the worker evaluating it is killed at the third call:
    only the first time when given a marker file, else every time."""

    def __init__(self, marker=None):
        self.marker, self.calls = marker, 0

    def __call__(self, x):
        self.calls += 1
        if self.calls == 3 and (self.marker is None or first_to_arrive(self.marker)):
            kill_this_worker()
        return problems.rosenbrock(x)


def rosenbrock_rows(X, kill):
    """The batch's Rosenbrock; the worker whose rows include the culprit's
    start is killed: "never", "every time", or once (kill names a marker
    file)."""
    if kill != "never" and np.any(X[:, -1] == CULPRIT) and (
            kill == "every time" or first_to_arrive(kill)):
        kill_this_worker()
    F = np.array([problems.rosenbrock(x)[0] for x in X])
    G = np.array([problems.rosenbrock(x)[1] for x in X])
    return F, G


@pytest.fixture(scope="module")
def client():
    for module in (THIS, problems):
        cloudpickle.register_pickle_by_value(module)
    # One retry: a worker killed once is replaced and its task run again; a
    # task that kills every worker it meets fails after two deaths.
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        yield client
    for module in (THIS, problems):
        cloudpickle.unregister_pickle_by_value(module)


def assert_same(results, expected):
    assert len(results) == len(expected)
    for got, want in zip(results, expected):
        assert (got.status, got.nit, got.nfev, got.message) == (want.status, want.nit,
                                                               want.nfev, want.message)
        np.testing.assert_array_equal(got.x, want.x)


@pytest.mark.parametrize("killed", ["once", "every time"])
def test_solve_many_on_worker_processes_with_a_worker_killed(client, killed, tmp_path):
    marker = str(tmp_path / "killed") if killed == "once" else None
    problems_ = [STARTS[0], {"x0": STARTS[1], "fun": KillsItsWorker(marker)}, STARTS[2],
                 STARTS[3]]
    results = solve_many(problems_, problems.rosenbrock, executor=client.get_executor(),
                         **SOLVE)
    expected = [minimize(problems.rosenbrock, x0, **SOLVE) for x0 in STARTS]
    if killed == "once":
        assert os.path.exists(marker)  # a worker did die
        assert_same(results, expected)
    else:
        # The culprit's solve fails, and so may one that shared a dying
        # worker with it often enough for the scheduler to suspect it too:
        # each result is the solve's or a failure that says why.
        assert results[1].status == Status.FAILED
        for i, (result, want) in enumerate(zip(results, expected)):
            if result.status == Status.FAILED:
                assert not result.success
                assert result.message.startswith("KilledWorker: "), result.message
                np.testing.assert_array_equal(result.x, STARTS[i])
            else:
                assert_same([result], [want])


@pytest.mark.parametrize("killed", ["once", "every time"])
def test_minimize_batch_on_worker_processes_with_a_worker_killed(client, killed, tmp_path):
    X0 = np.concatenate([STARTS, STARTS + 0.25])
    X0[6, -1] = CULPRIT
    kill = str(tmp_path / "killed") if killed == "once" else killed
    whole = minimize_batch(rosenbrock_rows, X0, args=("never",), jac=True,
                           bounds=SOLVE["bounds"], options=SOLVE["options"])
    split = minimize_batch(rosenbrock_rows, X0, args=(kill,), jac=True,
                           bounds=SOLVE["bounds"], options=SOLVE["options"],
                           executor=client.get_executor())
    assert len(split) == len(X0)
    # The batch goes out in one chunk per CPU; the culprit's chunk is lost,
    # and so may be one that shared a dying worker with it (as above).
    chunks = np.array_split(np.arange(len(X0)), min(len(X0), os.cpu_count()))
    if killed == "once":
        assert os.path.exists(kill)  # a worker did die
        lost = []
    else:
        lost = np.flatnonzero(split.status == Status.FAILED).tolist()
        assert set(next(c for c in chunks if 6 in c)) <= set(lost)
        assert set(lost) == set().union(*(set(c) for c in chunks if set(c) & set(lost)))
    kept = [i for i in range(len(X0)) if i not in lost]
    for key in whole.keys():
        np.testing.assert_array_equal(getattr(split, key)[kept], getattr(whole, key)[kept],
                                      err_msg=key)
    assert [split.message(i) for i in kept] == [whole.message(i) for i in kept]
    for i in lost:
        assert (split.status[i], split.success[i]) == (Status.FAILED, False)
        assert np.isnan(split.fun[i])
        np.testing.assert_array_equal(split.x[i], X0[i])
        assert split.message(i).startswith("KilledWorker: ")
        assert split[i].message == split.message(i)
