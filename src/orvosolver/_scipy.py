"""SciPy's side of the drop-in: SciPy's statuses and messages for L-BFGS-B,
calls handed to SciPy, fmin_l_bfgs_b, a method for scipy.optimize.minimize,
and patch_scipy(), which routes SciPy's own L-BFGS-B to ours.

SciPy runs L-BFGS-B through one function, scipy.optimize._minimize_lbfgsb
(looked up at call time both by minimize and by fmin_l_bfgs_b), so the patch
replaces that function in the two modules that call it: every call of
SciPy's L-BFGS-B then runs here, those made by code that imported minimize
or fmin_l_bfgs_b before the patch and those SciPy makes itself
(basinhopping's local minimiser, for one).  What the replacement cannot run
with SciPy's exact meaning (complex-step derivatives) goes to SciPy's own.
"""

from __future__ import annotations

import contextlib
from typing import Any, Callable, Dict, Optional, Tuple

import numpy as np

from orvosolver._status import Status

__all__ = ["fmin_l_bfgs_b", "patch_scipy", "run_in_scipy", "scipy_method", "scipy_outcome",
           "unpatch_scipy"]

STOP_ITERATION_STATUS = 99
STOP_ITERATION_MESSAGE = "`callback` raised `StopIteration`."
_CALLBACK_HALT = "STOP: CALLBACK REQUESTED HALT"

# SciPy's L-BFGS-B statuses and texts by our reason (warnflag 0 converged,
# 1 a limit, 2 anything else), with SciPy's "ABNORMAL: " before our sentence
# where SciPy has no text of its own.
_SCIPY: Dict[Optional[str], Tuple[int, str]] = {
    "projected_gradient": (0, "CONVERGENCE: NORM OF PROJECTED GRADIENT <= PGTOL"),
    "relative_reduction": (0, "CONVERGENCE: RELATIVE REDUCTION OF F <= FACTR*EPSMCH"),
    "iteration_limit": (1, "STOP: TOTAL NO. OF ITERATIONS REACHED LIMIT"),
    "evaluation_limit": (1, "STOP: TOTAL NO. OF F,G EVALUATIONS EXCEEDS LIMIT"),
    "callback": (2, _CALLBACK_HALT),
}


def scipy_outcome(status: int, reason: Optional[str]) -> Tuple[int, str]:
    """SciPy's (status, message) of L-BFGS-B for our status and reason."""
    if reason in _SCIPY:
        return _SCIPY[reason]
    if status == 0:  # converged without a recorded test: pgtol
        return _SCIPY["projected_gradient"]
    return 2, "ABNORMAL: " + Status.describe(status, reason=reason)


# ---------------------------------------------------------------------------
# SciPy's own functions, whether patched or not

_ORIGINAL: Dict[str, Any] = {}


def _scipy_minimize() -> Callable[..., Any]:
    try:
        import scipy.optimize
    except ImportError:
        raise ValueError("this method is not one of orvosolver's ('L-BFGS-B', 'auglag'); "
                         "other methods are handed to SciPy, which is not installed") from None
    function: Callable[..., Any] = scipy.optimize.minimize
    return function


def run_in_scipy(fun: Any, x0: Any, **arguments: Any) -> Any:
    """scipy.optimize.minimize with the same arguments (methods and
    derivatives that are SciPy's)."""
    return _scipy_minimize()(fun, x0, **arguments)


# ---------------------------------------------------------------------------
# The replacement of scipy.optimize._minimize_lbfgsb


def _is_no_value(value: Any) -> bool:
    # SciPy's marker of an option not given (fmin_l_bfgs_b passes disp and
    # iprint so), which must not count as given.
    if "no value" not in _ORIGINAL_MARKERS:
        try:
            from scipy._lib.deprecation import _NoValue
        except ImportError:  # pragma: no cover - a SciPy without the marker
            _NoValue = object()
        _ORIGINAL_MARKERS["no value"] = _NoValue
    return value is _ORIGINAL_MARKERS["no value"]


_ORIGINAL_MARKERS: Dict[str, Any] = {}


def _routes(jac: Any) -> bool:
    # Complex-step derivatives are SciPy's alone.
    return not (isinstance(jac, str) and jac == "cs")


def _lbfgsb_for_scipy(fun: Any, x0: Any, args: Any = (), jac: Any = None, bounds: Any = None,
                      callback: Any = None, **options: Any) -> Any:
    """SciPy's _minimize_lbfgsb run by orvosolver: the same arguments (the
    callback already wrapped by SciPy, taking an OptimizeResult), the same
    result, with SciPy's statuses; SciPy's minimize turns a callback's
    StopIteration into its status 99 itself."""
    if not _routes(jac):
        return _ORIGINAL["_minimize_lbfgsb"](fun, x0, args=args, jac=jac, bounds=bounds,
                                             callback=callback, **options)
    from scipy.optimize._optimize import _call_callback_maybe_halt

    from orvosolver._minimize import minimize
    given = {key: value for key, value in options.items() if not _is_no_value(value)}

    def halting(intermediate_result: Any) -> None:
        if _call_callback_maybe_halt(callback, intermediate_result):
            raise StopIteration

    result = minimize(fun, np.asarray(x0).ravel(), args=args, method="L-BFGS-B", jac=jac,
                      bounds=bounds, callback=None if callback is None else halting,
                      options=given)
    if result.status == STOP_ITERATION_STATUS:
        result.status, result.message = _SCIPY["callback"]
    return result


def patch_scipy() -> "_Patch":
    """Route SciPy's L-BFGS-B to orvosolver's inside this process.

    ``scipy.optimize.minimize(..., method='L-BFGS-B')`` (and minimize with
    bounds and no method), and ``scipy.optimize.fmin_l_bfgs_b``, then run
    orvosolver's L-BFGS-B with SciPy's arguments, options, defaults and
    result, also where a library (scikit-learn, statsmodels) makes the call.
    Everything else stays SciPy's.  Calling it again while patched changes
    nothing; `unpatch_scipy` undoes it too.

    Returns
    -------
    patch
        An object whose ``undo()`` restores SciPy, and which is a context
        manager that restores SciPy on leaving the block.

    Examples
    --------
    ::

        with orvosolver.patch_scipy():
            LogisticRegression(solver="lbfgs").fit(X, y)
    """
    import scipy.optimize._lbfgsb_py as lbfgsb_module
    import scipy.optimize._minimize as minimize_module
    if not _ORIGINAL:
        _ORIGINAL["_minimize_lbfgsb"] = minimize_module._minimize_lbfgsb
        minimize_module._minimize_lbfgsb = _lbfgsb_for_scipy
        lbfgsb_module._minimize_lbfgsb = _lbfgsb_for_scipy
    return _Patch()


def unpatch_scipy() -> None:
    """Undo `patch_scipy`: SciPy's L-BFGS-B is SciPy's again."""
    if not _ORIGINAL:
        return
    import scipy.optimize._lbfgsb_py as lbfgsb_module
    import scipy.optimize._minimize as minimize_module
    original = _ORIGINAL.pop("_minimize_lbfgsb")
    minimize_module._minimize_lbfgsb = original
    lbfgsb_module._minimize_lbfgsb = original


class _Patch(contextlib.AbstractContextManager):  # type: ignore[type-arg]
    """What patch_scipy() returns: undo(), and the with-form."""

    def undo(self) -> None:
        unpatch_scipy()

    def __exit__(self, *exc: Any) -> None:
        unpatch_scipy()


def scipy_patched() -> bool:
    """Whether patch_scipy() is in effect."""
    return bool(_ORIGINAL)


# ---------------------------------------------------------------------------
# fmin_l_bfgs_b and the method for scipy.optimize.minimize


def fmin_l_bfgs_b(func: Callable[..., Any], x0: Any, fprime: Optional[Callable[..., Any]] = None,
                  args: Any = (), approx_grad: Any = 0, bounds: Any = None, m: int = 10,
                  factr: float = 1e7, pgtol: float = 1e-5, epsilon: Any = 1e-8,
                  iprint: Any = None, maxfun: int = 15000, maxiter: int = 15000,
                  disp: Any = None, callback: Optional[Callable[..., Any]] = None,
                  maxls: int = 20) -> Tuple[Any, float, Dict[str, Any]]:
    """``scipy.optimize.fmin_l_bfgs_b``'s signature, meanings and return
    value, run by orvosolver's L-BFGS-B.

    ``func(x, *args)`` returns ``(f, gradient)`` unless `fprime` gives the
    gradient or `approx_grad` asks for forward differences with the
    absolute step `epsilon`.  `iprint` and `disp` are accepted without
    effect, as SciPy 1.15 deprecated them (with its DeprecationWarning).
    The other arguments are SciPy's: `m` correction pairs, the tolerances
    `factr` (in units of the machine epsilon) and `pgtol`, the limits
    `maxfun`, `maxiter` and `maxls`, and `callback`, called with the point
    after each iteration.

    Returns
    -------
    x : ndarray
        The final point.
    f : float
        The objective at x.
    d : dict
        ``'grad'`` (the gradient at x), ``'task'`` (SciPy's message),
        ``'funcalls'``, ``'nit'`` and ``'warnflag'`` (0 converged, 1 too
        many evaluations or iterations, 2 another stop, given in
        ``'task'``).
    """
    from orvosolver._minimize import minimize
    if approx_grad:
        jac: Any = None
    elif fprime is None:
        jac = True
    else:
        jac = fprime
    options: Dict[str, Any] = dict(maxcor=m, ftol=factr * float(np.finfo(float).eps),
                                   gtol=pgtol, eps=epsilon, maxfun=maxfun, maxiter=maxiter,
                                   maxls=maxls)
    if iprint is not None:
        options["iprint"] = iprint
    if disp is not None:
        options["disp"] = disp
    result = minimize(func, x0, args=args, method="L-BFGS-B", jac=jac, bounds=bounds,
                      callback=callback, options=options)
    if result.status == STOP_ITERATION_STATUS:
        result.status, result.message = _SCIPY["callback"]
    d = {"grad": result.jac, "task": result.message, "funcalls": result.nfev,
         "nit": result.nit, "warnflag": result.status}
    return result.x, result.fun, d


def scipy_method(fun: Callable[..., Any], x0: Any, args: Any = (), jac: Any = None,
                 hess: Any = None, hessp: Any = None, bounds: Any = None, constraints: Any = (),
                 callback: Optional[Callable[..., Any]] = None, **options: Any) -> Any:
    """orvosolver as a method of ``scipy.optimize.minimize`` (SciPy's
    protocol for custom methods).

    Runs L-BFGS-B, or the augmented Lagrangian method when constraints are
    given, with the options of `minimize` (`tol` arrives as the option
    ``'tol'``).

    Examples
    --------
    ::

        scipy.optimize.minimize(fun, x0, method=orvosolver.scipy_method, ...)
    """
    from orvosolver._minimize import minimize
    tol = options.pop("tol", None)
    return minimize(fun, x0, args=args, method=None, jac=jac, hess=hess, hessp=hessp,
                    bounds=bounds, constraints=constraints, tol=tol, callback=callback,
                    options=options)
