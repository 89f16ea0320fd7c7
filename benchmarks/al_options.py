"""The augmented Lagrangian's optional safeguards on set (c), one table row
per combination: problems solved and median evaluations (calls of fg), next
to NLopt AUGLAG from the same run.  Each combination sets every switch
explicitly, so the rows do not depend on minimize's defaults.

  python benchmarks/al_options.py                  # every combination
  python benchmarks/al_options.py --only none,all  # some of them
  python benchmarks/al_options.py --changes        # problems whose outcome moved
  python benchmarks/al_options.py --only wmts --option penalty_factor=10
                                                   # a numeric option on every row
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse  # noqa: E402
import itertools  # noqa: E402
import pathlib  # noqa: E402
import statistics  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import solvers as S  # noqa: E402
from problems import hock_schittkowski  # noqa: E402

# minimize's switches of the augmented Lagrangian, with short labels.
SWITCHES = {"w": "accept_warnings", "c": "continue_on_failure", "m": "keep_memory",
            "t": "adaptive_inner_tol", "g": "safeguard_multipliers", "s": "scale_constraints",
            "p": "complementarity_measure", "e": "estimate_penalty", "r": "reuse_evaluations",
            "k": "keep_memory_across_penalty"}
# The first four switches in every combination; the later ones alone and on
# top of w, wmt (minimize's earlier defaults) and all four.
FIRST = "wcmt"
LATER = "gsperk"


def combinations():
    def row(chosen):
        return {SWITCHES[c]: True for c in chosen}

    out = {"none": {}}
    for k in range(1, len(FIRST) + 1):
        for chosen in itertools.combinations(FIRST, k):
            out["".join(chosen)] = row(chosen)
    for base in ("", "w", "wmt", FIRST):
        for k in range(1, len(LATER) + 1):
            for extra in itertools.combinations(LATER, k):
                out[base + "".join(extra)] = row(base + "".join(extra))
    out["all"] = out.pop(FIRST + LATER)
    return out


def run_minimize(p, s: S.Settings, switches: dict, extra=None) -> S.Run:
    from scipy.optimize import NonlinearConstraint

    from orvosolver import minimize
    fg = S.Counted(p.fg)
    jac = S.dense_jacobian(p)
    options = dict(pgtol=s.al_pgtol, ctol=s.ctol, maxiter=s.outer)
    options.update({name: switches.get(name, False) for name in SWITCHES.values()})
    options.update(extra or {})
    options["maxcor"] = s.m
    r = minimize(fg, p.x0, jac=True, bounds=(p.lb, p.ub), options=options,
                 constraints=NonlinearConstraint(p.c, p.cl, p.cu, jac=jac))
    return S.Run("orvosolver AL", p.name, p.n, float(r.fun), r.x, fg.calls, int(r.nit_outer),
                 0.0, 0.0, str(int(r.status)), S.violation(p, r.x))


def median(values):
    return statistics.median(values) if values else float("nan")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", default=None, help="comma-separated labels (default: all)")
    ap.add_argument("--changes", action="store_true",
                    help="list the problems whose outcome differs from the first row")
    ap.add_argument("--option", action="append", default=[], metavar="NAME=VALUE",
                    help="an option of minimize for every row, a number or True/False "
                         "(repeatable)")
    args = ap.parse_args(argv)
    extra = {}
    for item in args.option:
        name, _, value = item.partition("=")
        extra[name] = value == "True" if value in ("True", "False") else float(value)
    np.seterr(all="ignore")
    combos = combinations()
    if args.only:
        combos = {k: combos[k] for k in args.only.split(",")}
    s = S.Settings()
    problems = hock_schittkowski.problems()

    nlopt_runs = {p.name: S.nlopt_auglag(p, s) for p in problems}
    nlopt_ok = {p.name: S.solved(p, nlopt_runs[p.name]) for p in problems}
    print(f"set (c): {len(problems)} problems; labels: "
          + ", ".join(f"{k} = {v}" for k, v in SWITCHES.items()))
    print(f"{'options':<8}{'solved':>8}{'median nfev':>13}{'both':>6}{'ours':>8}"
          f"{'NLopt':>8}{'ratio':>7}{'total nfev':>12}")
    nl_all = [r.nfev for r in nlopt_runs.values()]
    print(f"{'NLopt':<8}{sum(nlopt_ok.values()):>8}{median(nl_all):>13.1f}{'':>6}{'':>8}"
          f"{'':>8}{'':>7}{sum(nl_all):>12}")
    baseline = None
    for label, switches in combos.items():
        runs = {p.name: run_minimize(p, s, switches, extra) for p in problems}
        ok = {p.name: S.solved(p, runs[p.name]) for p in problems}
        both = [name for name in ok if ok[name] and nlopt_ok[name]]
        ours_b = median([runs[n].nfev for n in both])
        peer_b = median([nlopt_runs[n].nfev for n in both])
        all_nfev = [r.nfev for r in runs.values()]
        print(f"{label:<8}{sum(ok.values()):>8}{median(all_nfev):>13.1f}{len(both):>6}"
              f"{ours_b:>8.1f}{peer_b:>8.1f}{ours_b / peer_b:>7.2f}{sum(all_nfev):>12}",
              flush=True)
        if baseline is None:
            baseline = (runs, ok)
        elif args.changes:
            base_runs, base_ok = baseline
            for name in ok:
                if ok[name] != base_ok[name] or runs[name].nfev != base_runs[name].nfev:
                    print(f"    {name:<8} solved {base_ok[name]!s:>5} -> {ok[name]!s:<5} "
                          f"nfev {base_runs[name].nfev:>7} -> {runs[name].nfev:<7} "
                          f"status {base_runs[name].status} -> {runs[name].status}")
    unsolved = [n for n in baseline[1] if not baseline[1][n]] if baseline else []
    print("unsolved by the first row: " + (", ".join(unsolved) or "none"))


if __name__ == "__main__":
    main()
