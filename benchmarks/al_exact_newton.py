"""How far an augmented Lagrangian method gets on the stiff problems of set
(e) when its inner problems are solved with the exact Hessian: a yardstick
for the Jacobian model, not a solver.

The outer iteration is the textbook one (Nocedal & Wright 2006, Algorithm
17.4, two-sided limits as in solver/AugmentedNLP.hpp): multipliers
y <- rho w(x), rho grows tenfold when the violation did not fall below a
quarter of the last one.  Each inner problem, min L(x) = f + (rho/2)||w||^2
over the bounds, is solved by projected Newton steps (Bertsekas 1982) with

    H = Hess f + sum_i lambda_i Hess c_i + rho J^T D J,   lambda = rho w(x),

the first two terms from the problem's exact Hessian of the Lagrangian,
factorised densely with the smallest shift delta I that makes the free
block positive definite (the inertia correction of Waechter & Biegler 2006,
section 3.1), and an Armijo search along the projection arc.  Whatever the
inner solver, the outer iteration needs the inner problems' minimisers;
this script counts the Newton steps a method with exact second derivatives
needs to reach them, against Ipopt's iterations with the same derivatives
(``python benchmarks/large_constrained.py --worker chain 1000 "Ipopt
exact"``).

Dense linear algebra: meant for n up to about 2000.

  python benchmarks/al_exact_newton.py FAMILY N [--rho R] [--max-inner K]
      FAMILY chain or rocket (benchmarks/problems/cops.py), N the size
      parameter nh
"""

from __future__ import annotations

import os

# One thread, as every solve of the benchmarks has.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse  # noqa: E402
import pathlib  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))

from problems import cops  # noqa: E402

ACTIVE_BAND = 1e-3      # the held set's band, as in solver/StructuredStep.cpp
ARMIJO = 1e-4
FIRST_SHIFT = 1e-8      # times the largest diagonal entry, then tenfold


class Augmented:
    """L, grad L, c and lambda = rho w at x for fixed y and rho."""

    def __init__(self, p):
        self.p = p
        self.evaluations = 0

    def __call__(self, x, y, rho):
        self.evaluations += 1
        p = self.p
        f, g = p.fg(x)
        c = p.c(x)
        w = np.maximum(c - p.cu + y / rho, 0.0) + np.minimum(c - p.cl + y / rho, 0.0)
        lam = rho * w
        return f + 0.5 * rho * (w @ w), g + p.cjprod(x, lam), c, w, lam


def projected_gradient(p, x, g):
    """||P(x - g) - x||_inf, P the projection on the bounds."""
    return np.abs(np.clip(x - g, p.lb, p.ub) - x).max()


def newton_direction(p, x, g, w, lam, rho):
    """The projected Newton direction: free variables from the shifted
    exact Hessian, held ones (within the band of a bound that -g points
    at) by a scaled gradient step.  Returns (d, the shift that made the
    free block positive definite)."""
    band = min(ACTIVE_BAND, projected_gradient(p, x, g))
    held = ((x - p.lb <= band) & (g > 0)) | ((p.ub - x <= band) & (g < 0))
    free = ~held
    J = p.jac_sparse(x)
    weight = rho * ((w != 0.0) | (p.cl == p.cu))
    H = (p.hess_sparse(x, 1.0, lam) + J.T @ J.multiply(weight[:, None])).toarray()
    Hf = H[np.ix_(free, free)]
    scale = max(np.abs(np.diag(Hf)).max(initial=0.0), 1e-300)
    shift = 0.0
    while True:
        try:
            factor = np.linalg.cholesky(Hf + shift * np.eye(Hf.shape[0]))
            break
        except np.linalg.LinAlgError:
            shift = FIRST_SHIFT * scale if shift == 0.0 else 10.0 * shift
    d = np.zeros(p.n)
    d[free] = -np.linalg.solve(factor.T, np.linalg.solve(factor, g[free]))
    d[held] = -g[held] / max(np.abs(np.diag(H)).max(), 1.0)
    return d, shift


def solve(p, rho=10.0, tol=1e-6, max_outer=40, max_inner=200, report=print):
    aug = Augmented(p)
    x = np.clip(p.x0, p.lb, p.ub)
    y = np.zeros(p.m)
    newton = shifted = 0
    previous = np.inf
    for outer in range(max_outer):
        L, g, c, w, lam = aug(x, y, rho)
        steps = 0
        while steps < max_inner and projected_gradient(p, x, g) > tol:
            d, shift = newton_direction(p, x, g, w, lam, rho)
            steps += 1
            newton += 1
            shifted += shift > 0.0
            step = 1.0
            while True:
                trial = np.clip(x + step * d, p.lb, p.ub)
                values = aug(trial, y, rho)
                if values[0] <= L + ARMIJO * (g @ (trial - x)) or step < 1e-10:
                    break
                step *= 0.5
            x, (L, g, c, w, lam) = trial, values
        violation = np.abs(np.maximum(c - p.cu, 0.0) + np.minimum(c - p.cl, 0.0)).max()
        f = float(p.fg(x)[0])
        report(f"outer {outer:>2}  rho {rho:<8.3g} Newton steps {steps:>4}  f {f:<18.12g} "
               f"violation {violation:.2e}")
        y = np.clip(lam, -1e20, 1e20)
        if violation < tol and projected_gradient(p, x, g) <= tol:
            break
        if violation > 0.25 * previous:
            rho *= 10.0
        previous = violation
    return dict(x=x, f=f, violation=violation, outer=outer + 1, newton=newton,
                shifted=shifted, evaluations=aug.evaluations)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("family", choices=("chain", "rocket"))
    ap.add_argument("size", type=int)
    ap.add_argument("--rho", type=float, default=10.0, help="first penalty (default 10)")
    ap.add_argument("--max-inner", type=int, default=200)
    args = ap.parse_args(argv)
    np.seterr(all="ignore")
    p = getattr(cops, args.family)(args.size)
    start = time.perf_counter()
    r = solve(p, rho=args.rho, max_inner=args.max_inner)
    print(f"{p.name} (n = {p.n}): f {r['f']:.12g}, violation {r['violation']:.1e}, "
          f"{r['outer']} outer iterations, {r['newton']} Newton steps ({r['shifted']} "
          f"with a shift), {r['evaluations']} evaluations, {time.perf_counter() - start:.1f} s")


if __name__ == "__main__":
    main()
