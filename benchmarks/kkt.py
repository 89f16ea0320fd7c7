"""An independent first-order check of a constrained solver's result, and
the verdict every benchmark gives a run.

For min f(x) subject to lb <= x <= ub and cl <= c(x) <= cu, a point x is a
first-order (KKT) point when it is feasible and multipliers exist, one per
active limit with the right sign, that make the gradient of the Lagrangian
vanish.  The check asks no solver for its multipliers (NLopt returns none,
and the others' sign conventions differ): at the returned x it finds the
best sign-constrained multipliers of the active constraints and bounds by
bounded least squares (the check of the test set's published solutions),
and measures what is left:

  violation       max over constraints and bounds, unscaled;
  stationarity    ||grad f - A_act^T y||_inf over the active rows A_act,
                  scaled by max(1, ||grad f||_inf);

a limit counts as active when its slack is below `active_rtol` relative to
its scale (1 + the size of the terms of the row at x).  On a sparse
Jacobian a direct certificate comes first (multipliers from one sparse
factorisation of the least-squares system, _direct_residual), the bounded
iterative solve only where that one fails.

Verdicts (Run.verdict):
  "solved"         feasible (violation <= ctol) and f within rtol of the
                   best known f* (or below it);
  "solved (local)" feasible, f above f*, and a verified KKT point: a
                   different local minimum (or stationary point) that the
                   first-order conditions accept;
  "failed"         anything else.
A degenerate minimiser (active constraints, zero multipliers) passes the
check like any other KKT point; a non-regular one (no multipliers exist,
Hock & Schittkowski's problem 13) passes only by reaching f*.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

import solvers as S

# A run's stationarity must be this small (relative) to count as a KKT
# point: loose enough for a solver held to 1e-8 on the projected gradient of
# a penalised problem, tight enough that an unconverged run fails.
STATIONARITY_RTOL = 1e-5
ACTIVE_RTOL = 1e-5


@dataclass
class Check:
    violation: float
    stationarity: float

    def kkt(self, ctol: float = 1e-6) -> bool:
        return self.violation <= ctol and self.stationarity <= STATIONARITY_RTOL


def _row_scale(J: np.ndarray, x: np.ndarray) -> np.ndarray:
    return 1.0 + np.abs(J * x).sum(axis=1)


# Above this many entries of the Jacobian the check works on sparse matrices
# (the large problems of set (e) give theirs by its nonzeros).
_DENSE_ENTRIES = 4_000_000


def check(p, x) -> Check:
    """The first-order check of x for problem p (a benchmarks Problem)."""
    from scipy.optimize import lsq_linear
    if p.m * p.n > _DENSE_ENTRIES or (p.m and p.jac is None):
        return _sparse_check(p, np.asarray(x, dtype=float), lsq_linear)

    x = np.asarray(x, dtype=float)
    g = np.asarray(p.fg(x)[1], dtype=float)
    lb, ub = p.lb, p.ub
    rows, lower, upper = [np.eye(p.n)], [np.abs(x - lb) <= ACTIVE_RTOL * (1 + np.abs(x))],\
        [np.abs(x - ub) <= ACTIVE_RTOL * (1 + np.abs(x))]
    violation = S.violation(p, x)
    if p.m:
        c = np.asarray(p.c(x), dtype=float)
        J = (np.asarray(p.jac(x), dtype=float).reshape(p.m, p.n) if p.jac is not None
             else p.jac_sparse(x).toarray())
        near = ACTIVE_RTOL * _row_scale(J, x)
        rows.insert(0, J)
        lower.insert(0, np.abs(c - p.cl) <= near)
        upper.insert(0, np.abs(c - p.cu) <= near)
    A = np.vstack(rows)
    at_lower, at_upper = np.concatenate(lower), np.concatenate(upper)
    active = at_lower | at_upper
    residual = g
    if active.any():
        # grad f = A_act^T y with y >= 0 at a lower limit (the row pushes f
        # up), y <= 0 at an upper one, free for an equality (both active).
        lo = np.where(at_lower & ~at_upper, 0.0, -np.inf)[active]
        hi = np.where(at_upper & ~at_lower, 0.0, np.inf)[active]
        At = A[active].T
        y = lsq_linear(At, g, bounds=(lo, hi), method="bvls", tol=1e-12).x
        residual = g - At @ y
    scale = max(1.0, float(np.max(np.abs(g), initial=0.0)))
    return Check(violation, float(np.max(np.abs(residual), initial=0.0)) / scale)


def _direct_residual(J, g, rows_lower, rows_upper, var_lower, var_upper, rounds=5):
    """A certificate of stationarity from a few sparse factorisations, or
    None.

    The active bounds' multipliers are free to absorb the gradient's
    components of their variables, so with F the other variables the
    constraints' multipliers y solve the least-squares problem
    min ||(g - J_A^T y)_F||_2 over the active rows A, through its augmented
    system

        [ I    B      ] [r]   [g_F]
        [ B^T  -eps I ] [y] = [ 0 ],   B = J_A[:, F]^T,

    whose small eps admits dependent rows.  The residual is g - J_A^T y less
    what the bounds' multipliers of the right sign take; a bound whose
    multiplier would have the wrong sign (a boundary condition's row, not
    the bound, holds that variable; or the variable lies near its bound by
    chance) frees its variable for the next round.  A row's multiplier of
    the wrong sign for its limit is set to zero, and the residual says
    whether the rest still certifies x (as it does where that sign is a
    rounding error's).  None when the factorisation fails."""
    import scipy.sparse as sp
    import scipy.sparse.linalg as sla
    rows = np.flatnonzero(rows_lower | rows_upper)
    lower_only = (rows_lower & ~rows_upper)[rows]
    upper_only = (rows_upper & ~rows_lower)[rows]
    held = var_lower | var_upper
    JA = J[rows]
    for _ in range(rounds):
        free = np.flatnonzero(~held)
        y = np.zeros(rows.size)
        if rows.size and free.size:
            B = JA[:, free].T.tocsc()
            eps = 1e-14 * max(1.0, float(abs(B).max()) ** 2)
            K = sp.bmat([[sp.identity(free.size), B], [B.T, -eps * sp.identity(rows.size)]],
                        format="csc")
            try:
                solution = sla.splu(K).solve(np.concatenate([g[free], np.zeros(rows.size)]))
            except RuntimeError:  # singular
                return None
            y = solution[free.size:]
            if not np.all(np.isfinite(y)):
                return None
            # y >= 0 at a lower limit alone, <= 0 at an upper one alone.
            y[lower_only] = np.maximum(y[lower_only], 0.0)
            y[upper_only] = np.minimum(y[upper_only], 0.0)
        residual = g - JA.T @ y
        # A bound's multiplier takes its component where the sign fits (>= 0
        # at a lower bound, <= 0 at an upper one; either at a fixed variable).
        takes = held & ((var_lower & var_upper) | (var_lower & (residual > 0.0)) |
                        (var_upper & (residual < 0.0)))
        wrong = held & ~takes & (residual != 0.0)
        residual[takes] = 0.0
        if not wrong.any():
            break
        held = held & ~wrong
    return residual


def active_sets(p, x, J):
    """Which limits the sparse check holds active at x, for J = J(x) sparse:
    (rows at their lower limit, rows at their upper one, variables at their
    lower bound, variables at their upper one); a row's tolerance scales
    with 1 + sum_j |J_ij x_j|."""
    c = np.asarray(p.c(x), dtype=float)
    scale = 1.0 + np.asarray(abs(J).multiply(np.abs(x)[None, :]).sum(axis=1)).ravel()
    near = ACTIVE_RTOL * scale
    bound_near = ACTIVE_RTOL * (1 + np.abs(x))
    return (np.abs(c - p.cl) <= near, np.abs(c - p.cu) <= near,
            np.abs(x - p.lb) <= bound_near, np.abs(x - p.ub) <= bound_near)


def _sparse_check(p, x, lsq_linear) -> Check:
    """check() on the sparse Jacobian (p.jac_sparse): a direct certificate
    first (_direct_residual), else a sparse bounded least-squares solve
    (trf with LSMR), which can take minutes on a stiff grid's Jacobian."""
    import scipy.sparse as sp
    g = np.asarray(p.fg(x)[1], dtype=float)
    violation = S.violation(p, x)
    J = p.jac_sparse(x).tocsr()
    rows_lower, rows_upper, var_lower, var_upper = active_sets(p, x, J)
    at_lower = np.concatenate([rows_lower, var_lower])
    at_upper = np.concatenate([rows_upper, var_upper])
    active = at_lower | at_upper
    scale_g = max(1.0, float(np.max(np.abs(g), initial=0.0)))
    direct = _direct_residual(J, g, rows_lower, rows_upper, var_lower, var_upper)
    direct = np.inf if direct is None else float(np.max(np.abs(direct), initial=0.0)) / scale_g
    if direct <= STATIONARITY_RTOL:
        return Check(violation, direct)
    residual = g
    if active.any():
        A = sp.vstack([J, sp.identity(p.n, format="csr")], format="csr")[np.flatnonzero(active)]
        lo = np.where(at_lower & ~at_upper, 0.0, -np.inf)[active]
        hi = np.where(at_upper & ~at_lower, 0.0, np.inf)[active]
        At = A.T.tocsr()
        # LSMR's own default cap (min(m, n) iterations per solve) stops it
        # short on a grid's Jacobian, whose conditioning grows with the
        # grid: at the hanging chain's n = 1e4 it left a residual of 3e-5
        # where the multipliers exist to 7e-8.
        y = lsq_linear(At, g, bounds=(lo, hi), method="trf", lsq_solver="lsmr",
                       tol=1e-12, max_iter=200, lsmr_maxiter=10 * sum(At.shape)).x
        residual = g - At @ y
    # Both are certificates: the smaller stands.
    stationarity = float(np.max(np.abs(residual), initial=0.0)) / scale_g
    return Check(violation, min(stationarity, direct))


def verdict(p, f: float, x, rtol: float = 1e-6, atol: float = 1e-8, ctol: float = 1e-6) -> str:
    """"solved", "solved (local)" or "failed" (see the module's docstring)."""
    if not np.isfinite(f) or x is None or not np.all(np.isfinite(x)):
        return "failed"
    x = np.asarray(x, dtype=float)
    if S.violation(p, x) > ctol:
        return "failed"
    tol = atol if p.f_star == 0.0 else rtol * abs(p.f_star)
    if f - p.f_star <= tol:
        return "solved"
    # Only a point above f* needs its multipliers (the bounded solve can
    # take minutes at n = 1e4).
    return "solved (local)" if check(p, x).kkt(ctol) else "failed"
