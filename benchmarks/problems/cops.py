"""Four problems of COPS 3.0: E. D. Dolan, J. J. Moré and T. S. Munson,
"Benchmarking optimization software with COPS 3.0", Argonne National
Laboratory, Technical Memorandum ANL/MCS-TM-273 (2004).

Each is stated as in COPS (variables, constraints, start point), with the
discretisation size as the parameter:

  chain(nh)     hanging chain of length 4 between heights 1 and 3, nh
                trapezoidal intervals; n = 2 (nh + 1), m = nh + 3
  rocket(nh)    Goddard rocket, maximum final altitude, trapezoidal rule on
                nh intervals with free final time; n = 4 (nh + 1) + 1,
                m = 3 nh + 4
  polygon(nv)   largest polygon of diameter at most 1 with nv vertices (one
                of them at the origin); n = 2 nv, m = nv (nv - 1) / 2 + nv + 1
  elec(np)      np electrons on the unit sphere of least Coulomb potential
                (Thomson's problem); n = 3 np, m = np

Two reformulations, neither of which changes an optimal value:
- chain: COPS carries the running integrals of the potential energy and of
  the length as state variables (x2, x3) with their own trapezoidal
  equations; here the same trapezoidal sums are the objective and one
  length constraint, so only the heights x and slopes u remain.
- maximisation problems (rocket, polygon) are stated as minimisation of
  the negated objective, so f* = -(the published maximum).

Every problem gives the Jacobian by its nonzeros (jac_structure,
jac_values) and J^T v from them, in O(nonzeros); chain and rocket also
give the Hessian of the Lagrangian (hess_structure, hess_values).  elec's
objective sums over all np (np - 1) / 2 pairs and polygon has a constraint
for every pair of vertices, so these two grow with the square of their
size; chain and rocket are O(n).  polygon and elec have many local minima
(tag "multiple-minima").
"""

from __future__ import annotations

import numpy as np

try:
    from .base import Problem
except ImportError:  # imported as a top-level module (benchmarks/ on sys.path)
    from problems.base import Problem

INF = np.inf
SOURCE = "Dolan, Moré & Munson (2004), COPS 3.0, ANL/MCS-TM-273"


def _sparse_problem(name, x0, fg, rows, cols, values, cl, cu, **kw):
    """A Problem whose c comes with the fixed pattern (rows, cols) and
    values(x) -> (c, nonzeros); J^T v is summed from the nonzeros."""
    rows = np.ascontiguousarray(rows, dtype=np.int64)
    cols = np.ascontiguousarray(cols, dtype=np.int64)
    n = np.size(x0)

    def c(x):
        return values(x, False)

    def jac_values(x):
        return values(x, True)

    def cjprod(x, v):
        return np.bincount(cols, weights=jac_values(x) * np.asarray(v)[rows], minlength=n)

    return Problem(name, x0, fg, kw.pop("f_star", np.nan), c=c, cjprod=cjprod, cl=cl, cu=cu,
                   jac_structure=(rows, cols), jac_values=jac_values, **kw)


# ---------------------------------------------------------------------------
# Hanging chain (COPS problem "chain")


def chain(nh, f_star=np.nan):
    """min  h sum_j w_j x_j sqrt(1 + u_j^2)            (potential energy)
    s.t. x_{j+1} - x_j = h/2 (u_j + u_{j+1}),  j < nh   (x' = u)
         h sum_j w_j sqrt(1 + u_j^2) = L                (length)
         x_0 = a,  x_nh = b

    with h = 1/nh, trapezoidal weights w (1/2 at both ends), L = 4, a = 1,
    b = 3.  Variables: x_0..x_nh, then u_0..u_nh.  The start is COPS's:
    the parabola through (0, a) and (1, b) with slope 4|b - a|(t - 1/4)."""
    L, a, b = 4.0, 1.0, 3.0
    N = nh + 1
    h = 1.0 / nh
    w = np.ones(N)
    w[0] = w[-1] = 0.5
    t = np.arange(N) / nh
    tmin = 0.25 if b > a else 0.75
    x0 = np.concatenate([4.0 * abs(b - a) * t * (0.5 * t - tmin) + a,
                         4.0 * abs(b - a) * (t - tmin)])

    def fg(z):
        x, u = z[:N], z[N:]
        s = np.sqrt(1.0 + u * u)
        hw = h * w
        return float(hw @ (x * s)), np.concatenate([hw * s, hw * x * u / s])

    j = np.arange(nh)
    rows = np.concatenate([j, j, j, j, np.full(N, nh), [nh + 1, nh + 2]])
    cols = np.concatenate([j + 1, j, N + j, N + j + 1, N + np.arange(N), [0, nh]])

    def values(z, derivative):
        x, u = z[:N], z[N:]
        s = np.sqrt(1.0 + u * u)
        if derivative:
            half = np.full(nh, -0.5 * h)
            return np.concatenate([np.ones(nh), -np.ones(nh), half, half, h * w * u / s,
                                   [1.0, 1.0]])
        return np.concatenate([x[1:] - x[:-1] - 0.5 * h * (u[:-1] + u[1:]),
                               [h * (w @ s), x[0], x[-1]]])

    # The Lagrangian's Hessian: f and the length row are sums over the nodes
    # of x_j sqrt(1 + u_j^2) and sqrt(1 + u_j^2); the other rows are linear.
    nodes = np.arange(N)
    hess_rows = np.concatenate([N + nodes, N + nodes])
    hess_cols = np.concatenate([nodes, N + nodes])

    def hess_values(z, sigma, lam):
        x, u = z[:N], z[N:]
        s = np.sqrt(1.0 + u * u)
        hw = h * w
        return np.concatenate([sigma * hw * u / s, (sigma * x + lam[nh]) * hw / s**3])

    cl = np.concatenate([np.zeros(nh), [L, a, b]])
    return _sparse_problem(f"COPS chain nh={nh}", x0, fg, rows, cols, values, cl, cl.copy(),
                           f_star=f_star, source=SOURCE, tags=("cops", "chain"),
                           hess_structure=(hess_rows, hess_cols), hess_values=hess_values)


# ---------------------------------------------------------------------------
# Goddard rocket (COPS problem "rocket")

_H0, _V0, _M0, _G0 = 1.0, 0.0, 1.0, 1.0
_TC, _HC, _VC, _MC = 3.5, 500.0, 620.0, 0.6
_C = 0.5 * np.sqrt(_G0 * _H0)
_MF = _MC * _M0
_DC = 0.5 * _VC * _M0 / _G0
_TMAX = _TC * _G0 * _M0


def _rocket_dynamics(hh, v, m, T):
    """dv/dt = (T - D)/m - g and its partial derivatives."""
    E = np.exp(-_HC * (hh - _H0) / _H0)
    D = _DC * v * v * E
    dv = (T - D) / m - _G0 * (_H0 / hh) ** 2
    dv_h = (_HC / _H0) * D / m + 2.0 * _G0 * _H0**2 / hh**3
    dv_v = -2.0 * _DC * v * E / m
    dv_m = -(T - D) / (m * m)
    dv_T = 1.0 / m
    return dv, dv_h, dv_v, dv_m, dv_T


def _rocket_curvature(hh, v, m, T):
    """The second derivatives of dv/dt = (T - D)/m - g in (h, v, m, T) that
    are not zero: hh, vh, vv, mh, mv, mm, Tm."""
    a = _HC / _H0
    E = np.exp(-a * (hh - _H0))
    D = _DC * v * v * E
    return (-a * a * D / m - 6.0 * _G0 * _H0**2 / hh**4,
            2.0 * a * _DC * v * E / m,
            -2.0 * _DC * E / m,
            -a * D / (m * m),
            2.0 * _DC * v * E / (m * m),
            2.0 * (T - D) / m**3,
            -1.0 / (m * m))


def rocket(nh, f_star=np.nan):
    """max h(t_f) of a vertically launched rocket (Goddard's problem) with
    thrust T as the control:

        h' = v,   v' = (T - D(h, v)) / m - g(h),   m' = -T / c,
        D = D_c v^2 exp(-h_c (h - h0) / h0),   g = g0 (h0 / h)^2,

    h(0) = 1, v(0) = 0, m(0) = 1, m(t_f) = 0.6, 0 <= T <= 3.5, h >= 1,
    v >= 0, 0.6 <= m <= 1; the dynamics by the trapezoidal rule on nh steps
    of length `step` = t_f / nh, itself a variable.  Variables: h_0..h_nh,
    v_0..v_nh, m_0..m_nh, T_0..T_nh, step.  Start as in COPS: h = 1,
    v = t (1 - t), m linear from 1 to 0.6, T = T_max / 2, step = 1 / nh."""
    N = nh + 1
    n = 4 * N + 1
    t = np.arange(N) / nh
    x0 = np.concatenate([np.ones(N), t * (1.0 - t), (_MF - _M0) * t + _M0,
                         np.full(N, _TMAX / 2.0), [1.0 / nh]])
    lb = np.concatenate([np.full(N, _H0), np.zeros(N), np.full(N, _MF), np.zeros(N), [0.0]])
    ub = np.concatenate([np.full(3 * N, INF), np.full(N, _TMAX), [INF]])
    ub[2 * N:3 * N] = _M0
    iH, iV, iM, iT, iS = 0, N, 2 * N, 3 * N, 4 * N
    top = iH + nh

    def fg(z):
        g = np.zeros(n)
        g[top] = -1.0
        return -float(z[top]), g

    i = np.arange(1, N)          # the step from node i-1 to node i
    k = i - 1                    # its row in each block
    rA, rB, rC = k, nh + k, 2 * nh + k
    step_col = np.full(nh, iS)
    rows = np.concatenate([
        rA, rA, rA, rA, rA,
        rB, rB, rB, rB, rB, rB, rB, rB, rB,
        rC, rC, rC, rC, rC,
        3 * nh + np.arange(4)])
    cols = np.concatenate([
        iH + i, iH + i - 1, iV + i, iV + i - 1, step_col,
        iV + i, iV + i - 1, iH + i, iH + i - 1, iM + i, iM + i - 1, iT + i, iT + i - 1,
        step_col,
        iM + i, iM + i - 1, iT + i, iT + i - 1, step_col,
        [iH, iV, iM, iM + nh]])

    def values(z, derivative):
        hh, v, m, T, s = z[iH:iV], z[iV:iM], z[iM:iT], z[iT:iS], z[iS]
        dv, dv_h, dv_v, dv_m, dv_T = _rocket_dynamics(hh, v, m, T)
        if not derivative:
            return np.concatenate([
                hh[1:] - hh[:-1] - 0.5 * s * (v[1:] + v[:-1]),
                v[1:] - v[:-1] - 0.5 * s * (dv[1:] + dv[:-1]),
                m[1:] - m[:-1] + 0.5 * s * (T[1:] + T[:-1]) / _C,
                [hh[0], v[0], m[0], m[-1]]])
        one = np.ones(nh)
        hs = 0.5 * s
        return np.concatenate([
            one, -one, -hs * one, -hs * one, -0.5 * (v[1:] + v[:-1]),
            one - hs * dv_v[1:], -one - hs * dv_v[:-1], -hs * dv_h[1:], -hs * dv_h[:-1],
            -hs * dv_m[1:], -hs * dv_m[:-1], -hs * dv_T[1:], -hs * dv_T[:-1],
            -0.5 * (dv[1:] + dv[:-1]),
            one, -one, (hs / _C) * one, (hs / _C) * one, 0.5 * (T[1:] + T[:-1]) / _C,
            np.ones(4)])

    # The Lagrangian's Hessian (f is linear): the rows of v' couple node j's
    # (h, v, m, T) through the curvature of dv/dt and each of them with the
    # step; those of h' and m' couple the step with v_j and T_j.  Node j
    # enters the rows of the steps j - 1 and j, whose multipliers add.
    nodes = np.arange(N)
    block_rows, block_cols = zip((iH, iH), (iV, iH), (iV, iV), (iM, iH), (iM, iV), (iM, iM),
                                 (iT, iM))
    hess_rows = np.concatenate([r + nodes for r in block_rows] + [np.full(4 * N, iS)])
    hess_cols = np.concatenate([c + nodes for c in block_cols] +
                               [iH + nodes, iV + nodes, iM + nodes, iT + nodes])

    def node_sums(lam_rows):
        out = np.zeros(N)
        out[1:] += lam_rows
        out[:-1] += lam_rows
        return out

    def hess_values(z, sigma, lam):
        hh, v, m, T, s = z[iH:iV], z[iV:iM], z[iM:iT], z[iT:iS], z[iS]
        lam_h, lam_v, lam_m = node_sums(lam[:nh]), node_sums(lam[nh:2 * nh]), \
            node_sums(lam[2 * nh:3 * nh])
        _, dv_h, dv_v, dv_m, dv_T = _rocket_dynamics(hh, v, m, T)
        curvature = _rocket_curvature(hh, v, m, T)
        return np.concatenate([-0.5 * s * lam_v * d2 for d2 in curvature] + [
            -0.5 * lam_v * dv_h, -0.5 * lam_v * dv_v - 0.5 * lam_h, -0.5 * lam_v * dv_m,
            -0.5 * lam_v * dv_T + (0.5 / _C) * lam_m])

    cl = np.concatenate([np.zeros(3 * nh), [_H0, _V0, _M0, _MF]])
    return _sparse_problem(f"COPS rocket nh={nh}", x0, fg, rows, cols, values, cl, cl.copy(),
                           lb=lb, ub=ub, f_star=f_star, source=SOURCE,
                           tags=("cops", "rocket", "optimal-control"),
                           hess_structure=(hess_rows, hess_cols), hess_values=hess_values)


# ---------------------------------------------------------------------------
# Largest small polygon (COPS problem "polygon")


def polygon(nv, f_star=np.nan):
    """max 1/2 sum_{i<nv} r_i r_{i+1} sin(theta_{i+1} - theta_i)   (area)
    s.t. r_i^2 + r_j^2 - 2 r_i r_j cos(theta_i - theta_j) <= 1, i < j
         theta_{i+1} - theta_i >= 0
         theta_nv = pi,  r_nv = 0
         0 <= r <= 1,  0 <= theta <= pi

    in polar coordinates (r, theta) of the vertices, the last one at the
    origin.  Variables r_1..r_nv, then theta_1..theta_nv.  Start as in
    COPS: r_i = 4 i (nv + 1 - i) / (nv + 1)^2, theta_i = pi i / nv."""
    i1 = np.arange(1, nv + 1, dtype=float)
    x0 = np.concatenate([4.0 * i1 * (nv + 1 - i1) / (nv + 1) ** 2, np.pi * i1 / nv])
    lb = np.zeros(2 * nv)
    ub = np.concatenate([np.ones(nv), np.full(nv, np.pi)])
    I, J = np.triu_indices(nv, 1)
    npairs = I.size

    def fg(z):
        r, th = z[:nv], z[nv:]
        d = th[1:] - th[:-1]
        sn, cs = np.sin(d), np.cos(d)
        rr = r[:-1] * r[1:]
        g = np.zeros(2 * nv)
        g[:nv - 1] -= 0.5 * r[1:] * sn
        g[1:nv] -= 0.5 * r[:-1] * sn
        g[nv + 1:] -= 0.5 * rr * cs
        g[nv:2 * nv - 1] += 0.5 * rr * cs
        return -0.5 * float(rr @ sn), g

    k = np.arange(nv - 1)
    rows = np.concatenate([np.tile(np.arange(npairs), 4),
                           npairs + k, npairs + k, [npairs + nv - 1, npairs + nv]])
    cols = np.concatenate([I, J, nv + I, nv + J, nv + k + 1, nv + k, [2 * nv - 1, nv - 1]])

    def values(z, derivative):
        r, th = z[:nv], z[nv:]
        ri, rj, dth = r[I], r[J], th[I] - th[J]
        cs = np.cos(dth)
        if not derivative:
            return np.concatenate([ri * ri + rj * rj - 2.0 * ri * rj * cs,
                                   th[1:] - th[:-1], [th[-1], r[-1]]])
        s = 2.0 * ri * rj * np.sin(dth)
        return np.concatenate([2.0 * (ri - rj * cs), 2.0 * (rj - ri * cs), s, -s,
                               np.ones(nv - 1), -np.ones(nv - 1), [1.0, 1.0]])

    cl = np.concatenate([np.full(npairs, -INF), np.zeros(nv - 1), [np.pi, 0.0]])
    cu = np.concatenate([np.ones(npairs), np.full(nv - 1, INF), [np.pi, 0.0]])
    return _sparse_problem(f"COPS polygon nv={nv}", x0, fg, rows, cols, values, cl, cu,
                           lb=lb, ub=ub, f_star=f_star, source=SOURCE,
                           tags=("cops", "polygon", "multiple-minima"))


# ---------------------------------------------------------------------------
# Electrons on a sphere (COPS problem "elec")


def elec(np_, f_star=np.nan, seed=2713):
    """min sum_{i<j} 1 / |p_i - p_j|  s.t. |p_i|^2 = 1, for np_ points p_i
    in R^3.  Variables x_1..x_np, y_1..y_np, z_1..z_np.  The start is COPS's
    kind: random points of the sphere (angles theta uniform on [0, 2 pi),
    phi uniform on [0, pi)), here from NumPy's generator with a fixed seed.

    The objective forms the np x np distance matrix: O(np^2) time and
    memory per call."""
    rng = np.random.default_rng(seed)
    theta = 2.0 * np.pi * rng.random(np_)
    phi = np.pi * rng.random(np_)
    x0 = np.concatenate([np.cos(theta) * np.sin(phi), np.sin(theta) * np.sin(phi), np.cos(phi)])

    def fg(z):
        P = z.reshape(3, np_)
        diff = P[:, :, None] - P[:, None, :]
        d2 = np.einsum("kij,kij->ij", diff, diff)
        np.fill_diagonal(d2, 1.0)
        inv = 1.0 / np.sqrt(d2)
        np.fill_diagonal(inv, 0.0)
        inv3 = inv * inv * inv
        g = -np.einsum("kij,ij->ki", diff, inv3)
        return 0.5 * float(inv.sum()), g.reshape(-1)

    idx = np.arange(np_)
    rows = np.tile(idx, 3)
    cols = np.arange(3 * np_)

    def values(z, derivative):
        P = z.reshape(3, np_)
        if derivative:
            return 2.0 * z
        return np.einsum("ki,ki->i", P, P)

    cl = np.ones(np_)
    return _sparse_problem(f"COPS elec np={np_}", x0, fg, rows, cols, values, cl, cl.copy(),
                           f_star=f_star, source=SOURCE,
                           tags=("cops", "elec", "multiple-minima"))
