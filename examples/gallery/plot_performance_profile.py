"""
A performance profile on Hock & Schittkowski's problems
=======================================================

The 45 problems with general constraints of the benchmark set (c)
(``benchmarks/problems/hock_schittkowski.py``, from Hock & Schittkowski
1981), each solved by `orvosolver.minimize` (the augmented Lagrangian
method with its recommended options) and by SciPy's SLSQP, with the same
objective-and-gradient function behind a counter.  A solve counts as solved
when f is within 1e-6 (relative) of the published optimum and no bound or
constraint is violated by more than 1e-6, as in the benchmarks.

The Dolan & Moré (2002) performance profile then shows, for each solver,
the share of problems it solved within a factor tau of the fewest
evaluations any solver needed.  SLSQP, a dense SQP method, needs fewer
evaluations on these small problems (at most 15 variables); the augmented
Lagrangian method needs only products ``J(x)^T v`` and limited memory,
which is what lets it scale to the large problems of set (e) (see the
benchmarks page).
"""

import sys
import warnings
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
from scipy.optimize import Bounds, NonlinearConstraint
from scipy.optimize import minimize as scipy_minimize

import orvosolver

try:  # the problem set of the repository's benchmarks/ folder
    from benchmarks.problems import hock_schittkowski
except ImportError:  # run as a script: the repository's root is two folders up
    sys.path.insert(0, str(Path(__file__).resolve().parents[2]))
    from benchmarks.problems import hock_schittkowski


class Counted:
    """The problem's objective and gradient, counting its calls."""

    def __init__(self, fg):
        self.fg, self.calls = fg, 0

    def __call__(self, x):
        self.calls += 1
        return self.fg(x)


def solved(p, x, f):
    c = p.c(x)
    violation = max(0.0, np.max(p.lb - x), np.max(x - p.ub), np.max(p.cl - c), np.max(c - p.cu))
    return abs(f - p.f_star) <= 1e-6 * max(1.0, abs(p.f_star)) and violation <= 1e-6


def with_orvosolver(p):
    fg = Counted(p.fg)
    r = orvosolver.minimize(fg, np.clip(p.x0, p.lb, p.ub), jac=True, bounds=Bounds(p.lb, p.ub),
                            constraints=NonlinearConstraint(p.c, p.cl, p.cu, jac=p.jac))
    return fg.calls, solved(p, r.x, r.fun)


def with_slsqp(p):
    fg = Counted(p.fg)
    # SLSQP takes equalities and inequalities apart.
    constraints = []
    for rows in (p.cl == p.cu, p.cl != p.cu):
        if rows.any():
            constraints.append(NonlinearConstraint(
                lambda x, r=rows: p.c(x)[r], p.cl[rows], p.cu[rows],
                jac=lambda x, r=rows: p.jac(x)[r]))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = scipy_minimize(fg, np.clip(p.x0, p.lb, p.ub), jac=True, method="SLSQP",
                           bounds=Bounds(p.lb, p.ub), constraints=constraints,
                           options={"ftol": 1e-12, "maxiter": 1000})
    return fg.calls, solved(p, r.x, r.fun)


solvers = {"orvosolver.minimize": with_orvosolver, "SciPy SLSQP": with_slsqp}
problems = hock_schittkowski.problems()
evaluations = np.full((len(problems), len(solvers)), np.inf)  # inf: not solved
for i, p in enumerate(problems):
    for j, solve in enumerate(solvers.values()):
        calls, ok = solve(p)
        if ok:
            evaluations[i, j] = calls

for j, name in enumerate(solvers):
    done = np.isfinite(evaluations[:, j])
    print(f"{name:20s} solved {done.sum()} of {len(problems)}, "
          f"median {np.median(evaluations[done, j]):.0f} evaluations")

# %%
# The profile: ``rho_s(tau)``, the share of problems that solver s solved with
# at most tau times the fewest evaluations.  Its value at tau = 1 is the
# share on which s was best, its value at the right end the share it solved.

best = evaluations.min(axis=1)
ratios = evaluations[np.isfinite(best)] / best[np.isfinite(best), None]
taus = np.geomspace(1.0, 2 * np.nanmax(ratios[np.isfinite(ratios)]), 400)
fig, ax = plt.subplots(figsize=(6.4, 4.2))
for j, name in enumerate(solvers):
    share = [(ratios[:, j] <= tau).sum() / len(problems) for tau in taus]
    ax.step(taus, share, where="post", label=name)
ax.set_xscale("log", base=2)
ax.set_ylim(0.0, 1.02)
ax.set_xlabel("tau (evaluations / the fewest any solver needed)")
ax.set_ylabel("share of the 45 problems")
ax.set_title("Hock & Schittkowski problems with constraints: evaluations")
ax.grid(True, which="both", alpha=0.3)
ax.legend(loc="lower right")
fig.tight_layout()
plt.show()
