"""Recomputes the reference optimal values f* of set (e)
(problems/large_scale_values.py) with two or more different methods per instance,
each in a child process with a time-out:

  Ipopt     cyipopt, limited-memory Hessian with 20 pairs, tol 1e-10,
            constr_viol_tol 1e-10 (also for its "acceptable" stop),
            mu_strategy adaptive
  Ipopt exact   the same with the exact Hessian of the Lagrangian, default
            options otherwise (chain and rocket)
  trust-constr  SciPy's trust-constr with the sparse Jacobian and the
            Hessian of the Lagrangian as forward differences of the analytic
            gradients (large_constrained.trust_constr), gtol 1e-10; up to
            n = 1e5
  trust-exact   the same with the exact Hessians (chain and rocket)
  SLSQP     SciPy's SLSQP with the dense Jacobian, up to n = 2000
  portfolio-kkt  for the portfolio only: its KKT conditions solved directly
            (_portfolio_kkt), exact at every n

It prints each value, their relative difference and the violation, and a
dictionary to paste into large_scale_values.py: the least f among the
results feasible to 1e-8, with the methods that reached it.

  python benchmarks/large_scale_reference.py [--quick] [--timeout S] [--min-n N]
                                             [--max-n N] [--methods M,...] [FAMILY ...]
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import pathlib  # noqa: E402
import signal  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import large_constrained as E  # noqa: E402
import solvers as S  # noqa: E402
from problems import large_scale  # noqa: E402

FEASIBLE = 1e-8


_TIGHT = (("tol", 1e-10), ("constr_viol_tol", 1e-10), ("acceptable_constr_viol_tol", 1e-10),
          ("acceptable_tol", 1e-9), ("print_level", 0), ("sb", "yes"))


def _ipopt(p, exact=False):
    options = (_TIGHT + (("max_iter", 3000),) if exact else _TIGHT + (
        ("hessian_approximation", "limited-memory"), ("limited_memory_max_history", 20),
        ("mu_strategy", "adaptive"), ("max_iter", 20000)))
    nlp = E.ipopt_problem(p, p.fg, options, exact=exact)
    x, info = nlp.solve(np.clip(p.x0, p.lb, p.ub))
    msg = info["status_msg"]
    return x, f"{info['status']} {msg.decode() if isinstance(msg, bytes) else msg}"


def _ipopt_exact(p):
    return _ipopt(p, exact=True)


def _trust(p, exact=False):
    s = S.Settings(pgtol=1e-10)
    r = E.trust_constr(p, s, exact=exact)
    return r.x, r.status


def _trust_exact(p):
    return _trust(p, exact=True)


def _slsqp(p):
    r = S.scipy_slsqp(p, S.Settings())
    return r.x, f"SLSQP status {r.status}"


def _portfolio_kkt(p):
    """The portfolio's KKT point directly (the problem is a strictly convex
    QP): for multipliers lam (budget) and nu >= 0 (return floor) and the
    factor exposure y = F^T x, the minimiser over x >= 0 of the Lagrangian is
    x_i = max(0, (lam + nu mu_i - F_i y) / d_i) (lam and nu here are n times
    smaller than the multipliers of the rows as stated), so the KKT conditions are
    k + 2 piecewise-linear equations in (y, lam, nu), solved by semismooth
    Newton with a backtracking line search on the residual's norm."""
    F, d, mu = p.data["F"], p.data["d"], p.data["mu"]
    n, k = F.shape
    r_floor = p.cl[1]

    def x_of(t):
        return np.maximum(0.0, (t[k] + t[k + 1] * mu - F @ t[:k]) / d)

    def residual(t):
        x = x_of(t)
        return np.concatenate([F.T @ x - t[:k], [x.sum() / n - 1.0, mu @ x / n - r_floor]])

    t = np.zeros(k + 2)
    t[k] = 1.0
    res = residual(t)
    for _ in range(200):
        x = x_of(t)
        A = x > 0
        G = np.column_stack([-F[A], np.ones(A.sum()), mu[A]]) / d[A, None]
        rows = np.vstack([F[A].T, np.ones((1, A.sum())) / n, mu[A][None, :] / n])
        J = rows @ G
        J[:k, :k] -= np.eye(k)
        step = np.linalg.lstsq(J, -res, rcond=None)[0]
        alpha, norm = 1.0, np.linalg.norm(res)
        while alpha > 1e-12:
            trial = residual(t + alpha * step)
            if np.linalg.norm(trial) < (1.0 - 1e-4 * alpha) * norm:
                break
            alpha *= 0.5
        t, res = t + alpha * step, trial
        if np.linalg.norm(res) <= 1e-13:
            break
    status = f"KKT residual {np.linalg.norm(res):.1e}, nu = {t[k + 1]:.3g} (must be >= 0)"
    return x_of(t), status


METHODS = {"ipopt": _ipopt, "ipopt-exact": _ipopt_exact, "trust-constr": _trust,
           "trust-exact": _trust_exact, "slsqp": _slsqp, "portfolio-kkt": _portfolio_kkt}
EXACT = ("ipopt-exact", "trust-exact")  # the methods that need the Lagrangian's Hessian


def applies(method, family, n):
    if method in EXACT and not E._shape(family, n)[3]:
        return False
    if method == "portfolio-kkt":
        return family == "portfolio"
    if method in ("trust-constr", "trust-exact"):
        return n <= E.TRUST_MAX_N
    if method == "slsqp":
        return n <= E.SLSQP_MAX_N
    return True


def _worker(family, n, method):
    np.seterr(all="ignore")
    p = large_scale.problem(family, n)
    x, status = METHODS[method](p)
    return dict(f=float(p.fg(x)[0]), violation=S.violation(p, x), status=status[:70])


def measure(family, n, method, timeout):
    cmd = [sys.executable, __file__, "--worker", family, str(n), method]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True, preexec_fn=E._limit_memory(8))
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        return dict(f=math.nan, violation=math.nan, status="timeout")
    lines = out.strip().splitlines()
    if proc.returncode or not lines:
        return dict(f=math.nan, violation=math.nan,
                    status="died: " + (err.strip().splitlines() or ["?"])[-1][:50])
    return json.loads(lines[-1])


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("families", nargs="*", default=list(large_scale.FAMILIES))
    ap.add_argument("--quick", action="store_true", help="the --quick sizes only")
    ap.add_argument("--timeout", type=float, default=1800.0)
    ap.add_argument("--min-n", type=int, default=0)
    ap.add_argument("--max-n", type=int, default=10**7)
    ap.add_argument("--methods", default=",".join(METHODS),
                    help="comma-separated methods (default all that apply)")
    args = ap.parse_args(argv)
    methods = args.methods.split(",")
    unknown = set(methods) - set(METHODS)
    if unknown:
        raise SystemExit(f"unknown methods {sorted(unknown)}; the script's are {list(METHODS)}")
    sizes = large_scale.QUICK_SIZES if args.quick else large_scale.FULL_SIZES
    found = {}
    for family in args.families:
        for n in sizes[family]:
            if not args.min_n <= n <= args.max_n:
                continue
            size = large_scale.size_for(family, n)
            if (family, size) not in large_scale.F_STAR and np.isfinite(
                    large_scale.problem(family, min(n, 100)).f_star):
                print(f"{family:<20}{size:>9} f* in closed form")
                continue
            results = {}
            for method in methods:
                if applies(method, family, n):
                    results[method] = measure(family, n, method, args.timeout)
            for method, r in results.items():
                print(f"{family:<20}{size:>9} {method:<13} f = {r['f']:<22.15g} violation "
                      f"{r['violation']:<9.2g} {r['status']}", flush=True)
            good = {m: r["f"] for m, r in results.items()
                    if np.isfinite(r["f"]) and r["violation"] <= FEASIBLE}
            if len(good) >= 2:
                spread = max(good.values()) - min(good.values())
                print(f"{'':<29} largest relative difference "
                      f"{spread / max(abs(min(good.values())), 1e-300):.2e}")
            if good:
                best = min(good, key=good.get)
                agree = [m for m in good if abs(good[m] - good[best]) <= 1e-8 * abs(good[best])]
                found[(family, size)] = (good[best], agree)
    print("\nF_STAR entries:")
    for (family, size), (f, agree) in found.items():
        print(f"    ({family!r}, {size}): ({f!r}, \"{' and '.join(agree)} to 1e-8\"),")


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "--worker":
        print(json.dumps(_worker(sys.argv[2], int(sys.argv[3]), sys.argv[4])))
    else:
        main()
