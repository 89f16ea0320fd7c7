"""Benchmarks of orvosolver against SciPy and NLopt on the same problems, in
the same process (the large-n memory figures: one fresh process per solve).

  (a) Moré, Garbow & Hillstrom's unconstrained problems   orvosolver L-BFGS-B vs SciPy L-BFGS-B
  (b) bound-constrained problems                          orvosolver L-BFGS-B vs SciPy L-BFGS-B
  (c) Hock & Schittkowski problems with constraints       orvosolver AL vs NLopt AUGLAG(LD_LBFGS),
                                                          SciPy SLSQP and trust-constr
  (d) scalable problems, n = 1e3 ... 1e6                  time per iteration without the
                                                          objective, peak memory
  and the solver overhead per evaluation at n = 10.
  (e) large constrained problems, n = 1e3 ... 1e6         orvosolver (minimize and Orvo) vs
      (COPS 3.0, Lukšan & Vlček, a portfolio)             Ipopt L-BFGS, NLopt AUGLAG,
                                                          trust-constr, SLSQP; each solve
                                                          in a child process with memory
                                                          and time limits (--set e only)

Prints the tables and the targets, and writes CSV files and PNG figures to
benchmarks/results/.

  python benchmarks/run.py            # sets (a)-(d) (about 2 minutes on 2 cores)
  python benchmarks/run.py --quick    # n up to 1e5, one timing repeat
  python benchmarks/run.py --set e --quick   # set (e) at n ~ 1e3, 60 s per solve (20 min)
  python benchmarks/run.py --set e    # set (e) at every size, 600 s per solve (hours)

Set (e) needs Ipopt for its main peer: tools/install-bench.sh installs
Debian's Ipopt and cyipopt (without them the Ipopt column says "skip").
"""

from __future__ import annotations

import os

# One BLAS thread: the objectives' dot products would otherwise start
# OpenBLAS threads that spin on the second core while the (single-threaded)
# solvers run, and the objective times would mean different things for
# different solvers.  Set before NumPy is imported.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse  # noqa: E402
import csv  # noqa: E402
import dataclasses  # noqa: E402
import pathlib  # noqa: E402
import platform  # noqa: E402
import statistics  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import large_n  # noqa: E402
import profiles  # noqa: E402
import solvers as S  # noqa: E402
from problems import bound_constrained, hock_schittkowski, mgh, scalable  # noqa: E402

OURS_BOUND = "orvosolver"
OURS_AL = "orvosolver AL"
SCIPY = "scipy L-BFGS-B"
NLOPT = "NLopt AUGLAG"


# --- running the sets -------------------------------------------------------------

def run_set(set_name, problems, solver_map, settings, repeats):
    """Every solver on every problem; the fastest of `repeats` runs is kept
    (the runs are deterministic, so only the times differ)."""
    rows = []
    for p in problems:
        for name, fn in solver_map.items():
            best = None
            for _ in range(repeats):
                run = fn(p, settings)
                if best is None or run.seconds < best.seconds:
                    best = run
            rows.append(dict(set=set_name, problem=p.name, n=p.n, m=p.m, solver=name,
                             solved=S.solved(p, best), f=best.f, f_star=p.f_star,
                             violation=best.violation, nfev=best.nfev, nit=best.nit,
                             seconds=best.seconds, fg_seconds=best.fg_seconds,
                             status=best.status, tags=" ".join(p.tags),
                             output=best.output))
        print(".", end="", flush=True)
    print()
    return rows


def by(rows, solver):
    return {r["problem"]: r for r in rows if r["solver"] == solver}


def median(values):
    return statistics.median(values) if values else float("nan")


def print_set_table(title, rows, solver_names):
    print(f"\n== {title} ==")
    head = f"{'problem':<40}{'n':>4}"
    for s in solver_names:
        head += f" | {s[:18]:>18} {'nfev':>6} {'ms':>8}"
    print(head)
    problems = list(dict.fromkeys(r["problem"] for r in rows))
    tables = {s: by(rows, s) for s in solver_names}
    for name in problems:
        first = tables[solver_names[0]][name]
        line = f"{name[:40]:<40}{first['n']:>4}"
        for s in solver_names:
            r = tables[s][name]
            mark = "ok" if r["solved"] else "--"
            below = "<" if r["solved"] and r["f"] < r["f_star"] - _tol(r) else " "
            line += f" | {mark}{below}{r['f']:>15.8g} {r['nfev']:>6} {r['seconds'] * 1e3:>8.2f}"
        if "multiple-minima" in first["tags"]:
            line += "  (several local minima)"
        print(line)
    print("ok = f within 1e-6 relative of f* (1e-8 absolute when f* = 0)"
          + (" and feasible to 1e-6" if any(r["m"] for r in rows) else "")
          + "; < = below the published f*")


def _tol(r):
    return 1e-8 if r["f_star"] == 0.0 else 1e-6 * abs(r["f_star"])


def set_summary(rows, solver_names):
    """{solver: dict(solved, median nfev over all and over the problems that
    every listed solver solved, total and median time)}."""
    tables = {s: by(rows, s) for s in solver_names}
    problems = list(tables[solver_names[0]])
    common = [p for p in problems if all(tables[s][p]["solved"] for s in solver_names)]
    out = {}
    for s in solver_names:
        t = tables[s]
        out[s] = dict(
            solved=sum(t[p]["solved"] for p in problems), total=len(problems),
            median_nfev_all=median([t[p]["nfev"] for p in problems]),
            median_nfev_common=median([t[p]["nfev"] for p in common]),
            median_ms_common=median([t[p]["seconds"] * 1e3 for p in common]),
            total_s=sum(t[p]["seconds"] for p in problems), common=len(common))
    return out


def pair_summary(rows, ours, peer):
    """Medians over the problems that both solved."""
    a, b = by(rows, ours), by(rows, peer)
    both = [p for p in a if a[p]["solved"] and b[p]["solved"]]
    return (len(both), median([a[p]["nfev"] for p in both]),
            median([b[p]["nfev"] for p in both]))


def print_summary(title, summary):
    print(f"\n{title}")
    print(f"{'solver':<22}{'solved':>10}{'median nfev':>13}{'median nfev':>13}"
          f"{'median ms':>11}{'total s':>9}")
    print(f"{'':<22}{'':>10}{'(all)':>13}{'(all solved)':>13}{'(all solved)':>11}")
    for s, v in summary.items():
        print(f"{s:<22}{v['solved']:>5} / {v['total']:<3}{v['median_nfev_all']:>13.1f}"
              f"{v['median_nfev_common']:>13.1f}{v['median_ms_common']:>11.2f}"
              f"{v['total_s']:>9.2f}")
    any_v = next(iter(summary.values()))
    print(f"('all solved': the {any_v['common']} problems that every solver above solved)")


def unsolved_by_us(rows, ours, peers):
    """One line per problem that a peer solves and we do not."""
    mine = by(rows, ours)
    others = {s: by(rows, s) for s in peers}
    lines = []
    for name, r in mine.items():
        if r["solved"]:
            continue
        solvers = [s for s in peers if others[s][name]["solved"]]
        if not solvers:
            continue
        if r["violation"] > 1e-6:
            what = f"infeasible (violation {r['violation']:.2g})"
        elif np.isfinite(r["f"]) and r["f"] > r["f_star"]:
            what = f"feasible, f = {r['f']:.10g} > f* = {r['f_star']:.10g}"
        else:
            what = f"f = {r['f']:.10g}"
        warnings = r["output"].count("Warning")
        refreshes = r["output"].count("refresh()")
        lines.append(f"{name}: status {r['status']}, {what}, nfev {r['nfev']}, iterations "
                     f"{r['nit']}; line-search warnings {warnings}, memory refreshes "
                     f"{refreshes}; solved by {', '.join(solvers)}"
                     + (" (several local minima)" if "multiple-minima" in r["tags"] else ""))
    return lines


# --- overhead at n = 10 -----------------------------------------------------------

def overhead_small(repeats, ms=(10, 5), solvers=None):
    """Per evaluation: (wall time - time inside fg) / evaluations, the least
    of `repeats` solves, on the scalable problems at n = 10, for m = 10 (the
    target) and m = 5 (for comparison: the 2m x 2m algebra per iteration
    dominates at this n); `solvers` names a subset of S.BOUND_SOLVERS."""
    chosen = {name: fn for name, fn in S.BOUND_SOLVERS.items()
              if solvers is None or name in solvers}
    rows = []
    for m, p in ((m, p) for m in ms for p in scalable.problems(10)):
        for name, fn in chosen.items():
            best = None
            for _ in range(repeats):
                run = fn(p, S.Settings(m=m))
                per = (run.seconds - run.fg_seconds) / run.nfev
                if best is None or per < best[0]:
                    best = (per, run)
            per, run = best
            rows.append(dict(problem=p.name, m=m, solver=name, nfev=run.nfev, nit=run.nit,
                             overhead_us_per_eval=per * 1e6,
                             fg_us_per_eval=run.fg_seconds / run.nfev * 1e6,
                             solved=S.solved(p, run)))
    return rows


def print_overhead(rows):
    print("\n== Overhead per evaluation at n = 10: (wall - time in fg) / nfev ==")
    print(f"{'problem':<28}{'m':>3} {'solver':<18}{'nfev':>6}{'nit':>6}{'overhead us':>13}"
          f"{'fg us':>8}")
    for r in rows:
        print(f"{r['problem']:<28}{r['m']:>3} {r['solver']:<18}{r['nfev']:>6}{r['nit']:>6}"
              f"{r['overhead_us_per_eval']:>13.2f}{r['fg_us_per_eval']:>8.2f}")


def pooled_overhead(rows, solver, m=10):
    """Total overhead over total evaluations, all problems together."""
    sel = [r for r in rows if r["solver"] == solver and r["m"] == m]
    return (sum(r["overhead_us_per_eval"] * r["nfev"] for r in sel)
            / sum(r["nfev"] for r in sel))


# --- large n -------------------------------------------------------------------------

def large(sizes, m):
    rows = []
    for n in sizes:
        for index in range(len(scalable.problems(10))):
            for solver in S.BOUND_SOLVERS:
                rec = large_n.measure(solver, index, n, m, 10000)
                own = rec["seconds"] - rec["fg_seconds"]
                rec["own_ms_per_iter"] = own / max(rec["nit"], 1) * 1e3
                rows.append(rec)
                print(f"  n={n:>8} {rec['problem'][:30]:<30} {solver:<16} "
                      f"nit {rec['nit']:>4}  own {rec['own_ms_per_iter']:>9.3f} ms/iter  "
                      f"peak +{rec['memory_mib']:>8.1f} MiB  solved {rec['solved']}",
                      flush=True)
    return rows


def print_large(rows):
    print("\n== Large n (m = 10): solver's own time per iteration and peak memory ==")
    print(f"{'problem':<34}{'solver':<17}{'nit':>5}{'nfev':>6}{'total s':>9}{'fg s':>8}"
          f"{'own ms/it':>11}{'+MiB':>9}{'ok':>4}")
    for r in rows:
        print(f"{r['problem']:<34}{r['solver']:<17}{r['nit']:>5}{r['nfev']:>6}"
              f"{r['seconds']:>9.3f}{r['fg_seconds']:>8.3f}{r['own_ms_per_iter']:>11.3f}"
              f"{r['memory_mib']:>9.1f}{'ok' if r['solved'] else '--':>4}")


def large_figures(rows, out):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    problems = list(dict.fromkeys(r["problem"].split(" n=")[0] for r in rows))
    for key, label, fname in (("own_ms_per_iter", "solver time per iteration (ms)",
                               "large_n_time_per_iteration.png"),
                              ("memory_mib", "peak memory added by the solve (MiB)",
                               "large_n_memory.png")):
        fig, axes = plt.subplots(1, len(problems), figsize=(4.2 * len(problems), 3.6),
                                 squeeze=False)
        for ax, prob in zip(axes[0], problems):
            for solver in S.BOUND_SOLVERS:
                sel = [r for r in rows if r["solver"] == solver
                       and r["problem"].split(" n=")[0] == prob]
                ax.loglog([r["n"] for r in sel], [max(r[key], 1e-3) for r in sel], "o-",
                          label=solver)
            ax.set_title(prob)
            ax.set_xlabel("n")
            ax.grid(True, which="both", alpha=0.3)
        axes[0][0].set_ylabel(label)
        axes[0][0].legend()
        fig.tight_layout()
        fig.savefig(out / fname, dpi=120)
        plt.close(fig)


# --- output ------------------------------------------------------------------------

def write_csv(path, rows, drop=("output",)):
    if not rows:
        return
    keys = [k for k in rows[0] if k not in drop]
    with open(path, "w", newline="") as fh:
        w = csv.DictWriter(fh, fieldnames=keys, extrasaction="ignore")
        w.writeheader()
        w.writerows(rows)


def profile_figures(rows, solver_names, label, out):
    problems = list(dict.fromkeys(r["problem"] for r in rows))
    tables = {s: by(rows, s) for s in solver_names}
    for key, what in (("nfev", "evaluations"), ("seconds", "wall time")):
        t = np.array([[tables[s][p][key] if tables[s][p]["solved"] else np.inf
                       for s in solver_names] for p in problems], dtype=float)
        profiles.plot(t, solver_names, f"{label}: {what}",
                      out / f"profile_{label.split()[0].lower()}_{key}.png",
                      total_problems=len(problems))


def run_set_e(args, out):
    """Set (e): every solve in a child process; see large_constrained.py."""
    import large_constrained as E
    from problems import large_scale

    sizes = large_scale.QUICK_SIZES if args.quick else large_scale.FULL_SIZES
    if args.sizes:
        wanted = [int(float(v)) for v in args.sizes.split(",")]
        # Each family up to its own largest size (polygon and elec stop early).
        sizes = {f: tuple(n for n in wanted if n <= max(large_scale.FULL_SIZES[f]))
                 for f in large_scale.FAMILIES}
    timeout = args.timeout or (60.0 if args.quick else 600.0)
    families = args.families.split(",") if args.families else None
    print(f"set (e): time-out {timeout:g} s and address space {args.memory_gib:g} GiB per "
          f"solve; settings {E.S.Settings()}")
    started = time.perf_counter()
    solvers = tuple(args.solvers.split(",")) if args.solvers else E.SOLVER_NAMES
    unknown = set(solvers) - set(E.SOLVER_NAMES)
    if unknown:
        raise SystemExit(f"unknown solvers {sorted(unknown)}; the set's are {E.SOLVER_NAMES}")
    rows = E.run(sizes, timeout, args.memory_gib, solvers=solvers, families=families)
    E.print_table(rows, solvers)
    print("\n== Set (e) judged by the first-order check (benchmarks/kkt.py) ==")
    for line in E.verdict_counts(rows, solvers):
        print(line)
    print("\n== Set (e): how the unsolved runs ended ==")
    for line in E.unsolved_notes(rows) or ["(none)"]:
        print(line)
    E.write_csv(out / "large_constrained.csv", rows)
    E.figures(rows, out, solvers)
    E.print_targets(rows)
    print(f"\nwrote {out}/large_constrained.csv, profile_e_seconds.png, profile_e_nfev.png, "
          f"large_constrained_time_vs_n.png; {time.perf_counter() - started:.0f} s")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true",
                    help="n up to 1e5 and one timing repeat")
    ap.add_argument("--sizes", default=None,
                    help="comma-separated n of the large-n runs (default 1e3,1e4,1e5,1e6)")
    ap.add_argument("--repeats", type=int, default=None, help="timing repeats (default 3)")
    ap.add_argument("--out", default=str(HERE / "results"))
    ap.add_argument("--set", choices=("a-d", "e"), default="a-d",
                    help="sets (a)-(d) (default) or the large constrained set (e)")
    ap.add_argument("--timeout", type=float, default=None,
                    help="set (e): seconds per solve (default 60 with --quick, else 600)")
    ap.add_argument("--memory-gib", type=float, default=8.0,
                    help="set (e): address-space limit of each solve's process (default 8)")
    ap.add_argument("--solvers", default=None,
                    help="set (e): comma-separated solvers (default all; see "
                         "large_constrained.py)")
    ap.add_argument("--families", default=None,
                    help="set (e): comma-separated families (default all; see "
                         "problems/large_scale.py)")
    args = ap.parse_args(argv)
    repeats = args.repeats or (1 if args.quick else 3)
    sizes = ([int(float(s)) for s in args.sizes.split(",")] if args.sizes
             else [1000, 10000, 100000] + ([] if args.quick else [1000000]))
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    # Peers try trial points where the objectives overflow; that is their
    # business and would only clutter the tables.
    np.seterr(all="ignore")
    if args.set == "e":
        run_set_e(args, out)
        return

    import nlopt
    import scipy

    import orvosolver
    print(f"python {platform.python_version()}, numpy {np.__version__}, scipy "
          f"{scipy.__version__}, nlopt {nlopt.__version__}, orvosolver "
          f"{orvosolver.__version__}; {platform.machine()}, {os.cpu_count()} cpus")
    settings = S.Settings()
    print(f"settings: m = {settings.m}, pgtol = {settings.pgtol:g}, factr = {S.FACTR:g} "
          f"(SciPy ftol = {S.FACTR * S.EPS:.3g}), maxiter = {settings.maxiter}; constrained: "
          f"orvosolver inner pgtol {settings.al_pgtol:g}, constraintsTol {settings.ctol:g}, "
          f"outer maxiter {settings.outer}")
    started = time.perf_counter()

    print("\nsets (a) and (b)", end=" ")
    rows_a = run_set("a", mgh.problems(), S.BOUND_SOLVERS, settings, repeats)
    rows_b = run_set("b", bound_constrained.problems(), S.BOUND_SOLVERS, settings, repeats)
    print("set (c)", end=" ")
    rows_c = run_set("c", hock_schittkowski.problems(), S.CONSTRAINED_SOLVERS, settings,
                     repeats)
    bound_names = list(S.BOUND_SOLVERS)
    con_names = list(S.CONSTRAINED_SOLVERS)
    print_set_table("(a) Moré, Garbow & Hillstrom", rows_a, bound_names)
    print_set_table("(b) bound-constrained", rows_b, bound_names)
    print_set_table("(c) Hock & Schittkowski, general constraints", rows_c, con_names)
    summaries = {"(a)": set_summary(rows_a, bound_names),
                 "(b)": set_summary(rows_b, bound_names),
                 "(c)": set_summary(rows_c, con_names)}
    for k, v in summaries.items():
        print_summary(f"Summary {k}", v)

    print("\noverhead at n = 10 ...")
    over = overhead_small(max(20, 10 * repeats))
    print_overhead(over)

    print(f"\nlarge n {sizes} (a fresh process per solve) ...")
    big = large(sizes, settings.m)
    print_large(big)

    write_csv(out / "results.csv", rows_a + rows_b + rows_c)
    write_csv(out / "overhead_n10.csv", over)
    write_csv(out / "large_n.csv", big)
    profile_figures(rows_a + rows_b, bound_names, "Bound sets (a)+(b)", out)
    profile_figures(rows_c, con_names, "Constrained set (c)", out)
    large_figures(big, out)

    # --- targets ----------------------------------------------------------------
    print("\n== Targets (ratios orvosolver / peer, measured in this run) ==")
    ours_o, scipy_o = pooled_overhead(over, OURS_BOUND), pooled_overhead(over, SCIPY)
    ratio = ours_o / scipy_o
    print(f"1. overhead per evaluation, n = 10, m = 10: {ours_o:.2f} us vs SciPy {scipy_o:.2f} us"
          f" = {ratio:.2f}x (target <= 0.2x): {'met' if ratio <= 0.2 else 'MISSED'}")
    ours5, scipy5 = pooled_overhead(over, OURS_BOUND, 5), pooled_overhead(over, SCIPY, 5)
    print(f"   (m = 5: {ours5:.2f} us vs {scipy5:.2f} us = {ours5 / scipy5:.2f}x)")
    nmax = max(sizes)
    for index, prob in enumerate(scalable.problems(10)):
        base = prob.name.split(" n=")[0]
        sel = {r["solver"]: r for r in big if r["n"] == nmax and r["problem"].startswith(base)}
        if len(sel) < 2:
            continue
        t = sel[OURS_BOUND]["own_ms_per_iter"] / sel[SCIPY]["own_ms_per_iter"]
        mem = sel[OURS_BOUND]["memory_mib"] / max(sel[SCIPY]["memory_mib"], 1e-9)
        primary = " [target]" if index == 0 else ""
        print(f"2. {base} n = {nmax:g}: own time per iteration "
              f"{sel[OURS_BOUND]['own_ms_per_iter']:.1f} ms vs SciPy "
              f"{sel[SCIPY]['own_ms_per_iter']:.1f} ms = {t:.2f}x (<= 0.8x): "
              f"{'met' if t <= 0.8 else 'MISSED'}{primary}")
        print(f"3. {base} n = {nmax:g}: peak memory +{sel[OURS_BOUND]['memory_mib']:.1f} MiB "
              f"vs SciPy +{sel[SCIPY]['memory_mib']:.1f} MiB = {mem:.2f}x (<= 1.1x): "
              f"{'met' if mem <= 1.1 else 'MISSED'}{primary}")
    for k in ("(a)", "(b)"):
        v = summaries[k]
        both, ours_med, peer_med = pair_summary(rows_a if k == "(a)" else rows_b,
                                                OURS_BOUND, SCIPY)
        ok = (v[OURS_BOUND]["solved"] >= v[SCIPY]["solved"] and ours_med <= peer_med)
        print(f"4. set {k}: solved {v[OURS_BOUND]['solved']} vs SciPy {v[SCIPY]['solved']}; "
              f"median nfev on the {both} solved by both {ours_med:g} vs {peer_med:g}: "
              f"{'met' if ok else 'MISSED'}")
    both, ours_med, peer_med = pair_summary(rows_c, OURS_AL, NLOPT)
    v = summaries["(c)"]
    print(f"5. set (c): solved {v[OURS_AL]['solved']} vs NLopt AUGLAG {v[NLOPT]['solved']}; "
          f"median nfev on the {both} solved by both {ours_med:g} vs {peer_med:g} = "
          f"{ours_med / peer_med:.2f}x (<= 0.6x): "
          f"{'met' if ours_med <= 0.6 * peer_med else 'MISSED'}; over all problems "
          f"{v[OURS_AL]['median_nfev_all']:g} vs {v[NLOPT]['median_nfev_all']:g}")

    print("\n== Problems that a peer solves and orvosolver does not ==")
    lines = (unsolved_by_us(rows_a + rows_b, OURS_BOUND, [SCIPY])
             + unsolved_by_us(rows_c, OURS_AL, con_names[1:]))
    for line in lines or ["(none)"]:
        print(line)

    print(f"\nwrote {out}/results.csv, overhead_n10.csv, large_n.csv and the PNG figures; "
          f"{time.perf_counter() - started:.0f} s")


if __name__ == "__main__":
    main()
