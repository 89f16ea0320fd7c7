"""orvosolver.solve_many: many independent solves on any executor."""

from __future__ import annotations

import os
from collections.abc import Mapping
from concurrent.futures import Executor, Future, ProcessPoolExecutor
from typing import Any, Callable, Dict, Iterable, List, Optional

import numpy as np

from orvosolver._minimize import minimize
from orvosolver._result import OptimizeResult
from orvosolver._status import Status

__all__ = ["solve_many"]


def _failure(error: BaseException, arguments: Mapping[str, Any]) -> OptimizeResult:
    try:
        x = np.array(arguments.get("x0"), dtype=np.float64).reshape(-1)
    except (TypeError, ValueError):
        x = np.empty(0)
    return OptimizeResult(
        x=x, fun=float("nan"), jac=np.full(len(x), np.nan), status=Status.FAILED, success=False,
        message=f"{type(error).__name__}: {error}", nit=0, nfev=0)


def _solve(arguments: Dict[str, Any]) -> OptimizeResult:
    # Runs in the executor's worker: a solve that raises is reported in its
    # own result, so one failure never hides the other results.
    try:
        return minimize(**arguments)
    except Exception as error:  # noqa: BLE001 - reported, not swallowed
        return _failure(error, arguments)


def solve_many(problems: Iterable[Any], fun: Optional[Callable[..., Any]] = None, *,
               executor: Optional[Executor] = None, **options: Any) -> List[OptimizeResult]:
    """Run many independent solves, one per problem or start point, on an
    executor, and return their results in the order of `problems`.

    Each item of `problems` is either a start point x0 (multistart: every
    solve uses `fun` and the keywords in `options`) or a dict of minimize's
    arguments for that solve, which override `fun` and `options`::

        solve_many(starts, rosen, bounds=[(0, 2)] * 4)
        solve_many([{"fun": f, "x0": x0, "constraints": c}, ...])

    `options` are minimize's keywords (jac, bounds, constraints, m, tol,
    options, callback).

    `executor` is any concurrent.futures.Executor: by default a
    ProcessPoolExecutor with a worker per core (at most one per problem),
    shut down before returning; an executor given is left running, so a Dask
    cluster's ``client.get_executor()`` or mpi4py's ``MPIPoolExecutor`` runs
    the solves unchanged.  Executors that use processes pickle the
    functions: define them at module level (lambdas and nested functions do
    not pickle), in a module the workers can import.

    A solve that raises (bad arguments, an exception in a user's function,
    a function that does not pickle) gives a result with success False,
    status -1 and the exception in message; the other solves go on.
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

    own = executor is None
    pool: Executor = (ProcessPoolExecutor(max_workers=min(len(tasks), os.cpu_count() or 1))
                      if executor is None else executor)
    try:
        futures: List[Optional[Future[OptimizeResult]]] = []
        submit_errors: Dict[int, BaseException] = {}
        for i, task in enumerate(tasks):
            try:
                futures.append(pool.submit(_solve, task))
            except Exception as error:  # noqa: BLE001 - e.g. a task that does not serialize
                futures.append(None)
                submit_errors[i] = error
        results = []
        for i, (task, future) in enumerate(zip(tasks, futures)):
            if future is None:
                results.append(_failure(submit_errors[i], task))
                continue
            try:
                results.append(future.result())
            except Exception as error:  # noqa: BLE001 - pickling, a worker that died
                results.append(_failure(error, task))
        return results
    finally:
        if own:
            pool.shutdown(wait=True)
