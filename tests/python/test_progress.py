"""Progress of many solves: a tqdm bar when tqdm is there, paced lines on the
logger when it is not, a caller's hook; every problem counted once, and a
report that fails never fails the solves."""

import contextlib
import logging
import os
import sys
import types
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from orvosolver import solve_many
from orvosolver._progress import Progress
from problems import rosenbrock

STARTS = [np.array(x0) for x0 in ([-1.2, 1.0, -1.2, 1.0], [0.0, 0.0, 0.0, 0.0],
                                  [1.5, -1.0, 0.3, 2.0])]
BOUNDED = dict(jac=True, bounds=[(-3.0, 0.5), (None, None)] * 2, options={"maxcor": 5})


class Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


@pytest.fixture
def no_tqdm(monkeypatch):
    # A None in sys.modules makes the import fail, as if tqdm were not installed.
    monkeypatch.setitem(sys.modules, "tqdm", None)
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)


def install_fake_tqdm(monkeypatch, broken=False):
    """Puts a tqdm.auto in place whose bars record what is asked of them;
    a broken one fails on every update.  Returns the bars made."""
    bars = []

    class Bar:
        def __init__(self, **kwargs):
            self.kwargs, self.updates, self.closes = kwargs, [], 0
            bars.append(self)

        def update(self, count):
            self.updates.append(count)
            if broken:
                raise OSError("the terminal is gone")

        def close(self):
            self.closes += 1

    module = types.ModuleType("tqdm.auto")
    module.tqdm = Bar
    monkeypatch.setitem(sys.modules, "tqdm.auto", module)
    return bars


@pytest.fixture
def fake_tqdm(monkeypatch):
    return install_fake_tqdm(monkeypatch)


def messages(caplog):
    # Only the reports: the solves may log warnings of their own.
    return [message for message in (record.getMessage() for record in caplog.records
                                    if record.name == "orvosolver")
            if message.startswith("solve_many: ")]


def test_without_tqdm_lines_go_to_the_logger_at_most_one_per_interval(no_tqdm, caplog):
    caplog.set_level(logging.INFO, logger="orvosolver")
    clock = Clock()
    with Progress(10, "solve_many", True, clock=clock, interval=5.0) as progress:
        for now, count in [(1.0, 1), (4.9, 1), (5.0, 1), (6.0, 2), (12.0, 3)]:
            clock.now = now
            progress.advance(count)
        clock.now = 13.0
    assert messages(caplog) == [
        "solve_many: 3 of 10 problems finished (30%), 5.0 s elapsed, about 12 s left",
        "solve_many: 8 of 10 problems finished (80%), 12.0 s elapsed, about 3 s left",
        "solve_many: 8 of 10 problems finished (80%) in 13.0 s"]


@pytest.mark.parametrize("interrupted", [False, True], ids=["to the end", "interrupted"])
def test_a_tqdm_bar_counts_every_problem_and_is_closed_once(fake_tqdm, interrupted):
    stop = pytest.raises(KeyboardInterrupt) if interrupted else contextlib.nullcontext()
    with stop:
        with Progress(6, "solve_many", True) as progress:
            for count in (1, 2, 3):
                progress.advance(count)
            if interrupted:
                raise KeyboardInterrupt
    progress.close()
    [bar] = fake_tqdm
    assert (bar.kwargs["total"], bar.kwargs["unit"]) == (6, "problem")
    assert (sum(bar.updates), bar.closes) == (6, 1)


def test_a_callable_is_told_the_count_after_each_advance(fake_tqdm):
    calls = []
    with Progress(3, "solve_many", lambda done, total: calls.append((done, total))) as progress:
        progress.advance()
        progress.advance(2)
    assert calls == [(1, 3), (3, 3)]
    assert not fake_tqdm


# Each breaks one way of reporting; returns the progress option that uses
# it, and a count of the calls to the broken part.

def broken_bar(monkeypatch):
    bars = install_fake_tqdm(monkeypatch, broken=True)
    return True, lambda: sum(len(bar.updates) for bar in bars)


def broken_logger(monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    calls = []

    def refuse(record):
        calls.append(record)
        raise RuntimeError("no logging today")

    monkeypatch.setattr(logging.getLogger("orvosolver"), "filters", [refuse])
    return True, lambda: len(calls)


def broken_hook(monkeypatch):
    calls = []

    def hook(done, total):
        calls.append(done)
        raise ValueError("no hook today")

    return hook, lambda: len(calls)


@pytest.mark.parametrize("breaks, told", [(broken_bar, True), (broken_logger, False),
                                           (broken_hook, True)])
def test_a_report_that_fails_is_left_alone_and_never_raises(monkeypatch, caplog, breaks, told):
    caplog.set_level(logging.INFO, logger="orvosolver")
    enabled, calls = breaks(monkeypatch)
    progress = Progress(4, "solve_many", enabled, interval=0.0)
    progress.advance()
    failed = calls()
    assert failed > 0
    progress.advance(3)
    progress.close()
    assert calls() == failed
    # The logger says why the report stopped, unless it is what broke.
    assert any("progress reporting stopped after an error" in m
               for m in messages(caplog)) == told


def fails(x):
    raise ValueError("not here")


@pytest.mark.parametrize("threads", [False, True], ids=["default pool", "thread pool"])
def test_solve_many_reports_each_problem_once_and_returns_the_same_results(no_tqdm, caplog,
                                                                           threads):
    problems = STARTS + [{"x0": STARTS[0], "fun": fails}]
    if not threads:  # a death: its solve runs again, alone, and is counted once
        problems.append({"x0": STARTS[1], "fun": lambda x: os._exit(3)})
    caplog.set_level(logging.INFO, logger="orvosolver")
    with contextlib.ExitStack() as stack:
        executor = stack.enter_context(ThreadPoolExecutor(max_workers=2)) if threads else None
        quiet = solve_many(problems, rosenbrock, executor=executor, **BOUNDED)
        assert messages(caplog) == []
        shown = solve_many(problems, rosenbrock, executor=executor, progress=True, **BOUNDED)
    total = len(problems)
    assert messages(caplog)[-1].startswith(
        f"solve_many: {total} of {total} problems finished (100%) in ")
    assert [r.status for r in shown].count(-1) == total - len(STARTS)
    assert len(shown) == len(quiet)
    for got, want in zip(shown, quiet):
        assert (got.status, got.message, got.nit) == (want.status, want.message, want.nit)
        np.testing.assert_array_equal(got.x, want.x)
        np.testing.assert_array_equal(got.fun, want.fun)


class Interrupts:
    """A bound whose conversion to float is interrupted."""

    def __float__(self):
        raise KeyboardInterrupt


def test_an_interrupt_still_closes_the_bar(fake_tqdm):
    with pytest.raises(KeyboardInterrupt):
        solve_many([STARTS[0], {"x0": STARTS[1], "bounds": [(Interrupts(), None)] * 4}],
                   rosenbrock, progress=True, **BOUNDED)
    [bar] = fake_tqdm
    assert bar.closes == 1
