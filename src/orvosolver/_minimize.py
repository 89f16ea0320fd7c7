"""orvosolver.minimize: scipy.optimize.minimize's signature and meanings, with
L-BFGS-B and the augmented Lagrangian method of the native core behind it.

The front end only normalises and dispatches, as SciPy's _minimize.py does:
the arguments are read as SciPy reads them (_bounds, _constraints,
_objective), the options resolved against the core's tables (_options), the
solve run by _core, and the result written in SciPy's terms (_scipy)."""

from __future__ import annotations

import inspect
import warnings
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Tuple, Union

import numpy as np

from orvosolver import _core
from orvosolver._bounds import BoundsLike, bounds_arrays, vector
from orvosolver._constraints import Constraints, ConstraintsLike, Problem, blocks_of
from orvosolver._inverse_hessian import inverse_hessian
from orvosolver._objective import Objective, workers_map
from orvosolver._options import Resolved, resolve
from orvosolver._output import writer
from orvosolver._result import OptimizeResult, new_result
from orvosolver._scipy import (
    STOP_ITERATION_MESSAGE, STOP_ITERATION_STATUS, run_in_scipy, scipy_outcome)
from orvosolver._status import REASON_NAMES, Status

if TYPE_CHECKING:
    # numpy.typing is newer than the oldest NumPy the package runs on.
    from numpy.typing import ArrayLike, NDArray

    Vector = NDArray[np.float64]

__all__ = ["minimize"]

# The methods run here; any other name goes to SciPy.
_OURS = ("l-bfgs-b", "auglag")


def _method(method: Any, constraints: Any, jac: Any) -> Optional[str]:
    """"l-bfgs-b" or "auglag" for the methods run here, None for a call to
    hand to SciPy (another method, a custom method, complex-step jac)."""
    if callable(method):
        return None
    if method is None:
        name = "auglag" if _has_constraints(constraints) else "l-bfgs-b"
    elif isinstance(method, str) and method.lower() in _OURS:
        name = method.lower()
    else:
        return None
    if isinstance(jac, str) and jac == "cs":  # complex steps: SciPy's
        return None
    return name


def _has_constraints(constraints: Any) -> bool:
    # As SciPy's `if constraints:`, for a dict, an object and a sequence.
    if constraints is None:
        return False
    if isinstance(constraints, (list, tuple)):
        return len(constraints) > 0
    return True


def _extra_arguments(args: Any) -> Tuple[Any, ...]:
    # As SciPy: a tuple is the extra arguments, anything else one argument.
    return args if isinstance(args, tuple) else (args,)


# ---------------------------------------------------------------------------
# The callback


def wants_result(callback: Callable[..., Any]) -> bool:
    """SciPy's convention: a callback whose only parameter is named
    intermediate_result (positional or keyword-only) receives an
    OptimizeResult, any other the point."""
    try:
        parameters = inspect.signature(callback).parameters
    except (TypeError, ValueError):
        return False
    return set(parameters) == {"intermediate_result"}


def iteration_hook(callback: Optional[Callable[..., Any]], objective: Objective,
                   maxfun: Optional[int]) -> Optional[Callable[[Vector, Optional[float]], bool]]:
    """The per-iteration hook of the _core solves: calls the callback
    (callback(intermediate_result=...) or callback(x copy), as SciPy does) and
    returns True to stop the solve once more than maxfun evaluations were
    made (where SciPy's L-BFGS-B checks its maxfun: after an iteration).
    StopIteration from the callback passes through: _core stops the solve."""
    if callback is None and maxfun is None:
        return None
    if callback is not None and not callable(callback):
        raise TypeError(f"callback must be a callable, got {type(callback).__name__}")
    by_result = callback is not None and wants_result(callback)
    count = 0

    def hook(x: Vector, f: Optional[float]) -> bool:
        nonlocal count
        count += 1
        if callback is not None:
            if not by_result:
                callback(x)
            else:
                if f is None:  # the native side could not match x to an evaluation
                    f = objective.value(x)
                callback(intermediate_result=new_result(x=x, fun=float(f), nit=count))
        return maxfun is not None and objective.nfev > maxfun

    return hook


# ---------------------------------------------------------------------------
# Warnings SciPy gives for what a method does not use


def _warn_unused(name: str, hess: Any, hessp: Any, constraints: Any,
                 resolved: Resolved, options: Any) -> None:
    shown = "L-BFGS-B" if name == "l-bfgs-b" else "auglag"
    if hess is not None:
        warnings.warn(f"Method {shown} does not use Hessian information (hess).",
                      RuntimeWarning, stacklevel=3)
    if hessp is not None:
        warnings.warn(f"Method {shown} does not use Hessian-vector product information "
                      "(hessp).", RuntimeWarning, stacklevel=3)
    if name == "l-bfgs-b" and _has_constraints(constraints):
        warnings.warn("Method L-BFGS-B cannot handle constraints.", RuntimeWarning,
                      stacklevel=3)
    if resolved.own.get("return_all"):
        warnings.warn(f"Method {shown} does not support the return_all option.",
                      RuntimeWarning, stacklevel=3)
    given = options or {}
    if name == "l-bfgs-b" and ("iprint" in given or "disp" in given):
        warnings.warn("scipy.optimize: The `disp` and `iprint` options of the L-BFGS-B solver "
                      "are deprecated and will be removed in SciPy 1.18.0.",
                      DeprecationWarning, stacklevel=3)


# ---------------------------------------------------------------------------


def minimize(fun: Callable[..., Any], x0: ArrayLike, args: Any = (),
             method: Union[str, Callable[..., Any], None] = None,
             jac: Union[bool, str, None, Callable[..., Any]] = None, hess: Any = None,
             hessp: Any = None, bounds: BoundsLike = None, constraints: ConstraintsLike = (),
             tol: Optional[float] = None, callback: Optional[Callable[..., Any]] = None,
             options: Optional[Any] = None) -> OptimizeResult:
    """Minimise ``fun(x)`` subject to bounds and constraints, with
    ``scipy.optimize.minimize``'s signature and meanings.

    Without constraints the method is L-BFGS-B, with SciPy's options,
    defaults, statuses and messages; with constraints (or
    ``method='auglag'``) the augmented Lagrangian method, whose
    bound-constrained subproblems L-BFGS-B solves.  Any other method (and a
    custom method) is handed to ``scipy.optimize.minimize`` unchanged, so a
    wholesale import swap never breaks a call.

    Parameters
    ----------
    fun : callable
        ``fun(x, *args) -> f``, or ``(f, gradient)`` with ``jac=True``.
        ``x`` is a fresh 1-D float64 array.
    x0 : array_like, n values
        The start point.
    args : tuple, optional
        Extra arguments of `fun` and `jac` (and so of the evaluation the
        callback's result needs): ``fun(x, *args)``.  A value that is not a
        tuple is one argument.  A constraint dict has its own ``args``.
    method : str or callable, optional
        None (L-BFGS-B, or the augmented Lagrangian with constraints),
        ``'L-BFGS-B'`` or ``'auglag'`` (in any case) run here; other names
        go to SciPy.
    jac : callable, True, '2-point', '3-point' or None, optional
        A callable: ``jac(x, *args) -> gradient``.  True: `fun` returns
        ``(f, gradient)``.  ``'2-point'`` or ``'3-point'``: finite
        differences with relative steps (``options['finite_diff_rel_step']``,
        or ``sqrt(eps)`` and ``eps**(1/3)`` times ``max(1, abs(x_i))``).
        None (the default), False or anything else: forward differences with
        the absolute step ``options['eps']`` (1e-8), as SciPy's L-BFGS-B.
        Differences never evaluate `fun` outside the bounds.
    hess, hessp : optional
        Not used (the solvers build a limited-memory Hessian approximation
        from gradients); given, they warn as SciPy warns.
    bounds : optional
        Simple bounds ``lb <= x <= ub``: a sequence of n ``(low, high)``
        pairs with None for a missing side, two arrays ``(lb, ub)``, or any
        object with attributes ``lb`` and ``ub`` such as
        ``scipy.optimize.Bounds``.
    constraints : optional
        A constraint or a sequence of them, each mapped to
        ``cl <= c(x) <= cu``: a dict ``{'type': 'eq' | 'ineq', 'fun': c,
        'jac': J, 'jtprod': p, 'args': ()}`` (``'ineq'`` means
        ``c(x) >= 0``; ``J(x)`` gives the dense or SciPy sparse Jacobian or
        is ``'2-point'``/``'3-point'``; ``p(x, v)`` the product
        ``J(x)^T v``, used when given; with neither, forward differences), a
        ``scipy.optimize.NonlinearConstraint`` or a ``LinearConstraint``.
    tol : float, optional
        Sets ``gtol`` (``pgtol``) and ``ftol`` unless they are given, as
        SciPy's L-BFGS-B reads it.
    callback : callable, optional
        Called after each iteration: ``callback(intermediate_result)`` with
        an `OptimizeResult` holding ``x`` and ``fun`` when its one parameter
        is named ``intermediate_result``, else ``callback(xk)``.  Raising
        ``StopIteration`` ends the solve with SciPy's status 99.
    options : dict, optional
        SciPy's options of L-BFGS-B, with SciPy's defaults: ``maxcor`` (or
        ``m``), ``ftol`` (or ``factr = ftol / eps``), ``gtol`` (or
        ``pgtol``), ``eps``, ``maxfun``, ``maxiter``, ``maxls``,
        ``finite_diff_rel_step``, ``workers``, ``iprint`` and ``disp``
        (deprecated in SciPy, without effect); and ours:
        ``constraints_tol`` (or ``ctol``), ``verbose``, ``preset``
        (``'recommended'`` or ``'reference'``), ``multipliers``,
        ``vectorized``, and the advanced options of the core.
        `show_options` documents every one.  An unknown name warns
        (``OptimizeWarning``), as SciPy does.

    Returns
    -------
    OptimizeResult
        A ``scipy.optimize.OptimizeResult`` when SciPy is installed.
        SciPy's keys: ``x``, ``fun``, ``jac`` (the gradient at ``x``),
        ``nfev`` (calls of `fun`, those of finite differences included),
        ``njev`` (gradients), ``nit``, ``status``, ``message``, ``success``,
        and for L-BFGS-B ``hess_inv`` (the final inverse Hessian
        approximation as an operator).  Without constraints ``status`` and
        ``message`` are SciPy's L-BFGS-B codes and texts (0 converged, 1 a
        limit, 2 another stop, 99 the callback raised ``StopIteration``).
        Ours besides: ``orvo_status`` (a `Status`, our reason), ``nfd``
        (gradients by finite differences), ``projected_gradient``; with
        constraints ``multipliers``, ``maxcv``, ``complementarity``,
        ``kkt_residual``, ``nit_outer`` and ``nfd_constraints``, and ``status`` is
        orvosolver's own code (99 still when the callback stopped the
        solve).

    Notes
    -----
    An exception raised by `fun`, `jac`, a constraint function or the
    callback stops the solve and propagates to the caller.  CTRL-C ends the
    solve at the end of the current iteration.
    """
    name = _method(method, constraints, jac)
    if name is None:
        return run_in_scipy(fun, x0, args=args, method=method, jac=jac, hess=hess,
                            hessp=hessp, bounds=bounds, constraints=constraints, tol=tol,
                            callback=callback, options=options)
    x0 = vector(x0, "x0")
    n = len(x0)
    if n == 0:
        raise ValueError("x0 is empty")
    extra = _extra_arguments(args)
    constrained = name == "auglag" and _has_constraints(constraints)
    resolved = resolve(options, constrained=constrained, tol=tol)
    _warn_unused(name, hess, hessp, constraints, resolved, options)
    own = resolved.own
    lb, ub = bounds_arrays(bounds, n)
    if np.any(lb > ub):
        raise ValueError("An upper bound is less than the corresponding lower bound.")
    problem = Problem(x0, lb, ub, bool(own["vectorized"]), own["finite_diff_rel_step"])
    workers, pool = workers_map(own["workers"])
    try:
        objective = Objective(fun, jac, n, extra, problem, own["eps"], workers)
        blocks = blocks_of(constraints, problem) if constrained else []
        no_values = constrained and not blocks
        if no_values:  # constraints, all of them of no values: a bounded solve
            given = resolved.own.get("multipliers")
            count = 0 if given is None else len(vector(given, "options['multipliers']"))
            if count:
                raise ValueError(f"options['multipliers'] has {count} values but the "
                                 "constraints have 0")
            resolved = resolve(options, constrained=False, tol=tol)
            own = resolved.own
        num_corr = own["maxcor"]
        hook = iteration_hook(callback, objective, own["maxfun"])
        verbose = bool(resolved.value("verbose"))
        if no_values:
            result = _bounded(objective, x0, lb, ub, num_corr, resolved, hook, verbose)
            # Still a constrained result: what it says of the constraints is
            # that there is nothing to violate.
            result.update(multipliers=np.zeros(0), maxcv=0.0, complementarity=0.0,
                          kkt_residual=float(np.max(np.abs(result.projected_gradient),
                                                    initial=0.0)),
                          nit_outer=0, nfd_constraints=0)
            return result
        if not constrained:
            if own.get("multipliers") is not None:
                raise ValueError("options['multipliers'] needs constraints: they are the start "
                                 "values of the constraints' Lagrange multipliers")
            return _bounded(objective, x0, lb, ub, num_corr, resolved, hook, verbose)
        return _general(objective, blocks, x0, lb, ub, num_corr, resolved, hook, verbose)
    finally:
        if pool is not None:
            pool.shutdown()


def _stopped(status: int, stopped_by: Any) -> Tuple[int, Optional[str]]:
    """Our status and the name of its reason from a _core solve's result."""
    if stopped_by == "limit":  # the hook's evaluation limit
        return int(Status.NOT_CONVERGED), "evaluation_limit"
    if isinstance(stopped_by, str):
        return status, stopped_by
    return status, REASON_NAMES.get(int(stopped_by)) if stopped_by else None


def _bounded(objective: Objective, x0: Vector, lb: Vector, ub: Vector, num_corr: int,
             resolved: Resolved, hook: Any, verbose: bool) -> OptimizeResult:
    x, f, pg, status, nit, _, stopped_by, details = _core.solve_bounded(
        objective.fg, x0, lb, ub, num_corr, resolved.core, hook, writer(verbose))
    status, reason = _stopped(status, stopped_by)
    scipy_status, message = scipy_outcome(status, reason)
    if reason == "callback":  # as SciPy's minimize reports it
        scipy_status, message = STOP_ITERATION_STATUS, STOP_ITERATION_MESSAGE
    return new_result(
        fun=float(f), jac=details["gradient"], nfev=objective.nfev, njev=objective.njev,
        nit=nit, status=scipy_status, message=message, x=x, success=scipy_status == 0,
        hess_inv=inverse_hessian(details["s"], details["y"], details["theta"]),
        orvo_status=Status(status), projected_gradient=pg, nfd=objective.nfd)


def _sparse_jacobian(cons: Constraints, resolved: Resolved) -> Dict[str, Any]:
    """The Jacobian by its nonzeros for solve_general, where every block has
    a callable jac and the solver's Jacobian model is on (its pattern costs
    a call of jac at the start, and memory, that a solve without the model
    has no use for)."""
    structure = cons.jacobian_structure() if resolved.value("jacobian_model") else None
    if structure is None:
        return {}
    return dict(jac_rows=structure[0], jac_cols=structure[1], jac_values=cons.jacobian_values)


def _general(objective: Objective, blocks: List[Any], x0: Vector, lb: Vector, ub: Vector,
             num_corr: int, resolved: Resolved, hook: Any, verbose: bool) -> OptimizeResult:
    cons = Constraints(blocks)
    y0 = np.zeros(len(cons.cl))
    multipliers = resolved.own.get("multipliers")
    if multipliers is not None:
        y0 = vector(multipliers, "options['multipliers']")
        if len(y0) != len(cons.cl):
            raise ValueError(f"options['multipliers'] has {len(y0)} values but the constraints "
                             f"have {len(cons.cl)}")
    (x, y, f, pg, complementarity, status, outer, _, nit, stopped_by,
     details) = _core.solve_general(
        objective.fg, x0, lb, ub, y0, cons.c, cons.cjprod, cons.cl, cons.cu, num_corr,
        resolved.core, hook, writer(verbose), **_sparse_jacobian(cons, resolved))
    status, reason = _stopped(status, stopped_by)
    message = Status.describe(status, constrained=True, reason=reason)
    shown: int = Status(status)
    if reason == "callback":  # as SciPy's minimize reports it for every method
        shown, message = STOP_ITERATION_STATUS, STOP_ITERATION_MESSAGE
    return new_result(
        fun=float(f), jac=details["gradient"], nfev=objective.nfev, njev=objective.njev,
        nit=nit, status=shown, message=message, x=x, success=status == 0,
        orvo_status=Status(status), projected_gradient=pg, nfd=objective.nfd,
        nfd_constraints=sum(b.nfd for b in blocks), nit_outer=outer, multipliers=y,
        maxcv=cons.max_violation(x), complementarity=float(complementarity),
        # The projected gradient of the last inner run is that of the
        # Lagrangian with the multipliers just returned (grad f + J^T y, the
        # augmented Lagrangian's gradient after the update y = rho w).
        kkt_residual=float(np.max(np.abs(pg), initial=0.0)))
