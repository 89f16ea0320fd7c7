# Types of the extension module orvosolver.pyorvo.

from typing import Any, Callable, Tuple

import numpy as np
from numpy.typing import NDArray

_Vector = NDArray[np.float64]

class Orvo:
    """The low-level interface that `orvosolver.minimize` builds on:
    positional arrays in, tuples out, no conversions, the reference preset
    of the solvers.

    Arrays are one-dimensional, contiguous float64 (read-only arrays are
    fine: nothing writes to them); n = 0 and, in `solve_constrained`,
    m = 0 are solved.  A NaN in ``lb``, ``ub``, ``cl`` or ``cu`` raises
    ``ValueError`` naming the array (use +-inf for no limit), and so does
    an array of the wrong length.  The functions receive fresh copies of
    the solver's vectors, so they may keep them.

    An ``Exception`` raised by a function is reported once through
    ``sys.unraisablehook`` and the evaluation counts as NaN: the solver
    steps back, or stops with status 5 at the start point.  CTRL-C ends the
    solve at the end of the current iteration with status 6.  A
    ``SystemExit``, or any other exception that is not an ``Exception``,
    stops the solve and is raised again once the native solver has
    returned.  The solvers print to the process's standard output and
    error.

    Parameters
    ----------
    debug_fg, debug_c, debug_cjprod : bool
        Print every call of ``fg``, ``c`` or ``cjprod`` with its arguments
        and results.  The switches are process-wide: the instance
        constructed last decides them for every instance.
    """

    def __init__(self, debug_fg: bool = False, debug_c: bool = False,
                 debug_cjprod: bool = False) -> None: ...
    def solve_unconstrained(
        self,
        fg: Callable[[_Vector], Tuple[float, _Vector]],
        x0: _Vector,
        lb: _Vector,
        ub: _Vector,
        tol: float,
        num_corr: int,
        maxiter: int,
        verbose: bool,
    ) -> Tuple[_Vector, float, _Vector, int, int, int]:
        """Minimise ``fg`` subject to ``lb <= x <= ub`` with L-BFGS-B.

        Parameters
        ----------
        fg : callable
            ``fg(x) -> (f, g)``, the objective and its gradient.
        x0, lb, ub : ndarray
            The start point and the bounds, n values each.
        tol : float
            The projected-gradient tolerance ``pgtol``.
        num_corr : int
            The number of correction pairs (at least 1).
        maxiter : int
            The iteration limit.
        verbose : bool
            Print the iteration table and the reason the solve stopped.

        Returns
        -------
        x : ndarray
            The final point.
        f : float
            The objective at x.
        pg : ndarray
            The projected gradient at x.
        status : int
            A code of `orvosolver.Status`.
        iterations, evaluations : int
            The iterations and the calls of ``fg``.
        """
    def solve_constrained(
        self,
        fg: Callable[[_Vector], Tuple[float, _Vector]],
        x0: _Vector,
        lb: _Vector,
        ub: _Vector,
        y0: _Vector,
        c: Callable[[_Vector], _Vector],
        cjprod: Callable[[_Vector, _Vector], _Vector],
        cl: _Vector,
        cu: _Vector,
        tol: float,
        constraintsTol: float,
        num_corr: int,
        maxiter: int,
        verbose: bool,
    ) -> Tuple[_Vector, _Vector, float, _Vector, float, int, int, int, int]:
        """Minimise ``fg`` subject to ``lb <= x <= ub`` and
        ``cl <= c(x) <= cu`` with the augmented Lagrangian method.

        Parameters
        ----------
        fg : callable
            ``fg(x) -> (f, g)``, the objective and its gradient.
        x0, lb, ub : ndarray
            The start point and the bounds, n values each.
        y0 : ndarray
            Start values of the multipliers, m values.
        c : callable
            ``c(x)``, the m constraint values.
        cjprod : callable
            ``cjprod(x, v)``, the product ``J(x)^T v`` of n values.
        cl, cu : ndarray
            The limits of the constraints (equal for an equality).
        tol : float
            The projected-gradient tolerance of the inner L-BFGS-B runs.
        constraintsTol : float
            The tolerance of the violation and of complementarity.
        num_corr : int
            The inner solver's number of correction pairs.
        maxiter : int
            The limit of outer iterations.
        verbose : bool
            Print each outer iteration and the inner runs' tables.

        Returns
        -------
        x : ndarray
            The final point.
        y : ndarray
            The Lagrange multipliers: positive at an active upper limit,
            negative at an active lower one.
        f : float
            The objective at x.
        pg : ndarray
            The projected gradient of the last inner run.
        complementarity : float
            0 when every inequality multiplier belongs to an active limit.
        status : int
            A code of `orvosolver.Status`.
        outer, evaluations, inner : int
            The outer iterations, the calls of ``fg`` and the inner
            L-BFGS-B iterations.
        """
    def __reduce__(self) -> Any: ...
    def __setstate__(self, state: Any) -> None: ...
