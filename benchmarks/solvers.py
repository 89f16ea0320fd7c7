"""One solve of a benchmark Problem by each solver, with the same counting.

Every solver gets the problem's functions through a Counted wrapper, so
"evaluations" means the same thing for all of them: calls of the
objective-and-gradient function fg.  The wrapper also sums the time spent
inside fg, which the overhead figures subtract from the wall time.

Settings shared by the bound-constrained solvers (orvosolver's L-BFGS-B and
SciPy's): m correction pairs (SciPy's maxcor), pgtol on the largest projected
gradient entry (SciPy's gtol), and the relative-reduction test factr * eps,
where orvosolver's factr is fixed at 100 (SciPy's ftol = 100 * eps).
"""

from __future__ import annotations

import contextlib
import dataclasses
import os
import sys
import tempfile
import time
from typing import Optional

import numpy as np

EPS = np.finfo(float).eps
FACTR = 100.0  # orvosolver's default, not exposed by Orvo


@dataclasses.dataclass
class Settings:
    m: int = 10               # correction pairs
    pgtol: float = 1e-8       # projected-gradient tolerance
    maxiter: int = 10000      # L-BFGS-B iterations
    ctol: float = 1e-6        # feasibility wanted of the constrained solvers
    outer: int = 50           # augmented Lagrangian outer iterations
    # The inner tolerance of orvosolver's augmented Lagrangian: of the grid
    # {1e-5, 1e-6, 1e-8} x constraintsTol {1e-6, 1e-7, 1e-8} tried on the
    # constrained set, every inner tolerance up to 1e-6 with constraintsTol
    # 1e-6 solves the most problems (40 of 45); 1e-8 loses hs40, whose f then
    # misses f* by 4e-6 at the allowed violation 1e-6.
    al_pgtol: float = 1e-6


@dataclasses.dataclass
class Run:
    solver: str
    problem: str
    n: int
    f: float
    x: np.ndarray
    nfev: int                 # calls of fg, counted by the wrapper
    nit: int                  # the solver's own iteration count (outer for AL)
    seconds: float            # wall time of the solve call
    fg_seconds: float         # time inside fg
    status: str
    violation: float = 0.0    # max violation of bounds and constraints
    output: str = ""          # what the native solver printed


class Counted:
    """fg with a call counter and a clock."""

    def __init__(self, fg, keep_last=False):
        self.fg = fg
        self.calls = 0
        self.seconds = 0.0
        # Only on request: holding the last argument keeps an n-vector
        # alive, which the memory measurements would charge to the solver.
        self.keep_last = keep_last
        self.last_x: Optional[np.ndarray] = None

    def __call__(self, x):
        start = time.perf_counter()
        result = self.fg(x)
        self.seconds += time.perf_counter() - start
        self.calls += 1
        if self.keep_last:
            self.last_x = x
        return result


@contextlib.contextmanager
def captured_native_output(sink: list):
    """Sends what native code prints on file descriptors 1 and 2 to a
    temporary file (the tables would drown in it) and appends it to sink."""
    sys.stdout.flush()
    sys.stderr.flush()
    saved = os.dup(1), os.dup(2)
    with tempfile.TemporaryFile(mode="w+b") as tmp:
        os.dup2(tmp.fileno(), 1)
        os.dup2(tmp.fileno(), 2)
        try:
            yield
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
            os.close(saved[0])
            os.close(saved[1])
            tmp.seek(0)
            sink.append(tmp.read().decode(errors="replace"))


def violation(p, x) -> float:
    """Largest violation of a bound or constraint; inf where x or c(x) is not
    finite (a NaN would otherwise compare as no violation)."""
    if not np.all(np.isfinite(x)):
        return float("inf")
    v = max(0.0, float(np.max(p.lb - x, initial=0.0)), float(np.max(x - p.ub, initial=0.0)))
    if p.c is not None:
        with np.errstate(all="ignore"):
            c = np.asarray(p.c(x), dtype=float)
        if not np.all(np.isfinite(c)):
            return float("inf")
        v = max(v, float(np.max(p.cl - c, initial=0.0)), float(np.max(c - p.cu, initial=0.0)))
    return v


def dense_jacobian(p):
    """p.jac, the sparse Jacobian made dense, or the Jacobian built row by
    row from J^T e_i."""
    if p.jac is not None:
        return lambda x: np.asarray(p.jac(x), dtype=float)
    if p.jac_structure is not None:
        return lambda x: p.jac_sparse(x).toarray()
    eye = np.eye(p.m)
    return lambda x: np.array([p.cjprod(x, eye[i]) for i in range(p.m)])


# --- bound-constrained ---------------------------------------------------------

def orvo_lbfgsb(p, s: Settings) -> Run:
    from orvosolver.pyorvo import Orvo
    fg = Counted(p.fg)
    out = []
    with captured_native_output(out):
        start = time.perf_counter()
        x, f, pg, status, nit, nfev = Orvo().solve_unconstrained(
            fg, p.x0, p.lb, p.ub, s.pgtol, s.m, s.maxiter, False)
        seconds = time.perf_counter() - start
    return Run("orvosolver", p.name, p.n, float(f), x, fg.calls, int(nit), seconds, fg.seconds,
               str(status), violation(p, x), out[0])


def scipy_lbfgsb(p, s: Settings) -> Run:
    from scipy.optimize import Bounds, minimize
    fg = Counted(p.fg)
    start = time.perf_counter()
    r = minimize(fg, p.x0, jac=True, method="L-BFGS-B", bounds=Bounds(p.lb, p.ub),
                 options=dict(maxcor=s.m, gtol=s.pgtol, ftol=FACTR * EPS, maxiter=s.maxiter,
                              maxfun=100 * s.maxiter))
    seconds = time.perf_counter() - start
    return Run("scipy L-BFGS-B", p.name, p.n, float(r.fun), r.x, fg.calls, int(r.nit), seconds,
               fg.seconds, str(r.status), violation(p, r.x))


BOUND_SOLVERS = {"orvosolver": orvo_lbfgsb, "scipy L-BFGS-B": scipy_lbfgsb}


# --- general constraints -------------------------------------------------------

def orvo_auglag(p, s: Settings) -> Run:
    from orvosolver.pyorvo import Orvo
    fg = Counted(p.fg)
    out = []
    with captured_native_output(out):
        start = time.perf_counter()
        x, y, f, pg, compl, status, outer, nfev, inner = Orvo().solve_constrained(
            fg, p.x0, p.lb, p.ub, np.zeros(p.m), p.c, p.cjprod, p.cl, p.cu,
            s.al_pgtol, s.ctol, s.m, s.outer, False)
        seconds = time.perf_counter() - start
    return Run("orvosolver AL", p.name, p.n, float(f), x, fg.calls, int(outer), seconds,
               fg.seconds, str(status), violation(p, x), out[0])


def nlopt_auglag(p, s: Settings) -> Run:
    """NLopt's AUGLAG (the augmented Lagrangian of Birgin & Martínez, with
    the bound constraints passed to the subsolver) around LD_LBFGS with the
    same number of correction pairs, the constraints asked to hold to the
    feasibility tolerance of the comparison.

    The stopping tests are the best of a small grid tried on this set
    (relative ftol 1e-10 or xtol 1e-6 ... 1e-10 at either level): local
    xtol_rel 1e-8 and outer xtol_rel 1e-6 solve the most problems (40 of 45)
    with the fewest evaluations.  With ftol tests instead, LD_LBFGS often
    ends in NLopt's generic failure (nlopt.RuntimeError) and only 34 are
    solved."""
    import nlopt
    fg = Counted(p.fg, keep_last=True)
    jac = dense_jacobian(p)

    def objective(x, grad):
        f, g = fg(x)
        if grad.size > 0:
            grad[:] = g
        return float(f)

    opt = nlopt.opt(nlopt.LD_AUGLAG, p.n)
    local = nlopt.opt(nlopt.LD_LBFGS, p.n)
    local.set_vector_storage(s.m)
    local.set_xtol_rel(1e-8)
    opt.set_local_optimizer(local)
    opt.set_min_objective(objective)
    opt.set_lower_bounds(p.lb)
    opt.set_upper_bounds(p.ub)
    opt.set_xtol_rel(1e-6)
    opt.set_maxeval(100000)
    eq = p.cl == p.cu
    upper = ~eq & np.isfinite(p.cu)
    lower = ~eq & np.isfinite(p.cl)
    if eq.any():
        def equalities(result, x, grad):
            result[:] = np.asarray(p.c(x))[eq] - p.cl[eq]
            if grad.size > 0:
                grad[:] = jac(x)[eq]
        opt.add_equality_mconstraint(equalities, np.full(int(eq.sum()), s.ctol))
    if upper.any() or lower.any():
        k = int(upper.sum() + lower.sum())

        def inequalities(result, x, grad):
            c = np.asarray(p.c(x))
            result[:] = np.concatenate([c[upper] - p.cu[upper], p.cl[lower] - c[lower]])
            if grad.size > 0:
                J = jac(x)
                grad[:] = np.vstack([J[upper], -J[lower]])
        opt.add_inequality_mconstraint(inequalities, np.full(k, s.ctol))

    start = time.perf_counter()
    try:
        x = opt.optimize(np.clip(p.x0, p.lb, p.ub))
        status = str(opt.last_optimize_result())
    except Exception as error:  # RoundoffLimited and friends: keep the last point
        x = np.array(fg.last_x, dtype=float)
        status = type(error).__name__
    seconds = time.perf_counter() - start
    f = float(p.fg(x)[0])
    return Run("NLopt AUGLAG", p.name, p.n, f, x, fg.calls, opt.get_numevals(), seconds,
               fg.seconds, status, violation(p, x))


def _scipy_constraints(p):
    """Equalities and inequalities as separate constraints (SLSQP handles
    them apart and warns when one constraint mixes them)."""
    from scipy.optimize import NonlinearConstraint
    jac = dense_jacobian(p)
    out = []
    for rows in (p.cl == p.cu, p.cl != p.cu):
        if rows.any():
            out.append(NonlinearConstraint(lambda x, r=rows: np.asarray(p.c(x))[r],
                                           p.cl[rows], p.cu[rows],
                                           jac=lambda x, r=rows: jac(x)[r]))
    return out


def scipy_slsqp(p, s: Settings) -> Run:
    from scipy.optimize import Bounds, minimize
    fg = Counted(p.fg)
    start = time.perf_counter()
    r = minimize(fg, np.clip(p.x0, p.lb, p.ub), jac=True, method="SLSQP",
                 bounds=Bounds(p.lb, p.ub), constraints=_scipy_constraints(p),
                 options=dict(ftol=1e-12, maxiter=1000))
    seconds = time.perf_counter() - start
    return Run("scipy SLSQP", p.name, p.n, float(r.fun), r.x, fg.calls, int(r.nit), seconds,
               fg.seconds, str(r.status), violation(p, r.x))


def scipy_trust_constr(p, s: Settings) -> Run:
    import warnings

    from scipy.optimize import BFGS, Bounds, minimize
    fg = Counted(p.fg)
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = minimize(fg, np.clip(p.x0, p.lb, p.ub), jac=True, hess=BFGS(),
                     method="trust-constr", bounds=Bounds(p.lb, p.ub),
                     constraints=_scipy_constraints(p),
                     options=dict(gtol=s.pgtol, xtol=1e-12, maxiter=5000))
    seconds = time.perf_counter() - start
    return Run("scipy trust-constr", p.name, p.n, float(r.fun), r.x, fg.calls, int(r.nit),
               seconds, fg.seconds, str(r.status), violation(p, r.x))


def ipopt(p, s: Settings) -> Run:
    """Ipopt through cyipopt on the dense Jacobian of a small problem, with
    the limited-memory Hessian as on set (e) (benchmarks/large_constrained.py)."""
    import copy

    import large_constrained as L
    if p.jac_structure is None:
        p = copy.copy(p)
        rows, cols = np.nonzero(np.ones((p.m, p.n)))
        jac = p.jac
        p.jac_structure = (rows, cols)
        p.jac_values = lambda x: np.asarray(jac(x), dtype=float).reshape(-1)
    run = L.ipopt_lbfgs(p, s)
    run.solver = "Ipopt"
    return run


CONSTRAINED_SOLVERS = {"orvosolver AL": orvo_auglag, "NLopt AUGLAG": nlopt_auglag,
                       "scipy SLSQP": scipy_slsqp, "scipy trust-constr": scipy_trust_constr}


def solved(p, run: Run, rtol=1e-6, atol=1e-8, ctol=1e-6) -> bool:
    """f within rtol of f* (atol when f* = 0) and, with constraints, the
    bounds and constraints violated by at most ctol.  A feasible f below f*
    counts as solved too (the table marks it)."""
    if not np.isfinite(run.f):
        return False
    tol = atol if p.f_star == 0.0 else rtol * abs(p.f_star)
    return run.f - p.f_star <= tol and run.violation <= ctol
