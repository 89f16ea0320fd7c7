"""The augmented Lagrangian's options on the tuning set (set (c), the 45
Hock & Schittkowski problems the options were chosen on) and the validation
set (53 other problems of Hock & Schittkowski 1981 and Schittkowski 1987,
benchmarks/problems/schittkowski_validation.py, never tuned on), one table
row per configuration: problems solved and median evaluations (calls of
fg), next to NLopt AUGLAG and SciPy's SLSQP from the same run.

The row "recommended" is minimize as a user calls it, with no options (the
recommended preset); "reference" is the preset of Orvo with the front end's
constraint tolerance.  The other rows are combinations of the switches, each
setting every switch explicitly (with pgtol 1e-6), so they do not depend on
the presets: labels of letters, see SWITCHES.

  python benchmarks/al_options.py                        # recommended, both sets
  python benchmarks/al_options.py --set c                # the tuning set only
  python benchmarks/al_options.py --only recommended,none,all
  python benchmarks/al_options.py --combinations         # every combination
  python benchmarks/al_options.py --changes              # problems whose outcome moved
  python benchmarks/al_options.py --only wmts --option penalty_factor=10
                                                         # an option on every row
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

import kkt  # noqa: E402
import solvers as S  # noqa: E402
from problems import (  # noqa: E402
    hock_schittkowski, schittkowski_confirmation, schittkowski_validation)

SETS = {"c": ("tuning set (c)", hock_schittkowski.problems),
        "v": ("validation set", schittkowski_validation.problems),
        "k": ("confirmation set", schittkowski_confirmation.problems)}

# minimize's switches of the augmented Lagrangian, with short labels.
SWITCHES = {"w": "accept_warnings", "c": "continue_on_failure", "m": "keep_memory",
            "t": "adaptive_inner_tol", "g": "safeguard_multipliers", "s": "scale_constraints",
            "p": "complementarity_measure", "e": "estimate_penalty", "r": "reuse_evaluations",
            "k": "keep_memory_across_penalty", "a": "adaptive_penalty",
            "x": "rescale_constraints", "i": "infeasible_restart"}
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


def run_minimize(p, s: S.Settings, switches, extra=None) -> S.Run:
    """switches: a dict of SWITCHES' names (a combination), or the name of a
    preset ("recommended": no options at all)."""
    from scipy.optimize import NonlinearConstraint

    from orvosolver import minimize
    fg = S.Counted(p.fg)
    jac = S.dense_jacobian(p)
    if switches == "recommended":
        options = {}
    elif switches == "reference":
        options = dict(preset="reference", ctol=s.ctol, maxcor=s.m)
    else:
        options = dict(pgtol=s.al_pgtol, ctol=s.ctol, maxiter=s.outer, maxcor=s.m)
        options.update({name: switches.get(name, False) for name in SWITCHES.values()})
    options.update(extra or {})
    r = minimize(fg, p.x0, jac=True, bounds=(p.lb, p.ub), options=options,
                 constraints=NonlinearConstraint(p.c, p.cl, p.cu, jac=jac))
    return S.Run("orvosolver AL", p.name, p.n, float(r.fun), r.x, fg.calls, int(r.nit_outer),
                 0.0, 0.0, str(int(r.status)), S.violation(p, r.x))


def median(values):
    return statistics.median(values) if values else float("nan")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--set", default="cvk", help="letters of the sets: c (tuning), v "
                    "(validation), k (confirmation); default all three")
    ap.add_argument("--only", default=None, help="comma-separated labels "
                    "(default: recommended)")
    ap.add_argument("--combinations", action="store_true", help="every combination")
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
    combos = {"recommended": "recommended", "reference": "reference", **combinations()}
    if args.only:
        combos = {k: combos[k] for k in args.only.split(",")}
    elif not args.combinations:
        combos = {"recommended": "recommended"}
    s = S.Settings()
    print("labels: " + ", ".join(f"{k} = {v}" for k, v in SWITCHES.items()))
    for key in args.set:
        title, make = SETS[key]
        run_set(title, make(), combos, s, extra, args.changes)


def _peers():
    peers = {"NLopt": S.nlopt_auglag, "SLSQP": S.scipy_slsqp,
             "trust-constr": S.scipy_trust_constr}
    try:
        import cyipopt  # noqa: F401
        peers["Ipopt"] = S.ipopt
    except ImportError:
        print("(Ipopt left out: cyipopt is not installed; tools/install-bench.sh)")
    return peers


def run_set(title, problems, combos, s, extra, changes):
    """Each run judged by kkt.verdict: solved (f*), solved (local: a
    verified KKT point above f*), failed; "ok" counts both solved kinds."""
    peers = _peers()
    by_name = {p.name: p for p in problems}
    def guarded(run, p):
        # A peer that raises (trust-constr on NaN steps) has failed that run.
        try:
            return run(p, s)
        except Exception as error:  # noqa: BLE001 - a failed run, reported
            return S.Run(run.__name__, p.name, p.n, float("nan"), None, 0, 0, 0.0, 0.0,
                         f"raised {type(error).__name__}")

    peer_runs = {name: {p.name: guarded(run, p) for p in problems}
                 for name, run in peers.items()}

    def verdicts(runs):
        return {name: kkt.verdict(by_name[name], r.f, r.x) for name, r in runs.items()}

    peer_v = {name: verdicts(runs) for name, runs in peer_runs.items()}
    nlopt_ok = {n: v != "failed" for n, v in peer_v["NLopt"].items()}
    print(f"\n{title}: {len(problems)} problems")
    print(f"{'solver':<14}{'solved':>7}{'local':>6}{'ok':>5}{'median nfev':>13}{'both':>6}"
          f"{'ours':>8}{'NLopt':>8}{'ratio':>7}{'total nfev':>12}")

    def row(label, runs, v, compare):
        ok = {n: v[n] != "failed" for n in v}
        nfev = [r.nfev for r in runs.values()]
        line = (f"{label:<14}{sum(x == 'solved' for x in v.values()):>7}"
                f"{sum(x == 'solved (local)' for x in v.values()):>6}{sum(ok.values()):>5}"
                f"{median(nfev):>13.1f}")
        if compare:
            both = [n for n in ok if ok[n] and nlopt_ok[n]]
            ours_b = median([runs[n].nfev for n in both])
            peer_b = median([peer_runs["NLopt"][n].nfev for n in both])
            line += f"{len(both):>6}{ours_b:>8.1f}{peer_b:>8.1f}{ours_b / peer_b:>7.2f}"
        else:
            line += " " * 29
        print(line + f"{sum(nfev):>12}", flush=True)
        return ok

    for name in peers:
        row(name, peer_runs[name], peer_v[name], False)
    baseline = None
    for label, switches in combos.items():
        runs = {p.name: run_minimize(p, s, switches, extra) for p in problems}
        v = verdicts(runs)
        ok = row(label, runs, v, True)
        if baseline is None:
            baseline = (runs, ok, v)
        elif changes:
            base_runs, base_ok, _ = baseline
            for name in ok:
                if ok[name] != base_ok[name] or runs[name].nfev != base_runs[name].nfev:
                    print(f"    {name:<8} solved {base_ok[name]!s:>5} -> {ok[name]!s:<5} "
                          f"nfev {base_runs[name].nfev:>7} -> {runs[name].nfev:<7} "
                          f"status {base_runs[name].status} -> {runs[name].status}")
    if baseline:
        _, ok, v = baseline
        print("first row: failed " + (", ".join(n for n in ok if not ok[n]) or "none")
              + "; local " + (", ".join(n for n in v if v[n] == "solved (local)") or "none"))
    for name in peers:
        failed = [n for n, x in peer_v[name].items() if x == "failed"]
        print(f"{name}: failed " + (", ".join(failed) or "none"))


if __name__ == "__main__":
    main()
