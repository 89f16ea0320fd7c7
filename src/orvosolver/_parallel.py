"""orvosolver.solve_many: many independent solves on any executor."""

from __future__ import annotations

import multiprocessing
import os
import pickle
import signal
import threading
from collections.abc import Mapping
from concurrent.futures import (BrokenExecutor, CancelledError, Executor, Future,
                                ProcessPoolExecutor, as_completed)
from concurrent.futures.process import BrokenProcessPool
from multiprocessing.connection import Connection
from multiprocessing.connection import wait as wait_for
from multiprocessing.context import BaseContext
from multiprocessing.process import BaseProcess
from typing import Any, Callable, Dict, Iterable, List, Optional, Set, Tuple, Union

import cloudpickle  # type: ignore[import-untyped]  # ships no types
import numpy as np

from orvosolver._minimize import minimize
from orvosolver._progress import Progress, ProgressOption
from orvosolver._result import OptimizeResult, new_result
from orvosolver._status import Status

__all__ = ["solve_many"]

# Breakages of solve_many's own pool that no running solve explains (a
# worker killed from outside while idle, or one that died before it began a
# solve) that are met with a fresh pool; after these, every solve left runs
# in a process of its own, where a death can only be its own.
_UNEXPLAINED_BREAKAGES = 2


def _failure(error: BaseException, arguments: Mapping[str, Any]) -> OptimizeResult:
    try:
        x = np.array(arguments.get("x0"), dtype=np.float64).reshape(-1)
    except (TypeError, ValueError):
        x = np.empty(0)
    return new_result(
        x=x, fun=float("nan"), jac=np.full(len(x), np.nan),
        projected_gradient=np.full(len(x), np.nan), status=Status.FAILED, success=False,
        message=f"{type(error).__name__}: {error}", nit=0, nfev=0, njev=0, nfd=0,
        orvo_status=Status.FAILED)


def _solve(arguments: Dict[str, Any]) -> OptimizeResult:
    # Runs in the executor's worker: a solve that raises is reported in its
    # own result, so one failure never hides the other results.  That holds
    # for SystemExit and the other BaseExceptions too (minimize re-raises
    # them after stopping the solve): they end this solve, not the batch.
    # KeyboardInterrupt alone goes on, to stop the caller.
    try:
        return minimize(**arguments)
    except KeyboardInterrupt:
        raise
    except BaseException as error:  # noqa: BLE001 - reported, not swallowed
        return _failure(error, arguments)


def _outcome(future: Future[OptimizeResult], arguments: Mapping[str, Any]) -> OptimizeResult:
    # Reads a finished future without raising what it holds, so an exception
    # raised in the caller's own thread (an interrupt, an exit) is never taken
    # for a solve's failure.
    try:
        error = future.exception()
    except CancelledError as cancelled:
        return _failure(cancelled, arguments)
    if error is None:
        return future.result()
    if isinstance(error, KeyboardInterrupt):
        raise error
    return _failure(error, arguments)


def _death(exitcode: Optional[int]) -> BrokenProcessPool:
    if exitcode is not None and exitcode < 0:
        try:
            how = f"killed by signal {signal.Signals(-exitcode).name}"
        except ValueError:
            how = f"killed by signal {-exitcode}"
    else:
        how = f"exit code {exitcode}"
    return BrokenProcessPool(f"the worker process running this solve died ({how})")


# ---------------------------------------------------------------------------
# solve_many's own pool.  A worker that dies breaks a ProcessPoolExecutor:
# every solve not yet finished fails with it.  Each worker therefore flags
# the solves it begins, in memory that outlives it.  After a breakage, the
# solves flagged but unfinished (the one that killed its worker, and those
# that happened to run beside it) are suspects: each runs again, alone in a
# process of its own, where dying names it as the culprit.  The solves never
# begun go back to a fresh pool at once.  So a solve runs at most twice,
# and a healthy one is never lost to another's death.

_begun: Any = None  # in a worker of the pool: one flag per solve of the batch


class _ByValue:
    """A solve's arguments on their way to a process of solve_many's own
    pool.  cloudpickle writes by value the functions that pickle could only
    name (lambdas, closures, nested functions, those of __main__ or a
    notebook), so they need not live in a module the workers can import.
    They are pickled when sent, in the pool's feeder thread, as the plain
    arguments would be: a large batch is never held serialised all at once,
    and a solve whose arguments do not pickle fails in its own future."""

    def __init__(self, arguments: Dict[str, Any]) -> None:
        self.arguments: Union[Dict[str, Any], Exception] = arguments

    def __reduce__(self) -> Tuple[Callable[[bytes], _ByValue], Tuple[bytes]]:
        return _by_value, (cloudpickle.dumps(self.arguments),)

    def unpacked(self) -> Dict[str, Any]:
        if isinstance(self.arguments, Exception):
            raise self.arguments
        return self.arguments


def _by_value(payload: bytes) -> _ByValue:
    # Runs in the receiving process before any solve does (in a pool's
    # worker, as it takes the solve from the queue): an error raised here
    # would end the worker and break the pool for every solve in it.  It is
    # kept instead, for the solve it belongs to to raise.
    carried = _ByValue.__new__(_ByValue)
    try:
        carried.arguments = pickle.loads(payload)
    except Exception as error:  # noqa: BLE001 - raised again by the solve
        carried.arguments = error
    return carried


def _keep_flags(flags: Any) -> None:
    global _begun
    _begun = flags


def _solve_flagged(index: int, carried: _ByValue) -> OptimizeResult:
    _begun[index] = 1
    return _solve(carried.unpacked())


def _solve_alone(connection: Connection, carried: _ByValue) -> None:
    # The body of a process that runs one suspect.  An error comes back as
    # such, for the parent to re-raise (an interrupt) or to report with the
    # solve's own x0 (arguments that did not unpickle); the end of the pipe
    # without a word is a death.
    outcome: Tuple[bool, Any]
    try:
        outcome = (True, _solve(carried.unpacked()))
    except BaseException as error:  # noqa: BLE001 - passed on to the parent
        outcome = (False, error)
    try:
        connection.send(outcome)
    except Exception as error:  # noqa: BLE001 - a result that does not pickle
        connection.send((False, error))
    connection.close()


class _Round:
    """A fresh process pool that runs the solves given, with a connection
    that becomes readable once every one of them has finished (or failed
    with the pool)."""

    def __init__(self, context: BaseContext, tasks: List[Dict[str, Any]], indices: List[int],
                 workers: int, progress: Progress) -> None:
        self.begun = context.RawArray("b", len(tasks))
        self.pool = ProcessPoolExecutor(max_workers=min(len(indices), workers),
                                        mp_context=context, initializer=_keep_flags,
                                        initargs=(self.begun,))
        self.ready, self._signal = multiprocessing.Pipe(duplex=False)
        self.futures: Dict[int, Future[OptimizeResult]] = {}
        self.unsent: List[int] = []  # the pool broke before they were submitted
        self.refused: Dict[int, Exception] = {}
        try:
            for i in indices:
                if self.unsent:
                    self.unsent.append(i)
                    continue
                try:
                    self.futures[i] = self.pool.submit(_solve_flagged, i, _ByValue(tasks[i]))
                except BrokenExecutor:
                    self.unsent.append(i)
                except Exception as error:  # noqa: BLE001 - reported in the solve's result
                    self.refused[i] = error
        except BaseException:
            self.close()
            raise
        # One signal, after the last future: a signal per future could fill
        # the pipe before it is read.
        remaining = len(self.futures)
        lock = threading.Lock()

        def finished(future: Future[OptimizeResult]) -> None:
            nonlocal remaining
            try:
                # Counted as it finishes, in the pool's thread, so that the
                # progress moves while the round runs; _read_round counts
                # the rest.  A solve lost with the pool is counted when it
                # runs again.
                if not future.cancelled() and not isinstance(future.exception(),
                                                              BrokenExecutor):
                    progress.advance()
            finally:
                # Whatever a caller's hook raised, the round must still end.
                with lock:
                    remaining -= 1
                    last = remaining == 0
                if last:
                    self._signal.send_bytes(b"")

        if not self.futures:
            self._signal.send_bytes(b"")
        for future in self.futures.values():
            future.add_done_callback(finished)

    def close(self) -> None:
        # Cancelling matters only on the way out of an error: a round read to
        # its end has no future left to cancel.
        self.pool.shutdown(wait=True, cancel_futures=True)
        self.ready.close()
        self._signal.close()


def _own_pool(tasks: List[Dict[str, Any]], progress: Progress) -> List[OptimizeResult]:
    context = multiprocessing.get_context()
    workers = os.cpu_count() or 1
    results: List[Optional[OptimizeResult]] = [None] * len(tasks)
    pending = list(range(len(tasks)))  # for the next pool
    suspects: List[int] = []           # each to run alone
    alone: Dict[Connection, Tuple[int, BaseProcess]] = {}
    current: Optional[_Round] = None
    unexplained = 0
    try:
        while pending or suspects or alone or current is not None:
            if current is None:
                # No pool's threads are alive here, so the new processes are
                # forked from a single thread.
                while suspects and len(alone) < workers:
                    i = suspects.pop(0)
                    started = _start_alone(context, tasks[i])
                    if isinstance(started, Exception):
                        results[i] = _failure(started, tasks[i])
                        progress.advance()
                    else:
                        alone[started[0]] = (i, started[1])
                if pending:
                    current = _Round(context, tasks, pending, workers, progress)
                    pending = []
            waiting: List[Connection] = list(alone)
            if current is not None:
                waiting.append(current.ready)
            for ready in wait_for(waiting):
                if current is not None and ready is current.ready:
                    pending, found = _read_round(current, tasks, results, progress)
                    current.close()
                    current = None
                    suspects.extend(found)
                    if pending and not found:
                        unexplained += 1
                        if unexplained >= _UNEXPLAINED_BREAKAGES:
                            suspects.extend(pending)
                            pending = []
                else:
                    assert isinstance(ready, Connection)
                    i, process = alone[ready]
                    results[i] = _read_alone(ready, process, tasks[i])
                    progress.advance()
                    del alone[ready]
    finally:
        # Left behind only on the way out of an error (an interrupt).
        if current is not None:
            current.close()
        for reader, (_, process) in alone.items():
            reader.close()
            process.terminate()
            process.join()
    return [result for result in results if result is not None]


def _start_alone(context: Any, arguments: Dict[str, Any]
                 ) -> Union[Exception, Tuple[Connection, BaseProcess]]:
    reader, writer = context.Pipe(duplex=False)
    process = context.Process(target=_solve_alone, args=(writer, _ByValue(arguments)))
    try:
        process.start()
    except Exception as error:  # noqa: BLE001 - reported in the solve's result
        reader.close()
        return error
    finally:
        writer.close()  # else the parent would never see the pipe's end
    return reader, process


def _read_round(current: _Round, tasks: List[Dict[str, Any]],
                results: List[Optional[OptimizeResult]],
                progress: Progress) -> Tuple[List[int], List[int]]:
    """Fills in the results of a finished round; returns the solves never
    begun, and the suspects: those begun but lost when the pool broke."""
    current.pool.shutdown(wait=True)  # after a breakage, the workers are gone
    for i, error in current.refused.items():
        results[i] = _failure(error, tasks[i])
        progress.advance()
    again = list(current.unsent)
    suspects: List[int] = []
    for i, future in current.futures.items():
        if not future.cancelled() and isinstance(future.exception(), BrokenExecutor):
            (suspects if current.begun[i] else again).append(i)
        else:
            if future.cancelled():  # not counted as it finished
                progress.advance()
            results[i] = _outcome(future, tasks[i])
    return sorted(again), suspects


def _read_alone(reader: Connection, process: BaseProcess,
                arguments: Dict[str, Any]) -> OptimizeResult:
    try:
        done, value = reader.recv()
    except EOFError:  # the process ended without a word: it died
        process.join()
        return _failure(_death(process.exitcode), arguments)
    except Exception as error:  # noqa: BLE001 - a result that does not unpickle
        done, value = False, error
    reader.close()
    process.join()
    if done:
        assert isinstance(value, OptimizeResult)
        return value
    if isinstance(value, KeyboardInterrupt):
        raise value
    return _failure(value, arguments)


def _given_executor(pool: Executor, tasks: List[Dict[str, Any]],
                    progress: Progress) -> List[OptimizeResult]:
    # Only a pool solve_many made is replaced when it breaks: the caller's
    # executor is theirs, so the solves it loses are reported as such.
    futures: List[Optional[Future[OptimizeResult]]] = []
    submit_errors: Dict[int, BaseException] = {}
    for i, task in enumerate(tasks):
        try:
            futures.append(pool.submit(_solve, task))
        except Exception as error:  # noqa: BLE001 - e.g. a task that does not serialize
            futures.append(None)
            submit_errors[i] = error
    # The results are collected in order, but counted as they finish, here
    # in the caller's thread: the executor's own threads (a Dask client's
    # event loop) are no place for a user's hook or a bar.
    finishing = as_completed([future for future in futures if future is not None])
    finished: Set[Future[OptimizeResult]] = set()
    results = []
    for i, (task, future) in enumerate(zip(tasks, futures)):
        if future is None:
            results.append(_failure(submit_errors[i], task))
            progress.advance()
            continue
        while future not in finished:
            finished.add(next(finishing))
            progress.advance()
        results.append(_outcome(future, task))  # pickling, a broken executor
    return results


def solve_many(problems: Iterable[Any], fun: Optional[Callable[..., Any]] = None, *,
               executor: Optional[Executor] = None, progress: ProgressOption = False,
               **options: Any) -> List[OptimizeResult]:
    """Run many independent solves, one per problem or start point, on an
    executor, and return their results in the order of `problems`.

    Parameters
    ----------
    problems : iterable
        Each item is either a start point ``x0`` (multistart: every solve
        uses `fun` and the keywords in `options`) or a dict of `minimize`'s
        arguments for that solve, which override `fun` and `options`::

            solve_many(starts, rosen, bounds=[(0, 2)] * 4)
            solve_many([{"fun": f, "x0": x0, "constraints": c}, ...])
    fun : callable, optional
        The objective of every solve whose item does not give its own.
    executor : concurrent.futures.Executor, optional
        By default a ``ProcessPoolExecutor`` with a worker per core (at
        most one per problem), shut down before returning.  An executor
        given is left running, so a Dask cluster's
        ``client.get_executor()`` or mpi4py's ``MPIPoolExecutor`` runs the
        solves unchanged.  The default pool sends the solves with
        cloudpickle, so lambdas, closures and functions defined in
        ``__main__`` or a notebook work there.  An executor given serializes
        them its own way: a ``ProcessPoolExecutor`` of the caller's pickles
        them, and so needs functions defined at module level, in a module
        its workers can import.
    progress : bool or callable
        Shows the solves as they finish: True draws a tqdm bar when tqdm is
        installed, and otherwise writes a line on the ``orvosolver`` logger
        at INFO every few seconds and at the end (shown once logging is
        configured, e.g. ``logging.basicConfig(level=logging.INFO)``).  A
        callable is called as ``progress(done, total)`` after each solve
        finished (on the default pool, from a thread of solve_many's own).
        A failure of the bar, the logger or the callable stops the report,
        never the solves.
    **options
        `minimize`'s keywords (``args``, ``method``, ``jac``, ``bounds``,
        ``constraints``, ``tol``, ``callback``, ``options``).

    Returns
    -------
    list of OptimizeResult
        One per item of `problems`, in their order.

    Notes
    -----
    A solve that raises (bad arguments, an exception in a user's function,
    a function that does not pickle, ``SystemExit`` or any other
    ``BaseException`` but ``KeyboardInterrupt``) gives a result with
    ``success`` False, ``status`` -1 and the exception in ``message``; the
    other solves go on.  A ``KeyboardInterrupt`` stops solve_many.

    A worker process that dies (a crash, ``os._exit``, a kill) breaks a
    process pool.  On the default pool, the solves that were running then
    run again, each alone in a process of its own: one whose process dies
    again gives status -1 and a message that says its worker died, with the
    exit code or signal; the solves not yet begun go on in a fresh pool.
    No solve runs more than twice, and no healthy solve is lost to another's
    death.  An executor given is not replaced: the solves that a broken
    executor (``concurrent.futures.BrokenExecutor``) did not finish give
    status -1 with the cause in ``message``.
    """
    common: Dict[str, Any] = dict(options)
    if fun is not None:
        common["fun"] = fun
    tasks: List[Dict[str, Any]] = []
    for item in problems:
        if isinstance(item, Mapping):
            tasks.append({**common, **item})
        else:
            tasks.append({**common, "x0": item})
    if not tasks:
        return []
    with Progress(len(tasks), "solve_many", progress) as reporter:
        if executor is None:
            return _own_pool(tasks, reporter)
        return _given_executor(executor, tasks, reporter)
