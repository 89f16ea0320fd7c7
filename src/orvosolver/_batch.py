"""orvosolver.minimize_batch: many problems of one size, one vectorised call
of the user's function per round.

The solvers run by reverse communication (orvosolver._core.BatchSolver):
every problem under way runs natively, without the GIL and on all cores,
until it needs an evaluation; then the rows that wait are handed to the
user's function as one (r, n) array.  Each problem gets exactly the
iterates, statuses and counts that minimize gives it alone, as long as the
function computes each row the same way whatever the other rows are.
"""

from __future__ import annotations

import numbers
import os
import sys
from collections.abc import Mapping
from concurrent.futures import Executor
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Optional, Tuple

import numpy as np

from orvosolver import _core
from orvosolver._bounds import bounds_arrays, float_array
from orvosolver._differences import METHODS, difference_points
from orvosolver._objective import _step
from orvosolver._options import resolve
from orvosolver._result import OptimizeResult, new_result
from orvosolver._status import REASON_NAMES, REASONS, Status

if TYPE_CHECKING:
    from numpy.typing import ArrayLike, NDArray

    Matrix = NDArray[np.float64]

__all__ = ["BatchResult", "minimize_batch"]

_INF = float("inf")
# Problems under way at once, by default, per native thread: enough rows per
# call that the user's NumPy function runs at its vectorised speed, few
# enough that the solvers' states stay in the processor's caches between
# rounds (measured: at n = 2 and 10, 128 per thread solved 1.4 to 2 times
# as many problems per second as 2048 per thread).
_WINDOW_PER_THREAD = 128
# ... and at most this much memory for their limited memories (about
# (2 m + 10) n doubles each), so that large problems keep few under way.
_WINDOW_BYTES = 256 * 2**20


def _usable_cpus() -> int:
    # The CPUs this process may run on (taskset, a container's cpuset), not
    # all the machine's: more threads than CPUs only wait for each other.
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):  # not on Linux
        return os.cpu_count() or 1


def _default_window(threads: int, n: int, m: int) -> int:
    per_solver = 8 * (2 * m + 10) * n
    return max(threads, min(_WINDOW_PER_THREAD * threads, _WINDOW_BYTES // per_solver))




class BatchResult:
    """The results of `minimize_batch`: one entry per problem in arrays.

    ``result[i]`` is problem i as an `OptimizeResult` (with its message;
    its ``status`` is orvosolver's `Status`, not SciPy's code, and it holds
    no ``hess_inv``); ``len(result)`` is k and iterating gives the problems
    in order.

    Attributes
    ----------
    x : ndarray, (k, n)
        The final points.
    fun : ndarray, (k,)
        The objective at each point.
    jac : ndarray, (k, n)
        The gradient at each point.
    projected_gradient : ndarray, (k, n)
        The projected gradient at each point.
    status : ndarray, (k,)
        The codes of `Status`.
    success : ndarray, (k,)
        Whether each status is 0.
    nit, nfev, njev, nfd : ndarray, (k,)
        Iterations, calls of the objective, gradients, and gradients by
        finite differences, per problem.
    multipliers : ndarray, (k, mc)
        With constraints: the Lagrange multipliers.
    maxcv, complementarity, nit_outer : ndarray, (k,)
        With constraints: the largest violation, the complementarity
        measure and the outer iterations.
    """

    def __init__(self, arrays: Dict[str, Any], constrained: bool,
                 reasons: NDArray[np.intc], inconsistent: NDArray[np.bool_],
                 failures: Optional[Dict[int, str]] = None) -> None:
        self._arrays = arrays
        self._constrained = constrained
        self._reasons = reasons
        self._inconsistent = inconsistent
        # Problems that were never solved (status -1): their messages.
        self._failures: Dict[int, str] = failures or {}

    def __getattr__(self, name: str) -> Any:
        try:
            return self.__dict__["_arrays"][name]
        except KeyError:
            raise AttributeError(name) from None

    def __dir__(self) -> List[str]:
        return list(self._arrays)

    def keys(self) -> List[str]:
        return list(self._arrays)

    def __len__(self) -> int:
        return len(self._arrays["fun"])

    def message(self, i: int) -> str:
        """The sentence of `Status` for problem i's status; for a problem
        whose solve was lost with its worker, that worker's failure."""
        if i in self._failures:
            return self._failures[i]
        code = int(self._arrays["status"][i])
        reason = REASON_NAMES.get(int(self._reasons[i]))
        if self._constrained and code == Status.INFEASIBLE and self._inconsistent[i]:
            reason = "bounds"
        return Status.describe(code, constrained=self._constrained, reason=reason)

    def __getitem__(self, i: int) -> OptimizeResult:
        if not isinstance(i, numbers.Integral):
            raise TypeError(f"a BatchResult is indexed by problem, got {type(i).__name__}")
        k = len(self)
        if not -k <= i < k:
            raise IndexError(f"problem {i} of a batch of {k}")
        i = int(i) % k
        a = self._arrays
        code = int(a["status"][i])
        result = new_result(
            x=a["x"][i].copy(), fun=float(a["fun"][i]), jac=a["jac"][i].copy(),
            projected_gradient=a["projected_gradient"][i].copy(), status=Status(code),
            success=code == 0, message=self.message(i), nit=int(a["nit"][i]),
            nfev=int(a["nfev"][i]), njev=int(a["njev"][i]), nfd=int(a["nfd"][i]),
            orvo_status=Status(code))
        if "multipliers" in a:  # constraints were given (some may have no values)
            result.update(nit_outer=int(a["nit_outer"][i]),
                          multipliers=a["multipliers"][i].copy(), maxcv=float(a["maxcv"][i]),
                          complementarity=float(a["complementarity"][i]))
        return result

    def __iter__(self) -> Iterator[OptimizeResult]:
        return (self[i] for i in range(len(self)))

    def __repr__(self) -> str:
        status = self._arrays["status"]
        codes, counts = np.unique(status, return_counts=True)
        parts = ", ".join(f"{count} {Status(int(code)).name}" for code, count in
                          zip(codes, counts))
        return (f"<BatchResult of {len(self)} problems of {self._arrays['x'].shape[1]} "
                f"variables: {parts or 'none'}>")


# ---------------------------------------------------------------------------
# Arguments


def _matrix(values: Any, name: str) -> Matrix:
    if values is None:
        raise TypeError(f"{name} must be a (k, n) array of numbers, got None")
    try:
        arr = np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise TypeError(f"{name} must be a (k, n) array of numbers: {e}") from None
    if arr.ndim != 2:
        raise ValueError(f"{name} must be a (k, n) array, one problem per row, got shape "
                         f"{arr.shape}")
    return np.ascontiguousarray(arr)


def _batch_bounds(bounds: Any, k: int, n: int) -> Tuple[Matrix, Matrix]:
    """Shared bounds (anything minimize takes) or per-problem bounds: two
    (k, n) arrays (lb, ub), or an object with (k, n) attributes lb and ub."""
    sides = None
    if hasattr(bounds, "lb") and hasattr(bounds, "ub"):
        sides = (bounds.lb, bounds.ub)
    elif isinstance(bounds, (tuple, list)) and len(bounds) == 2:
        sides = (bounds[0], bounds[1])
    if sides is not None and any(np.ndim(side) == 2 for side in sides if side is not None):
        lb, ub = (np.full((k, n), default) if side is None else
                  float_array(side, "per-problem bounds") for side, default in
                  zip(sides, (-_INF, _INF)))
        for name, side in (("lb", lb), ("ub", ub)):
            if side.shape != (k, n) and np.ndim(side) == 2:
                raise ValueError(f"per-problem bounds: {name} has shape {side.shape}, expected "
                                 f"{(k, n)}")
            if np.isnan(side).any():
                raise ValueError(f"bounds: {name} contains NaN; use -inf or inf for no limit")
        return (np.ascontiguousarray(np.broadcast_to(lb, (k, n))),
                np.ascontiguousarray(np.broadcast_to(ub, (k, n))))
    lb1, ub1 = bounds_arrays(bounds, n)
    return (np.ascontiguousarray(np.broadcast_to(lb1, (k, n))),
            np.ascontiguousarray(np.broadcast_to(ub1, (k, n))))


def _per_problem(args: Tuple[Any, ...], k: int) -> Tuple[int, ...]:
    # The positions of the per-problem data among args: arrays whose first
    # dimension is k follow their rows, everything else is passed whole.
    return tuple(i for i, a in enumerate(args)
                 if isinstance(a, np.ndarray) and a.ndim >= 1 and a.shape[0] == k)


def _taken(args: Tuple[Any, ...], positions: Tuple[int, ...],
           rows: NDArray[np.intp]) -> Tuple[Any, ...]:
    if not positions:
        return args
    out = list(args)
    for i in positions:
        out[i] = args[i][rows]
    return tuple(out)


def _sliced(args: Tuple[Any, ...], rows: NDArray[np.intp], k: int) -> Tuple[Any, ...]:
    return _taken(args, _per_problem(args, k), rows)


def _row_values(values: Any, r: int, what: str) -> NDArray[np.float64]:
    if (type(values) is np.ndarray and values.dtype == np.float64 and values.shape == (r,)
            and values.flags.c_contiguous):
        return values  # what a vectorised function usually returns: no copy
    arr = float_array(values, what)
    if arr.size != r:
        raise ValueError(f"{what} returned {arr.size} values for {r} rows; expected one per row")
    return np.ascontiguousarray(arr.reshape(r))


def _row_matrix(values: Any, r: int, width: int, what: str) -> Matrix:
    if (type(values) is np.ndarray and values.dtype == np.float64
            and values.shape == (r, width) and values.flags.c_contiguous):
        return values
    arr = float_array(values, what)
    if arr.size != r * width or (arr.ndim == 2 and arr.shape != (r, width)):
        raise ValueError(f"{what} returned shape {arr.shape}; expected {(r, width)}")
    return np.ascontiguousarray(arr.reshape(r, width))


class _BatchConstraint:
    """One constraint for all problems: cl <= fun(X, *args) <= cu row by row,
    with J(X)^T V from jtprod(X, V, *args) or a dense jac(X, *args) of shape
    (r, mc, n)."""

    def __init__(self, con: Any, i: int, X0: Matrix, k: int) -> None:
        name = f"constraints[{i}]"
        self.name = name
        if isinstance(con, Mapping):
            unknown = sorted(set(con) - {"type", "fun", "jac", "jtprod", "args"}, key=str)
            if unknown:
                raise ValueError(f"{name} has unknown keys {unknown}")
            kind = con.get("type")
            if kind not in ("eq", "ineq"):
                raise ValueError(f"{name} has type {kind!r}; expected 'eq' or 'ineq'")
            fun, jac, jtprod = con.get("fun"), con.get("jac"), con.get("jtprod")
            self.args = tuple(con.get("args", ()))
            lower, upper = 0.0, (0.0 if kind == "eq" else _INF)
        elif hasattr(con, "fun") and hasattr(con, "lb") and hasattr(con, "ub"):
            fun, jac, jtprod = con.fun, getattr(con, "jac", None), None
            self.args = ()
            lower, upper = con.lb, con.ub
        else:
            raise TypeError(f"{name} must be a dict or a scipy.optimize.NonlinearConstraint, got "
                            f"{type(con).__name__}")
        if not callable(fun):
            raise TypeError(f"{name}: its fun must be a callable")
        if jtprod is None and not callable(jac):
            raise ValueError(f"{name} needs 'jtprod' (J(X)^T V row by row) or a callable 'jac' "
                             "(an (r, mc, n) array): minimize_batch takes no finite "
                             "differences for constraints")
        self.fun: Callable[..., Any] = fun
        self.jac: Optional[Callable[..., Any]] = jac if callable(jac) else None
        self.jtprod: Optional[Callable[..., Any]] = jtprod
        self.per_problem = _per_problem(self.args, k)
        values = float_array(fun(X0.copy(), *self.args), f"{name} (its fun)")
        self.size = 1 if values.ndim == 1 else int(values.shape[1])
        if values.ndim not in (1, 2) or values.shape[0] != k:
            raise ValueError(f"{name}: its fun returned shape {values.shape} for {k} rows; "
                             "expected (k,) or (k, mc)")
        self.cl = np.broadcast_to(float_array(lower, f"{name}: its lower limits"),
                                  (k, self.size))
        self.cu = np.broadcast_to(float_array(upper, f"{name}: its upper limits"),
                                  (k, self.size))

    # The points go to each block, and at the end the solutions themselves:
    # every call gets arrays of its own, so that a function that writes into
    # its arguments reaches neither another block's points nor the result.
    def values(self, X: Matrix, rows: NDArray[np.intp], k: int) -> Matrix:
        return _row_matrix(self.fun(X.copy(), *_taken(self.args, self.per_problem, rows)),
                           len(rows), self.size, f"{self.name} (its fun)")

    def products(self, X: Matrix, V: Matrix, rows: NDArray[np.intp], k: int) -> Matrix:
        r, n = X.shape
        args = _taken(self.args, self.per_problem, rows)
        if self.jtprod is not None:
            return _row_matrix(self.jtprod(X.copy(), V.copy(), *args), r, n,
                               f"{self.name} (its jtprod)")
        assert self.jac is not None
        jac = float_array(self.jac(X.copy(), *args), f"{self.name} (its jac)")
        if jac.shape != (r, self.size, n):
            if jac.shape == (r, n) and self.size == 1:
                jac = jac.reshape(r, 1, n)
            else:
                raise ValueError(f"{self.name}: its jac returned shape {jac.shape}; expected "
                                 f"{(r, self.size, n)}")
        return np.ascontiguousarray(np.einsum("rmn,rm->rn", jac, V))


class _BatchObjective:
    """The user's objective over rows, counting calls per problem as
    minimize counts them (nfev: evaluations of f, each difference point
    one; njev: gradients; nfd: of those, by differences)."""

    def __init__(self, fun: Callable[..., Any], jac: Any, args: Tuple[Any, ...], k: int,
                 n: int, LB: Matrix, UB: Matrix, eps: Any = 1e-8, rel_step: Any = None) -> None:
        if not callable(fun):
            raise TypeError(f"fun must be a callable, got {type(fun).__name__}")
        self.fun, self.args, self.k, self.n = fun, args, k, n
        self.per_problem = _per_problem(args, k)
        self.LB, self.UB = LB, UB
        self.gradient: Optional[Callable[..., Any]] = None
        self.method: Optional[str] = None
        # As minimize reads jac: '2-point' and '3-point' take relative steps,
        # None (and anything else that is not True or a callable) forward
        # differences with the absolute step eps.
        self.abs_step: Any = None
        self.rel_step: Any = None
        if jac is True:
            pass
        elif callable(jac):
            self.gradient = jac
        elif isinstance(jac, str) and jac in METHODS:
            self.method = jac
            self.rel_step = rel_step
        elif isinstance(jac, str) and jac == "cs":
            raise ValueError("jac='cs' (complex steps) is not supported by minimize_batch")
        else:
            self.method = "2-point"
            self.abs_step = _step(eps, n)
        self.nfev = np.zeros(k, dtype=np.int64)
        self.njev = np.zeros(k, dtype=np.int64)

    def __call__(self, X: Matrix, rows: NDArray[np.intp]) -> Tuple[NDArray[np.float64], Matrix]:
        r = len(rows)
        args = _taken(self.args, self.per_problem, rows)
        if self.method is not None:
            self.njev[rows] += 1
            return self._differences(X, rows)
        # With derivatives, each call is one evaluation and one gradient:
        # njev is nfev (counted once, and copied at the end).
        self.nfev[rows] += 1
        if self.gradient is None:
            out = self.fun(X, *args)
            try:
                F, G = out
            except (TypeError, ValueError):
                raise TypeError("with jac=True, fun must return (F, G): values (r,) and "
                                "gradients (r, n)") from None
        else:
            # X is used again for the gradients: fun gets a copy.
            F, G = self.fun(X.copy(), *args), self.gradient(X, *args)
        return (_row_values(F, r, "fun"),
                _row_matrix(G, r, self.n, "the gradients of fun (its second value)"
                            if self.gradient is None else "jac"))

    def _differences(self, X: Matrix, rows: NDArray[np.intp]
                     ) -> Tuple[NDArray[np.float64], Matrix]:
        assert self.method is not None
        r, n = X.shape
        # minimize's steps and quotients, over all rows at once: row by row
        # the same arithmetic, so a problem gets the gradient it gets alone.
        first, second, active = difference_points(self.method, X, self.LB[rows], self.UB[rows],
                                                  self.abs_step, self.rel_step)
        which, var = np.nonzero(active)  # row by row, variables in order
        count = len(which)
        blocks = [X]
        for values in (first, second):
            if values is None:
                continue
            points = X[which].copy()
            points[np.arange(count), var] = values[which, var]
            blocks.append(points)
        P = np.concatenate(blocks)
        point_rows = np.concatenate([rows] + [rows[which]] * (len(blocks) - 1))
        values = _row_values(self.fun(P, *_taken(self.args, self.per_problem, point_rows)),
                             len(P), "fun")
        per_row = np.bincount(which, minlength=r)
        self.nfev[rows] += 1 + per_row * (len(blocks) - 1)
        f0 = values[:r]
        G = np.zeros((r, n))
        with np.errstate(all="ignore"):
            dfa = values[r:r + count] - f0[which]
            da = first[which, var] - X[which, var]
            if second is None:
                G[which, var] = dfa / da
            else:
                dfb = values[r + count:] - f0[which]
                db = second[which, var] - X[which, var]
                three = (da != 0.0) & (db != 0.0) & (da != db)
                G[which, var] = np.where(
                    three, (dfa * (db / da) - dfb * (da / db)) / (db - da),
                    np.where(db != 0.0, dfb / db, dfa / da))
        return f0, G


# ---------------------------------------------------------------------------


def minimize_batch(fun: Callable[..., Any], X0: ArrayLike, args: Any = (), jac: Any = None,
                   bounds: Any = None, constraints: Any = (), tol: Optional[float] = None,
                   options: Optional[Mapping[str, Any]] = None, *,
                   executor: Optional[Executor] = None, progress: Any = False) -> BatchResult:
    """Minimise k independent problems of n variables at once.

    The solvers run natively, without the interpreter lock and on every
    core, until they need evaluations; then `fun` is called once with all
    the rows that wait.  Each problem gets exactly the iterates, status and
    counts that `minimize` gives it alone, provided `fun` computes a row
    the same way whatever the other rows are.

    Parameters
    ----------
    fun : callable
        ``fun(X, *args)`` for an (r, n) array ``X`` of the rows that need an
        evaluation: with ``jac=True`` it returns ``(F, G)``, the values (r,)
        and the gradients (r, n); otherwise the values alone.
    X0 : array_like, (k, n)
        One start point per row.
    args : tuple
        Extra arguments of `fun` and `jac`.  An array whose first dimension
        is k is per-problem data: each call receives the rows that match its
        ``X``.
    jac : True, callable, None, '2-point' or '3-point'
        True: `fun` returns the gradients; a callable:
        ``jac(X, *args) -> G``; None (the default), ``'2-point'`` or
        ``'3-point'``: finite differences with `minimize`'s steps, all the
        points of a round in one call of `fun`.
    bounds : optional
        Shared by all problems (anything `minimize` takes), or per problem
        as two (k, n) arrays ``(lb, ub)`` (or an object with such ``lb`` and
        ``ub``).
    constraints : optional
        A dict or a sequence of dicts ``{'type': 'eq' | 'ineq', 'fun': c,
        'jtprod': p or 'jac': J, 'args': ()}`` with ``c(X, *args) -> (r,
        mc)``, ``p(X, V, *args) -> (r, n)`` the rows of ``J(x)^T v``,
        ``J(X, *args) -> (r, mc, n)``; or
        ``scipy.optimize.NonlinearConstraint(c, lb, ub, jac=J)`` whose
        ``lb`` and ``ub`` may be (k, mc) arrays, one row per problem.
    tol : float, optional
        As `minimize`'s `tol`.
    options : dict, optional
        As `minimize`'s (``maxcor``, ``maxiter``, ``gtol``, ``ftol``,
        ``maxfun``, ``eps``, ``finite_diff_rel_step``, ``constraints_tol``,
        ``preset``, ``multipliers``: (k, mc) or (mc,)), and ``window``
        (problems under way at once, default 128 per thread, fewer when
        their limited memories would take more than 256 MiB) and
        ``threads`` (native threads, default one per CPU this process may
        use).
    executor : concurrent.futures.Executor, optional
        Splits the batch into chunks solved by the executor's workers
        (Dask's ``client.get_executor()`` included): `fun`, `jac` and
        `args` must then pickle (a process pool) or travel (Dask).  A chunk
        lost with its worker (a broken pool, Dask's ``KilledWorker`` once
        the scheduler gives up retrying it) fails its own problems only:
        status -1, x the start, NaN values, the error in
        ``result.message(i)``; when every chunk is lost, or a chunk raises
        anything else, the error is raised.
    progress : bool or callable
        True shows a bar over finished problems (tqdm when installed, else
        lines on the ``orvosolver`` logger); a callable is called as
        ``progress(done, total)``.

    Returns
    -------
    BatchResult
        Arrays over the problems; ``result[i]`` is problem i's
        `OptimizeResult`.  Statuses are `Status` codes, also without
        constraints.
    """
    X0 = _matrix(X0, "X0")
    k, n = X0.shape
    if n == 0:
        raise ValueError("X0 has no columns: the problems need at least one variable")
    extra = args if isinstance(args, tuple) else (args,)
    if executor is not None and k > 0:
        return _on_executor(executor, fun, X0, extra, jac, bounds, constraints, tol, options,
                            progress)
    LB, UB = _batch_bounds(bounds, k, n)

    items = [] if constraints is None else (
        [constraints] if isinstance(constraints, Mapping) or hasattr(constraints, "lb")
        else list(constraints))
    # The starts as the solvers use them (projected into consistent boxes),
    # for the constraints' first call: no function is called outside them.
    start = np.where(LB <= UB, np.minimum(np.maximum(X0, LB), UB), X0)
    blocks = [_BatchConstraint(con, i, start, k) for i, con in enumerate(items)]
    blocks = [b for b in blocks if b.size > 0]
    constrained = bool(blocks)
    # Constraints all of which have no values: the problems are solved as
    # bounded ones, and the result still says what it says of constraints.
    no_values = bool(items) and not constrained
    resolved = resolve(options, constrained=constrained, tol=tol, batch=True,
                       refused=("vectorized", "verbose", "disp", "workers", "callback"))
    own = resolved.own
    objective = _BatchObjective(fun, jac, extra, k, n, LB, UB, own["eps"],
                                own["finite_diff_rel_step"])
    num_corr = own["maxcor"]
    threads = own["threads"] or _usable_cpus()
    window = own["window"] or _default_window(threads, n, num_corr)

    y0 = cl = cu = None
    if constrained:
        cl = np.ascontiguousarray(np.concatenate([b.cl for b in blocks], axis=1))
        cu = np.ascontiguousarray(np.concatenate([b.cu for b in blocks], axis=1))
        wrong = np.argwhere(cl > cu)
        if len(wrong):
            row, col = (int(v) for v in wrong[0])
            raise ValueError(f"problem {row}: the lower limit {cl[row, col]} of constraint value "
                             f"{col} lies above its upper limit {cu[row, col]}")
        mc = cl.shape[1]
        y0 = np.zeros((k, mc))
        if own["multipliers"] is not None:
            y0 = np.ascontiguousarray(np.broadcast_to(
                float_array(own["multipliers"], "options['multipliers']"), (k, mc)))
    elif own["multipliers"] is not None:
        if not no_values:
            raise ValueError("options['multipliers'] needs constraints")
        given = float_array(own["multipliers"], "options['multipliers']")
        if given.size != 0:
            raise ValueError(f"options['multipliers'] has {given.size} values but the "
                             "constraints have 0")

    maxfun = own["maxfun"]
    # nfev per problem is the count the evaluation limit is checked against
    # (after each iteration, as minimize checks it).
    solver = _core.BatchSolver(X0, LB, UB, num_corr, resolved.core, window, threads,
                               y0, cl, cu, objective.nfev if maxfun is not None else None,
                               maxfun or 0)
    offsets = np.cumsum([0] + [b.size for b in blocks])
    from orvosolver._progress import Progress
    with Progress(k, "minimize_batch", progress) as bar:
        solver.advance()
        reported = 0
        while not solver.done:
            rows = solver.rows(0)
            if len(rows):
                F, G = objective(solver.points(0), rows)
                solver.answer_objective(F, G)
            if constrained:
                rows = solver.rows(1)
                if len(rows):
                    X = solver.points(1)
                    C = (blocks[0].values(X, rows, k) if len(blocks) == 1 else
                         np.concatenate([b.values(X, rows, k) for b in blocks], axis=1))
                    solver.answer_constraints(np.ascontiguousarray(C))
                rows = solver.rows(2)
                if len(rows):
                    X, V = solver.points(2), solver.multipliers()
                    R = blocks[0].products(X, np.ascontiguousarray(V[:, :offsets[1]]), rows, k)
                    for b, lo, hi in zip(blocks[1:], offsets[1:-1], offsets[2:]):
                        R = R + b.products(X, np.ascontiguousarray(V[:, lo:hi]), rows, k)
                    solver.answer_products(R)
            solver.advance()
            if solver.finished > reported:
                bar.advance(solver.finished - reported)
                reported = solver.finished
        if solver.finished > reported:
            bar.advance(solver.finished - reported)

    arrays = dict(solver.results)
    arrays["status"] = arrays["status"].astype(np.int64)
    arrays["success"] = arrays["status"] == 0
    arrays["nfev"] = objective.nfev
    arrays["njev"] = objective.njev if objective.method is not None else objective.nfev.copy()
    arrays["nfd"] = objective.njev if objective.method is not None else np.zeros(k, np.int64)
    for key in ("nit", "nit_outer"):
        if key in arrays:
            arrays[key] = arrays[key].astype(np.int64)
    reasons = arrays.pop("reason")
    if maxfun is not None:
        # A solve stopped by the limit reports 6 natively; minimize says 1
        # with the evaluation limit as the reason.
        limited = arrays["status"] == Status.STOPPED
        arrays["status"][limited] = Status.NOT_CONVERGED
        reasons[limited] = REASONS["evaluation_limit"]
        arrays["success"] = arrays["status"] == 0
    del arrays["solver_nfev"]
    inconsistent = np.any(LB > UB, axis=1)
    if constrained:
        all_rows = np.arange(k)
        C = np.concatenate([b.values(arrays["x"], all_rows, k) for b in blocks], axis=1)
        arrays["maxcv"] = np.maximum(np.max(cl - C, axis=1, initial=0.0),
                                     np.max(C - cu, axis=1, initial=0.0))
    elif no_values:
        arrays.update(multipliers=np.zeros((k, 0)), maxcv=np.zeros(k),
                      complementarity=np.zeros(k), nit_outer=np.zeros(k, np.int64))
    return BatchResult(arrays, constrained, reasons, inconsistent)


def _on_executor(executor: Executor, fun: Callable[..., Any], X0: Matrix, args: Tuple[Any, ...],
                 jac: Any, bounds: Any, constraints: Any, tol: Optional[float],
                 options: Optional[Mapping[str, Any]], progress: Any) -> BatchResult:
    """The batch in chunks, one per worker of the executor, each solved by
    minimize_batch in the worker (one native thread each)."""
    from orvosolver._progress import Progress

    k, n = X0.shape
    workers = getattr(executor, "_max_workers", None) or os.cpu_count() or 1
    chunks = [c for c in np.array_split(np.arange(k), min(k, int(workers))) if len(c)]
    LB, UB = _batch_bounds(bounds, k, n)
    given = dict(options or {})
    per_problem = given.pop("multipliers", None)
    futures = []
    for rows in chunks:
        chunk_options = {**given, "threads": 1}
        if per_problem is not None:
            y = float_array(per_problem, "options['multipliers']")
            chunk_options["multipliers"] = y[rows] if y.ndim == 2 else y
        chunk_constraints = _chunk_constraints(constraints, rows, k)
        futures.append(executor.submit(
            minimize_batch, fun, X0[rows], _sliced(args, rows, k), jac, (LB[rows], UB[rows]),
            chunk_constraints, tol, chunk_options))
    parts: List[Optional[BatchResult]] = []
    lost: List[Tuple[NDArray[np.intp], BaseException]] = []
    with Progress(k, "minimize_batch", progress) as bar:
        for future, rows in zip(futures, chunks):
            try:
                parts.append(future.result())
            except Exception as error:
                # A chunk lost with its worker fails its own rows only; an
                # error of the problem itself (a user's function raising) is
                # raised, as it is without an executor.
                if not _worker_lost(error) or len(lost) + 1 == len(chunks):
                    raise
                parts.append(None)
                lost.append((rows, error))
            bar.advance(len(rows))
    failures = {int(i): f"{type(error).__name__}: {error}" for rows, error in lost for i in rows}
    template = next(part for part in parts if part is not None)
    filled = [part if part is not None else _failed_part(template, X0[rows])
              for part, rows in zip(parts, chunks)]
    arrays = {key: np.concatenate([getattr(part, key) for part in filled])
              for key in template.keys()}
    return BatchResult(arrays, template._constrained,
                       np.concatenate([part._reasons for part in filled]),
                       np.concatenate([part._inconsistent for part in filled]), failures)


def _worker_lost(error: BaseException) -> bool:
    """Whether a chunk's future failed because its worker did: a broken
    process or thread pool, or a Dask worker that died running it (retried
    on others as the scheduler allows)."""
    from concurrent.futures import BrokenExecutor
    if isinstance(error, BrokenExecutor):
        return True
    distributed = sys.modules.get("distributed")
    killed = getattr(distributed, "KilledWorker", None)
    return killed is not None and isinstance(error, killed)


def _failed_part(template: BatchResult, X0: Matrix) -> BatchResult:
    """The rows of a lost chunk: the starts, NaN values, status -1."""
    r = len(X0)
    arrays: Dict[str, Any] = {}
    for key in template.keys():
        like = getattr(template, key)
        shape = (r,) + like.shape[1:]
        if like.dtype.kind == "f":
            arrays[key] = np.full(shape, np.nan)
        elif like.dtype.kind == "b":
            arrays[key] = np.zeros(shape, dtype=bool)
        else:
            arrays[key] = np.zeros(shape, dtype=like.dtype)
    arrays["x"] = X0.copy()
    arrays["status"][:] = Status.FAILED
    return BatchResult(arrays, template._constrained, np.zeros(r, dtype=np.intc),
                       np.zeros(r, dtype=bool))


def _chunk_constraints(constraints: Any, rows: NDArray[np.intp], k: int) -> Any:
    # Per-problem data of the constraints (their args, a NonlinearConstraint's
    # (k, mc) limits) follows the chunk's rows.
    if constraints is None:
        return None
    single = isinstance(constraints, Mapping) or hasattr(constraints, "lb")
    items = [constraints] if single else list(constraints)
    out = []
    for con in items:
        if isinstance(con, Mapping):
            con = dict(con)
            if "args" in con:
                con["args"] = _sliced(tuple(con["args"]), rows, k)
        elif hasattr(con, "lb") and hasattr(con, "ub"):
            import copy
            con = copy.copy(con)
            for side in ("lb", "ub"):
                value = np.asarray(getattr(con, side))
                if value.ndim == 2 and value.shape[0] == k:
                    setattr(con, side, value[rows])
        out.append(con)
    return out
