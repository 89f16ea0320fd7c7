"""The objective as the solvers call it: f and its gradient from the user's
fun and jac, read as scipy.optimize.minimize reads them, with the calls
counted as SciPy counts them."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, Callable, Optional, Tuple

import numpy as np

from orvosolver._bounds import float_array, values_of
from orvosolver._constraints import Problem
from orvosolver._differences import METHODS, Differences

if TYPE_CHECKING:
    from numpy.typing import NDArray

    Vector = NDArray[np.float64]

__all__ = ["Objective", "number_of", "workers_map"]


class _Call:
    """fun(x, *args) as one picklable callable, for workers in other
    processes."""

    def __init__(self, fun: Callable[..., Any], args: Tuple[Any, ...]) -> None:
        self.fun = fun
        self.args = args

    def __call__(self, x: Vector) -> float:
        value = number_of(self.fun(x, *self.args))
        if value is None:
            raise TypeError("fun must return a number for finite differences")
        return value


def workers_map(workers: Any) -> Tuple[Optional[Callable[..., Any]], Any]:
    """SciPy's workers as a map-like callable, and the pool to shut down
    after the solve (or None): None or 1 evaluate in this process, an
    integer n > 1 (or -1, one per CPU) in a pool of processes, a callable
    is used as it is."""
    if workers is None or workers == 1:
        return None, None
    if callable(workers):
        return workers, None
    if isinstance(workers, bool) or not isinstance(workers, int) or workers == 0 or workers < -1:
        raise ValueError(f"options['workers'] must be None, a positive integer, -1 or a "
                         f"map-like callable, got {workers!r}")
    from concurrent.futures import ProcessPoolExecutor
    pool = ProcessPoolExecutor(None if workers == -1 else workers)
    return pool.map, pool


class Objective:
    """fun (and jac) as the solvers call them, counting the calls.

    jac as scipy.optimize.minimize reads it for L-BFGS-B: a callable gives
    the gradient; True means fun returns (f, gradient); '2-point' or
    '3-point' means finite differences with relative steps
    (finite_diff_rel_step, or SciPy's defaults); None, False or anything
    else means forward differences with the absolute step eps.

    nfev counts the calls of fun, those of the finite differences included
    (SciPy's meaning); njev the gradients computed, nfd how many of them
    by finite differences.
    """

    def __init__(self, fun: Callable[..., Any], jac: Any, n: int, args: Tuple[Any, ...],
                 problem: Problem, eps: Any = 1e-8, workers: Optional[Callable[..., Any]] = None
                 ) -> None:
        if not callable(fun):
            raise TypeError(f"fun must be a callable, got {type(fun).__name__}")
        self.fun = fun
        self.args = args
        self.n = n
        self.vectorized = problem.vectorized
        self.nfev = 0
        self.njev = 0
        self.nfd = 0
        self.gradient: Optional[Callable[..., Any]] = None
        self.differences: Optional[Differences] = None
        self.workers = workers
        if jac is True:
            self.mode = "combined"
        elif callable(jac):
            self.mode = "separate"
            self.gradient = jac
        elif isinstance(jac, str) and jac in METHODS:
            self.mode = "differences"
            self.differences = problem.differences(jac, workers=workers)
        else:
            # SciPy reads None, False and any jac it does not understand as
            # forward differences with the absolute step eps.
            self.mode = "differences"
            self.differences = problem.differences("2-point", abs_step=_step(eps, n),
                                                   workers=workers)
        if self.vectorized and self.mode != "differences":
            raise ValueError("options['vectorized'] needs the gradient by finite differences "
                             "(jac None, '2-point' or '3-point'): only then is fun called "
                             "at many points at once")

    # The calls of fun, counted.
    def _scalar(self, x: Vector) -> float:
        self.nfev += 1
        value = self.fun(x, *self.args)
        number = number_of(value)
        if number is None:
            hint = (": it returned a tuple, as fun does when it gives its gradient too; "
                    "pass jac=True" if isinstance(value, tuple) else "")
            raise TypeError("fun must return a number when jac is not True, got "
                            f"{type(value).__name__}{hint}")
        return number

    def _many(self, points: Vector) -> Vector:
        self.nfev += 1
        return float_array(self.fun(points, *self.args), "fun (vectorized)")

    # The solvers hand each call a fresh x; where x is used again after a call
    # of the user's function (for its gradient, its differences, a callback's
    # result), that call gets a copy, so a function that writes into its
    # argument cannot move the point.
    def value(self, x: Vector) -> float:
        """f(x) alone (for a callback that needs it)."""
        if self.mode == "combined":
            return self.fg(x.copy())[0]
        if self.vectorized:
            values = self._many(x[:, None].copy()).reshape(-1)
            if values.size != 1:
                raise ValueError(f"the vectorized fun returned {values.size} values for one "
                                 "point")
            return float(values[0])
        return self._scalar(x.copy())

    def fg(self, x: Vector) -> Tuple[float, Vector]:
        self.njev += 1
        if self.mode == "combined":
            self.nfev += 1
            out = self.fun(x, *self.args)
            try:
                f, g = out
            except (TypeError, ValueError):
                raise TypeError("with jac=True, fun must return (f, gradient), got "
                                f"{type(out).__name__}") from None
            number = number_of(f)
            if number is None:
                raise TypeError("with jac=True, fun must return (f, gradient) with f a number, "
                                f"got {type(f).__name__}")
            return number, values_of(g, self.n, "the gradient returned by fun")
        if self.mode == "separate":
            assert self.gradient is not None
            f = self._scalar(x.copy())
            return f, values_of(self.gradient(x, *self.args), self.n,
                                "the gradient returned by jac")
        assert self.differences is not None
        if not np.isfinite(x).all():
            # No difference quotient exists at an infinite or NaN point (a
            # start the user gave, or a step that overflowed): the
            # evaluation fails as a non-finite one does, and the solver
            # steps back or reports it, rather than the solve raising.
            return math.nan, np.full(self.n, math.nan)
        self.nfd += 1
        if self.vectorized:
            f, g = self.differences.value_and_gradient(self._many, x)
            return float(f), g
        f = self._scalar(x.copy())
        if self.workers is None:
            return f, self.differences.gradient(self._scalar, x, f)
        # The points go to the workers with the user's function alone (the
        # calls are counted here, where they cannot be in another process).
        calls = self.differences.calls
        g = self.differences.gradient(_Call(self.fun, self.args), x, f)
        self.nfev += self.differences.calls - calls
        return f, g


def _step(eps: Any, n: int) -> Any:
    step = np.asarray(eps, dtype=np.float64)
    if step.ndim > 1 or (step.ndim == 1 and step.size != n):
        raise ValueError(f"options['eps'] must be a number or {n} values, got shape "
                         f"{step.shape}")
    if not np.all(step > 0.0) or not np.all(np.isfinite(step)):
        raise ValueError("options['eps'] must be positive and finite")
    return step


def number_of(value: Any) -> Optional[float]:
    """The objective's value as a float, None when it is not one.  As SciPy
    reads it: a number, or an array (or list) holding one value."""
    try:
        return float(value)
    except (TypeError, ValueError):
        pass
    try:
        array = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError):
        return None
    return float(array.reshape(-1)[0]) if array.size == 1 else None
