"""The result of a solve: a dict whose keys are also attributes."""

from __future__ import annotations

import sys
from enum import IntEnum
from typing import TYPE_CHECKING, Any, Dict, List

import numpy as np

if TYPE_CHECKING:
    # numpy.typing is newer than the oldest NumPy the package runs on.
    from numpy.typing import NDArray

    from orvosolver._status import Status

__all__ = ["OptimizeResult", "new_result"]


class OptimizeResult(Dict[str, Any]):
    """What a solve found, as a dict with attribute access.

    With SciPy installed the results are also
    ``scipy.optimize.OptimizeResult`` instances.  Every solve sets the
    attributes below up to ``nfd``.  A bound-constrained solve also sets
    ``hess_inv``; a constrained solve sets ``multipliers``, ``maxcv``,
    ``complementarity``, ``kkt_residual``, ``nit_outer`` and
    ``nfd_constraints``.

    Attributes
    ----------
    x : ndarray
        The final point.
    fun : float
        The objective at x.
    jac : ndarray
        The gradient of the objective at x (by finite differences when they
        supplied the gradients).
    projected_gradient : ndarray
        The gradient with its components that point out of the box at an
        active bound set to 0 (for a constrained solve, that of the last
        bound-constrained subproblem of the augmented Lagrangian method).
    status : int or Status
        Why the solve ended.  From `minimize` (and so `solve_many`)
        without constraints, SciPy's L-BFGS-B code: 0 converged, 1 an
        iteration or evaluation limit, 2 any other stop, 99 the callback
        raised ``StopIteration``.  With constraints, and from
        `minimize_batch`, orvosolver's `Status`: 0 ``CONVERGED``, 1
        ``NOT_CONVERGED``, 2 ``UNBOUNDED``, 3 ``INFEASIBLE``, 4
        ``NONFINITE_DIRECTION``, 5 ``NONFINITE_START``, 6 ``STOPPED`` (99
        from `minimize` when the callback stopped the solve); and -1
        ``FAILED`` from `solve_many` for a solve that raised.
    orvo_status : Status
        orvosolver's own status, whatever ``status`` holds.
    success : bool
        Whether the solve converged (``status`` 0).
    message : str
        A sentence that says what the status means for this solve.
    nit : int
        Iterations (of all L-BFGS-B runs, for a constrained solve).
    nfev : int
        Calls of the objective, those of finite differences included.
    njev : int
        Gradients of the objective computed.
    nfd : int
        How many of those gradients finite differences approximated.
    hess_inv : LinearOperator
        The final L-BFGS-B inverse Hessian approximation as an operator
        (``hess_inv @ v``, ``hess_inv.todense()``).
    multipliers : ndarray
        The Lagrange multipliers y, one per constraint value: the gradient
        of ``f + y.c(x)`` vanishes at the solution on the free variables,
        so y > 0 at an active upper limit and y < 0 at an active lower one.
    maxcv : float
        The largest constraint violation at x.
    complementarity : float
        0 when every inequality multiplier belongs to a limit the point
        touches, negative otherwise.
    kkt_residual : float
        The largest entry of the gradient of the Lagrangian ``f + y.c(x)``
        at x with the returned multipliers, projected onto the bounds: with
        ``maxcv`` and ``complementarity``, how far x is from a first-order
        (KKT) point.
    nit_outer : int
        The outer iterations of the augmented Lagrangian method.
    nfd_constraints : int
        Constraint Jacobians approximated by finite differences.
    """

    # The keys every solve sets, for type checkers; the constrained ones
    # below are present only after a constrained solve.
    x: NDArray[np.float64]
    fun: float
    jac: NDArray[np.float64]
    projected_gradient: NDArray[np.float64]
    status: Status
    success: bool
    message: str
    nit: int
    nfev: int
    njev: int
    nfd: int
    hess_inv: Any
    multipliers: NDArray[np.float64]
    maxcv: float
    complementarity: float
    kkt_residual: float
    nit_outer: int
    nfd_constraints: int

    def __getattr__(self, name: str) -> Any:
        try:
            return self[name]
        except KeyError as e:
            raise AttributeError(name) from e

    def __setattr__(self, name: str, value: Any) -> None:
        self[name] = value

    def __delattr__(self, name: str) -> None:
        try:
            del self[name]
        except KeyError as e:
            raise AttributeError(name) from e

    def __dir__(self) -> List[str]:
        return list(self.keys())

    def __repr__(self) -> str:
        # One "key: value" line per entry with the keys right-aligned, and
        # a value's further lines indented under its first, as SciPy prints
        # its results.
        if not self:
            return f"{type(self).__name__}()"
        width = max(len(str(key)) for key in self) + 1
        with np.printoptions(threshold=6, edgeitems=3, linewidth=sys.maxsize):
            lines = []
            for key, value in self.items():
                # str for arrays and NumPy scalars: "[1. 2.]" and "0.5"
                # read better than their reprs.
                plain = isinstance(value, (str, np.ndarray, np.generic))
                if isinstance(value, IntEnum):  # a Status: its number and name
                    text = f"{int(value)} ({value.name})"
                else:
                    text = str(value) if plain else repr(value)
                text = text.replace("\n", "\n" + " " * (width + 2))
                lines.append(f"{str(key).rjust(width)}: {text}")
        return "\n".join(lines)

    def __str__(self) -> str:
        return self.__repr__()


# With SciPy installed, results are also scipy.optimize.OptimizeResult
# instances (SciPy's global optimizers and isinstance checks take them).  The
# class is made on first use, so that importing orvosolver does not import
# SciPy, and is a module attribute so that results pickle.
_scipy_result: Any = None


def _result_class() -> type:
    global _scipy_result
    if _scipy_result is None:
        try:
            from scipy.optimize import OptimizeResult as SciPyResult
        except ImportError:
            _scipy_result = OptimizeResult
        else:
            class SciPyOptimizeResult(OptimizeResult, SciPyResult):  # type: ignore[misc]
                """orvosolver.OptimizeResult that is also a
                scipy.optimize.OptimizeResult."""

            SciPyOptimizeResult.__module__ = __name__
            SciPyOptimizeResult.__qualname__ = "SciPyOptimizeResult"
            _scipy_result = SciPyOptimizeResult
    result_class: type = _scipy_result
    return result_class


def __getattr__(name: str) -> Any:
    # Unpickling a result looks the SciPy-based class up by name.
    if name == "SciPyOptimizeResult":
        cls = _result_class()
        if cls is not OptimizeResult:
            return cls
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def new_result(**fields: Any) -> OptimizeResult:
    """An OptimizeResult of these fields (a SciPy one too, when SciPy is
    installed)."""
    result: OptimizeResult = _result_class()(**fields)
    return result
