"""Solving with finite-difference gradients: does the solve reach the minimiser
that the analytic gradient reaches, and at how many evaluations?

On set (a), Moré, Garbow & Hillstrom's unconstrained problems, and set (b),
the bound-constrained problems, each problem is solved from f alone

  orvosolver.minimize(f, x0, jac=None)          forward differences ("2-point")
  orvosolver.minimize(f, x0, jac="3-point")     central differences
  scipy.optimize.minimize(f, x0, jac=None, method="L-BFGS-B")

and with the analytic gradient by the same solver, with the settings of
benchmarks/run.py (m = 10 correction pairs, projected-gradient tolerance
1e-8, relative reduction factr * eps with factr = 100).  nfev counts the
calls of f (or of fg in the analytic runs), by the same wrapper for both
solvers.

A difference run counts as solved when its f matches the analytic run of the
same solver, or the known optimum f*, within 1e-6 (1 + |f|): differences
carry about sqrt(eps) of relative error in the gradient (Nocedal & Wright
2006, §8.1), so the last digits of a tight analytic solve are out of reach
and a tolerance like run.py's 1e-8 absolute at f* = 0 would measure the step
rule rather than the solver.

  python benchmarks/finite_differences.py              # both sets
  python benchmarks/finite_differences.py --set b      # set (b) only
"""

from __future__ import annotations

import os

# One BLAS thread, as in run.py: the comparison is about evaluations, and
# spinning BLAS threads would only blur the times.  Set before NumPy loads.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse  # noqa: E402
import dataclasses  # noqa: E402
import pathlib  # noqa: E402
import statistics  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import solvers as S  # noqa: E402
from problems import bound_constrained, mgh  # noqa: E402

SETS = {"a": ("(a) Moré-Garbow-Hillstrom, unconstrained", mgh.problems),
        "b": ("(b) bound-constrained", bound_constrained.problems)}
# The runs, in the order of the table's columns.
OURS, OURS_2, OURS_3 = "orvo analytic", "orvo 2-point", "orvo 3-point"
SCIPY, SCIPY_2 = "scipy analytic", "scipy 2-point"
DIFFERENCE_RUNS = {OURS_2: OURS, OURS_3: OURS, SCIPY_2: SCIPY}


@dataclasses.dataclass
class Outcome:
    f: float
    x: np.ndarray
    nfev: int
    seconds: float
    error: str = ""


def close(f: float, ref: float, rtol: float) -> bool:
    return bool(np.isfinite(f) and abs(f - ref) <= rtol * (1.0 + abs(ref)))


def f_only(p):
    """The objective without its gradient, as a user without one writes it."""
    def f(x):
        return p.fg(x)[0]
    return f


def solve(p, run: str, s: S.Settings) -> Outcome:
    import orvosolver
    from scipy.optimize import Bounds
    from scipy.optimize import minimize as scipy_minimize

    analytic = run in (OURS, SCIPY)
    fun = S.Counted(p.fg if analytic else f_only(p))
    bounds = Bounds(p.lb, p.ub)
    start = time.perf_counter()
    try:
        if run in (OURS, OURS_2, OURS_3):
            jac = {OURS: True, OURS_2: None, OURS_3: "3-point"}[run]
            native = []
            with S.captured_native_output(native):
                r = orvosolver.minimize(fun, p.x0, jac=jac, bounds=bounds,
                                        options=dict(gtol=s.pgtol, maxiter=s.maxiter,
                                                     maxcor=s.m))
        else:
            r = scipy_minimize(fun, p.x0, jac=True if analytic else None, method="L-BFGS-B",
                               bounds=bounds,
                               options=dict(maxcor=s.m, gtol=s.pgtol, ftol=S.FACTR * S.EPS,
                                            maxiter=s.maxiter, maxfun=100 * s.maxiter))
    except Exception as error:  # a failed solve is a row of the table, not the end
        return Outcome(np.nan, np.full(p.n, np.nan), fun.calls, time.perf_counter() - start,
                       f"{type(error).__name__}: {error}")
    return Outcome(float(r.fun), np.asarray(r.x), fun.calls, time.perf_counter() - start)


def run_set(problems, s: S.Settings, rtol: float):
    rows = []
    for p in problems:
        with warnings.catch_warnings(), np.errstate(all="ignore"):
            warnings.simplefilter("ignore")  # overflow on the way, judged by the result
            out = {run: solve(p, run, s) for run in (OURS, OURS_2, OURS_3, SCIPY, SCIPY_2)}
        marks = {}
        for run, reference in DIFFERENCE_RUNS.items():
            same = close(out[run].f, out[reference].f, rtol)
            optimal = np.isfinite(out[run].f) and out[run].f <= p.f_star + rtol * (
                1.0 + abs(p.f_star))
            marks[run] = ("=" if same else " ") + ("*" if optimal else " ")
        for run in (OURS, SCIPY):
            optimal = close(out[run].f, p.f_star, rtol) or out[run].f < p.f_star
            marks[run] = " *" if optimal else "  "
        rows.append(dict(problem=p, out=out, marks=marks))
        print(".", end="", flush=True)
    print()
    return rows


def solved(row, run) -> bool:
    return row["marks"][run].strip() != ""


def print_table(title, rows):
    print(f"\n== {title} ==")
    runs = (OURS, OURS_2, OURS_3, SCIPY, SCIPY_2)
    print(f"{'problem':<38}{'n':>4}" + "".join(f" | {r:>18}" for r in runs))
    print(f"{'':<38}{'':>4}" + "".join(f" | {'nfev':>18}" for _ in runs))
    for row in rows:
        p = row["problem"]
        line = f"{p.name[:38]:<38}{p.n:>4}"
        for run in runs:
            o = row["out"][run]
            mark = "err" if o.error else row["marks"][run]
            line += f" | {mark:>3} {o.nfev:>14}"
        if "multiple-minima" in p.tags:
            line += "  (several local minima)"
        print(line)


def print_misses(rows, rtol):
    lines = []
    for row in rows:
        p, out = row["problem"], row["out"]
        for run, reference in DIFFERENCE_RUNS.items():
            if solved(row, run):
                continue
            o, ref = out[run], out[reference]
            what = o.error or (f"f = {o.f:.10g}, {reference} f = {ref.f:.10g}, "
                               f"f* = {p.f_star:.10g}")
            if not o.error and np.all(np.isfinite(o.x)) and np.all(np.isfinite(ref.x)):
                dx = np.max(np.abs(o.x - ref.x)) / (1.0 + np.max(np.abs(ref.x)))
                what += f", |x - x_analytic| / (1 + |x_analytic|) = {dx:.2g}"
            lines.append(f"  {p.name}, {run}: {what}")
    if lines:
        print(f"not solved with differences (f off by more than {rtol:g} (1 + |f|)):")
        print("\n".join(lines))


def median(values):
    return statistics.median(values) if values else float("nan")


def summary(rows, label):
    total = len(rows)
    count = {run: sum(solved(r, run) for r in rows) for run in (OURS, OURS_2, OURS_3, SCIPY,
                                                                SCIPY_2)}
    common = [r for r in rows if all(solved(r, run) for run in DIFFERENCE_RUNS)]
    nfev = {run: median([r["out"][run].nfev for r in common]) for run in DIFFERENCE_RUNS}
    print(f"{label}: solved with differences: orvosolver {count[OURS_2]}/{total}, "
          f"SciPy {count[SCIPY_2]}/{total}; orvosolver 3-point {count[OURS_3]}/{total}  "
          f"(analytic, reaching f*: orvosolver {count[OURS]}/{total}, SciPy "
          f"{count[SCIPY]}/{total})")
    print(f"{'':<{len(label)}}  median nfev over the {len(common)} problems every difference "
          f"run solved: orvosolver {nfev[OURS_2]:.0f}, SciPy {nfev[SCIPY_2]:.0f}, "
          f"orvosolver 3-point {nfev[OURS_3]:.0f}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--set", choices=["a", "b", "both"], default="both",
                        help="which problem set (default both)")
    parser.add_argument("--rtol", type=float, default=1e-6,
                        help="f matches when within rtol (1 + |f|) (default 1e-6)")
    parser.add_argument("--pgtol", type=float, default=S.Settings.pgtol,
                        help="projected-gradient tolerance of every run (default 1e-8)")
    parser.add_argument("--maxiter", type=int, default=S.Settings.maxiter,
                        help="L-BFGS-B iterations at most (default 10000)")
    args = parser.parse_args(argv)

    settings = S.Settings(pgtol=args.pgtol, maxiter=args.maxiter)
    chosen = ["a", "b"] if args.set == "both" else [args.set]
    everything = []
    results = {}
    for key in chosen:
        title, make = SETS[key]
        print(f"set {title}", end=" ", flush=True)
        rows = run_set(make(), settings, args.rtol)
        results[key] = rows
        everything += rows
    for key in chosen:
        print_table(SETS[key][0], results[key])
    print("\n= : f matches the same solver's analytic run; * : f reaches the known optimum "
          f"f* (both within {args.rtol:g} (1 + |f|), or below f*); err : the solve raised")
    print_misses(everything, args.rtol)
    print()
    for key in chosen:
        summary(results[key], f"set ({key})")
    if len(chosen) > 1:
        summary(everything, "total  ")


if __name__ == "__main__":
    main()
